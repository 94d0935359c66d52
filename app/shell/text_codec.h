// Conversions between our UTF-8 strings and the 8-bit texts of the formats
// that must interoperate with files written under Windows. Windows-1252 is
// the code page of those formats; its five unassigned bytes map to the C1
// controls of the same value, as Windows' own table does, so all 256 byte
// values survive a round trip through UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace norvane {

// Every byte becomes its Windows-1252 character, encoded as UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);

// Each character of utf8 becomes its Windows-1252 byte. Characters that the
// code page cannot hold, and bytes that are not valid UTF-8, become '?'.
// Returns false when anything was replaced.
bool Utf8ToCp1252(std::string_view utf8, std::string& out);

bool IsValidUtf8(std::string_view text);
bool HasHighBytes(std::string_view text);

// A name or path of ours (UTF-8) as the bytes of an 8-bit ("ANSI") field.
// Texts that Windows-1252 holds are stored in it, so files stay readable
// under Windows; any other text keeps its UTF-8 bytes, which DecodeAnsiText
// recognises because they decode as valid UTF-8. A Windows-1252 form that
// would itself read as UTF-8 is stored as UTF-8 too, so every text of ours
// comes back exactly.
std::string EncodeAnsiText(std::string_view utf8);

// The inverse: bytes that are valid UTF-8 and not plain ASCII are UTF-8;
// anything else is Windows-1252.
std::string DecodeAnsiText(std::string_view bytes);

// ASCII-only case folding, for keys, ids, placeholder tokens and file names
// that are compared ignoring case.
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Replaces every occurrence of from (ignoring ASCII case) by to, scanning
// the original text once, so a replacement is never scanned again.
std::string ReplaceAllIgnoreCase(std::string_view text, std::string_view from, std::string_view to);

}  // namespace norvane
