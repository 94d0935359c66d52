// UTF-8/UTF-16 conversion, case folding and collation.
#include "platform/text.h"

#include <gtest/gtest.h>

namespace norvane::platform {
namespace {

// Valid UTF-8, including the empty string and four-byte characters, survives the round trip;
// U+1F600 becomes the surrogate pair D83D DE00.
TEST(TextTest, RoundTripsValidUtf8) {
  for (const std::string s : {"", "plain", "Résumé", "日本語のファイル", "emoji 😀 here", "ß€"})
    EXPECT_EQ(ToUtf8(ToUtf16(s)), s) << s;
  EXPECT_EQ(ToUtf16("😀"), std::u16string(u"\xD83D\xDE00"));
}

// A byte that starts no well-formed sequence becomes the code point of the same value. 0xE9 gives
// U+00E9, and each byte of the overlong E0 80 80 stays separate.
TEST(TextTest, StrayBytesKeepTheirLatin1Value) {
  EXPECT_EQ(ToUtf16("a\xE9z"), u"a\u00E9z");
  EXPECT_EQ(ToUtf16("\xC3"), u"\u00C3") << "a truncated sequence at the end";
  EXPECT_EQ(ToUtf16("\xE0\x80\x80"), u"\u00E0\u0080\u0080") << "an overlong form is not decoded";
  EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx") << "an unpaired surrogate";
}

// Case folding reaches beyond ASCII. Collation orders case-insensitively first, so a sorts before
// B, yet it still keeps a and A apart.
TEST(TextTest, CaseInsensitiveComparisonAndCollation) {
  EXPECT_TRUE(EqualNoCase(u"Readme.TXT", u"README.txt"));
  EXPECT_TRUE(EqualNoCase(u"ÉCOLE", u"école"));
  EXPECT_TRUE(EqualNoCase(u"ПРИВЕТ", u"привет"));
  EXPECT_FALSE(EqualNoCase(u"a", u"ab"));
  EXPECT_LT(CompareCollated(u"A", u"b"), 0);
  EXPECT_LT(CompareCollated(u"a", u"B"), 0);
  EXPECT_NE(CompareCollated(u"a", u"A"), 0) << "distinct names never collate equal";
  EXPECT_EQ(CompareCollated(u"same", u"same"), 0);
}

// Returns the longest prefix of at most n bytes that ends on a character boundary: é is two bytes,
// so 5 and 4 give two of them and 3 gives one.
TEST(TextTest, CutUtf8NeverSplitsACharacter) {
  EXPECT_EQ(CutUtf8("ééé", 5), "éé");
  EXPECT_EQ(CutUtf8("ééé", 4), "éé");
  EXPECT_EQ(CutUtf8("ééé", 3), "é");
  EXPECT_EQ(CutUtf8("abc", 10), "abc");
}

// Returns the byte length of the well-formed character at At and stores its code point, or returns
// 0 when there is none.
TEST(TextTest, Utf8CharAtTakesOnlyWellFormedCharacters) {
  struct TCase {
    const char* In;
    size_t At;
    size_t Length;  // 0: not a character there
    uint32_t CodePoint;
  };
  const TCase cases[] = {
      {"a", 0, 1, 'a'},
      {"\xC3\xA9", 0, 2, 0xE9},
      {"x\xE6\x97\xA5", 1, 3, 0x65E5},
      {"\xF0\x9F\x98\x80", 0, 4, 0x1F600},
      {"\xC2\x9B", 0, 2, 0x9B},       // a C1 control is still a character
      {"\xA9", 0, 0, 0},               // a continuation byte alone
      {"\xE6\x97", 0, 0, 0},          // cut short by the end
      {"\xE6" "a" "\xA5", 0, 0, 0},   // cut short by another character
      {"\xC0\xAF", 0, 0, 0},          // overlong "/"
      {"\xED\xA0\x80", 0, 0, 0},     // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 0},  // past U+10FFFF
      {"\xFF", 0, 0, 0},
      {"a", 1, 0, 0},                 // past the end
  };
  for (const TCase& c : cases) {
    uint32_t cp = 0;
    // The code point is checked only when a character was found.
    EXPECT_EQ(Utf8CharAt(c.In, c.At, cp), c.Length) << c.In;
    if (c.Length > 0) {
      EXPECT_EQ(cp, c.CodePoint) << c.In;
    }
  }
}

}  // namespace
}  // namespace norvane::platform
