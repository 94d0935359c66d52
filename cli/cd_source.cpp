/*
 * Turns a drive holding an audio CD into a source for other commands. OpenAudioCd starts the
 * drives, tries the named drive or each drive in turn, waits for a disc and reads its table of
 * contents, accepting only a disc with at least one audio track. ExtractTracks and ReadDiscCodes
 * then build their own TAudioCdReader over the same selected device, so they rely on OpenAudioCd
 * having succeeded first. Failures are printed to stderr as "norvane-cli COMMAND: ..." and
 * reported as false.
 */
#include "cli/cd_source.h"

#include "cli/open_drive.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/interrupt.h"
#include "cli/progress_bar.h"
#include "cli/terminal_text.h"
#include "engine/drive/disc_types.h"

namespace norvane::cli {

// At 75 sectors a second, 4500 make a minute; 4530 sectors give 1 minute, 4530/75 = 60 wrapped to
// 0 seconds, and 4530 % 75 = 30 frames: "01:00.30". Minutes are not wrapped, so the field widens
// past 99.
std::string CdTime(uint32_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u.%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return text;
}

namespace {

// Always returns false so that callers can end with `return Fail(...)`; the text passes through
// TerminalSafe first.
bool Fail(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "norvane-cli %s: %s\n", command.c_str(), TerminalSafe(text).c_str());
  return false;
}

bool ReadyWithToc(TSCSIDevice& device, TCdToc& toc, std::string& why) {
  WaitOutAttention(device, 200);
  // Polls up to 100 times at 100 ms, about 10 s, but only while the sense byte at 12 reads 0x04
  // (not ready); any other answer ends the wait at once.
  for (int i = 0; i < 100 && !device.TestUnitReady() && device.SenseData()[12] == 0x04; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (device.DiscType() == dtNone) {
    why = "holds no disc";
    return false;
  }
  // The selection asked for the capabilities while the load was still being
  // reported; what the reader needs of them (C2 pointers) is asked again.
  (void)device.ReadCapabilities();
  TAudioCdReader reader(device);
  if (!reader.ReadToc(toc)) {
    why = reader.LastError();
    return false;
  }
  // The first audio track is enough; a disc holding only data tracks fails with its own reason.
  for (const auto& t : toc.Tracks)
    if (t.Audio()) return true;
  why = "holds a disc without audio tracks";
  return false;
}

}  // namespace

bool OpenAudioCd(TSCSIDevice& device, const std::string& command, const TCdSourceChoice& choice,
                 TCdToc& toc) {
  std::vector<TUnopenableDrive> unopenable;
  std::string error;
  if (!StartDrives(device, {choice.Drive, choice.UseLibrary, choice.Library, ""}, unopenable, error))
    return Fail(command, error);
  const std::string& w = choice.Drive;
  std::vector<int> candidates;
  // Without a drive name every device index is a candidate in order; a named drive yields one
  // candidate, and ChooseDrive's failure ends the call.
  if (w.empty()) {
    for (int i = 0; i < device.DeviceCount(); ++i) candidates.push_back(i);
  } else {
    uint8_t index = 0;
    if (!ChooseDrive(device, w, unopenable, index, error)) return Fail(command, error);
    candidates.push_back(index);
  }
  // Without --drive the first drive that holds an audio CD is the source.
  std::string why;
  for (int index : candidates) {
    // A device that cannot be selected is skipped without a message.
    if (!device.SelectDevice(static_cast<uint8_t>(index))) continue;
    if (ReadyWithToc(device, toc, why)) return true;
    // With a named drive its first failure is reported at once; otherwise the loop moves on and
    // the last `why` goes unused.
    if (!w.empty())
      return Fail(command, "drive " + device.DeviceName(static_cast<uint8_t>(index)) + " " + why +
                               "; insert an audio CD");
  }
  return Fail(command, "no drive holds an audio CD; insert one (or name the drive with --drive)");
}

norvane::audio::TCdTextTrack TCdDiscCodes::TrackText(uint8_t number) const {
  // The subtraction is unsigned and wraps when number is below FirstTrack, which the check guards;
  // FirstTrack 1 and number 3 give index 2.
  const size_t at = static_cast<size_t>(number) - Text.FirstTrack;
  return number >= Text.FirstTrack && at < Text.Tracks.size() ? Text.Tracks[at]
                                                              : norvane::audio::TCdTextTrack{};
}

TCdDiscCodes ReadDiscCodes(TSCSIDevice& device, const TCdToc& toc) {
  TCdDiscCodes codes;
  TAudioCdReader reader(device);
  const std::vector<uint8_t> packs = reader.ReadCdTextPacks();
  // Packs that fail to parse leave the text empty rather than half filled; no packs leave it as
  // constructed.
  if (!packs.empty() && !norvane::audio::ParseCdTextPacks(packs.data(), packs.size(), codes.Text))
    codes.Text = {};
  // Drives without a catalogue number on the disc may still report one of
  // zeros as valid.
  codes.Mcn = reader.ReadMcn();
  if (!norvane::audio::ValidMcn(codes.Mcn) || codes.Mcn.find_first_not_of('0') == std::string::npos)
    codes.Mcn.clear();
  for (const auto& t : toc.Tracks) {
    if (!t.Audio()) continue;
    std::string isrc;
    if (!norvane::audio::NormalizeIsrc(reader.ReadIsrc(t.Number), isrc)) continue;
    // Isrcs grows to number + 1 so it is indexed by track number; tracks without a valid ISRC keep
    // empty strings.
    if (codes.Isrcs.size() <= t.Number) codes.Isrcs.resize(t.Number + 1u);
    codes.Isrcs[t.Number] = isrc;
  }
  return codes;
}

bool ExtractTracks(TSCSIDevice& device, const std::string& command, const TCdToc& toc,
                   const std::vector<uint8_t>& tracks, const std::string& folder,
                   std::vector<std::string>& files) {
  std::vector<const TCdTrack*> chosen;
  if (tracks.empty()) {
    for (const auto& t : toc.Tracks)
      if (t.Audio()) chosen.push_back(&t);
  } else {
    for (uint8_t n : tracks) {
      const TCdTrack* t = toc.Track(n);
      if (!t) {
        Fail(command, "the disc has no track " + std::to_string(n) + "; its tracks are 1 to " +
                          std::to_string(toc.Tracks.back().Number));
        return false;
      }
      if (!t->Audio()) {
        Fail(command, "track " + std::to_string(n) + " is a data track, not sound");
        return false;
      }
      chosen.push_back(t);
    }
  }
  TAudioCdReader reader(device);
  // The drive's C2 support is only reported; extraction goes on either way.
  if (!reader.C2Offered())
    std::printf("the drive does not report C2 errors: damaged sectors it corrects badly go unnoticed\n");
  TProgressBar progress;
  bool whole = true;
  // Ctrl-C ends the read between chunks, so the track being read is removed
  // rather than left looking complete.
  TInterruptGuard interrupt;
  for (const TCdTrack* t : chosen) {
    const std::string path = TrackWavePath(folder, *t);
    TCdReadReport report;
    std::string error;
    const bool ok = ExtractTrackToWave(
        reader, *t, path,
        [&](double f) {
          TProgressFacts facts;
          facts.Phase = "reading";
          facts.Item = "track " + std::to_string(t->Number);
          progress.Update(f, "reading track " + std::to_string(t->Number), facts);
        },
        report, error, Interrupted);
    progress.Finish();
    // An interrupted read ends the whole extraction, not just this track.
    if (!ok && Interrupted()) {
      Fail(command,
           "stopped while reading track " + std::to_string(t->Number) + "; its unfinished file was removed");
      return false;
    }
    if (ok) {
      files.push_back(path);
      std::printf(
          "track %u -> %s, %s%s\n", t->Number, path.c_str(), CdTime(t->Length).c_str(),
          report.C2Flagged
              ? (", " + std::to_string(report.C2Flagged) + " sector(s) re-read after C2 errors").c_str()
              : "");
      std::fflush(stdout);
      continue;
    }
    whole = false;
    // A failure without listed sectors is a plain read error and stops everything; with listed
    // sectors the loop reports them and carries on, leaving `whole` false.
    if (report.Unreadable.empty()) {
      Fail(command, "track " + std::to_string(t->Number) + " could not be read: " + error);
      return false;
    }
    std::string where;
    // Positions are relative to the track: Start 1000 and LBA 1150 give "00:02.00". Only eight are
    // named; eleven add "and 3 more".
    for (size_t i = 0; i < report.Unreadable.size() && i < 8; ++i) {
      const uint32_t lba = report.Unreadable[i];
      where +=
          (i ? ", " : "") + std::string("LBA ") + std::to_string(lba) + " (" + CdTime(lba - t->Start) + ")";
    }
    if (report.Unreadable.size() > 8)
      where += " and " + std::to_string(report.Unreadable.size() - 8) + " more";
    Fail(command, "track " + std::to_string(t->Number) + " has " + std::to_string(report.Unreadable.size()) +
                      " unreadable sector" + (report.Unreadable.size() == 1 ? "" : "s") + " at " + where +
                      "; no file was written for it (clean the disc, or try another drive)");
  }
  return whole;
}

}  // namespace norvane::cli
