// Sense data as a value: drives answer in fixed format (70h/71h) or, behind
// some bridges, in descriptor format (72h/73h). Both decode into TSenseInfo
// once, and the decision whether to wait, retry or give up is made in one
// place (ClassifySense) instead of at every caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane {

enum TSenseKey : uint8_t {
  skNoSense = 0x0,
  skRecoveredError = 0x1,
  skNotReady = 0x2,
  skMediumError = 0x3,
  skHardwareError = 0x4,
  skIllegalRequest = 0x5,
  skUnitAttention = 0x6,
  skDataProtect = 0x7,
  skBlankCheck = 0x8,
  skAbortedCommand = 0xB,
  skVolumeOverflow = 0xD,
  skMiscompare = 0xE,
};

struct TSenseInfo {
  bool Valid = false;        // a response code 70h-73h was found
  bool Descriptor = false;   // 72h/73h
  bool Deferred = false;     // 71h/73h: belongs to an earlier (immediate) command
  uint8_t ResponseCode = 0;  // byte 0 without the VALID bit
  uint8_t Key = 0;
  uint8_t Asc = 0;
  uint8_t Ascq = 0;
  bool InformationValid = false;
  uint64_t Information = 0;
  // Sense-key specific bytes with SKSV set: progress of a format, blank or
  // close (0-65535) on NOT READY, otherwise the field pointer.
  bool SpecificValid = false;
  uint16_t Specific = 0;
  bool Filemark = false;
  bool EndOfMedium = false;
  bool IllegalLength = false;

  uint16_t Code() const { return static_cast<uint16_t>(Asc << 8 | Ascq); }
};

// Reads at most `length` bytes, and no byte beyond the sense's own
// additional length. Anything that is not sense data gives Valid == false.
TSenseInfo DecodeSense(const uint8_t* sense, size_t length);

// Fixed-format image (18 bytes) of a decoded sense, so that everything that
// reads the ASPI block's sense area by offset (ASC at 12, ASCQ at 13) sees
// the same bytes whichever format the drive used.
constexpr size_t kFixedSenseLength = 18;
void EncodeFixedSense(const TSenseInfo& info, uint8_t (&out)[kFixedSenseLength]);

enum class TSenseAction {
  saGoOn,   // nothing wrong (no sense, recovered error)
  saRetry,   // the drive is busy becoming ready, formatting, closing or writing back: ask again later
  saResend,  // unit attention: the drive reports an event and did not run the command; send it again now
  saFail,
};
TSenseAction ClassifySense(const TSenseInfo& info);

}  // namespace norvane
