/*
 * Keeps the in-memory tree of a data disc. Entries live in deques so their addresses stay fixed,
 * each directory holds a singly linked child list, and a hash index keyed by directory and
 * case-folded name answers lookups. ClearAll must run first, since it makes the root that every
 * path resolves from; until then FindDir finds nothing. CreateDir and InsertFile resolve a
 * backslash path, gather source metadata and hand it to AddEntry, and SortTree orders child lists
 * and the path table before layout.
 */
#include "engine/data/file_tree.h"

#include <algorithm>
#include <ctime>

#include "platform/text.h"

namespace norvane::data {

namespace {

using platform::kAttrDirectory;

// Despite the name, returns the UTF-8 form of name cut by platform::CutUtf8 to at most maxBytes
// bytes; it is used for the 12-byte short names.
std::string ToAnsi(std::u16string_view name, size_t maxBytes) {
  return platform::CutUtf8(platform::ToUtf8(name), maxBytes);
}

// Upper-cases ASCII letters only; bytes of multi-byte UTF-8 sequences are 0x80 or above and pass
// through unchanged.
std::string UpperAscii(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Orders names ignoring ASCII case and comparing bytes as unsigned, so UTF-8 names sort after
// ASCII ones; when one name is a prefix of the other the shorter comes first, e.g. "ab" before
// "ABC", while "Ab" equals "aB".
int CompareShortNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Reads the offset from tm_gmtoff in seconds and divides by 900, rounding down: +5:30 is 19800 s,
// giving 22 units, and -1000 s truncates to -1 and then becomes -2. A failed localtime_r gives 0,
// as if UTC.
int32_t CurrentTimeZoneOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  const long seconds = local.tm_gmtoff;
  // Floor division: a zone west of UTC by 30 minutes is -2 units, not -1.
  long units = seconds / 900;
  if (seconds % 900 != 0 && seconds < 0) --units;
  return static_cast<int32_t>(units);
}

// Shifts the UTC seconds by offset×900 and splits them with gmtime_r, so the fields show local
// wall time; offset 4 adds 3600 s, and 123456789 ns keeps 123 ms. A failed gmtime_r returns all
// zeros.
TSystemTime ToLocalTime(const platform::TFileStamp& utc, int32_t timeZoneOffset) {
  const std::time_t shifted =
      static_cast<std::time_t>(utc.Seconds + static_cast<int64_t>(timeZoneOffset) * 900);
  std::tm t{};
  TSystemTime out;
  if (gmtime_r(&shifted, &t) == nullptr) return out;
  out.Year = static_cast<uint16_t>(t.tm_year + 1900);
  out.Month = static_cast<uint16_t>(t.tm_mon + 1);
  out.DayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out.Day = static_cast<uint16_t>(t.tm_mday);
  out.Hour = static_cast<uint16_t>(t.tm_hour);
  out.Minute = static_cast<uint16_t>(t.tm_min);
  out.Second = static_cast<uint16_t>(t.tm_sec);
  out.Milliseconds = static_cast<uint16_t>(utc.Nanoseconds / 1000000);
  return out;
}

TFileTree::TFileTree() = default;

// The FindDir cache is cleared along with the deques: every entry pointer held elsewhere dangles
// after this, and a kept lastDir_ would be returned freed. The new root is its own parent; the
// index is marked built while empty, so no rebuild walks the old lists.
void TFileTree::ClearAll() {
  TimeZoneOffset = CurrentTimeZoneOffset();
  Files.clear();
  Dirs.clear();
  PathDirs.clear();
  {
    std::lock_guard lock(indexMutex_);
    childIndex_.clear();
    indexed_ = true;
  }
  ImportLeftOut.clear();
  ImportFailures.clear();
  lastDir_ = nullptr;
  lastDirPath_.clear();
  fileStore_.clear();
  dirStore_.clear();
  Prepared = false;
  ChecksumEntry = nullptr;
  ImportedDigests.clear();
  TDirEntry& root = dirStore_.emplace_back();
  root.Parent = &root;
  root.ShortName = "ROOT_DIR";
  root.ShortNameLength = 8;
  Root = &root;
  Dirs.push_back(Root);
  PathDirs.push_back(Root);
}

// Mixes the directory's address with each case-folded unit, so names differing only in case share
// a key; unrelated names may collide too, which is why FindChild still checks Parent and
// EqualNoCase.
size_t TFileTree::ChildKey(const TDirEntry* dir, std::u16string_view name) {
  size_t h = std::hash<const void*>()(dir);
  for (const char16_t c : name) h = h * 1000003u ^ platform::FoldCase(c);
  return h;
}

void TFileTree::ReleaseIndex() {
  std::lock_guard lock(indexMutex_);
  // Swapping with an empty map gives its buckets back, which clear() would keep.
  std::unordered_multimap<size_t, TFileEntry*>().swap(childIndex_);
  indexed_ = false;
}

// Rebuilds from every directory's child list; entries detached by RemoveFile are in no list, so
// they never come back.
void TFileTree::EnsureIndex() const {
  std::lock_guard lock(indexMutex_);
  if (indexed_) return;
  childIndex_.reserve(Files.size());
  for (const TDirEntry* dir : Dirs)
    for (TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) childIndex_.emplace(ChildKey(dir, e->LongName), e);
  indexed_ = true;
}

TFileEntry* TFileTree::FindChild(const TDirEntry* Dir, std::u16string_view Name) const {
  EnsureIndex();
  const auto range = childIndex_.equal_range(ChildKey(Dir, Name));
  for (auto it = range.first; it != range.second; ++it) {
    TFileEntry* e = it->second;
    if (e->Parent == Dir && platform::EqualNoCase(e->LongName, Name)) return e;
  }
  return nullptr;
}

void TFileTree::LinkChild(TDirEntry* dir, TFileEntry* entry) {
  EnsureIndex();  // before the entry joins the list, or a rebuild would index it twice
  entry->Parent = dir;
  if (dir->LastChild == nullptr) {
    dir->FirstChild = entry;
  } else {
    dir->LastChild->Next = entry;
  }
  dir->LastChild = entry;
  childIndex_.emplace(ChildKey(dir, entry->LongName), entry);
}

void TFileTree::RemoveFile(TFileEntry* entry) {
  if (entry == nullptr || entry->Dir != nullptr || entry->Parent == nullptr) return;
  TDirEntry* dir = entry->Parent;
  TFileEntry* previous = nullptr;
  for (TFileEntry* e = dir->FirstChild; e != nullptr; previous = e, e = e->Next) {
    if (e != entry) continue;
    (previous != nullptr ? previous->Next : dir->FirstChild) = e->Next;
    if (dir->LastChild == e) dir->LastChild = previous;
    break;
  }
  EnsureIndex();
  const auto range = childIndex_.equal_range(ChildKey(dir, entry->LongName));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == entry) {
      childIndex_.erase(it);
      break;
    }
  }
  // Later entries shift down one slot and get their TableIndex renumbered, costing time linear in
  // Files; the entry object stays in fileStore_, so its pointer remains valid.
  if (entry->TableIndex < Files.size() && Files[entry->TableIndex] == entry) {
    Files.erase(Files.begin() + entry->TableIndex);
    for (size_t i = entry->TableIndex; i < Files.size(); ++i) Files[i]->TableIndex = static_cast<uint32_t>(i);
  }
  if (ChecksumEntry == entry) ChecksumEntry = nullptr;
  ImportedDigests.erase(entry);
  entry->Parent = nullptr;
  entry->Next = nullptr;
  entry->OnReadData = nullptr;
  Prepared = false;
}

TDirEntry* TFileTree::FindDir(std::u16string_view Path) const {
  if (Root == nullptr) return nullptr;
  if (lastDir_ != nullptr && Path == lastDirPath_) return lastDir_;
  TDirEntry* dir = Root;
  size_t pos = 0;
  // Walks one component at a time; leading, trailing or repeated backslashes are skipped, so ""
  // and "\" both give Root. A component that is missing or names a file fails the whole path.
  while (pos < Path.size()) {
    if (Path[pos] == u'\\') {
      ++pos;
      continue;
    }
    size_t end = Path.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = Path.size();
    const TFileEntry* child = FindChild(dir, Path.substr(pos, end - pos));
    if (child == nullptr || child->Dir == nullptr) return nullptr;
    dir = child->Dir;
    pos = end;
  }
  lastDirPath_.assign(Path);
  lastDir_ = dir;
  return dir;
}

std::u16string TFileTree::DirPath(const TDirEntry* Dir) const {
  std::vector<const TDirEntry*> chain;
  // Climbs to the root, which is its own parent: B inside A gives "\A\B\", and Root gives "\".
  for (const TDirEntry* d = Dir; d != nullptr && d != Root && d->Parent != d; d = d->Parent)
    chain.push_back(d);
  std::u16string path = u"\\";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->LongName;
    path += u'\\';
  }
  return path;
}

TInsertResult TFileTree::AddEntry(TDirEntry* Dir, TFindData& fd, uint32_t ImportedExtent,
                                  const std::string* SourcePath) {
  // The handler runs first and may change fd, name included, so the length check and the lookup
  // below see its changes.
  if (OnAddFile) {
    bool skip = false;
    OnAddFile(nullptr, SourcePath != nullptr ? SourcePath->c_str() : nullptr, fd, skip);
    if (skip) return {TInsertOutcome::ioRejected, nullptr};
  }
  if (fd.Name.size() > kMaxLongName || fd.Name.empty()) return {TInsertOutcome::ioRejected, nullptr};
  const bool isDir = (fd.Attributes & kAttrDirectory) != 0;

  TFileEntry* entry = FindChild(Dir, fd.Name);
  TInsertOutcome outcome = TInsertOutcome::ioAdded;
  if (entry != nullptr) {
    if (!ReplaceFile) return {TInsertOutcome::ioExisting, entry};
    // A replace never turns a directory into a file or back: the subtree
    // would be lost or a file would gain children.
    if (entry->IsDirectory() || isDir) return {TInsertOutcome::ioRejected, entry};
    // A replace reuses the same entry object, so its TableIndex, its place in the child list and
    // any pointers held elsewhere stay unchanged.
    outcome = TInsertOutcome::ioReplaced;
    // A new size moves every extent after it: the old layout no longer holds.
    Prepared = false;
  } else {
    if (Files.size() >= kMaxFiles) return {TInsertOutcome::ioTableFull, nullptr};
    entry = &fileStore_.emplace_back();
    entry->TableIndex = static_cast<uint32_t>(Files.size());
    entry->LongName = fd.Name;
    Files.push_back(entry);
    LinkChild(Dir, entry);
    Prepared = false;
  }

  // The short name is the alternate name, else the first 12 units of the long name, cut to 12
  // bytes; a file without a dot gets one, so "README" becomes "README.".
  std::u16string_view shortSource = fd.AlternateName;
  if (shortSource.empty()) shortSource = std::u16string_view(fd.Name).substr(0, 12);
  entry->ShortName = ToAnsi(shortSource, 12);
  if (!isDir && entry->ShortName.find('.') == std::string::npos) entry->ShortName += '.';
  entry->ShortNameLength = static_cast<uint8_t>(entry->ShortName.size());

  entry->Time = ToLocalTime(fd.LastWriteTime, TimeZoneOffset);
  entry->Size = isDir ? 0 : fd.Size;
  if (entry->LongName != fd.Name) {
    // A replace under a name equal but for case: the index key is unchanged.
    if (entry->InitialName.empty()) entry->InitialName = entry->LongName;
    entry->LongName = fd.Name;
  }
  entry->LongNameLength = static_cast<uint8_t>(entry->LongName.size());
  // A non-null empty SourcePath keeps the previous path on a replace; null clears it, as AddDir
  // passes for directories.
  if (SourcePath != nullptr && !SourcePath->empty()) entry->SourcePath = *SourcePath;
  if (SourcePath == nullptr) entry->SourcePath.clear();
  entry->SourceStamped = false;  // InsertFile records the source's times
  entry->Extent = ImportedExtent;
  entry->Imported = ImportedExtent != 0 ? 1 : 0;
  entry->Attributes = fd.Attributes;
  entry->Mode = fd.Mode;
  entry->Uid = fd.Uid;
  entry->Gid = fd.Gid;
  entry->Accessed = StampNanoseconds(fd.LastAccessTime.Seconds, fd.LastAccessTime.Nanoseconds);
  entry->Changed = StampNanoseconds(fd.CreationTime.Seconds, fd.CreationTime.Nanoseconds);
  entry->PosixName = fd.PosixName == platform::ToUtf8(fd.Name) ? std::string() : fd.PosixName;
  entry->LinkTarget = fd.LinkTarget;
  return {outcome, entry};
}

TDirEntry* TFileTree::AddDir(TDirEntry* Parent, TFindData& fd) {
  if (TFileEntry* existing = FindChild(Parent, fd.Name); existing != nullptr) {
    // An existing directory is returned; a file of that name blocks it.
    return existing->Dir;
  }
  // The directory limit is checked here; AddEntry checks the file limit, which directories also
  // count against.
  if (Dirs.size() >= kMaxDirs) return nullptr;
  fd.Attributes |= kAttrDirectory;
  fd.Size = 0;
  const TInsertResult added = AddEntry(Parent, fd, 0, nullptr);
  // Anything but a new entry (a handler skip, a bad name or a full table) yields null, and no
  // TDirEntry is made.
  if (added.Outcome != TInsertOutcome::ioAdded) return nullptr;

  TDirEntry& dir = dirStore_.emplace_back();
  dir.Parent = Parent;
  dir.LongName = fd.Name;
  dir.LongNameLength = static_cast<uint8_t>(dir.LongName.size());
  std::u16string_view shortSource = fd.AlternateName;
  if (shortSource.empty()) shortSource = std::u16string_view(fd.Name).substr(0, 12);
  dir.ShortName = UpperAscii(ToAnsi(shortSource, 12));
  if (dir.ShortName.empty()) dir.ShortName = "________.___";
  dir.ShortNameLength = static_cast<uint8_t>(dir.ShortName.size());
  dir.Entry = added.Entry;
  added.Entry->Dir = &dir;
  Dirs.push_back(&dir);
  PathDirs.push_back(&dir);
  Prepared = false;
  return &dir;
}

TDirEntry* TFileTree::CreateDir(std::u16string_view DestPath, std::u16string_view DirName,
                                std::string_view ShortName, const std::string& SourceDir,
                                std::string_view PosixName) {
  TFindData fd;
  // Without a usable source folder, all three dates become now and the other metadata keep their
  // defaults.
  if (SourceDir.empty() || !platform::FindFile(SourceDir, fd) || (fd.Attributes & kAttrDirectory) == 0) {
    fd = TFindData{};
    fd.LastWriteTime = {static_cast<int64_t>(std::time(nullptr)), 0};
    fd.CreationTime = fd.LastAccessTime = fd.LastWriteTime;
  }
  fd.Attributes = kAttrDirectory;
  fd.Size = 0;
  fd.PosixName = std::string(PosixName);
  fd.Name = std::u16string(DirName);
  fd.AlternateName = ShortName.empty() ? std::u16string(DirName.substr(0, 11)) : platform::ToUtf16(ShortName);
  TDirEntry* parent = FindDir(DestPath);
  if (parent == nullptr) return nullptr;
  return AddDir(parent, fd);
}

TInsertResult TFileTree::InsertFile(std::u16string_view DestPath, const std::string& SourceFile,
                                    std::string_view ShortName, std::u16string_view LongName,
                                    std::string_view PosixName, const struct stat* Known) {
  TFindData fd;
  bool found = true;
  // A regular file the caller already stat-ed is not looked up again; anything else, links
  // included, goes through FindLink or FindFile.
  if (Known != nullptr && S_ISREG(Known->st_mode))
    platform::FindDataFromStat(SourceFile, *Known, fd);
  else
    found = KeepLinks ? platform::FindLink(SourceFile, fd) : platform::FindFile(SourceFile, fd);
  if (!found) return {TInsertOutcome::ioNotFound, nullptr};
  // Directories come in through CreateDir: a directory source has no data.
  if ((fd.Attributes & kAttrDirectory) != 0) return {TInsertOutcome::ioRejected, nullptr};
  TDirEntry* dir = FindDir(DestPath);
  if (dir == nullptr) return {TInsertOutcome::ioNotFound, nullptr};
  fd.Name = std::u16string(LongName);
  fd.AlternateName = platform::ToUtf16(ShortName);
  fd.PosixName = std::string(PosixName);
  // Taken before the add handler, which may change the dates the disc shows.
  int64_t modified = StampNanoseconds(fd.LastWriteTime.Seconds, fd.LastWriteTime.Nanoseconds);
  int64_t changed = StampNanoseconds(fd.CreationTime.Seconds, fd.CreationTime.Nanoseconds);
  // Only a link with data is examined again: FindFile on the same path supplies the times that
  // later staleness checks compare.
  if (!fd.LinkTarget.empty() && fd.Size > 0) {
    // The data streamed are the target's: its times tell a changed source.
    TFindData target;
    if (!platform::FindFile(SourceFile, target)) return {TInsertOutcome::ioNotFound, nullptr};
    modified = StampNanoseconds(target.LastWriteTime.Seconds, target.LastWriteTime.Nanoseconds);
    changed = StampNanoseconds(target.CreationTime.Seconds, target.CreationTime.Nanoseconds);
  }
  const TInsertResult result = AddEntry(dir, fd, 0, &SourceFile);
  // Stamps are set only when the entry was added or replaced; an existing or rejected entry keeps
  // its old ones.
  if (result.Accepted()) {
    result.Entry->SourceModified = modified;
    result.Entry->SourceChanged = changed;
    result.Entry->SourceStamped = true;
  }
  return result;
}

void TFileTree::SortTree() {
  if (Root == nullptr) return;
  // Child lists in short-name order (ISO 9660 wants records sorted by
  // identifier); Joliet records follow the same order.
  std::vector<TFileEntry*> children;
  for (TDirEntry* dir : Dirs) {
    children.clear();
    for (TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) children.push_back(e);
    std::stable_sort(children.begin(), children.end(), [](const TFileEntry* a, const TFileEntry* b) {
      return CompareShortNames(a->ShortName, b->ShortName) < 0;
    });
    dir->FirstChild = children.empty() ? nullptr : children.front();
    dir->LastChild = children.empty() ? nullptr : children.back();
    for (size_t i = 0; i < children.size(); ++i)
      children[i]->Next = i + 1 < children.size() ? children[i + 1] : nullptr;
  }

  // Path-table order: breadth first, each parent's subdirectories by name.
  // This is the fixed point of sorting by (parent's path number, name): a
  // directory's number is known before any of its children are placed.
  Root->Depth = 0;
  Root->PathNumber = 1;
  PathDirs.assign(1, Root);
  std::vector<TDirEntry*> subdirs;
  // PathDirs grows while it is walked by index, which yields breadth-first order; indexing, unlike
  // iterators, stays valid across push_back.
  for (size_t slot = 0; slot < PathDirs.size(); ++slot) {
    TDirEntry* dir = PathDirs[slot];
    dir->PathNumber = static_cast<uint16_t>(slot + 1);
    subdirs.clear();
    for (TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next)
      if (e->Dir != nullptr) subdirs.push_back(e->Dir);
    // Subdirectories here are ordered by collated long name, not by the short-name order of the
    // child lists.
    std::sort(subdirs.begin(), subdirs.end(), [](const TDirEntry* a, const TDirEntry* b) {
      return platform::CompareCollated(a->LongName, b->LongName) < 0;
    });
    for (TDirEntry* sub : subdirs) {
      sub->Depth = static_cast<uint16_t>(dir->Depth + 1);
      PathDirs.push_back(sub);
    }
  }
}

std::u16string NumberedName(const std::u16string& name, size_t maxLength,
                            const std::function<bool(const std::u16string&)>& taken) {
  std::u16string ext;
  // An extension is kept only when the dot is not the first unit and the extension is at most 16
  // units, dot included, so "a.tar.gz" keeps ".gz".
  if (const size_t dot = name.rfind(u'.'); dot != std::u16string::npos && dot > 0 && name.size() - dot <= 16)
    ext = name.substr(dot);
  const std::u16string base = name.substr(0, name.size() - ext.size());
  // Trims the base from its end until base, tail and extension fit maxLength; dropping a high
  // surrogate left dangling keeps pairs whole. An emptied base returns tail and extension as they
  // are.
  auto fit = [&](const std::u16string& tail) {
    std::u16string b = base;
    while (!b.empty() && b.size() + tail.size() + ext.size() > maxLength) {
      b.pop_back();
      if (!b.empty() && b.back() >= 0xD800 && b.back() <= 0xDBFF) b.pop_back();  // no half pair
    }
    return b + tail + ext;
  };
  std::u16string candidate = fit(u"");
  // Tries the plain name, then ~1, ~2 and so on: "photo.jpg" with maxLength 9 and that name taken
  // becomes "pho~1.jpg". After tail ~99999 it gives up with an empty string.
  for (unsigned n = 1; taken(candidate); ++n) {
    if (n >= 100000) return {};
    const std::string tail = "~" + std::to_string(n);
    candidate = fit(std::u16string(tail.begin(), tail.end()));
  }
  return candidate;
}

std::string TFileTree::FileSourcePath(int64_t Index) const {
  // Negative or past-the-end indexes give an empty string instead of failing.
  if (Index < 0 || Index >= static_cast<int64_t>(Files.size())) return {};
  return Files[static_cast<size_t>(Index)]->SourcePath;
}

std::u16string TFileTree::FileDiscName(int64_t Index) const {
  if (Index < 0 || Index >= static_cast<int64_t>(Files.size())) return {};
  return Files[static_cast<size_t>(Index)]->LongName;
}

}  // namespace norvane::data
