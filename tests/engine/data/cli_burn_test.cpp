// norvane-cli burn, burn-iso, verify and erase end to end on the virtual
// recorder's library: exit codes, the messages a user reads, and the disc
// read back by xorriso.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::string Library() { return VirtualLibraryBeside(kCli); }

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

// Rock Ridge in a second session (its continuation areas and link
// records addressed from the session's start): xorriso reads the new
// files' modes and links there, and the first session's files beside them.
TEST_F(CliBurn, ASecondSessionCarriesThePosixView) {
  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const std::string disc = NewDisc("rr", "dvd+r");
  const std::string first = Source("first", 3);
  ASSERT_EQ(Cli(disc, "burn " + Quote(first)).ExitCode, 0);
  const std::string second = temp_ / "second";
  WriteFile(second + "/private.txt", "p");
  fs::permissions(second + "/private.txt", fs::perms(0600));
  fs::create_symlink("private.txt", second + "/link");
  fs::create_symlink("gone", second + "/dangling");
  const std::string longName(255, 'L');
  WriteFile(second + "/" + longName, "long");
  // Verified too: a kept link's data on disc are its target's.
  auto r = Cli(disc, "burn --import-session 0 --verify " + Quote(second));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("verified: every file matches its source"), std::string::npos) << r.Output;
  const uint32_t start = StartFrom(r.Output);
  ASSERT_GT(start, 0u);
  r = RunCommand("xorriso -indev stdio:" + Quote(disc + "/disc.img") + " -load sbsector " +
                 std::to_string(start) + " -find / -exec lsdl 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const size_t privateLine = r.Output.find("'/second/private.txt'");
  ASSERT_NE(privateLine, std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.substr(r.Output.rfind('\n', privateLine) + 1, 10), "-rw-------") << r.Output;
  EXPECT_NE(r.Output.find("'/second/link' -> 'private.txt'"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("'/second/dangling' -> 'gone'"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("'/second/" + longName + "'"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("'/first/inner/small.txt'"), std::string::npos) << r.Output;
}

// A session number the disc does not have is refused before anything is
// written; verify checks an empty file by its size and names each file it
// cannot find.
TEST_F(CliBurn, ImportAndVerifyAnswerForEveryFileNamed) {
  const std::string disc = NewDisc("dvd", "dvd+r");
  const std::string first = Source("first", 3);
  WriteFile(first + "/empty.txt", "");
  ASSERT_EQ(Cli(disc, "burn " + Quote(first)).ExitCode, 0);

  auto r = Cli(disc, "burn --import-session 7 " + Quote(Source("second", 5)));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("the disc has 1 session; there is no session 7 to import"), std::string::npos)
      << r.Output;
  EXPECT_EQ(r.Output.find("imported:"), std::string::npos) << r.Output;

  r = Cli(disc, "verify " + Quote(first));
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("verified: 3 files match"), std::string::npos) << r.Output;

  WriteFile(first + "/new.txt", "not burnt");
  WriteFile(first + "/empty.txt", "no longer empty");
  r = Cli(disc, "verify " + Quote(first));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("'" + first + "/new.txt' is not in session 1 of the disc"), std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("'" + first + "/empty.txt' is empty on the disc but not on this computer"),
            std::string::npos)
      << r.Output;

  // Nothing was written by the refused burn: the disc still has one session.
  r = Cli(disc, "burn --import-session 0 " + Quote(Source("third", 7)));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("imported: session 1"), std::string::npos) << r.Output;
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
  const char* Advice;   // what to do, after "what to do: "; empty for none
  const char* Anchor;   // the troubleshooting page's section; empty: no page named
  int ExitCode;         // 1 for a failed job, 3 for a missing drive
};

class CliBurnFailure : public CliBurn, public ::testing::WithParamInterface<TCliFailure> {};

// The page the command line points at is a file on this machine.
void ExpectHelpPage(const std::string& output, const std::string& anchor) {
  const std::string marker = "more help: file://";
  const size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  const size_t end = output.find('\n', at);
  const std::string address = output.substr(at + marker.size(), end - at - marker.size());
  const size_t hash = address.find('#');
  ASSERT_NE(hash, std::string::npos) << address;
  EXPECT_EQ(address.substr(hash + 1), anchor);
  EXPECT_TRUE(fs::is_regular_file(address.substr(0, hash))) << address;
}

TEST_P(CliBurnFailure, ExitsWithTheReason) {
  const TCliFailure& c = GetParam();
  const std::string disc = NewDisc("d", c.Template);
  const std::string src = Source("s", 1);
  std::string args = c.Args;
  if (args.rfind("burn", 0) == 0) args += " " + Quote(src);
  const auto r = Cli(disc, args, c.Faults);
  EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Output;
  EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
  if (*c.Advice != '\0') {
    EXPECT_NE(r.Output.find(std::string("what to do: ") + c.Advice), std::string::npos) << r.Output;
  }
  if (*c.Anchor != '\0') ExpectHelpPage(r.Output, c.Anchor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBurnFailure,
    ::testing::Values(
        TCliFailure{"WriteError", "dvd+r", "burn", "opcode=2A nth=2 -> sense 03/0C/00",
                    "burn failed: Hardware Error 3072 (0C/00 WRITE ERROR)",
                    "the disc may be damaged or of poor quality; try a lower speed or another disc",
                    "write-error", 1},
        TCliFailure{"MediumRemoved", "dvd+r", "burn", "opcode=2A nth=2 -> remove_medium",
                    "burn failed: Hardware Error 14848 (3A/00 MEDIUM NOT PRESENT)",
                    "insert a writable disc, close the tray and start again", "no-disc", 1},
        // A rewritable disc the drive will not blank (a write-once disc
        // never reaches the drive: see CliEraseWriteOnce).
        TCliFailure{"EraseRefusedByDrive", "cd-rw", "erase", "opcode=A1 -> sense 05/30/05",
                    "erase failed: Hardware Error 12293 (30/05 CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT)",
                    "this burner cannot write or erase this disc", "wrong-disc", 1},
        TCliFailure{"UnknownDrive", "dvd+r", "burn --drive Q", "", "no drive 'Q'", "", "", 3}),
    [](const ::testing::TestParamInfo<TCliFailure>& info) { return std::string(info.param.Name); });

// A source that cannot be read stops the burn by name before the disc is
// touched: the disc stays blank.
TEST_F(CliBurn, AnUnreadableSourceStopsTheBurnBeforeTheDiscIsTouched) {
  struct TCase {
    const char* Name;
    std::function<bool(const std::string&)> Stage;  // false: cannot be staged here
    const char* Message;                            // after the file's name
  };
  const TCase cases[] = {
      // A kernel setting that may be written but not read: no process, not
      // even the superuser's, can open it for reading.
      {"cannot be opened",
       [](const std::string& p) {
         const char* unreadable = "/proc/sys/vm/drop_caches";
         const int fd = ::open(unreadable, O_RDONLY);
         if (fd >= 0) ::close(fd);
         if (fd >= 0 || !fs::exists(unreadable)) return false;
         fs::create_symlink(unreadable, p);
         return true;
       },
       "': Permission denied"},
      {"a link to nothing",
       [](const std::string& p) {
         fs::create_symlink(p + ".gone", p);
         return true;
       },
       "': No such file or directory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string disc = NewDisc(std::string("blank-") + c.Name, "dvd+r");
    const std::string src = Source(std::string("src-") + c.Name, 2);
    const std::string victim = src + "/inner/victim.txt";
    if (!c.Stage(victim)) {
      std::printf("skipped: %s cannot be staged here\n", c.Name);
      continue;
    }
    // Links are followed, as a link kept as a link has no data of its own.
    auto r = Cli(disc, "burn --follow-links " + Quote(src));
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("'" + victim + c.Message), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("burned:"), std::string::npos) << r.Output;
    r = Cli(disc, "info --drive V");
    EXPECT_NE(r.Output.find("sessions: 0"), std::string::npos) << r.Output;
  }
}

// A source cut short while the burn streams it: the burn fails, naming the
// file, instead of writing stale bytes into a disc reported good.
TEST_F(CliBurn, ASourceCutShortWhileBurningFailsByName) {
  const std::string src = temp_ / "cut";
  MakeFile(src + "/a-big.bin", 32 << 20, true);
  MakeFile(src + "/z-victim.bin", 1 << 20, false, 5);
  const std::string conf = temp_ / "drives.conf";
  // Four times a real drive's pace: the 32 MiB ahead of the victim take a
  // few seconds, and a 2 MB cache reads little ahead of the drive.
  // The drive's command record shows when the write has begun.
  const std::string record = temp_ / "cut.commands";
  WriteFile(conf, "[drive]\naddress = 0:0:0\nletter = V\ndisc = " + (temp_ / "cutdisc").string() +
                      "\ntemplate = dvd+r\nclock_scale = 4\ncommand_log = " + record + "\n");
  const std::string victim = src + "/z-victim.bin";
  const std::string out = temp_ / "out.txt";
  // The victim is cut once the drive writes: after the compilation was
  // laid out, before the producer reaches it.
  const auto r = RunCommand(
      "NORVANE_ASPI_LIBRARY=" + Quote(Library()) + " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) + " " +
      Quote(kCli) + " burn --speed 1 --cache 2 --library " + Quote(Library()) + " " + Quote(src) + " >" +
      Quote(out) + " 2>&1 & pid=$!; for i in $(seq 600); do grep -q '^[0-9.]* +[0-9.]* 2A ' " +
      Quote(record) + " 2>/dev/null && break; sleep 0.05; done; truncate -s 1000 " + Quote(victim) +
      "; wait $pid; echo \"exit=$?\"; cat " + Quote(out));
  EXPECT_NE(r.Output.find("exit=1"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("burn failed: Error opening file \\" + victim + "\\"), std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("what to do: the file was moved, deleted, cut short or cannot be read"),
            std::string::npos)
      << r.Output;
  ExpectHelpPage(r.Output, "source-file");
}

// A source that grows or is saved again once the burn has started: the
// disc would hold a mixture of two versions, so the burn fails by name the
// way a file cut short does, and nothing reports it good.
TEST_F(CliBurn, ASourceChangedWhileBurningFailsByName) {
  const struct {
    const char* Name;
    const char* Dir;
    const char* Command;  // shell, on the victim "$v"
  } changes[] = {
      {"grows", "grows", "printf grown >> \"$v\""},
      {"same size, other bytes", "rewritten", "printf XXXXXXXX | dd of=\"$v\" conv=notrunc status=none"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.Name);
    const std::string src = temp_ / c.Dir;
    MakeFile(src + "/a-big.bin", 32 << 20, true);
    const std::string victim = src + "/z-victim.bin";
    MakeFile(victim, 1 << 20, false, 5);
    // An old modification time: any write gives it a new one.
    ASSERT_EQ(RunCommand("touch -m -d @1600000000 " + Quote(victim)).ExitCode, 0);
    const std::string conf = src + ".conf";
    // As for a file cut short: the drive's pace keeps the producer within
    // a few megabytes of it, far from the victim when the change is made.
    const std::string record = src + ".commands";
    WriteFile(conf, "[drive]\naddress = 0:0:0\nletter = V\ndisc = " + src + ".disc" +
                        "\ntemplate = dvd+r\nclock_scale = 4\ncommand_log = " + record + "\n");
    const std::string out = src + ".out";
    const auto r =
        RunCommand("v=" + Quote(victim) + "; NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
                   " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) + " " + Quote(kCli) +
                   " burn --speed 1 --cache 2 --library " + Quote(Library()) + " " + Quote(src) + " >" +
                   Quote(out) + " 2>&1 & pid=$!; for i in $(seq 600); do grep -q '^[0-9.]* +[0-9.]* 2A ' " +
                   Quote(record) + " 2>/dev/null && break; sleep 0.05; done; " + c.Command +
                   "; wait $pid; echo \"exit=$?\"; cat " + Quote(out));
    EXPECT_NE(r.Output.find("exit=1"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("burn failed: Error opening file \\" + victim +
                            "\\ (changed while it was being written)"),
              std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("what to do: the file was moved, deleted, cut short or cannot be read"),
              std::string::npos)
        << r.Output;
    EXPECT_EQ(r.Output.find("burned:"), std::string::npos) << r.Output;
    ExpectHelpPage(r.Output, "source-file");
  }
}

// The same for an image file burnt as it is: one that grows or is saved
// again while it streams fails the burn by name.
TEST_F(CliBurn, AnImageChangedWhileBurningFailsByName) {
  const std::string src = temp_ / "imgsrc";
  MakeFile(src + "/big.bin", 32 << 20, true);
  const struct {
    const char* Name;
    const char* Iso;
    const char* Command;  // shell, on the image "$v"
  } changes[] = {
      {"grows", "grows.iso", "head -c 4096 /dev/zero >> \"$v\""},
      {"same size, other bytes", "rewritten.iso",
       "printf XXXXXXXX | dd of=\"$v\" bs=1 seek=40000 conv=notrunc status=none"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.Name);
    const std::string iso = temp_ / c.Iso;
    auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(iso) + " " + Quote(src) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // An old modification time: any write gives it a new one.
    ASSERT_EQ(RunCommand("touch -m -d @1600000000 " + Quote(iso)).ExitCode, 0);
    const std::string conf = iso + ".conf";
    // At the drive's pace a 2 MB cache keeps the producer far from the
    // image's end when the change is made.
    const std::string record = iso + ".commands";
    WriteFile(conf, "[drive]\naddress = 0:0:0\nletter = V\ndisc = " + iso + ".disc" +
                        "\ntemplate = dvd+r\nclock_scale = 4\ncommand_log = " + record + "\n");
    const std::string out = iso + ".out";
    r = RunCommand("v=" + Quote(iso) + "; NORVANE_ASPI_LIBRARY=" + Quote(Library()) +
                   " NORVANE_VIRTUAL_CONFIG=" + Quote(conf) + " " + Quote(kCli) +
                   " burn-iso --speed 1 --cache 2 --library " + Quote(Library()) + " " + Quote(iso) + " >" +
                   Quote(out) + " 2>&1 & pid=$!; for i in $(seq 600); do grep -q '^[0-9.]* +[0-9.]* 2A ' " +
                   Quote(record) + " 2>/dev/null && break; sleep 0.05; done; " + c.Command +
                   "; wait $pid; echo \"exit=$?\"; cat " + Quote(out));
    EXPECT_NE(r.Output.find("exit=1"), std::string::npos) << r.Output;
    EXPECT_NE(
        r.Output.find("burn failed: Error opening file \\" + iso + "\\ (changed while it was being written)"),
        std::string::npos)
        << r.Output;
    EXPECT_EQ(r.Output.find("burned:"), std::string::npos) << r.Output;
  }
}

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
  EXPECT_EQ(r.ExitCode, 4) << r.Output;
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


// Seven names that differ only by a character Joliet cannot hold all reach
// the disc: none is skipped, the burn verifies every one, and xorriso reads
// each under its own name.
TEST_F(CliBurn, NamesThatOnlyMeetOnDiscAreAllBurntAndVerified) {
  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const std::string disc = NewDisc("names", "dvd+r");
  const std::string src = temp_ / "sources";
  const std::vector<std::string> names = {"x:1.txt", "x?1.txt", "x*1.txt", "x_1.txt",
                                          "x<1.txt", "x>1.txt", "x|1.txt"};
  for (const std::string& name : names) WriteFile(src + "/" + name, "content of " + name);
  const auto r = Cli(disc, "burn --verify " + Quote(src));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("skipped"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("verified: every file matches its source"), std::string::npos) << r.Output;
  for (const std::string& name : names) ExpectOnDisc(disc, 0, "/sources/" + name, src + "/" + name);
}

// A tree deeper than 64 folders, written by xorriso, comes into the next
// session whole: the file at the bottom is on the new session too.
TEST_F(CliBurn, ImportCarriesEveryLevelOfADeepTree) {
  if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  const std::string disc = NewDisc("deep", "dvd+r");
  std::string deep = "deep";
  for (int level = 0; level < 70; ++level) deep += "/d";
  WriteFile(temp_ / (deep + "/bottom.txt"), "the bottom\n");
  auto r = RunCommand("LD_PRELOAD=" + Quote(VirtualShimBeside(kCli)) + " NORVANE_VIRTUAL_DISC=" + Quote(disc) +
                      " xorriso -outdev /dev/sr7 -map " + Quote(temp_ / "deep") + " /deep -close off -commit 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string second = Source("second", 4);
  r = Cli(disc, "burn --import-session 0 --verify " + Quote(second));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const uint32_t start = StartFrom(r.Output);
  ASSERT_GT(start, 0u) << r.Output;
  ExpectOnDisc(disc, start, "/" + deep + "/bottom.txt", temp_ / (deep + "/bottom.txt"));
  ExpectOnDisc(disc, start, "/second/big.bin", second + "/big.bin");
}

// When the root of the tree with the full names cannot be read, the import
// does not fall back to the Joliet tree on its own: the burn stops and says
// why; --skip-unreadable goes on and says what is lost.
TEST_F(CliBurn, AnUnreadableRootOfTheMainTreeStopsTheImport) {
  const std::string disc = NewDisc("root", "dvd+r");
  const std::string first = temp_ / "first";
  WriteFile(first + "/ISO;1", "semicolon");
  fs::create_symlink("ISO;1", first + "/link");
  ASSERT_EQ(Cli(disc, "burn " + Quote(first)).ExitCode, 0);
  const std::vector<uint8_t> pvd = ReadBytes(disc + "/disc.img", 16 * 2048, 2048);
  ASSERT_EQ(pvd[0], 1);
  const uint32_t root = Le32(pvd, 158);
  const std::string fault = "opcode=28 lba=" + std::to_string(root) + "-" + std::to_string(root) + " -> sense 03/11/00";
  const std::string said = "sector " + std::to_string(root) + ", the root folder of the session's main tree, cannot be read";

  const std::string second = Source("second", 5);
  auto r = Cli(disc, "burn --import-session 0 " + Quote(second), fault);
  EXPECT_NE(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("error: '/': " + said), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("Nothing was written"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("imported: session"), std::string::npos) << r.Output;

  r = Cli(disc, "burn --import-session 0 --skip-unreadable " + Quote(second), fault);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("warning: left out '/': " + said), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("Joliet tree is read instead"), std::string::npos) << r.Output;
}


// Records a session may hold that the next one cannot carry, made by hand
// in a session norvane-cli wrote: a file whose second part lies far past
// the disc's end, and a link whose SL entry is cut short while its PX says
// regular file. The first stops the burn by name; with --skip-unreadable
// both are named and left out, never carried as a short or empty file.
TEST_F(CliBurn, ImportNamesRecordsTheNewSessionCannotCarry) {
  const std::string disc = NewDisc("hostile", "dvd+r");
  const std::string src = temp_ / "src";
  WriteFile(src + "/target.txt", "target");
  fs::create_symlink("target.txt", src + "/link");
  MakeFile(src + "/zz.bin", 3000, false, 9);
  ASSERT_EQ(Cli(disc, "burn --no-checksums " + Quote(src)).ExitCode, 0);

  const std::string image = disc + "/disc.img";
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  auto sector = [&](uint32_t lba) {
    std::vector<uint8_t> b(2048);
    file.seekg(std::streamoff{lba} * 2048);
    file.read(reinterpret_cast<char*>(b.data()), 2048);
    return b;
  };
  // The offset of the record whose identifier starts with id, in a
  // directory sector.
  auto find = [](const std::vector<uint8_t>& dir, const std::string& id) -> size_t {
    for (size_t at = 0; at < dir.size() && dir[at] != 0; at += dir[at])
      if (std::string(reinterpret_cast<const char*>(&dir[at + 33]), dir[at + 32]).rfind(id, 0) == 0) return at;
    return std::string::npos;
  };
  const std::vector<uint8_t> root = sector(Le32(sector(16), 158));
  const size_t srcAt = find(root, "SRC");
  ASSERT_NE(srcAt, std::string::npos);
  const uint32_t dirLba = Le32(root, srcAt + 2);
  std::vector<uint8_t> dir = sector(dirLba);
  const size_t zz = find(dir, "ZZ.BIN"), link = find(dir, "LINK");
  ASSERT_NE(zz, std::string::npos);
  ASSERT_NE(link, std::string::npos);
  // zz.bin's record is the last: its second part goes right behind it.
  const size_t end = zz + dir[zz];
  ASSERT_EQ(dir[end], 0);
  std::copy(dir.begin() + static_cast<std::ptrdiff_t>(zz), dir.begin() + static_cast<std::ptrdiff_t>(end),
            dir.begin() + static_cast<std::ptrdiff_t>(end));
  dir[zz + 25] |= 0x80;
  for (int i = 0; i < 4; ++i) {
    dir[end + 2 + i] = dir[end + 9 - i] = static_cast<uint8_t>(0xFFFFFF00u >> (8 * i));
  }
  // The link: its PX made a regular file's, its SL's first component longer
  // than the entry.
  bool px = false, sl = false;
  for (size_t at = link + 34; at + 8 < link + dir[link]; ++at) {
    if (dir[at] == 'P' && dir[at + 1] == 'X' && dir[at + 3] == 1 && !px) {
      for (int i = 0; i < 4; ++i) dir[at + 4 + i] = dir[at + 11 - i] = static_cast<uint8_t>(0100644u >> (8 * i));
      px = true;
    } else if (dir[at] == 'S' && dir[at + 1] == 'L' && dir[at + 3] == 1 && !sl) {
      dir[at + 6] = 0xFF;
      sl = true;
    }
  }
  ASSERT_TRUE(px && sl);
  file.seekp(std::streamoff{dirLba} * 2048);
  file.write(reinterpret_cast<const char*>(dir.data()), 2048);
  file.close();

  const std::string second = Source("second", 6);
  auto r = Cli(disc, "burn --import-session 0 " + Quote(second));
  EXPECT_NE(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("error: '/src/zz.bin': its data lie outside the session's recorded area"),
            std::string::npos)
      << r.Output;
  r = Cli(disc, "burn --import-session 0 --skip-unreadable " + Quote(second));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("warning: left out '/src/zz.bin'"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("warning: 'src/link' of the imported session cannot be carried into the new one"),
            std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("a symbolic link whose target cannot be read"), std::string::npos) << r.Output;
  const uint32_t start = StartFrom(r.Output);
  ASSERT_GT(start, 0u) << r.Output;
  if (!HaveProgram("xorriso")) return;
  const auto x = RunCommand("xorriso -indev stdio:" + Quote(image) + " -load sbsector " + std::to_string(start) +
                            " -find /src -exec lsdl 2>&1");
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  EXPECT_NE(x.Output.find("'/src/target.txt'"), std::string::npos) << x.Output;
  EXPECT_EQ(x.Output.find("'/src/link'"), std::string::npos) << x.Output;
  EXPECT_EQ(x.Output.find("'/src/zz.bin'"), std::string::npos) << x.Output;
}

}  // namespace
}  // namespace norvane::test
