// Which built-in language suits the user's locale, and which of Qt's own
// translations belongs to each built-in language.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace norvane {

struct TLocaleLanguage {
  const char* Language;  // catalogue name, capitals ("PORTUGUESE-BR")
  const char* QtLocale;  // suffix of Qt's translation files ("pt_BR")
};

// The translations the program carries besides English.
std::span<const TLocaleLanguage> LocaleLanguages();

// The language for a POSIX locale name ("de_DE.UTF-8", "pt_BR", "zh_CN.GB18030",
// "sr_RS@latin", BCP 47 forms such as "zh-Hans-CN" too). "ENGLISH" for every
// locale without a translation, "C" and "POSIX" included.
std::string LanguageForLocale(std::string_view locale);

// The locale that names the language of messages: LC_ALL, else LC_MESSAGES,
// else LANG, the first that is set and not empty; empty when none is.
std::string MessagesLocaleName();

// Qt's suffix for a catalogue language ("GERMAN" -> "de"); empty for
// English and for languages the program does not carry.
std::string QtLocaleOfLanguage(std::string_view language);

}  // namespace norvane
