// Medium codes and drive capability numbers that the whole system passes
// around (capacity display, write process, drive report).
#pragma once

#include <cstdint>

namespace norvane {

// Medium code from the drive's current profile. 7 is never produced but is
// still accepted where callers test for rewritable DVD media.
enum TDiscType : uint8_t {
  dtNone = 0,
  dtCDROM = 1,
  dtCDR = 2,
  dtCDRW = 3,
  dtDVDROM = 4,
  dtDVDR = 5,
  dtDVDRAM = 6,
  dtDVDRWRestricted = 8,
  dtDVDRWSequential = 9,
  dtDVDPlusRW = 10,
  dtDVDPlusR = 11,
  dtDVDPlusRDL = 12,
  dtBDROM = 13,
  dtBDRSequential = 14,
  dtBDRRandom = 15,
  dtBDRE = 16,
  dtHDDVDROM = 17,
  dtHDDVDR = 18,
  dtHDDVDRAM = 19,
  dtDDCDROM = 20,
  dtDDCDR = 21,
  dtDDCDRW = 22,
};

// The MMC profile number (GET CONFIGURATION bytes 6-7) as a medium code;
// profiles this system does not handle are dtNone.
TDiscType DiscTypeFromProfile(uint16_t profile);
// The profile that DiscTypeFromProfile maps to the code, 0 for dtNone.
uint16_t ProfileOfDiscType(TDiscType type);

// A short English name for displays and the command line ("DVD+R DL").
const char* DiscTypeName(uint8_t type);

inline bool IsCDMedia(uint8_t t) { return (t >= 1 && t <= 3) || (t >= 20 && t <= 22); }
inline bool IsDVDMedia(uint8_t t) { return t >= 4 && t <= 12; }
inline bool IsBDOrHDDVDMedia(uint8_t t) { return t >= 13 && t <= 19; }

// Whether an erase may be sent for the disc: one the drive calls erasable,
// or a DVD-RAM, offered for erasing even when the drive does not call it
// erasable. Every front end refuses the others before the drive is asked.
inline bool EraseAllowed(bool discIsErasable, int discType) { return discIsErasable || discType == dtDVDRAM; }

// Numbers DeviceCapability answers; the drive report prints the names.
enum TDeviceCapability : uint8_t {
  dcReadCDR = 1,
  dcReadCDRW = 2,
  dcReadDVDRAM = 3,
  dcReadDVDR = 4,
  dcReadDVDRW = 5,
  dcReadDVDPLUSR = 6,
  dcReadDVDPLUSRW = 7,
  dcReadDVDPLUSRDL = 8,
  dcReadHDDVDROM = 9,
  dcReadHDDVDR = 10,
  dcReadHDDVDRAM = 11,
  dcReadBDROM = 12,
  dcReadBDR = 13,
  dcReadBDRE = 14,
  dcWriteCDR = 21,
  dcWriteCDRW = 22,
  dcWriteDVDRAM = 23,
  dcWriteDVDR = 24,
  dcWriteDVDRW = 25,
  dcWriteDVDPLUSR = 26,
  dcWriteDVDPLUSRW = 27,
  dcWriteDVDPLUSRDL = 28,
  dcWriteHDDVDR = 29,
  dcWriteHDDVDRAM = 30,
  dcWriteBDR = 31,
  dcWriteBDRE = 32,
  dcWriteTest = 41,
  dcUnderrunProtection = 42,
  // Commands rather than questions.
  dcOpenCommandLog = 72,
  dcCloseCommandLog = 73,
  dcWrite10AddressQuirk = 77,
};

// "ReadCDR", "WriteDVDPLUSR", ...; nullptr for a number that names nothing.
const char* CapabilityName(uint8_t code);
// Every answering capability in report order (codes 1-14, 21-32, 41, 42).
extern const uint8_t kReportedCapabilities[28];

// Whether a drive that applied `applied` kB/s ignored the `requested` write
// speed. 0 and FFFFh ask for the fastest, and an applied 0 means the drive
// did not say; hosts and drives round a factor of 1x by a few kB/s, which
// does not count.
constexpr bool WriteSpeedDiffers(uint16_t requested, uint16_t applied) {
  if (requested == 0 || requested == 0xFFFF || applied == 0) return false;
  const int tolerance = requested / 50 > 8 ? requested / 50 : 8;
  const int difference = requested > applied ? requested - applied : applied - requested;
  return difference > tolerance;
}

}  // namespace norvane
