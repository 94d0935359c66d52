// A CD writer scripted for the audio engine's unit tests, behind the drive
// layer's scripted ASPI library: it keeps what WRITE (10) sends by address,
// the cue sheet and the write parameters, and lets a test answer any
// command differently (faults). The virtual recorder is the full drive;
// this one exists so each step of the write process can be checked alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/audio/cue_burner.h"
#include "engine/drive/scripted_transport.h"

namespace norvane::audio::testing {

class TScriptedCd {
 public:
  TScriptedCd();

  uint16_t Profile = 0x09;  // CD-R
  uint8_t DiscStatus = 0;   // 0 blank, 1 appendable, 2 complete
  bool Erasable = false;
  bool BufSupported = true;
  std::vector<uint8_t> Inquiry;
  // Answer a command before the recorder does; nullopt lets it through.
  std::function<std::optional<TScriptedReply>(const TScriptedCommand&)> Fault;

  // A burner wired to this drive, its drive selected, with waits shortened.
  std::unique_ptr<TCueBurner> MakeBurner(std::function<void(std::chrono::milliseconds)> sleep = {});

  std::shared_ptr<TScriptedDrive> Drive() const { return drive_; }
  std::vector<uint8_t> CueSheet() const;
  std::vector<uint8_t> WriteParameters() const;  // the page of the last MODE SELECT
  // Written bytes from `first` on, sector after sector, until a gap.
  std::vector<uint8_t> WrittenFrom(int32_t first) const;
  std::vector<int32_t> TrackStarts() const;  // TAO: the address of each track's first WRITE
  std::vector<uint8_t> Opcodes() const;
  int Count(uint8_t opcode) const;

 private:
  TScriptedReply Answer(const TScriptedCommand& c);

  std::shared_ptr<TScriptedDrive> drive_;
  mutable std::mutex mutex_;
  std::map<int32_t, std::vector<uint8_t>> sectors_;
  std::vector<uint8_t> cueSheet_;
  std::vector<uint8_t> page05_;
  std::vector<int32_t> trackStarts_;
  int32_t nwa_ = 0;
  bool trackOpen_ = false;
};

}  // namespace norvane::audio::testing
