/*
 * Decodes raw sense bytes in fixed (70h/71h) or descriptor (72h/73h) format into one TSenseInfo,
 * writes a TSenseInfo back as an 18-byte fixed-format image, and maps a decoded sense to what the
 * caller should do next. DecodeSense is the only one that reads raw bytes; EncodeFixedSense and
 * ClassifySense work on its result. A sense with Valid false comes out of the encoder as all zeros
 * and out of the classifier as go on. The functions share no state.
 */
#include "engine/drive/scsi_sense.h"

#include <algorithm>
#include <cstring>

namespace norvane {

TSenseInfo DecodeSense(const uint8_t* sense, size_t length) {
  TSenseInfo info;
  if (sense == nullptr || length == 0) return info;
  // Masking off the top bit (VALID in fixed format) leaves the response code, so F0h decodes as
  // 70h with the information field valid.
  const uint8_t code = sense[0] & 0x7F;
  info.ResponseCode = code;
  if (code == 0x70 || code == 0x71) {
    // Byte 2 holds the key, so shorter fixed sense keeps its ResponseCode but stays Valid ==
    // false.
    if (length < 3) return info;
    info.Valid = true;
    info.Deferred = code == 0x71;
    info.Key = sense[2] & 0x0F;
    info.Filemark = (sense[2] & 0x80) != 0;
    info.EndOfMedium = (sense[2] & 0x40) != 0;
    info.IllegalLength = (sense[2] & 0x20) != 0;
    // Bytes 3-6 form a big-endian value, for example 00 00 01 2C gives 300.
    if (length >= 7 && (sense[0] & 0x80) != 0) {
      info.InformationValid = true;
      info.Information =
          uint64_t{sense[3]} << 24 | uint64_t{sense[4]} << 16 | uint64_t{sense[5]} << 8 | sense[6];
    }
    // The additional length bounds what the drive actually filled in.
    size_t end = length;
    // Worked example: with length 32 and byte 7 = 10, end is 18 and ASC, ASCQ and the sense-key
    // specific bytes are read; with byte 7 = 4, end is 12 and Asc and Ascq stay 0.
    if (length >= 8) end = std::min(length, size_t{8} + sense[7]);
    if (end > 12) info.Asc = sense[12];
    if (end > 13) info.Ascq = sense[13];
    // The top bit of byte 15 (SKSV) says whether bytes 16-17 hold the specific value.
    if (end > 17 && (sense[15] & 0x80) != 0) {
      info.SpecificValid = true;
      info.Specific = static_cast<uint16_t>(sense[16] << 8 | sense[17]);
    }
    return info;
  }
  if (code == 0x72 || code == 0x73) {
    if (length < 4) return info;
    info.Valid = true;
    info.Descriptor = true;
    info.Deferred = code == 0x73;
    // In descriptor format the key sits in byte 1 and ASC/ASCQ in bytes 2-3, so four bytes already
    // make the sense valid.
    info.Key = sense[1] & 0x0F;
    info.Asc = sense[2];
    info.Ascq = sense[3];
    if (length < 8) return info;
    const size_t end = std::min(length, size_t{8} + sense[7]);
    size_t pos = 8;
    // Each descriptor is a type byte, a length byte and that many bytes, so its size is 2 plus
    // byte 1. A descriptor running past end stops the walk, and a later descriptor of the same
    // type overwrites an earlier one.
    while (pos + 2 <= end) {
      const uint8_t type = sense[pos];
      const size_t size = size_t{2} + sense[pos + 1];
      if (pos + size > end) break;
      const uint8_t* d = sense + pos;
      // The information descriptor carries a 64-bit big-endian value in bytes 4-11, with its VALID
      // bit in byte 2.
      if (type == 0x00 && size >= 12) {
        info.InformationValid = (d[2] & 0x80) != 0;
        info.Information = 0;
        for (int i = 4; i < 12; ++i) info.Information = info.Information << 8 | d[i];
      } else if (type == 0x02 && size >= 7) {
        info.SpecificValid = (d[4] & 0x80) != 0;
        info.Specific = static_cast<uint16_t>(d[5] << 8 | d[6]);
      } else if (type == 0x04 && size >= 4) {
        info.Filemark = (d[3] & 0x80) != 0;
        info.EndOfMedium = (d[3] & 0x40) != 0;
        info.IllegalLength = (d[3] & 0x20) != 0;
      }
      pos += size;
    }
    return info;
  }
  return info;
}

// The whole buffer is rewritten each time. Descriptor and ResponseCode are ignored, so a decoded
// 72h sense comes out as 70h and a 73h sense as 71h.
void EncodeFixedSense(const TSenseInfo& info, uint8_t (&out)[kFixedSenseLength]) {
  std::memset(out, 0, sizeof out);
  if (!info.Valid) return;
  out[0] = info.Deferred ? 0x71 : 0x70;
  // Only 32 bits of information fit the fixed format; a larger value stays
  // out rather than being cut.
  if (info.InformationValid && info.Information <= 0xFFFFFFFFu) {
    out[0] |= 0x80;
    out[3] = static_cast<uint8_t>(info.Information >> 24);
    out[4] = static_cast<uint8_t>(info.Information >> 16);
    out[5] = static_cast<uint8_t>(info.Information >> 8);
    out[6] = static_cast<uint8_t>(info.Information);
  }
  out[2] = static_cast<uint8_t>((info.Key & 0x0F) | (info.Filemark ? 0x80 : 0) |
                                (info.EndOfMedium ? 0x40 : 0) | (info.IllegalLength ? 0x20 : 0));
  // The additional length is 10, so a reader that bounds itself by byte 7 sees all 18 bytes.
  out[7] = kFixedSenseLength - 8;
  out[12] = info.Asc;
  out[13] = info.Ascq;
  if (info.SpecificValid) {
    out[15] = 0x80;
    out[16] = static_cast<uint8_t>(info.Specific >> 8);
    out[17] = static_cast<uint8_t>(info.Specific);
  }
}

// Only Valid, Key, Asc and Ascq are read. Keys not named below, such as medium, hardware or
// illegal request, fall to saFail.
TSenseAction ClassifySense(const TSenseInfo& info) {
  if (!info.Valid) return TSenseAction::saGoOn;
  switch (info.Key) {
    case skNoSense:
    case skRecoveredError:
      return TSenseAction::saGoOn;
    case skNotReady:
      // 04/xx: becoming ready or busy with a long operation. 04/03 needs a
      // person and never clears by waiting.
      if (info.Asc == 0x04 && info.Ascq != 0x03) return TSenseAction::saRetry;
      return TSenseAction::saFail;
    case skUnitAttention:
      // A report (medium changed, reset, parameters changed by another
      // host...), not an error: the drive did not run the command.
      return TSenseAction::saResend;
    default:
      return TSenseAction::saFail;
  }
}

}  // namespace norvane
