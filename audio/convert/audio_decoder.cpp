#include "audio/convert/audio_decoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "audio/convert/wave_header.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

constexpr int kCdRate = 44100;
constexpr int kMinRate = 4000;
constexpr int kMaxRate = 384000;

std::string UpperExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

bool IsDecodableExtension(const std::string& ext) {
  static constexpr const char* kDecodable[] = {".WAV", ".AIFF", ".MP3", ".MP2", ".MP1",
                                               ".OGG", ".WMA",  ".WMV", ".ASF", ".FLAC",
                                               ".FLA", ".WV",   ".WVC", ".MPC", ".APE"};
  return std::any_of(std::begin(kDecodable), std::end(kDecodable), [&](const char* e) { return ext == e; });
}

// Audio CD tracks need the drive layer of the audio engine, which is not
// part of this build yet; they are refused with this reason until it is.
constexpr const char* kCdaReason =
    "is an audio CD track (.cda); reading tracks from an audio CD is not supported yet";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TAudioDecoder::TAudioDecoder() {
  RateConverter_.SetOutSampleRate(kCdRate);
  MSConverter_.SetMode(TPcmMSConverterMode::msmMonoToBoth);
  MemoryIn_.OnBufferDone = [this](TPcmMemoryIn& sender) { MemoryInBufferDone(sender); };
  FloatIn_.OnBufferDone = [this](TPcmMemoryIn& sender) { MemoryInBufferDone(sender); };
}

TAudioDecoder::~TAudioDecoder() {
  if (Out_ != nullptr) std::fclose(Out_);
}

bool TAudioDecoder::IsAudioExtension(const std::string& path) {
  const std::string ext = UpperExtension(path);
  return ext == ".CDA" || IsDecodableExtension(ext);
}

int TAudioDecoder::CdaTrackNumber(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name.size() < 7) return -1;
  const char a = name[5], b = name[6];
  if (!std::isdigit(static_cast<unsigned char>(a)) || !std::isdigit(static_cast<unsigned char>(b))) return -1;
  return (a - '0') * 10 + (b - '0');
}

double TAudioDecoder::GetAudioDuration(const std::string& path, std::string* reason) {
  auto fail = [&](std::string why) {
    if (reason != nullptr) *reason = std::move(why);
    return -1.0;
  };
  const std::string ext = UpperExtension(path);
  if (ext == ".CDA") return fail(kCdaReason);
  if (!IsDecodableExtension(ext)) return fail("does not have an audio file extension");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("does not exist");

  TDecodeStream stream;
  if (!stream.Open(path)) return fail("cannot be decoded: " + stream.Error());
  // Bytes per sample frame from the stream's own format, so that 8-bit and
  // multichannel sources are timed right too.
  const int frameBytes = stream.Channels() * stream.BitsPerSample() / 8;
  int64_t length = stream.Length();
  if (length < 0) {
    // The container gives no duration: count the decoded bytes.
    std::array<uint8_t, TDecodeStream::kPieceSize> piece;
    length = 0;
    while (int n = stream.GetData(piece.data(), static_cast<int>(piece.size()))) length += n;
  }
  const double duration =
      static_cast<double>(length) / (static_cast<double>(frameBytes) * stream.SampleRate());
  if (!(duration > 0.0)) return fail("holds no audio");
  return duration;
}

std::string TAudioDecoder::TempWaveName(const std::string& source) {
  const fs::path folder(TempWavFolder_);
  const std::string stem = fs::path(source).stem().string();
  // Names are compared without case: the temporary folder may live on a file
  // system that ignores it. The source itself is never a candidate, so a
  // source inside the temporary folder is not overwritten while it is read.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stem + ".wav" : stem + "_" + std::to_string(n) + ".wav";
    const fs::path candidate = folder / name;
    if (UsedNames_.count(Lower(candidate.string())) != 0) continue;
    std::error_code ec;
    if (fs::exists(candidate, ec) && fs::equivalent(candidate, source, ec)) continue;
    UsedNames_.insert(Lower(candidate.string()));
    return candidate.string();
  }
}

int TAudioDecoder::AsIsTest(const std::string& path, std::string* reason) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    *reason = std::string("cannot be opened: ") + std::strerror(errno);
    return -1;
  }
  uint8_t head[kCdWaveHeaderSize];
  const size_t got = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  if (got < sizeof head) {
    *reason = "is shorter than 44 bytes and holds no audio";
    return -1;
  }
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  return !ec && IsCdWaveAsIs(head, got, size) ? 1 : 0;
}

std::string TAudioDecoder::StreamProblem(const TDecodeStream& stream) {
  // Any channel count is down-mixed and any usual rate resampled; rates
  // beyond these are no audio a listener has.
  if (stream.SampleRate() < kMinRate || stream.SampleRate() > kMaxRate)
    return "has a sample rate of " + std::to_string(stream.SampleRate()) + " Hz; only " +
           std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) + " Hz can be converted";
  return "";
}

TAudioProbe TAudioDecoder::Probe(const std::string& path) {
  TAudioProbe probe;
  if (UpperExtension(path) == ".CDA") {
    probe.Reason = kCdaReason;
    return probe;
  }
  const int asIs = AsIsTest(path, &probe.Reason);
  if (asIs < 0) return probe;
  if (asIs > 0) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    probe.Burnable = probe.UsedAsIs = true;
    // Counted as the engine counts a WAVE file: the last 8 bytes of the
    // data are not written, a partial sector beyond them is.
    const int64_t bytes = static_cast<int64_t>(size) - kCdWaveHeaderSize - 8;
    probe.Sectors = bytes <= 0 ? 0 : bytes / 2352 + (bytes % 2352 != 0 ? 1 : 0);
    return probe;
  }
  TDecodeStream stream;
  if (!stream.Open(path)) {
    probe.Reason = "cannot be decoded: " + stream.Error();
    return probe;
  }
  probe.Reason = StreamProblem(stream);
  if (!probe.Reason.empty()) return probe;
  const int64_t frameBytes = int64_t{stream.Channels()} * stream.BitsPerSample() / 8;
  int64_t length = stream.Length();
  if (length < 0) {
    // The container gives no duration: count the decoded bytes.
    std::array<uint8_t, TDecodeStream::kPieceSize> piece;
    length = 0;
    while (int n = stream.GetData(piece.data(), static_cast<int>(piece.size()))) length += n;
  }
  probe.Burnable = true;
  probe.Sectors = length / frameBytes * 75 / stream.SampleRate();
  return probe;
}

void TAudioDecoder::Settle(TConvertOutcome outcome, std::string reason) {
  Converting_ = false;
  if (Head_ != nullptr && Head_->Busy()) Head_->Flush();
  Stream_.Close();
  Result_.Outcome = outcome;
  Result_.Reason = std::move(reason);
  if (outcome == TConvertOutcome::coUsedAsIs) Result_.WaveFile = Result_.Source;
  if (outcome == TConvertOutcome::coNotConvertible) Result_.WaveFile.clear();
  if (OnConversionStepDone) OnConversionStepDone(Result_);
}

bool TAudioDecoder::ConvertFile(const std::string& path) {
  // A caller may leave a file half done; its chain and file are let go here.
  if (Head_ != nullptr && Head_->Busy()) Head_->Flush();
  if (Out_ != nullptr) {
    std::fclose(Out_);
    Out_ = nullptr;
  }
  Result_ = TConvertResult{};
  Result_.Source = path;
  Cancelled_ = false;
  Converting_ = false;

  if (UpperExtension(path) == ".CDA") {
    Settle(TConvertOutcome::coNotConvertible, kCdaReason);
    return false;
  }

  std::string reason;
  const int asIs = AsIsTest(path, &reason);
  if (asIs < 0) {
    Settle(TConvertOutcome::coNotConvertible, reason);
    return false;
  }
  if (asIs > 0) {
    Settle(TConvertOutcome::coUsedAsIs, "");
    return false;
  }

  Stream_.SetDeepOutput(true);
  if (!Stream_.Open(path)) {
    Settle(TConvertOutcome::coNotConvertible, "cannot be decoded: " + Stream_.Error());
    return false;
  }
  const std::string problem = StreamProblem(Stream_);
  if (!problem.empty()) {
    Settle(TConvertOutcome::coNotConvertible, problem);
    return false;
  }

  SampleConverter_.SetInput(nullptr);
  MSConverter_.SetInput(nullptr);
  RateConverter_.SetInput(nullptr);
  if (Stream_.FloatSamples()) {
    // Deep, resampled or down-mixed sources reach the rate converter
    // unrounded; it makes the 16-bit samples, with dither.
    FloatIn_.SetInChannels(Stream_.Channels());
    FloatIn_.SetInSampleRate(Stream_.SampleRate());
    FloatIn_.SetGlobalSize(Stream_.Length());
    Source_ = &FloatIn_;
    RateConverter_.SetOutSampleRate(kCdRate);
    RateConverter_.SetInput(Source_);
    Head_ = &RateConverter_;
    if (Stream_.Channels() == 1) {
      MSConverter_.SetInput(Head_);
      Head_ = &MSConverter_;
    }
  } else {
    MemoryIn_.SetInChannels(Stream_.Channels());
    MemoryIn_.SetInSampleRate(Stream_.SampleRate());
    MemoryIn_.SetInBitsPerSample(Stream_.BitsPerSample());
    MemoryIn_.SetGlobalSize(Stream_.Length());
    Source_ = &MemoryIn_;
    Head_ = &MemoryIn_;
    if (MemoryIn_.InBitsPerSample() == 8) {
      SampleConverter_.SetInput(Head_);
      Head_ = &SampleConverter_;
    }
    if (MemoryIn_.InChannels() != 2) {
      MSConverter_.SetInput(Head_);
      Head_ = &MSConverter_;
    }
    if (MemoryIn_.InSampleRate() != kCdRate) {
      RateConverter_.SetOutSampleRate(kCdRate);
      RateConverter_.SetInput(Head_);
      Head_ = &RateConverter_;
    }
  }
  Source_->SetData(Work_.data(), 0);

  const std::string out = TempWaveName(path);
  Out_ = std::fopen(out.c_str(), "wb");
  if (Out_ == nullptr) {
    Settle(TConvertOutcome::coNotConvertible, "could not be written to " + out + ": " + std::strerror(errno));
    return false;
  }
  std::setvbuf(Out_, nullptr, _IOFBF, 1 << 18);
  Result_.WaveFile = out;
  const auto header = MakeCdWaveHeader(0);
  if (!WriteOut(header.data(), header.size())) return false;

  const int first = Stream_.IsActive() ? Stream_.GetData(Work_.data(), TDecodeStream::kPieceSize) : 0;
  Source_->SetData(Work_.data(), first);
  try {
    Head_->Init();
  } catch (const std::exception& e) {
    std::fclose(Out_);
    Out_ = nullptr;
    std::remove(out.c_str());
    Settle(TConvertOutcome::coNotConvertible, std::string("could not be converted: ") + e.what());
    return false;
  }
  Converting_ = true;
  return true;
}

bool TAudioDecoder::WriteOut(const void* data, size_t size) {
  if (std::fwrite(data, 1, size, Out_) == size) return true;
  const std::string why = std::strerror(errno);
  std::fclose(Out_);
  Out_ = nullptr;
  std::remove(Result_.WaveFile.c_str());
  Settle(TConvertOutcome::coNotConvertible, "could not be written to " + Result_.WaveFile + ": " + why);
  return false;
}

bool TAudioDecoder::ConvertStep() {
  if (!Converting_) return false;
  uint8_t* converted = Work_.data() + TDecodeStream::kPieceSize;
  int n = 0;
  try {
    n = Head_->GetData(converted, TDecodeStream::kPieceSize);
  } catch (const std::exception& e) {
    std::fclose(Out_);
    Out_ = nullptr;
    std::remove(Result_.WaveFile.c_str());
    Settle(TConvertOutcome::coNotConvertible, std::string("could not be converted: ") + e.what());
    return false;
  }
  if (n > 0) {
    if (!WriteOut(converted, static_cast<size_t>(n))) return false;
    Result_.DataBytes += n;
    return true;
  }

  const auto header = MakeCdWaveHeader(static_cast<uint64_t>(Result_.DataBytes));
  const bool patched = std::fseek(Out_, 0, SEEK_SET) == 0 &&
                       std::fwrite(header.data(), 1, header.size(), Out_) == header.size();
  const bool closed = std::fclose(Out_) == 0;
  Out_ = nullptr;
  if (!patched || !closed) {
    const std::string why = std::strerror(errno);
    std::remove(Result_.WaveFile.c_str());
    Settle(TConvertOutcome::coNotConvertible, "could not be written to " + Result_.WaveFile + ": " + why);
    return false;
  }
  if (Cancelled_) {
    Settle(TConvertOutcome::coCancelled, "was cancelled");
    return false;
  }
  // A file that lost part of its audio on the way would be burnt shorter
  // than it plays: it is refused instead.
  if (Stream_.SkippedFrames() > 0) {
    std::remove(Result_.WaveFile.c_str());
    Settle(TConvertOutcome::coNotConvertible,
           "could not be converted whole: " + std::to_string(Stream_.SkippedFrames()) +
               " of its decoded frames could not be turned into the stream's format");
    return false;
  }
  // The engine refuses a WAVE file shorter than 57 bytes without a word, so
  // a source that decodes to (almost) nothing is reported here instead.
  if (Result_.DataBytes < kCdWaveMinFileSize - kCdWaveHeaderSize) {
    std::remove(Result_.WaveFile.c_str());
    Settle(TConvertOutcome::coNotConvertible, "decodes to no audio");
    return false;
  }
  Settle(TConvertOutcome::coConverted, "");
  return false;
}

TConvertResult TAudioDecoder::ConvertFileNow(const std::string& path) {
  if (ConvertFile(path))
    while (ConvertStep()) {
    }
  return Result_;
}

double TAudioDecoder::FileProgress() const {
  if (!Converting_) return Result_.Burnable() ? 1.0 : 0.0;
  const int64_t length = Stream_.Length();
  if (length <= 0) return 0.0;
  return std::clamp(static_cast<double>(Stream_.Position()) / static_cast<double>(length), 0.0, 1.0);
}

void TAudioDecoder::MemoryInBufferDone(TPcmMemoryIn& sender) {
  if (Cancel_) {
    Cancelled_ = true;
    sender.SetData(Work_.data(), 0);
    return;
  }
  // The decoder gives data as soon as it is asked, or 0 once the stream has
  // ended, so there is no waiting for data to become ready.
  const int n = Stream_.IsActive() ? Stream_.GetData(Work_.data(), TDecodeStream::kPieceSize) : 0;
  sender.SetData(Work_.data(), n);
}

}  // namespace norvane
