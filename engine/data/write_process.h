// The writer half of a job: takes the producer's blocks one by one and
// writes them out (into an ISO image file, or onto the disc with WRITE (10)),
// closes what the medium needs closed, and reports completion once both
// threads are done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/data/image_cache.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

enum TEngineState : uint16_t {
  esIdle = 0,
  esWriting = 1,
  esErasing = 2,
  esBackgroundFormat = 3,
  esWriteFinished = 4,
  esPreparing = 6,
  esAborted = 7,
  esImporting = 8,
  esWriteError = 9,
  esVerifying = 10,
};

// Writes the image into an open file. The file descriptor is owned by the
// thread from Start on. onDone(failed) runs on the writer thread after the
// producer has ended; it decides where the completion event goes.
class TWriteThread {
 public:
  TWriteThread(TBlockQueue& queue, TJobState& job, int fd, std::string path, uint64_t plannedBytes,
               std::function<void(bool failed)> onDone);
  ~TWriteThread();
  TWriteThread(const TWriteThread&) = delete;
  TWriteThread& operator=(const TWriteThread&) = delete;

  void Start();
  void Join();

 private:
  void Run();
  bool WriteBlock(const TBlock& block);
  void WriteFailure();

  TBlockQueue& queue_;
  TJobState& job_;
  int fd_;
  std::string path_;
  uint64_t plannedBytes_;
  std::function<void(bool)> onDone_;
  std::thread thread_;
  bool sparse_ = false;
  uint64_t offset_ = 0;
};

// Waits of the drive path. Real drives are polled every 5 s while they
// report "becoming ready"; tests shorten the waits. MaxPolls bounds every
// not-ready poll so that a drive stuck in 04h ends the job instead of
// hanging it (at the default, after an hour).
struct TDriveTimings {
  uint32_t PollMs = 5000;
  uint32_t RetryMs = 100;    // a busy or not-ready WRITE
  uint32_t RewriteMs = 200;  // the block-0 rewrite
  uint32_t MaxPolls = 720;
  uint32_t MaxWriteRetries = 5000;
  // A WRITE the drive keeps answering busy, not ready or without a reason
  // is given up after this long, however many tries that was.
  uint32_t RetryBudgetMs = 60000;
};

// The engine's code for what the drive's last command did wrong: a vanished
// drive and a time-out first (their sense, if any, belongs to an earlier
// command), then the command's own sense, then 0xFFFF for "no reason given".
uint32_t DriveFailureCode(const TSCSIDevice& device);

// The last command's sense says the drive is busy with a long operation:
// formatting (04/04), blanking or closing (04/07) or writing back its
// buffer (04/08). Asking again later is right; it is no failure.
bool LongOperationInProgress(const TSCSIDevice& device);
// Its progress from the sense-key specific bytes, of 65536; -1 when the
// drive gives none.
int32_t LongOperationProgress(const TSCSIDevice& device);

// Media whose drives can simulate a write. Test write on the others is
// ignored by drives, which then burn for real; DVD-RW is formatted for
// restricted overwrite before it is written, where no test write exists.
bool HasTestWrite(uint8_t discType);

// What a disc write left on the medium, for the user to be told.
enum class TDiscOutcome : uint8_t {
  doWritten,            // the whole image, closed as the medium needs
  doUnchanged,          // stopped before anything reached the disc
  doIncompleteSession,  // part of the image in a session left open: earlier sessions stay readable
  doUnusable,           // part of the image and nothing readable besides it
  doIncompleteVolume,   // part of the image on rewritable media: erase or write it again
  doPreviousVolume,     // part of an appended session, never linked in: the disc reads as before
};
// A plain sentence on what the disc holds after a write that did not end
// well; empty for doWritten.
std::string DiscOutcomeText(TDiscOutcome outcome);

// What the start procedure decided for the writer.
struct TDiscWriteParams {
  TSCSIDevice* Device = nullptr;
  uint8_t DiscType = 0;
  uint32_t StartAddress = 0;  // where the image's block 0 goes
  uint32_t ImageBlocks = 0;
  bool ImageBurn = false;  // an existing image file, always written from block 0
  TDriveTimings Timings;
  // Told once, on the writer thread, the write speed (kB/s) the drive
  // applied once writing had started; 0 when the drive does not say.
  std::function<void(uint16_t applied)> OnSpeedApplied;
  // Told, on the writer thread before completion, what the write left on the disc.
  std::function<void(TDiscOutcome)> OnOutcome;
};

// Writes the produced blocks onto the disc and closes the medium.
// onDone(failed) runs on the writer thread after the producer has ended.
class TDiscWriteThread {
 public:
  TDiscWriteThread(TBlockQueue& queue, TJobState& job, TDiscWriteParams params,
                   std::function<void(bool failed)> onDone);
  ~TDiscWriteThread();
  TDiscWriteThread(const TDiscWriteThread&) = delete;
  TDiscWriteThread& operator=(const TDiscWriteThread&) = delete;

  void Start();
  void Join();

 private:
  void Run();
  void Prepare();
  // WRITE (10) with the retries real drives need: busy, becoming ready and
  // no-sense answers are tried again, for at most retryLimit tries and
  // RetryBudgetMs; an unformatted DVD+RW or BD-RE is formatted once. A
  // vanished drive or an abort ends it at once.
  bool WriteWithRetry(uint32_t lba, const TBlock& block, uint32_t retryLimit, uint32_t waitMs);
  bool FormatBlank();
  // Polls cmd until it succeeds, while the drive answers "becoming ready"
  // (ASC 04h) or reports the reset of a time-out. False, with the cause
  // noted, when any other answer comes (a deferred error is the failure of
  // the immediate command before it), when the drive vanished, when the
  // user aborted, or when it never became ready within MaxPolls.
  bool WaitWhileNotReady(const std::function<bool()>& cmd, bool waitFirst);
  bool CloseMedium();
  // After a write that stopped part-way on sequential media: the track is
  // closed and the session left open, so that the disc's table of contents
  // still leads readers to the last complete session, not to a directory
  // that points past what was written. False when the medium has no such
  // way (the normal closing then runs).
  bool CloseIncompleteTrack();
  // The drive must show the image's blocks as recorded: a track starting at
  // the image's first block and holding all of it, or on overwritable media
  // a volume that reaches the image's end.
  bool ConfirmWritten();
  // A closed session shows in READ DISC INFORMATION: the last session
  // complete, or the whole disc.
  bool SessionClosed();
  // Records what the last command did wrong, unless a cause is known.
  void NoteFailure();
  // Ctrl-C or the window's Abort: the waits end at once.
  bool UserAborted() const;
  void Fail();
  void Sleep(uint32_t ms);

  TBlockQueue& queue_;
  TJobState& job_;
  TDiscWriteParams p_;
  TSCSIDevice& dev_;
  std::function<void(bool)> onDone_;
  std::thread thread_;
  uint32_t next_ = 0;
  uint8_t sessions_ = 0;
  bool failed_ = false;
  bool formatted_ = false;
  bool rewroteStart_ = false;  // the volume's first block was also written at block 0
  // An appended session's first block, kept until all of the session is
  // written: only then may block 0 describe the grown volume.
  TBlock startBlock_;
};

// The producer of an image-file burn: streams an existing ISO file through
// the block queue, its last block padded to whole sectors.
class TImageFileProducer {
 public:
  TImageFileProducer(int fd, std::string path, uint64_t bytes, TBlockQueue& queue, TJobState& job);
  ~TImageFileProducer();
  TImageFileProducer(const TImageFileProducer&) = delete;
  TImageFileProducer& operator=(const TImageFileProducer&) = delete;
  void Start();
  void Join();

 private:
  void Run();
  int fd_;
  std::string path_;
  uint64_t bytes_;
  TBlockQueue& queue_;
  TJobState& job_;
  std::thread thread_;
};

// FORMAT UNIT parameter lists (Immed) of the overwritable media: a DVD+RW
// with format type 26h, a BD-RE with 30h and quick certification.
extern const uint8_t kDVDPlusRWFormat[12];
extern const uint8_t kBDREQuickFormat[12];
// A DVD+RW or BD-RE that was never formatted answers WRITE with 30h/05h or
// 30h/10h (drives differ).
bool IsNotFormattedAnswer(const TSCSIDevice& device);
// FORMAT UNIT with the first descriptor of this format type that READ
// FORMAT CAPACITIES lists; false when none is listed or the drive refuses.
bool FormatWithListedDescriptor(TSCSIDevice& device, uint8_t formatType);
// Starts the first format of a blank DVD+RW or BD-RE. Drives check a BD-RE
// descriptor's size against what they list, so the listed one goes first.
bool FormatOverwritableBlank(TSCSIDevice& device, uint8_t discType);

// Drive-type groups the write, erase and import paths share.
bool IsOverwritable(uint8_t discType);  // DVD+RW, DVD-RAM, BD-RE: one volume grows in place
bool NeedsStreaming(uint8_t discType);

}  // namespace norvane::data
