// WAVE input of the audio engine. The engine writes only CD audio: 44 100 Hz,
// 16-bit, stereo PCM. Headers are found by walking the RIFF chunks rather
// than by fixed offsets: editors and rippers put LIST, fact, bext or JUNK
// chunks before "data" (and sometimes before "fmt "), and reading the audio
// from a guessed offset would burn chunk bytes as sound or shift every
// sample by a byte pair, swapping or scrambling the channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvane::audio {

// Random access to the bytes of a WAVE source, so the header walk can run
// on a file or on a buffer (fuzzing, tests).
class TByteSource {
 public:
  virtual ~TByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at offset; returns how many were read.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t n) const = 0;
};

class TMemorySource final : public TByteSource {
 public:
  TMemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

enum class TWaveProblem {
  wpNone,
  wpUnreadable,     // cannot be opened or read
  wpTooShort,       // fewer than 57 bytes
  wpNotRiffWave,    // no "RIFF" ... "WAVE" signature
  wpNoFormat,       // no usable "fmt " chunk before the audio
  wpNotCdAudio,     // not 44 100 Hz, 16-bit, stereo
  wpNoData,         // no "data" chunk
};

struct TWaveLayout {
  TWaveProblem Problem = TWaveProblem::wpUnreadable;
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SampleRate = 0;
  uint16_t BitsPerSample = 0;
  int64_t DataOffset = 0;  // first audio byte
  int64_t DataLength = 0;  // audio bytes the file really holds
  bool Accepted() const { return Problem == TWaveProblem::wpNone; }
};

// The smallest file the engine takes as a WAVE source: a canonical 44-byte
// header and 13 bytes of audio.
constexpr uint64_t kMinimumWaveFileSize = 57;

TWaveLayout ParseWaveLayout(const TByteSource& source);
TWaveLayout ReadWaveLayout(const std::string& path);

// True for a CD-audio WAVE file with a "data" chunk.
bool CheckWaveFile(const std::string& path);

struct TWaveSectors {
  int64_t DataOffset = 0;
  int64_t Sectors = 0;
  int64_t DataLength = 0;  // audio bytes
};
// Offset and length of an accepted file's audio; the length is rounded up
// to whole 2352-byte sectors (the last one is padded with silence).
bool WaveDataSectors(const std::string& path, TWaveSectors& out);

const char* WaveProblemText(TWaveProblem problem);

}  // namespace norvane::audio
