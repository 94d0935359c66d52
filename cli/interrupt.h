// Ctrl-C and SIGTERM during a job: while a TInterruptGuard lives the signal
// only asks the job to stop, so that it can end the drive's work cleanly,
// remove what it left half-made and exit with the "aborted" code.
#pragma once

#include <csignal>

namespace norvane::cli {

// True once SIGINT or SIGTERM arrived under a guard.
bool Interrupted();

class TInterruptGuard {
 public:
  TInterruptGuard();
  ~TInterruptGuard();
  TInterruptGuard(const TInterruptGuard&) = delete;
  TInterruptGuard& operator=(const TInterruptGuard&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace norvane::cli
