// A disc with the files behind it. A disc lives in a folder of its own:
//   state.json   the recorded state (written atomically after the data it describes)
//   disc.img     sparse, offset = LBA * 2048, the user data of every data block
//   sNN.bin/cue  2352-byte sectors of session NN as received (audio, raw data)
// or, for tests and throw-away drives, in anonymous memory files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "virtual/disc_state.h"

namespace norvane::virt {

class TDiscMedia {
 public:
  ~TDiscMedia();
  TDiscMedia(const TDiscMedia&) = delete;
  TDiscMedia& operator=(const TDiscMedia&) = delete;

  // `templateName` is a template ("cd-r-80") or a ROM template with an ISO
  // ("dvd-rom:/path/x.iso"); "cd-rom:/path/x.cue" makes an audio CD from a
  // .bin/.cue pair of AUDIO tracks (as sNN.bin/sNN.cue of a recorded CD-R).
  // A folder must not hold a disc yet.
  static std::unique_ptr<TDiscMedia> CreateInFolder(const std::string& folder,
                                                    const std::string& templateName, std::string& error);
  static std::unique_ptr<TDiscMedia> CreateInMemory(const std::string& templateName, std::string& error);
  // Loads a disc folder and locks it against a second user.
  static std::unique_ptr<TDiscMedia> OpenFolder(const std::string& folder, std::string& error);

  TDiscState State;

  const std::string& Folder() const { return Folder_; }
  bool InMemory() const { return Folder_.empty(); }

  // User data of 2048-byte blocks.
  bool WriteBlocks(int64_t lba, const uint8_t* data, uint32_t count);
  bool ReadBlocks(int64_t lba, uint8_t* out, uint32_t count) const;
  // 2352-byte sectors of a session's .bin, `index` counted from the session's first LBA there.
  bool WriteRawSectors(uint32_t session, int64_t index, const uint8_t* data, uint32_t count);
  bool ReadRawSectors(uint32_t session, int64_t index, uint8_t* out, uint32_t count) const;
  // Drops every block (a full blank): the image stays sparse.
  void DiscardAll();

  // Flushes the data files, then replaces state.json (temp, fsync, rename).
  bool Save(std::string& error);

  // Exports, in the disc folder unless a path is given: one track's user data,
  // the last session (absolute addresses: mount disc.img with sbsector= instead
  // when the file system refers to earlier sessions), and a .cue per session.
  bool ExportTrack(uint32_t track, const std::string& path, std::string& error) const;
  bool ExportLastSession(const std::string& path, std::string& error) const;
  bool WriteSessionCue(uint32_t session, std::string& error) const;

 private:
  TDiscMedia() = default;
  bool OpenFiles(bool create, std::string& error);
  int BinFd(uint32_t session, bool create) const;
  bool ExportRange(int64_t first, int64_t count, const std::string& path, std::string& error) const;
  bool LoadRom(const std::string& path, std::string& error);
  bool LoadRomImage(const std::string& iso, std::string& error);
  bool LoadAudioCue(const std::string& cuePath, std::string& error);

  std::string Folder_;
  int ImageFd_ = -1;
  mutable std::map<uint32_t, int> BinFds_;
};

// A short human-readable description of a disc's state (for `virtual show`).
std::string DescribeDisc(const TDiscState& state);

}  // namespace norvane::virt
