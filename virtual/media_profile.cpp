/*
 * Holds the fixed tables behind media templates and profile lookups, plus CD address conversions.
 * kProfiles gives the facts for each MMC profile number. kTemplates binds each creatable disc name
 * to a profile, a capacity in blocks and one of the shared write-speed lists, which FindTemplate
 * copies into a TMediumTemplate. The two speed helpers give per-family 1x rates in sectors and in
 * kB/s; dividing a kB/s figure by the second and multiplying by the first yields a sector rate.
 */
#include "virtual/media_profile.h"

#include <algorithm>
#include <tuple>

namespace norvane::virt {

namespace {

const TProfileInfo kProfiles[] = {
    {profile::kCdRom, "CD-ROM", TMediumFamily::CD, TAccess::ROM, false, false},
    {profile::kCdR, "CD-R", TMediumFamily::CD, TAccess::Sequential, false, true},
    {profile::kCdRw, "CD-RW", TMediumFamily::CD, TAccess::Sequential, true, true},
    {profile::kDvdRom, "DVD-ROM", TMediumFamily::DVD, TAccess::ROM, false, false},
    {profile::kDvdR, "DVD-R", TMediumFamily::DVD, TAccess::Sequential, false, true},
    {profile::kDvdRam, "DVD-RAM", TMediumFamily::DVD, TAccess::Random, true, false},
    {profile::kDvdRwRestricted, "DVD-RW restricted overwrite", TMediumFamily::DVD, TAccess::Random, true,
     true},
    {profile::kDvdRwSequential, "DVD-RW sequential", TMediumFamily::DVD, TAccess::Sequential, true, true},
    {profile::kDvdPlusRw, "DVD+RW", TMediumFamily::DVD, TAccess::Random, true, false},
    {profile::kDvdPlusR, "DVD+R", TMediumFamily::DVD, TAccess::Sequential, false, false},
    {profile::kDvdPlusRDl, "DVD+R DL", TMediumFamily::DVD, TAccess::Sequential, false, false},
    {profile::kBdRom, "BD-ROM", TMediumFamily::BD, TAccess::ROM, false, false},
    {profile::kBdRSrm, "BD-R", TMediumFamily::BD, TAccess::Sequential, false, false},
    {profile::kBdRe, "BD-RE", TMediumFamily::BD, TAccess::Random, true, false},
};

// Write speeds in kB/s. CD drives report 176 kB/s per x.
const std::vector<uint32_t> kCdSpeeds = {8467, 7056, 5645, 4234, 2822, 1764, 706};
const std::vector<uint32_t> kCdRwSpeeds = {4234, 2822, 1764, 706};
const std::vector<uint32_t> kDvdSpeeds = {22160, 16620, 11080, 5540, 2770};
const std::vector<uint32_t> kDvdRwSpeeds = {8310, 5540, 2770};
const std::vector<uint32_t> kDvdDlSpeeds = {11080, 5540, 3324};
const std::vector<uint32_t> kBdSpeeds = {53946, 35964, 17982, 8991};
const std::vector<uint32_t> kBdReSpeeds = {8991, 4495};

struct TTemplateRow {
  const char* Name;
  uint16_t Profile;
  uint32_t Capacity;
  // Points into one of the speed lists above, which live for the whole program and are shared by
  // several rows.
  const std::vector<uint32_t>* Speeds;
  bool HighSpeed;
  const char* MediaId;
};

const TTemplateRow kTemplates[] = {
    {"cd-r-80", profile::kCdR, 359849, &kCdSpeeds, false, ""},
    {"cd-r-74", profile::kCdR, 333000, &kCdSpeeds, false, ""},
    {"cd-rw", profile::kCdRw, 359849, &kCdRwSpeeds, false, ""},
    {"cd-rw-hs", profile::kCdRw, 359849, &kCdRwSpeeds, true, ""},
    {"dvd-r", profile::kDvdR, 2298496, &kDvdSpeeds, false, ""},
    {"dvd-rw", profile::kDvdRwSequential, 2298496, &kDvdRwSpeeds, false, ""},
    {"dvd-ram", profile::kDvdRam, 2236704, &kDvdRwSpeeds, false, ""},
    {"dvd+r", profile::kDvdPlusR, 2295104, &kDvdSpeeds, false, "NVRVIRT-R01"},
    {"dvd+rw", profile::kDvdPlusRw, 2295104, &kDvdRwSpeeds, false, "NVRVIRT-W01"},
    {"dvd+r-dl", profile::kDvdPlusRDl, 4173824, &kDvdDlSpeeds, false, "NVRVIRT-D01"},
    {"bd-r-25", profile::kBdRSrm, 12219392, &kBdSpeeds, false, "NVRVIR-R01"},
    {"bd-re-25", profile::kBdRe, 12219392, &kBdReSpeeds, false, "NVRVIR-E01"},
};

}  // namespace

const TProfileInfo* FindProfile(uint16_t p) {
  // A linear scan; nullptr when no row carries the number.
  for (const auto& i : kProfiles)
    if (i.Profile == p) return &i;
  return nullptr;
}

const std::vector<uint16_t>& SupportedProfiles() {
  // Built once on first call; sorting through reverse iterators orders the numbers from highest to
  // lowest, so BD-RE (0x43) comes first and CD-ROM (0x08) last.
  static const std::vector<uint16_t> list = [] {
    std::vector<uint16_t> v;
    for (const auto& i : kProfiles) v.push_back(i.Profile);
    std::sort(v.rbegin(), v.rend());
    return v;
  }();
  return list;
}

bool FindTemplate(const std::string& name, TMediumTemplate& out) {
  for (const auto& t : kTemplates) {
    if (name == t.Name) {
      // The speed list is copied into the template, so a caller may change WriteSpeeds without
      // touching the shared table.
      out = TMediumTemplate{t.Name, t.Profile, t.Capacity, *t.Speeds, t.HighSpeed, t.MediaId, false};
      return true;
    }
  }
  // ROM templates take their content from an ISO file: "dvd-rom:<iso>".
  for (auto [prefix, prof, speeds] : {std::tuple{"cd-rom", profile::kCdRom, &kCdSpeeds},
                                      std::tuple{"dvd-rom", profile::kDvdRom, &kDvdSpeeds},
                                      std::tuple{"bd-rom", profile::kBdRom, &kBdSpeeds}}) {
    // Matches the bare prefix or the prefix followed by ':', so "dvd-rom:disc.iso" and "dvd-rom"
    // succeed while "dvd-romx" does not.
    if (name == prefix || name.rfind(std::string(prefix) + ":", 0) == 0) {
      // Capacity is 0 and Name is only the prefix; the part after ':' is not kept in the template.
      out = TMediumTemplate{prefix, prof, 0, *speeds, false, "", false};
      return true;
    }
  }
  return false;
}

std::vector<std::string> TemplateNames() {
  std::vector<std::string> v;
  for (const auto& t : kTemplates) v.push_back(t.Name);
  // The ROM forms are listed with a placeholder after the colon; FindTemplate matches them by
  // their prefix.
  v.push_back("cd-rom:<iso>");
  v.push_back("cd-rom:<cue>");
  v.push_back("dvd-rom:<iso>");
  v.push_back("bd-rom:<iso>");
  return v;
}

double SectorsPerSecondAt1x(TMediumFamily f) {
  switch (f) {
    case TMediumFamily::CD:
      return 75.0;
    case TMediumFamily::DVD:
      // About 676.3 blocks of 2048 bytes per second: a DVD write at 22160 kB/s gives 22160 / 1385
      // * 676.3, about 10820 sectors per second.
      return 1385000.0 / 2048.0;
    case TMediumFamily::BD:
      return 4495500.0 / 2048.0;
  }
  // Reached only for a value outside the enumeration, which falls back to the CD rate.
  return 75.0;
}

double KilobytesPerSecondAt1x(TMediumFamily f) {
  switch (f) {
    case TMediumFamily::CD:
      return 176.4;
    case TMediumFamily::DVD:
      return 1385.0;
    case TMediumFamily::BD:
      return 4495.5;
  }
  return 176.4;
}

TMsf LbaToMsf(int32_t lba) {
  // Lead-in addresses (below -150) wrap into the 90:00:00.. range of the standard.
  int32_t v = lba >= -150 ? lba + 150 : lba + 450150;
  return TMsf{static_cast<uint8_t>(v / 4500), static_cast<uint8_t>((v / 75) % 60),
              static_cast<uint8_t>(v % 75)};
}

int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f) {
  int32_t v = (m * 60 + s) * 75 + f;
  // The inverse: 00:02:00 gives 0, and 99:59:74 gives 449999 - 450150 = -151, since minutes from
  // 90 up stand for lead-in addresses.
  return m >= 90 ? v - 450150 : v - 150;
}

}  // namespace norvane::virt
