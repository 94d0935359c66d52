// The Q sub-channel of a CD sector as a drive reads it from the disc: mode 1
// (track, index, relative and absolute time), or in place of some of those
// frames mode 2 (the catalogue number) and mode 3 (the track's ISRC), each
// closed by its CRC-16 as the disc stores it (CCITT, inverted).
#pragma once

#include <cstdint>

#include "virtual/disc_state.h"

namespace norvane::virt {

// The 12 bytes of Q for the sector at `lba` (BCD fields, bytes 10-11 the CRC).
void QSubChannel(const TDiscState& disc, int32_t lba, uint8_t q[12]);
// CRC-16 (x^16 + x^12 + x^5 + 1, initial 0) of Q bytes 0-9, not inverted.
uint16_t QCrc(const uint8_t* q);
// Whether the sector at `lba` lies in the pause before a track (INDEX 00).
bool InPause(const TDiscState& disc, int32_t lba);

}  // namespace norvane::virt
