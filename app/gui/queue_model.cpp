/*
 * Presents the compilation tree to Qt views. Each model index carries a raw TCompilationNode
 * pointer, and the invalid index stands for the queue's root. The model registers itself as the
 * queue's observer, so the queue's insert, remove, reset and change notices become Qt's begin/end
 * row signals. Cells are formatted from each node's item on demand, and an item whose information
 * cannot be resolved when first shown is queued and removed later from the event loop. Renames go
 * through the queue's name check, and internal drags are carried out by MoveNodes, which the view
 * calls with the selected nodes.
 */
#include "app/gui/queue_model.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/gui/file_icons.h"
#include "app/gui/theme_icons.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Folders made in the compilation and items of an imported session have no
// file of their own to ask the desktop about.
QIcon QueueItemIcon(const TQueueItem& item) {
  const QFileInfo info(Q(item.SourcePath));
  // An item with an empty path, or whose file no longer exists, falls through to the theme icons:
  // the folder icon for folders, else the generic file icon.
  if (!item.SourcePath.empty() && info.exists()) return FileIconFor(info);
  if (item.IsFolder) return ThemeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
  return ThemeIcon(QStringLiteral("text-x-generic"), QStyle::SP_FileIcon);
}

TQueueModel::TQueueModel(TCompilation& queue, const TMessageCatalogue& catalogue, QObject* parent)
    : QAbstractItemModel(parent), Queue_(queue), Catalogue_(catalogue) {
  // The queue calls back into this model for each structural change; the destructor clears the
  // observer so the queue holds no pointer to a destroyed model.
  Queue_.SetObserver(this);
  Retranslate();
}

TQueueModel::~TQueueModel() { Queue_.SetObserver(nullptr); }

void TQueueModel::Retranslate() {
  Captions_.clear();
  // Six captions, one per column, from catalogue section 6 entries 0 to 5; the header is told all
  // six changed, so a language switch shows at once.
  for (int i = 0; i < 6; ++i) Captions_ << Q(Catalogue_.GetMessageText(6, i));
  emit headerDataChanged(Qt::Horizontal, 0, 5);
}

TCompilationNode* TQueueModel::Node(const QModelIndex& index) const {
  // The invalid index is the root, so top-level rows are the root's children.
  if (!index.isValid()) return Queue_.Root();
  return static_cast<TCompilationNode*>(index.internalPointer());
}

QModelIndex TQueueModel::IndexOf(TCompilationNode* node, int column) const {
  // The root, and any node without a parent, map to the invalid index, which Qt reads as the top
  // level.
  if (node == nullptr || node == Queue_.Root() || node->Parent == nullptr) return {};
  return createIndex(node->Row(), column, node);
}

QModelIndex TQueueModel::index(int row, int column, const QModelIndex& parent) const {
  TCompilationNode* p = Node(parent);
  // Rows past the parent's children and columns outside 0..5 get an invalid index; every column of
  // a row carries the same node pointer.
  if (row < 0 || column < 0 || column >= 6 || row >= static_cast<int>(p->Children.size())) return {};
  return createIndex(row, column, p->Children[static_cast<size_t>(row)].get());
}

QModelIndex TQueueModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return IndexOf(Node(child)->Parent);
}

int TQueueModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children; other columns of a row report none.
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(Node(parent)->Children.size());
}

int TQueueModel::columnCount(const QModelIndex&) const { return 6; }

QString TQueueModel::CellText(TCompilationNode* node, int column) const {
  const TQueueItem& item = node->Item;
  switch (column) {
    case 0:
      return Q(item.Name);
    case 1:
      // A folder without a source path shows a catalogue text in place of an empty path.
      if (item.IsFolder && item.SourcePath.empty()) return Q(Catalogue_.GetMessageText(4, 3));
      return Q(item.SourcePath);
    case 2: {
      if (item.IsFolder) {
        // Folder totals come from GetFolderTotals over the folder's subtree at each request, and
        // only when ShowFolderSizes is set.
        if (!ShowFolderSizes) return {};
        return Q(FormatSize(suAuto, 2, TCompilation::GetFolderTotals(node, true).Bytes));
      }
      std::string text = FormatSize(suAuto, 2, item.Size);
      // A duration of -1 means none; otherwise minutes, seconds and milliseconds are joined with
      // dots after a dash following the size.
      if (item.Duration > -1) {
        const TSplitDuration d = SplitDuration(item.Duration);
        text += " - " + d.Minutes + "." + d.Seconds + "." + d.MSeconds;
      }
      return Q(text);
    }
    case 3:
      return Q(item.TypeName);
    case 4:
      return Q(FormatDateTime(item.Modified, '/'));
    case 5:
      return Q(AttributesText(item.Attributes));
    default:
      return {};
  }
}

QVariant TQueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  TCompilationNode* node = Node(index);
  // The size column is right-aligned even before the item is resolved.
  if (role == Qt::TextAlignmentRole && index.column() == 2)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  // Roles other than text, tooltip and the column 0 icon return here, before any resolving is
  // attempted.
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole &&
      !(role == Qt::DecorationRole && index.column() == 0))
    return {};
  // Item information is resolved lazily on the first request that reaches here; once InfoResolved
  // is set this call is skipped.
  if (!node->Item.InfoResolved && !Queue_.ResolveItemInfo(node)) {
    // The source vanished: the item leaves the queue the first time it is
    // shown. The model cannot change while the view reads it, so later.
    auto* self = const_cast<TQueueModel*>(this);
    // The view asks for many roles and columns of one node, so a node is queued only once; the
    // zero-delay timer runs DeleteVanished after control returns to the event loop.
    if (std::find(Vanished_.begin(), Vanished_.end(), node) == Vanished_.end()) {
      self->Vanished_.push_back(node);
      QTimer::singleShot(0, self, [self] { self->DeleteVanished(); });
    }
    return {};
  }
  if (role == Qt::DecorationRole) return QueueItemIcon(node->Item);
  // Only the name column has a tooltip, one fixed catalogue text.
  if (role == Qt::ToolTipRole) return index.column() == 0 ? Q(Catalogue_.GetMessageText(4, 11)) : QVariant();
  return CellText(node, index.column());
}

void TQueueModel::DeleteVanished() {
  // Not while a folder walk holds nodes: it might be walking one of them.
  if (Queue_.Walking()) {
    // Retries every 50 ms until the walk ends; Vanished_ keeps collecting meanwhile.
    QTimer::singleShot(50, this, [this] { DeleteVanished(); });
    return;
  }
  // Taking the list out lets nodes that vanish during the deletion queue up for a later timer.
  auto vanished = std::move(Vanished_);
  Vanished_.clear();
  // Only nodes still in the tree: one may have been deleted meanwhile.
  std::vector<TCompilationNode*> live;
  // Depth-first over the whole tree; only pointers found in it reach DeleteNodes.
  std::function<void(TCompilationNode*)> walk = [&](TCompilationNode* n) {
    for (auto& c : n->Children) {
      if (std::find(vanished.begin(), vanished.end(), c.get()) != vanished.end()) live.push_back(c.get());
      walk(c.get());
    }
  };
  walk(Queue_.Root());
  Queue_.DeleteNodes(live);
}

bool TQueueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only edits of the name column are taken.
  if (!index.isValid() || index.column() != 0 || role != Qt::EditRole) return false;
  std::string shown;
  // RenameNode fills shown with the name as the message should show it; an invalid or an existing
  // name each gets its own message when ShowMessage is set.
  const TNameCheck check = Queue_.RenameNode(Node(index), value.toString().toStdString(), shown);
  if (check == TNameCheck::ncInvalid && ShowMessage)
    ShowMessage(Q(Catalogue_.GetNameMessageText(1, 0, shown)));
  if (check == TNameCheck::ncExists && ShowMessage)
    ShowMessage(Q(Catalogue_.GetNameMessageText(1, 1, shown)));
  return check == TNameCheck::ncAccepted;
}

QVariant TQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= Captions_.size()) return {};
  if (role == Qt::DisplayRole) return Captions_[section];
  if (role == Qt::TextAlignmentRole && section == 2)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TQueueModel::flags(const QModelIndex& index) const {
  // The root accepts drops, so items can be dropped on empty space.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  if (index.column() == 0) f |= Qt::ItemIsEditable;
  return f;
}

// Move serves drags inside the tree, Copy serves files from outside.
Qt::DropActions TQueueModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

QStringList TQueueModel::mimeTypes() const {
  // The own type marks drags from inside the tree; uri-list takes drops from file managers.
  return {QString::fromLatin1(kNodeMime), QStringLiteral("text/uri-list")};
}

QMimeData* TQueueModel::mimeData(const QModelIndexList&) const {
  // The nodes themselves are the view's selection; the data only marks the
  // drag as one from inside the tree.
  auto* data = new QMimeData;
  // The byte is only a marker; no node data is serialized.
  data->setData(QString::fromLatin1(kNodeMime), QByteArray("1"));
  return data;
}

bool TQueueModel::canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const {
  // Every drop is allowed here; TQueueView::dropEvent decides what happens.
  return true;
}

bool TQueueModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) {
  // The view's dropEvent handles drops itself without calling the base class, so this is not
  // reached by it.
  return false;
}

void TQueueModel::MoveNodes(const std::vector<TCompilationNode*>& nodes, TCompilationNode* target,
                            TDropPosition position) {
  TCompilationNode* after = nullptr;  // the last node moved below a folder
  for (TCompilationNode* node : nodes) {
    // No target, or empty space: each node is appended to the top level in turn, so their order is
    // kept.
    if (target == nullptr || position == TDropPosition::dpNowhere) {
      Queue_.MoveNode(node, Queue_.Root(), -1);
    } else if (node == target) {
      // A node dropped on itself stays where it is.
      continue;
    } else if (!target->Item.IsFolder || position == TDropPosition::dpAbove) {
      // Onto a file, or above any row: each node goes to the target's current row, before the
      // target, so the nodes land between earlier ones and the target in their order.
      Queue_.MoveNode(node, target->Parent, target->Row());
    } else if (position == TDropPosition::dpOn) {
      // Onto a folder: appended as its last child.
      Queue_.MoveNode(node, target, -1);
    } else {
      // Below a folder: after the target, and each further node after the
      // one before it, so the dragged nodes keep their order.
      TCompilationNode* anchor = after != nullptr ? after : target;
      // When a move is refused, the anchor stays the last node that moved.
      if (Queue_.MoveNode(node, anchor->Parent, anchor->Row() + 1)) after = node;
    }
  }
}

void TQueueModel::BeginInsert(TCompilationNode* parent, int row) {
  // Each observer notice covers a single row under the parent's index.
  beginInsertRows(IndexOf(parent), row, row);
}
void TQueueModel::EndInsert() { endInsertRows(); }
void TQueueModel::BeginRemove(TCompilationNode* parent, int row) {
  beginRemoveRows(IndexOf(parent), row, row);
}
void TQueueModel::EndRemove() { endRemoveRows(); }
void TQueueModel::BeginReset() { beginResetModel(); }
void TQueueModel::EndReset() { endResetModel(); }
void TQueueModel::ItemChanged(TCompilationNode* node) {
  // All six columns of the node's row are reported changed.
  emit dataChanged(IndexOf(node, 0), IndexOf(node, 5));
}

}  // namespace norvane
