// Real burning programs we did not write, through the preload shim: each
// burns onto a virtual disc, and what the disc folder holds is read back
// with independent readers (xorriso, isoinfo) and compared with the source.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "virtual/disc_media.h"

namespace norvane::virt::test {
namespace {

namespace fs = std::filesystem;

// `command -v` exits 0 only when the shell finds the program. Its output is discarded.
bool Have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty string, because the failed filebuf inserts nothing.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The address-sanitizer build preloads a shim built without instrumentation;
// the thread-sanitizer build's shim carries its runtime, which programs
// built without it cannot load.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
// When false, REQUIRE_PROGRAM skips only for programs that are not installed.
constexpr bool kSanitized = false;
#endif

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, so runs in separate processes do not share it. It is
    // removed first so leftovers from an earlier run cannot be compared.
    root_ = fs::path(::testing::TempDir()) / ("vr-real-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "src" / "sub");
    // A small tree: odd sizes, a nested folder, an empty file.
    std::mt19937 rng(42);
    const size_t sizes[] = {1, 2048, 300001, 700003};
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::string data(sizes[i], '\0');
      for (auto& c : data) c = static_cast<char>(rng());
      std::ofstream(root_ / "src" / ("file" + std::to_string(i) + ".bin"), std::ios::binary) << data;
    }
    std::ofstream(root_ / "src" / "sub" / "notes.txt") << "virtual recorder\n";
    std::ofstream(root_ / "src" / "sub" / "empty");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs a shell command with the shim preloaded and one drive at /dev/sr7
  // holding a new disc of `templateName` in `disc`.
  int Burn(const std::string& templateName, const std::string& command, const std::string& disc = "disc") {
    // The variables apply only to the command that follows, inside the shell started by
    // std::system. Paths are single-quoted so spaces in them survive.
    const std::string env = "NORVANE_VIRTUAL_DISC='" + (root_ / disc).string() +
                            "' NORVANE_VIRTUAL_TEMPLATE='" + templateName +
                            "' NORVANE_VIRTUAL_NODE=/dev/sr7 LD_PRELOAD='" + NORVANE_VIRTUAL_SHIM_PATH + "' ";
    const std::string log = (root_ / "log.txt").string();
    // The command runs from root_, so relative names such as "src" and "w.iso" resolve there. All
    // of its output goes to log.txt, which is attached to the failure on a nonzero status.
    const int rc =
        std::system(("cd '" + root_.string() + "' && " + env + command + " >'" + log + "' 2>&1").c_str());
    if (rc != 0) ADD_FAILURE() << command << "\n" << ReadFile(log);
    return rc;
  }

  // Extracts an ISO image with xorriso and compares every file with the source.
  void ExpectTreeEqualsSource(const fs::path& image, const std::string& loadOption = "") {
    const fs::path out = root_ / "out";
    // Removing out first keeps a previous extraction from satisfying the existence checks below.
    fs::remove_all(out);
    // loadOption goes in before -extract; the session tests pass "-load sbsector N" there to read
    // the tree starting at block N.
    const std::string cmd = "xorriso -osirrox on -indev stdio:'" + image.string() + "' " + loadOption +
                            " -extract / '" + out.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    size_t compared = 0;
    // Walks the source tree, so each regular file under src must appear at the same relative path
    // with the same bytes.
    for (const auto& e : fs::recursive_directory_iterator(root_ / "src")) {
      if (!e.is_regular_file()) continue;
      const fs::path rel = fs::relative(e.path(), root_ / "src");
      ASSERT_TRUE(fs::exists(out / rel)) << rel;
      EXPECT_EQ(ReadFile(out / rel), ReadFile(e.path())) << rel;
      ++compared;
    }
    EXPECT_EQ(compared, 6u);
    // isoinfo is optional, and its check runs only when it is installed.
    if (Have("isoinfo")) {
      const std::string info = "isoinfo -d -i '" + image.string() + "' | grep -q 'ISO 9660'";
      EXPECT_EQ(std::system(info.c_str()), 0) << "isoinfo does not see an ISO 9660 volume";
    }
  }

  // The ISO is written into the disc folder itself. The path is returned even when opening or
  // exporting failed, so the extraction that follows fails as well.
  fs::path ExportLastSession(const std::string& disc = "disc") {
    std::string error;
    auto m = TDiscMedia::OpenFolder((root_ / disc).string(), error);
    EXPECT_TRUE(m) << error;
    const fs::path iso = root_ / disc / "last-session.iso";
    if (m) {
      EXPECT_TRUE(m->ExportLastSession(iso.string(), error)) << error;
    }
    return iso;
  }

  TDiscState State(const std::string& disc = "disc") {
    std::string error;
    auto m = TDiscMedia::OpenFolder((root_ / disc).string(), error);
    EXPECT_TRUE(m) << error;
    // Returns an empty state after a non-fatal failure, so the caller's field checks still run and
    // fail visibly.
    return m ? m->State : TDiscState{};
  }

  fs::path root_;
};

// p must be a string literal, since it is joined to adjacent literals. The expansion is two if
// statements with the final semicolon left to the caller, so it belongs at the top of a test body
// and not under an unbraced if.
#define REQUIRE_PROGRAM(p)                                                                     \
  if (kSanitized) GTEST_SKIP() << "the shim of a sanitizer build cannot be preloaded into " p; \
  if (!Have(p))                                                                                \
  GTEST_SKIP() << p " is not installed; install it (scripts/packages/virtual.list) to run this test"

// The kernel semantics the shim copies, checked from a program of our own
// that runs with the shim preloaded.
TEST_F(RealProgram, ShimKeepsTheKernelsRules) {
  const fs::path config = root_ / "probe.conf";
  // Two drives at /dev/sr7 and /dev/sr8. Only the first has a disc, an in-memory CD-R.
  std::ofstream(config) << "[drive]\naddress = 1:3:0\nnode = /dev/sr7\ndisc = memory:cd-r-80\n"
                           "[drive]\naddress = 1:4:0\nnode = /dev/sr8\n";
  const std::string log = (root_ / "probe.txt").string();
  // Under a sanitizer the probe carries the runtime itself, loaded after the
  // preloaded shim.
  const std::string sanitizer = "ASAN_OPTIONS=verify_asan_link_order=0 ";
  // Unlike Burn, this selects the drives through NORVANE_VIRTUAL_CONFIG instead of DISC, TEMPLATE
  // and NODE. The probe's exit status decides the test, and its output is shown on failure.
  const std::string cmd = sanitizer + "NORVANE_VIRTUAL_CONFIG='" + config.string() + "' LD_PRELOAD='" +
                          NORVANE_VIRTUAL_SHIM_PATH + "' '" + NORVANE_VIRTUAL_SHIM_PROBE + "' >'" + log +
                          "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(log);
}

struct TXorrisoCase {
  const char* Name;
  const char* Template;
  const char* Options;
  // The expected Finalized flag of the disc state after the burn.
  bool Finalized;
};

void PrintTo(const TXorrisoCase& c, std::ostream* os) { *os << c.Name; }

class XorrisoBurn : public RealProgram, public ::testing::WithParamInterface<TXorrisoCase> {};

TEST_P(XorrisoBurn, BurnsAndReadsBack) {
  REQUIRE_PROGRAM("xorriso");
  const auto& c = GetParam();
  // Every case maps src to the disc root and commits once. The case's options decide write type
  // and closing.
  ASSERT_EQ(Burn(c.Template, std::string("xorriso -outdev /dev/sr7 -map src / ") + c.Options + " -commit"),
            0);
  ExpectTreeEqualsSource(ExportLastSession());
  EXPECT_EQ(State().Finalized, c.Finalized);
}

const TXorrisoCase kXorrisoCases[] = {
    {"CdRSao", "cd-r-80", "-close on -write_type sao", true},
    {"CdRTao", "cd-r-80", "-close off -write_type tao", false},
    {"DvdPlusR", "dvd+r", "-close on", true},
    {"DvdPlusRw", "dvd+rw", "", false},
    {"BdR", "bd-r-25", "-close off", false},
    {"DvdR", "dvd-r", "-close on", true},
};

INSTANTIATE_TEST_SUITE_P(Shim, XorrisoBurn, ::testing::ValuesIn(kXorrisoCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RealProgram, XorrisoAppendsASecondCdSession) {
  REQUIRE_PROGRAM("xorriso");
  // Both burns use the same disc folder. The first maps only src/sub with the disc left open, and
  // the second appends all of src.
  ASSERT_EQ(Burn("cd-r-80", "xorriso -outdev /dev/sr7 -map src/sub /sub -close off -write_type tao -commit"),
            0);
  ASSERT_EQ(Burn("cd-r-80", "xorriso -dev /dev/sr7 -map src / -close off -commit"), 0);
  const TDiscState s = State();
  ASSERT_EQ(s.Sessions.size(), 2u);
  const TTrack* second = s.TrackByNumber(s.Sessions[1].FirstTrack);
  ASSERT_TRUE(second);
  // The second session's first track must start exactly 11400 blocks after the first session's
  // lead-out start.
  EXPECT_EQ(second->Start, s.Sessions[0].LeadOutStart + 11400);
  // The second session refers to the first by absolute addresses: read the whole image at its start.
  ExpectTreeEqualsSource(root_ / "disc" / "disc.img", "-load sbsector " + std::to_string(second->Start));
}

// A 44-byte WAVE header and `frames` stereo 16-bit samples of a seeded pattern.
std::string MakeWave(uint32_t frames, uint32_t seed) {
  // Four bytes per frame (two channels of 16 bits). The header holds RIFF size 36 + data, PCM
  // format 1, 2 channels, 44100 Hz, byte rate 44100 * 4 = 176400 and block align 4.
  std::string pcm(frames * 4, '\0');
  std::mt19937 rng(seed);
  for (auto& c : pcm) c = static_cast<char>(rng());
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
         le32(176400) + le16(4) + le16(16) + "data" + le32(static_cast<uint32_t>(pcm.size())) + pcm;
}

TEST_F(RealProgram, CdrdaoWritesDiscAtOnceAudio) {
  REQUIRE_PROGRAM("cdrdao");
  // Two tracks, the second after a 2-second pregap.
  const std::string a = MakeWave(588 * 400, 7), b = MakeWave(588 * 320, 8);
  std::ofstream(root_ / "a.wav", std::ios::binary) << a;
  std::ofstream(root_ / "b.wav", std::ios::binary) << b;
  std::ofstream(root_ / "a.toc") << "CD_DA\nTRACK AUDIO\nFILE \"a.wav\" 0\nTRACK AUDIO\nPREGAP 0:2:0\n"
                                    "FILE \"b.wav\" 0\n";
  ASSERT_EQ(Burn("cd-r-80", "cdrdao write -n --device /dev/sr7 --driver generic-mmc a.toc"), 0);
  const std::string bin = ReadFile(root_ / "disc" / "s01.bin");
  // 150 + 400 + 150 + 320 = 1020 sectors. Track 1's audio starts at sector 150 of the file and
  // track 2's at 150 + 400 + 150 = 700.
  ASSERT_EQ(bin.size(), (150u + 400u + 150u + 320u) * 2352u) << "from -150: pregap, track 1, pregap, track 2";
  // Compares the .bin with the WAVE from byte 44 onward, which skips its header.
  EXPECT_TRUE(bin.compare(150 * 2352, 400 * 2352, a, 44, std::string::npos) == 0)
      << "the .bin holds the first WAVE's data bit for bit";
  EXPECT_TRUE(bin.compare(700 * 2352, 320 * 2352, b, 44, std::string::npos) == 0) << "and the second's";
  const TDiscState s = State();
  EXPECT_TRUE(s.Finalized);
  ASSERT_EQ(s.Tracks.size(), 2u);
  EXPECT_TRUE(s.Tracks[0].Audio);
  // Track 2 starts at LBA 550: track 1's 400 sectors plus the 150-sector pregap.
  EXPECT_EQ(s.Tracks[1].Start, 550);
  // cdrdao itself reads the session's cue sheet back.
  const std::string toc = (root_ / "toc.txt").string();
  ASSERT_EQ(
      std::system(
          ("cd '" + (root_ / "disc").string() + "' && cdrdao show-toc s01.cue >'" + toc + "' 2>&1").c_str()),
      0);
  const std::string shown = ReadFile(toc);
  EXPECT_NE(shown.find("TRACK  2"), std::string::npos) << shown;
  EXPECT_NE(shown.find("PREGAP 00:02:00(   150)"), std::string::npos) << shown;
  // 00:13:45 is 13 * 75 + 45 = 1020 frames, the full length of the .bin.
  EXPECT_NE(shown.find("END    00:13:45(  1020)"), std::string::npos) << shown;
}

TEST_F(RealProgram, WodimWritesADataCdTrackAtOnce) {
  REQUIRE_PROGRAM("wodim");
  REQUIRE_PROGRAM("xorriso");
  ASSERT_EQ(
      std::system(("cd '" + root_.string() + "' && xorriso -as mkisofs -quiet -R -J -o w.iso src").c_str()),
      0);
  ASSERT_EQ(Burn("cd-r-80", "wodim -v dev=/dev/sr7 gracetime=2 -tao -data w.iso"), 0);
  const std::string iso = ReadFile(root_ / "w.iso");
  const std::string img = ReadFile(root_ / "disc" / "disc.img");
  // The disc image may be longer than the ISO, but it must begin with the ISO byte for byte.
  ASSERT_GE(img.size(), iso.size());
  EXPECT_TRUE(img.compare(0, iso.size(), iso) == 0);
  const TDiscState s = State();
  ASSERT_EQ(s.Tracks.size(), 1u);
  EXPECT_EQ(s.Tracks[0].RunOut, 2u) << "a TAO track ends with two run-out blocks";
  ExpectTreeEqualsSource(ExportLastSession());
}

TEST_F(RealProgram, CdrskinDummyBurnLeavesTheDiscBlankAndARealOneAppendable) {
  REQUIRE_PROGRAM("cdrskin");
  REQUIRE_PROGRAM("xorriso");
  ASSERT_EQ(
      std::system(("cd '" + root_.string() + "' && xorriso -as mkisofs -quiet -R -J -o w.iso src").c_str()),
      0);
  // -dummy asks for a test write. gracetime=0 keeps the countdown before burning out of the test's
  // time.
  ASSERT_EQ(Burn("cd-r-80", "cdrskin dev=/dev/sr7 -dummy -tao gracetime=0 w.iso"), 0);
  TDiscState s = State();
  EXPECT_TRUE(s.Tracks.empty()) << "a test write leaves the disc as it was";
  EXPECT_EQ(s.Status(), TDiscStatus::Blank);
  // The same folder is burned for real with -multi, which has to give exactly one track on a disc
  // that stays appendable.
  ASSERT_EQ(Burn("cd-r-80", "cdrskin dev=/dev/sr7 -tao -multi gracetime=0 w.iso"), 0);
  s = State();
  ASSERT_EQ(s.Tracks.size(), 1u);
  EXPECT_EQ(s.Status(), TDiscStatus::Appendable) << "-multi keeps the disc open";
  ExpectTreeEqualsSource(ExportLastSession());
}

struct TGrowisofsCase {
  const char* Name;
  const char* Template;
};

void PrintTo(const TGrowisofsCase& c, std::ostream* os) { *os << c.Name; }

class GrowisofsBurn : public RealProgram, public ::testing::WithParamInterface<TGrowisofsCase> {};

// growisofs forks a helper of itself that checks the node across processes,
// runs genisoimage into a pipe, and re-executes itself to reload the tray.
TEST_P(GrowisofsBurn, BurnsAnInitialSession) {
  REQUIRE_PROGRAM("growisofs");
  REQUIRE_PROGRAM("genisoimage");
  REQUIRE_PROGRAM("xorriso");
  // A fresh folder is used per case. growisofs builds the image itself with genisoimage, which is
  // why both programs are required.
  ASSERT_EQ(Burn(GetParam().Template, "growisofs -Z /dev/sr7 -quiet -R -J src"), 0);
  ExpectTreeEqualsSource(ExportLastSession());
}

const TGrowisofsCase kGrowisofsCases[] = {
    {"DvdPlusR", "dvd+r"}, {"DvdPlusRw", "dvd+rw"}, {"DvdR", "dvd-r"}, {"BdR", "bd-r-25"}};

INSTANTIATE_TEST_SUITE_P(Shim, GrowisofsBurn, ::testing::ValuesIn(kGrowisofsCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RealProgram, GrowisofsAppendsASessionReadingTheOldOneThroughTheNode) {
  REQUIRE_PROGRAM("growisofs");
  REQUIRE_PROGRAM("genisoimage");
  REQUIRE_PROGRAM("xorriso");
  ASSERT_EQ(Burn("dvd+r", "growisofs -Z /dev/sr7 -quiet -R -J src/sub"), 0);
  // -M: its genisoimage child reads the first session through /dev/fd/N of the node.
  ASSERT_EQ(Burn("dvd+r", "growisofs -M /dev/sr7 -quiet -R -J src"), 0);
  const TDiscState s = State();
  ASSERT_EQ(s.Sessions.size(), 2u);
  const TTrack* second = s.TrackByNumber(s.Sessions[1].FirstTrack);
  ASSERT_TRUE(second);
  ExpectTreeEqualsSource(root_ / "disc" / "disc.img", "-load sbsector " + std::to_string(second->Start));
  // The first session mapped src/sub to the root, so notes.txt sits at the root of the merged
  // tree.
  EXPECT_EQ(ReadFile(root_ / "out" / "notes.txt"), ReadFile(root_ / "src" / "sub" / "notes.txt"))
      << "the first session's file is in the merged tree";
}

}  // namespace
}  // namespace norvane::virt::test

namespace norvane::virt::test {
namespace {

// Audio readers (libcdio's cd-info, cdparanoia, cdrdao) on an audio CD made
// from a .bin/.cue pair as our CD-R records them: the .bin from -150, a
// 2-second pause before each track, a catalogue number.
class AudioReader : public RealProgram {
 protected:
  void SetUp() override {
    RealProgram::SetUp();
    // 975 sectors of random data: 150 + 375 + 150 + 300. In the cue, times count from the file's
    // start at LBA -150, so track 1's INDEX 01 (00:02:00) is LBA 0. Track 2's INDEX 00 (00:07:00 =
    // 525 frames) is LBA 375, its INDEX 01 (00:09:00) is LBA 525, and the lead-out is LBA 825.
    bin_.resize(static_cast<size_t>(150 + 375 + 150 + 300) * 2352);
    std::mt19937 rng(11);
    for (auto& c : bin_) c = static_cast<char>(rng());
    std::ofstream(root_ / "cd.bin", std::ios::binary) << bin_;
    std::ofstream(root_ / "cd.cue") << "CATALOG 0123456789012\nFILE \"cd.bin\" BINARY\n"
                                       "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                                       "  TRACK 02 AUDIO\n    INDEX 00 00:07:00\n    INDEX 01 00:09:00\n";
    std::string error;
    // The disc folder is created from the cue by the "cd-rom:" source, before any reader runs. An
    // ASSERT failure here returns from SetUp, and GoogleTest then skips the test body.
    ASSERT_TRUE(TDiscMedia::CreateInFolder((root_ / "disc").string(), "cd-rom:" + (root_ / "cd.cue").string(),
                                           error))
        << error;
  }
  // Runs `command` with the shim preloaded and the disc at /dev/sr7; its output.
  std::string Read(const std::string& command) {
    const std::string log = (root_ / "read.txt").string();
    // NORVANE_VIRTUAL_CONFIG is set to empty, and the drive is given by DISC and NODE. Unlike
    // Burn, no template is passed, because the folder already exists.
    const std::string env = "NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" + (root_ / "disc").string() +
                            "' NORVANE_VIRTUAL_NODE=/dev/sr7 LD_PRELOAD='" + NORVANE_VIRTUAL_SHIM_PATH + "' ";
    // The reader runs in root_, so any files it writes, such as cdparanoia's .wav files and
    // cdrdao's tocs, land there.
    const int rc = std::system(("cd '" + root_.string() + "' && " + env + command + " >'" + log + "' 2>&1").c_str());
    const std::string out = ReadFile(log);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
  }
  // The audio of LBAs [first, end) as the disc holds it.
  std::string Audio(uint32_t first, uint32_t end) const {
    // Adds 150 sectors to map an LBA to its place in the .bin. For example, Audio(525, 825) is 300
    // sectors starting at byte 675 * 2352.
    return bin_.substr((first + 150) * 2352u, (end - first) * 2352u);
  }
  std::string bin_;
};

TEST_F(AudioReader, CdInfoListsTheTracksAndCatalogueNumber) {
  REQUIRE_PROGRAM("cd-info");
  const std::string out = Read("cd-info --no-header --no-device-info --no-cddb /dev/sr7");
  EXPECT_NE(out.find("Disc mode is listed as: CD-DA"), std::string::npos) << out;
  EXPECT_NE(out.find("CD-ROM Track List (1 - 2)"), std::string::npos) << out;
  EXPECT_NE(out.find("  1: 00:02:00  000000 audio"), std::string::npos) << out;
  EXPECT_NE(out.find("  2: 00:09:00  000525 audio"), std::string::npos) << out;
  // cd-info shows absolute times including the 150-frame offset: 00:13:00 is 975 frames, which is
  // LBA 825.
  EXPECT_NE(out.find("170: 00:13:00  000825 leadout"), std::string::npos) << out;
  EXPECT_NE(out.find("Media Catalog Number (MCN): 0123456789012"), std::string::npos) << out;
}

TEST_F(AudioReader, CdparanoiaRipsTheAudioBitForBit) {
  REQUIRE_PROGRAM("cdparanoia");
  const std::string out = Read("cdparanoia -d /dev/sr7 -Q");
  // cdparanoia counts track 1 from LBA 0 up to track 2's INDEX 01 at 525, so its 525 sectors
  // include the pause at 375-524.
  EXPECT_NE(out.find("  1.      525 [00:07.00]        0 [00:00.00]"), std::string::npos) << out;
  EXPECT_NE(out.find("  2.      300 [00:04.00]      525 [00:07.00]"), std::string::npos) << out;
  Read("cdparanoia -d /dev/sr7 -B");
  // A track runs to the next one's start, its pause included.
  EXPECT_EQ(ReadFile(root_ / "track01.cdda.wav").substr(44), Audio(0, 525));
  EXPECT_EQ(ReadFile(root_ / "track02.cdda.wav").substr(44), Audio(525, 825));
}

TEST_F(AudioReader, CdrdaoReadsTheTocAndTheDiscWithoutQErrors) {
  REQUIRE_PROGRAM("cdrdao");
  const std::string toc = Read("cdrdao read-toc --device /dev/sr7 --driver generic-mmc disc.toc");
  EXPECT_EQ(toc.find("CRC errors"), std::string::npos) << toc;
  EXPECT_NE(toc.find("Raw P-W sub-channel reading (audio track) is supported"), std::string::npos) << toc;
  const std::string written = ReadFile(root_ / "disc.toc");
  // Track 2 begins with its 2-second pause, found from the Q sub-channel.
  EXPECT_NE(written.find("FILE \"data.wav\" 0 00:05:00\n"), std::string::npos) << written;
  // Track 2 takes 00:06:00 = 450 frames from the data file, 150 of pause plus 300 of audio. START
  // 00:02:00 marks where the pause ends.
  EXPECT_NE(written.find("FILE \"data.wav\" 00:05:00 00:06:00\nSTART 00:02:00"), std::string::npos) << written;

  const std::string cd = Read("cdrdao read-cd --device /dev/sr7 --driver generic-mmc --datafile data.bin cd.toc");
  EXPECT_EQ(cd.find("CRC errors"), std::string::npos) << cd;
  // cdrdao's data file holds big-endian samples.
  std::string data = ReadFile(root_ / "data.bin");
  // Swapping each pair of bytes turns the big-endian samples back into the little-endian order of
  // the .bin, so all 825 sectors can be compared at once.
  for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
  EXPECT_TRUE(data == Audio(0, 825)) << data.size() << " bytes read";
}

}  // namespace
}  // namespace norvane::virt::test
