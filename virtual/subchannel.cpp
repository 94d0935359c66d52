#include "virtual/subchannel.h"

#include <cctype>
#include <cstring>

namespace norvane::virt {

namespace {

uint8_t Bcd(unsigned v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | (v % 10)); }

uint8_t IsrcCode(char c) {
  if (std::isdigit(static_cast<unsigned char>(c))) return static_cast<uint8_t>(c - '0');
  if (std::isalpha(static_cast<unsigned char>(c)))
    return static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c)) - 'A' + 17);
  return 0;
}

// The track a sector belongs to by its Q: the pause before a track carries
// that track's number.
const TTrack* QTrack(const TDiscState& disc, int32_t lba, bool& pause) {
  pause = false;
  for (const auto& t : disc.Tracks) {
    if (lba >= t.Start - static_cast<int32_t>(t.Pregap) && lba < t.Start) {
      pause = true;
      return &t;
    }
  }
  return disc.TrackAt(lba);
}

}  // namespace

uint16_t QCrc(const uint8_t* q) {
  uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= static_cast<uint16_t>(q[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

bool InPause(const TDiscState& disc, int32_t lba) {
  bool pause = false;
  QTrack(disc, lba, pause);
  return pause;
}

void QSubChannel(const TDiscState& disc, int32_t lba, uint8_t q[12]) {
  std::memset(q, 0, 12);
  bool pause = false;
  const TTrack* t = QTrack(disc, lba, pause);
  const uint8_t control = t && !t->Audio ? 0x40 : 0x00;
  const unsigned absolute = static_cast<unsigned>(lba + 150);
  const TMsf a = LbaToMsf(lba);
  // Drives find the catalogue number and the ISRC in at least one of every
  // hundred frames; these two places keep them apart and away from track starts.
  if (!disc.Mcn.empty() && absolute % 100 == 10) {
    q[0] = control | 0x02;
    for (size_t i = 0; i < 13 && i < disc.Mcn.size(); ++i) {
      const uint8_t d = static_cast<uint8_t>((disc.Mcn[i] - '0') & 0x0F);
      q[1 + i / 2] |= static_cast<uint8_t>(i % 2 ? d : d << 4);
    }
    q[9] = Bcd(a.F);
  } else if (t && t->Isrc.size() == 12 && !pause && absolute % 100 == 60) {
    const std::string& s = t->Isrc;
    q[0] = control | 0x03;
    const uint8_t c[5] = {IsrcCode(s[0]), IsrcCode(s[1]), IsrcCode(s[2]), IsrcCode(s[3]), IsrcCode(s[4])};
    q[1] = static_cast<uint8_t>(c[0] << 2 | c[1] >> 4);
    q[2] = static_cast<uint8_t>(c[1] << 4 | c[2] >> 2);
    q[3] = static_cast<uint8_t>(c[2] << 6 | c[3]);
    q[4] = static_cast<uint8_t>(c[4] << 2);
    auto digit = [&](size_t i) { return static_cast<uint8_t>((s[i] - '0') & 0x0F); };
    q[5] = static_cast<uint8_t>(digit(5) << 4 | digit(6));
    q[6] = static_cast<uint8_t>(digit(7) << 4 | digit(8));
    q[7] = static_cast<uint8_t>(digit(9) << 4 | digit(10));
    q[8] = static_cast<uint8_t>(digit(11) << 4);
    q[9] = Bcd(a.F);
  } else {
    q[0] = control | 0x01;
    if (t) {
      q[1] = Bcd(t->Number);
      q[2] = pause ? 0x00 : 0x01;
      // The pause counts down to its track's start; the track counts up from it.
      const int32_t rel = pause ? t->Start - lba : lba - t->Start;
      const TMsf r = LbaToMsf(rel - 150);
      q[3] = Bcd(r.M);
      q[4] = Bcd(r.S);
      q[5] = Bcd(r.F);
    } else {
      q[1] = 0xAA;  // lead-out
      q[2] = 0x01;
    }
    q[7] = Bcd(a.M);
    q[8] = Bcd(a.S);
    q[9] = Bcd(a.F);
  }
  const uint16_t crc = static_cast<uint16_t>(~QCrc(q));
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

}  // namespace norvane::virt
