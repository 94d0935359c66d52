/*
 * Tests SaveTableToText and LoadTableFromText, which turn a TTable of typed fields, indexes and
 * records into a byte stream and back, plus the file helpers WriteFileText and ReadFileText. The
 * cases check a round trip of every value kind, the exact bytes chosen for a value, hand-built
 * streams of older versions, and the error for an unknown field type. They also check that
 * truncated or oversized streams fail without touching the target table. The file tests check
 * backups, that no temporary file is left, and that modes and symbolic links are kept.
 */
#include "app/shell/table_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "tests/app/temp_dir.h"

namespace norvane {
namespace {

using namespace std::string_literals;

// A table with one field of each kind the program writes.
TTable MixedTable() {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  TTable t;
  EXPECT_TRUE(t.AddField("N", "Integer"));
  EXPECT_TRUE(t.AddField("B", "Boolean"));
  EXPECT_TRUE(t.AddField("T", "Memo"));
  EXPECT_TRUE(t.AddField("L", "Blob"));
  return t;
}

// The Boolean value is built field by field, and the Blob field carries its bytes through OfText.
TTableRecord Row(int32_t n, bool b, std::string text, std::string blob) {
  TTableRecord r;
  TFieldValue bv;
  bv.IsNull = false;
  bv.Boolean = b;
  r.Values = {TFieldValue::OfInteger(n), bv, TFieldValue::OfText(std::move(text)),
              TFieldValue::OfText(std::move(blob))};
  return r;
}

// Every byte 0 to 255, NUL included, to show Memo and Blob values keep arbitrary bytes.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(TableStream, EveryValueTypeRoundTrips) {
  TTable t = MixedTable();
  // The values straddle the 8-bit and 16-bit signed limits and reach the int32 limits, so every
  // width is hit.
  const int32_t ints[] = {0, -128, 127, 128, -129, -32768, 32767, 32768, -32769, INT_MIN, INT_MAX};
  // Lengths around 255/256 and 70000 hit different length prefixes; "caf\xE9" is a lone high byte
  // and not valid UTF-8.
  const std::string texts[] = {"",        "x",        std::string(255, 'a'),  std::string(256, 'b'),
                               "caf\xE9", AllBytes(), std::string(70000, 'z')};
  for (int32_t n : ints) t.Records.push_back(Row(n, n % 2 == 0, "i" + std::to_string(n), "b"));
  for (const auto& s : texts) t.Records.push_back(Row(1, true, s, s));
  TTableRecord nulls;
  // Default-constructed values in all four fields.
  nulls.Values.resize(4);
  t.Records.push_back(nulls);

  std::string text, error;
  ASSERT_TRUE(SaveTableToText(t, text, error)) << error;
  TTable back;
  ASSERT_TRUE(LoadTableFromText(text, back, error)) << error;
  ASSERT_EQ(back.Fields.size(), 4u);
  EXPECT_EQ(back.Fields[2].TypeName, "Memo");
  ASSERT_EQ(back.Records.size(), t.Records.size());
  // All members are compared for every field, so members that a field's type does not use must
  // also come back as they were.
  for (size_t r = 0; r < t.Records.size(); ++r) {
    for (size_t f = 0; f < 4; ++f) {
      const auto& a = t.Records[r].Values[f];
      const auto& b = back.Records[r].Values[f];
      EXPECT_EQ(a.IsNull, b.IsNull) << r << "/" << f;
      EXPECT_EQ(a.Integer, b.Integer) << r << "/" << f;
      EXPECT_EQ(a.Boolean, b.Boolean) << r << "/" << f;
      EXPECT_EQ(a.Text, b.Text) << r << "/" << f;
    }
  }
}

// The bytes of one record holding value v in a single Integer or Memo field.
std::string RecordBytes(const char* type, const TFieldValue& v) {
  TTable t;
  EXPECT_TRUE(t.AddField("F", type));
  TTableRecord r;
  r.Values = {v};
  t.Records.push_back(r);
  std::string text, error;
  EXPECT_TRUE(SaveTableToText(t, text, error));
  // Record list: 01, record 01 02 00 08 <value> 00, 00.
  const size_t start = text.size() - 2;  // before the two closing 00
  const std::string head = "\x01\x01\x02\x00\x08"s;
  // The stream holds one record, so searching back from start finds its header, and the value is
  // everything between that header and start.
  const size_t at = text.rfind(head, start);
  EXPECT_NE(at, std::string::npos);
  return text.substr(at + head.size(), start - (at + head.size()));
}

// Each case fixes the exact bytes, prefix included, so any change in the chosen width or in how
// Memo text is converted shows; the single-byte texts come out longer, so Memo text is converted
// and not copied.
TEST(TableStream, ValuesUseTheSmallestEncoding) {
  struct TCase {
    const char* Type;
    TFieldValue Value;
    std::string Bytes;
  };
  const TCase cases[] = {
      {"Integer", TFieldValue::OfInteger(1), "\x02\x01"s},
      {"Integer", TFieldValue::OfInteger(-128), "\x02\x80"s},
      {"Integer", TFieldValue::OfInteger(251), "\x03\xFB\x00"s},
      {"Integer", TFieldValue::OfInteger(-32768), "\x03\x00\x80"s},
      {"Integer", TFieldValue::OfInteger(32768), "\x04\x00\x80\x00\x00"s},
      {"Memo", TFieldValue::OfText("GERMAN"), "\x06\x06GERMAN"s},
      {"Memo", TFieldValue::OfText(std::string(256, 'a')), "\x0C\x00\x01\x00\x00"s + std::string(256, 'a')},
      {"Memo", TFieldValue::OfText("\xE9"), "\x14\x02\x00\x00\x00\xC3\xA9"s},
      {"Memo", TFieldValue::OfText("\x80"), "\x14\x03\x00\x00\x00\xE2\x82\xAC"s},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordBytes(c.Type, c.Value), c.Bytes) << c.Type;
}

// Hand-written streams of the older versions: 100 has no version number
// and no index list, 200 adds the index list, 250 the field kind.
std::string FieldEntry(int version) {
  // One field description; versions of 250 and up append a kind string, and later versions one
  // more empty string.
  std::string s =
      "\x06\x01"
      "C"
      "\x06\x04"
      "Memo"
      "\x02\x00"
      "\x06\x01"
      "C"
      "\x06\x00"
      "\x02\x0A"
      "\x08\x08"s;
  if (version >= 250)
    s += "\x06\x0A"
         "Calculated"s;
  if (version > 250) s += "\x06\x00"s;
  return s;
}

// Version 100 has no version bytes after "TPF0" and no index list; 200 and 250 insert their
// version and a one-entry index list. Every version ends with one record holding "hi".
std::string OldStream(int version) {
  std::string s = "TPF0";
  if (version == 200) s += "\x03\xC8\x00"s;
  if (version == 250) s += "\x03\xFA\x00"s;
  s += "\x01"s + FieldEntry(version) + "\x00"s;
  if (version >= 200) {
    s += "\x01"s;
    s += "\x06\x03"
         "idx"
         "\x06\x01"
         "C"
         "\x06\x00"
         "\x08\x09\x08\x08"s;  // one index entry
    s += "\x00"s;
  }
  s += "\x01"
       "\x01\x02\x00\x08\x06\x02hi\x00"
       "\x00"s;
  return s;
}

TEST(TableStream, ReadsOlderVersions) {
  // The expected Kind is "Data" when the stream carries none, and indexes only from version 200.
  for (int version : {100, 200, 250}) {
    TTable t;
    std::string error;
    ASSERT_TRUE(LoadTableFromText(OldStream(version), t, error)) << version << ": " << error;
    EXPECT_EQ(t.Version, version);
    ASSERT_EQ(t.Fields.size(), 1u);
    EXPECT_EQ(t.Fields[0].Kind, version >= 250 ? "Calculated" : "Data");
    EXPECT_EQ(t.Indexes.size(), version >= 200 ? 1u : 0u);
    ASSERT_EQ(t.Records.size(), 1u);
    EXPECT_EQ(t.Records[0].Values[0].Text, "hi");
  }
}

TEST(TableStream, UnknownFieldTypeIsNamed) {
  std::string s = OldStream(100);
  // "Date" has the same length as "Memo", so the stream's length prefixes stay valid and only the
  // type name is wrong.
  s.replace(s.find("Memo"), 4, "Date");
  TTable t;
  std::string error;
  EXPECT_FALSE(LoadTableFromText(s, t, error));
  EXPECT_EQ(error, "Unknown field type (Date)");
}

// Every proper prefix of a valid stream must fail and set an error; the target's "keep" row shows
// a failed load leaves the table untouched.
TEST(TableStream, DamagedStreamsFailAndLeaveTheTableAlone) {
  TTable t = MixedTable();
  t.Records.push_back(Row(300, true, "text", "caf\xE9"));
  std::string text, error;
  ASSERT_TRUE(SaveTableToText(t, text, error));
  TTable target = MixedTable();
  target.Records.push_back(Row(7, false, "keep", "keep"));
  for (size_t len = 0; len < text.size(); ++len) {
    EXPECT_FALSE(LoadTableFromText(text.substr(0, len), target, error)) << len;
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(target.Records.size(), 1u);
    EXPECT_EQ(target.Records[0].Values[2].Text, "keep");
  }
  // A huge declared length is refused, not allocated.
  std::string bad = text;
  const size_t at = bad.find("\x14\x05\x00\x00\x00"s);  // "caf\xE9" as UTF-8
  ASSERT_NE(at, std::string::npos);
  // Raises the declared length of that value far beyond the stream's size.
  bad[at + 4] = '\x7F';
  EXPECT_FALSE(LoadTableFromText(bad, target, error));
  // A header other than the "TPF0" used above is refused.
  EXPECT_FALSE(LoadTableFromText("TPF1\x01\x00\x01\x00\x01\x00"s, target, error));
}

// The third argument asks for a backup, so the second write keeps "first" in a ".bak" file.
TEST(TableStream, WriteFileTextReplacesAtomicallyAndKeepsBackups) {
  test::TTempDir dir;
  const std::string path = dir.File("Norvane.cfg");
  std::string error;
  ASSERT_TRUE(WriteFileText(path, "first", false, error)) << error;
  ASSERT_TRUE(WriteFileText(path, "second", true, error)) << error;
  EXPECT_EQ(dir.Read("Norvane.cfg"), "second");
  EXPECT_EQ(dir.Read("Norvane.cfg.bak"), "first");
  std::string text;
  ASSERT_TRUE(ReadFileText(path, text));
  EXPECT_EQ(text, "second");
  // No temporary file is left beside it.
  int files = 0;
  // Exactly two regular files, the target and its backup, so any temporary file was renamed or
  // removed.
  for (const auto& e : std::filesystem::directory_iterator(dir.Folder())) files += e.is_regular_file();
  EXPECT_EQ(files, 2);

  // A write that cannot complete leaves the old file and says why.
  EXPECT_FALSE(WriteFileText(dir.File("missing/x.cfg"), "data", false, error));
  EXPECT_NE(error.find(" NUMBER : "), std::string::npos);
  std::filesystem::create_directory(dir.File("folder"));
  // A path that is a folder cannot be written over, and the folder stays.
  EXPECT_FALSE(WriteFileText(dir.File("folder"), "data", false, error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
  EXPECT_FALSE(ReadFileText(dir.File("nothing"), text));
}

TEST(TableStream, WriteFileTextKeepsModeAndSymbolicLinks) {
  test::TTempDir dir;
  std::string error;
  ASSERT_TRUE(WriteFileText(dir.File("real.nvx"), "v1", false, error));
  std::filesystem::permissions(dir.File("real.nvx"), std::filesystem::perms(0600));
  std::filesystem::create_symlink("real.nvx", dir.File("link.nvx"));
  // Writing through the link updates its target, keeps the link a link, and keeps the target's
  // 0600 mode.
  ASSERT_TRUE(WriteFileText(dir.File("link.nvx"), "v2", false, error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.nvx")));
  EXPECT_EQ(dir.Read("real.nvx"), "v2");
  EXPECT_EQ(std::filesystem::status(dir.File("real.nvx")).permissions(), std::filesystem::perms(0600));
}

}  // namespace
}  // namespace norvane
