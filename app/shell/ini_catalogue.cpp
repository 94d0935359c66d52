/*
 * Parses INI text into sections of id=value lines and keeps them in file order so they can be
 * written back. A case-insensitive map from section and id to value serves lookups. LoadFromFile
 * and LoadFromBytes decode the file's bytes before parsing, and ToBytes encodes the text again on
 * the way out.
 */
#include "app/shell/ini_catalogue.h"

#include "app/shell/table_stream.h"
#include "app/shell/text_codec.h"

namespace norvane {

namespace {

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

std::string TextKey(std::string_view section, std::string_view id) {
  // Example: section "Main" and id " Title " give "MAIN\nTITLE"; the newline cannot appear in a
  // name because lines are split there.
  return AsciiUpper(Trim(section)) + '\n' + AsciiUpper(Trim(id));
}

}  // namespace

std::string DecodeCatalogueBytes(std::string_view bytes) {
  // A single leading byte-order mark is dropped before the text is decoded.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return DecodeAnsiText(bytes);
}

void TIniCatalogue::Clear() {
  Sections_.clear();
  SectionIndex_.clear();
  Texts_.clear();
}

TIniSection& TIniCatalogue::SectionFor(std::string_view name) {
  const std::string key = AsciiUpper(name);
  auto it = SectionIndex_.find(key);
  // A repeated section header reopens the earlier section, so its lines merge and ToText writes it
  // once.
  if (it != SectionIndex_.end()) return Sections_[it->second];
  SectionIndex_.emplace(key, Sections_.size());
  Sections_.push_back(TIniSection{std::string(name), {}});
  return Sections_.back();
}

void TIniCatalogue::LoadFromText(std::string_view text) {
  Clear();
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order marks
  TIniSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // A line may end in "\r", "\n" or "\r\n"; the "\n" of a pair is skipped so no empty line
    // appears.
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++pos;
    const std::string_view trimmed = Trim(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      current = &SectionFor(Trim(trimmed.substr(1, trimmed.size() - 2)));
      continue;
    }
    // Lines before the first section and lines starting with "//" are skipped.
    if (current == nullptr || trimmed.substr(0, 2) == "//") continue;
    // The split is at the first "=", so a value may contain "="; the value is not trimmed, so its
    // spaces are kept.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view id = Trim(line.substr(0, eq));
    if (id.empty()) continue;
    const std::string_view value = line.substr(eq + 1);
    current->Lines.emplace_back(std::string(id), std::string(value));
    // For a duplicate id, emplace keeps the first value for lookups, while Lines keeps both for
    // writing back.
    Texts_.emplace(TextKey(current->Name, id), std::string(value));
  }
}

void TIniCatalogue::LoadFromBytes(std::string_view bytes) { LoadFromText(DecodeCatalogueBytes(bytes)); }

bool TIniCatalogue::LoadFromFile(const std::string& path, std::string& error) {
  std::string bytes;
  if (!ReadFileText(path, bytes)) {
    error = "Cannot read " + path;
    return false;
  }
  // The size is checked before any decoding or parsing.
  if (bytes.size() > kMaxFileSize) {
    error = path + " is too large for a language file";
    return false;
  }
  LoadFromBytes(bytes);
  return true;
}

std::string TIniCatalogue::Read(std::string_view section, std::string_view id) const {
  auto it = Texts_.find(TextKey(section, id));
  // A missing entry reads as an empty string, the same as an empty value.
  return it == Texts_.end() ? std::string() : it->second;
}

std::string TIniCatalogue::ToText() const {
  std::string out;
  for (const auto& s : Sections_) {
    // Lines are written with "\r\n" endings.
    out += '[' + s.Name + "]\r\n";
    for (const auto& [id, text] : s.Lines) out.append(id).append(1, '=').append(text).append("\r\n");
  }
  return out;
}

std::string TIniCatalogue::ToBytes() const { return EncodeAnsiText(ToText()); }

bool TIniCatalogue::SaveToFile(const std::string& path, std::string& error) const {
  return WriteFileText(path, ToBytes(), false, error);
}

}  // namespace norvane
