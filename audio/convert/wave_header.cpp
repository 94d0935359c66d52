/*
 * Writes and checks the fixed 44-byte little-endian header of 44100 Hz, 16-bit stereo PCM files:
 * byte-wise helpers put and get fields, MakeCdWaveHeader fills every field at fixed offsets, and
 * IsCdWaveAsIs reads those offsets back.
 */
#include "audio/convert/wave_header.h"

#include <algorithm>
#include <cstring>

namespace norvane {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::array<uint8_t, kCdWaveHeaderSize> MakeCdWaveHeader(uint64_t dataBytes) {
  std::array<uint8_t, kCdWaveHeaderSize> h{};
  const uint64_t limit = 0xFFFFFFFFull;
  std::memcpy(&h[0], "RIFF", 4);
  // RIFF size counts what follows its own 8 bytes, the 36 remaining header bytes plus the audio;
  // 1000 data bytes give 1036.
  Put32(&h[4], static_cast<uint32_t>(std::min(limit, dataBytes + 36)));
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 16);
  Put16(&h[20], 1);
  Put16(&h[22], 2);
  Put32(&h[24], 44100);
  // Byte rate is 44100 frames times 4 bytes per frame (2 channels of 2 bytes), 176400; block align
  // is that 4.
  Put32(&h[28], 176400);
  Put16(&h[32], 4);
  Put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  Put32(&h[40], static_cast<uint32_t>(std::min(limit, dataBytes)));
  return h;
}

bool IsCdWaveAsIs(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  // A head under 44 bytes cannot hold the fields read below, so it is refused before any read.
  if (head == nullptr || headSize < static_cast<size_t>(kCdWaveHeaderSize)) return false;
  if (fileSize < static_cast<uint64_t>(kCdWaveMinFileSize)) return false;
  if (Get16(head + 20) != 1 || Get16(head + 22) != 2 || Get32(head + 24) != 44100 || Get16(head + 34) != 16)
    return false;
  return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0 &&
         std::memcmp(head + 12, "fmt ", 4) == 0 && Get32(head + 16) == 16 &&
         std::memcmp(head + 36, "data", 4) == 0;
}

}  // namespace norvane
