// norvane-cli burn, burn-iso, verify and erase: the data engine's drive
// jobs from the command line, with a progress bar (blocks, speed, drive and
// software buffer, the file being written, the closing phase).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/event_loop.h"
#include "cli/fail_with_help.h"
#include "cli/interrupt.h"
#include "cli/open_drive.h"
#include "cli/progress_bar.h"
#include "cli/script_output.h"
#include "cli/source_walker.h"
#include "cli/terminal_text.h"
#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/disc_types.h"
#include "engine/drive/troubleshooting.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace norvane::cli {
namespace {

using data::VAZERidovaDav;

// Holds one command's parsed options; ParseArgs fills it and the Run functions read it, with the
// defaults below standing whenever an option is not given.
struct TOptions {
  std::string Command;
  std::string Drive;
  // Starts as DefaultAspiLibraryName(), but OpenDrive is only told to use it when UseLibrary is
  // set, which only happens when --library is given.
  std::string Library;
  bool UseLibrary = false;
  double Speed = 0;  // a factor of the medium's 1x; 0 for the drive's maximum
  bool Close = false;
  bool Test = false;
  bool Verify = false;
  // -1 means no session is imported; ParseArgs allows 0 to 255, so the uint8_t cast in RunBurn
  // cannot truncate.
  int ImportSession = -1;
  bool SkipUnreadable = false;  // go on when parts of the imported session cannot be read
  bool Udf = false;
  bool RockRidge = true;
  bool FollowLinks = false;
  bool NormalizeModes = false;
  bool Checksums = true;
  bool Full = false;
  std::string Volume;
  // -1 leaves the engine's cache size alone: RunWrite only calls SetCacheSize when this is above
  // zero.
  int CacheMB = -1;
  std::string Log;
  // Any argument not starting with '-' lands here, in order; an empty argument counts as a path
  // too.
  std::vector<std::string> Paths;
};

// Prints "norvane-cli <command>: <text>" to stderr, passing the text through TerminalSafe, and
// returns 1 so callers can write `return Fail(...)`.
int Fail(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "norvane-cli %s: %s\n", command.c_str(), TerminalSafe(text).c_str());
  return 1;
}

// Gives the kB/s that one "x" stands for on the disc type: 176.46 for CD media, 1385 for DVD
// media, 4495.5 for any other type. RunWrite multiplies --speed by it and divides the drive's
// reported kB/s by it.
double OneX(uint8_t discType) {
  if (IsCDMedia(discType)) return 176.46;
  if (IsDVDMedia(discType)) return 1385.0;
  return 4495.5;
}

// Walks args once, filling o and returning false with a message in error at the first bad
// argument. Options that don't belong to this command fall through to "unknown option"; for
// example --verify with burn-iso is rejected, because its branch requires command == "burn".
bool ParseArgs(const std::string& command, const std::vector<std::string>& args, TOptions& o,
               std::string& error) {
  o.Command = command;
  o.Library = DefaultAspiLibraryName();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument as this option's value by advancing the loop index i; it fails
    // when the option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a.empty() || a[0] != '-') {
      o.Paths.push_back(a);
    } else if (a == "--drive") {
      if (!value(o.Drive)) return false;
    } else if (a == "--library") {
      if (!value(o.Library)) return false;
      o.UseLibrary = true;
    } else if (a == "--speed") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.Speed = std::strtod(v.c_str(), &end);
      // strtod has to consume the whole text and give 0..100; "16x" fails because end stops at
      // 'x'.
      if (end == v.c_str() || *end != '\0' || o.Speed < 0 || o.Speed > 100) {
        error = "--speed takes a factor such as 16 (or 0 for the drive's fastest)";
        return false;
      }
    } else if (a == "--close" && command != "erase") {
      o.Close = true;
    } else if (a == "--test" && command != "erase") {
      o.Test = true;
    } else if (a == "--verify" && command == "burn") {
      o.Verify = true;
    } else if (a == "--udf" && command == "burn") {
      o.Udf = true;
    } else if (a == "--no-rock-ridge" && command == "burn") {
      o.RockRidge = false;
    } else if (a == "--follow-links" && command == "burn") {
      o.FollowLinks = true;
    } else if (a == "--normalize-modes" && command == "burn") {
      o.NormalizeModes = true;
    } else if (a == "--no-checksums" && command == "burn") {
      o.Checksums = false;
    } else if (a == "--import-session" && command == "burn") {
      if (!value(v)) return false;
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != '\0' || n < 0 || n > 255) {
        error = "--import-session takes a session number (0 for the last one)";
        return false;
      }
      o.ImportSession = static_cast<int>(n);
    } else if (a == "--skip-unreadable" && command == "burn") {
      o.SkipUnreadable = true;
    } else if (a == "--volume" && command == "burn") {
      if (!value(o.Volume)) return false;
    } else if (a == "--cache" && command != "erase" && command != "verify") {
      if (!value(v)) return false;
      // atoi yields 0 for text that isn't a number, so "--cache abc" hits the <= 0 check below.
      o.CacheMB = std::atoi(v.c_str());
      if (o.CacheMB <= 0) {
        error = "--cache takes a size in megabytes, for example --cache 64";
        return false;
      }
    } else if (a == "--log") {
      if (!value(o.Log)) return false;
    } else if (a == "--full" && command == "erase") {
      o.Full = true;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  // These checks run once all arguments are read: burn-iso needs exactly one image, burn and
  // verify need at least one path, and erase takes none.
  if (command == "burn-iso" && o.Paths.size() != 1) {
    error = "name one image file to burn";
    return false;
  }
  if ((command == "burn" || command == "verify") && o.Paths.empty()) {
    error = "nothing to write: name at least one file or folder";
    return false;
  }
  if (command == "erase" && !o.Paths.empty()) {
    error = "erase takes no paths";
    return false;
  }
  return true;
}

bool OpenDrive(VAZERidovaDav& burner, const TOptions& o) {
  // The jobs that write hold the drive for themselves; reading stays shared.
  const bool writes = o.Command == "burn" || o.Command == "burn-iso" || o.Command == "erase";
  // The last field of the options is the exclusive-access flag worked out above; verify opens the
  // drive shared.
  return OpenDataDrive(burner, o.Command, {o.Drive, o.UseLibrary, o.Library, o.Log, writes});
}

std::string Blocks(uint32_t blocks) {
  char text[32];
  // Blocks are 2048 bytes, so 512 blocks print as "1.0 MiB" and 1000 blocks as "2.0 MiB" (1.95
  // rounded to one decimal).
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(blocks) * 2048.0 / 1048576.0);
  return text;
}

// Drives one engine job from the main thread. The engine's events are posted into loop_ and only
// run when Run or Drain pumps it, so the callbacks the Run functions set on the burner run here
// and not on an engine thread. interrupt_ is created with the job kind.
class TJobRunner {
 public:
  TJobRunner(VAZERidovaDav& burner, const TOptions& o, TJobKind kind)
      : burner_(burner), o_(o), interrupt_(kind) {
    // The runner is built before the job is started in each caller, so events the start posts
    // already have this loop to land in.
    burner_.SetEventPoster([this](std::function<void()> c) { loop_.Post(std::move(c)); });
  }

  // Runs until done() says so, drawing progress() on the bar.
  void Run(const std::function<bool()>& done, const std::function<void(TProgressBar&)>& progress) {
    TProgressBar bar;
    // Keeps Abort to a single call however many times the interrupt is still seen on later rounds.
    bool abortSent = false;
    // Said once as the step begins, so that even a step over before the
    // first redraw shows up in the progress.
    progress(bar);
    while (!done()) {
      // Waits at most 250 ms for posted events, which paces both the interrupt check and the
      // progress redraws.
      loop_.RunPending(std::chrono::milliseconds(250));
      if (Interrupted() && !abortSent) {
        burner_.Abort();
        abortSent = true;
        // When Abort will wait for the disc to be closed, the user is told why the job keeps
        // running rather than left thinking the interrupt was ignored.
        if (burner_.AbortWaitsForClose())
          std::fprintf(
              stderr,
              "norvane-cli %s: every block is written and the drive is closing the disc; waiting for "
              "the close to end (stopping it now would leave the disc unreadable)\n",
              o_.Command.c_str());
      }
      // Skipped once the job has finished so the bar is not drawn again after the final event,
      // before Finish.
      if (!done()) progress(bar);
    }
    bar.Finish();
  }
  // Runs only the events already posted, without waiting; RunWrite uses it after a failed start so
  // a done event posted during the start still reaches its callback.
  void Drain() { loop_.RunPending(std::chrono::milliseconds(0)); }

 private:
  VAZERidovaDav& burner_;
  const TOptions& o_;
  TEventLoop loop_;
  TInterruptGuard interrupt_;
};

constexpr const char* kAbortedByUser = "Aborted by user";

// Reads the written files back and compares them with their sources,
// naming every file that differs. `total` blocks scale the bar (0: none).
// False when a file differs, the user stopped it or it could not start;
// `why` then says which.
bool VerifyAgainstSources(VAZERidovaDav& burner, TJobRunner& runner, const std::string& command,
                          uint32_t total, std::string& why) {
  // Both are set only by the done event (id < 0): verified ends the Run loop and mismatch becomes
  // the result.
  bool verified = false, mismatch = false;
  // Each failed file with why: empty when its data were read back and
  // differ, else what kept them from being compared.
  std::vector<std::pair<std::string, std::string>> bad;
  // Per-file events come with id >= 0 and are only recorded when f is true; each stored fault is
  // read right away through VerifyFault.
  burner.OnVerifyDone = [&](void*, uint8_t, int32_t id, bool f) {
    if (id < 0) {
      verified = true;
      mismatch = f;
    } else if (f) {
      bad.emplace_back(burner.FileSourcePath(id), burner.VerifyFault(id));
    }
  };
  if (!burner.VerifyDisc()) {
    // No done event follows a verify that did not start.
    why = "the disc cannot be read back: " + burner.ErrorString();
    return false;
  }
  runner.Run([&] { return verified; },
             [&](TProgressBar& bar) {
               // With total 6000 and 3000 blocks verified the bar shows 0.5; min keeps it at 1.0
               // if more blocks are read than expected, and a total of 0 leaves the fraction at 0.
               const uint32_t doneBlocks = burner.VerifyBlocksDone();
               char text[64];
               std::snprintf(text, sizeof text, "verified %u blocks", doneBlocks);
               TProgressFacts facts;
               facts.Phase = "verifying";
               facts.Bytes = static_cast<int64_t>(doneBlocks) * 2048;
               if (total) facts.Total = static_cast<int64_t>(total) * 2048;
               bar.Update(total ? std::min(1.0, static_cast<double>(doneBlocks) / total) : 0.0, text, facts);
             });
  bool differs = false, unread = false, gone = false;
  // Faults are sorted into three kinds that choose the closing message: an empty fault means data
  // differ, the exact disconnect text means the drive left, anything else means the file could not
  // be read.
  for (const auto& [path, fault] : bad) {
    const std::string name = TerminalSafe(path);
    if (fault.empty()) {
      differs = true;
      std::fprintf(stderr, "norvane-cli %s: differs on disc: %s\n", command.c_str(), name.c_str());
    } else if (fault == "the drive is no longer connected") {
      gone = true;
      std::fprintf(stderr, "norvane-cli %s: not verified: %s: %s\n", command.c_str(), name.c_str(),
                   fault.c_str());
    } else {
      unread = true;
      std::fprintf(stderr, "norvane-cli %s: not verified: %s %s\n", command.c_str(), name.c_str(),
                   fault.c_str());
    }
  }
  // Only the done event's flag decides the result; files listed above still do not turn a verify
  // with no mismatch into a failure.
  if (!mismatch) return true;
  const std::string error = burner.ErrorString();
  // A user stop wins over every other reason, then a lost drive, then whether unread files came
  // alone or with differing ones.
  if (error == kAbortedByUser)
    why = error;
  else if (gone)
    why = "the drive is no longer connected; the files above were not read back";
  else if (unread && !differs)
    why = "the files above could not be read, so they are not known to match";
  else if (unread)
    why = "the files above differ from their sources or could not be read";
  else
    why = "the files above differ from their sources";
  return false;
}

// Only some media can be written in simulation: elsewhere the drive burns
// for real. Refused before anything is sent to be written.
bool RefuseTestWrite(VAZERidovaDav& burner, const TOptions& o) {
  // Without --test there is nothing to check; with it, disc types HasTestWrite accepts go ahead.
  if (!o.Test) return false;
  const uint8_t type = burner.DiscType();
  if (data::HasTestWrite(type)) return false;
  // Fail's return value is dropped here; the caller returns 1 when this returns true.
  Fail(o.Command,
       std::string("a test write is not possible on a ") + DiscTypeName(type) +
           " disc (only CD-R, CD-RW and DVD-R have one): the drive would burn it for real; nothing "
           "was written. Burn without --test");
  return true;
}

// Too big for the disc's room (none at all on a full disc) is refused before
// anything is written.
bool RefuseTooBig(VAZERidovaDav& burner, const std::string& command, uint64_t blocks, bool imageFile) {
  // imageFile tells RoomForImage whether the blocks come from an image file or from a laid-out
  // compilation, and also picks the advice in the message.
  const uint32_t room = burner.RoomForImage(imageFile);
  if (blocks <= room) return false;
  Fail(command, "the image needs " + std::to_string(blocks) + " blocks but the disc has " +
                    std::to_string(room) + " free; " +
                    (imageFile ? "use a disc with more room" : "leave something out"));
  return true;
}

// Passes the engine's last error text and a help topic to FailWithHelp and returns its exit code.
int Report(const std::string& command, VAZERidovaDav& burner, const std::string& what, int topic) {
  return FailWithHelp(command, what, burner.ErrorString(), topic);
}

// Writes; then, when asked, verifies. Returns the exit code.
int RunWrite(VAZERidovaDav& burner, const TOptions& o, bool sources) {
  const uint8_t type = burner.DiscType();
  const double onex = OneX(type);
  // The speed is set in kB/s: --speed 16 on a DVD asks for round(16 x 1385) = 22160, clamped to
  // 65535; with no --speed both values are 0xFFFF.
  if (o.Speed > 0) {
    (void)burner.SetDeviceSpeed(0xFFFF, static_cast<uint16_t>(std::min(std::round(o.Speed * onex), 65535.0)));
  } else {
    (void)burner.SetDeviceSpeed(0xFFFF, 0xFFFF);
  }
  // What the drive made of the speed: said once the write is over, so that
  // the line does not break the progress bar.
  uint16_t requested = 0, applied = 0;
  // The requested and applied speeds are only stored here and printed by tellSpeed after the
  // progress bar ends.
  burner.OnWriteSpeed = [&](void*, uint16_t r, uint16_t a) {
    requested = r;
    applied = a;
  };
  auto tellSpeed = [&] { PrintWriteSpeed(requested, applied, onex); };
  burner.TestWrite = o.Test;
  burner.FinalizeDisc = o.Close;
  // CacheMB stays -1 unless --cache was given, and ParseArgs never leaves it at 0.
  if (o.CacheMB > 0) burner.SetCacheSize(static_cast<uint32_t>(o.CacheMB));

  TJobRunner runner(burner, o, TJobKind::Write);
  bool done = false, failed = false;
  std::string failure;
  // The engine's text names the file it could not read: a source of the
  // compilation or the image to burn.
  burner.OnWriteDone = [&](void*, uint8_t, bool writeFailed) {
    done = true;
    failed = writeFailed;
    if (writeFailed) failure = burner.ErrorString();
  };
  const bool started = sources ? burner.BurnDisc() : burner.BurnISOImage(o.Paths[0]);
  if (!started) {
    runner.Drain();
    // If the failed start posted no done event, or that event carried no text, the error comes
    // from the engine now.
    if (!done || failure.empty()) failure = burner.ErrorString();
    return FailWithHelp(o.Command, "the burn did not start", failure, kTopicData);
  }
  const uint32_t total = burner.ImageBlocks();
  // CacheSize is in megabytes and CacheFill is compared against it as bytes: a 64 MB cache gives
  // 67108864, and a fill of 33554432 shows as 50%.
  const uint32_t cache = burner.CacheSize() << 20;
  // The write is most of a job that also verifies.
  const bool verifyAfter = o.Verify && sources;
  // A burn that will be verified maps its write onto 0-70% of the overall bar, leaving 70-100% for
  // the verify set further down.
  SetProgressSpan(0, verifyAfter ? 70 : 100);
  runner.Run([&] { return done; },
             [&](TProgressBar& bar) {
               const uint32_t written = burner.BlocksWritten();
               const double speed = burner.CurrentWriteSpeed() / onex;
               const uint32_t driveSize = burner.DeviceBufferSize();
               // A drive that reports a buffer size of 0 shows 0% and adds no buffer fact, rather
               // than dividing by zero.
               const int drive =
                   driveSize ? static_cast<int>(100.0 * burner.DeviceUsedBufferSize() / driveSize) : 0;
               const int soft = cache ? static_cast<int>(100.0 * burner.CacheFill() / cache) : 0;
               char text[160];
               TProgressFacts facts;
               // Once all blocks are written and the disc is being closed, the bar is held full
               // with a closing phase instead of block counts that no longer move.
               if (burner.EngineState() == data::esWriteFinished) {
                 facts.Phase = "closing";
                 bar.Update(1.0, "closing the " + std::string(DiscTypeName(type)) + " disc", facts);
                 return;
               }
               std::snprintf(text, sizeof text, "%u/%u blocks %.1fx drive %d%% buffer %d%% ", written, total,
                             speed, drive, soft);
               const std::string file =
                   sources ? platform::ToUtf8(burner.FileDiscName(burner.WriteFileIndex())) : "";
               facts.Phase = "writing";
               facts.Bytes = static_cast<int64_t>(written) * 2048;
               facts.Total = static_cast<int64_t>(total) * 2048;
               // Until the drive reports its speed the engine holds "as fast as
               // it goes" (0xFFFF), which is no speed at all.
               if (const uint16_t kbs = burner.CurrentWriteSpeed(); kbs > 0 && kbs < 0xFFFF) {
                 facts.SpeedKBs = kbs;
                 facts.SpeedX = kbs / onex;
               }
               if (driveSize) facts.Buffer = drive;
               if (cache) facts.Cache = soft;
               facts.Item = file;
               // A total of 0 shows as complete instead of dividing by zero; the file name is
               // appended to the counts in the bar text.
               bar.Update(total ? static_cast<double>(written) / total : 1.0, text + file, facts);
             });
  tellSpeed();
  if (failed) {
    // The burn error is reported first, then whatever the engine says remains on the disc, and the
    // exit code is 1 either way.
    FailWithHelp(o.Command, "burn failed", failure, kTopicData);
    // What the stopped burn left on the disc, plainly.
    const std::string left = burner.DiscOutcomeText();
    if (!left.empty()) Fail(o.Command, left);
    return 1;
  }
  if (o.Test) {
    // The drive only simulated the write: the disc is as it was, and there
    // is nothing to read back.
    std::printf("test write done, nothing was recorded: %u blocks (%s) would have gone at block %u on %s\n",
                total, Blocks(total).c_str(), burner.StartAddress(), DiscTypeName(type));
    // --verify was accepted but is dropped here with a note; the exit code stays 0.
    if (o.Verify && sources)
      std::fprintf(stderr, "norvane-cli %s: nothing to verify after a test write\n", o.Command.c_str());
    return 0;
  }
  // Reached when the user interrupted while the disc was being closed: the close was allowed to
  // end, so the burn is reported as done.
  if (burner.AbortWaitsForClose()) {
    // Stopped while the disc was closed: the burn is whole, and only what
    // was still to come after it (the verify) is left undone.
    std::printf("burned: %u blocks (%s) at block %u on %s\n", total, Blocks(total).c_str(),
                burner.StartAddress(), DiscTypeName(type));
    std::fprintf(stderr, "norvane-cli %s: stopped after the close: the disc holds the whole burn%s%s\n",
                 o.Command.c_str(), o.Close ? " and is closed to further writing" : "",
                 o.Verify && sources ? "; it was not verified" : "");
    // The exit code tells whether anything the user asked for was left undone: only the verify can
    // be.
    return o.Verify && sources ? ecAborted : ecDone;
  }
  std::printf("burned: %u blocks (%s) at block %u on %s\n", total, Blocks(total).c_str(),
              burner.StartAddress(), DiscTypeName(type));
  // burn-iso never verifies, because --verify is rejected for it by ParseArgs and sources is
  // false.
  if (!o.Verify || !sources) return 0;

  std::fprintf(stderr, "verifying...\n");
  // The same runner and bar go on from where the write left off, now over the last 30%.
  SetProgressSpan(70, 100);
  std::string why;
  if (!VerifyAgainstSources(burner, runner, o.Command, total, why))
    return Fail(o.Command, why == kAbortedByUser ? why : "verify failed: " + why);
  std::printf("verified: every file matches its source\n");
  return 0;
}

// Checks the disc before doing any work on the compilation: it must be writable and, for --test,
// able to simulate; only then are options set, sources added, a session imported, the image laid
// out and its size checked before RunWrite.
int RunBurn(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!ParseArgs("burn", args, o, error)) {
    Fail("burn", error);
    std::fprintf(stderr,
                 "Usage: norvane-cli burn [--drive D] [--speed X] [--close] [--test] [--verify] "
                 "[--import-session N [--skip-unreadable]] [--udf] [--no-rock-ridge] [--follow-links] [--normalize-modes] "
                 "[--no-checksums] [--volume LABEL] PATH...\n");
    return ecUsage;
  }
  VAZERidovaDav burner;
  if (!OpenDrive(burner, o)) return ecNoMedium;
  if (!burner.DiscIsWritable())
    return Fail("burn", "the disc cannot be written: insert a blank or appendable one");
  if (RefuseTestWrite(burner, o)) return 1;
  burner.SetUDFBridge(o.Udf);
  burner.SetRockRidge(o.RockRidge);
  burner.SetRockRidgeNormalize(o.NormalizeModes);
  // Links stay links only where Rock Ridge can say so.
  const bool keepLinks = o.RockRidge && !o.FollowLinks;
  burner.SetKeepLinks(keepLinks);
  burner.SetChecksums(o.Checksums);
  burner.ClearAll();
  burner.SetVolumeID(o.Volume.empty() ? "NORVANE" : o.Volume);
  // Each top-level path is added through the walker, and the first one it cannot add stops the
  // burn with the walker's error.
  TSourceWalker adder(burner, "burn", keepLinks);
  for (const auto& p : o.Paths)
    if (!adder.AddTopLevel(p)) return Fail("burn", adder.Error());
  // Behind a session a stopped burn left open nothing can be written: the
  // burn below refuses and says so, and that session is not imported.
  if (o.ImportSession >= 0 && !burner.LastSessionIncomplete()) {
    // Read before the import so the error can say how many sessions there are; ImportSession
    // returns 0 when nothing was imported, otherwise the number of the session it took.
    const uint32_t sessions = burner.SessionCount();
    const uint32_t used = burner.ImportSession(static_cast<uint8_t>(o.ImportSession), u"\\");
    if (used == 0) {
      return Fail("burn", sessions == 0 ? std::string("the disc has no session to import")
                                        : "the disc has " + std::to_string(sessions) +
                                              (sessions == 1 ? " session" : " sessions") + "; there is no session " +
                                              std::to_string(o.ImportSession) + " to import");
    }
    const std::vector<std::string>& failures = burner.Tree().ImportFailures;
    for (const std::string& f : failures)
      std::fprintf(stderr, "norvane-cli burn: %s %s\n",
                   o.SkipUnreadable ? "warning: left out" : "error:", TerminalSafe(f).c_str());
    // Unreadable parts of the imported session are listed either way, as warnings or errors;
    // without --skip-unreadable the burn stops before anything is written.
    if (!failures.empty() && !o.SkipUnreadable)
      return Fail("burn", "session " + std::to_string(used) +
                              " cannot be read in full (see above); a new session would hide those files. "
                              "Nothing was written; --skip-unreadable goes on without them");
    std::printf("imported: session %u\n", used);
    // The new session would not show these: say so rather than hide them.
    for (const std::string& path : burner.Tree().ImportLeftOut)
      std::fprintf(stderr,
                   "norvane-cli: warning: '%s' of the imported session cannot be carried into the new one "
                   "(a device file, pipe or socket, a symbolic link whose target cannot be read, or compressed "
                   "data); the new session will not show it\n",
                   TerminalSafe(path).c_str());
  }
  // Prepare builds the layout, and 0 means it could not; the size check that follows uses the
  // ImageBlocks it produced.
  if (burner.Prepare() == 0) return Report("burn", burner, "cannot lay out the image", kTopicData);
  if (!burner.Layout().ChecksumNote.empty())
    std::fprintf(stderr, "norvane-cli burn: %s\n", TerminalSafe(burner.Layout().ChecksumNote).c_str());
  if (RefuseTooBig(burner, "burn", burner.ImageBlocks(), false)) return 1;
  return RunWrite(burner, o, true);
}

// Burns one image file, after the same writable and test-write checks as burn.
int RunBurnIso(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!ParseArgs("burn-iso", args, o, error)) {
    Fail("burn-iso", error);
    std::fprintf(stderr,
                 "Usage: norvane-cli burn-iso [--drive D] [--speed X] [--close] [--test] IMAGE.iso\n");
    return ecUsage;
  }
  VAZERidovaDav burner;
  if (!OpenDrive(burner, o)) return ecNoMedium;
  if (!burner.DiscIsWritable())
    return Fail("burn-iso", "the disc cannot be written: insert a blank or rewritable one");
  if (RefuseTestWrite(burner, o)) return 1;
  struct stat st {};
  // The size is only checked up front when the image can be stat'ed as a regular file; otherwise
  // RunWrite starts the burn and reports the engine's error if it fails. Sizes round up to whole
  // blocks: 2049 bytes need 2 blocks.
  if (::stat(o.Paths[0].c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      RefuseTooBig(burner, "burn-iso", (static_cast<uint64_t>(st.st_size) + 2047) / 2048, true))
    return 1;
  return RunWrite(burner, o, false);
}

// Verifies the last session against the given sources: the session's tree
// is read from the disc, and each file whose path matches a source is
// compared with it.
int RunVerify(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!ParseArgs("verify", args, o, error)) {
    Fail("verify", error);
    std::fprintf(stderr, "Usage: norvane-cli verify [--drive D] PATH...\n");
    return ecUsage;
  }
  VAZERidovaDav burner;
  if (!OpenDrive(burner, o)) return ecNoMedium;
  burner.ClearAll();
  // Session 0 asks for the last session, as with --import-session 0; the result is the session's
  // number, or 0 when there is none.
  const uint32_t session = burner.ImportSession(0, u"\\");
  if (session == 0) return Fail("verify", "the disc has no session to verify against");
  for (const std::string& f : burner.Tree().ImportFailures)
    std::fprintf(stderr, "norvane-cli verify: cannot read %s\n", TerminalSafe(f).c_str());
  // Maps each disc path the sources should have, in UTF-16 and rooted at "/", to the local file it
  // is compared with.
  std::map<std::u16string, std::string> wanted;
  for (const auto& p : o.Paths) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::absolute(p).lexically_normal();
    // A trailing slash leaves an empty filename after normalizing, so the parent is used:
    // "/data/photos/" and "/data/photos" both give the folder photos.
    std::filesystem::path top = base.filename().empty() ? base.parent_path() : base;
    if (std::filesystem::is_regular_file(top, ec)) {
      // A single file is looked for at the disc's root under its own name: /data/x.txt gives
      // "/x.txt".
      wanted[platform::ToUtf16("/" + top.filename().string())] = top.string();
      continue;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      // Paths inside a folder keep the folder's own name: /data/photos/a/b.jpg, relative to /data,
      // gives "/photos/a/b.jpg".
      const auto rel = std::filesystem::relative(it->path(), top.parent_path(), ec);
      wanted[platform::ToUtf16("/" + rel.generic_string())] = it->path().string();
    }
  }
  // Files are found by their full names (Rock Ridge) where the disc has
  // them: the disc names may be cut or changed for Joliet.
  auto nameOf = [](const data::TFileEntry* x) {
    return x->PosixName.empty() ? x->LongName : platform::ToUtf16(x->PosixName);
  };
  uint32_t attached = 0, empty = 0;
  std::vector<std::string> differing;
  // Each file of the imported tree gets its full path rebuilt and looked up in wanted; folders are
  // skipped.
  for (uint32_t i = 0; i < burner.FileCount(); ++i) {
    const data::TFileEntry* e = burner.Tree().Files[i];
    if (e->IsDirectory()) continue;
    std::u16string path;
    // Climbs through the parents until one has no entry, putting each name in front, so a file
    // b.jpg in a in photos yields "/photos/a/b.jpg".
    for (const data::TFileEntry* x = e; x != nullptr;
         x = x->Parent && x->Parent->Entry ? x->Parent->Entry : nullptr)
      path = u"/" + nameOf(x) + path;
    const auto found = wanted.find(path);
    if (found == wanted.end()) continue;
    // A file is only taken off wanted when AttachVerifySource accepts it; one it refuses stays and
    // is reported below as not on the disc.
    if (e->Imported != 0) {
      if (burner.AttachVerifySource(i, found->second)) {
        ++attached;
        wanted.erase(found);
      }
      continue;
    }
    // An empty file has no data on the disc: its size is all there is to
    // compare.
    if (e->Size == 0 && e->LinkTarget.empty()) {
      std::error_code ec;
      // A size that cannot be read counts as differing, like a size that is not zero.
      if (std::filesystem::file_size(found->second, ec) != 0 || ec) differing.push_back(found->second);
      else ++empty;
      wanted.erase(found);
    }
  }
  for (const auto& [path, source] : wanted)
    std::fprintf(stderr, "norvane-cli verify: '%s' is not in session %u of the disc\n",
                 TerminalSafe(source).c_str(), session);
  for (const std::string& source : differing)
    std::fprintf(stderr, "norvane-cli verify: '%s' is empty on the disc but not on this computer\n",
                 TerminalSafe(source).c_str());
  // Fails when nothing could be compared at all: no file was attached and no empty file matched.
  if (attached == 0 && empty == 0)
    return Fail("verify",
                "none of the named files is in session " + std::to_string(session) + " of the disc");
  // A read-only runner is only built when there is disc data to compare; empty files alone need no
  // pass over the disc.
  if (attached > 0) {
    TJobRunner runner(burner, o, TJobKind::Read);
    std::string why;
    // A total of 0 leaves the bar without a scale, because the blocks of the attached files are
    // not counted beforehand.
    if (!VerifyAgainstSources(burner, runner, "verify", 0, why)) return Fail("verify", why);
  }
  // Files missing from the disc, empty ones that differ and unreadable parts of the session make
  // the exit code 1, even though the count of matches is still printed.
  const bool complete = wanted.empty() && differing.empty() && burner.Tree().ImportFailures.empty();
  std::printf("verified: %u files match their sources\n", attached + empty);
  return complete ? 0 : 1;
}

// Erases a rewritable disc, quickly by default and in full with --full, and shows the drive's
// progress while it works.
int RunErase(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!ParseArgs("erase", args, o, error)) {
    Fail("erase", error);
    std::fprintf(stderr, "Usage: norvane-cli erase [--drive D] [--full]\n");
    return ecUsage;
  }
  VAZERidovaDav burner;
  if (!OpenDrive(burner, o)) return ecNoMedium;
  // A write-once disc is refused before the drive is asked: it would only
  // answer with an incompatible-format error, and nothing can be erased.
  if (!EraseAllowed(burner.DiscIsErasable(), burner.DiscType()))
    return Fail("erase", "the disc in " + burner.DeviceName(burner.Device().SelectedIndex()) +
                             " is not rewritable: nothing was erased");
  TJobRunner runner(burner, o, TJobKind::Write);
  bool done = false, failed = false;
  burner.OnEraseDone = [&](void*, uint8_t, bool f) {
    done = true;
    failed = f;
  };
  (void)burner.EraseDisc(!o.Full);
  runner.Run([&] { return done; },
             [&](TProgressBar& bar) {
               // A background format in progress is shown as formatting, anything else as erasing.
               const char* phase = burner.EngineState() == data::esBackgroundFormat ? "formatting" : "erasing";
               TProgressFacts facts;
               facts.Phase = phase;
               const int32_t done = burner.DriveProgress();
               // The drive's progress comes as a fraction of 65536: 32768 shows half done, and a
               // negative value shows 0.
               bar.Update(done >= 0 ? done / 65536.0 : 0.0, phase, facts);
             });
  if (failed) return Report("erase", burner, "erase failed", kTopicErase);
  std::printf("erased: %s\n", o.Full ? "full" : "quick");
  return 0;
}

// Each registrar is a namespace-level object, built during static initialization, that pairs a
// command name with its usage text, summary and handler.
const TCliRegistrar kBurn(
    {"burn",
     "burn [--drive D] [--speed X] [--close] [--test] [--verify] [--import-session N [--skip-unreadable]] "
     "[--udf] [--no-rock-ridge] [--follow-links] [--normalize-modes] [--no-checksums] [--volume LABEL] "
     "PATH...\n"
     "  --import-session N  continue session N of the disc (0: the last one) in the new session\n"
     "  --skip-unreadable   with it: go on when parts of that session cannot be read, naming each\n"
     "                      (the new session will not show them)\n" NORVANE_DATA_DISC_OPTIONS_HELP,
     "burn files and folders as a data disc (a new session on an appendable disc)", RunBurn});
const TCliRegistrar kBurnIso({"burn-iso", "burn-iso [--drive D] [--speed X] [--close] [--test] IMAGE.iso",
                              "burn an ISO image file", RunBurnIso});
const TCliRegistrar kVerify({"verify", "verify [--drive D] PATH...",
                             "compare the files of the disc's last session with their sources by MD5",
                             RunVerify});
const TCliRegistrar kErase({"erase", "erase [--drive D] [--full]",
                            "erase a rewritable disc (quick unless --full)", RunErase});

}  // namespace
}  // namespace norvane::cli
