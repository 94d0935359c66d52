// Reads the folders of one source tree ahead of the walker that builds the
// compilation: a second thread lists each folder and stats and opens its
// entries, in the very order the walker visits them, so that the kernel's
// work on the sources and the building of the tree run side by side.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::cli {

// The path of name inside folder, as the walker and its messages spell it.
std::string ChildPath(const std::string& folder, const std::string& name);

struct TScannedEntry {
  std::string Name;
  int StatError = 0;  // errno of the stat; 0 when St holds its answer
  struct stat St {};  // lstat when links are kept, stat otherwise
  // What the data come from when the entry is a kept link to a regular
  // file (St is then the link itself); null otherwise.
  std::unique_ptr<struct stat> LinkTarget;
  // Why the data cannot be read ("Permission denied", ...); empty when they
  // can, or when the entry has no data to read.
  std::string Unreadable;
};

struct TScannedFolder {
  std::string Path;
  int OpenError = 0;  // errno of listing the folder; 0 when Entries is its content
  std::vector<TScannedEntry> Entries;  // sorted by name; dot-names left out
  std::vector<std::string> DotNames;   // the dot-names left out (".git", ...), sorted; not "." and ".."
};

// Lists one folder and examines its entries, on the calling thread.
TScannedFolder ScanFolder(const std::string& path, bool keepLinks);

class TFolderScanner {
 public:
  // Starts reading top and every folder beneath it (depth first, entries in
  // name order, never into a folder that leads back to one of its own
  // ancestors).
  TFolderScanner(std::string top, bool keepLinks);
  ~TFolderScanner();
  TFolderScanner(const TFolderScanner&) = delete;
  TFolderScanner& operator=(const TFolderScanner&) = delete;

  // The folder at path. Folders read ahead that the walker passed over (it
  // skips some) are dropped on the way; a folder the thread never read is
  // read here.
  TScannedFolder Take(const std::string& path);

 private:
  void Run();
  void Scan(const std::string& path, std::vector<std::pair<dev_t, ino_t>>& ancestors);
  void Push(TScannedFolder folder);

  const std::string top_;
  const bool keepLinks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TScannedFolder> ready_;
  size_t readyEntries_ = 0;  // bounds how far ahead the thread reads
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace norvane::cli
