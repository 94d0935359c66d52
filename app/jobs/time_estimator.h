// A sampling estimate of the time a job still needs: every rise of the
// position is a mark (time taken, position gained); the newest marks weigh
// most, and the remaining distance is priced at their weighted rate.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>

namespace norvane {

enum TAdjustment { aNone, aDynamic, aAdd, aSubtract };

class ETimeEstimator : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TMark {
  double Time;  // days between two samples
  double Gain;  // position gained between them
};

class TTimeEstimator {
 public:
  // Current time in days; any fixed origin will do since only differences
  // are used.
  using TClock = std::function<double()>;
  static double SystemNowDays();

  explicit TTimeEstimator(TClock clock = &TTimeEstimator::SystemNowDays);

  double Max = 0;
  double Step = 10;
  int SampleSize = 30;
  TAdjustment Adjustment = aDynamic;
  bool IgnoreRegression = true;

  // Forgets the marks and starts timing from the current position.
  void Start();
  double Position() const { return Position_; }
  // A rise adds a mark; the same value does nothing; a fall is ignored
  // while IgnoreRegression holds and raises ETimeEstimator otherwise.
  void SetPosition(double x);
  // A new job's figures: unlike SetPosition, a position below the old one
  // is taken, so the marks that follow measure from the new job's start.
  void Restart(double max, double position);

  double Elapsed() const;  // days since Start
  // Days still needed; 0 at or past Max; -1 while there is no estimate.
  double TimeLeft() const;

  const std::deque<TMark>& Marks() const { return Marks_; }

 private:
  TClock Clock_;
  double Position_ = 0;
  double StartTime_ = 0;
  double LastSampleTime_ = 0;
  double LastSamplePosition_ = 0;
  std::deque<TMark> Marks_;  // newest first
};

// 'nn "min." ss "sec."' of a span in days, with "h " and the hours in
// front from one hour on ("1 h 05 min. 03 sec.").
std::string FormatMinSec(double days);
// The remaining-time value: "???" below one second (which covers -1).
std::string FormatTimeLeft(double days);

// What the progress window does with its gauge on each tick: a changed
// maximum starts a new estimate, otherwise the position is fed in.
void FeedGauge(TTimeEstimator& estimator, double gaugeMax, double gaugePosition);

}  // namespace norvane
