// The disc as the caller describes it before a write: source files in
// order, each carrying tracks, each track one or more indices. Index
// positions and lengths are kept per file, in frames from the start of the
// file's audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/cd_text.h"

namespace norvane::audio {

enum TTrackType : uint8_t {
  ttAudio = 0,
  ttCDG = 1,
  ttMode1_2048 = 2,
  ttMode1_2352 = 3,
  ttMode2_2336 = 4,
  ttMode2_2352 = 5,
  ttCDI2336 = 6,
  ttCDI2352 = 7,
};

enum TSourceFileType : uint8_t {
  ftWave = 0,
  ftRaw = 2,  // whole 2352-byte sectors, read from byte 0
};

struct TTrack {
  uint8_t TrackType = ttAudio;
  uint8_t DudaPermitted = 0;
  uint8_t DataTrack = 0;
  uint8_t FourChannel = 0;
  uint8_t PreEmphasis = 0;
  int32_t Pregap = 0;   // frames of silence before the first index
  int32_t Postgap = 0;  // frames of silence after the track
  int8_t IndexCount = 0;
  TCdTextTrack Text;  // CD-Text of the track
  std::string Isrc;   // 12 characters, already checked; empty for none
};

struct TFiles {
  std::string FileName;
  uint8_t FileType = ftWave;
  int64_t Sectors = 0;
  int64_t DataOffset = 0;
  int64_t DataBytes = -1;  // audio bytes the source really holds; -1 unknown
  std::vector<TTrack> Tracks;
  int32_t IndexCount = 0;
  std::vector<int32_t> IndexPositions;  // frames from the start of the audio
  std::vector<int32_t> IndexLengths;    // frames
};

constexpr int32_t kMaximumIndicesPerFile = 10000;
constexpr int kMaximumIndicesPerTrack = 100;

class TTrackList {
 public:
  // False, and nothing appended, when the source is refused. After a
  // refusal, AddTrack, AddIndex and SetPregap are ignored until the next
  // accepted file, so a caller that goes on regardless cannot hang the
  // refused file's track on the previous file.
  [[nodiscard]] bool AddFile(const std::string& fileName, uint8_t fileType);
  void AddTrack(uint8_t trackType);
  [[nodiscard]] bool AddIndex(uint8_t minutes, uint8_t seconds, uint8_t frames);
  [[nodiscard]] bool AddIndexFrames(uint32_t position);
  bool SetPregap(int32_t frames);
  // CD-Text and ISRC of the current track. False (nothing set) for an ISRC
  // that is not one; an empty ISRC clears it.
  [[nodiscard]] bool SetTrackText(const TCdTextTrack& text, const std::string& isrc);
  bool ClearTracks();

  const std::vector<TFiles>& Files() const { return files_; }
  bool Empty() const { return files_.empty(); }

 private:
  TTrack* CurrentTrack();

  std::vector<TFiles> files_;
  int32_t lastIndexPosition_ = 0;
  bool lastFileRefused_ = false;
};

}  // namespace norvane::audio
