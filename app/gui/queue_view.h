// TreeViewQueue: the queue's tree view. Moves selected nodes by dragging,
// takes file URI lists from file managers, sorts by the name column.
#pragma once

#include <QTreeView>
#include <functional>
#include <vector>

#include "app/compilation/compilation.h"

namespace norvane {

class TQueueModel;

class TQueueView : public QTreeView {
  Q_OBJECT
 public:
  explicit TQueueView(QWidget* parent = nullptr);
  void SetQueueModel(TQueueModel* model);

  // Selected nodes in tree order.
  std::vector<TCompilationNode*> SelectedNodes() const;
  TCompilationNode* FocusedNode() const;
  // Name column header clicks: first ascending, then flipping; another
  // column removes the sort column.
  void HeaderClicked(int section);
  int SortColumn() const { return SortColumn_; }
  bool SortAscending() const { return Ascending_; }

  std::function<void()> DeletePressed;
  std::function<void()> ClickedInTree;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TQueueModel* Model_ = nullptr;
  int SortColumn_ = -1;
  bool Ascending_ = true;
};

}  // namespace norvane
