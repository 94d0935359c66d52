// A burn stopped with Ctrl+C on write-once media at a real drive's pace:
// the track is closed but not the session, so the disc's table of contents
// still leads readers to the last complete session; the user reads what
// the disc holds now. What the disc reads as is asked of xorriso through
// the preload shim, as a real reader sees the drive.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

fs::path BuildDir() { return fs::path(kCli).parent_path().parent_path(); }
std::string Library() { return (BuildDir() / "virtual" / "libnorvane_virtual_aspi.so").string(); }
std::string Shim() { return (BuildDir() / "virtual" / "libnorvane_virtual_shim.so").string(); }

struct TAbortCase {
  const char* Name;
  const char* Template;
  bool EarlierSession;  // a complete session is burnt first
  const char* Speed;
  const char* Told;  // part of what the user reads about the disc
};

class CliAbort : public ::testing::TestWithParam<TAbortCase> {
 protected:
  std::string Env() const {
    return "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) + " ";
  }
  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
  std::string disc_ = temp_ / "disc";
};

TEST_P(CliAbort, KeepsEarlierSessionsReadableAndSaysWhatTheDiscHolds) {
  const TAbortCase& c = GetParam();
  auto r =
      RunCommand(Quote(kCli) + " virtual create --template " + c.Template + " " + Quote(disc_) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string first = temp_ / "first", second = temp_ / "second";
  MakeFile(first + "/one.bin", 300000, false, 1);
  MakeFile(second + "/two.bin", 12 << 20, false, 2);
  if (c.EarlierSession) {
    r = RunCommand(Env() + Quote(kCli) + " burn --library " + Quote(Library()) + " " + Quote(first) +
                   " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }

  // The second burn runs at the drive's real pace and is interrupted as
  // soon as the drive's command record shows its first WRITE.
  const std::string record = temp_ / "commands.log";
  const std::string out = temp_ / "burn.out";
  const std::string burn = Env() + "NORVANE_VIRTUAL_CLOCK_SCALE=1 NORVANE_VIRTUAL_COMMANDS=" + Quote(record) +
                           " " + Quote(kCli) + " burn --speed " + c.Speed +
                           (c.EarlierSession ? " --import-session 0" : "") + " --library " +
                           Quote(Library()) + " " + Quote(second) + " >" + Quote(out) + " 2>&1";
  r = RunCommand("(" + burn + ") & pid=$!; for i in $(seq 1 600); do grep -q ' 2A ' " + Quote(record) +
                 " 2>/dev/null && break; sleep 0.05; done; kill -INT $pid; wait $pid; echo exit=$?");
  const std::string told = ReadFile(out);
  EXPECT_NE(r.Output.find("exit=1"), std::string::npos) << r.Output << told;
  EXPECT_NE(told.find("burn failed: Aborted by user"), std::string::npos) << told;
  EXPECT_NE(told.find(c.Told), std::string::npos) << told;

  // What the user was told holds: a further burn is refused before
  // anything reaches the disc, instead of closing a session no reader would
  // find and calling it burnt.
  const std::string info = Env() + Quote(kCli) + " info --library " + Quote(Library()) + " 2>&1";
  const std::string before = RunCommand(info).Output;
  const std::string third = temp_ / "third";
  MakeFile(third + "/three.bin", 5000, false, 3);
  auto again = RunCommand(Env() + Quote(kCli) + " burn --library " + Quote(Library()) +
                          (c.EarlierSession ? " --import-session 0 " : " ") + Quote(third) + " 2>&1");
  EXPECT_EQ(again.ExitCode, 1) << again.Output;
  EXPECT_NE(again.Output.find("left incomplete by a burn that stopped part-way"), std::string::npos)
      << again.Output;
  EXPECT_NE(again.Output.find("what to do:"), std::string::npos) << again.Output;
  EXPECT_EQ(RunCommand(info).Output, before);

  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  r = RunCommand("LD_PRELOAD=" + Quote(Shim()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) +
                 " xorriso -indev /dev/sr7 -toc -find / 2>&1");
  // A reader never meets the stopped burn's directory: the earlier
  // session is what it loads, or there is nothing to load.
  EXPECT_EQ(r.Output.find("two.bin"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("one.bin") != std::string::npos, c.EarlierSession) << r.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Media, CliAbort,
    ::testing::Values(TAbortCase{"DVDPlusR", "dvd+r", true, "2", "the disc now holds an incomplete session"},
                      TAbortCase{"CDR", "cd-r-80", true, "4", "the disc now holds an incomplete session"},
                      TAbortCase{"DVDR", "dvd-r", true, "2", "the disc now holds an incomplete session"},
                      TAbortCase{"BDR", "bd-r-25", true, "2", "the disc now holds an incomplete session"},
                      TAbortCase{"DVDPlusRBlank", "dvd+r", false, "2", "the disc is now unusable"}),
    [](const ::testing::TestParamInfo<TAbortCase>& info) { return std::string(info.param.Name); });

// On media that grow one volume in place, the appended session's first
// block describes the grown volume at block 0. A burn stopped at its first
// WRITE must leave block 0 as it was, so that the disc still reads as its
// earlier session, and say so.
class CliAbortOverwritable : public CliAbort {};

TEST_P(CliAbortOverwritable, LeavesTheDiscReadingAsBefore) {
  const TAbortCase& c = GetParam();
  auto r =
      RunCommand(Quote(kCli) + " virtual create --template " + c.Template + " " + Quote(disc_) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string first = temp_ / "first", second = temp_ / "second";
  MakeFile(first + "/one.bin", 300000, false, 1);
  MakeFile(second + "/two.bin", 12 << 20, false, 2);
  r = RunCommand(Env() + Quote(kCli) + " burn --library " + Quote(Library()) + " " + Quote(first) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;

  const std::string record = temp_ / "commands.log";
  const std::string out = temp_ / "burn.out";
  const std::string burn = Env() + "NORVANE_VIRTUAL_CLOCK_SCALE=1 NORVANE_VIRTUAL_COMMANDS=" + Quote(record) +
                           " " + Quote(kCli) + " burn --speed " + c.Speed + " --import-session 0 --library " +
                           Quote(Library()) + " " + Quote(second) + " >" + Quote(out) + " 2>&1";
  r = RunCommand("(" + burn + ") & pid=$!; for i in $(seq 1 600); do grep -q ' 2A ' " + Quote(record) +
                 " 2>/dev/null && break; sleep 0.05; done; kill -INT $pid; wait $pid; echo exit=$?");
  const std::string told = ReadFile(out);
  EXPECT_NE(r.Output.find("exit=1"), std::string::npos) << r.Output << told;
  EXPECT_NE(told.find("burn failed: Aborted by user"), std::string::npos) << told;
  EXPECT_NE(told.find(c.Told), std::string::npos) << told;

  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  r = RunCommand("LD_PRELOAD=" + Quote(Shim()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) +
                 " xorriso -indev /dev/sr7 -toc -find / 2>&1");
  EXPECT_NE(r.Output.find("one.bin"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("two.bin"), std::string::npos) << r.Output;

  // The disc is as usable as before: the same session appends in full.
  r = RunCommand(Env() + Quote(kCli) + " burn --import-session 0 --library " + Quote(Library()) + " " +
                 Quote(second) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = RunCommand("LD_PRELOAD=" + Quote(Shim()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) +
                 " xorriso -indev /dev/sr7 -find / 2>&1");
  EXPECT_NE(r.Output.find("one.bin"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("two.bin"), std::string::npos) << r.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Media, CliAbortOverwritable,
    ::testing::Values(TAbortCase{"DVDPlusRW", "dvd+rw", true, "2", "the disc still reads as before"},
                      TAbortCase{"DVDRAM", "dvd-ram", true, "2", "the disc still reads as before"},
                      TAbortCase{"BDRE", "bd-re-25", true, "2", "the disc still reads as before"}),
    [](const ::testing::TestParamInfo<TAbortCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace norvane::test
