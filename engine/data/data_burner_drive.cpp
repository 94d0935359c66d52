// The data burner's drive jobs: the start procedure of a burn, verify,
// erase and session import, and the progress figures they keep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/data/checksum_list.h"
#include "engine/data/data_burner.h"
#include "engine/data/session_import.h"

namespace norvane::data {

namespace {
// Quick format of a sequential DVD-RW (type 15h) with format options
// valid, certification disabled and Immed; drives that refuse the block
// count take the list again with 0 blocks.
constexpr uint8_t kDVDRWQuick[12] = {0x00, 0xA2, 0x00, 0x08, 0x00, 0x00, 0x03, 0xE8, 0x54, 0x00, 0x00, 0x10};
constexpr uint8_t kDVDRWQuickZero[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00,
                                         0x00, 0x00, 0x54, 0x00, 0x00, 0x10};
constexpr uint8_t kDVDRWQuickGrow[12] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00,
                                         0x00, 0x00, 0x4C, 0x00, 0x00, 0x10};
}  // namespace

void VAZERidovaDav::Post(std::function<void()> call) {
  if (poster_) {
    poster_(std::move(call));
  } else {
    call();
  }
}

uint32_t VAZERidovaDav::ImportSession(uint8_t SessionNo, std::u16string_view DestPath) {
  WaitForJob();
  job_.EngineState = esImporting;
  const uint32_t used = data::ImportSession(tree_, device_, SessionNo, DestPath);
  // The previous session's checksum list vouches for its files in the next one.
  (void)CarryImportedChecksums(
      tree_,
      [this](uint32_t lba, uint32_t count, uint8_t* dest) {
        return device_.Read10(lba, static_cast<uint16_t>(count), dest);
      },
      0xFFFFFFFFu, tree_.FindDir(DestPath));
  tree_.Prepared = false;
  job_.EngineState = esIdle;
  return used;
}

bool VAZERidovaDav::IncrementalWritingCurrent() {
  uint8_t* reply = device_.DataBuffer();
  std::memset(reply, 0, 16);
  // Feature 0021h (incremental streaming writable), its "current" bit.
  if (!device_.GetConfiguration(0x0021, reply, 16)) return true;
  return BigEndian16(reply + 8) == 0x0021 && (reply[10] & 0x01) != 0;
}

bool VAZERidovaDav::BurnDisc() {
  WaitForJob();
  job_.EngineError = eeNone;
  job_.SetErrorPath({});
  if (!tree_.Prepared || tree_.Root == nullptr) {
    job_.Fail(eeDataNotPrepared, {});
    return false;
  }
  return StartDiscWrite(false, -1, {}, 0);
}

bool VAZERidovaDav::BurnISOImage(const std::string& FileName) {
  WaitForJob();
  job_.EngineError = eeNone;
  job_.SetErrorPath({});
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      Sectors(static_cast<uint64_t>(st.st_size)) > 0xFFFFFFFFull) {
    if (fd >= 0) ::close(fd);
    job_.Fail(eeOpenFile, FileName);
    return false;
  }
  // The compilation's layout no longer describes what is being written.
  tree_.Prepared = false;
  layout_.ImageSectors = static_cast<uint32_t>(Sectors(static_cast<uint64_t>(st.st_size)));
  return StartDiscWrite(true, fd, FileName, static_cast<uint64_t>(st.st_size));
}

// An appendable disc whose last session is still open and already holds a
// written track (a burn stopped part-way closed its track but not its
// session): readers find a session by its first track, so the image of a
// new burn, laid out to start at the next writable block, would never be
// found, while the job would report success.
bool VAZERidovaDav::LastSessionHoldsWrittenTrack() {
  const auto& di = device_.DiscInfo();
  const uint8_t discStatus = di[2] & 0x03;
  const uint8_t lastSessionState = (di[2] >> 2) & 0x03;
  if (discStatus != 0x01 || lastSessionState != 0x01) return false;
  const uint8_t firstInSession = di[5];
  const uint8_t lastInSession = di[6];
  for (uint32_t t = firstInSession; t != 0 && t <= lastInSession; ++t) {
    if (!device_.ReadTrackInformation(static_cast<uint8_t>(t))) continue;
    if (!device_.TrackInfo().Blank() && device_.TrackInfo().TrackSize != 0) return true;
    // A track reserved by another burn (RT) and not written in full: the
    // new image would go after it, behind a track readers find empty.
    if ((device_.TrackInfo().DataModeByte & 0x80) != 0 && device_.TrackInfo().TrackSize != 0) return true;
  }
  return false;
}

bool VAZERidovaDav::LastSessionIncomplete() {
  return device_.ReadDiscInformation(64) && !IsOverwritable(device_.DiscType()) && LastSessionHoldsWrittenTrack();
}

uint32_t VAZERidovaDav::RoomForImage(bool imageFile) {
  const uint8_t type = device_.DiscType();
  const bool sequential = !IsOverwritable(type) && type != dtDVDRWSequential && type != dtDVDRWRestricted;
  const uint32_t room = imageFile && !sequential ? device_.DiscTotalBlocks() : device_.DiscFreeBlocks();
  // On a write-once disc no free block means a full disc, appendable or
  // not; rewritable ones are formatted or grown by the burn, so a 0 there
  // says only that the drive does not tell.
  if (room == 0 && !sequential) return 0xFFFFFFFFu;
  return room;
}

bool VAZERidovaDav::StartDiscWrite(bool imageBurn, int imageFd, const std::string& imagePath,
                                   uint64_t imageBytes) {
  producer_.reset();
  writer_.reset();
  imageProducer_.reset();
  discWriter_.reset();
  // Until the writer says otherwise, nothing has reached the disc.
  discOutcome_ = TDiscOutcome::doUnchanged;
  device_.BurnProof = BurnProof;
  device_.TestWrite = TestWrite;
  device_.FinalizeDisc = FinalizeDisc;
  uint8_t type = device_.DiscType();
  device_.ResetTransferStats();
  // An image file is checked against the room before a block is written;
  // a compilation's size is known only once it is laid out, below.
  if (imageBurn && layout_.ImageSectors > RoomForImage(true)) {
    job_.Fail(eeNoRoom, {});
    return false;
  }
  if (device_.ReadDiscInformation(64) && !IsOverwritable(type) && LastSessionHoldsWrittenTrack()) {
    job_.Fail(eeIncompleteSession, {});
    return false;
  }
  // A drive asked to simulate on a medium without test write burns for
  // real: refused before anything is written, and again when the drive
  // does not keep the setting.
  if (TestWrite) {
    if (!HasTestWrite(type)) {
      job_.Fail(eeNoTestWrite, {});
      return false;
    }
    if (!device_.SetWriteParameters(true, BurnProof, false, type) || !device_.TestWriteAccepted()) {
      job_.Fail(eeTestWriteRefused, {});
      return false;
    }
  }

  uint32_t start = 0;
  if (!imageBurn) {
    (void)device_.SetWriteParameters(TestWrite, BurnProof, false, type);
    if (type == dtDVDRWSequential || type == dtDVDRWRestricted) {
      uint8_t list[12];
      bool formatted;
      bool reformatted = false;
      if (type == dtDVDRWSequential) {
        std::copy(std::begin(kDVDRWQuick), std::end(kDVDRWQuick), list);
        formatted = device_.FormatUnit(0x11, list, sizeof list);
        if (!formatted) {
          std::copy(std::begin(kDVDRWQuickZero), std::end(kDVDRWQuickZero), list);
          formatted = device_.FormatUnit(0x11, list, sizeof list);
        }
        // Drives take only a quick format the disc offers. Without one, a
        // minimally blanked disc (incremental writing not current) could
        // not be written at all: format it with the 15h descriptor that
        // READ FORMAT CAPACITIES lists.
        if (!formatted && !IncrementalWritingCurrent()) {
          formatted = FormatWithListedDescriptor(device_, 0x15);
          reformatted = formatted;
        }
      } else {
        std::copy(std::begin(kDVDRWQuickGrow), std::end(kDVDRWQuickGrow), list);
        formatted = device_.FormatUnit(0x11, list, sizeof list);
      }
      for (uint32_t polls = 0; formatted && polls < Timings.MaxPolls; ++polls) {
        if (device_.ReadDiscInformation(42) || device_.SenseData()[12] != 0x04) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(Timings.PollMs));
      }
      // The quick format made it a restricted-overwrite disc.
      if (reformatted) type = device_.DiscType();
    }
    if (IsOverwritable(type)) {
      start = device_.ISOVolumeSize();
    } else if (device_.ReadTrackInformation(device_.LastTrackNumber())) {
      start = device_.TrackInfo().NextWritable;
      if (start == 1000) start = 0;
    } else if (device_.ReadTrackInformation(1)) {
      start = device_.TrackInfo().TrackStart;
    }
  }
  startAddress_ = imageBurn ? 0 : start;
  // The bridge addresses earlier sessions' data through a partition that
  // starts where the track of the last reply starts.
  UDFBase = options_.UDFBridge && !imageBurn ? device_.TrackInfo().TrackStart : 0;
  layout_.UDF.UDFBase = UDFBase;

  if (!imageBurn) {
    layout_.SessionStart = start;
    // On overwritable media the new session continues one volume, whose
    // space then covers the old sessions too.
    layout_.VolumeBase = IsOverwritable(type) ? start : 0;
    tree_.ReleaseIndex();  // not needed while the image streams
    if (!BuildMetadata(tree_, options_, layout_)) {
      job_.Fail(eeDataNotPrepared, {});
      return false;
    }
  }

  job_.AbortFlag = false;
  job_.BlocksWritten = 0;
  job_.ReadFileIndex = 0;
  job_.WriteFileIndex = 0;
  queue_.Reset(static_cast<uint32_t>(cacheBytes_ / kBlockSize), layout_.ImageSectors);
  if (imageBurn) {
    imageProducer_ = std::make_unique<TImageFileProducer>(imageFd, imagePath, imageBytes, queue_, job_);
    imageProducer_->Start();
  } else {
    StartProducer();
  }
  // The drive is fed from a full cache, so that it does not starve at the start.
  if (!queue_.WaitCacheFull(job_.AbortFlag, std::chrono::milliseconds(100))) {
    ReportWriteDone(true);
    return false;
  }
  abortWaitsForClose_ = false;
  TDiscWriteParams params;
  params.Device = &device_;
  params.DiscType = type;
  params.StartAddress = start;
  params.ImageBlocks = layout_.ImageSectors;
  params.ImageBurn = imageBurn;
  params.Timings = Timings;
  appliedWriteSpeed_ = 0;
  params.OnOutcome = [this](TDiscOutcome outcome) { discOutcome_ = outcome; };
  const TWriteSpeedEvent speedHandler = OnWriteSpeed;
  const uint16_t requested = device_.StoredWriteSpeed();
  params.OnSpeedApplied = [this, speedHandler, requested](uint16_t applied) {
    appliedWriteSpeed_ = applied;
    if (speedHandler)
      Post([this, speedHandler, requested, applied] { speedHandler(this, requested, applied); });
  };
  discWriter_ = std::make_unique<TDiscWriteThread>(queue_, job_, params,
                                                   [this](bool failed) { ReportWriteDone(failed); });
  discWriter_->Start();
  return true;
}

bool VAZERidovaDav::VerifyDisc() {
  WaitForJob();
  verifier_.reset();
  job_.AbortFlag = false;
  job_.EngineError = eeNone;
  job_.EngineState = esVerifying;
  verifyBlocksDone_ = 0;
  TVerifyParams params;
  params.Tree = &tree_;
  params.Device = &device_;
  params.SessionAddress = startAddress_;
  params.FileArea = layout_.FileArea;
  {
    std::lock_guard lock(verifyFaultsMutex_);
    verifyFaults_.clear();
  }
  params.OnFault = [this](uint32_t index, const std::string& why) {
    std::lock_guard lock(verifyFaultsMutex_);
    verifyFaults_[index] = why;
  };
  const TVerifyDoneEvent handler = OnVerifyDone;
  auto notify = [this, handler](int32_t id, bool failed) {
    if (handler) Post([this, handler, id, failed] { handler(this, 0, id, failed); });
  };
  verifier_ = std::make_unique<TVerifyDiscThread>(
      params, job_, verifyBlocksDone_,
      [notify](uint32_t i, bool failed) { notify(static_cast<int32_t>(i), failed); },
      [notify](bool failed) { notify(-1, failed); });
  verifier_->Start();
  return true;
}

std::string VAZERidovaDav::VerifyFault(int32_t FileId) const {
  std::lock_guard lock(verifyFaultsMutex_);
  const auto it = verifyFaults_.find(static_cast<uint32_t>(FileId));
  return it == verifyFaults_.end() ? std::string() : it->second;
}

bool VAZERidovaDav::EraseDisc(bool Quick) {
  WaitForJob();
  eraser_.reset();
  job_.EngineError = eeNone;
  job_.EngineState = esErasing;
  const TEraseDoneEvent handler = OnEraseDone;
  eraser_ = std::make_unique<TEraseThread>(device_, job_, Quick, Timings, [this, handler](bool failed) {
    if (handler) Post([this, handler, failed] { handler(this, 0, failed); });
  });
  eraser_->Start();
  return true;
}

bool VAZERidovaDav::AttachVerifySource(uint32_t Index, const std::string& SourcePath) {
  if (Index >= tree_.FileCount() || tree_.Prepared) return false;
  TFileEntry* entry = tree_.Files[Index];
  if (entry->Imported != 1 || entry->IsDirectory() || SourcePath.empty()) return false;
  entry->SourcePath = SourcePath;
  entry->Imported = 0;
  entry->Digest.clear();
  // The extent is absolute: nothing is added to it.
  startAddress_ = 0;
  layout_.FileArea = 0;
  return true;
}

void VAZERidovaDav::SetStartAddress(uint32_t address) { startAddress_ = address; }

uint16_t VAZERidovaDav::CurrentWriteSpeed() {
  const uint16_t previous = lastWriteSpeed_;
  lastWriteSpeed_ =
      static_cast<uint16_t>(std::min<uint32_t>((device_.AverageTransferRate() + 1023) / 1024, 0xFFFF));
  return previous;
}

uint16_t VAZERidovaDav::CurrentReadSpeed() {
  const uint16_t previous = lastReadSpeed_;
  lastReadSpeed_ =
      static_cast<uint16_t>(std::min<uint32_t>((device_.AverageTransferRate() + 1023) / 1024, 0xFFFF));
  return previous;
}

}  // namespace norvane::data
