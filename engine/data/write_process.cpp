#include "engine/data/write_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/data/engine_error.h"

namespace norvane::data {

namespace {

bool IsZeroBlock(const uint8_t* data, size_t size) {
  static const uint8_t kZero[kBlockSize] = {};
  return size <= kBlockSize && std::memcmp(data, kZero, size) == 0;
}

}  // namespace

TWriteThread::TWriteThread(TBlockQueue& queue, TJobState& job, int fd, std::string path,
                           uint64_t plannedBytes, std::function<void(bool)> onDone)
    : queue_(queue),
      job_(job),
      fd_(fd),
      path_(std::move(path)),
      plannedBytes_(plannedBytes),
      onDone_(std::move(onDone)) {}

TWriteThread::~TWriteThread() {
  Join();
  if (fd_ >= 0) ::close(fd_);
}

void TWriteThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TWriteThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TWriteThread::WriteFailure() {
  job_.Fail(eeCreateFile, path_);
  job_.AbortFlag = true;  // stops the producer
  queue_.WakeAll();
  job_.EngineState = esWriteError;
}

bool TWriteThread::WriteBlock(const TBlock& block) {
  const uint8_t* data = block.Buffer.get();
  size_t left = block.Length;
  // Runs of zeros in a regular file become holes: an image of a sparse
  // source stays sparse, and the bytes read back are the same.
  if (sparse_ && IsZeroBlock(data, left)) {
    offset_ += left;
    return true;
  }
  while (left > 0) {
    const ssize_t n =
        sparse_ ? ::pwrite(fd_, data, left, static_cast<off_t>(offset_)) : ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
  }
  return true;
}

void TWriteThread::Run() {
  bool failed = false;
  job_.EngineState = esWriting;
  struct stat st {};
  sparse_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  job_.BlocksWritten = 0;

  TBlock block;
  while (queue_.Take(block, job_.AbortFlag, true) == TTakeResult::trBlock) {
    job_.WriteFileIndex = block.FileIndex;
    if (!WriteBlock(block)) {
      queue_.Recycle(std::move(block.Buffer));
      WriteFailure();
      failed = true;
      break;
    }
    job_.BlocksWritten += block.Length / kSectorSize;
    queue_.Recycle(std::move(block.Buffer));
  }
  if (!failed) job_.EngineState = esWriteFinished;

  // The file must end where the plan says even when its tail is a hole.
  if (!failed && sparse_ && offset_ == plannedBytes_ && ::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) {
    WriteFailure();
    failed = true;
  }
  if (::close(fd_) != 0 && !failed) {
    WriteFailure();
    failed = true;
  }
  fd_ = -1;
  queue_.WaitProducerEnded();

  if (!failed && offset_ != plannedBytes_) {
    // Fewer bytes than planned: the image is incomplete. An abort already
    // says why; anything else is reported against the image file.
    if (job_.AbortFlag.load()) {
      job_.Fail(eeAborted, {});
    } else {
      job_.Fail(eeCreateFile, path_);
    }
  }
  failed = failed || job_.EngineError.load() != eeNone;
  job_.EngineState = esIdle;
  if (onDone_) onDone_(failed);
}

}  // namespace norvane::data
