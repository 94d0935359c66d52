// norvane-cli as scripts drive it: the exit code of every kind of ending,
// the --json event stream as a reader parses it (json_events.py checks each
// line), and a progress bar only where a person watches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/terminal_text.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;
const std::string kChecker = NORVANE_JSON_CHECKER;

std::string Library() { return VirtualLibraryBeside(kCli); }

// The run's standard output and standard error apart, and its exit code.
struct TRun {
  int ExitCode = -1;
  std::string Out, Err;
};

class CliScript : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile(src_ + "/a.bin", 700000, false, 1);
    MakeFile(src_ + "/sub/b.txt", 1234, false, 2);
  }

  // A fresh virtual disc of `templ` in the temporary folder.
  std::string NewDisc(const std::string& name, const std::string& templ) {
    const std::string disc = temp_ / name;
    const auto r = RunCommand(Quote(kCli) + " virtual create --template " + templ + " " + Quote(disc));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return disc;
  }

  // Runs norvane-cli with `args` ("@SRC", "@LIB" and "@TMP" stand for the
  // sources, the virtual recorder's library and the temporary folder) with
  // one virtual drive holding `disc` (an empty tray when none) that obeys
  // `faults`.
  TRun Cli(const std::string& args, const std::string& disc = "", const std::string& faults = "",
           const std::string& environment = "") {
    std::string expanded = args;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"@SRC", src_}, {"@LIB", Library()}, {"@TMP", temp_.Path()}}) {
      for (size_t at; (at = expanded.find(key)) != std::string::npos;)
        expanded.replace(at, key.size(), value);
    }
    std::string env =
        "env -u NORVANE_VIRTUAL_CONFIG -u NORVANE_VIRTUAL_DISC NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
        " ";
    if (!disc.empty()) env += "NORVANE_VIRTUAL_DISC=" + Quote(disc) + " ";
    if (!faults.empty()) {
      WriteFile(temp_ / "rules", faults + "\n");
      env += "NORVANE_VIRTUAL_FAULTS=" + Quote(temp_ / "rules") + " ";
    }
    const std::string out = temp_ / "run.out", err = temp_ / "run.err";
    const auto r = RunCommand("(" + env + environment + " " + Quote(kCli) + " " + expanded + " >" +
                              Quote(out) + " 2>" + Quote(err) + " </dev/null)");
    return {r.ExitCode, ReadFile(out), ReadFile(err)};
  }

  // Checks the standard output of a --json run; empty when it is sound.
  std::string CheckStream(const TRun& run, const std::string& command, const std::string& outcome,
                          const std::string& extra = "") {
    const std::string stream = temp_ / "stream.json";
    WriteFile(stream, run.Out);
    const auto r = RunCommand("python3 " + Quote(kChecker) + " " + Quote(stream) + " --exit " +
                              std::to_string(run.ExitCode) + " --outcome " + outcome + " --command " +
                              command + " " + extra);
    return r.ExitCode == 0 ? "" : r.Output + "\nstandard error:\n" + run.Err;
  }

  TTempDir temp_;
  std::string src_ = temp_ / "src";
};

// Every ending a script has to tell apart, by the exit code alone.
// What a name from a disc or a folder becomes on the terminal: control
// characters and bytes that are not UTF-8 escaped as ls -b shows them,
// every printable character (any script) as it is.
TEST(TerminalText, ControlCharactersAreEscapedAsLsShowsThem) {
  const struct {
    std::string In, Out;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"Ünïcödé 日本 🎵", "Ünïcödé 日本 🎵"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\e[2J\\e]0;title\\a"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x01\x7f", "\\001\\177"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\302\\23331m"},              // U+009B, a control in UTF-8
      {"bad\xff\xc3", "bad\\377\\303"},  // not UTF-8, and cut short
      {"\xe2\x82", "\\342\\202"},
      {"\xed\xa0\x80", "\\355\\240\\200"},  // a surrogate
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::TerminalSafe(c.In), c.Out) << c.In;
}

TEST_F(CliScript, ExitCodesMeanTheSameForEveryCommand) {
  struct TCase {
    const char* Args;
    const char* Disc;  // a template; "" for an empty tray
    const char* Faults;
    int Code;
  };
  const TCase cases[] = {
      // Done.
      {"--version", "", "", 0},
      {"help burn", "", "", 0},
      {"burn --library @LIB @SRC", "dvd+rw", "", 0},
      {"iso -o @TMP/out.iso @SRC", "", "", 0},
      {"info --library @LIB", "dvd+rw", "", 0},
      {"devices --library-only --library @LIB", "", "", 0},
      // The job failed.
      {"burn --library @LIB @SRC", "cd-r-80", "opcode=2A nth=3 -> sense 03/0C/00", 1},
      {"erase --library @LIB", "cd-r-80", "", 1},
      {"iso -o @TMP/no/such/folder/out.iso @SRC", "", "", 1},
      {"check @TMP/missing.iso", "", "", 1},
      {"convert -o @TMP/wav @TMP/missing.flac", "", "", 1},
      // The command line was wrong.
      {"", "", "", 2},
      {"frobnicate", "", "", 2},
      {"help frobnicate", "", "", 2},
      {"burn --frobnicate @SRC", "dvd+rw", "", 2},
      {"burn-iso --library @LIB", "dvd+rw", "", 2},
      {"iso @SRC", "", "", 2},
      {"info --wait soon --library @LIB", "dvd+rw", "", 2},
      {"devices --frobnicate", "", "", 2},
      {"audio --pause -5 @TMP/a.wav", "", "", 2},
      {"convert --frobnicate", "", "", 2},
      {"check --drive V @TMP/a.iso", "", "", 2},
      {"virtual frobnicate", "", "", 2},
      {"virtual create --frobnicate", "", "", 2},
      {"burn --json --frobnicate @SRC", "dvd+rw", "", 2},
      // No drive, or no disc in it.
      {"burn --library @LIB @SRC", "", "", 3},
      {"burn-iso --library @LIB @TMP/out.iso", "", "", 3},
      {"verify --library @LIB @SRC", "", "", 3},
      {"erase --library @LIB", "", "", 3},
      {"check --library @LIB", "", "", 3},
      {"info --library @LIB", "", "", 3},
      {"audio --library @LIB @TMP/a.wav", "", "", 3},
      {"info --drive Q --library @LIB", "dvd+rw", "", 3},
      {"burn --drive '#5' --library @LIB @SRC", "dvd+rw", "", 3},
  };
  int n = 0;
  for (const TCase& c : cases) {
    const std::string disc = *c.Disc ? NewDisc("disc" + std::to_string(n++), c.Disc) : "";
    const TRun r = Cli(c.Args, disc, c.Faults);
    EXPECT_EQ(r.ExitCode, c.Code) << "norvane-cli " << c.Args << " (" << (*c.Disc ? c.Disc : "empty tray")
                                  << ")\n"
                                  << r.Out << r.Err;
  }
}

TEST_F(CliScript, VersionAndHelpSayOnlyWhatWasAsked) {
  TRun r = Cli("--version");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, std::string("norvane-cli ") + NORVANE_VERSION + "\n");
  EXPECT_EQ(r.Err, "");

  // help COMMAND is the command's own --help.
  r = Cli("help burn-iso");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, Cli("burn-iso --help").Out);
  EXPECT_EQ(r.Out.rfind("Usage: norvane-cli burn-iso ", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("--json"), std::string::npos) << r.Out;
  // A command without events does not offer --json.
  EXPECT_EQ(Cli("help virtual").Out.find("--json"), std::string::npos);
}

// A burn with a verify, read as a front end reads it.
TEST_F(CliScript, JsonStreamOfABurnWithVerify) {
  const TRun r = Cli("burn --json --verify --library @LIB @SRC", NewDisc("disc", "dvd+rw"));
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "burn", "done", "--progress --phase writing --phase verifying"), "");
  // What people are told still reaches them.
  EXPECT_NE(r.Err.find("verifying"), std::string::npos) << r.Err;
  EXPECT_NE(r.Out.find(R"("text":"verified: every file matches its source")"), std::string::npos) << r.Out;
}

// Failures, as the end event says them: the drive's write error, a missing
// disc, a wrong command line.
TEST_F(CliScript, JsonStreamOfFailures) {
  TRun r =
      Cli("burn --json --library @LIB @SRC", NewDisc("cdr", "cd-r-80"), "opcode=2A nth=3 -> sense 03/0C/00");
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "burn", "failed", "--error-contains 'WRITE ERROR'"), "");
  EXPECT_NE(r.Out.find(R"("level":"error")"), std::string::npos) << r.Out;

  r = Cli("erase --json --library @LIB");
  EXPECT_EQ(r.ExitCode, 3) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "erase", "no-medium", "--error-contains 'no disc'"), "");

  r = Cli("iso --json --frobnicate @SRC");
  EXPECT_EQ(r.ExitCode, 2) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "iso", "usage", "--error-contains frobnicate"), "");
}

// What info and devices find comes as a result event, and the lines meant
// for people do not come at all.
TEST_F(CliScript, JsonResultsOfInfoAndDevices) {
  const std::string disc = NewDisc("disc", "dvd+rw");
  ASSERT_EQ(Cli("burn --library @LIB @SRC", disc).ExitCode, 0);
  TRun r = Cli("info --json --library @LIB", disc);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(
      CheckStream(r, "info", "done", "--result-key medium --result-key free_blocks --result-key tracks"), "");
  EXPECT_NE(r.Out.find(R"("medium":"DVD+RW")"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(R"("writable":true)"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("free_blocks: "), std::string::npos) << r.Out;

  r = Cli("devices --json --library-only --library @LIB", disc);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "devices", "done", "--result-key transports"), "");
  EXPECT_NE(r.Out.find(R"("vendor":"NORVANE")"), std::string::npos) << r.Out;
}

// Building an image and converting audio report progress with what they
// work on; a source whose name is not UTF-8 does not break the stream.
TEST_F(CliScript, JsonStreamOfIsoAndConvert) {
  MakeFile(src_ + "/caf\xE9.bin", 40000, false, 3);
  TRun r = Cli("iso --json -o @TMP/out.iso @SRC");
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "iso", "done", "--progress --phase writing"), "");

  r = Cli("convert --json -o @TMP/wav @TMP/missing.flac");
  EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
  EXPECT_EQ(CheckStream(r, "convert", "failed", "--error-contains missing.flac"), "");
}

// Ctrl-C mid-burn: the drive is told to stop and the job ends as aborted,
// with exit code 4 and the end event saying so.
TEST_F(CliScript, InterruptedBurnEndsAsAborted) {
  MakeFile(src_ + "/big.bin", 12 << 20, false, 4);
  const std::string disc = NewDisc("disc", "dvd+r");
  const std::string record = temp_ / "commands.log", out = temp_ / "burn.json";
  const std::string burn = "NORVANE_VIRTUAL_CLOCK_SCALE=1 NORVANE_VIRTUAL_COMMANDS=" + Quote(record) +
                           " NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
                           " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " " + Quote(kCli) +
                           " burn --json --speed 2 --library " + Quote(Library()) + " " + Quote(src_) + " >" +
                           Quote(out) + " 2>/dev/null";
  const auto r = RunCommand(
      "(" + burn + ") & pid=$!; for i in $(seq 1 600); do grep -q '^[0-9.]* +[0-9.]* 2A ' " + Quote(record) +
      " 2>/dev/null && break; sleep 0.05; done; kill -INT $pid; wait $pid; echo exit=$?");
  EXPECT_NE(r.Output.find("exit=4"), std::string::npos) << r.Output;
  TRun run{4, ReadFile(out), ""};
  EXPECT_EQ(CheckStream(run, "burn", "aborted", "--error-contains 'Aborted by user'"), "");
}

// Scripts that capture standard error get the messages, not a progress bar;
// a terminal gets the bar.
TEST_F(CliScript, ProgressBarOnlyOnATerminal) {
  TRun r = Cli("iso -o @TMP/plain.iso @SRC");
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err.find('%'), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find('\r'), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out.rfind("Wrote ", 0), 0u) << r.Out;

  if (!HaveProgram("script")) GTEST_SKIP() << "script (util-linux) is not installed";
  // script(1) runs the command on a pseudo-terminal.
  const auto tty = RunCommand("script -qec " +
                              Quote(Quote(kCli) + " iso -o " + Quote(temp_ / "tty.iso") + " " + Quote(src_)) +
                              " /dev/null");
  EXPECT_EQ(tty.ExitCode, 0) << tty.Output;
  EXPECT_NE(tty.Output.find("] 100% "), std::string::npos) << tty.Output;
}

}  // namespace
}  // namespace norvane::test
