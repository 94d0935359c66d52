/*
 * Describes and builds a source folder of the names, link kinds, modes, times and depth that only
 * Rock Ridge keeps. RockRidgeItems is the single list of entries, and MakeRockRidgeTree creates
 * them in list order, so a folder must come before anything inside it. Tests can compare an image
 * against the same list.
 */
#include "tests/engine/data/support/rock_ridge_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace norvane::test {

// 251 'L's plus ".txt" make 255 bytes.
std::string RockLongName() { return std::string(251, 'L') + ".txt"; }

std::vector<TRockRidgeItem> RockRidgeItems() {
  std::vector<TRockRidgeItem> items = {
      {RockLongName(), S_IFREG | 0644, "", "long\n"},
      {"semi;colon.txt", S_IFREG | 0644, "", "semi\n"},
      {"back\\slash.txt", S_IFREG | 0644, "", "back\n"},
      {"Readme", S_IFREG | 0644, "", "lower case\n"},
      {"README", S_IFREG | 0644, "", "UPPER CASE\n"},
      {"rel_link", S_IFLNK | 0777, "Readme", ""},
      {"abs_link", S_IFLNK | 0777, "/etc/hostname", ""},
      {"dangling", S_IFLNK | 0777, "../nowhere/missing", ""},
      {"m700", S_IFREG | 0700, "", "seven\n"},
      {"m644", S_IFREG | 0644, "", "six\n"},
      {"m755", S_IFREG | 0755, "", "#!/bin/sh\n"},
      {"empty", S_IFDIR | 0755, "", ""},
  };
  // "deep" and then l1 to l10 make eleven nested folders, each pushed before the next, with
  // bottom.txt inside the eleventh.
  std::string deep = "deep";
  items.push_back({deep, S_IFDIR | 0755, "", ""});
  for (int i = 1; i <= 10; ++i) {
    deep += "/l" + std::to_string(i);
    items.push_back({deep, S_IFDIR | 0755, "", ""});
  }
  items.push_back({deep + "/bottom.txt", S_IFREG | 0640, "", "the bottom\n"});
  return items;
}

void MakeRockRidgeTree(const std::string& dir) {
  // Only dir itself gets create_directories; items use create_directory, which relies on each
  // parent already being made.
  std::filesystem::create_directories(dir);
  for (const TRockRidgeItem& item : RockRidgeItems()) {
    const std::string path = dir + "/" + item.Path;
    if (S_ISDIR(item.Mode)) {
      std::filesystem::create_directory(path);
    } else if (S_ISLNK(item.Mode)) {
      (void)::symlink(item.Link.c_str(), path.c_str());
      // chmod follows the link, so it is skipped: it would change Readme's mode through rel_link
      // and fail on the dangling link.
      continue;
    } else {
      std::ofstream(path, std::ios::binary) << item.Content;
    }
    ::chmod(path.c_str(), item.Mode & 07777);
  }
  // times[0] is the access time and times[1] the modification time.
  const struct timespec times[2] = {{kRockAccessed, 0}, {kRockModified, 0}};
  ::utimensat(AT_FDCWD, (dir + "/m644").c_str(), times, 0);
}

}  // namespace norvane::test
