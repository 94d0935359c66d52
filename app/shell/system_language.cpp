/*
 * Maps a locale name to one of the program's built-in language names, and a language name to the
 * suffix Qt uses for its own translation files, both through one table of nine pairs.
 * LanguageForLocale drops codeset and modifier, lowercases, splits at the first '_' or '-', and
 * handles Chinese and Portuguese before the table lookup. MessagesLocaleName reads the locale from
 * the environment.
 */
#include "app/shell/system_language.h"

#include <cstdlib>

#include "app/shell/text_codec.h"

namespace norvane {

namespace {

constexpr TLocaleLanguage kLanguages[] = {
    {"GERMAN", "de"},  {"FRENCH", "fr"},           {"SPANISH", "es"},
    {"ITALIAN", "it"}, {"PORTUGUESE-BR", "pt_BR"}, {"POLISH", "pl"},
    {"RUSSIAN", "ru"}, {"JAPANESE", "ja"},         {"CHINESE-SIMPLIFIED", "zh_CN"},
};

}  // namespace

std::span<const TLocaleLanguage> LocaleLanguages() { return kLanguages; }

std::string LanguageForLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]; BCP 47 uses "-" and may put
  // a script between language and territory.
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::string name = AsciiLower(locale);
  const size_t sep = name.find_first_of("_-");
  const std::string language = name.substr(0, sep);
  std::string rest = sep == std::string::npos ? std::string() : name.substr(sep + 1);
  for (char& ch : rest) ch = ch == '-' ? '_' : ch;
  // Example: "zh-Hant-TW" gives language "zh" and rest "hant_tw", which is not "cn" or "sg" and
  // does not start with "hans", so the result is ENGLISH.
  if (language == "zh") {
    // Only the regions that write simplified characters, or the script
    // named outright; Taiwan and Hong Kong read traditional ones.
    const bool simplified = rest == "cn" || rest == "sg" || rest.rfind("hans", 0) == 0;
    return simplified ? "CHINESE-SIMPLIFIED" : "ENGLISH";
  }
  if (language == "pt") return "PORTUGUESE-BR";
  for (const auto& l : kLanguages) {
    const std::string_view qt = l.QtLocale;
    // Only the two-letter suffixes can match here; "pt_BR" and "zh_CN" are handled above.
    if (qt.size() == 2 && language == qt) return l.Language;
  }
  return "ENGLISH";
}

std::string MessagesLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string QtLocaleOfLanguage(std::string_view language) {
  for (const auto& l : kLanguages) {
    if (EqualsIgnoreCase(language, l.Language)) return l.QtLocale;
  }
  return {};
}

}  // namespace norvane
