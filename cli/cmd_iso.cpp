// norvane-cli iso: builds an ISO 9660/Joliet image file from files and
// folders, through the data burner component, with the compilation's rules
// for adding items.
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
#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/script_output.h"
#include "cli/source_walker.h"
#include "cli/terminal_text.h"
#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace norvane::cli {
namespace {

using data::TInsertOutcome;
using data::VAZERidovaDav;

struct TOptions {
  std::string Output;
  std::string Volume;
  bool VolumeGiven = false;
  bool Joliet = true;
  bool Iso1999 = false;
  bool Udf = false;
  bool RockRidge = true;
  bool FollowLinks = false;
  bool NormalizeModes = false;
  bool Checksums = true;
  std::string Boot;
  int CacheMB = -1;
  std::vector<std::string> Paths;
};

void Warn(const std::string& text) {
  std::fprintf(stderr, "norvane-cli iso: warning: %s\n", TerminalSafe(text).c_str());
}
int Fail(const std::string& text) {
  std::fprintf(stderr, "norvane-cli iso: %s\n", TerminalSafe(text).c_str());
  return 1;
}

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
    } else if (a == "--no-rock-ridge") {
      o.RockRidge = false;
    } else if (a == "--follow-links") {
      o.FollowLinks = true;
    } else if (a == "--normalize-modes") {
      o.NormalizeModes = true;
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
                 "[--no-rock-ridge] [--follow-links] [--normalize-modes] [--no-checksums] [--boot IMG] "
                 "[--cache MB] PATH...\n");
    return ecUsage;
  }

  // Refuse an output folder we cannot write before reading any source. A
  // symbolic link as the output is written through: the image replaces
  // the file it points to, in that file's folder.
  std::filesystem::path out = std::filesystem::absolute(o.Output).lexically_normal();
  const std::string outputStem = out.stem().string();
  {
    struct stat lst {};
    std::error_code ec;
    if (::lstat(out.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      const std::filesystem::path target = std::filesystem::weakly_canonical(out, ec);
      if (!ec) out = target;
    }
  }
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
  // A file there that the user may not write stays refused, as writing
  // into it was before the image was built beside it.
  if (struct stat existing{};
      ::stat(out.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && ::access(out.c_str(), W_OK) != 0)
    return Fail("cannot create '" + o.Output + "': " + std::strerror(errno) + "; choose another place");
  for (const auto& p : o.Paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
      return Fail("cannot find '" + p + "': " + std::strerror(errno) + "; check the path");
  }

  VAZERidovaDav burner;
  burner.SetJolietFileSystem(o.Joliet);
  burner.SetISO9660v1999FS(o.Iso1999);
  burner.SetUDFBridge(o.Udf);
  burner.SetRockRidge(o.RockRidge);
  burner.SetRockRidgeNormalize(o.NormalizeModes);
  // Links stay links only where Rock Ridge can say so.
  const bool keepLinks = o.RockRidge && !o.FollowLinks;
  burner.SetKeepLinks(keepLinks);
  burner.SetChecksums(o.Checksums);
  if (o.CacheMB > 0) burner.SetCacheSize(static_cast<uint32_t>(o.CacheMB));
  burner.ClearAll();
  if (!o.Boot.empty() && !burner.SetBootImage(o.Boot)) {
    return Fail("cannot use '" + o.Boot +
                "' as boot image: it must be a file of 2048 (no emulation), 1228800, "
                "1474560 or 2949120 bytes (floppy images)");
  }
  burner.SetVolumeID(o.VolumeGiven ? o.Volume : outputStem);

  TSourceWalker adder(burner, "iso", keepLinks);
  adder.SetOutput(o.Output);
  for (const auto& p : o.Paths)
    if (!adder.AddTopLevel(p)) return Fail(adder.Error());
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

  // A file is built under a temporary name beside it and renamed over the
  // output only when complete, so a failed build leaves an older file at
  // that path as it was. A device or pipe is written in place.
  std::string writePath = o.Output;
  bool viaTemporary = false;
  {
    struct stat existing {};
    const bool exists = ::stat(out.c_str(), &existing) == 0;
    if (!exists || S_ISREG(existing.st_mode)) {
      std::string name = (out.parent_path() / ("." + out.filename().string() + ".XXXXXX")).string();
      const int fd = ::mkstemp(name.data());
      if (fd < 0)
        return Fail("cannot create '" + o.Output + "': " + std::strerror(errno) + "; choose another place");
      // The mode an image made in place would have had: the older file's,
      // or what the umask leaves of 0666.
      mode_t mode = existing.st_mode & 07777;
      if (!exists) {
        mode = ::umask(0);
        ::umask(mode);
        mode = 0666 & ~mode;
      }
      ::fchmod(fd, mode);
      if (exists) {
        // Its owner too, where we may give it (as root); elsewhere the
        // image is ours, as a file we create is.
        const int given = ::fchown(fd, existing.st_uid, existing.st_gid);
        (void)given;
      }
      ::close(fd);
      writePath = name;
      viaTemporary = true;
    }
  }
  auto userPath = [&](std::string text) {
    // Messages name the file the user asked for, not the temporary one.
    for (size_t at; viaTemporary && (at = text.find(writePath)) != std::string::npos;)
      text.replace(at, writePath.size(), o.Output);
    return text;
  };

  std::optional<TInterruptGuard> interrupt(std::in_place);
  TProgressBar bar;
  bool started = burner.SaveISOImage(writePath);
  if (!started) {
    failure = burner.ErrorString();
    failed = true;
    done = true;
    loop.RunPending(std::chrono::milliseconds(0));  // drop the completion the start may have posted
  }
  bool abortSent = false;
  while (!done) {
    loop.RunPending(std::chrono::milliseconds(100));
    if (Interrupted() && !abortSent) {
      burner.Abort();
      abortSent = true;
    }
    if (done) break;
    const uint32_t written = burner.BlocksWritten();
    const std::string file = platform::ToUtf8(burner.FileDiscName(burner.WriteFileIndex()));
    TProgressFacts facts;
    facts.Phase = "writing";
    facts.Bytes = static_cast<int64_t>(written) * 2048;
    facts.Total = static_cast<int64_t>(total) * 2048;
    facts.Item = file;
    bar.Update(total ? static_cast<double>(written) / total : 1.0,
               MiB(written) + " of " + MiB(total) + "  " + file, facts);
  }
  if (!failed) {
    TProgressFacts facts;
    facts.Phase = "writing";
    facts.Bytes = facts.Total = static_cast<int64_t>(total) * 2048;
    bar.Update(1.0, MiB(total) + " of " + MiB(total), facts);
  }
  bar.Finish();
  interrupt.reset();

  if (!failed && viaTemporary && ::rename(writePath.c_str(), out.c_str()) != 0) {
    failed = true;
    failure = "cannot rename the finished image to '" + o.Output + "': " + std::strerror(errno);
  }
  if (failed) {
    // A partial image is of no use to anyone; leave nothing behind. Only
    // our temporary file is removed: whatever was at the output path stays.
    if (viaTemporary) ::unlink(writePath.c_str());
    return FailWithHelp("iso", "the image was not written", userPath(failure), kTopicData);
  }
  std::printf("Wrote %s: %s (%u sectors), %u files, %u folders\n", TerminalSafe(o.Output).c_str(),
              MiB(total).c_str(), total, adder.Files(), adder.Folders());
  return 0;
}

const TCliRegistrar kIso(
    {"iso",
     "iso -o OUT.iso [--volume LABEL] [--no-joliet] [--iso1999] [--udf] [--no-rock-ridge] [--follow-links] "
     "[--normalize-modes] [--no-checksums] [--boot IMG] [--cache MB] "
     "PATH...\n" NORVANE_DATA_DISC_OPTIONS_HELP,
     "build an ISO 9660/Rock Ridge/Joliet (and UDF) image file from files and folders", &RunIso});

}  // namespace
}  // namespace norvane::cli
