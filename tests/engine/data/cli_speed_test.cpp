// The write speed of norvane-cli burn, burn-iso and audio end to end: the
// speed asked for reaches the drive (SET CD SPEED, and SET STREAMING on DVD
// and BD), the user is told what the drive applied, and on a drive that
// writes at a real drive's pace the writing takes that speed's time. What
// the drive was asked is read from the virtual recorder's command record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }

// One line of the drive's command record.
struct TRecorded {
  double Start = 0, Duration = 0;
  std::vector<uint8_t> Cdb, Data;
  bool Good = false;
};

std::vector<TRecorded> ReadRecord(const std::string& path) {
  std::vector<TRecorded> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    TRecorded r;
    std::string duration;
    s >> r.Start >> duration;
    r.Duration = std::stod(duration.substr(1));
    bool data = false;
    for (std::string word; s >> word;) {
      if (word == "|") {
        data = true;
      } else if (word == "->") {
        s >> word;
        r.Good = word == "GOOD";
        break;
      } else {
        (data ? r.Data : r.Cdb).push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

uint32_t Be(const std::vector<uint8_t>& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && at + i < b.size(); ++i) v = v << 8 | b[at + i];
  return v;
}

// The last command with this operation code before the first WRITE (10).
const TRecorded* LastBeforeFirstWrite(const std::vector<TRecorded>& record, uint8_t op) {
  const TRecorded* found = nullptr;
  for (const auto& r : record) {
    if (r.Cdb.empty()) continue;
    if (r.Cdb[0] == 0x2A) break;
    if (r.Cdb[0] == op) found = &r;
  }
  return found;
}

// A 16-bit stereo 44.1 kHz WAVE of `seconds` of a quiet tone.
void MakeWave(const std::string& path, int seconds) {
  const uint32_t bytes = static_cast<uint32_t>(seconds) * 176400;
  std::string w = "RIFF";
  auto put32 = [&w](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&w](uint16_t v) {
    w += static_cast<char>(v);
    w += static_cast<char>(v >> 8);
  };
  put32(36 + bytes);
  w += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(2);
  put32(44100);
  put32(176400);
  put16(4);
  put16(16);
  w += "data";
  put32(bytes);
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    const auto v = static_cast<int16_t>(1000 * std::sin(i * 0.0627));
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v));
  }
  WriteFile(path, w);
}

class CliSpeed : public ::testing::Test {
 protected:
  // Runs norvane-cli with one virtual drive: a new disc of `templ`, paced
  // at `clockScale` (0: unthrottled), its command record in record_.
  TCommandResult Cli(const std::string& templ, const std::string& args, double clockScale = 0) {
    const std::string conf = temp_ / "drives.conf";
    std::ostringstream text;
    text << "[drive]\naddress = 0:0:0\nletter = V\ndisc = "
         << (temp_ / ("disc" + std::to_string(++runs_))).string() << "\ntemplate = " << templ
         << "\nclock_scale = " << clockScale
         << "\nopc_seconds = 0\nload_seconds = 0.2\ncommand_log = " << record_ << "\n";
    WriteFile(conf, text.str());
    std::error_code ec;
    fs::remove(record_, ec);
    return RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) +
                      " " + Quote(kCli) + " " + args + " --library " + Quote(Library()) + " 2>&1");
  }
  std::string Source() {
    const std::string dir = temp_ / "src";
    MakeFile(dir + "/a.bin", 400000, false, 3);
    return dir;
  }

  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
  std::string record_ = temp_ / "commands.log";
  int runs_ = 0;
};

struct TSpeedCase {
  const char* Name;
  const char* Template;
  const char* Command;  // burn, burn-iso or audio
  const char* Speed;
  uint16_t Asked;    // kB/s in SET CD SPEED (and SET STREAMING)
  const char* Told;  // what the user reads about the speed
};

class CliSpeedCase : public CliSpeed, public ::testing::WithParamInterface<TSpeedCase> {};

TEST_P(CliSpeedCase, ReachesTheDriveAndTheUserIsToldWhatItApplied) {
  const TSpeedCase& c = GetParam();
  const std::string command = c.Command;
  std::string input = Source();
  if (command == "burn-iso") {
    input = temp_ / "image.iso";
    const auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(input) + " " + Quote(Source()) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  } else if (command == "audio") {
    input = temp_ / "tone.wav";
    MakeWave(input, 5);
  }
  const auto r = Cli(c.Template, command + " --speed " + c.Speed + " " + Quote(input));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find(c.Told), std::string::npos) << r.Output;

  const auto record = ReadRecord(record_);
  const TRecorded* speed = LastBeforeFirstWrite(record, 0xBB);
  ASSERT_NE(speed, nullptr) << "no SET CD SPEED before the first WRITE";
  EXPECT_EQ(Be(speed->Cdb, 4, 2), c.Asked);
  if (std::string(c.Template) != "cd-r-80") {
    const TRecorded* streaming = LastBeforeFirstWrite(record, 0xB6);
    ASSERT_NE(streaming, nullptr) << "no SET STREAMING before the first WRITE";
    // Write size (kB) per write time (ms) of the performance descriptor.
    ASSERT_GE(streaming->Data.size(), 28u);
    EXPECT_EQ(Be(streaming->Data, 20, 4) * 1000 / Be(streaming->Data, 24, 4), c.Asked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliSpeedCase,
    // CD burns and audio CDs spend a few seconds in the drive's ready polls:
    // one case of each.
    ::testing::Values(TSpeedCase{"DvdImage", "dvd+r", "burn-iso", "4", 5540, "write speed: 4.0x (5540 kB/s)"},
                      TSpeedCase{"DvdBurn", "dvd+r", "burn", "8", 11080, "write speed: 8.0x (11080 kB/s)"},
                      // DVD-RAM drives take their speed from SET STREAMING too.
                      TSpeedCase{"DvdRamBurn", "dvd-ram", "burn", "2", 2770, "write speed: 2.0x (2770 kB/s)"},
                      // The drive rounds 5x down to the 4x the disc allows; both are said.
                      TSpeedCase{"CdRounded", "cd-r-80", "burn", "5", 882,
                                 "write speed: asked for 5.0x (882 kB/s), the drive applied 4.0x (706 kB/s)"},
                      TSpeedCase{"Audio", "cd-r-80", "audio", "4", 706, "write speed: 4.0x (706 kB/s)"}),
    [](const ::testing::TestParamInfo<TSpeedCase>& info) { return std::string(info.param.Name); });

// At a real drive's pace the writing takes the time of the speed chosen:
// from the first WRITE until SYNCHRONIZE CACHE has drained the buffer, the
// drive writes the image at 4x, or at its fastest (16x) without a choice.
TEST_F(CliSpeed, WritingTakesTheChosenSpeedsTime) {
  const std::string src = temp_ / "big";
  MakeFile(src + "/a.bin", 8 << 20, false, 5);
  for (const double factor : {4.0, 16.0}) {
    SCOPED_TRACE(testing::Message() << factor << "x");
    const std::string args = factor == 16.0 ? "burn " : "burn --speed 4 ";
    const auto r = Cli("dvd+r", args + Quote(src), 1);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto record = ReadRecord(record_);
    double first = -1, end = -1;
    uint32_t blocks = 0;
    for (const auto& c : record) {
      if (c.Cdb.empty()) continue;
      if (c.Cdb[0] == 0x2A) {
        if (first < 0) first = c.Start;
        blocks += Be(c.Cdb, 7, 2);
      } else if (c.Cdb[0] == 0x35 && first >= 0 && end < 0) {
        end = c.Start + c.Duration;
      }
    }
    ASSERT_GT(first, 0);
    ASSERT_GT(end, first);
    // DVD 1x: 1385 kB/s, 676.27 blocks of 2048 bytes per second.
    const double expected = blocks / (factor * 1385000.0 / 2048.0);
    const double took = end - first;
    EXPECT_GT(took, expected * 0.7) << blocks << " blocks";
    EXPECT_LT(took, expected * 1.5) << blocks << " blocks";
  }
}

}  // namespace
}  // namespace norvane::test
