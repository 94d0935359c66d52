// Every translation the program carries, checked against the English
// catalogue: each id of each English section is there, no text is empty,
// and each text keeps the placeholders, escapes and format tokens of its
// English one (a lost <#filename> would show a message without its file).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/builtin_catalogues.h"
#include "app/shell/ini_catalogue.h"
#include "app/shell/message_catalogue.h"
#include "app/shell/system_language.h"
#include "app/shell/text_codec.h"

namespace norvane {
namespace {

// The tokens a text must keep, each tagged with its kind; placeholders and
// escapes are matched ignoring case, as the program replaces them.
std::multiset<std::string> Tokens(const std::string& text) {
  // A multiset keeps repeats; callers that ignore counts pass the result through AsSet.
  std::multiset<std::string> out;
  // A placeholder runs from "<#" to the next ">" with no "<" or ">" inside, so "<b><#MB></b>"
  // yields only "<#MB>".
  static const std::regex placeholder("<#[^<>]*>");
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
    out.insert("placeholder " + AsciiUpper(it->str()));
  // Only %0D, %0A and %25 count as escapes, with either case of hex digit.
  static const std::regex escape("%(0[dDaA]|25)");
  std::string rest;
  size_t last = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), escape), end; it != end; ++it) {
    out.insert("escape " + AsciiUpper(it->str()));
    // A blank, rather than nothing, keeps the text on both sides of an escape apart: "%%0Ds"
    // becomes "% s", which is no format, whereas joining would give "%s".
    rest += text.substr(last, static_cast<size_t>(it->position()) - last) + ' ';
    last = static_cast<size_t>(it->position() + it->length());
  }
  // The tail after the last escape, or the whole text when there is none.
  rest += text.substr(last);
  // printf-style and Qt-style arguments, looked for once escapes are out.
  static const std::regex format("%[-+#0]*[0-9]*(\\.[0-9]+)?(l|ll|h|z)?[sdiuxXfFgGeEcp]|%[1-9]");
  for (std::sregex_iterator it(rest.begin(), rest.end(), format), end; it != end; ++it)
    out.insert("format " + it->str());
  return out;
}

// Drops repeat counts, so "%0D%0A%0D%0A" in English against a single "%0d%0a" is no fault.
std::set<std::string> AsSet(const std::multiset<std::string>& m) { return {m.begin(), m.end()}; }

// Strips only spaces and tabs from both ends, so "  x\t" gives "x"; an empty or all-blank string
// gives an empty one.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One line per fault; empty when the translation matches English.
std::vector<std::string> TranslationProblems(const TIniCatalogue& english, const TIniCatalogue& language) {
  // Walks only the English sections and ids, so ids or sections only the translation has are never
  // reported.
  std::vector<std::string> problems;
  for (const auto& section : english.Sections()) {
    for (const auto& [id, englishText] : section.Lines) {
      const std::string where = section.Name + "/" + id;
      // A missing section or id reads as empty here and is reported by the blank check below.
      const std::string text = language.Read(section.Name, id);
      if (Trimmed(text).empty()) {
        problems.push_back(where + " missing or empty");
        continue;
      }
      // Compared as sets both ways: "lacks" for a token only English has, "adds" for one only the
      // translation has, so <#valeur> in place of <#value> gives both.
      const auto want = AsSet(Tokens(englishText)), got = AsSet(Tokens(text));
      for (const auto& t : want)
        if (!got.count(t)) problems.push_back(where + " lacks " + t);
      for (const auto& t : got)
        if (!want.count(t)) problems.push_back(where + " adds " + t);
    }
  }
  return problems;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(CatalogueLanguages, EveryTranslationIsBuiltIn) {
  TMessageCatalogue catalogue("/nonexistent/");
  const std::vector<std::string> names = catalogue.BuiltinLanguageNames();
  for (const TLocaleLanguage& l : LocaleLanguages())
    EXPECT_TRUE(std::find(names.begin(), names.end(), l.Language) != names.end())
        << l.Language << " is not built in";
}

TEST(CatalogueLanguages, EveryTranslationHasEachEnglishTextWithItsPlaceholders) {
  TMessageCatalogue catalogue("/nonexistent/");
  const TIniCatalogue& english = catalogue.EnglishCatalogue();
  // An empty English catalogue would let every translation pass with no problems.
  ASSERT_FALSE(english.Empty());
  for (const TBuiltinFile& file : BuiltinCatalogueFiles()) {
    const std::string name = AsciiUpper(file.Name);
    // Upper-cased so the skip holds whatever case the file name has; the reserved catalogue is not
    // a translation of English.
    if (name == "ENGLISH.INI" || name == "LANGUAGERESERVED.INI") continue;
    SCOPED_TRACE(file.Name);
    TIniCatalogue language;
    // The built-in data are unsigned bytes; the view reads them as chars, so LoadFromBytes decodes
    // them as it would a file.
    language.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(file.Data), file.Size));
    const auto problems = TranslationProblems(english, language);
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << Joined(problems);
  }
}

// The check itself, on a small English catalogue and one fault per case.
TEST(CatalogueLanguages, CheckFindsEachKindOfFault) {
  // Covers a bare "%" after <#value>, which is neither escape nor format, a double CR LF, and two
  // printf formats.
  TIniCatalogue english;
  english.LoadFromText(
      "[10]\n1=Erase in progress <#value> %\n"
      "[11]\n6=Adding files/folders (<#filesdirectories>) waiting...\n"
      "75=Too big%0D%0A%0D%0AOverburn?\n90=Size %s of %d\n");
  struct TCase {
    const char* What;
    const char* Translation;
    // One line expected among the problems; a case may report more lines than this one.
    const char* Problem;  // empty: none
  } cases[] = {
      {"complete",
       "[10]\n1=L\u00F6schen <#VALUE> %\n[11]\n6=Hinzuf\u00FCgen (<#filesdirectories>)\n"
       "75=Zu gro\u00DF%0d%0a%0D%0A\u00DCberbrennen?\n90=Gr\u00F6\u00DFe %s von %d\n",
       ""},
      {"an id missing", "[10]\n1=<#value> %\n[11]\n6=(<#filesdirectories>)\n75=%0D%0A\n",
       "11/90 missing or empty"},
      {"a blank text", "[10]\n1=   \n[11]\n6=(<#filesdirectories>)\n75=%0D%0A\n90=%s %d\n",
       "10/1 missing or empty"},
      {"a whole section missing", "[11]\n6=(<#filesdirectories>)\n75=%0D%0A\n90=%s %d\n",
       "10/1 missing or empty"},
      {"a placeholder lost", "[10]\n1=<#value> %\n[11]\n6=Hinzuf\u00FCgen...\n75=%0D%0A\n90=%s %d\n",
       "11/6 lacks placeholder <#FILESDIRECTORIES>"},
      {"a placeholder misspelt", "[10]\n1=<#valeur> %\n[11]\n6=(<#filesdirectories>)\n75=%0D%0A\n90=%s %d\n",
       "10/1 adds placeholder <#VALEUR>"},
      {"a line break lost", "[10]\n1=<#value> %\n[11]\n6=(<#filesdirectories>)\n75=Zu gro\u00DF\n90=%s %d\n",
       "11/75 lacks escape %0D"},
      {"a format token lost", "[10]\n1=<#value> %\n[11]\n6=(<#filesdirectories>)\n75=%0D%0A\n90=%s\n",
       "11/90 lacks format %d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TIniCatalogue language;
    language.LoadFromText(c.Translation);
    const auto problems = TranslationProblems(english, language);
    if (*c.Problem == '\0') {
      EXPECT_TRUE(problems.empty()) << Joined(problems);
    } else {
      // Only the presence of the expected line is required, since one fault can give several
      // lines: a lost "%0D%0A" reports both lacks %0D and lacks %0A.
      EXPECT_TRUE(std::find(problems.begin(), problems.end(), c.Problem) != problems.end())
          << Joined(problems);
    }
  }
}

}  // namespace
}  // namespace norvane
