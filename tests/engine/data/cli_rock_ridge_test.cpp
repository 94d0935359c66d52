// Rock Ridge end to end: a POSIX tree (full names up to 255 bytes, names
// the Joliet tree cleans, folders deeper than ISO 9660's eight levels,
// symbolic links, modes, owners and dates, empty files and folders) made
// into an image by norvane-cli iso and read back by programs we did not
// write, compared with the source and with xorriso's own image of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
// GCC 12 with -fsanitize=address,undefined at -O2 warns that std::function
// inside <regex> may be used uninitialized: a false positive in the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;

// What a reader says of one path.
struct TNode {
  char Type = '?';  // d, f, l
  unsigned Mode = 0;
  uint64_t Size = 0;  // files only
  std::string Target;
  unsigned Uid = 0, Gid = 0;
  int64_t MTime = 0;  // seconds; 0 when the reader does not say
  std::string Md5;    // files, when extracted

  bool operator==(const TNode&) const = default;
};
using TListing = std::map<std::string, TNode>;

std::ostream& operator<<(std::ostream& os, const TNode& n) {
  return os << n.Type << " " << std::oct << n.Mode << std::dec << " size " << n.Size << " -> '" << n.Target
            << "' " << n.Uid << ":" << n.Gid << " mtime " << n.MTime << " md5 " << n.Md5;
}

// A tree walked with lstat: what the image must show.
TListing Walk(const std::string& root, bool withMd5) {
  TListing map;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    TNode n;
    n.Mode = st.st_mode & 07777;
    n.Uid = st.st_uid;
    n.Gid = st.st_gid;
    n.MTime = st.st_mtim.tv_sec;
    if (S_ISDIR(st.st_mode)) {
      n.Type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      n.Type = 'l';
      n.Target = fs::read_symlink(it->path()).string();
      // Rock Ridge keeps no trailing slash (nor do peers write one).
      if (n.Target.size() > 1 && n.Target.back() == '/') n.Target.pop_back();
    } else {
      n.Type = 'f';
      n.Size = static_cast<uint64_t>(st.st_size);
      if (withMd5) n.Md5 = Md5OfFile(path);
    }
    map[it->path().lexically_relative(root).string()] = n;
  }
  return map;
}

// Keeps only the fields a reader reports.
TListing Only(TListing map, bool owners, bool mtimes, bool md5) {
  for (auto& [path, n] : map) {
    if (!owners) n.Uid = n.Gid = 0;
    if (!mtimes || n.Type == 'd') n.MTime = 0;  // extracting a folder's files touches it
    if (!md5) n.Md5.clear();
  }
  return map;
}

// xorriso -find / -exec lsdl: "drwxr-xr-x 1 0 0 0 Dec 13 07:49 '/a/b'" and,
// for a link, " -> 'target'" after the name.
TListing ParseLsdl(const std::string& out) {
  TListing map;
  std::istringstream in(out);
  std::string line;
  const std::regex entry(
      R"(^([dl-])([-rwxsStT]{9})\s+\d+\s+(\d+)\s+(\d+)\s+(\d+) .*? '/(.*?)'(?: -> '(.*)')?$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry) || m[6].str().empty()) continue;
    TNode n;
    n.Type = m[1] == "-" ? 'f' : m[1].str()[0];
    n.Mode = ModeBits(m[2]);
    n.Uid = static_cast<unsigned>(std::stoul(m[3]));
    n.Gid = static_cast<unsigned>(std::stoul(m[4]));
    if (n.Type == 'f') n.Size = std::stoull(m[5]);
    n.Target = m[7];
    map[m[6]] = n;
  }
  return map;
}

// The image's tree without the checksum list in its root, which is not one
// of the sources (it has tests of its own, and the extraction test below
// runs md5sum -c over it).
TListing XorrisoListing(const std::string& image) {
  const TCommandResult r = RunCommand("LANG=C.UTF-8 xorriso -indev " + Quote(image) + " -find / -exec lsdl");
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  TListing listing = ParseLsdl(r.Output);
  listing.erase("MD5SUMS");
  return listing;
}

void ExpectSame(const TListing& got, const TListing& want) {
  for (const auto& [path, w] : want) {
    const auto it = got.find(path);
    if (it == got.end()) {
      ADD_FAILURE() << "missing: " << path;
      continue;
    }
    EXPECT_EQ(it->second, w) << path;
  }
  for (const auto& [path, g] : got)
    if (want.count(path) == 0) ADD_FAILURE() << "unexpected: " << path << " " << g;
}

void SetTime(const std::string& path, int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The POSIX tree, made once for the suite.
struct TFixture {
  TTempDir Dir;
  std::string Top;  // the folder given on the command line
  std::string Image;
  TCommandResult Result;
  unsigned Uid = 0, Gid = 0;  // the owner some entries get
};
TFixture* gFixture = nullptr;

void BuildFixture() {
  gFixture = new TFixture;
  TFixture& f = *gFixture;
  f.Top = f.Dir / "src/top";
  const std::string t = f.Top + "/";
  // Names at the Rock Ridge limit, in ASCII and in two-byte characters,
  // and names the Joliet tree cleans.
  WriteFile(t + std::string(251, 'n') + ".txt", "255 bytes of name");
  std::string wide;
  while (wide.size() + 2 <= 250) wide += "é";
  WriteFile(t + wide + ".txt", "two-byte name");
  WriteFile(t + "semi;colon*star\\back.txt", "cleaned in Joliet");
  WriteFile(t + "MixedCase.Txt", "case kept");
  // Many long names in one folder: the continuation areas fill several sectors.
  for (int i = 0; i < 40; ++i) WriteFile(t + "many/" + std::to_string(100 + i) + std::string(240, 'x'), "m");
  // Eleven levels below the top folder: the ISO 9660 view moves d7 and below.
  std::string deep = t + "d1";
  for (int i = 2; i <= 11; ++i) deep += "/d" + std::to_string(i);
  fs::create_directories(deep + "/empty-at-the-bottom");
  WriteFile(deep + "/bottom.txt", "at the bottom");
  WriteFile(t + "d1/d2/d3/d4/d5/d6/d7/d8/beside.txt", "beside the moved folder");
  // Links of every kind.
  fs::create_symlink("MixedCase.Txt", t + "relative");
  fs::create_symlink("/etc/hostname", t + "absolute");
  fs::create_symlink("../nowhere/gone", t + "dangling");
  fs::create_symlink("../top/./d1//d2/", t + "with-dots");
  fs::create_symlink("d1", t + "to-folder");
  std::string longTarget;
  for (int i = 0; i < 30; ++i) longTarget += std::string(i == 0 ? "" : "/") + std::string(20, 'a' + i % 26);
  // Over 255 bytes in all: several SL entries, one component cut between two.
  fs::create_symlink(longTarget + "/" + std::string(250, 'z'), t + "long-target");
  fs::create_symlink("//net/a//b", t + "doubled-slashes");
  fs::create_symlink("/", t + "to-root");
  // Modes, empty files and folders.
  WriteFile(t + "empty", "");
  WriteFile(t + "private", "p");
  fs::permissions(t + "private", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(t + "run.sh", "#!/bin/sh\n");
  fs::permissions(t + "run.sh", fs::perms(0755));
  fs::create_directories(t + "closed");
  fs::permissions(t + "closed", fs::perms(0750));
  fs::create_directories(t + "empty folder");
  WriteFile(t + "setgid-dir/inner", "i");
  fs::permissions(t + "setgid-dir", fs::perms(02775));
  // Another owner where this user may give one (as root); else our own.
  f.Uid = ::geteuid() == 0 ? 1234 : ::geteuid();
  f.Gid = ::geteuid() == 0 ? 5678 : ::getegid();
  if (::geteuid() == 0) {
    EXPECT_EQ(::lchown((t + "private").c_str(), f.Uid, f.Gid), 0);
    EXPECT_EQ(::lchown((t + "relative").c_str(), f.Uid, f.Gid), 0);
    EXPECT_EQ(::lchown((t + "closed").c_str(), f.Uid, f.Gid), 0);
  }
  // Dates: fixed ones, a link's own among them.
  SetTime(t + "empty", 981173106);  // 2001-02-03
  SetTime(t + "relative", 1000000000);
  SetTime(t + "MixedCase.Txt", 1234567890);

  f.Image = f.Dir / "out/rr.iso";
  fs::create_directories(f.Dir / "out");
  f.Result = RunCommand(Quote(kCli) + " iso -o " + Quote(f.Image) + " " + Quote(f.Top));
}

class CliRockRidgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (gFixture == nullptr) BuildFixture();
  }
  static void TearDownTestSuite() {
    delete gFixture;
    gFixture = nullptr;
  }
  const TFixture& F() const { return *gFixture; }
  // The source as a listing under "top/".
  TListing Source(bool owners, bool mtimes, bool md5) const {
    TListing map;
    TNode top;
    struct stat st {};
    ::lstat(F().Top.c_str(), &st);
    top.Type = 'd';
    top.Mode = st.st_mode & 07777;
    top.Uid = st.st_uid;
    top.Gid = st.st_gid;
    map["top"] = top;
    for (auto& [path, n] : Walk(F().Top, md5)) map["top/" + path] = n;
    return Only(map, owners, mtimes, md5);
  }
};

// Every reader that follows Rock Ridge sees the source's tree exactly:
// names, types, modes, owners, sizes, link targets (listings), and with
// extraction also dates and contents, the deep folders back in place.
TEST_F(CliRockRidgeTest, ReadersSeeThePosixTreeExactly) {
  ASSERT_EQ(F().Result.ExitCode, 0) << F().Result.Output;
  ASSERT_TRUE(HaveProgram("xorriso"));
  ASSERT_TRUE(HaveProgram("bsdtar"));
  SCOPED_TRACE("xorriso listing");
  ExpectSame(Only(XorrisoListing(F().Image), true, false, false), Source(true, false, false));

  struct TExtractor {
    const char* Name;
    const char* Command;  // %I image, %D destination
  };
  const TExtractor extractors[] = {
      {"xorriso", "LANG=C.UTF-8 xorriso -osirrox on -indev %I -extract / %D"},
      {"bsdtar", "bsdtar -x -p -f %I -C %D"},
  };
  for (const TExtractor& x : extractors) {
    SCOPED_TRACE(x.Name);
    TTempDir out;
    std::string command = x.Command;
    command.replace(command.find("%I"), 2, Quote(F().Image));
    command.replace(command.find("%D"), 2, Quote(out.Path()));
    const TCommandResult r = RunCommand(command);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The disc's own checksum list checks the extracted tree under its full
    // Rock Ridge names (links are not listed: md5sum would follow them).
    const TCommandResult sums = RunCommand("cd " + Quote(out.Path()) + " && md5sum --quiet -c MD5SUMS");
    EXPECT_EQ(sums.ExitCode, 0) << sums.Output;
    fs::remove(out / "MD5SUMS");
    // Owners come back only for the superuser; xorriso gives a link
    // neither its owner nor its time (bsdtar checks those).
    const bool owners = ::geteuid() == 0;
    TListing got = Only(Walk(out.Path(), true), owners, true, true);
    TListing want = Source(owners, true, true);
    if (std::string(x.Name) == "xorriso")
      for (TListing* m : {&got, &want})
        for (auto& [path, n] : *m)
          if (n.Type == 'l') n.Uid = n.Gid = 0, n.MTime = 0;
    ExpectSame(got, want);
  }
}

// isoinfo reads Rock Ridge names, modes and link targets from the ISO 9660
// records (it does not follow relocation, so the flat part is compared).
TEST_F(CliRockRidgeTest, IsoinfoReadsNamesModesAndLinks) {
  ASSERT_TRUE(HaveProgram("isoinfo"));
  const TCommandResult d = RunCommand("isoinfo -d -i " + Quote(F().Image));
  EXPECT_NE(d.Output.find("Rock Ridge signatures version 1 found"), std::string::npos) << d.Output;
  const TCommandResult r = RunCommand("isoinfo -R -l -i " + Quote(F().Image));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const std::string block = r.Output.substr(r.Output.find("Directory listing of /top/"));
  const std::string listing = block.substr(0, block.find("\n\n"));
  struct TLine {
    const char* Name;
    const char* Expected;  // a regular expression for the line's start and end
  };
  const TLine lines[] = {
      {"private", R"(-rw-------\s+1\s+\d+\s+\d+\s+1 .*\]  private $)"},
      {"run.sh", R"(-rwxr-xr-x\s+1\s+\d+\s+\d+\s+10 .*\]  run.sh $)"},
      {"closed", R"(drwxr-x---\s+2\s+.*\]  closed $)"},
      {"relative", R"(lrwxrwxrwx\s+1\s+\d+\s+\d+\s+0 .*\]  relative -> MixedCase.Txt$)"},
      {"dangling", R"(lrwxrwxrwx .*\]  dangling -> \.\./nowhere/gone$)"},
      {"semicolon", R"(-rw-r--r-- .*\]  semi;colon\*star\\back\.txt $)"},
      {"long name", R"(-rw-r--r-- .*\]  n{251}\.txt $)"},
      {"links of the deep folder", R"(drwxr-xr-x\s+3\s+.*\]  d1 $)"},
  };
  // The plain ISO 9660 view keeps to eight levels: the deep folders moved.
  const TCommandResult plain = RunCommand("isoinfo -l -i " + Quote(F().Image));
  std::istringstream dirs(plain.Output);
  std::string line;
  size_t deepest = 0;
  bool moved = false;
  while (std::getline(dirs, line)) {
    if (line.rfind("Directory listing of /", 0) != 0) continue;
    const std::string path = line.substr(21);
    deepest = std::max<size_t>(deepest, static_cast<size_t>(std::count(path.begin(), path.end(), '/')));
    moved = moved || path.rfind("/RR_MOVED/", 0) == 0;
  }
  EXPECT_EQ(deepest, 8u) << "the root and seven levels below it, each path ending in '/'";
  EXPECT_TRUE(moved) << plain.Output;
  for (const TLine& l : lines) {
    std::istringstream in(listing);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) found = found || std::regex_search(line, std::regex(l.Expected));
    EXPECT_TRUE(found) << l.Name << "\n" << listing;
  }
}

// xorriso's own Rock Ridge image of the same tree shows the same modes,
// owners, names, sizes and links as ours.
TEST_F(CliRockRidgeTest, SameAsXorrisoMkisofsOnTheSameTree) {
  const std::string theirs = F().Dir / "out/xorriso.iso";
  const TCommandResult r = RunCommand("xorriso -as mkisofs -R -J -joliet-long -o " + Quote(theirs) +
                                      " -graft-points " + Quote("/top=" + F().Top));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const TListing peer = XorrisoListing(theirs);
  ASSERT_GT(peer.size(), 60u);
  ExpectSame(XorrisoListing(F().Image), peer);
}

// The Joliet tree keeps its cleaned names, and sees a link's target data.
TEST_F(CliRockRidgeTest, JolietViewKeepsItsNamesAndSeesLinkedData) {
  const TCommandResult r = RunCommand("7z l -slt " + Quote(F().Image));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  const auto seven = Parse7zListing(r.Output);
  ASSERT_TRUE(seven.count("top/semi_colon_star_back.txt")) << r.Output;
  ASSERT_TRUE(seven.count("top/relative"));
  EXPECT_EQ(seven.at("top/relative").Size, fs::file_size(F().Top + "/MixedCase.Txt"));
  ASSERT_TRUE(seven.count("top/dangling"));
  EXPECT_EQ(seven.at("top/dangling").Size, 0u);
  EXPECT_FALSE(seven.at("top/to-folder").Dir) << "a link to a folder is an empty file there";
  EXPECT_TRUE(seven.count("top/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/bottom.txt")) << "no relocation in Joliet";
}

// The options: without Rock Ridge no trace of it; following links; modes
// normalised for sharing. Each image read back by xorriso.
TEST_F(CliRockRidgeTest, OptionsChangeWhatThePosixViewHolds) {
  struct TCase {
    const char* Args;
    std::function<void(const TListing& got, const std::string& image)> Check;
  };
  const TListing source = Source(true, false, false);
  const TCase cases[] = {
      {"--no-rock-ridge",
       [&](const TListing& got, const std::string& image) {
         const TCommandResult d = RunCommand("isoinfo -d -i " + Quote(image));
         EXPECT_NE(d.Output.find("NO Rock Ridge present"), std::string::npos) << d.Output;
         // xorriso falls back to Joliet: the cleaned name, the link's data.
         EXPECT_TRUE(got.count("top/semi_colon_star_back.txt"));
         ASSERT_TRUE(got.count("top/relative"));
         EXPECT_EQ(got.at("top/relative").Type, 'f');
       }},
      {"--follow-links",
       [&](const TListing& got, const std::string&) {
         ASSERT_TRUE(got.count("top/relative"));
         EXPECT_EQ(got.at("top/relative").Type, 'f');
         EXPECT_EQ(got.at("top/relative").Size, fs::file_size(F().Top + "/MixedCase.Txt"));
         EXPECT_EQ(got.at("top/relative").Mode, source.at("top/MixedCase.Txt").Mode);
         ASSERT_TRUE(got.count("top/to-folder/d2"));
         EXPECT_EQ(got.at("top/to-folder/d2").Type, 'd');
         EXPECT_EQ(got.count("top/dangling"), 0u) << "never reached: the build stops first";
       }},
      {"--normalize-modes",
       [&](const TListing& got, const std::string&) {
         ASSERT_EQ(got.size(), source.size());
         for (const auto& [path, n] : got) {
           const unsigned want = n.Type == 'l'                        ? 0777u
                                 : n.Type == 'd'                      ? 0555u
                                 : (source.at(path).Mode & 0111) != 0 ? 0555u
                                                                      : 0444u;
           EXPECT_EQ(n.Mode, want) << path;
           EXPECT_EQ(n.Uid, 0u) << path;
           EXPECT_EQ(n.Gid, 0u) << path;
           EXPECT_EQ(n.Target, source.at(path).Target) << path;
         }
       }},
      {"--iso1999 --udf --no-joliet",
       [&](const TListing& got, const std::string&) { ExpectSame(got, source); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    TTempDir out;
    const std::string image = out / "x.iso";
    std::string src = F().Top;
    TTempDir copy;
    if (std::string(c.Args) == "--follow-links" || std::string(c.Args) == "--no-rock-ridge") {
      // A link to nothing cannot be followed: that build fails by name.
      const TCommandResult failed =
          RunCommand(Quote(kCli) + " iso " + c.Args + " -o " + Quote(image) + " " + Quote(src));
      EXPECT_NE(failed.ExitCode, 0);
      EXPECT_NE(failed.Output.find("dangling"), std::string::npos) << failed.Output;
      src = copy / "top";
      RunCommand("cp -a " + Quote(F().Top) + " " + Quote(src) + " && rm " + Quote(src + "/dangling") + " " +
                 Quote(src + "/long-target") + " " + Quote(src + "/with-dots") + " " +
                 Quote(src + "/absolute") + " " + Quote(src + "/doubled-slashes") + " " +
                 Quote(src + "/to-root"));
    }
    const TCommandResult r =
        RunCommand(Quote(kCli) + " iso " + c.Args + " -o " + Quote(image) + " " + Quote(src));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    c.Check(XorrisoListing(image), image);
  }
}

// A link target longer than a sector: its SL entries fill a chain of
// continuation areas. libarchive reads it back whole (xorriso stops at 1024
// bytes of target, so it is not asked here).
TEST_F(CliRockRidgeTest, ALinkTargetBeyondASectorReadsBackWhole) {
  ASSERT_TRUE(HaveProgram("bsdtar"));
  TTempDir dir;
  std::string target;
  for (int i = 0; i < 70; ++i) target += (i ? "/c" : "c") + std::to_string(100 + i) + std::string(40, 'x');
  fs::create_directories(dir / "src");
  fs::create_symlink(target, dir / "src/far");
  WriteFile(dir / "src/after", "the record after the link");
  const std::string image = dir / "far.iso";
  const TCommandResult r = RunCommand(Quote(kCli) + " iso -o " + Quote(image) + " " + Quote(dir / "src"));
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_NE(r.Output.find("longer than 1024 bytes"), std::string::npos) << r.Output;
  ASSERT_EQ(RunCommand("mkdir " + Quote(dir / "out") + " && bsdtar -x -f " + Quote(image) + " -C " +
                       Quote(dir / "out"))
                .ExitCode,
            0);
  EXPECT_EQ(fs::read_symlink(dir / "out/src/far").string(), target);
  EXPECT_EQ(ReadFile(dir / "out/src/after"), "the record after the link");
}

// xorriso appends a session to our image: our names, links and modes live
// on in its session beside what it adds.
TEST_F(CliRockRidgeTest, XorrisoAppendsASessionAndKeepsOurs) {
  TTempDir dir;
  const std::string image = dir / "appended.iso";
  fs::copy_file(F().Image, image);
  WriteFile(dir / "added.txt", "added by xorriso");
  const TCommandResult r = RunCommand("xorriso -dev " + Quote(image) + " -map " + Quote(dir / "added.txt") +
                                      " /added.txt -commit");
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_GT(fs::file_size(image), fs::file_size(F().Image)) << "a new tree after ours";
  TListing got = Only(XorrisoListing(image), true, false, false);
  ASSERT_TRUE(got.count("added.txt"));
  got.erase("added.txt");
  ExpectSame(got, Source(true, false, false));
}

}  // namespace
}  // namespace norvane::test
