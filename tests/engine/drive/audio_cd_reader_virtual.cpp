// The audio CD reader against the virtual recorder's library: audio CDs made
// from a .bin/.cue pair, with fault rules that damage sectors (C2 flags once,
// C2 flags for good) or make them unreadable (03/11/00).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "engine/drive/audio_cd_reader.h"
#include "engine/drive/scsi_device.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Checks the track-list parser, then tests the audio CD reader end to end against the virtual
// recorder library. A suite fixture writes one seeded .bin/.cue disc and six drive letters, A to
// F, each with its own fault rules. It initialises one shared TSCSIDevice on that library. Each
// test picks a drive with Select, builds a TAudioCdReader on the device and compares what it reads
// with the bytes written to the .bin. The parser cases accept single tracks 1 to 99 and ascending
// ranges, and refuse zero, 100, reversed, repeated, descending, empty and malformed lists with an
// error text.
TEST(TrackList, ParsesNumbersAndRanges) {
  struct TCase {
    const char* Text;
    std::vector<uint8_t> Tracks;  // empty: refused
  } cases[] = {
      {"3", {3}},   {"1,4-6", {1, 4, 5, 6}},
      {"99", {99}}, {"2-2", {2}},
      {"0", {}},    {"100", {}},
      {"5-3", {}},  {"1,1", {}},
      {"3,2", {}},  {"1,", {}},
      {"a", {}},    {"", {}},
      {"1-", {}},   {"1 2", {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    const bool ok = ParseTrackList(c.Text, out, error);
    // Success is judged by the expected list, so a case with an empty list must fail and leave out
    // empty; no accepted input may yield zero tracks.
    EXPECT_EQ(ok, !c.Tracks.empty()) << c.Text;
    EXPECT_EQ(out, c.Tracks) << c.Text;
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.Text;
    }
  }
}

// Bytes in one raw audio sector; the .bin size, the Audio offsets and the WAVE size checks all
// count in these units.
constexpr uint32_t kRaw = 2352;

class AudioCdReader : public ::testing::Test {
 protected:
  // Runs once for every AudioCdReader test; the directory carries the process id, and any leftover
  // from an earlier run is removed before it is recreated.
  static void SetUpTestSuite() {
    Dir = new fs::path(fs::path(::testing::TempDir()) / ("drive-audiocd-" + std::to_string(::getpid())));
    fs::remove_all(*Dir);
    fs::create_directories(*Dir);
    // Two tracks of seeded sound: LBA 0-374 and, after a 2-second pause, 525-824.
    Bin = new std::string(static_cast<size_t>(150 + 375 + 150 + 300) * kRaw, '\0');
    // The buffer is 975 sectors, 2,293,200 bytes, so a file position is always LBA plus 150; the
    // fixed seed gives the same bytes each run, and the pause is random too, so a misplaced sector
    // cannot compare equal.
    std::mt19937 rng(5);
    for (auto& c : *Bin) c = static_cast<char>(rng());
    std::ofstream(*Dir / "cd.bin", std::ios::binary) << *Bin;
    // INDEX times are file positions in 75-frame seconds: track 2's INDEX 01 at 00:09:00 is frame
    // 675, which is LBA 525 once the 150-frame lead is taken off.
    std::ofstream(*Dir / "cd.cue")
        << "CATALOG 4006381333931\nFILE \"cd.bin\" BINARY\n"
           "TRACK 01 AUDIO\nISRC USABC2400001\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n"
           "TRACK 02 AUDIO\nINDEX 00 00:07:00\nINDEX 01 00:09:00\n";
    // B flags LBA 100 and 600 with C2 on the first read only, C fails 200-201 as a medium error, D
    // flags 300 on every read, E answers 600 with medium not present, F refuses opcode 42, READ
    // SUB-CHANNEL.
    const std::pair<char, const char*> drives[] = {
        {'A', ""},
        {'B', "opcode=BE lba=100-100 nth=1 -> c2\nopcode=BE lba=600-600 nth=1 -> c2\n"},
        {'C', "opcode=BE lba=200-201 -> sense 03/11/00\n"},
        {'D', "opcode=BE lba=300-300 -> c2\n"},
        {'E', "opcode=BE lba=600-600 -> sense 02/3A/00\n"},
        {'F', "opcode=42 -> sense 05/20/00\n"},
    };
    std::ofstream conf(*Dir / "drives.conf");
    int target = 0;
    // Drives get targets 0:0:0 to 0:5:0 in table order, and every drive loads the same cue sheet
    // with its own rules file.
    for (auto [letter, rules] : drives) {
      const fs::path faults = *Dir / (std::string(1, letter) + ".rules");
      std::ofstream(faults) << rules;
      conf << "[drive]\naddress = 0:" << target++ << ":0\nletter = " << letter
           << "\ndisc = memory:cd-rom:" << (*Dir / "cd.cue").string() << "\nfaults = " << faults.string()
           << "\n";
    }
    // Closing flushes the list before the environment variable points the library at it and
    // InitializeDevices, with true asking for the library, reads it.
    conf.close();
    ::setenv("NORVANE_VIRTUAL_CONFIG", (*Dir / "drives.conf").c_str(), 1);
    Device = new TSCSIDevice();
    ASSERT_TRUE(Device->InitializeDevices(true, NORVANE_VIRTUAL_ASPI_PATH, "")) << Device->LibraryError();
  }
  static void TearDownTestSuite() {
    delete Device;
    fs::remove_all(*Dir);
    delete Dir;
    delete Bin;
  }
  // Polls TEST UNIT READY up to 200 times at 10 ms, about two seconds; ReadCapabilities is
  // asserted whether or not the unit became ready.
  void Select(char letter) {
    ASSERT_TRUE(Device->SelectDriveLetter(letter)) << letter;
    for (int i = 0; i < 200 && !Device->TestUnitReady(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Device->ReadCapabilities());
  }
  // Expected sectors from first up to end, exclusive: Audio(525, 825) starts at byte 675 * 2352 of
  // the .bin.
  static std::string Audio(uint32_t first, uint32_t end) {
    return Bin->substr((first + 150) * kRaw, (end - first) * kRaw);
  }

  // Heap-held so they live across all tests of the suite and are freed only in TearDownTestSuite.
  static fs::path* Dir;
  static std::string* Bin;
  static TSCSIDevice* Device;
};
fs::path* AudioCdReader::Dir = nullptr;
std::string* AudioCdReader::Bin = nullptr;
TSCSIDevice* AudioCdReader::Device = nullptr;

TEST_F(AudioCdReader, ReadsTheTableOfContents) {
  Select('A');
  TAudioCdReader reader(*Device);
  EXPECT_TRUE(reader.C2Offered());
  TCdToc toc;
  ASSERT_TRUE(reader.ReadToc(toc)) << reader.LastError();
  ASSERT_EQ(toc.Tracks.size(), 2u);
  EXPECT_EQ(toc.Tracks[0].Start, 0u);
  // Track 1 runs up to track 2's start, so its 525 sectors are 375 of sound plus the 150-sector
  // pause.
  EXPECT_EQ(toc.Tracks[0].Length, 525u);
  EXPECT_EQ(toc.Tracks[1].Start, 525u);
  EXPECT_EQ(toc.Tracks[1].Length, 300u);
  EXPECT_TRUE(toc.Tracks[1].Audio());
  // 975 file sectors minus the 150-sector lead.
  EXPECT_EQ(toc.LeadOut, 825u);
}

// The catalogue number and the ISRCs the disc carries; a drive that
// refuses READ SUB-CHANNEL gives none. This disc has no CD-Text.
TEST_F(AudioCdReader, ReadsTheCatalogueNumberAndIsrcs) {
  Select('A');
  TAudioCdReader reader(*Device);
  EXPECT_EQ(reader.ReadMcn(), "4006381333931");
  EXPECT_EQ(reader.ReadIsrc(1), "USABC2400001");
  EXPECT_EQ(reader.ReadIsrc(2), "");
  EXPECT_TRUE(reader.ReadCdTextPacks().empty());
  // F rejects READ SUB-CHANNEL, so the catalogue number and the ISRC come back empty rather than
  // as an error.
  Select('F');
  TAudioCdReader refused(*Device);
  EXPECT_EQ(refused.ReadMcn(), "");
  EXPECT_EQ(refused.ReadIsrc(1), "");
}

// Each track is read whole into a WAVE file, or, when a sector stays
// unreadable, no file is left and the report names every bad sector.
TEST_F(AudioCdReader, ReadsTracksReReadsC2AndReportsUnreadableSectors) {
  struct TCase {
    char Drive;
    const char* What;
    std::vector<uint32_t> Unreadable[2];  // per track
    // Sectors of that track that came back flagged; drive D shows a sector flagged on every read
    // counted here and also listed as unreadable.
    uint32_t C2Flagged[2];
  } cases[] = {
      {'A', "a clean disc", {{}, {}}, {0, 0}},
      {'B', "C2 flags once: the sector is read again, clean", {{}, {}}, {1, 1}},
      {'C', "a medium error on two sectors", {{200, 201}, {}}, {0, 0}},
      {'D', "C2 flags on every read", {{300}, {}}, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Select(c.Drive);
    TAudioCdReader reader(*Device);
    TCdToc toc;
    ASSERT_TRUE(reader.ReadToc(toc)) << reader.LastError();
    for (size_t i = 0; i < 2; ++i) {
      const fs::path wave = *Dir / (std::string(1, c.Drive) + std::to_string(i) + ".wav");
      TCdReadReport report;
      std::string error;
      // The report is filled even when the call fails, so it is checked before ok.
      const bool ok = ExtractTrackToWave(reader, toc.Tracks[i], wave.string(), nullptr, report, error);
      EXPECT_EQ(report.Unreadable, c.Unreadable[i]) << "track " << i + 1;
      EXPECT_EQ(report.C2Flagged, c.C2Flagged[i]) << "track " << i + 1;
      if (!c.Unreadable[i].empty()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("unreadable"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(wave)) << "no file of made-up sound";
        continue;
      }
      ASSERT_TRUE(ok) << error;
      std::ifstream in(wave, std::ios::binary);
      const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const uint32_t start = toc.Tracks[i].Start, end = start + toc.Tracks[i].Length;
      // A 44-byte header, then the raw sectors: track 2 gives 44 + 300 * 2352 = 705,644 bytes.
      ASSERT_EQ(file.size(), 44 + (end - start) * kRaw);
      EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
      EXPECT_TRUE(file.compare(44, std::string::npos, Audio(start, end)) == 0) << "the audio, bit for bit";
    }
  }
}

// A drive that stops answering (the medium gone) ends the read with the
// drive's reason rather than a list of unreadable sectors.
TEST_F(AudioCdReader, StopsWhenTheDriveStopsAnswering) {
  Select('E');
  TAudioCdReader reader(*Device);
  TCdToc toc;
  ASSERT_TRUE(reader.ReadToc(toc)) << reader.LastError();
  TCdReadReport report;
  std::vector<uint8_t> out(300 * kRaw);
  // LBA 600 lies inside this read of track 2; the not-ready sense ends it with no unreadable list
  // and the reason in LastError.
  EXPECT_FALSE(reader.ReadSectors(525, 300, out.data(), report));
  EXPECT_TRUE(report.Unreadable.empty());
  EXPECT_FALSE(reader.LastError().empty());
}

}  // namespace
}  // namespace norvane
