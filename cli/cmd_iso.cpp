// norvane-cli iso: builds an ISO 9660/Joliet image file from files and
// folders, through the data burner component, with the compilation's rules
// for adding items.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/cli_command.h"
#include "cli/event_loop.h"
#include "cli/fail_with_help.h"
#include "cli/progress_bar.h"
#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace norvane::cli {
namespace {

using data::TInsertOutcome;
using data::VAZERidovaDav;

constexpr size_t kMaxItemName = 106;  // the compilation keeps names to this many characters

volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

struct TOptions {
  std::string Output;
  std::string Volume;
  bool VolumeGiven = false;
  bool Joliet = true;
  bool Iso1999 = false;
  bool Udf = false;
  bool Checksums = true;
  std::string Boot;
  int CacheMB = -1;
  std::vector<std::string> Paths;
};

void Warn(const std::string& text) { std::fprintf(stderr, "norvane-cli iso: warning: %s\n", text.c_str()); }
int Fail(const std::string& text) {
  std::fprintf(stderr, "norvane-cli iso: %s\n", text.c_str());
  return 1;
}

// One destination directory while adding: its path in the tree, the short
// names handed out and the names taken (ignoring case).
struct TDestination {
  std::u16string Path;
  platform::TShortNameGenerator ShortNames;
  std::unordered_set<std::u16string> Taken;
};

class TAdder {
 public:
  explicit TAdder(VAZERidovaDav& burner) : burner_(burner) {}

  // An older image at the output path is truncated when the save starts; if
  // it were also a source, its data would come up short.
  void SetOutput(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) output_ = {st.st_dev, st.st_ino};
  }

  // Adds one command-line path at the top level. False on a fatal error
  // (message printed).
  bool AddTopLevel(const std::string& path, TDestination& root) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      Fail("cannot find '" + path + "': " + std::strerror(errno) + "; check the path");
      return false;
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
    std::string name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();
    if (name.empty() && S_ISDIR(st.st_mode)) {
      // A file system root: its entries go straight into the image's root.
      ancestors_.insert({st.st_dev, st.st_ino});
      return AddFolderContents(path, root);
    }
    return AddItem(path, name, st, root);
  }

  uint32_t Files() const { return files_; }
  uint32_t Folders() const { return folders_; }

 private:
  static std::string CleanName(std::string name) {
    // ";" would read as a version separator in ISO 9660; the others cannot
    // appear in names on the systems that read these discs.
    for (char& c : name)
      if (c == ';' || c == '\\' || c == '*' || c == '"' || c == '<' || c == '>' || c == '|') c = '_';
    return name;
  }

  static std::u16string ShortenFileName(const std::u16string& name) {
    if (name.size() <= kMaxItemName) return name;
    const size_t dot = name.rfind(u'.');
    const std::u16string ext = dot == std::u16string::npos ? std::u16string() : name.substr(dot);
    if (ext.size() >= kMaxItemName) return name.substr(0, kMaxItemName);
    return name.substr(0, kMaxItemName - ext.size()) + ext;
  }

  bool AddItem(const std::string& path, const std::string& rawName, const struct stat& st,
               TDestination& dest) {
    const bool isDir = S_ISDIR(st.st_mode);
    std::u16string name = platform::ToUtf16(CleanName(rawName));
    if (name.size() > kMaxItemName) {
      const std::u16string cut = isDir ? name.substr(0, kMaxItemName) : ShortenFileName(name);
      Warn((isDir ? "folder name longer than 106 characters, renamed to "
                  : "file name longer than 106 characters, renamed to ") +
           platform::ToUtf8(cut) + " (" + path + ")");
      name = cut;
    }
    const std::u16string folded = platform::FoldCase(name);
    if (dest.Taken.count(folded) != 0) {
      Warn("skipped '" + path + "': another item in the same folder has the name " + platform::ToUtf8(name) +
           " (names on disc ignore case)");
      return true;
    }
    const std::string utf8Name = platform::ToUtf8(name);
    if (isDir) {
      if (ancestors_.count({st.st_dev, st.st_ino}) != 0) {
        Warn("skipped '" + path + "': it leads back into a folder being added (a symbolic link loop)");
        return true;
      }
      const std::string shortName =
          dest.ShortNames.Generate(utf8Name, platform::TShortNameKind::snkDirectory);
      data::TDirEntry* dir = burner_.CreateDir(dest.Path, name, shortName);
      if (dir == nullptr) {
        if (burner_.DirCount() >= data::kMaxDirs || burner_.FileCount() >= data::kMaxFiles) {
          Fail("too many folders or files: an image holds at most 65000 folders and 200000 entries; '" +
               path + "' is beyond that");
          return false;
        }
        Warn("skipped folder '" + path + "'");
        return true;
      }
      dest.Taken.insert(folded);
      ++folders_;
      TDestination sub;
      sub.Path = dest.Path + name + u"\\";
      ancestors_.insert({st.st_dev, st.st_ino});
      const bool ok = AddFolderContents(path, sub);
      ancestors_.erase({st.st_dev, st.st_ino});
      return ok;
    }
    if (!S_ISREG(st.st_mode)) {
      Warn("skipped '" + path + "': not a regular file or folder");
      return true;
    }
    if (output_ && *output_ == std::make_pair(st.st_dev, st.st_ino)) {
      Warn("skipped '" + path + "': it is the image being written");
      return true;
    }
    // An unreadable file stops the job before any image is written.
    if (const std::string reason = data::SourceUnreadableReason(path); !reason.empty()) {
      Fail("cannot read '" + path + "': " + reason + "; check its permissions or leave it out");
      return false;
    }
    const std::string shortName = dest.ShortNames.Generate(utf8Name, platform::TShortNameKind::snkFile);
    const data::TInsertResult r = burner_.InsertFile(dest.Path, path, shortName, name);
    switch (r.Outcome) {
      case TInsertOutcome::ioAdded:
      case TInsertOutcome::ioReplaced:
        dest.Taken.insert(folded);
        ++files_;
        return true;
      case TInsertOutcome::ioTableFull:
        Fail("too many files: an image holds at most 200000 entries; '" + path + "' is beyond that");
        return false;
      case TInsertOutcome::ioNotFound:
        Fail("cannot find '" + path + "' any more; check that it was not moved or deleted");
        return false;
      default:
        Warn("skipped '" + path + "'");
        return true;
    }
  }

  bool AddFolderContents(const std::string& folder, TDestination& dest) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
      Fail("cannot read folder '" + folder + "': " + std::strerror(errno) + "; check its permissions");
      return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      // Dot-names (".", "..", ".git", ...) are never added.
      if (e->d_name[0] == '.') continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string& n : names) {
      const std::string path = prefix + n;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        // Gone since the folder was listed, or a link to nothing: an image
        // without it would not be what was asked for.
        Fail("cannot find '" + path + "': " + std::strerror(errno) +
             "; check that it was not moved or deleted, or leave it out");
        return false;
      }
      if (!AddItem(path, n, st, dest)) return false;
    }
    return true;
  }

  VAZERidovaDav& burner_;
  std::set<std::pair<dev_t, ino_t>> ancestors_;
  std::optional<std::pair<dev_t, ino_t>> output_;
  uint32_t files_ = 0;
  uint32_t folders_ = 0;
};

bool ParseArgs(const std::vector<std::string>& args, TOptions& o, std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      o.Paths.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "-o" || a == "--output") {
      if (!value(o.Output)) return false;
    } else if (a == "--volume" || a == "-V") {
      if (!value(o.Volume)) return false;
      o.VolumeGiven = true;
    } else if (a == "--no-joliet") {
      o.Joliet = false;
    } else if (a == "--iso1999") {
      o.Iso1999 = true;
    } else if (a == "--udf") {
      o.Udf = true;
    } else if (a == "--no-checksums") {
      o.Checksums = false;
    } else if (a == "--boot") {
      if (!value(o.Boot)) return false;
    } else if (a == "--cache") {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      const long mb = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || mb <= 0 || mb > 100000) {
        error = "--cache takes a size in megabytes, for example --cache 64";
        return false;
      }
      o.CacheMB = static_cast<int>(mb);
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (o.Output.empty()) {
    error = "no output file: give one with -o OUT.iso";
    return false;
  }
  if (o.Paths.empty()) {
    error = "nothing to add: name at least one file or folder";
    return false;
  }
  return true;
}

std::string MiB(uint64_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(sectors) * 2048.0 / 1048576.0);
  return text;
}

int RunIso(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!ParseArgs(args, o, error)) {
    Fail(error);
    std::fprintf(stderr,
                 "Usage: norvane-cli iso -o OUT.iso [--volume LABEL] [--no-joliet] [--iso1999] [--udf] "
                 "[--no-checksums] [--boot IMG] [--cache MB] PATH...\n");
    return 2;
  }

  // Refuse an output folder we cannot write before reading any source.
  const std::filesystem::path out = std::filesystem::absolute(o.Output).lexically_normal();
  const std::string outDir = out.parent_path().string();
  struct stat dst {};
  if (::stat(outDir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
    return Fail("cannot create '" + o.Output + "': the folder " + outDir +
                " does not exist; create it first");
  }
  if (::access(outDir.c_str(), W_OK) != 0) {
    return Fail("cannot create '" + o.Output + "': the folder " + outDir +
                " is not writable; choose another place");
  }
  for (const auto& p : o.Paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
      return Fail("cannot find '" + p + "': " + std::strerror(errno) + "; check the path");
  }

  VAZERidovaDav burner;
  burner.SetJolietFileSystem(o.Joliet);
  burner.SetISO9660v1999FS(o.Iso1999);
  burner.SetUDFBridge(o.Udf);
  burner.SetChecksums(o.Checksums);
  if (o.CacheMB > 0) burner.SetCacheSize(static_cast<uint32_t>(o.CacheMB));
  burner.ClearAll();
  if (!o.Boot.empty() && !burner.SetBootImage(o.Boot)) {
    return Fail("cannot use '" + o.Boot +
                "' as boot image: it must be a file of 2048 (no emulation), 1228800, "
                "1474560 or 2949120 bytes (floppy images)");
  }
  burner.SetVolumeID(o.VolumeGiven ? o.Volume : out.stem().string());

  TAdder adder(burner);
  adder.SetOutput(o.Output);
  TDestination root;
  root.Path = u"\\";
  for (const auto& p : o.Paths)
    if (!adder.AddTopLevel(p, root)) return 1;
  if (burner.FileCount() == 0) {
    return Fail(
        "nothing to write: the sources hold no files or folders (names beginning with \".\" are left out)");
  }

  burner.Prepare();
  for (const auto& note : burner.Layout().ShortenedNames) Warn(note);
  if (!burner.Layout().ChecksumNote.empty()) Warn(burner.Layout().ChecksumNote);
  for (const auto& path : burner.Layout().UDF.LeftOut)
    Warn(path + " is left out of the UDF file system: its data lies before the UDF partition");
  const uint32_t total = burner.ImageBlocks();

  TEventLoop loop;
  bool done = false, failed = false;
  std::string failure;
  burner.SetEventPoster([&loop](std::function<void()> c) { loop.Post(std::move(c)); });
  burner.OnWriteDone = [&](void*, uint8_t, bool writeFailed) {
    done = true;
    failed = writeFailed;
    if (writeFailed) failure = burner.ErrorString();
  };

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);

  TProgressBar bar;
  bool started = burner.SaveISOImage(o.Output);
  if (!started) {
    failure = burner.ErrorString();
    failed = true;
    done = true;
    loop.RunPending(std::chrono::milliseconds(0));  // drop the completion the start may have posted
  }
  bool abortSent = false;
  while (!done) {
    loop.RunPending(std::chrono::milliseconds(100));
    if (gInterrupted && !abortSent) {
      burner.Abort();
      abortSent = true;
    }
    if (done) break;
    const uint32_t written = burner.BlocksWritten();
    const std::string file = platform::ToUtf8(burner.FileDiscName(burner.WriteFileIndex()));
    bar.Update(total ? static_cast<double>(written) / total : 1.0,
               MiB(written) + " of " + MiB(total) + "  " + file);
  }
  if (!failed) bar.Update(1.0, MiB(total) + " of " + MiB(total));
  bar.Finish();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);

  if (failed) {
    // A partial image is of no use to anyone; leave nothing behind.
    if (started || failure.rfind("Error creating file", 0) != 0) ::unlink(o.Output.c_str());
    return FailWithHelp("iso", "the image was not written", failure, kTopicData);
  }
  std::printf("Wrote %s: %s (%u sectors), %u files, %u folders\n", o.Output.c_str(), MiB(total).c_str(),
              total, adder.Files(), adder.Folders());
  return 0;
}

const TCliRegistrar kIso({"iso",
                          "iso -o OUT.iso [--volume LABEL] [--no-joliet] [--iso1999] [--udf] "
                          "[--no-checksums] [--boot IMG] [--cache MB] PATH...",
                          "build an ISO 9660/Joliet (and UDF) image file from files and folders", &RunIso});

}  // namespace
}  // namespace norvane::cli
