#include "cli/source_walker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/terminal_text.h"
#include "engine/data/source_check.h"
#include "platform/text.h"

namespace norvane::cli {

namespace {

constexpr size_t kMaxItemName = 106;  // the compilation keeps names to this many characters
// Longer link targets are valid Rock Ridge, yet libisofs refuses to load a
// tree holding one.
constexpr size_t kMaxPortableLinkTarget = 1024;

std::string CleanName(std::string name) {
  // ";" would read as a version separator in ISO 9660; the others (and
  // control characters) cannot appear in names on the systems that read
  // Joliet. The full name stays in the Rock Ridge view.
  for (char& c : name)
    if (c == ';' || c == '\\' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' ||
        c == '?' || (c >= 0 && c < 0x20))
      c = '_';
  return name;
}

std::u16string ShortenFileName(const std::u16string& name) {
  if (name.size() <= kMaxItemName) return name;
  const size_t dot = name.rfind(u'.');
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
  if (ext.size() >= kMaxItemName) return name.substr(0, kMaxItemName);
  return name.substr(0, kMaxItemName - ext.size()) + ext;
}

}  // namespace

TSourceWalker::TSourceWalker(data::VAZERidovaDav& burner, std::string command, bool keepLinks)
    : burner_(burner), command_(std::move(command)), keepLinks_(keepLinks) {
  root_.Path.assign(1, u'\\');
}

void TSourceWalker::SetOutput(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  output_ = {st.st_dev, st.st_ino};
  // An ISO 9660 volume descriptor ("CD001" at sector 16) marks an older image.
  outputIsImage_ = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  char id[5] = {};
  outputIsImage_ = S_ISREG(st.st_mode) && ::pread(fd, id, sizeof id, 16 * 2048 + 1) == 5 &&
                   std::memcmp(id, "CD001", 5) == 0;
  ::close(fd);
}

bool TSourceWalker::Fail(const std::string& text) {
  error_ = text;
  return false;
}

void TSourceWalker::Warn(const std::string& text) const {
  std::fprintf(stderr, "norvane-cli %s: warning: %s\n", command_.c_str(), TerminalSafe(text).c_str());
}

bool TSourceWalker::AddTopLevel(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Fail("cannot find '" + path + "': " + std::strerror(errno) + "; check the path");
  // Named itself, the output is a file the user wants on the disc: writing
  // the image would destroy it first.
  if (output_ && *output_ == std::make_pair(st.st_dev, st.st_ino))
    return Fail("'" + path + "' is both a source and the output file; write the image somewhere else");
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
  std::string name = p.filename().string();
  if (name.empty()) name = p.parent_path().filename().string();
  if (name.empty() && S_ISDIR(st.st_mode)) {
    // A file system root: its entries go straight into the image's root.
    ancestors_.insert({st.st_dev, st.st_ino});
    return AddFolderContents(path, root_);
  }
  return AddItem(path, name, st, root_);
}

std::u16string TSourceWalker::DiscName(const std::string& path, const std::string& rawName, bool isDir,
                                       const TDestination& dest) {
  std::u16string name = platform::ToUtf16(CleanName(rawName));
  if (name.size() > kMaxItemName) {
    const std::u16string cut = isDir ? name.substr(0, kMaxItemName) : ShortenFileName(name);
    Warn((isDir ? "folder name longer than 106 characters, renamed to "
                : "file name longer than 106 characters, renamed to ") +
         platform::ToUtf8(cut) + " (" + path + ")");
    name = cut;
  }
  if (dest.Taken.count(platform::FoldCase(name)) == 0) return name;
  // Two names equal but for case are one name on the systems that read
  // the disc's Joliet view; a name only made equal here (a character those
  // systems cannot hold, a cut to 106 characters) gets a numbered tail, so
  // that the file still reaches the disc. Rock Ridge, when written, keeps
  // both full names.
  if (dest.TakenSources.count(platform::FoldCase(platform::ToUtf16(rawName))) != 0) {
    Warn("skipped '" + path + "': another item in the same folder has the name " + platform::ToUtf8(name) +
         " (names on disc ignore case)");
    return {};
  }
  const std::u16string numbered = data::NumberedName(name, kMaxItemName, [&](const std::u16string& n) {
    return dest.Taken.count(platform::FoldCase(n)) != 0;
  });
  if (numbered.empty()) {
    Warn("skipped '" + path + "': no free name is left for it in its folder");
    return {};
  }
  Warn("'" + path + "' is named " + platform::ToUtf8(numbered) + " on the disc: another item in the same folder " +
       "has the name " + platform::ToUtf8(name) + " there" +
       (burner_.RockRidge() ? " (Rock Ridge keeps its full name)" : ""));
  return numbered;
}

bool TSourceWalker::AddItem(const std::string& path, const std::string& rawName, const struct stat& st,
                            TDestination& dest, const TScannedEntry* scanned) {
  const bool isDir = S_ISDIR(st.st_mode);
  if (!isDir && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    Warn("skipped '" + path + "': not a regular file or folder");
    return true;
  }
  const std::u16string name = DiscName(path, rawName, isDir, dest);
  if (name.empty()) return true;
  if (!isDir) return Insert(path, rawName, name, st, dest, scanned);

  if (ancestors_.count({st.st_dev, st.st_ino}) != 0) {
    Warn("skipped '" + path + "': it leads back into a folder being added (a symbolic link loop)");
    return true;
  }
  const std::string shortName =
      dest.ShortNames.Generate(platform::ToUtf8(name), platform::TShortNameKind::snkDirectory);
  data::TDirEntry* dir = burner_.CreateDir(dest.Path, name, shortName, path, rawName);
  if (dir == nullptr) {
    if (burner_.DirCount() >= data::kMaxDirs || burner_.FileCount() >= data::kMaxFiles)
      return Fail("too many folders or files: an image holds at most 65000 folders and 200000 entries; '" +
                  path + "' is beyond that");
    Warn("skipped folder '" + path + "'");
    return true;
  }
  dest.Taken.insert(platform::FoldCase(name));
  dest.TakenSources.insert(platform::FoldCase(platform::ToUtf16(rawName)));
  ++folders_;
  TDestination sub;
  sub.Path = dest.Path + name + u"\\";
  ancestors_.insert({st.st_dev, st.st_ino});
  const bool ok = AddFolderContents(path, sub);
  ancestors_.erase({st.st_dev, st.st_ino});
  return ok;
}

bool TSourceWalker::Insert(const std::string& path, const std::string& rawName, const std::u16string& name,
                           const struct stat& st, TDestination& dest, const TScannedEntry* scanned) {
  // What the data come from: the file, or a kept link's target when that
  // is a regular file (a link to a folder or to nothing has no data).
  struct stat target = st;
  bool hasData = false;
  if (scanned != nullptr) {
    if (scanned->LinkTarget != nullptr) target = *scanned->LinkTarget;
    hasData = S_ISREG(target.st_mode);
  } else {
    hasData = (!S_ISLNK(st.st_mode) || ::stat(path.c_str(), &target) == 0) && S_ISREG(target.st_mode);
  }
  if (hasData && output_ && *output_ == std::make_pair(target.st_dev, target.st_ino)) {
    // An older image built into its own source folder is replaced, not
    // taken in. Any other file (also reached through a link, or a hard link
    // of it) is something the user wants on the disc: the image would
    // destroy it, so nothing is written.
    if (outputIsImage_) {
      Warn("skipped '" + path + "': it is the image being written");
      return true;
    }
    return Fail("'" + path + "' is the output file, and it is part of what is added; " +
                "write the image somewhere else");
  }
  // An unreadable file stops the job before anything is written.
  if (hasData || !keepLinks_) {
    const std::string reason =
        scanned != nullptr ? scanned->Unreadable : data::SourceUnreadableReason(path, &target);
    if (!reason.empty())
      return Fail("cannot read '" + path + "': " + reason + "; check its permissions or leave it out");
  }
  const std::string shortName =
      dest.ShortNames.Generate(platform::ToUtf8(name), platform::TShortNameKind::snkFile);
  const data::TInsertResult r = burner_.InsertFile(dest.Path, path, shortName, name, rawName, &st);
  switch (r.Outcome) {
    case data::TInsertOutcome::ioAdded:
    case data::TInsertOutcome::ioReplaced:
      if (r.Entry != nullptr && r.Entry->LinkTarget.size() > kMaxPortableLinkTarget)
        Warn("'" + path + "' points to a path longer than 1024 bytes: Linux reads it, but some programs " +
             "(xorriso) refuse a disc that holds one; --follow-links adds what it points to instead");
      dest.Taken.insert(platform::FoldCase(name));
      dest.TakenSources.insert(platform::FoldCase(platform::ToUtf16(rawName)));
      ++files_;
      return true;
    case data::TInsertOutcome::ioTableFull:
      return Fail("too many files: an image holds at most 200000 entries; '" + path + "' is beyond that");
    case data::TInsertOutcome::ioNotFound:
      return Fail("cannot find '" + path + "' any more; check that it was not moved or deleted");
    default:
      Warn("skipped '" + path + "'");
      return true;
  }
}

bool TSourceWalker::AddFolderContents(const std::string& folder, TDestination& dest) {
  // The top folder of a walk starts the reading ahead of its tree.
  std::unique_ptr<TFolderScanner> own;
  if (scanner_ == nullptr) {
    own = std::make_unique<TFolderScanner>(folder, keepLinks_);
    scanner_ = own.get();
  }
  struct TRelease {
    TFolderScanner*& Scanner;
    bool Owner;
    ~TRelease() {
      if (Owner) Scanner = nullptr;
    }
  } release{scanner_, own != nullptr};

  const TScannedFolder scanned = scanner_->Take(folder);
  if (scanned.OpenError != 0)
    return Fail("cannot read folder '" + folder + "': " + std::strerror(scanned.OpenError) +
                "; check its permissions");
  for (const std::string& name : scanned.DotNames)
    Warn("skipped '" + ChildPath(folder, name) + "': names starting with a dot (hidden files) are not added");
  for (const TScannedEntry& entry : scanned.Entries) {
    const std::string path = ChildPath(folder, entry.Name);
    if (entry.StatError != 0) {
      // Gone since the folder was listed, or a link to nothing: an image
      // without it would not be what was asked for.
      return Fail("cannot find '" + path + "': " + std::strerror(entry.StatError) +
                  "; check that it was not moved or deleted, or leave it out");
    }
    if (!AddItem(path, entry.Name, entry.St, dest, &entry)) return false;
  }
  return true;
}

}  // namespace norvane::cli
