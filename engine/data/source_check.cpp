/*
 * Decides whether a source file can be read now by opening it without blocking, checking its type
 * and reading its first byte; the result is empty on success, otherwise an errno text or a short
 * reason. The path form passes AT_FDCWD to the folder-relative form. OpenFileUnchanged compares a
 * fresh fstat of the open file with an earlier one.
 */
#include "engine/data/source_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/data/engine_error.h"

namespace norvane::data {

std::string SourceUnreadableReason(const std::string& path, const struct stat* known) {
  // An empty path is reported as a missing file instead of being handed to openat.
  if (path.empty()) return std::strerror(ENOENT);
  return SourceUnreadableReasonAt(AT_FDCWD, path.c_str(), known);
}

std::string SourceUnreadableReasonAt(int dirFd, const char* name, const struct stat* known) {
  // O_NONBLOCK: a pipe put in the file's place must not hang the job.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string reason;
  struct stat st {};
  // Only a given stat that shows a regular file stands in for fstat; any other type is looked at
  // again through the opened descriptor.
  const bool examined = known != nullptr && S_ISREG(known->st_mode);
  if (examined) st = *known;
  if (!examined && ::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = "it is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    reason = "it is not a regular file";
  } else if (st.st_size > 0) {
    char first = 0;
    ssize_t r = -1;
    do {
      r = ::pread(fd, &first, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) reason = std::strerror(errno);
  }
  ::close(fd);
  return reason;
}

bool OpenFileUnchanged(int fd, const struct stat& opened) {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  struct stat now {};
  return ::fstat(fd, &now) == 0 && now.st_size == opened.st_size && same(now.st_mtim, opened.st_mtim) &&
         same(now.st_ctim, opened.st_ctim);
}

TSourceFileError::TSourceFileError(const std::string& path, const std::string& reason)
    : std::runtime_error(EngineErrorText(eeOpenFile, path) + (reason.empty() ? "" : " (" + reason + ")")),
      path_(path) {}

}  // namespace norvane::data
