// The table stream: a small container of typed records that holds the
// settings file and project files. Layout: "TPF0", the version integer, then
// three lists (fields, indexes, records) of typed values, every value opened
// by one type byte. Integers are little-endian.
//
// Text and blob values are kept as the 8-bit strings the format carries
// (Windows-1252 text where a byte is 0x80 or above). Writing a value with any
// byte of 0x80 or above converts it from Windows-1252 to UTF-8 (type 0x14);
// reading 0x14 converts back, so every byte string round-trips exactly.
// Callers that hold UTF-8 names put them in with EncodeAnsiText.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

enum class TFieldType { ftInteger, ftSmallint, ftWord, ftBoolean, ftString, ftMemo, ftBlob };

struct TFieldDef {
  std::string Name;
  std::string TypeName;  // "Integer", "Blob", "Memo", ...
  int32_t Size = 0;
  std::string DisplayName;
  std::string EditMask;
  int32_t DisplayWidth = 10;
  bool Required = false;
  bool ReadOnly = false;
  std::string Kind = "Data";
  std::string DefaultExpression;
  TFieldType Type = TFieldType::ftInteger;

  bool IsInteger() const {
    return Type == TFieldType::ftInteger || Type == TFieldType::ftSmallint || Type == TFieldType::ftWord;
  }
  bool IsText() const {
    return Type == TFieldType::ftString || Type == TFieldType::ftMemo || Type == TFieldType::ftBlob;
  }
};

struct TIndexDef {
  std::string Name;
  std::string Fields;
  std::string DisplayName;
  bool Flags[4] = {false, false, false, false};
};

struct TFieldValue {
  bool IsNull = true;
  int32_t Integer = 0;
  bool Boolean = false;
  std::string Text;  // text and blob fields: the 8-bit bytes

  static TFieldValue Null() { return {}; }
  static TFieldValue OfInteger(int32_t v) {
    TFieldValue f;
    f.IsNull = false;
    f.Integer = v;
    return f;
  }
  static TFieldValue OfText(std::string v) {
    TFieldValue f;
    f.IsNull = false;
    f.Text = std::move(v);
    return f;
  }
};

struct TTableRecord {
  int32_t UpdateStatus = 0;
  std::vector<TFieldValue> Values;  // one per field, in field order
};

struct TTable {
  std::vector<TFieldDef> Fields;
  std::vector<TIndexDef> Indexes;  // read, never written
  std::vector<TTableRecord> Records;
  int32_t Version = 251;  // version of the stream last loaded

  // Adds a field of a known type name; false for an unknown one.
  bool AddField(std::string_view name, std::string_view typeName);
  // Index of the field, -1 when absent (names compared ignoring case).
  int FieldIndex(std::string_view name) const;
  void Clear() { Records.clear(); }
};

// Maps a type name to its field type; false for an unknown name.
bool FieldTypeFromName(std::string_view typeName, TFieldType& type);

// Serialises the table (version 251). False with an error text when a record
// does not match the field list.
[[nodiscard]] bool SaveTableToText(const TTable& table, std::string& text, std::string& error);

// Reads a stream of version 100, 200, 250 or 251. On failure the table is
// left as it was and error says why.
[[nodiscard]] bool LoadTableFromText(std::string_view text, TTable& table, std::string& error);

// Whole file into text; false when it does not exist or cannot be read.
[[nodiscard]] bool ReadFileText(const std::string& path, std::string& text);

// Writes text to path through a temporary file in the same folder that is
// renamed over the old file, so a crash or a full disk never leaves a
// truncated file behind. With backup the previous file is kept as
// path + ".bak". Errors give false and "<reason> NUMBER : <errno>".
[[nodiscard]] bool WriteFileText(const std::string& path, std::string_view text, bool backup,
                                 std::string& error);

}  // namespace norvane
