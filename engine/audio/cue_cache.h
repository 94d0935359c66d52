// The read-ahead of an audio write: one thread per write works through the
// read plan in order, reads each entry from its file (or makes silence),
// cuts it into blocks of at most 27 sectors and queues them for the writer.
// The queue is bounded by the cache size; the write starts once it is full
// or the whole plan has been read. The read-ahead also carries the write's
// result text, which every party of the write may set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/cue_sheet.h"

namespace norvane::audio {

constexpr int32_t kSectorsPerBlock = 27;
constexpr int32_t kBlockBytes = kSectorsPerBlock * 2352;  // 63504
// Each queued block is counted with its bookkeeping as 28 sectors against
// the cache size: 4 MiB hold 63, 2 MiB 31.
constexpr int64_t kBlockCost = 65856;

constexpr const char* kResultAborted = "OPERATION ABORTED BY USER";
constexpr const char* kResultCantOpenFormat = "CAN'T OPEN FILE \"%s\" OR FILE IS IN USES BY OTHER SOFTWARE";
std::string CantOpenFileText(const std::string& path);

struct TBlockTags {
  uint8_t Kind = 0;
  uint8_t TrackType = 0;
  uint8_t EndOfTrack = 0;
};

class TCueCacheThread {
 public:
  // Starts reading at once.
  TCueCacheThread(int64_t cacheSize, std::vector<TFilesQue> plan, int64_t totalBytes);
  ~TCueCacheThread();
  TCueCacheThread(const TCueCacheThread&) = delete;
  TCueCacheThread& operator=(const TCueCacheThread&) = delete;

  // The next block's length with its data copied into `buffer` (at least
  // kBlockBytes) and its tags; -1 when no block is ready yet; 0 when
  // nothing more will come (the plan is done, or reading was stopped).
  [[nodiscard]] int32_t GetBlock(uint8_t* buffer, TBlockTags& tags);
  void StopReading();

  bool Ready() const { return ready_.load(); }
  bool Finished() const { return finished_.load(); }
  int64_t CachedBytes() const { return cachedBytes_.load(); }
  int64_t RemainingBytes() const { return remainingBytes_.load(); }
  int32_t BlockLimit() const { return blockLimit_; }
  int64_t CacheSize() const { return cacheSize_; }

  // CPU time the read-ahead thread used, once it has ended (0 before).
  double CpuSeconds() const { return cpuSeconds_.load(); }

  std::string ResultText() const;
  void SetResultText(const std::string& text);
  std::string CurrentFileName() const;

 private:
  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    int32_t Length = 0;
    TBlockTags Tags;
  };

  void Run();
  bool ReadEntry(const TFilesQue& entry);
  void Abandon();
  TBlock TakeFreeBlock();

  const int64_t cacheSize_;
  const std::vector<TFilesQue> plan_;
  const int32_t blockLimit_;

  mutable std::mutex lock_;
  std::condition_variable spaceFreed_;
  std::deque<TBlock> blocks_;
  std::vector<TBlock> free_;
  std::string resultText_;
  std::string currentFile_;

  std::atomic<int64_t> cachedBytes_{0};
  std::atomic<int64_t> remainingBytes_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> closing_{false};
  std::atomic<double> cpuSeconds_{0};

  std::thread thread_;
};

}  // namespace norvane::audio
