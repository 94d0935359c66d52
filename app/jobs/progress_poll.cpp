/*
 * Turns the engine's counters, copied once per tick into a snapshot, into a TProgressView that
 * names only the window fields to change. It also picks the panels and captions that each job kind
 * shows. StartJob must run before a job's first tick, because it resets the state the Tick methods
 * share: the last engine state seen, the blink phase, the last audio track and the time estimate.
 * Each Tick method feeds its gauge to the estimator through UpdateTimeDisplay and alternates the
 * tray through Blink. TickData compares the engine state with the previous tick, so that one-off
 * actions run only on entering a state.
 */
#include "app/jobs/progress_poll.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace norvane {

namespace {

// The clock counts in days, so an elapsed clock difference times this constant gives seconds.
constexpr double kSecondsPerDay = 86400.0;

// Medium codes 4 to 12 take the DVD rate, 13 to 19 the BD/HD rate, and any other code the
// remaining rate.
bool IsDvdKind(int t) { return t >= 4 && t <= 12; }
bool IsBdOrHdKind(int t) { return t >= 13 && t <= 19; }

// Disc names use "\" and source paths "/": either ends the folder part.
std::string WithoutFolder(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot in first place is kept, so ".cue" stays ".cue" instead of becoming empty.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string MegabytePair(double done, double total) {
  return FormatThousands2(done) + "/" + FormatThousands2(total) + " MByte";
}

// For example, 7056 kB/s over 176.46 prints "40.0 X ", trailing space included.
std::string SpeedCaption(uint32_t speed, double oneX) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f X ", speed / oneX);
  return text;
}

}  // namespace

TProgressPanels PanelsFor(TJobKind kind) {
  TProgressPanels p;
  switch (kind) {
    case jkErase:
      p.Eject = true;
      break;
    case jkAudio:
      // The buffers and megabytes appear once the write starts.
      p.Eject = true;
      p.CurrentFile = true;
      break;
    case jkBurnData:
      // Fields in declaration order: Eject, Verify, VerifyEnabled, DriveBuffer, SoftwareBuffer,
      // WriteSpeed, Megabytes, CurrentFile. A data burn shows every panel.
      p = {true, true, true, true, true, true, true, true};
      break;
    case jkBurnISO:
      // An ISO burn hides the verify box, disables it and hides the current-file panel.
      p = {true, false, false, true, true, true, true, false};
      break;
    case jkBuildISO:
      p.Megabytes = true;
      p.CurrentFile = true;
      break;
    case jkVerify:
      p.Eject = true;
      p.WriteSpeed = true;
      p.Megabytes = true;
      p.CurrentFile = true;
      break;
    // Other kinds show no panel; VerifyEnabled keeps its default of true.
    default:
      break;
  }
  return p;
}

TProgressCaptions CaptionsFor(TJobKind kind) {
  // Each kind overrides only the captions set below; the rest keep the struct's defaults, and a
  // data burn keeps all of them.
  TProgressCaptions c;
  switch (kind) {
    case jkErase:
      c.Abort = {12, 8};
      break;
    case jkAudio:
      c.Abort = {12, 26};
      c.TrackLabel = {12, 14};
      break;
    case jkBurnISO:
      c.Abort = {12, 37};
      break;
    case jkBuildISO:
      c.Abort = {12, 35};
      break;
    case jkVerify:
      c.Abort = {12, 33};
      c.MegabytesLabel = {12, 45};
      c.SpeedLabel = {12, 42};
      c.TrackLabel = {12, 46};
      break;
    default:
      break;
  }
  return c;
}

double OneXSpeed(int discType, bool forVerify) {
  if (IsDvdKind(discType)) return 1385;
  // Verification uses 4495.5 on these media, while writing and erase estimates use 4495.
  if (IsBdOrHdKind(discType)) return forVerify ? 4495.5 : 4495;
  return 176.46;
}

std::string FormatThousands2(double value) {
  const bool negative = value < 0;
  // The value is rounded to cents first, so 1234567.891 becomes 123456789 cents. That gives
  // "1234567", then commas inserted from the right give "1,234,567", and ".89" completes it.
  const long long cents = std::llround(std::fabs(value) * 100.0);
  std::string whole = std::to_string(cents / 100);
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<size_t>(i), ",");
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%02lld", cents % 100);
  // A value that rounds to zero cents, such as -0.004, prints without a minus sign.
  return (negative && cents != 0 ? "-" : "") + whole + frac;
}

int GaugePercent(const TGaugeValue& g) {
  // An empty or negative maximum gives 0 and avoids a division by zero.
  if (g.Max <= 0) return 0;
  // A position past the maximum shows 100 and a negative one shows 0. For example, Max 200 with
  // Position 50 gives 25.
  const int64_t pos = std::clamp<int64_t>(g.Position, 0, g.Max);
  return static_cast<int>(pos * 100 / g.Max);
}

TProgressPoller::TProgressPoller(const TMessageCatalogue& cat, TTimeEstimator::TClock clock)
    : Cat_(cat), Clock_(std::move(clock)), Estimator_(Clock_) {}

void TProgressPoller::StartJob(TJobKind kind, uint32_t speedGaugeMax, int discType, bool quickErase) {
  Kind_ = kind;
  SpeedGaugeMax_ = speedGaugeMax;
  DiscType_ = discType;
  QuickErase_ = quickErase;
  JobStart_ = Clock_();
  // Zero matches no engine state, so the first tick counts as a change for whatever state it
  // reports.
  PreviousState_ = 0;
  BlinkToggle_ = false;
  LastAudioTrack_ = 0;
  LastAudioFile_.clear();
  // The estimator is rebuilt on the same clock, so no elapsed time carries over from the previous
  // job.
  Estimator_ = TTimeEstimator(Clock_);
  Estimator_.Adjustment = aDynamic;
  Estimator_.Step = 10;
  Estimator_.Start();
}

void TProgressPoller::Blink(TProgressView& v, const TGaugeValue& gauge, uint32_t colour) {
  // Every other tick shows the application icon. The rest show the percentage, capped at 99, so
  // the tray never shows 100 while a job is still running.
  v.Tray = BlinkToggle_ ? TTrayProgress{-1, 0} : TTrayProgress{std::min(GaugePercent(gauge), 99), colour};
  BlinkToggle_ = !BlinkToggle_;
}

void TProgressPoller::UpdateTimeDisplay(TProgressView& v, const TGaugeValue& gauge) {
  // The gauge's maximum and position go to the estimator, and its elapsed and remaining times
  // become the two time texts.
  FeedGauge(Estimator_, static_cast<double>(gauge.Max), static_cast<double>(gauge.Position));
  v.Elapsed = FormatMinSec(Estimator_.Elapsed());
  v.Remaining = FormatTimeLeft(Estimator_.TimeLeft());
}

std::string TProgressPoller::Status(int id, const TPlaceholderList& params) const {
  // Every status line comes from catalogue group 10.
  return Cat_.GetMessageTextParams(10, id, params);
}

TProgressView TProgressPoller::TickAudioWrite(const TAudioSnapshot& s) {
  TProgressView v;
  if (s.BytesWritten > 0) v.Megabytes = MegabytePair(s.BytesWritten / 1048576.0, s.TotalBytes / 1048576.0);
  // The track changes when the first of its bytes (its pause included)
  // goes to the drive, not when its file is opened ahead of the write.
  if (s.Track > 0 && (s.Track != LastAudioTrack_ || s.TrackFile != LastAudioFile_)) {
    LastAudioTrack_ = s.Track;
    LastAudioFile_ = s.TrackFile;
    // A track 3 read from ".../music/song.wav" or "C:\music\song.wav" is named "3 - song".
    const std::string name = std::to_string(s.Track) + " - " + WithoutExtension(WithoutFolder(s.TrackFile));
    v.CurrentName = name;
    v.CurrentHint = name;
  }
  const TGaugeValue gauge{s.TotalBytes, s.BytesWritten};
  v.Gauge = gauge;
  v.ProgressLabel = TMessageId{12, 48};
  UpdateTimeDisplay(v, gauge);
  v.SoftwareBuffer = TGaugeValue{100, s.SoftwareBufferFill};
  // The used size is the buffer size minus the free size. It is computed in signed 64 bits, so
  // free space above the size gives a negative value rather than a wrapped one, and SetGauge then
  // shows that as empty.
  v.DriveBuffer = TGaugeValue{s.DeviceBufferSize, static_cast<int64_t>(s.DeviceBufferSize) -
                                                      static_cast<int64_t>(s.DeviceFreeBufferSize)};
  // The status line names the last track seen, which may be from an earlier tick if this snapshot
  // has no track yet.
  v.StatusText = Status(14, {{"<#value>", std::to_string(GaugePercent(gauge))},
                             {"<#filename>", WithoutExtension(WithoutFolder(LastAudioFile_))},
                             {"<#tracknumber>", std::to_string(LastAudioTrack_)}});
  Blink(v, gauge, tcYellow);
  return v;
}

TProgressView TProgressPoller::TickConversion(const TGaugeValue& gauge) {
  TProgressView v;
  // The conversion is the first part of the audio job: its time display
  // runs too; the write starts a new estimate.
  UpdateTimeDisplay(v, gauge);
  v.StatusText = Status(11, {{"<#value>", std::to_string(GaugePercent(gauge))}});
  Blink(v, gauge, tcWhite);
  return v;
}

TProgressView TProgressPoller::TickData(const TDataSnapshot& s, const std::string& isoImageName) {
  TProgressView v;
  // This is compared before PreviousState_ is overwritten at the end, so one-off actions see the
  // state of the previous tick.
  const bool changed = s.EngineState != PreviousState_;
  switch (s.EngineState) {
    case psErasing: {
      // Erasing polls at 500 ms; every other view keeps the default 333 ms, so the window switches
      // back once erasing ends.
      v.IntervalMs = 500;
      const double t = (Clock_() - JobStart_) * kSecondsPerDay;
      const double u = OneXSpeed(DiscType_, false);
      double f;
      if (IsDvdKind(DiscType_)) {
        f = QuickErase_ ? 12.5 : 1.1;
      } else if (IsBdOrHdKind(DiscType_)) {
        f = QuickErase_ ? 6.25 : 0.55;
      } else {
        f = QuickErase_ ? 25 : 2.75;
      }
      // A rough, monotone guess: the gauge stops at its maximum. A drive
      // that reports no write speed is taken to erase at the medium's 1x.
      const double speed = SpeedGaugeMax_ > 0 ? SpeedGaugeMax_ : u;
      // A drive that tells how far it has come is believed instead.
      const double percent = s.DriveProgress >= 0 ? std::floor(s.DriveProgress * 100.0 / 65536)
                                                  : std::round(t * speed / u / f);
      // The guess can pass 100 over time, so it is capped; the gauge then waits at full until the
      // state changes.
      const TGaugeValue erase{100, static_cast<int64_t>(std::min(percent, 100.0))};
      v.Gauge = erase;
      v.ProgressLabel = TMessageId{12, 49};
      UpdateTimeDisplay(v, erase);
      v.StatusText = Status(1, {{"<#value>", std::to_string(GaugePercent(erase))}});
      Blink(v, erase, tcMaroon);
      break;
    }
    case psVerifying: {
      const std::string disc = s.FileDiscName.empty() ? "???" : s.FileDiscName;
      v.CurrentName = WithoutFolder(disc);
      v.CurrentHint = disc;
      if (s.VerifyBlocksDone > 0)
        v.Megabytes = MegabytePair(s.VerifyBlocksDone / 512.0, s.VerifyBlocksTotal / 512.0);
      const TGaugeValue g{s.VerifyBlocksTotal, s.VerifyBlocksDone};
      v.Gauge = g;
      v.ProgressLabel = TMessageId{12, 50};
      v.SpeedGauge = TGaugeValue{SpeedGaugeMax_, s.CurrentReadSpeed};
      v.SpeedValue = std::to_string(s.CurrentReadSpeed) + "/" + std::to_string(SpeedGaugeMax_) + " KB/sec";
      v.SpeedCaption = SpeedCaption(s.CurrentReadSpeed, OneXSpeed(DiscType_, true));
      UpdateTimeDisplay(v, g);
      v.StatusText = Status(8, {{"<#value>", std::to_string(GaugePercent(g))}});
      Blink(v, g, tcLime);
      break;
    }
    case psWriting: {
      // An ISO burn names the image being written rather than a file on the disc.
      if (Kind_ == jkBurnISO) {
        v.CurrentName = isoImageName;
        v.CurrentHint = isoImageName;
      } else {
        const std::string disc = s.FileDiscName.empty() ? "???" : s.FileDiscName;
        v.CurrentName = WithoutFolder(disc);
        v.CurrentHint = disc;
      }
      if (s.BlocksWritten > 0) v.Megabytes = MegabytePair(s.BlocksWritten / 512.0, s.ImageBlocks / 512.0);
      v.SoftwareBuffer = TGaugeValue{static_cast<int64_t>(s.CacheSize), static_cast<int64_t>(s.CacheFill)};
      const TGaugeValue g{s.ImageBlocks, s.BlocksWritten};
      v.Gauge = g;
      v.ProgressLabel = TMessageId{12, 51};
      v.SpeedGauge = TGaugeValue{SpeedGaugeMax_, s.CurrentWriteSpeed};
      v.SpeedValue = std::to_string(s.CurrentWriteSpeed) + "/" + std::to_string(SpeedGaugeMax_) + " KB/sec";
      v.SpeedCaption = SpeedCaption(s.CurrentWriteSpeed, OneXSpeed(DiscType_, true));
      UpdateTimeDisplay(v, g);
      // An ISO build has no drive, so its drive buffer shows as full.
      v.DriveBuffer = Kind_ == jkBuildISO ? TGaugeValue{100, 100}
                                          : TGaugeValue{s.DeviceBufferSize, s.DeviceUsedBufferSize};
      // Status 20 for an ISO burn, 17 for an ISO build, and 4 for any other kind.
      const int status = Kind_ == jkBurnISO ? 20 : Kind_ == jkBuildISO ? 17 : 4;
      v.StatusText = Status(status, {{"<#value>", std::to_string(GaugePercent(g))}});
      Blink(v, g, tcBlack);
      break;
    }
    case psBackgroundFormat:
      // This is logged only on the first tick in this state, not once per poll.
      if (changed) v.LogLines.push_back("Background Format");
      break;
    case psClosing:
      // On entering the closing state, the panels show the image as fully written, the buffers and
      // speed as empty, and the closing message is logged once.
      if (changed) {
        v.Megabytes = MegabytePair(s.ImageBlocks / 512.0, s.ImageBlocks / 512.0);
        v.DriveBuffer = TGaugeValue{s.DeviceBufferSize, 0};
        v.SoftwareBuffer = TGaugeValue{static_cast<int64_t>(s.CacheSize), 0};
        v.ProgressLabel = TMessageId{12, 52};
        v.Gauge = TGaugeValue{100, 100};
        v.SpeedGauge = TGaugeValue{SpeedGaugeMax_, 0};
        v.Remaining = "...";
        v.SpeedValue = "???";
        v.SpeedCaption = "???";
        v.LogLines.push_back(Cat_.GetMessageText(11, 16));
        v.StatusText = Status(7, {});
        v.Tray = TTrayProgress{-1, 0};
      }
      break;
    case psError:
      // An error asks the window, once, to stop its timer and close; the engine's error text leads
      // the logged line.
      if (changed) {
        v.StopAndClose = true;
        v.LogLines.push_back(s.ErrorString + " Burner Error Aborting");
      }
      break;
    default:
      break;
  }
  // Stored after the switch so that the next tick's change test compares with this tick's state.
  PreviousState_ = s.EngineState;
  return v;
}

}  // namespace norvane
