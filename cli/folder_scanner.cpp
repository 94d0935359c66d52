/*
 * Lists folders and checks their entries, either directly on the caller's thread through
 * ScanFolder or ahead of time on a TFolderScanner thread. That thread walks the tree depth first
 * and queues each folder through Push, which blocks once about kMaxReadyEntries entries wait
 * unread. Take hands out queued folders by path, dropping the ones passed over, and reads a folder
 * itself when the thread never queued it. mutex_ guards the queue, its entry count and the
 * finished and stop flags, and changed_ wakes both sides on every change to them.
 */
#include "cli/folder_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/data/source_check.h"

namespace norvane::cli {

namespace {

// Entries read ahead and not yet taken: enough to keep the thread busy
// while the walker builds, small beside the tree itself.
constexpr size_t kMaxReadyEntries = 512;

}  // namespace

std::string ChildPath(const std::string& folder, const std::string& name) {
  // "a/" + "b" and "a" + "b" both give "a/b"; an empty folder gives the bare name.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

TScannedFolder ScanFolder(const std::string& path, bool keepLinks) {
  TScannedFolder folder;
  folder.Path = path;
  const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Listing through the same descriptor that fstatat uses below keeps every stat relative to the
  // folder that was listed.
  DIR* d = dirFd < 0 ? nullptr : ::fdopendir(dirFd);
  if (d == nullptr) {
    folder.OpenError = errno;
    // fdopendir failed, so the descriptor is still ours to close; on success closedir closes it.
    if (dirFd >= 0) ::close(dirFd);
    return folder;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    // Dot-names (".git", ...) are never added; the walker names them.
    if (e->d_name[0] == '.') {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        folder.DotNames.emplace_back(e->d_name);
      continue;
    }
    names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  std::sort(folder.DotNames.begin(), folder.DotNames.end());
  folder.Entries.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    TScannedEntry& entry = folder.Entries[i];
    entry.Name = std::move(names[i]);
    const char* name = entry.Name.c_str();
    if (::fstatat(dirFd, name, &entry.St, keepLinks ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
      entry.StatError = errno;
      continue;
    }
    const struct stat* data = &entry.St;
    if (S_ISLNK(entry.St.st_mode)) {
      auto target = std::make_unique<struct stat>();
      // A kept link whose target is not a regular file, or cannot be stat'ed, keeps only its
      // lstat: no LinkTarget and no Unreadable reason.
      if (::fstatat(dirFd, name, target.get(), 0) != 0 || !S_ISREG(target->st_mode)) continue;
      entry.LinkTarget = std::move(target);
      data = entry.LinkTarget.get();
    } else if (!S_ISREG(entry.St.st_mode)) {
      continue;
    }
    entry.Unreadable = data::SourceUnreadableReasonAt(dirFd, name, data);
  }
  ::closedir(d);
  return folder;
}

TFolderScanner::TFolderScanner(std::string top, bool keepLinks)
    : top_(std::move(top)), keepLinks_(keepLinks), thread_([this] { Run(); }) {}

TFolderScanner::~TFolderScanner() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TFolderScanner::Run() {
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  struct stat st {};
  // When top cannot be stat'ed, the ancestor list starts empty and top is still scanned, with its
  // failure in OpenError.
  if (::stat(top_.c_str(), &st) == 0) ancestors.emplace_back(st.st_dev, st.st_ino);
  Scan(top_, ancestors);
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void TFolderScanner::Scan(const std::string& path, std::vector<std::pair<dev_t, ino_t>>& ancestors) {
  TScannedFolder folder = ScanFolder(path, keepLinks_);
  // Which entries the walker will go into, noted before the folder is
  // handed over.
  std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> subfolders;
  // Collected before Push moves the folder away. Without kept links St follows links, so a linked
  // folder counts as a subfolder here.
  for (const TScannedEntry& e : folder.Entries)
    if (e.StatError == 0 && S_ISDIR(e.St.st_mode))
      subfolders.push_back({ChildPath(path, e.Name), {e.St.st_dev, e.St.st_ino}});
  Push(std::move(folder));
  for (const auto& [child, id] : subfolders) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    // A child with the same device and inode as a folder on the current path is a loop back up and
    // is skipped.
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) continue;
    ancestors.push_back(id);
    Scan(child, ancestors);
    ancestors.pop_back();
  }
}

void TFolderScanner::Push(TScannedFolder folder) {
  std::unique_lock lock(mutex_);
  // An empty queue always admits one folder, however many entries it holds, so a folder with more
  // than 512 entries cannot stall the thread.
  changed_.wait(lock, [this] { return stop_ || ready_.empty() || readyEntries_ < kMaxReadyEntries; });
  if (stop_) return;
  readyEntries_ += folder.Entries.size();
  ready_.push_back(std::move(folder));
  changed_.notify_all();
}

TScannedFolder TFolderScanner::Take(const std::string& path) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Folders queued before the wanted one were skipped by the walker; dropping them frees room
    // for the thread to read on.
    while (!ready_.empty() && ready_.front().Path != path) {
      readyEntries_ -= ready_.front().Entries.size();
      ready_.pop_front();
      changed_.notify_all();
    }
    if (!ready_.empty()) {
      TScannedFolder folder = std::move(ready_.front());
      ready_.pop_front();
      readyEntries_ -= folder.Entries.size();
      changed_.notify_all();
      return folder;
    }
    if (finished_) break;
    changed_.wait(lock);
  }
  lock.unlock();
  // The thread is finished and never queued this path (or dropped it), so it is read here on the
  // caller's thread, outside the lock.
  return ScanFolder(path, keepLinks_);
}

}  // namespace norvane::cli
