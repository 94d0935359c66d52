// What real drives say that a model of one rarely does, met by norvane-cli
// on the virtual recorder's library: a unit attention before any command
// the engine sends, attention at the start of a burn with underrun
// protection on offer, and a second session on a DVD-RW in sequential mode.
// The drive's command record shows what each run sent and was answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }

struct TRecordLine {
  uint8_t Opcode = 0;
  std::vector<uint8_t> Data;  // the first 64 bytes of a data-out command's parameter data
  std::string Answer;         // "GOOD" or "K/AA/QQ"
};

// "T.TTT +D.DDD CDB [| DATA] -> ANSWER", one per command.
std::vector<TRecordLine> ReadRecord(const std::string& path) {
  std::vector<TRecordLine> lines;
  std::istringstream in(ReadFile(path));
  for (std::string text; std::getline(in, text);) {
    std::istringstream words(text);
    std::string word;
    words >> word >> word;  // time, duration
    TRecordLine line;
    bool first = true, data = false;
    while (words >> word) {
      if (word == "->") {
        words >> line.Answer;
        break;
      }
      if (word == "|") {
        data = true;
        continue;
      }
      const auto byte = static_cast<uint8_t>(std::stoul(word, nullptr, 16));
      if (first) line.Opcode = byte;
      first = false;
      if (data) line.Data.push_back(byte);
    }
    lines.push_back(line);
  }
  return lines;
}

// A CD audio WAVE file (44.1 kHz, 16 bits, stereo) of `sectors` CD sectors.
void MakeWave(const std::string& path, uint32_t sectors) {
  const uint32_t bytes = sectors * 2352;
  std::string w = "RIFF";
  auto le32 = [&w](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i));
  };
  auto le16 = [&w](uint16_t v) {
    w += static_cast<char>(v);
    w += static_cast<char>(v >> 8);
  };
  le32(36 + bytes);
  w += "WAVEfmt ";
  le32(16);
  le16(1);
  le16(2);
  le32(44100);
  le32(176400);
  le16(4);
  le16(16);
  w += "data";
  le32(bytes);
  for (uint32_t i = 0; i < bytes; ++i) w += static_cast<char>((i * 7 + i / 511) & 0xFF);
  WriteFile(path, w);
}

class CliAttention : public ::testing::Test {
 protected:
  // norvane-cli with one virtual drive holding `disc`; `faults` are rule lines.
  TCommandResult Cli(const std::string& disc, const std::string& args, const std::string& faults = "",
                     const std::string& record = "") {
    std::string env = "NORVANE_VIRTUAL_CONFIG= NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
                      " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " ";
    if (!faults.empty()) {
      const std::string rules = temp_ / ("rules" + std::to_string(++files_));
      WriteFile(rules, faults + "\n");
      env += "NORVANE_VIRTUAL_FAULTS=" + Quote(rules) + " ";
    }
    if (!record.empty()) env += "NORVANE_VIRTUAL_COMMANDS=" + Quote(record) + " ";
    return RunCommand(env + Quote(kCli) + " " + args + " --library " + Quote(Library()) + " </dev/null 2>&1");
  }
  std::string NewDisc(const std::string& name, const std::string& templ) {
    const std::string disc = temp_ / name;
    const auto r =
        RunCommand(Quote(kCli) + " virtual create --template " + templ + " " + Quote(disc) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return disc;
  }
  // A copy of a disc folder (its image is sparse and stays so).
  std::string CopyDisc(const std::string& from, const std::string& name) {
    const std::string to = temp_ / name;
    const auto r = RunCommand("cp -a --sparse=always " + Quote(from) + " " + Quote(to) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return to;
  }
  // The lines of `output` that start with one of `prefixes`, in order.
  static std::string LinesStarting(const std::string& output, const std::vector<std::string>& prefixes) {
    std::string kept;
    std::string text = output;
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      for (const auto& p : prefixes)
        if (line.rfind(p, 0) == 0) kept += line + "\n";
    return kept;
  }
  // A file of the session at `start`, extracted by xorriso: its MD5.
  std::string Md5OnDisc(const std::string& disc, uint32_t start, const std::string& discPath) {
    const std::string out = temp_ / ("x" + std::to_string(++files_));
    const auto r = RunCommand("xorriso -indev stdio:" + Quote(disc + "/disc.img") + " -load sbsector " +
                              std::to_string(start) + " -osirrox on -extract " + Quote(discPath) + " " +
                              Quote(out) + " 2>&1");
    return r.ExitCode == 0 ? Md5OfFile(out) : "xorriso failed: " + r.Output;
  }

  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
  int files_ = 0;
};

// Every command a job sends, answered once with a unit attention (power-on
// reset or medium change) before the drive runs it, gives the job the
// outcome it has without: the engine sends the command again. The opcodes
// are those the job sent in a run without attention. INQUIRY is left out:
// drives never answer it with an attention, and the device list asks it
// before anything else.
struct TJob {
  const char* Name;
  const char* Template;
  bool Prepared;  // on a disc that holds a burn of the source already
  // The command line after "norvane-cli"; SRC and WAV stand for the inputs.
  const char* Args;
  std::vector<std::string> Kept;  // output lines that make the outcome
  const char* FileOnDisc;         // a file whose MD5 on the disc is part of it, or null
  const char* Recorded;           // a file of the disc folder whose MD5 is part of it, or null
};

class CliAttentionPerCommand : public CliAttention, public ::testing::WithParamInterface<TJob> {
 protected:
  std::string Outcome(const std::string& disc, const std::string& faults, const std::string& record) {
    const TJob& job = GetParam();
    std::string args = job.Args;
    if (auto at = args.find("SRC"); at != std::string::npos) args.replace(at, 3, Quote(src_));
    if (auto at = args.find("WAV"); at != std::string::npos) args.replace(at, 3, Quote(wave_));
    const auto r = Cli(disc, args, faults, record);
    std::string outcome = "exit " + std::to_string(r.ExitCode) + "\n" + LinesStarting(r.Output, job.Kept);
    if (job.FileOnDisc != nullptr && HaveProgram("xorriso"))
      outcome += std::string(job.FileOnDisc) + " " + Md5OnDisc(disc, 0, job.FileOnDisc) + "\n";
    if (job.Recorded != nullptr)
      outcome += std::string(job.Recorded) + " " + Md5OfFile(disc + "/" + job.Recorded);
    return outcome;
  }

  std::string src_ = temp_ / "src";
  std::string wave_ = temp_ / "track.wav";
};

TEST_P(CliAttentionPerCommand, AnAttentionBeforeAnyCommandChangesNothing) {
  const TJob& job = GetParam();
  MakeFile(src_ + "/big.bin", 300000, false, 5);
  MakeFile(src_ + "/inner/small.txt", 1234, false, 6);
  MakeWave(wave_, 300);
  const std::string blank = NewDisc("blank", job.Template);
  if (job.Prepared) {
    const auto r = Cli(blank, "burn " + Quote(src_));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }
  const std::string record = temp_ / "baseline.log";
  const std::string baseline = Outcome(CopyDisc(blank, "baseline"), "", record);
  ASSERT_EQ(baseline.rfind("exit 0\n", 0), 0u) << baseline;
  std::set<uint8_t> opcodes;
  for (const auto& line : ReadRecord(record))
    if (line.Opcode != 0x12) opcodes.insert(line.Opcode);
  ASSERT_GE(opcodes.size(), 5u);

  int n = 0;
  for (const uint8_t opcode : opcodes) {
    char rule[64];
    // Both kinds real drives send: a reset (power-on) and a medium change.
    std::snprintf(rule, sizeof rule, "opcode=%02X nth=1 -> sense %s", opcode,
                  n % 2 ? "06/28/00" : "06/29/00");
    const std::string disc = CopyDisc(blank, "d" + std::to_string(++n));
    const std::string log = disc + ".log";
    EXPECT_EQ(Outcome(disc, rule, log), baseline) << rule;
    // The attention was answered, and the same command sent again at once.
    const auto lines = ReadRecord(log);
    const auto hit = std::find_if(lines.begin(), lines.end(), [&](const TRecordLine& l) {
      return l.Opcode == opcode && l.Answer.rfind("6/", 0) == 0;
    });
    ASSERT_NE(hit, lines.end()) << rule;
    ASSERT_NE(hit + 1, lines.end()) << rule;
    EXPECT_EQ((hit + 1)->Opcode, opcode) << rule;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CliAttentionPerCommand,
    ::testing::Values(TJob{"Burn", "dvd-r", false, "burn SRC", {"burned:"}, "/src/big.bin", nullptr},
                      TJob{"Verify", "dvd-r", true, "verify SRC", {"verified:"}, nullptr, nullptr},
                      TJob{"Info", "dvd+r", true, "info", {""}, nullptr, nullptr},
                      TJob{"Erase", "cd-rw", true, "erase", {"erased:"}, nullptr, nullptr},
                      TJob{"Audio", "cd-r-80", false, "audio WAV", {"audio CD written"}, nullptr, "s01.bin"}),
    [](const ::testing::TestParamInfo<TJob>& info) { return std::string(info.param.Name); });

// A drive that answers every WRITE with an attention is sent each one
// twice, no more, and the burn fails naming the attention.
TEST_F(CliAttention, ADriveThatKeepsAnsweringAttentionFailsSayingSo) {
  const std::string disc = NewDisc("always", "dvd-r");
  MakeFile(temp_ / "src/a.bin", 5000, false, 3);
  const std::string record = temp_ / "always.log";
  const auto r = Cli(disc, "burn " + Quote(temp_ / "src"), "opcode=2A -> sense 06/28/00", record);
  EXPECT_NE(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("28/00"), std::string::npos) << r.Output;
  const auto lines = ReadRecord(record);
  int run = 0, longest = 0;
  for (const auto& l : lines) {
    run = l.Opcode == 0x2A && l.Answer == "6/28/00" ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_EQ(longest, 2);
}

// A DVD-R burn on a drive that offers underrun protection: the write
// parameters page in force at every WRITE has BUFE set (byte 2 = 60h:
// BUFE, link size valid, incremental), whether the power-on attention
// reaches the engine's first MODE SENSE or the system took it.
TEST_F(CliAttention, UnderrunProtectionIsOnAtEveryWriteWhateverTakesTheFirstAttention) {
  MakeFile(temp_ / "src/big.bin", 600000, false, 4);
  for (const std::string delivery : {"first_command", "consumed_by_os"}) {
    const std::string disc = NewDisc("bufe-" + delivery, "dvd-r");
    const std::string record = temp_ / ("bufe-" + delivery + ".log");
    const std::string conf = temp_ / ("bufe-" + delivery + ".conf");
    WriteFile(conf, "[drive]\nletter = V\ndisc = " + disc + "\nbuf = yes\nua_delivery = " + delivery +
                        "\ncommand_log = " + record + "\n");
    const auto r =
        RunCommand("NORVANE_VIRTUAL_DISC= NORVANE_VIRTUAL_CONFIG=" + Quote(conf) + " " + Quote(kCli) +
                   " burn " + Quote(temp_ / "src") + " --library " + Quote(Library()) + " </dev/null 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << delivery << "\n" << r.Output;
    int writes = 0;
    int pageByte2 = -1;  // of the last MODE SELECT that carried page 05h
    for (const auto& line : ReadRecord(record)) {
      if (line.Opcode == 0x55 && line.Data.size() > 10 && (line.Data[8] & 0x3F) == 0x05 &&
          line.Answer == "GOOD")
        pageByte2 = line.Data[10];
      if (line.Opcode == 0x2A) {
        ++writes;
        EXPECT_EQ(pageByte2, 0x60) << delivery << ": WRITE " << writes;
      }
    }
    EXPECT_GT(writes, 0) << delivery;
  }
}

// A second session on a DVD-RW in sequential mode: the drive refuses any
// write at block 0 there, and the burn must not try one. Both sessions
// read back, the new file with its content, and the burn says it worked.
TEST_F(CliAttention, ASecondSessionOnASequentialDVDRWIsWrittenAndReported) {
  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const std::string disc = NewDisc("seq", "dvd-rw");
  MakeFile(temp_ / "one/first.bin", 300000, false, 1);
  MakeFile(temp_ / "two/second.bin", 200000, false, 2);
  auto r = Cli(disc, "burn " + Quote(temp_ / "one"));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ASSERT_NE(r.Output.find("on DVD-RW (sequential)"), std::string::npos) << r.Output;
  const std::string record = temp_ / "seq.log";
  r = Cli(disc, "burn --import-session 0 " + Quote(temp_ / "two"), "", record);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("holds only part"), std::string::npos) << r.Output;
  const auto at = r.Output.find("burned: ");
  ASSERT_NE(at, std::string::npos) << r.Output;
  const auto blockAt = r.Output.find(" at block ", at);
  ASSERT_NE(blockAt, std::string::npos) << r.Output;
  const uint32_t start = static_cast<uint32_t>(std::stoul(r.Output.substr(blockAt + 10)));
  EXPECT_GT(start, 0u);
  for (const auto& line : ReadRecord(record))
    if (line.Opcode == 0x2A) {
      EXPECT_NE(line.Answer, "5/21/02");
    }

  // The first session as it was; the second holds both burns' files.
  EXPECT_EQ(Md5OnDisc(disc, 0, "/one/first.bin"), Md5OfFile(temp_ / "one/first.bin"));
  EXPECT_EQ(Md5OnDisc(disc, start, "/two/second.bin"), Md5OfFile(temp_ / "two/second.bin"));
  EXPECT_EQ(Md5OnDisc(disc, start, "/one/first.bin"), Md5OfFile(temp_ / "one/first.bin"));
  // The recorder's table of contents: two sessions on the disc.
  r = Cli(disc, "info");
  EXPECT_NE(r.Output.find("sessions: 2"), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace norvane::test
