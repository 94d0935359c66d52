/*
 * Installs handlers that only record SIGINT and SIGTERM while a TInterruptGuard lives, restoring
 * the earlier handlers when it ends, and can ignore SIGPIPE for the rest of the run.
 */
#include "cli/interrupt.h"

namespace norvane::cli {
namespace {

// The handler only sets this flag; nothing else is done inside the signal.
volatile std::sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

}  // namespace

bool Interrupted() { return gInterrupted != 0; }

TInterruptGuard::TInterruptGuard(TJobKind kind) : kind_(kind) {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // The old actions are saved so the destructor can put them back.
  sigaction(SIGINT, &sa, &oldInt_);
  sigaction(SIGTERM, &sa, &oldTerm_);
  if (kind_ == TJobKind::Write) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Only a write job ignores hangups; a read job keeps the default action.
    sigaction(SIGHUP, &ignore, &oldHup_);
  }
}

TInterruptGuard::~TInterruptGuard() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  if (kind_ == TJobKind::Write) sigaction(SIGHUP, &oldHup_, nullptr);
}

void IgnoreClosedOutput() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace norvane::cli
