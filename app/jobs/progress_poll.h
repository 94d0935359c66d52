// The progress window's logic without widgets: which panels a job kind
// shows and with which captions, and what each 333 ms poll of the running
// engine shows. The window copies the engine's counters into a snapshot
// once per tick (they are atomics written by worker threads) and displays
// the resulting view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job_completion.h"
#include "app/jobs/time_estimator.h"
#include "app/shell/message_catalogue.h"

namespace norvane {

struct TProgressPanels {
  bool Eject = false;
  bool Verify = false;
  bool VerifyEnabled = true;
  bool DriveBuffer = false;
  bool SoftwareBuffer = false;
  bool WriteSpeed = false;
  bool Megabytes = false;
  bool CurrentFile = false;
};
TProgressPanels PanelsFor(TJobKind kind);

struct TProgressCaptions {
  TMessageId Abort{12, 7};
  TMessageId TrackLabel{12, 29};
  TMessageId MegabytesLabel{12, 10};
  TMessageId SpeedLabel{12, 41};
};
TProgressCaptions CaptionsFor(TJobKind kind);

// The data engine's states the poll acts on.
enum TPollEngineState : uint16_t {
  psWriting = 1,
  psErasing = 2,
  psBackgroundFormat = 3,
  psClosing = 4,
  psError = 9,
  psVerifying = 10,
};

struct TDataSnapshot {
  uint16_t EngineState = 0;
  uint32_t BlocksWritten = 0, ImageBlocks = 0;
  uint64_t CacheFill = 0, CacheSize = 0;  // bytes
  uint32_t DeviceUsedBufferSize = 0, DeviceBufferSize = 0;
  uint32_t VerifyBlocksDone = 0, VerifyBlocksTotal = 0;
  uint32_t CurrentWriteSpeed = 0, CurrentReadSpeed = 0;  // kB/s
  int32_t DriveProgress = -1;  // of 65536, while the drive reports its erase's progress
  std::string FileDiscName;                              // of the file being written or read
  std::string ErrorString;                               // read only when the state is the error state
};

struct TAudioSnapshot {
  int64_t BytesWritten = 0, TotalBytes = 0;
  // The track being sent to the drive (from 1; 0 before the write has one)
  // and its source file.
  int Track = 0;
  std::string TrackFile;
  int SoftwareBufferFill = 0;  // percent
  uint32_t DeviceBufferSize = 0, DeviceFreeBufferSize = 0;
};

struct TGaugeValue {
  int64_t Max = 0;
  int64_t Position = 0;
};

// Tray colours in the blue-green-red byte order of the window system.
enum TTrayColour : uint32_t {
  tcBlack = 0,
  tcMaroon = 0x000080,
  tcLime = 0x00FF00,
  tcYellow = 0x00FFFF,
  tcWhite = 0xFFFFFF,
};

struct TTrayProgress {
  int Percent = -1;  // -1: the application icon
  uint32_t Colour = 0;
};

// What one tick changes; an empty field leaves the window as it is.
struct TProgressView {
  std::optional<std::string> Megabytes;
  std::optional<std::string> CurrentName, CurrentHint;
  std::optional<TGaugeValue> Gauge, DriveBuffer, SoftwareBuffer, SpeedGauge;
  std::optional<TMessageId> ProgressLabel;
  std::optional<std::string> SpeedValue, SpeedCaption;
  std::optional<std::string> Elapsed, Remaining;
  std::optional<std::string> StatusText;
  std::optional<TTrayProgress> Tray;
  std::vector<std::string> LogLines;  // the window adds the time prefix
  int IntervalMs = 333;
  bool StopAndClose = false;  // stop the timer, mark closed by the program, close
};

// The medium's 1x speed in kB/s by the engine's medium code; verifying
// uses 4495.5 for the BD and HD DVD codes.
double OneXSpeed(int discType, bool forVerify);

// "#,##0.00"
std::string FormatThousands2(double value);

class TProgressPoller {
 public:
  TProgressPoller(const TMessageCatalogue& cat,
                  TTimeEstimator::TClock clock = &TTimeEstimator::SystemNowDays);

  // A new job: a fresh estimate, no state seen yet. speedGaugeMax is the
  // drive's speed (kB/s) read when the job started: the write speed, or the
  // read speed for a verification; it also prices the erase estimate.
  // discType is the medium code; quickErase the erase mode.
  void StartJob(TJobKind kind, uint32_t speedGaugeMax, int discType, bool quickErase);

  TProgressView TickAudioWrite(const TAudioSnapshot& s);
  TProgressView TickConversion(const TGaugeValue& gauge);
  TProgressView TickData(const TDataSnapshot& s, const std::string& isoImageName);

  const TTimeEstimator& Estimator() const { return Estimator_; }

 private:
  void Blink(TProgressView& v, const TGaugeValue& gauge, uint32_t colour);
  void UpdateTimeDisplay(TProgressView& v, const TGaugeValue& gauge);
  std::string Status(int id, const TPlaceholderList& params) const;

  const TMessageCatalogue& Cat_;
  TTimeEstimator::TClock Clock_;
  TTimeEstimator Estimator_;
  TJobKind Kind_ = jkNone;
  uint32_t SpeedGaugeMax_ = 0;
  int DiscType_ = 0;
  bool QuickErase_ = true;
  double JobStart_ = 0;
  uint16_t PreviousState_ = 0;
  bool BlinkToggle_ = false;
  int LastAudioTrack_ = 0;
  std::string LastAudioFile_;
};

// Percentage a gauge shows: whole percent, 0 for an empty gauge.
int GaugePercent(const TGaugeValue& g);

}  // namespace norvane
