// Ctrl-C and SIGTERM during a job: while a TInterruptGuard lives the signal
// only asks the job to stop, so that it can end the drive's work cleanly,
// remove what it left half-made and exit with the "aborted" code.
//
// A job that writes to a disc also outlives its terminal: a hangup (the
// terminal window closed) is ignored while it lives, because a write the
// drive is left in the middle of spoils the disc, and the burn's result is
// still told by its exit code.
#pragma once

#include <csignal>

namespace norvane::cli {

// True once SIGINT or SIGTERM arrived under a guard.
bool Interrupted();

enum class TJobKind { Read, Write };

class TInterruptGuard {
 public:
  explicit TInterruptGuard(TJobKind kind = TJobKind::Read);
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

 private:
  TJobKind kind_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
};

// For the commands that write to a disc: output nobody reads any more (a
// closed pipe, as in "burn --json | head -2") is dropped instead of ending
// the program, for the rest of the run, so the burn goes on and its result
// is in the exit code.
void IgnoreClosedOutput();

}  // namespace norvane::cli
