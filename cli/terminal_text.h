// Names shown on a terminal. A name comes from a disc, an image or a
// folder someone else filled, and may hold control characters: an escape
// sequence would set the window title, clear the screen or colour a fake
// verdict, a carriage return would overwrite the line. They are shown
// escaped, as `ls -b` shows them: \n, \r, \t and the like by their C
// names, \e for escape, any other control byte (C0, DEL, the C1 range in
// UTF-8) and any byte that is not UTF-8 in octal (\001, \377). Everything
// else, including every printable Unicode character, stays as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace norvane::cli {

inline std::string TerminalSafe(std::string_view text) {
  auto octal = [](std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + ((c >> 6) & 7));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      if (c >= '\a' && c <= '\r') {
        // \a \b \t \n \v \f \r, in the order of their codes.
        out += '\\';
        out += "abtnvfr"[c - '\a'];
      } else if (c == 0x1B) {
        out += "\\e";
      } else {
        octal(out, c);
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence passes whole when valid and not a C1 control
    // (U+0080..U+009F, which some terminals obey like ESC [).
    uint32_t cp = 0;
    const size_t n = platform::Utf8CharAt(text, i, cp);
    if (n > 0 && cp > 0x9F) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      octal(out, c);
      ++i;
    }
  }
  return out;
}

}  // namespace norvane::cli
