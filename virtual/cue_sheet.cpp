#include "virtual/cue_sheet.h"

#include <climits>
#include <utility>

#include "virtual/media_profile.h"

namespace norvane::virt {

int DataFormSize(uint8_t form) {
  int base;
  switch (form & 0x3F) {
    case 0x00:
      base = 2352;
      break;  // CD-DA from the host
    case 0x01:
      base = 0;
      break;  // CD-DA generated (silence)
    case 0x10:
      base = 2048;
      break;  // Mode 1 user data
    case 0x11:
      base = 2352;
      break;  // Mode 1 raw
    case 0x14:
      base = 0;
      break;  // Mode 1 generated
    case 0x20:
      base = 2336;
      break;  // CD-ROM XA / Mode 2 formless
    case 0x21:
      base = 2352;
      break;
    case 0x24:
      base = 0;
      break;
    case 0x30:
      base = 2336;
      break;  // Mode 2
    case 0x31:
      base = 2352;
      break;
    case 0x34:
      base = 0;
      break;
    default:
      return -1;
  }
  // Bits 7-6: sub-channel data appended by the host (96 bytes).
  if ((form & 0xC0) != 0 && base != 0) base += 96;
  return base;
}

uint8_t TCueSheet::DataFormAt(int32_t lba) const {
  uint8_t form = Entries.empty() ? 0 : Entries.front().DataForm;
  for (size_t i = 1; i < Entries.size(); ++i) {
    if (Entries[i].Lba > lba) break;
    form = Entries[i].DataForm;
  }
  return form;
}

uint32_t TCueSheet::SectorSize(int32_t lba) const {
  if (lba < -150) return LeadInText ? kLeadInSubchannelBytes : 0;
  int s = DataFormSize(DataFormAt(lba));
  return s < 0 ? 0 : static_cast<uint32_t>(s);
}

bool ParseCueSheet(const uint8_t* d, uint32_t length, TCueSheet& out, TSense& failure) {
  failure = sense::kInvalidParameterField;
  if (length == 0 || length % 8 != 0) {
    failure = sense::kParameterListLength;
    return false;
  }
  TCueSheet cue;
  const uint32_t n = length / 8;
  std::vector<std::pair<uint8_t, std::string>> isrcs;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = d + i * 8;
    const uint8_t adr = e[0] & 0x0F;
    if (adr == 2) {  // MCN: 7 characters per entry in bytes 1-7
      cue.Mcn += std::string(reinterpret_cast<const char*>(e + 1), 7);
      continue;
    }
    if (adr == 3) {  // ISRC: track number in byte 1, 6 characters in bytes 2-7
      if (!isrcs.empty() && isrcs.back().first == e[1] && isrcs.back().second.size() < 12)
        isrcs.back().second += std::string(reinterpret_cast<const char*>(e + 2), 6);
      else
        isrcs.emplace_back(e[1], std::string(reinterpret_cast<const char*>(e + 2), 6));
      continue;
    }
    if (adr != 1) return false;
    if (e[5] > 99 || e[6] > 59 || e[7] > 74) return false;
    if (DataFormSize(e[3]) < 0 && !(e[1] == 0 && (e[3] & 0x40))) return false;
    cue.Entries.push_back(TCueEntry{e[0], e[1], e[2], e[3], MsfToLba(e[5], e[6], e[7])});
  }
  const auto& en = cue.Entries;
  // A lead-in entry first, a lead-out entry last.
  if (en.size() < 3 || en.front().Tno != 0 || en.back().Tno != 0xAA) return false;
  // Track 1 begins at 00:00:00 with INDEX 00 (or INDEX 01 at 00:02:00 at the earliest).
  if (en[1].Tno != 1 || en[1].Lba != -150) return false;
  uint32_t expectTrack = 1;
  int32_t prev = en[1].Lba;
  for (size_t i = 1; i + 1 < en.size(); ++i) {
    const auto& x = en[i];
    if (i > 1 && x.Lba <= prev) return false;  // strictly ascending
    prev = x.Lba;
    if (x.Tno == expectTrack + 1) {
      ++expectTrack;
    } else if (x.Tno != expectTrack) {
      return false;  // track numbers must run consecutively
    }
    if (cue.Tracks.empty() || cue.Tracks.back().Number != x.Tno) {
      TCueTrack t{x.Tno, true, x.Lba, INT32_MIN, {}};
      for (const auto& [tno, code] : isrcs)
        if (tno == x.Tno) t.Isrc = code;
      cue.Tracks.push_back(t);
    }
    TCueTrack* t = &cue.Tracks.back();
    if (x.Index == 1 && t->Start == INT32_MIN) t->Start = x.Lba;
    if (x.Index == 0 && t->Start != INT32_MIN) return false;  // INDEX 00 after INDEX 01
    t->Audio = (x.CtlAdr & 0x40) == 0;
  }
  if (en.back().Lba <= prev) return false;
  cue.LeadOut = en.back().Lba;
  cue.LeadInText = (en.front().DataForm & 0xC0) == 0x40 && (en.front().DataForm & 0x3F) == 0x01;
  for (size_t i = 0; i < cue.Tracks.size(); ++i) {
    auto& t = cue.Tracks[i];
    if (t.Start == INT32_MIN) return false;  // a track without INDEX 01
    const int32_t next = i + 1 < cue.Tracks.size() ? cue.Tracks[i + 1].PregapStart : cue.LeadOut;
    if (next - t.Start < 300) return false;  // tracks are at least 4 seconds long
  }
  if (cue.Tracks.front().Start < 0) return false;  // INDEX 01 of track 1 at 00:02:00 or later
  out = std::move(cue);
  return true;
}

}  // namespace norvane::virt
