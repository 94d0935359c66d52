// The disc-at-once cue sheet a host sends with SEND CUE SHEET (MMC 6.38):
// 8-byte entries (CTL/ADR, TNO, INDEX, DATA FORM, SCMS, MIN, SEC, FRAME),
// checked the way drives check them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual/sense.h"

namespace norvane::virt {

// 97:26:66, the lead-in start the ATIP gives (programs map it to a manufacturer).
constexpr int32_t kAtipLeadInStart = -11634;
// Bytes of R-W sub-channel the host sends per lead-in block when the
// lead-in entry's data form asks for them (bit 6): CD-Text.
constexpr uint32_t kLeadInSubchannelBytes = 96;

struct TCueEntry {
  uint8_t CtlAdr = 0;
  uint8_t Tno = 0;
  uint8_t Index = 0;
  uint8_t DataForm = 0;
  int32_t Lba = 0;  // MSF 00:00:00 is LBA -150
};

struct TCueTrack {
  uint32_t Number = 0;
  bool Audio = true;
  int32_t PregapStart = 0;  // INDEX 00, or the start when there is none
  int32_t Start = 0;        // INDEX 01
  std::string Isrc;
};

struct TCueSheet {
  std::vector<TCueEntry> Entries;  // position entries, lead-in first, lead-out last
  std::vector<TCueTrack> Tracks;
  int32_t LeadOut = 0;
  std::string Mcn;
  bool LeadInText = false;  // the host sends the lead-in's R-W (CD-Text)

  // Bytes the host sends for the sector at `lba` (0: the drive generates it).
  uint32_t SectorSize(int32_t lba) const;
  uint8_t DataFormAt(int32_t lba) const;
};

// Bytes per sector of a cue sheet data form; -1 when the form is unknown.
int DataFormSize(uint8_t dataForm);

// False with the sense a drive answers (05/26/00, 05/1A/00) for a bad sheet.
bool ParseCueSheet(const uint8_t* data, uint32_t length, TCueSheet& out, TSense& failure);

}  // namespace norvane::virt
