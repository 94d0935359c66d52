// A one-line progress display: a bar redrawn in place on a terminal, plain
// lines at most once per second otherwise (logs, pipes, CI).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace norvane::cli {

class TProgressBar {
 public:
  explicit TProgressBar(FILE* out = stderr);
  // fraction in 0..1; text is shown after the bar (blocks, speed, file, ...).
  void Update(double fraction, const std::string& text);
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
