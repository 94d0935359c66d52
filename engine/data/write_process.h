// The writer half of a job: takes the producer's blocks one by one and
// writes them out, then reports completion once both threads are done.
// Here only the ISO image file is a target; the drive joins with the drive
// layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/data/image_cache.h"

namespace norvane::data {

enum TEngineState : uint16_t {
  esIdle = 0,
  esWriting = 1,
  esErasing = 2,
  esBackgroundFormat = 3,
  esWriteFinished = 4,
  esPreparing = 6,
  esAborted = 7,
  esImporting = 8,
  esWriteError = 9,
  esVerifying = 10,
};

// Writes the image into an open file. The file descriptor is owned by the
// thread from Start on. onDone(failed) runs on the writer thread after the
// producer has ended; it decides where the completion event goes.
class TWriteThread {
 public:
  TWriteThread(TBlockQueue& queue, TJobState& job, int fd, std::string path, uint64_t plannedBytes,
               std::function<void(bool failed)> onDone);
  ~TWriteThread();
  TWriteThread(const TWriteThread&) = delete;
  TWriteThread& operator=(const TWriteThread&) = delete;

  void Start();
  void Join();

 private:
  void Run();
  bool WriteBlock(const TBlock& block);
  void WriteFailure();

  TBlockQueue& queue_;
  TJobState& job_;
  int fd_;
  std::string path_;
  uint64_t plannedBytes_;
  std::function<void(bool)> onDone_;
  std::thread thread_;
  bool sparse_ = false;
  uint64_t offset_ = 0;
};

}  // namespace norvane::data
