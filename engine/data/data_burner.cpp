#include "engine/data/data_burner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/text.h"

namespace norvane::data {

namespace {
constexpr uint32_t kMinCacheMB = 2;
// The producer's queue was sized for 10000 blocks of 64 KiB.
constexpr uint32_t kMaxCacheMB = 625;
constexpr uint32_t kFileSaveQueueBlocks = (kMinCacheMB << 20) / kBlockSize;
}  // namespace

VAZERidovaDav::VAZERidovaDav() = default;
VAZERidovaDav::VAZERidovaDav(TDriveEnvironment drives) : device_(std::move(drives)) {}

VAZERidovaDav::~VAZERidovaDav() {
  if (producer_ || writer_ || imageProducer_ || discWriter_ || verifier_ || checker_.joinable()) {
    job_.AbortFlag = true;
    checkProgress_.Abort = true;
    queue_.WakeAll();
  }
  WaitForJob();
}

std::string VAZERidovaDav::Version() { return "1.24 (2011-08-03)"; }

void VAZERidovaDav::SetVolumeID(std::string_view utf8) {
  options_.VolumeIDAnsi = platform::CutUtf8(utf8, 32);
  options_.VolumeIDWide = platform::ToUtf16(utf8);
}

void VAZERidovaDav::SetCacheSize(uint32_t megabytes) {
  if (megabytes < kMinCacheMB) megabytes = kMinCacheMB;
  if (megabytes > kMaxCacheMB) megabytes = kMaxCacheMB;
  cacheBytes_ = static_cast<uint64_t>(megabytes) << 20;
}

bool VAZERidovaDav::SetBootImage(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!IsValidBootImageSize(static_cast<uint64_t>(st.st_size))) return false;
  if (options_.BootImage != path || options_.BootImageSize != static_cast<uint64_t>(st.st_size))
    tree_.Prepared = false;
  options_.BootImage = path;
  options_.BootImageSize = static_cast<uint64_t>(st.st_size);
  return true;
}

void VAZERidovaDav::ClearAll() {
  WaitForJob();
  tree_.ClearAll();
  layout_ = TImageLayout{};
  options_.BootImage.clear();
  options_.BootImageSize = 0;
}

TDirEntry* VAZERidovaDav::CreateDir(std::u16string_view DestPath, std::u16string_view DirName,
                                    std::string_view ShortName, const std::string& SourceDir,
                                    std::string_view PosixName) {
  if (tree_.Root == nullptr) tree_.ClearAll();
  return tree_.CreateDir(DestPath, DirName, ShortName, SourceDir, PosixName);
}

TInsertResult VAZERidovaDav::InsertFile(std::u16string_view DestPath, const std::string& SourceFile,
                                        std::string_view ShortName, std::u16string_view LongName,
                                        std::string_view PosixName, const struct stat* Known) {
  if (tree_.Root == nullptr) tree_.ClearAll();
  tree_.OnAddFile = OnAddFile;
  return tree_.InsertFile(DestPath, SourceFile, ShortName, LongName, PosixName, Known);
}

uint32_t VAZERidovaDav::Prepare() {
  WaitForJob();
  job_.EngineState = esPreparing;
  const uint32_t used = PrepareLayout(tree_, options_, layout_);
  job_.EngineState = esIdle;
  return used;
}

void VAZERidovaDav::WaitForJob() {
  if (producer_) producer_->Join();
  if (writer_) writer_->Join();
  if (imageProducer_) imageProducer_->Join();
  if (discWriter_) discWriter_->Join();
  if (verifier_) verifier_->Join();
  if (eraser_) eraser_->Join();
  if (checker_.joinable() && checker_.get_id() != std::this_thread::get_id()) checker_.join();
}

void VAZERidovaDav::ReportWriteDone(bool failed) {
  TWriteDoneEvent handler;
  {
    std::lock_guard lock(stateMutex_);
    handler = OnWriteDone;
  }
  if (!handler) return;
  if (poster_) {
    poster_([this, handler, failed] { handler(this, 0, failed); });
  } else {
    handler(this, 0, failed);
  }
}

bool VAZERidovaDav::SaveISOImage(const std::string& FileName) {
  WaitForJob();
  producer_.reset();
  writer_.reset();
  job_.EngineError = eeNone;
  job_.SetErrorPath({});
  if (!tree_.Prepared || tree_.Root == nullptr) {
    // Refused before the file is touched, so an older image of that name survives.
    job_.Fail(eeDataNotPrepared, {});
    return false;
  }
  const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    job_.Fail(eeCreateFile, FileName, std::strerror(errno));
    return false;
  }

  // An image file is a session of its own, starting at sector 0.
  layout_.SessionStart = 0;
  layout_.VolumeBase = 0;
  layout_.UDF.UDFBase = 0;
  tree_.ReleaseIndex();  // not needed while the image streams
  if (!BuildMetadata(tree_, options_, layout_)) {
    ::close(fd);
    job_.Fail(eeDataNotPrepared, {});
    return false;
  }

  job_.AbortFlag = false;
  job_.BlocksWritten = 0;
  job_.ReadFileIndex = 0;
  job_.WriteFileIndex = 0;
  // A file never runs dry the way a drive's buffer does, so a save keeps
  // the queue at the smallest cache size whatever CacheSize says: blocks are
  // then written while they are still in the processor's cache, which on
  // large files makes the save about twice as fast as with 32 MB in flight.
  const uint32_t blocks = static_cast<uint32_t>(cacheBytes_ / kBlockSize);
  queue_.Reset(std::min(blocks, kFileSaveQueueBlocks), layout_.ImageSectors);
  StartProducer();

  // The writer starts once the producer has filled its cache (or produced
  // everything), so that it never starves at the start.
  if (!queue_.WaitCacheFull(job_.AbortFlag, std::chrono::milliseconds(100))) {
    ::close(fd);
    ReportWriteDone(true);
    return false;
  }
  writer_ = std::make_unique<TWriteThread>(queue_, job_, fd, FileName,
                                           static_cast<uint64_t>(layout_.ImageSectors) * kSectorSize,
                                           [this](bool failed) { ReportWriteDone(failed); });
  writer_->Start();
  return true;
}

// Hands the metadata buffer to a new producer thread, which streams the
// whole image into the queue.
void VAZERidovaDav::StartProducer() {
  TProducerInput input;
  input.Tree = &tree_;
  input.Metadata = std::move(layout_.MetadataBuffer);
  input.MetadataLength = layout_.MetadataLength;
  input.ImageSectors = layout_.ImageSectors;
  input.BootImage = options_.BootImage;
  input.BootImageSize = options_.BootImageSize;
  input.UDF = options_.UDFBridge ? &layout_.UDF : nullptr;
  input.Checksums = layout_.Checksums;
  layout_.MetadataBuffer = {};
  producer_ = std::make_unique<TCacheThread>(std::move(input), queue_, job_);
  producer_->Start();
}

void VAZERidovaDav::Abort() {
  if (discWriter_ && job_.EngineState.load() == esWriteFinished) {
    abortWaitsForClose_ = true;
    return;
  }
  job_.EngineError = eeAborted;
  job_.EngineState = esAborted;
  job_.AbortFlag = true;
  checkProgress_.Abort = true;
  queue_.WakeAll();
}

uint32_t VAZERidovaDav::ErrorCode() {
  const uint32_t engine = job_.EngineError.exchange(eeNone);
  if (engine != eeNone) return engine;
  if (senseSource_) return senseSource_();
  return device_.ErrorCode();
}

std::string VAZERidovaDav::ErrorString() {
  const uint32_t code = ErrorCode();
  std::string text = EngineErrorText(code, job_.ErrorPath());
  // Why a source could not be used, when the engine knows more than that.
  if (const std::string reason = job_.ErrorReason();
      (code == eeOpenFile || code == eeCreateFile) && !reason.empty())
    text += " (" + reason + ")";
  return text;
}

}  // namespace norvane::data
