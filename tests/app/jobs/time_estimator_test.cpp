/*
 * Tests TTimeEstimator against a hand-moved clock. Each SetPosition or FeedGauge call is a sample,
 * and a gain since the previous sample becomes a mark of the time taken and units gained. TimeLeft
 * weighs the marks, newest heaviest, to project the units still missing to Max. FeedGauge restarts
 * the estimate when the gauge maximum changes. FormatMinSec and FormatTimeLeft turn the
 * estimator's day values into the window's text.
 */
#include "app/jobs/time_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace norvane;

namespace {

// One second as a fraction of a day, the unit of the clock and of the estimator's results, so
// results are divided by it to get seconds.
constexpr double kSecond = 1.0 / 86400.0;

// A clock the test moves by hand.
struct TFakeClock {
  double Now = 1000.0;  // days; any origin
  // The closure reads Now on every call, so Advance changes what the estimator sees; the fake
  // clock must outlive the estimator.
  TTimeEstimator::TClock Clock() {
    return [this] { return Now; };
  }
  void Advance(double seconds) { Now += seconds * kSecond; }
};

}  // namespace

// What the window shows after each tick: ticks are (seconds since the last
// tick, gauge maximum, gauge position), fed as the progress window does.
TEST(TimeEstimator, RemainingTextFollowsTheGaugeTickByTick) {
  struct TTick {
    double Seconds, Max, Position;
    const char* Remaining;
  };
  struct TCase {
    const char* Name;
    std::vector<TTick> Ticks;
  };
  // Traced: starting at 40, 30 units in 6 s is 0.2 s per unit with 30 to go, 6 s. After the
  // maximum becomes 200 at position 5, 5 units in 5 s give 1 s per unit with 195 to go. In the
  // smaller-position case, 0.2 s per unit times 50 to go is 10 s; the later 1 s wait exceeds 2 x
  // 0.2 s, so it is added, giving 11 s.
  const std::vector<TCase> cases = {
      {"first tick only starts the estimate", {{0, 100, 0, "???"}}},
      {"a tick without progress gives no estimate", {{0, 100, 0, "???"}, {10, 100, 0, "???"}}},
      {"second sample with progress estimates (10 s per 10 units, 90 to go)",
       {{0, 100, 0, "???"}, {10, 100, 10, "01 min. 30 sec."}}},
      {"start position above zero counts from there", {{0, 100, 40, "???"}, {6, 100, 70, "00 min. 06 sec."}}},
      {"a changed maximum restarts from the new position: no estimate until a rise",
       {{0, 100, 0, "???"},
        {10, 100, 10, "01 min. 30 sec."},
        {10, 200, 5, "???"},
        {5, 200, 10, "03 min. 10 sec."}}},
      {"a smaller position of the same job is ignored; the wait is added (d > 2c)",
       {{0, 100, 0, "???"}, {10, 100, 50, "00 min. 10 sec."}, {1, 100, 40, "00 min. 11 sec."}}},
      {"done shows no remaining time", {{0, 100, 0, "???"}, {10, 100, 100, "???"}}},
      {"newest marks weigh most: (31 x 2 s + 30 x 1 s) / 61 per unit, 80 to go",
       {{0, 100, 0, "???"}, {10, 100, 10, "01 min. 30 sec."}, {20, 100, 20, "02 min. 00 sec."}}},
  };
  // A fresh clock and estimator per case, so marks never carry over.
  for (const TCase& c : cases) {
    TFakeClock clock;
    TTimeEstimator estimator(clock.Clock());
    estimator.Start();
    int tick = 0;
    for (const TTick& t : c.Ticks) {
      // The clock moves before the gauge is fed, so each tick's seconds are the time taken to
      // reach its position.
      clock.Advance(t.Seconds);
      FeedGauge(estimator, t.Max, t.Position);
      EXPECT_EQ(FormatTimeLeft(estimator.TimeLeft()), t.Remaining) << c.Name << ", tick " << tick;
      ++tick;
    }
  }
}

// Reaching 60 of 100 in 75 s shows as elapsed time. A new maximum of 500 at position 2 restarts
// from there, with elapsed back to zero and no marks, although 3 s have passed.
TEST(TimeEstimator, RestartMeasuresElapsedFromTheNewMaximum) {
  TFakeClock clock;
  TTimeEstimator estimator(clock.Clock());
  estimator.Start();
  FeedGauge(estimator, 100, 0);
  clock.Advance(75);
  FeedGauge(estimator, 100, 60);
  EXPECT_EQ(FormatMinSec(estimator.Elapsed()), "01 min. 15 sec.");
  clock.Advance(3);
  FeedGauge(estimator, 500, 2);
  EXPECT_EQ(estimator.Position(), 2);
  EXPECT_EQ(FormatMinSec(estimator.Elapsed()), "00 min. 00 sec.");
  EXPECT_TRUE(estimator.Marks().empty());
}

// One mark of 1 s per unit, 10 units to go (T = 10 s), then d seconds pass
// without a sample.
TEST(TimeEstimator, AdjustmentUsesTheTimeSinceTheLastSample) {
  struct TCase {
    TAdjustment Adjustment;
    double D;
    double Expected;  // seconds
  };
  const TCase cases[] = {
      {aNone, 5, 10},    {aAdd, 5, 15},
      {aSubtract, 5, 5}, {aDynamic, 1, 9},  // 2c = 2 s >= d: the sample is fresh, count down
      {aDynamic, 2, 8},                     // boundary still counts down
      {aDynamic, 5, 15},                    // stalled: add the wait
  };
  // Max 20 with 10 units reached in 10 s gives one mark of 1 s per unit and 10 to go. aAdd adds d
  // and aSubtract takes it off, while aNone ignores it. With aDynamic and d = 5, the 2 s limit is
  // passed, so the result is 10 + 5 = 15.
  for (const TCase& c : cases) {
    TFakeClock clock;
    TTimeEstimator estimator(clock.Clock());
    estimator.Adjustment = c.Adjustment;
    estimator.Max = 20;
    estimator.Start();
    clock.Advance(10);
    estimator.SetPosition(10);
    clock.Advance(c.D);
    EXPECT_NEAR(estimator.TimeLeft() / kSecond, c.Expected, 1e-6) << c.Adjustment << " d=" << c.D;
  }
}

// Positions 10, 20 and 30 after 1, 2 and 3 s give three marks of 10 units each. SampleSize 2 keeps
// the two newest, newest first, so Marks()[0] is the 3 s mark.
TEST(TimeEstimator, KeepsTheNewestSampleSizeMarks) {
  TFakeClock clock;
  TTimeEstimator estimator(clock.Clock());
  estimator.SampleSize = 2;
  estimator.Max = 100;
  estimator.Start();
  for (int i = 1; i <= 3; ++i) {
    clock.Advance(i);
    estimator.SetPosition(i * 10);
  }
  ASSERT_EQ(estimator.Marks().size(), 2u);
  EXPECT_NEAR(estimator.Marks()[0].Time / kSecond, 3, 1e-6);
  EXPECT_NEAR(estimator.Marks()[1].Time / kSecond, 2, 1e-6);
  EXPECT_EQ(estimator.Marks()[0].Gain, 10);
  // Weights 3 and 2 over 0.3 and 0.2 s per unit, 70 units to go.
  EXPECT_NEAR(estimator.TimeLeft() / kSecond, 70 * (3 * 0.3 + 2 * 0.2) / 5, 1e-6);
}

// While IgnoreRegression is set, a lower position is dropped and adds no mark. Once cleared, a
// lower position throws ETimeEstimator, yet an equal one is still accepted.
TEST(TimeEstimator, RegressionIsIgnoredOrRefused) {
  TFakeClock clock;
  TTimeEstimator estimator(clock.Clock());
  estimator.Max = 100;
  estimator.Start();
  clock.Advance(1);
  estimator.SetPosition(50);
  estimator.SetPosition(20);
  EXPECT_EQ(estimator.Position(), 50);
  EXPECT_EQ(estimator.Marks().size(), 1u);
  estimator.IgnoreRegression = false;
  try {
    estimator.SetPosition(20);
    ADD_FAILURE() << "a fall was accepted";
  } catch (const ETimeEstimator& e) {
    EXPECT_STREQ(e.what(), "Cannot set Position to less than itself");
  }
  EXPECT_NO_THROW(estimator.SetPosition(50));
  EXPECT_EQ(estimator.Position(), 50);
}

TEST(TimeEstimator, FormatShowsHoursOnlyWhenThereAreAny) {
  struct TCase {
    double Seconds;
    const char* MinSec;
    const char* Left;
  };
  const TCase cases[] = {
      {3600 + 5 * 60 + 3, "1 h 05 min. 03 sec.", "1 h 05 min. 03 sec."},
      {3599.9996, "1 h 00 min. 00 sec.", "1 h 00 min. 00 sec."},  // rounds up into the hour
      {3599, "59 min. 59 sec.", "59 min. 59 sec."},
      {26 * 3600 + 7, "26 h 00 min. 07 sec.", "26 h 00 min. 07 sec."},  // no days
      {59.9996, "01 min. 00 sec.", "01 min. 00 sec."},                  // milliseconds round first
      {59.4, "00 min. 59 sec.", "00 min. 59 sec."},
      {1, "00 min. 01 sec.", "00 min. 01 sec."},
      {0.999, "00 min. 00 sec.", "???"},
      {0, "00 min. 00 sec.", "???"},
      {-1 * 86400, "00 min. 00 sec.", "???"},  // the no-estimate value
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FormatMinSec(c.Seconds * kSecond), c.MinSec) << c.Seconds;
    EXPECT_EQ(FormatTimeLeft(c.Seconds * kSecond), c.Left) << c.Seconds;
  }
}
