// Arbitrary bytes as an audio file through the whole conversion: the WAVE
// as-is test, FFmpeg's demuxers and decoders behind the decoder layer, and
// the chain. A result that is burnable must be a CD WAVE file whose header
// matches its size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio/convert/audio_decoder.h"
#include "audio/convert/wave_header.h"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  const std::string path = dir + "/in.wav";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  (void)TAudioDecoder::GetAudioDuration(path);
  TAudioDecoder decoder;
  decoder.SetTempWavFolder(dir + "/out");
  std::filesystem::create_directories(dir + "/out");
  const TConvertResult r = decoder.ConvertFileNow(path);
  if (r.Outcome == TConvertOutcome::coConverted) {
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(r.WaveFile, ec);
    if (ec || fileSize != 44 + static_cast<uint64_t>(r.DataBytes)) std::abort();
    std::FILE* w = std::fopen(r.WaveFile.c_str(), "rb");
    uint8_t head[44] = {};
    if (w == nullptr || std::fread(head, 1, 44, w) != 44) std::abort();
    std::fclose(w);
    if (!IsCdWaveAsIs(head, 44, fileSize)) std::abort();
    std::filesystem::remove(r.WaveFile);
  }
  if (r.Outcome == TConvertOutcome::coUsedAsIs && r.WaveFile != path) std::abort();
  return 0;
}
