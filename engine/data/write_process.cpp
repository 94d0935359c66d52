#include "engine/data/write_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/data/engine_error.h"
#include "engine/data/source_check.h"
#include "engine/drive/scsi_sense.h"

namespace norvane::data {

namespace {

bool IsZeroBlock(const uint8_t* data, size_t size) {
  static const uint8_t kZero[kBlockSize] = {};
  return size <= kBlockSize && std::memcmp(data, kZero, size) == 0;
}

}  // namespace

TWriteThread::TWriteThread(TBlockQueue& queue, TJobState& job, int fd, std::string path,
                           uint64_t plannedBytes, std::function<void(bool)> onDone)
    : queue_(queue),
      job_(job),
      fd_(fd),
      path_(std::move(path)),
      plannedBytes_(plannedBytes),
      onDone_(std::move(onDone)) {}

TWriteThread::~TWriteThread() {
  Join();
  if (fd_ >= 0) ::close(fd_);
}

void TWriteThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TWriteThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWriteThread::WriteFailure() {
  // errno is the failed call's ("No space left on device", ...): the user
  // needs it more than the file's name.
  job_.Fail(eeCreateFile, path_, errno != 0 ? std::strerror(errno) : std::string());
  job_.AbortFlag = true;  // stops the producer
  queue_.WakeAll();
  job_.EngineState = esWriteError;
}

bool TWriteThread::WriteBlock(const TBlock& block) {
  const uint8_t* data = block.Buffer.get();
  size_t left = block.Length;
  // Runs of zeros in a regular file become holes: an image of a sparse
  // source stays sparse, and the bytes read back are the same.
  if (sparse_ && IsZeroBlock(data, left)) {
    offset_ += left;
    return true;
  }
  while (left > 0) {
    const ssize_t n =
        sparse_ ? ::pwrite(fd_, data, left, static_cast<off_t>(offset_)) : ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // a write that takes nothing: the device is full
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
  }
  return true;
}

void TWriteThread::Run() {
  bool failed = false;
  job_.EngineState = esWriting;
  struct stat st {};
  sparse_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  job_.BlocksWritten = 0;

  TBlock block;
  while (queue_.Take(block, job_.AbortFlag, true) == TTakeResult::trBlock) {
    job_.WriteFileIndex = block.FileIndex;
    if (!WriteBlock(block)) {
      queue_.Recycle(std::move(block.Buffer));
      WriteFailure();
      failed = true;
      break;
    }
    job_.BlocksWritten += block.Length / kSectorSize;
    queue_.Recycle(std::move(block.Buffer));
  }
  if (!failed) job_.EngineState = esWriteFinished;

  // The file must end where the plan says even when its tail is a hole.
  if (!failed && sparse_ && offset_ == plannedBytes_ && ::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) {
    WriteFailure();
    failed = true;
  }
  if (::close(fd_) != 0 && !failed) {
    WriteFailure();
    failed = true;
  }
  fd_ = -1;
  queue_.WaitProducerEnded();

  if (!failed && offset_ != plannedBytes_) {
    // Fewer bytes than planned: the image is incomplete. An abort already
    // says why; anything else is reported against the image file.
    if (job_.AbortFlag.load()) {
      job_.Fail(eeAborted, {});
    } else {
      job_.Fail(eeCreateFile, path_);
    }
  }
  failed = failed || job_.EngineError.load() != eeNone;
  job_.EngineState = esIdle;
  if (onDone_) onDone_(failed);
}

}  // namespace norvane::data

// --- the drive path ---------------------------------------------------------

namespace norvane::data {

namespace {

uint8_t Asc(const TSCSIDevice& dev) { return dev.SenseData()[12]; }
uint16_t SensePair(const TSCSIDevice& dev) {
  return static_cast<uint16_t>(dev.SenseData()[12] << 8 | dev.SenseData()[13]);
}

}  // namespace

// DVD+RW: 230540h blocks of format type 26h.
const uint8_t kDVDPlusRWFormat[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x23, 0x05, 0x40, 0x98, 0x00, 0x00, 0x00};
// BD-RE: 640 blocks of format type 30h with the default spare areas.
const uint8_t kBDREQuickFormat[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x02, 0x80, 0xC0, 0x00, 0x10, 0x00};

bool IsNotFormattedAnswer(const TSCSIDevice& device) {
  const uint8_t asc = device.SenseData()[12], ascq = device.SenseData()[13];
  return asc == 0x30 && (ascq == 0x05 || ascq == 0x10);
}

bool FormatWithListedDescriptor(TSCSIDevice& device, uint8_t formatType) {
  uint8_t* caps = device.DataBuffer();
  std::memset(caps, 0, 124);
  if (!device.ReadFormatCapacities(caps)) return false;
  const uint32_t listLength = std::min<uint32_t>(caps[3], 120);
  for (uint32_t at = 12; at + 8 <= 4 + listLength; at += 8) {
    if ((caps[at + 4] >> 2) != formatType) continue;
    uint8_t list[12] = {0x00, 0x82, 0x00, 0x08};
    std::memcpy(list + 4, caps + at, 8);
    return device.FormatUnit(0x11, list, sizeof list);
  }
  return false;
}

bool FormatOverwritableBlank(TSCSIDevice& device, uint8_t discType) {
  if (discType == dtBDRE && FormatWithListedDescriptor(device, 0x30)) return true;
  uint8_t list[12];
  std::memcpy(list, discType == dtBDRE ? kBDREQuickFormat : kDVDPlusRWFormat, sizeof list);
  return device.FormatUnit(0x11, list, sizeof list);
}

bool IsOverwritable(uint8_t t) { return t == dtDVDPlusRW || t == dtDVDRAM || t == dtBDRE; }

bool HasTestWrite(uint8_t t) {
  return t == dtCDR || t == dtCDRW || t == dtDDCDR || t == dtDDCDRW || t == dtDVDR;
}

uint32_t DriveFailureCode(const TSCSIDevice& device) {
  if (device.DeviceGone()) return eeDriveGone;
  if (device.TimedOut()) return eeTimedOut;
  const uint16_t sense = SensePair(device);
  if (sense != 0) return sense;
  return device.LastSenseCode() != 0 ? device.LastSenseCode() : 0xFFFF;
}

bool LongOperationInProgress(const TSCSIDevice& device) {
  const TSenseInfo sense = DecodeSense(device.SenseData().data(), device.SenseData().size());
  return sense.Valid && !sense.Deferred && sense.Key == skNotReady && sense.Asc == 0x04 &&
         (sense.Ascq == 0x04 || sense.Ascq == 0x07 || sense.Ascq == 0x08) &&
         ClassifySense(sense) == TSenseAction::saRetry;
}

int32_t LongOperationProgress(const TSCSIDevice& device) {
  if (!LongOperationInProgress(device)) return -1;
  const TSenseInfo sense = DecodeSense(device.SenseData().data(), device.SenseData().size());
  return sense.SpecificValid ? sense.Specific : -1;
}

bool NeedsStreaming(uint8_t t) {
  switch (t) {
    case dtDVDR:
    case dtDVDRWRestricted:
    case dtDVDRWSequential:
    case dtDVDPlusR:
    case dtDVDPlusRW:
    case dtDVDPlusRDL:
    case dtDVDRAM:
    case dtBDRSequential:
    case dtBDRRandom:
    case dtBDRE:
    case dtHDDVDR:
    case dtHDDVDRAM:
      return true;
    default:
      return false;
  }
}

TDiscWriteThread::TDiscWriteThread(TBlockQueue& queue, TJobState& job, TDiscWriteParams params,
                                   std::function<void(bool)> onDone)
    : queue_(queue), job_(job), p_(params), dev_(*params.Device), onDone_(std::move(onDone)) {}

TDiscWriteThread::~TDiscWriteThread() { Join(); }

void TDiscWriteThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TDiscWriteThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TDiscWriteThread::Sleep(uint32_t ms) {
  // In short steps, so that an abort is seen while a drive is waited for.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end && !UserAborted();
       now = std::chrono::steady_clock::now())
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
}

bool TDiscWriteThread::UserAborted() const { return job_.EngineError.load() == eeAborted; }

void TDiscWriteThread::NoteFailure() {
  // The first drive complaint is the one worth reporting; the closing
  // commands that follow would otherwise replace it.
  uint32_t none = eeNone;
  (void)job_.EngineError.compare_exchange_strong(none, DriveFailureCode(dev_));
}

bool TDiscWriteThread::WaitWhileNotReady(const std::function<bool()>& cmd, bool waitFirst) {
  bool busy = false;
  for (uint32_t polls = 0; polls < p_.Timings.MaxPolls; ++polls) {
    busy = false;
    if (UserAborted()) break;
    // A drive that vanished under the command before will not answer either.
    if (dev_.DeviceGone()) break;
    if (waitFirst || polls > 0) Sleep(p_.Timings.PollMs);
    if (UserAborted()) break;
    if (cmd()) {
      job_.DriveProgress = -1;
      return true;
    }
    if (dev_.DeviceGone()) break;
    const uint8_t key = dev_.SenseData()[2] & 0x0F;
    const bool deferred = (dev_.SenseData()[0] & 0x7F) == 0x71;
    // Still busy with the command before (its progress goes to the gauge),
    // or the reset after a time-out (reported once): ask again.
    busy = LongOperationInProgress(dev_);
    if (busy) job_.DriveProgress = LongOperationProgress(dev_);
    if (!deferred && (Asc(dev_) == 0x04 || dev_.TimedOut() || (key == 0x06 && Asc(dev_) == 0x29))) continue;
    break;
  }
  job_.DriveProgress = -1;
  if (UserAborted()) return false;
  // Still in progress after the longest the medium's operation may take:
  // that is a time-out, not whatever the drive last said.
  if (busy) {
    uint32_t none = eeNone;
    (void)job_.EngineError.compare_exchange_strong(none, eeStillBusy);
  }
  NoteFailure();
  return false;
}

void TDiscWriteThread::Fail() {
  NoteFailure();
  job_.AbortFlag = true;  // stops the producer
  queue_.WakeAll();
  Sleep(std::min<uint32_t>(p_.Timings.RetryMs, 100));
  job_.EngineState = esWriteError;
  failed_ = true;
}

void TDiscWriteThread::Prepare() {
  const uint8_t type = p_.DiscType;
  // A disc taken out between two commands of a burn is lost; every way out
  // of the write (closed, stopped, failed) allows removal again.
  (void)dev_.PreventMediumRemoval();
  (void)dev_.SynchronizeCache(false);
  (void)dev_.RezeroUnit();
  (void)dev_.SetWriteParameters(dev_.TestWrite, dev_.BurnProof, false, type);
  (void)dev_.ReadDiscInformation(64);
  (void)dev_.ReadBufferCapacity();
  next_ = p_.ImageBurn ? 0 : p_.StartAddress;
  // Only DVD+R takes the multi-session choice from the page at the start;
  // everything else is told when its session is closed.
  (void)dev_.SetWriteParameters(dev_.TestWrite, dev_.BurnProof, type == dtDVDPlusR && !dev_.FinalizeDisc,
                                type);
  (void)dev_.SetCDSpeed(dev_.StoredReadSpeed(), dev_.StoredWriteSpeed());
  if (NeedsStreaming(type)) {
    if (!dev_.ReadTrackInformation(dev_.LastTrackNumber()))
      dev_.TrackInfo().TrackSize = p_.ImageBlocks + next_;
    // DVD and BD drives take their speed from SET STREAMING and may ignore
    // SET CD SPEED: a chosen speed is asked for here too, not the speed the
    // drive happens to run at.
    const uint16_t chosen = dev_.StoredWriteSpeed();
    const uint32_t writeSize = chosen != 0 && chosen != 0xFFFF ? chosen : dev_.DeviceWriteSpeed();
    (void)dev_.SetStreamingPerformance(dev_.TrackInfo().TrackSize, dev_.DeviceReadSpeed(), writeSize, 1000,
                                       1000);
  }
  sessions_ = dev_.SessionCount();
  if (type == dtDVDR) {
    (void)dev_.SendTimeStamp();
    (void)dev_.ReserveTrack(p_.ImageBlocks);
  }
  dev_.CloseAfterCommand = false;  // the handle stays open while streaming
}

TImageFileProducer::TImageFileProducer(int fd, std::string path, uint64_t bytes, TBlockQueue& queue,
                                       TJobState& job)
    : fd_(fd), path_(std::move(path)), bytes_(bytes), queue_(queue), job_(job) {}

TImageFileProducer::~TImageFileProducer() {
  Join();
  if (fd_ >= 0) ::close(fd_);
}

void TImageFileProducer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TImageFileProducer::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TImageFileProducer::Run() {
  bool ok = true;
  uint64_t offset = 0;
  // An image that grows or is saved again while it streams would put a
  // mixture of two versions on the disc: the burn fails instead, naming it.
  // The open file must have the size the burn was planned for, and still
  // the same size and dates before its last block is handed on.
  struct stat opened {};
  if (::fstat(fd_, &opened) != 0 || static_cast<uint64_t>(opened.st_size) != bytes_) {
    job_.Fail(eeOpenFile, path_, kSourceChanged);
    ok = false;
  }
  while (ok && offset < bytes_) {
    if (!queue_.WaitForRoom(queue_.Limit(), job_.AbortFlag)) {
      ok = false;
      break;
    }
    TBlock block;
    block.Buffer = queue_.NewBuffer();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize, bytes_ - offset));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd_, block.Buffer.get() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < want) {
      queue_.Recycle(std::move(block.Buffer));
      job_.Fail(eeOpenFile, path_);
      ok = false;
      break;
    }
    const size_t padded = static_cast<size_t>(Sectors(want) * kSectorSize);
    std::memset(block.Buffer.get() + want, 0, padded - want);
    block.Length = static_cast<uint32_t>(padded);
    offset += want;
    if (offset == bytes_ && !OpenFileUnchanged(fd_, opened)) {
      queue_.Recycle(std::move(block.Buffer));
      job_.Fail(eeOpenFile, path_, kSourceChanged);
      ok = false;
      break;
    }
    if (!queue_.Commit(std::move(block), job_.AbortFlag)) ok = false;
  }
  if (ok) {
    queue_.SetAllProduced();
    queue_.WaitUntilDrained(job_.AbortFlag);
  } else {
    job_.AbortFlag = true;
  }
  queue_.SetProducerDone();
  queue_.SetProducerEnded();
}

bool TDiscWriteThread::FormatBlank() {
  if (!FormatOverwritableBlank(dev_, p_.DiscType)) return false;
  return WaitWhileNotReady([this] { return dev_.ReadDiscInformation(42); }, true);
}

bool TDiscWriteThread::WriteWithRetry(uint32_t lba, const TBlock& block, uint32_t retryLimit,
                                      uint32_t waitMs) {
  const uint16_t count = static_cast<uint16_t>(block.Length / kSectorSize);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(p_.Timings.RetryBudgetMs);
  for (uint32_t tries = 0;;) {
    if (dev_.Write10(lba, count, block.Length, block.Buffer.get())) return true;
    // A drive that is gone does not come back by asking it again.
    if (dev_.DeviceGone() || UserAborted()) return false;
    const uint8_t asc = Asc(dev_);
    // A never-formatted DVD+RW or BD-RE is formatted once (a DVD+RW goes on
    // formatting in the background while we write) and the write repeated.
    if ((p_.DiscType == dtDVDPlusRW || p_.DiscType == dtBDRE) && IsNotFormattedAnswer(dev_) && !formatted_) {
      formatted_ = true;
      if (FormatBlank()) continue;
      return false;
    }
    if (dev_.DeviceBusy() || asc == 0x04 || asc == 0x00 || asc == 0x29) {
      if (++tries >= retryLimit || std::chrono::steady_clock::now() >= giveUp) return false;
      if (asc == 0x29) Sleep(waitMs * 5);  // a reset: give the drive a moment more
      Sleep(waitMs);
      if (UserAborted()) return false;
      continue;
    }
    return false;
  }
}

bool TDiscWriteThread::CloseMedium() {
  const uint8_t type = p_.DiscType;
  const uint8_t s = sessions_;
  bool ok = true;
  // Each failure is noted as it happens: the commands after it would
  // report the consequences (a reset after a time-out, say) instead.
  auto noted = [this](bool done) {
    if (!done) NoteFailure();
    return done;
  };
  auto rdi = [this] { return dev_.ReadDiscInformation(42); };
  auto tur = [this] { return dev_.TestUnitReady(); };
  switch (type) {
    case dtDVDR:
      ok = noted(dev_.SynchronizeCache(false));
      dev_.ClearBufferState();
      // The reserved track, a track the drive may not have (refused
      // harmlessly), then the session: function 2 leaves the disc appendable
      // under multi-session 11b.
      ok = noted(dev_.CloseTrackSession(false, 1, static_cast<uint8_t>(s + 1))) && ok;
      (void)dev_.CloseTrackSession(false, 1, static_cast<uint8_t>(s + 2));
      ok = noted(dev_.CloseTrackSession(false, 2, static_cast<uint8_t>(s + 3))) && ok;
      break;
    case dtDVDPlusR:
    case dtDVDPlusRDL:
      ok = noted(dev_.SynchronizeCache(false));
      dev_.ClearBufferState();
      ok = noted(dev_.CloseTrackSession(false, 1, static_cast<uint8_t>(s + 1))) && ok;
      // Drives ignore page 05h's multi-session field on DVD+R: only the close
      // function finalizes (6), or closes the session leaving it appendable (2).
      ok = noted(dev_.CloseTrackSession(false, dev_.FinalizeDisc ? 6 : 2, 0)) && ok;
      break;
    case dtDVDPlusRW:
      ok = noted(dev_.SynchronizeCache(false));
      dev_.ClearBufferState();
      ok = noted(dev_.CloseTrackSession(false, 3, 0)) && ok;
      break;
    case dtDVDRWRestricted:
    case dtDVDRWSequential:
      ok = noted(dev_.SynchronizeCache(false));
      dev_.ClearBufferState();
      // A restricted-overwrite disc has no track to close (drives refuse
      // function 1 there); function 2 ends its intermediate state.
      if (!dev_.CloseTrackSession(false, 1, 1) && type == dtDVDRWSequential) ok = noted(false);
      ok = noted(dev_.CloseTrackSession(true, 2, 0)) && ok;
      ok = WaitWhileNotReady(rdi, true) && ok;
      break;
    case dtCDR:
    case dtCDRW:
    case dtDDCDR:
    case dtDDCDRW:
      ok = noted(dev_.SynchronizeCache(true));
      ok = WaitWhileNotReady(rdi, true) && ok;
      ok = WaitWhileNotReady(tur, true) && ok;
      dev_.ClearBufferState();
      (void)dev_.SetWriteParameters(dev_.TestWrite, dev_.BurnProof, !dev_.FinalizeDisc, type);
      // Without a closed session the disc has no readable table of contents,
      // so closing only the track is tried but still counts as a failure.
      if (!dev_.CloseTrackOrSession(false, true, 0)) {
        NoteFailure();
        (void)dev_.CloseTrackOrSession(true, true, 0);
        ok = false;
      }
      break;
    default: {
      ok = noted(dev_.SynchronizeCache(true));
      if (type != dtDVDRAM) {
        ok = WaitWhileNotReady(rdi, true) && ok;
        ok = WaitWhileNotReady(tur, true) && ok;
      }
      dev_.ClearBufferState();
      if (!dev_.CloseTrackOrSession(true, false, 0)) (void)dev_.CloseTrackOrSession(true, true, 0);
      (void)dev_.SetWriteParameters(dev_.TestWrite, dev_.BurnProof, !dev_.FinalizeDisc, type);
      // Random-access media have nothing to close and drives may refuse; there
      // the volume read back decides. Sequential media must close.
      if (!dev_.CloseTrackOrSession(false, true, 0) && !dev_.CloseTrackOrSession(false, false, 0) &&
          !IsOverwritable(type) && type != dtBDRRandom && type != dtHDDVDRAM)
        ok = noted(false);
      // BD-R drives take the multi-session choice from the close function
      // only, as DVD+R drives do: finalizing is function 6.
      if ((type == dtBDRSequential || type == dtBDRRandom) && dev_.FinalizeDisc) {
        (void)WaitWhileNotReady(rdi, false);
        ok = noted(dev_.CloseTrackSession(false, 6, 0)) && ok;
      }
      break;
    }
  }
  if (!ok) NoteFailure();
  // An immediate close reports its failure here, as a deferred error.
  if (type != dtDVDRAM && !WaitWhileNotReady(rdi, false)) ok = false;
  (void)dev_.AllowMediumRemoval();
  (void)dev_.LoadMedium(false);
  (void)dev_.RezeroUnit();
  (void)dev_.TestUnitReady();
  return ok;
}

bool TDiscWriteThread::CloseIncompleteTrack() {
  const uint8_t type = p_.DiscType;
  auto rdi = [this] { return dev_.ReadDiscInformation(42); };
  auto tur = [this] { return dev_.TestUnitReady(); };
  switch (type) {
    case dtCDR:
    case dtCDRW:
      // On CD, SYNCHRONIZE CACHE ends a track written track-at-once.
      (void)dev_.SynchronizeCache(true);
      (void)WaitWhileNotReady(rdi, true);
      (void)WaitWhileNotReady(tur, false);
      dev_.ClearBufferState();
      break;
    case dtDVDR:
    case dtDVDPlusR:
    case dtDVDPlusRDL:
    case dtBDRSequential:
      (void)dev_.SynchronizeCache(false);
      dev_.ClearBufferState();
      (void)dev_.CloseTrackSession(false, 1, static_cast<uint8_t>(sessions_ + 1));
      break;
    default:
      return false;
  }
  (void)WaitWhileNotReady(rdi, false);
  (void)dev_.AllowMediumRemoval();
  (void)dev_.LoadMedium(false);
  (void)dev_.RezeroUnit();
  (void)dev_.TestUnitReady();
  return true;
}

std::string DiscOutcomeText(TDiscOutcome outcome) {
  switch (outcome) {
    case TDiscOutcome::doWritten:
      return {};
    case TDiscOutcome::doUnchanged:
      return "nothing was written: the disc is as it was";
    case TDiscOutcome::doIncompleteSession:
      return "the disc now holds an incomplete session: the sessions burnt before it stay readable, but a "
             "session added after it could not be read, so burn nothing more onto this disc";
    case TDiscOutcome::doUnusable:
      return "the disc is now unusable: it holds only part of this burn, in a session no reader can open";
    case TDiscOutcome::doIncompleteVolume:
      return "the disc holds only part of this burn and may not be readable; erase it or burn it again";
    case TDiscOutcome::doPreviousVolume:
      return "nothing of this burn is readable: the disc still reads as before";
  }
  return {};
}

bool TDiscWriteThread::ConfirmWritten() {
  const uint32_t first = next_ - std::min(next_, job_.BlocksWritten.load());
  const uint32_t end = next_;
  if (IsOverwritable(p_.DiscType)) {
    // The volume written last must reach the end of what we wrote.
    return dev_.ISOVolumeSize() >= end;
  }
  if (!dev_.ReadDiscInformation(64)) return false;
  if (!SessionClosed()) {
    uint32_t none = eeNone;
    (void)job_.EngineError.compare_exchange_strong(none, eeSessionNotClosed);
    return false;
  }
  const uint8_t lastTrack = dev_.DiscInfo()[6];
  for (uint32_t t = lastTrack; t >= 1; --t) {
    if (!dev_.ReadTrackInformation(static_cast<uint8_t>(t))) continue;
    const TTrackInfo& info = dev_.TrackInfo();
    if (info.Blank()) continue;
    if (info.TrackStart <= first && uint64_t{info.TrackStart} + info.TrackSize >= end) return true;
    if (info.TrackStart < first) break;
  }
  return false;
}

bool TDiscWriteThread::SessionClosed() {
  switch (p_.DiscType) {
    case dtCDR:
    case dtCDRW:
    case dtDDCDR:
    case dtDDCDRW:
    case dtDVDR:
    case dtDVDPlusR:
    case dtDVDPlusRDL:
    case dtBDRSequential:
      break;
    default:
      return true;  // no sessions to close, or closed by formatting rules of their own
  }
  const uint8_t discStatus = dev_.DiscInfo()[2] & 0x03;
  const uint8_t lastSessionState = (dev_.DiscInfo()[2] >> 2) & 0x03;
  return discStatus == 0x02 || (discStatus == 0x01 && lastSessionState == 0x03) ||
         (discStatus == 0x01 && lastSessionState == 0x00);
}

void TDiscWriteThread::Run() {
  failed_ = false;
  job_.EngineError = eeNone;
  job_.EngineState = esWriting;
  dev_.ClearBufferState();
  Prepare();
  job_.BlocksWritten = 0;

  int countdown = 2;
  TBlock block;
  TTakeResult taken = queue_.Take(block, job_.AbortFlag, true);
  // Only media that can be written anywhere take block 0 again: a DVD-RW in
  // sequential mode refuses it (its sessions are found through the table of
  // contents, as on DVD-R).
  const bool rewriteStart =
      !p_.ImageBurn && (p_.DiscType == dtDVDPlusRW || p_.DiscType == dtDVDRWRestricted ||
                        p_.DiscType == dtDVDRAM || p_.DiscType == dtBDRE);
  // A session that continues a volume also goes to block 0, so that the
  // volume descriptors at the start of the disc describe the grown volume.
  // That happens only once every block of the session is on the disc: a
  // burn that stops part-way then leaves the volume as it was, instead of
  // one whose directory was never written.
  const bool pendingStart = taken == TTakeResult::trBlock && rewriteStart && next_ != 0;
  if (taken == TTakeResult::trBlock && rewriteStart) {
    (void)dev_.SynchronizeCache(false);
    if (pendingStart) {
      startBlock_.Buffer = std::make_unique<uint8_t[]>(kBlockSize);
      std::memcpy(startBlock_.Buffer.get(), block.Buffer.get(), block.Length);
      startBlock_.Length = block.Length;
      startBlock_.FileIndex = block.FileIndex;
    }
  }
  bool speedTold = false;
  while (!failed_ && taken == TTakeResult::trBlock) {
    job_.WriteFileIndex = block.FileIndex;
    if (!WriteWithRetry(next_, block, p_.Timings.MaxWriteRetries, p_.Timings.RetryMs)) {
      queue_.Recycle(std::move(block.Buffer));
      Fail();
      break;
    }
    // The speed a drive settles on is known once it writes: it rounds the
    // one asked for to what the medium allows.
    if (!speedTold) {
      speedTold = true;
      if (p_.OnSpeedApplied) p_.OnSpeedApplied(dev_.AppliedWriteSpeed());
    }
    if (--countdown < 0) {
      (void)dev_.ReadBufferCapacity();
      countdown = 5;
    }
    const uint32_t n = block.Length / kSectorSize;
    next_ += n;
    job_.BlocksWritten += n;
    queue_.Recycle(std::move(block.Buffer));
    taken = queue_.Take(block, job_.AbortFlag, true);
  }
  if (block.Buffer) queue_.Recycle(std::move(block.Buffer));
  if (pendingStart && !failed_ && taken == TTakeResult::trEnd && !job_.AbortFlag.load() &&
      job_.BlocksWritten.load() == p_.ImageBlocks) {
    // The session's data must be recorded before block 0 points at it.
    (void)dev_.SynchronizeCache(false);
    rewroteStart_ = true;
    if (!WriteWithRetry(0, startBlock_, 100, p_.Timings.RewriteMs)) Fail();
    (void)dev_.SynchronizeCache(false);
  }
  startBlock_.Buffer.reset();
  if (!failed_) job_.EngineState = esWriteFinished;

  dev_.CloseAfterCommand = true;
  // A write that stopped part-way (aborted, or refused by the drive) must
  // not close a session whose directory describes blocks never written:
  // readers would take it for the last session and lose the earlier ones.
  const uint32_t written = job_.BlocksWritten.load();
  const bool incomplete = written < p_.ImageBlocks;
  TDiscOutcome outcome = TDiscOutcome::doWritten;
  bool closed = false;
  if (incomplete && written == 0 && !rewroteStart_ && p_.DiscType != dtDVDR) {
    // Nothing reached the disc (a DVD-R has reserved its track already):
    // there is nothing to close, and closing would add an empty session.
    (void)dev_.SynchronizeCache(false);
    dev_.ClearBufferState();
    (void)dev_.AllowMediumRemoval();
    (void)dev_.LoadMedium(false);
    (void)dev_.TestUnitReady();
    closed = true;
    outcome = TDiscOutcome::doUnchanged;
  } else if (incomplete && CloseIncompleteTrack()) {
    closed = true;
    outcome = sessions_ > 0 ? TDiscOutcome::doIncompleteSession : TDiscOutcome::doUnusable;
  } else {
    closed = CloseMedium();
    // An appended session that stopped part-way was never linked into the
    // volume; a failed block-0 rewrite may have left it half-described.
    if (pendingStart && !rewroteStart_)
      outcome = TDiscOutcome::doPreviousVolume;
    else if (incomplete || (pendingStart && failed_))
      outcome = TDiscOutcome::doIncompleteVolume;
  }
  queue_.WaitProducerEnded();

  bool failed = failed_ || !closed || job_.EngineError.load() != eeNone;
  if (!failed && job_.BlocksWritten.load() != p_.ImageBlocks) {
    job_.Fail(job_.AbortFlag.load() ? eeAborted : eeOpenFile, job_.ErrorPath());
    failed = true;
  }
  // Success is only what the drive confirms: under test write nothing is
  // recorded, so there is nothing to confirm.
  if (!failed && !dev_.TestWrite && !ConfirmWritten()) {
    NoteFailure();
    failed = true;
  }
  if (p_.OnOutcome) p_.OnOutcome(outcome);
  job_.EngineState = esIdle;
  if (onDone_) onDone_(failed);
}

}  // namespace norvane::data
