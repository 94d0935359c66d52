/*
 * Holds three catalogues: the reserved one and the English one, both loaded from built-in file
 * bytes in the constructor, and the chosen language's one, loaded from the languages folder. A
 * lookup for section "0" goes only to the reserved catalogue. Any other section tries the
 * language, then English, then falls back to "section-id". SetLanguage finds a file by name
 * ignoring case, replaces Language_ only after a successful load, and then calls the owner's
 * hooks. Built-in files can also be written to disk with CR LF lines, and a language catalogue can
 * be checked against English section by section.
 */
#include "app/shell/message_catalogue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/shell/table_stream.h"
#include "app/shell/text_codec.h"

namespace norvane {

namespace {

constexpr std::string_view kReservedFile = "languagereserved.ini";
constexpr std::string_view kEnglishFile = "english.ini";

bool HasIniExtension(std::string_view name) {
  // The size must exceed 4, so a bare ".ini" has no name. The extension is matched ignoring case,
  // so "GERMAN.INI" counts.
  return name.size() > 4 && EqualsIgnoreCase(name.substr(name.size() - 4), ".ini");
}

// Cuts exactly four characters, so it is only called on names that passed HasIniExtension.
std::string WithoutExtension(std::string_view name) { return std::string(name.substr(0, name.size() - 4)); }

// Built-in file bytes as written to the languages folder: CR LF lines, and
// Windows-1252 where every text fits.
std::string BuiltinFileForDisk(const TBuiltinFile& file) {
  // Decoding first brings both UTF-8 and Windows-1252 built-ins to UTF-8 before line endings are
  // rewritten.
  const std::string text =
      DecodeCatalogueBytes(std::string_view(reinterpret_cast<const char*>(file.Data), file.Size));
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // A CR LF pair is consumed as one break; a lone CR and a lone LF each become CR LF. Example:
      // "a\rb\nc\r\n" gives "a\r\nb\r\nc\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      crlf += "\r\n";
    } else if (text[i] == '\n') {
      crlf += "\r\n";
    } else {
      crlf += text[i];
    }
  }
  return EncodeAnsiText(crlf);
}

// Only spaces and tabs are removed; other blanks stay.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

TPlaceholderList& TPlaceholderList::AddLine(std::string_view line) {
  const size_t eq = line.find('=');
  // A line without "=" becomes a token with an empty value. Later "=" signs stay in the value:
  // "a=b=c" gives token "a" and value "b=c".
  if (eq == std::string_view::npos) return Add(line, "");
  return Add(line.substr(0, eq), line.substr(eq + 1));
}

TMessageCatalogue::TMessageCatalogue(std::string languagesFolder, std::span<const TBuiltinFile> builtIn)
    : LanguagesFolder_(std::move(languagesFolder)), BuiltIn_(builtIn) {
  for (const auto& file : BuiltIn_) {
    const std::string_view bytes(reinterpret_cast<const char*>(file.Data), file.Size);
    // Both names are tested for every file, ignoring case. If neither is built in, every lookup
    // falls through to the "section-id" text.
    if (EqualsIgnoreCase(file.Name, kReservedFile)) Reserved_.LoadFromBytes(bytes);
    if (EqualsIgnoreCase(file.Name, kEnglishFile)) English_.LoadFromBytes(bytes);
  }
}

std::string TMessageCatalogue::DecodeMessageEscapes(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  // "%25" is decoded last, so "%250D" ends as the literal text "%0D" rather than a CR.
  std::string out = ReplaceAllIgnoreCase(text, "%0D", "\r");
  out = ReplaceAllIgnoreCase(out, "%0A", "\n");
  return ReplaceAllIgnoreCase(out, "%25", "%");
}

std::string TMessageCatalogue::GetMessageText(std::string_view section, std::string_view id) const {
  std::string text;
  // Section "0" is read only from the reserved catalogue and never falls back to English.
  if (Trim(section) == "0") {
    text = Reserved_.Read(section, id);
  } else {
    if (LanguageName_ != kEnglish) text = Language_.Read(section, id);
    // An empty translation counts as absent, so a blank line in the language file shows the
    // English text.
    if (text.empty()) text = English_.Read(section, id);
  }
  // The fallback also goes through escape decoding before it is returned.
  if (text.empty()) text = std::string(section) + "-" + std::string(id);
  return DecodeMessageEscapes(text);
}

std::string TMessageCatalogue::GetMessageText(int section, int id) const {
  return GetMessageText(std::to_string(section), std::to_string(id));
}

std::string TMessageCatalogue::GetMessageTextParams(int section, int id, const TPlaceholderList& list) const {
  std::string text = GetMessageText(section, id);
  for (const auto& [token, value] : list.Items()) text = ReplaceAllIgnoreCase(text, token, value);
  return text;
}

std::string TMessageCatalogue::GetNameMessageText(int section, int id, std::string_view name) const {
  return ReplaceAllIgnoreCase(GetMessageText(section, id), "<#value>", name);
}

std::string TMessageCatalogue::LanguageFilePath() const {
  // File names differ in case on this file system ("ENGLISH.INI" as
  // written at start): name the file that is there.
  std::string found = FindLanguageFile(LanguageName_);
  // The fallback joins the stored, upper-case name with a lower-case ".ini".
  return found.empty() ? LanguagesFolder_ + LanguageName_ + ".ini" : found;
}

std::string TMessageCatalogue::FindLanguageFile(std::string_view language) const {
  namespace fs = std::filesystem;
  const std::string wanted = std::string(language) + ".ini";
  std::error_code ec;
  std::string found;
  // Any directory error ends the scan silently; a folder that cannot be read yields an empty
  // result.
  for (fs::directory_iterator it(LanguagesFolder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The regular-file test skips a directory whose name looks like a language file.
    if (!EqualsIgnoreCase(name, wanted) || !it->is_regular_file(ec)) continue;
    // Prefer the exact spelling, then the first other one in name order.
    if (name == wanted) return it->path().string();
    // Among case variants, the smallest full path wins, so the result does not depend on the order
    // in which the directory is listed.
    if (found.empty() || it->path().string() < found) found = it->path().string();
  }
  return found;
}

bool TMessageCatalogue::SetLanguage(std::string_view language, bool save, const TLanguageHooks& hooks) {
  WriteEnglishFile();
  const std::string name = AsciiUpper(Trim(language));
  bool ok = true;
  if (name.empty()) {
    // Nothing to look for: the current language stays.
  } else if (name != kEnglish) {
    const std::string path = FindLanguageFile(name);
    // When no file is found, nothing changes and ok stays true. The current language's path is
    // still stored and the texts are still applied.
    if (!path.empty()) {
      TIniCatalogue loaded;
      std::string error;
      if (loaded.LoadFromFile(path, error)) {
        LanguageName_ = name;
        Language_ = std::move(loaded);
        if (save && hooks.SaveSettings) hooks.SaveSettings();
      } else {
        ok = false;
      }
    }
  } else {
    LanguageName_ = kEnglish;
    Language_.Clear();
    if (save && hooks.SaveSettings) hooks.SaveSettings();
  }
  // After a failed load, the program falls back to English and saves if asked.
  // StoreCurrentLanguage is not called in this case.
  if (!ok) {
    LanguageName_ = kEnglish;
    Language_.Clear();
    if (save && hooks.SaveSettings) hooks.SaveSettings();
  } else if (hooks.StoreCurrentLanguage) {
    hooks.StoreCurrentLanguage(LanguageFilePath());
  }
  // Re-captioning runs on every path, including an empty name and a missing file.
  if (hooks.ApplyLanguageTexts) hooks.ApplyLanguageTexts();
  return ok;
}

std::vector<std::string> TMessageCatalogue::BuiltinLanguageNames() const {
  std::vector<std::string> names;
  for (const auto& file : BuiltIn_) {
    const std::string_view name = file.Name;
    if (!HasIniExtension(name) || EqualsIgnoreCase(name, kReservedFile)) continue;
    names.push_back(AsciiUpper(WithoutExtension(name)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool TMessageCatalogue::WriteBuiltinCatalogues() const {
  // Stays false when no built-in file has the ".ini" extension.
  bool last = false;
  for (const auto& file : BuiltIn_) {
    if (!HasIniExtension(file.Name)) continue;
    std::string error;
    // The target name is the built-in name in capitals, extension included.
    last = WriteFileText(LanguagesFolder_ + AsciiUpper(file.Name), BuiltinFileForDisk(file), false, error);
  }
  return last;
}

bool TMessageCatalogue::WriteEnglishFile() const {
  for (const auto& file : BuiltIn_) {
    if (!EqualsIgnoreCase(file.Name, kEnglishFile)) continue;
    std::string error;
    return WriteFileText(LanguagesFolder_ + "ENGLISH.INI", BuiltinFileForDisk(file), false, error);
  }
  // No built-in "english.ini": nothing is written.
  return false;
}

std::vector<std::string> TMessageCatalogue::LanguageFileNames() const {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(LanguagesFolder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (HasIniExtension(name) && it->is_regular_file(ec)) names.push_back(AsciiUpper(WithoutExtension(name)));
  }
  std::sort(names.begin(), names.end());
  // Sorting then removing duplicates merges case variants such as "german.ini" and "GERMAN.INI"
  // into one "GERMAN".
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string TMessageCatalogue::TranslationDifferences(const TIniCatalogue& language) const {
  std::string out;
  for (const auto& section : English_.Sections()) {
    std::string missing;
    for (const auto& [id, text] : section.Lines) {
      // Trimming makes whitespace-only text count as missing. The English text is copied verbatim
      // for the translator, and sections found only in the language are not listed.
      if (Trim(language.Read(section.Name, id)).empty())
        missing.append(id).append("=").append(text).append("\r\n");
    }
    if (missing.empty()) {
      out += "Section [" + section.Name + "] OK\r\n";
    } else {
      out += "[" + section.Name + "]\r\n" + missing;
    }
    out += "\r\n";
  }
  return out;
}

std::string TMessageCatalogue::CheckTranslation(std::string_view language, std::string& error) const {
  const std::string name = AsciiUpper(Trim(language));
  TIniCatalogue cat;
  const std::string file = FindLanguageFile(name);
  if (file.empty() || !cat.LoadFromFile(file, error)) {
    // Error is only set here for a missing file; a failed load keeps the text from LoadFromFile.
    if (file.empty()) error = "No language file for " + name;
    return {};
  }
  std::string path = LanguagesFolder_ + "Differences_" + name + ".txt";
  if (!WriteFileText(path, EncodeAnsiText(TranslationDifferences(cat)), false, error)) return {};
  return path;
}

}  // namespace norvane
