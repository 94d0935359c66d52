/*
 * Converts between Windows-1252 bytes and UTF-8, and provides case helpers that act on ASCII
 * letters only. Bytes below 0x80 and from 0xA0 upward map to the same code point; only 0x80..0x9F
 * go through the table. Cp1252ToUtf8 cannot fail, while Utf8ToCp1252 puts '?' for anything it
 * cannot map and reports whether the result is exact. EncodeAnsiText and DecodeAnsiText combine
 * both with IsValidUtf8 to decide which form a text takes.
 */
#include "app/shell/text_codec.h"

#include <array>
#include <cstdint>

namespace norvane {

namespace {

// Windows-1252 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// keep their C1 code points.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Cp1252Char(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F) return kHighControls[b - 0x80];
  return b;
}

// -1 when the code point has no Windows-1252 byte.
int Cp1252Byte(char32_t c) {
  // Example: U+00E9 is byte 0xE9 directly; U+20AC is found at table index 0, giving byte 0x80;
  // U+0100 falls in neither range and gives -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Example: U+00E9 becomes 0xC3 0xA9, that is 0xC0 | 0x03 and 0x80 | 0x29.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 sequence at pos (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns its length, 0 when invalid.
size_t DecodeUtf8(std::string_view s, size_t pos, char32_t& c) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid and is never read past.
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // The per-length minimum rejects overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return len;
}

char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Each high byte grows to two or three bytes; the reserve allows a quarter more than the input.
  out.reserve(bytes.size() + bytes.size() / 4);
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII are copied whole.
    size_t run = pos;
    while (run < bytes.size() && static_cast<uint8_t>(bytes[run]) < 0x80) ++run;
    out.append(bytes.data() + pos, run - pos);
    if (run == bytes.size()) break;
    AppendUtf8(out, Cp1252Char(static_cast<uint8_t>(bytes[run])));
    pos = run + 1;
  }
  return out;
}

bool Utf8ToCp1252(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  bool exact = true;
  size_t pos = 0;
  while (pos < utf8.size()) {
    if (static_cast<uint8_t>(utf8[pos]) < 0x80) {
      out += utf8[pos++];
      continue;
    }
    char32_t c = 0;
    const size_t len = DecodeUtf8(utf8, pos, c);
    if (len == 0) {
      // An invalid lead byte is replaced and skipped alone, so decoding resumes at the very next
      // byte.
      out += '?';
      exact = false;
      ++pos;
      continue;
    }
    const int b = Cp1252Byte(c);
    if (b < 0) {
      out += '?';
      exact = false;
    } else {
      out += static_cast<char>(b);
    }
    pos += len;
  }
  return exact;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c = 0;
    const size_t len = DecodeUtf8(text, pos, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

bool HasHighBytes(std::string_view text) {
  for (char ch : text) {
    if (static_cast<uint8_t>(ch) >= 0x80) return true;
  }
  return false;
}

std::string EncodeAnsiText(std::string_view utf8) {
  if (!HasHighBytes(utf8)) return std::string(utf8);
  std::string ansi;
  // The last test rejects results that DecodeAnsiText would take for UTF-8 and leave unconverted,
  // which would break the round trip.
  if (IsValidUtf8(utf8) && Utf8ToCp1252(utf8, ansi) && !IsValidUtf8(ansi)) return ansi;
  // Not representable, or its Windows-1252 bytes would read back as UTF-8
  // (or the text is not UTF-8 at all): keep the bytes as they are.
  return std::string(utf8);
}

std::string DecodeAnsiText(std::string_view bytes) {
  // Text that is already valid UTF-8 is returned as it is; only text that fails as UTF-8 is read
  // as Windows-1252.
  if (!HasHighBytes(bytes) || IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldUpper(c);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = FoldLower(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  }
  return true;
}

std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
  // The search runs on upper-cased copies of the same length, so match positions also index the
  // original text.
  if (from.empty() || text.size() < from.size()) return std::string(text);
  const std::string upperText = AsciiUpper(text);
  const std::string upperFrom = AsciiUpper(from);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = upperText.find(upperFrom, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search resumes after each match, so inserted text is never rescanned and overlapping
    // matches are not found.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace norvane
