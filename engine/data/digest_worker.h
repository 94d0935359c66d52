// Hashes the files the checksum list names on a thread of its own while the
// producer streams them: the producer only copies each piece into a small
// ring of chunks, so reading the sources, hashing them and writing the image
// run side by side instead of one after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/data/checksum_list.h"
#include "engine/data/md5_stream.h"

namespace norvane::data {

class TDigestWorker {
 public:
  explicit TDigestWorker(TChecksumList& list);
  ~TDigestWorker();
  TDigestWorker(const TDigestWorker&) = delete;
  TDigestWorker& operator=(const TDigestWorker&) = delete;

  // The producer's side, in stream order: Begin, Write for every byte of
  // the entry's data, End. False when abort ended a wait for room.
  void Begin(const TFileEntry& entry);
  bool Write(const uint8_t* data, size_t size, const std::atomic<bool>& abort);
  void End(const TFileEntry& entry);
  // An entry whose data is Size zero bytes, hashed without copying any.
  void Zeros(const TFileEntry& entry);
  // Waits until every queued digest is in the list. False when aborted.
  bool Drain(const std::atomic<bool>& abort);

 private:
  enum class TKind : uint8_t { kBegin, kData, kEnd, kZeros, kRelease };
  struct TCommand {
    TKind Kind;
    int Chunk = -1;
    uint32_t Offset = 0, Length = 0;
    const TFileEntry* Entry = nullptr;
  };
  static constexpr uint32_t kChunkSize = 64 * 1024;
  static constexpr int kChunks = 8;

  void Push(const TCommand& command);
  void ReleaseCurrent();
  void Run();

  TChecksumList& list_;
  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<TCommand> commands_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  std::vector<int> free_;
  bool busy_ = false;
  bool waiting_ = false;
  bool stop_ = false;
  // Producer only.
  int current_ = -1;
  uint32_t fill_ = 0;
  TMD5Stream md5_;  // worker only
  std::thread thread_;
};

}  // namespace norvane::data
