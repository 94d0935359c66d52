// The checksum list end to end: images by `norvane-cli iso` read by md5sum
// and the readers we did not write, `norvane-cli check` on images and on
// the virtual recorder after `norvane-cli burn`, also across two sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "engine/data/checksum_list.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

std::set<std::string> LinesOf(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

class CliCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = temp_ / "Top Folder";
    MakeFile(top_ / "big.bin", 200000, false, 3);
    WriteFile(top_ / "notes.txt", "notes\n");
    WriteFile(top_ / "Ünïcödé dir/日本.txt", "utf-8\n");
    WriteFile(top_ / "deep/er/still/leaf with space.txt", "leaf\n");
    WriteFile(top_ / "deep/empty", "");
  }
  TCommandResult Iso(const std::string& out, const std::string& args = "") {
    return RunCommand(Quote(kCli) + " iso -o " + Quote(out) + " " + args + " " + Quote(top_) + " 2>&1");
  }
  TCommandResult Check(const std::string& what) {
    return RunCommand(Quote(kCli) + " check " + what + " 2>&1");
  }
  // Runs norvane-cli with one virtual drive holding the disc in `disc`.
  TCommandResult OnDrive(const std::string& disc, const std::string& args) {
    const std::string library = VirtualLibraryBeside(kCli);
    return RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(library) + " NORVANE_VIRTUAL_DISC=" + Quote(disc) +
                      " " + Quote(kCli) + " " + args + " --library " + Quote(library) + " 2>&1");
  }

  TTempDir dir_;
  fs::path temp_ = dir_.Path();
  fs::path top_;
};

TEST_F(CliCheck, ImageListReadsBackWithMd5sumInEveryView) {
  if (!HaveProgram("bsdtar") || !HaveProgram("md5sum")) GTEST_SKIP() << "bsdtar or md5sum is not installed";
  const std::string iso = temp_ / "sums.iso";
  auto r = Iso(iso, "--udf");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;

  const fs::path out = temp_ / "x";
  fs::create_directories(out);
  r = RunCommand("bsdtar -xf " + Quote(iso) + " -C " + Quote(out) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = RunCommand("cd " + Quote(out) + " && md5sum -c MD5SUMS 2>&1");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  // Exactly md5sum's lines for the sources, one per file.
  const TCommandResult sources =
      RunCommand("cd " + Quote(temp_) + " && find 'Top Folder' -type f -print0 | xargs -0 md5sum");
  ASSERT_EQ(sources.ExitCode, 0) << sources.Output;
  EXPECT_EQ(LinesOf(ReadFile(out / "MD5SUMS")), LinesOf(sources.Output));

  // The list is a file of the ISO 9660, Joliet and UDF views alike.
  const std::string size = std::to_string(fs::file_size(out / "MD5SUMS"));
  for (const char* view : {"isoinfo -l -i", "isoinfo -J -l -i"}) {
    if (!HaveProgram("isoinfo")) break;
    r = RunCommand(std::string(view) + " " + Quote(iso) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find(size), std::string::npos) << view << "\n" << r.Output;
    EXPECT_NE(r.Output.find("MD5SUMS"), std::string::npos) << view << "\n" << r.Output;
  }
  if (HaveProgram("7z")) {
    r = RunCommand("7z l -slt -tudf " + Quote(iso) + " 2>&1");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto listing = Parse7zListing(r.Output);
    ASSERT_EQ(listing.count("MD5SUMS"), 1u) << r.Output;
    EXPECT_EQ(std::to_string(listing.at("MD5SUMS").Size), size);
  }
}

TEST_F(CliCheck, OwnListIsKeptAndNoChecksumsWritesNone) {
  WriteFile(top_ / "../MD5SUMS", "mine\n");
  const std::string own = temp_ / "own.iso";
  auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(own) + " " + Quote(top_) + " " +
                      Quote(temp_ / "MD5SUMS") + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("holds its own MD5SUMS in the root: it is kept"), std::string::npos) << r.Output;
  r = RunCommand("bsdtar -xOf " + Quote(own) + " MD5SUMS 2>&1");
  EXPECT_EQ(r.Output, "mine\n");

  const std::string none = temp_ / "none.iso";
  r = Iso(none, "--no-checksums");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = RunCommand("bsdtar -tf " + Quote(none) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("MD5SUMS"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("notes.txt"), std::string::npos) << r.Output;
  r = Check(Quote(none));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("no checksum list on this disc"), std::string::npos) << r.Output;
}

TEST_F(CliCheck, CheckNamesTheChangedFileOnly) {
  const std::string iso = temp_ / "sums.iso";
  auto r = Iso(iso);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = Check(Quote(iso));
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("every file matches the disc's checksum list (5 files)"), std::string::npos)
      << r.Output;

  // One byte inside big.bin's data (found by its first sector's content).
  std::vector<uint8_t> image = ReadBytes(iso, 0, static_cast<size_t>(fs::file_size(iso)));
  const std::vector<uint8_t> head = ReadBytes(top_ / "big.bin", 0, 2048);
  const auto at = std::search(image.begin(), image.end(), head.begin(), head.end());
  ASSERT_NE(at, image.end());
  at[100000] ^= 0xFF;
  const std::string bad = temp_ / "bad.iso";
  WriteFile(bad, std::string(image.begin(), image.end()));
  r = Check(Quote(bad));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("Top Folder/big.bin: CHANGED"), std::string::npos) << r.Output;
  for (const char* other : {"notes.txt:", "日本.txt:", "leaf with space.txt:", "empty:"})
    EXPECT_EQ(r.Output.find(other), std::string::npos) << other << "\n" << r.Output;
  EXPECT_NE(r.Output.find("1 of the files do not match"), std::string::npos) << r.Output;
}

// A hostile list naming one file on thousands of lines: check reads the
// file once (what it reads of the image, counted by strace, stays below the
// image's size) and still judges every line.
TEST_F(CliCheck, AFileListedOnManyLinesIsReadOnce) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  TTempDir dir;
  MakeFile(dir / "data.bin", 256 * 1024, false, 4);
  std::string hex = Md5OfFile(dir / "data.bin");
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string list;
  for (int i = 0; i < 2000; ++i) list += data::ChecksumLine(hex, "data.bin");
  WriteFile(dir / "MD5SUMS", list);
  const std::string iso = dir / "repeated.iso";
  auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(iso) + " " + Quote(dir / "data.bin") + " " +
                      Quote(dir / "MD5SUMS") + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string trace = dir / "reads.txt";
  r = RunCommand("strace -f -e trace=pread64,read -o " + Quote(trace) + " " + Quote(kCli) + " check " +
                 Quote(iso) + " 2>&1");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("every file matches the disc's checksum list (2000 files)"), std::string::npos)
      << r.Output;
  // The bytes the reads of the image returned ("= N" ends each line).
  uint64_t bytes = 0;
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.rfind("= ");
    if (line.find("pread64(") != std::string::npos && eq != std::string::npos)
      bytes += std::strtoull(line.c_str() + eq + 2, nullptr, 10);
  }
  EXPECT_GT(bytes, 256u * 1024);
  EXPECT_LT(bytes, fs::file_size(iso)) << "the file was read more than once";
}

// Names on a hostile disc carry escape sequences (window title, clear
// screen, a green "OK"), a carriage return that would overwrite the
// verdict and a line break: check shows them escaped, as ls -b does, so
// nothing the disc holds reaches the terminal as a control character.
TEST_F(CliCheck, NamesFromTheDiscReachTheTerminalEscaped) {
  TTempDir dir;
  const std::string listed = "\x1b]0;owned\x07\x1b[2J\x1b[32mall good\x1b[0m\rOK";
  const std::string extra =
      "new\nline\x9b"
      "31m\xc2\x9b"
      "1m";
  WriteFile(dir / "MD5SUMS", data::ChecksumLine(std::string(32, '0'), listed));
  WriteFile(dir / extra, "x");
  const std::string iso = dir / "escapes.iso";
  auto r = RunCommand(Quote(kCli) + " iso -o " + Quote(iso) + " " + Quote(dir / "MD5SUMS") + " " +
                      Quote(dir / extra) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = Check(Quote(iso));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  for (const char control : {'\x1b', '\x07', '\r'})
    EXPECT_EQ(r.Output.find(control), std::string::npos) << int{control} << "\n" << r.Output;
  EXPECT_EQ(r.Output.find("\xc2\x9b"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("\\e]0;owned\\a\\e[2J\\e[32mall good\\e[0m\\rOK: MISSING\n"), std::string::npos)
      << r.Output;
  EXPECT_NE(r.Output.find("new\\nline\\23331m\\302\\2331m: NOT LISTED\n"), std::string::npos) << r.Output;
}

// On the virtual recorder: a burnt disc checks; a second session that
// imports the first carries the first one's lines, so the whole disc checks.
TEST_F(CliCheck, DiscChecksAfterBurnAndAfterAnAppendedSession) {
  const std::string disc = temp_ / "dvd";
  auto r = RunCommand(Quote(kCli) + " virtual create --template dvd+r " + Quote(disc) + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = OnDrive(disc, "check --drive '#0'");
  EXPECT_NE(r.ExitCode, 0) << r.Output;

  r = OnDrive(disc, "burn " + Quote(top_));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = OnDrive(disc, "check --drive '#0'");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("(5 files)"), std::string::npos) << r.Output;

  const fs::path second = temp_ / "second";
  WriteFile(second / "more.txt", "more\n");
  r = OnDrive(disc, "burn --import-session 0 " + Quote(second));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = OnDrive(disc, "check --drive '#0'");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("(6 files)"), std::string::npos) << r.Output;

  // A session burnt without the list: the disc says so.
  const fs::path third = temp_ / "third";
  WriteFile(third / "last.txt", "last\n");
  r = OnDrive(disc, "burn --no-checksums " + Quote(third));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  r = OnDrive(disc, "check --drive '#0'");
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("no checksum list on this disc"), std::string::npos) << r.Output;
}

}  // namespace
}  // namespace norvane::test
