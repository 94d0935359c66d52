/*
 * Implements the estimator and its text forms. SetPosition turns each rise of the position into a
 * mark of the days taken and the position gained, kept newest first and capped at SampleSize.
 * TimeLeft averages the days per unit over the marks, with weights falling linearly with age, and
 * multiplies that by the distance still to go from the last sample. FeedGauge ties the estimator
 * to a gauge and restarts it when the gauge gets a new maximum.
 */
#include "app/jobs/time_estimator.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace norvane {

namespace {
constexpr double kSecondsPerDay = 86400.0;
}

double TTimeEstimator::SystemNowDays() {
  using namespace std::chrono;
  const auto t = steady_clock::now().time_since_epoch();
  // steady_clock never jumps back, so differences stay valid; seconds are divided into days
  // because the marks and results are in days.
  return duration<double>(t).count() / kSecondsPerDay;
}

TTimeEstimator::TTimeEstimator(TClock clock) : Clock_(std::move(clock)) {
  // Both times start equal, so the first mark measures from construction.
  StartTime_ = LastSampleTime_ = Clock_();
}

void TTimeEstimator::Start() {
  Marks_.clear();
  StartTime_ = LastSampleTime_ = Clock_();
  // The position is kept, so the next mark measures its gain from where timing restarted.
  LastSamplePosition_ = Position_;
}

void TTimeEstimator::SetPosition(double x) {
  if (x > Position_) {
    const double now = Clock_();
    Position_ = x;
    // Example: last sample at position 10 and 0.001 days, now 15 at 0.0015 days, gives the mark
    // {0.0005, 5}.
    Marks_.push_front({now - LastSampleTime_, x - LastSamplePosition_});
    while (static_cast<int>(Marks_.size()) > SampleSize && !Marks_.empty()) Marks_.pop_back();
    LastSampleTime_ = now;
    LastSamplePosition_ = x;
  } else if (x < Position_ && !IgnoreRegression) {
    throw ETimeEstimator("Cannot set Position to less than itself");
  }
}

void TTimeEstimator::Restart(double max, double position) {
  Max = max;
  Position_ = position;
  // Position_ is set directly, so the regression check in SetPosition is bypassed and Start takes
  // it as the last sample.
  Start();
}

double TTimeEstimator::Elapsed() const { return Clock_() - StartTime_; }

double TTimeEstimator::TimeLeft() const {
  if (Position_ >= Max) return 0;
  double a = 0;
  double w = 0;
  int i = 0;
  for (const TMark& m : Marks_) {
    // The newest mark weighs SampleSize + 1 (31 by default), the next 30, and so on, so with 30
    // marks the oldest weighs 2.
    const double weight = SampleSize + 1 - i;
    // Marks only come from rises, so the gain is never zero.
    a += weight * m.Time / m.Gain;
    w += weight;
    ++i;
  }
  // No marks gives w == 0, so -1 means no estimate yet.
  if (a * w == 0) return -1;
  const double c = a / w;
  // Example: 0.0001 days per unit, Max 100 and last sample at 40 give t = 0.006 days.
  const double t = (Max - LastSamplePosition_) * c;
  const double d = Clock_() - LastSampleTime_;
  switch (Adjustment) {
    case aNone:
      return t;
    case aAdd:
      return t + d;
    case aSubtract:
      return t - d;
    case aDynamic:
      // While the wait since the last sample is within two average unit times, it is treated as
      // already spent; a longer stall is added instead.
      return 2 * c >= d ? t - d : t + d;
  }
  return t;
}

std::string FormatMinSec(double days) {
  // Whole milliseconds first, as a clock would show them, then cut.
  const double ms = std::round(days * kSecondsPerDay * 1000.0);
  const int64_t total = ms < 0 ? 0 : static_cast<int64_t>(ms);
  // Example: 3723.4 s becomes 3723400 ms, shown as "1 h 02 min. 03 sec.".
  const int64_t hours = total / 3600000;
  const int64_t minutes = (total / 60000) % 60;
  const int64_t seconds = (total / 1000) % 60;
  char text[48];
  // A long job shows its hours in front; under an hour the figure keeps
  // its minutes-and-seconds form.
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld h %02lld min. %02lld sec.", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
  else
    std::snprintf(text, sizeof text, "%02lld min. %02lld sec.", static_cast<long long>(minutes),
                  static_cast<long long>(seconds));
  return text;
}

std::string FormatTimeLeft(double days) {
  // Also catches the -1 that TimeLeft returns when there is no estimate.
  if (days < 1.0 / kSecondsPerDay) return "???";
  return FormatMinSec(days);
}

void FeedGauge(TTimeEstimator& estimator, double gaugeMax, double gaugePosition) {
  if (gaugeMax != estimator.Max) {
    estimator.Restart(gaugeMax, gaugePosition);
  } else {
    estimator.SetPosition(gaugePosition);
  }
}

}  // namespace norvane
