// TCueBurner: the audio CD engine. The caller fills the track list, sets
// the write properties and calls StartWrite; a read-ahead thread fills a
// bounded block queue from the read plan and a writer thread sends the cue
// sheet (disc-at-once) and streams the blocks with WRITE (10), then closes
// the disc and reports through OnWriteDone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/audio/cd_text.h"
#include "engine/audio/cue_cache.h"
#include "engine/audio/cue_sheet.h"
#include "engine/audio/drive_device.h"
#include "engine/audio/track_list.h"
#include "engine/drive/disc_types.h"

namespace norvane::audio {

class TCueBurner;
using TWriteDoneEvent = std::function<void(TCueBurner& sender, const std::string& error)>;
// The write speed asked for (kB/s, 0: the drive's fastest) and the one the
// drive applied (0: it did not say).
using TWriteSpeedEvent = std::function<void(TCueBurner& sender, uint16_t requested, uint16_t applied)>;
// Runs a closure on the owner's thread, in posting order.
using TEventPoster = std::function<void(std::function<void()>)>;

inline constexpr const char* kResultWriterBusy = "WRITER BUSY/BUFFER FULL";
inline constexpr const char* kResultWriterError = "WRITER ERROR";
inline constexpr const char* kResultCueSheetFailed = "SEND CUE SHEET FAILED";

// How the last write went, for benchmarks and the command line's --stats.
struct TWriteStatistics {
  double ReadAheadCpuSeconds = 0;  // CPU time of the read-ahead thread
  double StreamSeconds = 0;        // from the first WRITE to the last
  int MinimumSoftwareFill = -1;    // lowest read-ahead fill (%) while it was still reading; -1 unknown
  int MinimumDriveFill = -1;       // lowest drive buffer use (%) while the read-ahead was reading
  int64_t WriteRetries = 0;        // WRITE commands sent again (drive busy or not ready)
};

class TCueBurner : public TSCSIDevice {
 public:
  explicit TCueBurner(TAudioDriveEnvironment environment = DefaultAudioDriveEnvironment());
  ~TCueBurner() override;

  // --- Track list ------------------------------------------------------------
  [[nodiscard]] bool AddFile(const std::string& fileName, uint8_t fileType) { return list_.AddFile(fileName, fileType); }
  void AddTrack(uint8_t trackType) { list_.AddTrack(trackType); }
  [[nodiscard]] bool AddIndex(uint8_t m, uint8_t s, uint8_t f) { return list_.AddIndex(m, s, f); }
  [[nodiscard]] bool AddIndexFrames(uint32_t position) { return list_.AddIndexFrames(position); }
  bool SetPregap(int32_t frames) { return list_.SetPregap(frames); }
  // False, and nothing freed, while a write runs.
  bool ClearTracks();
  const TTrackList& Tracks() const { return list_; }
  const TCueSheet& CueSheet() const { return sheet_; }

  // --- Write properties ------------------------------------------------------
  TWriteMethod WriteMethod = wmTAO;
  bool UnderrunProtection = true;
  bool TestWrite = false;
  bool FinalizeDisc = false;
  bool PerformOPC = false;
  uint16_t ReadSpeed = 0;  // kB/s, 0 = maximum
  uint16_t WriteSpeed() const { return writeSpeed_; }
  // Sends SET CD SPEED with the current read speed and stores the value.
  void SetWriteSpeed(uint16_t kbPerSecond);
  int64_t CacheSize() const { return cacheSize_; }
  // Whole MiB, at least 2 MiB.
  void SetCacheSize(int64_t bytes);
  std::string Version = "1.20.0";
  // The disc's CD-Text (with each track's own from the track list) and its
  // catalogue number (13 digits, or empty). CD-Text is written in
  // disc-at-once and session-at-once only: track-at-once has no lead-in
  // for the host to fill.
  std::string CDTitle, CDPerformer, CDSongWriter, CDCatalog;
  // The texts the next write will carry, and its packs with what had to
  // give (characters replaced, text that does not fit).
  TCdText CdText() const;
  TCdTextPacks CdTextPacks() const { return BuildCdTextPacks(CdText()); }
  // SetTrackText for the last added track (CD-Text, and an ISRC that is
  // checked: false when it is not one).
  [[nodiscard]] bool SetTrackText(const TCdTextTrack& text, const std::string& isrc) {
    return list_.SetTrackText(text, isrc);
  }

  TWriteDoneEvent OnWriteDone;
  // Raised once per write, after the drive was given its speed; through
  // EventPoster like OnWriteDone.
  TWriteSpeedEvent OnWriteSpeed;
  // When set, OnWriteDone runs through it (on the owner's thread).
  TEventPoster EventPoster;

  // --- The write ---------------------------------------------------------------
  [[nodiscard]] bool StartWrite();
  void AbortWrite() { abort_ = true; }
  // Waits for a running writer thread to end.
  void WaitForWrite();
  bool Writing() const { return writing_.load(); }
  // The disc takes more data (not closed); StartWrite checks it too.
  bool IsDiscWritable();
  // Blocks a write can fill before the last possible start of the lead-out:
  // the free blocks of the disc's next track, or on a blank disc that the
  // drive says nothing of, its last lead-out start from the disc
  // information. -1 when the drive tells neither.
  int64_t FreeBlocks();

  // --- Progress (read without locks) -------------------------------------------
  int64_t BytesWritten() const { return bytesWritten_.load(); }
  int64_t TotalBytes() const { return totalBytes_.load(); }
  int SoftwareBufferFill() const;
  std::string CurrentFile() const;
  uint8_t TrackNumberOnDisc() const { return trackNumberOnDisc_.load(); }
  // The track the drive is being sent (its pause included), from 1; 0
  // before a write has been set up. Read from the caller's thread.
  int CurrentTrack() const;
  // The source file of that track; empty with no track.
  std::string CurrentTrackFile() const;
  // The write speed (kB/s) the drive applied in the last write; 0 until known.
  uint16_t AppliedWriteSpeed() const { return appliedWriteSpeed_.load(); }
  TWriteStatistics LastWriteStatistics() const;

 private:
  void SetAudioWriteParameters(bool bufe, bool keepOpen, bool audio, bool copy, uint8_t sessionFormat);
  void WriterThread(std::shared_ptr<TCueCacheThread> cache);
  // Streams the blocks; false when the write stopped (the result text says why).
  void Stream(TCueCacheThread& cache, uint8_t firstKind);
  void Closing(TCueCacheThread& cache, uint8_t discKind);
  void WriteDone(const std::string& result);
  void ReportSpeed(uint16_t applied);
  void SetCurrentFile(const std::string& name);
  // Sends the CD-Text packs over the whole lead-in; false (the result text
  // set) when the drive refuses them.
  bool WriteLeadInText(TCueCacheThread& cache);

  TTrackList list_;
  TCueSheet sheet_;
  std::vector<uint8_t> textPacks_;  // of the running write; empty without CD-Text
  int32_t leadInStart_ = 0;         // first lead-in block, from the ATIP
  uint16_t writeSpeed_ = 0;
  int64_t cacheSize_ = 0;

  std::atomic<bool> abort_{false};
  std::atomic<bool> writing_{false};
  std::atomic<int64_t> bytesWritten_{0};
  std::atomic<int64_t> totalBytes_{0};
  std::atomic<uint8_t> trackNumberOnDisc_{0};
  std::atomic<uint16_t> appliedWriteSpeed_{0};
  mutable std::mutex stateLock_;  // guards cache_ and currentFile_
  std::shared_ptr<TCueCacheThread> cache_;
  std::string currentFile_;
  TWriteStatistics statistics_;
  std::thread writer_;
};

}  // namespace norvane::audio
