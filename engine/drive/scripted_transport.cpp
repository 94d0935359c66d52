/*
 * Stands in for a real drive behind both transports, so tests can check the exact CDBs and buffers
 * sent without hardware. Each command from either transport becomes a TScriptedCommand, which
 * TScriptedDrive::Answer records and answers. TScriptedPassThrough maps handles to drive letters
 * and turns the reply into SG_IO-style status, residual and sense. TScriptedAspi finds drives by
 * adapter, target and LUN and writes the reply into the command block. In asynchronous mode it
 * finishes the block on a worker thread, then raises the block's eventfd.
 */
#include "engine/drive/scripted_transport.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

#include "platform/aspi_interface.h"

namespace norvane {

namespace {
// memcpy of an empty vector's data() is undefined even for 0 bytes.
void CopyBytes(void* to, const std::vector<uint8_t>& from, size_t n) {
  if (n > 0) std::memcpy(to, from.data(), n);
}
}  // namespace

// No status and no sense, so both transports report success; only the data-in bytes are set.
TScriptedReply TScriptedReply::Good(std::vector<uint8_t> data) {
  TScriptedReply reply;
  reply.Data = std::move(data);
  return reply;
}

// Builds fixed-format sense of 18 bytes: response code 0x70 and an additional length of 10 (8 + 10
// = 18), with the key at byte 2 and ASC/ASCQ at bytes 12 and 13, where the device layer reads
// them. The status is CHECK CONDITION.
TScriptedReply TScriptedReply::Check(uint8_t key, uint8_t asc, uint8_t ascq) {
  TScriptedReply reply;
  reply.ScsiStatus = 0x02;
  reply.Sense.assign(18, 0);
  reply.Sense[0] = 0x70;
  reply.Sense[2] = key;
  reply.Sense[7] = 10;
  reply.Sense[12] = asc;
  reply.Sense[13] = ascq;
  return reply;
}

// SCSI status BUSY, with no sense; the device layer sets DeviceBusy_ from this status.
TScriptedReply TScriptedReply::Busy() {
  TScriptedReply reply;
  reply.ScsiStatus = 0x08;
  return reply;
}

// Additional length 31 makes 36 bytes in all. Each text is cut or padded with spaces to its field
// width; for example, a vendor "AB" becomes "AB" plus six spaces in bytes 8 to 15.
std::vector<uint8_t> MakeInquiryData(uint8_t peripheralType, const std::string& vendor,
                                     const std::string& product, const std::string& revision) {
  std::vector<uint8_t> data(36, 0);
  data[0] = peripheralType;
  data[1] = 0x80;  // removable
  data[4] = 31;
  auto put = [&](size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) data[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  };
  put(8, 8, vendor);
  put(16, 16, product);
  put(32, 4, revision);
  return data;
}

// Every command is recorded before it is answered, including those answered by the queue or the
// handler.
TScriptedReply TScriptedDrive::Answer(const TScriptedCommand& command) {
  std::unique_lock lock(Mutex_);
  Commands_.push_back(command);
  if (!Queue.empty()) {
    TScriptedReply reply = std::move(Queue.front());
    Queue.pop_front();
    return reply;
  }
  // The handler is copied and the lock released before it is called. A handler may then call
  // Commands() or ClearCommands() without deadlocking on the non-recursive mutex.
  TScriptedHandler handler = Handler;
  lock.unlock();
  if (handler) return handler(command);
  // With no script at all, INQUIRY returns InquiryData and every other opcode returns GOOD with no
  // data.
  if (command.Opcode() == 0x12) return TScriptedReply::Good(InquiryData);
  return TScriptedReply::Good();
}

std::vector<TScriptedCommand> TScriptedDrive::Commands() const {
  std::lock_guard lock(Mutex_);
  return Commands_;
}

void TScriptedDrive::ClearCommands() {
  std::lock_guard lock(Mutex_);
  Commands_.clear();
}

// Letters in Drives always report the optical type 5. Other letters take their entry in
// OtherDriveTypes, else kDriveTypeNoRootDir.
unsigned TScriptedPassThrough::DriveType(char letter) {
  if (Drives.count(letter)) return kDriveTypeCDROM;
  const auto other = OtherDriveTypes.find(letter);
  return other != OtherDriveTypes.end() ? other->second : kDriveTypeNoRootDir;
}

std::string TScriptedPassThrough::DeviceNode(char letter) {
  // Letters outside 'C' to 'Z' have no node. Otherwise 'C' maps to /dev/sr0 and 'E' to /dev/sr2.
  if (letter < 'C' || letter > 'Z') return "";
  return "/dev/sr" + std::to_string(letter - 'C');
}

int TScriptedPassThrough::Open(char letter, TOpenAccess access, int& osError) {
  const auto it = Drives.find(letter);
  if (it == Drives.end()) {
    osError = ENOENT;
    return -1;
  }
  // An exclusive open must first pass the read/write error; only then is ExclusiveOpenError
  // applied. This mirrors an exclusive open that fails in any case where a plain read/write open
  // would.
  int error = access == TOpenAccess::oaReadOnly ? it->second->ReadOnlyOpenError : it->second->ReadWriteOpenError;
  if (access == TOpenAccess::oaReadWriteExclusive && error == 0) error = it->second->ExclusiveOpenError;
  if (error != 0) {
    osError = error;
    return -1;
  }
  osError = 0;
  ++Opens_;
  LastAccess_ = access;
  // Handles start at 100 and are never reused, so a stale handle is not found in Handles_ and
  // fails with EBADF.
  const int handle = NextHandle_++;
  Handles_[handle] = letter;
  return handle;
}

void TScriptedPassThrough::Close(int handle) { Handles_.erase(handle); }

bool TScriptedPassThrough::Address(int handle, TScsiAddress& address) {
  const auto it = Handles_.find(handle);
  if (it == Handles_.end()) return false;
  const auto& drive = Drives.at(it->second);
  if (!drive->AddressReadable) return false;
  address = drive->Address;
  return true;
}

bool TScriptedPassThrough::Execute(int handle, TPassThroughRequest& request, int& osError) {
  const auto it = Handles_.find(handle);
  if (it == Handles_.end()) {
    osError = EBADF;
    return false;
  }
  TScriptedCommand command;
  command.Cdb.assign(request.Cdb, request.Cdb + request.CdbLength);
  command.Direction = request.Direction;
  command.DataLength = request.DataLength;
  if (request.Direction == TDataDirection::ddOut && request.Data)
    command.DataOut.assign(request.Data, request.Data + request.DataLength);
  const TScriptedReply reply = Drives.at(it->second)->Answer(command);
  if (reply.Refused) {
    osError = reply.OSError;
    return false;
  }
  osError = 0;
  // Only data-in requests with a buffer get data. For example, a 64-byte request answered with 36
  // bytes copies 36 and sets Residual to 28.
  if (request.Direction == TDataDirection::ddIn && request.Data) {
    const size_t n = std::min<size_t>(reply.Data.size(), request.DataLength);
    CopyBytes(request.Data, reply.Data, n);
    request.Residual = static_cast<int32_t>(request.DataLength - n);
  }
  request.ScsiStatus = reply.ScsiStatus;
  request.HostStatus = reply.HostStatus;
  // A sense reply sets driver status 0x08, the bit the device layer masks out when it judges
  // success.
  request.DriverStatus = reply.Sense.empty() ? 0 : 0x08;
  const size_t senseLength = std::min(reply.Sense.size(), sizeof request.Sense);
  CopyBytes(request.Sense, reply.Sense, senseLength);
  request.SenseLength = static_cast<uint8_t>(senseLength);
  return true;
}

std::string TScriptedPassThrough::ExplainOpenFailure(char letter, int osError) {
  return DeviceNode(letter) + ": error " + std::to_string(osError);
}

TScriptedAspi::~TScriptedAspi() {
  for (auto& worker : Workers_)
    if (worker.joinable()) worker.join();
}

// Data-in bytes are copied before the status is decided, so a refused or failing reply still fills
// the buffer. Both a refusal and any nonzero host status become host adapter status 0x11, which
// the device layer reads as a vanished drive.
void TScriptedAspi::Complete(void* raw) {
  auto& block = *static_cast<TCommandBlock*>(raw);
  const auto it = Drives.find({block.HaId, block.Target, block.Lun});
  uint8_t status;
  if (it == Drives.end()) {
    status = SS_NO_DEVICE;
  } else {
    TScriptedCommand command;
    command.Cdb.assign(block.CDB, block.CDB + std::min<uint8_t>(block.CDBLength, 16));
    const bool in = block.Flags & SRB_DIR_IN, out = block.Flags & SRB_DIR_OUT;
    command.Direction = in ? TDataDirection::ddIn : out ? TDataDirection::ddOut : TDataDirection::ddNone;
    command.DataLength = block.DataLength;
    if (out && block.DataBuffer)
      command.DataOut.assign(block.DataBuffer, block.DataBuffer + block.DataLength);
    const TScriptedReply reply = it->second->Answer(command);
    if (in && block.DataBuffer)
      CopyBytes(block.DataBuffer, reply.Data, std::min<size_t>(reply.Data.size(), block.DataLength));
    if (reply.Refused) {
      status = SS_ERR;
      block.HaStatus = 0x11;
    } else if (reply.ScsiStatus != 0 || reply.HostStatus != 0) {
      status = SS_ERR;
      block.TargetStatus = reply.ScsiStatus;
      block.HaStatus = reply.HostStatus == 0 ? 0 : 0x11;
      CopyBytes(block.Sense, reply.Sense, std::min(reply.Sense.size(), sizeof block.Sense));
    } else {
      status = SS_COMP;
    }
  }
  // The release store pairs with the acquire load in the waiter. Sense and data written above are
  // therefore visible once the status reads final; the eventfd write then wakes a reader blocked
  // on it.
  std::atomic_ref<uint8_t>(block.Status).store(status, std::memory_order_release);
  if ((block.Flags & SRB_EVENT_NOTIFY) && block.Event >= 0) {
    const uint64_t one = 1;
    (void)!::write(static_cast<int>(block.Event), &one, sizeof one);
  }
}

uint32_t TScriptedAspi::SendCommand(void* raw) {
  const uint8_t code = static_cast<uint8_t*>(raw)[0];
  switch (code) {
    case SC_HA_INQUIRY: {
      auto& inquiry = *static_cast<THostAdapterInquiry*>(raw);
      // With AdapterCount 0 any adapter number is accepted and HaCount reports 0.
      if (inquiry.HaId >= AdapterCount && AdapterCount != 0) return inquiry.Status = SS_INVALID_HA;
      inquiry.HaCount = AdapterCount;
      inquiry.HaScsiId = 7;
      std::memcpy(inquiry.ManagerId, "SCRIPTED ASPI   ", 16);
      return inquiry.Status = SS_COMP;
    }
    case SC_GET_DISK_INFO: {
      auto& disk = *static_cast<TGetDiskInfo*>(raw);
      const auto it = DiskInfoLetters.find({disk.HaId, disk.Target, disk.Lun});
      // A missing entry or a negative letter index refuses the request, so the caller keeps the
      // letter it found another way.
      if (it == DiskInfoLetters.end() || it->second < 0) return disk.Status = SS_INVALID_CMD;
      disk.Int13Info = static_cast<uint8_t>(it->second);
      return disk.Status = SS_COMP;
    }
    case SC_EXEC_SCSI_CMD: {
      ++Executes_;
      auto& block = *static_cast<TCommandBlock*>(raw);
      if (!Asynchronous) {
        Complete(raw);
        return block.Status;
      }
      // The block must stay alive until the worker has run Complete on it. The destructor joins
      // every worker, so none outlives this object.
      block.Status = SS_PENDING;
      Workers_.emplace_back([this, raw] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Complete(raw);
      });
      return SS_PENDING;
    }
    default:
      // Unknown requests get SS_INVALID_CMD, stored in the block's second byte and returned.
      return static_cast<uint8_t*>(raw)[1] = SS_INVALID_CMD;
  }
}

}  // namespace norvane
