// The cue sheet sent with SEND CUE SHEET before a disc-at-once write, the
// read plan that tells the read-ahead what to read and where silence goes,
// and the number of bytes the write will send. Both tables are bounded
// (256 entries); a list that does not fit is refused, never truncated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/track_list.h"

namespace norvane::audio {

enum TWriteMethod : uint8_t { wmDAO = 0, wmSAO = 1, wmTAO = 2 };

#pragma pack(push, 1)
struct TCueEntry {
  uint8_t CtlAdr = 0;
  uint8_t Tno = 0;      // 00h lead-in, AAh lead-out, else the track number (plain binary)
  uint8_t Index = 0;
  uint8_t DataForm = 0;
  uint8_t Scms = 0;
  uint8_t Min = 0;      // absolute time, plain binary
  uint8_t Sec = 0;
  uint8_t Frame = 0;
  bool operator==(const TCueEntry&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TCueEntry) == 8);

// Kinds of read-plan entries besides a file's own type.
enum TReadPlanKind : uint8_t {
  rkPregapSilence = 5,
  rkPostgapSilence = 6,
  rkIndexData = 7,
};
constexpr uint8_t kPregapTrackType = 8;

struct TFilesQue {
  std::string FileName;  // empty: the entry delivers zeros
  uint8_t Kind = 0;
  uint8_t TrackType = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
  uint8_t EndOfTrack = 0;
};

constexpr size_t kCueSheetCapacity = 256;
constexpr size_t kReadPlanCapacity = 256;
constexpr int kMaximumTracks = 99;

enum TBuildResult : int {
  brDone = 0,
  brEmpty = -1,              // no file in the list
  brFileWithoutTrack = -2,
  brTooManyEntries = -3,     // cue sheet or read plan beyond 256 entries
  brTooManyTracks = -4,      // more than 99 tracks
  brTrackWithoutAudio = -5,  // a track without index, or a negative gap
};

struct TCueSheet {
  std::vector<TCueEntry> Entries;
  std::vector<TFilesQue> ReadPlan;
  int64_t TotalBytes = 0;
  int TrackCount = 0;

  std::vector<uint8_t> Bytes() const;  // as sent to the drive
};

uint8_t CtlAdrByte(const TTrack& track);
int32_t TrackBlockSize(uint8_t trackType);

// Fills `sheet` from the list. On a refusal the tables are left empty and
// TotalBytes keeps its previous value.
[[nodiscard]] TBuildResult BuildCueSheet(const TTrackList& list, TWriteMethod method, TCueSheet& sheet);

// The write's result text for a refused build; empty for brDone.
std::string BuildResultText(TBuildResult result);

}  // namespace norvane::audio
