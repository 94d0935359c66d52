/*
 * Computes MD5 digests for a TChecksumList on a worker thread, fed by a producer that copies data
 * into a fixed set of chunk buffers. The producer queues commands that name a chunk, an offset and
 * a length. The worker pops them in order under mutex_, hashes with the lock released, and files
 * each digest with the list on kEnd or kZeros. One md5_ state serves every entry, so each entry's
 * calls must arrive as Begin, its Writes, then End.
 */
#include "engine/data/digest_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace norvane::data {

TDigestWorker::TDigestWorker(TChecksumList& list) : list_(list) {
  // Every chunk starts free. The thread starts last, so Run never sees the vectors half built.
  for (int i = 0; i < kChunks; ++i) {
    chunks_.push_back(std::make_unique<uint8_t[]>(kChunkSize));
    free_.push_back(i);
  }
  thread_ = std::thread([this] { Run(); });
}

TDigestWorker::~TDigestWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  // Run returns only once commands_ is empty, so every queued digest is still filed before join
  // returns.
  thread_.join();
}

// The worker is woken only when a chunk is full (or on Drain): with many
// small files, a wake-up per piece would cost more than the hashing saves.
void TDigestWorker::Push(const TCommand& command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(command);
  if (command.Kind == TKind::kRelease && waiting_) work_.notify_one();
}

void TDigestWorker::Begin(const TFileEntry& entry) { Push({TKind::kBegin, -1, 0, 0, &entry}); }

void TDigestWorker::End(const TFileEntry& entry) { Push({TKind::kEnd, -1, 0, 0, &entry}); }

void TDigestWorker::Zeros(const TFileEntry& entry) { Push({TKind::kZeros, -1, 0, 0, &entry}); }

void TDigestWorker::ReleaseCurrent() {
  // The release is queued behind the chunk's data commands, so the chunk goes back to free_ only
  // after they are hashed. Setting fill_ to 0 makes the next Write take a fresh chunk.
  if (current_ < 0) return;
  Push({TKind::kRelease, current_, 0, 0, nullptr});
  current_ = -1;
  fill_ = 0;
}

bool TDigestWorker::Write(const uint8_t* data, size_t size, const std::atomic<bool>& abort) {
  while (size > 0) {
    if (current_ < 0 || fill_ == kChunkSize) {
      ReleaseCurrent();
      std::unique_lock lock(mutex_);
      // Waits in 50 ms steps, so a raised abort is seen even when the worker never frees a chunk.
      while (free_.empty()) {
        if (abort.load()) return false;
        room_.wait_for(lock, std::chrono::milliseconds(50));
      }
      current_ = free_.back();
      free_.pop_back();
    }
    // Example: 150000 bytes written into an empty chunk go as pieces of 65536, 65536 and 18928,
    // and each full chunk is released on the way.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, kChunkSize - fill_));
    std::memcpy(chunks_[static_cast<size_t>(current_)].get() + fill_, data, n);
    Push({TKind::kData, current_, fill_, n, nullptr});
    fill_ += n;
    data += n;
    size -= n;
  }
  return true;
}

bool TDigestWorker::Drain(const std::atomic<bool>& abort) {
  ReleaseCurrent();
  std::unique_lock lock(mutex_);
  // Push leaves the worker asleep while only data, Begin or End commands queue, so Drain must wake
  // it here.
  work_.notify_one();
  // busy_ keeps Drain waiting while the last popped command is still being hashed with the lock
  // released.
  while (!commands_.empty() || busy_) {
    if (abort.load()) return false;
    idle_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

void TDigestWorker::Run() {
  static const uint8_t kZeros[kChunkSize] = {};
  std::unique_lock lock(mutex_);
  for (;;) {
    while (commands_.empty() && !stop_) {
      waiting_ = true;
      work_.wait(lock);
      waiting_ = false;
    }
    if (commands_.empty()) return;  // stopped with nothing left
    const TCommand c = commands_.front();
    commands_.pop_front();
    busy_ = true;
    lock.unlock();
    switch (c.Kind) {
      case TKind::kBegin:
        md5_.Reset();
        break;
      case TKind::kData:
        md5_.Write(chunks_[static_cast<size_t>(c.Chunk)].get() + c.Offset, c.Length);
        break;
      case TKind::kEnd:
        list_.SetDigest(*c.Entry, md5_);
        break;
      case TKind::kZeros:
        md5_.Reset();
        // Hashed in chunk-sized steps from a static zero buffer: a Size of 150000 takes 65536,
        // 65536 and 18928.
        for (uint64_t left = c.Entry->Size; left > 0;) {
          const uint64_t n = std::min<uint64_t>(left, kChunkSize);
          md5_.Write(kZeros, static_cast<int64_t>(n));
          left -= n;
        }
        list_.SetDigest(*c.Entry, md5_);
        break;
      case TKind::kRelease:
        break;
    }
    lock.lock();
    busy_ = false;
    if (c.Kind == TKind::kRelease) {
      // Only now can Write reuse the chunk, because every data command before this release has
      // been hashed.
      free_.push_back(c.Chunk);
      room_.notify_one();
    }
    if (commands_.empty()) idle_.notify_all();
  }
}

}  // namespace norvane::data
