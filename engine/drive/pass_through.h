// The operating system's SCSI pass-through, as the device object needs it.
//
// A porter provides, per drive key (one character, 'C' + N for /dev/srN):
//   DriveType  - 5 for an optical drive, anything else otherwise;
//   Open/Close - a handle for read/write or read-only access, shared with
//                other programs, or read/write held for this program alone
//                (refused while mounted or held so by another); on failure
//                the OS error code;
//   Address    - host adapter (port), channel (path), target and unit;
//   Execute    - one command: CDB (up to 16 bytes), direction, buffer and
//                length, time-out in seconds, a 32-byte sense buffer. It
//                returns false when the OS refused the request (the drive is
//                gone, bad arguments) and leaves the OS error code; otherwise
//                the SCSI status, host and driver status and the sense bytes
//                the drive sent.
// Linux implements it on SG_IO (sg_io_pass_through.cpp); tests replace it
// with a scripted drive (scripted_transport.h).
#pragma once

#include <cstdint>
#include <string>

namespace norvane {

inline constexpr unsigned kDriveTypeCDROM = 5;
inline constexpr unsigned kDriveTypeNoRootDir = 1;

enum class TOpenAccess { oaReadWrite, oaReadOnly, oaReadWriteExclusive };
enum class TDataDirection { ddNone, ddIn, ddOut };

struct TScsiAddress {
  uint8_t Port = 0;
  uint8_t Path = 0;
  uint8_t Target = 0;
  uint8_t Lun = 0;
};

struct TPassThroughRequest {
  uint8_t Cdb[16] = {};
  uint8_t CdbLength = 0;
  TDataDirection Direction = TDataDirection::ddNone;
  uint8_t* Data = nullptr;
  uint32_t DataLength = 0;
  uint32_t TimeoutSeconds = 0;
  // Filled by Execute.
  uint8_t ScsiStatus = 0;
  uint8_t HostStatus = 0;    // Linux DID_* code
  uint8_t DriverStatus = 0;  // Linux DRIVER_* code
  int32_t Residual = 0;
  uint8_t Sense[32] = {};
  uint8_t SenseLength = 0;  // bytes the drive wrote
};

class TPassThroughPlatform {
 public:
  virtual ~TPassThroughPlatform() = default;
  virtual unsigned DriveType(char letter) = 0;
  // The device node a person recognises ("/dev/sr0"), empty when none.
  virtual std::string DeviceNode(char letter) = 0;
  // Returns a handle >= 0, or -1 with osError set.
  virtual int Open(char letter, TOpenAccess access, int& osError) = 0;
  virtual void Close(int handle) = 0;
  virtual bool Address(int handle, TScsiAddress& address) = 0;
  virtual bool Execute(int handle, TPassThroughRequest& request, int& osError) = 0;
  // Why a drive cannot be opened, in plain words ("" when it can).
  virtual std::string ExplainOpenFailure(char letter, int osError) = 0;
};

}  // namespace norvane
