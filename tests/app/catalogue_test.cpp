#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "app/shell/builtin_catalogues.h"
#include "app/shell/ini_catalogue.h"
#include "app/shell/message_catalogue.h"
#include "app/shell/text_codec.h"
#include "tests/app/temp_dir.h"

namespace norvane {
namespace {

using namespace std::string_literals;

TEST(Catalogue, EscapesDecodeInOrderIgnoringCase) {
  struct TCase {
    const char* In;
    const char* Out;
  } cases[] = {
      {"A%0D%0AB", "A\r\nB"},       {"100%25", "100%"}, {"A%0d%0aB", "A\r\nB"},
      {"no escapes", "no escapes"}, {"%250A", "%0A"},   {"50% off", "50% off"},
  };
  for (const auto& c : cases) EXPECT_EQ(TMessageCatalogue::DecodeMessageEscapes(c.In), c.Out) << c.In;
}

class CatalogueFolder : public ::testing::Test {
 protected:
  test::TTempDir Dir;
  TMessageCatalogue Catalogue{Dir.Folder()};
};

TEST_F(CatalogueFolder, LooksUpBuiltInTextsAndFallsBackToSectionDashId) {
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "Ready");
  EXPECT_EQ(Catalogue.GetMessageText(11, 999), "11-999");
  EXPECT_EQ(Catalogue.GetMessageText(0, 0), "Norvane DVD Burning ");  // reserved catalogue
  EXPECT_EQ(Catalogue.GetMessageText(0, 9), "0-9");
  EXPECT_EQ(Catalogue.GetMessageText(17, 23), "Sessions found!!!\r\n\r\nContinue without importing session?");
  EXPECT_EQ(Catalogue.GetMessageText(3, 104), "Differences file saved on: ");
}

TEST_F(CatalogueFolder, PlaceholdersReplaceIgnoringCaseInListOrder) {
  // 11/30 holds <#files> and <#directories>.
  TPlaceholderList list;
  list.Add("<#FILES>", "3").Add("<#directories>", "<#files>");
  EXPECT_EQ(Catalogue.GetMessageTextParams(11, 30, list),
            "Verify in progress files = 3 - folders = <#files>");
  // A later line replaces what an earlier value brought in.
  TPlaceholderList chained;
  chained.Add("<#directories>", "<#files>").Add("<#files>", "7");
  EXPECT_EQ(Catalogue.GetMessageTextParams(11, 30, chained), "Verify in progress files = 7 - folders = 7");
  // Everything after the first "=" is the value; values are not escape-decoded.
  TPlaceholderList eq;
  eq.AddLine("<#file>=a=b.iso");
  EXPECT_EQ(Catalogue.GetMessageTextParams(11, 63, eq), "Starting burn ISO Image file : a=b.iso");
  TPlaceholderList raw;
  raw.AddLine("<#file>=x%0Dy");
  EXPECT_EQ(Catalogue.GetMessageTextParams(11, 63, raw), "Starting burn ISO Image file : x%0Dy");
  // Tokens the list does not mention stay.
  EXPECT_EQ(Catalogue.GetMessageTextParams(11, 26, {{"<#speed>", "8"}}),
            "Starting data burn on <#medium> at 8 X");
  EXPECT_EQ(Catalogue.GetNameMessageText(1, 1, "README"), "Name \"README\" already exists!!!");
}

TEST_F(CatalogueFolder, LanguageFileOverridesEnglishAndMissingTextsFallBack) {
  Dir.Write("GERMAN.ini", "//comment\r\n[11]\r\n0=Bereit\r\n5=\r\n// 6=no\r\n[10]\r\n0=Fertig  \r\n");
  std::vector<std::string> calls;
  TLanguageHooks hooks{[&] { calls.push_back("save"); },
                       [&](const std::string& path) { calls.push_back("store " + path); },
                       [&] { calls.push_back("apply"); }};
  EXPECT_TRUE(Catalogue.SetLanguage("german", true, hooks));
  EXPECT_EQ(Catalogue.LanguageName(), "GERMAN");
  EXPECT_EQ(calls, (std::vector<std::string>{"save", "store " + Dir.Folder() + "GERMAN.ini", "apply"}));
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "Bereit");
  EXPECT_EQ(Catalogue.GetMessageText(10, 0), "Fertig  ");     // trailing blanks stay
  EXPECT_EQ(Catalogue.GetMessageText(11, 5), "No files!!!");  // empty text counts as missing
  EXPECT_EQ(Catalogue.GetMessageText(11, 6), "Adding files/folders (<#filesdirectories>) waiting...");
  // ENGLISH.INI is the built-in catalogue, comments kept, CR LF lines.
  const std::string english = Dir.Read("ENGLISH.INI");
  EXPECT_NE(english.find("[11]\r\n//log messages\r\n0=Ready\r\n"), std::string::npos);
  for (size_t i = english.find('\n'); i != std::string::npos; i = english.find('\n', i + 1)) {
    ASSERT_TRUE(i > 0 && english[i - 1] == '\r') << "bare line feed at " << i;
  }
  TIniCatalogue reread;
  reread.LoadFromBytes(english);
  EXPECT_EQ(reread.ToText(), Catalogue.EnglishCatalogue().ToText());

  // A language whose file is gone keeps the current one.
  EXPECT_TRUE(Catalogue.SetLanguage("FRENCH", false, {}));
  EXPECT_EQ(Catalogue.LanguageName(), "GERMAN");
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "Bereit");
  std::string stored;
  EXPECT_TRUE(Catalogue.SetLanguage("English", false, {{}, [&](const std::string& p) { stored = p; }, {}}));
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "Ready");
  EXPECT_EQ(stored, Dir.Folder() + "ENGLISH.INI");  // the file as written, in its case
}

TEST_F(CatalogueFolder, LanguageFilesInEitherEncodingAndAnyLineEnd) {
  Dir.Write("latin.ini",
            "[11]\r0=Pr\xEAt\n1=Stra\xDF"
            "e\r\n");  // Windows-1252, lower-case file name
  Dir.Write("cyr.INI",
            "\xEF\xBB\xBF[11]\n0=\xD0\x93\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBE\n");  // UTF-8 with BOM
  ASSERT_TRUE(Catalogue.SetLanguage("LATIN", false, {}));
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "Pr\u00EAt");
  EXPECT_EQ(Catalogue.GetMessageText(11, 1), "Stra\u00DFe");
  ASSERT_TRUE(Catalogue.SetLanguage("cyr", false, {}));
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "\u0413\u043E\u0442\u043E\u0432\u043E");
  EXPECT_EQ(Catalogue.LanguageFileNames(), (std::vector<std::string>{"CYR", "ENGLISH", "LATIN"}));
}

TEST_F(CatalogueFolder, JunkAndHugeLanguageFilesAreHandledCleanly) {
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) % 256);
  Dir.Write("JUNK.ini", junk + "\n[11]\n0=ok\n" + std::string(1 << 20, 'x') + "\n");
  EXPECT_TRUE(Catalogue.SetLanguage("JUNK", false, {}));
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "ok");

  Dir.Write("HUGE.ini", "[11]\n0=big\n" + std::string(TIniCatalogue::kMaxFileSize, 'y'));
  EXPECT_FALSE(Catalogue.SetLanguage("HUGE", false, {}));
  EXPECT_EQ(Catalogue.LanguageName(), "ENGLISH");
  EXPECT_EQ(Catalogue.GetMessageText(11, 0), "Ready");
}

TEST_F(CatalogueFolder, BuiltInCataloguesAreWrittenForFirstStart) {
  const std::vector<std::string> names = Catalogue.BuiltinLanguageNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "ENGLISH"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "LANGUAGERESERVED"), names.end());
  EXPECT_TRUE(Catalogue.WriteBuiltinCatalogues());
  for (const auto& name : names) EXPECT_TRUE(std::filesystem::exists(Dir.File(name + ".INI"))) << name;
  EXPECT_TRUE(std::filesystem::exists(Dir.File("LANGUAGERESERVED.INI")));
  // Texts that fit Windows-1252 are written in it: "N°" is one byte B0.
  EXPECT_NE(Dir.Read("ENGLISH.INI").find("22=Import files from session N\xB0 <#session_number>\r\n"),
            std::string::npos);
  TMessageCatalogue readOnly("/proc/norvane-no-such-folder/");
  EXPECT_FALSE(readOnly.WriteBuiltinCatalogues());
}

// Translations carried by the program, written to the languages folder at
// first start and read back from there: texts outside Windows-1252 stay
// UTF-8 on disk and come back exactly, never as '?'.
TEST(CatalogueBuiltIn, NonLatinTranslationsRoundTripThroughTheLanguagesFolder) {
  const std::string russian =
      "[8]\n0=\u0424\u0430\u0439\u043B\n[11]\n0=\u0413\u043E\u0442\u043E\u0432\u043E\n"
      "6=\u0414\u043E\u0431\u0430\u0432\u043B\u0435\u043D\u0438\u0435 "
      "(<#filesdirectories>) \u2026\n";
  // Japanese with a character Windows-1252 has (the e acute), so the file
  // is neither all ASCII nor all outside the code page.
  const std::string japanese =
      "\xEF\xBB\xBF[8]\r\n0=\u30D5\u30A1\u30A4\u30EB(&F)\r\n[11]\r\n"
      "0=\u6E96\u5099\u5B8C\u4E86 caf\u00E9\r\n";
  const std::string french = "[8]\n0=Fichier\n[11]\n0=Pr\u00EAt \u2026 \u00AB ok \u00BB\n";
  std::vector<TBuiltinFile> files;
  for (const TBuiltinFile& f : BuiltinCatalogueFiles()) files.push_back(f);
  auto add = [&files](const char* name, const std::string& text) {
    files.push_back({name, reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  };
  add("russian.ini", russian);
  add("japanese.ini", japanese);
  add("french.ini", french);
  test::TTempDir dir;
  TMessageCatalogue c(dir.Folder(), files);
  const std::vector<std::string> names = c.BuiltinLanguageNames();
  for (const char* name : {"FRENCH", "JAPANESE", "RUSSIAN"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  ASSERT_TRUE(c.WriteBuiltinCatalogues());

  const std::string russianDisk = dir.Read("RUSSIAN.INI");
  EXPECT_NE(russianDisk.find("0=\u0413\u043E\u0442\u043E\u0432\u043E\r\n"), std::string::npos);
  EXPECT_EQ(russianDisk.find('?'), std::string::npos);
  EXPECT_EQ(dir.Read("JAPANESE.INI").find('?'), std::string::npos);
  // Text that fits stays in the code page Windows programs read: "\u00EA" is EA, "\u2026" is 85.
  EXPECT_NE(dir.Read("FRENCH.INI").find("0=Pr\xEAt \x85 \xAB ok \xBB\r\n"), std::string::npos);

  const struct {
    const char* Language;
    const char* File;   // section 8 id 0
    const char* Ready;  // section 11 id 0
  } cases[] = {
      {"russian", "\u0424\u0430\u0439\u043B", "\u0413\u043E\u0442\u043E\u0432\u043E"},
      {"JAPANESE", "\u30D5\u30A1\u30A4\u30EB(&F)", "\u6E96\u5099\u5B8C\u4E86 caf\u00E9"},
      {"French", "Fichier", "Pr\u00EAt \u2026 \u00AB ok \u00BB"},
  };
  for (const auto& l : cases) {
    SCOPED_TRACE(l.Language);
    ASSERT_TRUE(c.SetLanguage(l.Language, false, {}));
    EXPECT_EQ(c.GetMessageText(8, 0), l.File);
    EXPECT_EQ(c.GetMessageText(11, 0), l.Ready);
  }
  ASSERT_TRUE(c.SetLanguage("RUSSIAN", false, {}));
  EXPECT_EQ(c.GetMessageTextParams(11, 6, {{"<#filesdirectories>", "3"}}),
            "\u0414\u043E\u0431\u0430\u0432\u043B\u0435\u043D\u0438\u0435 (3) \u2026");

  // A catalogue saved again (an edited translation) keeps its text too.
  TIniCatalogue edited;
  edited.LoadFromText(japanese);
  std::string error;
  ASSERT_TRUE(edited.SaveToFile(dir.File("EDITED.ini"), error)) << error;
  TIniCatalogue reread;
  ASSERT_TRUE(reread.LoadFromFile(dir.File("EDITED.ini"), error)) << error;
  EXPECT_EQ(reread.Read("11", "0"), "\u6E96\u5099\u5B8C\u4E86 caf\u00E9");
}

// Each translation shipped with the program, read back the way a user gets
// it (written to the languages folder at first start, then chosen), must
// give a text for every English message, with the same placeholders, escapes
// and markup, so that no message falls back to English or loses a value.
// Ids that English lacks do no harm, and a mistyped id shows here as the
// missing one.
TEST_F(CatalogueFolder, EveryBuiltInTranslationCoversTheEnglishCatalogue) {
  const auto tokens = [](const std::string& text) {
    static const std::regex token(R"(<#[^>]*>|%[0-9A-Fa-f]{2}|</?[A-Za-z][^>]*>)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it)
      found.push_back(it->str());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> names = Catalogue.BuiltinLanguageNames();
  for (const char* shipped : {"POLISH", "RUSSIAN", "JAPANESE", "CHINESE-SIMPLIFIED"}) {
    EXPECT_TRUE(std::find(names.begin(), names.end(), shipped) != names.end())
        << shipped << " is not built in";
  }
  ASSERT_TRUE(Catalogue.WriteBuiltinCatalogues());
  const TIniCatalogue& english = Catalogue.EnglishCatalogue();
  for (const auto& name : names) {
    if (name == "ENGLISH") continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(Catalogue.SetLanguage(name, false, {}));
    ASSERT_EQ(Catalogue.LanguageName(), name);
    const TIniCatalogue& language = Catalogue.LanguageCatalogue();

    // The file on disk reads back exactly as the one built in.
    for (const auto& file : BuiltinCatalogueFiles()) {
      if (AsciiUpper(file.Name) != name + ".INI") continue;
      TIniCatalogue builtin;
      builtin.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(file.Data), file.Size));
      EXPECT_EQ(language.ToText(), builtin.ToText());
    }

    for (const auto& section : english.Sections()) {
      for (const auto& [id, englishText] : section.Lines) {
        const std::string text = language.Read(section.Name, id);
        const std::string where = "[" + section.Name + "] " + id + "=" + text;
        EXPECT_NE(text.find_first_not_of(" \t"), std::string::npos) << where;
        EXPECT_EQ(tokens(text), tokens(englishText)) << where;
        EXPECT_EQ(text.ends_with(' '), englishText.ends_with(' ')) << where;
      }
    }
  }
}

TEST_F(CatalogueFolder, TranslationCheckListsBlankTexts) {
  TIniCatalogue german;
  german.LoadFromText(
      "[13]\n0=Herunterfahren\n1=  \n2=Sekunden\n3=Jetzt\n4=Schlie\u00DFen\n"
      "[14]\n0=Modus\n1=Daten\n2=Audio-CD\n3=Abbrechen\n");
  const std::string diff = Catalogue.TranslationDifferences(german);
  EXPECT_NE(diff.find("[13]\r\n1=Shutdown in\r\n\r\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("Section [14] OK\r\n\r\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("[12]\r\n0=Burn in progress\r\n1=Drive buffer\r\n"), std::string::npos) << diff;

  Dir.Write("GERMAN.ini", "[14]\r\n0=Modus\r\n");
  std::string error;
  const std::string path = Catalogue.CheckTranslation("german", error);
  EXPECT_EQ(path, Dir.Folder() + "Differences_GERMAN.txt") << error;
  EXPECT_NE(Dir.Read("Differences_GERMAN.txt").find("[11]\r\n0=Ready\r\n"), std::string::npos);
  EXPECT_TRUE(Catalogue.CheckTranslation("KLINGON", error).empty());
}

}  // namespace
}  // namespace norvane
