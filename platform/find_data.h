// What the data engine learns about a source file before adding it: the
// fields of a Windows find-data record, filled from stat() (symbolic links
// are followed).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace norvane::platform {

struct TFileStamp {
  int64_t Seconds = 0;  // since 1970-01-01 UTC
  int32_t Nanoseconds = 0;
};

struct TFindData {
  uint32_t Attributes = 0;
  TFileStamp CreationTime, LastAccessTime, LastWriteTime;
  uint64_t Size = 0;             // 0 for directories
  std::u16string Name;           // the last path component
  std::u16string AlternateName;  // the 8.3 name; empty when the file system has none
  // The POSIX view, for Rock Ridge: st_mode (type and permission bits; 0
  // when nothing is known), owner and group, the name in full exactly as
  // the source's file system spells it (empty: Name in UTF-8), and for a
  // symbolic link kept as one, its target.
  uint32_t Mode = 0, Uid = 0, Gid = 0;
  std::string PosixName;
  std::string LinkTarget;
};

// Fills fd for the file or directory at path (UTF-8). False when it does not
// exist or cannot be examined; errno tells why.
bool FindFile(const std::string& path, TFindData& fd);
// Fills fd for path from what stat (or lstat, for anything but a link)
// already said of it, without asking the file system again.
void FindDataFromStat(const std::string& path, const struct stat& st, TFindData& fd);

// As FindFile, but a symbolic link is described as itself (lstat): Mode is
// the link's, LinkTarget its target as readlink gives it. Its data are the
// target's when that is a regular file (what readers without links see);
// a link to a folder, or to nothing, has no data.
bool FindLink(const std::string& path, TFindData& fd);

}  // namespace norvane::platform
