// norvane-cli erase --full of a BD-RE end to end: a disc that held an ISO
// 9660 + UDF volume holds none afterwards, as our own info and outside
// readers (isoinfo, xorriso, 7z, udfinfo) see the disc's image. Both ways
// are taken: the full format the drive offers, and a drive that refuses
// every format, where the volume's start and end are overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }

struct TEraseCase {
  const char* Name;
  const char* Faults;   // rule lines for the drive, empty for none
  const char* Formats;  // what the command record must show, e.g. " 04 11 "
  bool ZerosExpected;   // the volume overwritten with WRITE (10)
};

class CliFullErase : public ::testing::TestWithParam<TEraseCase> {
 protected:
  TCommandResult Cli(const std::string& args) {
    std::string env = "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) +
                      " NORVANE_VIRTUAL_COMMANDS=" + Quote(record_) + " ";
    if (*GetParam().Faults) {
      WriteFile(temp_ / "rules", std::string(GetParam().Faults) + "\n");
      env += "NORVANE_VIRTUAL_FAULTS=" + Quote(temp_ / "rules") + " ";
    }
    return RunCommand(env + Quote(kCli) + " " + args + " --library " + Quote(Library()) + " 2>&1");
  }
  // The value of "key: value" in norvane-cli info's answer.
  std::string Info(const std::string& key) {
    const auto r = Cli("info --drive V");
    const auto at = r.Output.find(key + ": ");
    if (at == std::string::npos) return "(no " + key + ")\n" + r.Output;
    return r.Output.substr(at + key.size() + 2, r.Output.find('\n', at) - at - key.size() - 2);
  }

  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
  std::string disc_ = temp_ / "bdre";
  std::string record_ = temp_ / "commands.log";
};

TEST_P(CliFullErase, LeavesNoFileSystemToRead) {
  auto r = RunCommand(Quote(kCli) + " virtual create --template bd-re-25 " + Quote(disc_) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string src = temp_ / "src";
  MakeFile(src + "/a.bin", 300000, false, 4);
  MakeFile(src + "/inner/b.txt", 5000, false, 5);
  // The burn itself formats the blank disc; the faults are for the erase.
  {
    const std::string env =
        "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) + " ";
    r = RunCommand(env + Quote(kCli) + " burn --udf --library " + Quote(Library()) + " " + Quote(src) +
                   " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }
  const std::string image = disc_ + "/disc.img";
  ASSERT_NE(Info("iso_volume_blocks"), "0");
  ASSERT_NE(RunCommand("isoinfo -d -i " + Quote(image) + " 2>&1").Output.find("Volume id"),
            std::string::npos);

  std::error_code ec;
  fs::remove(record_, ec);
  r = Cli("erase --full");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("erased: full"), std::string::npos) << r.Output;
  std::ifstream in(record_);
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(record.find(GetParam().Formats), std::string::npos) << record;
  // A WRITE (10) at block 0: the opcode is the first byte after the times.
  const bool zerosAtStart =
      std::regex_search(record, std::regex("(^|\n)[0-9.]+ \\+[0-9.]+ 2A 00 00 00 00 00 "));
  EXPECT_EQ(zerosAtStart, GetParam().ZerosExpected) << record;

  EXPECT_EQ(Info("iso_volume_blocks"), "0");
  // What outside readers make of the disc's image.
  EXPECT_EQ(RunCommand("isoinfo -d -i " + Quote(image) + " 2>&1").Output.find("Volume id"),
            std::string::npos);
  if (HaveProgram("xorriso")) {
    const auto x = RunCommand("xorriso -indev stdio:" + Quote(image) + " -find / 2>&1");
    EXPECT_EQ(x.Output.find("inner"), std::string::npos) << x.Output;
  }
  if (HaveProgram("7z")) {
    const auto z = RunCommand("7z l " + Quote(image) + " 2>&1");
    EXPECT_EQ(z.Output.find("a.bin"), std::string::npos) << z.Output;
  }
  if (HaveProgram("udfinfo")) {
    EXPECT_NE(RunCommand("udfinfo " + Quote(image) + " 2>&1").ExitCode, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CliFullErase,
    ::testing::Values(
        // FORMAT UNIT with a listed descriptor of format type 30h and
        // sub-type 10b (full certification): its type byte is C2h.
        TEraseCase{"FullFormat", "", " C2 00 00 00 -> GOOD", false},
        // Every format refused: the start and end of the volume get zeros.
        TEraseCase{"FormatRefused", "opcode=04 -> sense 05/26/00", " 04 11 00 00 00 00 |", true}),
    [](const ::testing::TestParamInfo<TEraseCase>& info) { return std::string(info.param.Name); });

// The opcodes of a command record, in hexadecimal ("A1" for BLANK).
std::set<std::string> Opcodes(const std::string& record) {
  std::set<std::string> ops;
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string start, duration, op;
    if (s >> start >> duration >> op) ops.insert(op);
  }
  return ops;
}

struct TWriteOnceCase {
  const char* Name;
  const char* Template;
  bool Closed;  // a session is burnt and the disc closed first
};

class CliEraseWriteOnce : public ::testing::TestWithParam<TWriteOnceCase> {};

// A disc that is not rewritable is refused before the drive gets a BLANK
// or a FORMAT UNIT, and the disc keeps what it holds.
TEST_P(CliEraseWriteOnce, IsRefusedBeforeAnythingIsSent) {
  const TWriteOnceCase& c = GetParam();
  TTempDir tempDir;
  const fs::path temp = tempDir.Path();
  const std::string disc = temp / "disc", record = temp / "commands.log";
  const std::string env =
      "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " ";
  auto r = RunCommand(Quote(kCli) + " virtual create --template " + c.Template + " " + Quote(disc) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  if (c.Closed) {
    MakeFile(temp / "src" / "a.bin", 100000, false, 3);
    r = RunCommand(env + Quote(kCli) + " burn --close --library " + Quote(Library()) + " " +
                   Quote(temp / "src") + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }
  const std::string before = ReadFile(disc + "/state.json");

  r = RunCommand(env + "NORVANE_VIRTUAL_COMMANDS=" + Quote(record) + " " + Quote(kCli) + " erase --library " +
                 Quote(Library()) + " 2>&1");
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("norvane-cli erase: the disc in "), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find(" is not rewritable: nothing was erased"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("erase failed"), std::string::npos) << r.Output;
  const std::string sent = ReadFile(record);
  ASSERT_FALSE(sent.empty());  // the disc was looked at
  const std::set<std::string> ops = Opcodes(sent);
  EXPECT_EQ(ops.count("A1"), 0u) << sent;  // BLANK
  EXPECT_EQ(ops.count("04"), 0u) << sent;  // FORMAT UNIT
  EXPECT_EQ(ReadFile(disc + "/state.json"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Media, CliEraseWriteOnce,
    ::testing::Values(TWriteOnceCase{"CDR", "cd-r-80", false}, TWriteOnceCase{"DVDPlusR", "dvd+r", false},
                      TWriteOnceCase{"BDR", "bd-r-25", false}, TWriteOnceCase{"ClosedCDR", "cd-r-80", true}),
    [](const ::testing::TestParamInfo<TWriteOnceCase>& info) { return std::string(info.param.Name); });

// The refusal stops nothing else: a CD-RW, and a DVD-RAM (let through even
// when the drive does not call it erasable), are still erased.
TEST(CliEraseRewritable, IsErased) {
  for (const char* kind : {"cd-rw", "dvd-ram"}) {
    SCOPED_TRACE(kind);
    TTempDir tempDir;
    const std::string disc = fs::path(tempDir.Path()) / "disc";
    auto r = RunCommand(Quote(kCli) + " virtual create --template " + kind + " " + Quote(disc) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    r = RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " " +
                   Quote(kCli) + " erase --library " + Quote(Library()) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("erased: quick"), std::string::npos) << r.Output;
  }
}

}  // namespace
}  // namespace norvane::test
