/*
 * Sends SCSI commands to an optical drive through an ASPI-style command block interface, backed
 * either by a loaded library or by an in-process emulation over a pass-through. InitializeDevices
 * picks the transport and lists every drive it finds as a text line; SelectDevice parses such a
 * line back into an address, then reads the drive's capabilities and inquiry data and derives its
 * quirks. Every command goes Run → Execute → ExecuteOnce, which fills in the address, waits on an
 * eventfd for completion, aborts on timeout, resends once after a unit attention, and keeps the
 * last error text and sense bytes. Higher helpers (disc kind, write parameters, readiness wait)
 * build on these and share the cached quirks_, speeds and lastDiscKind_.
 */
#include "engine/audio/drive_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "engine/audio/aspi_emulation.h"
#include "engine/drive/drive_replies.h"
#include "engine/drive/scsi_sense.h"
#include "engine/drive/scsi_texts.h"
#include "engine/drive/sg_io_pass_through.h"

namespace norvane::audio {

namespace {

// Big-endian readers for drive replies, e.g. bytes 01 22 give 0x0122.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Upper-case hex zero-padded to `digits`; a wider value is not cut, so Hex(0x1A3, 2) gives "1A3".
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Strips only spaces at both ends; an all-space or empty string gives "".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Copies a fixed-width inquiry field and turns control bytes into spaces, so the device line stays
// printable and keeps its width.
std::string Field(const uint8_t* inquiry, int offset, int length) {
  std::string s(reinterpret_cast<const char*>(inquiry + offset), static_cast<size_t>(length));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return s;
}

// Commands whose failure is part of normal probing and polling.
bool QuietOpcode(uint8_t op) {
  // Opcodes listed here never trigger the one-time failure report in DebugCommandLine; every other
  // opcode can.
  switch (op) {
    case 0x00: case 0x01: case 0x04: case 0x12: case 0x1B: case 0x1E: case 0x23: case 0x35: case 0x43:
    case 0x46: case 0x51: case 0x52: case 0x55: case 0x5A: case 0x5C: case 0xB6: case 0xBB:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Real pass-through, library loader and thread sleep; tests can pass their own environment to
// TSCSIDevice instead.
TAudioDriveEnvironment DefaultAudioDriveEnvironment() {
  TAudioDriveEnvironment env;
  env.PassThrough = std::make_shared<TSgIoPassThrough>();
  env.AspiLoader = LoadAspiLibrary;
  env.Sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  return env;
}

// Indexed by disc kind; any value from 16 up reads as "UNKNOWN" rather than going past the table.
const char* DiscKindName(uint8_t kind) {
  static const char* const kNames[] = {"UNKNOWN", "CD-ROM", "CD-R",     "CD-RW",  "DVD-ROM",  "DVD-R",
                                       "DVD-RAM", "DVD-RW", "DVD-RW",   "DVD-RW", "DVD+RW",   "DVD+R",
                                       "DVD+R DL", "DDCD-ROM", "DDCD-R", "DDCD-RW"};
  return kind < 16 ? kNames[kind] : "UNKNOWN";
}

// Maps the current-profile number from GET CONFIGURATION to a disc kind; an unlisted profile gives
// dkUnknown, which lets GetDiscKind try other ways.
uint8_t DiscKindOfProfile(uint16_t profile) {
  switch (profile) {
    case 0x08: return dkCDROM;
    case 0x09: return dkCDR;
    case 0x0A: return dkCDRW;
    case 0x10: return dkDVDROM;
    case 0x11: return dkDVDR;
    case 0x12: return dkDVDRAM;
    case 0x13: return dkDVDRWRestricted;
    case 0x14: return dkDVDRWSequential;
    case 0x1A: return dkDVDPlusRW;
    case 0x1B: return dkDVDPlusR;
    case 0x2B: return dkDVDPlusRDL;
    case 0x20: return dkDDCDROM;
    case 0x21: return dkDDCDR;
    case 0x22: return dkDDCDRW;
    default: return dkUnknown;
  }
}

// Vendor and product are compared after trimming spaces, except for the two models matched on the
// raw field, where the inner double space and the trailing space must match exactly.
TDriveQuirks QuirksOf(const std::string& vendor, const std::string& product) {
  TDriveQuirks q;
  const std::string p = Trim(product);
  const std::string v = Trim(vendor);
  // These two Pioneer models are matched on the whole 16-character field.
  q.SlowReady = product == "DVD-RW  DVR-103 " || product == "DVD-RW  DVR-104 " || p.rfind("UJDA", 0) == 0 ||
                v.rfind("TDK", 0) == 0;
  q.WriteParamsBit5 = p == "CRX175E" || p == "CD-RW  CRX800E";
  q.ForceUnderrunProtection = p == "CD-W512EB";
  q.CloseWithoutImmediate = p == "CDRW321040X";
  return q;
}

// A missing Sleep is replaced so Sleep() can always call it; the eventfd is the completion signal
// handed to every command block.
TSCSIDevice::TSCSIDevice(TAudioDriveEnvironment environment) : env_(std::move(environment)) {
  if (!env_.Sleep) env_.Sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  eventFd_ = ::eventfd(0, EFD_CLOEXEC);
}

// The library is released before the eventfd it was given is closed.
TSCSIDevice::~TSCSIDevice() {
  library_.reset();
  if (eventFd_ >= 0) ::close(eventFd_);
}

void TSCSIDevice::Sleep(int32_t ms) const {
  if (ms > 0) env_.Sleep(std::chrono::milliseconds(ms));
}

void TSCSIDevice::Debug(const std::string& text, int level) const {
  if (OnDebugMessage) OnDebugMessage(text, level);
}

// 254 marks "no device selected"; ExecuteOnce and the exclusive-hold calls test for it.
void TSCSIDevice::ResetAddress() {
  haId_ = target_ = lun_ = 254;
  deviceText_.clear();
  driveName_.clear();
  quirks_ = {};
}

// Drops the old transport and device list first, so a failed call leaves no transport and an empty
// list.
bool TSCSIDevice::InitializeDevices(bool preferInternal, const std::string& library) {
  std::lock_guard lock(deviceLock_);
  library_.reset();
  emulation_ = nullptr;
  devices_.clear();
  transportName_.clear();
  ResetAddress();

  // The emulation counts only if it sees at least one drive; the pointer in emulation_ stays valid
  // because library_ now owns the object.
  auto useEmulation = [&]() -> bool {
    if (!env_.PassThrough) return false;
    auto emulation = std::make_unique<TAspiEmulation>(env_.PassThrough);
    if (emulation->DriveCount() == 0) return false;
    emulation_ = emulation.get();
    library_ = std::move(emulation);
    transportName_ = kEmulationName;
    return true;
  };
  // With preferInternal the emulation is tried first; otherwise, or if it finds nothing, the
  // library is loaded, and the emulation is the last resort when loading fails.
  if (!(preferInternal && useEmulation())) {
    std::string error;
    if (env_.AspiLoader) {
      library_ = env_.AspiLoader(library.empty() ? DefaultAspiLibraryName() : library, error);
      if (library_) transportName_ = library_->Path().empty() ? "WNASPI32.DLL" : library_->Path();
    }
    if (!library_ && !useEmulation()) return false;
  }
  if (DoDebug) Debug(">>> " + transportName_, static_cast<int>(TDebugLevel::dlTransport));

  // Bits 8-15 carry the status and the low byte the adapter count; a count of 0 is treated as 7
  // adapters to probe.
  const uint32_t info = library_->GetSupportInfo();
  if (((info >> 8) & 0xFF) != SS_COMP) return false;
  uint8_t adapters = static_cast<uint8_t>(info & 0xFF);
  if (adapters == 0) adapters = 7;
  for (uint8_t ha = 0; ha < adapters; ++ha) {
    THostAdapterInquiry inquiry{};
    inquiry.Command = SC_HA_INQUIRY;
    inquiry.HaId = ha;
    if (library_->SendCommand(&inquiry) != SS_COMP) continue;
    if (DoDebug)
      Debug(">>> " + std::string(inquiry.ManagerId, 16) + " (" + Trim(std::string(inquiry.Identifier, 16)) + ")",
            static_cast<int>(TDebugLevel::dlTransport));
    // Probes every target and LUN (8 × 8 per adapter) with a 6-byte INQUIRY, the LUN also placed
    // in the top bits of CDB byte 1.
    for (uint8_t target = 0; target < 8; ++target) {
      for (uint8_t lun = 0; lun < 8; ++lun) {
        TCommandBlock block{};
        uint8_t reply[96] = {};
        block.Command = SC_EXEC_SCSI_CMD;
        block.HaId = ha;
        block.Target = target;
        block.Lun = lun;
        block.Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
        block.DataLength = sizeof reply;
        block.DataBuffer = reply;
        block.SenseLength = 24;
        block.CDBLength = 6;
        block.CDB[0] = 0x12;
        block.CDB[1] = static_cast<uint8_t>(lun << 5);
        block.CDB[4] = sizeof reply;
        block.Event = eventFd_;
        uint32_t status = library_->SendCommand(&block);
        // A pending command is waited for at most kMinimumTimeoutMs; the eventfd counter is read
        // so the next wait does not see this signal, and whatever status the block holds then
        // decides.
        if (status == SS_PENDING) {
          pollfd p{eventFd_, POLLIN, 0};
          if (::poll(&p, 1, static_cast<int>(kMinimumTimeoutMs)) > 0) {
            uint64_t drained;
            [[maybe_unused]] ssize_t r = ::read(eventFd_, &drained, sizeof drained);
          }
          status = __atomic_load_n(&block.Status, __ATOMIC_ACQUIRE);
        }
        if (status != SS_COMP) continue;
        const uint8_t type = reply[0] & 0x1F;
        // Only peripheral types 5 and 4 are listed; type 4 gets " (not supported)" appended below.
        if (type != 5 && type != 4) continue;
        char letter = '?';
        TGetDiskInfo disk{};
        disk.Command = SC_GET_DISK_INFO;
        disk.HaId = ha;
        disk.Target = target;
        disk.Lun = lun;
        // The library path asks for the drive letter; the emulation path derives it from the node
        // name instead, e.g. /dev/sr1 gives 'D'.
        if (emulation_ == nullptr && library_->SendCommand(&disk) == SS_COMP) letter = static_cast<char>('A' + disk.Int13Info);
        std::string text = std::to_string(ha) + ":" + std::to_string(target) + ":" + std::to_string(lun) + ",";
        if (emulation_ != nullptr) {
          const std::string node = emulation_->NodeOf(ha, target, lun);
          // The emulation keys drives 'C' + N for /dev/srN.
          if (node.rfind("/dev/sr", 0) == 0) letter = static_cast<char>('C' + std::atoi(node.c_str() + 7));
        }
        // The line reads "ha:target:lun,L: " followed by vendor, product and revision, the format
        // SelectDevice parses back.
        text += std::string(1, letter) + ": " + Field(reply, 8, 8) + Field(reply, 16, 16) + Field(reply, 32, 4);
        if (type == 4) text += " (not supported)";
        devices_.push_back(text);
      }
    }
  }
  return true;
}

// Only the emulation with a selected drive holds anything; all other cases succeed at once with an
// empty `why`.
bool TSCSIDevice::HoldDeviceExclusively(std::string& why) {
  std::lock_guard lock(deviceLock_);
  why.clear();
  if (emulation_ == nullptr || haId_ == 254) return true;
  int osError = 0;
  if (emulation_->HoldExclusively(haId_, target_, lun_, osError)) return true;
  why = ExplainDriveOpenError(emulation_->NodeOf(haId_, target_, lun_), osError);
  return false;
}

void TSCSIDevice::ReleaseDeviceExclusively() {
  std::lock_guard lock(deviceLock_);
  if (emulation_ != nullptr && haId_ != 254) emulation_->Release(haId_, target_, lun_);
}

// Expects "ha:target:lun," at the start, e.g. "1:0:0,D: ..."; the %c must read the comma, and
// target and LUN above 7 are refused.
bool TSCSIDevice::SelectDevice(const std::string& text) {
  std::lock_guard lock(deviceLock_);
  ResetAddress();
  unsigned ha = 0, target = 0, lun = 0;
  char comma = 0;
  if (text.size() <= 4 || std::sscanf(text.c_str(), "%u:%u:%u%c", &ha, &target, &lun, &comma) != 4 || comma != ',' ||
      ha > 253 || target > 7 || lun > 7) {
    Debug(kMsgInvalidDevice, static_cast<int>(TDebugLevel::dlDisc));
    return false;
  }
  haId_ = static_cast<uint8_t>(ha);
  target_ = static_cast<uint8_t>(target);
  lun_ = static_cast<uint8_t>(lun);
  // Capabilities are read before the inquiry, so the speed fields are already set when
  // OnDeviceChange fires.
  deviceText_ = text;
  (void)ReadCapabilities();
  uint8_t inquiry[128] = {};
  const bool answered = Inquiry(inquiry);
  const uint8_t type = inquiry[0] & 0x1F;
  // A silent drive or one of another peripheral type is refused, and the address is reset so later
  // commands fail in ExecuteOnce without reaching the transport.
  if (!answered || (type != 4 && type != 5)) {
    Debug(kMsgInvalidDevice, static_cast<int>(TDebugLevel::dlDisc));
    ResetAddress();
    return false;
  }
  const std::string vendor = Field(inquiry, 8, 8);
  const std::string product = Field(inquiry, 16, 16);
  driveName_ = vendor + " " + product + " " + Field(inquiry, 32, 4);
  quirks_ = QuirksOf(vendor, product);
  if (OnDeviceChange) OnDeviceChange();
  return true;
}

void TSCSIDevice::ReopenTransport() {
  // After a write the drive is opened afresh for the next command, as a
  // re-initialised transport would; the device list and addresses stay.
  if (emulation_ != nullptr) emulation_->CloseHandles();
}

// The lock covers the resend and the capabilities re-read, so no other command slips in between.
uint8_t TSCSIDevice::Execute(TCommandBlock& block, uint32_t timeoutMs) {
  std::lock_guard lock(deviceLock_);
  const uint32_t length = block.DataLength;  // the library may leave the residual here
  uint8_t status = ExecuteOnce(block, timeoutMs);
  // A unit attention reports an event (medium changed, reset, settings
  // changed) and the drive did not run the command: it is sent once more,
  // and only once, so that a drive answering nothing else fails.
  if (status != SS_COMP && status != SS_PENDING && block.TargetStatus == 0x02) {
    const norvane::TSenseInfo sense = norvane::DecodeSense(block.Sense, sizeof block.Sense);
    if (norvane::ClassifySense(sense) == norvane::TSenseAction::saResend) {
      block.Status = SS_PENDING;
      block.HaStatus = block.TargetStatus = 0;
      std::memset(block.Sense, 0, sizeof block.Sense);
      // The saved length restores the transfer size before the resend, since the first attempt may
      // have left a residual count in DataLength.
      block.DataLength = length;
      status = ExecuteOnce(block, timeoutMs);
      // readingCapabilities_ keeps this from recursing when the capabilities read itself meets a
      // medium change; the saved sense and error text are put back afterwards.
      if (sense.Asc == 0x28 && !readingCapabilities_) {
        // Another medium may offer other speeds; the caller still reads
        // this command's own answer.
        const auto savedSense = lastSense_;
        const std::string savedError = lastError_;
        readingCapabilities_ = true;
        (void)ReadCapabilities();
        readingCapabilities_ = false;
        lastSense_ = savedSense;
        lastError_ = savedError;
      }
    }
  }
  return status;
}

// Address, sense length and event are overwritten on every call, so callers fill only the flags,
// CDB and buffer.
uint8_t TSCSIDevice::ExecuteOnce(TCommandBlock& block, uint32_t timeoutMs) {
  block.Command = SC_EXEC_SCSI_CMD;
  block.HaId = haId_;
  block.Target = target_;
  block.Lun = lun_;
  block.SenseLength = 24;
  block.Flags |= SRB_EVENT_NOTIFY;
  block.Event = eventFd_;
  // The LUN goes into the top three bits of CDB byte 1 and the command's own low five bits are
  // kept.
  block.CDB[1] = static_cast<uint8_t>((block.CDB[1] & 0x1F) | (lun_ << 5));
  // With no transport or no selected drive nothing is sent; the block comes back as SS_ERR with
  // zero adapter and target status.
  if (!library_ || haId_ == 254) {
    block.Status = SS_ERR;
    block.HaStatus = 0;
    block.TargetStatus = 0;
  } else {
    // A data buffer not on a 4-byte boundary is only logged; the command is still sent.
    if (block.DataBuffer != nullptr && reinterpret_cast<uintptr_t>(block.DataBuffer) % 4 != 0 && DoDebug)
      Debug(">>>++++ " + std::to_string(reinterpret_cast<uintptr_t>(block.DataBuffer)),
            static_cast<int>(TDebugLevel::dlCommand));
    const uint32_t sent = library_->SendCommand(&block);
    if (sent == SS_PENDING) {
      // The library completes the block on another thread and publishes
      // its status with release semantics.
      const auto status = [&block] { return __atomic_load_n(&block.Status, __ATOMIC_ACQUIRE); };
      // The wait is never shorter than kMinimumTimeoutMs, even when the caller asks for less.
      const int wait = static_cast<int>(std::max(timeoutMs, kMinimumTimeoutMs));
      pollfd p{eventFd_, POLLIN, 0};
      int ready = ::poll(&p, 1, wait);
      // On timeout the block is aborted and the code waits up to 30 s more for the library to let
      // go of it; the block is then forced to SS_ERR with adapter status 09h whether or not the
      // abort completed.
      if (ready <= 0 && status() == SS_PENDING) {
        TAbortBlock abort{};
        abort.Command = SC_ABORT_SRB;
        abort.HaId = haId_;
        abort.ToAbort = &block;
        library_->SendCommand(&abort);
        // The library may still touch the block until it lets it go.
        ready = ::poll(&p, 1, 30000);
        if (ready > 0) (void)status();
        block.Status = SS_ERR;
        block.HaStatus = 0x09;
      } else {
        (void)status();
      }
      // Reads the eventfd counter after a signal so a late completion does not wake the next
      // command's poll early.
      if (ready > 0) {
        uint64_t drained;
        [[maybe_unused]] ssize_t r = ::read(eventFd_, &drained, sizeof drained);
      }
    }
  }
  busy_ = false;
  // A pending or complete status clears lastError_; any other status sets it from the block.
  if (block.Status == SS_PENDING || block.Status == SS_COMP) {
    lastError_.clear();
  } else {
    lastError_ = norvane::LastErrorText(block, busy_);
  }
  // The block's sense bytes are copied and the rest of lastSense_ is zeroed, so Asc() and related
  // getters see only this command's sense.
  std::memcpy(lastSense_.data(), block.Sense, sizeof block.Sense);
  std::memset(lastSense_.data() + sizeof block.Sense, 0, lastSense_.size() - sizeof block.Sense);
  DebugCommandLine(block);
  return block.Status;
}

// Logs every command when DebugEveryCommand is set; otherwise only the first failure of a
// non-quiet opcode, and never one whose sense is 04h/08h. firstFailureReported_ is never cleared
// here, so that report happens once per object.
void TSCSIDevice::DebugCommandLine(const TCommandBlock& block) {
  if (!OnDebugMessage) return;
  const bool failed = block.Status != SS_COMP && block.Status != SS_PENDING;
  const bool pending = block.Sense[12] == 0x04 && block.Sense[13] == 0x08;
  const bool once = !DebugEveryCommand && failed && !firstFailureReported_ && !QuietOpcode(block.CDB[0]) && !pending;
  if (!DebugEveryCommand && !once) return;
  if (once) firstFailureReported_ = true;
  std::string line = "<<< ";
  if (DebugEveryCommand) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char stamp[16];
    // The stamp holds minutes, seconds and milliseconds only.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%03d ", local.tm_min, local.tm_sec, ms);
    line += stamp;
  }
  line += CommandNames()[block.CDB[0]] + " (" + Hex(block.CDB[0], 2) + ") {" + Hex(block.Flags, 2) + "|" +
          Hex(block.CDBLength, 2) + "} - " + std::to_string(block.HaId) + ":" + Hex(block.Target, 1) + ":" +
          std::to_string(block.Lun) + " <" + Hex(block.Status, 2) + "> [" + Hex(block.DataLength, 5) + "] ";
  for (int i = 1; i < 16; ++i) line += Hex(block.CDB[i], 2) + " ";
  line += " |";
  // Up to 257 data bytes are dumped.
  const uint32_t shown = block.DataBuffer ? std::min<uint32_t>(257, block.DataLength) : 0;
  for (uint32_t i = 0; i < shown; ++i) line += Hex(block.DataBuffer[i], 2) + " ";
  line += "= " + Hex(block.HaStatus, 2) + " " + Hex(block.TargetStatus, 2) + " " + Hex(block.Sense[0], 2) + " " +
          Hex(block.Sense[2], 2) + " ASC:" + Hex(block.Sense[12], 2) + ",ASQ:" + Hex(block.Sense[13], 2) + " " +
          lastError_;
  Debug(line, static_cast<int>(TDebugLevel::dlCommand));
}

// Sparse CDB as (index, byte) pairs on a zeroed block; with no buffer the length is forced to 0.
// acceptPending lets a command still running in the background count as success.
bool TSCSIDevice::Run(uint8_t flags, std::initializer_list<std::pair<int, uint8_t>> cdb, uint8_t cdbLength,
                      void* buffer, uint32_t length, uint32_t timeoutMs, bool acceptPending) {
  TCommandBlock block{};
  block.Flags = flags;
  block.CDBLength = cdbLength;
  block.DataBuffer = static_cast<uint8_t*>(buffer);
  block.DataLength = buffer ? length : 0;
  for (const auto& [index, value] : cdb) block.CDB[index] = value;
  const uint8_t status = Execute(block, timeoutMs);
  return status == SS_COMP || (acceptPending && status == SS_PENDING);
}

// Every transfer is sent with event notification; kIn and kOut add the data direction.
constexpr uint8_t kNone = SRB_EVENT_NOTIFY;
constexpr uint8_t kIn = SRB_EVENT_NOTIFY | SRB_DIR_IN;
constexpr uint8_t kOut = SRB_EVENT_NOTIFY | SRB_DIR_OUT;

bool TSCSIDevice::TestUnitReady(uint32_t timeoutMs) { return Run(kNone, {{0, 0x00}}, 6, nullptr, 0, timeoutMs); }
bool TSCSIDevice::RezeroUnit() { return Run(kNone, {{0, 0x01}}, 6, nullptr, 0, 10000); }
bool TSCSIDevice::RequestSense(uint8_t* buffer, uint8_t length) {
  return Run(kIn, {{0, 0x03}, {4, length}}, 6, buffer, length, 10000);
}
bool TSCSIDevice::Inquiry(uint8_t* buffer128) { return Run(kIn, {{0, 0x12}, {4, 128}}, 6, buffer128, 128, 10000); }
bool TSCSIDevice::LoadMedium() { return Run(kNone, {{0, 0x1B}, {4, 3}}, 6, nullptr, 0, 20000); }
bool TSCSIDevice::EjectMedium() { return Run(kNone, {{0, 0x1B}, {4, 2}}, 6, nullptr, 0, 20000); }
bool TSCSIDevice::PreventMediumRemoval(bool allow) {
  return Run(kNone, {{0, 0x1E}, {4, static_cast<uint8_t>(allow ? 0 : 1)}}, 6, nullptr, 0, 10000);
}
// LBA goes big-endian into bytes 2-5 and the block count into 7-8, e.g. LBA 0x00012345 gives 00 01
// 23 45; a pending reply counts as success.
bool TSCSIDevice::Write10(uint32_t lba, uint16_t count, uint32_t length, const uint8_t* buffer) {
  return Run(kOut,
             {{0, 0x2A}, {2, static_cast<uint8_t>(lba >> 24)}, {3, static_cast<uint8_t>(lba >> 16)},
              {4, static_cast<uint8_t>(lba >> 8)}, {5, static_cast<uint8_t>(lba)}, {7, static_cast<uint8_t>(count >> 8)},
              {8, static_cast<uint8_t>(count)}},
             10, const_cast<uint8_t*>(buffer), length, 120000, true);
}
bool TSCSIDevice::SynchronizeCache(bool immediate, uint32_t timeoutMs) {
  return Run(kNone, {{0, 0x35}, {1, static_cast<uint8_t>(immediate ? 2 : 0)}}, 10, nullptr, 0, timeoutMs);
}
bool TSCSIDevice::ReadTOC(uint8_t format, uint8_t* buffer, bool msf, uint8_t number, uint8_t length) {
  return Run(kIn, {{0, 0x43}, {1, static_cast<uint8_t>(msf ? 2 : 0)}, {2, format}, {6, number}, {8, length}}, 10,
             buffer, length, 10000);
}
// The first 4-byte read gives the data length, which excludes its own two bytes. A length of 290
// (01 22h) gives a 292-byte second read, capped at 0xFFFF. Four bytes or fewer means no packs, and
// parsing starts after the 4-byte header.
bool TSCSIDevice::ReadCdText(TCdText& text) {
  // The header says how much there is; then the whole of it.
  uint8_t header[4] = {};
  if (!Run(kIn, {{0, 0x43}, {2, 5}, {8, 4}}, 10, header, 4, 10000)) return false;
  const uint32_t length = std::min<uint32_t>(uint32_t{header[0]} << 8 | header[1], 0xFFFF - 2) + 2;
  if (length <= 4) return false;
  std::vector<uint8_t> reply(length);
  if (!Run(kIn,
           {{0, 0x43}, {2, 5}, {7, static_cast<uint8_t>(length >> 8)}, {8, static_cast<uint8_t>(length)}}, 10,
           reply.data(), length, 10000))
    return false;
  return ParseCdTextPacks(reply.data() + 4, reply.size() - 4, text);
}
// The MCN and ISRC reads clear the output first, so a failed command leaves it empty.
bool TSCSIDevice::ReadMcn(std::string& mcn) {
  uint8_t reply[24] = {};
  mcn.clear();
  if (!Run(kIn, {{0, 0x42}, {2, 0x40}, {3, 0x02}, {8, 24}}, 10, reply, sizeof reply, 10000)) return false;
  mcn = SubChannelCode(reply, sizeof reply, 2);
  return true;
}
bool TSCSIDevice::ReadIsrc(uint8_t track, std::string& isrc) {
  uint8_t reply[24] = {};
  isrc.clear();
  if (!Run(kIn, {{0, 0x42}, {2, 0x40}, {3, 0x03}, {6, track}, {8, 24}}, 10, reply, sizeof reply, 10000))
    return false;
  isrc = SubChannelCode(reply, sizeof reply, 3);
  return true;
}
bool TSCSIDevice::GetConfiguration(uint8_t type, uint8_t feature, uint8_t length, uint8_t* buffer) {
  return Run(kIn, {{0, 0x46}, {1, type}, {3, feature}, {8, length}}, 10, buffer, length, 30000);
}
bool TSCSIDevice::ReadDiscInformation(uint8_t* buffer, uint8_t length) {
  return Run(kIn, {{0, 0x51}, {8, length}}, 10, buffer, length, 10000);
}
// The reply goes into trackInfo_, zeroed first so fields the drive leaves out read as 0.
bool TSCSIDevice::ReadTrackInformation(uint8_t track) {
  trackInfo_.fill(0);
  return Run(kIn, {{0, 0x52}, {1, 1}, {5, track}, {8, 40}}, 10, trackInfo_.data(), 40, 60000);
}
bool TSCSIDevice::SendOPCInformation() { return Run(kNone, {{0, 0x54}, {1, 1}}, 10, nullptr, 0, 150000); }
bool TSCSIDevice::ModeSelect10(uint8_t* buffer, uint8_t length) {
  return Run(kOut, {{0, 0x55}, {1, 0x10}, {8, length}}, 10, buffer, length, 10000);
}
bool TSCSIDevice::ModeSense10(uint8_t page, uint8_t* buffer, bool defaults, uint16_t length) {
  return Run(kIn,
             {{0, 0x5A}, {2, static_cast<uint8_t>(page | (defaults ? 0x80 : 0))}, {7, static_cast<uint8_t>(length >> 8)},
              {8, static_cast<uint8_t>(length)}},
             10, buffer, length, 20000);
}
bool TSCSIDevice::CloseTrackOrSession(bool track, bool immediate, bool finalize) {
  const uint8_t function = finalize ? 5 : (track ? 1 : 2);
  return Run(kNone,
             {{0, 0x5B}, {1, static_cast<uint8_t>(immediate ? 1 : 0)}, {2, function},
              {5, static_cast<uint8_t>(track ? 255 : 0)}},
             10, nullptr, 0, 180000);
}
// Bytes 4-7 hold the buffer size and 8-11 the free space. All ones in the free field counts as a
// wholly free buffer; a failed read zeroes only the free size.
bool TSCSIDevice::ReadBufferCapacity() {
  uint8_t reply[32] = {};
  if (!Run(kIn, {{0, 0x5C}, {8, 32}}, 10, reply, 32, 10000)) {
    freeBufferSize_ = 0;
    return false;
  }
  const uint32_t size = Be32(reply + 4);
  const uint32_t blank = Be32(reply + 8);
  bufferSize_ = size;
  freeBufferSize_ = blank == 0xFFFFFFFF ? size : blank;
  return true;
}
bool TSCSIDevice::SendCueSheet(const uint8_t* buffer, uint16_t length) {
  return Run(kOut, {{0, 0x5D}, {7, static_cast<uint8_t>(length >> 8)}, {8, static_cast<uint8_t>(length)}}, 10,
             const_cast<uint8_t*>(buffer), length, 30000);
}
// A speed of 0 is sent as FFFFh.
bool TSCSIDevice::SetCDSpeed(uint16_t readSpeed, uint16_t writeSpeed) {
  const uint16_t r = readSpeed == 0 ? 0xFFFF : readSpeed;
  const uint16_t w = writeSpeed == 0 ? 0xFFFF : writeSpeed;
  return Run(kNone,
             {{0, 0xBB}, {1, 0}, {2, static_cast<uint8_t>(r >> 8)}, {3, static_cast<uint8_t>(r)},
              {4, static_cast<uint8_t>(w >> 8)}, {5, static_cast<uint8_t>(w)}},
             12, nullptr, 0, 10000);
}

// Only the outermost call clears readingCapabilities_, so a nested call through Execute's
// medium-change path leaves the guard set for its caller.
bool TSCSIDevice::ReadCapabilities() {
  const bool outer = !readingCapabilities_;
  readingCapabilities_ = true;
  const bool done = ReadCapabilitiesOnce();
  if (outer) readingCapabilities_ = false;
  return done;
}

// Reads page 2Ah twice: first the default values, then the current ones. The maxima are the larger
// of the two, so a drive answering only the defaults still gives speeds.
bool TSCSIDevice::ReadCapabilitiesOnce() {
  uint8_t reply[256] = {};
  if (!ModeSense10(0x2A, reply, true, 255)) {
    maxWriteSpeed_ = maxReadSpeed_ = 0;
    return false;
  }
  // Finds the page code at byte 16, 8 or 7, depending on how long a header the drive puts before
  // the page; 8 is the fallback.
  const auto pageOffset = [](const uint8_t* r) -> int {
    if ((r[16] & 0x3F) == 0x2A) return 16;
    if ((r[8] & 0x3F) != 0x2A && (r[7] & 0x3F) == 0x2A) return 7;
    return 8;
  };
  const uint8_t* page = reply + pageOffset(reply);
  writesDvdRam_ = (page[3] & 0x20) != 0;
  bufSupported_ = (page[4] & 0x80) != 0;
  testWriteSupported_ = (page[3] & 0x04) != 0;
  // On a DVD-RAM writer a zero speed becomes 1.
  const auto orOne = [&](uint16_t v) -> uint16_t { return v == 0 && writesDvdRam_ ? 1 : v; };
  uint16_t defaultWrite = orOne(Be16(page + 18));
  uint16_t defaultRead = orOne(Be16(page + 8));

  uint8_t current[256] = {};
  uint16_t curMaxWrite = 0, curMaxRead = 0;
  currentWriteSpeed_ = 0;
  if (ModeSense10(0x2A, current, false, 128)) {
    const uint8_t* c = current + pageOffset(current);
    curMaxRead = Be16(c + 8);
    curMaxWrite = Be16(c + 18);
    // Drives after MMC-2 leave bytes 20-21 zero and report the selected
    // write speed at bytes 28-29.
    currentWriteSpeed_ = Be16(c + 20) != 0 ? Be16(c + 20) : Be16(c + 28);
    // A zero current write speed or selected write speed is replaced by 1385.
    if (curMaxWrite == 0) curMaxWrite = 1385;
    if (currentWriteSpeed_ == 0) currentWriteSpeed_ = 1385;
  }
  maxWriteSpeed_ = std::max(defaultWrite, curMaxWrite);
  maxReadSpeed_ = std::max(defaultRead, curMaxRead);
  return true;
}

// Re-reads the capabilities on every call; 0 when that fails.
uint16_t TSCSIDevice::DeviceWriteSpeed() { return ReadCapabilities() ? currentWriteSpeed_ : 0; }

// Falls through four probes until one gives a kind: the current profile, the ATIP flags, the
// erasable bit of the disc information, and finally a ready unit counted as CD-ROM. The result is
// cached in lastDiscKind_, which WaitUntilReady reads.
uint8_t TSCSIDevice::GetDiscKind() {
  uint8_t kind = dkUnknown;
  uint8_t config[114] = {};
  if (GetConfiguration(1, 0, sizeof config, config)) kind = DiscKindOfProfile(Be16(config + 6));
  if (kind == dkUnknown) {
    uint8_t atip[26] = {};
    if (ReadTOC(4, atip, false, 0, sizeof atip)) kind = (atip[6] & 0x80) == 0 ? dkCDROM : ((atip[6] & 0x40) ? dkCDRW : dkCDR);
  }
  uint8_t info[56] = {};
  const bool haveInfo = ReadDiscInformation(info, sizeof info);
  if (kind == dkUnknown && haveInfo) kind = (info[2] & 0x10) ? dkCDRW : dkCDR;
  if (kind == dkUnknown && TestUnitReady(5000)) kind = dkCDROM;
  lastDiscKind_ = kind;
  return kind;
}

// The erasable bit of the disc information decides when the drive answers; otherwise only the
// rewritable DVD kinds count.
bool TSCSIDevice::DiscIsErasable() {
  uint8_t info[56] = {};
  if (ReadDiscInformation(info, sizeof info)) return (info[2] & 0x10) != 0;
  const uint8_t kind = GetDiscKind();
  return kind == dkDVDRAM || kind == dkDVDRWRestricted || kind == dkDVDRWSequential || kind == dkDVDPlusRW;
}

// Nothing is set for DVD-RAM. Otherwise the current page 05h is located as in
// ReadCapabilitiesOnce, its 34h bytes are copied and the write-type bits overridden, and it is
// sent after a zeroed 8-byte mode header.
bool TSCSIDevice::SetDataWriteParameters(bool test, bool burnProof, uint8_t discType, bool keepOpen) {
  if (discType == dkDVDRAM) return true;
  uint8_t reply[512] = {};
  if (!ModeSense10(0x05, reply, false, sizeof reply)) return false;
  int offset = 8;
  if ((reply[16] & 0x3F) == 0x05) offset = 16;
  else if ((reply[8] & 0x3F) != 0x05 && (reply[7] & 0x3F) == 0x05) offset = 7;
  uint8_t page[0x32 + 2] = {};
  std::memcpy(page, reply + offset, sizeof page);
  page[0] = 0x05;
  page[1] = 0x32;
  page[2] = 0x01;  // track at once
  if (quirks_.WriteParamsBit5) page[2] |= 0x20;
  // Underrun protection and test write are set only when asked for and the drive reports them.
  if (burnProof && UnderrunProtectionSupported()) page[2] |= 0x40;
  if (test && testWriteSupported_) page[2] |= 0x10;
  page[3] = keepOpen ? 0xC4 : 0x04;
  page[4] = 0x08;
  page[5] = 0;
  std::memset(page + 6, 0, 4);
  std::memset(page + 10, 0, 4);
  page[14] = 0x00;
  page[15] = 150;
  uint8_t parameters[8 + sizeof page] = {};
  std::memcpy(parameters + 8, page, sizeof page);
  return ModeSelect10(parameters, sizeof parameters);
}

// budget and step are milliseconds; each wait spends step before sleeping, and the call fails once
// the budget goes negative.
bool TSCSIDevice::WaitUntilReady(int32_t budget, int32_t step) {
  // For slow drives the first waits run in 1500 ms steps while the sense code is 04h; when the
  // budget runs out this stage just ends and the checks below still run.
  if (quirks_.SlowReady) {
    // Budget spent here ends this step only, without failing.
    do {
      budget -= 1500;
      if (budget < 0) break;
      Sleep(1500);
      (void)TestUnitReady(5000);
    } while (Asc() == 0x04);
  }
  bool notReadyMark = false;
  // DVD-RAM skips the disc-information poll and always goes on to the unit-ready loop, even if the
  // first check passes.
  if (lastDiscKind_ == dkDVDRAM) {
    notReadyMark = true;
  } else {
    uint8_t info[56];
    do {
      budget -= step;
      if (budget < 0) return false;
      Sleep(step);
      (void)ReadDiscInformation(info, sizeof info);
    } while (Asc() == 0x04);
  }
  if (TestUnitReady(5000) && !notReadyMark) return true;
  do {
    budget -= step;
    if (budget < 0) return false;
    Sleep(step);
    (void)TestUnitReady(5000);
  } while (Asc() == 0x04);
  // Last stage: REQUEST SENSE until the code is 0, with a reply starting F0h counted as 04h. Other
  // codes loop without sleeping, so the budget ends it; e.g. budget 3000 and step 500 allow six
  // passes.
  for (;;) {
    uint8_t sense[40] = {};
    (void)RequestSense(sense, sizeof sense);
    budget -= step;
    if (budget < 0) return false;
    const uint8_t asc = sense[0] == 0xF0 ? 0x04 : sense[12];
    if (asc == 0x04) Sleep(step);
    else if (asc == 0) return true;
  }
}

}  // namespace norvane::audio
