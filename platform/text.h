// Text conversions the engine needs between the file system's UTF-8 names
// and the UTF-16 names written on disc (Joliet, UDF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::platform {

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 (Linux names are arbitrary
// bytes) become the code point of the same value, as Windows-1252/Latin-1
// would show them, so no name is dropped.
std::u16string ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view utf16);

// Simple case folding for case-insensitive name comparison: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals map to their small letters.
char16_t FoldCase(char16_t c);
std::u16string FoldCase(std::u16string_view text);

// Case-insensitive comparison: <0, 0, >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// Collation used to order names the way a locale-aware comparison does:
// case-insensitive first, then case-sensitive so that distinct names never
// compare equal.
int CompareCollated(std::u16string_view a, std::u16string_view b);

// The length in bytes (1 to 4) of the well-formed UTF-8 character that
// starts at `at`, with its code point; 0 when the bytes there are not one
// (a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate or a value past U+10FFFF).
size_t Utf8CharAt(std::string_view text, size_t at, uint32_t& codePoint);

// Cuts UTF-8 text to at most maxBytes bytes without splitting a character.
std::string CutUtf8(std::string_view utf8, size_t maxBytes);

}  // namespace norvane::platform
