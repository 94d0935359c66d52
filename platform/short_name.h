// 8.3 short names, generated the way the Windows file system makes them,
// because Linux file systems have none and the ISO 9660 hierarchy needs
// valid, unique identifiers: upper case, only A-Z 0-9 and "_", at most eight
// characters plus a three-character extension, "~N" suffixes for collisions.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace norvane::platform {

enum class TShortNameKind {
  snkFile,       // NAME.EXT
  snkDirectory,  // NAME only: ISO 9660 directory identifiers carry no extension
};

// One generator per directory: the names it hands out are unique among
// themselves (files and subdirectories of one directory share the set).
class TShortNameGenerator {
 public:
  // longName is UTF-8. The result is plain ASCII.
  std::string Generate(std::string_view longName, TShortNameKind kind);

 private:
  std::unordered_set<std::string> used_;
};

// Whether text already is a valid short name of that kind (upper case;
// "~" is allowed in the name part for the suffixes).
bool IsValidShortName(std::string_view text, TShortNameKind kind);

}  // namespace norvane::platform
