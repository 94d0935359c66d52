// What norvane-cli tells the program that runs it: exit codes that mean the
// same for every command, and with --json a stream of events, one JSON
// object per line on standard output, so that scripts and front ends need
// not read the progress bar or the messages meant for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "virtual/json.h"

namespace norvane::cli {

// Exit codes; scripts rely on them, so a number never changes its meaning.
enum TExitCode : int {
  ecDone = 0,      // the job was done
  ecFailed = 1,    // the job failed (the drive, the disc, the files)
  ecUsage = 2,     // the command line was wrong; nothing was done
  ecNoMedium = 3,  // no drive, or no disc in it
  ecAborted = 4,   // stopped by Ctrl-C or SIGTERM
};

// "done", "failed", "usage", "no-medium" or "aborted".
const char* OutcomeName(int exitCode);

// From here on standard output carries only JSON events: a "start" event
// is written, a line a command prints on standard output becomes an
// "info" log event, and a line on standard error stays there and is also
// sent as a log event ("warning" for warnings, "error" for the messages of
// a failure, "info" for the rest). Nothing written by the command can break
// the stream.
void BeginJsonOutput(const std::string& command);
bool JsonOutput();
// A "key: value" line for people and scripts that read lines; nothing under
// --json, where the same facts go into the result event instead.
__attribute__((format(printf, 1, 2))) void SayFact(const char* format, ...);

// How far a job is, as the progress event says it. Fields that do not
// apply to the job are left out of the event.
struct TProgressFacts {
  std::string Phase;               // "writing", "verifying", "converting", ...
  std::optional<int64_t> Bytes;    // bytes done in this phase
  std::optional<int64_t> Total;    // bytes the phase has to do
  std::optional<double> SpeedKBs;  // kB/s (1000 bytes) the drive writes at now
  std::optional<double> SpeedX;    // the same as a factor of the medium's 1x
  std::optional<int> Buffer;       // the drive's buffer fill, percent
  std::optional<int> Cache;        // the program's own read-ahead fill, percent
  std::string Item;                // the file or track being worked on
};

// The share of the whole job the following progress reports stand for, in
// percent: a burn with a verify gives the write 0..70 and the verify 70..100,
// so that the job's percentage only ever goes up.
void SetProgressSpan(double from, double to);

// A progress event for `fraction` (0..1) of the current span. Events come
// at most a few times a second; the percentage never goes down.
void EmitProgress(double fraction, const TProgressFacts& facts);

// A "result" event carrying what info and devices found; `data`'s members
// are set beside "event".
void EmitResult(const virt::TJson& data);

// Ends the stream with the "end" event for `exitCode`: its outcome, the
// exit code and the first error the command reported (empty when done).
void EndJsonOutput(int exitCode);

// One event as a single line of JSON, "event" first; text that is not
// valid UTF-8 is mended (U+FFFD) so that every line parses.
std::string EventLine(const std::string& event, const virt::TJson& members);

}  // namespace norvane::cli
