// The UDF bridge inside whole images: placement beside ISO 9660, the file
// area's counts and unique IDs, the closing anchor, relocation by the track
// start, and a reader written from ECMA-167 that walks anchor, descriptor
// sequence, file set, file entries and identifiers, checking every tag and
// every file's bytes.
#include "engine/data/udf_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "engine/data/data_burner.h"
#include "platform/text.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

using data::VAZERidovaDav;
constexpr uint32_t kSector = 2048;

uint16_t G16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t G32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t G64(const uint8_t* p) { return G32(p) | static_cast<uint64_t>(G32(p + 4)) << 32; }

uint16_t Crc(const uint8_t* p, size_t n) {  // CRC-ITU, bit by bit, as ECMA-167 7.2.6 gives it
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i)
    for (int b = 7; b >= 0; --b) {
      const bool top = ((crc >> 15) ^ (p[i] >> b)) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  return crc;
}

// An image held in memory, addressed by sector relative to its start.
struct TImage {
  std::vector<uint8_t> Bytes;
  uint32_t Base = 0;  // absolute sector of relative sector 0
  const uint8_t* At(uint32_t relative) const {
    if ((static_cast<uint64_t>(relative) + 1) * kSector > Bytes.size()) return nullptr;
    return Bytes.data() + static_cast<size_t>(relative) * kSector;
  }
};

struct TUdfFile {
  bool Dir = false;
  uint64_t Size = 0;
  uint64_t UniqueID = 0;
  std::vector<std::pair<uint32_t, uint32_t>> Extents;  // length, LBN
  std::string Md5;
};

// Reads the UDF side of an image the way a reader would, and fails the test
// on any descriptor that does not verify.
class TUdfReader {
 public:
  TUdfReader(const TImage& image, bool readContents) : img_(image), contents_(readContents) {}

  std::map<std::string, TUdfFile> Files;
  uint64_t NextUniqueID = 0;
  uint32_t LvidFiles = 0, LvidDirs = 0;
  std::string VolumeId, LogicalVolumeId, FileSetId, FileSetLogicalVolumeId;
  int Tags = 0;

  void Read() {
    const uint8_t* anchor = img_.At(256);
    ASSERT_NE(anchor, nullptr);
    Check(anchor, 2, img_.Base + 256);
    const uint8_t* last = img_.At(static_cast<uint32_t>(img_.Bytes.size() / kSector) - 1);
    if (contents_) Check(last, 2, img_.Base + static_cast<uint32_t>(img_.Bytes.size() / kSector) - 1);
    const uint32_t vds = G32(anchor + 20) - img_.Base;
    uint32_t fsdLbn = 0, lvidAt = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      const uint8_t* d = img_.At(vds + i);
      const uint16_t id = G16(d);
      if (id == 0) break;
      Check(d, id, img_.Base + vds + i);
      if (id == 1) VolumeId = Name(d + 24 + 0, d[24 + 31]);
      if (id == 6) {
        LogicalVolumeId = Name(d + 84, d[84 + 127]);
        EXPECT_EQ(G32(d + 212), kSector);
        fsdLbn = G32(d + 252);
        lvidAt = G32(d + 436) - img_.Base;
      }
      if (id == 5) {
        EXPECT_EQ(G32(d + 188), 257u);
      }
      if (id == 8) break;
    }
    const uint8_t* lvid = img_.At(lvidAt);
    Check(lvid, 9, img_.Base + lvidAt);
    NextUniqueID = G64(lvid + 40);
    LvidFiles = G32(lvid + 120);
    LvidDirs = G32(lvid + 124);
    const uint8_t* fsd = Block(fsdLbn);
    Check(fsd, 256, fsdLbn);
    FileSetLogicalVolumeId = Name(fsd + 112, fsd[112 + 127]);
    FileSetId = Name(fsd + 304, fsd[304 + 31]);
    ReadEntry(G32(fsd + 404), "", true);
  }

 private:
  const uint8_t* Block(uint32_t lbn) const { return img_.At(lbn + 257 - img_.Base); }

  void Check(const uint8_t* d, uint16_t id, uint32_t location) {
    ASSERT_NE(d, nullptr);
    ++Tags;
    EXPECT_EQ(G16(d), id);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = static_cast<uint8_t>(sum + d[i]);
    EXPECT_EQ(d[4], sum) << "checksum of tag " << id << " at " << location;
    EXPECT_EQ(G16(d + 8), Crc(d + 16, G16(d + 10))) << "CRC of tag " << id << " at " << location;
    EXPECT_EQ(G32(d + 12), location) << "location of tag " << id;
  }

  static std::string Name(const uint8_t* p, size_t length) {
    if (length == 0) return {};
    std::u16string s;
    if (p[0] == 8) {
      for (size_t i = 1; i < length; ++i) s.push_back(p[i]);
    } else {
      for (size_t i = 1; i + 1 < length; i += 2) s.push_back(static_cast<char16_t>(p[i] << 8 | p[i + 1]));
    }
    return platform::ToUtf8(s);
  }

  void ReadEntry(uint32_t lbn, const std::string& path, bool dir) {
    const uint8_t* fe = Block(lbn);
    ASSERT_NE(fe, nullptr);
    Check(fe, 261, lbn);
    EXPECT_EQ(fe[27], dir ? 4 : 5) << path;
    TUdfFile f;
    f.Dir = dir;
    f.Size = G64(fe + 56);
    f.UniqueID = G64(fe + 160);
    const uint32_t ea = G32(fe + 168), ad = G32(fe + 172);
    for (uint32_t i = 0; i + 8 <= ad; i += 8) {
      const uint32_t len = G32(fe + 176 + ea + i) & 0x3FFFFFFF;
      if (len == 0) break;
      f.Extents.push_back({len, G32(fe + 180 + ea + i)});
    }
    std::string data;
    uint64_t total = 0;
    for (const auto& [len, at] : f.Extents) {
      total += len;
      if (!dir && !contents_) continue;
      for (uint32_t off = 0; off < len; off += kSector) {
        const uint8_t* s = Block(at + off / kSector);
        ASSERT_NE(s, nullptr) << path;
        data.append(reinterpret_cast<const char*>(s), std::min<uint32_t>(kSector, len - off));
      }
    }
    EXPECT_EQ(total, f.Size) << path;
    if (!dir && contents_) f.Md5 = Md5OfText(data);
    Files[path.empty() ? "/" : path] = f;
    if (!dir) return;

    // The identifiers, each a descriptor of its own.
    size_t at = 0;
    bool first = true;
    while (at + 38 <= data.size()) {
      const uint8_t* fid = reinterpret_cast<const uint8_t*>(data.data()) + at;
      const uint32_t l = fid[19], iu = G16(fid + 36);
      const uint32_t size = (38 + iu + l + 3) & ~3u;
      ++Tags;
      EXPECT_EQ(G16(fid), 257);
      EXPECT_EQ(G16(fid + 10), size - 16);
      EXPECT_EQ(G16(fid + 8), Crc(fid + 16, size - 16)) << "identifier CRC in " << path;
      EXPECT_EQ(G32(fid + 12), f.Extents[0].second + at / kSector) << "identifier location in " << path;
      const uint8_t chars = fid[18];
      if (first) {
        EXPECT_EQ(chars, 10) << "the parent entry comes first";
        first = false;
      } else {
        const std::string name = Name(fid + 38 + iu, l);
        ReadEntry(G32(fid + 24), path + "/" + name, (chars & 2) != 0);
      }
      at += size;
    }
    EXPECT_EQ(at, data.size()) << "identifiers fill the directory exactly: " << path;
  }

  const TImage& img_;
  bool contents_;
};

TImage LoadImage(const std::string& path) {
  TImage img;
  const std::string bytes = ReadFile(path);
  img.Bytes.assign(bytes.begin(), bytes.end());
  return img;
}

struct TUdfCase {
  std::string Label;
  std::vector<std::pair<std::string, uint64_t>> Files;  // relative path, size ("/" ending = folder)
};

class DataUdfBridge : public ::testing::Test {
 protected:
  TTempDir Dir;
  VAZERidovaDav Burner;

  void Fill(const TUdfCase& c) {
    Burner.ClearAll();
    Burner.SetUDFBridge(true);
    Burner.SetVolumeID(c.Label);
    uint8_t seed = 1;
    for (const auto& [rel, size] : c.Files) {
      const std::string src = Dir / ("src/" + rel);
      const auto slash = rel.find_last_of('/', rel.size() - 2);
      std::u16string parent = u"\\";
      if (slash != std::string::npos) {
        for (const char16_t ch : platform::ToUtf16(rel.substr(0, slash)))
          parent.push_back(ch == u'/' ? u'\\' : ch);
      }
      if (rel.back() == '/') {
        const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1,
                                            rel.size() - (slash == std::string::npos ? 0 : slash + 1) - 1);
        ASSERT_NE(Burner.CreateDir(parent, platform::ToUtf16(name)), nullptr) << rel;
      } else {
        MakeFile(src, size, false, seed++);
        const std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
        ASSERT_TRUE(Burner.InsertFile(parent, src, "", platform::ToUtf16(name)).Accepted()) << rel;
      }
    }
  }

  TImage Save(const TUdfCase& c) {
    Fill(c);
    const std::string iso = Dir / "out.iso";
    const TSaveResult r = SaveImage(Burner, iso);
    EXPECT_FALSE(r.Failed) << r.Error;
    return LoadImage(iso);
  }

  // The prepared compilation's metadata and UDF file area (no file data),
  // with the UDF partition placed at `base`.
  TImage MetadataImage(uint32_t base = 0, bool checkAreaEnd = false) {
    data::TImageLayout layout = Burner.Layout();
    layout.UDF.UDFBase = base;
    EXPECT_TRUE(data::BuildMetadata(Burner.Tree(), Burner.Options(), layout));
    TImage img;
    img.Base = base;
    img.Bytes = layout.MetadataBuffer;
    img.Bytes.resize(static_cast<size_t>(layout.UDF.FileAreaStart) * kSector, 0);
    data::TUDFAreaWriter area(layout.UDF);
    std::vector<uint8_t> sectors(static_cast<size_t>(layout.UDF.FileAreaSectors) * kSector);
    EXPECT_TRUE(area.NextUDFSectors(sectors.data(), layout.UDF.FileAreaSectors));
    if (checkAreaEnd) {
      EXPECT_FALSE(area.NextUDFSectors(sectors.data(), 1)) << "the area ends where the layout says";
    }
    img.Bytes.insert(img.Bytes.end(), sectors.begin(), sectors.end());
    return img;
  }
};

TEST_F(DataUdfBridge, SitsBetweenTheIsoDescriptorsAndThePathTables) {
  const TImage img = Save({"DISC", {{"a.txt", 10}}});
  const auto& layout = Burner.Layout();
  // Primary, Joliet, terminator at 16-18: the recognition sequence follows.
  EXPECT_EQ(img.At(18)[0], 255);
  EXPECT_EQ(std::memcmp(img.At(19) + 1, "BEA01", 5), 0);
  EXPECT_EQ(std::memcmp(img.At(20) + 1, "NSR02", 5), 0);
  EXPECT_EQ(std::memcmp(img.At(21) + 1, "TEA01", 5), 0);
  EXPECT_EQ(G16(img.At(256)), 2);
  EXPECT_EQ(G16(img.At(257)), 256);
  EXPECT_EQ(G16(img.At(258)), 8);
  EXPECT_EQ(layout.ISOPathTableL, 259u);
  // The primary descriptor's path table pointer agrees.
  EXPECT_EQ(G32(img.At(16) + 140), 259u);
}

TEST_F(DataUdfBridge, EmptyCompilationHasATwoSectorFileArea) {
  const TImage img = Save({"EMPTY", {}});
  const auto& udf = Burner.Layout().UDF;
  EXPECT_EQ(udf.FileAreaSectors, 2u);
  EXPECT_EQ(udf.UDFDirCount, 1u);
  EXPECT_EQ(udf.UDFFileCount, 0u);
  TUdfReader reader(img, true);
  reader.Read();
  EXPECT_EQ(reader.NextUniqueID, 17u);
  ASSERT_EQ(reader.Files.size(), 1u);
  EXPECT_EQ(reader.Files["/"].Size, 40u) << "only the parent entry";
}

TEST_F(DataUdfBridge, UniqueIdsFollowEmissionOrder) {
  const TImage img =
      Save({"IDS", {{"A/", 0}, {"A/one.txt", 5}, {"B/", 0}, {"two.txt", 6}, {"three.txt", 7}}});
  TUdfReader reader(img, true);
  reader.Read();
  EXPECT_EQ(reader.NextUniqueID, 22u);
  EXPECT_EQ(reader.LvidDirs, 3u);
  EXPECT_EQ(reader.LvidFiles, 3u);
  std::set<uint64_t> ids;
  for (const auto& [path, f] : reader.Files)
    if (path != "/") ids.insert(f.UniqueID);
  EXPECT_EQ(ids, (std::set<uint64_t>{16, 17, 18, 19, 20}));
  EXPECT_EQ(reader.Files["/"].UniqueID, 0u);
  // Emission order: the root's files and folders in child order, a folder's
  // whole subtree when it is reached (folders sort first).
  EXPECT_EQ(reader.Files["/A"].UniqueID, 16u);
  EXPECT_EQ(reader.Files["/A/one.txt"].UniqueID, 17u);
  EXPECT_EQ(reader.Files["/B"].UniqueID, 18u);
}

// A label whose characters all fit a byte is written one byte a character,
// so the 32-byte identifiers hold 30 of them; any other label two bytes a
// character, 15 (63 in the 128-byte logical volume identifiers).
TEST_F(DataUdfBridge, LabelTakesAsMuchAsEachIdentifierHolds) {
  const std::string latin30 = "Urlaubsfotos Sommer Größe 2026";   // 30 characters, Latin-1
  const std::string wide = "Фотографии лета 2026 и ещё немного";  // Cyrillic: beyond a byte
  const std::u16string wide16 = platform::ToUtf16(wide);
  struct Case {
    std::string label;
    std::string volume;   // primary volume and file set identifiers (32 bytes)
    std::string logical;  // logical volume identifiers (128 bytes)
    uint8_t compression;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", 8},
      {latin30, latin30, latin30, 8},
      {latin30 + "+XY", latin30, latin30 + "+XY", 8},
      {wide, platform::ToUtf8(wide16.substr(0, 15)), wide, 16},
      {"x", "x", "x", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Save({c.label, {{"x", 1}}});
    const TImage img = LoadImage(Dir / "out.iso");
    EXPECT_EQ(img.At(32)[24], c.compression);
    TUdfReader reader(img, true);
    reader.Read();
    EXPECT_EQ(reader.VolumeId, c.volume);
    EXPECT_EQ(reader.FileSetId, c.volume);
    EXPECT_EQ(reader.LogicalVolumeId, c.logical);
    EXPECT_EQ(reader.FileSetLogicalVolumeId, c.logical);
  }
}

// Every file reads back byte for byte through the reader, and the anchor is
// in the last sector whether the data ends on a 64 KiB boundary or not,
// also when an earlier Prepare of the same component ended on one.
TEST_F(DataUdfBridge, AnchorClosesTheImageAndEveryFileReadsBack) {
  struct Case {
    const char* what;
    TUdfCase files;
  };
  // With this tree the file data starts at a block boundary plus some
  // sectors; sizes are chosen around the next boundary.
  Fill({"PROBE", {{"f.bin", 1}}});
  Burner.Prepare();
  const uint32_t dataStart = Burner.Layout().FileArea;
  const uint64_t toBoundary = (32 - dataStart % 32) % 32;
  const uint64_t aligned = (toBoundary == 0 ? 32 : toBoundary) * kSector;
  const Case cases[] = {
      {"ends on a block boundary", {"ALIGNED", {{"f.bin", aligned}}}},
      {"ends inside a block", {"UNALIGNED", {{"f.bin", aligned - 5000}}}},
      {"several files and folders",
       {"MIXED",
        {{"d/", 0}, {"d/e/", 0}, {"d/e/deep.bin", 70000}, {"f.bin", 2048}, {"g.bin", 2049}, {"z", 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TImage img = Save(c.files);
    const uint32_t sectors = static_cast<uint32_t>(img.Bytes.size() / kSector);
    EXPECT_EQ(sectors % 32, 0u);
    TUdfReader reader(img, true);
    reader.Read();
    EXPECT_GE(reader.Tags, 12);
    for (const auto& [rel, size] : c.files.Files) {
      if (rel.back() == '/') continue;
      const auto it = reader.Files.find("/" + rel);
      ASSERT_NE(it, reader.Files.end()) << rel;
      EXPECT_EQ(it->second.Size, size) << rel;
      EXPECT_EQ(it->second.Md5, Md5OfFile(Dir / ("src/" + rel))) << rel;
    }
  }
}

// The same compilation for a track starting at sector 3000: every tag
// location and every LBN is 3000 higher, nothing else changes.
TEST_F(DataUdfBridge, TrackStartMovesEveryAddress) {
  Fill({"MOVED", {{"d/", 0}, {"d/a.bin", 5000}, {"b.bin", 100}, {"empty", 0}}});
  Burner.Prepare();
  auto build = [&](uint32_t base) {
    const TImage img = MetadataImage(base, true);
    TUdfReader reader(img, false);
    reader.Read();
    return reader.Files;
  };
  const auto at0 = build(0);
  const auto at3000 = build(3000);
  ASSERT_EQ(at0.size(), 5u);
  ASSERT_EQ(at0.size(), at3000.size());
  for (const auto& [path, f] : at0) {
    const TUdfFile& g = at3000.at(path);
    ASSERT_EQ(f.Extents.size(), g.Extents.size()) << path;
    for (size_t i = 0; i < f.Extents.size(); ++i) {
      EXPECT_EQ(g.Extents[i].first, f.Extents[i].first) << path;
      if (f.Extents[i].first > 0) {
        EXPECT_EQ(g.Extents[i].second, f.Extents[i].second + 3000) << path;
      }
    }
  }
}

// A file over 4 GiB (sparse, so it costs no disk) is described by several
// short allocation descriptors: contiguous, each under 1 GiB, summing to its
// size, and starting where the ISO 9660 records put its data.
TEST_F(DataUdfBridge, FileOver4GiBSpansSeveralContiguousExtents) {
  const uint64_t size = (4ull << 30) + 12293;
  Burner.ClearAll();
  Burner.SetUDFBridge(true);
  MakeFile(Dir / "src/BIG.BIN", size, true);
  ASSERT_TRUE(Burner.InsertFile(u"\\", Dir / "src/BIG.BIN", "BIG.BIN", u"BIG.BIN").Accepted());
  Burner.Prepare();
  const TImage img = MetadataImage();
  TUdfReader reader(img, false);
  reader.Read();
  const TUdfFile& big = reader.Files["/BIG.BIN"];
  EXPECT_EQ(big.Size, size);
  ASSERT_EQ(big.Extents.size(), 5u);
  uint64_t total = 0;
  for (size_t i = 0; i < big.Extents.size(); ++i) {
    EXPECT_LT(big.Extents[i].first, 1u << 30);
    if (i > 0) {
      EXPECT_EQ(big.Extents[i].second, big.Extents[i - 1].second + big.Extents[i - 1].first / kSector);
    }
    total += big.Extents[i].first;
  }
  EXPECT_EQ(total, size);
  // The first ISO 9660 record of the file in the root directory.
  const uint32_t rootSector = G32(img.At(16) + 156 + 2);
  const uint8_t* dir = img.At(rootSector);
  uint32_t isoExtent = 0;
  for (size_t at = 0; at < kSector && dir[at] != 0; at += dir[at]) {
    if (dir[at + 32] >= 7 && std::memcmp(dir + at + 33, "BIG.BIN", 7) == 0) {
      isoExtent = G32(dir + at + 2);
      break;
    }
  }
  ASSERT_NE(isoExtent, 0u);
  EXPECT_EQ(big.Extents[0].second + 257, isoExtent);
}

// An imported file whose data lies before the partition cannot be addressed:
// the UDF tree leaves it out and says so, ISO 9660 and Joliet keep it.
TEST_F(DataUdfBridge, ImportedDataBeforeThePartitionIsLeftOut) {
  Fill({"IMPORT", {{"new.bin", 100}}});
  data::TFileTree& tree = const_cast<data::TFileTree&>(Burner.Tree());
  for (uint32_t extent : {200u, 300u}) {
    platform::TFindData fd;
    fd.Name = extent == 200 ? u"early.bin" : u"late.bin";
    fd.AlternateName = extent == 200 ? u"EARLY.BIN" : u"LATE.BIN";
    fd.Size = 4096;
    fd.Attributes = platform::kAttrArchive;
    ASSERT_TRUE(tree.AddEntry(tree.Root, fd, extent, nullptr).Accepted());
  }
  Burner.Prepare();
  const auto& udf = Burner.Layout().UDF;
  ASSERT_EQ(udf.LeftOut.size(), 1u);
  EXPECT_NE(udf.LeftOut[0].find("early.bin"), std::string::npos);
  EXPECT_EQ(udf.UDFFileCount, 2u);
  const TImage img = MetadataImage();
  TUdfReader reader(img, false);
  reader.Read();
  EXPECT_EQ(reader.Files.count("/early.bin"), 0u);
  ASSERT_EQ(reader.Files.count("/late.bin"), 1u);
  EXPECT_EQ(reader.Files["/late.bin"].Extents[0].second, 300u - 257u);
}

}  // namespace
}  // namespace norvane::test
