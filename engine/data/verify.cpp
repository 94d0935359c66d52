/*
 * Checks a burn by reading each file back and comparing digests: for every file entry that has a
 * source path, is not imported and is not a directory, the MD5 of the source file is compared with
 * the MD5 of its bytes read from the disc. Start runs Run on its own thread, and the destructor
 * joins it. Source digests are stored in the tree's entries, so a later pass reuses them.
 * blocksDone advances by the sectors read, or skipped after a failure, so progress still reaches
 * its total.
 */
#include "engine/data/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/data/engine_error.h"
#include "engine/data/md5_stream.h"
#include "engine/data/write_process.h"

namespace norvane::data {

TVerifyDiscThread::TVerifyDiscThread(TVerifyParams params, TJobState& job, std::atomic<uint32_t>& blocksDone,
                                     std::function<void(uint32_t, bool)> onFile,
                                     std::function<void(bool)> onEnd)
    : p_(params),
      job_(job),
      blocksDone_(blocksDone),
      onFile_(std::move(onFile)),
      onEnd_(std::move(onEnd)),
      buffer_(kBlockSize) {}

TVerifyDiscThread::~TVerifyDiscThread() { Join(); }

void TVerifyDiscThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TVerifyDiscThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::string TVerifyDiscThread::SourceDigest(const TFileEntry& entry) {
  const int fd = ::open(entry.SourcePath.c_str(), O_RDONLY | O_CLOEXEC);
  // An empty digest is what Run takes as an unreadable source.
  if (fd < 0) return {};
  TMD5Stream md5;
  bool ok = true;
  for (;;) {
    if (job_.AbortFlag.load()) {
      job_.EngineState = esAborted;
      ok = false;
      break;
    }
    const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n > 0) md5.Write(buffer_.data(), static_cast<size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  return ok ? md5.DigestText() : std::string{};
}

std::string TVerifyDiscThread::DiscDigest(const TFileEntry& entry) {
  TMD5Stream md5;
  // Absolute disc block of the file's first byte; e.g. session 1000, file area 300, extent 5 gives
  // block 1305.
  uint32_t block = p_.SessionAddress + p_.FileArea + entry.Extent;
  // The whole size: files of 4 GiB and more span several extents, which
  // the layout places one after the other.
  uint64_t remaining = entry.Size;
  while (remaining > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(remaining, kBlockSize));
    const uint16_t n = static_cast<uint16_t>(Sectors(chunk));
    if (!p_.Device->Read10(block, n, buffer_.data())) {
      // The blocks this file will no longer read still count as done, so the gauge still reaches
      // its end.
      blocksDone_ += static_cast<uint32_t>(Sectors(remaining));
      if (p_.Device->DeviceGone()) {
        readFault_ = "the drive is no longer connected";
      } else {
        const auto& sense = p_.Device->SenseData();
        char text[64];
        std::snprintf(text, sizeof text, "cannot be read (sense %02X/%02X/%02X)", sense[2] & 0x0F, sense[12],
                      sense[13]);
        readFault_ = text;
      }
      // This never matches a source digest, so Run marks the file as failed.
      return "-";
    }
    // Only chunk bytes are hashed, so any padding in the file's last sector stays out of the
    // digest.
    md5.Write(buffer_.data(), chunk);
    blocksDone_ += n;
    block += n;
    remaining -= chunk;
    if (job_.AbortFlag.load()) {
      job_.EngineState = esAborted;
      return "-";
    }
  }
  return md5.DigestText();
}

void TVerifyDiscThread::Run() {
  p_.Device->ResetTransferStats();
  bool mismatch = false;
  for (uint32_t i = 0; i < p_.Tree->FileCount(); ++i) {
    const TFileEntry& entry = *p_.Tree->Files[i];
    if (entry.SourcePath.empty() || entry.Imported == 1 || entry.IsDirectory()) continue;
    bool failed;
    if (entry.Size == 0) {
      failed = false;
    } else {
      // entry refers to this same object, so the check below sees the digest just stored.
      if (entry.Digest.empty()) p_.Tree->Files[i]->Digest = SourceDigest(entry);
      if (entry.Digest.empty()) {
        // An unreadable source cannot vouch for the disc: the file fails,
        // and the blocks it would have read still count as done.
        blocksDone_ += static_cast<uint32_t>(Sectors(entry.Size));
        failed = true;
        if (!job_.AbortFlag.load() && p_.OnFault) p_.OnFault(i, "cannot be read on this computer");
      } else {
        // Cleared so that a fault left over from an earlier file is not reported against this one.
        readFault_.clear();
        failed = DiscDigest(entry) != entry.Digest;
        // A read that failed is no difference of data: say what happened.
        if (failed && !readFault_.empty() && p_.OnFault) p_.OnFault(i, readFault_);
      }
    }
    mismatch = mismatch || failed;
    if (onFile_) onFile_(i, failed);
    if (job_.AbortFlag.load()) {
      job_.EngineState = esAborted;
      job_.EngineError = eeAborted;
      break;
    }
  }
  // Idle even after an abort; EngineError still holds eeAborted.
  job_.EngineState = esIdle;
  if (onEnd_) onEnd_(mismatch);
}

}  // namespace norvane::data
