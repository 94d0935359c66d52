// VAZERidovaDav, the data burner component: the one object through which
// the application drives the data engine. It owns the file tree and the
// image record, exposes the image options, starts the worker threads and
// turns their completion into events on the owner's thread.
//
// It holds one drive-access object: the drive questions are forwards to
// it, and the burn, verify, erase and session import jobs use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "engine/data/disc_check.h"
#include "engine/data/engine_error.h"
#include "engine/data/erase.h"
#include "engine/data/file_tree.h"
#include "engine/data/image_cache.h"
#include "engine/data/iso9660.h"
#include "engine/data/verify.h"
#include "engine/data/write_process.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

// Runs a closure on the owner's thread, in posting order.
using TEventPoster = std::function<void(std::function<void()>)>;

using TWriteDoneEvent = std::function<void(void* Sender, uint8_t DeviceId, bool WriteFailed)>;

using TEraseDoneEvent = std::function<void(void* Sender, uint8_t DeviceId, bool EraseFailed)>;
// The write speed asked for (kB/s, 0 or FFFFh: the drive's fastest) and the
// one the drive applied once writing had started (0: the drive does not say).
using TWriteSpeedEvent = std::function<void(void* Sender, uint16_t Requested, uint16_t Applied)>;
using TVerifyDoneEvent = std::function<void(void* Sender, uint8_t DeviceId, int32_t FileId, bool Failed)>;
using TCheckItemEvent = std::function<void(void* Sender, const TCheckItem& Item)>;
using TCheckDoneEvent = std::function<void(void* Sender, const TCheckResult& Result)>;

class VAZERidovaDav {
 public:
  VAZERidovaDav();
  // On the drives of `drives` rather than the machine's own (tests).
  explicit VAZERidovaDav(TDriveEnvironment drives);
  ~VAZERidovaDav();
  VAZERidovaDav(const VAZERidovaDav&) = delete;
  VAZERidovaDav& operator=(const VAZERidovaDav&) = delete;

  // --- properties ---
  bool BurnProof = true;
  bool TestWrite = false;
  bool FinalizeDisc = false;

  bool ReplaceFile() const { return tree_.ReplaceFile; }
  void SetReplaceFile(bool value) { tree_.ReplaceFile = value; }
  // Symbolic links added by InsertFile stay links (written as such with
  // Rock Ridge) instead of being followed.
  bool KeepLinks() const { return tree_.KeepLinks; }
  void SetKeepLinks(bool value) { tree_.KeepLinks = value; }
  // The label in its ANSI form (at most 32 bytes).
  std::string VolumeID() const { return options_.VolumeIDAnsi; }
  void SetVolumeID(std::string_view utf8);
  // Megabytes. Values below 2 become 2; values above what the block queue
  // may hold (625) become 625.
  uint32_t CacheSize() const { return static_cast<uint32_t>(cacheBytes_ >> 20); }
  void SetCacheSize(uint32_t megabytes);
  bool JolietFileSystem() const { return options_.JolietFileSystem; }
  // Options that move structures need a new Prepare: changing one clears it.
  void SetJolietFileSystem(bool value) { SetLayoutOption(options_.JolietFileSystem, value); }
  bool ISO9660v1999FS() const { return options_.ISO9660v1999FS; }
  void SetISO9660v1999FS(bool value) { SetLayoutOption(options_.ISO9660v1999FS, value); }
  // A UDF 1.50 bridge beside ISO 9660 and Joliet.
  bool UDFBridge() const { return options_.UDFBridge; }
  void SetUDFBridge(bool value) { SetLayoutOption(options_.UDFBridge, value); }
  // Rock Ridge on the ISO 9660 records (the POSIX view: modes, owners,
  // full names, symbolic links); normalised modes and owners when asked.
  bool RockRidge() const { return options_.RockRidge; }
  void SetRockRidge(bool value) { SetLayoutOption(options_.RockRidge, value); }
  bool RockRidgeNormalize() const { return options_.RockRidgeNormalize; }
  void SetRockRidgeNormalize(bool value) { SetLayoutOption(options_.RockRidgeNormalize, value); }
  // The checksum list ("MD5SUMS" in the root) on the disc or image.
  bool Checksums() const { return options_.Checksums; }
  void SetChecksums(bool value) { SetLayoutOption(options_.Checksums, value); }
  static std::string Version();
  std::string BootImage() const { return options_.BootImage; }
  // Takes the path only for a file of 2048, 1228800, 1474560 or 2949120
  // bytes; anything else leaves the setting unchanged. Returns whether taken.
  bool SetBootImage(const std::string& path);

  // --- events ---
  TAddFileEvent OnAddFile;
  TWriteDoneEvent OnWriteDone;
  // Completion goes through the poster; without one, handlers run on the
  // worker thread. A posted closure refers to the component, so the owner
  // keeps it alive until its loop has run what was posted.
  void SetEventPoster(TEventPoster poster) { poster_ = std::move(poster); }
  // The drive's pending sense code (ASC x 256 + ASCQ), read and cleared.
  void SetSenseCodeSource(std::function<uint32_t()> source) { senseSource_ = std::move(source); }

  // --- the tree ---
  void ClearAll();
  TDirEntry* CreateDir(std::u16string_view DestPath, std::u16string_view DirName,
                       std::string_view ShortName = {}, const std::string& SourceDir = {},
                       std::string_view PosixName = {});
  TInsertResult InsertFile(std::u16string_view DestPath, const std::string& SourceFile,
                           std::string_view ShortName, std::u16string_view LongName,
                           std::string_view PosixName = {}, const struct stat* Known = nullptr);
  uint32_t FileCount() const { return tree_.FileCount(); }
  uint32_t DirCount() const { return tree_.DirCount(); }
  std::string FileSourcePath(int64_t Index) const { return tree_.FileSourcePath(Index); }
  std::u16string FileDiscName(int64_t Index) const { return tree_.FileDiscName(Index); }

  // --- layout and jobs ---
  uint32_t Prepare();
  uint32_t ImageBlocks() const { return layout_.ImageSectors; }
  // Writes the prepared image into a new file. True when the writer thread
  // was started; completion comes through OnWriteDone.
  [[nodiscard]] bool SaveISOImage(const std::string& FileName);
  // Stops the running job. Once every block of a burn is on the disc and
  // the drive is closing it, stopping could only leave the disc unreadable
  // (the close cannot be taken back): the close is then waited for, and
  // AbortWaitsForClose() says so until the next burn starts.
  void Abort();
  bool AbortWaitsForClose() const { return abortWaitsForClose_.load(); }

  // --- the drive (forwards to the device object) ---
  [[nodiscard]] bool InitializeDevices(bool UseASPI, const std::string& ASPIDll, const std::string& LogFile) {
    return device_.InitializeDevices(UseASPI, ASPIDll, LogFile);
  }
  uint16_t DeviceCount() const { return device_.DeviceCount(); }
  std::string DeviceName(uint8_t Index) const { return device_.DeviceName(Index); }
  [[nodiscard]] bool SelectDevice(uint8_t Index) { return device_.SelectDevice(Index); }
  uint8_t SelectDriveLetter(char Letter) { return device_.SelectDriveLetter(Letter) ? 1 : 0; }
  bool DeviceIsWriter() const { return device_.DeviceIsWriter(); }
  bool DeviceCapability(uint8_t Capability) { return device_.DeviceCapability(Capability); }
  uint16_t DeviceMaxWriteSpeed() { return device_.DeviceMaxWriteSpeed(); }
  uint16_t DeviceMaxReadSpeed() { return device_.DeviceMaxReadSpeed(); }
  uint16_t DeviceReadSpeed() { return device_.DeviceReadSpeed(); }
  uint16_t DeviceWriteSpeed() { return device_.DeviceWriteSpeed(); }
  uint16_t MaxWriteSpeed() { return device_.MaxWriteSpeed(); }
  [[nodiscard]] bool SetDeviceSpeed(uint16_t ReadSpeed, uint16_t WriteSpeed) {
    return device_.SetDeviceSpeed(ReadSpeed, WriteSpeed);
  }
  uint32_t DeviceBufferSize() const { return device_.DeviceBufferSize(); }
  uint32_t DeviceUsedBufferSize() const { return device_.DeviceUsedBufferSize(); }
  bool TestUnitReady() { return device_.TestUnitReady(); }
  bool LoadMedium(bool Immediate) { return device_.LoadMedium(Immediate); }
  bool EjectMedium(bool Immediate) { return device_.EjectMedium(Immediate); }
  bool FlushCache() { return device_.FlushCache(); }
  uint8_t DiscType() { return device_.DiscType(); }
  bool DiscIsErasable() { return device_.DiscIsErasable(); }
  bool DiscIsWritable() { return device_.DiscIsWritable(); }
  uint32_t DiscFreeBlocks() { return device_.DiscFreeBlocks(); }
  // The blocks an image may take: an image file is written from block 0,
  // so on rewritable media all of the disc; otherwise the free blocks (0
  // on a full write-once disc, appendable or not). FFFFFFFFh when the
  // drive does not say.
  uint32_t RoomForImage(bool imageFile);
  uint32_t DiscTotalBlocks() { return device_.DiscTotalBlocks(); }
  uint32_t SessionCount() { return device_.SessionCount(); }
  // The disc's last session was left open by a burn that stopped part way:
  // no new session can follow it (BurnDisc refuses with eeIncompleteSession).
  bool LastSessionIncomplete();
  TSCSIDevice& Device() { return device_; }

  // --- drive jobs ---
  // Imports session SessionNo (0: the last) into DestPath; the session used.
  uint32_t ImportSession(uint8_t SessionNo, std::u16string_view DestPath);
  // True when the writer thread was started; completion through OnWriteDone.
  [[nodiscard]] bool BurnDisc();
  [[nodiscard]] bool BurnISOImage(const std::string& FileName);
  bool VerifyDisc();
  bool EraseDisc(bool Quick);
  TEraseDoneEvent OnEraseDone;
  TVerifyDoneEvent OnVerifyDone;
  // Reads the disc's last session back against the checksum list it
  // carries, on a worker thread: OnCheckItem for every file, then
  // OnCheckDone (both through the poster). Progress shows as a verify's.
  // False, with nothing started, when the disc holds no written session.
  bool CheckDisc();
  TCheckItemEvent OnCheckItem;
  TCheckDoneEvent OnCheckDone;
  // The file the running check reads; empty when none.
  std::string CheckingPath() const;
  // Raised once per burn, after the first WRITE, through the poster.
  TWriteSpeedEvent OnWriteSpeed;
  // The stored write speed the next burn asks for, and what the drive
  // applied during the last one (0 until it is known).
  uint16_t RequestedWriteSpeed() const { return device_.StoredWriteSpeed(); }
  uint16_t AppliedWriteSpeed() const { return appliedWriteSpeed_.load(); }
  // What the last disc write left on the medium, and that said in words
  // (empty after a write that completed). Valid from OnWriteDone on.
  TDiscOutcome DiscOutcome() const { return discOutcome_.load(); }
  std::string DiscOutcomeText() const { return data::DiscOutcomeText(discOutcome_.load()); }
  // Waits of the drive jobs; tests shorten them.
  TDriveTimings Timings;
  // Where the last burn put the image.
  uint32_t StartAddress() const { return startAddress_; }
  // For the UDF bridge: where the track the last burn continued starts.
  uint32_t UDFBase = 0;
  // For a verify in a later run: where the compilation's image starts.
  void SetStartAddress(uint32_t address);
  // For verifying a disc read by ImportSession: the imported file Index is
  // compared with SourcePath, at its absolute extent. The tree is then fit
  // for verifying only (a Prepare would place that file's data anew).
  bool AttachVerifySource(uint32_t Index, const std::string& SourcePath);

  // --- state and progress ---
  uint16_t EngineState() const { return job_.EngineState.load(); }
  // How far the drive's long operation (format, blank, close) has come, of
  // 65536, while it reports one; -1 otherwise.
  int32_t DriveProgress() const { return job_.DriveProgress.load(); }
  uint32_t ErrorCode();
  std::string ErrorString();
  uint32_t BlocksWritten() const { return job_.BlocksWritten.load(); }
  uint32_t CacheFill() const { return queue_.BlockCount() * kBlockSize; }
  uint32_t ReadFileIndex() const { return job_.ReadFileIndex.load(); }
  uint32_t WriteFileIndex() const { return job_.WriteFileIndex.load(); }
  uint32_t VerifyBlocksTotal() const {
    return checking_ ? static_cast<uint32_t>(checkProgress_.BlocksTotal.load())
                     : job_.VerifyBlocksTotal.load();
  }
  // Why the verify failed file FileId, when its data were not read back
  // and compared ("cannot be read (sense 03/11/00)", "the drive is no
  // longer connected", "cannot be read on this computer"); empty when the data
  // read back differ. Read on the thread that hears OnVerifyDone.
  std::string VerifyFault(int32_t FileId) const;
  uint32_t VerifyBlocksDone() const {
    return checking_ ? static_cast<uint32_t>(checkProgress_.BlocksDone.load()) : verifyBlocksDone_.load();
  }
  // kB/s over the last transfers; each call returns the previous call's
  // figure and measures anew.
  uint16_t CurrentWriteSpeed();
  uint16_t CurrentReadSpeed();

  // Read access for the layers that build on the tree and layout.
  const TFileTree& Tree() const { return tree_; }
  const TImageLayout& Layout() const { return layout_; }
  const TImageOptions& Options() const { return options_; }

 private:
  void SetLayoutOption(bool& option, bool value) {
    if (option != value) tree_.Prepared = false;
    option = value;
  }
  void WaitForJob();
  void StartProducer();
  void ReportWriteDone(bool failed);
  bool LastSessionHoldsWrittenTrack();
  bool StartDiscWrite(bool imageBurn, int imageFd, const std::string& imagePath, uint64_t imageBytes);
  bool IncrementalWritingCurrent();
  void Post(std::function<void()> call);

  TFileTree tree_;
  TImageOptions options_;
  TImageLayout layout_;
  uint64_t cacheBytes_ = 32ull << 20;
  TJobState job_;
  TBlockQueue queue_;
  std::unique_ptr<TCacheThread> producer_;
  std::unique_ptr<TWriteThread> writer_;
  TSCSIDevice device_;
  std::unique_ptr<TImageFileProducer> imageProducer_;
  std::unique_ptr<TDiscWriteThread> discWriter_;
  std::atomic<bool> abortWaitsForClose_{false};
  std::unique_ptr<TVerifyDiscThread> verifier_;
  std::unique_ptr<TEraseThread> eraser_;
  std::thread checker_;
  TCheckProgress checkProgress_;
  std::atomic<bool> checking_{false};
  mutable std::mutex checkPathMutex_;
  std::string checkingPath_;
  std::atomic<uint32_t> verifyBlocksDone_{0};
  mutable std::mutex verifyFaultsMutex_;
  std::map<uint32_t, std::string> verifyFaults_;
  std::atomic<uint16_t> appliedWriteSpeed_{0};
  std::atomic<TDiscOutcome> discOutcome_{TDiscOutcome::doWritten};
  uint32_t startAddress_ = 0;
  uint16_t lastWriteSpeed_ = 0, lastReadSpeed_ = 0;
  std::mutex stateMutex_;  // the component's critical section around completion
  TEventPoster poster_;
  std::function<uint32_t()> senseSource_;
};

}  // namespace norvane::data
