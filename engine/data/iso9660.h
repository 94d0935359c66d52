// ISO 9660 (ECMA-119), ISO 9660:1999, Joliet and El Torito: the layout of a
// filled file tree (where every structure and file goes, relative to the
// session start) and the metadata sectors written from it.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/data/file_tree.h"
#include "engine/data/rock_ridge.h"
#include "engine/data/udf_bridge.h"

namespace norvane::data {

class TChecksumList;

inline constexpr uint32_t kSectorSize = 2048;
inline constexpr uint32_t kBlockSize = 65536;  // the image streams in 64 KiB blocks
inline constexpr uint32_t kSectorsPerBlock = kBlockSize / kSectorSize;
inline constexpr uint32_t kFirstDataSector = 150;  // file data never starts earlier in a session
// ISO 9660 data lengths are 32-bit: a larger file is written as several
// extents of this size (the largest multiple of 2048 below 4 GiB) plus a rest.
inline constexpr uint64_t kMaxExtentBytes = 0xFFFFF800u;
inline constexpr size_t kMaxJolietName = 110;   // 34 + 2 x 110 fits the record's length byte
inline constexpr size_t kMaxIso1999Name = 221;  // 33 + 221 fits it (an even length would add a pad byte)
// With Rock Ridge, a record keeps room for a continuation entry after the name.
inline constexpr size_t kMaxIso1999NameRockRidge = 193;
// The boot record's system identifier, the 23 bytes readers match to find
// the boot catalogue (a fixed string of the boot format, not a name of ours).
inline constexpr char kElToritoSystemId[] = "EL TORITO SPECIFICATION";

// Sectors of a byte count, rounded up.
constexpr uint64_t Sectors(uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// The El Torito boot image sizes the engine takes: no emulation, 1.2, 1.44 and 2.88 MB floppies.
bool IsValidBootImageSize(uint64_t size);

struct TImageOptions {
  bool JolietFileSystem = true;
  bool ISO9660v1999FS = false;
  bool UDFBridge = false;  // a UDF 1.50 file system beside ISO 9660 and Joliet
  // Rock Ridge (the POSIX view) on the ISO 9660 records; with Normalize,
  // the modes and owners written are those for discs to share (files 0444,
  // or 0555 when executable, folders 0555, owner and group 0).
  bool RockRidge = false;
  bool RockRidgeNormalize = false;
  // A checksum list ("MD5SUMS" in the root, as md5sum -c reads it) after
  // all other file data.
  bool Checksums = false;
  std::string BootImage;   // path; empty for none
  uint64_t BootImageSize = 0;
  std::string VolumeIDAnsi;     // at most 32 bytes
  std::u16string VolumeIDWide;  // the label in full; Joliet takes its first 16 units
};

struct TImageLayout {
  uint32_t SessionStart = 0;
  uint32_t VolumeBase = 0;
  uint32_t ISOPathTableSize = 0, JolietPathTableSize = 0;
  uint32_t ISOPathTableL = 0, ISOPathTableM = 0, JolietPathTableL = 0, JolietPathTableM = 0;
  uint32_t ISODirArea = 0, JolietDirArea = 0;
  uint32_t ISODirSectors = 0, JolietDirSectors = 0;
  uint32_t BootCatalogSector = 0, BootImageSector = 0;
  uint64_t BootImageSize = 0;
  int32_t PadSectors = 0;
  uint32_t FileArea = 0;
  uint32_t FileSectors = 0;
  uint32_t ImageSectors = 0;
  TUDFState UDF;  // the bridge's layout; UDF.UDFBase is set before BuildMetadata
  TRockRidgeLayout RR;
  std::vector<uint8_t> MetadataBuffer;
  size_t MetadataLength = 0;
  // When Prepare ran, in the tree's local time: the volume's creation and
  // modification dates and the date of the root's records.
  TSystemTime Created{};

  // Identifiers that did not fit a directory record, shortened by Prepare
  // (keeping the extension and uniqueness), and a line for each for the caller.
  std::unordered_map<const TFileEntry*, std::u16string> JolietNames;
  std::unordered_map<const TFileEntry*, std::string> Iso1999Names;
  std::vector<std::string> ShortenedNames;

  // The checksum list this layout planned (none when it is off or the
  // compilation keeps a root "MD5SUMS" of its own, which ChecksumNote says).
  std::shared_ptr<TChecksumList> Checksums;
  std::string ChecksumNote;
};

// Sorts and lays out the tree; sets tree.Prepared. Returns FileArea +
// FileSectors (the used size before rounding). Fails (returns 0 and leaves
// the tree unprepared) only when the image would not fit 32-bit sector
// numbers.
uint32_t PrepareLayout(TFileTree& tree, const TImageOptions& options, TImageLayout& layout,
                       std::time_t now = std::time(nullptr));

// Writes every metadata sector (system area up to the file data) into
// layout.MetadataBuffer with addresses made absolute by SessionStart. False,
// with no buffer, when the tree is not prepared.
bool BuildMetadata(const TFileTree& tree, const TImageOptions& options, TImageLayout& layout);

// Number of directory records a file needs (one per extent).
uint32_t ExtentCount(uint64_t size);

// Characters a Joliet name cannot hold (control characters and * / : ; ? \).
bool JolietForbidden(char16_t c);

}  // namespace norvane::data
