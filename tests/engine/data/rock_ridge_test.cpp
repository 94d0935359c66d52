// Rock Ridge from the component's side: what it writes for entries whose
// source says nothing (folders made in the compilation), kept and
// normalised modes, and links kept as links, read back by xorriso.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/data/data_burner.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::data {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::RunCommand;
using test::TTempDir;

// The mode column xorriso shows for one path of the image.
std::string ModeOf(const std::string& lsdl, const std::string& path) {
  const size_t at = lsdl.find("'" + path + "'");
  if (at == std::string::npos) return "(missing)";
  return lsdl.substr(lsdl.rfind('\n', at) + 1, 10);
}

TEST(RockRidge, ModesForKnownAndUnknownSources) {
  if (!test::HaveProgram("xorriso")) GTEST_SKIP() << "xorriso is not installed";
  TTempDir dir;
  test::WriteFile(dir / "shared.txt", "s");
  fs::permissions(dir / "shared.txt", fs::perms(0640));
  test::WriteFile(dir / "tool", "t");
  fs::permissions(dir / "tool", fs::perms(0710));
  fs::create_directories(dir / "kept");
  fs::permissions(dir / "kept", fs::perms(0700));
  fs::create_symlink("shared.txt", dir / "link");

  struct TCase {
    bool Normalize;
    const char *Made, *Kept, *Shared, *Tool, *Link;
  };
  const TCase cases[] = {
      // Kept: the sources' modes; a folder made here is open to all, as
      // peers make them.
      {false, "drwxr-xr-x", "drwx------", "-rw-r-----", "-rwx--x---", "lrwxrwxrwx"},
      // For discs to share: read-only for all, executable where any x was.
      {true, "dr-xr-xr-x", "dr-xr-xr-x", "-r--r--r--", "-r-xr-xr-x", "lrwxrwxrwx"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Normalize ? "normalized" : "kept");
    VAZERidovaDav b;
    b.SetRockRidge(true);
    b.SetRockRidgeNormalize(c.Normalize);
    b.SetKeepLinks(true);
    b.ClearAll();
    ASSERT_NE(b.CreateDir(u"\\", u"made", "MADE"), nullptr);
    ASSERT_NE(b.CreateDir(u"\\", u"kept", "KEPT", dir / "kept"), nullptr);
    ASSERT_TRUE(b.InsertFile(u"\\made", dir / "shared.txt", "SHARED.TXT", u"shared.txt").Accepted());
    ASSERT_TRUE(b.InsertFile(u"\\made", dir / "tool", "TOOL.", u"tool").Accepted());
    ASSERT_TRUE(b.InsertFile(u"\\made", dir / "link", "LINK.", u"link").Accepted());
    const std::string image = dir / (c.Normalize ? "n.iso" : "k.iso");
    const test::TSaveResult r = test::SaveImage(b, image);
    ASSERT_FALSE(r.Failed) << r.Error;
    const std::string lsdl = RunCommand("xorriso -indev " + Quote(image) + " -find / -exec lsdl 2>&1").Output;
    EXPECT_EQ(ModeOf(lsdl, "/made"), c.Made) << lsdl;
    EXPECT_EQ(ModeOf(lsdl, "/kept"), c.Kept) << lsdl;
    EXPECT_EQ(ModeOf(lsdl, "/made/shared.txt"), c.Shared) << lsdl;
    EXPECT_EQ(ModeOf(lsdl, "/made/tool"), c.Tool) << lsdl;
    EXPECT_EQ(ModeOf(lsdl, "/made/link"), c.Link) << lsdl;
    EXPECT_NE(lsdl.find("'/made/link' -> 'shared.txt'"), std::string::npos) << lsdl;
  }
}

}  // namespace
}  // namespace norvane::data
