// Scenarios on the manual clock: whole recording sequences as hosts send
// them, checked against the addresses and states real drives report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/virtual/recorder_fixture.h"
#include "virtual/fault_rules.h"

namespace norvane::virt::test {
namespace {

// Concatenates the 8-byte entries in order with no checks, so malformed sheets can be built for
// the refusal tests.
std::vector<uint8_t> Cue(std::initializer_list<std::array<uint8_t, 8>> entries) {
  std::vector<uint8_t> v;
  for (const auto& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

// Lead-in, track 1 INDEX 00 at 00:00:00 and INDEX 01 at 00:02:00, lead-out at 00:06:00.
const std::vector<uint8_t> kAudioCue = Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
                                            {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                            {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
                                            {0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0}});

#define ASSERT_GOOD(r) ASSERT_EQ(::norvane::virt::test::SenseText(r), "GOOD")

class Scenario : public TRecorderTest {
 protected:
  // READ(10) assumes 2048-byte blocks, so the allocation is n * 2048.
  TReply Read(int32_t lba, uint16_t n) {
    const uint32_t a = static_cast<uint32_t>(lba);
    return In({0x28, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0, uint8_t(n >> 8),
               uint8_t(n), 0},
              n * 2048u);
  }
  TCommandResult Reserve(uint32_t blocks) {
    return None({0x53, 0, 0, 0, 0, uint8_t(blocks >> 24), uint8_t(blocks >> 16), uint8_t(blocks >> 8),
                 uint8_t(blocks), 0});
  }
  // FORMAT UNIT with FmtData and format code 1. The list is a 4-byte header (immediate bit 02h in
  // byte 1, descriptor length 8) followed by one descriptor: the block count, then the type byte
  // (format type << 2 | subtype), then three zero bytes.
  TCommandResult Format(uint32_t blocks, uint8_t typeByte, bool immediate) {
    std::vector<uint8_t> p = {0,
                              uint8_t(immediate ? 0x02 : 0),
                              0,
                              8,
                              uint8_t(blocks >> 24),
                              uint8_t(blocks >> 16),
                              uint8_t(blocks >> 8),
                              uint8_t(blocks),
                              typeByte,
                              0,
                              0,
                              0};
    return Out({0x04, 0x11, 0, 0, 0, 0}, p);
  }
  TCommandResult Blank(uint8_t type, bool immediate) {
    // BLANK takes the immediate bit 10h and the blanking type in the low bits of byte 1.
    return None({0xA1, uint8_t((immediate ? 0x10 : 0) | type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  TCommandResult Tur() { return None({0x00, 0, 0, 0, 0, 0}); }
  TCommandResult SendCue(const std::vector<uint8_t>& cue) {
    const uint32_t n = static_cast<uint32_t>(cue.size());
    // SEND CUE SHEET sends its 24-bit length in bytes 6–8.
    return Out({0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, cue);
  }
  TTrack Invisible() {
    return Drive->WithDisc([](TDiscMedia* d) { return d->State.Invisible; });
  }
  // Writes `blocks` at the NWA in chunks of `chunk`.
  void WriteRun(int32_t lba, uint32_t blocks, uint32_t chunk = 16, uint8_t fill = 0x5A) {
    // The last chunk is the remainder: 300 blocks in chunks of 32 gives nine writes of 32 and one
    // of 12.
    for (uint32_t done = 0; done < blocks; done += chunk) {
      const uint32_t n = std::min(chunk, blocks - done);
      // An ASSERT here returns only from WriteRun; the failure is still recorded, but the test
      // body keeps running.
      ASSERT_GOOD(Write(lba + static_cast<int32_t>(done), n, 2048, fill)) << "at " << lba + done;
    }
  }
};

TEST_F(Scenario, CdTaoMultisessionAddresses) {
  Load("cd-r-80");
  // Write type 1 (TAO), track mode 4, block type 8 (Mode 1), and multi-session 3 so the disc stays
  // open for later sessions.
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 3));  // TAO, data, Mode 1, multi-session 11b
  EXPECT_EQ(NextWritable(), 0u);
  WriteRun(0, 300, 32, 0x11);
  ASSERT_GOOD(Sync());
  // SYNCHRONIZE CACHE closed the track: 2 run-out blocks, then a 150-block pregap.
  auto t1 = TrackInfo(1);
  // Track size is in bytes 24–27: 300 data blocks plus 2 run-out blocks.
  EXPECT_EQ(t1.Be32(24), 302u);
  EXPECT_EQ(NextWritable(), 302u + 150u);
  ASSERT_GOOD(Close(2));
  // 11702 = 302 + 11400 becomes the start of session 2.
  EXPECT_EQ(NextWritable(), 302u + 11400u) << "lead-out + 6750 + 4500 + 150 after the first session";
  auto di = DiscInfo();
  // Disc status 1 (appendable) with the last-session-state bits at 0 (empty).
  EXPECT_EQ(di.Data[2], 0x01) << "appendable, last session empty";
  EXPECT_EQ(di.Data[4], 2) << "sessions include the empty one";
  EXPECT_EQ(di.Data[5], 2);
  EXPECT_EQ(di.Data[6], 2);

  WriteRun(11702, 300, 32, 0x22);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(2));
  // 18904 = 11702 + 302 + 6900.
  EXPECT_EQ(NextWritable(), 11702u + 302u + 6900u) << "+6900 after later sessions";
  // READ TRACK INFORMATION by session number: each session's first track, then the invisible one.
  for (auto [session, start] : {std::pair{1u, 0u}, {2u, 11702u}, {3u, 11702u + 302u + 6900u}}) {
    auto t = In({0x52, 2, 0, 0, 0, uint8_t(session), 0, 0, 48, 0}, 48);
    ASSERT_GOOD(t.Result);
    EXPECT_EQ(t.Be32(8), start) << "session " << session;
  }

  // Multi-session info: the first track of the last complete session.
  auto toc1 = In({0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, 12);
  ASSERT_GOOD(toc1.Result);
  EXPECT_EQ(toc1.Data[3], 2);
  EXPECT_EQ(toc1.Data[6], 2);
  EXPECT_EQ(toc1.Be32(8), 11702u);
  // The full TOC points (B0) at the next program area, pregap included.
  auto full = In({0x43, 0x02, 2, 0, 0, 0, 0, 0x03, 0x24, 0}, 804);
  ASSERT_GOOD(full.Result);
  bool sawB0 = false;
  for (size_t at = 4; at + 11 <= full.Data.size(); at += 11) {
    if (full.Data[at] == 2 && full.Data[at + 3] == 0xB0) {
      sawB0 = true;
      // MSF to LBA: 04:12:04 gives (4*60 + 12)*75 + 4 - 150 = 18754.
      const int32_t lba = (full.Data[at + 4] * 60 + full.Data[at + 5]) * 75 + full.Data[at + 6] - 150;
      EXPECT_EQ(lba, 11702 + 302 + 6900 - 150);
    }
  }
  EXPECT_TRUE(sawB0);
  // Data reads back; the run-out blocks and the gap do not.
  auto r = Read(0, 1);
  ASSERT_GOOD(r.Result);
  EXPECT_EQ(r.Data[100], 0x11);
  // LBA 300 is run-out inside track 1 (64/00); LBA 400 lies in the 150-block pregap beyond it
  // (21/00).
  EXPECT_SENSE(Read(300, 1).Result, "05/64/00");
  EXPECT_SENSE(Read(400, 1).Result, "05/21/00");
  EXPECT_EQ(Read(11702, 1).Data[5], 0x22);
}

TEST_F(Scenario, DiscAtOnceAudioFromMinus150) {
  Load("cd-r-80");
  // Write type 2 (SAO), audio track mode 0, and raw 2352-byte block type 0.
  ASSERT_GOOD(ModeSelectWrite(2, 0, 0, 0));
  EXPECT_SENSE(Write(-150, 1, 2352), "05/2C/00") << "no cue sheet yet";
  ASSERT_GOOD(SendCue(kAudioCue));
  // Sense 21/02 for LBA 0 shows writing must begin at the pregap, LBA -150.
  EXPECT_SENSE(Write(0, 1, 2352), "05/21/02") << "writing starts at -150";
  EXPECT_SENSE(Write(-150, 1, 2048), "05/64/00") << "audio sectors are 2352 bytes";
  // Each 25-sector chunk is filled with lba + 150, so the chunk at LBA 0 carries 150. The lead-out
  // at 00:06:00 is frame 450, which is LBA 300, so the loop stops there.
  for (int32_t lba = -150; lba < 300; lba += 25)
    ASSERT_GOOD(Write(lba, 25, 2352, static_cast<uint8_t>(lba + 150)));
  ASSERT_GOOD(Sync());
  auto di = DiscInfo();
  // 0Eh means last session complete and disc status complete.
  EXPECT_EQ(di.Data[2], 0x0E) << "finalized";
  // READ TOC format 0: byte 5 is ADR/CONTROL of track 1, bytes 8–11 its start, and bytes 16–19 the
  // lead-out start.
  auto toc = In({0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20);
  ASSERT_GOOD(toc.Result);
  EXPECT_EQ(toc.Data[5], 0x10) << "audio track";
  EXPECT_EQ(toc.Be32(8), 0u);
  EXPECT_EQ(toc.Be32(16), 300u) << "lead-out";
  EXPECT_SENSE(Read(0, 1).Result, "05/64/00") << "READ(10) of audio";
  // READ CD returns the samples as they were sent.
  auto cd = In({0xBE, 0x04, 0, 0, 0, 10, 0, 0, 1, 0x10, 0, 0}, 2352);
  ASSERT_GOOD(cd.Result);
  ASSERT_EQ(cd.Data.size(), 2352u);
  EXPECT_EQ(cd.Data[0], static_cast<uint8_t>(150));  // LBA 10 was sent in the write starting at LBA 0
  Drive->WithDisc([](TDiscMedia* d) {
    std::vector<uint8_t> sector(2352);
    // The first raw sector of the image holds the pregap write at -150, whose fill was 0.
    EXPECT_TRUE(d->ReadRawSectors(1, 0, sector.data(), 1));
    EXPECT_EQ(sector[0], 0) << "the .bin starts with the pregap at -150";
    return 0;
  });
}

// Disc-at-once with CD-Text in the lead-in (data form 41h: 96 bytes of R-W
// a block from the ATIP's lead-in start), a catalogue number and an ISRC in
// the cue sheet: the drive keeps the packs once each and answers READ TOC
// format 5 and READ SUB-CHANNEL with them.
TEST_F(Scenario, DiscAtOnceKeepsLeadInTextAndCodes) {
  Load("cd-r-80");
  ASSERT_GOOD(ModeSelectWrite(2, 0, 0, 0));
  // Entries starting with 02h carry the catalogue number (seven plus six digits), and those
  // starting with 03h the track 1 ISRC; the lead-in entry uses data form 41h.
  const std::vector<uint8_t> cue = Cue({{0x02, '4', '0', '0', '6', '3', '8', '1'},
                                        {0x02, '3', '3', '3', '9', '3', '1', 0x00},
                                        {0x01, 0x00, 0x00, 0x41, 0, 0, 0, 0},
                                        {0x03, 0x01, 'U', 'S', 'A', 'B', 'C', '2'},
                                        {0x03, 0x01, '4', '0', '0', '0', '0', '1'},
                                        {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
                                        {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
                                        {0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0}});
  ASSERT_GOOD(SendCue(cue));
  // 97:26:66 is (97*60 + 26)*75 + 66 - 450000 - 150 = -11634, so -11000 falls inside the lead-in
  // and is not its start.
  EXPECT_SENSE(Write(-11000, 1, 96), "05/21/02") << "the lead-in starts at the ATIP's 97:26:66";
  // Three packs, each spread over 24 bytes of six bits, repeated through the lead-in.
  std::vector<std::vector<uint8_t>> packs(3, std::vector<uint8_t>(18));
  for (size_t p = 0; p < 3; ++p)
    for (size_t i = 0; i < 18; ++i) packs[p][i] = static_cast<uint8_t>(0x80 + p * 40 + i * 7);
  // Spreads every 3 pack bytes over four 6-bit values, so an 18-byte pack becomes 24 bytes and
  // four packs fill one 96-byte R-W block.
  auto sixBits = [](const std::vector<uint8_t>& pack) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 18; i += 3) {
      out.push_back(pack[i] >> 2);
      out.push_back(static_cast<uint8_t>((pack[i] & 3) << 4 | pack[i + 1] >> 4));
      out.push_back(static_cast<uint8_t>((pack[i + 1] & 15) << 2 | pack[i + 2] >> 6));
      out.push_back(pack[i + 2] & 63);
    }
    return out;
  };
  std::vector<uint8_t> leadIn;
  // (11634 - 150) lead-in blocks times 4 packs each; k % 3 cycles the three packs.
  for (int32_t k = 0; k < (11634 - 150) * 4; ++k) {
    const auto six = sixBits(packs[static_cast<size_t>(k) % 3]);
    leadIn.insert(leadIn.end(), six.begin(), six.end());
  }
  // 11484 blocks go out in 500-block writes, so the last one is 484 blocks. at is the byte offset
  // into leadIn, 96 bytes per block.
  for (int32_t lba = -11634, at = 0; lba < -150; lba += 500, at += 500 * 96) {
    const int32_t n = std::min(500, -150 - lba);
    const std::vector<uint8_t> data(leadIn.begin() + at, leadIn.begin() + at + n * 96);
    // Built by hand because Write() can only send a constant fill.
    ASSERT_GOOD(Out({0x2A, 0, uint8_t(uint32_t(lba) >> 24), uint8_t(uint32_t(lba) >> 16),
                     uint8_t(uint32_t(lba) >> 8), uint8_t(lba), 0, uint8_t(n >> 8), uint8_t(n), 0},
                    data))
        << "at " << lba;
  }
  for (int32_t lba = -150; lba < 300; lba += 50) ASSERT_GOOD(Write(lba, 50, 2352, 0x33));
  ASSERT_GOOD(Sync());

  auto text = In({0x43, 0, 5, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  ASSERT_GOOD(text.Result);
  // Although thousands of copies were sent, only the three distinct packs come back, each once.
  ASSERT_EQ(text.Data.size(), 4u + 3 * 18);
  // The length field excludes its own two bytes: 2 + 54.
  EXPECT_EQ(text.Be16(0), 2u + 3 * 18);
  for (size_t p = 0; p < 3; ++p)
    EXPECT_TRUE(std::equal(packs[p].begin(), packs[p].end(), text.Data.begin() + 4 + p * 18)) << "pack " << p;

  // One READ SUB-CHANNEL case: the code expected at byte offset At, or nullptr when the drive must
  // refuse.
  struct TSub {
    uint8_t Format, Track;
    const char* Code;  // nullptr: refused
    size_t At, Length;
  };
  // Format 2 is the catalogue number (track ignored) and format 3 the ISRC of a track; track 2
  // does not exist and format 7 is undefined, so both must be refused with 24/00.
  const TSub subs[] = {{2, 0, "4006381333931", 9, 13},
                       {3, 1, "USABC2400001", 9, 12},
                       {3, 2, nullptr, 0, 0},
                       {7, 0, nullptr, 0, 0}};
  for (const TSub& q : subs) {
    SCOPED_TRACE(std::to_string(q.Format) + "/" + std::to_string(q.Track));
    // Byte 2 = 40h sets SubQ, byte 3 selects the format, and byte 6 the track.
    auto r = In({0x42, 0, 0x40, q.Format, 0, 0, q.Track, 0, 24, 0}, 24);
    if (!q.Code) {
      EXPECT_SENSE(r.Result, "05/24/00");
      continue;
    }
    ASSERT_GOOD(r.Result);
    ASSERT_EQ(r.Data.size(), 24u);
    EXPECT_EQ(r.Be16(2), 20u);
    EXPECT_EQ(r.Data[4], q.Format);
    // Bit 7 of byte 8 is the MCVAL/TCVAL flag.
    EXPECT_EQ(r.Data[8], 0x80) << "valid";
    EXPECT_EQ(std::string(r.Data.begin() + q.At, r.Data.begin() + q.At + q.Length), q.Code);
  }
  // Without the sub-Q bit only the header comes back.
  auto header = In({0x42, 0, 0, 2, 0, 0, 0, 0, 24, 0}, 24);
  ASSERT_GOOD(header.Result);
  EXPECT_EQ(header.Data.size(), 4u);
}

// A disc written without text or codes says so: an empty CD-Text reply and
// no valid catalogue number or ISRC.
TEST_F(Scenario, DiscAtOnceWithoutTextOrCodes) {
  Load("cd-r-80");
  ASSERT_GOOD(ModeSelectWrite(2, 0, 0, 0));
  ASSERT_GOOD(SendCue(kAudioCue));
  for (int32_t lba = -150; lba < 300; lba += 50) ASSERT_GOOD(Write(lba, 50, 2352));
  ASSERT_GOOD(Sync());
  auto text = In({0x43, 0, 5, 0, 0, 0, 0, 0x10, 0, 0}, 4096);
  ASSERT_GOOD(text.Result);
  // Only the header: the CD-Text data length is 2, with no packs.
  ASSERT_EQ(text.Data.size(), 4u);
  EXPECT_EQ(text.Be16(0), 2u);
  for (uint8_t format : {2, 3}) {
    auto r = In({0x42, 0, 0x40, format, 0, 0, 1, 0, 24, 0}, 24);
    ASSERT_GOOD(r.Result);
    // A zero byte 8 means the valid flag is clear for both the catalogue number and the ISRC.
    EXPECT_EQ(r.Data.at(8), 0) << "format " << int(format);
  }
}

struct TBadCue {
  const char* Name;
  std::vector<uint8_t> Sheet;
  const char* Sense;
};

// Makes gtest print the case name instead of the byte vector.
void PrintTo(const TBadCue& c, std::ostream* os) { *os << c.Name; }

class BadCueSheet : public Scenario, public ::testing::WithParamInterface<TBadCue> {};

TEST_P(BadCueSheet, IsRefusedAndNothingIsWritten) {
  Load("cd-r-80");
  ASSERT_GOOD(ModeSelectWrite(2, 0, 0, 0));
  EXPECT_SENSE(SendCue(GetParam().Sheet), GetParam().Sense);
  // Sense 2C/00 after the refusal shows no cue sheet was kept.
  EXPECT_SENSE(Write(-150, 1, 2352), "05/2C/00");
  EXPECT_EQ(DiscInfo().Data[2], 0x00) << "still blank";
}

// Each sheet varies kAudioCue in one way. In "IndexOneTooEarly", INDEX 01 comes 1 s after INDEX 00
// instead of 2 s. In "TrackShorterThanFourSeconds", 00:02:00 to 00:05:00 leaves 3 s.
// "LengthNotWholeEntries" drops 3 bytes to 29, which is not a multiple of 8; it is the only case
// expecting 1A/00 instead of 26/00.
const TBadCue kBadCues[] = {
    {"NoLeadIn",
     Cue({{0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0}}),
     "05/26/00"},
    {"IndexOneTooEarly",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 1, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0}}),
     "05/26/00"},
    {"TrackOneNotAtZero",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0}}),
     "05/26/00"},
    {"NotAscending",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
          {0x01, 0x02, 0x01, 0x00, 0, 0, 1, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 12, 0}}),
     "05/26/00"},
    {"TrackNumberSkips",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
          {0x01, 0x03, 0x01, 0x00, 0, 0, 8, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 14, 0}}),
     "05/26/00"},
    {"TrackShorterThanFourSeconds",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 5, 0}}),
     "05/26/00"},
    {"NoLeadOut",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0}}),
     "05/26/00"},
    {"UnknownDataForm",
     Cue({{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0},
          {0x01, 0x01, 0x00, 0x07, 0, 0, 0, 0},
          {0x01, 0x01, 0x01, 0x07, 0, 0, 2, 0},
          {0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0}}),
     "05/26/00"},
    {"LengthNotWholeEntries", std::vector<uint8_t>(kAudioCue.begin(), kAudioCue.end() - 3), "05/1A/00"},
};

// Test names end in the case name, e.g. Sao/BadCueSheet.IsRefusedAndNothingIsWritten/NoLeadIn.
INSTANTIATE_TEST_SUITE_P(Sao, BadCueSheet, ::testing::ValuesIn(kBadCues),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Scenario, CueSheetNeedsSaoOnABlankCd) {
  Load("cd-r-80");
  // Write type 1 (TAO) makes the cue sheet a sequence error.
  ASSERT_GOOD(ModeSelectWrite(1, 0, 0, 0));
  EXPECT_SENSE(SendCue(kAudioCue), "05/2C/00");
}

TEST_F(Scenario, DvdRDiscAtOnceWithReserveTrack) {
  Load("dvd-r");
  ASSERT_GOOD(ModeSelectWrite(2, 5, 8, 0));
  EXPECT_SENSE(Write(0, 16), "05/2C/00") << "DAO needs a reservation";
  // 1000 rounds up to 63 ECC blocks of 16, which is 1008.
  ASSERT_GOOD(Reserve(1000));  // rounded up to whole ECC blocks
  auto t = TrackInfo(1);
  // Bits 7 and 6 of byte 6 are RT and Blank.
  EXPECT_EQ(t.Data[6] & 0xC0, 0xC0) << "RT = Blank = 1";
  EXPECT_EQ(t.Be32(24), 1008u);
  EXPECT_EQ(t.Data[7] & 1, 1);
  EXPECT_SENSE(Reserve(16), "05/2C/00") << "disc-at-once records one track";
  WriteRun(0, 1008, 32);
  ASSERT_GOOD(Sync());
  EXPECT_EQ(DiscInfo().Data[2], 0x0E) << "DAO completes the disc";
  // After DAO completes the disc, a write at the old end gets 21/02.
  EXPECT_SENSE(Write(1008, 16), "05/21/02");
}

TEST_F(Scenario, DvdRIncrementalPacketsAndBorder) {
  Load("dvd-r");
  // Write type 0 makes ModeSelectWrite set the fixed-packet bit with a packet size of 16.
  ASSERT_GOOD(ModeSelectWrite(0, 5, 8, 3));  // incremental, fixed 16-block packets, as libburn sets it
  auto t = TrackInfo(0xFF);
  // 7Fh: RT clear, Blank, Packet and FP set, data mode Fh; bytes 20–23 give the fixed packet size.
  EXPECT_EQ(t.Data[6], 0x7F) << "blank, incremental, fixed packets";
  EXPECT_EQ(t.Be32(20), 16u);
  // LBA 8 is not the NWA (0), so 21/02; a write at the NWA that is not a whole packet gets 64/01
  // instead.
  EXPECT_SENSE(Write(8, 16), "05/21/02");
  EXPECT_SENSE(Write(0, 8), "05/64/01") << "fixed 16-block packets";
  WriteRun(0, 64);
  ASSERT_GOOD(Sync());
  EXPECT_SENSE(Close(1, 0xFF), "05/24/00") << "DVD-R closes a real track number";
  ASSERT_GOOD(Close(1, 1));
  ASSERT_GOOD(ModeSelectWrite(0, 5, 8, 3));
  ASSERT_GOOD(Close(2));
  const uint32_t nwa = NextWritable();
  // The border gap size belongs to the drive, so only a lower bound and 16-block alignment are
  // checked.
  EXPECT_GE(nwa, 64u + 16u) << "the border gap is the drive's";
  EXPECT_EQ(nwa % 16, 0u);
  WriteRun(static_cast<int32_t>(nwa), 32);
}

TEST_F(Scenario, DvdPlusRCloseAndFinalize) {
  Load("dvd+r");
  // Test write requested; the disc-info check below shows DVD+R ignores it, and Lint reports that.
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0, /*test=*/true));
  WriteRun(0, 32);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(1, 1));
  ASSERT_GOOD(Close(2));
  auto di = DiscInfo();
  EXPECT_EQ(di.Data[2], 0x01) << "test write is not honoured on DVD+R: burned for real";
  EXPECT_EQ(di.Data[4], 2);
  const uint32_t next = NextWritable();
  EXPECT_GT(next, 32u);
  WriteRun(static_cast<int32_t>(next), 16);
  // Close function 6 finalizes the disc: status 0Eh, no more writes, and no invisible track.
  ASSERT_GOOD(Close(6));
  EXPECT_EQ(DiscInfo().Data[2], 0x0E);
  EXPECT_SENSE(Write(static_cast<int32_t>(next) + 16, 16), "05/21/02");
  EXPECT_SENSE(TrackInfo(0xFF).Result, "05/24/00") << "no invisible track on a complete disc";
  bool linted = false;
  for (const auto& e : Drive->Lint()) linted |= e.Kind == TLintKind::TestWriteUnsupported;
  EXPECT_TRUE(linted);
}

TEST_F(Scenario, DvdPlusRwFormatAndOverwrite) {
  Load("dvd+rw");
  // An unformatted DVD+RW refuses writes with 30/10.
  EXPECT_SENSE(Write(0, 16), "05/30/10");
  // Format type 26h with 0xFFFFFFFF blocks, immediate.
  ASSERT_GOOD(Format(0xFFFFFFFF, 0x26 << 2, true));
  EXPECT_GOOD(Tur()) << "DVD+RW formats in the background";
  auto di = DiscInfo();
  EXPECT_EQ(di.Data[2] & 0x03, 0x02);
  // Bits 0–1 of byte 7 are the background-format status: 2 running, 3 complete.
  EXPECT_EQ(di.Data[7] & 0x03, 0x02) << "background format running";
  ASSERT_GOOD(Write(96, 16, 2048, 0xAB));
  // An overwrite of the same 16 blocks is allowed, so LBA 100 (inside 96–111) reads back CDh.
  ASSERT_GOOD(Write(96, 16, 2048, 0xCD));
  ASSERT_GOOD(Sync());
  EXPECT_EQ(Read(100, 1).Data[7], 0xCD);
  auto cap = In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // READ CAPACITY returns the last LBA, one less than the block count.
  EXPECT_EQ(cap.Be32(0), 2295104u - 1);
  Clock->Advance(3600);
  EXPECT_EQ(DiscInfo().Data[7] & 0x03, 0x03) << "background format complete";
}

TEST_F(Scenario, MinimallyBlankedDvdRwRefusesIncrementalWrites) {
  Load("dvd-rw");
  WriteRun(0, 32);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(1, 1));
  ASSERT_GOOD(Close(2));
  // Blank type 1 (minimal), immediate, so polls report 04/07 with a progress value until 120 s
  // have passed.
  ASSERT_GOOD(Blank(1, true));
  auto tur = Tur();
  EXPECT_SENSE(tur, "02/04/07");
  EXPECT_TRUE(tur.Sense.Progress.has_value());
  Clock->Advance(120);
  EXPECT_GOOD(Tur());
  EXPECT_EQ(DiscInfo().Data[2] & 0x03, 0x00) << "blank again";
  // Sense 64/00 shows incremental writing is refused after a minimal blank.
  EXPECT_SENSE(Write(0, 16), "05/64/00");
  // GET CONFIGURATION RT=2 for feature 0021h alone; byte 10 is the descriptor's
  // version/persistent/current byte, and bit 0 is Current.
  auto feature = In({0x46, 0x02, 0x00, 0x21, 0, 0, 0, 0, 16, 0}, 16);
  EXPECT_EQ(feature.Data[10] & 0x01, 0) << "incremental streaming is not current";
  // Disc-at-once still works.
  ASSERT_GOOD(ModeSelectWrite(2, 5, 8, 0));
  ASSERT_GOOD(Reserve(32));
  WriteRun(0, 32);
  ASSERT_GOOD(Sync());
  // A full blank restores incremental writing.
  ASSERT_GOOD(Blank(0, false));
  ASSERT_GOOD(ModeSelectWrite(0, 5, 8, 0));
  ASSERT_GOOD(Write(0, 16));
}

TEST_F(Scenario, BdReRefusesWritesBeforeFormat) {
  Load("bd-re-25");
  EXPECT_SENSE(Write(0, 32), "05/30/10");
  // Only block counts offered by READ FORMAT CAPACITIES are accepted, so 1000 gets 26/00.
  EXPECT_SENSE(Format(1000, 0x30 << 2, true), "05/26/00") << "not a size READ FORMAT CAPACITIES offered";
  // Format type 30h with subtype 3 in the low two bits.
  ASSERT_GOOD(Format(11826176, 0x30 << 2 | 3, true));
  EXPECT_SENSE(Tur(), "02/04/04");
  Clock->Advance(600);
  EXPECT_GOOD(Tur());
  ASSERT_GOOD(Write(0, 32, 2048, 0x77));
  ASSERT_GOOD(Sync());
  EXPECT_EQ(Read(5, 1).Data[0], 0x77);
  // 16 blocks before the end plus 32 crosses the capacity, so the whole write is refused.
  EXPECT_SENSE(Write(11826176 - 16, 32), "05/21/00");
  auto cap = In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  EXPECT_EQ(cap.Be32(0), 11826176u - 1);
}

class Underrun : public Scenario, public ::testing::WithParamInterface<bool> {
 protected:
  // The lint log is named per process in the test body and removed here so a failed run leaves
  // nothing behind.
  void TearDown() override { std::remove(lintLog_.c_str()); }
  std::string lintLog_;
};

TEST_P(Underrun, SlowHost) {
  const bool bufe = GetParam();
  lintLog_ = ::testing::TempDir() + "/vr-lint-" + std::to_string(::getpid()) + ".log";
  std::remove(lintLog_.c_str());
  TRecorderOptions o;
  o.LintLog = lintLog_;
  Load("cd-r-80", o);
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0, false, bufe));
  // 640 blocks in chunks of 32 at LBA 0.
  WriteRun(0, 640, 32);  // more than half the buffer: the drive starts writing
  Clock->Advance(60);    // the host stalls; the buffer runs dry
  auto r = Write(640, 32);
  if (bufe) {
    EXPECT_GOOD(r);
    bool linked = false;
    for (const auto& e : Drive->Lint()) linked |= e.Kind == TLintKind::UnderrunLinked;
    EXPECT_TRUE(linked);
    std::ifstream log(lintLog_);
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line.rfind("underrun-linked ", 0), 0u) << "the lint log names the event: " << line;
    // With BUFE the drive links after the underrun, and the NWA is simply 640 + 32.
    EXPECT_EQ(NextWritable(), 672u);
  } else {
    // Without BUFE the write fails with 03/0C/09 and the track is left damaged.
    EXPECT_SENSE(r, "03/0C/09");
    auto t = TrackInfo(0xFF);
    // Bit 5 of byte 5 is Damage; with NWA_V cleared, the retry at 640 gets 21/02.
    EXPECT_EQ(t.Data[5] & 0x20, 0x20) << "damaged";
    EXPECT_EQ(t.Data[7] & 0x01, 0) << "no NWA after damage";
    EXPECT_SENSE(Write(640, 32), "05/21/02");
  }
}

// The command record: one line per command with its virtual arrival time,
// how long the drive took, the CDB, the parameter data and the answer.
TEST_F(Scenario, CommandRecordHoldsEveryCommandWithItsTimeAndAnswer) {
  const std::string record = ::testing::TempDir() + "/vr-commands-" + std::to_string(::getpid()) + ".log";
  std::remove(record.c_str());
  TRecorderOptions o;
  o.CommandLog = record;
  // Throttling on makes commands take virtual time; OpcSeconds 0 keeps calibration out of the
  // measured durations.
  o.Unthrottled = false;
  o.OpcSeconds = 0;
  Load("cd-r-80", o);
  const double start = Clock->Now();
  // SET CD SPEED 02C2h = 706 kB/s.
  EXPECT_GOOD(None({0xBB, 0x01, 0xFF, 0xFF, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}));  // 706 kB/s: 4x
  // BLANK byte 1 = 11h: immediate plus type 1.
  EXPECT_FALSE(None({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Good());      // a CD-R cannot be blanked
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0));
  ASSERT_GOOD(Write(0, 300));
  ASSERT_GOOD(Sync());  // drains 300 blocks at 4x: one second
  Drive.reset();
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::remove(record.c_str());
  // The fixture's three TEST UNIT READY polls come first.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_NE(lines[0].find(" +0.000 00 00 00 00 00 00 -> "), std::string::npos) << lines[0];
  lines.erase(lines.begin(), lines.begin() + 3);
  char expected[64];
  // Each line is the arrival time to three decimals, +duration, the CDB in hex, "->" and the
  // answer.
  std::snprintf(expected, sizeof expected, "%.3f +0.000 BB 01 FF FF 02 C2 00 00 00 00 00 00 -> GOOD", start);
  EXPECT_EQ(lines[0], expected);
  EXPECT_NE(lines[1].find(" A1 11 00 "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(" -> 5/"), std::string::npos) << "an illegal request: " << lines[1];
  EXPECT_NE(lines[2].find(" 55 10 00 00 00 00 00 00 "), std::string::npos) << lines[2];
  // Parameter data follows " | ".
  EXPECT_NE(lines[2].find(" | 00 "), std::string::npos) << "the page sent is recorded: " << lines[2];
  double at = 0, took = 0;
  // lines[4] is SYNCHRONIZE CACHE (35h), which waits for 300 blocks at 300 blocks/s, so about 1 s.
  ASSERT_EQ(std::sscanf(lines[4].c_str(), "%lf +%lf 35", &at, &took), 2) << lines[4];
  EXPECT_NEAR(took, 1.0, 0.02) << lines[4];
}

TEST_F(Scenario, DriveWithoutUnderrunProtectionIgnoresBufe) {
  TRecorderOptions o;
  o.BufSupported = false;
  Load("cd-r-80", o);
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0, false, /*bufe=*/true));
  // MODE SENSE(10) page 05h, current values.
  auto page = In({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
  EXPECT_EQ(page.Data[10] & 0x40, 0) << "BUFE did not stick";
  // Page control 01b (45h) asks for the changeable-bits mask.
  auto mask = In({0x5A, 0, 0x45, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
  EXPECT_EQ(mask.Data[10] & 0x40, 0) << "and is not changeable";
  WriteRun(0, 640, 32);
  Clock->Advance(60);
  // The stall from the underrun test still fails without BUFE.
  EXPECT_SENSE(Write(640, 32), "03/0C/09");
}

INSTANTIATE_TEST_SUITE_P(Buffer, Underrun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithBufe" : "WithoutBufe"; });

TEST_F(Scenario, FastHostBlocksOnAFullBuffer) {
  Load("dvd+r");
  const double before = Clock->Now();
  // 4096 * 2048 bytes = 8 MiB.
  WriteRun(0, 4096, 32);  // 8 MiB into a 2 MiB buffer at 16x
  const double spent = Clock->Now() - before;
  // 8 MiB - 2 MiB at 22160 kB/s is about 0.28 s; the OPC delay of 2 s comes first.
  EXPECT_GT(spent, 2.0);
  EXPECT_LT(spent, 3.0);
  // READ BUFFER CAPACITY: buffer length minus blank length is the fill, which must not exceed 2
  // MiB.
  auto cap = In({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
  EXPECT_LE(cap.Be32(4) - cap.Be32(8), 2u << 20);
}

TEST_F(Scenario, FastHostRetriesOnPioneerStyleNotReady) {
  TRecorderOptions o;
  o.FullBuffer = TFullBufferPolicy::NotReady;
  Load("dvd+r", o);
  int notReady = 0;
  for (int32_t lba = 0; lba < 4096;) {
    auto r = Write(lba, 32);
    // With this policy, a full buffer returns 02/04/08 instead of blocking; the host waits 50 ms
    // and resends the same LBA, since lba only advances on GOOD.
    if (SenseText(r) == "02/04/08") {
      ++notReady;
      Clock->Advance(0.05);
      continue;
    }
    ASSERT_GOOD(r);
    lba += 32;
  }
  EXPECT_GT(notReady, 0);
  EXPECT_EQ(NextWritable(), 4096u);
}

TEST_F(Scenario, EjectReinsertAppend) {
  const std::string dir = ::testing::TempDir() + "/vr-eject-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::string error;
  // Built by hand instead of with Load so the disc lives in a folder that outlasts the drive.
  Drive = std::make_unique<TVirtualRecorder>(TRecorderOptions{}, Clock);
  Drive->Insert(TDiscMedia::CreateInFolder(dir, "cd-r-80", error));
  Clock->Advance(10);
  for (int i = 0; i < 3; ++i) Tur();
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 3));
  WriteRun(0, 300, 30, 0x31);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(2));
  // START STOP UNIT with LoEj set and Start clear ejects; afterwards polls get 3A/02.
  ASSERT_GOOD(None({0x1B, 0, 0, 0, 0x02, 0}));  // eject
  EXPECT_SENSE(Tur(), "02/3A/02");
  auto disc = Drive->Eject();
  disc.reset();  // releases the folder

  // A second drive (or a later process) loads the folder and appends.
  auto reloaded = TDiscMedia::OpenFolder(dir, error);
  ASSERT_TRUE(reloaded) << error;
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "02/3A/02");
  Drive = std::make_unique<TVirtualRecorder>(TRecorderOptions{}, Clock);
  Drive->Insert(std::move(reloaded));
  Clock->Advance(10);
  // A new drive first reports the 29/00 attention, and only the second poll is GOOD.
  EXPECT_SENSE(Tur(), "06/29/00");
  EXPECT_SENSE(Tur(), "GOOD");
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0));
  // The NWA comes back from the saved state: session 1 ended with its close at 11702.
  EXPECT_EQ(NextWritable(), 11702u);
  WriteRun(11702, 300, 30, 0x32);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(2));
  EXPECT_EQ(DiscInfo().Data[2], 0x0E);
  Drive.reset();
  // Both sessions' data sit at their LBAs in the image.
  auto check = TDiscMedia::OpenFolder(dir, error);
  ASSERT_TRUE(check) << error;
  std::vector<uint8_t> b(2048);
  // LBA 299 is the last block of session 1, written with fill 31h.
  ASSERT_TRUE(check->ReadBlocks(299, b.data(), 1));
  EXPECT_EQ(b[0], 0x31);
  ASSERT_TRUE(check->ReadBlocks(11702, b.data(), 1));
  EXPECT_EQ(b[0], 0x32);
  EXPECT_EQ(check->State.Sessions.size(), 2u);
  EXPECT_TRUE(check->State.Finalized);
  std::filesystem::remove_all(dir);
}

TEST_F(Scenario, CdTestWriteLeavesTheDiscUnchanged) {
  Load("cd-r-80");
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0, /*test=*/true));
  WriteRun(0, 300, 30);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(2));
  auto di = DiscInfo();
  // A CD test write is honoured, so the disc stays blank and nothing is readable.
  EXPECT_EQ(di.Data[2], 0x00) << "still blank after a test write";
  EXPECT_EQ(NextWritable(), 0u);
  EXPECT_SENSE(Read(0, 1).Result, "05/21/00");
  Drive->WithDisc([](TDiscMedia* d) {
    std::vector<uint8_t> b(2048, 0xEE);
    EXPECT_TRUE(d->ReadBlocks(10, b.data(), 1));
    // WriteRun's default fill is 5Ah, so a 0 here means the image never saw the write.
    EXPECT_EQ(b[0], 0) << "nothing reached the image";
    return 0;
  });
}

TEST_F(Scenario, RomDiscFromAnIsoFile) {
  const std::string iso = ::testing::TempDir() + "/vr-rom-" + std::to_string(::getpid()) + ".iso";
  {
    std::vector<char> data(40 * 2048, 0);
    // Every byte of block i equals i, so reading block 17 yields 17.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i / 2048);
    FILE* f = std::fopen(iso.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  Load("dvd-rom:" + iso);
  // The reads below run after the image file has been removed.
  std::remove(iso.c_str());
  auto di = DiscInfo();
  EXPECT_EQ(di.Data[2] & 0x03, 0x02) << "ROM discs are complete";
  EXPECT_EQ(In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Be32(0), 39u);
  EXPECT_EQ(Read(17, 1).Data[0], 17);
  EXPECT_SENSE(Read(40, 1).Result, "05/21/00");
  // A ROM disc refuses writes with 30/05.
  EXPECT_SENSE(Write(40, 16), "05/30/05");
  auto toc = In({0x43, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 20);
  ASSERT_GOOD(toc.Result);
  EXPECT_EQ(toc.Be32(16), 40u) << "lead-out after the image";
  auto cfg = In({0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
  // GET CONFIGURATION bytes 6–7 are the current profile.
  EXPECT_EQ(cfg.Be16(6), 0x0010);
}

TEST_F(Scenario, RemovedMidWriteLosesTheBufferedData) {
  const std::string dir = ::testing::TempDir() + "/vr-remove-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::string error;
  Drive = std::make_unique<TVirtualRecorder>(TRecorderOptions{}, Clock);
  Drive->Insert(TDiscMedia::CreateInFolder(dir, "dvd+r", error));
  Clock->Advance(10);
  for (int i = 0; i < 3; ++i) Tur();
  TFaultRule rule;
  // The fifth WRITE(10) removes the medium, so four 16-block writes succeed and the fifth fails
  // with 3A/00.
  ASSERT_TRUE(ParseFaultRule("opcode=2A nth=5 -> remove_medium", rule, error)) << error;
  Drive->AddFault(rule);
  for (int32_t lba = 0; lba < 64; lba += 16) ASSERT_GOOD(Write(lba, 16, 2048, 0x44));
  EXPECT_SENSE(Write(64, 16), "02/3A/00");
  Drive.reset();
  auto disc = TDiscMedia::OpenFolder(dir, error);
  ASSERT_TRUE(disc) << error;
  EXPECT_TRUE(disc->State.Invisible.Damaged);
  // The state counts 64 blocks, yet block 10 reads as 0.
  EXPECT_EQ(disc->State.Invisible.Recorded, 64u);
  EXPECT_EQ(disc->State.Status(), TDiscStatus::Appendable);
  std::vector<uint8_t> b(2048, 0xEE);
  ASSERT_TRUE(disc->ReadBlocks(10, b.data(), 1));
  EXPECT_EQ(b[0], 0) << "blocks still in the drive buffer never reached the disc";
  std::filesystem::remove_all(dir);
}

TEST_F(Scenario, DvdGapsAreTheDrivesAndStayWithTheDisc) {
  TRecorderOptions o;
  o.DvdPlusClosureGap = 4096;
  Load("dvd+r", o);
  WriteRun(0, 32);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(2));
  EXPECT_EQ(NextWritable(), 32u + 4096u);
  auto disc = Drive->Eject();
  // Another drive with another habit sees the gap that was written.
  TRecorderOptions other;
  other.DvdPlusClosureGap = 1024;
  Drive = std::make_unique<TVirtualRecorder>(other, Clock);
  Drive->Insert(std::move(disc));
  Clock->Advance(10);
  for (int i = 0; i < 3; ++i) Tur();
  // The gap comes from the disc's saved state, so the second drive's 1024 setting does not change
  // the NWA.
  EXPECT_EQ(NextWritable(), 32u + 4096u);
}

TEST_F(Scenario, SpeedRoundsDownAndIsCheckedAgainstGetPerformance) {
  Load("cd-r-80");
  auto speedOf = [&] {
    auto page = In({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
    // Bytes 28–29 of page 2Ah, after the 8-byte header.
    return page.Be16(8 + 28);
  };
  // 0BB8h = 3000 kB/s.
  ASSERT_GOOD(None({0xBB, 0, 0xFF, 0xFF, 0x0B, 0xB8, 0, 0, 0, 0, 0, 0}));  // 3000 kB/s
  // 2822 is 16 * 176.4 rounded down.
  EXPECT_EQ(speedOf(), 2822) << "rounded down to 16x";
  bool linted = false;
  for (const auto& e : Drive->Lint()) linted |= e.Kind == TLintKind::SpeedNotFromPerformance;
  EXPECT_TRUE(linted) << "3000 kB/s is no speed the drive offered";
  const size_t before = Drive->Lint().size();
  // GET PERFORMANCE type 3 (write speed) with up to 16 descriptors; after this, the 1764 request
  // adds no lint.
  ASSERT_GOOD(In({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 16, 3, 0}, 264).Result);
  // 06E4h = 1764.
  ASSERT_GOOD(None({0xBB, 0, 0xFF, 0xFF, 0x06, 0xE4, 0, 0, 0, 0, 0, 0}));  // 1764 + a few, as libburn asks
  EXPECT_EQ(speedOf(), 1764);
  EXPECT_EQ(Drive->Lint().size(), before);
  ASSERT_GOOD(None({0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
  // 8467 is 48 * 176.4 rounded down.
  EXPECT_EQ(speedOf(), 8467) << "FFFFh is the maximum";
}

TEST_F(Scenario, LongOperationsReportProgressWhilePolled) {
  Load("cd-r-80");
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 3));
  // 02C2h = 706 kB/s.
  ASSERT_GOOD(None({0xBB, 0, 0xFF, 0xFF, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}));  // 4x: 300 blocks/s
  WriteRun(0, 300, 30);
  // An immediate SYNC returns at once; the flush shows up in the following polls as 02/04/08 with
  // a rising progress value.
  ASSERT_GOOD(Sync(true));
  auto poll = Tur();
  EXPECT_SENSE(poll, "02/04/08") << "flushing after an immediate SYNCHRONIZE CACHE";
  ASSERT_TRUE(poll.Sense.Progress.has_value());
  const uint16_t first = *poll.Sense.Progress;
  Clock->Advance(1.5);
  poll = Tur();
  EXPECT_SENSE(poll, "02/04/08");
  EXPECT_GT(*poll.Sense.Progress, first);
  // After another 5 s the 300-block flush has long finished.
  Clock->Advance(5);
  EXPECT_GOOD(Tur());
  ASSERT_GOOD(Close(2, 0, true));
  // (6750 + 4500) / 300 = 37.5 s, so the disc is still busy at 36 s and done at 38 s.
  EXPECT_SENSE(Tur(), "02/04/07") << "lead-in and lead-out take (6750 + 4500) / 300 s";
  Clock->Advance(36);
  EXPECT_SENSE(Tur(), "02/04/07");
  Clock->Advance(2);
  EXPECT_GOOD(Tur());
  // READ CD: the expected sector type must match the track.
  EXPECT_SENSE(In({0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, 2352).Result, "05/64/00");
  auto user = In({0xBE, 0x08, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, 2352);
  ASSERT_GOOD(user.Result);
  EXPECT_EQ(user.Data.size(), 2048u);
  auto raw = In({0xBE, 0x00, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}, 2352);
  ASSERT_GOOD(raw.Result);
  ASSERT_EQ(raw.Data.size(), 2352u);
  EXPECT_EQ(raw.Data[1], 0xFF) << "sync pattern";
  // LBA 0 has the header address 00:02:00.
  EXPECT_EQ(raw.Data[13], 0x02) << "header MSF 00:02:00 in BCD";
  EXPECT_EQ(raw.Data[15], 0x01) << "mode 1";
}

TEST_F(Scenario, DvdRwProfileFollowsFormatAndBlank) {
  Load("dvd-rw");
  auto profileNow = [&] { return In({0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8).Be16(6); };
  // GET EVENT STATUS NOTIFICATION, polled, for the operational change class (02h); bit 7 of byte 2
  // is NEA.
  auto operationalEvent = [&] { return In({0x4A, 1, 0, 0, 0x02, 0, 0, 0, 8, 0}, 8); };
  EXPECT_EQ(profileNow(), 0x0014);
  EXPECT_EQ(operationalEvent().Data[2] & 0x80, 0x80) << "no operational event yet";
  // Format type 15h (quick) with an immediate bit, so polls report 04/04 until the 120 s have
  // passed.
  ASSERT_GOOD(Format(2298496, 0x15 << 2, true));  // quick format to restricted overwrite
  EXPECT_SENSE(Tur(), "02/04/04");
  Clock->Advance(120);
  EXPECT_GOOD(Tur());
  EXPECT_EQ(profileNow(), 0x0013);
  auto ev = operationalEvent();
  EXPECT_EQ(ev.Data[2], 0x01);
  EXPECT_EQ(ev.Data[4], 0x02) << "operational change";
  EXPECT_EQ(ev.Be16(6), 0x0002) << "feature change";
  // READ FORMAT CAPACITIES: the low two bits of byte 8 are the descriptor type of the current
  // capacity.
  auto caps = In({0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0}, 252);
  EXPECT_EQ(caps.Data[8] & 0x03, 0x03) << "intermediate state after a quick format";
  // LBA 8 is not on a 16-block boundary.
  EXPECT_SENSE(Write(8, 16), "05/64/01") << "restricted overwrite works in 32 KiB blocks";
  ASSERT_GOOD(Write(16, 16, 2048, 0x61));
  ASSERT_GOOD(Blank(0, false));
  EXPECT_EQ(profileNow(), 0x0014);
}

TEST_F(Scenario, FormattedBdRIsAppendableWithCapacityZero) {
  Load("bd-r-25");
  // Format type 32h, waited for in place since it is not immediate.
  ASSERT_GOOD(Format(11826176, 0x32 << 2, false));
  EXPECT_EQ(DiscInfo().Data[2] & 0x03, 0x01) << "formatted but unwritten BD-R reports appendable";
  EXPECT_EQ(In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Be32(0), 0u);
  // A second format is refused with 2C/00.
  EXPECT_SENSE(Format(11826176, 0x32 << 2, false), "05/2C/00") << "spares only before the first write";
  WriteRun(0, 64, 32);
  ASSERT_GOOD(Sync());
  ASSERT_GOOD(Close(1, 1));
  ASSERT_GOOD(Close(2));
  EXPECT_EQ(In({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).Be32(0), 63u);
  EXPECT_EQ(NextWritable() % 32, 0u) << "BD tracks start on a cluster";
}

TEST_F(Scenario, StateFileNeverDescribesDataStillInTheBuffer) {
  const std::string dir = ::testing::TempDir() + "/vr-crash-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::string error;
  Drive = std::make_unique<TVirtualRecorder>(TRecorderOptions{}, Clock);
  Drive->Insert(TDiscMedia::CreateInFolder(dir, "cd-r-80", error));
  Clock->Advance(10);
  for (int i = 0; i < 3; ++i) Tur();
  // Sums "recorded" over the tracks listed in the folder's state.json.
  auto recordedOnDisk = [&] {
    std::ifstream in(dir + "/state.json");
    std::stringstream ss;
    ss << in.rdbuf();
    TJson j;
    std::string e;
    EXPECT_TRUE(TJson::Parse(ss.str(), j, e)) << e;
    int64_t n = 0;
    for (const auto& t : j["tracks"].Array()) n += t["recorded"].Int();
    return n;
  };
  ASSERT_GOOD(ModeSelectWrite(1, 4, 8, 0));
  WriteRun(0, 300, 30);
  // Immediate, so the blocks are still draining when the state file is checked.
  ASSERT_GOOD(Sync(true));  // the track is closed while its blocks still drain
  EXPECT_EQ(recordedOnDisk(), 0) << "a crash now must leave the shorter, consistent disc";
  Clock->Advance(30);
  EXPECT_GOOD(Tur());
  // 300 data blocks plus 2 run-out blocks.
  EXPECT_EQ(recordedOnDisk(), 302) << "saved once the data reached the image";
  Drive.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvane::virt::test
