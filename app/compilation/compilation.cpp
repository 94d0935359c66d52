/*
 * Keeps the compilation queue as a tree of owned nodes under a root folder node, with the
 * operations that fill, edit, count, sort and convert it, plus free helpers for names, sizes,
 * durations and dates. Adding a path stats it to pick file or folder; folders are walked
 * depth-first, and each name is shortened, has its semicolons replaced and is checked for a
 * case-insensitive duplicate among its siblings before insertion. Every structural change goes
 * through Insert and Detach, or sits between BeginReset and EndReset, so an attached observer
 * hears of it before and after the children vector changes. Logging, audio durations, type names
 * and message pumping come through optional service callbacks, each skipped when empty.
 */
#include "app/compilation/compilation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/file_attributes.h"

namespace norvane {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded, so other bytes compare by unsigned value; a shared prefix puts the
// shorter text first. Example: "abc" against "ABD" gives -1 at 'c' < 'd', and "ab" against "abc"
// gives -1 by length.
int CompareNoCaseAscii(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto cb = static_cast<unsigned char>(FoldAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string ReplaceSemicolons(std::string name) {
  std::replace(name.begin(), name.end(), ';', '_');
  return name;
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Pre-order walk of the descendants only: the node passed in is never handed to f, so the counts
// below leave out Root_.
void ForEachNode(const TCompilationNode& node, const std::function<void(const TCompilationNode&)>& f) {
  for (const auto& child : node.Children) {
    f(*child);
    ForEachNode(*child, f);
  }
}

// Deep copy into value nodes without parent pointers; FromQueueNode rebuilds those links on the
// way back.
TQueueNode ToQueueNode(const TCompilationNode& node) {
  TQueueNode out;
  out.Item = node.Item;
  out.NodeHeight = node.NodeHeight;
  out.States = node.States;
  out.Align = node.Align;
  out.CheckState = node.CheckState;
  out.CheckType = node.CheckType;
  out.Children.reserve(node.Children.size());
  for (const auto& child : node.Children) out.Children.push_back(ToQueueNode(*child));
  return out;
}

std::unique_ptr<TCompilationNode> FromQueueNode(const TQueueNode& in, TCompilationNode* parent) {
  auto node = std::make_unique<TCompilationNode>();
  node->Item = in.Item;
  node->Item.IconsResolved = false;  // icons are looked up again on this machine
  node->Parent = parent;
  node->NodeHeight = in.NodeHeight;
  node->States = in.States;
  node->Align = in.Align;
  node->CheckState = in.CheckState;
  node->CheckType = in.CheckType;
  for (const auto& child : in.Children) node->Children.push_back(FromQueueNode(child, node.get()));
  return node;
}

// Stable, so items that compare equal keep their order either way; descending swaps the arguments
// of QueueItemLess, which also puts folders after files.
void SortChildren(TCompilationNode& node, bool ascending) {
  std::stable_sort(node.Children.begin(), node.Children.end(), [ascending](const auto& a, const auto& b) {
    return ascending ? QueueItemLess(a->Item, b->Item) : QueueItemLess(b->Item, a->Item);
  });
  for (auto& child : node.Children) SortChildren(*child, ascending);
}

// Size stays 0 for folders and for paths that cannot be stat'ed, so AddQueueItem takes those as
// folders.
struct TListedEntry {
  std::string Path;
  int64_t Size = 0;
};

// Direct entries of a folder, dot-names left out. The order is by name so
// that the same folder always gives the same queue.
std::vector<TListedEntry> ListFolderEntries(const std::string& folder) {
  std::vector<TListedEntry> entries;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    // Skips every name starting with a dot, hidden entries included, not only "." and "..".
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  // Plain byte order, so upper-case names sort before lower-case ones.
  std::sort(names.begin(), names.end());
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const auto& name : names) {
    TListedEntry entry;
    entry.Path = base + name;
    struct stat st {};
    // stat follows links, so a link to a file or folder is listed as its target.
    if (stat(entry.Path.c_str(), &st) != 0) {
      entries.push_back(entry);  // a dangling link: added as an empty folder, as any missing path
      continue;
    }
    // Sockets, pipes and device nodes are no files to burn: reading a pipe
    // would block the burn for ever.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    entry.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

// 0 for a node without a parent, -1 when the parent does not hold this node among its children.
int TCompilationNode::Row() const {
  if (Parent == nullptr) return 0;
  for (size_t i = 0; i < Parent->Children.size(); ++i)
    if (Parent->Children[i].get() == this) return static_cast<int>(i);
  return -1;
}

TCompilation::TCompilation() : TCompilation(TCompilationServices{}) {}

TCompilation::TCompilation(TCompilationServices services) : Services_(std::move(services)) {
  Root_.Item.IsFolder = true;
}

void TCompilation::Log(int id, const TPlaceholderList& params) {
  if (Services_.LogMessage) Services_.LogMessage(id, params);
}

TCompilationNode* TCompilation::FindChild(TCompilationNode* parent, std::string_view name) {
  for (auto& child : parent->Children)
    if (EqualNamesNoCase(child->Item.Name, name)) return child.get();
  return nullptr;
}

// A row outside 0..size appends, so -1 means at the end; the tree takes ownership and the raw
// pointer stays valid until the node is detached or cleared.
TCompilationNode* TCompilation::Insert(TCompilationNode* parent, int row,
                                       std::unique_ptr<TCompilationNode> node) {
  if (row < 0 || row > static_cast<int>(parent->Children.size()))
    row = static_cast<int>(parent->Children.size());
  node->Parent = parent;
  if (Observer_) Observer_->BeginInsert(parent, row);
  TCompilationNode* raw = node.get();
  parent->Children.insert(parent->Children.begin() + row, std::move(node));
  if (Observer_) Observer_->EndInsert();
  return raw;
}

// Returns null for the root or a node its parent does not hold; otherwise the caller owns the
// subtree, and dropping it deletes it.
std::unique_ptr<TCompilationNode> TCompilation::Detach(TCompilationNode* node) {
  TCompilationNode* parent = node->Parent;
  if (parent == nullptr) return nullptr;
  const int row = node->Row();
  if (row < 0) return nullptr;
  if (Observer_) Observer_->BeginRemove(parent, row);
  std::unique_ptr<TCompilationNode> owned = std::move(parent->Children[static_cast<size_t>(row)]);
  parent->Children.erase(parent->Children.begin() + row);
  owned->Parent = nullptr;
  if (Observer_) Observer_->EndRemove();
  return owned;
}

TCompilationNode* TCompilation::AddQueueItem(const std::string& path, TCompilationNode* parent,
                                             int64_t sizeHint) {
  // Nothing is added while a job runs, and the caller gets null just as for a duplicate name.
  if (JobRunning) return nullptr;
  if (parent == nullptr) parent = &Root_;
  // A file cannot hold children, so adding onto a file adds beside it, into its parent.
  if (!parent->Item.IsFolder && parent != &Root_) parent = parent->Parent ? parent->Parent : &Root_;
  const std::string name = QueueNameOfPath(path);
  // A hint of 2 or more is a size from ListFolderEntries and skips the stat; 0, 1 or -1 are
  // checked, so a missing path or a dangling link becomes a folder.
  bool isFile = sizeHint >= 2;
  if (!isFile) {
    struct stat st {};
    isFile = stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  return isFile ? AddQueueFile(path, name, parent, sizeHint) : AddQueueFolder(path, name, parent);
}

TCompilationNode* TCompilation::AddQueueFile(const std::string& path, const std::string& originalName,
                                             TCompilationNode* parent, int64_t sizeHint) {
  int64_t size = sizeHint;
  // Only the hint -1 asks for the size here; other hints are used as they are.
  if (sizeHint == -1) {
    struct stat st {};
    size = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  std::string name = originalName;
  // The extension is kept and the stem cut. Example: with a limit of 10 characters and
  // "abcdefghijkl.txt", ext ".txt" is 4 long, so the result is the first 6 characters plus ".txt",
  // "abcdef.txt".
  if (Utf8Length(name) > kMaxQueueNameLength) {
    Log(1, {{"<#filename>", name}});
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const size_t extLength = Utf8Length(ext);
    // An extension of 106 characters or more leaves room for nothing else;
    // the name is then simply cut.
    name = extLength < kMaxQueueNameLength ? Utf8Left(name, kMaxQueueNameLength - extLength) + ext
                                           : Utf8Left(name, kMaxQueueNameLength);
    Log(2, {{"<#filename>", name}});
  }
  // Replacement comes after shortening, so the duplicate check sees the final name; a duplicate
  // adds nothing and leaves FilesAdded unchanged.
  name = ReplaceSemicolons(std::move(name));
  if (FindChild(parent, name) != nullptr) return nullptr;

  auto node = std::make_unique<TCompilationNode>();
  node->Item.Name = name;
  node->Item.SourcePath = path;
  node->Item.Size = size;
  node->Item.IsFolder = false;
  node->Item.Duration = -1.0;
  double duration = -1.0;
  if (Services_.AudioDuration) {
    // A failing duration lookup is caught and leaves the file as non-audio instead of stopping the
    // add; any value above -1 marks it audio.
    try {
      duration = Services_.AudioDuration(path);
    } catch (...) {
      duration = -1.0;
    }
  }
  if (duration > -1.0) {
    node->Item.Duration = duration;
    node->Item.IsAudio = true;
  }
  ++FilesAdded;
  // Logged once until Clear or FromTree reset the flag, for the first file above
  // kLargestSingleExtentFile.
  if (size > kLargestSingleExtentFile && !LargeFileNoted_) {
    LargeFileNoted_ = true;
    Log(150, {{"<#filename>", path}});
    if (!Services_.UdfBridgeOn || !Services_.UdfBridgeOn()) Log(151, {});
  }
  return Insert(parent, -1, std::move(node));
}

TCompilationNode* TCompilation::AddQueueFolder(const std::string& path, const std::string& originalName,
                                               TCompilationNode* parent) {
  std::string name = originalName;
  if (Utf8Length(name) > kMaxQueueNameLength) {
    Log(3, {{"<#directoryname>", name}});
    name = Utf8Left(name, kMaxQueueNameLength);
    Log(4, {{"<#directoryname>", name}});
  }
  name = ReplaceSemicolons(std::move(name));
  if (FindChild(parent, name) != nullptr) return nullptr;

  auto owned = std::make_unique<TCompilationNode>();
  owned->Item.Name = name;
  owned->Item.SourcePath = path;
  owned->Item.IsFolder = true;
  // The folder node is inserted and counted before its contents are walked, so a folder that
  // cannot be listed stays as an empty node.
  TCompilationNode* node = Insert(parent, -1, std::move(owned));
  ++FoldersAdded;

  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return node;
  // Device and inode identify the folder across links; Walking_ holds those on the current
  // descent, so a link back to an ancestor adds it once as an empty node instead of recursing for
  // ever.
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (std::find(Walking_.begin(), Walking_.end(), id) != Walking_.end()) return node;
  Walking_.push_back(id);
  for (const auto& entry : ListFolderEntries(path)) AddQueueItem(entry.Path, node, entry.Size);
  Walking_.pop_back();
  // Runs after each folder, so the window can update during a deep walk.
  if (Services_.ProcessMessages) Services_.ProcessMessages();
  return node;
}

TNameCheck TCompilation::CreateQueueFolder(TCompilationNode* focused, std::string name,
                                           std::string& shownName, TCompilationNode** created) {
  if (created) *created = nullptr;
  TCompilationNode* parent = &Root_;
  // Same parent choice as AddQueueItem: a focused folder, else the focused item's parent, else the
  // root.
  if (focused != nullptr && focused != &Root_)
    parent = focused->Item.IsFolder ? focused : (focused->Parent ? focused->Parent : &Root_);
  if (Trim(name).empty()) return TNameCheck::ncIgnored;
  name = ReplaceSemicolons(Utf8Left(name, kMaxQueueNameLength));
  // The shown name is set before validation, so the caller can show a rejected name as it was cut.
  shownName = name;
  if (!IsValidItemName(name)) return TNameCheck::ncInvalid;
  if (FindChild(parent, name) != nullptr) return TNameCheck::ncExists;
  auto node = std::make_unique<TCompilationNode>();
  node->Item.Name = name;
  node->Item.Attributes = kAttrDirectory;
  node->Item.Modified = DateTimeNow();
  node->Item.IsFolder = true;
  node->Item.InfoResolved = true;
  node->Item.IconsResolved = true;
  node->Item.TypeName = Services_.FolderTypeName ? Services_.FolderTypeName() : std::string("Folder");
  TCompilationNode* raw = Insert(parent, -1, std::move(node));
  if (created) *created = raw;
  return TNameCheck::ncAccepted;
}

TNameCheck TCompilation::RenameNode(TCompilationNode* node, std::string text, std::string& shownName) {
  // Renaming is refused while a project loads, for the root and for blank text.
  if (node == nullptr || node == &Root_ || IsLoadingProject || Trim(text).empty())
    return TNameCheck::ncIgnored;
  text = Utf8Left(text, kMaxQueueNameLength);
  shownName = text;
  if (!IsValidItemName(text)) return TNameCheck::ncInvalid;
  // The node itself counts: a change of case only is refused too.
  if (FindChild(node->Parent ? node->Parent : &Root_, text) != nullptr) return TNameCheck::ncExists;
  node->Item.Name = text;
  if (Observer_) Observer_->ItemChanged(node);
  return TNameCheck::ncAccepted;
}

bool TCompilation::RemoveQueueChild(std::string_view text, TCompilationNode* parent) {
  if (parent == nullptr) parent = &Root_;
  for (auto& child : parent->Children) {
    // Only direct children are searched, and the first one whose source path or name matches,
    // ignoring ASCII case, is deleted.
    if (EqualNamesNoCase(child->Item.SourcePath, text) || EqualNamesNoCase(child->Item.Name, text)) {
      DeleteNode(child.get());
      return true;
    }
  }
  return false;
}

void TCompilation::DeleteNode(TCompilationNode* node) {
  // Detach's result is dropped here, which deletes the node and its subtree.
  if (node == nullptr || node == &Root_) return;
  Detach(node);
}

void TCompilation::DeleteNodes(const std::vector<TCompilationNode*>& nodes) {
  // A node whose ancestor is also listed goes with that ancestor.
  auto listed = [&nodes](const TCompilationNode* n) {
    return std::find(nodes.begin(), nodes.end(), n) != nodes.end();
  };
  std::vector<TCompilationNode*> tops;
  for (TCompilationNode* n : nodes) {
    if (n == nullptr || n == &Root_) continue;
    bool inside = false;
    for (const TCompilationNode* p = n->Parent; p != nullptr; p = p->Parent)
      if (listed(p)) inside = true;
    // Removing an ancestor already frees its descendants, so deleting a listed descendant
    // afterwards would use a freed pointer; duplicates are dropped for the same reason.
    if (!inside && std::find(tops.begin(), tops.end(), n) == tops.end()) tops.push_back(n);
  }
  for (TCompilationNode* n : tops) DeleteNode(n);
}

void TCompilation::Clear() {
  if (Observer_) Observer_->BeginReset();
  Root_.Children.clear();
  // FilesAdded and FoldersAdded are left as they are.
  LargeFileNoted_ = false;
  if (Observer_) Observer_->EndReset();
}

bool TCompilation::MoveNode(TCompilationNode* node, TCompilationNode* newParent, int row) {
  if (node == nullptr || node == &Root_) return false;
  if (newParent == nullptr) newParent = &Root_;
  // A node cannot move into itself or any of its descendants, which would cut the subtree off the
  // tree.
  for (const TCompilationNode* p = newParent; p != nullptr; p = p->Parent)
    if (p == node) return false;
  // The row counts positions before the move; taking the node out first
  // shifts later rows of the same parent by one.
  if (node->Parent == newParent && row > node->Row()) --row;
  auto owned = Detach(node);
  if (!owned) return false;
  Insert(newParent, row, std::move(owned));
  return true;
}

void TCompilation::SortTree(bool ascending) {
  if (Observer_) Observer_->BeginReset();
  SortChildren(Root_, ascending);
  if (Observer_) Observer_->EndReset();
}

bool TCompilation::ResolveItemInfo(TCompilationNode* node) {
  if (node->Item.InfoResolved) return true;
  // Items with no source path, such as folders made with CreateQueueFolder, have nothing to look
  // up.
  if (node->Item.SourcePath.empty()) {
    node->Item.InfoResolved = true;
    return true;
  }
  struct stat st {};
  // False leaves InfoResolved unset, so a later call tries again.
  if (stat(node->Item.SourcePath.c_str(), &st) != 0) return false;
  node->Item.Attributes = static_cast<int32_t>(platform::SynthesizeAttributes(st) & 0x3F);
  node->Item.Modified = DateTimeFromUnix(static_cast<int64_t>(st.st_mtime));
  if (Services_.TypeName)
    node->Item.TypeName = Services_.TypeName(node->Item.SourcePath, node->Item.IsFolder);
  node->Item.InfoResolved = true;
  return true;
}

int64_t TCompilation::CountQueueFiles() const {
  int64_t n = 0;
  ForEachNode(Root_, [&n](const TCompilationNode& node) { n += node.Item.IsFolder ? 0 : 1; });
  return n;
}

int64_t TCompilation::CountQueueFolders() const {
  int64_t n = 0;
  ForEachNode(Root_, [&n](const TCompilationNode& node) { n += node.Item.IsFolder ? 1 : 0; });
  return n;
}

int64_t TCompilation::CountQueueNodes() const {
  int64_t n = 0;
  ForEachNode(Root_, [&n](const TCompilationNode&) { ++n; });
  return n;
}

int64_t TCompilation::GetQueueTotalSize() const {
  int64_t n = 0;
  ForEachNode(Root_, [&n](const TCompilationNode& node) { n += node.Item.IsFolder ? 0 : node.Item.Size; });
  return n;
}

double TCompilation::GetQueueTotalDuration() const {
  double d = 0;
  ForEachNode(Root_, [&d](const TCompilationNode& node) {
    if (!node.Item.IsFolder && node.Item.IsAudio) d += node.Item.Duration;
  });
  return d;
}

bool TCompilation::HasAudio() const {
  bool audio = false;
  ForEachNode(Root_, [&audio](const TCompilationNode& node) {
    audio = audio || (!node.Item.IsFolder && node.Item.IsAudio);
  });
  return audio;
}

// Non-recursive counts direct children only; recursive adds the totals of every subfolder. Folders
// add no bytes of their own.
TFolderTotals TCompilation::GetFolderTotals(const TCompilationNode* node, bool recursive) {
  TFolderTotals totals;
  for (const auto& child : node->Children) {
    if (child->Item.IsFolder) {
      ++totals.Folders;
      if (recursive) {
        const TFolderTotals sub = GetFolderTotals(child.get(), true);
        totals.Folders += sub.Folders;
        totals.Files += sub.Files;
        totals.Bytes += sub.Bytes;
      }
    } else {
      ++totals.Files;
      totals.Bytes += child->Item.Size;
    }
  }
  return totals;
}

TQueueTree TCompilation::ToTree() const {
  TQueueTree tree;
  for (const auto& child : Root_.Children) tree.Roots.push_back(ToQueueNode(*child));
  return tree;
}

void TCompilation::FromTree(const TQueueTree& tree) {
  if (Observer_) Observer_->BeginReset();
  Root_.Children.clear();
  LargeFileNoted_ = false;
  for (const auto& node : tree.Roots) Root_.Children.push_back(FromQueueNode(node, &Root_));
  if (Observer_) Observer_->EndReset();
}

// --- free helpers -------------------------------------------------------------

size_t Utf8Length(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte. Example: "é" is C3 A9 and counts 1.
  size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts before the lead byte of character count+1. Example: "aéb" with 2 gives "aé"; any count of
// at least the length returns the whole text.
std::string Utf8Left(std::string_view text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

bool EqualNamesNoCase(std::string_view a, std::string_view b) { return CompareNoCaseAscii(a, b) == 0; }

bool IsValidItemName(std::string_view name) {
  if (Utf8Length(name) > kMaxValidNameLength) return false;
  return name.find_first_of("/\\*\"<>|") == std::string_view::npos;
}

// A folder is either marked IsFolder or has the directory attribute; folders come first, then
// names by ASCII-folded order.
bool QueueItemLess(const TQueueItem& a, const TQueueItem& b) {
  const bool fa = a.IsFolder || (a.Attributes & kAttrDirectory) != 0;
  const bool fb = b.IsFolder || (b.Attributes & kAttrDirectory) != 0;
  if (fa != fb) return fa;
  return CompareNoCaseAscii(a.Name, b.Name) < 0;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; a lone "/" stays "/".
std::string QueueNameOfPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

// Inserts a comma before every full group of three counted from the right. Example: "1234567"
// gives "1,234,567".
std::string GroupThousands(const std::string& digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    if ((n - i - 1) % 3 == 0 && i + 1 < n) out += ',';
  }
  return out;
}

std::string FormatNumber(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals < 0 ? 0 : decimals, value);
  std::string text(buffer);
  const auto dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot);
  return GroupThousands(whole) + frac;
}

}  // namespace

std::string FormatSize(int unit, int decimals, int64_t bytes) {
  static const char* const kWords[] = {"bytes", "KB", "MB", "GB"};
  if (bytes < 0) bytes = 0;
  // Kilobytes are rounded up, so any partial kilobyte counts whole. Example: 1025 bytes give 2.
  const int64_t kb = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
  double value = 0;
  int shown = unit;
  switch (unit) {
    case suBytes:
      value = static_cast<double>(bytes);
      break;
    case suKB:
      value = static_cast<double>(kb);
      break;
    case suMB:
      value = static_cast<double>(kb) / 1024.0;
      break;
    case suGB:
      value = static_cast<double>(kb) / 1024.0 / 1024.0;
      break;
    // Automatic choice starts in KB and divides while above 1024. Example: 3,145,728 bytes are
    // 3072 KB, shown as 3 MB; exactly 1024 KB stays "1,024 KB" because the test is strictly
    // greater.
    default:
      // Above 1024 GB the unit stays GB: the list of units ends there.
      value = static_cast<double>(kb);
      shown = suKB;
      while (value > 1024.0 && shown < suGB) {
        value /= 1024.0;
        ++shown;
      }
      break;
  }
  // Bytes and kilobytes are whole numbers after the rounding above, so they show no decimals
  // whatever is asked.
  const int places = shown <= suKB ? 0 : decimals;
  return FormatNumber(value, places) + " " + kWords[shown];
}

// Example: 125.5 seconds give Minutes 2, Seconds 5, MSeconds 500, TotalSeconds 126 and
// TotalMinutes 2, the totals rounded and the parts truncated.
TSplitDuration SplitDuration(double seconds) {
  TSplitDuration d;
  const double minutesWhole = std::trunc(seconds / 60.0);
  const double secondsPart = std::trunc(seconds - minutesWhole * 60.0);
  const double fraction = seconds - std::trunc(seconds);
  d.TotalMinutes = std::to_string(static_cast<int64_t>(std::llround(seconds / 60.0)));
  d.TotalSeconds = std::to_string(static_cast<int64_t>(std::llround(seconds)));
  d.Minutes = std::to_string(static_cast<int64_t>(minutesWhole));
  d.Seconds = std::to_string(static_cast<int64_t>(secondsPart));
  d.MSeconds = std::to_string(static_cast<int64_t>(std::llround(fraction * 1000.0)));
  return d;
}

std::string AttributesText(int32_t attributes) {
  std::string s;
  // Letters appear in a fixed order, R, H, S, A, D, each only when its bit is set.
  if (attributes & kAttrReadOnly) s += 'R';
  if (attributes & kAttrHidden) s += 'H';
  if (attributes & kAttrSystem) s += 'S';
  if (attributes & kAttrArchive) s += 'A';
  if (attributes & kAttrDirectory) s += 'D';
  return s;
}

namespace {

// Days from 1899-12-30 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}

constexpr int64_t kDays1899To1970 = 25569;

}  // namespace

double DateTimeFromLocal(const std::tm& t) {
  // Days since 1970 plus kDays1899To1970 move the count to the base the date values use; the time
  // of day is added as a fraction of 86400 seconds, so 18:00 adds 0.75.
  const int64_t days =
      DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) +
      kDays1899To1970;
  return static_cast<double>(days) + (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0;
}

double DateTimeFromUnix(int64_t seconds) {
  const time_t tt = static_cast<time_t>(seconds);
  std::tm local{};
  // The value is local wall-clock time, so it shifts with the machine's time zone.
  localtime_r(&tt, &local);
  return DateTimeFromLocal(local);
}

double DateTimeNow() {
  return DateTimeFromUnix(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string FormatDateTime(double days, char sep) {
  int64_t whole = static_cast<int64_t>(std::floor(days));
  // Rounding can reach 86400 seconds. Example: a fraction of 0.999999 rounds to 86400, which the
  // carry turns into 00:00:00 of the next day.
  int64_t secs = std::llround((days - static_cast<double>(whole)) * 86400.0);
  if (secs >= 86400) {
    ++whole;
    secs -= 86400;
  }
  // Civil date from days since 1970 (inverse of DaysFromCivil).
  int64_t z = whole - kDays1899To1970 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  char buffer[64];
  // Day, month and year in that order, joined by sep, then a 24-hour time.
  std::snprintf(buffer, sizeof buffer, "%02u%c%02u%c%04lld %02lld:%02lld:%02lld", d, sep, m, sep,
                static_cast<long long>(y), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buffer;
}

TQueueActionState ComputeQueueActions(bool hasFileItem, bool hasFocus, bool anySelected, bool anyAudio) {
  TQueueActionState s;
  // An empty queue offers only a new folder, and every other action stays off.
  if (!hasFileItem) {
    s.NewFolder = true;
    return s;
  }
  // Only with a focused item can it be renamed or its properties shown; without focus, deleting
  // the selection depends on whether anything is selected.
  if (hasFocus) {
    s.Rename = s.NewFolder = s.Burn = s.SaveProject = s.SaveISO = s.DeleteSelected = s.DeleteAll =
        s.SelectAll = s.CollapseAll = s.ExpandAll = s.Properties = s.Print = true;
  } else {
    s.NewFolder = s.Burn = s.SaveProject = s.Print = s.SaveISO = s.SelectAll = s.DeleteAll = s.CollapseAll =
        s.ExpandAll = true;
    s.DeleteSelected = anySelected;
  }
  // Audio burning is offered only when the queue holds an item and some item is audio.
  s.BurnAudio = anyAudio;
  return s;
}

}  // namespace norvane
