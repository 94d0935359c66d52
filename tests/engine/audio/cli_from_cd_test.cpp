// Tracks of an audio CD on the command line: convert --from-cd and
// audio --from-cd on audio CDs of the virtual recorder (made with
// `norvane-cli virtual create --template cd-rom:CUE`, or CD-Rs we wrote),
// with fault rules that damage or break sectors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

constexpr size_t kRaw = 2352;

using testing::TRun;

TRun RunShell(const std::string& command) {
  return testing::RunShell(command + " </dev/null 2>&1");
}

class CliFromCd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The .bin from -150: 2 s of silence, track 1 (375 sectors), 2 s of
    // sound that is track 2's pause, track 2 (300 sectors).
    bin_.assign((150 + 375 + 150 + 300) * kRaw, 0);
    std::mt19937 rng(3);
    for (size_t i = 150 * kRaw; i < bin_.size(); ++i) bin_[i] = static_cast<uint8_t>(rng());
    testing::WriteFile(dir_.File("cd.bin"), bin_);
    std::ofstream(dir_.File("cd.cue")) << "FILE \"cd.bin\" BINARY\n"
                                          "  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 00 00:07:00\n    INDEX 01 00:09:00\n";
    const TRun made = RunShell(std::string("'") + NORVANE_CLI_PATH + "' virtual create --template 'cd-rom:" +
                               dir_.File("cd.cue") + "' '" + dir_.File("source") + "'");
    ASSERT_EQ(made.Exit, 0) << made.Output;
    source_ = dir_.File("source");
  }
  // norvane-cli with the library, the source CD in drive V and (when
  // `target` is given) a blank CD-R in drive W; `rules` are the source's faults.
  TRun Cli(const std::string& args, const std::string& rules = "", const std::string& target = "") {
    return RunShell(Command(args, rules, target));
  }
  // The command line Cli runs; `sourceKeys` are more settings of drive V.
  std::string Command(const std::string& args, const std::string& rules = "", const std::string& target = "",
                      const std::string& sourceKeys = "") {
    std::ofstream(dir_.File("faults")) << rules;
    std::ofstream conf(dir_.File("drives.conf"));
    conf << "[drive]\naddress = 0:0:0\nletter = V\ndisc = " << source_ << "\nfaults = " << dir_.File("faults")
         << "\n" << sourceKeys;
    if (!target.empty())
      conf << "[drive]\naddress = 0:1:0\nletter = W\ndisc = " << target << "\ntemplate = cd-r-80\n";
    conf.close();
    return "NORVANE_VIRTUAL_DISC= NORVANE_VIRTUAL_CONFIG='" + dir_.File("drives.conf") + "' '" + NORVANE_CLI_PATH +
           "' " + args + " --library '" + NORVANE_VIRTUAL_ASPI_PATH + "'";
  }
  // The audio of LBAs [first, end).
  std::vector<uint8_t> Audio(size_t first, size_t end) const {
    return {bin_.begin() + (first + 150) * kRaw, bin_.begin() + (end + 150) * kRaw};
  }
  static std::vector<uint8_t> WaveData(const std::string& path) {
    std::vector<uint8_t> w = testing::ReadFile(path);
    return w.size() < 44 ? std::vector<uint8_t>{} : std::vector<uint8_t>(w.begin() + 44, w.end());
  }
  testing::TTempDir dir_;
  std::vector<uint8_t> bin_;
  std::string source_;  // the folder of the disc in drive V
};

// The INDEX 01 times of a cue sheet.
std::vector<std::string> TrackStarts(const std::string& cue) {
  std::ifstream in(cue);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> v;
  const std::regex index("INDEX 01 ([0-9:]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), index), end; it != end; ++it) v.push_back((*it)[1]);
  return v;
}

TEST_F(CliFromCd, ConvertWritesTheChosenTracksAsWaveFiles) {
  const std::string all = dir_.File("all"), second = dir_.File("second");
  const TRun r = Cli("convert --from-cd -o '" + all + "'");
  ASSERT_EQ(r.Exit, 0) << r.Output;
  EXPECT_EQ(WaveData(all + "/Track01.wav"), Audio(0, 525)) << "a track runs to the next one's start";
  EXPECT_EQ(WaveData(all + "/Track02.wav"), Audio(525, 825));
  const TRun one = Cli("convert --from-cd --drive V -o '" + second + "' 2");
  ASSERT_EQ(one.Exit, 0) << one.Output;
  EXPECT_FALSE(std::filesystem::exists(second + "/Track01.wav"));
  EXPECT_EQ(WaveData(second + "/Track02.wav"), Audio(525, 825));
  const TRun none = Cli("convert --from-cd -o '" + second + "' 3");
  EXPECT_EQ(none.Exit, 1) << none.Output;
  EXPECT_NE(none.Output.find("no track 3"), std::string::npos) << none.Output;
}

// A sector the drive cannot read is named and its track is not written; a
// sector with C2 flags is read again and comes out right.
TEST_F(CliFromCd, ConvertReportsUnreadableSectorsAndReReadsC2Errors) {
  const std::string out = dir_.File("out");
  const TRun bad = Cli("convert --from-cd -o '" + out + "'", "opcode=BE lba=200-200 -> sense 03/11/00\n");
  EXPECT_EQ(bad.Exit, 1) << bad.Output;
  EXPECT_NE(bad.Output.find("track 1 has 1 unreadable sector at LBA 200"), std::string::npos) << bad.Output;
  EXPECT_FALSE(std::filesystem::exists(out + "/Track01.wav")) << "no noise in place of the lost sector";
  EXPECT_EQ(WaveData(out + "/Track02.wav"), Audio(525, 825)) << "the other track is still read";

  const TRun flagged = Cli("convert --from-cd -o '" + out + "' 1", "opcode=BE lba=100-101 nth=1 -> c2\n");
  ASSERT_EQ(flagged.Exit, 0) << flagged.Output;
  EXPECT_NE(flagged.Output.find("2 sector(s) re-read after C2 errors"), std::string::npos) << flagged.Output;
  EXPECT_EQ(WaveData(out + "/Track01.wav"), Audio(0, 525));
}

// Ctrl-C or SIGTERM while a track is read ends the job as aborted (exit 4) and takes
// away the track's file, whose header already claims the whole track;
// tracks read before it stay.
TEST_F(CliFromCd, InterruptedReadLeavesNoUnfinishedTrack) {
  const std::string out = dir_.File("out");
  const std::string convert = Command("convert --from-cd -o '" + out + "'", "opcode=BE lba=525-825 -> delay 0.1\n",
                                      "", "clock_scale = 1\n");
  const TRun r = RunShell("(" + convert + " >'" + dir_.File("log") + "' 2>&1) & pid=$!; for i in $(seq 1 600); do [ -e '" +
                          out + "/Track02.wav' ] && break; sleep 0.05; done; sleep 0.3; kill -TERM $pid; wait $pid; echo exit=$?");
  const std::vector<uint8_t> bytes = testing::ReadFile(dir_.File("log"));
  const std::string log(bytes.begin(), bytes.end());
  EXPECT_NE(r.Output.find("exit=4"), std::string::npos) << r.Output << log;
  EXPECT_NE(log.find("stopped while reading track 2; its unfinished file was removed"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(out + "/Track02.wav"));
  EXPECT_EQ(WaveData(out + "/Track01.wav"), Audio(0, 525)) << "a track read whole is kept";
}

// A copy holds the same audio bytes at the same track starts; a source that
// cannot be read whole leaves the blank disc untouched.
TEST_F(CliFromCd, AudioCopiesTheCdToABlankDiscInAnotherDrive) {
  const std::string target = dir_.File("target");
  const TRun r = Cli("audio --from-cd --source V --drive W", "", target);
  ASSERT_EQ(r.Exit, 0) << r.Output;
  EXPECT_NE(r.Output.find("audio CD written: 2 tracks"), std::string::npos) << r.Output;
  EXPECT_EQ(testing::ReadFile(target + "/s01.bin"), bin_);
  EXPECT_EQ(TrackStarts(target + "/s01.cue"), (std::vector<std::string>{"00:02:00", "00:09:00"}));
  EXPECT_EQ(TrackStarts(target + "/s01.cue"), TrackStarts(dir_.File("source") + "/s01.cue"));

  const std::string second = dir_.File("second");
  const TRun bad =
      Cli("audio --from-cd --source V --drive W", "opcode=BE lba=700-700 -> sense 03/11/00\n", second);
  EXPECT_EQ(bad.Exit, 1) << bad.Output;
  EXPECT_NE(bad.Output.find("LBA 700"), std::string::npos) << bad.Output;
  EXPECT_NE(bad.Output.find("nothing was written"), std::string::npos) << bad.Output;
  EXPECT_FALSE(std::filesystem::exists(second + "/s01.bin"));
}

#ifdef NORVANE_VIRTUAL_SHIM_PATH

// What cdrdao reads of a virtual disc through the preload shim (`node` is
// this test's own: peers open their drive exclusively): the lines of its
// table of contents that carry the catalogue number, the ISRCs and the
// CD-Text, each after the "// Track N" it belongs to ("disc" before them).
std::vector<std::string> DiscTextLines(const std::string& node, const std::string& folder,
                                       const std::string& toc) {
  const TRun r =
      RunShell("LD_PRELOAD='" NORVANE_VIRTUAL_SHIM_PATH "' NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" +
               folder + "' NORVANE_VIRTUAL_NODE=" + node + " cdrdao read-toc --device " + node +
               " --driver generic-mmc:0x20 '" + toc + "'");
  EXPECT_EQ(r.Exit, 0) << r.Output;
  std::ifstream in(toc);
  std::vector<std::string> lines;
  std::string line, where = "disc";
  const std::regex wanted("^ *(CATALOG|ISRC|TITLE|PERFORMER|SONGWRITER) .*");
  while (std::getline(in, line)) {
    if (line.rfind("// Track ", 0) == 0) where = line.substr(3);
    if (std::regex_match(line, wanted))
      lines.push_back(where + ": " + line.substr(line.find_first_not_of(' ')));
  }
  return lines;
}

// A copy carries the source's CD-Text, catalogue number and ISRCs with its
// sound; what the options name wins over the source's. The source is a CD-R
// we wrote from tagged files; cdrdao reads both discs back.
TEST_F(CliFromCd, AudioCopyKeepsTheDiscsTextAndCodes) {
  for (const char* tool : {"ffmpeg", "cdrdao"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
  const std::string a = dir_.File("a.wav"), b = dir_.File("b.wav");
  testing::WriteFile(a, testing::MakeWave({}, testing::TestAudio(2352 * 400, 21)));
  testing::WriteFile(b, testing::MakeWave({}, testing::TestAudio(2352 * 333, 22)));
  const std::string tag =
      "ffmpeg -loglevel error -y -i '" + a +
      "' -metadata 'title=First Song' -metadata 'artist=Ann' -metadata 'composer=Writer X' "
      "-metadata 'ISRC=USABC2400001' '" +
      dir_.File("a.flac") + "' && ffmpeg -loglevel error -y -i '" + b +
      "' -metadata 'title=Second Song' -metadata 'artist=Bob' -metadata 'ISRC=GB1A09912345' '" +
      dir_.File("b.flac") + "'";
  ASSERT_EQ(std::system(tag.c_str()), 0);
  const std::string original = dir_.File("original");
  const TRun made =
      Cli("audio --drive W --title 'Old Album' --performer 'Old Band' --songwriter 'Disc Writer' "
          "--catalog 4006381333931 '" +
              dir_.File("a.flac") + "' '" + dir_.File("b.flac") + "'",
          "", original);
  ASSERT_EQ(made.Exit, 0) << made.Output;
  const std::vector<std::string> sourceLines =
      DiscTextLines("/dev/sr27", original, dir_.File("original.toc"));
  const std::vector<std::string> tracks = {
      "Track 1: ISRC \"USABC2400001\"",   "Track 1: TITLE \"First Song\"",  "Track 1: PERFORMER \"Ann\"",
      "Track 1: SONGWRITER \"Writer X\"", "Track 2: ISRC \"GB1A09912345\"", "Track 2: TITLE \"Second Song\"",
      "Track 2: PERFORMER \"Bob\"",       "Track 2: SONGWRITER \"\""};
  for (const std::string& l : tracks)
    ASSERT_NE(std::find(sourceLines.begin(), sourceLines.end(), l), sourceLines.end())
        << "the source lacks " << l;

  source_ = original;
  const std::vector<std::string> disc = {"disc: CATALOG \"4006381333931\"", "disc: TITLE \"Old Album\"",
                                         "disc: PERFORMER \"Old Band\"", "disc: SONGWRITER \"Disc Writer\""};
  struct TCase {
    const char* Name;
    std::string Options;
    std::vector<std::string> Lines;  // all the copy must hold, in any order
    bool Whole = true;               // every track copied: the same sound at the same starts
  };
  std::vector<std::string> whole = disc, renamed = disc;
  whole.insert(whole.end(), tracks.begin(), tracks.end());
  renamed[0] = "disc: CATALOG \"0012345678905\"";
  renamed[1] = "disc: TITLE \"New Album\"";
  renamed.insert(renamed.end(), tracks.begin(), tracks.end());
  std::vector<std::string> second = disc;
  second.insert(second.end(), {"Track 1: ISRC \"GB1A09912345\"", "Track 1: TITLE \"Second Song\"",
                               "Track 1: PERFORMER \"Bob\"", "Track 1: SONGWRITER \"\""});
  const TCase cases[] = {
      {"copy", "", whole},
      {"options", "--title 'New Album' --catalog 0012345678905", renamed},
      // The second track alone keeps its own texts and ISRC as the copy's track 1.
      {"second", "2", second, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string target = dir_.File(c.Name);
    const TRun r = Cli("audio --from-cd --source V --drive W " + c.Options, "", target);
    ASSERT_EQ(r.Exit, 0) << r.Output;
    if (c.Whole) {
      EXPECT_EQ(testing::ReadFile(target + "/s01.bin"), testing::ReadFile(original + "/s01.bin"));
      EXPECT_EQ(TrackStarts(target + "/s01.cue"), TrackStarts(original + "/s01.cue"));
    }
    const std::vector<std::string> lines = DiscTextLines("/dev/sr27", target, target + ".toc");
    std::vector<std::string> expected = c.Lines, got = lines;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    if (c.Options.empty()) {
      EXPECT_EQ(lines, sourceLines) << "the copy reads back as the source does";
    }
  }
}

#endif

// One drive as source and writer: the CD is read, ejected, and the blank
// disc asked for; without an answer (standard input ended) nothing is written.
TEST_F(CliFromCd, AudioCopyInOneDriveAsksForTheBlankDisc) {
  const TRun r = Cli("audio --from-cd --source V --drive V");
  EXPECT_EQ(r.Exit, 3) << r.Output;  // no blank disc to write
  EXPECT_NE(r.Output.find("Track02.wav"), std::string::npos) << "the whole CD is read first\n" << r.Output;
  EXPECT_NE(r.Output.find("insert a blank CD and press Enter"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("no blank disc was confirmed"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("writing 2 tracks"), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace norvane::audio
