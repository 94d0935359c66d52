// An INI-style catalogue in memory: sections of id=text lines, in file
// order. Section names and ids are compared ignoring case; the text runs to
// the end of its line, verbatim, trailing blanks included.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace norvane {

struct TIniSection {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Lines;  // id, text
};

class TIniCatalogue {
 public:
  // Larger files are refused: no catalogue comes near this size, and it
  // keeps a stray binary file from being taken in whole.
  static constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

  // Parses UTF-8 text; lines end with CR LF, LF or CR. Lines before the
  // first section, "//" comments and lines without "=" are dropped.
  void LoadFromText(std::string_view utf8);
  // File bytes in UTF-8 (an optional byte-order mark) or Windows-1252.
  void LoadFromBytes(std::string_view bytes);
  // False with an error text when the file is missing, unreadable or too large.
  [[nodiscard]] bool LoadFromFile(const std::string& path, std::string& error);

  // The text of id in section; empty when absent.
  std::string Read(std::string_view section, std::string_view id) const;

  // The catalogue as file text, lines ending in CR LF.
  std::string ToText() const;
  // ToText as file bytes: Windows-1252 when every text fits, else UTF-8.
  std::string ToBytes() const;
  [[nodiscard]] bool SaveToFile(const std::string& path, std::string& error) const;

  const std::vector<TIniSection>& Sections() const { return Sections_; }
  bool Empty() const { return Sections_.empty(); }
  void Clear();

 private:
  TIniSection& SectionFor(std::string_view name);

  std::vector<TIniSection> Sections_;
  std::unordered_map<std::string, size_t> SectionIndex_;  // upper-case name
  // upper-case "section\nid" -> text of the first such line
  std::unordered_map<std::string, std::string> Texts_;
};

// Decodes catalogue file bytes to UTF-8 (see LoadFromBytes).
std::string DecodeCatalogueBytes(std::string_view bytes);

}  // namespace norvane
