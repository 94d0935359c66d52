// The cue sheet sent with SEND CUE SHEET before a disc-at-once write, the
// read plan that tells the read-ahead what to read and where silence goes,
// and the number of bytes the write will send. Both tables are bounded
// (256 entries); a list that does not fit is refused, never truncated.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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
  TFilesQue() = default;
  TFilesQue(std::string fileName, uint8_t kind, uint8_t trackType, int64_t offset, int64_t size,
            uint8_t endOfTrack = 0)
      : FileName(std::move(fileName)),
        Kind(kind),
        TrackType(trackType),
        Offset(offset),
        Size(size),
        EndOfTrack(endOfTrack) {}
  std::string FileName;  // empty: the entry delivers zeros
  uint8_t Kind = 0;
  uint8_t TrackType = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
  uint8_t EndOfTrack = 0;
  // Audio bytes the file holds from Offset; -1: up to its end. What the
  // entry needs beyond them comes from FillFileName at FillOffset (the next
  // track of a gapless pair), or is silence.
  int64_t Available = -1;
  std::string FillFileName;
  int64_t FillOffset = 0;
};

// Room for 99 tracks that each have a pause and an ISRC (four entries),
// with the lead-in, the catalogue number and the lead-out.
constexpr size_t kCueSheetCapacity = 512;
constexpr size_t kReadPlanCapacity = 256;
constexpr int kMaximumTracks = 99;

enum TBuildResult : int {
  brDone = 0,
  brEmpty = -1,  // no file in the list
  brFileWithoutTrack = -2,
  brTooManyEntries = -3,     // cue sheet or read plan beyond 256 entries
  brTooManyTracks = -4,      // more than 99 tracks
  brTrackWithoutAudio = -5,  // a track without index, or a negative gap
  brBadMcn = -6,             // a catalogue number that is not 13 digits
};

struct TCueSheet {
  std::vector<TCueEntry> Entries;
  std::vector<TFilesQue> ReadPlan;
  int64_t TotalBytes = 0;
  int TrackCount = 0;
  // Per track, in order: where in the write's byte count (as BytesWritten
  // runs) its pause or audio begins, and the file it is read from.
  std::vector<int64_t> TrackStartBytes;
  std::vector<std::string> TrackFileNames;

  std::vector<uint8_t> Bytes() const;  // as sent to the drive
};

uint8_t CtlAdrByte(const TTrack& track);
int32_t TrackBlockSize(uint8_t trackType);

// What the cue sheet carries beside the tracks.
struct TDiscCodes {
  std::string Mcn;      // the disc's catalogue number, 13 digits; empty for none
  bool CdText = false;  // the host sends CD-Text in the lead-in (data form 41h)
};

// Fills `sheet` from the list. On a refusal the tables are left empty and
// TotalBytes keeps its previous value.
[[nodiscard]] TBuildResult BuildCueSheet(const TTrackList& list, TWriteMethod method, TCueSheet& sheet,
                                         const TDiscCodes& codes = {});

// The write's result text for a refused build; empty for brDone.
std::string BuildResultText(TBuildResult result);

// One track as the disc will hold it, before or without a track list (the
// audio of a file not yet converted is an estimate).
struct TTrackSpan {
  int64_t Sectors = 0;  // the track's audio
  int32_t Pregap = 0;   // frames of silence before it
  int32_t Postgap = 0;  // frames of silence after it
};

// What a write of these tracks takes.
struct TAudioLayout {
  // Bytes the write sends, as BuildCueSheet counts them (and the progress
  // shows): in disc-at-once the 2 s before track 1, every pause and every
  // track; in track-at-once the tracks after the drive's own first pause.
  int64_t TotalBytes = 0;
  // Blocks of the recordable area from where the write starts to where the
  // lead-out begins. Disc-at-once: every pregap, track and postgap (the 2 s
  // before track 1 lie before the first block). Track-at-once: the drive
  // writes a 2 s pause before every track after the first and ends each
  // track with 2 run-out blocks; the host's pauses are not written.
  int64_t DiscBlocks = 0;
};
TAudioLayout AudioLayout(const std::vector<TTrackSpan>& tracks, TWriteMethod method);
// The tracks of a list, as BuildCueSheet writes them.
std::vector<TTrackSpan> TrackSpans(const TTrackList& list);

// Track-at-once: what the drive writes around each track.
constexpr int32_t kTaoRunOutBlocks = 2;

}  // namespace norvane::audio
