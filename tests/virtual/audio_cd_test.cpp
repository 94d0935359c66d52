// Audio CDs in the recorder: discs made from a .bin/.cue pair, and what READ
// CD returns for them (audio, C2 error pointers, the Q sub-channel).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/virtual/recorder_fixture.h"
#include "virtual/disc_media.h"

namespace norvane::virt::test {
namespace {

namespace fs = std::filesystem;

#define ASSERT_GOOD(result) ASSERT_EQ(::norvane::virt::test::SenseText(result), "GOOD")

constexpr uint32_t kRaw = 2352;

// A .bin of `sectors` seeded sectors beside a cue sheet with `cue` as its text.
struct TCueFixture {
  fs::path Dir;
  std::vector<uint8_t> Bin;
  TCueFixture(const std::string& name, uint32_t sectors, const std::string& cue) {
    Dir = fs::path(::testing::TempDir()) / ("vr-audio-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Bin.resize(static_cast<size_t>(sectors) * kRaw);
    std::mt19937 rng(sectors);
    for (auto& b : Bin) b = static_cast<uint8_t>(rng());
    std::ofstream(Dir / "a.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(Bin.data()), Bin.size());
    std::ofstream(Dir / "a.cue") << cue;
  }
  ~TCueFixture() { fs::remove_all(Dir); }
  std::string Cue() const { return (Dir / "a.cue").string(); }
};

// Our CD-R's own layout: the .bin from -150, a 2-second pause before each track.
const char* kRecorderCue =
    "CATALOG 0123456789012\n"
    "FILE \"a.bin\" BINARY\n"
    "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
    "  TRACK 02 AUDIO\n    ISRC DEA051234567\n    INDEX 00 00:07:00\n    INDEX 01 00:09:00\n";
constexpr uint32_t kRecorderSectors = 150 + 375 + 150 + 300;  // pause, track 1, pause, track 2

struct TCueCase {
  const char* Name;
  std::string Cue;
  uint32_t Sectors;
  std::vector<int32_t> Starts;  // empty: refused
  std::vector<uint32_t> Pregaps;
  std::string Error;
};

TEST(AudioCdDisc, MadeFromABinAndCuePair) {
  const TCueCase cases[] = {
      {"disc-at-once from -150", kRecorderCue, kRecorderSectors, {0, 525}, {150, 150}, ""},
      {"no pause in the file: it starts at LBA 0",
       "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
       700,
       {0, 375},
       {0, 0},
       ""},
      {"an opening pause longer than 2 s",
       "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:04:00\n",
       700,
       {150},
       {300},
       ""},
      {"a data track",
       "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
       700,
       {},
       {},
       "MODE1"},
      {"no INDEX 01", "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", 700, {}, {}, "INDEX 01"},
      {"a .bin shorter than the sheet",
       "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:20:00\n",
       700,
       {},
       {},
       "shorter"},
      {"tracks out of order",
       "FILE \"a.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       700,
       {},
       {},
       "1, 2, 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCueFixture f("cue", c.Sectors, c.Cue);
    std::string error;
    auto disc = TDiscMedia::CreateInMemory("cd-rom:" + f.Cue(), error);
    if (c.Starts.empty()) {
      EXPECT_FALSE(disc);
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(disc) << error;
    const auto& st = disc->State;
    EXPECT_EQ(st.Profile, profile::kCdRom);
    ASSERT_EQ(st.Tracks.size(), c.Starts.size());
    for (size_t i = 0; i < c.Starts.size(); ++i) {
      EXPECT_EQ(st.Tracks[i].Start, c.Starts[i]) << "track " << i + 1;
      EXPECT_EQ(st.Tracks[i].Pregap, c.Pregaps[i]) << "track " << i + 1;
      EXPECT_TRUE(st.Tracks[i].Audio);
    }
    // The lead-out is where the .bin ends.
    EXPECT_EQ(st.Sessions.at(0).LeadOutStart, static_cast<int32_t>(c.Sectors) + st.Tracks[0].BinFirstLba);
  }
}

// Decodes BCD.
int Dec(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

class AudioCdRead : public TRecorderTest {
 protected:
  void SetUp() override {
    TRecorderTest::SetUp();
    Fixture = std::make_unique<TCueFixture>("read", kRecorderSectors, kRecorderCue);
    Load("cd-rom:" + Fixture->Cue());
  }
  // READ CD of `n` CD-DA sectors from `lba` with the error field and sub-channel asked for.
  TReply ReadCd(int32_t lba, uint32_t n, uint8_t errorField, uint8_t subChannel, uint32_t perSector) {
    const uint32_t a = static_cast<uint32_t>(lba);
    return In({0xBE, 0x04, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0, 0, uint8_t(n),
               uint8_t(0x10 | errorField << 1), subChannel, 0},
              n * perSector);
  }
  // The audio of LBA `lba` as the .bin holds it (the .bin starts at -150).
  const uint8_t* Audio(int32_t lba) const {
    return Fixture->Bin.data() + static_cast<size_t>(lba + 150) * kRaw;
  }
  std::unique_ptr<TCueFixture> Fixture;
};

TEST_F(AudioCdRead, ReadsAudioAndRefusesOtherSectorTypes) {
  const TReply r = ReadCd(100, 3, 0, 0, kRaw);
  ASSERT_GOOD(r.Result);
  ASSERT_EQ(r.Data.size(), 3 * kRaw);
  EXPECT_TRUE(std::equal(r.Data.begin(), r.Data.end(), Audio(100)));
  // READ (10) and a READ CD that expects data meet audio sectors.
  EXPECT_SENSE(In({0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0}, 2048).Result, "05/64/00");
  EXPECT_SENSE(In({0xBE, 0x08, 0, 0, 0, 100, 0, 0, 1, 0x10, 0, 0}, kRaw).Result, "05/64/00");
  // Past the lead-out (825).
  EXPECT_SENSE(ReadCd(824, 2, 0, 0, kRaw).Result, "05/21/00");
  // A reserved error field and sub-channel selection.
  EXPECT_SENSE(ReadCd(100, 1, 3, 0, kRaw).Result, "05/24/00");
  EXPECT_SENSE(ReadCd(100, 1, 0, 3, kRaw).Result, "05/24/00");
  // The table of contents: audio control nibbles, the tracks' starts.
  const TReply toc = In({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
  ASSERT_GOOD(toc.Result);
  ASSERT_EQ(toc.Data.size(), 4u + 3 * 8);
  EXPECT_EQ(toc.Data[5] & 0x0F, 0);
  EXPECT_EQ(toc.Be32(8), 0u);
  EXPECT_EQ(toc.Be32(16), 525u);
  EXPECT_EQ(toc.Data[22], 0xAA);
  EXPECT_EQ(toc.Be32(24), 825u);
}

// Q in BCD: track, index, relative time (counting down in the pause), absolute
// time; the raw P-W form carries the same Q bits and the P flag of the pause.
TEST_F(AudioCdRead, QSubChannelNamesTrackIndexAndTimes) {
  struct TCase {
    int32_t Lba;
    int Track, Index, RelFrames;
    bool Pause;
  } cases[] = {
      {0, 1, 1, 0, false},      // the first track's start
      {101, 1, 1, 101, false},  // one second and 26 frames in
      {375, 2, 0, 150, true},   // first sector of track 2's pause: 2 s before its start
      {524, 2, 0, 1, true},     // last sector of the pause
      {525, 2, 1, 0, false},    // track 2 starts
      {824, 2, 1, 299, false},  // the last sector before the lead-out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lba);
    const TReply q = ReadCd(c.Lba, 1, 0, 2, kRaw + 16);
    const TReply pw = ReadCd(c.Lba, 1, 0, 1, kRaw + 96);
    ASSERT_GOOD(q.Result);
    ASSERT_GOOD(pw.Result);
    ASSERT_EQ(q.Data.size(), kRaw + 16);
    const uint8_t* s = q.Data.data() + kRaw;
    if ((s[0] & 0x0F) != 1) continue;  // a catalogue or ISRC frame stands in for this one
    EXPECT_EQ(s[0], 0x01) << "audio control, mode 1";
    EXPECT_EQ(Dec(s[1]), c.Track);
    EXPECT_EQ(Dec(s[2]), c.Index);
    EXPECT_EQ((Dec(s[3]) * 60 + Dec(s[4])) * 75 + Dec(s[5]), c.RelFrames);
    EXPECT_EQ((Dec(s[7]) * 60 + Dec(s[8])) * 75 + Dec(s[9]), c.Lba + 150);
    EXPECT_EQ(s[15], c.Pause ? 0x80 : 0x00) << "P flag";
    // The same 12 Q bytes (CRC included) spread over bit 6 of the 96 raw bytes.
    const uint8_t* raw = pw.Data.data() + kRaw;
    for (int i = 0; i < 96; ++i) {
      EXPECT_EQ((raw[i] >> 6) & 1, (s[i / 8] >> (7 - i % 8)) & 1) << "Q bit " << i;
      EXPECT_EQ(raw[i] >> 7, c.Pause ? 1 : 0) << "P bit " << i;
    }
    EXPECT_TRUE(std::equal(pw.Data.begin(), pw.Data.begin() + kRaw, Audio(c.Lba)));
  }
}

// Once every hundred frames Q carries the catalogue number (mode 2), and in
// a track with an ISRC that ISRC (mode 3), in the Red Book's codings.
TEST_F(AudioCdRead, QCarriesTheCatalogueNumberAndIsrc) {
  std::string mcn, isrc;
  for (int32_t lba = 500; lba < 700; ++lba) {
    const TReply q = ReadCd(lba, 1, 0, 2, kRaw + 16);
    ASSERT_GOOD(q.Result);
    const uint8_t* s = q.Data.data() + kRaw;
    if ((s[0] & 0x0F) == 2 && mcn.empty()) {
      for (int i = 0; i < 13; ++i) mcn += char('0' + ((s[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F));
    }
    if ((s[0] & 0x0F) == 3 && isrc.empty()) {
      const uint32_t bits = uint32_t(s[1]) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 8 | s[4];
      for (int i = 0; i < 5; ++i) {
        const int code = (bits >> (26 - 6 * i)) & 0x3F;
        isrc += code <= 9 ? char('0' + code) : char('A' + code - 17);
      }
      for (int i = 0; i < 7; ++i) isrc += char('0' + ((s[5 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F));
    }
  }
  EXPECT_EQ(mcn, "0123456789012");
  EXPECT_EQ(isrc, "DEA051234567") << "track 2's ISRC, found in track 2";
}

// A c2 fault damages the sector and sets its C2 flags; once spent, the
// sector reads clean. Without C2 pointers asked for the damage is silent.
TEST_F(AudioCdRead, C2FaultFlagsTheDamagedSectorOnce) {
  TFaultRule rule;
  std::string error;
  ASSERT_TRUE(ParseFaultRule("opcode=BE lba=201-201 nth=1 -> c2", rule, error)) << error;
  Drive->AddFault(rule);
  const TReply bad = ReadCd(200, 2, 1, 0, kRaw + 294);
  ASSERT_GOOD(bad.Result);
  ASSERT_EQ(bad.Data.size(), 2 * (kRaw + 294));
  const uint8_t* first = bad.Data.data();
  const uint8_t* second = first + kRaw + 294;
  EXPECT_TRUE(std::equal(first, first + kRaw, Audio(200)));
  EXPECT_TRUE(std::all_of(first + kRaw, first + kRaw + 294, [](uint8_t v) { return v == 0; }));
  EXPECT_FALSE(std::equal(second, second + kRaw, Audio(201))) << "the damaged sector's audio differs";
  // Every byte that differs is flagged.
  for (uint32_t i = 0; i < kRaw; ++i)
    if (second[i] != Audio(201)[i]) {
      EXPECT_TRUE(second[kRaw + i / 8] & (0x80 >> (i % 8))) << "byte " << i;
    }
  // With the block error byte: 296 bytes, the OR of the flags after them.
  const TReply clean = ReadCd(201, 1, 2, 0, kRaw + 296);
  ASSERT_GOOD(clean.Result);
  EXPECT_TRUE(std::equal(clean.Data.begin(), clean.Data.begin() + kRaw, Audio(201)));
  EXPECT_TRUE(std::all_of(clean.Data.begin() + kRaw, clean.Data.end(), [](uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace norvane::virt::test
