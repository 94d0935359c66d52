// Burning, verifying and erasing against the virtual recorder, through its
// ASPI-style library. Every drive of the process is configured once, with a
// disc folder of its own, so the cases run in any order; the written disc
// images are read back by isoinfo, xorriso and 7z.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/data/data_burner.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane {
namespace {

using data::VAZERidovaDav;
using test::Quote;
using test::RunCommand;

struct TDriveSpec {
  char Letter;
  const char* Template;
  const char* Faults;  // rule lines, '|' separated; empty for none
};

// One drive per case; ASPI enumeration looks at targets 0-7 of each adapter.
const TDriveSpec kDrives[] = {
    {'C', "cd-r-80", ""},
    {'D', "dvd+r", ""},
    {'E', "dvd+rw", ""},
    {'F', "dvd-r", ""},
    {'G', "dvd-rw", ""},
    {'H', "dvd-ram", ""},
    {'I', "bd-r-25", ""},
    {'J', "bd-re-25", ""},
    {'K', "dvd+r-dl", ""},
    {'L', "cd-rw", ""},
    {'M', "cd-r-80", "opcode=2A nth=3 -> sense 03/0C/00"},
    {'N', "dvd+r", "opcode=5B -> sense 03/72/03"},
    {'O', "dvd+r", "opcode=2A nth=2 -> remove_medium"},
    {'P', "cd-r-80", "opcode=2A -> pca_full"},
    {'Q', "dvd+r", "opcode=2A -> not_ready 100000"},
    {'R', "cd-rw", ""},
    {'S', "dvd-rw", ""},
    {'T', "dvd+rw", ""},
    {'U', "dvd-ram", ""},
    {'V', "bd-re-25", ""},
    {'W', "cd-r-80", ""},
    {'X', "dvd+r", ""},
    {'Y', "cd-r-80", ""},
    {'Z', "dvd+rw", ""},
    // The close runs with Immed: its failure comes as a deferred error.
    {'A', "cd-r-80", "opcode=5B -> sense 03/72/03 deferred"},
    {'B', "dvd-r", ""},
};

std::string DriveRoot() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvane-burn-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    std::ostringstream conf;
    int index = 0;
    for (const TDriveSpec& d : kDrives) {
      const std::string folder = dir + "/" + d.Letter;
      conf << "[drive]\naddress = " << index / 8 << ":" << index % 8 << ":0\nletter = " << d.Letter
           << "\ndisc = " << folder << "\ntemplate = " << d.Template << "\n";
      if (*d.Faults) {
        std::string rules = d.Faults;
        for (char& c : rules)
          if (c == '|') c = '\n';
        test::WriteFile(folder + ".rules", rules + "\n");
        conf << "faults = " << folder << ".rules\n";
      }
      ++index;
    }
    test::WriteFile(dir + "/drives.conf", conf.str());
    ::setenv("NORVANE_VIRTUAL_CONFIG", (dir + "/drives.conf").c_str(), 1);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto lib = exe.parent_path().parent_path().parent_path().parent_path() / "virtual" /
                     "libnorvane_virtual_aspi.so";
    ::setenv("NORVANE_ASPI_LIBRARY", lib.c_str(), 1);
    // The drives keep their folders until the library is unloaded at exit.
    // The handler runs after this function's own static is destroyed, so
    // it keeps a copy that is never freed.
    static const std::string* const kept = new std::string(dir);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*kept, ignored);
    });
    return dir;
  }();
  return root;
}

std::string DiscImage(char letter) { return DriveRoot() + "/" + letter + "/disc.img"; }

// The command log our device object keeps: one line per command.
std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BurnFixture : public ::testing::Test {
 protected:
  void Open(char letter) {
    DriveRoot();
    letter_ = letter;
    log_ = temp_ / (std::string("log-") + letter);
    ASSERT_TRUE(burner_.InitializeDevices(true, "", log_)) << burner_.Device().LibraryError();
    ASSERT_EQ(burner_.SelectDriveLetter(letter), 1) << letter;
    WaitOutAttention(burner_.Device(), 200);
    burner_.Timings.PollMs = 5;
    burner_.Timings.RetryMs = 1;
    burner_.Timings.RewriteMs = 1;
    burner_.Timings.MaxPolls = 400;
    burner_.Timings.MaxWriteRetries = 200;
  }

  void Add(const std::u16string& dest, const std::string& src, const std::string& shortName,
           const std::u16string& name, const std::string& discPath) {
    ASSERT_TRUE(burner_.InsertFile(dest, src, shortName, name).Accepted()) << src;
    expected_[discPath] = test::Md5OfFile(src);
  }
  // A small compilation: nested folders, an empty file, one over 64 KiB,
  // and a file named after the tag so that two sessions differ.
  void Fill(const std::string& tag, bool clear = true) {
    const std::string src = temp_ / ("src-" + tag);
    test::MakeFile(src + "/a.txt", 70000, false, static_cast<uint8_t>(tag[0]));
    test::MakeFile(src + "/b.bin", 200000, false, 7);
    test::MakeFile(src + "/c.dat", 3000, false, 9);
    test::MakeFile(src + "/empty", 0);
    test::MakeFile(src + "/only", 5000, false, static_cast<uint8_t>(tag[0] + 1));
    if (clear) burner_.ClearAll();
    burner_.CreateDir(u"\\", u"sub");
    burner_.CreateDir(u"\\sub", u"deep");
    const std::u16string wtag(tag.begin(), tag.end());
    std::string up = tag;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Add(u"\\", src + "/a.txt", "A.TXT", u"a.txt", "/a.txt");
    Add(u"\\", src + "/empty", "EMPTY.", u"empty", "/empty");
    Add(u"\\", src + "/only", up + "ONLY.TXT", wtag + u"only.txt", "/" + tag + "only.txt");
    Add(u"\\sub", src + "/b.bin", "B.BIN", u"b.bin", "/sub/b.bin");
    Add(u"\\sub\\deep", src + "/c.dat", "C.DAT", u"c.dat", "/sub/deep/c.dat");
  }

  struct TOutcome {
    bool Started = false;
    bool Failed = true;
    std::string Error;
  };
  template <typename Start>
  TOutcome Wait(Start start) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, failed = true;
    burner_.OnWriteDone = [&](void*, uint8_t, bool f) {
      std::lock_guard lock(m);
      failed = f;
      done = true;
      cv.notify_all();
    };
    TOutcome out;
    out.Started = start();
    std::unique_lock lock(m);
    if (out.Started) cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; });
    out.Failed = !out.Started || failed || !done;
    lock.unlock();
    out.Error = burner_.ErrorString();
    return out;
  }
  TOutcome Burn() {
    if (burner_.Prepare() == 0) return {};
    return Wait([this] { return burner_.BurnDisc(); });
  }

  // Extracts the session starting at `start` with xorriso and compares
  // every expected file's MD5; isoinfo lists the Joliet tree too.
  void CheckReadBack(uint32_t start) {
    const std::string image = DiscImage(letter_);
    const std::string out = temp_ / ("x" + std::to_string(start) + "-" + std::to_string(++reads_));
    if (test::HaveProgram("xorriso")) {
      const auto r = RunCommand("xorriso -abort_on FATAL -indev stdio:" + Quote(image) + " -load sbsector " +
                                std::to_string(start) + " -osirrox on -extract / " + Quote(out) + " 2>&1");
      ASSERT_EQ(r.ExitCode, 0) << r.Output;
      for (const auto& [path, md5] : expected_)
        EXPECT_EQ(test::Md5OfFile(out + path), md5) << "xorriso " << path;
    }
    if (test::HaveProgram("isoinfo")) {
      const auto r =
          RunCommand("isoinfo -J -l -i " + Quote(image) + " -T " + std::to_string(start) + " 2>&1");
      ASSERT_EQ(r.ExitCode, 0) << r.Output;
      for (const auto& [path, md5] : expected_) {
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_NE(r.Output.find(name), std::string::npos) << "isoinfo " << path << "\n" << r.Output;
      }
      for (const auto& [path, md5] : expected_) {
        const auto x = RunCommand("isoinfo -J -i " + Quote(image) + " -T " + std::to_string(start) + " -x " +
                                  Quote(path) + " | md5sum");
        EXPECT_EQ(x.Output.substr(0, 32), ToLower(md5)) << "isoinfo " << path;
      }
    }
    if (start == 0 && test::HaveProgram("7z")) {
      const std::string out7 = out + "-7z";
      const auto r = RunCommand("7z x -y -o" + Quote(out7) + " " + Quote(image) + " >/dev/null 2>&1");
      ASSERT_EQ(r.ExitCode, 0);
      for (const auto& [path, md5] : expected_) EXPECT_EQ(test::Md5OfFile(out7 + path), md5) << "7z " << path;
    }
  }
  static std::string ToLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // The operation codes (and CDB bytes) of the commands logged since `from`.
  std::vector<std::string> Commands(size_t from = 0) {
    auto lines = LogLines(log_);
    std::vector<std::string> out;
    for (size_t i = from; i < lines.size(); ++i) out.push_back(lines[i]);
    return out;
  }
  static bool HasLine(const std::vector<std::string>& lines, const std::string& needle) {
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  test::TTempDir tempDir_;
  std::filesystem::path temp_ = tempDir_.Path();
  VAZERidovaDav burner_;
  char letter_ = 0;
  std::string log_;
  std::map<std::string, std::string> expected_;
  int reads_ = 0;
};

// A command (operation code in hexadecimal) whose CDB, from byte 1 on,
// starts with `bytes`.
struct TCommand {
  const char* Op;
  const char* Bytes;
};
bool Logged(const std::vector<std::string>& lines, const TCommand& c) {
  for (const auto& l : lines)
    if (l.find(std::string("(") + c.Op + ")") != std::string::npos &&
        l.find(std::string("] ") + c.Bytes) != std::string::npos)
      return true;
  return false;
}

// The multi-session field (bits 7-6 of byte 3 of page 05h) of the last
// MODE SELECT sent before the session was closed; -1 when none was.
int MultiSessionBeforeClose(const std::vector<std::string>& lines) {
  int field = -1;
  for (const auto& l : lines) {
    if (l.find("(5B)") != std::string::npos && l.find("] 01 02") != std::string::npos) return field;
    const size_t bar = l.find("| ");
    if (l.find("(55)") == std::string::npos || bar == std::string::npos) continue;
    // Parameter data: an 8-byte header, then the page: code 05, length, byte 2, byte 3.
    std::istringstream data(l.substr(bar + 2));
    std::vector<int> bytes;
    for (std::string hex; bytes.size() < 12 && data >> hex;) bytes.push_back(std::stoi(hex, nullptr, 16));
    if (bytes.size() == 12 && (bytes[8] & 0x3F) == 0x05) field = bytes[11] >> 6;
  }
  return -2;
}

struct TMediumCase {
  const char* Name;
  char Letter;
  bool Finalize;
  bool AppendableAfter;  // the disc still takes a session afterwards
  std::vector<TCommand> Expected;
};

class BurnMedium : public BurnFixture, public ::testing::WithParamInterface<TMediumCase> {};

// Every medium kind: the compilation is burnt, closed or left open as
// FinalizeDisc says, and read back file by file by other programs.
TEST_P(BurnMedium, BurnsReadsBackAndClosesAsTheMediumNeeds) {
  const TMediumCase& c = GetParam();
  Open(c.Letter);
  burner_.FinalizeDisc = c.Finalize;
  Fill("m");
  const auto r = Burn();
  ASSERT_TRUE(r.Started);
  ASSERT_FALSE(r.Failed) << r.Error;
  EXPECT_EQ(burner_.BlocksWritten(), burner_.ImageBlocks());
  CheckReadBack(burner_.StartAddress());
  const auto lines = Commands();
  for (const TCommand& cmd : c.Expected) EXPECT_TRUE(Logged(lines, cmd)) << cmd.Op << " " << cmd.Bytes;
  EXPECT_EQ(burner_.DiscIsWritable(), c.AppendableAfter);
  if (c.Letter == 'C') {
    EXPECT_EQ(MultiSessionBeforeClose(lines), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, BurnMedium,
    ::testing::Values(
        // CD: the session is closed (function 2) with Immed; the page sent
        // right before it says 00b (finalize) here, 11b in the multisession case.
        TMediumCase{"CDRFinal", 'C', true, false, {{"5B", "01 02 00 00 00"}}},
        TMediumCase{"DVDPlusR", 'D', false, true, {{"5B", "00 01 00 00 01"}, {"5B", "00 02 00 00 00"}}},
        TMediumCase{"DVDPlusRW", 'E', false, true, {{"5B", "00 03 00 00 00"}}},
        TMediumCase{"DVDR",
                    'F',
                    false,
                    true,
                    {{"BF", ""}, {"53", ""}, {"5B", "00 01 00 00 01"}, {"5B", "00 02 00 00 03"}}},
        TMediumCase{
            "DVDRW", 'G', false, true, {{"04", "11"}, {"5B", "00 01 00 00 01"}, {"5B", "01 02 00 00 00"}}},
        TMediumCase{"DVDRAM", 'H', false, true, {{"35", ""}}},
        TMediumCase{"BDR", 'I', true, false, {{"5B", ""}}},
        TMediumCase{"BDRE", 'J', false, true, {{"35", ""}}},
        TMediumCase{
            "DVDPlusRDLFinal", 'K', true, false, {{"5B", "00 01 00 00 01"}, {"5B", "00 06 00 00 00"}}}),
    [](const ::testing::TestParamInfo<TMediumCase>& info) { return std::string(info.param.Name); });

// A second session imports the first into the root and adds a file; both
// sessions' files are read from the last session, the old ones from the
// old data. Then the disc verifies, skipping what was imported.
TEST_F(BurnFixture, SecondSessionContinuesTheFirstAndVerifies) {
  Open('X');
  Fill("a");
  auto r = Burn();
  ASSERT_FALSE(r.Failed) << r.Error;
  const uint32_t first = burner_.StartAddress();
  const auto oldExpected = expected_;

  burner_.ClearAll();
  EXPECT_EQ(burner_.SessionCount(), 1u);
  EXPECT_EQ(burner_.ImportSession(0, u"\\"), 1u);
  // The import merges into the existing "sub" instead of duplicating it.
  const std::string src = temp_ / "second";
  test::MakeFile(src + "/new.txt", 90000, false, 42);
  burner_.CreateDir(u"\\", u"sub");
  Add(u"\\sub", src + "/new.txt", "NEW.TXT", u"new.txt", "/sub/new.txt");
  EXPECT_EQ(burner_.DirCount(), 3u);
  r = Burn();
  ASSERT_FALSE(r.Failed) << r.Error;
  const uint32_t second = burner_.StartAddress();
  EXPECT_GT(second, first);
  CheckReadBack(second);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, bool>> events;
  burner_.OnVerifyDone = [&](void*, uint8_t, int32_t id, bool failed) {
    std::lock_guard lock(m);
    events.emplace_back(id, failed);
    cv.notify_all();
  };
  ASSERT_TRUE(burner_.VerifyDisc());
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60),
                          [&] { return !events.empty() && events.back().first == -1; }));
  // Only the new file was checked; the imported ones are skipped.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(burner_.FileSourcePath(events[0].first), src + "/new.txt");
  EXPECT_FALSE(events[0].second);
  EXPECT_EQ(events[1], std::make_pair(-1, false));
  (void)oldExpected;
}

// Three sessions on a CD-R, each closed with multi-session 11b: SessionNo 0
// imports the last one, and the last session holds every burn's files.
TEST_F(BurnFixture, SessionZeroImportsTheLastOfThree) {
  Open('Y');
  // Each session's files replace the imported ones of the same name.
  burner_.SetReplaceFile(true);
  for (const char* tag : {"p", "q", "r"}) {
    burner_.ClearAll();
    if (burner_.SessionCount() > 0) {
      (void)burner_.ImportSession(0, u"\\");
    }
    Fill(tag, false);
    const size_t before = Commands().size();
    const auto r = Burn();
    ASSERT_FALSE(r.Failed) << tag << ": " << r.Error;
    EXPECT_EQ(MultiSessionBeforeClose(Commands(before)), 3) << tag;
  }
  CheckReadBack(burner_.StartAddress());
  EXPECT_EQ(burner_.SessionCount(), 3u);
  burner_.ClearAll();
  EXPECT_EQ(burner_.ImportSession(0, u"\\"), 3u);
  // Session 3 holds every tag's file; session 1 only the first.
  for (const char16_t* name : {u"ponly.txt", u"qonly.txt", u"ronly.txt"})
    EXPECT_NE(burner_.Tree().FindChild(burner_.Tree().Root, name), nullptr);
  burner_.ClearAll();
  EXPECT_EQ(burner_.ImportSession(1, u"\\"), 1u);
  EXPECT_NE(burner_.Tree().FindChild(burner_.Tree().Root, u"ponly.txt"), nullptr);
  EXPECT_EQ(burner_.Tree().FindChild(burner_.Tree().Root, u"qonly.txt"), nullptr);
}

// A DVD+RW that holds a volume is continued: the new session starts where
// the volume ends and its first block is also written at block 0, so a
// reader starting at 0 sees both burns' files.
TEST_F(BurnFixture, DVDPlusRWContinuesItsVolumeAndRewritesBlockZero) {
  Open('Z');
  Fill("f");
  auto r = Burn();
  ASSERT_FALSE(r.Failed) << r.Error;
  // A blank DVD+RW is formatted once (FORMAT UNIT type 26h) before the first write.
  const size_t before = Commands().size();
  burner_.ClearAll();
  (void)burner_.ImportSession(0, u"\\");
  const std::string src = temp_ / "more";
  test::MakeFile(src + "/z.txt", 12345, false, 5);
  Add(u"\\", src + "/z.txt", "Z.TXT", u"z.txt", "/z.txt");
  r = Burn();
  ASSERT_FALSE(r.Failed) << r.Error;
  EXPECT_GT(burner_.StartAddress(), 0u);
  const auto lines = Commands(before);
  EXPECT_TRUE(Logged(lines, {"2A", "00 00 00 00 00 00 00 20"})) << "no WRITE of block 0";
  CheckReadBack(0);
}

TEST_F(BurnFixture, VerifyReportsExactlyTheAlteredFileAndAbortEnds) {
  Open('W');
  Fill("v");
  const auto r = Burn();
  ASSERT_FALSE(r.Failed) << r.Error;
  // Change one byte of b.bin's data in the disc's image.
  const data::TFileEntry* b = burner_.Tree().FindChild(burner_.Tree().FindDir(u"\\sub"), u"b.bin");
  ASSERT_NE(b, nullptr);
  const uint64_t at =
      (uint64_t{burner_.StartAddress()} + burner_.Layout().FileArea + b->Extent) * 2048 + 100000;
  {
    std::fstream f(DiscImage('W'), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5A);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(&c, 1);
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, bool>> events;
  burner_.OnVerifyDone = [&](void*, uint8_t, int32_t id, bool failed) {
    std::lock_guard lock(m);
    events.emplace_back(id, failed);
    cv.notify_all();
  };
  auto run = [&] {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60),
                       [&] { return !events.empty() && events.back().first == -1; });
  };
  ASSERT_TRUE(burner_.VerifyDisc());
  ASSERT_TRUE(run());
  int failedFiles = 0;
  for (const auto& [id, failed] : events) {
    if (id < 0) continue;
    if (failed) {
      ++failedFiles;
      EXPECT_EQ(static_cast<uint32_t>(id), b->TableIndex);
    }
  }
  EXPECT_EQ(failedFiles, 1);
  EXPECT_EQ(events.back(), std::make_pair(-1, true));
  EXPECT_GT(burner_.VerifyBlocksDone(), 0u);

  // A source that cannot be opened fails its file and the final event comes.
  events.clear();
  const std::string onlySource =
      burner_.FileSourcePath(burner_.Tree().FindChild(burner_.Tree().Root, u"vonly.txt")->TableIndex);
  const_cast<data::TFileEntry*>(burner_.Tree().FindChild(burner_.Tree().Root, u"vonly.txt"))->Digest.clear();
  std::filesystem::remove(onlySource);
  ASSERT_TRUE(burner_.VerifyDisc());
  ASSERT_TRUE(run());
  EXPECT_EQ(events.back(), std::make_pair(-1, true));

  // Abort: the final event still comes, and the reason is the user's.
  events.clear();
  burner_.Abort();
  ASSERT_TRUE(burner_.VerifyDisc());
  burner_.Abort();
  ASSERT_TRUE(run());
  EXPECT_EQ(burner_.ErrorString(), "Aborted by user");
}

struct TEraseCase {
  const char* Name;
  char Letter;
  bool Quick;
  bool ExpectFailed;
  std::vector<TCommand> Expected;
  std::vector<const char*> Absent;  // operation codes that must not be sent
};

class EraseMedium : public BurnFixture, public ::testing::WithParamInterface<TEraseCase> {};

TEST_P(EraseMedium, ErasesWithTheMediumsCommands) {
  const TEraseCase& c = GetParam();
  Open(c.Letter);
  const size_t before = Commands().size();
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool failed = false;
  burner_.OnEraseDone = [&](void*, uint8_t, bool f) {
    std::lock_guard lock(m);
    failed = f;
    ++calls;
    cv.notify_all();
  };
  ASSERT_TRUE(burner_.EraseDisc(c.Quick));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return calls > 0; }));
  }
  EXPECT_EQ(failed, c.ExpectFailed);
  EXPECT_EQ(burner_.EngineState(), data::esIdle);
  const auto lines = Commands(before);
  for (const TCommand& cmd : c.Expected) EXPECT_TRUE(Logged(lines, cmd)) << cmd.Op << " " << cmd.Bytes;
  for (const char* op : c.Absent) EXPECT_FALSE(Logged(lines, {op, ""})) << op;
  if (std::string(c.Name) == "DVDRAMQuick") {
    int writes = 0;
    for (const auto& l : lines) writes += l.find("(2A)") != std::string::npos;
    EXPECT_EQ(writes, 128);
    EXPECT_TRUE(Logged(lines, {"2A", "00 00 00 0F E0 00 00 20"}));
  }
  if (!c.ExpectFailed) {
    EXPECT_TRUE(burner_.DiscIsWritable());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, EraseMedium,
    ::testing::Values(
        TEraseCase{"CDRWQuick", 'R', true, false, {{"A1", "11"}}, {}},
        TEraseCase{"DVDRWFull", 'S', false, false, {{"A1", "10"}}, {}},
        TEraseCase{
            "DVDPlusRWQuick", 'T', true, false, {{"04", "11"}, {"2A", ""}, {"5B", "00 03 00 00 00"}}, {}},
        TEraseCase{"DVDRAMQuick", 'U', true, false, {{"35", ""}}, {"04"}},
        // A full erase of a BD-RE formats it with certification (type 30h,
        // sub-type 10b), as READ FORMAT CAPACITIES offers it.
        TEraseCase{"BDREFull", 'V', false, false, {{"BB", ""}, {"23", ""}, {"04", "11"}}, {"A1"}},
        // A BD-RE that was never formatted refuses the fixed quick format and
        // the zero writes until it is formatted as the drive offers.
        TEraseCase{"BDREQuickNeverFormatted", 'J', true, false, {{"23", ""}, {"04", "11"}, {"2A", ""}}, {}},
        TEraseCase{"CDRRefuses", 'P', true, true, {{"A1", "11"}}, {}}),
    [](const ::testing::TestParamInfo<TEraseCase>& info) { return std::string(info.param.Name); });

// A track that another burn reserved and never wrote stays the first of the
// open session: a session written behind it could not be read. The burn is
// refused before anything is written, however well the new track fits.
TEST_F(BurnFixture, AReservationItDidNotMakeIsNotWrittenBehind) {
  Open('B');
  ASSERT_TRUE(burner_.Device().SetWriteParameters(false, true, false, dtDVDR));
  ASSERT_TRUE(burner_.Device().ReserveTrack(4096));
  Fill("r");
  const auto r = Burn();
  EXPECT_TRUE(r.Failed);
  EXPECT_EQ(r.Error, data::EngineErrorText(data::eeIncompleteSession, ""));
  EXPECT_EQ(burner_.DiscOutcomeText(), "nothing was written: the disc is as it was");
  ASSERT_TRUE(burner_.Device().ReadTrackInformation(1));
  EXPECT_EQ(burner_.Device().TrackInfo().TrackSize, 4096u);
  EXPECT_FALSE(burner_.Device().ReadTrackInformation(2) && !burner_.Device().TrackInfo().Blank());
}

struct TFaultCase {
  const char* Name;
  char Letter;
  const char* Error;  // the drive's ASC/ASCQ pair as ErrorString gives it
};

class BurnFault : public BurnFixture, public ::testing::WithParamInterface<TFaultCase> {};

// Faults the drive reports end in a reported failure with the drive's
// error, never in success and never in a hang: a drive that stays busy is
// given up after a time, however many tries that allows.
TEST_P(BurnFault, EndsInAReportedFailure) {
  Open(GetParam().Letter);
  burner_.Timings.MaxWriteRetries = 0xFFFFFFFFu;
  burner_.Timings.RetryBudgetMs = 300;
  Fill("e");
  const auto r = Burn();
  EXPECT_TRUE(r.Failed);
  EXPECT_EQ(r.Error, GetParam().Error);
  EXPECT_EQ(burner_.EngineState(), data::esIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BurnFault,
    ::testing::Values(TFaultCase{"WriteErrorMidTrack", 'M', "Hardware Error 3072"},     // 0C/00
                      TFaultCase{"CloseFails", 'N', "Hardware Error 29187"},            // 72/03
                      TFaultCase{"CDCloseFailsDeferred", 'A', "Hardware Error 29187"},  // 72/03
                      TFaultCase{"MediumRemoved", 'O', "Hardware Error 14848"},         // 3A/00
                      TFaultCase{"PowerCalibrationFull", 'P', "Hardware Error 29442"},  // 73/02
                      TFaultCase{"NotReadyForever", 'Q', "Hardware Error 1025"}),       // 04/01
    [](const ::testing::TestParamInfo<TFaultCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace norvane
