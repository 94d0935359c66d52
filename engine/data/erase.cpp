#include "engine/data/erase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/data/engine_error.h"

namespace norvane::data {

namespace {
constexpr uint8_t kDVDRAMFullFormat[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x22,
                                           0x21, 0x20, 0x00, 0x00, 0x08, 0x00};
}  // namespace

TEraseThread::TEraseThread(TSCSIDevice& device, TJobState& job, bool quick, TDriveTimings timings,
                           std::function<void(bool)> onDone)
    : dev_(device), job_(job), quick_(quick), t_(timings), onDone_(std::move(onDone)) {}

TEraseThread::~TEraseThread() { Join(); }

void TEraseThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TEraseThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TEraseThread::WaitWhileNotReady(const std::function<bool()>& cmd) {
  // Long operations run in the drive with the immediate bit; it is asked
  // again every PollMs while it reports that it is becoming ready.
  // It is done when cmd succeeds. Any other answer than "becoming ready"
  // (a deferred error is the failure of the operation itself), a vanished
  // drive or the user's abort ends the wait as a failure.
  // The drive's progress, when it gives one, feeds the gauge; still busy
  // after the longest the operation may take is a time-out.
  bool busy = false;
  for (uint32_t polls = 0; polls < t_.MaxPolls; ++polls) {
    for (uint32_t slept = 0; slept < t_.PollMs && job_.EngineError.load() != eeAborted; slept += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(50, t_.PollMs - slept)));
    if (job_.EngineError.load() == eeAborted) break;
    if (cmd()) {
      job_.DriveProgress = -1;
      return true;
    }
    const bool deferred = (dev_.SenseData()[0] & 0x7F) == 0x71;
    const bool attention = (dev_.SenseData()[2] & 0x0F) == 0x06;  // reported once: ask again
    busy = LongOperationInProgress(dev_);
    if (busy) job_.DriveProgress = LongOperationProgress(dev_);
    if (dev_.DeviceGone() || deferred || (dev_.SenseData()[12] != 0x04 && !attention)) {
      busy = false;
      break;
    }
  }
  job_.DriveProgress = -1;
  if (busy) {
    uint32_t none = eeNone;
    (void)job_.EngineError.compare_exchange_strong(none, eeStillBusy);
  }
  return false;
}

bool TEraseThread::Format(const uint8_t (&list)[12]) {
  uint8_t copy[12];
  std::memcpy(copy, list, sizeof copy);
  return dev_.FormatUnit(0x11, copy, sizeof copy);
}

bool TEraseThread::WriteZeros(uint32_t chunks) {
  std::vector<uint8_t> zeros(65536, 0);
  dev_.CloseAfterCommand = false;
  bool ok = true;
  for (uint32_t i = 0; i < chunks && ok; ++i) ok = dev_.Write10(i * 32, 32, 65536, zeros.data());
  return ok;
}

bool TEraseThread::ZeroBlocks(uint32_t lba, uint32_t blocks) {
  std::vector<uint8_t> zeros(65536, 0);
  dev_.CloseAfterCommand = false;
  for (uint32_t done = 0; done < blocks;) {
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(32, blocks - done));
    if (!dev_.Write10(lba + done, n, n * 2048u, zeros.data())) return false;
    done += n;
  }
  return true;
}

bool TEraseThread::FileSystemReadable() {
  if (dev_.ISOVolumeSize() != 0) return true;
  uint8_t* block = dev_.DataBuffer();
  // Tag identifier 2: an anchor volume descriptor pointer.
  return dev_.Read10(256, 1, block) && block[0] == 2 && block[1] == 0;
}

// A full erase must leave nothing a reader could mount. A full format
// (certification) rewrites the whole disc where the drive offers one; a
// drive that offers none, or formats without touching the data, gets a
// quick format and the volume's start and end overwritten with zeros.
bool TEraseThread::FullEraseBDRE() {
  auto rdi = [this] { return dev_.ReadDiscInformation(42); };
  const uint32_t volume = dev_.ISOVolumeSize();
  bool formatted = false;
  uint8_t* caps = dev_.DataBuffer();
  std::memset(caps, 0, 124);
  if (dev_.ReadFormatCapacities(caps)) {
    const uint32_t listLength = std::min<uint32_t>(caps[3], 120);
    uint8_t withSpares[8] = {}, full[8] = {};
    bool haveSpares = false, haveFull = false;
    for (uint32_t at = 12; at + 8 <= 4 + listLength; at += 8) {
      const uint8_t formatType = caps[at + 4] >> 2;
      if (formatType == 0x30 && !haveSpares) {
        std::memcpy(withSpares, caps + at, 8);
        haveSpares = true;
      } else if (formatType == 0x00 && !haveFull) {
        std::memcpy(full, caps + at, 8);
        haveFull = true;
      }
    }
    // Format type 30h with sub-type 10b certifies every block: the full
    // format of a BD-RE. Type 00h is the other full format drives list.
    auto formatWith = [this](const uint8_t(&descriptor)[8], uint8_t typeByte) {
      uint8_t list[12] = {0x00, 0x82, 0x00, 0x08};
      std::memcpy(list + 4, descriptor, 8);
      list[8] = typeByte;
      return dev_.FormatUnit(0x11, list, sizeof list);
    };
    if (haveSpares) formatted = formatWith(withSpares, static_cast<uint8_t>(0x30 << 2 | 0x02));
    if (!formatted && haveFull) formatted = formatWith(full, full[4]);
  }
  if (formatted) {
    if (!WaitWhileNotReady(rdi)) return false;
    if (!FileSystemReadable()) return true;
  } else if (FormatOverwritableBlank(dev_, dtBDRE) && !WaitWhileNotReady(rdi)) {
    return false;
  }
  job_.EngineState = esBackgroundFormat;
  // The volume descriptors and the first 128 MiB, then the end of the old
  // volume, where UDF keeps its second anchor.
  bool ok = ZeroBlocks(0, 65536);
  if (ok && volume > 65536)
    ok = ZeroBlocks(std::max<uint32_t>(65536, volume - 512), std::min<uint32_t>(512, volume - 65536));
  (void)dev_.SynchronizeCache(false);
  dev_.CloseAfterCommand = true;
  return ok && !FileSystemReadable();
}

bool TEraseThread::Erase(uint8_t type) {
  auto rdi = [this] { return dev_.ReadDiscInformation(42); };
  switch (type) {
    case dtDVDRAM:
      if (quick_) {
        const bool ok = WriteZeros(128);  // the first 8 MiB
        dev_.CloseAfterCommand = true;
        (void)dev_.SynchronizeCache(false);
        return ok;
      }
      if (!Format(kDVDRAMFullFormat)) return false;
      return WaitWhileNotReady([this] { return dev_.TestUnitReady(); });
    case dtDVDPlusRW:
    case dtBDRE: {
      if (type == dtBDRE && !quick_) return FullEraseBDRE();
      const bool formatted = Format(type == dtBDRE ? kBDREQuickFormat : kDVDPlusRWFormat);
      if (!quick_) {
        if (!formatted) return false;
        if (!WaitWhileNotReady(rdi)) return false;
        job_.EngineState = esBackgroundFormat;
        const bool ok = WriteZeros(2048);  // 128 MiB
        (void)dev_.SynchronizeCache(false);
        dev_.CloseAfterCommand = true;
        return ok;
      }
      // A refused format is no failure here: the zero writes decide.
      if (formatted && !WaitWhileNotReady(rdi)) return false;
      bool ok = WriteZeros(16);  // 1 MiB
      // A disc that was never formatted takes no quick format and no data:
      // it gets its first format, as the drive offers it, and the zeros again.
      if (!ok && IsNotFormattedAnswer(dev_) && FormatOverwritableBlank(dev_, type) && WaitWhileNotReady(rdi))
        ok = WriteZeros(16);
      (void)dev_.SynchronizeCache(false);
      (void)dev_.CloseTrackSession(false, 3, 0);
      dev_.CloseAfterCommand = true;
      return ok;
    }
    default:
      if (!dev_.BlankDisc(quick_)) return false;
      return WaitWhileNotReady(rdi);
  }
}

void TEraseThread::Run() {
  const uint8_t type = dev_.DiscType();
  // A disc taken out during a blank or format is left half-erased.
  (void)dev_.PreventMediumRemoval();
  (void)dev_.SetCDSpeed(dev_.StoredReadSpeed(), dev_.StoredWriteSpeed());
  (void)dev_.SetWriteParameters(false, false, false, type);
  bool failed = !Erase(type);
  (void)dev_.AllowMediumRemoval();
  if (failed && job_.EngineError.load() == eeNone) job_.EngineError = DriveFailureCode(dev_);
  dev_.CloseAfterCommand = true;
  job_.EngineState = esIdle;
  if (onDone_) onDone_(failed);
}

}  // namespace norvane::data
