// norvane-cli audio: writes audio files as an audio CD. Files that are not
// CD WAVE (44100 Hz, 16-bit, stereo) are converted first; every file is one
// track with the pause given before it (--pause holds for the files after
// it; 0 joins tracks gaplessly); the disc is written disc-at-once from a cue
// sheet, with CD-Text and ISRCs from the files' tags, or track-at-once with
// --tao. The disc is closed unless --multi asks to leave it open. Nothing is written unless
// the whole job can be: every file burnable (or --skip-unreadable) and the
// tracks with their pauses within the disc's capacity, checked before the
// conversion and again before the write.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app_folders.h"
#include "audio/convert/audio_decoder.h"
#include "audio/convert/audio_tags.h"
#include "cli/cd_source.h"
#include "cli/cli_command.h"
#include "cli/fail_with_help.h"
#include "cli/interrupt.h"
#include "cli/open_drive.h"
#include "cli/progress_bar.h"
#include "cli/script_output.h"
#include "cli/terminal_text.h"
#include "engine/audio/audio_units.h"
#include "engine/audio/cue_burner.h"
#include "engine/audio/wave_file.h"
#include "engine/drive/aspi_library.h"

namespace norvane::cli {
namespace {

using norvane::audio::TCueBurner;

constexpr const char* kUsage =
    "audio [--drive D] [--tao] [--speed X] [--test] [--multi] [--skip-unreadable] [--title T] "
    "[--performer P] [--songwriter S] [--catalog MCN] [--library LIB] [--debug] [--stats] "
    "[--pause MS] FILE [[--pause MS] FILE]...  |  audio --from-cd [--source S] [--drive D] "
    "[--title T] [--performer P] [--songwriter S] [--catalog MCN] [TRACKS]";

// Red Book: a track lasts at least 4 seconds.
constexpr int64_t kMinimumTrackSectors = 300;

void Fail(const char* what) { std::fprintf(stderr, "norvane-cli audio: %s\n", TerminalSafe(what).c_str()); }

// A folder for converted tracks, removed when the command ends. It lies in
// the program's cache folder (a CD's worth of WAVE files does not belong in
// a small /tmp), beside rather than inside the window's temporary folder,
// which the window empties whenever it starts.
class TScratchFolder {
 public:
  TScratchFolder() {
    const std::string cache = TAppFolders::ForRunningProgram().CacheFolder;
    if (!EnsureFolder(cache)) return;
    std::string pattern = cache + "audio-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Picks a drive from the list: an index ("0"), a letter ("V") or the start
// of a device text ("0:1:0").
int FindDrive(const std::vector<std::string>& devices, const std::string& wanted) {
  if (wanted.empty()) return devices.empty() ? -1 : 0;
  // A node or its name (/dev/sr0, /dev/cdrom, sr0, /dev/sg1) stands for its letter.
  TDriveName name;
  std::string error;
  if ((wanted.find('/') != std::string::npos || std::isalpha(static_cast<unsigned char>(wanted[0]))) &&
      wanted.size() > 2 && ParseDriveName(wanted, name, error)) {
    const std::string key = std::string(",") + name.Letter + ":";
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].find(key) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  if (wanted.find(':') != std::string::npos) {
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].rfind(wanted, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  if (wanted.size() == 1 && std::isalpha(static_cast<unsigned char>(wanted[0]))) {
    const std::string key = std::string(",") + static_cast<char>(std::toupper(wanted[0])) + ":";
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].find(key) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  char* end = nullptr;
  const long index = std::strtol(wanted.c_str(), &end, 10);
  if (end && *end == 0 && index >= 0 && static_cast<size_t>(index) < devices.size()) return static_cast<int>(index);
  return -1;
}

// A length on the disc as M:S:F, counted from the start of the program
// area's first pause as disc times are.
std::string DiscTime(int64_t blocks) {
  const int64_t f = blocks + norvane::audio::kStandardPauseFrames;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(f / 4500),
                static_cast<long long>(f / 75 % 60), static_cast<long long>(f % 75));
  return text;
}

// Refuses tracks that run past the disc's last possible lead-out; true when
// they fit (or the drive does not say how much the disc holds). Before the
// conversion the lengths of decoded sources are the containers' word, which
// can be off by a little: such a job is refused only when even the
// shortest it may turn out to be (`shortest`) runs past the disc; the exact
// check before the write settles the rest.
bool FitsOnDisc(const std::vector<norvane::audio::TTrackSpan>& spans, norvane::audio::TWriteMethod method,
                int64_t freeBlocks, const std::string& device,
                const std::vector<norvane::audio::TTrackSpan>* shortest = nullptr) {
  const norvane::audio::TAudioLayout layout = norvane::audio::AudioLayout(spans, method);
  const int64_t judged = shortest ? norvane::audio::AudioLayout(*shortest, method).DiscBlocks : layout.DiscBlocks;
  if (freeBlocks < 0 || judged <= freeBlocks) return true;
  std::fprintf(
      stderr,
      "norvane-cli audio: the audio does not fit on the disc in %s: %zu track%s need%s %s%s (%lld blocks, "
      "%s) but the disc holds %s (%lld blocks); nothing was %s\n",
      device.c_str(), spans.size(), spans.size() == 1 ? "" : "s", spans.size() == 1 ? "s" : "",
      shortest ? "about " : "", DiscTime(layout.DiscBlocks).c_str(), static_cast<long long>(layout.DiscBlocks),
      method == norvane::audio::wmTAO ? "with the drive's 2 s pause before each track and its run-out blocks"
                                      : "pauses included",
      DiscTime(freeBlocks).c_str(), static_cast<long long>(freeBlocks),
      shortest ? "converted or written" : "written");
  return false;
}

std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// An audio CD read for copying: one WAVE file per track holding everything
// from the track's start to the next track's (its pause included), so that
// with no pauses between them the copy's tracks start where the original's
// do; the first track keeps its distance from the disc's start as its pause.
// The disc's CD-Text, catalogue number and ISRCs go with the tracks.
struct TCdCopy {
  std::vector<std::string> Files;
  std::vector<uint8_t> Numbers;  // the source track of each file
  int32_t FirstPause = 0;
  TCdDiscCodes Codes;
  std::unique_ptr<TSCSIDevice> Source;
  // The source track number of a file, 0 for none.
  uint8_t NumberOf(const std::string& file) const {
    const auto it = std::find(Files.begin(), Files.end(), file);
    return it == Files.end() ? 0 : Numbers[static_cast<size_t>(it - Files.begin())];
  }
};

int32_t PauseOf(const std::optional<TCdCopy>& copy, size_t track, int32_t pauseFrames) {
  if (!copy) return pauseFrames;
  return track == 0 ? copy->FirstPause : 0;
}

// Returns the exit code: done, or why nothing can be copied.
int ReadAudioCd(const std::string& source, const std::string& library, const std::vector<std::string>& trackArgs,
                const std::string& folder, TCdCopy& copy) {
  std::vector<uint8_t> tracks;
  for (const std::string& a : trackArgs) {
    std::vector<uint8_t> more;
    std::string error;
    if (!ParseTrackList(a, more, error) || (!tracks.empty() && more.front() <= tracks.back())) {
      Fail(error.empty() ? ("'" + a + "': tracks must be given in ascending order").c_str() : error.c_str());
      return ecUsage;
    }
    tracks.insert(tracks.end(), more.begin(), more.end());
  }
  if (folder.empty()) {
    Fail("cannot make a folder for the tracks read from the CD");
    return ecFailed;
  }
  copy.Source = std::make_unique<TSCSIDevice>();
  TCdSourceChoice choice{source, !library.empty(), library.empty() ? DefaultAspiLibraryName() : library};
  TCdToc toc;
  if (!OpenAudioCd(*copy.Source, "audio", choice, toc)) return ecNoMedium;
  const TCdTrack* first = tracks.empty() ? nullptr : toc.Track(tracks.front());
  if (!first) {
    for (const auto& t : toc.Tracks)
      if (t.Audio() && !first) first = &t;
  }
  // Only a copy from the first track on keeps the disc's opening pause.
  copy.FirstPause = first && first == &toc.Tracks.front() ? static_cast<int32_t>(first->Start) : 0;
  std::printf("reading the audio CD in %s first\n", copy.Source->DeviceName(copy.Source->SelectedIndex()).c_str());
  std::fflush(stdout);
  if (!ExtractTracks(*copy.Source, "audio", toc, tracks, folder, copy.Files)) {
    Fail("nothing was written: the copy needs every sector of the tracks");
    return ecFailed;
  }
  if (tracks.empty()) {
    for (const auto& t : toc.Tracks)
      if (t.Audio()) tracks.push_back(t.Number);
  }
  copy.Numbers = tracks;
  copy.Codes = ReadDiscCodes(*copy.Source, toc);
  const size_t isrcs = static_cast<size_t>(
      std::count_if(tracks.begin(), tracks.end(), [&](uint8_t n) { return !copy.Codes.Isrc(n).empty(); }));
  std::printf("CD-Text: %s; catalogue number: %s; ISRCs: %zu of %zu tracks\n",
              copy.Codes.Text.Empty() ? "none" : "copied",
              copy.Codes.Mcn.empty() ? "none" : TerminalSafe(copy.Codes.Mcn).c_str(), isrcs, tracks.size());
  std::fflush(stdout);
  return ecDone;
}

// When the writer is the drive the CD was read in, the CD comes out and the
// user is asked for the blank disc.
bool SwapForBlankDisc(TCdCopy& copy, const std::string& target) {
  char address[16];
  std::snprintf(address, sizeof address, "%u:%u:%u,", copy.Source->HaId(), copy.Source->Target(),
                copy.Source->Lun());
  const bool same = target.rfind(address, 0) == 0;
  if (same) {
    (void)copy.Source->EjectMedium(false);
    std::printf("the audio CD has been read; take it out of %s, insert a blank CD and press Enter\n", target.c_str());
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != '\n' && c != EOF) {
    }
    if (c == EOF) {
      Fail("no blank disc was confirmed (standard input ended); nothing was written");
      return false;
    }
    (void)copy.Source->LoadMedium(false);
  }
  copy.Source->CloseDevice();
  return true;
}

int RunAudio(const std::vector<std::string>& args) {
  std::string drive, library;
  long pauseMs = 2000;
  bool pauseGiven = false;
  bool tao = false, test = false, multi = false, debug = false, stats = false, skipUnreadable = false;
  double speed = 0;
  std::vector<std::string> inputs;
  bool fromCd = false;
  std::string source;
  std::vector<long> pauses;  // of each input: the last --pause before it
  std::string discTitle, discPerformer, discSongwriter, catalog;
  bool titleGiven = false, performerGiven = false, songwriterGiven = false, catalogGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "norvane-cli audio: %s needs a value (usage: norvane-cli %s)\n", name, kUsage);
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--drive") {
      const std::string* v = value("--drive");
      if (!v) return ecUsage;
      drive = *v;
    } else if (a == "--pause") {
      const std::string* v = value("--pause");
      if (!v) return ecUsage;
      char* end = nullptr;
      pauseMs = std::strtol(v->c_str(), &end, 10);
      if (!end || *end || pauseMs < 0 || pauseMs > 60000) {
        Fail("--pause takes milliseconds from 0 to 60000");
        return ecUsage;
      }
      pauseGiven = pauseGiven || pauseMs != 2000;
    } else if (a == "--title" || a == "--performer" || a == "--songwriter" || a == "--catalog") {
      const std::string* v = value(a.c_str());
      if (!v) return ecUsage;
      if (a == "--title") {
        discTitle = *v;
        titleGiven = true;
      } else if (a == "--performer") {
        discPerformer = *v;
        performerGiven = true;
      } else if (a == "--songwriter") {
        discSongwriter = *v;
        songwriterGiven = true;
      } else {
        catalog = *v;
        catalogGiven = true;
        if (!catalog.empty() && !norvane::audio::ValidMcn(catalog)) {
          Fail("--catalog takes the disc's catalogue number (UPC/EAN): 13 digits");
          return ecUsage;
        }
      }
    } else if (a == "--speed") {
      const std::string* v = value("--speed");
      if (!v) return ecUsage;
      char* end = nullptr;
      speed = std::strtod(v->c_str(), &end);
      if (!end || *end || speed < 0 || speed > 100) {
        Fail("--speed takes a factor such as 8 or 48 (0 for the drive's fastest)");
        return ecUsage;
      }
    } else if (a == "--library") {
      const std::string* v = value("--library");
      if (!v) return ecUsage;
      library = *v;
    } else if (a == "--from-cd") {
      fromCd = true;
    } else if (a == "--source") {
      const std::string* v = value("--source");
      if (!v) return ecUsage;
      source = *v;
    } else if (a == "--tao") {
      tao = true;
    } else if (a == "--test") {
      test = true;
    } else if (a == "--finalize") {
      multi = false;  // the default: a CD player reads only a closed disc
    } else if (a == "--multi") {
      multi = true;
    } else if (a == "--skip-unreadable") {
      skipUnreadable = true;
    } else if (a == "--debug") {
      debug = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "norvane-cli audio: unknown option '%s' (usage: norvane-cli %s)\n", a.c_str(), kUsage);
      return ecUsage;
    } else {
      inputs.push_back(a);
      pauses.push_back(pauseMs);
    }
  }
  // A copy of an audio CD: its tracks are read whole before the blank disc is
  // touched, so that an unreadable sector stops the copy with nothing written,
  // and one drive can be both source and target.
  TScratchFolder cdScratch;
  std::optional<TCdCopy> copy;
  if (fromCd) {
    if (pauseGiven || tao) {
      Fail("--from-cd copies the disc's own track layout; leave out --pause and --tao");
      return ecUsage;
    }
    copy.emplace();
    if (const int code = ReadAudioCd(source, library, inputs, cdScratch.Path(), *copy); code != ecDone) return code;
    inputs = copy->Files;
    pauses.assign(inputs.size(), 0);  // PauseOf gives the copy's own
  }
  if (inputs.empty()) {
    Fail("name at least one audio file to write");
    return ecUsage;
  }
  // Track-at-once leaves the pause to the drive, which writes 2 s before
  // every track whatever the host asks for.
  if (tao && pauseGiven) {
    Fail(
        "--pause cannot be used with --tao: in track-at-once the drive writes its own 2-second pause before "
        "every track; leave out --tao to write other pauses disc-at-once");
    return ecUsage;
  }
  const norvane::audio::TWriteMethod method = tao ? norvane::audio::wmTAO : norvane::audio::wmDAO;

  // Drive nodes that exist but cannot be opened are the user's drives: say
  // why and what to do rather than writing to the virtual recorder instead.
  if (library.empty()) {
    TSCSIDevice probe;
    std::vector<TUnopenableDrive> unopenable;
    std::string error;
    TDriveName name;
    const bool named = ParseDriveName(drive, name, error) && name.Letter != 0;
    if (!StartDrives(probe, {named ? drive : "", false, DefaultAspiLibraryName(), ""}, unopenable, error) &&
        !unopenable.empty()) {
      Fail(error.c_str());
      return ecNoMedium;
    }
    for (const auto& u : unopenable) {
      if (named && u.Letter == name.Letter) {
        Fail(u.Explanation.c_str());
        return ecNoMedium;
      }
    }
  }
  TCueBurner burner;
  if (!burner.InitializeDevices(library.empty(), library)) {
    Fail(library.empty() ? "no drive found: no optical drive answers and the virtual recorder library did not load"
                         : ("cannot use the ASPI library '" + library + "'").c_str());
    return ecNoMedium;
  }
  const int index = FindDrive(burner.Devices(), drive);
  if (index < 0) {
    std::fprintf(stderr, "norvane-cli audio: no drive '%s'; the drives are:\n", drive.c_str());
    for (const std::string& d : burner.Devices()) std::fprintf(stderr, "  %s\n", d.c_str());
    return ecNoMedium;
  }
  const std::string device = burner.Devices()[static_cast<size_t>(index)];
  if (!burner.SelectDevice(device)) {
    std::fprintf(stderr, "norvane-cli audio: %s is not a CD or DVD writer\n", device.c_str());
    return ecNoMedium;
  }
  if (std::string why; !burner.HoldDeviceExclusively(why)) {
    Fail(why.c_str());
    return ecNoMedium;
  }
  if (copy && !SwapForBlankDisc(*copy, device)) return ecNoMedium;

  // From here on Ctrl-C stops the job the clean way: the drive is told to
  // stop and the converted tracks are removed.
  TInterruptGuard interrupt(TJobKind::Write);

  // A freshly loaded disc takes the drive a few seconds to spin up, and the
  // first command after a load reports the media change.
  bool ready = false;
  for (int attempt = 0; attempt < 120 && !ready && !Interrupted(); ++attempt) {
    ready = burner.TestUnitReady(5000);
    if (ready) break;
    const uint8_t asc = burner.Asc();
    if (asc == 0x3A) {
      std::fprintf(stderr, "norvane-cli audio: %s has no disc; insert a blank or appendable CD\n", device.c_str());
      return ecNoMedium;
    }
    if (asc != 0x04 && asc != 0x28 && asc != 0x29 && !burner.Busy()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (Interrupted()) return ecAborted;
  if (!ready) {
    return FailWithHelp("audio", device + " is not ready", burner.LastErrorText(), kTopicAudio);
  }

  // Disc-at-once lays out a whole disc from its lead-in: a cue sheet for
  // a later session would have to start past the first, which drives
  // refuse. Said before anything is converted.
  if (!tao) {
    uint8_t info[34] = {};
    if (burner.ReadDiscInformation(info, sizeof info) && (info[2] & 0x03) == 0x01) {
      Fail(
          "the CD already holds a session, and disc-at-once writes only onto a blank CD; give --tao to add "
          "these tracks as a new session");
      return 1;
    }
  }

  auto pauseFramesOf = [&](long ms) { return tao ? 0 : static_cast<int32_t>(ms * 75 / 1000); };
  const int64_t freeBlocks = burner.FreeBlocks();
  int leftOut = 0;
  auto unreadable = [&](const std::string& in, const std::string& reason) {
    ++leftOut;
    std::fprintf(stderr, "norvane-cli audio: %s %s%s\n", TerminalSafe(in).c_str(),
                 TerminalSafe(reason).c_str(), skipUnreadable ? "; it is left out" : "");
  };
  auto refuseUnreadable = [&] {
    std::fprintf(stderr,
                 "norvane-cli audio: %d file%s cannot be written as audio; nothing was written (give "
                 "--skip-unreadable to write the others)\n",
                 leftOut, leftOut == 1 ? "" : "s");
    return 1;
  };

  // Before converting: every file must be burnable, and the audio must fit.
  std::vector<std::string> sources;
  std::vector<int32_t> sourcePauses;
  {
    std::vector<norvane::audio::TTrackSpan> estimate, shortest;
    for (size_t k = 0; k < inputs.size(); ++k) {
      const std::string& in = inputs[k];
      const int32_t pauseFrames = pauseFramesOf(pauses[k]);
      const norvane::TAudioProbe probe = norvane::TAudioDecoder::Probe(in);
      if (!probe.Burnable) {
        unreadable(in, probe.Reason);
        continue;
      }
      sources.push_back(in);
      sourcePauses.push_back(PauseOf(copy, sources.size() - 1, pauseFrames));
      estimate.push_back({probe.Sectors, sourcePauses.back(), 0});
      // A file used as it is has its exact length; a decoded one may come
      // out a little shorter than its container says (encoder delay and
      // padding, rounding): up to 2 s is allowed for.
      shortest.push_back(
          {probe.UsedAsIs ? probe.Sectors : std::max<int64_t>(probe.Sectors - 150, 0),
           PauseOf(copy, sources.size() - 1, pauseFrames), 0});
    }
    if (leftOut > 0 && !skipUnreadable) return refuseUnreadable();
    if (sources.empty()) {
      Fail("none of the files can be written as audio");
      return 1;
    }
    if (sources.size() > 99) {
      std::fprintf(stderr, "norvane-cli audio: %zu tracks given; an audio CD holds at most 99\n",
                   sources.size());
      return 1;
    }
    if (!FitsOnDisc(estimate, method, freeBlocks, device, &shortest)) return 1;
  }

  // Every file becomes CD WAVE.
  TScratchFolder scratch;
  norvane::TAudioDecoder decoder;
  decoder.SetTempWavFolder(scratch.Path());
  TProgressBar progress;
  std::vector<std::string> tracks;
  int shortTracks = 0;
  std::string albumTitle, albumPerformer;
  for (size_t k = 0; k < sources.size() && !Interrupted(); ++k) {
    const std::string& in = sources[k];
    std::string wave;
    // The conversion is the first fifth of the job, each file an equal share.
    SetProgressSpan(20.0 * static_cast<double>(k) / static_cast<double>(sources.size()),
                    20.0 * static_cast<double>(k + 1) / static_cast<double>(sources.size()));
    if (decoder.ConvertFile(in)) {
      const std::string name = std::filesystem::path(in).filename().string();
      TProgressFacts facts;
      facts.Phase = "converting";
      facts.Item = in;
      while (decoder.ConvertStep()) {
        if (Interrupted()) decoder.Cancel();
        progress.Update(decoder.FileProgress(), "converting " + name, facts);
      }
      progress.Finish();
    }
    const norvane::TConvertResult& r = decoder.Result();
    if (r.Outcome == norvane::TConvertOutcome::coUsedAsIs) wave = in;
    else if (r.Outcome == norvane::TConvertOutcome::coConverted) wave = r.WaveFile;
    if (wave.empty()) {
      unreadable(in, r.Reason);
      continue;
    }
    if (!burner.AddFile(wave, norvane::audio::ftWave)) {
      // Its track and index are not added either: they would attach to the
      // previous file.
      unreadable(in, std::string("cannot be written: ") +
                         norvane::audio::WaveProblemText(norvane::audio::ReadWaveLayout(wave).Problem));
      continue;
    }
    burner.AddTrack(norvane::audio::ttAudio);
    (void)burner.AddIndex(0, 0, 0);
    burner.SetPregap(sourcePauses[k]);
    // CD-Text and ISRC from the file's own tags, or from the disc a track
    // was read from.
    norvane::TAudioTags tags;
    if (copy) {
      const uint8_t number = copy->NumberOf(in);
      const norvane::audio::TCdTextTrack text = copy->Codes.TrackText(number);
      tags.Title = text.Title;
      tags.Artist = text.Performer;
      tags.Composer = text.Songwriter;
      tags.Isrc = copy->Codes.Isrc(number);
    } else {
      tags = norvane::ReadAudioTags(in);
    }
    if (!burner.SetTrackText({tags.Title, tags.Artist, tags.Composer}, tags.Isrc)) {
      std::fprintf(stderr,
                   "norvane-cli audio: warning: %s: its ISRC tag '%s' is not an ISRC (CC-XXX-YY-NNNNN); "
                   "the track is written without one\n",
                   in.c_str(), tags.Isrc.c_str());
      (void)burner.SetTrackText({tags.Title, tags.Artist, tags.Composer}, "");
    }
    if (albumTitle.empty()) albumTitle = tags.Album;
    if (albumPerformer.empty()) albumPerformer = tags.AlbumArtist;
    tracks.push_back(in);
    const int64_t sectors = burner.Tracks().Files().back().Sectors;
    if (sectors < kMinimumTrackSectors) {
      ++shortTracks;
      std::fprintf(stderr,
                   "norvane-cli audio: warning: %s lasts %.2f s; a CD track must last at least 4 s and most drives "
                   "refuse the disc\n",
                   in.c_str(), static_cast<double>(sectors) / 75.0);
    }
  }
  if (Interrupted()) return ecAborted;
  if (leftOut > 0 && !skipUnreadable) return refuseUnreadable();
  if (tracks.empty()) {
    Fail("none of the files can be written as audio");
    return 1;
  }
  // The converted lengths are exact; the estimate may have been short.
  if (!FitsOnDisc(norvane::audio::TrackSpans(burner.Tracks()), method, freeBlocks, device)) return 1;

  burner.WriteMethod = method;
  burner.TestWrite = test;
  burner.FinalizeDisc = !multi;
  // The options name the disc; the source CD's own texts and catalogue
  // number, or the album tags, stand in where they do not.
  if (copy) {
    albumTitle = copy->Codes.Text.Disc.Title;
    albumPerformer = copy->Codes.Text.Disc.Performer;
    if (!songwriterGiven) discSongwriter = copy->Codes.Text.Disc.Songwriter;
    if (!catalogGiven) catalog = copy->Codes.Mcn;
  }
  burner.CDTitle = titleGiven ? discTitle : albumTitle;
  burner.CDPerformer = performerGiven ? discPerformer : albumPerformer;
  burner.CDSongWriter = discSongwriter;
  burner.CDCatalog = catalog;
  if (!tao) {
    for (const std::string& w : burner.CdTextPacks().Warnings)
      std::fprintf(stderr, "norvane-cli audio: warning: %s\n", w.c_str());
  } else if (!burner.CdText().Empty() || !catalog.empty()) {
    std::fprintf(stderr,
                 "norvane-cli audio: warning: CD-Text, ISRCs and the catalogue number are written "
                 "disc-at-once only; this track-at-once disc goes without them\n");
  }
  burner.UnderrunProtection = true;
  burner.SetCacheSize(4 * 1048576);
  if (speed > 0) burner.SetWriteSpeed(static_cast<uint16_t>(std::lround(speed * 176.46)));

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> posted;
  bool done = false;
  std::string result;
  std::vector<std::string> traces;
  // --debug shows every command the drive gets, with its answer.
  burner.DoDebug = debug;
  burner.DebugEveryCommand = debug;
  burner.OnDebugMessage = [&](const std::string& text, int) {
    std::lock_guard lock(mutex);
    traces.push_back(text);
    if (debug) std::fprintf(stderr, "%s\n", text.c_str());
  };
  burner.EventPoster = [&](std::function<void()> f) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(f));
    wake.notify_one();
  };
  burner.OnWriteDone = [&](TCueBurner&, const std::string& error) {
    done = true;
    result = error;
  };

  std::printf("writing %zu track%s %s to %s%s\n", tracks.size(), tracks.size() == 1 ? "" : "s",
              tao ? "track-at-once" : "disc-at-once", device.c_str(), test ? " (test write)" : "");
  std::fflush(stdout);
  if (!burner.StartWrite()) {
    if (!done) {
      std::lock_guard lock(mutex);
      std::string why;
      for (const std::string& t : traces) why += (why.empty() ? "" : " ") + t;
      std::fprintf(stderr, "norvane-cli audio: %s: the disc cannot be written%s%s; insert a blank or appendable CD\n",
                   device.c_str(), why.empty() ? "" : ": ", why.c_str());
      return 1;
    }
    return FailWithHelp("audio", device, result, kTopicAudio,
                        shortTracks ? " (tracks shorter than 4 s were given)" : "");
  }

  // The small loop that runs completions on this thread and draws progress.
  SetProgressSpan(20, 100);
  std::string track = "-";
  bool abortSent = false;
  int64_t lastBytes = 0;
  auto lastTime = std::chrono::steady_clock::now();
  std::optional<double> rate;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex);
      wake.wait_for(lock, std::chrono::milliseconds(333), [&] { return !posted.empty(); });
      if (!posted.empty()) {
        job = std::move(posted.front());
        posted.pop_front();
      }
    }
    if (job) job();
    if (done) break;
    if (Interrupted() && !abortSent) {
      burner.AbortWrite();
      abortSent = true;
    }
    // The track whose bytes (its pause included) go to the drive now.
    if (const int current = burner.CurrentTrack(); current > 0) track = std::to_string(current);
    const int64_t total = burner.TotalBytes();
    const int64_t written = burner.BytesWritten();
    const uint32_t size = burner.DeviceBufferSize();
    const int driveFill = size ? static_cast<int>(100.0 * (size - std::min(size, burner.DeviceFreeBufferSize())) / size) : 0;
    // The speed as measured over the last second or so: what reached the drive.
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - lastTime).count();
    if (seconds >= 1.0) {
      rate = static_cast<double>(written - lastBytes) / seconds / 1000.0;
      lastBytes = written;
      lastTime = now;
    }
    TProgressFacts facts;
    facts.Phase = "writing";
    facts.Bytes = written;
    facts.Total = total;
    if (rate) {
      facts.SpeedKBs = *rate;
      facts.SpeedX = *rate / 176.4;
    }
    if (size) facts.Buffer = driveFill;
    facts.Cache = burner.SoftwareBufferFill();
    facts.Item = "track " + track;
    progress.Update(total > 0 ? static_cast<double>(written) / static_cast<double>(total) : 0.0,
                    "track " + track + "/" + std::to_string(tracks.size()) + "  " + Megabytes(written) + "/" +
                        Megabytes(total) + " MiB  drive " + std::to_string(driveFill) + "%  buffer " +
                        std::to_string(burner.SoftwareBufferFill()) + "%",
                    facts);
  }
  progress.Finish();
  burner.WaitForWrite();
  // What the drive made of the asked speed (it rounds to what the disc allows).
  PrintWriteSpeed(burner.WriteSpeed(), burner.AppliedWriteSpeed(), 176.46);
  if (stats) {
    // For benchmarks: how close the write came to running dry.
    const norvane::audio::TWriteStatistics st = burner.LastWriteStatistics();
    std::printf("stats: stream %.2f s, read-ahead CPU %.3f s (%.2f %% of one core), lowest read-ahead fill %d %%, "
                "lowest drive buffer use %d %%, WRITE retries %lld\n",
                st.StreamSeconds, st.ReadAheadCpuSeconds,
                st.StreamSeconds > 0 ? 100.0 * st.ReadAheadCpuSeconds / st.StreamSeconds : 0.0, st.MinimumSoftwareFill,
                st.MinimumDriveFill, static_cast<long long>(st.WriteRetries));
  }
  if (!result.empty()) {
    return FailWithHelp("audio", device, result, kTopicAudio,
                        shortTracks && result == norvane::audio::kResultCueSheetFailed
                            ? "; the drive refused the track layout, most likely the tracks shorter than 4 s"
                            : "");
  }
  std::printf("%s: %zu track%s, %s MiB%s\n",
              test ? "test write done, nothing was recorded" : "audio CD written", tracks.size(),
              tracks.size() == 1 ? "" : "s", Megabytes(burner.TotalBytes()).c_str(),
              leftOut ? " (the files named above were left out, as --skip-unreadable asked)" : "");
  return 0;
}

const TCliRegistrar kRegistrar({"audio", kUsage, "write audio files to a CD (disc-at-once, or track-at-once)",
                                &RunAudio});

}  // namespace
}  // namespace norvane::cli
