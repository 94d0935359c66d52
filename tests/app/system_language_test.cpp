/*
 * Checks that LanguageForLocale maps locale strings to translation names and that
 * MessagesLocaleName takes LC_ALL, then LC_MESSAGES, then LANG. Region, encoding, modifier, letter
 * case and the dash form do not change the result. Every Portuguese locale maps to PORTUGUESE-BR,
 * and only mainland, Singapore or Hans Chinese maps to the simplified translation; anything else
 * gives ENGLISH.
 */
#include "app/shell/system_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace norvane {
namespace {

TEST(SystemLanguage, LocalePicksTheTranslation) {
  const struct {
    const char* Locale;
    const char* Language;
  } cases[] = {
      {"de_DE.UTF-8", "GERMAN"},
      {"de_AT", "GERMAN"},
      {"fr_CA.UTF-8", "FRENCH"},
      {"es_MX.utf8", "SPANISH"},
      {"it_IT@euro", "ITALIAN"},
      {"pt_BR.UTF-8", "PORTUGUESE-BR"},
      {"pt_PT.UTF-8", "PORTUGUESE-BR"},
      {"pt", "PORTUGUESE-BR"},
      {"pl_PL.UTF-8", "POLISH"},
      {"ru_RU.KOI8-R", "RUSSIAN"},
      {"ja_JP.eucJP", "JAPANESE"},
      {"zh_CN.GB18030", "CHINESE-SIMPLIFIED"},
      {"zh_SG.UTF-8", "CHINESE-SIMPLIFIED"},
      {"zh-Hans-CN", "CHINESE-SIMPLIFIED"},
      {"zh_Hans", "CHINESE-SIMPLIFIED"},
      {"zh_TW.UTF-8", "ENGLISH"},  // traditional characters: none carried
      {"zh_HK", "ENGLISH"},
      {"DE_de.UTF-8", "GERMAN"},
      {"en_GB.UTF-8", "ENGLISH"},
      {"nl_NL.UTF-8", "ENGLISH"},
      {"C", "ENGLISH"},
      {"C.UTF-8", "ENGLISH"},
      {"POSIX", "ENGLISH"},
      {"", "ENGLISH"},
      {"dee_DE", "ENGLISH"},  // a language code that only begins like one
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageForLocale(c.Locale), c.Language) << c.Locale;
}

TEST(SystemLanguage, MessagesLocaleFollowsThePosixOrder) {
  const struct {
    const char *All, *Messages, *Lang, *Expected;
  } cases[] = {
      {"fr_FR.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"},
      {"", "de_DE.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"},
      {nullptr, nullptr, "ru_RU.UTF-8", "ru_RU.UTF-8"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const char* values[] = {c.All, c.Messages, c.Lang};
    // Each variable is set or unset so every case starts from a known environment; an empty LC_ALL
    // is skipped just like an unset one (second case).
    for (int i = 0; i < 3; ++i) {
      if (values[i])
        ::setenv(names[i], values[i], 1);
      else
        ::unsetenv(names[i]);
    }
    // With all three unset the result is an empty string.
    EXPECT_EQ(MessagesLocaleName(), c.Expected);
  }
}

}  // namespace
}  // namespace norvane
