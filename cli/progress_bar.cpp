/*
 * Draws progress reports as one bar line redrawn in place on a terminal, hands them to the JSON
 * event stream when that is active, and prints the speed a finished write ran at.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <algorithm>

#include "cli/terminal_text.h"
#include "engine/drive/disc_types.h"

namespace norvane::cli {

// A stream without a descriptor (standard error under --json) is no
// terminal.
TProgressBar::TProgressBar(FILE* out) : out_(out), terminal_(fileno(out) >= 0 && isatty(fileno(out)) != 0) {}

void TProgressBar::Update(double fraction, const std::string& text, const TProgressFacts& facts) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (JsonOutput()) {
    EmitProgress(fraction, facts);
    return;
  }
  if (!terminal_) return;
  const int percent = static_cast<int>(fraction * 100.0);
  const auto now = std::chrono::steady_clock::now();
  // Redraws at most every 100 ms while the whole percent stays the same; a new percent is drawn at
  // once, and so is the first report after Finish.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100) && percent == last_percent_) return;
  constexpr int kWidth = 30;
  // Fraction 0.5 gives 15 '#' then 15 '.'; 1.0 gives a full bar.
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  // The text names files: shown escaped, it cannot move the cursor.
  std::fprintf(out_, "\r\033[K[%s] %3d%% %s", bar.c_str(), percent, TerminalSafe(text).c_str());
  std::fflush(out_);
  drawn_ = true;
  last_ = now;
  last_percent_ = percent;
}

void TProgressBar::Finish() {
  // The newline ends a bar only when one was drawn, so nothing stray is left when the stream is
  // not a terminal.
  if (terminal_ && drawn_) std::fprintf(out_, "\n");
  std::fflush(out_);
  drawn_ = false;
}

void PrintWriteSpeed(uint16_t requested, uint16_t applied, double oneX) {
  if (applied == 0) return;
  if (WriteSpeedDiffers(requested, applied))
    std::printf("write speed: asked for %.1fx (%u kB/s), the drive applied %.1fx (%u kB/s)\n", requested / oneX,
                requested, applied / oneX, applied);
  else
    std::printf("write speed: %.1fx (%u kB/s)\n", applied / oneX, applied);
  std::fflush(stdout);
}

}  // namespace norvane::cli
