/*
 * Tests the UDF descriptor builders by checking their byte layouts independently of the code under
 * test. Little-endian readers and a separate table-driven CRC recompute each tag's checksum, CRC
 * and location the way a disc reader would. SampleVolume supplies a fixed volume. The structure
 * test builds that volume at base 0 and at base 3000 to show that every absolute location moves by
 * the base. Further tests cover the recognition sequence, file identifier sizing and padding, and
 * the splitting of large files into the extents a file entry records.
 */
#include "engine/data/udf_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace norvane::udf {
namespace {

// Little-endian reads; the byte operands promote to int, so `p[1] << 8` cannot overflow.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more never
// shifts into int's sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
// The low word comes first and the high word is widened to 64 bits before moving up by 32.
uint64_t Get64(const uint8_t* p) { return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32; }

// An independent, table-driven CRC-ITU (x^16 + x^12 + x^5 + 1) as ECMA-167
// 7.2.6 describes it, to check the descriptors against.
uint16_t ReferenceCrc(const uint8_t* p, size_t n) {
  // The table is filled on the first call and reused by every later call.
  static uint16_t table[256];
  static bool ready = false;
  if (!ready) {
    for (int i = 0; i < 256; ++i) {
      // Each entry is byte i placed in the top of a 16-bit register and shifted through eight
      // MSB-first steps with polynomial 0x1021.
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
      table[i] = c;
    }
    ready = true;
  }
  uint16_t crc = 0;
  // Each step indexes the table with the register's high byte XOR the next data byte, then folds
  // the result into the low byte shifted up.
  for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(table[(crc >> 8) ^ p[i]] ^ (crc << 8));
  return crc;
}

// Checks a descriptor tag the way a reader does: identifier, version,
// checksum over bytes 0-15 without byte 4, CRC over the stated length,
// location.
void ExpectValidTag(const uint8_t* d, uint16_t id, uint32_t location, uint16_t crcLength) {
  EXPECT_EQ(Get16(d), id);
  EXPECT_EQ(Get16(d + 2), 2);
  uint8_t sum = 0;
  // The checksum is the wrapping 8-bit sum of tag bytes 0-15, leaving out byte 4, which holds the
  // sum itself.
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
  EXPECT_EQ(d[4], sum) << "tag checksum of descriptor " << id;
  EXPECT_EQ(Get16(d + 10), crcLength);
  // The CRC covers only the bytes after the 16-byte tag, so a descriptor filling a 2048-byte
  // sector with a 512-byte body reports 496.
  EXPECT_EQ(Get16(d + 8), ReferenceCrc(d + 16, crcLength)) << "CRC of descriptor " << id;
  EXPECT_EQ(Get32(d + 12), location) << "location of descriptor " << id;
}

TEST(DataUdfDescriptors, CrcMatchesTheStandardCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

TUDFVolume SampleVolume(uint32_t base) {
  TUDFVolume v;
  // Twenty Latin characters, which the checks below expect as compression ID 8 followed by 20
  // single bytes.
  v.VolumeName = u"ABCDEFGHIJKLMNOPQRST";  // 20 characters
  v.UDFBase = base;
  v.PartitionLength = 1000;
  v.DirCount = 3;
  v.FileCount = 3;
  v.RootEntryLBN = 5;
  v.Time = MakeUDFTime(1700000000);
  return v;
}

// Every fixed structure, at image start 0 and on a track that starts at
// sector 3000: tags verify and every absolute location moves by the base.
TEST(DataUdfDescriptors, VolumeStructuresVerifyAtAnyBase) {
  for (uint32_t base : {0u, 3000u}) {
    SCOPED_TRACE(base);
    const TUDFVolume v = SampleVolume(base);
    for (uint32_t first : {32u, 48u}) {
      std::vector<uint8_t> vds(16 * kSectorSize);
      BuildVDS(vds.data(), v, first);
      const uint8_t* s = vds.data();
      ExpectValidTag(s, tagPrimaryVolume, base + first, 496);
      ExpectValidTag(s + kSectorSize, tagLogicalVolume, base + first + 1, 430);
      ExpectValidTag(s + 2 * kSectorSize, tagPartition, base + first + 2, 496);
      ExpectValidTag(s + 3 * kSectorSize, tagUnallocatedSpace, base + first + 3, 8);
      ExpectValidTag(s + 4 * kSectorSize, tagImplementationUse, base + first + 4, 496);
      ExpectValidTag(s + 5 * kSectorSize, tagTerminating, base + first + 5, 496);
      // Every byte after the sixth descriptor must stay zero, which shows BuildVDS writes only six
      // sectors.
      for (size_t i = 6 * kSectorSize; i < vds.size(); ++i) ASSERT_EQ(vds[i], 0) << i;
      // A 20-character Latin label is written one byte a character: 1 + 20 bytes.
      EXPECT_EQ(s[24 + 31], 21);
      EXPECT_EQ(s[24], 8);
      EXPECT_EQ(s[24 + 20], 'T');
      EXPECT_EQ(s[24 + 21], 0);
      EXPECT_EQ(s[kSectorSize + 84 + 127], 21);
      EXPECT_EQ(s[kSectorSize + 84], 8);
      // Logical volume: the file set at LBN base, integrity at base + 64.
      EXPECT_EQ(Get32(s + kSectorSize + 248), 4096u);
      EXPECT_EQ(Get32(s + kSectorSize + 252), base);
      EXPECT_EQ(Get32(s + kSectorSize + 436), base + 64);
      EXPECT_EQ(std::memcmp(s + kSectorSize + 217, "*OSTA UDF Compliant", 19), 0);
      // Partition: starts at 257, spans the earlier sessions too.
      EXPECT_EQ(Get32(s + 2 * kSectorSize + 188), 257u);
      EXPECT_EQ(Get32(s + 2 * kSectorSize + 192), base + 1000);
      EXPECT_EQ(std::memcmp(s + 2 * kSectorSize + 25, "+NSR02", 6), 0);
    }

    std::vector<uint8_t> lvid(4 * kSectorSize);
    BuildIntegrity(lvid.data(), v);
    ExpectValidTag(lvid.data(), tagIntegrity, base + 64, 120);
    ExpectValidTag(lvid.data() + kSectorSize, tagTerminating, base + 65, 496);
    EXPECT_EQ(Get64(lvid.data() + 40), 22u);  // 3 directories + 3 files + 16
    EXPECT_EQ(Get32(lvid.data() + 84), base + 1000);
    EXPECT_EQ(Get32(lvid.data() + 120), 3u);
    EXPECT_EQ(Get32(lvid.data() + 124), 3u);

    std::vector<uint8_t> anchor(kSectorSize);
    BuildAnchor(anchor.data(), base, 256);
    ExpectValidTag(anchor.data(), tagAnchor, base + 256, 496);
    // 32768 is 16 sectors of 2048 bytes, the span of each descriptor sequence extent at base + 32
    // and base + 48.
    EXPECT_EQ(Get32(anchor.data() + 16), 32768u);
    EXPECT_EQ(Get32(anchor.data() + 20), base + 32);
    EXPECT_EQ(Get32(anchor.data() + 28), base + 48);

    std::vector<uint8_t> fsd(2 * kSectorSize);
    BuildFileSet(fsd.data(), v);
    ExpectValidTag(fsd.data(), tagFileSet, base, 496);
    ExpectValidTag(fsd.data() + kSectorSize, tagTerminating, base + 1, 496);
    EXPECT_EQ(Get32(fsd.data() + 404), 5u);  // root ICB
    EXPECT_EQ(fsd.data()[304 + 31], 21);
    EXPECT_EQ(fsd.data()[112 + 127], 21);
  }
}

TEST(DataUdfDescriptors, RecognitionSequence) {
  std::vector<uint8_t> vrs(3 * kSectorSize);
  BuildVRS(vrs.data());
  const char* ids[] = {"BEA01", "NSR02", "TEA01"};
  for (int i = 0; i < 3; ++i) {
    const uint8_t* s = vrs.data() + i * kSectorSize;
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(std::memcmp(s + 1, ids[i], 5), 0);
    EXPECT_EQ(s[6], 1);
  }
}

TEST(DataUdfDescriptors, IdentifierSizes) {
  struct Case {
    std::u16string name;
    uint32_t size;
    uint8_t compression;
  };
  const Case cases[] = {
      {u"", 40, 0},                               // parent entry: 38 rounded up
      {u"abc", 48, 16},                           // 38 + 7 = 45 -> 48
      {std::u16string(106, u'x'), 252, 16},       // 38 + 213 = 251 -> 252
      {std::u16string(127, u'\u65e5'), 296, 16},  // 255 bytes, the most a length byte holds
      {std::u16string(200, u'e'), 240, 8},        // long Latin name: one byte per character
      {std::u16string(200, u'\u65e5'), 296, 16},  // long CJK name: cut to 127 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(FIDSize(c.name), c.size);
    std::vector<uint8_t> fid(c.size + 8, 0xEE);
    BuildFID(fid.data(), 77, TFIDFields{false, c.name.empty(), c.name, 12});
    ExpectValidTag(fid.data(), tagFileIdentifier, 77, static_cast<uint16_t>(c.size - 16));
    EXPECT_EQ(fid[c.size], 0xEE) << "wrote past the descriptor";
    EXPECT_EQ(Get32(fid.data() + 24), 12u);
    if (c.name.empty()) {
      // An empty name is built as a parent entry: characteristics 10 and an identifier length of
      // 0.
      EXPECT_EQ(fid[18], 10);
      EXPECT_EQ(fid[19], 0);
    } else {
      EXPECT_EQ(fid[18], 0);
      EXPECT_EQ(fid[38], c.compression);
      // The 38-byte header plus the identifier length must fit within the padded size.
      EXPECT_LE(38u + fid[19], c.size);
    }
  }
}

TEST(DataUdfDescriptors, LargeFilesSplitIntoWholeSectorExtents) {
  struct Case {
    uint64_t size;
    size_t extents;
  };
  // Extents stay below 1 GiB. So 1 GiB - 2048 fits in one extent and exactly 1 GiB needs two. 5
  // GiB takes five extents of 1 GiB - 2048 plus a sixth holding the remaining 10240 bytes.
  const Case cases[] = {{0, 1}, {1, 1}, {(1ull << 30) - 2048, 1}, {1ull << 30, 2}, {5ull << 30, 6}};
  for (const auto& c : cases) {
    const auto ads = SplitExtents(c.size, 1000);
    ASSERT_EQ(ads.size(), c.extents) << c.size;
    uint64_t total = 0;
    uint32_t next = ads[0].Position;
    for (size_t i = 0; i < ads.size(); ++i) {
      EXPECT_LT(ads[i].Length, 1u << 30);
      if (i + 1 < ads.size()) {
        // Only the last extent may end partway through a sector.
        EXPECT_EQ(ads[i].Length % kSectorSize, 0u);
      }
      EXPECT_EQ(ads[i].Position, next) << "extents must be contiguous";
      // Positions count sectors, so each extent must begin right after the previous extent's
      // sectors.
      next += ads[i].Length / kSectorSize;
      total += ads[i].Length;
    }
    EXPECT_EQ(total, c.size);
    if (c.size == 0) {
      // An empty file still gets one extent, placed at position 0.
      EXPECT_EQ(ads[0].Position, 0u);
    }
  }

  TFileEntryFields f;
  f.InformationLength = 5ull << 30;
  f.Extents = SplitExtents(f.InformationLength, 300);
  f.UniqueID = 17;
  std::vector<uint8_t> fe(kSectorSize);
  BuildFileEntry(fe.data(), 42, f);
  ExpectValidTag(fe.data(), tagFileEntry, 42, 2032);
  EXPECT_EQ(fe[27], 5);
  EXPECT_EQ(Get64(fe.data() + 56), 5ull << 30);
  // Recorded blocks are 5 GiB / 2048 = 2621440.
  EXPECT_EQ(Get64(fe.data() + 64), (5ull << 30) / 2048);
  EXPECT_EQ(Get64(fe.data() + 160), 17u);
  // 1872 is 2048 - 176, the room left in the sector after the allocation descriptors begin at byte
  // 176.
  EXPECT_EQ(Get32(fe.data() + 172), 1872u);
  // Descriptors are 8 bytes each; the sixth one (index 5) holds the 10240-byte remainder.
  EXPECT_EQ(Get32(fe.data() + 176 + 8 * 5), (5ull << 30) - 5 * ((1ull << 30) - 2048));
  EXPECT_EQ(Get32(fe.data() + 176 + 8 * 6), 0u) << "a zero length ends the descriptors";
}

}  // namespace
}  // namespace norvane::udf
