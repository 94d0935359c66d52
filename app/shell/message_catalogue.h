// Message catalogues: every text the user sees is looked up by section and
// id. Three catalogues live in memory: the reserved one (section 0) and the
// English one, both built into the program, and the chosen language's file
// from the languages folder (empty while the language is English).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/builtin_catalogues.h"
#include "app/shell/ini_catalogue.h"

namespace norvane {

// A message by section and id.
struct TMessageId {
  int Section;
  int Id;
};

// Messages that report damaged or unwritable files of ours.
inline constexpr TMessageId kMsgSettingsDamaged{11, 101};    // <#file>, <#error>
inline constexpr TMessageId kMsgProjectLoadFailed{11, 102};  // <#file>, <#error>
inline constexpr TMessageId kMsgProjectSaveFailed{11, 103};  // <#file>, <#error>
// Commands handed over by a second start that cannot be carried out.
inline constexpr TMessageId kMsgPathNotFound{11, 115};    // <#file>
inline constexpr TMessageId kMsgCommandRefused{11, 116};  // <#command>
inline constexpr TMessageId kMsgJobRunning{11, 117};
inline constexpr TMessageId kMsgNotAListFile{11, 118};  // <#file>
// Track-at-once with a pause setting other than the drive's own 2 s.
inline constexpr TMessageId kMsgTaoPauseNotApplied{11, 119};
inline constexpr TMessageId kMsgCdTextWarning{11, 156};   // <#warning>
inline constexpr TMessageId kMsgCatalogInvalid{11, 157};  // <#value>
inline constexpr TMessageId kMsgIsrcInvalid{11, 158};     // <#value>, <#filename>
inline constexpr TMessageId kMsgDiscTextDiscAtOnceOnly{11, 159};
// Where the program keeps its files: settings of an older version moved out
// of the program's folder, and portable mode.
inline constexpr TMessageId kMsgSettingsMoved{11, 215};     // <#from>, <#to>
inline constexpr TMessageId kMsgLanguagesMoved{11, 216};    // <#from>, <#to>
inline constexpr TMessageId kMsgFolderMoveFailed{11, 217};  // <#from>, <#to>, <#error>
inline constexpr TMessageId kMsgPortableMode{11, 218};      // <#folder>

// Placeholder lines: a complete token ("<#filename>") and its value.
class TPlaceholderList {
 public:
  TPlaceholderList() = default;
  TPlaceholderList(std::initializer_list<std::pair<std::string, std::string>> items) : Items_(items) {}

  TPlaceholderList& Add(std::string_view token, std::string_view value) {
    Items_.emplace_back(std::string(token), std::string(value));
    return *this;
  }
  // A line "token=value"; the value is everything after the first "=".
  TPlaceholderList& AddLine(std::string_view line);
  const std::vector<std::pair<std::string, std::string>>& Items() const { return Items_; }

 private:
  std::vector<std::pair<std::string, std::string>> Items_;
};

// What SetLanguage asks of its owner: saving every setting, storing the
// language file's path for other programs ("CurrentLanguage"), and
// re-captioning the windows. Any of them may be empty.
struct TLanguageHooks {
  std::function<void()> SaveSettings;
  std::function<void(const std::string& languageFilePath)> StoreCurrentLanguage;
  std::function<void()> ApplyLanguageTexts;
};

class TMessageCatalogue {
 public:
  static constexpr const char* kEnglish = "ENGLISH";

  // languagesFolder ends with a separator; it is where "ENGLISH.INI" is
  // written and language files are looked for. builtIn is the set of
  // catalogue files the program carries (the embedded ones unless given).
  explicit TMessageCatalogue(std::string languagesFolder,
                             std::span<const TBuiltinFile> builtIn = BuiltinCatalogueFiles());

  // The text, escapes decoded. Never fails: a message that no catalogue has
  // gives section, "-" and id ("11-200").
  std::string GetMessageText(std::string_view section, std::string_view id) const;
  std::string GetMessageText(int section, int id) const;
  std::string GetMessageText(TMessageId m) const { return GetMessageText(m.Section, m.Id); }
  // GetMessageText, then each placeholder line in list order replaces every
  // occurrence of its token (ignoring case) by its value. Values are not
  // escape-decoded; a value holding a later token is replaced in turn.
  std::string GetMessageTextParams(int section, int id, const TPlaceholderList& list) const;
  std::string GetMessageTextParams(TMessageId m, const TPlaceholderList& list) const {
    return GetMessageTextParams(m.Section, m.Id, list);
  }
  // Messages 1/0 and 1/1: every "<#value>" becomes the name.
  std::string GetNameMessageText(int section, int id, std::string_view name) const;

  // "%0D" -> CR, "%0A" -> LF, "%25" -> "%", in that order, ignoring case.
  static std::string DecodeMessageEscapes(std::string_view text);

  // Loads the language (upper-cased) from the languages folder. A language
  // whose file is missing (or an empty name) leaves the current one in force; a file that
  // cannot be read falls back to English. Always writes "ENGLISH.INI" from
  // the built-in catalogue first (failures ignored). save asks SaveSettings
  // after the language changed. Returns false when it fell back to English.
  bool SetLanguage(std::string_view language, bool save, const TLanguageHooks& hooks);

  const std::string& LanguageName() const { return LanguageName_; }
  const std::string& LanguagesFolder() const { return LanguagesFolder_; }
  // The language's file: the existing one in whatever case, else
  // LanguagesFolder + LanguageName + ".ini".
  std::string LanguageFilePath() const;
  // The existing file of a language, found ignoring case ("GERMAN.INI" and
  // "german.ini" both serve GERMAN); empty when there is none.
  std::string FindLanguageFile(std::string_view language) const;

  // Names (capitals, no extension, sorted) of the built-in catalogues that
  // a user can choose: every built-in ".INI" but "LANGUAGERESERVED.INI".
  std::vector<std::string> BuiltinLanguageNames() const;
  // Writes every built-in catalogue to the languages folder as its name in
  // capitals, comments included, with CR LF lines and in Windows-1252 where
  // the texts fit; returns whether the last write succeeded.
  bool WriteBuiltinCatalogues() const;
  // Writes the built-in English catalogue to LanguagesFolder + "ENGLISH.INI"
  // in the same form, so translators get its comments too.
  bool WriteEnglishFile() const;
  // Names (capitals, no extension, sorted) of the ".ini" files in the
  // languages folder.
  std::vector<std::string> LanguageFileNames() const;

  // Lists, per English section, the ids whose text is blank in the
  // language's file, and writes the list as "Differences_<language>.txt" in
  // the languages folder. Returns the file's path, empty on failure.
  std::string CheckTranslation(std::string_view language, std::string& error) const;
  // The list itself (CR LF lines), from a catalogue.
  std::string TranslationDifferences(const TIniCatalogue& language) const;

  const TIniCatalogue& ReservedCatalogue() const { return Reserved_; }
  const TIniCatalogue& EnglishCatalogue() const { return English_; }
  const TIniCatalogue& LanguageCatalogue() const { return Language_; }

 private:
  std::string LanguagesFolder_;
  std::span<const TBuiltinFile> BuiltIn_;
  std::string LanguageName_ = kEnglish;
  TIniCatalogue Reserved_;
  TIniCatalogue English_;
  TIniCatalogue Language_;
};

}  // namespace norvane
