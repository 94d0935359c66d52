// norvane-cli check: verifies a disc or an image file against the checksum
// list it carries, without the sources. Every listed file is read back and
// hashed; files that differ, are missing or are not listed are named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_command.h"
#include "cli/interrupt.h"
#include "cli/open_drive.h"
#include "cli/progress_bar.h"
#include "cli/script_output.h"
#include "cli/terminal_text.h"
#include "engine/data/data_burner.h"
#include "engine/data/disc_check.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/disc_types.h"

namespace norvane::cli {
namespace {

using data::TCheckItem;
using data::TCheckVerdict;

constexpr char kUsage[] = "check [--drive D] [--library LIB] [--log FILE] [IMAGE.iso]";

// Prints the message to stderr after TerminalSafe and returns 1, so callers can write `return
// Fail(...)` to end a command with exit status 1.
int Fail(const std::string& text) {
  std::fprintf(stderr, "norvane-cli check: %s\n", TerminalSafe(text).c_str());
  return 1;
}

// UseDrive is set by --drive, or by ParseArgs when no image is named. UseLibrary records that
// --library was given explicitly; otherwise Library keeps the default name.
struct TOptions {
  bool UseDrive = false;
  std::string Drive;
  std::string Library;
  bool UseLibrary = false;
  std::string Log;
  std::string Image;
};

// Any argument not starting with '-' is taken as the image path, the empty string included, and a
// second one is refused. The value lambda takes the next argument and advances i past it. For
// example, ["--log"] fails with "option --log needs a value".
bool ParseArgs(const std::vector<std::string>& args, TOptions& o, std::string& error) {
  o.Library = DefaultAspiLibraryName();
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
    if (a.empty() || a[0] != '-') {
      if (!o.Image.empty()) {
        error = "name one image file to check";
        return false;
      }
      o.Image = a;
    } else if (a == "--drive") {
      if (!value(o.Drive)) return false;
      o.UseDrive = true;
    } else if (a == "--library") {
      if (!value(o.Library)) return false;
      o.UseLibrary = true;
    } else if (a == "--log") {
      if (!value(o.Log)) return false;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // A drive and an image are exclusive. When neither is given, the check falls back to the drive.
  if (o.UseDrive && !o.Image.empty()) {
    error = "check either a drive (--drive) or an image file, not both";
    return false;
  }
  // Without an image, the first drive.
  if (o.Image.empty()) o.UseDrive = true;
  return true;
}

// Passes the parsed options to OpenDataDrive, with "check" as the command name for its messages.
bool OpenDrive(data::VAZERidovaDav& burner, const TOptions& o) {
  return OpenDataDrive(burner, "check", {o.Drive, o.UseLibrary, o.Library, o.Log});
}

// Runs the check on a worker thread while the bar shows how far it is.
data::TCheckResult RunWithProgress(const data::TCheckSource& source) {
  // The worker and the polling loop share current, problems, done and result, all guarded by
  // mutex. progress is read through its load() calls rather than under the lock.
  data::TCheckProgress progress;
  std::mutex mutex;
  std::vector<TCheckItem> problems;
  std::string current;
  bool done = false;
  data::TCheckResult result;
  // CheckAgainstList calls the lambda once per listed item. The lambda keeps the latest path for
  // the bar and keeps every item whose verdict is not cvMatch.
  std::thread worker([&] {
    data::TCheckResult r = data::CheckAgainstList(source, progress, [&](const TCheckItem& item) {
      std::lock_guard lock(mutex);
      current = item.Path;
      if (item.Verdict != TCheckVerdict::cvMatch) problems.push_back(item);
    });
    // result and done are set together under the lock, so once the loop sees done, result is
    // complete.
    std::lock_guard lock(mutex);
    result = r;
    done = true;
  });

  {
    TInterruptGuard interrupt;
    TProgressBar bar;
    for (;;) {
      // The loop polls every 100 ms. An interrupt only sets Abort, so the loop keeps waiting until
      // the worker sets done. This means join below does not wait on a running check.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Interrupted()) progress.Abort = true;
      std::lock_guard lock(mutex);
      if (done) break;
      const uint64_t total = progress.BlocksTotal.load(), doneBlocks = progress.BlocksDone.load();
      TProgressFacts facts;
      facts.Phase = "checking";
      // Blocks are counted as 2048 bytes each; 1000 blocks show as 2,048,000 bytes.
      facts.Bytes = static_cast<int64_t>(doneBlocks) * 2048;
      facts.Total = static_cast<int64_t>(total) * 2048;
      facts.Item = current;
      // The fraction stays 0 while BlocksTotal is still zero, which avoids a division by zero
      // before the total is known.
      bar.Update(total ? static_cast<double>(doneBlocks) / static_cast<double>(total) : 0.0,
                 std::to_string(doneBlocks) + "/" + std::to_string(total) + " blocks  " + current, facts);
    }
    worker.join();
    bar.Finish();
  }
  // Problems are printed only after the bar has finished, so their lines do not mix with the bar.
  // The worker has been joined by then, so no lock is needed.
  for (const TCheckItem& item : problems)
    std::printf("%s: %s\n", TerminalSafe(item.Path).c_str(), data::CheckVerdictText(item.Verdict));
  return result;
}

// Exit status is ecUsage for bad arguments, ecNoMedium when no drive opens, 1 for any other
// failure and 0 only when the check passed.
int RunCheck(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!ParseArgs(args, o, error)) {
    Fail(error);
    std::fprintf(stderr, "Usage: norvane-cli %s\n", kUsage);
    return ecUsage;
  }
  data::TCheckResult result;
  if (o.UseDrive) {
    data::VAZERidovaDav burner;
    if (!OpenDrive(burner, o)) return ecNoMedium;
    data::TCheckSource source;
    // A false return here means the disc has no written session to check.
    if (!data::DriveCheckSource(burner.Device(), source))
      return Fail("the disc holds no written session: nothing to check");
    result = RunWithProgress(source);
  } else {
    const int fd = ::open(o.Image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // The image must be a regular file, which fstat confirms on the opened descriptor.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // errno is turned into text before close, which could change errno.
      const std::string why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return Fail("cannot open '" + o.Image + "': " + why + "; check the path");
    }
    // The descriptor is closed only after RunWithProgress returns, since the image source reads
    // through it during the check.
    result = RunWithProgress(data::ImageCheckSource(fd, static_cast<uint64_t>(st.st_size)));
    ::close(fd);
  }
  const std::string summary = data::CheckOutcomeText(result);
  // Unreadable list lines are only reported here; the exit status still follows Outcome.
  if (result.BadLines > 0)
    std::fprintf(stderr, "norvane-cli check: %u lines of the checksum list could not be read\n",
                 result.BadLines);
  // Any outcome other than coPassed sends the summary to stderr and exits with 1.
  if (result.Outcome != data::TCheckOutcome::coPassed) return Fail(summary);
  std::printf("checked: %s\n", summary.c_str());
  return 0;
}

// Registers the command under "check" with its usage and description.
const TCliRegistrar kCheck({"check", kUsage,
                            "check a disc or an image against its own checksum list (MD5SUMS)", &RunCheck});

}  // namespace
}  // namespace norvane::cli
