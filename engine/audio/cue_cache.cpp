#include "engine/audio/cue_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvane::audio {

std::string CantOpenFileText(const std::string& path) {
  std::string text = kResultCantOpenFormat;
  text.replace(text.find("%s"), 2, path);
  return text;
}

namespace {

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

TCueCacheThread::TCueCacheThread(int64_t cacheSize, std::vector<TFilesQue> plan, int64_t totalBytes)
    : cacheSize_(cacheSize),
      plan_(std::move(plan)),
      // The list holds at most limit - 1 blocks; never fewer than one.
      blockLimit_(static_cast<int32_t>(std::max<int64_t>(cacheSize / kBlockCost, 2))),
      remainingBytes_(totalBytes) {
  thread_ = std::thread([this] { Run(); });
}

TCueCacheThread::~TCueCacheThread() {
  {
    // Under the lock, so a reader between its check and its wait still
    // sees the flag.
    std::lock_guard guard(lock_);
    closing_ = true;
    stop_ = true;
  }
  spaceFreed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string TCueCacheThread::ResultText() const {
  std::lock_guard guard(lock_);
  return resultText_;
}

void TCueCacheThread::SetResultText(const std::string& text) {
  std::lock_guard guard(lock_);
  resultText_ = text;
}

std::string TCueCacheThread::CurrentFileName() const {
  std::lock_guard guard(lock_);
  return currentFile_;
}

void TCueCacheThread::StopReading() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  spaceFreed_.notify_all();
}

TCueCacheThread::TBlock TCueCacheThread::TakeFreeBlock() {
  {
    std::lock_guard guard(lock_);
    if (!free_.empty()) {
      TBlock block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
  }
  TBlock block;
  block.Data = std::make_unique<uint8_t[]>(kBlockBytes);
  return block;
}

void TCueCacheThread::Abandon() {
  std::lock_guard guard(lock_);
  for (TBlock& block : blocks_) free_.push_back(std::move(block));
  blocks_.clear();
  cachedBytes_ = 0;
  // A stop keeps an earlier result (a writer error, say).
  if (resultText_.empty() && !closing_) resultText_ = kResultAborted;
  finished_ = true;
}

namespace {
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

void TCueCacheThread::Run() {
  ::pthread_setname_np(::pthread_self(), "nv-readahead");
  bool whole = true;
  for (const TFilesQue& entry : plan_) {
    if (!ReadEntry(entry)) {
      whole = false;
      break;
    }
  }
  cpuSeconds_ = ThreadCpuSeconds();
  if (!whole) return;
  ready_ = true;
  finished_ = true;
}

bool TCueCacheThread::ReadEntry(const TFilesQue& entry) {
  {
    std::lock_guard guard(lock_);
    currentFile_ = entry.FileName;
  }
  TFd file;
  if (!entry.FileName.empty()) {
    file.Reset(::open(entry.FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
      std::lock_guard guard(lock_);
      resultText_ = CantOpenFileText(entry.FileName);
      finished_ = true;
      return false;
    }
  }
  TFd fill;
  if (!entry.FillFileName.empty()) {
    fill.Reset(::open(entry.FillFileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fill.Get() < 0) {
      std::lock_guard guard(lock_);
      resultText_ = CantOpenFileText(entry.FillFileName);
      finished_ = true;
      return false;
    }
  }
  // The entry's bytes: the file's audio from Offset (Available bytes of it,
  // or up to its end), then the fill file's from FillOffset, then silence.
  int64_t done = 0;
  int64_t left = entry.Size;
  bool atEnd = false;      // past the file's audio
  bool fillAtEnd = false;  // past the fill file's end
  while (left > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kBlockBytes));
    TBlock block = TakeFreeBlock();
    uint8_t* data = block.Data.get();
    int32_t got = 0;
    const auto readFrom = [&](int fd, int64_t at, int32_t want, bool& end) {
      int32_t read = 0;
      while (read < want) {
        const ssize_t r =
            ::pread(fd, data + got + read, static_cast<size_t>(want - read), static_cast<off_t>(at + read));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
          end = true;
          break;
        }
        read += static_cast<int32_t>(r);
      }
      got += read;
      return true;
    };
    const std::string* failed = nullptr;
    if (file.Get() >= 0 && !atEnd) {
      int32_t want = n;
      if (entry.Available >= 0)
        want = static_cast<int32_t>(std::clamp<int64_t>(entry.Available - done, 0, n));
      if (!readFrom(file.Get(), entry.Offset + done, want, atEnd)) failed = &entry.FileName;
      if (got < n) atEnd = true;
    }
    if (!failed && fill.Get() >= 0 && entry.Available >= 0 && !fillAtEnd && got < n) {
      if (!readFrom(fill.Get(), entry.FillOffset + (done + got - entry.Available), n - got, fillAtEnd))
        failed = &entry.FillFileName;
    }
    if (failed) {
      // A read error is not silence: burning zeros in its place would
      // report a damaged disc as a good one.
      std::lock_guard guard(lock_);
      free_.push_back(std::move(block));
      resultText_ = CantOpenFileText(*failed);
      finished_ = true;
      return false;
    }
    // Bytes the file does not have (the padding of a partial last sector)
    // are silence.
    std::memset(data + got, 0, static_cast<size_t>(n - got));
    done += n;
    left -= n;

    if (stop_) {
      {
        std::lock_guard guard(lock_);
        free_.push_back(std::move(block));
      }
      Abandon();
      return false;
    }
    block.Length = n;
    if (left == 0) block.Tags = TBlockTags{entry.Kind, entry.TrackType, entry.EndOfTrack};
    else block.Tags = TBlockTags{};

    std::unique_lock guard(lock_);
    blocks_.push_back(std::move(block));
    cachedBytes_ += n;
    // Hold at most limit - 1 blocks; a full list is the writer's signal to
    // start, and the reader sleeps until a block is taken.
    while (static_cast<int32_t>(blocks_.size()) >= blockLimit_ - 1 && !stop_) {
      ready_ = true;
      spaceFreed_.wait(guard);
    }
    if (stop_) {
      guard.unlock();
      Abandon();
      return false;
    }
  }
  return true;
}

int32_t TCueCacheThread::GetBlock(uint8_t* buffer, TBlockTags& tags) {
  if (stop_) return 0;
  if (remainingBytes_ <= 0 && finished_) return 0;
  std::unique_lock guard(lock_);
  if (blocks_.empty()) return finished_ ? 0 : -1;
  TBlock block = std::move(blocks_.front());
  blocks_.pop_front();
  const int32_t n = block.Length;
  std::memcpy(buffer, block.Data.get(), static_cast<size_t>(n));
  tags = block.Tags;
  cachedBytes_ -= n;
  remainingBytes_ -= n;
  free_.push_back(std::move(block));
  guard.unlock();
  spaceFreed_.notify_one();
  return n;
}

}  // namespace norvane::audio
