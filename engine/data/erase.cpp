#include "engine/data/erase.h"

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
  for (uint32_t polls = 0; polls < t_.MaxPolls; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(t_.PollMs));
    if (cmd() || dev_.SenseData()[12] != 0x04) return true;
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
      if (type == dtBDRE && !quick_) return true;  // a BD-RE needs nothing for a full erase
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
  (void)dev_.SetCDSpeed(dev_.StoredReadSpeed(), dev_.StoredWriteSpeed());
  (void)dev_.SetWriteParameters(false, false, false, type);
  bool failed = !Erase(type);
  if (failed && job_.EngineError.load() == eeNone) {
    const uint16_t sense = dev_.LastSenseCode();
    job_.EngineError = sense != 0 ? sense : 0xFFFF;
  }
  dev_.CloseAfterCommand = true;
  job_.EngineState = esIdle;
  if (onDone_) onDone_(failed);
}

}  // namespace norvane::data
