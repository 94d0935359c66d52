// norvane-cli convert: audio files to CD WAVE files (44100 Hz, 16-bit,
// stereo), the way the audio burn prepares its tracks.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/convert/audio_decoder.h"
#include "cli/cli_command.h"
#include "cli/progress_bar.h"

namespace norvane::cli {
namespace {

std::string DurationText(double seconds) {
  if (seconds < 0) return "unknown length";
  const long hundredths = std::lround(seconds * 100.0);
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", hundredths / 6000, hundredths / 100 % 60,
                hundredths % 100);
  return text;
}

int RunConvert(const std::vector<std::string>& args) {
  std::string outDir = ".";
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "norvane-cli convert: -o needs a folder\n");
        return 2;
      }
      outDir = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "norvane-cli convert: unknown option '%s' (see norvane-cli convert --help)\n",
                   args[i].c_str());
      return 2;
    } else {
      inputs.push_back(args[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "norvane-cli convert: name at least one audio file to convert\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (!std::filesystem::is_directory(outDir, ec)) {
    std::fprintf(
        stderr, "norvane-cli convert: cannot use '%s' as the output folder; give a writable folder with -o\n",
        outDir.c_str());
    return 1;
  }

  TAudioDecoder decoder;
  decoder.SetTempWavFolder(outDir);
  TProgressBar progress;
  int refused = 0;
  for (const std::string& in : inputs) {
    if (decoder.ConvertFile(in)) {
      const std::string name = std::filesystem::path(in).filename().string();
      while (decoder.ConvertStep()) progress.Update(decoder.FileProgress(), name);
      progress.Finish();
    }
    const TConvertResult& r = decoder.Result();
    switch (r.Outcome) {
      case TConvertOutcome::coUsedAsIs:
        std::printf("%s: already a CD WAVE file (44100 Hz, 16-bit, stereo), used as it is, %s\n", in.c_str(),
                    DurationText(TAudioDecoder::GetAudioDuration(in)).c_str());
        break;
      case TConvertOutcome::coConverted:
        std::printf("%s -> %s, %s\n", in.c_str(), r.WaveFile.c_str(),
                    DurationText(static_cast<double>(r.DataBytes) / 176400.0).c_str());
        break;
      case TConvertOutcome::coNotConvertible:
      case TConvertOutcome::coCancelled:
        ++refused;
        std::fprintf(stderr, "norvane-cli convert: %s %s; it is left out\n", in.c_str(), r.Reason.c_str());
        break;
    }
    std::fflush(stdout);
  }
  if (refused > 0) {
    std::fprintf(stderr, "norvane-cli convert: %d of %zu files could not be converted\n", refused,
                 inputs.size());
    return 1;
  }
  return 0;
}

const TCliRegistrar kRegistrar({"convert", "convert IN... [-o DIR]",
                                "decode audio files into CD WAVE files (44100 Hz, 16-bit, stereo)",
                                &RunConvert});

}  // namespace
}  // namespace norvane::cli
