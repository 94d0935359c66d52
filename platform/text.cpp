/*
 * Converts between UTF-8 and UTF-16 and compares names without regard to case. ToUtf16 decodes
 * well-formed sequences and lets any byte that does not start one stand for the code point of its
 * own value. ToUtf8 replaces unpaired surrogates with U+FFFD, so text sent through ToUtf16 and
 * back may not match its original bytes. All the comparisons go through the per-character
 * FoldCase, and CompareCollated breaks ties with the raw code units.
 */
#include "platform/text.h"

#include <algorithm>

namespace norvane::platform {

std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = b0;
    size_t len = 1;
    if (b0 >= 0x80) {
      size_t need = 0;
      char32_t min = 0;
      if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
      } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
      } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
      }
      bool ok = need > 0;
      for (size_t k = 1; ok && k <= need; ++k) {
        // A sequence cut short by the end of the text fails, so its lead byte is taken alone and
        // the following bytes are decoded afresh.
        if (i + k >= s.size()) {
          ok = false;
          break;
        }
        const auto bk = static_cast<unsigned char>(s[i + k]);
        if ((bk & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (bk & 0x3F);
      }
      // Rejects overlong forms (C0 80 decodes to 0, below the minimum of 80h), values past
      // U+10FFFF and surrogate code points.
      if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
      if (ok) {
        len = need + 1;
      } else {
        cp = b0;  // a stray byte keeps its Latin-1 value
        len = 1;
      }
    }
    // Code points above the BMP become a surrogate pair: U+1F600 minus 10000h is F600, which gives
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // Latin-1 capitals C0-DE lie 32 below their small letters; D7, the multiplication sign, is
  // excluded.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  // In these ranges each capital sits at an even code point with its small letter one above, so
  // setting the low bit folds it. In 139-148 and 179-17E the capitals are odd and pair with the
  // next value.
  if (c >= 0x100 && c <= 0x137) return static_cast<char16_t>(c | 1);
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  if (c >= 0x14A && c <= 0x177) return static_cast<char16_t>(c | 1);
  // Y with diaeresis folds into Latin-1 at FF.
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  // Cyrillic 400-40F fold 80 higher, to 450-45F.
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

int CompareCollated(std::u16string_view a, std::u16string_view b) {
  const int folded = CompareNoCase(a, b);
  if (folded != 0) return folded;
  // Names that are equal without case are ordered by raw code units, so "A" sorts before "a" and
  // only identical names give 0.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

size_t Utf8CharAt(std::string_view text, size_t at, uint32_t& codePoint) {
  if (at >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[at]);
  size_t n = 0;
  uint32_t min = 0;
  if (c < 0x80) {
    codePoint = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 1, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, min = 0x10000;
  } else {
    return 0;
  }
  // All n continuation bytes must lie inside the text.
  if (at + n >= text.size()) return 0;
  // The lead byte keeps 5, 4 or 3 payload bits for the 2-, 3- and 4-byte forms, that is 3Fh
  // shifted right by n.
  uint32_t cp = c & (0x3Fu >> n);
  for (size_t k = 1; k <= n; ++k) {
    const auto d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  codePoint = cp;
  return n + 1;
}

std::string CutUtf8(std::string_view utf8, size_t maxBytes) {
  if (utf8.size() <= maxBytes) return std::string(utf8);
  size_t cut = maxBytes;
  // Step back over continuation bytes so the cut lands on a character start.
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return std::string(utf8.substr(0, cut));
}

}  // namespace norvane::platform
