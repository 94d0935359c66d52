// norvane-cli convert: audio files to CD WAVE files (44100 Hz, 16-bit,
// stereo), the way the audio burn prepares its tracks.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/convert/audio_decoder.h"
#include "cli/cd_source.h"
#include "cli/cli_command.h"
#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/script_output.h"
#include "cli/terminal_text.h"
#include "engine/drive/aspi_library.h"

namespace norvane::cli {
namespace {

// Makes the output folder; false, having said why, when it cannot be used.
bool MakeOutputFolder(const std::string& outDir) {
  // The error_code overloads keep both calls from throwing. create_directories can report an error
  // for many reasons, so is_directory alone decides whether the folder can be used.
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (std::filesystem::is_directory(outDir, ec)) return true;
  std::fprintf(stderr, "norvane-cli convert: cannot use '%s' as the output folder; give a writable folder with -o\n",
               outDir.c_str());
  return false;
}

// A negative length means unknown. 125.456 s rounds to 12546 hundredths and prints as 2:05.46.
std::string DurationText(double seconds) {
  if (seconds < 0) return "unknown length";
  const long hundredths = std::lround(seconds * 100.0);
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", hundredths / 6000, hundredths / 100 % 60,
                hundredths % 100);
  return text;
}

// convert --from-cd: the tracks of an audio CD as CD WAVE files.
int RunConvertFromCd(const std::vector<std::string>& args) {
  std::string outDir = ".";
  TCdSourceChoice choice;
  choice.Library = DefaultAspiLibraryName();
  std::vector<uint8_t> tracks;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options that take a value are checked before dispatch, so a trailing "--drive" is reported
    // instead of reading past the end.
    const bool takesValue = a == "-o" || a == "--output" || a == "--drive" || a == "--library";
    if (takesValue && i + 1 >= args.size()) {
      std::fprintf(stderr, "norvane-cli convert: %s needs a value\n", a.c_str());
      return ecUsage;
    }
    if (a == "--from-cd") continue;
    if (a == "-o" || a == "--output") {
      outDir = args[++i];
    } else if (a == "--drive") {
      choice.Drive = args[++i];
    } else if (a == "--library") {
      choice.Library = args[++i];
      choice.UseLibrary = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "norvane-cli convert: unknown option '%s' (see norvane-cli convert --help)\n", a.c_str());
      return ecUsage;
    } else {
      std::vector<uint8_t> more;
      std::string error;
      // Track lists must ascend across arguments: "1-3 5" is accepted, "3 2" is refused. A message
      // from ParseTrackList takes precedence over the ordering message.
      if (!ParseTrackList(a, more, error) || (!tracks.empty() && more.front() <= tracks.back())) {
        std::fprintf(stderr, "norvane-cli convert: %s\n",
                     error.empty() ? ("'" + a + "': tracks must be given in ascending order").c_str() : error.c_str());
        return ecUsage;
      }
      tracks.insert(tracks.end(), more.begin(), more.end());
    }
  }
  // The output folder is made before the drive is opened, so a bad -o fails early.
  if (!MakeOutputFolder(outDir)) return 1;
  TSCSIDevice device;
  TCdToc toc;
  if (!OpenAudioCd(device, "convert", choice, toc)) return ecNoMedium;
  std::vector<std::string> files;
  return ExtractTracks(device, "convert", toc, tracks, outDir, files) ? 0 : 1;
}

int RunConvert(const std::vector<std::string>& args) {
  // "--from-cd" anywhere in the arguments hands the whole list to RunConvertFromCd.
  for (const std::string& a : args)
    if (a == "--from-cd") return RunConvertFromCd(args);
  std::string outDir = ".";
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "norvane-cli convert: -o needs a folder\n");
        return ecUsage;
      }
      outDir = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "norvane-cli convert: unknown option '%s' (see norvane-cli convert --help)\n",
                   args[i].c_str());
      return ecUsage;
    } else {
      inputs.push_back(args[i]);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "norvane-cli convert: name at least one audio file to convert\n");
    return ecUsage;
  }
  if (!MakeOutputFolder(outDir)) return 1;

  TAudioDecoder decoder;
  // The decoder writes its WAVE files into the output folder.
  decoder.SetTempWavFolder(outDir);
  TProgressBar progress;
  TInterruptGuard interrupt;
  int refused = 0;
  // After an interrupt, the remaining files are not attempted and are not counted as refused.
  for (size_t k = 0; k < inputs.size() && !Interrupted(); ++k) {
    const std::string& in = inputs[k];
    // Each file is an equal share of the job.
    SetProgressSpan(100.0 * static_cast<double>(k) / static_cast<double>(inputs.size()),
                    100.0 * static_cast<double>(k + 1) / static_cast<double>(inputs.size()));
    // When ConvertFile returns false, no steps run and the outcome is read straight from Result.
    if (decoder.ConvertFile(in)) {
      const std::string name = std::filesystem::path(in).filename().string();
      TProgressFacts facts;
      facts.Phase = "converting";
      facts.Item = in;
      // ConvertStep is called until it returns false. After an interrupt, Cancel is called and the
      // loop lets the decoder wind down.
      while (decoder.ConvertStep()) {
        if (Interrupted()) decoder.Cancel();
        progress.Update(decoder.FileProgress(), name, facts);
      }
      progress.Finish();
    }
    const TConvertResult& r = decoder.Result();
    // A stopped conversion leaves no half-made WAVE file behind to be taken
    // for a whole one.
    if (r.Outcome == TConvertOutcome::coCancelled && !r.WaveFile.empty() && r.WaveFile != in) {
      std::error_code ec;
      std::filesystem::remove(r.WaveFile, ec);
    }
    switch (r.Outcome) {
      case TConvertOutcome::coUsedAsIs:
        std::printf("%s: already a CD WAVE file (44100 Hz, 16-bit, stereo), used as it is, %s\n",
                    TerminalSafe(in).c_str(), DurationText(TAudioDecoder::GetAudioDuration(in)).c_str());
        break;
      case TConvertOutcome::coConverted:
        std::printf("%s -> %s, %s\n", TerminalSafe(in).c_str(), TerminalSafe(r.WaveFile).c_str(),
                    DurationText(static_cast<double>(r.DataBytes) / 176400.0).c_str());
        break;
      case TConvertOutcome::coNotConvertible:
      case TConvertOutcome::coCancelled:
        ++refused;
        std::fprintf(stderr, "norvane-cli convert: %s %s; it is left out\n", TerminalSafe(in).c_str(),
                     TerminalSafe(r.Reason).c_str());
        break;
    }
    // Flushing after each file keeps stdout lines in step with the progress bar and the stderr
    // messages.
    std::fflush(stdout);
  }
  // A single refused or cancelled file makes the exit status 1.
  if (refused > 0) {
    std::fprintf(stderr, "norvane-cli convert: %d of %zu files could not be converted\n", refused,
                 inputs.size());
    return 1;
  }
  return 0;
}

const TCliRegistrar kRegistrar({"convert",
                                "convert IN... [-o DIR]  |  convert --from-cd [--drive D] [--library LIB] [-o DIR] "
                                "[TRACKS]",
                                "decode audio files, or read the tracks of an audio CD (TRACKS such as 1,3-5; all "
                                "when left out; TrackNN.wav), into CD WAVE files (44100 Hz, 16-bit, stereo)",
                                &RunConvert});

}  // namespace
}  // namespace norvane::cli
