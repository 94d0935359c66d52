/*
 * Runs an audio write, disc-at-once or track-at-once, from a track list. StartWrite checks the
 * disc, prepares CD-Text packs and the cue sheet, and starts a TCueCacheThread read-ahead. Once
 * the read-ahead is ready, it starts the writer thread. WriterThread sets the write parameters,
 * sends the cue sheet and lead-in text when not TAO, and lets Stream move blocks from the cache to
 * Write10. Closing then finishes the disc and reports the result. State read from other threads
 * (statistics, current file, cache) is held under stateLock_, drive commands run under
 * DeviceLock(), and writing_ keeps a second write or a track change out while one runs.
 */
#include "engine/audio/cue_burner.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/audio/audio_units.h"
#include "engine/drive/disc_types.h"
#include "engine/drive/scsi_texts.h"

namespace norvane::audio {

using norvane::kMsgStartingWrite;
using norvane::kMsgTestWrite;

namespace {

constexpr int64_t kMiB = 1048576;
// At 100 ms between tries, a busy drive is retried for up to about 500 s.
constexpr int kWriteAttempts = 5000;
// Close attempts are 1 s apart, so the drive gets up to about 1000 s to close.
constexpr int kCloseAttempts = 1000;

}  // namespace

TCueBurner::TCueBurner(TAudioDriveEnvironment environment) : TSCSIDevice(std::move(environment)) {}

// abort_ stops Stream and WriteLeadInText at their next check; the writer is then joined.
TCueBurner::~TCueBurner() {
  abort_ = true;
  WaitForWrite();
}

bool TCueBurner::ClearTracks() {
  // The writer reads the cue sheet and the read plan until it ends.
  if (writing_) return false;
  list_.ClearTracks();
  sheet_ = TCueSheet{};
  return true;
}

// The drive's answer is ignored. The kept value is applied again when the writer thread starts.
void TCueBurner::SetWriteSpeed(uint16_t kbPerSecond) {
  (void)SetCDSpeed(ReadSpeed, kbPerSecond);
  writeSpeed_ = kbPerSecond;
}

// Rounded down to whole MiB, at least 2 MiB: 5.5 MiB gives 5 MiB, and 1 MiB gives 2 MiB.
void TCueBurner::SetCacheSize(int64_t bytes) { cacheSize_ = std::max<int64_t>(bytes / kMiB * kMiB, 2 * kMiB); }

// Percent of the read-ahead cache filled, or 0 when no write has a cache.
int TCueBurner::SoftwareBufferFill() const {
  std::lock_guard guard(stateLock_);
  if (!cache_ || cache_->CacheSize() <= 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(cache_->CachedBytes()) / cache_->CacheSize() * 100.0));
}

TWriteStatistics TCueBurner::LastWriteStatistics() const {
  std::lock_guard guard(stateLock_);
  return statistics_;
}

std::string TCueBurner::CurrentFile() const {
  std::lock_guard guard(stateLock_);
  return currentFile_;
}

int TCueBurner::CurrentTrack() const {
  // The sheet does not change while a write runs; it is rebuilt only by
  // StartWrite, on this thread.
  const std::vector<int64_t>& starts = sheet_.TrackStartBytes;
  if (starts.empty()) return 0;
  // The block being sent ends at BytesWritten.
  const int64_t at = std::max<int64_t>(bytesWritten_.load() - 1, 0);
  const auto after = std::upper_bound(starts.begin(), starts.end(), at);
  return static_cast<int>(std::max<std::ptrdiff_t>(after - starts.begin(), 1));
}

// The 1-based track number, minus one, indexes the file names.
std::string TCueBurner::CurrentTrackFile() const {
  const int track = CurrentTrack();
  return track > 0 ? sheet_.TrackFileNames[static_cast<size_t>(track - 1)] : std::string();
}

void TCueBurner::SetCurrentFile(const std::string& name) {
  std::lock_guard guard(stateLock_);
  currentFile_ = name;
}

// Detaching avoids a thread joining itself, which std::thread does not allow.
void TCueBurner::WaitForWrite() {
  if (!writer_.joinable()) return;
  // A completion handler without a poster runs on the writer thread itself.
  if (writer_.get_id() == std::this_thread::get_id()) writer_.detach();
  else writer_.join();
}

void TCueBurner::ReportSpeed(uint16_t applied) {
  appliedWriteSpeed_ = applied;
  const uint16_t requested = writeSpeed_;
  // Drives round a requested speed to what the disc allows; the caller
  // learns both when they differ.
  if (WriteSpeedDiffers(requested, applied))
    Debug(">>> WRITE SPEED " + std::to_string(requested) + " KB/S ASKED, THE DRIVE APPLIED " +
              std::to_string(applied) + " KB/S",
          static_cast<int>(TDebugLevel::dlProcess));
  if (!OnWriteSpeed) return;
  // OnWriteSpeed is tested again when the posted call runs.
  if (EventPoster) {
    EventPoster([this, requested, applied] {
      if (OnWriteSpeed) OnWriteSpeed(*this, requested, applied);
    });
  } else {
    OnWriteSpeed(*this, requested, applied);
  }
}

void TCueBurner::WriteDone(const std::string& result) {
  if (!OnWriteDone) return;
  if (EventPoster) {
    // A copy of the text travels; nothing points into the writer's state.
    EventPoster([this, result] {
      if (OnWriteDone) OnWriteDone(*this, result);
    });
  } else {
    OnWriteDone(*this, result);
  }
}

// Refused when bit 1 of disc-status byte 2 is set. Bit 4, the erasable flag, only changes the
// message.
bool TCueBurner::IsDiscWritable() {
  uint8_t info[56] = {};
  if (ReadDiscInformation(info, sizeof info) && (info[2] & 0x02) == 0) return true;
  Debug(">>> DISC IS NOT WRITABLE", static_cast<int>(TDebugLevel::dlDisc));
  if (info[2] & 0x10) Debug(">>> BUT DISC IS ERASABLE, ERASE IT FIRST", static_cast<int>(TDebugLevel::dlDisc));
  return false;
}

// First choice is the free blocks of the invisible track. On a blank disc the fallback is the last
// lead-out start minus 150: 79:59:74 is 359999 frames, giving 359849. -1 means neither is known.
int64_t TCueBurner::FreeBlocks() {
  std::lock_guard lock(DeviceLock());
  if (ReadTrackInformation(0xFF)) {
    const auto& t = TrackInformation();
    const uint32_t free = uint32_t{t[16]} << 24 | uint32_t{t[17]} << 16 | uint32_t{t[18]} << 8 | t[19];
    if (free > 0) return free;
  }
  uint8_t info[56] = {};
  if (ReadDiscInformation(info, sizeof info) && (info[2] & 0x03) == 0) {
    // Bytes 21 to 23: the last possible start of the lead-out as M:S:F.
    if (info[21] != 0xFF && info[22] < 60 && info[23] < 75) {
      const int64_t frames = MSFToFrames(info[21], info[22], info[23]);
      if (frames > kStandardPauseFrames) return frames - kStandardPauseFrames;
    }
  }
  return -1;
}

bool TCueBurner::StartWrite() {
  if (writing_) return false;
  // A writer that has already finished is joined, or detached, before the next one starts.
  WaitForWrite();
  abort_ = false;
  appliedWriteSpeed_ = 0;
  if (!IsDiscWritable()) return false;

  TDiscCodes codes;
  codes.Mcn = CDCatalog;
  textPacks_.clear();
  // TAO writes no CD-Text.
  if (WriteMethod != wmTAO) {
    TCdTextPacks text = CdTextPacks();
    for (const std::string& w : text.Warnings) Debug(">>> " + w, static_cast<int>(TDebugLevel::dlProcess));
    if (!text.Packs.empty()) {
      // The lead-in starts where the disc's ATIP says; without it the text
      // has nowhere to go.
      uint8_t atip[28] = {};
      std::lock_guard lock(DeviceLock());
      // Example: an ATIP lead-in start of 97:26:00 is 438450 frames, so leadInStart_ is 438450 -
      // 450150 = -11700.
      if (ReadTOC(4, atip, false, 0, sizeof atip) && atip[8] >= 90) {
        leadInStart_ = static_cast<int32_t>(MSFToFrames(atip[8], atip[9], atip[10])) - 450150;
        textPacks_ = std::move(text.Packs);
      } else {
        Debug(">>> NO LEAD-IN START IN THE ATIP: WRITING WITHOUT CD-TEXT",
              static_cast<int>(TDebugLevel::dlProcess));
      }
    }
  }
  codes.CdText = !textPacks_.empty();
  const TBuildResult built = BuildCueSheet(list_, WriteMethod, sheet_, codes);
  if (built != brDone) {
    // A list that does not fit the cue sheet, the read plan or a CD is
    // refused before anything reaches the drive.
    if (OnWriteDone) OnWriteDone(*this, BuildResultText(built));
    return false;
  }
  totalBytes_ = sheet_.TotalBytes;
  bytesWritten_ = 0;
  {
    std::lock_guard guard(stateLock_);
    statistics_ = TWriteStatistics{};
  }
  // The cache is at least 2 MiB even if cacheSize_ was set below that.
  auto cache = std::make_shared<TCueCacheThread>(std::max(cacheSize_, 2 * kMiB), sheet_.ReadPlan, sheet_.TotalBytes);
  {
    std::lock_guard guard(stateLock_);
    cache_ = cache;
  }
  // Polls until the read-ahead is ready or reports a failure. On failure, OnWriteDone runs
  // directly on this thread.
  for (;;) {
    if (cache->Ready()) {
      // writing_ is set before the thread exists, so ClearTracks refuses from this point on.
      writing_ = true;
      writer_ = std::thread([this, cache] { WriterThread(cache); });
      return true;
    }
    const std::string result = cache->ResultText();
    if (!result.empty()) {
      SetCurrentFile(cache->CurrentFileName());
      {
        std::lock_guard guard(stateLock_);
        cache_.reset();
      }
      if (OnWriteDone) OnWriteDone(*this, result);
      return false;
    }
    // Once reading has finished, the result is checked every 1 ms instead of every 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(cache->Finished() ? 1 : 10));
  }
}

void TCueBurner::SetAudioWriteParameters(bool bufe, bool keepOpen, bool audio, bool copy, uint8_t sessionFormat) {
  uint8_t reply[512] = {};
  if (!ModeSense10(0x05, reply, false, sizeof reply)) return;
  // The page follows the 8-byte mode header, or starts at 16 when an 8-byte block descriptor comes
  // first; the page code at byte 16 tells which.
  uint8_t* page = reply + ((reply[16] & 0x3F) == 0x05 ? 16 : 8);
  const bool tao = WriteMethod == wmTAO;
  // Byte 2 holds the write type (1 TAO, 2 otherwise), 0x40 for BUFE when the drive supports it and
  // 0x10 for test write.
  uint8_t b2 = tao ? 0x01 : 0x02;
  if (bufe && UnderrunProtectionSupported()) b2 |= 0x40;
  if (TestWrite) b2 |= 0x10;
  page[2] = b2;
  // Audio TAO starts with the multi-session bits set. Outside test writes, keepOpen then sets or
  // clears them.
  uint8_t b3 = 0x04;
  if (tao && audio) b3 = static_cast<uint8_t>(0xC0 | (copy ? 0x10 : 0));
  if (!TestWrite) {
    if (keepOpen) b3 |= 0xC0;
    else if ((b3 & 0xC0) == 0xC0) b3 &= 0x3F;
  }
  page[3] = b3;
  page[4] = tao && !audio ? 0x0D : 0x00;
  page[8] = tao && audio ? 0x00 : sessionFormat;
  page[9] = 0;
  std::memset(page + 10, 0, 4);
  page[14] = 0x00;
  // Bytes 14 and 15 get 150, the same as kStandardPauseFrames.
  page[15] = 150;
  // The page, with its 2 header bytes, goes behind an 8-byte zeroed mode header. The list length
  // is the page length plus 10, capped at 255.
  const uint8_t pageLength = page[1];
  uint8_t parameters[8 + 256] = {};
  std::memcpy(parameters + 8, page, static_cast<size_t>(pageLength) + 2);
  (void)ModeSelect10(parameters, static_cast<uint8_t>(std::min<int>(pageLength + 10, 255)));
}

void TCueBurner::WriterThread(std::shared_ptr<TCueCacheThread> cache) {
  ::pthread_setname_np(::pthread_self(), "nv-writer");
  uint8_t discKind = dkUnknown;
  try {
    const bool tao = WriteMethod == wmTAO;
    // TAO counts the 2 s pause as already written, so bytes written start at 352800.
    bytesWritten_ = tao ? kStandardPauseBytes : 0;
    {
      std::lock_guard lock(DeviceLock());
      discKind = GetDiscKind();
      (void)TestUnitReady(5000);
      (void)LoadMedium();
      (void)TestUnitReady(5000);
      (void)RezeroUnit();
      (void)SetCDSpeed(ReadSpeed, writeSpeed_);
      const uint16_t speed = DeviceWriteSpeed();
      ReportSpeed(speed);
      // Disc-at-once closes the session with the write: whether the disc
      // stays open for another one is said now.
      const bool keepOpen = !tao && !FinalizeDisc;
      SetAudioWriteParameters(UnderrunProtection, keepOpen, false, false, 0x20);
      SetAudioWriteParameters(UnderrunProtection, keepOpen, false, false, 0x20);
      uint8_t info[56];
      (void)ReadDiscInformation(info, sizeof info);
      std::string starting = kMsgStartingWrite;
      // Both %s in kMsgStartingWrite are filled in order: disc kind first, then speed.
      starting.replace(starting.find("%s"), 2, DiscKindName(discKind));
      starting.replace(starting.find("%s"), 2, std::to_string(speed) + "X ");
      Debug(">>> " + starting, static_cast<int>(TDebugLevel::dlProcess));
      if (TestWrite) Debug(std::string(">>> ") + kMsgTestWrite, static_cast<int>(TDebugLevel::dlProcess));
    }
    // Kind 0 of the first read-plan entry selects audio parameters and 2352-byte blocks in TAO.
    uint8_t firstKind = sheet_.ReadPlan.empty() ? 0 : sheet_.ReadPlan.front().Kind;
    if (!tao) {
      std::lock_guard lock(DeviceLock());
      (void)ReadTrackInformation(0xFF);
      const std::vector<uint8_t> bytes = sheet_.Bytes();
      // A disc taken out during the write is lost. Every way out from here
      // unlocks the tray again: Closing, or the refused sheet below.
      (void)PreventMediumRemoval(false);
      if (!SendCueSheet(bytes.data(), static_cast<uint16_t>(bytes.size()))) {
        (void)PreventMediumRemoval(true);
        Debug(">>> BURN PROCESS START FAILED", static_cast<int>(TDebugLevel::dlProcess));
        // This path clears writing_ before WriteDone and drops the cache without calling Closing.
        cache->SetResultText(kResultCueSheetFailed);
        writing_ = false;
        WriteDone(kResultCueSheetFailed);
        cache->StopReading();
        Sleep(1000);
        std::lock_guard guard(stateLock_);
        cache_.reset();
        return;
      }
      Debug(">>> BURN PROCESS STARTED", static_cast<int>(TDebugLevel::dlProcess));
      if (!textPacks_.empty() && !WriteLeadInText(*cache)) {
        Closing(*cache, discKind);
        return;
      }
    } else {
      std::lock_guard lock(DeviceLock());
      // A disc taken out between two tracks is lost; Closing unlocks the tray.
      (void)PreventMediumRemoval(false);
      SetAudioWriteParameters(UnderrunProtection, false, firstKind == 0, false, 0x20);
    }
    Stream(*cache, firstKind);
  } catch (const std::exception& e) {
    // A thrown error becomes the result text; Closing still runs after the catch.
    cache->SetResultText(std::string(kResultWriterError) + " [" + e.what() + "]");
    cache->StopReading();
  } catch (...) {
    cache->SetResultText(std::string(kResultWriterError) + " []");
    cache->StopReading();
  }
  Closing(*cache, discKind);
}

// Tracks are taken in list order across all files, and FirstTrack keeps its default of 1.
TCdText TCueBurner::CdText() const {
  TCdText text;
  text.Disc = TCdTextTrack{CDTitle, CDPerformer, CDSongWriter};
  for (const TFiles& file : list_.Files())
    for (const TTrack& track : file.Tracks) text.Tracks.push_back(track.Text);
  return text;
}

bool TCueBurner::WriteLeadInText(TCueCacheThread& cache) {
  // The packs repeat over every lead-in block up to the 2 s before track 1,
  // four packs (96 bytes of R-W) a block.
  constexpr int32_t kChunk = 256;
  const int32_t end = -150;
  // Example: with leadInStart_ -11700 the span to -150 is 11550 sectors: 45 chunks of 256 and a
  // last one of 30.
  for (int32_t lba = leadInStart_; lba < end; lba += kChunk) {
    const int32_t count = std::min(kChunk, end - lba);
    // Each sector carries four packs, so a chunk starting k sectors in begins at pack 4k modulo
    // the pack count, and the cycle runs on unbroken across chunks.
    const size_t firstPack =
        static_cast<size_t>(lba - leadInStart_) * 4 % (textPacks_.size() / kCdTextPackSize);
    std::vector<uint8_t> rotated(
        textPacks_.begin() + static_cast<std::ptrdiff_t>(firstPack * kCdTextPackSize), textPacks_.end());
    rotated.insert(rotated.end(), textPacks_.begin(),
                   textPacks_.begin() + static_cast<std::ptrdiff_t>(firstPack * kCdTextPackSize));
    const std::vector<uint8_t> data = CdTextLeadInSectors(rotated, static_cast<size_t>(count));
    for (int attempt = 1;; ++attempt) {
      if (abort_) {
        cache.SetResultText(kResultAborted);
        cache.StopReading();
        return false;
      }
      std::lock_guard lock(DeviceLock());
      if (Write10(static_cast<uint32_t>(lba), static_cast<uint16_t>(count),
                  static_cast<uint32_t>(data.size()), data.data()))
        break;
      // While the drive is busy or reports ASC 0x04 or 0x00, it is retried every 100 ms up to
      // kWriteAttempts.
      if ((Busy() || Asc() == 0x04 || Asc() == 0x00) && attempt < kWriteAttempts) {
        Sleep(100);
        continue;
      }
      cache.SetResultText(std::string(kResultWriterError) + " [" + LastErrorText() + "]");
      cache.StopReading();
      return false;
    }
  }
  return true;
}

void TCueBurner::Stream(TCueCacheThread& cache, uint8_t firstKind) {
  const bool tao = WriteMethod == wmTAO;
  // Disc-at-once starts at LBA -150 and writes the first pause along with the audio.
  uint32_t blockSize = 2352;
  int64_t address = -150;
  if (tao) {
    blockSize = firstKind == 0 ? 2352 : 2332;
    // A blank disc starts at 0; an appendable one where the drive says.
    std::lock_guard lock(DeviceLock());
    address = 0;
    // Bit 0 of byte 7 says the next writable address is valid; that address is in bytes 12 to 15.
    if (ReadTrackInformation(0xFF) && (TrackInformation()[7] & 0x01)) {
      const auto& t = TrackInformation();
      address = static_cast<int32_t>(uint32_t{t[12]} << 24 | uint32_t{t[13]} << 16 | uint32_t{t[14]} << 8 | t[15]);
    }
  }
  std::vector<uint8_t> buffer(kBlockBytes);
  TBlockTags tags;
  auto aborted = [&] {
    if (!abort_) return false;
    cache.SetResultText(kResultAborted);
    cache.StopReading();
    Sleep(100);
    return true;
  };
  // Waits 1 ms between tries while the cache returns -1. Any other value is returned, and the loop
  // stops on a value of 0 or less.
  auto next = [&]() -> int32_t {
    for (;;) {
      const int32_t n = cache.GetBlock(buffer.data(), tags);
      if (n != -1) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };

  int32_t n = next();
  // OPC is sent only after the first block is in hand.
  if (tao && PerformOPC) {
    std::lock_guard lock(DeviceLock());
    (void)SendOPCInformation();
  }
  bool queryBuffer = true;
  int64_t blocks = 0;
  int minSoftware = -1, minDrive = -1;
  bool driveFilled = false;
  int64_t retries = 0;
  const auto started = std::chrono::steady_clock::now();
  // TRecordOnExit's destructor runs record on every way out of Stream, including the early returns
  // on abort and error.
  auto record = [&] {
    std::lock_guard guard(stateLock_);
    statistics_.StreamSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    statistics_.MinimumSoftwareFill = minSoftware;
    statistics_.MinimumDriveFill = minDrive;
    statistics_.WriteRetries = retries;
  };
  struct TRecordOnExit {
    std::function<void()> F;
    ~TRecordOnExit() { F(); }
  } recordOnExit{record};
  while (n > 0 && cache.ResultText().empty()) {
    SetCurrentFile(cache.CurrentFileName());
    bytesWritten_ += n;
    ++blocks;
    // Fill levels count only while the read-ahead still reads: at the end
    // both buffers run empty by design.
    const bool reading = !cache.Finished();
    if (reading && blocks > 1) {
      const int fill = static_cast<int>(cache.CachedBytes() * 100 / std::max<int64_t>(cache.CacheSize(), 1));
      minSoftware = minSoftware < 0 ? fill : std::min(minSoftware, fill);
    }
    std::lock_guard lock(DeviceLock());
    // The drive buffer is queried at blocks 6, 11, 16 and so on. Once a query fails, it is not
    // asked again.
    if (queryBuffer && blocks >= 6 && (blocks - 6) % 5 == 0) {
      if (!ReadBufferCapacity()) {
        queryBuffer = false;
      } else if (DeviceBufferSize() > 0) {
        const uint32_t size = DeviceBufferSize();
        // Example: a 2048 KB buffer with 512 KB free is 75 % used.
        const int used = static_cast<int>(uint64_t{size - std::min(size, DeviceFreeBufferSize())} * 100 / size);
        // Counted once the drive's buffer has filled: before that it is
        // the start, not a near-underrun.
        driveFilled = driveFilled || used >= 50;
        if (reading && driveFilled) minDrive = minDrive < 0 ? used : std::min(minDrive, used);
      }
    }

    // Sectors in this block: n divided by the current block size.
    const uint16_t count = static_cast<uint16_t>(static_cast<uint32_t>(n) / blockSize);
    for (int attempt = 1;; ++attempt) {
      if (aborted()) return;
      if (Write10(static_cast<uint32_t>(address), count, static_cast<uint32_t>(n), buffer.data())) break;
      // Each busy retry is counted in the statistics; after kWriteAttempts the result is writer
      // busy.
      if (Busy() || Asc() == 0x04 || Asc() == 0x00) {
        ++retries;
        if (attempt >= kWriteAttempts) {
          cache.SetResultText(kResultWriterBusy);
          cache.StopReading();
          return;
        }
        Sleep(100);
        continue;
      }
      cache.SetResultText(std::string(kResultWriterError) + " [" + LastErrorText() + "]");
      cache.StopReading();
      return;
    }
    address += count;

    // At the end of a TAO track the cache is flushed and the next writable address is read again.
    // For kind 0 the audio parameters are set again, and the block size follows tags.Kind.
    if (tao && tags.EndOfTrack) {
      (void)SynchronizeCache(false, 300000);
      (void)TestUnitReady(5000);
      (void)RezeroUnit();
      uint8_t info[56];
      (void)ReadDiscInformation(info, sizeof info);
      if (tags.Kind == 0) SetAudioWriteParameters(UnderrunProtection, false, true, false, 0x20);
      if (ReadTrackInformation(0xFF)) {
        const auto& t = TrackInformation();
        trackNumberOnDisc_ = t[2];
        address = static_cast<int32_t>(uint32_t{t[12]} << 24 | uint32_t{t[13]} << 16 | uint32_t{t[14]} << 8 | t[15]);
      }
      if (PerformOPC) (void)SendOPCInformation();
      blockSize = tags.Kind == 0 ? 2352 : 2332;
    }
    if (aborted()) return;
    n = next();
  }
}

void TCueBurner::Closing(TCueCacheThread& cache, uint8_t discKind) {
  const bool tao = WriteMethod == wmTAO;
  {
    std::lock_guard lock(DeviceLock());
    (void)SynchronizeCache(true, 120000);
    if (tao) {
      SetAudioWriteParameters(UnderrunProtection, !FinalizeDisc, true, false, 0x20);
      const bool immediate = !Quirks().CloseWithoutImmediate;
      bool closed = false;
      // While the drive is busy or not ready, the close is tried again every 1 s. Any other
      // failure gets one last attempt and then stops.
      for (int attempt = 0; attempt < kCloseAttempts && !closed; ++attempt) {
        closed = CloseTrackOrSession(false, immediate, false);
        if (closed) break;
        if (!(Busy() || Asc() == 0x04)) {
          (void)CloseTrackOrSession(false, immediate, false);
          break;
        }
        Sleep(1000);
      }
    }
    (void)WaitUntilReady(240000, 5000);
    (void)SetDataWriteParameters(false, false, dkCDR, !FinalizeDisc);
    (void)LoadMedium();
    (void)PreventMediumRemoval(true);
    // RezeroUnit is skipped for the disc kinds listed here.
    if (!(discKind == 5 || discKind == 6 || discKind == 8 || discKind == 9 || discKind == 10)) (void)RezeroUnit();
  }
  std::string result;
  {
    std::lock_guard lock(DeviceLock());
    ReopenTransport();
    result = cache.ResultText();
    SetCurrentFile(cache.CurrentFileName());
    {
      std::lock_guard guard(stateLock_);
      statistics_.ReadAheadCpuSeconds = cache.CpuSeconds();
    }
    // writing_ is cleared before WriteDone, so the handler may call StartWrite. Without a poster
    // that runs on this thread, and WaitForWrite then detaches it.
    writing_ = false;
    WriteDone(result);
  }
  std::lock_guard guard(stateLock_);
  // The cache is dropped last; after that SoftwareBufferFill reports 0.
  cache_.reset();
}

}  // namespace norvane::audio
