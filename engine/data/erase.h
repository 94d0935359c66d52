// The erase process: makes a rewritable disc reusable, by BLANK (CD-RW,
// DVD-RW), FORMAT UNIT and/or overwriting the start with zeros (DVD-RAM,
// DVD+RW, BD-RE).
#pragma once

#include <functional>
#include <thread>

#include "engine/data/image_cache.h"
#include "engine/data/write_process.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

class TEraseThread {
 public:
  TEraseThread(TSCSIDevice& device, TJobState& job, bool quick, TDriveTimings timings,
               std::function<void(bool failed)> onDone);
  ~TEraseThread();
  TEraseThread(const TEraseThread&) = delete;
  TEraseThread& operator=(const TEraseThread&) = delete;
  void Start();
  void Join();

 private:
  void Run();
  bool Erase(uint8_t type);
  bool WriteZeros(uint32_t chunks);
  // Zeros over `blocks` blocks from `lba`, in writes of at most 32 blocks.
  bool ZeroBlocks(uint32_t lba, uint32_t blocks);
  bool FullEraseBDRE();
  // A file system a reader would still find: ISO 9660 volume descriptors
  // from block 16, or a UDF anchor at block 256.
  bool FileSystemReadable();
  bool Format(const uint8_t (&list)[12]);
  bool WaitWhileNotReady(const std::function<bool()>& cmd);

  TSCSIDevice& dev_;
  TJobState& job_;
  bool quick_;
  TDriveTimings t_;
  std::function<void(bool)> onDone_;
  std::thread thread_;
};

}  // namespace norvane::data
