// The add-files window: the folder tree beside the chosen folder's file
// list, a "Look in" field, Up one level, Home folder, Show hidden files and
// Select all. Add takes the files selected in the list, in the order the
// user selected them, or, when none is, the folders selected in the tree.
// It opens where it was last closed, at its last size.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <vector>

#include "app/shell/message_catalogue.h"
#include "app/shell/settings.h"

class QCheckBox;
class QFileSystemModel;
class QFileSystemWatcher;
class QItemSelection;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeView;

namespace norvane {

// The entries of one folder (folders first), with the columns Name, Size,
// Type and Modified. Icons and types are looked up when first shown.
class TFileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colName, colSize, colType, colModified, colCount };
  static constexpr int kPathRole = Qt::UserRole;

  explicit TFileListModel(const TMessageCatalogue& catalogue, QObject* parent = nullptr);

  // Lists the folder again; hidden entries ("." names) only with showHidden.
  void SetFolder(const QString& folder, bool showHidden);
  const QString& Folder() const { return Folder_; }
  QString PathAt(int row) const;
  bool IsDirAt(int row) const;
  int RowOf(const QString& path) const;  // -1 when not listed

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  struct TEntry {
    QFileInfo Info;
    bool IsDir = false;
    mutable bool HasLook = false;
    mutable QIcon Icon;
    mutable QString Type;
  };
  void Look(const TEntry& e) const;
  void SortEntries();

  const TMessageCatalogue& Catalogue_;
  QString Folder_;
  std::vector<TEntry> Entries_;
  int SortColumn_ = colName;
  Qt::SortOrder SortOrder_ = Qt::AscendingOrder;
};

class TFormSelectFilesDirectories : public QDialog {
  Q_OBJECT
 public:
  TFormSelectFilesDirectories(const TMessageCatalogue& catalogue, TStoredSettings& settings,
                              QWidget* parent = nullptr);

  // The folder the list shows.
  QString Folder() const;
  // Shows the folder in the list and the tree. A file shows its folder with
  // the file selected. False, saying so below the field, when there is no
  // such folder.
  bool OpenFolder(const QString& path);
  void UpOneLevel();
  void HomeFolder();

  // What Add takes now: the list's selected entries in selection order, or,
  // when none is selected, the folders selected in the tree.
  QStringList SelectedPaths() const;
  // What Add or a double-click chose; empty when the window was closed.
  const QStringList& Chosen() const { return Chosen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void done(int result) override;

 private:
  void Add();
  void ListActivated(const QModelIndex& index);
  void TreeCurrentChanged(const QModelIndex& current);
  void ListSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ShowHidden(bool show);
  void ListAgain();  // the folder changed on disk
  void PlaceWindow();
  void FitColumns();
  QString ExistingFolder(QString path) const;

  const TMessageCatalogue& Catalogue_;
  TStoredSettings& Settings_;
  QFileSystemModel* FolderModel_ = nullptr;
  TFileListModel* FileModel_ = nullptr;
  QFileSystemWatcher* Watcher_ = nullptr;
  QTreeView* TreeViewFolders_ = nullptr;
  QTreeView* ListViewFiles_ = nullptr;
  QLineEdit* EditLookIn_ = nullptr;
  QLabel* LabelLookInError_ = nullptr;
  QToolButton* ButtonUp_ = nullptr;
  QToolButton* ButtonHome_ = nullptr;
  QCheckBox* CheckBoxShowHidden_ = nullptr;
  QPushButton* ButtonSelectAll_ = nullptr;
  QPushButton* ButtonAdd_ = nullptr;
  QPushButton* ButtonClose_ = nullptr;
  // The list's selection in the order the user made it; QItemSelectionModel
  // keeps ranges, not the order of clicks.
  QStringList SelectionOrder_;
  QStringList Chosen_;
  bool Syncing_ = false;
};

}  // namespace norvane
