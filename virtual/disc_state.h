// The recorded state of one disc: sessions, tracks, the invisible track, the
// format state of rewritable media and the counters a drive keeps. Pure data
// with the address arithmetic real drives use; the recorder changes it, the
// disc store persists it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual/json.h"
#include "virtual/media_profile.h"

namespace norvane::virt {

enum class TSessionState { Empty, Incomplete, Complete };
enum class TDiscStatus : uint8_t { Blank = 0, Appendable = 1, Complete = 2, Others = 3 };

// Background format status of DVD+RW (READ DISC INFORMATION byte 7).
enum class TBackgroundFormat : uint8_t { None = 0, Incomplete = 1, Running = 2, Complete = 3 };

struct TTrack {
  uint32_t Number = 1;
  uint32_t Session = 1;
  int32_t Start = 0;
  uint32_t Size = 0;      // blocks, including a CD TAO run-out; reserved size for RT tracks
  uint32_t Recorded = 0;  // blocks written from Start
  uint32_t RunOut = 0;    // last blocks that read as 05/64/00 (CD TAO run-out)
  uint32_t Pregap = 0;    // blocks before Start that belong to this track (INDEX 00)
  bool Reserved = false;  // made by RESERVE TRACK (fixed size)
  bool Damaged = false;
  bool Audio = false;
  uint8_t DataMode = 1;     // 1 or 2; Fh when blank
  uint32_t PacketSize = 0;  // fixed packet size, 0 when not packet written
  int32_t BinFirstLba = 0;  // first LBA held in the session's .bin (2352-byte sectors)
  bool HasBin = false;
  std::string Isrc;

  int32_t End() const { return Start + static_cast<int32_t>(Size); }
  int32_t Nwa() const { return Start + static_cast<int32_t>(Recorded); }
};

struct TSession {
  uint32_t Number = 1;
  TSessionState State = TSessionState::Incomplete;
  uint32_t FirstTrack = 1;
  uint32_t LastTrack = 1;
  int32_t LeadOutStart = 0;  // valid once complete
  uint32_t GapAfter = 0;     // DVD border or closure gap the closing drive chose (0: default)
};

struct TDiscState {
  TMediumTemplate Template;
  uint16_t Profile = 0;  // current profile; DVD-RW moves between 0013h and 0014h
  uint32_t Capacity = 0;
  bool Finalized = false;
  std::vector<TSession> Sessions;  // sessions that hold tracks; the last may be incomplete
  std::vector<TTrack> Tracks;      // every track except the invisible one
  TTrack Invisible;                // the open track at the end of a sequential disc
  // Rewritable and random-access media.
  bool Formatted = false;
  uint32_t FormattedCapacity = 0;
  TBackgroundFormat BgFormat = TBackgroundFormat::None;
  bool MinimallyBlanked = false;   // DVD-RW: only DAO until a full blank or format
  bool IntermediateState = false;  // DVD-RW restricted overwrite after a quick format
  uint32_t HighestWritten = 0;     // random access: blocks in use from LBA 0
  // Counters and identifiers.
  uint32_t PcaUses = 0;
  uint32_t PcaLimit = 99;
  std::string Mcn;
  // CD-Text of the first session's lead-in: 18-byte packs, each once, in
  // the order the host sent them (READ TOC format 5 returns them).
  std::vector<uint8_t> CdText;
  // Gaps between sessions of DVD media are the drive's choice, never computed by a host.
  uint32_t DvdRFirstBorder = 65536;
  uint32_t DvdRBorder = 30720;
  uint32_t DvdPlusClosureGap = 2048;
  uint32_t BdSessionGap = 0;

  const TProfileInfo& Info() const;
  TMediumFamily Family() const { return Info().Family; }
  bool IsSequential() const { return Info().Access == TAccess::Sequential; }
  bool IsRandom() const { return Info().Access == TAccess::Random; }
  bool IsRom() const { return Info().Access == TAccess::ROM; }

  TDiscStatus Status() const;
  TSessionState LastSessionState() const;
  // Sessions counted as READ DISC INFORMATION counts them (with the empty one).
  uint32_t SessionCount() const;
  uint32_t CompleteSessionCount() const;
  // The first and the last track of the last session, the last including the invisible track.
  uint32_t FirstTrackOfLastSession() const;
  uint32_t LastTrackOfLastSession() const;
  bool HasInvisibleTrack() const { return IsSequential() && !Finalized; }
  bool OpenSessionHasTracks() const;

  // Start of the track that the next session or track would get.
  int32_t NextTrackStart() const;
  // Restarts the invisible track after the last track.
  void ResetInvisible();
  // The current open session's number (a new one when the last is complete).
  uint32_t OpenSessionNumber() const;
  // Turns the invisible track into a track of the open session (opening one).
  TTrack& CommitInvisible();
  // Closes the open session at the end of its last track.
  void CloseSession();
  // Lead-out start of the last session (end of its last track).
  int32_t LastLeadOutStart() const;
  // Last readable LBA + 1 for READ CAPACITY.
  uint32_t ReadableEnd() const;

  const TTrack* TrackByNumber(uint32_t number) const;
  TTrack* TrackByNumber(uint32_t number);
  // The track that holds `lba`, the invisible one included; nullptr when none.
  const TTrack* TrackAt(int32_t lba) const;

  TJson ToJson() const;
  static bool FromJson(const TJson& j, TDiscState& out, std::string& error);
};

// A blank disc of a template, in the state a new medium has.
TDiscState MakeBlankDisc(const TMediumTemplate& t);

}  // namespace norvane::virt
