/*
 * Drives TAudioDecoder through the sources in order. Each Step either starts a source with
 * ConvertFile or advances it with ConvertStep, as Started_ says. Record stores each settled
 * result, adds burnable files to BurnList_ and calls OnFileDone. Index_ moves on after each
 * settled source unless the run was cancelled.
 */
#include "audio/convert/conversion_run.h"

namespace norvane {

TConversionRun::TConversionRun(TAudioDecoder& decoder, std::vector<std::string> sources)
    : Decoder_(decoder), Sources_(std::move(sources)) {
  Decoder_.ClearCancel();
  Decoder_.ResetTempNames();
}

void TConversionRun::Record(const TConvertResult& result) {
  Results_.push_back(result);
  if (result.Outcome == TConvertOutcome::coCancelled) Cancelled_ = true;
  if (result.Burnable()) BurnList_.push_back(result.WaveFile);
  if (OnFileDone) OnFileDone(result);
}

bool TConversionRun::Step() {
  if (Done()) return false;
  if (!Started_) {
    Started_ = true;
    // A source settled at once is recorded in this same call, and the next source starts on the
    // next Step.
    if (!Decoder_.ConvertFile(Sources_[Index_])) {
      Record(Decoder_.Result());
      Started_ = false;
      ++Index_;
    }
    return !Done();
  }
  if (Decoder_.ConvertStep()) return true;
  Record(Decoder_.Result());
  Started_ = false;
  if (!Cancelled_) ++Index_;
  return !Done();
}

void TConversionRun::Cancel() {
  Decoder_.Cancel();
  // Between two sources nothing is being read: stop at once.
  if (!Decoder_.Converting()) Cancelled_ = true;
}

double TConversionRun::Progress() const {
  const double current = Started_ ? Decoder_.FileProgress() : 0.0;
  // For example, halfway through the third source this gives 2 * 100 + 0.5 * 100 = 250.
  return static_cast<double>(Index_) * 100.0 + current * 100.0;
}

}  // namespace norvane
