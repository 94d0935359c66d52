// A source folder that only Rock Ridge carries whole: a 255-byte name,
// names with ';' and '\', names that differ only in case, symbolic links
// (relative, absolute, dangling), distinct modes, set times, and a folder
// nested deeper than ISO 9660's eight levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::test {

struct TRockRidgeItem {
  std::string Path;     // relative to the folder, '/'-separated
  uint32_t Mode = 0;    // st_mode: type and permissions
  std::string Link;     // a symbolic link's target
  std::string Content;  // a file's bytes
};

// Times given to "m644": modification and access, in seconds since 1970 UTC.
inline constexpr int64_t kRockModified = 1577934245;  // 2020-01-02 03:04:05 UTC
inline constexpr int64_t kRockAccessed = 1623053350;  // 2021-06-07 08:09:10 UTC

// The 255-byte name.
std::string RockLongName();
// Every item of the folder, folders before what they hold.
std::vector<TRockRidgeItem> RockRidgeItems();
// Makes the folder at dir (which must not exist yet).
void MakeRockRidgeTree(const std::string& dir);

}  // namespace norvane::test
