/*
 * Keeps the list of optical drives, the selected drive and the open handle, and sends every MMC
 * command block to it. InitializeDevices must run first: it fills Devices_ and Nodes_ through the
 * OS pass-through, or through an ASPI-style library when the pass-through is not wanted or finds
 * no drive. A Select call then copies one entry's address and letter into the current fields.
 * ExecuteCommand refuses any command while either step is missing. Each command goes through
 * SendOnce to SendPassThrough or the library, is resent once after a unit attention, and leaves
 * its sense, busy, gone and timeout flags here for the caller.
 */
#include "engine/drive/scsi_device.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/drive/scsi_sense.h"
#include "engine/drive/scsi_texts.h"
#include "engine/drive/sg_io_pass_through.h"

namespace norvane {

namespace {

// Set when the driver returned sense; it alone must not make a command count as failed.
constexpr uint8_t kDriverSenseFlag = 0x08;

// Linux host byte (DID_*) as the ASPI host adapter status the audio
// engine's texts know.
uint8_t AspiHostStatus(uint8_t didCode) {
  // Host codes map to the ASPI statuses the texts know. ExecuteCommand treats 0x11 as a vanished
  // drive and 0x09 as a timeout; for example, DID_NO_CONNECT (0x01) becomes 0x11 and sets
  // DeviceGone_.
  switch (didCode) {
    case 0x00:
      return 0x00;  // DID_OK
    case 0x01:      // DID_NO_CONNECT
    case 0x04:
      return 0x11;  // DID_BAD_TARGET: selection timeout
    case 0x03:
      return 0x09;  // DID_TIME_OUT: command timeout
    case 0x05:
      return 0x0B;  // DID_ABORT
    case 0x06:
      return 0x0F;  // DID_PARITY
    case 0x08:
      return 0x0E;  // DID_RESET
    default:
      return 0x13;  // any other host failure: the bus went away under the command
  }
}

}  // namespace

// A non-portable copy tries, in order, an absolute XDG_CACHE_HOME, then HOME/.cache, then the temp
// directory. For example, with HOME=/home/u and no XDG_CACHE_HOME the log goes to
// /home/u/.cache/Norvane/ravod.elg.
std::string DefaultCommandLogPath() {
  // A portable unpack (the marker file next to the binary) keeps its log
  // beside the program, as it keeps its settings.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && std::filesystem::exists(exe.parent_path() / "norvane-portable", ec))
    return (exe.parent_path() / "ravod.elg").string();
  std::filesystem::path base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".cache";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return (base / "Norvane" / "ravod.elg").string();
}

TDriveEnvironment DefaultDriveEnvironment() {
  TDriveEnvironment env;
  env.PassThrough = std::make_shared<TSgIoPassThrough>();
  env.AspiLoader = LoadAspiLibrary;
  env.Clock = [] { return std::chrono::system_clock::now(); };
  env.CommandLogPath = DefaultCommandLogPath();
  return env;
}

void TSCSIDevice::TFree::operator()(uint8_t* p) const { std::free(p); }

TSCSIDevice::TSCSIDevice() : TSCSIDevice(DefaultDriveEnvironment()) {}

TSCSIDevice::TSCSIDevice(TDriveEnvironment environment) : Env_(std::move(environment)) {
  // A missing clock gets the system clock, so logging and time stamps never call an empty
  // function.
  if (!Env_.Clock) Env_.Clock = [] { return std::chrono::system_clock::now(); };
  // Page aligned, so SG_IO can move the data without bouncing it.
  DataBuffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, kDataBufferSize)));
  std::memset(DataBuffer_.get(), 0, kDataBufferSize);
  ResetTransferStats();
}

TSCSIDevice::~TSCSIDevice() { CloseDevice(); }

// Closes the handle and the log, drops the library and clears every list and field. Selection
// fields get 0xFF or '?', so ExecuteCommand refuses commands until a new selection.
void TSCSIDevice::ResetState() {
  CloseHandle();
  CommandLog_.Close();
  Aspi_.reset();
  LibraryError_.clear();
  Devices_ = {};
  DeviceCount_ = 0;
  Unopenable_.clear();
  Nodes_ = {};
  // "Nothing selected" rather than address 0:0:0, so that commands before
  // SelectDevice are refused instead of reaching whatever sits there.
  SelectedIndex_ = 0xFF;
  Letter_ = '?';
  DriveType_ = 0xFF;
  HaId_ = Target_ = Lun_ = 0xFF;
  std::memset(Vendor_, 0, sizeof Vendor_);
  std::memset(Product_, 0, sizeof Product_);
  Node_.clear();
  Exclusive_ = false;
  Initialized_ = false;
  UsePassThrough_ = false;
  CloseAfterCommand = false;
  TestWrite = false;
  LastOSError_ = 0;
  SenseData_ = {};
  LastSenseCode_ = 0;
  DeviceBusy_ = false;
  DeviceGone_ = false;
  TimedOut_ = false;
  Write10Quirk_ = false;
  DiscInfo_ = {};
  TrackInfo_ = {};
  BufferLength_ = BlankLength_ = 0;
  StoredReadSpeed_ = StoredWriteSpeed_ = 0;
  std::memset(WritePage_, 0, sizeof WritePage_);
  std::memset(CapabilityPage_, 0, sizeof CapabilityPage_);
  Capabilities_ = {};
  DefaultMaxReadSpeed_ = DefaultMaxWriteSpeed_ = 0;
  MaxReadSpeed_ = CurrentReadSpeed_ = MaxWriteSpeed_ = CurrentWriteSpeed_ = BufferSizeKB_ = 0;
  ResetTransferStats();
}

bool TSCSIDevice::InitializeDevices(bool useASPI, const std::string& aspiLibrary,
                                    const std::string& logFile) {
  ResetState();
  if (!logFile.empty()) (void)CommandLog_.Open(logFile);  // no log when it cannot be created
  (void)CommandNames();
  DeviceCount_ = 0;
  // The ASPI library is tried only when the pass-through found no drive and no optical drive
  // failed to open. If one failed, the caller gets false and can report Unopenable_ instead of
  // silently switching transport.
  if (!useASPI && Env_.PassThrough) {
    EnumeratePassThrough();
    if (DeviceCount_ > 0) {
      Initialized_ = true;
      UsePassThrough_ = true;
      return true;
    }
    if (!Unopenable_.empty()) return false;
  }
  return EnumerateAspi(aspiLibrary);
}

// Writes "H:T:L,X: vendor product revision " with a trailing space; an unknown identity leaves the
// three text fields empty.
void TSCSIDevice::BuildDescription(TDeviceEntry& entry, const TInquiryIdentity& id, bool known) const {
  const std::string letter(1, entry.DriveLetter);
  std::snprintf(entry.Description, sizeof entry.Description, "%d:%d:%d,%s: %s %s %s ", entry.HaId,
                entry.Target, entry.Lun, letter.c_str(), known ? id.Vendor.c_str() : "",
                known ? id.Product.c_str() : "", known ? id.Revision.c_str() : "");
}

// Scans letters C to Z and opens each optical drive read/write, then read-only; a drive neither
// opens is only listed in Unopenable_. Drives with an address fill slots from 0 up; the others
// fill slots from 25 down and are moved behind them at the end. Each drive gets a 64-byte INQUIRY
// through the normal send path.
void TSCSIDevice::EnumeratePassThrough() {
  TPassThroughPlatform& pt = *Env_.PassThrough;
  std::vector<uint8_t> unaddressed;  // slots from 25 downward, in order of discovery
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const unsigned type = pt.DriveType(letter);
    if (type != kDriveTypeCDROM) {
      if (CommandLog_.IsOpen())
        CommandLog_.WriteLine(std::string(1, letter) + ": ( " + std::to_string(type) + ")");
      continue;
    }
    int error = 0;
    int fd = pt.Open(letter, TOpenAccess::oaReadWrite, error);
    if (fd < 0) {
      if (CommandLog_.IsOpen()) CommandLog_.WriteLine("System Error Code: " + std::to_string(error));
      fd = pt.Open(letter, TOpenAccess::oaReadOnly, error);
      if (fd < 0 && CommandLog_.IsOpen())
        CommandLog_.WriteLine("System Error Code: " + std::to_string(error));
    }
    if (fd < 0) {
      Unopenable_.push_back({letter, pt.DeviceNode(letter), error, pt.ExplainOpenFailure(letter, error)});
      continue;
    }
    TScsiAddress address;
    const bool addressed = pt.Address(fd, address);
    uint8_t slot;
    if (addressed) {
      slot = DeviceCount_++;
    } else {
      slot = static_cast<uint8_t>(25 - unaddressed.size());
      unaddressed.push_back(slot);
      address = {};
    }
    TDeviceEntry& entry = Devices_[slot];
    entry.HaId = address.Port;
    entry.Target = address.Target;
    entry.Lun = address.Lun;
    entry.DriveLetter = letter;
    entry.DriveType = kDriveTypeCDROM;
    Nodes_[slot] = pt.DeviceNode(letter);

    TCommandBlock block = NewBlock(SRB_DIR_IN | SRB_EVENT_NOTIFY, 6, DataBuffer(), 64);
    block.SenseLength = 24;
    block.CDB[0] = 0x12;
    block.CDB[4] = 0x40;
    // SendPassThrough uses Handle_, so the probe borrows the current-handle fields and clears them
    // after.
    Handle_ = fd;
    Letter_ = letter;
    std::memset(DataBuffer(), 0, 64);
    const uint8_t status = SendPassThrough(block);
    const TInquiryIdentity id = ParseInquiry(DataBuffer(), 64);
    // The identity is shown only when INQUIRY succeeded and reported peripheral type 5.
    const bool known = status == SS_COMP && DataBuffer()[0] == 5;
    BuildDescription(entry, id, known);
    if (CommandLog_.IsOpen())
      CommandLog_.WriteLine(std::string(1, letter) + ": " + std::to_string(type) + " - ( " +
                            entry.Description + ")");
    CloseHandle();
    Letter_ = '?';
  }
  if (DeviceCount_ == 0 && unaddressed.empty()) return;
  // Drives without a readable address go behind the others, on adapter
  // numbers above every real one.
  int highest = -1;
  for (uint8_t i = 0; i < DeviceCount_; ++i) highest = std::max<int>(highest, Devices_[i].HaId);
  int next = highest + 1;
  for (uint8_t slot : unaddressed) {
    TDeviceEntry entry = Devices_[slot];
    const std::string node = Nodes_[slot];
    Devices_[slot] = {};
    Nodes_[slot].clear();
    entry.HaId = static_cast<uint8_t>(next++);
    const std::string old = entry.Description;
    // Unaddressed entries were described with address {}, so their text always starts with the 9
    // characters "0:0:0,X: "; dropping them and trimming spaces leaves vendor, product and
    // revision.
    std::string tail = old.size() > 9 ? old.substr(9) : "";
    const auto first = tail.find_first_not_of(' ');
    const auto last = tail.find_last_not_of(' ');
    tail = first == std::string::npos ? "" : tail.substr(first, last - first + 1);
    std::snprintf(entry.Description, sizeof entry.Description, "%d:%d:%d,%c: %s", entry.HaId, entry.Target,
                  entry.Lun, entry.DriveLetter, tail.c_str());
    Devices_[DeviceCount_] = entry;
    Nodes_[DeviceCount_] = node;
    ++DeviceCount_;
  }
}

// Returns the block's status after it stops being pending; with an eventfd, one read of the
// counter is enough.
uint32_t TSCSIDevice::WaitAspi(TCommandBlock& block) {
  // The library writes 1 to the eventfd once the block left "pending".
  uint64_t value = 0;
  if (block.Event >= 0 && (block.Flags & SRB_EVENT_NOTIFY) != 0) {
    while (::read(static_cast<int>(block.Event), &value, sizeof value) < 0 && errno == EINTR) {
    }
    // Pairs with the library's release store of the status, so that the
    // sense and data it wrote before are seen.
    return std::atomic_ref<uint8_t>(block.Status).load(std::memory_order_acquire);
  }
  // No event (none could be made, or the block did not ask for one): watch
  // the status byte instead.
  while (std::atomic_ref<uint8_t>(block.Status).load(std::memory_order_acquire) == SS_PENDING)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return block.Status;
}

// Loads the library and asks for the adapter count, taking 7 when it reports 0. It then sends
// INQUIRY to every LUN 0 to 6 of targets 0 to 7 on each adapter and keeps only answers of
// peripheral type 5. The scan stops early once Devices_ is full.
bool TSCSIDevice::EnumerateAspi(const std::string& library) {
  const std::string name = library.empty() ? DefaultAspiLibraryName() : library;
  std::string error;
  Aspi_ = Env_.AspiLoader ? Env_.AspiLoader(name, error) : nullptr;
  if (!Aspi_) {
    LibraryError_ = error.empty() ? name + ": cannot be loaded" : error;
    return false;
  }
  if (Aspi_->GetSupportInfo() == 0) {
    LibraryError_ = name + ": the library reports no support";
    Aspi_.reset();
    return false;
  }
  Initialized_ = true;
  THostAdapterInquiry inquiry{};
  inquiry.Command = SC_HA_INQUIRY;
  Aspi_->SendCommand(&inquiry);
  const int adapters = inquiry.HaCount == 0 ? 7 : inquiry.HaCount;
  for (int ha = 0; ha < adapters; ++ha) {
    for (int target = 0; target < 8; ++target) {
      for (int lun = 0; lun < 7; ++lun) {
        if (DeviceCount_ >= Devices_.size()) return true;
        TCommandBlock block = NewBlock(SRB_DIR_IN | SRB_EVENT_NOTIFY, 6, DataBuffer(), 64);
        block.Command = SC_EXEC_SCSI_CMD;
        block.HaId = static_cast<uint8_t>(ha);
        block.Target = static_cast<uint8_t>(target);
        block.Lun = static_cast<uint8_t>(lun);
        block.SenseLength = 24;
        block.CDB[0] = 0x12;
        block.CDB[4] = 0x40;
        std::memset(DataBuffer(), 0, 64);
        // One eventfd per probe, closed right after. If none can be made, Event is -1 and WaitAspi
        // polls the status byte instead.
        const int event = eventfd(0, EFD_CLOEXEC);
        block.Event = event;
        if (Aspi_->SendCommand(&block) == SS_PENDING) WaitAspi(block);
        if (event >= 0) ::close(event);
        if (block.Status != SS_COMP || DataBuffer()[0] != 5) continue;
        const TInquiryIdentity id = ParseInquiry(DataBuffer(), 64);
        TDeviceEntry& entry = Devices_[DeviceCount_];
        entry.HaId = block.HaId;
        entry.Target = block.Target;
        entry.Lun = block.Lun;
        entry.DriveType = kDriveTypeCDROM;
        char letter = FindDriveLetter(entry.HaId, entry.Target, entry.Lun);
        // 0x80 and 0x81 stand for "no letter" and become '?'. A successful get-disk-information
        // request then overrides the letter with 'A' plus its index.
        if (static_cast<uint8_t>(letter) == 0x80 || static_cast<uint8_t>(letter) == 0x81) letter = '?';
        TGetDiskInfo disk{};
        disk.Command = SC_GET_DISK_INFO;
        disk.HaId = entry.HaId;
        disk.Target = entry.Target;
        disk.Lun = entry.Lun;
        if (Aspi_->SendCommand(&disk) == SS_COMP) letter = static_cast<char>('A' + disk.Int13Info);
        entry.DriveLetter = letter;
        BuildDescription(entry, id, true);
        ++DeviceCount_;
      }
    }
  }
  return true;
}

// Opens every optical letter in turn to compare its address, closing each handle at once. Returns
// 0x81 when none matches or no pass-through exists.
char TSCSIDevice::FindDriveLetter(uint8_t haId, uint8_t target, uint8_t lun) {
  if (!Env_.PassThrough) return static_cast<char>(0x81);
  TPassThroughPlatform& pt = *Env_.PassThrough;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (pt.DriveType(letter) != kDriveTypeCDROM) continue;
    int error = 0;
    int fd = pt.Open(letter, TOpenAccess::oaReadWrite, error);
    if (fd < 0) fd = pt.Open(letter, TOpenAccess::oaReadOnly, error);
    if (fd < 0) continue;
    TScsiAddress address;
    const bool ok = pt.Address(fd, address);
    pt.Close(fd);
    if (ok && address.Port == haId && address.Target == target && address.Lun == lun) return letter;
  }
  return static_cast<char>(0x81);
}

// Appends the device node in brackets, e.g. "0:1:0,E: V P R [/dev/sr2]". A description ending in a
// space gets no extra space before the bracket.
std::string TSCSIDevice::DeviceName(uint8_t index) const {
  if (index >= DeviceCount_) return "";
  const TDeviceEntry& entry = Devices_[index];
  std::string name(entry.Description, strnlen(entry.Description, sizeof entry.Description));
  if (!Nodes_[index].empty()) name += (name.empty() || name.back() == ' ' ? "[" : " [") + Nodes_[index] + "]";
  return name;
}

std::string TSCSIDevice::DeviceNode() const { return Node_; }

bool TSCSIDevice::SelectDevice(uint8_t index) {
  std::string why;
  return Select(index, false, why);
}

bool TSCSIDevice::SelectDeviceExclusively(uint8_t index, std::string& why) { return Select(index, true, why); }

bool TSCSIDevice::Select(uint8_t index, bool exclusive, std::string& why) {
  // All selection fields are cleared first, so an index out of range leaves nothing selected.
  why.clear();
  HaId_ = Target_ = Lun_ = 0xFF;
  DriveType_ = 0xFF;
  Letter_ = '?';
  SelectedIndex_ = 0xFF;
  Node_.clear();
  ResetTransferStats();
  if (index >= DeviceCount_) return false;
  const TDeviceEntry& entry = Devices_[index];
  SelectedIndex_ = index;
  HaId_ = entry.HaId;
  Target_ = entry.Target;
  Lun_ = entry.Lun;
  Letter_ = entry.DriveLetter;
  DriveType_ = entry.DriveType;
  Node_ = Nodes_[index];
  CloseHandle();
  Exclusive_ = false;
  // The exclusive hold is taken before INQUIRY, so the first command already runs on the held
  // handle.
  if (exclusive && !HoldExclusively(why)) return false;
  alignas(8) uint8_t reply[256] = {};
  const bool ok = Inquiry(reply);
  if (ok) {
    std::memcpy(Vendor_, reply + 8, 8);
    Vendor_[8] = 0;
    std::memcpy(Product_, reply + 16, 16);
    Product_[16] = 0;
  }
  (void)ReadCapabilities();
  return ok;
}

bool TSCSIDevice::SelectDriveLetter(char letter) {
  if (DeviceCount_ == 0 || letter == 0) return false;
  bool result = false;
  // Every entry with the letter is selected in turn, so the last match stays selected and its
  // result is returned.
  for (uint8_t i = 0; i < DeviceCount_; ++i)
    if (Devices_[i].DriveLetter == letter) result = SelectDevice(i);
  return result;
}

bool TSCSIDevice::OpenCurrent(int& osError) {
  osError = 0;
  if (!Env_.PassThrough) {
    osError = ENODEV;
    return false;
  }
  // A drive held for a writing job is reopened the same way or not at all:
  // a shared handle would let others in again.
  if (Exclusive_) {
    Handle_ = Env_.PassThrough->Open(Letter_, TOpenAccess::oaReadWriteExclusive, osError);
    return Handle_ >= 0;
  }
  Handle_ = Env_.PassThrough->Open(Letter_, TOpenAccess::oaReadWrite, osError);
  // Falls back to read-only access when read/write is refused.
  if (Handle_ < 0) Handle_ = Env_.PassThrough->Open(Letter_, TOpenAccess::oaReadOnly, osError);
  return Handle_ >= 0;
}

bool TSCSIDevice::HoldExclusively(std::string& why) {
  why.clear();
  // Nothing to hold on the ASPI path or with no drive selected, so both count as success.
  if (!UsePassThrough_ || SelectedIndex_ == 0xFF) return true;
  if (Exclusive_ && Handle_ >= 0) return true;
  CloseHandle();
  Exclusive_ = true;
  int osError = 0;
  // OpenCurrent sees Exclusive_ already set and asks for the exclusive access mode. On failure the
  // flag is reset, and LastOSError_ and why explain the refusal.
  if (OpenCurrent(osError)) return true;
  Exclusive_ = false;
  LastOSError_ = osError;
  why = Env_.PassThrough->ExplainOpenFailure(Letter_, osError);
  return false;
}

void TSCSIDevice::CloseHandle() {
  if (Handle_ >= 0 && Env_.PassThrough) Env_.PassThrough->Close(Handle_);
  Handle_ = -1;
}

uint8_t TSCSIDevice::SendPassThrough(TCommandBlock& block) {
  int osError = 0;
  // The handle is opened on first use and reopened after CloseAfterCommand closed it.
  if (Handle_ < 0 && !OpenCurrent(osError)) {
    LastOSError_ = osError;
    block.Status = SS_ERR;
    return block.Status;
  }
  TPassThroughRequest request;
  request.CdbLength = std::min<uint8_t>(block.CDBLength, 16);
  std::memcpy(request.Cdb, block.CDB, sizeof request.Cdb);
  if (block.Flags & SRB_DIR_IN)
    request.Direction = TDataDirection::ddIn;
  else if (block.Flags & SRB_DIR_OUT)
    request.Direction = TDataDirection::ddOut;
  else
    request.Direction = TDataDirection::ddNone;
  if (request.Direction != TDataDirection::ddNone) {
    request.Data = block.DataBuffer;
    request.DataLength = block.DataLength;
  }
  request.TimeoutSeconds = kPassThroughTimeoutSeconds;
  const bool sent = Env_.PassThrough->Execute(Handle_, request, osError);
  LastOSError_ = osError;
  // Success needs an accepted request, GOOD status, no host error and no driver error in the low
  // three bits. For example, driver status 0x08 with status 0 is still good.
  const bool good = sent && request.ScsiStatus == 0 && request.HostStatus == 0 &&
                    (request.DriverStatus & ~kDriverSenseFlag & 0x07) == 0;
  if (good) {
    block.Status = SS_COMP;
  } else {
    block.Status = SS_ERR;
    // Descriptor-format sense is rewritten in fixed format: everything above
    // reads ASC and ASCQ at bytes 12 and 13 of the block's sense area.
    const TSenseInfo sense =
        DecodeSense(request.Sense, std::min<size_t>(request.SenseLength, sizeof request.Sense));
    std::memset(block.Sense, 0, sizeof block.Sense);
    if (sense.Valid && sense.Descriptor) {
      uint8_t fixed[kFixedSenseLength];
      EncodeFixedSense(sense, fixed);
      std::memcpy(block.Sense, fixed, sizeof fixed);
    } else if (sent) {
      std::memcpy(block.Sense, request.Sense, sizeof block.Sense);
    }
    // A request the OS refused has no target status, and its host status is 0x11 only when the
    // errno says the device is gone.
    block.TargetStatus = sent ? request.ScsiStatus : 0;
    // A refused request on a vanished drive reads like an unanswered selection.
    const bool gone = osError == ENODEV || osError == ENXIO;
    block.HaStatus = sent ? AspiHostStatus(request.HostStatus) : (gone ? 0x11 : 0);
  }
  // With CloseAfterCommand set, every command opens and closes the drive, so other programs can
  // use it between commands.
  if (CloseAfterCommand) CloseHandle();
  return block.Status;
}

TCommandBlock TSCSIDevice::NewBlock(uint8_t flags, uint8_t cdbLength, uint8_t* buffer,
                                    uint32_t length) const {
  // The block starts zeroed with Event -1, so no eventfd is read unless the sender makes one.
  TCommandBlock block;
  std::memset(&block, 0, sizeof block);
  block.Flags = flags;
  block.CDBLength = cdbLength;
  block.DataBuffer = buffer;
  block.DataLength = length;
  block.Event = -1;
  return block;
}

uint8_t TSCSIDevice::SendOnce(TCommandBlock& block) {
  // A block sent again starts from a clean answer.
  block.Status = SS_PENDING;
  block.HaStatus = block.TargetStatus = 0;
  std::memset(block.Sense, 0, sizeof block.Sense);
  uint32_t result;
  if (UsePassThrough_) {
    result = SendPassThrough(block);
  } else {
    // Each ASPI command gets its own eventfd, closed once the block is final. Without a library
    // the block fails with SS_ERR.
    const int event = eventfd(0, EFD_CLOEXEC);
    block.Event = event;
    result = Aspi_ ? Aspi_->SendCommand(&block) : uint32_t{SS_ERR};
    if (!Aspi_) block.Status = SS_ERR;
    if (result == SS_PENDING) WaitAspi(block);
    if (event >= 0) ::close(event);
  }
  if (CommandLog_.IsOpen()) {
    using namespace std::chrono;
    const auto now = Env_.Clock();
    const auto sinceEpoch = now.time_since_epoch();
    // The log line carries only minutes, seconds and milliseconds of the clock. For example,
    // 125000456 ms since the epoch logs as 43:20.456.
    const auto ms = duration_cast<milliseconds>(sinceEpoch).count();
    TLogTime time;
    time.Millisecond = static_cast<int>(ms % 1000);
    time.Second = static_cast<int>((ms / 1000) % 60);
    time.Minute = static_cast<int>((ms / 60000) % 60);
    CommandLog_.WriteLine(
        FormatCommandLine(block, CommandNames()[block.CDB[0]], time, UsePassThrough_, LastOSError_));
  }
  // On the ASPI path this is the library's first answer, which may be SS_PENDING; block.Status
  // holds the final status.
  return static_cast<uint8_t>(result);
}

uint8_t TSCSIDevice::ExecuteCommand(TCommandBlock& block) {
  // Commands before InitializeDevices or a successful selection fail here without reaching any
  // drive.
  if (!Initialized_ || HaId_ == 0xFF || Target_ == 0xFF) {
    block.Status = SS_ERR;
    return SS_ERR;
  }
  block.HaId = HaId_;
  block.Target = Target_;
  block.Lun = Lun_;
  block.SenseLength = 24;
  block.Command = SC_EXEC_SCSI_CMD;
  // Some drives reject WRITE (10) addresses whose upper half is set.
  if (Write10Quirk_ && block.CDB[0] == 0x2A) block.CDB[2] = block.CDB[3] = 0;
  const uint32_t length = block.DataLength;  // a transport may leave the residual here
  uint32_t result = SendOnce(block);
  // A unit attention reports an event (medium changed, reset, settings
  // changed) and the drive did not run the command: it is sent once more.
  // Once only: a drive that answers every command so is failing, and the
  // caller sees its attention as the command's sense.
  bool mediumChanged = false;
  if (block.Status != SS_COMP && block.Status != SS_PENDING && block.TargetStatus == 0x02) {
    const TSenseInfo sense = DecodeSense(block.Sense, sizeof block.Sense);
    if (ClassifySense(sense) == TSenseAction::saResend) {
      mediumChanged = sense.Asc == 0x28;
      // The length is restored because a transport may have left the residual in DataLength after
      // the first try.
      block.DataLength = length;
      result = SendOnce(block);
    }
  }
  DeviceBusy_ = result != SS_PENDING && result != SS_COMP && block.TargetStatus == 0x08;
  const bool failed = block.Status != SS_COMP;
  DeviceGone_ = failed && (block.Status == SS_NO_DEVICE || block.HaStatus == 0x11 ||
                           (UsePassThrough_ && (LastOSError_ == ENODEV || LastOSError_ == ENXIO)));
  TimedOut_ = failed && !DeviceGone_ && block.HaStatus == 0x09;
  // Copies the block's sense area, starting 64 bytes into the block, into SenseData_ for callers.
  std::memcpy(SenseData_.data(), reinterpret_cast<const uint8_t*>(&block) + 64, SenseData_.size());
  // The code changes only when ASC is nonzero, so it keeps the last real error until ErrorCode
  // reads it. For example, ASC 0x3A, ASCQ 0x01 gives 0x3A01.
  if (SenseData_[12] != 0) LastSenseCode_ = static_cast<uint16_t>(SenseData_[12] << 8 | SenseData_[13]);
  // Skipped while ReadingCapabilities_ is set, so a change seen during that read does not start
  // another.
  if (mediumChanged && !ReadingCapabilities_) RefreshCapabilities();
  return block.Status;
}

void TSCSIDevice::RefreshCapabilities() {
  // Another medium may offer other speeds and write modes. The answer of
  // the command that saw the change stays what its caller reads.
  const auto sense = SenseData_;
  // ReadCapabilities sends commands of its own, which would overwrite these; they are saved and
  // put back afterwards.
  const uint16_t lastCode = LastSenseCode_;
  const bool busy = DeviceBusy_, gone = DeviceGone_, timedOut = TimedOut_;
  const int osError = LastOSError_;
  (void)ReadCapabilities();
  SenseData_ = sense;
  LastSenseCode_ = lastCode;
  DeviceBusy_ = busy;
  DeviceGone_ = gone;
  TimedOut_ = timedOut;
  LastOSError_ = osError;
}

// An engine error takes priority over the sense code. Whichever is returned is cleared, so a
// second call reports the other or 0.
uint32_t TSCSIDevice::ErrorCode(uint32_t& engineError) {
  if (engineError != 0) {
    const uint32_t code = engineError;
    engineError = 0;
    return code;
  }
  const uint32_t code = LastSenseCode_;
  LastSenseCode_ = 0;
  return code;
}

std::string TSCSIDevice::ErrorText(uint32_t code, const std::string& filePath) {
  switch (code) {
    case 0:
      return "Unknown/No Error!";
    case 1:
      return "Data not prepared ";
    case 2:
      return filePath.empty() ? "Error opening file" : "Error opening file \\" + filePath + "\\";
    case 3:
      return filePath.empty() ? "Error creating file" : "Error creating file \\" + filePath + "\\";
    case 4:
      return "Aborted by user";
    default:
      // Any other code is shown in decimal, e.g. 0x3A01 gives "Hardware Error 14849".
      return "Hardware Error " + std::to_string(code);
  }
}

std::string TSCSIDevice::ErrorString(uint32_t& engineError, const std::string& filePath) {
  return ErrorText(ErrorCode(engineError), filePath);
}

// Also runs from the destructor; it gives up an exclusive hold, so the next open is shared again.
void TSCSIDevice::CloseDevice() {
  CommandLog_.Close();
  CloseHandle();
  Exclusive_ = false;
}

}  // namespace norvane
