// Whether a source file can still be read when a compilation is handed to
// the engine: a file that went away, or cannot be opened or read, must stop
// the job by name before anything is written, not be left out quietly.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace norvane::data {

// Opens the file for reading (without waiting on a pipe or device), makes
// sure it is a regular file and reads its first byte. Empty when it can be
// read; otherwise why not ("No such file or directory", "it is a folder",
// ...).
// Known, when given, is what the caller's stat said of path: a regular file
// is then not examined again (what is opened is still read).
std::string SourceUnreadableReason(const std::string& path, const struct stat* known = nullptr);
// The same for name inside the open folder dirFd (a walk that holds the
// folder open saves the lookup of the whole path).
std::string SourceUnreadableReasonAt(int dirFd, const char* name, const struct stat* known = nullptr);

// Whether the open file still has the size and the modification and change
// times it had when `opened` was taken of it: a file that grows or is saved
// again while it streams would otherwise reach the disc as a mixture of two
// versions. The change time catches a rewrite whose modification time was
// put back.
bool OpenFileUnchanged(int fd, const struct stat& opened);

// A source that cannot be read. The message is the engine's own text for
// a file it cannot open, naming the file, with the reason after it.
class TSourceFileError : public std::runtime_error {
 public:
  TSourceFileError(const std::string& path, const std::string& reason);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace norvane::data
