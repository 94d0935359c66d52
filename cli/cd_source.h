// The tracks of an audio CD as a source: the drive is opened the way every
// command names one, its table of contents read, and the chosen tracks read
// into CD WAVE files.
#pragma once

#include <string>
#include <vector>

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

// "mm:ss.ff" of a sector count (75 to the second).
std::string CdTime(uint32_t sectors);

}  // namespace norvane::cli
