// The WAVE header walk on arbitrary bytes: never reads outside the input,
// and an accepted layout always lies inside it. Each input is tried as it
// is and behind a RIFF/WAVE signature, so random inputs reach the chunk walk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/audio/wave_file.h"

namespace {
void Check(const uint8_t* data, size_t size) {
  norvane::audio::TMemorySource source(data, size);
  const norvane::audio::TWaveLayout layout = norvane::audio::ParseWaveLayout(source);
  if (layout.Accepted()) {
    if (layout.DataOffset < 12 || layout.DataLength < 0) std::abort();
    if (static_cast<uint64_t>(layout.DataOffset + layout.DataLength) > size) std::abort();
    if (layout.Channels != 2 || layout.SampleRate != 44100 || layout.BitsPerSample != 16) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                               'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0,
                               0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  wave.insert(wave.end(), data, data + size);
  Check(wave.data(), wave.size());
  Check(wave.data(), 12 + size < wave.size() ? 12 + size : wave.size());
  return 0;
}
