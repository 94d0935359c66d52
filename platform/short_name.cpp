#include "platform/short_name.h"

#include <string>

#include "platform/text.h"

namespace norvane::platform {

namespace {

bool IsShortChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Latin-1 letters lose their accents the way the Windows "best fit" mapping
// to the OEM code page does; anything else outside ASCII becomes "_".
char BestFit(char16_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    if (a >= 'a' && a <= 'z') return static_cast<char>(a - 32);
    return IsShortChar(a) ? a : '_';
  }
  static const char kLatin1[] =
      "AAAAAAACEEEEIIII"   // C0-CF
      "DNOOOOO_OUUUUY_S"   // D0-DF
      "AAAAAAACEEEEIIII"   // E0-EF
      "DNOOOOO_OUUUUY_Y";  // F0-FF
  if (c >= 0xC0 && c <= 0xFF) return kLatin1[c - 0xC0];
  return '_';
}

std::string Clean(std::u16string_view part) {
  std::string out;
  for (const char16_t c : part) {
    if (c == u' ' || c == u'.') continue;      // spaces and dots vanish, as on FAT
    if (c >= 0xDC00 && c <= 0xDFFF) continue;  // second half of a pair: one "_" per character
    out.push_back(BestFit(c));
  }
  return out;
}

}  // namespace

bool IsValidShortName(std::string_view text, TShortNameKind kind) {
  const size_t dot = text.find('.');
  const std::string_view base = text.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos &&
      (kind == TShortNameKind::snkDirectory || ext.empty() || ext.size() > 3))
    return false;
  // "~" only joins the collision suffix, as in the names Windows makes.
  for (const char c : base)
    if (!IsShortChar(c) && c != '~') return false;
  for (const char c : ext)
    if (!IsShortChar(c)) return false;
  return true;
}

std::string TShortNameGenerator::Generate(std::string_view longName, TShortNameKind kind) {
  const std::u16string wide = ToUtf16(longName);
  std::u16string_view basePart = wide, extPart;
  if (kind == TShortNameKind::snkFile) {
    const size_t dot = wide.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) {
      basePart = std::u16string_view(wide).substr(0, dot);
      extPart = std::u16string_view(wide).substr(dot + 1);
    }
  }
  std::string base = Clean(basePart);
  std::string ext = Clean(extPart).substr(0, 3);
  if (base.empty()) base = "_";

  // A name that already is 8.3 once upper-cased keeps its form, as long as
  // nothing else in the directory took it.
  std::string direct = base + (ext.empty() ? "" : "." + ext);
  bool lossless = true;
  for (const char16_t c : wide)
    if (c >= 0x80 || c == u' ') lossless = false;
  if (lossless && kind == TShortNameKind::snkFile) {
    // Only a single dot, not leading, survives as the extension separator.
    size_t dots = 0;
    for (const char16_t c : wide) dots += c == u'.';
    if (dots > 1 || (dots == 1 && extPart.empty())) lossless = false;
  }
  if (lossless && kind == TShortNameKind::snkDirectory && wide.find(u'.') != std::u16string::npos)
    lossless = false;
  if (lossless && IsValidShortName(direct, kind) && used_.insert(direct).second) return direct;

  for (unsigned n = 1; n < 1000000; ++n) {
    const std::string tail = "~" + std::to_string(n);
    std::string candidate = base.substr(0, 8 - tail.size()) + tail;
    if (!ext.empty()) candidate += "." + ext;
    if (used_.insert(candidate).second) return candidate;
  }
  return direct;  // unreachable: a directory never holds a million names
}

}  // namespace norvane::platform
