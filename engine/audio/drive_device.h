// The audio engine's device class. It reaches drives through the ASPI-style
// call interface only: an external library (the virtual recorder ships as
// one), or the built-in emulation over SG_IO ("ZIZIRA32"). It shares the
// drive layer's transports, command names and status/sense texts, but has
// its own command blocks, time-outs, disc-kind answer, waiting and
// drive-model quirks.
//
// Operations return Booleans and never throw; after a failure the last
// error text, the sense copy and the busy flag say why. The writer thread
// holds DeviceLock() around its command sequences.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/cd_text.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/pass_through.h"
#include "platform/aspi_interface.h"

namespace norvane::audio {

class TAspiEmulation;

// What the device class talks to; tests replace each part.
struct TAudioDriveEnvironment {
  std::shared_ptr<TPassThroughPlatform> PassThrough;  // for the emulation
  TAspiLoader AspiLoader;                             // for external libraries
  std::function<void(std::chrono::milliseconds)> Sleep;  // every wait of the engine
};
TAudioDriveEnvironment DefaultAudioDriveEnvironment();

enum TDiscKind : uint8_t {
  dkUnknown = 0,
  dkCDROM = 1,
  dkCDR = 2,
  dkCDRW = 3,
  dkDVDROM = 4,
  dkDVDR = 5,
  dkDVDRAM = 6,
  dkDVDRWOther = 7,
  dkDVDRWRestricted = 8,
  dkDVDRWSequential = 9,
  dkDVDPlusRW = 10,
  dkDVDPlusR = 11,
  dkDVDPlusRDL = 12,
  dkDDCDROM = 13,
  dkDDCDR = 14,
  dkDDCDRW = 15,
};
const char* DiscKindName(uint8_t kind);
uint8_t DiscKindOfProfile(uint16_t profile);

enum class TDebugLevel : int { dlProcess = 1, dlTransport = 2, dlCommand = 3, dlDisc = 4 };
using TDebugMessageEvent = std::function<void(const std::string& text, int level)>;

inline constexpr uint32_t kMinimumTimeoutMs = 10000;

struct TDriveQuirks {
  bool SlowReady = false;          // waits 1.5 s steps with TEST UNIT READY first
  bool WriteParamsBit5 = false;    // page 05h byte 2 bit 5
  bool ForceUnderrunProtection = false;
  bool CloseWithoutImmediate = false;
};
// From the INQUIRY vendor (8) and product (16) fields as the drive sent them.
TDriveQuirks QuirksOf(const std::string& vendor, const std::string& product);

class TSCSIDevice {
 public:
  explicit TSCSIDevice(TAudioDriveEnvironment environment = DefaultAudioDriveEnvironment());
  virtual ~TSCSIDevice();
  TSCSIDevice(const TSCSIDevice&) = delete;
  TSCSIDevice& operator=(const TSCSIDevice&) = delete;

  // --- Transport and device list ------------------------------------------
  // With preferInternal and a drive found by pass-through, the emulation;
  // otherwise `library` (or the default library), falling back to the
  // emulation when no library loads.
  [[nodiscard]] bool InitializeDevices(bool preferInternal, const std::string& library);
  const std::vector<std::string>& Devices() const { return devices_; }
  std::string TransportName() const { return transportName_; }
  bool UsesEmulation() const { return emulation_ != nullptr; }
  // Selects a drive by its device text ("H:T:L,X: VENDOR..."): false when
  // the text is malformed or the device is not a CD/DVD drive.
  [[nodiscard]] bool SelectDevice(const std::string& deviceText);
  // For a job that writes: holds the selected drive for this program alone
  // while the transport lasts (the pass-through emulation; a library
  // cannot). False with `why` in plain words when the disc is mounted or
  // another program holds the drive.
  [[nodiscard]] bool HoldDeviceExclusively(std::string& why);
  // Ends that hold once the job is over.
  void ReleaseDeviceExclusively();
  const std::string& Device() const { return deviceText_; }
  const std::string& DriveName() const { return driveName_; }
  bool DeviceSelected() const { return haId_ != 254; }
  const TDriveQuirks& Quirks() const { return quirks_; }

  // --- Command execution ---------------------------------------------------
  // Sends one command block to the selected drive and waits at most the
  // time-out (never under 10 s). Returns the block status.
  uint8_t Execute(TCommandBlock& block, uint32_t timeoutMs);
  const std::string& LastErrorText() const { return lastError_; }
  const std::array<uint8_t, 32>& LastSense() const { return lastSense_; }
  uint8_t Asc() const { return lastSense_[12]; }
  uint8_t Ascq() const { return lastSense_[13]; }
  bool Busy() const { return busy_; }

  // --- Operations ----------------------------------------------------------
  [[nodiscard]] bool TestUnitReady(uint32_t timeoutMs);
  [[nodiscard]] bool RezeroUnit();
  [[nodiscard]] bool RequestSense(uint8_t* buffer, uint8_t length);
  [[nodiscard]] bool Inquiry(uint8_t* buffer128);
  [[nodiscard]] bool LoadMedium();
  [[nodiscard]] bool EjectMedium();
  [[nodiscard]] bool PreventMediumRemoval(bool allow);
  [[nodiscard]] bool Write10(uint32_t lba, uint16_t count, uint32_t length, const uint8_t* buffer);
  [[nodiscard]] bool SynchronizeCache(bool immediate, uint32_t timeoutMs);
  [[nodiscard]] bool ReadTOC(uint8_t format, uint8_t* buffer, bool msf, uint8_t number, uint8_t length);
  // The disc's CD-Text (READ TOC format 5); false when the drive gives none.
  [[nodiscard]] bool ReadCdText(TCdText& text);
  // The catalogue number (13 digits) and a track's ISRC from READ
  // SUB-CHANNEL; empty when the disc carries none.
  [[nodiscard]] bool ReadMcn(std::string& mcn);
  [[nodiscard]] bool ReadIsrc(uint8_t track, std::string& isrc);
  [[nodiscard]] bool GetConfiguration(uint8_t type, uint8_t feature, uint8_t length, uint8_t* buffer);
  [[nodiscard]] bool ReadDiscInformation(uint8_t* buffer, uint8_t length);
  [[nodiscard]] bool ReadTrackInformation(uint8_t track);
  [[nodiscard]] bool SendOPCInformation();
  [[nodiscard]] bool ModeSelect10(uint8_t* buffer, uint8_t length);
  [[nodiscard]] bool ModeSense10(uint8_t page, uint8_t* buffer, bool defaults, uint16_t length);
  [[nodiscard]] bool CloseTrackOrSession(bool track, bool immediate, bool finalize);
  [[nodiscard]] bool ReadBufferCapacity();
  [[nodiscard]] bool SendCueSheet(const uint8_t* buffer, uint16_t length);
  [[nodiscard]] bool SetCDSpeed(uint16_t readSpeed, uint16_t writeSpeed);

  // The 40 bytes of the last READ TRACK INFORMATION reply.
  const std::array<uint8_t, 40>& TrackInformation() const { return trackInfo_; }

  // --- Composite operations -------------------------------------------------
  [[nodiscard]] bool ReadCapabilities();
  uint16_t DeviceWriteSpeed();
  uint8_t GetDiscKind();
  bool DiscIsErasable();
  [[nodiscard]] bool SetDataWriteParameters(bool test, bool burnProof, uint8_t discType, bool keepOpen);
  [[nodiscard]] bool WaitUntilReady(int32_t budgetMs, int32_t stepMs);
  // Underrun protection reported by the drive (page 2Ah) or known by model.
  bool UnderrunProtectionSupported() const { return bufSupported_ || quirks_.ForceUnderrunProtection; }
  bool TestWriteSupported() const { return testWriteSupported_; }

  // --- Published properties -------------------------------------------------
  uint16_t DeviceMaxWriteSpeed() const { return maxWriteSpeed_; }
  uint16_t DeviceMaxReadSpeed() const { return maxReadSpeed_; }
  uint32_t DeviceBufferSize() const { return bufferSize_.load(); }
  uint32_t DeviceFreeBufferSize() const { return freeBufferSize_.load(); }
  bool DoDebug = false;
  // Every command gets a debug line (off: only the first failure that matters).
  bool DebugEveryCommand = false;
  TDebugMessageEvent OnDebugMessage;
  std::function<void()> OnDeviceChange;

  std::recursive_mutex& DeviceLock() { return deviceLock_; }
  void Sleep(int32_t ms) const;

 protected:
  void Debug(const std::string& text, int level) const;
  // Closes the emulation's drive handles (after a write).
  void ReopenTransport();
  uint8_t LastDiscKind() const { return lastDiscKind_; }

 private:
  bool Run(uint8_t flags, std::initializer_list<std::pair<int, uint8_t>> cdb, uint8_t cdbLength, void* buffer,
           uint32_t length, uint32_t timeoutMs, bool acceptPending = false);
  void DebugCommandLine(const TCommandBlock& block);
  uint8_t ExecuteOnce(TCommandBlock& block, uint32_t timeoutMs);
  bool ReadCapabilitiesOnce();
  void ResetAddress();

  TAudioDriveEnvironment env_;
  std::unique_ptr<TAspiLibrary> library_;
  TAspiEmulation* emulation_ = nullptr;  // library_ when it is the emulation
  std::string transportName_;
  std::vector<std::string> devices_;

  uint8_t haId_ = 254, target_ = 254, lun_ = 254;
  std::string deviceText_;
  std::string driveName_;
  TDriveQuirks quirks_;

  std::string lastError_;
  std::array<uint8_t, 32> lastSense_{};
  bool busy_ = false;
  bool readingCapabilities_ = false;  // a medium change re-reads them, once
  bool firstFailureReported_ = false;
  alignas(8) std::array<uint8_t, 40> trackInfo_{};

  uint16_t maxWriteSpeed_ = 0;
  uint16_t maxReadSpeed_ = 0;
  uint16_t currentWriteSpeed_ = 0;
  bool bufSupported_ = false;
  bool testWriteSupported_ = false;
  bool writesDvdRam_ = false;
  std::atomic<uint32_t> bufferSize_{0};
  std::atomic<uint32_t> freeBufferSize_{0};
  uint8_t lastDiscKind_ = 0;

  std::recursive_mutex deviceLock_;
  int eventFd_ = -1;
};

}  // namespace norvane::audio
