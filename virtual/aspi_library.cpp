// The virtual recorder as an ASPI-style shared library: the call interface of
// platform/aspi_interface.h over the drives of ProcessDrives(). Loaded with
// dlopen by the drive layer (it is the default external library), so a
// machine without drives still finds a writer.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/aspi_interface.h"
#include "virtual/drive_set.h"

using namespace norvane;
using namespace norvane::virt;

namespace {

// Adapter status values are written to HaStatus. kResidualFlag is a bit in Flags that asks
// RunBlock to write the untransferred byte count back into DataLength.
constexpr uint8_t kHaOk = 0x00;
constexpr uint8_t kHaTimeout = 0x09;
constexpr uint8_t kHaSelectionTimeout = 0x11;
constexpr uint8_t kHaOverrun = 0x12;
constexpr uint8_t kResidualFlag = 0x04;

// A release store, so a thread that reads Status with an acquire load also sees HaStatus, sense
// and DataLength written before it.
void SetStatus(uint8_t* status, uint8_t value) { __atomic_store_n(status, value, __ATOMIC_RELEASE); }

// Event is used as an eventfd: writing an 8-byte count of 1 wakes a waiter. This only happens when
// SRB_EVENT_NOTIFY is set and Event is positive.
void Signal(const TCommandBlock* b) {
  if ((b->Flags & SRB_EVENT_NOTIFY) && b->Event > 0) {
    const uint64_t one = 1;
    if (::write(static_cast<int>(b->Event), &one, sizeof one) < 0) {
      // Nothing to do: a caller that closed its eventfd no longer waits.
    }
  }
}

// Runs one execute block to its final status (not yet published).
uint8_t RunBlock(TVirtualDrive& drive, TCommandBlock* b) {
  // Execute rejects blocks with both direction bits set; neither bit maps to None.
  const uint8_t dir = b->Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  TDataDirection d = dir == SRB_DIR_IN    ? TDataDirection::In
                     : dir == SRB_DIR_OUT ? TDataDirection::Out
                                          : TDataDirection::None;
  const uint32_t asked = b->DataLength;
  // A null DataBuffer passes length 0, so the recorder never gets a length without a buffer.
  TCommandResult r =
      drive.Recorder->Execute(b->CDB, b->CDBLength, d, b->DataBuffer, b->DataBuffer ? asked : 0);
  b->HaStatus = kHaOk;
  b->TargetStatus = 0;
  // Transport failures return before the residual step, so DataLength keeps the requested length
  // for them.
  if (r.Transport == TTransportError::NoDevice) {
    b->HaStatus = kHaSelectionTimeout;
    return SS_NO_DEVICE;
  }
  if (r.Transport == TTransportError::Timeout) {
    b->HaStatus = kHaTimeout;
    return SS_ERR;
  }
  // The residual is clamped at zero: asking 200 and transferring 96 gives 104, and transferring
  // more than asked gives 0.
  if (b->Flags & kResidualFlag) b->DataLength = asked - std::min(asked, r.Transferred);
  if (r.Status == 0x02) {
    b->TargetStatus = 0x02;
    // At most min(SenseLength, size of Sense) bytes are encoded.
    EncodeFixedSense(r.Sense, b->Sense, std::min<unsigned>(b->SenseLength, sizeof b->Sense));
    return SS_ERR;
  }
  // With AspiOverrunStatus set, a short read reports an overrun adapter status instead of
  // completion. The residual has already been written.
  if (drive.Config.AspiOverrunStatus && d == TDataDirection::In && r.Transferred < asked) {
    b->HaStatus = kHaOverrun;
    return SS_ERR;
  }
  return SS_COMP;
}

// One worker per process for the asynchronous mode: blocks complete in order.
class TAsyncQueue {
 public:
  // The worker starts lazily on the first post, under the mutex, so only one thread is created.
  void Post(TVirtualDrive* drive, TCommandBlock* b) {
    std::lock_guard lock(Mutex_);
    if (!Thread_.joinable()) Thread_ = std::thread([this] { Run(); });
    Queue_.push_back({drive, b});
    Wake_.notify_one();
  }
  // Only blocks still waiting in the queue can be aborted. A block the worker has already taken is
  // not found and gives false.
  bool Abort(TCommandBlock* b) {
    std::lock_guard lock(Mutex_);
    for (auto it = Queue_.begin(); it != Queue_.end(); ++it) {
      if (it->second != b) continue;
      Queue_.erase(it);
      SetStatus(&b->Status, SS_ABORTED);
      Signal(b);
      return true;
    }
    return false;
  }
  // After Stop_ is set, the worker still runs every block left in the queue, and exits only once
  // the queue is empty; join waits for that.
  ~TAsyncQueue() {
    {
      std::lock_guard lock(Mutex_);
      Stop_ = true;
      Wake_.notify_one();
    }
    if (Thread_.joinable()) Thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(Mutex_);
    for (;;) {
      Wake_.wait(lock, [this] { return Stop_ || !Queue_.empty(); });
      if (Queue_.empty()) return;
      auto [drive, b] = Queue_.front();
      Queue_.pop_front();
      // The lock is dropped while a block runs, so Post and Abort are not held up by a long
      // command.
      lock.unlock();
      const uint8_t status = RunBlock(*drive, b);
      SetStatus(&b->Status, status);
      Signal(b);
      lock.lock();
    }
  }
  std::mutex Mutex_;
  std::condition_variable Wake_;
  std::deque<std::pair<TVirtualDrive*, TCommandBlock*>> Queue_;
  std::thread Thread_;
  bool Stop_ = false;
};

// A function-local static, created on first use; its destructor at process exit joins the worker.
TAsyncQueue& Async() {
  static TAsyncQueue q;
  return q;
}

uint32_t Execute(TCommandBlock* b) {
  TVirtualDrive* drive = ProcessDrives().Find(b->HaId, b->Target, b->Lun);
  const uint8_t dir = b->Flags & (SRB_DIR_IN | SRB_DIR_OUT);
  // These checks come before the missing-drive check, so a malformed block gets SS_INVALID_SRB
  // even when no drive matches. The CDB must be 1 to 16 bytes.
  if (dir == (SRB_DIR_IN | SRB_DIR_OUT) || (dir == 0 && b->DataLength > 0) || b->CDBLength == 0 ||
      b->CDBLength > 16 || (b->DataLength > 0 && !b->DataBuffer)) {
    b->Status = SS_INVALID_SRB;
    return SS_INVALID_SRB;
  }
  if (!drive) {
    b->HaStatus = kHaSelectionTimeout;
    b->Status = SS_NO_DEVICE;
    return SS_NO_DEVICE;
  }
  if (drive->Config.AspiAsync) {
    // SS_PENDING is published before posting, so it cannot overwrite the final status the worker
    // stores.
    SetStatus(&b->Status, SS_PENDING);
    Async().Post(drive, b);
    return SS_PENDING;
  }
  const uint8_t status = RunBlock(*drive, b);
  b->Status = status;
  return status;
}

// Fills a fixed-width, space-padded field with no terminating null; longer text is cut at width.
void Copy(char* dst, const char* text, size_t width) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, text, std::min(width, std::strlen(text)));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
  const uint8_t adapters = ProcessDrives().AdapterCount();
  // The status goes in the second byte and the adapter count in the low byte: two adapters give
  // SS_COMP << 8 | 2.
  if (adapters == 0) return static_cast<uint32_t>(SS_NO_ADAPTERS) << 8;
  return static_cast<uint32_t>(SS_COMP) << 8 | adapters;
}

__attribute__((visibility("default"))) uint32_t SendASPI32Command(void* block) {
  if (!block) return SS_INVALID_SRB;
  auto* head = static_cast<uint8_t*>(block);
  TDriveSet& drives = ProcessDrives();
  // The first byte of each block selects the command; for unknown commands the status is written
  // to byte 1.
  switch (head[0]) {
    case SC_HA_INQUIRY: {
      auto* q = static_cast<THostAdapterInquiry*>(block);
      if (q->HaId >= drives.AdapterCount()) {
        q->Status = SS_INVALID_HA;
        return SS_INVALID_HA;
      }
      q->HaCount = drives.AdapterCount();
      q->HaScsiId = 7;
      Copy(q->ManagerId, "NORVANE VIRTUAL", sizeof q->ManagerId);
      char id[16];
      std::snprintf(id, sizeof id, "VIRTUAL %u", q->HaId);
      Copy(q->Identifier, id, sizeof q->Identifier);
      std::memset(q->Unique, 0, sizeof q->Unique);
      q->Unique[3] = 8;  // targets
      // memcpy stores the maximum transfer in Unique[4..7] in host byte order.
      const uint32_t maxTransfer = 0x00FF0000;
      std::memcpy(&q->Unique[4], &maxTransfer, 4);
      q->Status = SS_COMP;
      return SS_COMP;
    }
    case SC_GET_DEV_TYPE: {
      auto* q = static_cast<TGetDeviceType*>(block);
      if (!drives.Find(q->HaId, q->Target, q->Lun)) {
        q->DeviceType = 0x1F;
        q->Status = SS_NO_DEVICE;
        return SS_NO_DEVICE;
      }
      q->DeviceType = 0x05;
      q->Status = SS_COMP;
      return SS_COMP;
    }
    case SC_EXEC_SCSI_CMD:
      return Execute(static_cast<TCommandBlock*>(block));
    case SC_ABORT_SRB: {
      auto* q = static_cast<TAbortBlock*>(block);
      // Only queued asynchronous blocks can be aborted; a null ToAbort or a block not in the queue
      // gives SS_ABORT_FAIL.
      q->Status = q->ToAbort && Async().Abort(q->ToAbort) ? SS_COMP : SS_ABORT_FAIL;
      return q->Status;
    }
    case SC_RESET_DEV: {
      auto* q = static_cast<TCommandBlock*>(block);
      TVirtualDrive* d = drives.Find(q->HaId, q->Target, q->Lun);
      if (!d) {
        q->Status = SS_NO_DEVICE;
        return SS_NO_DEVICE;
      }
      d->Recorder->Reset();
      q->Status = SS_COMP;
      return SS_COMP;
    }
    case SC_GET_DISK_INFO: {
      auto* q = static_cast<TGetDiskInfo*>(block);
      TVirtualDrive* d = drives.Find(q->HaId, q->Target, q->Lun);
      if (!d) {
        q->Status = SS_NO_DEVICE;
        return SS_NO_DEVICE;
      }
      q->DriveFlags = 0;
      // The drive letter is stored as an offset from 'A', so 'D' gives 3.
      q->Int13Info = static_cast<uint8_t>(d->Config.Letter - 'A');
      q->Heads = 0;
      q->Sectors = 0;
      q->Status = SS_COMP;
      return SS_COMP;
    }
    default:
      head[1] = SS_INVALID_CMD;
      return SS_INVALID_CMD;
  }
}

__attribute__((visibility("default"))) const char* GetASPI32LibraryVersion() {
  return "1.0.0 (Norvane virtual recorder)";
}

// Present so that probing for the usual exports with dlsym succeeds; this
// library needs no special buffers and has no address translation.
__attribute__((visibility("default"))) uint32_t GetASPI32DLLVersion() { return 0x00010000; }
__attribute__((visibility("default"))) int GetASPI32Buffer(void*) { return 0; }
__attribute__((visibility("default"))) int FreeASPI32Buffer(void*) { return 0; }
__attribute__((visibility("default"))) int TranslateASPI32Address(void*, void*) { return 0; }

}  // extern "C"
