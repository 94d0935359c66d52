// The Linux kernel as the reader: an image made by norvane-cli iso is
// mounted by the kernel's own iso9660 driver in a QEMU guest
// (tests/kernel/kernel_reader.sh), where busybox runs `md5sum -c MD5SUMS`
// and `ls -lnR`. What a user sees with the disc mounted must match the source.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
// GCC 12 with -fsanitize=address,undefined at -O2 warns that std::function
// inside <regex> may be used uninitialized: a false positive in the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <vector>

#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kCli = NORVANE_CLI_PATH;
const std::string kReader = NORVANE_KERNEL_READER;

// One section the guest printed: its text and the command's exit status.
struct TSection {
  std::string Text;
  int Rc = -1;
};

std::map<std::string, TSection> ParseSections(const std::string& out) {
  std::map<std::string, TSection> sections;
  std::istringstream in(out);
  std::string line, name, text;
  const std::regex begin(R"(^==== BEGIN (\S+) ====$)");
  const std::regex end(R"(^==== END (\S+) rc=(\d+) ====$)");
  bool inside = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!inside && std::regex_match(line, m, begin)) {
      name = m[1];
      text.clear();
      inside = true;
    } else if (inside && std::regex_match(line, m, end) && m[1] == name) {
      sections[name] = {text, std::stoi(m[2])};
      inside = false;
    } else if (inside) {
      text += line + "\n";
    }
  }
  return sections;
}

// Boots the guest on the image; the sections it printed.
std::map<std::string, TSection> KernelRead(const std::string& image, const std::string& work) {
  const TCommandResult r = RunCommand(Quote(kReader) + " " + Quote(image) + " " + Quote(work));
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  auto sections = ParseSections(r.Output);
  for (const char* name :
       {"mount-rr", "md5sum-rr", "ls-rr", "mount-joliet", "md5sum-joliet", "ls-joliet", "dmesg"})
    EXPECT_TRUE(sections.count(name)) << name << " missing in:\n" << r.Output;
  return sections;
}

// The kernel's complaints while reading (isofs names the extensions it
// found, which is no complaint).
std::vector<std::string> IsofsComplaints(const std::string& dmesg) {
  std::vector<std::string> complaints;
  std::istringstream in(dmesg);
  std::string line;
  const std::regex about(R"(isofs|iso9660|iso 9660|rock|joliet|corrupt)", std::regex::icase);
  while (std::getline(in, line))
    if (std::regex_search(line, about) && line.find("ISO 9660 Extensions:") == std::string::npos)
      complaints.push_back(line);
  return complaints;
}

// `md5sum -c` lines, "path: OK" or "path: FAILED", by path.
std::map<std::string, std::string> ParseMd5Check(const std::string& text) {
  std::map<std::string, std::string> results;
  std::istringstream in(text);
  std::string line;
  const std::regex entry(R"(^(.+): (OK|FAILED)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) results[m[1]] = m[2];
  }
  return results;
}

// What the kernel, or the source, shows of one path.
struct TEntry {
  char Type = '?';  // d, f, l
  unsigned Mode = 0;
  unsigned Uid = 0, Gid = 0;
  uint64_t Size = 0;  // files only
  std::string Target;

  bool operator==(const TEntry&) const = default;
};
using TTree = std::map<std::string, TEntry>;

std::ostream& operator<<(std::ostream& os, const TEntry& e) {
  return os << e.Type << " " << std::oct << e.Mode << std::dec << " " << e.Uid << ":" << e.Gid << " size "
            << e.Size << " -> '" << e.Target << "'";
}

// busybox `ls -lnR .`: "./a/b:" heads each folder, then one line per entry:
// "-rwxr-xr-x    1 0        0               10 Dec 13 09:12 name" and, for
// a link, "name -> target".
TTree ParseLsLnR(const std::string& text) {
  TTree tree;
  std::istringstream in(text);
  std::string line, folder;
  const std::regex head(R"(^\.(/.*)?:$)");
  const std::regex entry(
      R"(^([-dl])([-rwxsStT]{9})\s+\d+\s+(\d+)\s+(\d+)\s+(\d+)\s+\w{3}\s+\d+\s+[\d:]+ (.+)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      folder = m[1].matched ? m[1].str().substr(1) + "/" : "";
      continue;
    }
    if (!std::regex_match(line, m, entry)) continue;
    TEntry e;
    e.Type = m[1] == "-" ? 'f' : m[1].str()[0];
    e.Mode = ModeBits(m[2]);
    e.Uid = static_cast<unsigned>(std::stoul(m[3]));
    e.Gid = static_cast<unsigned>(std::stoul(m[4]));
    std::string name = m[6];
    if (e.Type == 'l') {
      const size_t arrow = name.find(" -> ");
      EXPECT_NE(arrow, std::string::npos) << line;
      if (arrow != std::string::npos) e.Target = name.substr(arrow + 4), name.resize(arrow);
    } else if (e.Type == 'f') {
      e.Size = std::stoull(m[5]);
    }
    tree[folder + name] = e;
  }
  return tree;
}

// The source folder as the mounted disc must show it, under its own name.
TTree SourceTree(const std::string& top) {
  TTree tree;
  const auto add = [&](const fs::path& path, const std::string& key) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    TEntry e;
    e.Mode = st.st_mode & 07777;
    e.Uid = st.st_uid;
    e.Gid = st.st_gid;
    if (S_ISDIR(st.st_mode)) {
      e.Type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.Type = 'l';
      e.Target = fs::read_symlink(path).string();
    } else {
      e.Type = 'f';
      e.Size = static_cast<uint64_t>(st.st_size);
    }
    tree[key] = e;
  };
  const fs::path root(top);
  add(root, root.filename().string());
  for (const auto& it : fs::recursive_directory_iterator(root))
    add(it.path(), root.filename().string() + "/" + it.path().lexically_relative(root).string());
  return tree;
}

void ExpectSameTree(const TTree& got, const TTree& want) {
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

const std::string kLongName = std::string(220, 'L') + ".txt";
const std::string kDeep = "top/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10";

// A small tree with what Rock Ridge must carry: a long name, a link, a folder
// ten levels down (moved in the ISO 9660 tree), modes, owners, an empty file
// and an empty folder.
void MakeTree(const std::string& top) {
  const std::string t = top + "/";
  WriteFile(t + kLongName, "a name of 224 bytes\n");
  WriteFile(t + "private", "only for the owner\n");
  fs::permissions(t + "private", fs::perms(0700));
  WriteFile(t + "notes.txt", "plain\n");
  fs::permissions(t + "notes.txt", fs::perms(0644));
  WriteFile(t + "run.sh", "#!/bin/sh\necho run\n");
  fs::permissions(t + "run.sh", fs::perms(0755));
  WriteFile(t + "empty", "");
  fs::create_directories(t + "empty folder");
  fs::create_symlink("notes.txt", t + "link");
  fs::create_symlink("../d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/bottom.txt", t + "deep-link");
  const std::string deep = top + "/" + kDeep.substr(4);
  WriteFile(deep + "/bottom.txt", "ten levels down\n");
  WriteFile(top + "/d1/d2/d3/d4/d5/d6/d7/beside.txt", "beside the moved folder\n");
  MakeFile(t + "big.bin", 300000);  // several sectors
  if (::geteuid() == 0) {
    EXPECT_EQ(::lchown((t + "private").c_str(), 1234, 5678), 0);
    EXPECT_EQ(::lchown((t + "link").c_str(), 1234, 5678), 0);
    EXPECT_EQ(::lchown((t + "empty folder").c_str(), 4321, 8765), 0);
  }
}

std::string BuildImage(const TTempDir& dir) {
  const std::string top = dir / "src/top";
  fs::create_directories(top);
  MakeTree(top);
  const std::string image = dir / "disc.iso";
  const TCommandResult r = RunCommand(Quote(kCli) + " iso -o " + Quote(image) + " " + Quote(top));
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  return image;
}

class CliKernelReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveProgram("qemu-system-x86_64")) << "package qemu-system-x86";
    ASSERT_TRUE(fs::exists("/bin/busybox")) << "package busybox-static";
  }
};

// The kernel mounts the image: every checksum passes under the Rock Ridge
// names, and the tree is the source's (names, modes, owners, sizes, link
// targets, the deep folder back in its place). The Joliet view (norock)
// holds the same data under its own names, the deep folder never moved.
TEST_F(CliKernelReaderTest, MountedDiscPassesMd5sumAndShowsTheSourceTree) {
  TTempDir dir;
  const std::string image = BuildImage(dir);
  ASSERT_TRUE(fs::exists(image));
  const TTree source = SourceTree(dir / "src/top");
  auto sections = KernelRead(image, dir / "guest");

  EXPECT_EQ(sections["mount-rr"].Rc, 0) << sections["mount-rr"].Text;
  EXPECT_EQ(IsofsComplaints(sections["dmesg"].Text), std::vector<std::string>{}) << sections["dmesg"].Text;
  const TSection& check = sections["md5sum-rr"];
  EXPECT_EQ(check.Rc, 0) << check.Text;
  const auto results = ParseMd5Check(check.Text);
  // Every regular file is listed and checked (links are not: md5sum would
  // follow them).
  std::map<std::string, std::string> want;
  for (const auto& [path, e] : source)
    if (e.Type == 'f') want[path] = "OK";
  EXPECT_EQ(results, want) << check.Text;

  TTree rr = ParseLsLnR(sections["ls-rr"].Text);
  ASSERT_TRUE(rr.count("MD5SUMS")) << sections["ls-rr"].Text;
  EXPECT_EQ(rr["MD5SUMS"].Type, 'f');
  rr.erase("MD5SUMS");
  ExpectSameTree(rr, source);

  // Joliet: the same contents with permissive modes, links as the data they
  // point to; only the long name is cut, so only its line fails.
  EXPECT_EQ(sections["mount-joliet"].Rc, 0) << sections["mount-joliet"].Text;
  const auto joliet = ParseMd5Check(sections["md5sum-joliet"].Text);
  std::map<std::string, std::string> wantJoliet = want;
  wantJoliet["top/" + kLongName] = "FAILED";
  EXPECT_EQ(joliet, wantJoliet) << sections["md5sum-joliet"].Text;
  const TTree jl = ParseLsLnR(sections["ls-joliet"].Text);
  ASSERT_TRUE(jl.count(kDeep + "/bottom.txt")) << sections["ls-joliet"].Text;
  ASSERT_TRUE(jl.count("top/link"));
  EXPECT_EQ(jl.at("top/link").Type, 'f');
  EXPECT_EQ(jl.at("top/link").Size, source.at("top/notes.txt").Size);
  // The long name, cut but keeping its extension.
  EXPECT_EQ(jl.count("top/" + kLongName), 0u);
  bool cutName = false;
  for (const auto& [path, e] : jl)
    cutName = cutName || std::regex_match(path, std::regex(R"(top/L{64,}\.txt)"));
  EXPECT_TRUE(cutName) << sections["ls-joliet"].Text;
}

// One byte of one file's data changed after writing: the kernel's md5sum
// names exactly that file FAILED and every other file OK.
TEST_F(CliKernelReaderTest, ChangedByteFailsExactlyThatFile) {
  TTempDir dir;
  const std::string image = BuildImage(dir);
  ASSERT_TRUE(fs::exists(image));
  // "ten levels down\n" is in the image once, as bottom.txt's data.
  std::string bytes = ReadFile(image);
  const std::string content = "ten levels down\n";
  const size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(content, at + 1), std::string::npos);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at + 4));
    f.put('L');
    ASSERT_TRUE(f.good());
  }

  auto sections = KernelRead(image, dir / "guest");
  const TSection& check = sections["md5sum-rr"];
  EXPECT_NE(check.Rc, 0) << check.Text;
  std::map<std::string, std::string> want;
  for (const auto& [path, e] : SourceTree(dir / "src/top"))
    if (e.Type == 'f') want[path] = "OK";
  want[kDeep + "/bottom.txt"] = "FAILED";
  EXPECT_EQ(ParseMd5Check(check.Text), want) << check.Text;
}

}  // namespace
}  // namespace norvane::test
