/*
 * Expands volume label templates by case-insensitive text replacement. ExpandVolumeTemplate builds
 * a table of tokens and values from the counters, the tm fields and the name arrays, and
 * ReplaceAllNoCase substitutes each token in turn across the whole text.
 */
#include "app/gui/volume_template.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace norvane {

namespace {

// Every occurrence of token, ignoring ASCII case.
void ReplaceAllNoCase(std::string& s, std::string_view token, const std::string& value) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  size_t pos = 0;
  while (pos + token.size() <= s.size()) {
    bool match = true;
    for (size_t i = 0; i < token.size() && match; ++i) match = lower(s[pos + i]) == lower(token[i]);
    if (match) {
      s.replace(pos, token.size(), value);
      // Resuming after the inserted value keeps a value that contains the token from being
      // replaced again.
      pos += value.size();
    } else {
      ++pos;
    }
  }
}

// Zero-padded to at least two digits: 7 gives "07", while 123 stays "123".
std::string Two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

std::string ExpandVolumeTemplate(std::string_view text, const TTemplateValues& v) {
  std::string s(text);
  const std::tm& t = v.Now;
  const int year = t.tm_year + 1900;
  const int month = t.tm_mon;  // 0..11
  const int weekday = t.tm_wday;
  // tm_mon 0 gives "1" for "<#m>", "01" for "<#mm>" and index 0 of the month arrays. The % keeps
  // the indexes inside the arrays.
  const std::pair<const char*, std::string> tokens[] = {
      {"<#increment>", std::to_string(v.Increment)},
      {"<#files>", std::to_string(v.Files)},
      {"<#directories>", std::to_string(v.Folders)},
      {"<#d>", std::to_string(t.tm_mday)},
      {"<#dd>", Two(t.tm_mday)},
      {"<#ddd>", v.ShortDays[static_cast<size_t>(weekday % 7)]},
      {"<#dddd>", v.LongDays[static_cast<size_t>(weekday % 7)]},
      {"<#m>", std::to_string(month + 1)},
      {"<#mm>", Two(month + 1)},
      {"<#mmm>", v.ShortMonths[static_cast<size_t>(month % 12)]},
      {"<#mmmm>", v.LongMonths[static_cast<size_t>(month % 12)]},
      {"<#yy>", Two(year % 100)},
      {"<#yyyy>", std::to_string(year)},
      {"<#h>", std::to_string(t.tm_hour)},
      {"<#hh>", Two(t.tm_hour)},
      {"<#n>", std::to_string(t.tm_min)},
      {"<#nn>", Two(t.tm_min)},
      {"<#s>", std::to_string(t.tm_sec)},
      {"<#ss>", Two(t.tm_sec)},
  };
  // Each token ends with '>', so "<#d>" never matches inside "<#dd>", and the order of the table
  // does not change the result.
  for (const auto& [token, value] : tokens) ReplaceAllNoCase(s, token, value);
  return s;
}

}  // namespace norvane
