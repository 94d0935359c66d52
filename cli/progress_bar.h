// A one-line progress display: a bar redrawn in place when standard error
// is a terminal, nothing otherwise, so that what a script captures stays the
// same from run to run. With --json the same reports become progress events.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/script_output.h"

namespace norvane::cli {

class TProgressBar {
 public:
  explicit TProgressBar(FILE* out = stderr);
  // fraction in 0..1; text is shown after the bar (blocks, speed, file, ...);
  // `facts` are what a progress event says of it.
  void Update(double fraction, const std::string& text, const TProgressFacts& facts = {});
  // Ends the line so that following output starts clean.
  void Finish();
  bool IsTerminal() const { return terminal_; }

 private:
  FILE* out_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
  int last_percent_ = -1;
};

// The speed the drive wrote at, once a write is over: "write speed: 4.0x
// (5540 kB/s)", or both speeds when the drive applied another one than was
// asked for. Nothing when the drive did not say (applied 0). oneX: kB/s per
// "x" of the medium.
void PrintWriteSpeed(uint16_t requested, uint16_t applied, double oneX);

}  // namespace norvane::cli
