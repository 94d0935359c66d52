// norvane-cli against drives in trouble, on the virtual recorder's library:
// test writes on media that have none, a drive that vanishes or times out,
// an image too big for the disc, a drive still becoming ready. Each ends in
// a plain message and a disc that is as the message says, never in a hang.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }

class CliDriveTrouble : public ::testing::Test {
 protected:
  // norvane-cli with one drive holding `disc`; `drive` adds lines to its
  // section of a configuration file. `timeout` runs it: a run that hangs
  // is killed after a minute, so that a hang fails the test instead of
  // stopping the suite.
  // With `sgio` the drive is reached through SG_IO on the preload shim's
  // /dev/sr7 instead of the library.
  TCommandResult Cli(const std::string& disc, const std::string& args, const std::string& faults = "",
                     const std::string& drive = "", const std::string& timeout = "-s KILL 60",
                     bool sgio = false) {
    const std::string conf = temp_ / "drives.conf";
    std::string section =
        "[drive]\naddress = 0:0:0\nletter = V\nnode = /dev/sr7\ndisc = " + disc + "\n" + drive;
    if (!faults.empty()) {
      WriteFile(temp_ / "rules", faults + "\n");
      section += "faults = " + (temp_ / "rules").string() + "\n";
    }
    WriteFile(conf, section);
    if (sgio)
      return RunCommand("LD_PRELOAD=" + Quote(VirtualShimBeside(kCli)) +
                        " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) + " timeout " + timeout + " " + Quote(kCli) +
                        " " + args + " --drive /dev/sr7 2>&1");
    return RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) +
                      " timeout " + timeout + " " + Quote(kCli) + " " + args + " --library " +
                      Quote(Library()) + " 2>&1");
  }
  std::string NewDisc(const std::string& name, const std::string& templ) {
    const std::string disc = temp_ / name;
    const auto r =
        RunCommand(Quote(kCli) + " virtual create --template " + templ + " " + Quote(disc) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return disc;
  }
  // The recorded state of a disc, as `virtual show` prints it.
  std::string Show(const std::string& disc) {
    const auto r = RunCommand(Quote(kCli) + " virtual show " + Quote(disc) + " 2>&1");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
  }
  std::string Source() {
    const std::string dir = temp_ / "src";
    if (!fs::exists(dir)) {
      MakeFile(dir + "/big.bin", 300000, false, 3);
      MakeFile(dir + "/inner/small.txt", 1234, false, 4);
    }
    return dir;
  }
  std::string Image() {
    const std::string iso = temp_ / "src.iso";
    if (!fs::exists(iso)) {
      const auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(iso) + " " + Quote(Source()) + " 2>&1");
      EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
    return iso;
  }

  TTempDir tempDir_;
  fs::path temp_ = tempDir_.Path();
};

struct TRefusedCase {
  const char* Name;
  const char* Template;
  const char* Command;  // the sources or the image follow
  const char* Drive;    // lines of the drive's section
  const char* Message;
};

class CliTestWriteRefused : public CliDriveTrouble, public ::testing::WithParamInterface<TRefusedCase> {};

// A test write where the medium or the drive has none would burn for real:
// it is refused, and the disc stays exactly as it was.
TEST_P(CliTestWriteRefused, LeavesTheDiscAsItWas) {
  const TRefusedCase& c = GetParam();
  const std::string disc = NewDisc("d", c.Template);
  const std::string before = Show(disc);
  const std::string command = c.Command;
  const std::string what = command.rfind("burn-iso", 0) == 0 ? Image() : Source();
  const auto r = Cli(disc, command + " " + Quote(what), "", c.Drive);
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("burned:"), std::string::npos) << r.Output;
  EXPECT_EQ(Show(disc), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliTestWriteRefused,
    ::testing::Values(
        TRefusedCase{"DVDPlusR", "dvd+r", "burn --test", "", "a test write is not possible on a DVD+R disc"},
        TRefusedCase{"BDRImage", "bd-r-25", "burn-iso --test", "", "a test write is not possible on a BD-R"},
        TRefusedCase{"DVDPlusRW", "dvd+rw", "burn --test", "",
                     "a test write is not possible on a DVD+RW disc"},
        // The drive drops the test-write bit of its write parameters page:
        // read back, the setting is not there.
        TRefusedCase{"DriveWithoutTestWrite", "cd-r-80", "burn --test", "test_write = no\n",
                     "The drive did not accept a test write on this disc"}),
    [](const ::testing::TestParamInfo<TRefusedCase>& info) { return std::string(info.param.Name); });

// A test write on DVD-R reserves its track as a real one would; afterwards
// the disc is blank again, and the real burn that follows starts at block
// 0 and reads back.
TEST_F(CliDriveTrouble, TestWriteOnDVDRLeavesTheDiscForTheRealBurn) {
  const std::string disc = NewDisc("dvdr", "dvd-r");
  const std::string before = Show(disc);
  auto r = Cli(disc, "burn --test " + Quote(Source()));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(Show(disc), before);
  r = Cli(disc, "burn --verify " + Quote(Source()));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find(" at block 0 on DVD-R"), std::string::npos) << r.Output;
  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const std::string out = temp_ / "x";
  r = RunCommand("xorriso -indev stdio:" + Quote(disc + "/disc.img") + " -osirrox on -extract / " +
                 Quote(out) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(Md5OfFile(out + "/src/big.bin"), Md5OfFile(Source() + "/big.bin"));
}

// A test write records nothing, and the user is told so rather than read
// "burned:" about a disc that is still blank.
TEST_F(CliDriveTrouble, ATestWriteSaysNothingWasRecorded) {
  for (const char* templ : {"cd-r-80", "dvd-r"}) {
    SCOPED_TRACE(templ);
    const std::string disc = NewDisc(std::string("t-") + templ, templ);
    const std::string before = Show(disc);
    const auto r = Cli(disc, "burn --test --verify " + Quote(Source()));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("test write done, nothing was recorded"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("nothing to verify after a test write"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("burned:"), std::string::npos) << r.Output;
    EXPECT_EQ(Show(disc), before);
  }
}

// Ctrl+C once every block is written and the drive is closing the DVD+R
// session: the close is waited for, and the user reads that the disc holds
// the whole burn (it checks clean and takes another session), not that
// the burn failed.
TEST_F(CliDriveTrouble, AnInterruptDuringTheCloseWaitsForItAndSaysWhatTheDiscHolds) {
  const std::string disc = NewDisc("d", "dvd+r");
  const std::string record = temp_ / "commands.log";
  const std::string out = temp_ / "burn.out";
  const std::string burn = "NORVANE_VIRTUAL_CLOCK_SCALE=1 NORVANE_VIRTUAL_COMMANDS=" + Quote(record) +
                           " NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
                           " NORVANE_VIRTUAL_DISC=" + Quote(disc) + " " + Quote(kCli) +
                           " burn --speed 4 --library " + Quote(Library()) + " " + Quote(Source()) + " >" +
                           Quote(out) + " 2>&1";
  const auto r =
      RunCommand("(" + burn + ") & pid=$!; for i in $(seq 1 1200); do grep -q ' 5B ' " + Quote(record) +
                 " 2>/dev/null && break; sleep 0.05; done; kill -INT $pid; " + "wait $pid; echo exit=$?");
  const std::string told = ReadFile(out);
  EXPECT_NE(r.Output.find("exit=0"), std::string::npos) << r.Output << told;
  EXPECT_NE(told.find("waiting for the close to end"), std::string::npos) << told;
  EXPECT_NE(told.find("burned: "), std::string::npos) << told;
  EXPECT_NE(told.find("stopped after the close: the disc holds the whole burn"), std::string::npos) << told;
  EXPECT_EQ(told.find("Aborted by user"), std::string::npos) << told;
  EXPECT_NE(Show(disc).find("status: appendable"), std::string::npos) << Show(disc);
  const auto check = Cli(disc, "check");
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
}

// verify names what it could not read, and a drive gone away, for what
// they are; "differs" is kept for data read back that differ.
TEST_F(CliDriveTrouble, VerifyTellsAReadErrorAndAVanishedDriveFromADifference) {
  const std::string disc = NewDisc("d", "dvd+r");
  auto r = Cli(disc, "burn " + Quote(Source()));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  // Where big.bin's data lie on the disc.
  r = RunCommand("isoinfo -l -i " + Quote(disc + "/disc.img") + " | grep ' BIG.BIN'");
  const size_t open = r.Output.find('[');
  ASSERT_NE(open, std::string::npos) << r.Output;
  const unsigned long extent = std::stoul(r.Output.substr(open + 1));
  ASSERT_GT(extent, 16u) << r.Output;
  const std::string lba = "lba=" + std::to_string(extent) + "-" + std::to_string(extent + 10);
  const std::string big = Source() + "/big.bin";
  struct TCase {
    const char* Name;
    std::string Faults;
    std::string Said;  // about big.bin
    std::string Why;   // the summary
  };
  const TCase cases[] = {
      {"read error", "opcode=28 " + lba + " -> sense 03/11/00",
       "not verified: " + big + " cannot be read (sense 03/11/00)",
       "the files above could not be read, so they are not known to match"},
      {"drive gone", "opcode=28 " + lba + " -> unplug",
       "not verified: " + big + ": the drive is no longer connected",
       "the drive is no longer connected; the files above were not read back"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    r = Cli(disc, "verify " + Quote(Source()), c.Faults);
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find(c.Said), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find(c.Why), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("differs"), std::string::npos) << r.Output;
  }
  // Data read back that differ are still called so.
  MakeFile(big, 300000, false, 9);
  r = Cli(disc, "verify " + Quote(Source()));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("differs on disc: " + big), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("the files above differ from their sources"), std::string::npos) << r.Output;
}

struct TTroubleCase {
  const char* Name;
  const char* Template;
  const char* Faults;
  const char* Message;
  bool SgIo;  // through the shim's device node (ENODEV once unplugged)
};

class CliDriveFault : public CliDriveTrouble, public ::testing::WithParamInterface<TTroubleCase> {};

// The drive goes away or stops answering during a burn: the burn ends at
// once and says so, instead of retrying for minutes or blaming a sense code
// left over from an earlier command.
TEST_P(CliDriveFault, EndsAtOnceAndSaysWhy) {
  const TTroubleCase& c = GetParam();
  const auto r = Cli(NewDisc("d", c.Template), "burn " + Quote(Source()), c.Faults, "", "-s KILL 60", c.SgIo);
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find(std::string("burn failed: ") + c.Message), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("burned:"), std::string::npos) << r.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliDriveFault,
    ::testing::Values(TTroubleCase{"Unplugged", "dvd+r", "opcode=2A nth=3 -> unplug",
                                   "the drive is no longer connected", false},
                      TTroubleCase{"UnpluggedFromSgIo", "dvd+r", "opcode=2A nth=3 -> unplug",
                                   "the drive is no longer connected", true},
                      TTroubleCase{"UnpluggedWhileClosing", "cd-r-80", "opcode=35 nth=2 -> unplug",
                                   "the drive is no longer connected", false},
                      // The drive answers the closes and does nothing: READ DISC
                      // INFORMATION still shows the session open.
                      TTroubleCase{"CloseIgnored", "dvd+r", "opcode=5B -> ignore",
                                   "The drive did not close the session", false},
                      TTroubleCase{"CloseTimesOut", "dvd+r", "opcode=35 nth=2 -> timeout",
                                   "the drive did not answer in time (command time-out)", false},
                      TTroubleCase{"CloseTimesOutOnSgIo", "dvd+r", "opcode=35 nth=2 -> timeout",
                                   "the drive did not answer in time (command time-out)", true}),
    [](const ::testing::TestParamInfo<TTroubleCase>& info) { return std::string(info.param.Name); });

// The blank runs with Immed, so its failure comes later, as a deferred
// error; a drive unplugged under it ends it at once. Neither is an erase.
TEST_F(CliDriveTrouble, AnEraseThatFailsInTheDriveIsReported) {
  const std::pair<const char*, const char*> cases[] = {
      {"opcode=A1 -> sense 03/31/00 deferred", "erase failed: Hardware Error 12544"},
      {"opcode=A1 -> unplug", "erase failed: the drive is no longer connected"},
  };
  for (const auto& [faults, message] : cases) {
    const auto r = Cli(NewDisc(std::string("rw") + faults[15], "cd-rw"), "erase", faults);
    EXPECT_EQ(r.ExitCode, 1) << faults << "\n" << r.Output;
    EXPECT_NE(r.Output.find(message), std::string::npos) << faults << "\n" << r.Output;
    EXPECT_EQ(r.Output.find("erased:"), std::string::npos) << faults << "\n" << r.Output;
  }
}

// Ctrl+C while the drive answers every WRITE with "becoming ready": the
// retries stop at once and so do the closing waits.
TEST_F(CliDriveTrouble, InterruptEndsTheRetriesOfADriveThatNeverGetsReady) {
  const auto r = Cli(NewDisc("d", "dvd+r"), "burn " + Quote(Source()), "opcode=2A nth=2 -> not_ready 100000",
                     "", "--preserve-status -k 60 -s INT 3");
  EXPECT_EQ(r.ExitCode, 4) << r.Output;
  EXPECT_NE(r.Output.find("burn failed: Aborted by user"), std::string::npos) << r.Output;
}

// An image larger than the room on the disc is refused before a block is
// written: on a blank disc, and on an appendable one that has no room left.
TEST_F(CliDriveTrouble, AnImageTooBigIsRefusedBeforeWriting) {
  const std::string big = temp_ / "big.iso";
  ASSERT_EQ(RunCommand("truncate -s 800M " + Quote(big)).ExitCode, 0);
  const std::string blank = NewDisc("cd", "cd-r-80");
  const std::string before = Show(blank);
  auto r = Cli(blank, "burn-iso " + Quote(big));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("the image needs 409600 blocks but the disc has 359849 free"), std::string::npos)
      << r.Output;
  EXPECT_EQ(Show(blank), before);

  // A CD-R whose first session took all of it, left appendable: no block
  // is free for a second one.
  const std::string full = NewDisc("full", "cd-r-80");
  WriteFile(full + "/state.json",
            R"({"schema": 1, "profile": 9, "capacity": 359849, "finalized": false, "pca_limit": 99,
                "pca_uses": 1, "template": {"name": "cd-r-80", "profile": 9, "capacity": 359849,
                "write_speeds": [8467, 1764]},
                "sessions": [{"number": 1, "first_track": 1, "last_track": 1, "lead_out_start": 359699,
                              "state": "complete"}],
                "tracks": [{"number": 1, "session": 1, "start": 0, "size": 359699, "recorded": 359699,
                            "data_mode": 1, "run_out": 2}],
                "invisible": {"number": 2, "session": 2, "start": 371099, "size": 0, "data_mode": 15}})");
  const std::string fullBefore = Show(full);
  ASSERT_NE(fullBefore.find("status: appendable"), std::string::npos) << fullBefore;
  r = Cli(full, "burn " + Quote(Source()));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("blocks but the disc has 0 free"), std::string::npos) << r.Output;
  r = Cli(full, "burn-iso " + Quote(Image()));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("blocks but the disc has 0 free"), std::string::npos) << r.Output;
  EXPECT_EQ(Show(full), fullBefore);
}

// Just after a disc is loaded the drive answers "becoming ready" for a few
// seconds: info waits for it, or says so, instead of calling a blank disc
// full and unwritable.
TEST_F(CliDriveTrouble, InfoWaitsForADriveBecomingReady) {
  const std::string disc = NewDisc("cd", "cd-r-80");
  auto r = Cli(disc, "info", "", "clock_scale = 1\nload_seconds = 4\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("writable: YES"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("free_blocks: 359849"), std::string::npos) << r.Output;
  r = Cli(disc, "info --wait 1", "", "clock_scale = 1\nload_seconds = 30\n");
  EXPECT_EQ(r.ExitCode, 3) << r.Output;
  EXPECT_NE(r.Output.find("the drive is becoming ready"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("writable:"), std::string::npos) << r.Output;
}

// A burn started while the drive still loads its disc (some drives take
// over 20 s) waits for it as info does, instead of calling the blank disc
// unwritable.
TEST_F(CliDriveTrouble, BurnWaitsForADriveBecomingReady) {
  const std::string disc = NewDisc("cd", "cd-r-80");
  const auto r = Cli(disc, "burn " + Quote(Source()), "", "clock_scale = 1\nload_seconds = 24\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("cannot be written"), std::string::npos) << r.Output;
  EXPECT_NE(Show(disc).find("track 1 (session 1)"), std::string::npos) << Show(disc);
}

}  // namespace
}  // namespace norvane::test
