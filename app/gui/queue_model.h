// The Qt item model over the compilation queue: six columns (name, path,
// size - duration, type, modified, attributes), in-place rename of the name
// column, and moves by drag and drop inside the tree.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>

#include "app/compilation/compilation.h"
#include "app/shell/message_catalogue.h"

namespace norvane {

// The icon of a queue item: its file's type icon from the desktop's theme;
// the folder or generic file icon for items without a file on disk.
QIcon QueueItemIcon(const TQueueItem& item);

class TQueueModel : public QAbstractItemModel, public TCompilationObserver {
  Q_OBJECT
 public:
  static constexpr const char* kNodeMime = "application/x-norvane-queue-nodes";

  TQueueModel(TCompilation& queue, const TMessageCatalogue& catalogue, QObject* parent = nullptr);
  ~TQueueModel() override;

  // Shows folder sizes in column 2 (setting 0.9).
  bool ShowFolderSizes = false;
  // Messages 1/0 and 1/1 of a refused rename.
  std::function<void(const QString& text)> ShowMessage;
  // Paths dropped from outside the tree (URI lists), in the shell's order.
  std::function<void(const QStringList& paths)> ExternalDrop;

  TCompilationNode* Node(const QModelIndex& index) const;
  QModelIndex IndexOf(TCompilationNode* node, int column = 0) const;
  void Retranslate();  // column captions from the catalogue
  void Sort(bool ascending) { Queue_.SortTree(ascending); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // Observer of the queue.
  void BeginInsert(TCompilationNode* parent, int row) override;
  void EndInsert() override;
  void BeginRemove(TCompilationNode* parent, int row) override;
  void EndRemove() override;
  void BeginReset() override;
  void EndReset() override;
  void ItemChanged(TCompilationNode* node) override;

  // Where a drop lands, as the queue's rule says: on a folder row above it,
  // into it or below it; on a file always before it; on empty space at the
  // end of the top level.
  enum class TDropPosition { dpAbove, dpOn, dpBelow, dpNowhere };
  void MoveNodes(const std::vector<TCompilationNode*>& nodes, TCompilationNode* target,
                 TDropPosition position);
  TDropPosition PendingDropPosition = TDropPosition::dpOn;

 private:
  QString CellText(TCompilationNode* node, int column) const;
  void DeleteVanished();
  TCompilation& Queue_;
  const TMessageCatalogue& Catalogue_;
  QStringList Captions_;
  std::vector<TCompilationNode*> Vanished_;
};

}  // namespace norvane
