// Signals that reach a burn while the drive is writing, at a real drive's
// pace: a closed terminal (SIGHUP) and a reader that went away (SIGPIPE,
// "burn --json | head -2") leave the burn going to a complete disc with its
// result in the exit code; SIGINT and SIGTERM stop it the clean way. A
// --json stream ends with its end event whenever the program is stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }

class CliSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(disc_, ec);
    const auto r = RunCommand(Quote(kCli) + " virtual create --template dvd+r " + Quote(disc_) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Big enough that a 2x drive writes for a few seconds.
    MakeFile(src_ + "/big.bin", 12 << 20, false, 4);
    MakeFile(src_ + "/small.txt", 4321, false, 5);
  }

  // The environment of a drive holding the disc; signals at their default
  // action whatever the test runner ignores, as in a user's shell.
  std::string Env(bool paced) const {
    return "env --default-signal=INT,TERM,HUP,PIPE NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
           " NORVANE_VIRTUAL_DISC=" + Quote(disc_) + " NORVANE_VIRTUAL_COMMANDS=" + Quote(record_) +
           (paced ? " NORVANE_VIRTUAL_CLOCK_SCALE=1" : "") + " ";
  }
  std::string Burn(const std::string& options) const {
    return Env(true) + Quote(kCli) + " burn --speed 2" + options + " --library " + Quote(Library()) + " " +
           Quote(src_);
  }
  // Shell lines that wait until the drive's record holds `pattern`.
  std::string WaitFor(const std::string& pattern) const {
    return "for i in $(seq 1 600); do grep -q '" + pattern + "' " + Quote(record_) +
           " 2>/dev/null && break; sleep 0.05; done; ";
  }
  // What `check` says of the disc: its files against the checksum list it
  // carries. Exit 0 only for a complete session whose files all match.
  TCommandResult CheckDisc() const {
    return RunCommand(Env(false) + Quote(kCli) + " check --library " + Quote(Library()) + " 2>&1");
  }

  TTempDir temp_;
  std::string disc_ = temp_ / "disc";
  std::string src_ = temp_ / "src";
  std::string record_ = temp_ / "commands.log";
  std::string out_ = temp_ / "burn.out";
};

// A signal sent as soon as the drive has seen the burn's first WRITE.
TEST_F(CliSignal, DuringAWrite) {
  struct TCase {
    const char* Signal;
    int ExitCode;
    bool DiscComplete;
    const char* Told;
  };
  const TCase cases[] = {
      {"HUP", 0, true, "burned: "},
      {"INT", 4, false, "burn failed: Aborted by user"},
      {"TERM", 4, false, "burn failed: Aborted by user"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Signal);
    SetUp();  // a fresh blank disc each time
    fs::remove(record_);
    const auto r = RunCommand("(" + Burn("") + " >" + Quote(out_) + " 2>&1) & pid=$!; " + WaitFor("^[0-9.]* +[0-9.]* 2A ") +
                              "kill -" + c.Signal + " $pid; wait $pid; echo exit=$?");
    const std::string told = ReadFile(out_);
    EXPECT_NE(r.Output.find("exit=" + std::to_string(c.ExitCode)), std::string::npos) << r.Output << told;
    EXPECT_NE(told.find(c.Told), std::string::npos) << told;
    const auto check = CheckDisc();
    EXPECT_EQ(check.ExitCode == 0, c.DiscComplete) << check.Output;
    if (c.DiscComplete) {
      EXPECT_NE(check.Output.find("every file matches the disc's checksum list (2 files)"), std::string::npos)
          << check.Output;
    }
  }
}

// The reader of the events stops after two lines: the burn goes on to a
// complete disc and says how it ended in its exit code.
TEST_F(CliSignal, JsonReaderThatLeavesEarly) {
  const std::string code = temp_ / "exit";
  const auto r = RunCommand("{ " + Burn(" --json") + " 2>/dev/null; echo $? >" + Quote(code) + "; } | head -2");
  EXPECT_EQ(ReadFile(code), "0\n") << r.Output;
  // What head showed: the start and the first progress event.
  EXPECT_EQ(r.Output.rfind(R"({"event":"start")", 0), 0u) << r.Output;
  EXPECT_NE(r.Output.find(R"({"event":"progress")"), std::string::npos) << r.Output;
  const auto check = CheckDisc();
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  EXPECT_NE(check.Output.find("every file matches the disc's checksum list (2 files)"), std::string::npos)
      << check.Output;
}

// Stopped before the job starts (the drive still becoming ready), the
// stream still ends with an end event that says so, and nothing was
// written.
TEST_F(CliSignal, JsonStreamStoppedBeforeTheJobEnds) {
  const std::string rules = temp_ / "rules";
  WriteFile(rules, "opcode=00 -> sense 02/04/01\n");
  for (const char* signal : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    fs::remove(record_);
    const auto r = RunCommand("(NORVANE_VIRTUAL_FAULTS=" + Quote(rules) + " " + Burn(" --json") + " >" +
                              Quote(out_) + " 2>/dev/null) & pid=$!; " + WaitFor("^[0-9.]* +[0-9.]* 00 ") +
                              "sleep 0.3; kill -" + signal + " $pid; wait $pid; echo exit=$?");
    EXPECT_NE(r.Output.find("exit=4"), std::string::npos) << r.Output;
    const std::string stream = ReadFile(out_);
    EXPECT_EQ(stream.rfind(R"({"event":"start")", 0), 0u) << stream;
    const size_t last = stream.rfind('\n', stream.size() - 2);
    const std::string end = stream.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(end, R"({"event":"end","error":"Aborted by user","exit_code":4,"outcome":"aborted"})"
                   "\n")
        << stream;
    // WRITE (10) is the CDB's first byte; 2Ah also appears inside MODE SENSE's CDB.
    EXPECT_FALSE(std::regex_search(ReadFile(record_), std::regex("(^|\n)[0-9.]+ \\+[0-9.]+ 2A ")));
  }
}

}  // namespace
}  // namespace norvane::test
