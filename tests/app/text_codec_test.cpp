/*
 * Checks the Windows-1252 conversions against glibc's iconv, the C1 control fallback for bytes it
 * leaves undefined, and "?" for characters it cannot hold. It also checks EncodeAnsiText and
 * DecodeAnsiText, which store a name as Windows-1252 only when that is lossless and decodes back
 * exactly. Last come ReplaceAllIgnoreCase, and EncodeBase64/DecodeBase64 against the coreutils
 * base64 program.
 */
#include "app/shell/text_codec.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/shell/base64.h"

namespace norvane {
namespace {

// glibc's own CP1252 table, for the 251 bytes it defines.
bool IconvCp1252(unsigned char byte, std::string& utf8) {
  // A converter is opened per byte; for a byte iconv rejects this returns false, so that byte is
  // only checked for its round trip.
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof(out);
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  // The bytes from out up to op are what iconv wrote.
  if (ok) utf8.assign(out, op);
  return ok;
}

TEST(TextCodec, Cp1252MatchesIconvAndRoundTripsAllBytes) {
  int compared = 0;
  // Every byte must decode and encode back to itself, including those iconv rejects.
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Cp1252ToUtf8(byte);
    std::string reference;
    if (IconvCp1252(static_cast<unsigned char>(b), reference)) {
      EXPECT_EQ(utf8, reference) << "byte " << b;
      ++compared;
    }
    std::string back;
    EXPECT_TRUE(Utf8ToCp1252(utf8, back)) << "byte " << b;
    EXPECT_EQ(back, byte) << "byte " << b;
  }
  EXPECT_GE(compared, 251);
}

TEST(TextCodec, UnassignedBytesAreC1Controls) {
  EXPECT_EQ(Cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(Cp1252ToUtf8("\x80\x9F"), "\u20AC\u0178");
}

TEST(TextCodec, UnmappableCharactersBecomeQuestionMarks) {
  std::string out;
  // False is returned when any character cannot be held, but out is still filled, one "?" per such
  // character; a cut UTF-8 sequence also becomes one "?".
  EXPECT_FALSE(Utf8ToCp1252("a\u0416b", out));
  EXPECT_EQ(out, "a?b");
  EXPECT_FALSE(Utf8ToCp1252("x\xC3", out));  // cut sequence
  EXPECT_EQ(out, "x?");
}

struct TNameCase {
  const char* Utf8;
  const char* Stored;  // bytes in the 8-bit field
};

TEST(TextCodec, NamesStoreAsWindows1252WhenTheyFitAndComeBackExactly) {
  const TNameCase cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\u00E9 \u00FC\u00DF", "caf\xE9 \xFC\xDF"},       // Windows-1252 holds it
      {"\u20AC 5", "\x80 5"},                               // euro sign
      {"\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442",  // Cyrillic: UTF-8 kept
       "\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442"},
      {"\u6587\u4EF6.txt", "\u6587\u4EF6.txt"},  // CJK
      {"\u00C3\u00A9", "\u00C3\u00A9"},          // its Windows-1252 bytes C3 A9 would read as UTF-8 "é"
      {"", ""},
  };
  // Both the stored bytes and the decoded result are checked, so each name comes back exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeAnsiText(c.Utf8), c.Stored) << c.Utf8;
    EXPECT_EQ(DecodeAnsiText(EncodeAnsiText(c.Utf8)), c.Utf8) << c.Utf8;
  }
}

TEST(TextCodec, WindowsWrittenBytesDecodeAsWindows1252) {
  // Bytes that are not valid UTF-8 are decoded as Windows-1252.
  EXPECT_EQ(DecodeAnsiText("R\xE9sum\xE9.doc"), "R\u00E9sum\u00E9.doc");
  EXPECT_EQ(DecodeAnsiText("\x93quoted\x94"), "\u201Cquoted\u201D");
}

TEST(TextCodec, ReplaceIgnoresAsciiCaseAndDoesNotRescan) {
  EXPECT_EQ(ReplaceAllIgnoreCase("<#FILES> and <#files>", "<#files>", "3"), "3 and 3");
  // Replacement text is not scanned again, so "a" to "aa" on "aa" gives "aaaa" and ends; an empty
  // pattern leaves the text as it is.
  EXPECT_EQ(ReplaceAllIgnoreCase("aa", "a", "aa"), "aaaa");
  EXPECT_EQ(ReplaceAllIgnoreCase("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// The coreutils base64 program's encoding of bytes, as an outside reference.
std::string ReferenceBase64(const std::string& bytes) {
  // Writes the bytes to a temporary file and runs "base64 -w0" (no line wrapping) on it; if popen
  // fails the result is empty and the comparison fails.
  char tmpl[] = "/tmp/norvane-b64-XXXXXX";
  const int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::string out;
  if (FILE* p = popen(("base64 -w0 " + std::string(tmpl)).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(tmpl);
  return out;
}

TEST(Base64, MatchesCoreutilsAndRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (const std::string& bytes :
       {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("foob"),
        std::string("fooba"), std::string("foobar"), all, all.substr(7)}) {
    // The inputs cover lengths 0 to 6, so every padding case, plus all 256 byte values and a slice
    // of them starting at offset 7.
    const std::string encoded = EncodeBase64(bytes);
    EXPECT_EQ(encoded, ReferenceBase64(bytes)) << bytes.size();
    std::string back;
    ASSERT_TRUE(DecodeBase64(encoded, back));
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64, RejectsMalformedText) {
  std::string out = "unchanged";
  // Each string breaks a different rule of padding or the alphabet; out still reads "unchanged"
  // afterwards, so a failed decode writes no partial output.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v\n", "Zh==", "Zm9*", "=Zm9"}) {
    EXPECT_FALSE(DecodeBase64(bad, out)) << bad;
    EXPECT_EQ(out, "unchanged");
  }
}

}  // namespace
}  // namespace norvane
