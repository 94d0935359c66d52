// The tracks of an audio CD as a source: the drive is opened the way every
// command names one, its table of contents read, and the chosen tracks read
// into CD WAVE files.
#pragma once

#include <string>
#include <vector>

#include "engine/audio/cd_text.h"
#include "engine/drive/audio_cd_reader.h"
#include "engine/drive/scsi_device.h"

namespace norvane::cli {

struct TCdSourceChoice {
  std::string Drive;  // a letter, /dev/srN or #INDEX; empty: the first drive holding an audio CD
  bool UseLibrary = false;
  std::string Library;
};

// Selects the drive, waits for its disc and reads the table of contents. On
// failure prints "norvane-cli COMMAND: why; what to do" and returns false.
bool OpenAudioCd(TSCSIDevice& device, const std::string& command, const TCdSourceChoice& choice, TCdToc& toc);

// Reads `tracks` (all audio tracks when empty) into `folder` as TrackNN.wav,
// printing each; unreadable sectors are named by track and position. Returns
// the files written; false when any track could not be read whole.
bool ExtractTracks(TSCSIDevice& device, const std::string& command, const TCdToc& toc,
                   const std::vector<uint8_t>& tracks, const std::string& folder,
                   std::vector<std::string>& files);

// What an audio CD carries beside the sound.
struct TCdDiscCodes {
  norvane::audio::TCdText Text;
  std::string Mcn;                 // 13 digits, or empty
  std::vector<std::string> Isrcs;  // by track number (index 0 unused); empty where a track has none
  // The texts of track `number`, empty where the disc has none for it.
  norvane::audio::TCdTextTrack TrackText(uint8_t number) const;
  std::string Isrc(uint8_t number) const { return number < Isrcs.size() ? Isrcs[number] : std::string(); }
};
// Reads the CD-Text, the catalogue number and the ISRCs of the audio tracks
// of `toc`. What the drive cannot give is left empty: a disc without them is
// still worth copying.
TCdDiscCodes ReadDiscCodes(TSCSIDevice& device, const TCdToc& toc);

// "mm:ss.ff" of a sector count (75 to the second).
std::string CdTime(uint32_t sectors);

}  // namespace norvane::cli
