/*
 * Reads and rewrites a small file of "name=value" lines at Path_. Lines splits the whole file on
 * '\n'. Read returns the text after the first line that starts with "name=". Write rebuilds the
 * whole text: the first matching line gets the new value, later matches and blank lines are
 * dropped, and a new line is appended when nothing matched.
 */
#include "app/shell/user_keys.h"

#include <vector>

#include "app/shell/app_folders.h"
#include "app/shell/table_stream.h"

namespace norvane {

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::string text;
  std::vector<std::string> lines;
  // An unreadable or missing file gives no lines, so Read returns empty and Write starts from an
  // empty text.
  if (!ReadFileText(path, text)) return lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

std::string TUserKeys::Read(std::string_view name) const {
  for (const auto& line : Lines(Path_)) {
    // The name must be followed at once by '=', so a longer name such as "CurrentLanguageX=" does
    // not match "CurrentLanguage".
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=') {
      return line.substr(name.size() + 1);
    }
  }
  return {};
}

bool TUserKeys::Write(std::string_view name, std::string_view value) const {
  // Line breaks would split the value into a second, bogus line.
  std::string clean(value);
  for (char& c : clean) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string text;
  bool written = false;
  for (const auto& line : Lines(Path_)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == '=') {
      if (written) continue;
      text += std::string(name) + "=" + clean + "\n";
      written = true;
    } else if (!line.empty()) {
      text += line + "\n";
    }
  }
  if (!written) text += std::string(name) + "=" + clean + "\n";
  // The folder part before the last '/' goes to EnsureFolder before writing; a path without '/'
  // skips this.
  const auto slash = Path_.find_last_of('/');
  if (slash != std::string::npos) EnsureFolder(Path_.substr(0, slash));
  std::string error;
  return WriteFileText(Path_, text, false, error);
}

}  // namespace norvane
