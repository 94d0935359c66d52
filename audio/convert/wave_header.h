// The 44-byte header of the CD WAVE files the audio engine takes
// (44100 Hz, 16-bit, stereo PCM), and the test that lets a source be burned
// as it is instead of being converted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace norvane {

inline constexpr int kCdWaveHeaderSize = 44;
// The engine refuses a WAVE file shorter than its 57-byte header probe.
inline constexpr int kCdWaveMinFileSize = 57;

// Header for dataBytes of audio: RIFF size = 36 + dataBytes, data size =
// dataBytes; both stop at 0xFFFFFFFF instead of wrapping.
std::array<uint8_t, kCdWaveHeaderSize> MakeCdWaveHeader(uint64_t dataBytes);

// True when a file starting with these bytes, of fileSize bytes in all, can
// go to the engine unchanged: PCM, 2 channels, 44100 Hz, 16 bits, and laid
// out the way the engine reads it. The engine takes the audio from offset 44
// of a file with a 16-byte "fmt " chunk, so a file with other chunks (LIST,
// fact, ...) before "data", or a WAVE_FORMAT_EXTENSIBLE header, is converted
// into a clean file rather than having its extra chunk played as noise.
bool IsCdWaveAsIs(const uint8_t* head, size_t headSize, uint64_t fileSize);

}  // namespace norvane
