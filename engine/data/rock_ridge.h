// Rock Ridge (SUSP 1.12 and RRIP 1.12): the POSIX view of the ISO 9660
// hierarchy, written as System Use entries after each directory record's
// identifier, with continuation areas for what does not fit a record, and
// the relocation of directories deeper than ISO 9660's eight levels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/data/file_tree.h"

namespace norvane::data {

// The Rock Ridge part of an image's layout (all empty when it is off).
struct TRockRidgeLayout {
  bool Active = false;
  uint32_t ContArea = 0;  // first sector of the continuation areas, from the session start
  uint32_t ContSectors = 0;
  // Directories of the POSIX view, counted once for the link counts,
  // indexed by path number.
  std::vector<uint32_t> Subdirs;
  // Relocation. The moved directories hang under MovedDir in the ISO 9660
  // view only; the POSIX view (CL, PL, RE) and Joliet keep them in place.
  std::shared_ptr<TDirEntry> MovedDir;                           // null when nothing moves
  std::vector<TDirEntry*> Moved;                                 // in MovedDir's record order
  std::unordered_map<const TDirEntry*, std::string> MovedNames;  // identifiers inside MovedDir
  std::unordered_map<const TDirEntry*, TDirEntry*> IsoParents;   // the moved ones only
  std::vector<TDirEntry*> IsoPathDirs;                           // ISO path-table order (moves only)
  std::unordered_map<const TDirEntry*, uint16_t> IsoPathNumbers;
};

// The name the POSIX view shows for the folder that holds the moved directories.
inline constexpr char kMovedDirName[] = "rr_moved";
inline constexpr char kMovedDirIso[] = "RR_MOVED";
// ISO 9660 allows eight levels of directories, the root being the first.
inline constexpr uint16_t kMaxIsoLevels = 8;
// A record's System Use must leave room for a continuation entry.
inline constexpr uint32_t kContinuationEntry = 28;
inline constexpr uint32_t kMaxRecord = 254;  // records keep an even length

namespace rr {

// A date as directory records and TF write it (7 bytes).
struct TDate {
  uint8_t Bytes[7] = {};
};

// The POSIX attributes one record describes.
struct TPosix {
  uint32_t Mode = 0, Links = 1, Uid = 0, Gid = 0, Serial = 0;
  TDate Modified, Accessed, Changed;
};

// The System Use entries of one record, built into reused buffers so that
// laying out a tree allocates nothing per entry.
class TSystemUse {
 public:
  void Clear() {
    bytes_.clear();
    ends_.clear();
  }
  bool Empty() const { return ends_.empty(); }
  void SP();
  void ER();
  void PX(const TPosix& p);
  void TF(const TPosix& p);
  void NM(std::string_view name);
  void SL(std::string_view target);
  void CL(uint32_t extent);
  void PL(uint32_t extent);
  void RE();

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<uint32_t>& Ends() const { return ends_; }

 private:
  uint8_t* Add(const char* signature, uint32_t length);
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> ends_;  // where each entry ends in bytes_
};

// The continuation areas, handed out in the order records are laid out:
// the same walk in PrepareLayout (sizes only) and BuildMetadata (bytes)
// gives the same places.
struct TContinuation {
  uint32_t Sector = 0, Offset = 0;  // the next free byte, relative to the area
  uint32_t AbsoluteArea = 0;        // the area's absolute first sector (writing only)
  uint8_t* Area = nullptr;          // the area's bytes; null while sizing
  uint32_t Sectors() const { return Sector + (Offset > 0 ? 1 : 0); }
};

// Places su for a record with `room` bytes of System Use: what fits goes to
// out (the record's System Use field, at least 255 bytes; null while
// sizing), the rest to continuation areas chained by CE entries. Returns
// the bytes used in the record. room must be at least kContinuationEntry.
uint32_t Place(const TSystemUse& su, uint32_t room, TContinuation& cont, uint8_t* out);

// Modes written for an entry: kept, or normalised for discs to share; an
// entry with no mode known gets the defaults for its kind.
uint32_t FileMode(const TFileEntry& e, bool normalize);
uint32_t DirMode(const TFileEntry* e, bool normalize);

}  // namespace rr
}  // namespace norvane::data
