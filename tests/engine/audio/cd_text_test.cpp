// CD-Text packs, their lead-in form, and the codes the cue sheet carries.
#include "engine/audio/cd_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane::audio {
namespace {

// A size-information pack with its CRC and its 24 six-bit bytes as
// libburn's documentation works them out by hand.
TEST(CdText, CrcAndLeadInFormMatchAWorkedExample) {
  const std::vector<uint8_t> pack = {0x8F, 0x00, 0x2A, 0x00, 0x01, 0x01, 0x03, 0x00, 0x06,
                                     0x05, 0x04, 0x05, 0x07, 0x06, 0x01, 0x02, 0x48, 0x65};
  EXPECT_EQ(CdTextCrc(pack.data()), 0x4865);
  EXPECT_TRUE(CdTextPackCrcGood(pack.data()));
  std::vector<uint8_t> damaged = pack;
  damaged[7] ^= 0x01;
  EXPECT_FALSE(CdTextPackCrcGood(damaged.data()));

  const std::vector<uint8_t> six = {0x23, 0x30, 0x00, 0x2A, 0x00, 0x00, 0x04, 0x01, 0x00, 0x30, 0x00, 0x06,
                                    0x01, 0x10, 0x10, 0x05, 0x01, 0x30, 0x18, 0x01, 0x00, 0x24, 0x21, 0x25};
  // One sector holds four packs; a single pack repeats to fill it, and on
  // over as many sectors as asked.
  const std::vector<uint8_t> sectors = CdTextLeadInSectors(pack, 2);
  ASSERT_EQ(sectors.size(), 2 * kCdTextLeadInSectorBytes);
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(std::vector<uint8_t>(sectors.begin() + i * 24, sectors.begin() + i * 24 + 24), six)
        << "pack " << i;
}

TCdText SampleDisc() {
  TCdText t;
  t.Disc = {"Album Title Long Enough", "The Band", ""};
  t.Tracks = {{"One", "Singer", "Writer A"}, {"Second Song Title", "", "Writer B"}};
  return t;
}

// The pack headers: type, the track of the pack's first character, one
// running sequence number, and the character position within that string.
TEST(CdText, PacksCarryTheTextInOrderWithTheirHeaders) {
  const TCdTextPacks built = BuildCdTextPacks(SampleDisc());
  EXPECT_TRUE(built.Warnings.empty());
  const std::vector<uint8_t>& p = built.Packs;
  ASSERT_EQ(p.size() % kCdTextPackSize, 0u);
  // Titles: "Album Title Long Enough\0One\0Second Song Title\0" is 46 bytes,
  // 4 packs; performers "The Band\0Singer\0\0" 17 bytes, 2 packs;
  // songwriters "\0Writer A\0Writer B\0" 19 bytes, 2 packs; size info 3.
  ASSERT_EQ(p.size() / kCdTextPackSize, 11u);
  struct THeader {
    uint8_t Type, Track, Position;
  };
  const THeader expected[] = {
      {0x80, 0, 0}, {0x80, 0, 12}, {0x80, 1, 0}, {0x80, 2, 8}, {0x81, 0, 0}, {0x81, 1, 3},
      {0x82, 0, 0}, {0x82, 2, 2},  {0x8F, 0, 0}, {0x8F, 1, 0}, {0x8F, 2, 0},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const uint8_t* pack = p.data() + i * kCdTextPackSize;
    SCOPED_TRACE("pack " + std::to_string(i));
    EXPECT_EQ(pack[0], expected[i].Type);
    EXPECT_EQ(pack[1], expected[i].Track);
    EXPECT_EQ(pack[2], i);  // sequence number
    EXPECT_EQ(pack[3], expected[i].Position);
    EXPECT_TRUE(CdTextPackCrcGood(pack));
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 4), 12), "Album Title ");
  // Size information: Latin-1, tracks 1-2, pack counts per type, last
  // sequence number 10, English.
  std::vector<uint8_t> info;
  for (size_t i = 8; i < 11; ++i) info.insert(info.end(), p.begin() + i * 18 + 4, p.begin() + i * 18 + 16);
  const std::vector<uint8_t> expectedInfo = {0x00, 1, 2,  0, 4, 2, 2, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0,
                                             0,    3, 10, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(info, expectedInfo);

  TCdText back;
  ASSERT_TRUE(ParseCdTextPacks(p.data(), p.size(), back));
  EXPECT_EQ(back, SampleDisc());
}

// What a lead-in gives back: the packs over and over, a damaged one among
// them; and texts that fill packs exactly, with empty fields between.
TEST(CdText, ParsingTakesEachPackOnceAndSkipsDamagedOnes) {
  TCdText text;
  text.Disc.Title = "ABCDEFGHIJK";  // with its NUL exactly one pack
  text.Tracks = {{"", "P1", ""}, {"T2", "", ""}, {"", "", ""}};
  const std::vector<uint8_t> packs = BuildCdTextPacks(text).Packs;
  std::vector<uint8_t> leadIn = packs;
  leadIn.insert(leadIn.end(), packs.begin(), packs.end());
  leadIn[4 + 18 * 0] ^= 0xFF;  // the first copy of the first title pack is damaged
  TCdText back;
  ASSERT_TRUE(ParseCdTextPacks(leadIn.data(), leadIn.size(), back));
  EXPECT_EQ(back, text);

  std::vector<uint8_t> garbage(36, 0x55);
  EXPECT_FALSE(ParseCdTextPacks(garbage.data(), garbage.size(), back));
}

TEST(CdText, LatinOneWithReplacementAndWarnings) {
  struct TCase {
    const char* In;
    const char* Out;
    bool Replaced;
  };
  const TCase cases[] = {
      {"Plain", "Plain", false},
      {"Fr\xC3\xBCh \xC3\x86", "Fr\xFCh \xC6", false},  // ü and Æ are Latin-1
      {"Snow \xE2\x98\x83 man", "Snow ? man", true},    // U+2603
      {"Emoji \xF0\x9F\x8E\xB5", "Emoji ?", true},      // four-byte form
      {"Bad \xC3 byte", "Bad ? byte", true},            // truncated sequence
      {"Over\xC0\xAFlong", "Over??long", true},         // overlong '/'
      {"Tab\there", "Tab here", false},                 // controls become spaces
  };
  for (const TCase& c : cases) {
    bool replaced = false;
    EXPECT_EQ(ToLatin1(c.In, replaced), c.Out) << c.In;
    EXPECT_EQ(replaced, c.Replaced) << c.In;
  }
  EXPECT_EQ(Latin1ToUtf8("Fr\xFCh"), "Fr\xC3\xBCh");

  TCdText text;
  text.Disc.Performer = "Ok";
  text.Tracks = {{"Snow \xE2\x98\x83", "", ""}, {"", "", "\xE2\x82\xAC uro"}};
  const TCdTextPacks built = BuildCdTextPacks(text);
  ASSERT_EQ(built.Warnings.size(), 2u);
  EXPECT_NE(built.Warnings[0].find("title of track 1"), std::string::npos) << built.Warnings[0];
  EXPECT_NE(built.Warnings[1].find("songwriter of track 2"), std::string::npos) << built.Warnings[1];
  TCdText back;
  ASSERT_TRUE(ParseCdTextPacks(built.Packs.data(), built.Packs.size(), back));
  EXPECT_EQ(back.Tracks[0].Title, "Snow ?");
  EXPECT_EQ(back.Tracks[1].Songwriter, "? uro");
}

// One block numbers at most 256 packs, three of them the size information.
TEST(CdText, TextBeyondOneBlockIsLeftOutWithAWarning) {
  auto discWith = [](size_t titleBytes) {
    TCdText t;
    t.Tracks.resize(1);
    t.Tracks[0].Title = std::string(titleBytes, 'x');
    return t;
  };
  // Disc title NUL + title + NUL: 253 packs of 12 bytes fit exactly.
  const TCdTextPacks fits = BuildCdTextPacks(discWith(253 * 12 - 2));
  EXPECT_EQ(fits.Packs.size(), 256 * kCdTextPackSize);
  EXPECT_TRUE(fits.Warnings.empty());
  const TCdTextPacks over = BuildCdTextPacks(discWith(253 * 12 - 1));
  EXPECT_TRUE(over.Packs.empty());
  ASSERT_EQ(over.Warnings.size(), 1u);
  EXPECT_NE(over.Warnings[0].find("without CD-Text"), std::string::npos);
  EXPECT_TRUE(BuildCdTextPacks(TCdText{}).Packs.empty());
}

TEST(CdText, IsrcAndCatalogueNumberAreChecked) {
  struct TCase {
    const char* In;
    const char* Isrc;  // nullptr: refused
  };
  const TCase cases[] = {
      {"USABC2400001", "USABC2400001"}, {"us-abc-24-00001", "USABC2400001"}, {"GB1A09912345", "GB1A09912345"},
      {"US-ABC-24-0001", nullptr},      {"U1ABC2400001", nullptr},           {"USABC2X00001", nullptr},
      {"USAB!2400001", nullptr},        {"USABC24000012", nullptr},          {"", nullptr},
  };
  for (const TCase& c : cases) {
    std::string isrc = "unchanged";
    EXPECT_EQ(NormalizeIsrc(c.In, isrc), c.Isrc != nullptr) << c.In;
    if (c.Isrc) {
      EXPECT_EQ(isrc, c.Isrc);
    }
  }
  EXPECT_TRUE(ValidMcn("4006381333931"));
  EXPECT_FALSE(ValidMcn("400638133393"));
  EXPECT_FALSE(ValidMcn("40063813339311"));
  EXPECT_FALSE(ValidMcn("400638133393A"));
}

}  // namespace
}  // namespace norvane::audio
