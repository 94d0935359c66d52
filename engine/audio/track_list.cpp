/*
 * Collects the caller's description of the disc: each accepted source file is appended with its
 * sector count, tracks are appended to the newest file, and indices and pregaps go to that file's
 * newest track. AddFile resets the index position and the refusal flag, and CurrentTrack reads
 * them. So AddTrack, AddIndex, AddIndexFrames, SetPregap and SetTrackText act only after an
 * accepted AddFile and, except AddTrack, after at least one AddTrack.
 */
#include "engine/audio/track_list.h"

#include <sys/stat.h>

#include "engine/audio/audio_units.h"
#include "engine/audio/wave_file.h"

namespace norvane::audio {

bool TTrackList::AddFile(const std::string& fileName, uint8_t fileType) {
  TFiles file;
  file.FileName = fileName;
  file.FileType = fileType;
  if (fileType == ftWave) {
    TWaveSectors wave;
    // A WAVE source takes its sector count, audio offset and byte length from the chunk walk in
    // wave_file.cpp.
    if (!WaveDataSectors(fileName, wave)) {
      lastFileRefused_ = true;
      return false;
    }
    file.Sectors = wave.Sectors;
    file.DataOffset = wave.DataOffset;
    file.DataBytes = wave.DataLength;
  } else if (fileType == ftRaw) {
    // A raw source must be a regular file. Its sectors are the file size rounded up: with
    // 2352-byte sectors, 5000 bytes give (5000 + 2351) / 2352 = 3.
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      lastFileRefused_ = true;
      return false;
    }
    file.Sectors = (static_cast<int64_t>(st.st_size) + kAudioSectorSize - 1) / kAudioSectorSize;
    file.DataBytes = static_cast<int64_t>(st.st_size);
  }
  files_.push_back(std::move(file));
  // Reset so the new file's first index is accepted at any position.
  lastIndexPosition_ = 0;
  lastFileRefused_ = false;
  return true;
}

TTrack* TTrackList::CurrentTrack() {
  if (lastFileRefused_ || files_.empty() || files_.back().Tracks.empty()) return nullptr;
  return &files_.back().Tracks.back();
}

void TTrackList::AddTrack(uint8_t trackType) {
  if (lastFileRefused_ || files_.empty()) return;
  TTrack track;
  track.TrackType = trackType;
  files_.back().Tracks.push_back(track);
}

bool TTrackList::AddIndex(uint8_t minutes, uint8_t seconds, uint8_t frames) {
  return AddIndexFrames(MSFToFrames(minutes, seconds, frames));
}

bool TTrackList::AddIndexFrames(uint32_t position) {
  TTrack* track = CurrentTrack();
  if (track == nullptr) return false;
  TFiles& file = files_.back();
  const int64_t p = position;
  // The first index of a file is taken at any position; later ones must
  // move forward. A track holds at most 100 indices.
  if (lastIndexPosition_ != 0 && (lastIndexPosition_ >= p || track->IndexCount >= kMaximumIndicesPerTrack)) return false;
  // A position above INT32_MAX is refused because positions and lengths are stored as int32_t.
  if (file.IndexCount >= kMaximumIndicesPerFile || p > INT32_MAX) return false;
  const int32_t i = file.IndexCount;
  file.IndexPositions.push_back(static_cast<int32_t>(p));
  // The new index runs to the end of the file; the previous one now ends
  // where this one starts.
  file.IndexLengths.push_back(static_cast<int32_t>(file.Sectors - p));
  // Worked example for a file of 1000 sectors. An index at 150 stores length 850. A second index
  // at 600 stores 1000 - 600 = 400 and changes the first length to 600 - 150 = 450.
  if (i > 0) file.IndexLengths[i - 1] = static_cast<int32_t>(p - lastIndexPosition_);
  ++track->IndexCount;
  ++file.IndexCount;
  lastIndexPosition_ = static_cast<int32_t>(p);
  return true;
}

bool TTrackList::SetPregap(int32_t frames) {
  // Returns true whether or not a current track took the value.
  if (TTrack* track = CurrentTrack()) track->Pregap = frames;
  return true;
}

bool TTrackList::SetTrackText(const TCdTextTrack& text, const std::string& isrc) {
  TTrack* track = CurrentTrack();
  if (track == nullptr) return false;
  std::string code;
  // The stored code is NormalizeIsrc's output, not the caller's text. A failed check leaves the
  // track's text and ISRC as they were.
  if (!isrc.empty() && !NormalizeIsrc(isrc, code)) return false;
  track->Text = text;
  track->Isrc = code;
  return true;
}

// Also clears a pending refusal, so the list behaves as if newly made.
bool TTrackList::ClearTracks() {
  files_.clear();
  lastIndexPosition_ = 0;
  lastFileRefused_ = false;
  return true;
}

}  // namespace norvane::audio
