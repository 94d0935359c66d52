// norvane-cli iso end to end: images of a varied tree read back by programs
// we did not write (isoinfo, xorriso, 7z, bsdtar), file by file by MD5, the
// adding rules, the options, and the failures a user meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
// GCC 12 with -fsanitize=address,undefined at -O2 warns that std::function
// inside <regex> may be used uninitialized: a false positive in the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>

#include "platform/text.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

struct TExpected {
  bool Dir = false;
  uint64_t Size = 0;
  std::string Md5;
};
using TTreeMap = std::map<std::string, TExpected>;  // relative UTF-8 path -> what it is

std::string Pattern(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return s;
}

// The varied tree, made once for the suite, and the image of it.
struct TFixture {
  TTempDir Dir;
  std::string Top;  // the folder given on the command line
  std::string Image;
  TCommandResult Result;
  TTreeMap Expected;  // what the image must hold, under "Top Folder/"
};
TFixture* gFixture = nullptr;

void AddExpectedFile(TTreeMap& map, const std::string& rel, const std::string& content) {
  map[rel] = {false, content.size(), Md5OfText(content)};
}

void BuildFixture() {
  gFixture = new TFixture;
  TFixture& f = *gFixture;
  f.Top = f.Dir / "src/Top Folder";
  TTreeMap& e = f.Expected;
  const std::string T = "Top Folder";
  e[T] = {true, 0, ""};
  auto file = [&](const std::string& rel, const std::string& content, const std::string& discRel = "") {
    WriteFile(f.Top + "/" + rel, content);
    if (discRel != "-") AddExpectedFile(e, T + "/" + (discRel.empty() ? rel : discRel), content);
  };
  auto dir = [&](const std::string& rel) {
    fs::create_directories(f.Top + "/" + rel);
    e[T + "/" + rel] = {true, 0, ""};
  };
  dir("Nested");
  dir("Nested/Deeper");
  dir("Nested/Deeper/Deepest");
  file("Nested/Deeper/Deepest/leaf.txt", "leaf");
  file("MixedCase.TXT", Pattern(1000, 'a'));
  file("with spaces in name.txt", Pattern(3333, 'b'));
  file("Résumé.txt", "accented\n");
  dir("Ünïcödé folder");
  file("Ünïcödé folder/ça.txt", Pattern(5000, 'c'));
  dir("日本語フォルダ");
  file("日本語フォルダ/ファイル.txt", "日本語のファイル\n");
  file("empty.bin", "");
  dir("Empty Folder");
  file("exact2048.bin", Pattern(2048, 'd'));
  file("exact2049.bin", Pattern(2049, 'e'));
  const std::string name105 = std::string(100, 'L') + ".data";
  file(name105, Pattern(77, 'f'));
  const std::string name120 = std::string(116, 'M') + ".txt";
  file(name120, Pattern(88, 'g'), std::string(102, 'M') + ".txt");
  file(".hidden", "never added", "-");
  file(".git/config", "never added", "-");
  file("a;b.txt", "semicolon", "a_b.txt");
  file("q:m?x\x01.txt", "what Joliet cannot hold", "q_m_x_.txt");
  file("DUP.TXT", "upper");
  file("Dup.txt", "lower, skipped", "-");
  file("random.bin", Pattern((1 << 20) + 3, 'h'));
  dir("Sub.dir");
  file("Sub.dir/inner.txt", "inner");
  fs::create_symlink("MixedCase.TXT", f.Top + "/link.txt");
  AddExpectedFile(e, T + "/link.txt", Pattern(1000, 'a'));
  fs::create_directory_symlink(".", f.Top + "/loop");

  f.Image = f.Dir / "out/varied.iso";
  fs::create_directories(f.Dir / "out");
  // The ISO 9660 and Joliet views of exactly the source tree, as readers
  // without Rock Ridge see them (the Rock Ridge view and the checksum list
  // have tests of their own).
  f.Result = RunCommand(Quote(kCli) + " iso --no-rock-ridge --no-checksums -o " + Quote(f.Image) + " --volume Varied " +
                        Quote(f.Top));
}

class CliIsoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (gFixture == nullptr) BuildFixture();
  }
  static void TearDownTestSuite() {
    delete gFixture;
    gFixture = nullptr;
  }
  const TFixture& F() const { return *gFixture; }
};

// --- listings ----------------------------------------------------------------

// isoinfo -l output: "Directory listing of /a/b/" then one line per record.
// Records of one multi-extent file follow each other and are joined.
std::map<std::string, TExpected> ParseIsoinfo(const std::string& out, bool* multiExtentSeen = nullptr) {
  std::map<std::string, TExpected> map;
  std::istringstream in(out);
  std::string line, dir;
  std::string lastPath;
  const std::regex entry(R"(^([d-])[-rwx]{9}\s+\d+\s+\d+\s+\d+\s+(\d+) .*\[\s*\d+ [0-9A-F]+\]? ?\s(.*) $)");
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      dir = line.substr(21);
      lastPath.clear();
      continue;
    }
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    const std::string name = m[3];
    if (name == "." || name == ".." || name == "\x01" || name.empty()) continue;
    const std::string path = (dir + name).substr(1);
    const bool isDir = m[1] == "d";
    const uint64_t size = std::stoull(m[2]);
    if (path == lastPath && !isDir) {
      map[path].Size += size;
      if (multiExtentSeen != nullptr) *multiExtentSeen = true;
      continue;
    }
    map[path] = {isDir, isDir ? 0 : size, ""};
    lastPath = path;
  }
  return map;
}

// isoinfo prints Joliet names in Latin-1 and anything beyond it as "_".
std::string IsoinfoName(const std::string& utf8) {
  std::string out;
  for (const char16_t c : platform::ToUtf16(utf8)) out.push_back(c <= 0xFF ? static_cast<char>(c) : '_');
  return out;
}

std::map<std::string, TExpected> ListOnly(const TTreeMap& expected,
                                          std::string (*rename)(const std::string&)) {
  std::map<std::string, TExpected> m;
  for (const auto& [path, what] : expected) m[rename(path)] = {what.Dir, what.Dir ? 0 : what.Size, ""};
  return m;
}

std::string Same(const std::string& s) { return s; }

std::map<std::string, TExpected> ParseXorriso(const std::string& out) {
  std::map<std::string, TExpected> map;
  std::istringstream in(out);
  std::string line;
  const std::regex entry(R"(^([d-])[-rwx]{9}\s+\d+\s+\d+\s+\d+\s+(\d+) .* '/(.*)'$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry) || m[3].str().empty()) continue;
    const bool isDir = m[1] == "d";
    map[m[3]] = {isDir, isDir ? 0 : std::stoull(m[2]), ""};
  }
  return map;
}

std::map<std::string, TExpected> Parse7z(const std::string& out) {
  std::map<std::string, TExpected> map;
  for (const auto& [path, e] : Parse7zListing(out)) map[path] = {e.Dir, e.Size, ""};
  return map;
}

// Every file and folder under root, files with their MD5.
TTreeMap Walk(const std::string& root) {
  TTreeMap map;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      map[rel] = {true, 0, ""};
    } else {
      map[rel] = {false, it->file_size(), Md5OfFile(it->path().string())};
    }
  }
  return map;
}

void ExpectSameTree(const std::map<std::string, TExpected>& got, const std::map<std::string, TExpected>& want,
                    bool compareMd5) {
  for (const auto& [path, w] : want) {
    const auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "missing: " << path;
      continue;
    }
    EXPECT_EQ(it->second.Dir, w.Dir) << path;
    EXPECT_EQ(it->second.Size, w.Size) << path;
    if (compareMd5 && !w.Dir) {
      EXPECT_EQ(it->second.Md5, w.Md5) << path;
    }
  }
  for (const auto& [path, g] : got)
    if (want.count(path) == 0) ADD_FAILURE() << "unexpected: " << path;
}

TEST_F(CliIsoTest, WritesTheImageAndReportsWhatItSkipped) {
  ASSERT_EQ(F().Result.ExitCode, 0) << F().Result.Output;
  const std::string& out = F().Result.Output;
  EXPECT_NE(out.find("Wrote " + F().Image), std::string::npos) << out;
  EXPECT_NE(out.find("Dup.txt"), std::string::npos) << "the case twin is named in a warning";
  EXPECT_NE(out.find("symbolic link loop"), std::string::npos);
  EXPECT_NE(out.find("renamed to " + std::string(102, 'M') + ".txt"), std::string::npos);
  // Dot-names are left out, each named once (not what a dot-folder holds).
  EXPECT_NE(out.find("skipped '" + F().Top + "/.hidden': names starting with a dot"), std::string::npos) << out;
  EXPECT_NE(out.find("skipped '" + F().Top + "/.git': names starting with a dot"), std::string::npos) << out;
  EXPECT_EQ(out.find(".git/config"), std::string::npos) << out;
  EXPECT_EQ(fs::file_size(F().Image) % 65536, 0u);
}

TEST_F(CliIsoTest, IsoinfoJolietListingMatchesTheSource) {
  ASSERT_TRUE(HaveProgram("isoinfo"));
  const TCommandResult r = RunCommand("isoinfo -J -l -i " + Quote(F().Image));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  ExpectSameTree(ParseIsoinfo(r.Output), ListOnly(F().Expected, IsoinfoName), false);
  const TCommandResult d = RunCommand("isoinfo -d -i " + Quote(F().Image));
  EXPECT_NE(d.Output.find("Volume id: VARIED"), std::string::npos) << d.Output;
  EXPECT_NE(d.Output.find("Joliet"), std::string::npos);
}

TEST_F(CliIsoTest, IsoinfoPrimaryHierarchyHasValidUniqueIdentifiers) {
  const TCommandResult r = RunCommand("isoinfo -l -i " + Quote(F().Image));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const auto listing = ParseIsoinfo(r.Output);
  std::multiset<uint64_t> sizes, wantSizes;
  size_t dirs = 0, wantDirs = 0;
  const std::regex valid(R"([A-Z0-9_~]{1,8}(\.[A-Z0-9_]{0,3})?)");
  std::set<std::string> seen;
  for (const auto& [path, w] : listing) {
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    EXPECT_TRUE(std::regex_match(name, valid)) << path;
    EXPECT_TRUE(seen.insert(path).second) << "twice: " << path;
    if (w.Dir) {
      ++dirs;
    } else {
      sizes.insert(w.Size);
    }
  }
  for (const auto& [path, w] : F().Expected) {
    if (w.Dir) {
      ++wantDirs;
    } else {
      wantSizes.insert(w.Size);
    }
  }
  EXPECT_EQ(dirs, wantDirs);
  EXPECT_EQ(sizes, wantSizes);
}

TEST_F(CliIsoTest, XorrisoAndSevenZipListingsMatchTheSource) {
  ASSERT_TRUE(HaveProgram("xorriso"));
  ASSERT_TRUE(HaveProgram("7z"));
  const auto want = ListOnly(F().Expected, Same);
  const TCommandResult x =
      RunCommand("LANG=C.UTF-8 xorriso -indev " + Quote(F().Image) + " -find / -exec lsdl");
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  ExpectSameTree(ParseXorriso(x.Output), want, false);
  const TCommandResult z = RunCommand("7z l -slt " + Quote(F().Image));
  ASSERT_EQ(z.ExitCode, 0) << z.Output;
  ExpectSameTree(Parse7z(z.Output), want, false);
}

TEST_F(CliIsoTest, EveryExtractedFileMatchesItsSourceByMd5) {
  struct TReader {
    const char* Program;
    const char* Command;  // %I image, %D destination
  };
  const TReader readers[] = {
      {"xorriso", "LANG=C.UTF-8 xorriso -osirrox on -indev %I -extract / %D"},
      {"7z", "7z x -y -o%D %I"},
      {"bsdtar", "bsdtar -x -f %I -C %D"},
  };
  // libarchive reads at most 103 characters of a Joliet name (the
  // "-joliet-long" limit of mkisofs); the image holds up to 106 here.
  TTreeMap cut;
  for (const auto& [path, what] : F().Expected) {
    const size_t slash = path.rfind('/');
    const std::u16string name = platform::ToUtf16(path.substr(slash + 1));
    cut[path.substr(0, slash + 1) + platform::ToUtf8(name.substr(0, 103))] = what;
  }
  for (const TReader& reader : readers) {
    SCOPED_TRACE(reader.Program);
    const TTreeMap& want = std::string(reader.Program) == "bsdtar" ? cut : F().Expected;
    ASSERT_TRUE(HaveProgram(reader.Program));
    TTempDir out;
    std::string cmd = reader.Command;
    cmd.replace(cmd.find("%I"), 2, Quote(F().Image));
    cmd.replace(cmd.find("%D"), 2, Quote(out.Path()));
    const TCommandResult r = RunCommand(cmd);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ExpectSameTree(Walk(out.Path()), want, true);
  }
}

// Names that only meet on disc (a character Joliet cannot hold, the same
// first 106 characters) are told apart by a numbered tail: every file
// reaches the image, whole in Rock Ridge and under a name of its own in
// the Joliet and ISO 9660 views.
TEST_F(CliIsoTest, NamesThatOnlyMeetOnDiscAllReachTheImage) {
  ASSERT_TRUE(HaveProgram("xorriso"));
  ASSERT_TRUE(HaveProgram("7z"));
  TTempDir dir;
  const std::string head(150, 'p');
  const std::map<std::string, std::string> sources = {
      {"x:1.txt", "colon"},           {"x?1.txt", "question mark"},     {"x_1.txt", "underscore"},
      {"x*1.txt", "star"},            {head + "-first.txt", "first long"}, {head + "-second.txt", "second long"},
      {"Y:2.txt", "upper case"},      {"y:2.txt", "its case twin, left out"}};
  for (const auto& [name, content] : sources) WriteFile(dir / ("src/" + name), content);
  const std::string image = dir / "names.iso";
  const TCommandResult r =
      RunCommand(Quote(kCli) + " iso --no-checksums -o " + Quote(image) + " " + Quote(dir / "src") + " 2>&1");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  // Only the name equal but for case is left out, and for that reason.
  EXPECT_NE(r.Output.find("skipped '" + dir / "src/y:2.txt" + "': another item in the same folder has the name "
                          "y_2.txt (names on disc ignore case)"),
            std::string::npos)
      << r.Output;
  size_t skips = 0;
  for (size_t at = r.Output.find("skipped"); at != std::string::npos; at = r.Output.find("skipped", at + 1)) ++skips;
  EXPECT_EQ(skips, 1u) << r.Output;
  EXPECT_NE(r.Output.find("'" + dir / "src/x:1.txt" + "' is named x_1~1.txt on the disc"), std::string::npos)
      << r.Output;

  std::map<std::string, std::string> onDisc = sources;
  onDisc.erase("y:2.txt");
  std::multiset<std::string> contents;
  for (const auto& [name, content] : onDisc) contents.insert(content);
  auto extracted = [](const std::string& folder) {
    std::map<std::string, std::string> got;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) got[e.path().filename().string()] = ReadFile(e.path());
    return got;
  };
  // Rock Ridge: every name whole.
  TTempDir rock;
  auto x = RunCommand("LANG=C.UTF-8 xorriso -osirrox on -indev " + Quote(image) + " -extract /src " +
                      Quote(rock / "src") + " 2>&1");
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  EXPECT_EQ(extracted(rock / "src"), onDisc);
  // Joliet, as xorriso and 7z read it: seven names, apart, and each file's
  // own content under one of them.
  TTempDir joliet;
  x = RunCommand("LANG=C.UTF-8 xorriso -read_fs norock -osirrox on -indev " + Quote(image) + " -extract /src " +
                 Quote(joliet / "src") + " 2>&1");
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  TTempDir seven;
  x = RunCommand("7z x -y -o" + Quote(seven.Path()) + " " + Quote(image) + " 2>&1");
  ASSERT_EQ(x.ExitCode, 0) << x.Output;
  for (const std::string& folder : {joliet / "src", seven / "src"}) {
    SCOPED_TRACE(folder);
    std::multiset<std::string> got;
    for (const auto& [name, content] : extracted(folder)) {
      EXPECT_LE(platform::ToUtf16(name).size(), 106u) << name;
      got.insert(content);
    }
    EXPECT_EQ(got, contents);
  }
  // The ISO 9660 view holds seven files too.
  const auto primary = ParseIsoinfo(RunCommand("isoinfo -l -i " + Quote(image)).Output);
  size_t files = 0;
  for (const auto& [path, what] : primary) files += what.Dir ? 0 : 1;
  EXPECT_EQ(files, 7u);
}

TEST_F(CliIsoTest, OptionsReachTheImage) {
  TTempDir dir;
  WriteFile(dir / "src/Some Long File Name.txt", "content");
  MakeFile(dir / "boot.img", 2048);
  struct TCase {
    const char* Options;
    const char* Expect;  // in isoinfo -d, or in isoinfo -l with `listing`
    bool Listing;
    bool Present;
  };
  const TCase cases[] = {
      {"--no-joliet", "Joliet with UCS level", false, false},
      {"", "Joliet with UCS level", false, true},
      {"--boot BOOT", "Eltorito validation header", false, true},
      {"--volume 'my disc'", "Volume id: MY DISC", false, true},
      {"--iso1999", "Some Long File Name.txt", true, true},
      {"", "Some Long File Name.txt", true, false},
      {"--cache 2", "Joliet with UCS level", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    std::string options = c.Options;
    if (const size_t at = options.find("BOOT"); at != std::string::npos)
      options.replace(at, 4, Quote(dir / "boot.img"));
    const std::string image = dir / "o.iso";
    const TCommandResult r =
        RunCommand(Quote(kCli) + " iso -o " + Quote(image) + " " + options + " " + Quote(dir / "src"));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const TCommandResult info =
        RunCommand(std::string("isoinfo ") + (c.Listing ? "-l" : "-d") + " -i " + Quote(image));
    EXPECT_EQ(info.Output.find(c.Expect) != std::string::npos, c.Present) << info.Output;
  }
}

// Readers see the volume dated when it was made (not 1900): xorriso's
// descriptor dates, and the root's "." and ".." in isoinfo's listing.
TEST_F(CliIsoTest, VolumeAndRootAreDatedWhenTheImageIsMade) {
  TTempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  auto localNow = [](const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return std::string(text);
  };
  const std::string before = localNow("%Y%m%d%H%M%S");
  const std::string image = dir / "o.iso";
  const TCommandResult r = RunCommand(Quote(kCli) + " iso -o " + Quote(image) + " " + Quote(dir / "src"));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string after = localNow("%Y%m%d%H%M%S");

  const TCommandResult pvd = RunCommand("xorriso -indev " + Quote(image) + " -pvd_info 2>&1");
  ASSERT_EQ(pvd.ExitCode, 0) << pvd.Output;
  const struct {
    const char* field;
    bool dated;
  } fields[] = {{"Creation Time: ", true},
                {"Modif. Time  : ", true},
                {"Expir. Time  : ", false},
                {"Eff. Time    : ", false}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.field);
    const size_t at = pvd.Output.find(f.field);
    ASSERT_NE(at, std::string::npos) << pvd.Output;
    const std::string value = pvd.Output.substr(at + std::strlen(f.field), 14);
    if (f.dated) {
      EXPECT_GE(value, before);
      EXPECT_LE(value, after);
    } else {
      EXPECT_EQ(value, std::string(14, '0'));
    }
  }

  const TCommandResult listing = RunCommand("isoinfo -l -i " + Quote(image));
  ASSERT_EQ(listing.ExitCode, 0) << listing.Output;
  std::istringstream lines(listing.Output);
  std::string line;
  int dots = 0;
  while (std::getline(lines, line) && dots < 2) {
    if (line.size() < 3 || (line.substr(line.size() - 3) != " . " && line.substr(line.size() - 4) != " .. "))
      continue;
    ++dots;
    EXPECT_NE(line.find(" " + before.substr(0, 4) + " "), std::string::npos) << line;
    EXPECT_EQ(line.find("1900"), std::string::npos) << line;
  }
  EXPECT_EQ(dots, 2) << listing.Output;
}

TEST_F(CliIsoTest, FailuresExitNonZeroWithAClearMessage) {
  TTempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  MakeFile(dir / "bad-boot.img", 1000);
  // A folder holding a link whose file is gone.
  WriteFile(dir / "dangling/kept.txt", "k");
  fs::create_symlink(dir / "dangling/gone.txt", dir / "dangling/link.txt");
  struct TCase {
    std::string Args;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"--follow-links -o " + Quote(dir / "x.iso") + " " + Quote(dir / "dangling"),
       "cannot find '" + (dir / "dangling/link.txt") + "': No such file or directory"},
      {"-o " + Quote(dir / "x.iso") + " " + Quote(dir / "missing"),
       "cannot find '" + (dir / "missing") + "'"},
      {"-o " + Quote(dir / "no folder/x.iso") + " " + Quote(dir / "src"), "does not exist"},
      {"-o " + Quote(dir / "x.iso") + " " + Quote(dir / "fifo"), "nothing to write"},
      {"-o " + Quote(dir / "x.iso") + " --boot " + Quote(dir / "bad-boot.img") + " " + Quote(dir / "src"),
       "boot image"},
      {Quote(dir / "src"), "no output file"},
      {"-o " + Quote(dir / "x.iso"), "nothing to add"},
      {"-o " + Quote(dir / "x.iso") + " --cache lots " + Quote(dir / "src"), "--cache"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const TCommandResult r = RunCommand(Quote(kCli) + " iso " + c.Args);
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
    EXPECT_FALSE(fs::exists(dir / "x.iso")) << "no image is left behind";
  }
  if (::geteuid() != 0) {
    // Only meaningful for a user whom permissions bind.
    WriteFile(dir / "locked/secret.txt", "s");
    fs::permissions(dir / "locked/secret.txt", fs::perms::none);
    const TCommandResult r =
        RunCommand(Quote(kCli) + " iso -o " + Quote(dir / "x.iso") + " " + Quote(dir / "locked"));
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_NE(r.Output.find("cannot read '" + (dir / "locked/secret.txt") + "'"), std::string::npos)
        << r.Output;
  }
}

TEST_F(CliIsoTest, AnImageInsideItsOwnSourceIsLeftOut) {
  // Building twice into the source folder must not take the old image in.
  TTempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  const std::string image = dir / "src/self.iso";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const TCommandResult r = RunCommand(Quote(kCli) + " iso -o " + Quote(image) + " " + Quote(dir / "src"));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("image being written") != std::string::npos, round == 1) << r.Output;
    const TCommandResult list = RunCommand("7z l -slt " + Quote(image));
    EXPECT_NE(list.Output.find("Path = src/a.txt"), std::string::npos) << list.Output;
    EXPECT_EQ(list.Output.find("Path = src/self.iso"), std::string::npos) << list.Output;
  }
}

// Named on the command line, the output is a file the user wants on the
// disc: the image is refused and the file stays as it was.
TEST_F(CliIsoTest, AnOutputNamedAsASourceIsRefusedAndKept) {
  TTempDir dir;
  WriteFile(dir / "keep.txt", "precious");
  const TCommandResult r =
      RunCommand(Quote(kCli) + " iso -o " + Quote(dir / "keep.txt") + " " + Quote(dir / "keep.txt"));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("is both a source and the output file"), std::string::npos) << r.Output;
  EXPECT_EQ(ReadFile(dir / "keep.txt"), "precious");
}

// The output is a file of the compilation, reached inside a source folder,
// through a symbolic link or as a hard link: writing the image would
// destroy it, so the build is refused and the file stays as it was.
TEST_F(CliIsoTest, AnOutputThatIsAFileOfTheSourcesIsRefusedAndKept) {
  struct TCase {
    const char* Name;
    std::string Output;   // relative to the test's folder
    std::string Prepare;  // shell, in the test's folder
  };
  const std::vector<TCase> cases = {
      {"inside the source folder", "src/precious.doc", ":"},
      {"a link to it", "link.doc", "ln -s src/precious.doc link.doc"},
      {"a hard link of it", "hard.doc", "ln src/precious.doc hard.doc"},
      {"deeper, through a linked folder", "deep/sub/precious.doc", "mkdir -p deep && ln -s ../src deep/sub"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    WriteFile(dir / "src/precious.doc", "the only copy");
    WriteFile(dir / "src/other.txt", "o");
    ASSERT_EQ(RunCommand("cd " + Quote(dir.Path()) + " && " + c.Prepare).ExitCode, 0);
    const TCommandResult r =
        RunCommand(Quote(kCli) + " iso -o " + Quote(dir / c.Output) + " " + Quote(dir / "src"));
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("is the output file, and it is part of what is added"), std::string::npos)
        << r.Output;
    EXPECT_EQ(ReadFile(dir / "src/precious.doc"), "the only copy");
    EXPECT_EQ(RunCommand("ls -A " + Quote(dir / "src")).Output, "other.txt\nprecious.doc\n");
  }
}

// A build that fails leaves the file that was at the output path as it
// was, and no partial or temporary file beside it; one that succeeds
// replaces it, keeping its mode.
TEST_F(CliIsoTest, AFailedBuildKeepsTheOlderFileAtTheOutputPath) {
  TTempDir dir;
  MakeFile(dir / "src/huge.bin", 64ull << 30, true);
  WriteFile(dir / "out/old.iso", "an older image");
  ASSERT_EQ(::chmod((dir / "out/old.iso").c_str(), 0640), 0);
  const TCommandResult r =
      RunCommand("(" + Quote(kCli) + " iso -o " + Quote(dir / "out/old.iso") + " " + Quote(dir / "src") +
                 " & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid; echo \"exit=$?\")");
  EXPECT_NE(r.Output.find("Aborted by user"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("exit=0"), std::string::npos) << r.Output;
  EXPECT_EQ(ReadFile(dir / "out/old.iso"), "an older image");
  EXPECT_EQ(RunCommand("ls -A " + Quote(dir / "out")).Output, "old.iso\n");

  fs::remove(dir / "src/huge.bin");
  WriteFile(dir / "src/small.txt", "small");
  const TCommandResult ok =
      RunCommand(Quote(kCli) + " iso -o " + Quote(dir / "out/old.iso") + " " + Quote(dir / "src"));
  ASSERT_EQ(ok.ExitCode, 0) << ok.Output;
  EXPECT_NE(RunCommand("7z l -slt " + Quote(dir / "out/old.iso")).Output.find("Path = src/small.txt"),
            std::string::npos);
  EXPECT_EQ(RunCommand("ls -A " + Quote(dir / "out")).Output, "old.iso\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/old.iso").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A device that is full: the user reads why, not only that the file
// failed, and the device (a node of /dev/full's of this test's own) is
// left in place, not removed as a partial image would be.
TEST_F(CliIsoTest, AFullOutputDeviceSaysSoAndStays) {
  TTempDir dir;
  MakeFile(dir / "src/data.bin", 300000);
  const std::string full = dir / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node here";
  const TCommandResult r = RunCommand(Quote(kCli) + " iso -o " + Quote(full) + " " + Quote(dir / "src"));
  EXPECT_EQ(r.ExitCode, 1) << r.Output;
  EXPECT_NE(r.Output.find("No space left on device"), std::string::npos) << r.Output;
  struct stat st {};
  ASSERT_EQ(::lstat(full.c_str(), &st), 0) << "the device was removed";
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(CliIsoTest, InterruptAbortsAndLeavesNoImage) {
  // 64 GiB of holes take far longer to stream than the half second before
  // the signal, and cost no disk.
  TTempDir dir;
  MakeFile(dir / "src/huge.bin", 64ull << 30, true);
  const std::string image = dir / "out.iso";
  const TCommandResult r =
      RunCommand("(" + Quote(kCli) + " iso -o " + Quote(image) + " " + Quote(dir / "src") +
                 " & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid; echo \"exit=$?\")");
  EXPECT_NE(r.Output.find("Aborted by user"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("exit=0"), std::string::npos) << r.Output;
  EXPECT_FALSE(fs::exists(image));
}

// A source that grows or is saved again after the image was laid out: the
// image would hold a mixture of two versions, so the build fails by name.
// The image goes into a pipe the test reads: the
// producer runs at most its cache (2 MiB) and the pipe ahead of what was
// read, so the change lands at a known point of the stream: before the
// victim (after the 8 MiB ahead of it) is opened, or while it is read.
TEST_F(CliIsoTest, ASourceChangedWhileTheImageIsWrittenFailsByName) {
  struct TChange {
    const char* Name;
    const char* Command;  // shell, on the victim "$v"
    bool Fails;
  };
  const TChange changes[] = {
      {"untouched", ":", false},
      {"grows", "printf grown >> \"$v\"", true},
      {"same size, other bytes", "printf XXXXXXXX | dd of=\"$v\" conv=notrunc status=none", true},
      // Only the change time tells this one.
      {"same size, modification time put back",
       "printf XXXXXXXX | dd of=\"$v\" conv=notrunc status=none && touch -m -d @1600000000 \"$v\"", true},
  };
  const struct {
    const char* Name;
    uint64_t ReadFirst;  // bytes of the image taken before the change
  } moments[] = {{"before it is read", 1 << 20}, {"while it is read", 9 << 20}};
  for (const auto& moment : moments) {
    for (const TChange& c : changes) {
      SCOPED_TRACE(std::string(c.Name) + ", " + moment.Name);
      TTempDir dir;
      MakeFile(dir / "src/a-big.bin", 8 << 20, false, 3);
      const std::string victim = dir / "src/z-victim.bin";
      MakeFile(victim, 4 << 20, false, 7);
      const std::string before = Md5OfFile(victim);
      // An old modification time: any write gives it a new one.
      ASSERT_EQ(RunCommand("touch -m -d @1600000000 " + Quote(victim)).ExitCode, 0);
      const std::string image = dir / "out.iso";
      ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
      WriteFile(dir / "run.sh", "v=" + Quote(victim) + "\n" + Quote(kCli) + " iso -o " + Quote(image) + " " +
                                    Quote(dir / "src") + " >" + Quote(dir / "log") + " 2>&1 & pid=$!\n" +
                                    "exec 3<" + Quote(image) + "\nhead -c " +
                                    std::to_string(moment.ReadFirst) + " <&3 >" + Quote(dir / "got.iso") +
                                    "\n" + c.Command + "\ncat <&3 >>" + Quote(dir / "got.iso") +
                                    "\nwait $pid\necho \"exit=$?\"\ncat " + Quote(dir / "log") + "\n");
      const TCommandResult r = RunCommand("timeout 120 sh " + Quote(dir / "run.sh"));
      if (!c.Fails) {
        EXPECT_NE(r.Output.find("exit=0"), std::string::npos) << r.Output;
        if (HaveProgram("xorriso")) {
          const TCommandResult x =
              RunCommand("xorriso -indev " + Quote(dir / "got.iso") +
                         " -osirrox on -extract /src/z-victim.bin " + Quote(dir / "back"));
          EXPECT_EQ(Md5OfFile(dir / "back"), before) << x.Output;
        }
        continue;
      }
      EXPECT_NE(r.Output.find("exit=1"), std::string::npos) << r.Output;
      EXPECT_NE(r.Output.find("the image was not written: Error opening file \\" + victim +
                              "\\ (changed while it was being written)"),
                std::string::npos)
          << r.Output;
      EXPECT_NE(r.Output.find("what to do: the file was moved, deleted, cut short or cannot be read"),
                std::string::npos)
          << r.Output;
      EXPECT_NE(r.Output.find("troubleshooting.html#source-file"), std::string::npos) << r.Output;
      // The output here is a pipe: it holds no partial image, and being the
      // user's own, it is not removed (a file would be: see
      // InterruptAbortsAndLeavesNoImage).
      EXPECT_TRUE(fs::is_fifo(image));
    }
  }
}

TEST_F(CliIsoTest, FileOver4GiBReadsBackWhole) {
  // Sparse, so it costs no disk: a few marked places, holes between, one of
  // the marks across the joint of the first and second extent.
  TTempDir dir;
  const std::string big = dir / "src/big.bin";
  const uint64_t size = (4ull << 30) + 12293;
  MakeFile(big, size, true);
  {
    const int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string marks[] = {"HEAD", "ACROSS THE EXTENT JOINT", "TAIL"};
    const uint64_t at[] = {0, 0xFFFFF800ull - 7, size - 4};
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(::pwrite(fd, marks[i].data(), marks[i].size(), static_cast<off_t>(at[i])),
                static_cast<ssize_t>(marks[i].size()));
    ::close(fd);
  }
  WriteFile(dir / "src/small.txt", "small");
  const std::string image = dir / "big.iso";
  // Without the checksum list: hashing 4 GiB of holes would only slow this down.
  const TCommandResult r = RunCommand(Quote(kCli) + " iso --no-checksums -o " + Quote(image) + " " + Quote(big) +
                                      " " + Quote(dir / "src/small.txt"));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20)
      << "the image of a sparse file stays sparse";

  bool multi = false;
  const auto joliet = ParseIsoinfo(RunCommand("isoinfo -J -l -i " + Quote(image)).Output, &multi);
  EXPECT_TRUE(multi) << "isoinfo sees more than one extent";
  ASSERT_TRUE(joliet.count("big.bin"));
  EXPECT_EQ(joliet.at("big.bin").Size, size);
  const auto primary = ParseIsoinfo(RunCommand("isoinfo -l -i " + Quote(image)).Output);
  ASSERT_TRUE(primary.count("BIG.BIN"));
  EXPECT_EQ(primary.at("BIG.BIN").Size, size);
  const auto xorriso =
      ParseXorriso(RunCommand("xorriso -indev " + Quote(image) + " -find / -exec lsdl").Output);
  ASSERT_TRUE(xorriso.count("big.bin"));
  EXPECT_EQ(xorriso.at("big.bin").Size, size);
  const auto seven = Parse7z(RunCommand("7z l -slt " + Quote(image)).Output);
  ASSERT_TRUE(seven.count("big.bin"));
  EXPECT_EQ(seven.at("big.bin").Size, size);
  const TCommandResult tar = RunCommand("bsdtar -tvf " + Quote(image));
  EXPECT_NE(tar.Output.find(" " + std::to_string(size) + " "), std::string::npos) << tar.Output;

  // The content, streamed out by one reader and compared with the source.
  FILE* p = ::popen(("bsdtar -xOf " + Quote(image) + " big.bin").c_str(), "r");
  ASSERT_NE(p, nullptr);
  ::fcntl(fileno(p), F_SETPIPE_SZ, 1 << 20);  // fewer switches between the two processes
  const int src = ::open(big.c_str(), O_RDONLY);
  ASSERT_GE(src, 0);
  std::vector<char> a(1 << 20), b(1 << 20), zeros(1 << 20, 0);
  uint64_t offset = 0;
  bool same = true;
  ssize_t got;
  // Straight read() calls: stdio on a pipe is several times slower here.
  while ((got = ::read(fileno(p), a.data(), a.size())) > 0) {
    const size_t n = static_cast<size_t>(got);
    // Where the source is a hole the stream must be zeros; reading the hole
    // would only fill the page cache with them.
    const off_t data = ::lseek(src, static_cast<off_t>(offset), SEEK_DATA);
    const bool hole = data < 0 || static_cast<uint64_t>(data) >= offset + n;
    const ssize_t m = hole ? got : ::pread(src, b.data(), n, static_cast<off_t>(offset));
    if (m != got || std::memcmp(a.data(), hole ? zeros.data() : b.data(), n) != 0) {
      same = false;
      break;
    }
    offset += n;
  }
  ::close(src);
  ::pclose(p);
  EXPECT_TRUE(same) << "content differs near byte " << offset;
  EXPECT_EQ(offset, size);
}

}  // namespace
}  // namespace norvane::test
