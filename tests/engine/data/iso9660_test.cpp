// ISO 9660 / Joliet / El Torito layout and metadata, checked byte by byte.
#include "engine/data/iso9660.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "platform/text.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::data {
namespace {

using test::Be16;
using test::Be32;
using test::Le16;
using test::Le32;
using test::TTempDir;

struct TRecord {
  uint32_t Extent = 0;
  uint32_t Length = 0;
  uint8_t Flags = 0;
  uint8_t RecordLength = 0;
  size_t Offset = 0;  // within the directory
  std::vector<uint8_t> Id;
};

// Reads a directory's records the way a reader does: a zero length byte
// means the rest of the sector is padding.
std::vector<TRecord> ReadRecords(const std::vector<uint8_t>& image, uint32_t sector, uint32_t bytes) {
  std::vector<TRecord> out;
  const size_t base = static_cast<size_t>(sector) * kSectorSize;
  size_t pos = 0;
  while (pos < bytes) {
    const uint8_t len = image[base + pos];
    if (len == 0) {
      pos = (pos / kSectorSize + 1) * kSectorSize;
      continue;
    }
    TRecord r;
    r.RecordLength = len;
    r.Offset = pos;
    r.Extent = Le32(image, base + pos + 2);
    EXPECT_EQ(r.Extent, Be32(image, base + pos + 6)) << "extent in both byte orders";
    r.Length = Le32(image, base + pos + 10);
    EXPECT_EQ(r.Length, Be32(image, base + pos + 14)) << "data length in both byte orders";
    r.Flags = image[base + pos + 25];
    const uint8_t idLen = image[base + pos + 32];
    r.Id.assign(image.begin() + static_cast<long>(base + pos + 33),
                image.begin() + static_cast<long>(base + pos + 33 + idLen));
    EXPECT_LE(pos % kSectorSize + len, kSectorSize) << "a record never crosses a sector";
    out.push_back(r);
    pos += len;
  }
  return out;
}

std::string Ascii(const std::vector<uint8_t>& id) { return std::string(id.begin(), id.end()); }
std::u16string Ucs2(const std::vector<uint8_t>& id) {
  std::u16string s;
  for (size_t i = 0; i + 1 < id.size(); i += 2) s.push_back(static_cast<char16_t>((id[i] << 8) | id[i + 1]));
  return s;
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { tree.ClearAll(); }
  std::string File(const std::string& name, uint64_t size, bool sparse = false) {
    const std::string path = dir / name;
    test::MakeFile(path, size, sparse);
    return path;
  }
  TInsertResult Add(const std::u16string& dest, const std::string& source, const std::string& shortName,
                    const std::u16string& longName) {
    return tree.InsertFile(dest, source, shortName, longName);
  }
  uint32_t PrepareAndBuild() {
    const uint32_t used = PrepareLayout(tree, options, layout);
    EXPECT_TRUE(BuildMetadata(tree, options, layout));
    image = layout.MetadataBuffer;
    return used;
  }
  TFileTree tree;
  TImageOptions options;
  TImageLayout layout;
  std::vector<uint8_t> image;
  TTempDir dir;
};

TEST_F(LayoutTest, TwoFilesWithJolietGiveTheWorkedLayout) {
  ASSERT_TRUE(Add(u"\\", File("a", 3000), "A.", u"a").Accepted());
  ASSERT_TRUE(Add(u"\\", File("b", 0), "B.", u"b").Accepted());
  EXPECT_EQ(PrepareAndBuild(), 152u);

  EXPECT_EQ(layout.ISOPathTableL, 19u);
  EXPECT_EQ(layout.ISOPathTableM, 20u);
  EXPECT_EQ(layout.ISOPathTableSize, 10u);
  EXPECT_EQ(layout.JolietPathTableL, 21u);
  EXPECT_EQ(layout.JolietPathTableM, 22u);
  EXPECT_EQ(layout.ISODirArea, 23u);
  EXPECT_EQ(layout.JolietDirArea, 24u);
  EXPECT_EQ(layout.PadSectors, 125);
  EXPECT_EQ(layout.FileArea, 150u);
  EXPECT_EQ(layout.FileSectors, 2u);
  EXPECT_EQ(layout.ImageSectors, 160u);
  ASSERT_EQ(image.size(), 150u * kSectorSize);

  const size_t pvd = 16 * kSectorSize, svd = 17 * kSectorSize, term = 18 * kSectorSize;
  EXPECT_EQ(image[pvd], 1);
  EXPECT_EQ(std::string(image.begin() + pvd + 1, image.begin() + pvd + 6), "CD001");
  EXPECT_EQ(image[svd], 2);
  EXPECT_EQ(image[svd + 88], 0x25);
  EXPECT_EQ(image[svd + 89], 0x2F);
  EXPECT_EQ(image[svd + 90], 0x40);
  EXPECT_EQ(image[term], 255);
  for (const size_t vd : {pvd, svd}) {
    EXPECT_EQ(Le32(image, vd + 80), 160u);
    EXPECT_EQ(Be32(image, vd + 84), 160u);
    EXPECT_EQ(Le16(image, vd + 128), 2048);
    EXPECT_EQ(Be16(image, vd + 130), 2048);
    EXPECT_EQ(Le32(image, vd + 132), 10u);
    EXPECT_EQ(Be32(image, vd + 136), 10u);
    EXPECT_EQ(image[vd + 881], 1);
  }
  EXPECT_EQ(Le32(image, pvd + 140), 19u);
  EXPECT_EQ(Be32(image, pvd + 148), 20u);
  EXPECT_EQ(Le32(image, svd + 140), 21u);
  EXPECT_EQ(Be32(image, svd + 148), 22u);
  EXPECT_EQ(Le32(image, pvd + 156 + 2), 23u) << "root record of the primary descriptor";
  EXPECT_EQ(Le32(image, svd + 156 + 2), 24u);

  // The L and M path tables hold the same root record in two byte orders.
  EXPECT_EQ(image[19 * kSectorSize], 1);
  EXPECT_EQ(Le32(image, 19 * kSectorSize + 2), 23u);
  EXPECT_EQ(Le16(image, 19 * kSectorSize + 6), 1);
  EXPECT_EQ(Be32(image, 20 * kSectorSize + 2), 23u);
  EXPECT_EQ(Be16(image, 20 * kSectorSize + 6), 1);
  EXPECT_EQ(Le32(image, 21 * kSectorSize + 2), 24u);

  const auto iso = ReadRecords(image, 23, 2048);
  ASSERT_EQ(iso.size(), 4u);
  EXPECT_EQ(Ascii(iso[2].Id), "A.");
  EXPECT_EQ(iso[2].Extent, 150u);
  EXPECT_EQ(iso[2].Length, 3000u);
  EXPECT_EQ(Ascii(iso[3].Id), "B.");
  EXPECT_EQ(iso[3].Extent, 0u);
  EXPECT_EQ(iso[3].Length, 0u);
  const auto joliet = ReadRecords(image, 24, 2048);
  ASSERT_EQ(joliet.size(), 4u);
  EXPECT_EQ(Ucs2(joliet[2].Id), u"a");
  EXPECT_EQ(joliet[2].RecordLength, 36) << "34 + 2 x 1, the pad byte always present";
  EXPECT_EQ(joliet[2].Extent, 150u);
}

TEST_F(LayoutTest, FileSectorsRoundUp) {
  struct TCase {
    uint64_t Size;
    uint32_t Sectors;
  };
  for (const TCase c : {TCase{1, 1}, TCase{2048, 1}, TCase{2049, 2}, TCase{4096, 2}}) {
    tree.ClearAll();
    ASSERT_TRUE(Add(u"\\", File("f", c.Size), "F.", u"f").Accepted());
    ASSERT_TRUE(Add(u"\\", File("g", 10), "G.", u"g").Accepted());
    PrepareAndBuild();
    EXPECT_EQ(layout.FileSectors, c.Sectors + 1) << c.Size;
    const auto recs = ReadRecords(image, layout.ISODirArea, 2048);
    EXPECT_EQ(recs[3].Extent, 150 + c.Sectors) << "the next file follows at once";
  }
}

TEST_F(LayoutTest, RecordsThatDoNotFitStartTheNextSector) {
  // Joliet records of three-character names are 40 bytes: after "." and
  // ".." (68 bytes) 49 fit, leaving 20 bytes; the 50th starts sector 2.
  const std::string src = File("src", 1);
  for (int i = 0; i < 50; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d", i);
    ASSERT_TRUE(Add(u"\\", src, std::string(name) + ".", platform::ToUtf16(name)).Accepted());
  }
  PrepareAndBuild();
  EXPECT_EQ(tree.Root->JolietSize, 2 * kSectorSize);
  const auto recs = ReadRecords(image, layout.JolietDirArea, tree.Root->JolietSize);
  ASSERT_EQ(recs.size(), 52u);
  EXPECT_EQ(recs[50].Offset + recs[50].RecordLength, 2028u);
  EXPECT_EQ(recs[51].Offset, 2048u);
  const size_t tail = static_cast<size_t>(layout.JolietDirArea) * kSectorSize + 2028;
  EXPECT_TRUE(std::all_of(image.begin() + static_cast<long>(tail),
                          image.begin() + static_cast<long>(tail + 20), [](uint8_t b) { return b == 0; }));
}

TEST_F(LayoutTest, HiddenFlagOnlyForAnEmptyOrHiddenOnlyAttributeSet) {
  struct TCase {
    uint32_t Attributes;
    bool Hidden;
  };
  const TCase cases[] = {{0x02, true},  {0x00, true},  {0x22, false},
                         {0x20, false}, {0x80, false}, {0x03, false}};
  uint32_t wanted = 0;
  tree.OnAddFile = [&](void*, const char*, TFindData& fd, bool&) { fd.Attributes = wanted; };
  const std::string src = File("src", 5);
  for (size_t i = 0; i < std::size(cases); ++i) {
    wanted = cases[i].Attributes;
    const std::string n = "F" + std::to_string(i);
    ASSERT_TRUE(Add(u"\\", src, n + ".", platform::ToUtf16(n)).Accepted());
  }
  PrepareAndBuild();
  const auto iso = ReadRecords(image, layout.ISODirArea, 2048);
  const auto joliet = ReadRecords(image, layout.JolietDirArea, 2048);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((iso[i + 2].Flags & 1) != 0, cases[i].Hidden) << "attributes " << cases[i].Attributes;
    EXPECT_EQ((joliet[i + 2].Flags & 1) != 0, cases[i].Hidden) << "attributes " << cases[i].Attributes;
  }
}

TEST_F(LayoutTest, BootCatalogueChecksumAndMediaType) {
  struct TCase {
    uint64_t Size;
    uint8_t Media;
    uint16_t Count;
  };
  for (const TCase c :
       {TCase{2048, 0, 4}, TCase{1228800, 1, 1}, TCase{1474560, 2, 1}, TCase{2949120, 3, 1}}) {
    tree.ClearAll();
    options.BootImage = File("boot.img", c.Size);
    options.BootImageSize = c.Size;
    ASSERT_TRUE(Add(u"\\", File("a", 100), "A.", u"a").Accepted());
    PrepareAndBuild();
    EXPECT_EQ(image[17 * kSectorSize], 0) << "boot record after the primary descriptor";
    EXPECT_EQ(std::string(image.begin() + 17 * kSectorSize + 7, image.begin() + 17 * kSectorSize + 30),
              std::string(kElToritoSystemId));
    EXPECT_EQ(Le32(image, 17 * kSectorSize + 71), layout.BootCatalogSector);
    const size_t cat = static_cast<size_t>(layout.BootCatalogSector) * kSectorSize;
    uint16_t sum = 0;
    for (size_t i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + Le16(image, cat + i));
    EXPECT_EQ(sum, 0) << "validation entry words sum to zero";
    EXPECT_EQ(image[cat + 30], 0x55);
    EXPECT_EQ(image[cat + 31], 0xAA);
    EXPECT_EQ(image[cat + 32], 0x88);
    EXPECT_EQ(image[cat + 33], c.Media);
    EXPECT_EQ(Le16(image, cat + 38), c.Count);
    EXPECT_EQ(Le32(image, cat + 40), layout.BootImageSector);
    EXPECT_EQ(layout.BootImageSector, 150u);
    EXPECT_EQ(layout.FileArea, 150 + Sectors(c.Size));
  }
  EXPECT_FALSE(IsValidBootImageSize(2047));
  EXPECT_FALSE(IsValidBootImageSize(4096));
}

TEST_F(LayoutTest, FilesOf4GiBOrMoreGetOneRecordPerExtent) {
  const uint64_t size = 5ull << 30;  // 5 GiB, sparse
  ASSERT_TRUE(Add(u"\\", File("big", size, true), "BIG.", u"big").Accepted());
  ASSERT_TRUE(Add(u"\\", File("after", 10), "AFTER.", u"after").Accepted());
  PrepareAndBuild();
  EXPECT_EQ(layout.FileSectors, Sectors(size) + 1);
  for (const uint32_t area : {layout.ISODirArea, layout.JolietDirArea}) {
    const auto recs = ReadRecords(image, area, 2048);
    ASSERT_EQ(recs.size(), 5u);  // ".", "..", AFTER, BIG x2
    const TRecord& first = recs[3];
    const TRecord& second = recs[4];
    EXPECT_EQ(first.Id, second.Id);
    EXPECT_EQ(first.Flags, 0x80) << "all but the last extent carry the multi-extent flag";
    EXPECT_EQ(second.Flags, 0);
    EXPECT_EQ(first.Length, 0xFFFFF800u);
    EXPECT_EQ(uint64_t{first.Length} + second.Length, size);
    EXPECT_EQ(second.Extent, first.Extent + 0xFFFFF800u / 2048);
    EXPECT_EQ(recs[2].Extent, first.Extent + Sectors(size)) << "the next file follows the whole big one";
  }
}

TEST_F(LayoutTest, Iso1999UsesLongNamesAndConsistentPathTables) {
  options.ISO9660v1999FS = true;
  // Short name of even length, long name of odd length: the path table's
  // stated size must still match what is written.
  TDirEntry* d = tree.CreateDir(u"\\", u"Mixed Case", "MIXEDC");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Add(u"\\Mixed Case", File("x", 10), "X.TXT", u"Résumé x.txt").Accepted());
  PrepareAndBuild();
  EXPECT_EQ(image[16 * kSectorSize], 1);
  EXPECT_EQ(image[17 * kSectorSize], 2);
  EXPECT_EQ(image[17 * kSectorSize + 6], 2);
  EXPECT_EQ(image[17 * kSectorSize + 881], 2);
  EXPECT_EQ(image[18 * kSectorSize], 2);
  EXPECT_EQ(image[18 * kSectorSize + 6], 1) << "Joliet after the enhanced descriptor";
  EXPECT_EQ(layout.ISOPathTableSize, 10u + 8 + 10);
  const size_t table = static_cast<size_t>(layout.ISOPathTableL) * kSectorSize;
  EXPECT_EQ(image[table + 10], 10);
  EXPECT_EQ(std::string(image.begin() + static_cast<long>(table + 18),
                        image.begin() + static_cast<long>(table + 28)),
            "Mixed Case");
  EXPECT_EQ(image[table + 28], 0) << "nothing after the stated size";
  const auto recs = ReadRecords(image, layout.ISODirArea + d->ISOOffset, 2048);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(Ascii(recs[2].Id), "Résumé x.txt");
}

TEST_F(LayoutTest, OverlongIdentifiersAreShortenedKeepingExtensionAndUniqueness) {
  const std::string src = File("src", 3);
  const std::u16string stem(140, u'n');
  ASSERT_TRUE(Add(u"\\", src, "N1.MPE", stem + u"1.mpeg").Accepted());
  ASSERT_TRUE(Add(u"\\", src, "N2.MPE", stem + u"2.mpeg").Accepted());
  for (const bool iso1999 : {false, true}) {
    options.ISO9660v1999FS = iso1999;
    PrepareAndBuild();
    const auto joliet = ReadRecords(image, layout.JolietDirArea, tree.Root->JolietSize);
    std::set<std::u16string> names;
    for (size_t i = 2; i < joliet.size(); ++i) {
      const std::u16string name = Ucs2(joliet[i].Id);
      EXPECT_LE(name.size(), kMaxJolietName);
      EXPECT_EQ(name.substr(name.size() - 5), u".mpeg");
      names.insert(name);
    }
    EXPECT_EQ(names.size(), 2u) << "shortened names stay distinct";
    EXPECT_GE(layout.ShortenedNames.size(), 2u);
  }
  // ISO 9660:1999 identifiers are limited by bytes: two-byte characters.
  tree.ClearAll();
  options.ISO9660v1999FS = true;
  ASSERT_TRUE(Add(u"\\", src, "E.TXT", std::u16string(200, u'é') + u".txt").Accepted());
  PrepareAndBuild();
  const auto iso = ReadRecords(image, layout.ISODirArea, tree.Root->ISOSize);
  ASSERT_EQ(iso.size(), 3u);
  EXPECT_LE(iso[2].Id.size(), kMaxIso1999Name);
  EXPECT_EQ(Ascii(iso[2].Id).substr(iso[2].Id.size() - 4), ".txt");
  EXPECT_EQ(platform::ToUtf16(Ascii(iso[2].Id)).find(u'\xFFFD'), std::u16string::npos)
      << "no character cut in half";
}

// Names from the window keep what Linux allows; Joliet cannot hold some of
// it. Those characters become '_' in the Joliet view only, and a name that
// then meets a sibling's stays apart from it.
TEST_F(LayoutTest, CharactersJolietCannotHoldAreMappedNeverMerged) {
  const std::string src = File("src", 3);
  ASSERT_TRUE(Add(u"\\", src, "A_B.", u"a:b").Accepted());
  ASSERT_TRUE(Add(u"\\", src, "A_B0.", u"a_b").Accepted());
  ASSERT_TRUE(Add(u"\\", src, "Q.", u"what?\x01").Accepted());
  PrepareAndBuild();
  const auto joliet = ReadRecords(image, layout.JolietDirArea, tree.Root->JolietSize);
  std::set<std::u16string> names;
  for (size_t i = 2; i < joliet.size(); ++i) names.insert(Ucs2(joliet[i].Id));
  EXPECT_EQ(names, (std::set<std::u16string>{u"a_b", u"a_b~1", u"what__"}));
}

TEST_F(LayoutTest, VolumeLabelUpperCasedOnlyInThePrimaryDescriptor) {
  options.VolumeIDAnsi = "my disc";
  options.VolumeIDWide = u"my disc";
  ASSERT_TRUE(Add(u"\\", File("a", 1), "A.", u"a").Accepted());
  PrepareAndBuild();
  EXPECT_EQ(std::string(image.begin() + 16 * kSectorSize + 40, image.begin() + 16 * kSectorSize + 48),
            std::string("MY DISC\0", 8));
  std::vector<uint8_t> joliet(image.begin() + 17 * kSectorSize + 40, image.begin() + 17 * kSectorSize + 56);
  EXPECT_EQ(Ucs2(joliet), std::u16string(u"my disc\0", 8));
}

// The volume is dated when Prepare runs, in the tree's zone: every
// descriptor's creation and modification dates and its root record, and the
// root's "." record. A folder's "." carries its own date, ".." its parent's.
TEST_F(LayoutTest, DescriptorsAndDirectoryRecordsCarryTheirDates) {
  options.ISO9660v1999FS = true;
  tree.TimeZoneOffset = 6;  // UTC+01:30
  TDirEntry* sub = tree.CreateDir(u"\\", u"sub");
  ASSERT_NE(sub, nullptr);
  sub->Entry->Time = TSystemTime{2001, 2, 0, 3, 4, 5, 6, 0};
  ASSERT_TRUE(Add(u"\\sub", File("a", 1), "A.", u"a").Accepted());
  const std::time_t now = 1772600767;  // 2026-03-04 05:06:07 UTC
  ASSERT_NE(PrepareLayout(tree, options, layout, now), 0u);
  ASSERT_TRUE(BuildMetadata(tree, options, layout));
  image = layout.MetadataBuffer;
  const std::vector<uint8_t> burnRecordDate{126, 3, 4, 6, 36, 7, 6};
  const std::vector<uint8_t> subRecordDate{101, 2, 3, 4, 5, 6, 6};
  auto recordDate = [&](size_t at) {
    return std::vector<uint8_t>(image.begin() + static_cast<long>(at + 18),
                                image.begin() + static_cast<long>(at + 25));
  };
  const struct {
    const char* what;
    uint32_t sector;
    uint8_t type;
    uint32_t dirArea;
  } descriptors[] = {
      {"primary", 16, 1, layout.ISODirArea},
      {"enhanced", 17, 2, layout.ISODirArea},
      {"Joliet", 18, 2, layout.JolietDirArea},
  };
  for (const auto& d : descriptors) {
    SCOPED_TRACE(d.what);
    const size_t vd = static_cast<size_t>(d.sector) * kSectorSize;
    ASSERT_EQ(image[vd], d.type);
    auto field = [&](size_t offset) {
      return std::string(image.begin() + static_cast<long>(vd + offset),
                         image.begin() + static_cast<long>(vd + offset + 17));
    };
    EXPECT_EQ(field(813), std::string("2026030406360700\x06", 17)) << "creation";
    EXPECT_EQ(field(830), std::string("2026030406360700\x06", 17)) << "modification";
    EXPECT_EQ(field(847), std::string("0000000000000000\0", 17)) << "expiration: not specified";
    EXPECT_EQ(field(864), std::string("0000000000000000\0", 17)) << "effective: not specified";
    EXPECT_EQ(recordDate(vd + 156), burnRecordDate) << "root record";

    const uint32_t rootSector = Le32(image, vd + 156 + 2);
    const auto root = ReadRecords(image, rootSector, Le32(image, vd + 156 + 10));
    ASSERT_EQ(root.size(), 3u);
    const size_t rootAt = static_cast<size_t>(rootSector) * kSectorSize;
    EXPECT_EQ(recordDate(rootAt + root[0].Offset), burnRecordDate) << "root .";
    EXPECT_EQ(recordDate(rootAt + root[1].Offset), burnRecordDate) << "root ..";
    EXPECT_EQ(recordDate(rootAt + root[2].Offset), subRecordDate) << "sub's record in the root";
    const size_t subAt = static_cast<size_t>(root[2].Extent) * kSectorSize;
    ASSERT_GE(root[2].Extent, d.dirArea);
    const auto inner = ReadRecords(image, root[2].Extent, root[2].Length);
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_EQ(recordDate(subAt + inner[0].Offset), subRecordDate) << "sub .";
    EXPECT_EQ(recordDate(subAt + inner[1].Offset), burnRecordDate) << "sub .. (the root)";
  }
  // The UDF bridge takes the same moment.
  options.UDFBridge = true;
  ASSERT_NE(PrepareLayout(tree, options, layout, now), 0u);
  EXPECT_EQ(layout.UDF.UDFTime, udf::MakeUDFTime(now));
}

TEST_F(LayoutTest, BuildMetadataRefusesAnUnpreparedTree) {
  ASSERT_TRUE(Add(u"\\", File("a", 1), "A.", u"a").Accepted());
  EXPECT_FALSE(BuildMetadata(tree, options, layout));
  EXPECT_TRUE(layout.MetadataBuffer.empty());
  PrepareLayout(tree, options, layout);
  ASSERT_TRUE(Add(u"\\", File("b", 1), "B.", u"b").Accepted());
  EXPECT_FALSE(BuildMetadata(tree, options, layout)) << "a new entry clears Prepared";
}

}  // namespace
}  // namespace norvane::data
