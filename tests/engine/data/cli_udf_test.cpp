// norvane-cli iso --udf read back by udfinfo and 7z's UDF reader, with every
// extracted file's MD5 equal to its source, while the ISO 9660 and Joliet
// views of the same image stay intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;
const std::string kCli = NORVANE_CLI_PATH;

using TEntry = T7zEntry;

class CliUdfTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  std::string Top() const { return Dir / "src/Top"; }

  void SetUp() override {
    if (!HaveProgram("7z") || !HaveProgram("udfinfo")) GTEST_SKIP() << "7z and udfinfo (udftools) are needed";
    MakeFile(Top() + "/Nested/Deeper/leaf.bin", 70001, false, 3);
    WriteFile(Top() + "/Résumé.txt", "accented\n");
    WriteFile(Top() + "/日本語フォルダ/ファイル.txt", "日本語のファイル\n");
    WriteFile(Top() + "/empty.bin", "");
    fs::create_directories(Top() + "/Empty Folder");
    MakeFile(Top() + "/exact2048.bin", 2048, false, 4);
    MakeFile(Top() + "/exact2049.bin", 2049, false, 5);
    MakeFile(Top() + "/" + std::string(100, 'L') + ".data", 77, false, 6);
    MakeFile(Top() + "/random.bin", (1 << 20) + 3, false, 7);
  }

  std::map<std::string, TEntry> Source() const {
    std::map<std::string, TEntry> map;
    map["Top"] = {true, 0};
    for (auto it = fs::recursive_directory_iterator(Top()); it != fs::recursive_directory_iterator(); ++it)
      map["Top/" + fs::relative(it->path(), Top()).string()] = {it->is_directory(),
                                                                it->is_directory() ? 0 : it->file_size()};
    return map;
  }
};

TEST_F(CliUdfTest, UdfReadersSeeTheWholeTreeBesideIsoAndJoliet) {
  const std::string image = Dir / "udf.iso";
  // Exactly the source tree: the checksum list has tests of its own.
  const auto made = RunCommand(Quote(kCli) + " iso --udf --no-checksums --volume 'Udf Volume' -o " +
                               Quote(image) + " " + Quote(Top()));
  ASSERT_EQ(made.ExitCode, 0) << made.Output;

  const auto info = RunCommand("udfinfo " + Quote(image));
  ASSERT_EQ(info.ExitCode, 0) << info.Output;
  EXPECT_NE(info.Output.find("label=Udf Volume"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("udfrev=1.50"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("integrity=closed"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("numfiles=8"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("numdirs=6"), std::string::npos) << info.Output;

  // 7z's UDF reader: the listing, then every file by MD5.
  const auto want = Source();
  const auto list = RunCommand("7z l -slt -tUdf " + Quote(image));
  ASSERT_EQ(list.ExitCode, 0) << list.Output;
  const auto got = Parse7zListing(list.Output);
  for (const auto& [path, w] : want) {
    const auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "7z does not list " << path;
      continue;
    }
    EXPECT_EQ(it->second.Dir, w.Dir) << path;
    if (!w.Dir) {
      EXPECT_EQ(it->second.Size, w.Size) << path;
    }
  }
  EXPECT_EQ(got.size(), want.size()) << "nothing more than the tree";
  const std::string out = Dir / "x";
  const auto x = RunCommand("7z x -y -tUdf -o" + Quote(out) + " " + Quote(image));
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  for (const auto& [path, w] : want) {
    if (w.Dir) continue;
    EXPECT_EQ(Md5OfFile(out + "/" + path), Md5OfFile(Dir / ("src/" + path))) << path;
  }

  // The ISO 9660 and Joliet views of the same image.
  const auto joliet = RunCommand("isoinfo -J -f -i " + Quote(image));
  EXPECT_NE(joliet.Output.find("/Top/Nested/Deeper/leaf.bin"), std::string::npos) << joliet.Output;
  const auto xorriso = RunCommand("xorriso -indev " + Quote(image) + " -find / -type f 2>/dev/null");
  EXPECT_NE(xorriso.Output.find("random.bin"), std::string::npos) << xorriso.Output;
  RunCommand("xorriso -osirrox on -indev " + Quote(image) + " -extract /Top/random.bin " +
             Quote(Dir / "random.iso.bin") + " 2>/dev/null");
  EXPECT_EQ(Md5OfFile(Dir / "random.iso.bin"), Md5OfFile(Top() + "/random.bin"));
}

TEST_F(CliUdfTest, SparseFileOver4GiBListsWhole) {
  const uint64_t size = (4ull << 30) + 12293;
  MakeFile(Top() + "/big.bin", size, true);
  const std::string image = Dir / "big.iso";
  const auto made =
      RunCommand(Quote(kCli) + " iso --udf --no-checksums -o " + Quote(image) + " " + Quote(Top()));
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  const auto got = Parse7zListing(RunCommand("7z l -slt -tUdf " + Quote(image)).Output);
  ASSERT_EQ(got.count("Top/big.bin"), 1u);
  EXPECT_EQ(got.at("Top/big.bin").Size, size);
  const auto info = RunCommand("udfinfo " + Quote(image));
  EXPECT_NE(info.Output.find("numfiles=9"), std::string::npos) << info.Output;
}

// udfinfo reads the labels from the UDF descriptors: a Latin-1 label of 30
// characters comes back whole everywhere; one with a character beyond a byte
// still reads whole from the logical volume (udfinfo's "label") and as its
// first 15 characters from the 32-byte identifiers.
TEST_F(CliUdfTest, UdfinfoReadsLongLabels) {
  const struct {
    std::string label, want;
  } cases[] = {
      {"Urlaubsfotos Sommer Größe 2026", "Urlaubsfotos Sommer Größe 2026"},
      {"Ζωγραφική και φωτογραφία 2026", "Ζωγραφική και φ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string image = Dir / "label.iso";
    const auto made = RunCommand(Quote(kCli) + " iso --udf --volume " + Quote(c.label) + " -o " +
                                 Quote(image) + " " + Quote(Top()));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto info = RunCommand("udfinfo --utf8 " + Quote(image));
    ASSERT_EQ(info.ExitCode, 0) << info.Output;
    EXPECT_NE(info.Output.find("\nlabel=" + c.label + "\n"), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("\nlvid=" + c.label + "\n"), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("\nvid=" + c.want + "\n"), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("\nfsid=" + c.want + "\n"), std::string::npos) << info.Output;
  }
}

// The UDF view dates each file as its source (as the Joliet view does), in
// any zone; the root carries the time the image was made.
TEST_F(CliUdfTest, FilesKeepTheirOwnDatesInTheUdfView) {
  const std::string dated = Top() + "/dated.bin";
  WriteFile(dated, "dated\n");
  const struct timespec times[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, dated.c_str(), times, 0), 0);
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns"}) {
    SCOPED_TRACE(zone);
    const std::string env = std::string("TZ=") + zone + " ";
    const std::string image = Dir / "dated.iso";
    const auto made = RunCommand(env + Quote(kCli) + " iso --udf -o " + Quote(image) + " " + Quote(Top()));
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto list = RunCommand("TZ=UTC 7z l -slt -tUdf " + Quote(image));
    ASSERT_EQ(list.ExitCode, 0) << list.Output;
    const size_t at = list.Output.find("Path = Top/dated.bin\n");
    ASSERT_NE(at, std::string::npos) << list.Output;
    const size_t modified = list.Output.find("Modified = ", at);
    ASSERT_NE(modified, std::string::npos) << list.Output;
    EXPECT_EQ(list.Output.substr(modified + 11, 19), "2001-02-03 04:05:06") << list.Output;
  }
}

}  // namespace
}  // namespace norvane::test
