// TSCSIDevice: the data engine's door to one optical drive. It finds the
// machine's drives, sends 96-byte command blocks through the SG_IO
// pass-through or an ASPI-style library, keeps the sense of the last command
// and builds the MMC commands and the drive and disc questions on top.
//
// Engine operations return Booleans and never throw; the cause of a failure
// is read afterwards (SenseData, LastSenseCode, DeviceBusy, ErrorCode).
// One thread at a time uses an object; commands block the calling thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/drive/aspi_library.h"
#include "engine/drive/command_log.h"
#include "engine/drive/disc_types.h"
#include "engine/drive/drive_replies.h"
#include "engine/drive/pass_through.h"
#include "platform/aspi_interface.h"

namespace norvane {

#pragma pack(push, 1)
struct TDeviceEntry {
  char DriveLetter;   // 'C'..'Z', or '?'
  uint8_t DriveType;  // 5 = optical
  uint8_t HaId;
  uint8_t Target;
  uint8_t Lun;
  char Description[128];  // "H:T:L,X: VENDOR PRODUCT REV " and the device node
};
#pragma pack(pop)
static_assert(sizeof(TDeviceEntry) == 133);

// A drive node the pass-through enumeration saw but could not open.
struct TUnopenableDrive {
  char Letter;
  std::string Node;
  int OSError;
  std::string Explanation;
};

// Everything outside the process the device object talks to; tests replace
// each part.
struct TDriveEnvironment {
  std::shared_ptr<TPassThroughPlatform> PassThrough;
  TAspiLoader AspiLoader;
  std::function<std::chrono::system_clock::time_point()> Clock;  // UTC wall clock
  std::string CommandLogPath;                                    // where DeviceCapability(72) opens the log
};
TDriveEnvironment DefaultDriveEnvironment();
// ~/.cache/Norvane/ravod.elg (XDG_CACHE_HOME honoured); beside the program
// in portable mode (a file "norvane-portable" next to the binary).
std::string DefaultCommandLogPath();

inline constexpr uint32_t kDataBufferSize = 131072;
inline constexpr uint32_t kPassThroughTimeoutSeconds = 12000;

class TSCSIDevice {
 public:
  TSCSIDevice();
  explicit TSCSIDevice(TDriveEnvironment environment);
  TSCSIDevice(const TSCSIDevice&) = delete;
  TSCSIDevice& operator=(const TSCSIDevice&) = delete;
  ~TSCSIDevice();

  // --- Device list and transports ----------------------------------------
  [[nodiscard]] bool InitializeDevices(bool useASPI, const std::string& aspiLibrary,
                                       const std::string& logFile);
  uint8_t DeviceCount() const { return DeviceCount_; }
  std::string DeviceName(uint8_t index) const;
  const TDeviceEntry* Device(uint8_t index) const {
    return index < DeviceCount_ ? &Devices_[index] : nullptr;
  }
  [[nodiscard]] bool SelectDevice(uint8_t index);
  // SelectDevice for a job that writes: the drive is held for this program
  // alone (HoldExclusively) before the first command goes to it. False with
  // `why` set when it cannot be held; `why` empty when it does not answer.
  [[nodiscard]] bool SelectDeviceExclusively(uint8_t index, std::string& why);
  [[nodiscard]] bool SelectDriveLetter(char letter);
  // The letter whose pass-through address equals (haId, target, lun); 81h when none.
  char FindDriveLetter(uint8_t haId, uint8_t target, uint8_t lun);
  uint8_t SendPassThrough(TCommandBlock& block);
  void CloseDevice();
  // Holds the selected drive for this program alone until another drive is
  // selected or the device is closed, so that an automounter, a second
  // burner or another copy of us cannot send commands while a job writes.
  // Only the pass-through can be held; with the library this does nothing
  // and succeeds. On failure (mounted, held by another program) `why` says
  // so in plain words and the drive was not touched.
  [[nodiscard]] bool HoldExclusively(std::string& why);
  bool HeldExclusively() const { return Exclusive_; }

  bool Initialized() const { return Initialized_; }
  bool UsePassThrough() const { return UsePassThrough_; }
  // Drive nodes the pass-through saw but could not open. When there are
  // such nodes and none that opens, InitializeDevices does not fall back to
  // the library: a program that names no library must not quietly work on
  // another drive than the one the user has.
  const std::vector<TUnopenableDrive>& UnopenableDrives() const { return Unopenable_; }
  // The loaded library's version text and path (ASPI transport).
  std::string LibraryVersion() const { return Aspi_ ? Aspi_->Version() : ""; }
  std::string LibraryPath() const { return Aspi_ ? Aspi_->Path() : ""; }
  // Why the library transport could not start, empty when it did or was not tried.
  const std::string& LibraryError() const { return LibraryError_; }

  // Current selection.
  uint8_t SelectedIndex() const { return SelectedIndex_; }
  char DriveLetter() const { return Letter_; }
  uint8_t HaId() const { return HaId_; }
  uint8_t Target() const { return Target_; }
  uint8_t Lun() const { return Lun_; }
  const char* Vendor() const { return Vendor_; }
  const char* Product() const { return Product_; }
  std::string DeviceNode() const;

  // --- Command execution ---------------------------------------------------
  uint8_t ExecuteCommand(TCommandBlock& block);
  const std::array<uint8_t, 32>& SenseData() const { return SenseData_; }
  uint16_t LastSenseCode() const { return LastSenseCode_; }
  bool DeviceBusy() const { return DeviceBusy_; }
  int LastOSError() const { return LastOSError_; }
  // The last command found no drive: the device node is gone (ENODEV,
  // ENXIO), the host reports no connection, or the library has no device
  // at the address. Such a drive does not come back by retrying.
  bool DeviceGone() const { return DeviceGone_; }
  // The last command ran out of time in the transport; the drive was reset
  // and its sense says nothing about this command.
  bool TimedOut() const { return TimedOut_; }
  // The data burner's EngineError when not 0 (cleared), else LastSenseCode (cleared).
  uint32_t ErrorCode(uint32_t& engineError);
  uint32_t ErrorCode() {
    uint32_t none = 0;
    return ErrorCode(none);
  }
  // The text of ErrorCode (consuming it the same way); `filePath` names the
  // file of engine errors 2 and 3.
  std::string ErrorString(uint32_t& engineError, const std::string& filePath = "");
  static std::string ErrorText(uint32_t code, const std::string& filePath);
  TCommandLog& CommandLog() { return CommandLog_; }

  bool CloseAfterCommand = false;
  bool BurnProof = true;
  bool TestWrite = false;
  bool FinalizeDisc = false;
  // The owner's completion target (kept across InitializeDevices).
  void* OwnerWindow = nullptr;

  uint8_t* DataBuffer() { return DataBuffer_.get(); }

  // --- MMC commands --------------------------------------------------------
  [[nodiscard]] bool TestUnitReady();
  [[nodiscard]] bool RezeroUnit();
  [[nodiscard]] bool FormatUnit(uint8_t cdb1, const uint8_t* list, uint16_t length);
  [[nodiscard]] bool Inquiry(uint8_t* buffer);
  [[nodiscard]] bool LoadMedium(bool immediate);
  [[nodiscard]] bool EjectMedium(bool immediate);
  [[nodiscard]] bool AllowMediumRemoval();
  // Locks the tray for a write: the eject button does nothing until
  // AllowMediumRemoval, or until the last handle on the drive is closed
  // (the kernel unlocks it then, so a crashed program leaves no locked tray).
  [[nodiscard]] bool PreventMediumRemoval();
  [[nodiscard]] bool ReadFormatCapacities(uint8_t* buffer);
  [[nodiscard]] bool Read10(uint32_t lba, uint16_t count, uint8_t* buffer);
  [[nodiscard]] bool Write10(uint32_t lba, uint16_t count, uint32_t bytes, uint8_t* buffer);
  [[nodiscard]] bool SynchronizeCache(bool immediate);
  [[nodiscard]] bool ReadTOC(uint8_t format, uint8_t number, bool msf, uint8_t* buffer, uint16_t length);
  // Q sub-channel data (SubQ set): `format` 1 current position, 2 catalogue
  // number, 3 ISRC of `track`.
  [[nodiscard]] bool ReadSubChannel(uint8_t format, uint8_t track, uint8_t* buffer, uint16_t length);
  [[nodiscard]] bool GetConfiguration(uint16_t feature, uint8_t* buffer, uint16_t length);
  [[nodiscard]] bool ReadDiscInformation(uint8_t* buffer, uint16_t length);
  // Into DiscInfo (the first 64 bytes of the reply are kept).
  [[nodiscard]] bool ReadDiscInformation(uint16_t length);
  [[nodiscard]] bool ReadTrackInformation(uint8_t track);
  [[nodiscard]] bool ReserveTrack(uint32_t blocks);
  [[nodiscard]] bool ModeSelect10(uint8_t* buffer, uint16_t length);
  [[nodiscard]] bool ModeSense10(uint8_t* buffer, uint16_t length, uint8_t page, bool defaults);
  [[nodiscard]] bool CloseTrackSession(bool immediate, uint8_t function, uint8_t number);
  [[nodiscard]] bool CloseTrackOrSession(bool track, bool immediate, uint8_t number);
  [[nodiscard]] bool ReadBufferCapacity();
  [[nodiscard]] bool BlankDisc(bool quick);
  [[nodiscard]] bool SetStreaming(uint8_t* buffer, uint16_t length);
  [[nodiscard]] bool SetCDSpeed(uint16_t readSpeed, uint16_t writeSpeed);
  [[nodiscard]] bool SendDVDStructure(uint8_t format, uint8_t* buffer, uint16_t length);

  [[nodiscard]] bool SetDeviceSpeed(uint16_t readSpeed, uint16_t writeSpeed);
  [[nodiscard]] bool FlushCache() { return SynchronizeCache(true); }
  [[nodiscard]] bool SetWriteParameters(bool testWrite, bool burnProof, bool keepOpen, uint8_t discType);
  // The write parameters page read back: whether the drive kept the test
  // write bit. Drives that cannot simulate on the medium drop it and burn.
  [[nodiscard]] bool TestWriteAccepted();
  [[nodiscard]] bool SetStreamingPerformance(uint32_t endLba, uint32_t readSize, uint32_t writeSize,
                                             uint32_t readTime, uint32_t writeTime);
  [[nodiscard]] bool SendTimeStamp();

  const std::array<uint8_t, 64>& DiscInfo() const { return DiscInfo_; }
  TTrackInfo& TrackInfo() { return TrackInfo_; }
  const uint8_t* WriteParametersPage() const { return WritePage_; }
  uint16_t StoredReadSpeed() const { return StoredReadSpeed_; }
  uint16_t StoredWriteSpeed() const { return StoredWriteSpeed_; }
  // The write process empties the buffer figures when it starts and closes.
  void ClearBufferState() { BufferLength_ = BlankLength_ = 0; }

  // --- Drive and disc information ------------------------------------------
  uint8_t DiscType();
  [[nodiscard]] bool ReadCapabilities();
  bool DeviceCapability(uint8_t code);
  bool DeviceIsWriter() const { return (CapabilityPage_[3]) != 0; }
  bool DiscIsErasable();
  bool DiscIsWritable();
  uint32_t DiscFreeBlocks();
  uint32_t DiscTotalBlocks();
  uint32_t DiscFormatCapacity();
  uint32_t ISOVolumeSize();
  uint8_t SessionCount();
  uint8_t LastTrackNumber();
  uint16_t DeviceMaxReadSpeed();
  uint16_t DeviceMaxWriteSpeed();
  uint16_t DeviceReadSpeed();
  uint16_t DeviceWriteSpeed();
  uint16_t MaxWriteSpeed();
  // The write speed the drive has applied (kB/s): real drives round a
  // requested speed to what the medium allows. One MODE SENSE of page 2Ah,
  // light enough to ask while writing; 0 when the drive does not say.
  uint16_t AppliedWriteSpeed();
  uint32_t DeviceBufferSize() const { return BufferLength_; }
  uint32_t DeviceUsedBufferSize() const;
  uint16_t BufferSizeKB() const { return BufferSizeKB_; }
  const uint8_t* CapabilityPage() const { return CapabilityPage_; }

  void ResetTransferStats();
  void AddTransferSample(int64_t bytes, int64_t ticks);
  uint32_t AverageTransferRate() const;

 private:
  void ResetState();
  bool Select(uint8_t index, bool exclusive, std::string& why);
  bool OpenCurrent(int& osError);
  void CloseHandle();
  void EnumeratePassThrough();
  bool EnumerateAspi(const std::string& library);
  void BuildDescription(TDeviceEntry& entry, const TInquiryIdentity& id, bool known) const;
  uint32_t WaitAspi(TCommandBlock& block);
  TCommandBlock NewBlock(uint8_t flags, uint8_t cdbLength, uint8_t* buffer, uint32_t length) const;
  uint8_t SendOnce(TCommandBlock& block);
  void RefreshCapabilities();
  bool ReadCapabilitiesInto(uint8_t* reply);  // 128 bytes
  bool Run(TCommandBlock& block, bool acceptPending);

  TDriveEnvironment Env_;
  std::unique_ptr<TAspiLibrary> Aspi_;
  std::string LibraryError_;
  int Handle_ = -1;
  bool Exclusive_ = false;
  struct TFree {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, TFree> DataBuffer_;

  std::array<TDeviceEntry, 26> Devices_{};
  uint8_t DeviceCount_ = 0;
  std::vector<TUnopenableDrive> Unopenable_;
  std::array<std::string, 26> Nodes_;

  uint8_t SelectedIndex_ = 0xFF;
  char Letter_ = '?';
  uint8_t DriveType_ = 0xFF;
  uint8_t HaId_ = 0xFF;
  uint8_t Target_ = 0xFF;
  uint8_t Lun_ = 0xFF;
  char Vendor_[9] = {};
  char Product_[17] = {};
  std::string Node_;

  bool Initialized_ = false;
  bool UsePassThrough_ = false;
  int LastOSError_ = 0;
  std::array<uint8_t, 32> SenseData_{};
  uint16_t LastSenseCode_ = 0;
  bool DeviceBusy_ = false;
  bool DeviceGone_ = false;
  bool TimedOut_ = false;
  TCommandLog CommandLog_;
  bool Write10Quirk_ = false;
  bool ReadingCapabilities_ = false;

  std::array<uint8_t, 64> DiscInfo_{};
  TTrackInfo TrackInfo_{};
  // The progress display reads the buffer figures and the transfer samples
  // from another thread while the writer updates them.
  std::atomic<uint32_t> BufferLength_ = 0;
  std::atomic<uint32_t> BlankLength_ = 0;
  uint16_t StoredReadSpeed_ = 0;
  uint16_t StoredWriteSpeed_ = 0;
  uint8_t WritePage_[72] = {};

  uint8_t CapabilityPage_[64] = {};
  std::array<bool, 64> Capabilities_{};
  uint16_t DefaultMaxReadSpeed_ = 0;
  uint16_t DefaultMaxWriteSpeed_ = 0;
  uint16_t MaxReadSpeed_ = 0;
  uint16_t CurrentReadSpeed_ = 0;
  uint16_t MaxWriteSpeed_ = 0;
  uint16_t CurrentWriteSpeed_ = 0;
  uint16_t BufferSizeKB_ = 0;

  struct TTransferSample {
    std::atomic<int64_t> Bytes = 0;
    std::atomic<int64_t> Ticks = 0;
  };
  std::array<TTransferSample, 64> Samples_;
  int SampleIndex_ = 0;
  double TickMs_ = 0;
};

// A drive that was just loaded or reset reports that once (unit attention)
// and may still be becoming ready; the Linux sr driver hides both from its
// users, the library transport does not. Sends TEST UNIT READY until neither
// is reported, at most `tries` times, 50 ms apart; true when the drive is ready.
bool WaitOutAttention(TSCSIDevice& device, int tries = 40);

}  // namespace norvane
