// A session appended by norvane-cli to a disc whose first session xorriso
// wrote with Rock Ridge, on the virtual recorder: xorriso writes through the
// preload shim, our burn imports the session, and xorriso reads the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/engine/data/support/rock_ridge_tree.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

const std::string kCli = NORVANE_CLI_PATH;
const std::string kDeep = "deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10";

class CliRockRidgeAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    MakeRockRidgeTree(temp_ / "src");
    MakeFile(temp_ / "added/new.txt", 5000, false, 7);
    auto r = RunCommand(Quote(kCli) + " virtual create --template dvd+r " + Quote(disc_));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The first session: Rock Ridge, deep folders relocated into rr_moved,
    // left appendable.
    r = RunCommand(Reader() +
                   " xorriso -outdev /dev/sr7 -compliance deep_paths_off -rr_reloc_dir rr_moved -map " +
                   Quote(temp_ / "src") + " / -close off -commit");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string library = VirtualLibraryBeside(kCli);
    r = RunCommand("NORVANE_ASPI_LIBRARY=" + Quote(library) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_) + " " +
                   Quote(kCli) + " burn --import-session 0 --library " + Quote(library) + " " +
                   Quote(temp_ / "added"));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_NE(r.Output.find("imported: session 1"), std::string::npos) << r.Output;
  }

  std::string Reader() const {
    return "LD_PRELOAD=" + Quote(VirtualShimBeside(kCli)) + " NORVANE_VIRTUAL_DISC=" + Quote(disc_);
  }
  // Every path of the last session's tree, as xorriso loads it with
  // readFs ("norock": Joliet; "any": Rock Ridge first).
  std::set<std::string> Paths(const std::string& readFs, std::string* listing = nullptr) const {
    const auto r =
        RunCommand(Reader() + " xorriso -read_fs " + readFs + " -indev /dev/sr7 -find / -exec lsdl");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    if (listing != nullptr) *listing = r.Output;
    std::set<std::string> paths;
    size_t at = 0;
    while ((at = r.Output.find(" '/", at)) != std::string::npos) {
      const size_t end = r.Output.find('\'', at + 2);
      if (end == std::string::npos) break;
      paths.insert(r.Output.substr(at + 3, end - at - 3));
      at = end;
    }
    return paths;
  }
  std::string Extract(const std::string& readFs, const std::string& path) const {
    const std::string out = temp_ / "extracted";
    std::filesystem::remove(out);
    const auto r = RunCommand(Reader() + " xorriso -read_fs " + readFs + " -indev /dev/sr7" +
                              " -osirrox on -extract " + Quote("/" + path) + " " + Quote(out));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return ReadFile(out);
  }

  TTempDir temp_;
  std::string disc_ = temp_ / "disc";
};

// Until the new session carries Rock Ridge itself, its Joliet tree is where
// the imported names show: every old item is there, names Joliet cannot
// hold are mended rather than lost, and both of two names that differ only
// in case stay.
TEST_F(CliRockRidgeAppend, JolietViewOfTheNewSessionHoldsEveryOldName) {
  std::string listing;
  const std::set<std::string> paths = Paths("norock", &listing);
  std::set<std::string> expected = {"added", "added/new.txt", "semi_colon.txt", "back_slash.txt"};
  for (const TRockRidgeItem& item : RockRidgeItems()) {
    if (item.Path.find_first_of(";\\") == std::string::npos && item.Path != RockLongName() &&
        item.Path.rfind("README", 0) != 0 && item.Path.rfind("Readme", 0) != 0)
      expected.insert(item.Path);
  }
  for (const std::string& p : expected) EXPECT_EQ(paths.count(p), 1u) << "missing: " << p << "\n" << listing;
  EXPECT_EQ(paths.count("rr_moved"), 0u) << listing;

  // The two readme files, under two names that differ ignoring case.
  std::set<std::string> readmes;
  for (const std::string& p : paths)
    if (p.size() >= 6 && (p.rfind("README", 0) == 0 || p.rfind("Readme", 0) == 0)) readmes.insert(p);
  ASSERT_EQ(readmes.size(), 2u) << listing;
  EXPECT_NE(Extract("norock", *readmes.begin()), Extract("norock", *readmes.rbegin()));
  // The 255-byte name, cut to what Joliet holds but still itself.
  bool longName = false;
  for (const std::string& p : paths)
    longName |= p.size() > 100 && p.find_first_not_of('L') >= 100 && p.substr(p.size() - 4) == ".txt";
  EXPECT_TRUE(longName) << listing;

  // The imported files point at the first session's data, wherever xorriso
  // had moved their folder.
  EXPECT_EQ(Extract("norock", kDeep + "/bottom.txt"), "the bottom\n");
  EXPECT_EQ(Extract("norock", "m700"), "seven\n");
  EXPECT_EQ(Extract("norock", "added/new.txt").size(), 5000u);
}

// What a Linux reader sees of the appended disc: the first session's full
// names, links and modes, as xorriso's own listing shows them.
TEST_F(CliRockRidgeAppend, RockRidgeViewOfTheNewSessionKeepsTheOldOne) {
  std::string listing;
  const std::set<std::string> paths = Paths("any", &listing);
  EXPECT_EQ(paths.count("rr_moved"), 0u) << listing;
  EXPECT_EQ(paths.count("added/new.txt"), 1u) << listing;
  for (const TRockRidgeItem& item : RockRidgeItems()) {
    EXPECT_EQ(paths.count(item.Path), 1u) << "missing: " << item.Path << "\n" << listing;
    std::string mode = S_ISDIR(item.Mode) ? "d" : S_ISLNK(item.Mode) ? "l" : "-";
    for (int bit = 8; bit >= 0; --bit) mode += (item.Mode >> bit & 1) != 0 ? "rwx"[(8 - bit) % 3] : '-';
    // One line of the listing names the item, starts with its mode and,
    // for a link, ends with its target.
    bool found = false;
    for (size_t at = listing.find(" '/" + item.Path + "'"); at != std::string::npos && !found;
         at = listing.find(" '/" + item.Path + "'", at + 1)) {
      const size_t start = listing.rfind('\n', at) + 1;
      const std::string line = listing.substr(start, listing.find('\n', at) - start);
      found = line.rfind(mode, 0) == 0 &&
              (item.Link.empty() || line.find("-> '" + item.Link + "'") != std::string::npos);
    }
    EXPECT_TRUE(found) << item.Path << " as " << mode << " " << item.Link << "\n" << listing;
  }
  EXPECT_EQ(Extract("any", "Readme"), "lower case\n");
  EXPECT_EQ(Extract("any", "README"), "UPPER CASE\n");
  EXPECT_EQ(Extract("any", kDeep + "/bottom.txt"), "the bottom\n");
}

}  // namespace
}  // namespace norvane::test
