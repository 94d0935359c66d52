/*
 * Implements the add-files dialog: a folder tree of the file system on the left and a sortable
 * list of one folder's entries on the right. TFileListModel reads a folder into entries. It
 * fetches icon and type only when first needed, and sorts folders first with names in natural
 * order. Navigation from the typed path, Up, Home, the tree, double-clicks and Backspace goes
 * through OpenFolder, which reloads the list and moves the watcher and the tree. The Syncing_ flag
 * keeps OpenFolder and the tree from triggering each other. Add returns the list selection in the
 * order it was made, or else the folders selected in the tree. The folder, the hidden-files choice
 * and the window geometry are read from and written back to the stored settings.
 */
#include "app/gui/add_files_window.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCollator>
#include <QCompleter>
#include <QDir>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/file_icons.h"
#include "app/gui/theme_icons.h"

namespace norvane {

namespace {

// Catalogue texts arrive as std::string and are read as UTF-8.
QString T(const TMessageCatalogue& c, int section, int id) {
  return QString::fromStdString(c.GetMessageText(section, id));
}

// The window's texts (section 9).
constexpr int kCaption = 0, kAdd = 1, kClose = 2, kFolders = 3, kFiles = 4, kLookIn = 5, kUp = 6, kHome = 7,
              kShowHidden = 8, kSelectAll = 9, kAddHint = 10, kColumnName = 11, kFolderNotFound = 15;

// The folder tree with the desktop's folder icons.
class TFolderTreeModel : public QFileSystemModel {
 public:
  using QFileSystemModel::QFileSystemModel;
  QVariant data(const QModelIndex& index, int role) const override {
    // Only the first column's icon is replaced; every other role and column comes from
    // QFileSystemModel.
    if (role == Qt::DecorationRole && index.column() == 0) return IconForPath(filePath(index), true);
    return QFileSystemModel::data(index, role);
  }
};

// Names as people count: "track 9" before "track 10". Runs of digits
// compare by value, the text between them by the collator. (QCollator's
// own numeric mode needs ICU, which not every Qt is built with.)
int NaturalCompare(const QString& a, const QString& b, const QCollator& collator) {
  // i and j advance separately, because matching runs can differ in length between the two names.
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const qsizetype si = i, sj = j;
    // Both names are at digits: each side's whole run of digits is taken. When only one side is at
    // a digit, its text run below is empty and the collator weighs it against the other side's
    // text.
    if (a[i].isDigit() && b[j].isDigit()) {
      while (i < a.size() && a[i].isDigit()) ++i;
      while (j < b.size() && b[j].isDigit()) ++j;
      // Leading zeros are dropped down to one digit, so "007" and "7" compare equal and a lone "0"
      // stays "0".
      QStringView x = QStringView(a).sliced(si, i - si), y = QStringView(b).sliced(sj, j - sj);
      while (x.size() > 1 && x.front() == u'0') x = x.sliced(1);
      while (y.size() > 1 && y.front() == u'0') y = y.sliced(1);
      // No integer is parsed, so digit runs of any length cannot overflow. A longer run is the
      // larger number: "9" against "10" gives -1.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Runs of equal length compare digit by digit, which matches their numeric order.
      if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    } else {
      while (i < a.size() && !a[i].isDigit()) ++i;
      while (j < b.size() && !b[j].isDigit()) ++j;
      // The collator is set to ignore case by SortEntries, so "Track" and "track" text runs tie
      // here.
      if (const int c =
              collator.compare(QStringView(a).sliced(si, i - si), QStringView(b).sliced(sj, j - sj));
          c != 0)
        return c;
    }
  }
  // When every run matched, the name with characters left sorts after. "07" and "7" still return
  // 0, which byName settles.
  const bool aLeft = i < a.size(), bLeft = j < b.size();
  return aLeft == bLeft ? 0 : aLeft ? 1 : -1;
}

QDir::Filters FolderFilter(bool showHidden) {
  // The tree lists folders only, never "." or "..", and lists hidden ones only when asked.
  return QDir::AllDirs | QDir::NoDotAndDotDot | (showHidden ? QDir::Hidden : QDir::Filters());
}

}  // namespace

// ---------------------------------------------------------------------------
// The file list

TFileListModel::TFileListModel(const TMessageCatalogue& catalogue, QObject* parent)
    : QAbstractTableModel(parent), Catalogue_(catalogue) {}

// The model reset makes views drop indexes and selection into the old entries. Icons and types are
// not read here; Look fetches them when first shown.
void TFileListModel::SetFolder(const QString& folder, bool showHidden) {
  beginResetModel();
  Folder_ = folder;
  Entries_.clear();
  // Devices, pipes and sockets ("system" entries) are left out: reading
  // one for a disc would block or never end. So are broken links.
  QDir::Filters filter = QDir::AllEntries | QDir::NoDotAndDotDot;
  if (showHidden) filter |= QDir::Hidden;
  // An unreadable or missing folder yields an empty list, so the view shows no entries. NoSort is
  // used because SortEntries orders the entries.
  const QFileInfoList infos = QDir(folder).entryInfoList(filter, QDir::NoSort);
  Entries_.reserve(infos.size());
  for (const QFileInfo& info : infos) {
    TEntry e;
    e.Info = info;
    e.IsDir = info.isDir();
    Entries_.push_back(std::move(e));
  }
  // The current sort column and order carry over from folder to folder.
  SortEntries();
  endResetModel();
}

QString TFileListModel::PathAt(int row) const {
  // Rows out of range, including -1 from an invalid index, give an empty path; eventFilter relies
  // on this.
  return row >= 0 && row < rowCount() ? Entries_[row].Info.absoluteFilePath() : QString();
}

bool TFileListModel::IsDirAt(int row) const { return row >= 0 && row < rowCount() && Entries_[row].IsDir; }

// Linear search by absolute path; -1 when the path is absent, which every caller checks before
// making an index.
int TFileListModel::RowOf(const QString& path) const {
  for (size_t i = 0; i < Entries_.size(); ++i)
    if (Entries_[i].Info.absoluteFilePath() == path) return static_cast<int>(i);
  return -1;
}

int TFileListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: no index has children.
  return parent.isValid() ? 0 : static_cast<int>(Entries_.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : colCount; }

// Caches the icon and type on the entry through a const method, so FileLookFor runs at most once
// per entry per listing.
void TFileListModel::Look(const TEntry& e) const {
  if (e.HasLook) return;
  const TFileLook look = FileLookFor(e.Info);
  e.Icon = look.Icon;
  e.Type = look.Type;
  e.HasLook = true;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  // Rejects indexes whose row lies beyond the current entries.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TEntry& e = Entries_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case colName:
          return e.Info.fileName();
        case colSize:
          // Folders show no size.
          return e.IsDir ? QString() : QLocale().formattedDataSize(e.Info.size());
        case colType:
          Look(e);
          return e.Type;
        case colModified:
          return QLocale().toString(e.Info.lastModified(), QLocale::ShortFormat);
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (index.column() != colName) return {};
      Look(e);
      return e.Icon;
    case Qt::TextAlignmentRole:
      if (index.column() == colSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::ToolTipRole:
      return index.column() == colName ? QDir::toNativeSeparators(e.Info.absoluteFilePath()) : QVariant();
    // The absolute path identifies an entry regardless of sort order; selection tracking and
    // re-selection rely on it.
    case kPathRole:
      return e.Info.absoluteFilePath();
    default:
      return {};
  }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= colCount)
    return {};
  // Column titles are consecutive catalogue texts: column N takes kColumnName + N. The column
  // order must therefore match the order of those texts.
  return T(Catalogue_, 9, kColumnName + section);
}

// Called through the header once sorting is enabled, and by sortByColumn in the constructor.
void TFileListModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= colCount) return;
  SortColumn_ = column;
  SortOrder_ = order;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The selection lives in persistent indexes: they follow their entries.
  const QModelIndexList before = persistentIndexList();
  QStringList paths;
  for (const QModelIndex& i : before) paths << PathAt(i.row());
  SortEntries();
  QModelIndexList after;
  for (qsizetype k = 0; k < before.size(); ++k) {
    const int row = RowOf(paths[k]);
    // An entry that is no longer found maps to an invalid index, which drops it from the
    // selection.
    after << (row < 0 ? QModelIndex() : index(row, before[k].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TFileListModel::SortEntries() {
  // The collator is built per sort with the default locale and ignores case.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Sorting by type needs every entry's type, so this reads the look of the whole folder, not only
  // the visible rows.
  if (SortColumn_ == colType)
    for (const TEntry& e : Entries_) Look(e);
  const bool descending = SortOrder_ == Qt::DescendingOrder;
  auto byName = [&](const TEntry& a, const TEntry& b) {
    const int c = NaturalCompare(a.Info.fileName(), b.Info.fileName(), collator);
    // Ties are broken case-sensitively, so "A.txt" and "a.txt", equal to the collator, still get a
    // fixed order.
    return c != 0 ? c : QString::compare(a.Info.fileName(), b.Info.fileName());
  };
  auto key = [&](const TEntry& a, const TEntry& b) -> int {
    switch (SortColumn_) {
      case colSize: {
        // key is only reached for two entries of the same kind, so two folders both count as 0 and
        // fall back to name order.
        const qint64 x = a.IsDir ? 0 : a.Info.size(), y = b.IsDir ? 0 : b.Info.size();
        return x < y ? -1 : x > y ? 1 : 0;
      }
      case colType:
        return collator.compare(a.Type, b.Type);
      case colModified: {
        const QDateTime x = a.Info.lastModified(), y = b.Info.lastModified();
        return x < y ? -1 : y < x ? 1 : 0;
      }
      default:
        return 0;
    }
  };
  // Folders stay above files whichever way the list is sorted, as in every
  // file manager.
  std::stable_sort(Entries_.begin(), Entries_.end(), [&](const TEntry& a, const TEntry& b) {
    // Checked before the descending flip, so folders come first in both directions.
    if (a.IsDir != b.IsDir) return a.IsDir;
    int c = key(a, b);
    if (c == 0) c = byName(a, b);
    // The flip applies to the key and the name tie-break alike; entries equal in both keep their
    // order through stable_sort.
    return descending ? c > 0 : c < 0;
  });
}

// ---------------------------------------------------------------------------
// The window

TFormSelectFilesDirectories::TFormSelectFilesDirectories(const TMessageCatalogue& c,
                                                         TStoredSettings& settings, QWidget* parent)
    : QDialog(parent), Catalogue_(c), Settings_(settings) {
  setObjectName(QStringLiteral("TFormSelectFilesDirectories"));
  setWindowTitle(T(c, 9, kCaption));
  setSizeGripEnabled(true);
  // Read once to set the tree's filter and the checkbox; the list takes its filter from the
  // checkbox.
  const bool hidden = Settings_.AddFilesShowHidden;

  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto* labelLookIn = new QLabel(T(c, 9, kLookIn), this);
  labelLookIn->setObjectName(QStringLiteral("LabelLookIn"));
  EditLookIn_ = new QLineEdit(this);
  EditLookIn_->setObjectName(QStringLiteral("EditLookIn"));
  labelLookIn->setBuddy(EditLookIn_);
  ButtonUp_ = new QToolButton(this);
  ButtonUp_->setObjectName(QStringLiteral("ButtonUp"));
  ButtonUp_->setText(T(c, 9, kUp));
  ButtonUp_->setIcon(
      ThemeIcon(QStringLiteral("go-up"), QStyle::SP_FileDialogToParent));
  ButtonUp_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  ButtonHome_ = new QToolButton(this);
  ButtonHome_->setObjectName(QStringLiteral("ButtonHome"));
  ButtonHome_->setText(T(c, 9, kHome));
  ButtonHome_->setIcon(
      ThemeIcon(QStringLiteral("go-home"), QStyle::SP_DirHomeIcon));
  ButtonHome_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));
  for (QToolButton* b : {ButtonUp_, ButtonHome_}) {
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setAutoRaise(true);
  }
  top->addWidget(labelLookIn);
  top->addWidget(EditLookIn_, 1);
  top->addWidget(ButtonUp_);
  top->addWidget(ButtonHome_);
  layout->addLayout(top);
  LabelLookInError_ = new QLabel(this);
  LabelLookInError_->setObjectName(QStringLiteral("LabelLookInError"));
  LabelLookInError_->setTextFormat(Qt::PlainText);
  LabelLookInError_->setForegroundRole(QPalette::BrightText);
  LabelLookInError_->setStyleSheet(QStringLiteral("color: #c01c28;"));
  // Stays hidden until OpenFolder cannot find a typed path.
  LabelLookInError_->hide();
  layout->addWidget(LabelLookInError_);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setChildrenCollapsible(false);
  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* labelFolders = new QLabel(T(c, 9, kFolders), left);
  labelFolders->setObjectName(QStringLiteral("LabelFolders"));
  FolderModel_ = new TFolderTreeModel(this);
  FolderModel_->setFilter(FolderFilter(hidden));
  // Sets the file system root for the folder model, so the tree can be browsed from "/".
  FolderModel_->setRootPath(QStringLiteral("/"));
  TreeViewFolders_ = new QTreeView(left);
  TreeViewFolders_->setObjectName(QStringLiteral("TreeViewFolders"));
  TreeViewFolders_->setModel(FolderModel_);
  // Only the name column is kept in the tree.
  for (int col = 1; col < FolderModel_->columnCount(); ++col) TreeViewFolders_->hideColumn(col);
  TreeViewFolders_->setHeaderHidden(true);
  // Several folders can be selected in the tree; Add takes them when nothing in the list is
  // selected.
  TreeViewFolders_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TreeViewFolders_->setUniformRowHeights(true);
  labelFolders->setBuddy(TreeViewFolders_);
  leftLayout->addWidget(labelFolders);
  leftLayout->addWidget(TreeViewFolders_);

  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  auto* labelFiles = new QLabel(T(c, 9, kFiles), right);
  labelFiles->setObjectName(QStringLiteral("LabelFiles"));
  FileModel_ = new TFileListModel(c, this);
  ListViewFiles_ = new QTreeView(right);
  ListViewFiles_->setObjectName(QStringLiteral("ListViewFiles"));
  ListViewFiles_->setModel(FileModel_);
  ListViewFiles_->setRootIsDecorated(false);
  ListViewFiles_->setItemsExpandable(false);
  ListViewFiles_->setUniformRowHeights(true);
  ListViewFiles_->setAllColumnsShowFocus(true);
  ListViewFiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListViewFiles_->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewFiles_->setSortingEnabled(true);
  // This goes through TFileListModel::sort, so the first listing is by name, ascending.
  ListViewFiles_->sortByColumn(TFileListModel::colName, Qt::AscendingOrder);
  QHeaderView* header = ListViewFiles_->header();
  header->setStretchLastSection(false);
  // The name column takes the rest of the width; FitColumns sizes the other three.
  header->setSectionResizeMode(TFileListModel::colName, QHeaderView::Stretch);
  labelFiles->setBuddy(ListViewFiles_);
  rightLayout->addWidget(labelFiles);
  rightLayout->addWidget(ListViewFiles_);
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);

  auto* bottom = new QHBoxLayout;
  CheckBoxShowHidden_ = new QCheckBox(T(c, 9, kShowHidden), this);
  CheckBoxShowHidden_->setObjectName(QStringLiteral("CheckBoxShowHidden"));
  CheckBoxShowHidden_->setChecked(hidden);
  ButtonSelectAll_ = new QPushButton(T(c, 9, kSelectAll), this);
  ButtonSelectAll_->setObjectName(QStringLiteral("ButtonSelectAll"));
  ButtonAdd_ = new QPushButton(T(c, 9, kAdd), this);
  ButtonAdd_->setObjectName(QStringLiteral("ButtonAdd"));
  ButtonAdd_->setToolTip(T(c, 9, kAddHint));
  ButtonAdd_->setIcon(ThemeIcon(QStringLiteral("list-add")));
  // As the default button, Add receives Enter unless eventFilter takes the key first.
  ButtonAdd_->setDefault(true);
  ButtonClose_ = new QPushButton(T(c, 9, kClose), this);
  ButtonClose_->setObjectName(QStringLiteral("ButtonClose"));
  ButtonClose_->setIcon(ThemeIcon(QStringLiteral("window-close")));
  bottom->addWidget(CheckBoxShowHidden_);
  bottom->addStretch(1);
  bottom->addWidget(ButtonSelectAll_);
  bottom->addWidget(ButtonAdd_);
  bottom->addWidget(ButtonClose_);
  layout->addLayout(bottom);

  setTabOrder(EditLookIn_, ButtonUp_);
  setTabOrder(ButtonUp_, ButtonHome_);
  setTabOrder(ButtonHome_, TreeViewFolders_);
  setTabOrder(TreeViewFolders_, ListViewFiles_);
  setTabOrder(ListViewFiles_, CheckBoxShowHidden_);
  setTabOrder(CheckBoxShowHidden_, ButtonSelectAll_);
  setTabOrder(ButtonSelectAll_, ButtonAdd_);
  setTabOrder(ButtonAdd_, ButtonClose_);

  // The line edit is watched for Enter, the list for Enter and Backspace, and the list's viewport
  // for resizes that refit the columns.
  EditLookIn_->installEventFilter(this);
  ListViewFiles_->installEventFilter(this);
  ListViewFiles_->viewport()->installEventFilter(this);
  // Completions come from the folder tree's model, and choosing one opens that folder at once.
  auto* completer = new QCompleter(FolderModel_, this);
  EditLookIn_->setCompleter(completer);
  connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
          [this](const QString& path) { OpenFolder(path); });

  Watcher_ = new QFileSystemWatcher(this);
  auto* relist = new QTimer(this);
  relist->setSingleShot(true);
  // Every change restarts the single-shot timer, so a burst of changes leads to one ListAgain 200
  // ms after the last.
  relist->setInterval(200);  // a copy into the folder changes it many times
  connect(Watcher_, &QFileSystemWatcher::directoryChanged, relist, qOverload<>(&QTimer::start));
  connect(relist, &QTimer::timeout, this, &TFormSelectFilesDirectories::ListAgain);

  connect(ButtonUp_, &QToolButton::clicked, this, &TFormSelectFilesDirectories::UpOneLevel);
  connect(ButtonHome_, &QToolButton::clicked, this, &TFormSelectFilesDirectories::HomeFolder);
  connect(CheckBoxShowHidden_, &QCheckBox::toggled, this, &TFormSelectFilesDirectories::ShowHidden);
  connect(ButtonSelectAll_, &QPushButton::clicked, this, [this] {
    ListViewFiles_->selectAll();
    ListViewFiles_->setFocus();
  });
  connect(ButtonAdd_, &QPushButton::clicked, this, &TFormSelectFilesDirectories::Add);
  connect(ButtonClose_, &QPushButton::clicked, this, &QDialog::reject);
  // Double-clicking a folder opens it; double-clicking a file adds it alone.
  connect(ListViewFiles_, &QTreeView::doubleClicked, this, &TFormSelectFilesDirectories::ListActivated);
  connect(ListViewFiles_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TFormSelectFilesDirectories::ListSelectionChanged);
  // The tree reads folders in the background: the folder shown can only be
  // scrolled to once the folders above it are read.
  connect(FolderModel_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
    const QString folder = Folder();
    // The separator is added only when missing, since "/" already ends with one. For example,
    // "/home" matches "/home/u/music" but not "/homework".
    if (folder == loaded || folder.startsWith(loaded.endsWith(u'/') ? loaded : loaded + u'/')) {
      // The model sorts what it read a moment later; scroll after that.
      QTimer::singleShot(100, this, [this, folder] {
        const QModelIndex node = FolderModel_->index(folder);
        // The scroll is dropped if the user has moved to another folder during the delay.
        if (node.isValid() && folder == Folder())
          TreeViewFolders_->scrollTo(node, QAbstractItemView::PositionAtCenter);
      });
    }
  });
  connect(TreeViewFolders_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { TreeCurrentChanged(current); });

  const QString stored = QString::fromStdString(Settings_.AddFilesFolder);
  // The stored folder, or the nearest existing folder above it, or home when none is stored.
  OpenFolder(ExistingFolder(stored.isEmpty() ? QDir::homePath() : stored));
  // Placed after the widgets are built, so the size bounds apply to the finished dialog.
  PlaceWindow();
  ListViewFiles_->setFocus();
}

// The current folder is kept only in the file model; an empty string means none is open yet.
QString TFormSelectFilesDirectories::Folder() const { return FileModel_->Folder(); }

// The stored folder, or the nearest folder above it that still exists, or
// the home folder: a folder removed since the last time is no reason to
// open somewhere unrelated.
QString TFormSelectFilesDirectories::ExistingFolder(QString path) const {
  // For example, "/music/old/album", when only "/music" still exists, steps to "/music/old" and
  // then "/music".
  path = QDir::cleanPath(path);
  while (!path.isEmpty() && !QFileInfo(path).isDir()) {
    const QString up = QFileInfo(path).path();
    // At the root, or at "." for a relative path, the parent equals the path and the walk stops.
    if (up == path) break;
    path = up;
  }
  // A relative path, or one with no existing folder above it, falls back to home.
  return QFileInfo(path).isDir() && QDir::isAbsolutePath(path) ? path : QDir::homePath();
}

bool TFormSelectFilesDirectories::OpenFolder(const QString& typed) {
  QString path = typed.trimmed();
  // Only "~" alone or "~/…" expand: "~/music" becomes the home path plus "/music". Other forms
  // starting with "~" are left as typed.
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
    path = QDir::homePath() + path.mid(1);
  // Relative input such as "../other" is resolved against the folder shown.
  if (!path.isEmpty() && QDir::isRelativePath(path)) path = QDir(Folder()).absoluteFilePath(path);
  const QFileInfo info(path);
  // The message repeats the text as typed. The current folder stays, and false tells the caller
  // nothing opened.
  if (path.isEmpty() || !info.exists()) {
    LabelLookInError_->setText(QString::fromStdString(
        Catalogue_.GetMessageTextParams(9, kFolderNotFound, {{"<#value>", typed.trimmed().toStdString()}})));
    LabelLookInError_->show();
    return false;
  }
  LabelLookInError_->hide();
  // A path to a file opens the folder holding it; the file is selected further down.
  const QString folder = QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
  // Reopening the folder shown keeps its list, selection and watcher. A new folder swaps the
  // watched path, forgets the selection order and reloads.
  if (folder != Folder()) {
    if (!Folder().isEmpty()) Watcher_->removePath(Folder());
    SelectionOrder_.clear();
    FileModel_->SetFolder(folder, CheckBoxShowHidden_->isChecked());
    Watcher_->addPath(folder);
    ListViewFiles_->scrollToTop();
  }
  EditLookIn_->setText(QDir::toNativeSeparators(folder));
  // At the root there is no level to go up to.
  ButtonUp_->setEnabled(!QDir(folder).isRoot());

  // The tree follows unless the user is choosing folders in it right now.
  if (!Syncing_) {
    // Moving the tree's current index fires currentChanged, and TreeCurrentChanged returns early
    // while this flag is set.
    Syncing_ = true;
    const QModelIndex node = FolderModel_->index(folder);
    if (node.isValid()) {
      TreeViewFolders_->setCurrentIndex(node);
      TreeViewFolders_->expand(node);  // its subfolders are what comes next
      TreeViewFolders_->scrollTo(node);
    } else {
      // No tree node stands for the folder (it went away meanwhile), so
      // none may stay selected for Add either.
      TreeViewFolders_->selectionModel()->clear();
    }
    Syncing_ = false;
  }

  // ClearAndSelect makes the file the whole selection; ListSelectionChanged then records it in
  // SelectionOrder_.
  if (!info.isDir()) {
    const int row = FileModel_->RowOf(info.absoluteFilePath());
    if (row >= 0) {
      const QModelIndex i = FileModel_->index(row, 0);
      ListViewFiles_->selectionModel()->setCurrentIndex(
          i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      ListViewFiles_->scrollTo(i);
    }
  }
  return true;
}

void TFormSelectFilesDirectories::UpOneLevel() {
  QDir dir(Folder());
  // Taken before cdUp changes the QDir, to find the folder just left in the parent's list.
  const QString from = Folder();
  // cdUp fails at the root, and nothing changes.
  if (!dir.cdUp()) return;
  OpenFolder(dir.absolutePath());
  // Coming back up, the folder just left is where the user was.
  const int row = FileModel_->RowOf(from);
  if (row >= 0) {
    const QModelIndex i = FileModel_->index(row, 0);
    // NoUpdate moves only the current row; the folder just left is not selected, so Add does not
    // pick it up unasked.
    ListViewFiles_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    ListViewFiles_->scrollTo(i);
  }
}

void TFormSelectFilesDirectories::HomeFolder() { OpenFolder(QDir::homePath()); }

void TFormSelectFilesDirectories::TreeCurrentChanged(const QModelIndex& current) {
  // Ignored while OpenFolder itself moves the tree, and for an invalid index.
  if (Syncing_ || !current.isValid()) return;
  Syncing_ = true;
  OpenFolder(FolderModel_->filePath(current));
  Syncing_ = false;
}

void TFormSelectFilesDirectories::ListSelectionChanged(const QItemSelection& selected,
                                                       const QItemSelection& deselected) {
  // Row selection reports one index per column, so only column 0 is counted. Paths keep the order
  // they were selected in: selecting b, then adding a, gives [b, a].
  for (const QModelIndex& i : deselected.indexes())
    if (i.column() == 0) SelectionOrder_.removeAll(i.data(TFileListModel::kPathRole).toString());
  for (const QModelIndex& i : selected.indexes()) {
    if (i.column() != 0) continue;
    const QString path = i.data(TFileListModel::kPathRole).toString();
    if (!SelectionOrder_.contains(path)) SelectionOrder_ << path;
  }
}

QStringList TFormSelectFilesDirectories::SelectedPaths() const {
  // The list selection wins; only when it is empty do the tree's selected folders count, and the
  // result may be empty.
  if (!SelectionOrder_.isEmpty()) return SelectionOrder_;
  QStringList folders;
  for (const QModelIndex& i : TreeViewFolders_->selectionModel()->selectedRows(0))
    folders << FolderModel_->filePath(i);
  return folders;
}

void TFormSelectFilesDirectories::Add() {
  const QStringList paths = SelectedPaths();
  // With nothing selected the dialog stays open.
  if (paths.isEmpty()) return;
  Chosen_ = paths;
  accept();
}

void TFormSelectFilesDirectories::ListActivated(const QModelIndex& index) {
  if (!index.isValid()) return;
  if (FileModel_->IsDirAt(index.row())) {
    OpenFolder(FileModel_->PathAt(index.row()));
    return;
  }
  // A file double-clicked is chosen on its own, whatever else is selected.
  Chosen_ = {FileModel_->PathAt(index.row())};
  accept();
}

void TFormSelectFilesDirectories::ShowHidden(bool show) {
  // The setting is stored at once, not only when the dialog closes.
  Settings_.AddFilesShowHidden = show;
  FolderModel_->setFilter(FolderFilter(show));
  ListAgain();
  // When hiding, a hidden current folder is left for its parent, or the nearest existing folder
  // above it.
  if (!show && QFileInfo(Folder()).isHidden()) OpenFolder(ExistingFolder(QFileInfo(Folder()).path()));
}

void TFormSelectFilesDirectories::ListAgain() {
  // SetFolder resets the model, so the selection order and current row are saved by path to be
  // restored afterwards.
  const QStringList keep = SelectionOrder_;
  const QModelIndex current = ListViewFiles_->currentIndex();
  const QString currentPath =
      current.isValid() ? current.data(TFileListModel::kPathRole).toString() : QString();
  if (!QFileInfo(Folder()).isDir()) {  // removed while shown
    // The folder shown was removed, so the nearest existing one above is opened; that reloads the
    // list as a different folder.
    OpenFolder(ExistingFolder(Folder()));
    return;
  }
  FileModel_->SetFolder(Folder(), CheckBoxShowHidden_->isChecked());
  // Selecting again below refills SelectionOrder_ through ListSelectionChanged, in the saved
  // order. Paths gone from the folder drop out.
  SelectionOrder_.clear();
  QItemSelectionModel* selection = ListViewFiles_->selectionModel();
  for (const QString& path : keep) {
    const int row = FileModel_->RowOf(path);
    if (row >= 0)
      selection->select(FileModel_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  const int row = FileModel_->RowOf(currentPath);
  // NoUpdate restores the current row without adding it to the selection.
  if (row >= 0) selection->setCurrentIndex(FileModel_->index(row, 0), QItemSelectionModel::NoUpdate);
}

// The name takes what the other columns leave, but never less than 40 %
// of the list: on a small or scaled screen they give way, not the name.
void TFormSelectFilesDirectories::FitColumns() {
  const int width = ListViewFiles_->viewport()->width();
  const int wanted[] = {fontMetrics().horizontalAdvance(QStringLiteral("000.00 MiB")) + 16,
                        fontMetrics().horizontalAdvance(QStringLiteral("plain text document")) + 16,
                        fontMetrics().horizontalAdvance(QStringLiteral("00 Dec 0000 00:00:00")) + 16};
  const int others = wanted[0] + wanted[1] + wanted[2];
  // For example, with a 600-pixel viewport and 400 pixels wanted, scale is 0.9: the three columns
  // take 360 pixels (60 %) and the name keeps 240. Wider viewports keep scale at 1.
  const double scale = std::min(1.0, width * 0.6 / others);
  QHeaderView* header = ListViewFiles_->header();
  header->resizeSection(TFileListModel::colSize, static_cast<int>(wanted[0] * scale));
  header->resizeSection(TFileListModel::colType, static_cast<int>(wanted[1] * scale));
  header->resizeSection(TFileListModel::colModified, static_cast<int>(wanted[2] * scale));
}

// Enter belongs to the Add button everywhere but in the "Look in" field,
// where it opens the folder typed, and on a single folder in the list,
// which it opens. Backspace in the list goes up, as in file managers.
bool TFormSelectFilesDirectories::eventFilter(QObject* watched, QEvent* event) {
  // Resizes are only observed; the event still goes on to its widget.
  if (watched == ListViewFiles_->viewport() && event->type() == QEvent::Resize) FitColumns();
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  if (watched == EditLookIn_ && enter) {
    const QCompleter* completer = EditLookIn_->completer();
    // While the completer's popup is open, Enter goes to the popup, whose activated signal opens
    // the folder.
    if (completer != nullptr && completer->popup() != nullptr && completer->popup()->isVisible())
      return false;
    OpenFolder(EditLookIn_->text());
    return true;
  }
  if (watched == ListViewFiles_) {
    const QModelIndex current = ListViewFiles_->currentIndex();
    // Enter opens a folder only when nothing, or only the current row, is selected. Otherwise the
    // key is not taken here and is left to the list and the dialog.
    const bool onlyCurrent =
        SelectionOrder_.isEmpty() ||
        (SelectionOrder_.size() == 1 && SelectionOrder_.first() == FileModel_->PathAt(current.row()));
    if (enter && current.isValid() && FileModel_->IsDirAt(current.row()) && onlyCurrent) {
      OpenFolder(FileModel_->PathAt(current.row()));
      return true;
    }
    // Only plain Backspace goes up; with any modifier the key passes on.
    if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
      UpOneLevel();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFormSelectFilesDirectories::PlaceWindow() {
  QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  // With no screen known, a fixed area stands in for the bounds.
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 700);
  // A stored geometry counts only when both its width and height are positive.
  const bool stored = Settings_.AddFilesWidth > 0 && Settings_.AddFilesHeight > 0;
  QSize size = stored ? QSize(Settings_.AddFilesWidth, Settings_.AddFilesHeight) : QSize(880, 560);
  // boundedTo comes first, so the 480×320 minimum wins on very small areas. For example, a stored
  // 2000×1200 on a 1920×1040 area becomes 1904×992.
  size = size.boundedTo(area.size() - QSize(16, 48)).expandedTo(QSize(480, 320));
  resize(size);
  const QPoint at(Settings_.AddFilesLeft, Settings_.AddFilesTop);
  // The screen is looked up at a point just inside the stored top-left corner. If no screen holds
  // it, the window is centred instead.
  QScreen* home = stored ? QGuiApplication::screenAt(at + QPoint(20, 20)) : nullptr;
  if (home != nullptr) {
    // Back inside its screen as a whole, should that have shrunk since.
    const QRect r = home->availableGeometry();
    // std::max keeps the upper bound at or above the lower one, as std::clamp requires, even when
    // the window is wider or taller than the screen.
    move(std::clamp(at.x(), r.left(), std::max(r.left(), r.right() - size.width())),
         std::clamp(at.y(), r.top(), std::max(r.top(), r.bottom() - size.height())));
    return;
  }
  // Centred over the parent when it is visible, else over the available area; the result is then
  // clamped into the area.
  const QRect over =
      parentWidget() != nullptr && parentWidget()->isVisible() ? parentWidget()->frameGeometry() : area;
  QRect r(QPoint(0, 0), size);
  r.moveCenter(over.center());
  move(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - size.width())),
       std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - size.height())));
}

void TFormSelectFilesDirectories::done(int result) {
  // accept and reject both end here, so Add, Close and a double-click all store the folder and
  // geometry.
  Settings_.AddFilesFolder = Folder().toStdString();
  Settings_.AddFilesTop = pos().y();
  Settings_.AddFilesLeft = pos().x();
  Settings_.AddFilesHeight = height();
  Settings_.AddFilesWidth = width();
  QDialog::done(result);
}

}  // namespace norvane
