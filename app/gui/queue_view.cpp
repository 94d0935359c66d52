/*
 * Shows the queue as a tree over TQueueModel and keeps a typed pointer to the model beside Qt's,
 * so indexes can be turned back into queue nodes. Drops from the view itself become a drop
 * position and go to the model's MoveNodes with the selected nodes in tree order. Drops from
 * elsewhere become local paths handed to the model's ExternalDrop hook. Clicking the name header
 * sorts the queue through the model and reopens the folders that were open, while the Delete key
 * and presses in the tree go to optional callbacks.
 */
#include "app/gui/queue_view.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "app/gui/queue_model.h"

namespace norvane {

TQueueView::TQueueView(QWidget* parent) : QTreeView(parent) {
  setObjectName(QStringLiteral("TreeViewQueue"));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  // Renaming starts by the edit key or by a click on an already selected row, not by a
  // double-click.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setUniformRowHeights(true);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(true);
  connect(header(), &QHeaderView::sectionClicked, this, &TQueueView::HeaderClicked);
}

void TQueueView::SetQueueModel(TQueueModel* model) {
  Model_ = model;
  // Use this rather than setModel: with Model_ null, SelectedNodes returns nothing and
  // HeaderClicked and dropEvent return at once.
  setModel(model);
}

std::vector<TCompilationNode*> TQueueView::SelectedNodes() const {
  std::vector<TCompilationNode*> nodes;
  if (Model_ == nullptr || selectionModel() == nullptr) return nodes;
  // Tree order: depth-first over the queue, keeping the selected ones.
  const QModelIndexList rows = selectionModel()->selectedRows(0);
  std::vector<TCompilationNode*> selected;
  for (const QModelIndex& i : rows) selected.push_back(Model_->Node(i));
  std::function<void(TCompilationNode*)> walk = [&](TCompilationNode* n) {
    for (auto& c : n->Children) {
      if (std::find(selected.begin(), selected.end(), c.get()) != selected.end()) nodes.push_back(c.get());
      walk(c.get());
    }
  };
  walk(Model_->Node(QModelIndex()));
  return nodes;
}

TCompilationNode* TQueueView::FocusedNode() const {
  const QModelIndex current = currentIndex();
  return current.isValid() && Model_ ? Model_->Node(current) : nullptr;
}

void TQueueView::HeaderClicked(int section) {
  if (Model_ == nullptr) return;
  const int logical = section;
  // Any other column clears the sort state without reordering anything.
  if (logical != 0) {
    SortColumn_ = -1;
    header()->setSortIndicatorShown(false);
    return;
  }
  // The first click on the name column, or one after another column, sorts ascending; each further
  // click flips it: ascending, descending, ascending.
  Ascending_ = SortColumn_ == 0 ? !Ascending_ : true;
  SortColumn_ = 0;
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(0, Ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  // Sorting resets the model; keep the folders that were open.
  std::vector<TCompilationNode*> expanded;
  // Every row is walked, collapsed ones included, and expanded rows are kept as node pointers,
  // since their indexes become invalid with the reset.
  std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
    for (int r = 0; r < Model_->rowCount(parent); ++r) {
      const QModelIndex i = Model_->index(r, 0, parent);
      if (isExpanded(i)) expanded.push_back(Model_->Node(i));
      collect(i);
    }
  };
  collect({});
  Model_->Sort(Ascending_);
  for (TCompilationNode* n : expanded) expand(Model_->IndexOf(n));
}

void TQueueView::dragEnterEvent(QDragEnterEvent* event) {
  // Drags from this view are offered as moves, drags from elsewhere as copies.
  event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
}

void TQueueView::dragMoveEvent(QDragMoveEvent* event) {
  // The base call updates the drop indicator that dropEvent reads; its own refusal is then
  // overridden.
  QTreeView::dragMoveEvent(event);
  // Dragging over the tree is always accepted.
  event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
}

void TQueueView::dropEvent(QDropEvent* event) {
  if (Model_ == nullptr) return;
  if (event->source() == this) {
    const QModelIndex target = indexAt(event->position().toPoint());
    TQueueModel::TDropPosition position = TQueueModel::TDropPosition::dpNowhere;
    if (target.isValid()) {
      switch (dropIndicatorPosition()) {
        case QAbstractItemView::AboveItem:
          position = TQueueModel::TDropPosition::dpAbove;
          break;
        case QAbstractItemView::BelowItem:
          position = TQueueModel::TDropPosition::dpBelow;
          break;
        case QAbstractItemView::OnItem:
          position = TQueueModel::TDropPosition::dpOn;
          break;
        // Dropping on the viewport, or with no indicator, counts as empty space.
        default:
          position = TQueueModel::TDropPosition::dpNowhere;
          break;
      }
    }
    // An invalid target passes null with dpNowhere, which appends the nodes to the top level.
    Model_->MoveNodes(SelectedNodes(), target.isValid() ? Model_->Node(target) : nullptr, position);
    // The move is done; the view must not remove the dragged rows itself.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return;
  }
  const QMimeData* data = event->mimeData();
  if (data != nullptr && data->hasUrls() && Model_->ExternalDrop) {
    QStringList paths;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    Model_->ExternalDrop(paths);
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TQueueView::keyPressEvent(QKeyEvent* event) {
  // Outside editing, Delete goes only to the hook; without a hook the tree handles it as usual.
  if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState && DeletePressed) {
    DeletePressed();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void TQueueView::mousePressEvent(QMouseEvent* event) {
  if (!indexAt(event->position().toPoint()).isValid()) {
    // A press on empty space clears the focus.
    clearSelection();
    setCurrentIndex(QModelIndex());
  }
  QTreeView::mousePressEvent(event);
  // The hook runs after the base handling, so it sees the selection after the press.
  if (ClickedInTree) ClickedInTree();
}

}  // namespace norvane
