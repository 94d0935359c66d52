/*
 * Answers ASPI-style request blocks through the platform's pass-through. The constructor probes
 * drive letters C to Z once, caches the first 36 INQUIRY bytes of each CD drive and gives it a
 * host adapter, target and LUN address. Drives with no address from the system go on one extra
 * adapter placed after the highest real port. SendCommand dispatches on the block's first byte,
 * and SC_EXEC_SCSI_CMD goes to Execute. Execute answers standard INQUIRY from the cache, opens the
 * slot's handle on first use and keeps it open for later commands. Handles and the Exclusive flag
 * are changed under mutex_ in SendCommand, CloseHandles, HoldExclusively and Release.
 */
#include "engine/audio/aspi_emulation.h"

#include <algorithm>
#include <cstring>

#include "engine/drive/scsi_sense.h"
#include "platform/aspi_interface.h"

namespace norvane::audio {

namespace {

// Execute removes this bit before it tests the low three bits of the driver status.
constexpr uint8_t kDriverSenseFlag = 0x08;

// Linux host byte (DID_*) as the ASPI host adapter status.
uint8_t HostAdapterStatus(uint8_t did) {
  // DID 0 maps to 0, so a good host status stays good; every code not listed maps to 0x13.
  switch (did) {
    case 0x00: return 0x00;
    case 0x01:
    case 0x04: return 0x11;  // no connection, bad target: selection timeout
    case 0x03: return 0x09;  // command timeout
    case 0x05: return 0x0B;
    case 0x06: return 0x0F;
    case 0x08: return 0x0E;
    default: return 0x13;
  }
}

}  // namespace

// Without a platform nothing is probed, count_ stays 0 and GetSupportInfo reports no adapters.
TAspiEmulation::TAspiEmulation(std::shared_ptr<TPassThroughPlatform> platform) : platform_(std::move(platform)) {
  if (platform_) Enumerate();
}

// Slots that were never opened keep Handle -1 and are skipped, so a null platform is never called
// here.
TAspiEmulation::~TAspiEmulation() {
  for (TSlot& slot : slots_)
    if (slot.Handle >= 0) platform_->Close(slot.Handle);
}

// Exclusive is left as it is, so a held slot reopens exclusively on its next command in Execute.
void TAspiEmulation::CloseHandles() {
  std::lock_guard guard(mutex_);
  for (TSlot& slot : slots_) {
    if (slot.Handle >= 0) platform_->Close(slot.Handle);
    slot.Handle = -1;
  }
}

bool TAspiEmulation::HoldExclusively(uint8_t haId, uint8_t target, uint8_t lun, int& osError) {
  std::lock_guard guard(mutex_);
  osError = 0;
  TSlot* slot = Find(haId, target, lun);
  if (slot == nullptr) {
    osError = ENODEV;
    return false;
  }
  // A slot that is already held returns true without being reopened.
  if (slot->Exclusive && slot->Handle >= 0) return true;
  // A shared handle is closed before the exclusive open, so the slot never holds two handles.
  if (slot->Handle >= 0) platform_->Close(slot->Handle);
  slot->Handle = platform_->Open(slot->Letter, TOpenAccess::oaReadWriteExclusive, osError);
  // If the open fails, Handle is -1 and Exclusive is false, so later commands open the drive
  // shared and osError keeps the platform's code.
  slot->Exclusive = slot->Handle >= 0;
  return slot->Exclusive;
}

// Only a held slot is touched. Its handle is closed so that the next command in Execute opens the
// drive shared.
void TAspiEmulation::Release(uint8_t haId, uint8_t target, uint8_t lun) {
  std::lock_guard guard(mutex_);
  TSlot* slot = Find(haId, target, lun);
  if (slot == nullptr || !slot->Exclusive) return;
  if (slot->Handle >= 0) platform_->Close(slot->Handle);
  slot->Handle = -1;
  slot->Exclusive = false;
}

// A drive that opens neither read-write nor read-only gets no slot and is not counted.
void TAspiEmulation::Enumerate() {
  int highestAdapter = -1;
  std::array<bool, 26> unaddressed{};
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (platform_->DriveType(letter) != kDriveTypeCDROM) continue;
    int osError = 0;
    int handle = platform_->Open(letter, TOpenAccess::oaReadWrite, osError);
    if (handle < 0) handle = platform_->Open(letter, TOpenAccess::oaReadOnly, osError);
    if (handle < 0) continue;
    // Slots are indexed by drive letter minus 'A', so slots 0 and 1 are never used.
    TSlot& slot = slots_[static_cast<size_t>(letter - 'A')];
    slot.Letter = letter;
    slot.Node = platform_->DeviceNode(letter);
    TScsiAddress address;
    if (platform_->Address(handle, address)) {
      slot.HaId = address.Port;
      slot.Target = address.Target;
      slot.Lun = address.Lun;
      highestAdapter = std::max<int>(highestAdapter, address.Port);
    } else {
      unaddressed[static_cast<size_t>(letter - 'A')] = true;
    }
    // INQUIRY asks for 96 bytes, but only the first 36 are kept in the slot.
    TPassThroughRequest inquiry;
    inquiry.Cdb[0] = 0x12;
    inquiry.Cdb[4] = 96;
    inquiry.CdbLength = 6;
    uint8_t reply[96] = {};
    inquiry.Direction = TDataDirection::ddIn;
    inquiry.Data = reply;
    inquiry.DataLength = sizeof reply;
    inquiry.TimeoutSeconds = kEmulationTimeoutSeconds;
    if (platform_->Execute(handle, inquiry, osError) && inquiry.ScsiStatus == 0)
      std::memcpy(slot.Inquiry, reply, sizeof slot.Inquiry);
    else
      slot.Inquiry[0] = 0x1F;  // unknown device type
    // The probe handle is closed here; Execute opens its own handle on the first command.
    platform_->Close(handle);
    slot.Used = true;
    ++count_;
  }
  // Drives whose address the system would not tell go on an adapter of
  // their own, behind the real ones.
  uint8_t counter = 0;
  // Example: real ports up to 1 and two drives without an address give both drives adapter 2, with
  // targets 0 and 1. With no real address at all, highestAdapter is -1 and they get adapter 0.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].Used || !unaddressed[i]) continue;
    slots_[i].HaId = static_cast<uint8_t>(highestAdapter + 1);
    slots_[i].Target = counter++;
    slots_[i].Lun = 0;
  }
  // adapters_ is one past the highest adapter id in use. With ids 0 and 2 it is 3, although
  // adapter 1 has no drive.
  for (const TSlot& slot : slots_)
    if (slot.Used) adapters_ = std::max<uint8_t>(adapters_, static_cast<uint8_t>(slot.HaId + 1));
}

uint32_t TAspiEmulation::GetSupportInfo() {
  // The status goes in bits 8 to 15 and the adapter count in the low byte.
  if (count_ == 0) return uint32_t{SS_NO_ADAPTERS} << 8;
  return uint32_t{SS_COMP} << 8 | adapters_;
}

TAspiEmulation::TSlot* TAspiEmulation::Find(uint8_t haId, uint8_t target, uint8_t lun) {
  for (TSlot& slot : slots_)
    if (slot.Used && slot.HaId == haId && slot.Target == target && slot.Lun == lun) return &slot;
  return nullptr;
}

const TAspiEmulation::TSlot* TAspiEmulation::Find(uint8_t haId, uint8_t target, uint8_t lun) const {
  return const_cast<TAspiEmulation*>(this)->Find(haId, target, lun);
}

std::string TAspiEmulation::NodeOf(uint8_t haId, uint8_t target, uint8_t lun) const {
  const TSlot* slot = Find(haId, target, lun);
  return slot ? slot->Node : "";
}

uint32_t TAspiEmulation::SendCommand(void* raw) {
  std::lock_guard guard(mutex_);
  auto* command = static_cast<uint8_t*>(raw);
  switch (command[0]) {
    case SC_HA_INQUIRY: {
      auto* b = static_cast<THostAdapterInquiry*>(raw);
      // Valid adapters are numbered 0 to adapters_ - 1.
      if (b->HaId >= adapters_) return b->Status = SS_INVALID_HA;
      b->HaCount = adapters_;
      b->HaScsiId = 7;
      std::memcpy(b->ManagerId, "NORVANE SG_IO   ", 16);
      std::memset(b->Identifier, ' ', sizeof b->Identifier);
      // Only the last decimal digit of the adapter id is written; the rest of the field keeps the
      // spaces from the memset.
      const std::string id = "SPTI " + std::to_string(b->HaId % 10);
      std::memcpy(b->Identifier, id.data(), id.size());
      std::memset(b->Unique, 0, sizeof b->Unique);
      b->Unique[0] = 7;  // alignment mask
      b->Unique[3] = 8;  // targets
      const uint32_t maxTransfer = 0xFF0000;
      std::memcpy(b->Unique + 4, &maxTransfer, 4);
      return b->Status = SS_COMP;
    }
    case SC_GET_DEV_TYPE: {
      auto* b = static_cast<TGetDeviceType*>(raw);
      const TSlot* slot = Find(b->HaId, b->Target, b->Lun);
      // Every known slot reports device type 5, whatever its cached INQUIRY says.
      b->DeviceType = slot ? 5 : 0x1F;
      return b->Status = slot ? SS_COMP : SS_NO_DEVICE;
    }
    case SC_EXEC_SCSI_CMD: return Execute(raw);
    case SC_GET_DISK_INFO: {
      auto* b = static_cast<TGetDiskInfo*>(raw);
      return b->Status = SS_PENDING;
    }
    // Every command completes before SendCommand returns, so there is nothing left to abort.
    case SC_ABORT_SRB: return SS_COMP;
    default: return SS_INVALID_CMD;
  }
}

uint32_t TAspiEmulation::Execute(void* raw) {
  auto* b = static_cast<TCommandBlock*>(raw);
  TSlot* slot = Find(b->HaId, b->Target, b->Lun);
  if (slot == nullptr) return b->Status = SS_NO_DEVICE;
  // Runs with mutex_ held by SendCommand. A standard INQUIRY (EVPD bit clear) is copied from the
  // cache, at most 36 bytes; every other command goes to the drive.
  if (b->CDB[0] == 0x12 && (b->CDB[1] & 0x01) == 0) {
    const uint32_t n = std::min<uint32_t>(b->DataLength, sizeof slot->Inquiry);
    if (b->DataBuffer && n) std::memcpy(b->DataBuffer, slot->Inquiry, n);
    return b->Status = SS_COMP;
  }
  int osError = 0;
  if (slot->Handle < 0 && slot->Exclusive) {
    slot->Handle = platform_->Open(slot->Letter, TOpenAccess::oaReadWriteExclusive, osError);
  } else if (slot->Handle < 0) {
    // A shared slot tries read-write and then read-only. If both fail, the result is reported as
    // selection timeout 0x11.
    slot->Handle = platform_->Open(slot->Letter, TOpenAccess::oaReadWrite, osError);
    if (slot->Handle < 0) slot->Handle = platform_->Open(slot->Letter, TOpenAccess::oaReadOnly, osError);
    if (slot->Handle < 0) {
      b->HaStatus = 0x11;
      return b->Status = SS_ERR;
    }
  }
  TPassThroughRequest request;
  // The CDB length is capped at 16, while the full 16-byte CDB array is always copied.
  request.CdbLength = std::min<uint8_t>(b->CDBLength, 16);
  std::memcpy(request.Cdb, b->CDB, sizeof request.Cdb);
  // IN wins when both direction flags are set. With neither flag set, no buffer is passed.
  request.Direction = (b->Flags & SRB_DIR_IN) ? TDataDirection::ddIn
                      : (b->Flags & SRB_DIR_OUT) ? TDataDirection::ddOut
                                                  : TDataDirection::ddNone;
  if (request.Direction != TDataDirection::ddNone) {
    request.Data = b->DataBuffer;
    request.DataLength = b->DataLength;
  }
  request.TimeoutSeconds = kEmulationTimeoutSeconds;
  const bool sent = platform_->Execute(slot->Handle, request, osError);
  // The command counts as good only when it was sent, the SCSI status is 0, the host status is 0
  // and the low three driver bits are clear.
  const bool good = sent && request.ScsiStatus == 0 && request.HostStatus == 0 &&
                    (request.DriverStatus & ~kDriverSenseFlag & 0x07) == 0;
  if (good) return b->Status = SS_COMP;
  std::memset(b->Sense, 0, sizeof b->Sense);
  if (!sent) {
    // The system refused the request: the drive went away under us.
    b->HaStatus = 0x11;
    // With the handle closed, the next command opens the drive again.
    platform_->Close(slot->Handle);
    slot->Handle = -1;
    return b->Status = SS_ERR;
  }
  // Descriptor-format sense becomes fixed format: the engine reads ASC and
  // ASCQ at bytes 12 and 13.
  const TSenseInfo sense = DecodeSense(request.Sense, std::min<size_t>(request.SenseLength, sizeof request.Sense));
  // Fixed-format sense, or sense that does not decode, is copied as received and cut to the
  // block's sense field.
  if (sense.Valid && sense.Descriptor) {
    uint8_t fixed[kFixedSenseLength];
    EncodeFixedSense(sense, fixed);
    std::memcpy(b->Sense, fixed, sizeof fixed);
  } else {
    std::memcpy(b->Sense, request.Sense, std::min<size_t>(sizeof b->Sense, request.SenseLength));
  }
  b->TargetStatus = request.ScsiStatus;
  // The SCSI status goes to the block unchanged; the Linux host byte is translated.
  b->HaStatus = HostAdapterStatus(request.HostStatus);
  return b->Status = SS_ERR;
}

}  // namespace norvane::audio
