// The files and folders named on a command line, walked into a data
// compilation: one walker for every command that builds one (iso, burn).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "cli/folder_scanner.h"
#include "engine/data/data_burner.h"
#include "platform/short_name.h"

// What the options of the walk and of the disc's file systems mean, for
// the --help of every command that builds a data disc (a literal, so that
// it joins each command's usage text).
#define NORVANE_DATA_DISC_OPTIONS_HELP                                                                   \
  "  Rock Ridge (full names, modes, owners, dates, symbolic links) is written unless --no-rock-ridge.\n" \
  "  --follow-links     add what symbolic links inside the folders point to, not the links\n"            \
  "                     (always so with --no-rock-ridge; paths named here are always followed)\n"        \
  "  --normalize-modes  files 0444 (0555 if executable), folders 0555, owner and group 0,\n"             \
  "                     for discs to share; by default the sources' own modes and owners are kept\n"     \
  "  --no-checksums     no checksum list (MD5SUMS in the root, read by norvane-cli check)"

namespace norvane::cli {

class TSourceWalker {
 public:
  // command names the warnings ("norvane-cli iso: warning: ..."). With
  // keepLinks, symbolic links inside the folders are added as links (the
  // burner must keep them too); the paths named themselves are followed.
  TSourceWalker(data::VAZERidovaDav& burner, std::string command, bool keepLinks);

  // The file at the output path is replaced by the image. An older image
  // there is left out of the compilation; any other file of the
  // compilation at that path makes AddTopLevel fail.
  void SetOutput(const std::string& path);

  // Adds one command-line path at the top level. False on a fatal error;
  // Error() then says why.
  bool AddTopLevel(const std::string& path);

  const std::string& Error() const { return error_; }
  uint32_t Files() const { return files_; }
  uint32_t Folders() const { return folders_; }

 private:
  // One destination directory while adding: its path in the tree, the short
  // names handed out, the disc names taken and the source names they were
  // given for (both folded, ignoring case).
  struct TDestination {
    std::u16string Path;
    platform::TShortNameGenerator ShortNames;
    std::unordered_set<std::u16string> Taken;
    std::unordered_set<std::u16string> TakenSources;
  };

  // scanned: what the folder's reading said of the item; null for a path
  // named on the command line.
  bool AddItem(const std::string& path, const std::string& rawName, const struct stat& st,
               TDestination& dest, const TScannedEntry* scanned = nullptr);
  bool AddFolderContents(const std::string& folder, TDestination& dest);
  // The name in the compilation, or empty when the item is skipped.
  std::u16string DiscName(const std::string& path, const std::string& rawName, bool isDir,
                          const TDestination& dest);
  // st: what the walk's stat (lstat when links are kept) said of path.
  bool Insert(const std::string& path, const std::string& rawName, const std::u16string& name,
              const struct stat& st, TDestination& dest, const TScannedEntry* scanned);
  bool Fail(const std::string& text);
  void Warn(const std::string& text) const;

  data::VAZERidovaDav& burner_;
  std::string command_;
  bool keepLinks_;
  TDestination root_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
  TFolderScanner* scanner_ = nullptr;  // reading the current top folder's tree ahead
  std::optional<std::pair<dev_t, ino_t>> output_;
  bool outputIsImage_ = false;
  std::string error_;
  uint32_t files_ = 0;
  uint32_t folders_ = 0;
};

}  // namespace norvane::cli
