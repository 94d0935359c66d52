// The image producer: a worker thread that turns a laid-out tree into the
// exact sequence of image sectors, on the fly, and hands them to the writer
// through a bounded queue of 64 KiB blocks. No image is assembled anywhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/file_tree.h"
#include "engine/data/iso9660.h"
#include "engine/data/digest_worker.h"

namespace norvane::data {

// Job state shared by the component, the producer and the writer. Counters
// the progress display reads without locks are atomics.
struct TJobState {
  std::atomic<bool> AbortFlag{false};
  std::atomic<uint32_t> EngineError{0};
  std::atomic<uint16_t> EngineState{0};
  std::atomic<uint32_t> ReadFileIndex{0};
  std::atomic<uint32_t> WriteFileIndex{0};
  std::atomic<uint32_t> BlocksWritten{0};
  std::atomic<uint32_t> VerifyBlocksTotal{0};
  // How far the drive says its long operation (format, blank, close) has
  // come, of 65536; -1 while it says nothing.
  std::atomic<int32_t> DriveProgress{-1};

  // Sets the error code, the file it concerns and why (empty when the code
  // says enough), unless an error is already recorded (the first cause is
  // the one worth reporting).
  void Fail(uint32_t code, const std::string& path, const std::string& reason = {});
  std::string ErrorPath() const;
  std::string ErrorReason() const;
  // Names the file a later failure concerns; forgets an earlier reason.
  void SetErrorPath(const std::string& path);

 private:
  mutable std::mutex pathMutex_;
  std::string errorPath_;
  std::string errorReason_;
};

struct TBlock {
  std::unique_ptr<uint8_t[]> Buffer;  // kBlockSize bytes
  uint32_t Length = 0;                // bytes of image data in it
  uint32_t FileIndex = 0;             // table index of the file whose data fills its end
};

enum class TTakeResult { trBlock, trNotReady, trEnd };

// First in, first out, at most Limit blocks. The producer waits while the
// queue is full, the writer while it is empty; either side's abort ends the
// waits. Spent buffers go back to a pool so that streaming allocates nothing.
class TBlockQueue {
 public:
  void Reset(uint32_t limit, uint64_t sectors);

  std::unique_ptr<uint8_t[]> NewBuffer();
  void Recycle(std::unique_ptr<uint8_t[]> buffer);

  // Appends a block. Returns false when the abort flag ended the wait.
  bool Commit(TBlock block, const std::atomic<bool>& abort);
  // Waits while at least `threshold` blocks are queued (raising CacheFull).
  // Returns false when aborted.
  bool WaitForRoom(uint32_t threshold, const std::atomic<bool>& abort);

  // Writer side: takes the oldest block. With wait, blocks until one is
  // there or the stream has ended; without, answers trNotReady at once.
  TTakeResult Take(TBlock& out, const std::atomic<bool>& abort, bool wait);

  // Every block of the image is queued (or was taken); the cache counts as full.
  void SetAllProduced();
  // The producer will add nothing more (finished or stopped).
  void SetProducerDone();
  // Wakes every waiter (abort).
  void WakeAll();
  // Producer: waits until the writer has taken every sector, or abort.
  void WaitUntilDrained(const std::atomic<bool>& abort);
  // Marks the producer thread as gone and frees what is left in the queue.
  void SetProducerEnded();
  void WaitProducerEnded();
  bool WaitCacheFull(const std::atomic<bool>& abort, std::chrono::milliseconds step);

  uint32_t Limit() const { return limit_; }
  uint32_t BlockCount() const { return blockCount_.load(); }
  uint64_t BytesInCache() const { return bytesInCache_.load(); }
  uint64_t SectorsRemaining() const { return sectorsRemaining_.load(); }
  bool CacheFull() const { return cacheFull_.load(); }
  bool ProducerDone() const { return producerDone_.load(); }

 private:
  uint32_t WriterWakeLevel() const;
  uint32_t ProducerResumeLevel() const;
  void NotifyAll();

  std::mutex mutex_;
  std::condition_variable readyCv_, writerCv_, producerCv_, endedCv_;
  std::deque<TBlock> blocks_;
  std::vector<std::unique_ptr<uint8_t[]>> pool_;
  uint32_t limit_ = 0;
  std::atomic<uint32_t> blockCount_{0};
  std::atomic<uint64_t> bytesInCache_{0};
  std::atomic<uint64_t> sectorsRemaining_{0};
  std::atomic<bool> cacheFull_{false};
  std::atomic<bool> allProduced_{false};
  std::atomic<bool> producerDone_{false};
  bool producerWaiting_ = false;
  bool writerWaiting_ = false;
  std::atomic<bool> producerEnded_{true};
};

enum class TPriorityLevel : uint8_t { plIdle, plLowest, plLower, plNormal, plHighest };

// What the producer streams: the layout, its metadata buffer (taken over),
// the tree's files and the boot image.
struct TProducerInput {
  const TFileTree* Tree = nullptr;
  std::vector<uint8_t> Metadata;
  size_t MetadataLength = 0;
  uint32_t ImageSectors = 0;
  std::string BootImage;
  uint64_t BootImageSize = 0;
  const TUDFState* UDF = nullptr;  // the bridge, when the image carries one
  // The checksum list: files it lists are hashed as they stream.
  std::shared_ptr<TChecksumList> Checksums;
};

class TCacheThread {
 public:
  TCacheThread(TProducerInput input, TBlockQueue& queue, TJobState& job);
  ~TCacheThread();
  TCacheThread(const TCacheThread&) = delete;
  TCacheThread& operator=(const TCacheThread&) = delete;

  // Starts the thread; the queue's limit must already be set.
  void Start();
  void Join();

  TPriorityLevel PriorityLevel() const { return priority_.load(); }

 private:
  void Run();
  bool Produce();
  bool EmitBytes(const uint8_t* data, size_t size, uint32_t fileIndex);
  bool EmitZeros(uint64_t bytes, uint32_t fileIndex);
  bool EmitFile(const TFileEntry* entry, const std::string& path, uint64_t size, uint32_t fileIndex);
  bool CommitCurrent(uint32_t length, uint32_t fileIndex);
  bool AfterPiece();
  void AdjustPriority();

  TProducerInput input_;
  TBlockQueue& queue_;
  TJobState& job_;
  std::thread thread_;
  std::unique_ptr<uint8_t[]> current_;
  uint32_t fill_ = 0;
  uint64_t committedBlocks_ = 0;
  std::atomic<TPriorityLevel> priority_{TPriorityLevel::plLower};
  std::unique_ptr<TDigestWorker> digest_;  // while the checksum list is filled
};

}  // namespace norvane::data
