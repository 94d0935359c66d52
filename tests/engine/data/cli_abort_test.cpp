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

std::string Library() { return VirtualLibraryBeside(kCli); }
std::string Shim() { return VirtualShimBeside(kCli); }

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
  std::string Burn(const std::string& options, const std::string& folder) const {
    return Env() + Quote(kCli) + " burn" + options + " --library " + Quote(Library()) + " " + Quote(folder);
  }

  // A disc from the case's template, a small first compilation (burnt when
  // earlierSession) and a second one big enough to be stopped mid-write.
  void MakeDiscAndSources(const TAbortCase& c, bool earlierSession) {
    auto r =
        RunCommand(Quote(kCli) + " virtual create --template " + c.Template + " " + Quote(disc_) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    MakeFile(first_ + "/one.bin", 300000, false, 1);
    MakeFile(second_ + "/two.bin", 12 << 20, false, 2);
    if (!earlierSession) return;
    r = RunCommand(Burn("", first_) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
  }

  // The second burn runs at the drive's real pace and is interrupted as
  // soon as the drive's command record shows its first WRITE; the user is
  // told it was aborted and what the disc now holds.
  void BurnStoppedAtFirstWrite(const TAbortCase& c, bool importSession) {
    const std::string record = temp_ / "commands.log";
    const std::string out = temp_ / "burn.out";
    const std::string burn =
        "NORVANE_VIRTUAL_CLOCK_SCALE=1 NORVANE_VIRTUAL_COMMANDS=" + Quote(record) + " " +
        Burn(std::string(" --speed ") + c.Speed + (importSession ? " --import-session 0" : ""), second_) +
        " >" + Quote(out) + " 2>&1";
    auto r = RunCommand(
        "(" + burn + ") & pid=$!; for i in $(seq 1 600); do grep -q '^[0-9.]* +[0-9.]* 2A ' " +
        Quote(record) + " 2>/dev/null && break; sleep 0.05; done; kill -INT $pid; wait $pid; echo exit=$?");
    const std::string told = ReadFile(out);
    EXPECT_NE(r.Output.find("exit=4"), std::string::npos) << r.Output << told;
    EXPECT_NE(told.find("burn failed: Aborted by user"), std::string::npos) << told;
    EXPECT_NE(told.find(c.Told), std::string::npos) << told;
  }

  // What a reader finds on the disc, asked of xorriso through the preload shim.
  std::string ReaderListing() const {
    return RunCommand("LD_PRELOAD=" + Quote(Shim()) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) +
                      " xorriso -indev /dev/sr7 -toc -find / 2>&1")
        .Output;
  }

  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
  std::string disc_ = temp_ / "disc";
  std::string first_ = temp_ / "first", second_ = temp_ / "second";
};

TEST_P(CliAbort, KeepsEarlierSessionsReadableAndSaysWhatTheDiscHolds) {
  const TAbortCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeDiscAndSources(c, c.EarlierSession));
  BurnStoppedAtFirstWrite(c, c.EarlierSession);

  // What the user was told holds: a further burn is refused before
  // anything reaches the disc, instead of closing a session no reader would
  // find and calling it burnt.
  const std::string info = Env() + Quote(kCli) + " info --library " + Quote(Library()) + " 2>&1";
  const std::string before = RunCommand(info).Output;
  const std::string third = temp_ / "third";
  MakeFile(third + "/three.bin", 5000, false, 3);
  auto again = RunCommand(Burn(c.EarlierSession ? " --import-session 0" : "", third) + " 2>&1");
  EXPECT_EQ(again.ExitCode, 1) << again.Output;
  EXPECT_NE(again.Output.find("left incomplete by a burn that stopped part-way"), std::string::npos)
      << again.Output;
  EXPECT_NE(again.Output.find("what to do:"), std::string::npos) << again.Output;
  EXPECT_EQ(RunCommand(info).Output, before);

  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  // A reader never meets the stopped burn's directory: the earlier
  // session is what it loads, or there is nothing to load.
  const std::string listing = ReaderListing();
  EXPECT_EQ(listing.find("two.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("one.bin") != std::string::npos, c.EarlierSession) << listing;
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
  ASSERT_NO_FATAL_FAILURE(MakeDiscAndSources(c, true));
  BurnStoppedAtFirstWrite(c, true);

  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  std::string listing = ReaderListing();
  EXPECT_NE(listing.find("one.bin"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("two.bin"), std::string::npos) << listing;

  // The disc is as usable as before: the same session appends in full.
  auto r = RunCommand(Burn(" --import-session 0", second_) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  listing = ReaderListing();
  EXPECT_NE(listing.find("one.bin"), std::string::npos) << listing;
  EXPECT_NE(listing.find("two.bin"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Media, CliAbortOverwritable,
    ::testing::Values(TAbortCase{"DVDPlusRW", "dvd+rw", true, "2", "the disc still reads as before"},
                      TAbortCase{"DVDRAM", "dvd-ram", true, "2", "the disc still reads as before"},
                      TAbortCase{"BDRE", "bd-re-25", true, "2", "the disc still reads as before"}),
    [](const ::testing::TestParamInfo<TAbortCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace norvane::test
