// The CD WAVE header we write and the test that passes a source on as it is.
#include "audio/convert/wave_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace norvane {
namespace {

// The top byte is widened to uint32_t before the 24-bit shift, so it cannot overflow int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

TEST(WaveHeader, FieldsAndSizes) {
  const auto h = MakeCdWaveHeader(1000);
  // With 1000 data bytes: the RIFF size is 1036 (0x40C), the rate 44100 (0xAC44), the byte rate
  // 176400 (0x2B110), the block align 4, and the data size 1000 (0x3E8).
  const uint8_t want[44] = {'R', 'I', 'F', 'F', 0x0C, 0x04, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                            ' ', 16,  0,   0,   0,    1,    0,   2,   0,   0x44, 0xAC, 0,    0,   0x10, 0xB1,
                            2,   0,   4,   0,   16,   0,    'd', 'a', 't', 'a',  0xE8, 0x03, 0,   0};
  EXPECT_EQ(std::memcmp(h.data(), want, 44), 0);
  // Both size fields saturate at 0xFFFFFFFF. At 2^32-37 data bytes the RIFF size just reaches it,
  // and the data field reads 0xFFFFFFDB; at 2^32 both fields are capped.
  struct TCase {
    uint64_t Data;
    uint32_t Riff, Size;
  } cases[] = {
      {0, 36, 0}, {0xFFFFFFFFull - 36, 0xFFFFFFFF, 0xFFFFFFDB}, {0x100000000ull, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    const auto x = MakeCdWaveHeader(c.Data);
    EXPECT_EQ(Le32(&x[4]), c.Riff) << c.Data;
    EXPECT_EQ(Le32(&x[40]), c.Size) << c.Data;
  }
}

TEST(WaveHeader, AsIsOnlyForTheLayoutTheEngineReads) {
  const auto canonical = MakeCdWaveHeader(4000);
  // This patches a copy of the canonical header at the given offset; empty bytes leave it
  // canonical.
  auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> h(canonical.begin(), canonical.end());
    std::copy(bytes.begin(), bytes.end(), h.begin() + static_cast<long>(offset));
    return h;
  };
  // Each case changes a single header field or only the reported file size; 56 against 57 bytes
  // marks the size boundary.
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Head;
    uint64_t FileSize;
    bool Want;
  } cases[] = {
      {"canonical", with(0, {}), 4044, true},
      {"shorter than the engine's 57-byte probe", with(0, {}), 56, false},
      {"exactly 57 bytes", with(0, {}), 57, true},
      {"mono", with(22, {1, 0}), 4044, false},
      {"48000 Hz", with(24, {0x80, 0xBB, 0, 0}), 4044, false},
      {"8-bit", with(34, {8, 0}), 4044, false},
      {"extensible format tag", with(20, {0xFE, 0xFF}), 4044, false},
      {"18-byte fmt chunk", with(16, {18, 0, 0, 0}), 4044, false},
      {"LIST chunk before data", with(36, {'L', 'I', 'S', 'T'}), 4044, false},
      {"not RIFF", with(0, {'R', 'I', 'F', 'X'}), 4044, false},
      {"not WAVE", with(8, {'A', 'V', 'I', ' '}), 4044, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsCdWaveAsIs(c.Head.data(), c.Head.size(), c.FileSize), c.Want) << c.Name;
  // A header shorter than 44 bytes, or a null pointer, is rejected even with a plausible file
  // size.
  EXPECT_FALSE(IsCdWaveAsIs(canonical.data(), 43, 4044));
  EXPECT_FALSE(IsCdWaveAsIs(nullptr, 44, 4044));
}

}  // namespace
}  // namespace norvane
