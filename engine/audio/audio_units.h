// Units of the audio engine: a sector (frame) is 2352 bytes of 16-bit stereo
// at 44.1 kHz, 1/75 s. Red Book times (MSF) are sent to the drive as plain
// binary bytes, not BCD.
#pragma once

#include <cstdint>

namespace norvane::audio {

constexpr int64_t kAudioSectorSize = 2352;
constexpr int32_t kFramesPerSecond = 75;
constexpr int32_t kFramesPerMinute = 4500;
constexpr int64_t kBytesPerSecond = 176400;
constexpr int32_t kStandardPauseFrames = 150;
constexpr int64_t kStandardPauseBytes = kStandardPauseFrames * kAudioSectorSize;  // 352800

struct TMsf {
  uint8_t Minutes = 0;
  uint8_t Seconds = 0;
  uint8_t Frames = 0;
  bool operator==(const TMsf&) const = default;
};

constexpr TMsf FramesToMSF(int64_t f) {
  return TMsf{static_cast<uint8_t>(f / kFramesPerMinute), static_cast<uint8_t>((f / kFramesPerSecond) % 60),
              static_cast<uint8_t>(f % kFramesPerSecond)};
}

constexpr uint32_t MSFToFrames(uint8_t minutes, uint8_t seconds, uint8_t frames) {
  return uint32_t{minutes} * kFramesPerMinute + uint32_t{seconds} * kFramesPerSecond + frames;
}

}  // namespace norvane::audio
