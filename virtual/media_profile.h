// Media templates: what each kind of disc is (MMC profile, capacity, how it is
// written) and the names that create one ("cd-r-80", "dvd+r-dl", "bd-re-25").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::virt {

enum class TMediumFamily { CD, DVD, BD };
enum class TAccess { ROM, Sequential, Random };

// MMC profile numbers.
namespace profile {
constexpr uint16_t kNone = 0x0000;
constexpr uint16_t kCdRom = 0x0008;
constexpr uint16_t kCdR = 0x0009;
constexpr uint16_t kCdRw = 0x000A;
constexpr uint16_t kDvdRom = 0x0010;
constexpr uint16_t kDvdR = 0x0011;
constexpr uint16_t kDvdRam = 0x0012;
constexpr uint16_t kDvdRwRestricted = 0x0013;
constexpr uint16_t kDvdRwSequential = 0x0014;
constexpr uint16_t kDvdPlusRw = 0x001A;
constexpr uint16_t kDvdPlusR = 0x001B;
constexpr uint16_t kDvdPlusRDl = 0x002B;
constexpr uint16_t kBdRom = 0x0040;
constexpr uint16_t kBdRSrm = 0x0041;
constexpr uint16_t kBdRe = 0x0043;
}  // namespace profile

struct TProfileInfo {
  uint16_t Profile;
  const char* Name;
  TMediumFamily Family;
  TAccess Access;
  bool Erasable;
  bool HasTestWrite;  // CD-R/RW, DVD-R/RW only
};

// Facts about a profile; nullptr for an unknown number.
const TProfileInfo* FindProfile(uint16_t profile);
// Every profile the recorder can hold, highest number first (the order of the
// profile list feature).
const std::vector<uint16_t>& SupportedProfiles();

struct TMediumTemplate {
  std::string Name;  // "cd-r-80"
  uint16_t Profile = 0;
  uint32_t Capacity = 0;              // blocks of 2048 bytes (CD: program area frames)
  std::vector<uint32_t> WriteSpeeds;  // kB/s, highest first
  bool HighSpeedCdRw = false;         // ATIP sub-type
  std::string MediaId;                // DVD+ media ID / BD disc manufacturer text
  bool BdReFormattedAtStart = false;
};

// Looks a template up by name; false when there is none.
bool FindTemplate(const std::string& name, TMediumTemplate& out);
std::vector<std::string> TemplateNames();

// Speeds: sectors per second at 1x and kB/s per 1x.
double SectorsPerSecondAt1x(TMediumFamily family);
double KilobytesPerSecondAt1x(TMediumFamily family);

// CD addressing helpers; `lba` may be negative (lead-in, pregap at -150).
struct TMsf {
  uint8_t M, S, F;
};
TMsf LbaToMsf(int32_t lba);
int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f);

}  // namespace norvane::virt
