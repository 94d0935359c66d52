// The in-memory model of one data disc: every directory and file the next
// image holds, with the names, dates, sizes and source paths that the ISO
// 9660, Joliet and UDF layouts and the image producer work from.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/find_data.h"

namespace norvane::data {

inline constexpr uint32_t kMaxFiles = 200000;  // entries in Files (directories other than the root count)
inline constexpr uint32_t kMaxDirs = 65000;    // entries in Dirs (the root counts)
inline constexpr size_t kMaxLongName = 217;    // UTF-16 units

using platform::TFindData;

// A date in local time, field by field.
struct TSystemTime {
  uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};

struct TDirEntry;
struct TFileEntry;

// Supplies a file's bytes instead of its source path: fills dest with count
// bytes from offset; false on failure.
using TReadDataEvent =
    std::function<bool(const TFileEntry& entry, uint32_t count, uint8_t* dest, uint64_t offset)>;

struct TFileEntry {
  // Widest members first: with 200000 entries, padding is memory.
  std::string ShortName;       // ISO 9660 identifier, ASCII/ANSI bytes
  std::u16string LongName;     // the name on disc (Joliet, UDF, ISO 9660:1999); the lookup key
  std::u16string InitialName;  // the first long name, once a replace changed it; else empty
  std::string SourcePath;      // UTF-8 path on this computer; empty for none
  TReadDataEvent OnReadData;
  std::string Digest;
  // The POSIX view (Rock Ridge). Mode 0 means nothing is known (a folder
  // made in the compilation, an entry imported from a session without Rock
  // Ridge): the writer then uses defaults for the kind. Accessed and
  // Changed are nanoseconds since 1970 (0: the modification time stands in).
  std::string PosixName;   // the name in full, byte for byte; empty: LongName in UTF-8
  std::string LinkTarget;  // not empty: a symbolic link written as one
  TSystemTime Time;        // recording date, local time
  uint64_t Size = 0;       // 0 for directories
  TFileEntry* Next = nullptr;       // next sibling
  TDirEntry* Dir = nullptr;         // the directory this entry stands for; none for files
  TDirEntry* Parent = nullptr;      // the directory whose child list holds it
  TFileEntry* Reference = nullptr;  // shares the data of another entry
  // The source's modification and change times when it was added, in
  // nanoseconds since 1970, so that a source saved again before or while
  // its data is streamed is told from the one laid out. Only InsertFile
  // records them (SourceStamped).
  int64_t SourceModified = 0, SourceChanged = 0;
  int64_t Accessed = 0, Changed = 0;
  uint32_t TableIndex = 0;  // slot in Files
  uint32_t Extent = 0;      // sector of the data relative to the file area, or absolute when Imported
  uint32_t Attributes = 0;
  uint32_t UDFEntryBlock = 0;
  uint32_t Mode = 0, Uid = 0, Gid = 0;
  uint8_t Imported = 0;
  uint8_t ShortNameLength = 0;
  uint8_t LongNameLength = 0;
  bool SourceStamped = false;

  bool IsDirectory() const { return Dir != nullptr || (Attributes & platform::kAttrDirectory) != 0; }
};

struct TDirEntry {
  TDirEntry* Parent = nullptr;  // the root is its own parent
  std::u16string LongName;      // empty for the root
  std::string ShortName;        // upper case; "ROOT_DIR" for the root
  uint8_t ShortNameLength = 0;
  uint8_t LongNameLength = 0;
  TFileEntry* FirstChild = nullptr;
  TFileEntry* LastChild = nullptr;
  TFileEntry* Entry = nullptr;  // its entry in the parent's child list; none for the root
  uint16_t Depth = 0;
  uint16_t PathNumber = 0;
  uint32_t ISOSize = 0, JolietSize = 0;      // bytes, multiples of 2048
  uint32_t ISOOffset = 0, JolietOffset = 0;  // sectors from the start of each directory area
  // UDF bookkeeping, owned by the UDF bridge.
  uint16_t LinkCount = 0;
  uint64_t FIDBytes = 0;
  TFileEntry* ChildCursor = nullptr;
  uint32_t UDFEntryBlock = 0;
  uint32_t FIDBlock = 0;
};

// What an insertion did.
enum class TInsertOutcome {
  ioAdded,      // a new entry
  ioExisting,   // an entry of that name (ignoring case) was there and is returned unchanged
  ioReplaced,   // the existing entry took the new file's data (ReplaceFile on)
  ioNotFound,   // no such source, or the destination path does not resolve
  ioRejected,   // refused: handler skipped it, name too long or empty, or a file/directory clash
  ioTableFull,  // refused: 200000 entries or 65000 directories already
};

struct TInsertResult {
  TInsertOutcome Outcome = TInsertOutcome::ioNotFound;
  TFileEntry* Entry = nullptr;

  bool Accepted() const {
    return Outcome == TInsertOutcome::ioAdded || Outcome == TInsertOutcome::ioReplaced;
  }
};

// Raised before each entry is added: Path is the UTF-8 source path (null for
// directories and imported entries); the handler may change fd or set Skip.
using TAddFileEvent = std::function<void(void* Sender, const char* Path, TFindData& fd, bool& Skip)>;

class TFileTree {
 public:
  TFileTree();
  TFileTree(const TFileTree&) = delete;
  TFileTree& operator=(const TFileTree&) = delete;

  // Empties the tree and makes a new root; recomputes TimeZoneOffset.
  void ClearAll();

  // Creates (or finds) DirName inside the directory at DestPath. ShortName is
  // the ISO 9660 identifier; empty takes the first 11 characters of DirName.
  // SourceDir, when given, is the folder it stands for (its modes, owner and
  // dates go on disc); PosixName is the name in full when DirName is not
  // exactly it.
  TDirEntry* CreateDir(std::u16string_view DestPath, std::u16string_view DirName,
                       std::string_view ShortName = {}, const std::string& SourceDir = {},
                       std::string_view PosixName = {});
  // Adds the file SourceFile (UTF-8 path) into the directory at DestPath.
  // Known, when given, is what the caller's stat (lstat when links are
  // kept) said of SourceFile; a regular file is then not examined again.
  TInsertResult InsertFile(std::u16string_view DestPath, const std::string& SourceFile,
                           std::string_view ShortName, std::u16string_view LongName,
                           std::string_view PosixName = {}, const struct stat* Known = nullptr);

  // The common insert routine; ImportedExtent is 0 for new data.
  TInsertResult AddEntry(TDirEntry* Dir, TFindData& fd, uint32_t ImportedExtent,
                         const std::string* SourcePath);
  TDirEntry* AddDir(TDirEntry* Parent, TFindData& fd);

  // Takes a file (never a directory) out of the tree: its parent's list,
  // the name index and Files, whose later slots move up by one.
  void RemoveFile(TFileEntry* entry);

  // Frees the name index, which only insertion and lookup need: planned
  // images stream without it, and the first lookup after builds it again.
  void ReleaseIndex();

  TDirEntry* FindDir(std::u16string_view Path) const;
  TFileEntry* FindChild(const TDirEntry* Dir, std::u16string_view Name) const;
  std::u16string DirPath(const TDirEntry* Dir) const;

  // Depths, path numbers, path-table order and child order, for layout.
  void SortTree();

  uint32_t FileCount() const { return static_cast<uint32_t>(Files.size()); }
  uint32_t DirCount() const { return static_cast<uint32_t>(Dirs.size()); }
  std::string FileSourcePath(int64_t Index) const;
  std::u16string FileDiscName(int64_t Index) const;

  std::vector<TFileEntry*> Files;    // every entry except the root, creation order
  std::vector<TDirEntry*> Dirs;      // every directory, creation order; slot 0 is the root
  std::vector<TDirEntry*> PathDirs;  // path-table order after SortTree
  TDirEntry* Root = nullptr;
  bool ReplaceFile = false;
  // InsertFile keeps a symbolic link as a link (its target goes to
  // LinkTarget; its data are the target's) instead of following it.
  bool KeepLinks = false;
  bool Prepared = false;
  int32_t TimeZoneOffset = 0;  // local offset from UTC in 15-minute units
  TAddFileEvent OnAddFile;
  // The root entry that holds this engine's checksum list: one it planned,
  // or one a previous session wrote that session import recognised.
  TFileEntry* ChecksumEntry = nullptr;
  // What a session import found but could not carry into the next session
  // (device files, compressed data, data past the disc's end): paths from
  // the imported folder, slash-separated, so that the caller can say so.
  std::vector<std::string> ImportLeftOut;
  // What a session import could not read, or found pointing where the
  // session wrote nothing ("'/a/b': why"): a new session built on the
  // import would hide or garble those files, so callers stop unless told to
  // go on without them.
  std::vector<std::string> ImportFailures;
  // MD5 digests of imported files, as that list gave them; they count only
  // while the entry is still imported.
  std::unordered_map<const TFileEntry*, std::array<uint8_t, 16>> ImportedDigests;

 private:
  static size_t ChildKey(const TDirEntry* dir, std::u16string_view name);
  void LinkChild(TDirEntry* dir, TFileEntry* entry);

  std::deque<TFileEntry> fileStore_;
  std::deque<TDirEntry> dirStore_;
  // Case-insensitive child lookup: hash of (directory, folded name) to entry.
  // Only while indexed_ (built again on demand, under indexMutex_, since
  // lookups are const and may come from more than one thread).
  mutable std::unordered_multimap<size_t, TFileEntry*> childIndex_;
  mutable bool indexed_ = true;
  mutable std::mutex indexMutex_;
  void EnsureIndex() const;
  // The last path FindDir resolved: files come in folder by folder, so
  // most lookups ask for the same folder again. Folders are only ever
  // removed all at once (ClearAll), which forgets it.
  mutable std::u16string lastDirPath_;
  mutable TDirEntry* lastDir_ = nullptr;
};

// name, or when taken says it is in use, name with the first numbered tail
// ("~1", "~2", ...) before its extension that is not: cut to maxLength
// UTF-16 units (the base gives way, never the tail or a short extension).
// Empty when no such name is free.
std::u16string NumberedName(const std::u16string& name, size_t maxLength,
                            const std::function<bool(const std::u16string&)>& taken);

// A stamp in nanoseconds since 1970 (the range of int64_t reaches 2262).
inline int64_t StampNanoseconds(int64_t seconds, int64_t nanoseconds) {
  return seconds * 1000000000 + nanoseconds;
}

// Local time of a UTC stamp, shifted by the tree's current zone offset so
// that a reader adding the offset back gets the true UTC time.
TSystemTime ToLocalTime(const platform::TFileStamp& utc, int32_t timeZoneOffset);
// The current zone offset in 15-minute units (floor).
int32_t CurrentTimeZoneOffset();

}  // namespace norvane::data
