// VAZERidovaDav, the data burner component: the one object through which
// the application drives the data engine. It owns the file tree and the
// image record, exposes the image options, starts the worker threads and
// turns their completion into events on the owner's thread.
//
// The drive side (device forwards, burn, verify, erase, session import)
// joins with the drive layer; a drive's pending sense code reaches
// ErrorCode through SetSenseCodeSource.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/data/engine_error.h"
#include "engine/data/file_tree.h"
#include "engine/data/image_cache.h"
#include "engine/data/iso9660.h"
#include "engine/data/write_process.h"

namespace norvane::data {

// Runs a closure on the owner's thread, in posting order.
using TEventPoster = std::function<void(std::function<void()>)>;

using TWriteDoneEvent = std::function<void(void* Sender, uint8_t DeviceId, bool WriteFailed)>;

class VAZERidovaDav {
 public:
  VAZERidovaDav();
  ~VAZERidovaDav();
  VAZERidovaDav(const VAZERidovaDav&) = delete;
  VAZERidovaDav& operator=(const VAZERidovaDav&) = delete;

  // --- properties ---
  bool BurnProof = true;
  bool TestWrite = false;
  bool FinalizeDisc = false;

  bool ReplaceFile() const { return tree_.ReplaceFile; }
  void SetReplaceFile(bool value) { tree_.ReplaceFile = value; }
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
  // Kept for the settings; the UDF bridge is not written yet, so images
  // carry ISO 9660 and Joliet only whatever this says.
  bool UDFBridge() const { return options_.UDFBridge; }
  void SetUDFBridge(bool value) { SetLayoutOption(options_.UDFBridge, value); }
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
                       std::string_view ShortName = {});
  TInsertResult InsertFile(std::u16string_view DestPath, const std::string& SourceFile,
                           std::string_view ShortName, std::u16string_view LongName);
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
  void Abort();

  // --- state and progress ---
  uint16_t EngineState() const { return job_.EngineState.load(); }
  uint32_t ErrorCode();
  std::string ErrorString();
  uint32_t BlocksWritten() const { return job_.BlocksWritten.load(); }
  uint32_t CacheFill() const { return queue_.BlockCount() * kBlockSize; }
  uint32_t ReadFileIndex() const { return job_.ReadFileIndex.load(); }
  uint32_t WriteFileIndex() const { return job_.WriteFileIndex.load(); }
  uint32_t VerifyBlocksTotal() const { return job_.VerifyBlocksTotal.load(); }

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
  void ReportWriteDone(bool failed);

  TFileTree tree_;
  TImageOptions options_;
  TImageLayout layout_;
  uint64_t cacheBytes_ = 32ull << 20;
  TJobState job_;
  TBlockQueue queue_;
  std::unique_ptr<TCacheThread> producer_;
  std::unique_ptr<TWriteThread> writer_;
  std::mutex stateMutex_;  // the component's critical section around completion
  TEventPoster poster_;
  std::function<uint32_t()> senseSource_;
};

}  // namespace norvane::data
