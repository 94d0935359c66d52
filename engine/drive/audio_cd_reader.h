// TAudioCdReader: the tracks of an audio CD, read with READ CD. The drive's
// C2 error pointers are asked for where it offers them (page 2Ah); a sector
// whose C2 flags are set is read again, and a sector the drive cannot read
// (a medium error, or C2 flags that stay set) is reported, never handed on
// as sound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/drive/scsi_device.h"

namespace norvane {

inline constexpr uint32_t kCdAudioSectorBytes = 2352;

struct TCdTrack {
  uint8_t Number = 0;
  uint32_t Start = 0;   // LBA of INDEX 01
  uint32_t Length = 0;  // sectors up to the next track's start or the lead-out
  uint8_t Control = 0;  // Q control nibble: 4 data, 1 pre-emphasis, 2 copy permitted
  bool Audio() const { return (Control & 0x04) == 0; }
};

struct TCdToc {
  std::vector<TCdTrack> Tracks;
  uint32_t LeadOut = 0;
  const TCdTrack* Track(uint8_t number) const;
};

// What reading a range cost and what could not be read.
struct TCdReadReport {
  std::vector<uint32_t> Unreadable;  // LBAs, ascending
  uint32_t Rereads = 0;              // single-sector reads after a failure or set C2 flags
  uint32_t C2Flagged = 0;            // sectors that came back with C2 flags set at least once
};

class TAudioCdReader {
 public:
  explicit TAudioCdReader(TSCSIDevice& device, int retries = 4);

  // READ TOC (format 0, LBA addresses). False with LastError when the disc has none.
  [[nodiscard]] bool ReadToc(TCdToc& toc);
  // What the disc carries beside the sound: its CD-Text packs as READ TOC
  // format 5 returns them (after the 4-byte header), its catalogue number
  // and a track's ISRC (READ SUB-CHANNEL). Empty when the disc has none or
  // the drive does not say.
  std::vector<uint8_t> ReadCdTextPacks();
  std::string ReadMcn();
  std::string ReadIsrc(uint8_t track);
  // Whether the drive returns C2 error pointers with READ CD (page 2Ah byte 5 bit 4).
  bool C2Offered() const { return C2_; }
  // Reads `count` sectors from `lba` into `out` (count * 2352 bytes, CD-DA
  // sample order). Unreadable sectors are listed in `report` and left as
  // zeros in `out`. False only when the drive stops answering (no medium,
  // transport failure, a command it refuses): LastError says why.
  [[nodiscard]] bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out, TCdReadReport& report);
  // Reads one track in chunks, handing each to `sink` (false from it stops
  // the read); `progress` gets 0..1. True when every sector was read.
  [[nodiscard]] bool ReadTrack(const TCdTrack& track, const std::function<bool(const uint8_t*, size_t)>& sink,
                               const std::function<void(double)>& progress, TCdReadReport& report);
  const std::string& LastError() const { return Error_; }

 private:
  enum class TAttempt { Good, MediumError, Failed };
  TAttempt ReadCd(uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t bytes);
  bool SectorFlagged(const uint8_t* sector) const;
  bool ReadOne(uint32_t lba, uint8_t* out, TCdReadReport& report, bool& readable);

  TSCSIDevice& Device_;
  int Retries_;
  bool C2_ = false;
  std::string Error_;
  std::vector<uint8_t> Buffer_;
};

// Where a track read into `folder` goes: "TrackNN.wav".
std::string TrackWavePath(const std::string& folder, const TCdTrack& track);

// Reads one audio track into a CD WAVE file (44100 Hz, 16-bit, stereo) at
// `path`. A track with unreadable sectors leaves no file behind: its sound is
// not made up, and neither does one whose read `stopped` ends (checked
// between chunks). False with `error` (the reader's, the file's, or
// "stopped").
bool ExtractTrackToWave(TAudioCdReader& reader, const TCdTrack& track, const std::string& path,
                        const std::function<void(double)>& progress, TCdReadReport& report,
                        std::string& error, const std::function<bool()>& stopped = {});

// "1,3-5" or "2": track numbers from 1 to 99, ascending without repeats;
// false with `error` for anything else.
bool ParseTrackList(const std::string& text, std::vector<uint8_t>& out, std::string& error);

}  // namespace norvane
