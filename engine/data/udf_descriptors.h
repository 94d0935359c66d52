// Builders for the UDF 1.50 descriptors of the bridge file system (ECMA-167
// with the OSTA UDF 1.50 profile). Every builder writes little-endian fields
// into a caller's zeroed sector buffer and finishes the descriptor tag
// (checksum, CRC, location). Layout and streaming decide where they go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace norvane::udf {

constexpr uint32_t kSectorSize = 2048;
constexpr uint32_t kPartitionStart = 257;  // absolute sector of LBN 0

enum TTagId : uint16_t {
  tagPrimaryVolume = 1,
  tagAnchor = 2,
  tagImplementationUse = 4,
  tagPartition = 5,
  tagLogicalVolume = 6,
  tagUnallocatedSpace = 7,
  tagTerminating = 8,
  tagIntegrity = 9,
  tagFileSet = 256,
  tagFileIdentifier = 257,
  tagFileEntry = 261,
};

using TUDFTime = std::array<uint8_t, 12>;

// CRC-16/CCITT (polynomial 1021h, initial 0, no final inversion).
uint16_t Crc16(const uint8_t* data, size_t length);

// Fills the 16-byte tag at desc: identifier, version 2, serial 1, the CRC
// over crcLength bytes after the tag, and the checksum of the tag itself.
void FinishTag(uint8_t* desc, uint16_t id, uint32_t location, uint16_t crcLength);

// Type 1 timestamp (local time expressed in UTC, offset 0) to the second.
TUDFTime MakeUDFTime(std::time_t utc);
// Type 1 timestamp of a local time that lies offsetMinutes east of UTC.
TUDFTime MakeUDFLocalTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                          uint8_t second, int offsetMinutes);

// OSTA compressed Unicode, compression ID 16: the first maxChars UTF-16 units
// of name, big-endian. Returns the bytes (ID byte included).
std::vector<uint8_t> CompressName(const std::u16string& name, size_t maxChars);

// A dstring of fieldLength bytes: the compressed identifier, zero padded,
// its byte length in the last byte.
void WriteDString(uint8_t* dst, size_t fieldLength, const std::vector<uint8_t>& compressed);

// The volume name as a dstring of fieldLength bytes carries it: one byte a
// character (compression ID 8) when every character fits a byte, so a
// 32-byte field holds 30 and a 128-byte one 126; two bytes a character
// (ID 16) otherwise, 15 and 63.
std::vector<uint8_t> VolumeIdentifier(const std::u16string& label, size_t fieldLength);

// What the fixed volume structures need to know about the image.
struct TUDFVolume {
  std::u16string VolumeName;     // the volume label in UTF-16
  uint32_t UDFBase = 0;          // absolute sector of the track start
  uint32_t PartitionLength = 0;  // last image sector - 257
  uint32_t DirCount = 1;         // the root included
  uint32_t FileCount = 0;
  uint32_t RootEntryLBN = 0;  // LBN of the root directory's file entry
  TUDFTime Time{};
};

// Volume recognition sequence: 3 sectors (BEA01, NSR02, TEA01).
void BuildVRS(uint8_t* dst);
// One volume descriptor sequence: 16 sectors whose first sits at relative
// sector firstSector (32 for the main copy, 48 for the reserve).
void BuildVDS(uint8_t* dst, const TUDFVolume& v, uint32_t firstSector);
// Integrity sequence: 4 sectors at relative 64.
void BuildIntegrity(uint8_t* dst, const TUDFVolume& v);
// Anchor volume descriptor pointer at relative sector `sector`.
void BuildAnchor(uint8_t* dst, uint32_t udfBase, uint32_t sector);
// File set descriptor and terminator: 2 sectors at relative 257.
void BuildFileSet(uint8_t* dst, const TUDFVolume& v);

// One extent of a file's data: length in bytes, position as an LBN.
struct TShortAD {
  uint32_t Length;
  uint32_t Position;
};

// Splits a file's data (LBN firstLBN, size bytes) into short allocation
// descriptors: the length field has 30 bits, so extents of 1 GiB and more are
// cut into contiguous pieces of whole sectors under 2^30 bytes.
std::vector<TShortAD> SplitExtents(uint64_t size, uint32_t firstLBN);

// Most descriptors a file entry sector can hold.
constexpr size_t kMaxShortADs = (kSectorSize - 176) / 8;

struct TFileEntryFields {
  bool Directory = false;
  uint16_t LinkCount = 1;
  uint64_t InformationLength = 0;
  uint64_t UniqueID = 0;
  std::vector<TShortAD> Extents;  // at most kMaxShortADs
  TUDFTime Time{};
};
// A file entry sector at LBN `lbn`.
void BuildFileEntry(uint8_t* dst, uint32_t lbn, const TFileEntryFields& f);

// A file identifier as recorded: compression ID 16 and UTF-16 big-endian.
// The length field is one byte, so a name longer than 127 units is recorded
// with compression ID 8 when every character fits a byte, and is otherwise
// cut to 127 units rather than overflow the descriptor.
std::vector<uint8_t> FileIdentifier(const std::u16string& name);

// Bytes of a file identifier descriptor for a name (empty for the parent
// entry): 38 + identifier bytes, rounded up to a multiple of 4.
uint32_t FIDSize(const std::u16string& name);

struct TFIDFields {
  bool Directory = false;
  bool Parent = false;
  std::u16string Name;  // empty for the parent entry
  uint32_t ICBLBN = 0;  // the target's file entry
};
// Writes one identifier descriptor (FIDSize bytes) into dst; `tagLocation` is
// the LBN of the sector where the descriptor starts.
void BuildFID(uint8_t* dst, uint32_t tagLocation, const TFIDFields& f);

}  // namespace norvane::udf
