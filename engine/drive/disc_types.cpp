/*
 * Translates between MMC profile numbers and the system's medium codes through one table searched
 * in both directions. It also turns medium codes and capability numbers into display names. The
 * names come from an array indexed by the medium code, so its order must follow the TDiscType
 * numbering.
 */
#include "engine/drive/disc_types.h"

namespace norvane {

namespace {
struct TProfileRow {
  uint16_t Profile;
  TDiscType Type;
};
// Each profile and each medium code appears in one row, so ProfileOfDiscType inverts
// DiscTypeFromProfile; a new row must keep both unique or the first match wins. Code 7 and dtNone
// have no row.
constexpr TProfileRow kProfiles[] = {
    {0x0008, dtCDROM},
    {0x0009, dtCDR},
    {0x000A, dtCDRW},
    {0x0010, dtDVDROM},
    {0x0011, dtDVDR},
    {0x0012, dtDVDRAM},
    {0x0013, dtDVDRWRestricted},
    {0x0014, dtDVDRWSequential},
    {0x001A, dtDVDPlusRW},
    {0x001B, dtDVDPlusR},
    {0x002B, dtDVDPlusRDL},
    {0x0040, dtBDROM},
    {0x0041, dtBDRSequential},
    {0x0042, dtBDRRandom},
    {0x0043, dtBDRE},
    {0x0050, dtHDDVDROM},
    {0x0051, dtHDDVDR},
    {0x0052, dtHDDVDRAM},
    {0x0020, dtDDCDROM},
    {0x0021, dtDDCDR},
    {0x0022, dtDDCDRW},
};
}  // namespace

TDiscType DiscTypeFromProfile(uint16_t profile) {
  for (const auto& row : kProfiles)
    if (row.Profile == profile) return row.Type;
  // Any profile not in the table, 0 included, becomes dtNone.
  return dtNone;
}

uint16_t ProfileOfDiscType(TDiscType type) {
  for (const auto& row : kProfiles)
    if (row.Type == type) return row.Profile;
  // dtNone and any code without a row, such as 7, give 0.
  return 0;
}

const char* DiscTypeName(uint8_t type) {
  // Entry n is the name of medium code n; entry 7 is reached only by a caller passing 7, since
  // DiscTypeFromProfile never yields it.
  static const char* const kNames[23] = {"none",
                                         "CD-ROM",
                                         "CD-R",
                                         "CD-RW",
                                         "DVD-ROM",
                                         "DVD-R",
                                         "DVD-RAM",
                                         "DVD-RW",
                                         "DVD-RW (restricted overwrite)",
                                         "DVD-RW (sequential)",
                                         "DVD+RW",
                                         "DVD+R",
                                         "DVD+R DL",
                                         "BD-ROM",
                                         "BD-R (sequential)",
                                         "BD-R (random)",
                                         "BD-RE",
                                         "HD DVD-ROM",
                                         "HD DVD-R",
                                         "HD DVD-RAM",
                                         "DDCD-ROM",
                                         "DDCD-R",
                                         "DDCD-RW"};
  // Codes 23 and above get "unknown"; unlike CapabilityName, this never returns nullptr.
  return type < 23 ? kNames[type] : "unknown";
}

// Lists the TDeviceCapability enumerators from 1 to 42 in ascending order; the command codes 72,
// 73 and 77 are left out because DeviceCapability acts on them instead of answering.
const uint8_t kReportedCapabilities[28] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 41, 42};

// Covers exactly the 28 codes of kReportedCapabilities; the command codes and gaps such as 15-20
// return nullptr, so callers must test the result before printing.
const char* CapabilityName(uint8_t code) {
  switch (code) {
    case dcReadCDR:
      return "ReadCDR";
    case dcReadCDRW:
      return "ReadCDRW";
    case dcReadDVDRAM:
      return "ReadDVDRAM";
    case dcReadDVDR:
      return "ReadDVDR";
    case dcReadDVDRW:
      return "ReadDVDRW";
    case dcReadDVDPLUSR:
      return "ReadDVDPLUSR";
    case dcReadDVDPLUSRW:
      return "ReadDVDPLUSRW";
    case dcReadDVDPLUSRDL:
      return "ReadDVDPLUSRDL";
    case dcReadHDDVDROM:
      return "ReadHDDVDROM";
    case dcReadHDDVDR:
      return "ReadHDDVDR";
    case dcReadHDDVDRAM:
      return "ReadHDDVDRAM";
    case dcReadBDROM:
      return "ReadBDROM";
    case dcReadBDR:
      return "ReadBDR";
    case dcReadBDRE:
      return "ReadBDRE";
    case dcWriteCDR:
      return "WriteCDR";
    case dcWriteCDRW:
      return "WriteCDRW";
    case dcWriteDVDRAM:
      return "WriteDVDRAM";
    case dcWriteDVDR:
      return "WriteDVDR";
    case dcWriteDVDRW:
      return "WriteDVDRW";
    case dcWriteDVDPLUSR:
      return "WriteDVDPLUSR";
    case dcWriteDVDPLUSRW:
      return "WriteDVDPLUSRW";
    case dcWriteDVDPLUSRDL:
      return "WriteDVDPLUSRDL";
    case dcWriteHDDVDR:
      return "WriteHDDVDR";
    case dcWriteHDDVDRAM:
      return "WriteHDDVDRAM";
    case dcWriteBDR:
      return "WriteBDR";
    case dcWriteBDRE:
      return "WriteBDRE";
    case dcWriteTest:
      return "WriteTest";
    case dcUnderrunProtection:
      return "UnderrunProtection";
    default:
      return nullptr;
  }
}

}  // namespace norvane
