#include "cli/script_output.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/text.h"

namespace norvane::cli {
namespace {

using virt::TJson;

struct TStream {
  bool Active = false;
  int Fd = -1;  // where events go: the standard output the program was given
  std::string Command;
  std::string FirstError;
  double SpanFrom = 0, SpanTo = 100;
  double LastPercent = -1;
  std::string LastPhase;
  std::chrono::steady_clock::time_point LastTime{};
  std::string OutLine, ErrLine;  // partial lines written so far
};

std::mutex gMutex;
TStream gStream;

// A signal that stops the program outside a job (a job's TInterruptGuard
// takes them over) still ends the stream with its end event. The handler
// may only write(): it writes a line made in advance, and never into the
// middle of an event another thread is writing.
std::atomic<bool> gWriting{false};
std::atomic<bool> gEnded{false};
volatile std::sig_atomic_t gSignalPending = 0;
int gSignalFd = -1;
char gAbortLine[160];
size_t gAbortLineSize = 0;

[[noreturn]] void EndOnSignal() {
  size_t done = 0;
  while (done < gAbortLineSize) {
    const ssize_t n = ::write(gSignalFd, gAbortLine + done, gAbortLineSize - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::_exit(ecAborted);
}

void OnSignalOutsideJob(int) {
  if (gEnded.load()) return;  // the end event is written already
  gSignalPending = 1;
  // Whoever holds the stream finishes its line and then ends it.
  if (!gWriting.exchange(true)) EndOnSignal();
}

// Replaces every byte that does not start or continue a valid UTF-8
// sequence with U+FFFD. JSON syntax is ASCII, so only text inside strings
// (file names, drive answers) can be changed.
std::string MendUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = platform::Utf8CharAt(s, i, cp);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void WriteAllRaw(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a closed pipe: nobody reads the events any more
    done += static_cast<size_t>(n);
  }
}

// Writes whole lines, so that a signal ending the stream waits for them.
void WriteAll(int fd, const std::string& text) {
  while (gWriting.exchange(true)) sched_yield();  // the holder ends the program
  WriteAllRaw(fd, text);
  gWriting.store(false);
  if (gSignalPending && !gEnded.load() && !gWriting.exchange(true)) EndOnSignal();
}

// Caller holds gMutex.
void EmitLocked(const std::string& event, const TJson& members) {
  if (gStream.Fd < 0) return;
  WriteAll(gStream.Fd, EventLine(event, members) + "\n");
}

// The level of a line a command wrote for people, and its text without the
// "norvane-cli COMMAND: " that starts the command's own messages.
void LogLineLocked(const std::string& line, bool fromStderr) {
  if (line.empty()) return;
  std::string text = line;
  const std::string prefix = "norvane-cli " + gStream.Command + ": ";
  const bool own = text.rfind(prefix, 0) == 0;
  if (own)
    text.erase(0, prefix.size());
  else if (text.rfind("norvane-cli: ", 0) == 0)
    text.erase(0, std::strlen("norvane-cli: "));
  const bool ownMessage = own || line.rfind("norvane-cli", 0) == 0;
  std::string level = "info";
  if (text.rfind("warning: ", 0) == 0) {
    level = "warning";
    text.erase(0, std::strlen("warning: "));
  } else if (fromStderr && ownMessage && text.rfind("what to do: ", 0) != 0 &&
             text.rfind("more help: ", 0) != 0) {
    // The command's own lines on standard error say why a job failed or
    // what of it went wrong.
    level = "error";
    if (gStream.FirstError.empty()) gStream.FirstError = text;
  }
  TJson m;
  m.Set("level", level);
  m.Set("text", text);
  EmitLocked("log", m);
}

// The standard streams while events are written: whole lines become log
// events; standard error's lines are also shown where they always went.
ssize_t WriteOut(void*, const char* data, size_t size) {
  std::lock_guard lock(gMutex);
  if (!gStream.Active) {
    WriteAll(STDERR_FILENO, std::string(data, size));
    return static_cast<ssize_t>(size);
  }
  gStream.OutLine.append(data, size);
  for (size_t nl; (nl = gStream.OutLine.find('\n')) != std::string::npos;) {
    LogLineLocked(gStream.OutLine.substr(0, nl), false);
    gStream.OutLine.erase(0, nl + 1);
  }
  return static_cast<ssize_t>(size);
}

ssize_t WriteErr(void*, const char* data, size_t size) {
  std::lock_guard lock(gMutex);
  WriteAll(STDERR_FILENO, std::string(data, size));
  if (!gStream.Active) return static_cast<ssize_t>(size);
  gStream.ErrLine.append(data, size);
  for (size_t nl; (nl = gStream.ErrLine.find('\n')) != std::string::npos;) {
    LogLineLocked(gStream.ErrLine.substr(0, nl), true);
    gStream.ErrLine.erase(0, nl + 1);
  }
  return static_cast<ssize_t>(size);
}

double Round1(double v) { return std::round(v * 10.0) / 10.0; }

}  // namespace

const char* OutcomeName(int exitCode) {
  switch (exitCode) {
    case ecDone:
      return "done";
    case ecUsage:
      return "usage";
    case ecNoMedium:
      return "no-medium";
    case ecAborted:
      return "aborted";
    default:
      return "failed";
  }
}

std::string EventLine(const std::string& event, const TJson& members) {
  TJson head;
  head.Set("event", event);
  std::string line = head.Dump();
  const std::string rest = members.IsObject() ? members.Dump() : "{}";
  if (rest.size() > 2) line = line.substr(0, line.size() - 1) + "," + rest.substr(1);
  return MendUtf8(line);
}

void BeginJsonOutput(const std::string& command) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::lock_guard lock(gMutex);
  gStream = TStream{};
  gStream.Command = command;
  gStream.Fd = ::dup(STDOUT_FILENO);
  // Anything that writes to the descriptor itself, past the C streams,
  // lands on standard error instead of inside an event.
  (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
  gStream.Active = true;
  FILE* out = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, WriteOut, nullptr, nullptr});
  FILE* err = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, WriteErr, nullptr, nullptr});
  if (out) {
    std::setvbuf(out, nullptr, _IOLBF, 4096);
    stdout = out;
  }
  if (err) {
    std::setvbuf(err, nullptr, _IOLBF, 4096);
    stderr = err;
  }
  TJson abort;
  abort.Set("outcome", OutcomeName(ecAborted));
  abort.Set("exit_code", static_cast<int>(ecAborted));
  abort.Set("error", "Aborted by user");
  const std::string line = EventLine("end", abort) + "\n";
  gAbortLineSize = std::min(line.size(), sizeof gAbortLine);
  std::memcpy(gAbortLine, line.data(), gAbortLineSize);
  gSignalFd = gStream.Fd;
  gEnded.store(false);
  struct sigaction sa {};
  sa.sa_handler = OnSignalOutsideJob;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  TJson m;
  m.Set("command", command);
  m.Set("version", NORVANE_VERSION);
  EmitLocked("start", m);
}

void SayFact(const char* format, ...) {
  if (JsonOutput()) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

bool JsonOutput() {
  std::lock_guard lock(gMutex);
  return gStream.Active;
}

void SetProgressSpan(double from, double to) {
  std::lock_guard lock(gMutex);
  gStream.SpanFrom = std::clamp(from, 0.0, 100.0);
  gStream.SpanTo = std::clamp(to, gStream.SpanFrom, 100.0);
}

void EmitProgress(double fraction, const TProgressFacts& facts) {
  std::lock_guard lock(gMutex);
  if (!gStream.Active) return;
  if (!std::isfinite(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const double percent = std::max(gStream.LastPercent,
                                  Round1(gStream.SpanFrom + fraction * (gStream.SpanTo - gStream.SpanFrom)));
  const auto now = std::chrono::steady_clock::now();
  const bool news = facts.Phase != gStream.LastPhase || percent >= gStream.LastPercent + 1.0 ||
                    (percent == 100.0 && gStream.LastPercent < 100.0);
  // Unchanged, an event a second says the job is still going.
  if (!news && now - gStream.LastTime < std::chrono::seconds(1)) return;
  gStream.LastPercent = percent;
  gStream.LastPhase = facts.Phase;
  gStream.LastTime = now;
  TJson m;
  m.Set("percent", percent);
  if (!facts.Phase.empty()) m.Set("phase", facts.Phase);
  if (facts.Bytes) m.Set("bytes", *facts.Bytes);
  if (facts.Total) m.Set("total_bytes", *facts.Total);
  if (facts.SpeedKBs) m.Set("speed", Round1(*facts.SpeedKBs));
  if (facts.SpeedX) m.Set("speed_x", Round1(*facts.SpeedX));
  if (facts.Buffer) m.Set("buffer", *facts.Buffer);
  if (facts.Cache) m.Set("cache", *facts.Cache);
  if (!facts.Item.empty()) m.Set("item", facts.Item);
  EmitLocked("progress", m);
}

void EmitResult(const TJson& data) {
  std::lock_guard lock(gMutex);
  if (gStream.Active) EmitLocked("result", data);
}

void EndJsonOutput(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::lock_guard lock(gMutex);
  if (!gStream.Active) return;
  // A last line without its newline is still a line.
  if (!gStream.OutLine.empty()) LogLineLocked(gStream.OutLine, false);
  if (!gStream.ErrLine.empty()) LogLineLocked(gStream.ErrLine, true);
  gStream.OutLine.clear();
  gStream.ErrLine.clear();
  if (exitCode == ecDone && gStream.LastPercent >= 0 && gStream.LastPercent < 100) {
    TJson m;
    m.Set("percent", 100.0);
    if (!gStream.LastPhase.empty()) m.Set("phase", gStream.LastPhase);
    EmitLocked("progress", m);
  }
  std::string error;
  if (exitCode != ecDone) {
    error = gStream.FirstError;
    if (error.empty()) {
      switch (exitCode) {
        case ecUsage:
          error = "the command line was not understood";
          break;
        case ecNoMedium:
          error = "no drive, or no disc in the drive";
          break;
        case ecAborted:
          error = "Aborted by user";
          break;
        default:
          error = "the job failed";
      }
    }
  }
  TJson m;
  m.Set("outcome", OutcomeName(exitCode));
  m.Set("exit_code", exitCode);
  m.Set("error", error);
  gEnded.store(true);
  EmitLocked("end", m);
  gStream.Active = false;
}

}  // namespace norvane::cli
