// norvane-cli selftest on every medium the recorder offers: read only it
// sends nothing that writes (the drive's own command record says so); with
// --write it burns, verifies, checks and erases a rewritable disc again.
// The report names the drive, every command and the step that failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }
std::string Shim() { return VirtualShimBeside(kCli); }

const char* const kTemplates[] = {"cd-r-80", "cd-rw", "dvd-r", "dvd-rw", "dvd+r",
                                  "dvd+r-dl", "dvd+rw", "dvd-ram", "bd-r-25", "bd-re-25"};

bool Rewritable(const std::string& t) {
  return t == "cd-rw" || t == "dvd-rw" || t == "dvd+rw" || t == "dvd-ram" || t == "bd-re-25";
}

// The opcodes of the commands that change a medium: WRITE (10) and (12),
// BLANK, FORMAT UNIT, CLOSE TRACK/SESSION, RESERVE TRACK, SYNCHRONIZE CACHE.
const char* const kWritingOpcodes[] = {"2A", "AA", "A1", "04", "5B", "53", "35"};

class CliSelfTest : public ::testing::Test {
 protected:
  // A fresh disc of `templ`; with `burnt` a small compilation on it first.
  void NewDisc(const std::string& templ, bool burnt = false) {
    std::error_code ec;
    fs::remove_all(disc_, ec);
    auto r = RunCommand(Quote(kCli) + " virtual create --template " + templ + " " + Quote(disc_) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    if (!burnt) return;
    MakeFile(temp_ / "mine/mine.bin", 1 << 20, false, 9);
    r = RunCommand(Env() + Quote(kCli) + " burn --library " + Quote(Library()) + " " +
                   Quote(temp_ / "mine") + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }

  std::string Env(const std::string& faults = "") const {
    std::string env = "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) + " ";
    if (!faults.empty()) {
      WriteFile(temp_ / "rules", faults + "\n");
      env += "NORVANE_VIRTUAL_FAULTS=" + Quote(temp_ / "rules") + " ";
    }
    return env;
  }

  struct TRun {
    int ExitCode;
    std::string Out, Err, Record;
  };
  // selftest with `options`, its report into a fresh folder; the drive's
  // command record of the run alone.
  TRun SelfTest(const std::string& options, const std::string& faults = "") {
    std::error_code ec;
    fs::remove_all(reports_, ec);
    fs::remove(record_, ec);
    const std::string out = temp_ / "out", err = temp_ / "err";
    const auto r = RunCommand("(" + Env(faults) + "NORVANE_VIRTUAL_COMMANDS=" + Quote(record_) + " " +
                              Quote(kCli) + " selftest " + options + " --library " + Quote(Library()) +
                              " --report " + Quote(reports_) + " >" + Quote(out) + " 2>" + Quote(err) + ")");
    return {r.ExitCode, ReadFile(out), ReadFile(err), ReadFile(record_)};
  }

  // The one report the run wrote, checked against its name and against the
  // path the user was told.
  std::string Report(const TRun& run) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(reports_)) found.push_back(e.path());
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " reports in " << reports_;
      return "";
    }
    const std::string name = found[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(norvane-selftest-NORVANE_VIRTUAL_RECORDER-\d{8}-\d{6}\.txt)")))
        << name;
    EXPECT_NE(run.Err.find("report: " + found[0].string() + "\n"), std::string::npos) << run.Err;
    return ReadFile(found[0]);
  }

  static std::string StepLine(const std::string& report, const std::string& step) {
    const size_t at = report.find("\n  " + step + " ", report.find("\n[steps]\n"));
    return at == std::string::npos ? "" : report.substr(at + 1, report.find('\n', at + 1) - at - 1);
  }

  static bool RecordHasOpcode(const std::string& record, const std::string& opcode) {
    // "T.TTT +D.DDD CDB | ...": the opcode is the CDB's first byte.
    return std::regex_search(record, std::regex("(^|\n)[0-9.]+ \\+[0-9.]+ " + opcode + " "));
  }

  TTempDir temp_;
  std::string disc_ = temp_ / "disc";
  std::string reports_ = temp_ / "reports";
  std::string record_ = temp_ / "commands.log";
};

TEST_F(CliSelfTest, ReadOnlyOnEveryMediumSendsNothingThatWrites) {
  for (const char* templ : kTemplates) {
    for (const bool burnt : {false, true}) {
      SCOPED_TRACE(std::string(templ) + (burnt ? " with a session" : " blank"));
      ASSERT_NO_FATAL_FAILURE(NewDisc(templ, burnt));
      const TRun r = SelfTest("");
      EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
      ASSERT_FALSE(r.Record.empty());
      for (const char* opcode : kWritingOpcodes) EXPECT_FALSE(RecordHasOpcode(r.Record, opcode)) << opcode;
      const std::string report = Report(r);
      for (const char* part : {"outcome: passed", "vendor: NORVANE", "product: VIRTUAL RECORDER", "revision: 1.00",
                               "node: ", "address: ", "current profile: ", "page 2Ah: ", "drive's fastest write: "})
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
      // Every command the drive saw is in the report, with its sense.
      EXPECT_NE(report.find("INQUIRY"), std::string::npos) << report;
      EXPECT_NE(report.find("(46)"), std::string::npos) << report;
      // A disc with data is read and timed; a blank one has nothing to read.
      const std::string read = StepLine(report, "read");
      EXPECT_NE(read.find(burnt ? "passed" : "skipped"), std::string::npos) << read;
      if (burnt) {
        EXPECT_NE(report.find("track 1: session 1"), std::string::npos) << report;
      }
    }
  }
}

TEST_F(CliSelfTest, WriteOnEveryBlankMediumBurnsChecksAndErasesRewritable) {
  for (const char* templ : kTemplates) {
    SCOPED_TRACE(templ);
    ASSERT_NO_FATAL_FAILURE(NewDisc(templ));
    const TRun r = SelfTest("--write");
    EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string report = Report(r);
    EXPECT_NE(report.find("outcome: passed"), std::string::npos) << report;
    for (const char* step : {"write", "verify", "check"})
      EXPECT_NE(StepLine(report, step).find(" passed "), std::string::npos) << step << "\n" << report;
    EXPECT_NE(StepLine(report, "erase").find(Rewritable(templ) ? " passed " : " skipped "), std::string::npos)
        << report;
    EXPECT_TRUE(RecordHasOpcode(r.Record, "2A")) << r.Record;

    // What the disc holds now, as another program reads it: the test's
    // files on a write-once disc, nothing on an erased one.
    const auto info = RunCommand(Env() + Quote(kCli) + " info --library " + Quote(Library()) + " 2>&1");
    EXPECT_NE(info.Output.find(Rewritable(templ) ? "iso_volume_blocks: 0\n" : "sessions: 1\n"), std::string::npos)
        << info.Output;
    if (!Rewritable(templ) && HaveProgram("xorriso")) {
      const auto listing = RunCommand("LD_PRELOAD=" + Quote(Shim()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) +
                                      " xorriso -indev /dev/sr7 -find / -type f 2>&1");
      for (const char* file : {"/readme.txt", "/data/pattern.bin", "/data/small.bin"})
        EXPECT_NE(listing.Output.find(file), std::string::npos) << listing.Output;
    }
  }
}

// A step that fails: the exit code, what the user is told and the report
// name it, and the steps after it are not run.
TEST_F(CliSelfTest, AFailingStepIsNamed) {
  struct TCase {
    const char* Template;
    bool Burnt;
    const char* Options;
    const char* Faults;
    const char* Step;
    const char* Why;
  };
  const TCase cases[] = {
      {"cd-r-80", false, "--write", "opcode=2A nth=3 -> sense 03/0C/00", "write", "burn failed"},
      {"dvd+rw", true, "", "opcode=28 lba=64-200 -> sense 03/11/00", "read",
       "READ (10) of block 64 failed (sense 3/11/00)"},
      {"cd-rw", false, "--write", "opcode=A1 -> sense 03/31/00", "erase", "the erase failed"},
      // The user's data are neither buried under a test session nor erased.
      {"dvd+r", true, "--write", "", "write", "already holds data"},
      {"cd-rw", true, "--write", "", "write", "already holds data"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Template) + " " + c.Step);
    ASSERT_NO_FATAL_FAILURE(NewDisc(c.Template, c.Burnt));
    const TRun r = SelfTest(c.Options, c.Faults);
    EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(std::string("norvane-cli selftest: step ") + c.Step + " failed: "), std::string::npos)
        << r.Err;
    const std::string report = Report(r);
    EXPECT_NE(report.find(std::string("outcome: failed at step ") + c.Step + "\n"), std::string::npos) << report;
    const std::string line = StepLine(report, c.Step);
    EXPECT_NE(line.find(" failed "), std::string::npos) << line;
    EXPECT_NE(line.find(c.Why), std::string::npos) << line;
    if (std::string(c.Step) == "write") {
      EXPECT_NE(StepLine(report, "verify").find(" skipped "), std::string::npos) << report;
      if (c.Burnt) {
        EXPECT_FALSE(RecordHasOpcode(r.Record, "2A")) << r.Record;
      }
    }
  }
}

// Signals while it writes, on a drive at a real drive's pace: Ctrl-C stops
// it the clean way and the report says so; a closed terminal does not stop
// it.
TEST_F(CliSelfTest, SignalsDuringTheWrite) {
  struct TCase {
    const char* Signal;
    int ExitCode;
    const char* Outcome;
  };
  const TCase cases[] = {{"INT", 4, "outcome: stopped by the user\n"}, {"HUP", 0, "outcome: passed\n"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Signal);
    ASSERT_NO_FATAL_FAILURE(NewDisc("dvd+r"));
    std::error_code ec;
    fs::remove_all(reports_, ec);
    fs::remove(record_, ec);
    const std::string out = temp_ / "out", err = temp_ / "err";
    const auto r = RunCommand(
        "(env --default-signal=INT,HUP " + Env() + "NORVANE_VIRTUAL_CLOCK_SCALE=1 NORVANE_VIRTUAL_COMMANDS=" +
        Quote(record_) + " " + Quote(kCli) + " selftest --write --library " + Quote(Library()) + " --report " +
        Quote(reports_) + " >" + Quote(out) + " 2>" + Quote(err) + ") & pid=$!; " +
        "for i in $(seq 1 600); do grep -q '^[0-9.]* +[0-9.]* 2A ' " + Quote(record_) +
        " 2>/dev/null && break; sleep 0.05; done; kill -" + c.Signal + " $pid; wait $pid; echo exit=$?");
    const TRun run{c.ExitCode, ReadFile(out), ReadFile(err), ReadFile(record_)};
    EXPECT_NE(r.Output.find("exit=" + std::to_string(c.ExitCode)), std::string::npos) << r.Output << run.Err;
    const std::string report = Report(run);
    EXPECT_NE(report.find(c.Outcome), std::string::npos) << report;
  }
}

// The same run for a script: steps and the report's path in the result
// event, and the stream's end.
TEST_F(CliSelfTest, JsonStream) {
  ASSERT_NO_FATAL_FAILURE(NewDisc("dvd+rw", true));
  const TRun r = SelfTest("--json");
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out.rfind(R"({"event":"start","command":"selftest")", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find(R"("failed_step":"")"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(R"("report":")" + reports_ + "/norvane-selftest-"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(R"("outcome":"passed","seconds":)"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(R"("step":"read"})"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find(R"("outcome":"failed")"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(R"({"event":"end","error":"","exit_code":0,"outcome":"done"})"), std::string::npos) << r.Out;
}

}  // namespace
}  // namespace norvane::test
