// Internal to the recorder's source files: one command in flight and the
// big-endian field helpers every MMC reply needs.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "virtual/recorder.h"

namespace norvane::virt {

struct TVirtualRecorder::TCommand {
  const uint8_t* Cdb = nullptr;
  unsigned CdbLength = 0;
  TDataDirection Direction = TDataDirection::None;
  uint8_t* Data = nullptr;
  uint32_t Length = 0;
  int64_t Lba = -1;  // for READ/WRITE, matched by fault rules
  uint32_t Blocks = 0;
  uint32_t ShortCap = UINT32_MAX;
  int64_t C2First = -1, C2Last = -1;  // READ CD sectors a c2 fault damages
  uint8_t Op() const { return Cdb[0]; }
  uint8_t At(unsigned i) const { return i < CdbLength ? Cdb[i] : 0; }
};

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be24(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
inline void Put24(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 16);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
  v[at + 2] = static_cast<uint8_t>(x);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x >> 24);
  v[at + 1] = static_cast<uint8_t>(x >> 16);
  v[at + 2] = static_cast<uint8_t>(x >> 8);
  v[at + 3] = static_cast<uint8_t>(x);
}

// Bytes per block of a page 05h data block type; 0 for a reserved type.
inline uint32_t DataBlockSize(uint8_t type) {
  switch (type) {
    case 0:
      return 2352;
    case 1:
      return 2368;
    case 2:
    case 3:
      return 2448;
    case 8:
    case 10:
      return 2048;
    case 9:
      return 2336;
    case 11:
      return 2056;
    case 12:
      return 2324;
    case 13:
      return 2332;
    default:
      return 0;
  }
}

}  // namespace norvane::virt
