#include "engine/data/image_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/data/checksum_list.h"
#include "engine/data/engine_error.h"
#include "engine/data/source_check.h"

namespace norvane::data {

// --- job state -----------------------------------------------------------------

void TJobState::Fail(uint32_t code, const std::string& path, const std::string& reason) {
  std::lock_guard lock(pathMutex_);
  uint32_t expected = eeNone;
  if (EngineError.compare_exchange_strong(expected, code)) {
    errorPath_ = path;
    errorReason_ = reason;
  }
}

std::string TJobState::ErrorPath() const {
  std::lock_guard lock(pathMutex_);
  return errorPath_;
}

std::string TJobState::ErrorReason() const {
  std::lock_guard lock(pathMutex_);
  return errorReason_;
}

void TJobState::SetErrorPath(const std::string& path) {
  std::lock_guard lock(pathMutex_);
  errorPath_ = path;
  errorReason_.clear();
}

// --- block queue -----------------------------------------------------------------

void TBlockQueue::Reset(uint32_t limit, uint64_t sectors) {
  std::lock_guard lock(mutex_);
  for (auto& b : blocks_) pool_.push_back(std::move(b.Buffer));
  blocks_.clear();
  limit_ = std::max<uint32_t>(limit, 2);
  blockCount_ = 0;
  bytesInCache_ = 0;
  sectorsRemaining_ = sectors;
  cacheFull_ = false;
  allProduced_ = false;
  producerDone_ = false;
  producerEnded_ = false;
  producerWaiting_ = false;
  writerWaiting_ = false;
}

std::unique_ptr<uint8_t[]> TBlockQueue::NewBuffer() {
  {
    std::lock_guard lock(mutex_);
    if (!pool_.empty()) {
      auto b = std::move(pool_.back());
      pool_.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
}

void TBlockQueue::Recycle(std::unique_ptr<uint8_t[]> buffer) {
  if (!buffer) return;
  std::lock_guard lock(mutex_);
  pool_.push_back(std::move(buffer));
}

// Both sides wait with hysteresis: a writer that found the queue empty
// wakes when a few blocks are there, a producer that found it full when half
// of it is free. Waking for every single block would cost two thread
// switches per 64 KiB; waking late would let the blocks fall out of the
// processor's cache before they are written.
uint32_t TBlockQueue::WriterWakeLevel() const { return std::clamp<uint32_t>(limit_ / 4, 1, 4); }
uint32_t TBlockQueue::ProducerResumeLevel() const { return limit_ / 2; }

bool TBlockQueue::Commit(TBlock block, const std::atomic<bool>& abort) {
  if (abort.load()) return false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    bytesInCache_ += block.Length;
    blocks_.push_back(std::move(block));
    blockCount_ = static_cast<uint32_t>(blocks_.size());
    wake = writerWaiting_ && blocks_.size() >= WriterWakeLevel();
  }
  if (wake) writerCv_.notify_one();
  return true;
}

bool TBlockQueue::WaitForRoom(uint32_t threshold, const std::atomic<bool>& abort) {
  std::unique_lock lock(mutex_);
  if (blocks_.size() < threshold) return !abort.load();
  cacheFull_ = true;
  readyCv_.notify_all();
  if (writerWaiting_) writerCv_.notify_one();
  producerWaiting_ = true;
  // The abort flag is set without this lock, so look at it now and then.
  while (blocks_.size() > std::min(threshold - 1, ProducerResumeLevel()) && !abort.load())
    producerCv_.wait_for(lock, std::chrono::milliseconds(20));
  producerWaiting_ = false;
  return !abort.load();
}

TTakeResult TBlockQueue::Take(TBlock& out, const std::atomic<bool>& abort, bool wait) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (sectorsRemaining_.load() == 0 || producerDone_.load() || abort.load()) return TTakeResult::trEnd;
    if (!blocks_.empty()) break;
    if (!wait) return TTakeResult::trNotReady;
    writerWaiting_ = true;
    writerCv_.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return blocks_.size() >= WriterWakeLevel() || allProduced_.load() || producerDone_.load() ||
             abort.load();
    });
    writerWaiting_ = false;
  }
  out = std::move(blocks_.front());
  blocks_.pop_front();
  blockCount_ = static_cast<uint32_t>(blocks_.size());
  bytesInCache_ -= out.Length;
  const uint64_t sectors = Sectors(out.Length);
  sectorsRemaining_ -= std::min<uint64_t>(sectors, sectorsRemaining_.load());
  const bool wakeProducer =
      producerWaiting_ && (blocks_.size() <= ProducerResumeLevel() || sectorsRemaining_.load() == 0);
  lock.unlock();
  if (wakeProducer) producerCv_.notify_one();
  return TTakeResult::trBlock;
}

void TBlockQueue::SetAllProduced() {
  {
    std::lock_guard lock(mutex_);
    allProduced_ = true;
    cacheFull_ = true;
  }
  NotifyAll();
}

void TBlockQueue::SetProducerDone() {
  {
    std::lock_guard lock(mutex_);
    producerDone_ = true;
  }
  NotifyAll();
}

void TBlockQueue::NotifyAll() {
  readyCv_.notify_all();
  writerCv_.notify_all();
  producerCv_.notify_all();
  endedCv_.notify_all();
}

void TBlockQueue::WakeAll() {
  { std::lock_guard lock(mutex_); }
  NotifyAll();
}

void TBlockQueue::WaitUntilDrained(const std::atomic<bool>& abort) {
  std::unique_lock lock(mutex_);
  producerWaiting_ = true;
  while (sectorsRemaining_.load() != 0 && !abort.load())
    producerCv_.wait_for(lock, std::chrono::milliseconds(50));
  producerWaiting_ = false;
}

void TBlockQueue::SetProducerEnded() {
  {
    std::lock_guard lock(mutex_);
    for (auto& b : blocks_) pool_.push_back(std::move(b.Buffer));
    blocks_.clear();
    blockCount_ = 0;
    bytesInCache_ = 0;
    producerEnded_ = true;
  }
  NotifyAll();
}

void TBlockQueue::WaitProducerEnded() {
  std::unique_lock lock(mutex_);
  while (!producerEnded_.load()) endedCv_.wait_for(lock, std::chrono::milliseconds(100));
}

bool TBlockQueue::WaitCacheFull(const std::atomic<bool>& abort, std::chrono::milliseconds step) {
  std::unique_lock lock(mutex_);
  while (!cacheFull_.load() && !abort.load()) readyCv_.wait_for(lock, step);
  return cacheFull_.load() && !abort.load();
}

// --- producer ------------------------------------------------------------------

TCacheThread::TCacheThread(TProducerInput input, TBlockQueue& queue, TJobState& job)
    : input_(std::move(input)), queue_(queue), job_(job) {}

TCacheThread::~TCacheThread() { Join(); }

void TCacheThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TCacheThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TCacheThread::Run() {
  bool ok = false;
  try {
    ok = Produce();
  } catch (const std::exception&) {
    // Out of memory is the only thing that throws here.
    job_.Fail(eeOpenFile, job_.ErrorPath());
    ok = false;
  }
  if (ok) {
    queue_.SetAllProduced();
    queue_.WaitUntilDrained(job_.AbortFlag);
  } else if (!job_.AbortFlag.load()) {
    // A failure here stops the writer too.
    job_.AbortFlag = true;
  }
  digest_.reset();
  queue_.SetProducerDone();
  queue_.Recycle(std::move(current_));
  queue_.SetProducerEnded();
}

bool TCacheThread::CommitCurrent(uint32_t length, uint32_t fileIndex) {
  TBlock block;
  block.Buffer = std::move(current_);
  block.Length = length;
  block.FileIndex = fileIndex;
  fill_ = 0;
  ++committedBlocks_;
  if (!queue_.Commit(std::move(block), job_.AbortFlag)) return false;
  current_ = queue_.NewBuffer();
  return true;
}

bool TCacheThread::EmitBytes(const uint8_t* data, size_t size, uint32_t fileIndex) {
  while (size > 0) {
    const size_t n = std::min<size_t>(size, kBlockSize - fill_);
    std::memcpy(current_.get() + fill_, data, n);
    fill_ += static_cast<uint32_t>(n);
    data += n;
    size -= n;
    if (fill_ == kBlockSize) {
      if (!CommitCurrent(kBlockSize, fileIndex)) return false;
      if (!queue_.WaitForRoom(queue_.Limit(), job_.AbortFlag)) return false;
    }
  }
  return !job_.AbortFlag.load();
}

bool TCacheThread::EmitZeros(uint64_t bytes, uint32_t fileIndex) {
  while (bytes > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, kBlockSize - fill_));
    std::memset(current_.get() + fill_, 0, n);
    fill_ += static_cast<uint32_t>(n);
    bytes -= n;
    if (fill_ == kBlockSize) {
      if (!CommitCurrent(kBlockSize, fileIndex)) return false;
      if (!AfterPiece()) return false;
    }
  }
  return !job_.AbortFlag.load();
}

void TCacheThread::AdjustPriority() {
  // Kept as a level for the record: on Linux a normal thread may lower its
  // own priority but not raise it again, and the writer here never competes
  // with a user interface for the processor.
  const uint32_t f = queue_.BlockCount(), l = queue_.Limit();
  TPriorityLevel level = TPriorityLevel::plLowest;
  if (f < l / 4) {
    level = TPriorityLevel::plHighest;
  } else if (f < l / 2) {
    level = TPriorityLevel::plNormal;
  }
  priority_ = level;
}

bool TCacheThread::AfterPiece() {
  AdjustPriority();
  if (queue_.BlockCount() + 1 >= queue_.Limit()) {
    priority_ = TPriorityLevel::plIdle;
    if (!queue_.WaitForRoom(queue_.Limit() - 1, job_.AbortFlag)) return false;
  }
  return !job_.AbortFlag.load();
}

namespace {

// Where the data of a sparse source lies. Holes are filled with zeros here
// instead of being read: reading a hole makes the kernel allocate and clear
// page cache for it, which for a large sparse file (a disk image) costs more
// than all the rest of the job.
class THoleMap {
 public:
  THoleMap(int fd, uint64_t size) : fd_(fd), size_(size) {}

  // Bytes from pos that are a hole (zeros), and bytes from pos that are data.
  void At(uint64_t pos, uint64_t& hole, uint64_t& data) {
    if (pos < located_ || pos >= nextHole_) Locate(pos);
    hole = pos < nextData_ ? nextData_ - pos : 0;
    data = pos < nextData_ ? 0 : nextHole_ - pos;
  }

 private:
  void Locate(uint64_t pos) {
    located_ = pos;
    if (!enabled_) {
      nextData_ = pos;
      nextHole_ = size_;
      return;
    }
    const off_t d = ::lseek(fd_, static_cast<off_t>(pos), SEEK_DATA);
    if (d < 0) {
      if (errno == ENXIO) {  // no data after pos: the rest is a hole
        nextData_ = nextHole_ = size_;
        return;
      }
      enabled_ = false;  // the file system cannot tell: read everything
      Locate(pos);
      return;
    }
    nextData_ = std::min<uint64_t>(static_cast<uint64_t>(d), size_);
    const off_t h = ::lseek(fd_, static_cast<off_t>(nextData_), SEEK_HOLE);
    nextHole_ = h < 0 ? size_ : std::min<uint64_t>(static_cast<uint64_t>(h), size_);
    if (nextHole_ <= nextData_) nextHole_ = std::min<uint64_t>(nextData_ + 1, size_);
  }

  int fd_;
  uint64_t size_;
  bool enabled_ = true;
  uint64_t located_ = 0;  // [located_, nextHole_) is known: a hole up to nextData_, then data
  uint64_t nextData_ = 0;
  uint64_t nextHole_ = 0;
};

constexpr uint64_t kHoleMapMinSize = 1u << 20;  // small files are read whole

bool SameTime(const timespec& a, int64_t nanoseconds) {
  return StampNanoseconds(a.tv_sec, a.tv_nsec) == nanoseconds;
}

}  // namespace

bool TCacheThread::EmitFile(const TFileEntry* entry, const std::string& path, uint64_t size,
                            uint32_t fileIndex) {
  job_.ReadFileIndex = fileIndex;
  job_.VerifyBlocksTotal += static_cast<uint32_t>(Sectors(size));
  int fd = -1;
  if (entry == nullptr || !entry->OnReadData) {
    job_.SetErrorPath(path);  // the error text names the file being opened
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      job_.Fail(eeOpenFile, path, std::strerror(errno));
      return false;
    }
    if (size >= kHoleMapMinSize) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  struct TCloser {
    int fd;
    ~TCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  // A source that is not the one laid out would put a mixture of two
  // versions on the disc (or stale bytes, when it became shorter): the job
  // fails instead, naming the file. Its size and dates when opened must be
  // those it had when it was added; the same open file is looked at again
  // once its data is read, before the last of it is handed on, so that a
  // change while it streams is caught without reading anything twice. The
  // change time catches a rewrite whose modification time was put back.
  struct stat opened {};
  if (fd >= 0) {
    const bool same =
        ::fstat(fd, &opened) == 0 && static_cast<uint64_t>(opened.st_size) == size &&
        (entry == nullptr || !entry->SourceStamped ||
         (SameTime(opened.st_mtim, entry->SourceModified) && SameTime(opened.st_ctim, entry->SourceChanged)));
    if (!same) {
      job_.Fail(eeOpenFile, path, kSourceChanged);
      return false;
    }
  }
  std::optional<THoleMap> holes;
  if (fd >= 0 && size >= kHoleMapMinSize) holes.emplace(fd, size);
  // The checksum list takes its digests from the bytes as they pass.
  const bool hash = entry != nullptr && digest_ && input_.Checksums->Wants(*entry);
  if (hash) digest_->Begin(*entry);

  uint64_t offset = 0;
  while (offset < size) {
    const uint64_t padded = Sectors(size - offset) * kSectorSize;
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize - fill_, padded));
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(piece, size - offset));
    uint8_t* dest = current_.get() + fill_;
    uint32_t got = 0;
    if (fd < 0) {
      if (!entry->OnReadData(*entry, wanted, dest, offset)) {
        job_.Fail(eeOpenFile, path);
        return false;
      }
      got = wanted;
    } else {
      while (got < wanted) {
        uint32_t chunk = wanted - got;
        if (holes) {
          uint64_t hole = 0, data = 0;
          holes->At(offset + got, hole, data);
          if (hole > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(hole, chunk));
            std::memset(dest + got, 0, n);
            got += n;
            continue;
          }
          chunk = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(data, 1), chunk));
        }
        const ssize_t r = ::pread(fd, dest + got, chunk, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          job_.Fail(eeOpenFile, path, std::strerror(errno));  // unreadable
          return false;
        }
        if (r == 0) {
          job_.Fail(eeOpenFile, path, kSourceChanged);  // shorter than laid out
          return false;
        }
        got += static_cast<uint32_t>(r);
      }
    }
    if (hash && !digest_->Write(dest, got, job_.AbortFlag)) return false;
    if (piece > got) std::memset(dest + got, 0, piece - got);  // the last sector's tail
    fill_ += piece;
    offset += got;
    // Cut short, grown or saved again while it was read (holes read as zeros).
    if (offset >= size && fd >= 0 && !OpenFileUnchanged(fd, opened)) {
      job_.Fail(eeOpenFile, path, kSourceChanged);
      return false;
    }
    if (hash && offset >= size) digest_->End(*entry);
    if (fill_ == kBlockSize && !CommitCurrent(kBlockSize, fileIndex)) return false;
    if (!AfterPiece()) return false;
  }
  return true;
}

bool TCacheThread::Produce() {
  job_.VerifyBlocksTotal = 0;
  current_ = queue_.NewBuffer();
  fill_ = 0;
  if (input_.Checksums) digest_ = std::make_unique<TDigestWorker>(*input_.Checksums);
  const TFileTree& tree = *input_.Tree;
  if (!tree.Prepared || input_.Metadata.empty()) {
    job_.Fail(eeDataNotPrepared, {});
    return false;
  }

  // Metadata: system area, descriptors, path tables, directory records,
  // boot catalogue and padding up to the file data. The whole pages already
  // copied into the queue are given back to the system as the copy goes on
  // (the buffer is never read again), so that the buffer and the blocks
  // holding the same bytes are not both resident: with many folders the
  // metadata is the largest thing the image needs after the tree.
  const uint8_t* metadata = input_.Metadata.data();
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t released = (reinterpret_cast<uintptr_t>(metadata) + page - 1) / page * page;
  for (size_t done = 0; done < input_.MetadataLength;) {
    const size_t n = std::min<size_t>(input_.MetadataLength - done, kBlockSize);
    if (!EmitBytes(metadata + done, n, 0)) return false;
    done += n;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(metadata) + done) / page * page;
    if (end > released) {
      ::madvise(reinterpret_cast<void*>(released), end - released, MADV_DONTNEED);
      released = end;
    }
  }
  input_.Metadata.clear();
  input_.Metadata.shrink_to_fit();

  if (!input_.BootImage.empty() && input_.BootImageSize > 0) {
    if (!EmitFile(nullptr, input_.BootImage, input_.BootImageSize, 0)) return false;
  }
  // The bridge's file area, generated sector by sector.
  if (input_.UDF != nullptr) {
    TUDFAreaWriter area(*input_.UDF);
    uint8_t sector[kSectorSize];
    for (uint32_t i = 0; i < input_.UDF->FileAreaSectors; ++i) {
      if (!area.NextUDFSectors(sector, 1) || !EmitBytes(sector, kSectorSize, 0)) {
        if (job_.EngineError.load() == eeNone) job_.Fail(eeDataNotPrepared, {});
        return false;
      }
    }
  }

  // File data in table order: exactly the files that layout gave sectors.
  for (const TFileEntry* e : tree.Files) {
    if (e->Dir != nullptr || e->Size == 0 || e->Reference != nullptr || e->Imported) continue;
    const bool withData = !e->SourcePath.empty() || e->OnReadData;
    // An entry without a source is written as zeros; the list says so.
    if (!withData && digest_ && input_.Checksums->Wants(*e)) digest_->Zeros(*e);
    // The list itself comes last: every digest it holds must be in first.
    if (digest_ && e == input_.Checksums->Entry() && !digest_->Drain(job_.AbortFlag)) return false;
    const bool ok = withData ? EmitFile(e, e->SourcePath, e->Size, e->TableIndex)
                             : EmitZeros(Sectors(e->Size) * kSectorSize, e->TableIndex);
    if (!ok) return false;
  }

  // Zero sectors up to the planned end; the last block is always whole.
  const uint64_t planned = static_cast<uint64_t>(input_.ImageSectors) * kSectorSize;
  const uint64_t emitted = committedBlocks_ * kBlockSize + fill_;
  if (emitted > planned || planned % kBlockSize != 0) {
    // The stream does not match the layout: the image would be damaged.
    job_.Fail(eeDataNotPrepared, {});
    return false;
  }
  const uint32_t lastFile = job_.ReadFileIndex.load();
  if (input_.UDF == nullptr) return EmitZeros(planned - emitted, lastFile);
  // The closing anchor is the image's last sector; layout left at least one
  // sector after the data for it, so this holds whether or not the data
  // ended on a block boundary.
  if (planned - emitted < kSectorSize) {
    job_.Fail(eeDataNotPrepared, {});
    return false;
  }
  if (!EmitZeros(planned - emitted - kSectorSize, lastFile)) return false;
  uint8_t anchor[kSectorSize];
  BuildAnchor(*input_.UDF, anchor, input_.ImageSectors - 1);
  return EmitBytes(anchor, kSectorSize, lastFile);
}

}  // namespace norvane::data
