// The verify process: after a burn, every file of the compilation is read
// back from the disc and compared with its source by MD5.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/data/file_tree.h"
#include "engine/data/image_cache.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

struct TVerifyParams {
  TFileTree* Tree = nullptr;
  TSCSIDevice* Device = nullptr;
  uint32_t SessionAddress = 0;  // where the written image's block 0 is
  uint32_t FileArea = 0;        // first block of the file data, relative to it
  // Why a file failed when it was not a difference of data read back (the
  // disc could not be read, the drive went away, the source could not be
  // read): the file's index and the reason in English, before onFile hears
  // of it.
  std::function<void(uint32_t, const std::string&)> OnFault;
};

// onFile(index, failed) once per checked file; onEnd(anyFailed) once at the end.
class TVerifyDiscThread {
 public:
  TVerifyDiscThread(TVerifyParams params, TJobState& job, std::atomic<uint32_t>& blocksDone,
                    std::function<void(uint32_t, bool)> onFile, std::function<void(bool)> onEnd);
  ~TVerifyDiscThread();
  TVerifyDiscThread(const TVerifyDiscThread&) = delete;
  TVerifyDiscThread& operator=(const TVerifyDiscThread&) = delete;
  void Start();
  void Join();

 private:
  void Run();
  // The source's digest, or empty when it cannot be read (or on abort).
  std::string SourceDigest(const TFileEntry& entry);
  // The digest of the file's bytes on the disc, "-" when a read fails
  // (readFault then says why).
  std::string DiscDigest(const TFileEntry& entry);
  std::string readFault_;

  TVerifyParams p_;
  TJobState& job_;
  std::atomic<uint32_t>& blocksDone_;
  std::function<void(uint32_t, bool)> onFile_;
  std::function<void(bool)> onEnd_;
  std::vector<uint8_t> buffer_;
  std::thread thread_;
};

}  // namespace norvane::data
