// The UDF 1.50 bridge: a UDF file system beside ISO 9660 and Joliet over the
// same file data. Layout fixes where its structures go, the fixed volume
// structures join the metadata buffer, and the file area (one file entry per
// file and directory, each directory's identifiers) is generated sector by
// sector while the image streams; a closing anchor ends the image.
//
// Relative sectors count from the session start. UDFBase is the absolute
// first sector of the track being written (0 for an image file); the one
// partition starts at absolute sector 257, so LBN = UDFBase + relative - 257.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/data/file_tree.h"
#include "engine/data/udf_descriptors.h"

namespace norvane::data {

// One step of the file area, in the order the area is written.
struct TUDFItem {
  enum TKind : uint8_t { ikDirEntry, ikDirIdentifiers, ikFileEntry };
  TKind Kind;
  const TDirEntry* Dir = nullptr;    // ikDirEntry, ikDirIdentifiers
  const TFileEntry* File = nullptr;  // ikFileEntry
  uint64_t UniqueID = 0;             // entries only: 0 for the root, then 16, 17, ...
};

struct TUDFState {
  std::u16string VolumeName;  // the label; each identifier keeps what its field holds
  uint32_t UDFDirCount = 1;   // the root included
  uint32_t UDFFileCount = 0;
  uint32_t VRSStart = 0;
  static constexpr uint32_t MainVDS = 32, ReserveVDS = 48, IntegritySector = 64, AnchorSector = 256,
                            PartitionStart = 257, FSDSector = 257;
  uint32_t PartitionLength = 0;
  uint32_t FileAreaStart = 0;
  uint32_t FileAreaSectors = 0;
  uint32_t NextBlock = 0;
  uint32_t FileDataStart = 0;
  uint32_t LastSector = 0;
  uint32_t UDFBase = 0;  // set by the write process before the metadata is built
  uint64_t NextUniqueID = 16;
  bool EndAligned = false;
  udf::TUDFTime UDFTime{};      // when Prepare ran: the volume's and the root's time
  int32_t TimeZoneOffset = 0;   // the tree's, in 15-minute units: entries' times are local
  std::vector<TUDFItem> Items;  // the file area's emission order
  // Imported files the UDF hierarchy cannot address (data before the
  // partition), one line each for the job's log.
  std::vector<std::string> LeftOut;

  uint32_t LBN(uint32_t relative) const { return UDFBase + relative - udf::kPartitionStart; }
};

// Called by Prepare with the first sector after the ISO terminator: resets
// the state and takes the time once for every timestamp.
void UDFLayoutStart(TUDFState& s, uint32_t vrsStart, const std::u16string& label,
                    std::time_t now = std::time(nullptr));
// Lays out the file area from firstSector (after the boot image, tree
// sorted). Returns the area's sector count.
uint32_t UDFLayoutFiles(TUDFState& s, TFileTree& tree, uint32_t firstSector);
// Records where the file data starts, the image's last sector and whether
// the data (dataEnd, the first sector after it) ended on a 64 KiB boundary.
void UDFLayoutEnd(TUDFState& s, uint32_t fileArea, uint32_t lastSector, uint64_t dataEnd);

// Appends the fixed structures from VRSStart through sector 258 to out:
// recognition sequence, descriptor sequences, integrity sequence, anchor,
// file set descriptor and its terminator.
void BuildVolumeStructures(const TUDFState& s, const TFileTree& tree, std::vector<uint8_t>& out);

// An anchor volume descriptor pointer for relative sector `sector`.
void BuildAnchor(const TUDFState& s, uint8_t* dst, uint32_t sector);

// Produces the file area in order, continuing where the previous call stopped.
class TUDFAreaWriter {
 public:
  explicit TUDFAreaWriter(const TUDFState& s) : s_(s) {}
  // Writes the next `count` sectors of the area into dst; false when the
  // area has fewer sectors left.
  bool NextUDFSectors(uint8_t* dst, uint32_t count);
  uint32_t SectorsWritten() const { return written_; }

 private:
  void BuildIdentifiers(const TDirEntry* dir);

  const TUDFState& s_;
  size_t item_ = 0;
  uint32_t written_ = 0;
  std::vector<uint8_t> fids_;  // the current directory's identifier sectors
  uint32_t fidSector_ = 0;
};

}  // namespace norvane::data
