/*
 * Writes and reads the table stream. SaveTableToText sends fields, an empty index list and records
 * through TWriter, which picks the narrowest integer tag and a string tag by length and content.
 * LoadTableFromText walks the same layout with TReader, whose first fault sticks so that later
 * reads fail and each loop ends. Parsing fills a separate TTable and replaces the caller's only on
 * success. Version 200 adds the index list, 250 the field kind, and versions above 250 the default
 * expression. ReadFileText and WriteFileText move the text to and from disk, the writer replacing
 * the file through a temporary one.
 */
#include "app/shell/table_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/shell/text_codec.h"

namespace norvane {

namespace {

// Type bytes that open each value; 0x00 also closes a list.
enum TValueType : uint8_t {
  vaNull = 0x00,
  vaList = 0x01,
  vaInt8 = 0x02,
  vaInt16 = 0x03,
  vaInt32 = 0x04,
  vaString = 0x06,
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaLString = 0x0C,
  vaUTF8String = 0x14,
};

constexpr char kSignature[] = "TPF0";
// Version that SaveTableToText writes; LoadTableFromText rejects any version above it.
constexpr int32_t kWriteVersion = 251;

struct TTypeName {
  const char* Name;
  TFieldType Type;
};
// Names accepted by FieldTypeFromName, matched ignoring ASCII case; TFieldDef::TypeName keeps the
// caller's spelling.
constexpr TTypeName kTypeNames[] = {
    {"Integer", TFieldType::ftInteger}, {"SmallInt", TFieldType::ftSmallint}, {"Word", TFieldType::ftWord},
    {"Boolean", TFieldType::ftBoolean}, {"String", TFieldType::ftString},     {"Memo", TFieldType::ftMemo},
    {"Blob", TFieldType::ftBlob},
};

// Kinds recognised on load; an unknown kind falls back to "Data".
const char* const kFieldKinds[] = {"Data", "Calculated", "Lookup", "InternalCalc", "Aggregate"};

class TWriter {
 public:
  explicit TWriter(std::string& out) : Out_(out) {}
  void Byte(uint8_t b) { Out_ += static_cast<char>(b); }
  // Example: 100 is tag 0x02 then 0x64; 300 is tag 0x03 then 0x2C 0x01; -40000 needs four bytes.
  void Integer(int32_t v) {
    if (v >= -128 && v <= 127) {
      Byte(vaInt8);
      Raw(v, 1);
    } else if (v >= -32768 && v <= 32767) {
      Byte(vaInt16);
      Raw(v, 2);
    } else {
      Byte(vaInt32);
      Raw(v, 4);
    }
  }
  void Boolean(bool v) { Byte(v ? vaTrue : vaFalse); }
  // Any byte of 0x80 or above sends the whole text as UTF-8 with a 32-bit length counting the
  // converted bytes. ASCII text of up to 255 bytes takes the one-byte length, and longer ASCII
  // text takes the 32-bit one.
  void Text(std::string_view bytes) {
    if (HasHighBytes(bytes)) {
      const std::string utf8 = Cp1252ToUtf8(bytes);
      Byte(vaUTF8String);
      Raw(static_cast<int32_t>(utf8.size()), 4);
      Out_ += utf8;
    } else if (bytes.size() <= 255) {
      Byte(vaString);
      Byte(static_cast<uint8_t>(bytes.size()));
      Out_ += bytes;
    } else {
      Byte(vaLString);
      Raw(static_cast<int32_t>(bytes.size()), 4);
      Out_ += bytes;
    }
  }

 private:
  // Low byte first; negative values keep their two's-complement bytes, so -1 in one byte is 0xFF.
  void Raw(int32_t v, int bytes) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < bytes; ++i) Byte(static_cast<uint8_t>(u >> (8 * i)));
  }
  std::string& Out_;
};

// Reads values; the first fault is kept in Error and every later read fails.
class TReader {
 public:
  explicit TReader(std::string_view in) : In_(in) {}

  bool Ok() const { return Error.empty(); }
  bool AtEnd() const { return Pos_ >= In_.size(); }
  std::string Error;

  bool Fail(const char* why) {
    if (Error.empty()) Error = why;
    return false;
  }
  // Reads the next type byte without consuming it; running out of input is a fault.
  bool PeekType(uint8_t& t) {
    if (!Ok()) return false;
    if (Pos_ >= In_.size()) return Fail("Stream read error");
    t = static_cast<uint8_t>(In_[Pos_]);
    return true;
  }
  bool Bytes(size_t n, std::string_view& out) {
    if (!Ok()) return false;
    // Comparing with the remaining size avoids overflowing Pos_ + n when a length read from the
    // stream is huge.
    if (In_.size() - Pos_ < n) return Fail("Stream read error");
    out = In_.substr(Pos_, n);
    Pos_ += n;
    return true;
  }
  bool Byte(uint8_t& b) {
    std::string_view v;
    if (!Bytes(1, v)) return false;
    b = static_cast<uint8_t>(v[0]);
    return true;
  }
  bool Expect(uint8_t want) {
    uint8_t b = 0;
    if (!Byte(b)) return false;
    return b == want || Fail("Invalid stream format");
  }
  // True and consumes the byte when the next value is the end of a list.
  bool EndOfList() {
    uint8_t t = 0;
    if (!PeekType(t)) return true;  // a fault ends every loop
    if (t != vaNull) return false;
    ++Pos_;
    return true;
  }
  bool Integer(int32_t& v) {
    uint8_t t = 0;
    if (!Byte(t)) return false;
    int n;
    switch (t) {
      case vaInt8:
        n = 1;
        break;
      case vaInt16:
        n = 2;
        break;
      case vaInt32:
        n = 4;
        break;
      default:
        return Fail("Invalid property value");
    }
    std::string_view raw;
    if (!Bytes(n, raw)) return false;
    uint32_t u = 0;
    for (int i = 0; i < n; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(raw[i])) << (8 * i);
    // Sign-extend from the value's own width.
    const int shift = 32 - 8 * n;
    // Example: one byte 0xFF gives shift 24; 0xFF000000 shifted back arithmetically is -1, while
    // 0x2C 0x01 stays 300.
    v = static_cast<int32_t>(u << shift) >> shift;
    return true;
  }
  bool Boolean(bool& v) {
    uint8_t t = 0;
    if (!Byte(t)) return false;
    if (t == vaTrue || t == vaFalse) {
      v = t == vaTrue;
      return true;
    }
    return Fail("Invalid property value");
  }
  bool Text(std::string& v) {
    uint8_t t = 0;
    if (!Byte(t)) return false;
    size_t len = 0;
    if (t == vaString) {
      uint8_t l = 0;
      if (!Byte(l)) return false;
      len = l;
    } else if (t == vaLString || t == vaUTF8String) {
      std::string_view raw;
      if (!Bytes(4, raw)) return false;
      uint32_t u = 0;
      for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(raw[i])) << (8 * i);
      // Lengths beyond the signed 32-bit range are rejected here; smaller ones that exceed the
      // remaining input fail in Bytes.
      if (u > 0x7FFFFFFF) return Fail("Invalid property value");
      len = u;
    } else {
      return Fail("Invalid property value");
    }
    std::string_view payload;
    if (!Bytes(len, payload)) return false;
    if (t == vaUTF8String) {
      Utf8ToCp1252(payload, v);  // unmappable characters become '?', as under Windows
    } else {
      v.assign(payload);
    }
    return true;
  }

 private:
  std::string_view In_;
  size_t Pos_ = 0;
};

std::string ErrnoText(const std::string& what, int err) {
  // Builds "<what>: <strerror text> NUMBER : <errno>".
  return what + ": " + std::strerror(err) + " NUMBER : " + std::to_string(err);
}

}  // namespace

bool FieldTypeFromName(std::string_view typeName, TFieldType& type) {
  for (const auto& t : kTypeNames) {
    if (EqualsIgnoreCase(typeName, t.Name)) {
      type = t.Type;
      return true;
    }
  }
  return false;
}

bool TTable::AddField(std::string_view name, std::string_view typeName) {
  TFieldDef f;
  if (!FieldTypeFromName(typeName, f.Type)) return false;
  f.Name = name;
  f.TypeName = typeName;
  f.DisplayName = name;
  Fields.push_back(std::move(f));
  // Each existing record gets a null value for the new field, keeping one value per field.
  for (auto& r : Records) r.Values.resize(Fields.size());
  return true;
}

int TTable::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (EqualsIgnoreCase(Fields[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

bool SaveTableToText(const TTable& table, std::string& text, std::string& error) {
  std::string out;
  TWriter w(out);
  // The signature is raw bytes, not a typed value; the version follows as a typed integer.
  out += kSignature;
  w.Integer(kWriteVersion);
  w.Byte(vaList);
  for (const auto& f : table.Fields) {
    w.Text(f.Name);
    w.Text(f.TypeName);
    w.Integer(f.Size);
    w.Text(f.DisplayName);
    w.Text(f.EditMask);
    w.Integer(f.DisplayWidth);
    w.Boolean(f.Required);
    w.Boolean(f.ReadOnly);
    w.Text(f.Kind);
    w.Text(f.DefaultExpression);
  }
  w.Byte(vaNull);
  w.Byte(vaList);  // indexes are never written
  w.Byte(vaNull);
  w.Byte(vaList);
  for (size_t r = 0; r < table.Records.size(); ++r) {
    const auto& rec = table.Records[r];
    // A record with the wrong value count would shift every later value on load, so the save fails
    // and text is left unchanged.
    if (rec.Values.size() != table.Fields.size()) {
      error = "Record " + std::to_string(r) + " does not match the field list NUMBER : 0";
      return false;
    }
    w.Byte(vaList);
    // Each record is a nested list: update status, then for each field a null flag and, when not
    // null, its value, then 0x00.
    w.Integer(rec.UpdateStatus);
    for (size_t i = 0; i < rec.Values.size(); ++i) {
      const auto& v = rec.Values[i];
      w.Boolean(v.IsNull);
      if (v.IsNull) continue;
      const auto& f = table.Fields[i];
      // The format's lengths are 32-bit signed; UTF-8 may triple a text.
      if (v.Text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 3) {
        error = "Value too large for the table stream NUMBER : 0";
        return false;
      }
      // The field's type, not the value, chooses the encoding.
      if (f.IsInteger()) {
        w.Integer(v.Integer);
      } else if (f.Type == TFieldType::ftBoolean) {
        w.Boolean(v.Boolean);
      } else {
        w.Text(v.Text);
      }
    }
    w.Byte(vaNull);
  }
  w.Byte(vaNull);
  text = std::move(out);
  error.clear();
  return true;
}

bool LoadTableFromText(std::string_view text, TTable& table, std::string& error) {
  // The reader starts after the signature and sees only what follows it.
  if (text.size() < 4 || text.substr(0, 4) != kSignature) {
    error = "Invalid stream format";
    return false;
  }
  TReader r(text.substr(4));
  TTable loaded;
  uint8_t t = 0;
  // A stream whose first value is the field list has no version integer and is read as version
  // 100.
  int32_t version = 100;
  if (r.PeekType(t) && t != vaList) {
    // A negative version, or one above kWriteVersion, is rejected; a non-integer type byte fails
    // inside Integer.
    if (r.Integer(version) && (version < 0 || version > kWriteVersion)) r.Fail("Invalid stream format");
  }
  r.Expect(vaList);
  std::vector<TFieldDef> fields;
  // EndOfList returns true after a fault, so each loop stops at the first error.
  while (r.Ok() && !r.EndOfList()) {
    TFieldDef f;
    r.Text(f.Name);
    r.Text(f.TypeName);
    r.Integer(f.Size);
    r.Text(f.DisplayName);
    r.Text(f.EditMask);
    r.Integer(f.DisplayWidth);
    r.Boolean(f.Required);
    r.Boolean(f.ReadOnly);
    f.Kind = "Data";
    if (version >= 250) {
      std::string kind;
      r.Text(kind);
      // A match stores the table's spelling of the kind, not the stream's.
      for (const char* k : kFieldKinds) {
        if (EqualsIgnoreCase(kind, k)) f.Kind = k;
      }
    }
    if (version > 250) r.Text(f.DefaultExpression);
    // A field cut short is dropped, and the reader's error is reported after the loops.
    if (!r.Ok()) break;
    // An unknown type name ends the load at once with its own message.
    if (!FieldTypeFromName(f.TypeName, f.Type)) {
      error = "Unknown field type (" + f.TypeName + ")";
      return false;
    }
    fields.push_back(std::move(f));
  }
  // An empty field list keeps the fields the table already has.
  loaded.Fields = fields.empty() ? table.Fields : std::move(fields);
  if (version >= 200) {
    r.Expect(vaList);
    while (r.Ok() && !r.EndOfList()) {
      TIndexDef idx;
      r.Text(idx.Name);
      r.Text(idx.Fields);
      r.Text(idx.DisplayName);
      for (bool& flag : idx.Flags) r.Boolean(flag);
      if (r.Ok()) loaded.Indexes.push_back(std::move(idx));
    }
  }
  r.Expect(vaList);
  while (r.Ok() && !r.EndOfList()) {
    TTableRecord rec;
    r.Expect(vaList);
    r.Integer(rec.UpdateStatus);
    // Values are decoded against loaded.Fields, which may be the caller's fields when the stream
    // lists none.
    for (const auto& f : loaded.Fields) {
      if (!r.Ok()) break;
      TFieldValue v;
      r.Boolean(v.IsNull);
      if (!v.IsNull) {
        if (f.IsInteger()) {
          r.Integer(v.Integer);
        } else if (f.Type == TFieldType::ftBoolean) {
          r.Boolean(v.Boolean);
        } else {
          r.Text(v.Text);
        }
      }
      rec.Values.push_back(std::move(v));
    }
    // Values left over after the last field make the stream invalid rather than being skipped.
    if (r.Ok() && !r.EndOfList()) r.Fail("Invalid stream format");
    if (r.Ok()) loaded.Records.push_back(std::move(rec));
  }
  if (!r.Ok()) {
    error = r.Error;
    return false;
  }
  // Only the loaded version is kept; saving always writes kWriteVersion.
  loaded.Version = version;
  table = std::move(loaded);
  error.clear();
  return true;
}

bool ReadFileText(const std::string& path, std::string& text) {
  std::error_code ec;
  // Directories and missing paths give false, and so does a filesystem error.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // Opening at the end lets tellg give the size; the read then fills the whole buffer or fails.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  std::string data(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(data.data(), size)) return false;
  text = std::move(data);
  return true;
}

bool WriteFileText(const std::string& path, std::string_view text, bool backup, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A symbolic link (a dotfile manager's, say) stays a link: the file it
  // points to is the one replaced.
  fs::path target(path);
  // weakly_canonical follows the whole chain of links. If it fails, the link itself stays the
  // target and rename replaces the link.
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A hidden name beside the target keeps rename within one filesystem; mkstemp fills in the six
  // X's.
  std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    error = ErrnoText(path, errno);
    return false;
  }
  // mkstemp creates 0600: keep the old file's mode, or the usual one under
  // the umask for a new file.
  struct stat old {};
  if (stat(target.c_str(), &old) == 0) {
    fchmod(fd, old.st_mode & 07777);
  } else {
    // umask can only be read by setting it, so it is restored at once; for example 0666 under
    // umask 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  size_t done = 0;
  int err = 0;
  // write may store fewer bytes than asked; the loop resumes where it stopped and retries after
  // EINTR.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is synced before rename, so the new contents are on disk before they replace the old
  // file.
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  // The backup is copied only after the new data is written, and a failed copy abandons the
  // replacement.
  if (err == 0 && backup && fs::exists(target, ec)) {
    fs::copy_file(target, fs::path(target.string() + ".bak"), fs::copy_options::overwrite_existing, ec);
    if (ec) err = ec.value();
  }
  if (err == 0 && rename(tmpl.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    // On any failure the temporary file is removed and the target keeps its old contents.
    unlink(tmpl.c_str());
    error = ErrnoText(path, err);
    return false;
  }
  error.clear();
  return true;
}

}  // namespace norvane
