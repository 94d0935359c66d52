// norvane-cli burn, burn-iso, verify and erase end to end on the virtual
// recorder's library: exit codes, the messages a user reads, and the disc
// read back by xorriso.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() {
  return (fs::path(kCli).parent_path().parent_path() / "virtual" / "libnorvane_virtual_aspi.so").string();
}

class CliBurn : public ::testing::Test {
 protected:
  // Runs norvane-cli with one virtual drive holding the disc in `disc`.
  TCommandResult Cli(const std::string& disc, const std::string& args, const std::string& faults = "") {
    std::string env =
        "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " ";
    if (!faults.empty()) {
      WriteFile(temp_ / "rules", faults + "\n");
      env += "NORVANE_VIRTUAL_FAULTS=" + Quote(temp_ / "rules") + " ";
    }
    return RunCommand(env + Quote(kCli) + " " + args + " --library " + Quote(Library()) + " 2>&1");
  }
  std::string NewDisc(const std::string& name, const std::string& templ) {
    const std::string disc = temp_ / name;
    const auto r =
        RunCommand(Quote(kCli) + " virtual create --template " + templ + " " + Quote(disc) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return disc;
  }
  std::string Source(const std::string& name, uint8_t seed) {
    const std::string dir = temp_ / name;
    MakeFile(dir + "/big.bin", 300000, false, seed);
    MakeFile(dir + "/inner/small.txt", 1234, false, static_cast<uint8_t>(seed + 1));
    return dir;
  }
  // Extracts the session at `start` with xorriso and compares a file.
  void ExpectOnDisc(const std::string& disc, uint32_t start, const std::string& discPath,
                    const std::string& source) {
    if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    const std::string out = temp_ / ("x" + std::to_string(++reads_));
    const auto r = RunCommand("xorriso -indev stdio:" + Quote(disc + "/disc.img") + " -load sbsector " +
                              std::to_string(start) + " -osirrox on -extract / " + Quote(out) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(Md5OfFile(out + discPath), Md5OfFile(source)) << discPath;
  }
  static uint32_t StartFrom(const std::string& output) {
    const auto at = output.find(" at block ");
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(output.substr(at + 10)));
  }

  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
  int reads_ = 0;
};

// Two sessions on a DVD+R: the second imports the first; both verify, and
// the last session holds both burns' files.
TEST_F(CliBurn, BurnsVerifiesAndContinuesADisc) {
  const std::string disc = NewDisc("dvd", "dvd+r");
  const std::string first = Source("first", 3);
  auto r = Cli(disc, "burn --verify --volume ONE " + Quote(first));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("verified: every file matches its source"), std::string::npos) << r.Output;
  ExpectOnDisc(disc, 0, "/first/inner/small.txt", first + "/inner/small.txt");

  const std::string second = Source("second", 9);
  r = Cli(disc, "burn --import-session 0 --verify " + Quote(second));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("imported: session 1"), std::string::npos) << r.Output;
  const uint32_t start = StartFrom(r.Output);
  EXPECT_GT(start, 0u);
  ExpectOnDisc(disc, start, "/first/big.bin", first + "/big.bin");
  ExpectOnDisc(disc, start, "/second/big.bin", second + "/big.bin");

  r = Cli(disc, "verify " + Quote(first) + " " + Quote(second));
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("verified: 4 files match"), std::string::npos) << r.Output;
  // A source changed since the burn is named.
  MakeFile(second + "/big.bin", 300000, false, 77);
  r = Cli(disc, "verify " + Quote(second));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("differs on disc: " + second + "/big.bin"), std::string::npos) << r.Output;
}

// An image made by `norvane-cli iso` burnt onto a CD-R and read back.
TEST_F(CliBurn, BurnsAnImageFile) {
  const std::string src = Source("img", 5);
  const std::string iso = temp_ / "img.iso";
  auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(iso) + " " + Quote(src) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string disc = NewDisc("cd", "cd-r-80");
  r = Cli(disc, "burn-iso --close " + Quote(iso));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ExpectOnDisc(disc, 0, "/img/big.bin", src + "/big.bin");
  // A missing image is named.
  r = Cli(NewDisc("cd2", "cd-r-80"), "burn-iso " + Quote(temp_ / "none.iso"));
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Output.find("Error opening file \\" + (temp_ / "none.iso").string() + "\\"), std::string::npos)
      << r.Output;
}

struct TCliFailure {
  const char* Name;
  const char* Template;
  const char* Args;
  const char* Faults;
  const char* Message;  // part of what the user reads
};

class CliBurnFailure : public CliBurn, public ::testing::WithParamInterface<TCliFailure> {};

TEST_P(CliBurnFailure, ExitsWithTheReason) {
  const TCliFailure& c = GetParam();
  const std::string disc = NewDisc("d", c.Template);
  const std::string src = Source("s", 1);
  std::string args = c.Args;
  if (args.rfind("burn", 0) == 0) args += " " + Quote(src);
  const auto r = Cli(disc, args, c.Faults);
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBurnFailure,
    ::testing::Values(TCliFailure{"WriteError", "dvd+r", "burn", "opcode=2A nth=2 -> sense 03/0C/00",
                                  "burn failed: Hardware Error 3072 (0C/00 WRITE ERROR)"},
                      TCliFailure{"EraseWriteOnce", "cd-r-80", "erase", "", "erase failed: Hardware Error"},
                      TCliFailure{"UnknownDrive", "dvd+r", "burn --drive Q", "", "no drive 'Q'"}),
    [](const ::testing::TestParamInfo<TCliFailure>& info) { return std::string(info.param.Name); });

// Ctrl+C during a burn at real-time speed (after the drive has become
// ready, about 3 s after the tray closed): the engine aborts, the medium
// is closed, and the user reads why the burn failed.
TEST_F(CliBurn, InterruptAbortsTheBurn) {
  const std::string src = temp_ / "slow";
  MakeFile(src + "/big.bin", 24 << 20, false, 4);
  const std::string conf = temp_ / "drives.conf";
  WriteFile(conf, "[drive]\naddress = 0:0:0\nletter = V\ndisc = " + (temp_ / "slowdisc").string() +
                      "\ntemplate = dvd+r\nclock_scale = 1\n");
  const auto r =
      RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) +
                 " timeout --preserve-status -s INT 8 " + Quote(kCli) + " burn --speed 1 --library " +
                 Quote(Library()) + " " + Quote(src) + " 2>&1");
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("burn failed: Aborted by user"), std::string::npos) << r.Output;
}

// After a quick (minimal) erase a DVD-RW takes no incremental writing and
// refuses the quick format the start procedure asks for first; the burn
// quick-formats it with the descriptor the drive offers and succeeds.
TEST_F(CliBurn, QuickErasedDVDRWIsFormattedAndBurnt) {
  const std::string disc = NewDisc("dvdrw", "dvd-rw");
  const std::string src = Source("rw", 6);
  ASSERT_EQ(Cli(disc, "burn " + Quote(src)).ExitCode, 0);
  ASSERT_EQ(Cli(disc, "erase").ExitCode, 0);
  const auto r = Cli(disc, "burn --verify " + Quote(src));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ExpectOnDisc(disc, 0, "/rw/big.bin", src + "/big.bin");
}

TEST_F(CliBurn, ErasesARewritableDisc) {
  const std::string disc = NewDisc("rw", "cd-rw");
  const std::string src = Source("rw", 2);
  ASSERT_EQ(Cli(disc, "burn --close " + Quote(src)).ExitCode, 0);
  auto r = Cli(disc, "erase");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("erased: quick"), std::string::npos);
  r = RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " " +
                 Quote(kCli) + " info --drive V --library " + Quote(Library()) + " 2>&1");
  EXPECT_NE(r.Output.find("sessions: 0"), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace norvane::test
