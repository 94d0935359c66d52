// 8.3 short names and the synthesized file attributes.
#include "platform/short_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "platform/file_attributes.h"

namespace norvane::platform {
namespace {

// A fresh generator per case keeps earlier names from colliding. Names that fit 8.3 are only
// uppercased. Others keep six base characters plus ~1 and three extension characters ("a long file
// name.html" gives ALONGF~1.HTM). Spaces are dropped, and + and = become _. Accents are stripped
// and other non-ASCII letters become _, which forces ~1 even on a short name. Only the last dot
// counts, and a folder gets no extension ("my.dir" gives MYDIR~1).
TEST(ShortNameTest, NamesBecomeValidEightThreeNames) {
  struct TCase {
    const char* Long;
    TShortNameKind Kind;
    const char* Short;
  };
  const TCase cases[] = {
      {"readme.txt", TShortNameKind::snkFile, "README.TXT"},
      {"LICENSE", TShortNameKind::snkFile, "LICENSE"},
      {"Numbers.txt", TShortNameKind::snkFile, "NUMBERS.TXT"},
      {"Résumé.txt", TShortNameKind::snkFile, "RESUME~1.TXT"},
      {"日本語.txt", TShortNameKind::snkFile, "___~1.TXT"},
      {"a long file name.html", TShortNameKind::snkFile, "ALONGF~1.HTM"},
      {"archive.tar.gz", TShortNameKind::snkFile, "ARCHIV~1.GZ"},
      {"with+plus=.c", TShortNameKind::snkFile, "WITH_P~1.C"},
      {"Documents", TShortNameKind::snkDirectory, "DOCUME~1"},
      {"Music", TShortNameKind::snkDirectory, "MUSIC"},
      {"my.dir", TShortNameKind::snkDirectory, "MYDIR~1"},
      {"Empty folder", TShortNameKind::snkDirectory, "EMPTYF~1"},
  };
  for (const TCase& c : cases) {
    TShortNameGenerator g;
    const std::string s = g.Generate(c.Long, c.Kind);
    EXPECT_EQ(s, c.Short) << c.Long;
    EXPECT_TRUE(IsValidShortName(s, c.Kind)) << s;
  }
}

// One generator over 150 similar names: the tail counts up and the base shrinks as the number
// gains digits, giving LONGDO~9, LONGD~10 and LONG~100.
TEST(ShortNameTest, CollisionsGetIncreasingSuffixesAndStayUnique) {
  TShortNameGenerator g;
  std::set<std::string> seen;
  for (int i = 0; i < 150; ++i) {
    const std::string s =
        g.Generate("Long document name " + std::to_string(i) + ".txt", TShortNameKind::snkFile);
    EXPECT_TRUE(IsValidShortName(s, TShortNameKind::snkFile)) << s;
    // insert reports false for a name already produced.
    EXPECT_TRUE(seen.insert(s).second) << "duplicate " << s;
  }
  EXPECT_TRUE(seen.count("LONGDO~1.TXT"));
  EXPECT_TRUE(seen.count("LONGDO~9.TXT"));
  EXPECT_TRUE(seen.count("LONGD~10.TXT"));
  EXPECT_TRUE(seen.count("LONG~100.TXT"));
  // Files and folders of one directory share the set.
  EXPECT_EQ(g.Generate("music", TShortNameKind::snkDirectory), "MUSIC");
  // Files and folders share one set, so after the folder MUSIC a file named MUSIC gets ~1.
  EXPECT_EQ(g.Generate("MUSIC", TShortNameKind::snkFile), "MUSIC~1");
}

// The base is at most 8 characters and the extension at most 3. Only uppercase is allowed, with no
// spaces, no extension on a folder and no empty name.
TEST(ShortNameTest, ValidityRules) {
  EXPECT_TRUE(IsValidShortName("ABCDEFGH.TXT", TShortNameKind::snkFile));
  EXPECT_FALSE(IsValidShortName("ABCDEFGHI.TXT", TShortNameKind::snkFile));
  EXPECT_FALSE(IsValidShortName("ABC.TEXT", TShortNameKind::snkFile));
  EXPECT_FALSE(IsValidShortName("abc.txt", TShortNameKind::snkFile));
  EXPECT_FALSE(IsValidShortName("A B", TShortNameKind::snkFile));
  EXPECT_FALSE(IsValidShortName("DIR.EXT", TShortNameKind::snkDirectory));
  EXPECT_FALSE(IsValidShortName("", TShortNameKind::snkFile));
}

// A regular file gets archive and a directory gets directory; a mode with no write bit also gets
// read-only.
TEST(FileAttributesTest, SynthesizedFromStat) {
  struct TCase {
    mode_t Mode;
    uint32_t Attributes;
  };
  const TCase cases[] = {
      {S_IFREG | 0644, kAttrArchive},
      {S_IFREG | 0444, kAttrArchive | kAttrReadOnly},
      {S_IFDIR | 0755, kAttrDirectory},
      {S_IFDIR | 0555, kAttrDirectory | kAttrReadOnly},
  };
  for (const TCase& c : cases) {
    struct stat st {};
    st.st_mode = c.Mode;
    const uint32_t a = SynthesizeAttributes(st);
    EXPECT_EQ(a, c.Attributes) << std::oct << c.Mode;
    EXPECT_EQ(a & kAttrHidden, 0u) << "hidden is never synthesized";
    EXPECT_NE(a, 0u) << "a visible file never has an empty set";
  }
}

}  // namespace
}  // namespace norvane::platform
