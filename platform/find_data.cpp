/*
 * Fills the find-data record from stat or lstat results. FindFile stats the path, following links,
 * and hands the result to FindDataFromStat, which also takes the name from the path's last
 * component. FindLink describes a symbolic link as itself. It reads the target with readlink and
 * takes size and attributes from the target only when that is a regular file. It keeps the link's
 * own times, mode and owner.
 */
#include "platform/find_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/file_attributes.h"
#include "platform/text.h"

namespace norvane::platform {

void FindDataFromStat(const std::string& path, const struct stat& st, TFindData& fd) {
  // Resets every field first, so AlternateName, PosixName and LinkTarget left from an earlier use
  // of fd come out empty.
  fd = TFindData{};
  fd.Attributes = SynthesizeAttributes(st);
  // Linux keeps no creation time in stat; the change time stands in.
  fd.CreationTime = {st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec)};
  fd.LastAccessTime = {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)};
  fd.LastWriteTime = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
  fd.Mode = st.st_mode;
  fd.Uid = st.st_uid;
  fd.Gid = st.st_gid;
  fd.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  // Trailing slashes are dropped before the last component is taken: "/a/b/" gives "b", while "/"
  // stays "/" because a one-character name is never cut.
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && name.size() > 1) name = name.substr(slash + 1);
  fd.Name = ToUtf16(name);
}

bool FindFile(const std::string& path, TFindData& fd) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  FindDataFromStat(path, st, fd);
  return true;
}

bool FindLink(const std::string& path, TFindData& fd) {
  struct stat lst {};
  if (path.empty() || ::lstat(path.c_str(), &lst) != 0) return false;
  if (!S_ISLNK(lst.st_mode)) {
    FindDataFromStat(path, lst, fd);  // not a link: what lstat said is all there is
    return true;
  }
  // For a link, lstat's size is the length of its target. The spare byte lets a result that filled
  // the buffer be recognised as possibly longer. A size of 0 falls back to PATH_MAX.
  std::string target(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : PATH_MAX) + 1, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  // A link that changed between lstat and readlink is read again whole.
  if (n < 0 || static_cast<size_t>(n) >= target.size()) {
    target.assign(PATH_MAX + 1, '\0');
    const ssize_t again = ::readlink(path.c_str(), target.data(), target.size());
    if (again < 0 || static_cast<size_t>(again) >= target.size()) return false;
    target.resize(static_cast<size_t>(again));
  } else {
    target.resize(static_cast<size_t>(n));
  }
  if (target.empty()) return false;
  TFindData self;
  struct stat st {};
  // stat follows the link, so a dangling link or a link to a folder fails this test and gets the
  // normal attribute and no size.
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    if (!FindFile(path, self)) return false;
  } else {
    self = TFindData{};
    self.Attributes = kAttrNormal;
  }
  // The link's own times, mode and owner; the target's size and attributes.
  self.CreationTime = {lst.st_ctim.tv_sec, static_cast<int32_t>(lst.st_ctim.tv_nsec)};
  self.LastAccessTime = {lst.st_atim.tv_sec, static_cast<int32_t>(lst.st_atim.tv_nsec)};
  self.LastWriteTime = {lst.st_mtim.tv_sec, static_cast<int32_t>(lst.st_mtim.tv_nsec)};
  self.Mode = lst.st_mode;
  self.Uid = lst.st_uid;
  self.Gid = lst.st_gid;
  self.Size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && name.size() > 1) name = name.substr(slash + 1);
  self.Name = ToUtf16(name);
  self.LinkTarget = std::move(target);
  fd = std::move(self);
  return true;
}

}  // namespace norvane::platform
