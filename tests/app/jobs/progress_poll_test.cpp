/*
 * Drives TProgressPoller through job starts and engine snapshots under a hand-set clock and checks
 * the view each tick returns: text fields, gauges, tray icon and log lines. Each test calls
 * StartJob with the kind, the drive's top speed, the disc type and the erase mode, then ticks with
 * TickAudioWrite, TickData or TickConversion. An unset optional field in the view means the label
 * keeps what it already shows. The fixed panels and captions per job kind are checked apart
 * through PanelsFor and CaptionsFor.
 */
#include "app/jobs/progress_poll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norvane;

namespace {

// The clock counts days, so one second is a 1/86400 step; Advance adds whole seconds in that unit.
constexpr double kSecond = 1.0 / 86400.0;

const TMessageCatalogue& Catalogue() {
  static const TMessageCatalogue cat("/nonexistent-norvane-languages/");
  return cat;
}

struct ProgressPoll : ::testing::Test {
  double Now = 500.0;
  // The poller reads time only through this lambda, so the tests set elapsed time exactly.
  TProgressPoller Poller{Catalogue(), [this] { return Now; }};
  void Advance(double seconds) { Now += seconds * kSecond; }
};

constexpr int kCdRw = 3, kDvdRw = 5, kBdRe = 14;

}  // namespace

TEST(ProgressPanels, KindsShowTheirOwnPanelsAndCaptions) {
  const TProgressPanels iso = PanelsFor(jkBurnISO);
  // An ISO burn shows buffers, speed and megabytes but no verify or current file; verifying shows
  // the file and speed but no buffers; building an image has neither eject nor speed.
  EXPECT_TRUE(iso.Eject && iso.DriveBuffer && iso.WriteSpeed && iso.Megabytes);
  EXPECT_FALSE(iso.Verify || iso.VerifyEnabled || iso.CurrentFile);
  const TProgressPanels verify = PanelsFor(jkVerify);
  EXPECT_TRUE(verify.WriteSpeed && verify.Megabytes && verify.CurrentFile && verify.Eject);
  EXPECT_FALSE(verify.DriveBuffer || verify.SoftwareBuffer || verify.Verify);
  const TProgressPanels build = PanelsFor(jkBuildISO);
  EXPECT_FALSE(build.Eject || build.Verify || build.DriveBuffer || build.WriteSpeed);
  EXPECT_TRUE(build.Megabytes && build.CurrentFile);

  struct TCase {
    TJobKind Kind;
    const char* Abort;
    const char* Track;
    const char* Megabytes;
    const char* Speed;
  };
  // Verifying is the one kind whose labels turn to reading; audio names tracks rather than files.
  const TCase cases[] = {
      {jkErase, "Abort erasing", "Current file", "Written", "Write speed"},
      {jkAudio, "Abort audio burning", "Current audio track", "Written", "Write speed"},
      {jkBurnData, "Abort burning", "Current file", "Written", "Write speed"},
      {jkBurnISO, "Abort ISO image burning", "Current file", "Written", "Write speed"},
      {jkBuildISO, "Abort ISO image build", "Current file", "Written", "Write speed"},
      {jkVerify, "Abort verifying", "Verifying file", "Verified", "Read speed"},
  };
  for (const TCase& c : cases) {
    const TProgressCaptions cap = CaptionsFor(c.Kind);
    EXPECT_EQ(Catalogue().GetMessageText(cap.Abort), c.Abort) << c.Kind;
    EXPECT_EQ(Catalogue().GetMessageText(cap.TrackLabel), c.Track) << c.Kind;
    EXPECT_EQ(Catalogue().GetMessageText(cap.MegabytesLabel), c.Megabytes) << c.Kind;
    EXPECT_EQ(Catalogue().GetMessageText(cap.SpeedLabel), c.Speed) << c.Kind;
  }
}

TEST(ProgressPanels, ThousandsFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0.00"}, {1.953125, "1.95"}, {999.999, "1,000.00"}, {1234567.891, "1,234,567.89"}, {100, "100.00"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands2(value), text) << value;
}

TEST_F(ProgressPoll, AudioWriteShowsTrackBuffersAndBlinksTheTray) {
  Poller.StartJob(jkAudio, 0, kCdRw, false);
  TAudioSnapshot s;
  s.TotalBytes = 10 * 1048576;
  s.SoftwareBufferFill = 80;
  s.DeviceBufferSize = 2000;
  // The drive gauge shows the buffer in use: 2000 size minus 500 free gives 1500.
  s.DeviceFreeBufferSize = 500;

  s.Track = 3;
  s.TrackFile = "/tmp/wav/02 Song.name.wav";
  TProgressView v = Poller.TickAudioWrite(s);
  EXPECT_FALSE(v.Megabytes.has_value());  // nothing written yet: the label keeps its text
  // The label is the track number and the file name without its folder and its last extension, so
  // ".name" stays.
  EXPECT_EQ(v.CurrentName.value_or(""), "3 - 02 Song.name");
  EXPECT_EQ(v.Remaining.value_or(""), "???");
  EXPECT_EQ(v.DriveBuffer->Position, 1500);
  EXPECT_EQ(v.SoftwareBuffer->Position, 80);
  EXPECT_EQ(v.Tray->Percent, 0);
  EXPECT_EQ(v.Tray->Colour, tcYellow);

  Advance(10);
  s.BytesWritten = 5 * 1048576;
  // Half the bytes in 10 s leaves an estimate of 10 s for the other half; once writing is under
  // way the tray blinks with -1.
  v = Poller.TickAudioWrite(s);
  EXPECT_EQ(v.Megabytes.value_or(""), "5.00/10.00 MByte");
  EXPECT_FALSE(v.CurrentName.has_value());  // same file: the label stays
  EXPECT_EQ(v.StatusText.value_or(""),
            "Burn audio in progress 50 % - Audio track Number 3 - \"02 Song.name\"");
  EXPECT_EQ(v.Tray->Percent, -1);  // blink
  EXPECT_EQ(v.Remaining.value_or(""), "00 min. 10 sec.");
  EXPECT_EQ(v.Elapsed.value_or(""), "00 min. 10 sec.");

  s.BytesWritten = s.TotalBytes;
  v = Poller.TickAudioWrite(s);
  // Even with every byte written the tray stops at 99.
  EXPECT_EQ(v.Tray->Percent, 99);  // the tray never shows a full 100

  // The next track shows as soon as its bytes go out.
  s.Track = 4;
  s.TrackFile = "/tmp/wav/03 Next.wav";
  v = Poller.TickAudioWrite(s);
  EXPECT_EQ(v.CurrentName.value_or(""), "4 - 03 Next");
  EXPECT_NE(v.StatusText.value_or("").find("Audio track Number 4 - \"03 Next\""), std::string::npos);

  // A new total restarts the estimate.
  Advance(1);
  s.TotalBytes = 20 * 1048576;
  v = Poller.TickAudioWrite(s);
  EXPECT_EQ(v.Remaining.value_or(""), "???");

  // Before the write has a track the label keeps its "???".
  Poller.StartJob(jkAudio, 0, kCdRw, false);
  TAudioSnapshot none;
  none.TotalBytes = 10 * 1048576;
  EXPECT_FALSE(Poller.TickAudioWrite(none).CurrentName.has_value());
}

TEST_F(ProgressPoll, DataWritingByJobKind) {
  TDataSnapshot s;
  s.EngineState = psWriting;
  s.BlocksWritten = 1000;
  s.ImageBlocks = 2000;
  s.CacheSize = 32 << 20;
  s.CacheFill = 16 << 20;
  s.DeviceBufferSize = 4096;
  s.DeviceUsedBufferSize = 4000;
  s.CurrentWriteSpeed = 705;
  // Blocks are 2048 bytes: 1000 of 2000 is 1.95 of 3.91 MByte and 50 %; the cache is half full, so
  // the software gauge sits at half its maximum.
  s.FileDiscName = "\\DIR\\FILE.TXT";

  struct TCase {
    TJobKind Kind;
    std::string Disc;
    const char* Name;
    const char* Status;
    int64_t DriveBuffer;
  };
  const TCase cases[] = {
      {jkBurnData, "\\DIR\\FILE.TXT", "FILE.TXT", "Burn data in progress 50 %", 4000},
      {jkBurnData, "", "???", "Burn data in progress 50 %", 4000},
      {jkBurnISO, "\\DIR\\FILE.TXT", "/home/u/image.iso", "Burn ISO Image in progress 50 %", 4000},
      {jkBuildISO, "\\DIR\\FILE.TXT", "FILE.TXT", "Build ISO Image in progress 50 %", 100},
  };
  for (const TCase& c : cases) {
    // Each case restarts the job with the same snapshot, so only the kind and the disc name
    // differ.
    Poller.StartJob(c.Kind, 1411, kCdRw, false);
    s.FileDiscName = c.Disc;
    const TProgressView v = Poller.TickData(s, "/home/u/image.iso");
    EXPECT_EQ(v.CurrentName.value_or(""), c.Name) << c.Kind;
    EXPECT_EQ(v.StatusText.value_or(""), c.Status) << c.Kind;
    EXPECT_EQ(v.DriveBuffer->Position, c.DriveBuffer) << c.Kind;
    EXPECT_EQ(v.Megabytes.value_or(""), "1.95/3.91 MByte") << c.Kind;
    EXPECT_EQ(v.SpeedValue.value_or(""), "705/1411 KB/sec") << c.Kind;
    // The caption is the current speed in multiples of the medium's 1x: 705 KB/s on a CD-RW reads
    // as 4.0.
    EXPECT_EQ(v.SpeedCaption.value_or(""), "4.0 X ") << c.Kind;
    EXPECT_EQ(v.SoftwareBuffer->Position * 2, v.SoftwareBuffer->Max) << c.Kind;
    EXPECT_EQ(v.Tray->Colour, tcBlack) << c.Kind;
  }
}

TEST_F(ProgressPoll, StateChangesActOnce) {
  Poller.StartJob(jkBurnData, 1411, kCdRw, false);
  TDataSnapshot s;
  s.ImageBlocks = 1000;
  s.EngineState = psBackgroundFormat;
  // A state's log line is written on the first tick in it only; repeating the state logs nothing.
  EXPECT_EQ(Poller.TickData(s, "").LogLines, std::vector<std::string>{"Background Format"});
  EXPECT_TRUE(Poller.TickData(s, "").LogLines.empty());

  s.EngineState = psClosing;
  TProgressView v = Poller.TickData(s, "");
  EXPECT_EQ(v.LogLines, std::vector<std::string>{"Finalizing track"});
  EXPECT_EQ(v.Megabytes.value_or(""), "1.95/1.95 MByte");
  EXPECT_EQ(v.StatusText.value_or(""), "Finalizing data track");
  EXPECT_EQ(v.Remaining.value_or(""), "...");
  EXPECT_EQ(v.SpeedValue.value_or(""), "???");
  EXPECT_EQ(v.Tray->Percent, -1);
  EXPECT_TRUE(Poller.TickData(s, "").LogLines.empty());

  s.EngineState = psError;
  s.ErrorString = "Medium error";
  // An error logs its text with the burner error words and asks to stop and close once; the next
  // tick in the same state doesn't ask again.
  v = Poller.TickData(s, "");
  EXPECT_TRUE(v.StopAndClose);
  EXPECT_EQ(v.LogLines, std::vector<std::string>{"Medium error Burner Error Aborting"});
  EXPECT_FALSE(Poller.TickData(s, "").StopAndClose);
}

// Estimated erase percentage = round(t x S / U / F), capped at the gauge;
// the drive's own progress, when it reports one, instead.
TEST_F(ProgressPoll, EraseEstimateByMediumAndMode) {
  struct TCase {
    int DiscType;
    bool Quick;
    uint32_t Speed;
    double Seconds;
    const char* Status;
    int32_t DriveProgress = -1;
  };
  // StartJob restarts the elapsed time, so each case runs on its own Seconds though Now keeps
  // growing. The drive's figure is truncated, so 65535 of 65536 gives 99 and 0 stays 0 even after
  // 1000 s; the guess there, 1000 x 2 / 1.1, is capped at 100.
  const TCase cases[] = {
      // The drive's own progress (of 65536) wins over the guess.
      {kCdRw, true, 1764, 10, "Erase in progress 50 %", 32768},
      {kDvdRw, false, 2770, 1000, "Erase in progress 0 %", 0},
      {kBdRe, false, 8990, 10, "Erase in progress 99 %", 65535},
      {kCdRw, true, 1764, 10, "Erase in progress 4 %"},     // 10 x 9.996 / 25
      {kCdRw, false, 1764, 10, "Erase in progress 36 %"},   // 10 x 9.996 / 2.75
      {kDvdRw, false, 2770, 10, "Erase in progress 18 %"},  // 10 x 2 / 1.1
      {kBdRe, true, 8990, 10, "Erase in progress 3 %"},     // 10 x 2 / 6.25
      {kDvdRw, false, 2770, 1000, "Erase in progress 100 %"},
      // A drive that reports no write speed is priced at the medium's 1x.
      {kCdRw, false, 0, 10, "Erase in progress 4 %"},  // 10 x 1 / 2.75
      {kDvdRw, true, 0, 10, "Erase in progress 1 %"},  // 10 x 1 / 12.5
  };
  for (const TCase& c : cases) {
    Poller.StartJob(jkErase, c.Speed, c.DiscType, c.Quick);
    Advance(c.Seconds);
    TDataSnapshot s;
    s.EngineState = psErasing;
    s.DriveProgress = c.DriveProgress;
    const TProgressView v = Poller.TickData(s, "");
    EXPECT_EQ(v.StatusText.value_or(""), c.Status) << c.DiscType << " " << c.Seconds;
    EXPECT_EQ(v.IntervalMs, 500);
    // Erasing is polled every 500 ms and shows the maroon tray.
    EXPECT_EQ(v.Tray->Colour, tcMaroon);
  }
}

TEST_F(ProgressPoll, VerifyingShowsTheFileBeingReadAndTheReadSpeed) {
  Poller.StartJob(jkVerify, 17982, kBdRe, false);
  TDataSnapshot s;
  s.EngineState = psVerifying;
  s.VerifyBlocksTotal = 5120;
  s.CurrentReadSpeed = 8991;
  TProgressView v = Poller.TickData(s, "");
  EXPECT_EQ(v.CurrentName.value_or(""), "???");
  EXPECT_FALSE(v.Megabytes.has_value());
  EXPECT_EQ(v.Tray->Colour, tcLime);
  // Half of 5120 blocks is 5 of 10 MByte; 8991 KB/s on a BD-RE shows as 2.0 X, and the full disc
  // path becomes the name's hint.
  s.VerifyBlocksDone = 2560;
  s.FileDiscName = "\\A\\B.DAT";
  v = Poller.TickData(s, "");
  EXPECT_EQ(v.CurrentName.value_or(""), "B.DAT");
  EXPECT_EQ(v.CurrentHint.value_or(""), "\\A\\B.DAT");
  EXPECT_EQ(v.Megabytes.value_or(""), "5.00/10.00 MByte");
  EXPECT_EQ(v.SpeedValue.value_or(""), "8991/17982 KB/sec");
  EXPECT_EQ(v.SpeedCaption.value_or(""), "2.0 X ");
  EXPECT_EQ(v.StatusText.value_or(""), "Verify in progress 50 %");
  EXPECT_EQ(v.Tray->Percent, -1);
}

// The conversion of three files: the status, and the time taken and left
// from the gauge (file index * 100 plus the share of the current file).
TEST_F(ProgressPoll, ConversionStatusAndTimes) {
  Poller.StartJob(jkAudio, 0, kCdRw, false);
  TProgressView v = Poller.TickConversion({300, 0});
  EXPECT_EQ(v.Remaining.value_or(""), "???");
  EXPECT_EQ(v.Tray->Colour, tcWhite);
  Advance(5);
  // 150 of 300 is halfway after 5 s, so 5 s have passed and 5 s are left.
  v = Poller.TickConversion({300, 150});
  EXPECT_EQ(v.StatusText.value_or(""), "Audio conversion in progress 50 %");
  EXPECT_EQ(v.Elapsed.value_or(""), "00 min. 05 sec.");
  EXPECT_EQ(v.Remaining.value_or(""), "00 min. 05 sec.");
}
