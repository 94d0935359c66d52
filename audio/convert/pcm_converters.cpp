#include "audio/convert/pcm_converters.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace norvane {

// Samples are handled as native int16 arrays over the little-endian byte
// streams of WAVE data.
static_assert(std::endian::native == std::endian::little, "PCM stages assume a little-endian host");

namespace {

int16_t ClampSample(double value) {
  // Ties to even, the default rounding mode. Filtered values beyond 16 bits
  // are clamped rather than wrapped: a wrapped peak becomes a full-scale click.
  const double r = std::nearbyint(value);
  if (r > 32767.0) return 32767;
  if (r < -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

// ---------------------------------------------------------------- memory in

void TPcmMemoryIn::Init() {
  Position_ = 0;
  End_ = DataSize_;
  ReadPos_ = 0;
  Busy_ = true;
}

int TPcmMemoryIn::GetData(void* buffer, int size) {
  if (!Busy_) throw EPcmException(kPcmStreamNotOpened);
  if (Data_ == nullptr || size <= 0) return 0;
  if (ReadPos_ >= End_) {
    ReadPos_ = 0;
    if (DataSize_ == 0) {
      if (!OnBufferDone) return 0;
      OnBufferDone(*this);
      if (Data_ == nullptr) return 0;
    }
    End_ = DataSize_;
    if (End_ == 0) return 0;
  }
  const int n = std::min(size, End_ - ReadPos_);
  std::memcpy(buffer, Data_ + ReadPos_, static_cast<size_t>(n));
  ReadPos_ += n;
  Position_ += n;
  DataSize_ -= n;
  return n;
}

void TPcmMemoryIn::Flush() {
  Busy_ = false;
  DataSize_ = 0;
}

// ---------------------------------------------------------------- converter base

TPcmCustomInput& TPcmCustomConverter::RequireInput() const {
  if (Input_ == nullptr) throw EPcmException(kPcmInputNotAssigned);
  return *Input_;
}

void TPcmCustomConverter::SetInput(TPcmCustomInput* input) {
  if (!Busy_) {
    Input_ = input;
    return;
  }
  if (input != nullptr) input->Init();
  TPcmCustomInput* old = Input_;
  Input_ = input;
  if (old != nullptr && old != input) old->Flush();
}

void TPcmCustomConverter::Init() {
  RequireInput().Init();
  Position_ = 0;
  OutLen_ = 0;
  OutPos_ = 0;
  InputEnded_ = false;
  Drained_ = false;
  Prepare();
  InBlock_.assign(static_cast<size_t>(InputBlockSize()), 0);
  Busy_ = true;
}

int TPcmCustomConverter::GetData(void* buffer, int size) {
  if (!Busy_) throw EPcmException(kPcmStreamNotOpened);
  if (size <= 0) return 0;
  while (OutPos_ >= OutLen_) {
    if (InputEnded_) {
      if (Drained_) return 0;
      OutPos_ = 0;
      OutLen_ = Drain();
      Drained_ = OutLen_ == 0;
      continue;
    }
    TPcmCustomInput& input = RequireInput();
    const int block = static_cast<int>(InBlock_.size());
    int filled = 0;
    while (filled < block) {
      const int n = input.GetData(InBlock_.data() + filled, block - filled);
      if (n <= 0) {
        InputEnded_ = true;
        break;
      }
      filled += n;
    }
    OutPos_ = 0;
    OutLen_ = filled > 0 ? ConvertBlock(filled) : 0;
  }
  const int n = std::min(size, OutLen_ - OutPos_);
  std::memcpy(buffer, OutBuf_.data() + OutPos_, static_cast<size_t>(n));
  OutPos_ += n;
  Position_ += n;
  return n;
}

void TPcmCustomConverter::Flush() {
  if (Input_ != nullptr) Input_->Flush();
  Release();
  std::vector<uint8_t>().swap(InBlock_);
  std::vector<uint8_t>().swap(OutBuf_);
  OutLen_ = 0;
  OutPos_ = 0;
  Busy_ = false;
}

// ---------------------------------------------------------------- sample size

int64_t TPcmSampleConverter::GlobalSize() const {
  const TPcmCustomInput& input = RequireInput();
  const int64_t size = input.GlobalSize();
  if (size < 0) return -1;
  return input.InBitsPerSample() == 8 ? size * 2 : size / 2;
}

int TPcmSampleConverter::InputBlockSize() const {
  return RequireInput().InBitsPerSample() == 8 ? 16384 : 32768;
}

int TPcmSampleConverter::ConvertBlock(int inBytes) {
  if (RequireInput().InBitsPerSample() == 8) {
    OutBuf_.resize(static_cast<size_t>(inBytes) * 2);
    int16_t* out = reinterpret_cast<int16_t*>(OutBuf_.data());
    for (int i = 0; i < inBytes; ++i) out[i] = static_cast<int16_t>(InBlock_[i] * 256 - 32768);
    return inBytes * 2;
  }
  const int samples = inBytes / 2;
  OutBuf_.resize(static_cast<size_t>(samples));
  const int16_t* in = reinterpret_cast<const int16_t*>(InBlock_.data());
  for (int i = 0; i < samples; ++i) OutBuf_[i] = static_cast<uint8_t>((in[i] - 32768) >> 8);
  return samples;
}

// ---------------------------------------------------------------- mono/stereo

int64_t TPcmMSConverter::GlobalSize() const {
  const TPcmCustomInput& input = RequireInput();
  const int64_t size = input.GlobalSize();
  if (size < 0) return -1;
  return input.InChannels() == 2 ? size / 2 : size * 2;
}

int TPcmMSConverter::InputBlockSize() const { return RequireInput().InChannels() == 2 ? 32768 : 16384; }

int TPcmMSConverter::ConvertBlock(int inBytes) {
  if (RequireInput().InChannels() == 2) {
    const int pairs = inBytes / 4;
    OutBuf_.resize(static_cast<size_t>(pairs) * 2);
    const int16_t* in = reinterpret_cast<const int16_t*>(InBlock_.data());
    int16_t* out = reinterpret_cast<int16_t*>(OutBuf_.data());
    for (size_t i = 0; i < static_cast<size_t>(pairs); ++i)
      out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    return pairs * 2;
  }
  // Mono to stereo runs in place: the block is copied to the front of the
  // output buffer and widened from its end backwards, so no sample is
  // overwritten before it has been read.
  const int samples = inBytes / 2;
  // A lone trailing byte is half a sample: nothing to give.
  if (samples == 0) return 0;
  OutBuf_.resize(static_cast<size_t>(samples) * 4);
  std::memcpy(OutBuf_.data(), InBlock_.data(), static_cast<size_t>(samples) * 2);
  int16_t* s = reinterpret_cast<int16_t*>(OutBuf_.data());
  for (size_t i = static_cast<size_t>(samples); i-- > 0;) {
    const int16_t v = s[i];
    switch (Mode_) {
      case TPcmMSConverterMode::msmMonoToBoth:
        s[2 * i] = v;
        s[2 * i + 1] = v;
        break;
      case TPcmMSConverterMode::msmMonoToLeft:
        s[2 * i] = v;
        s[2 * i + 1] = 0;
        break;
      case TPcmMSConverterMode::msmMonoToRight:
        s[2 * i] = 0;
        s[2 * i + 1] = v;
        break;
    }
  }
  return samples * 4;
}

// ---------------------------------------------------------------- rate

struct TPcmRateConverter::TSoxr {
  soxr_t Handle = nullptr;
  ~TSoxr() {
    if (Handle != nullptr) soxr_delete(Handle);
  }
};

TPcmRateConverter::TPcmRateConverter() = default;
TPcmRateConverter::~TPcmRateConverter() = default;

void TPcmRateConverter::Prepare() {
  TPcmCustomInput& input = RequireInput();
  FloatIn_ = input.InBitsPerSample() == 32;
  Channels_ = std::max(input.InChannels(), 1);
  const int inRate = input.InSampleRate();
  SameRate_ = inRate == OutSampleRate_;
  const double q = static_cast<double>(OutSampleRate_) / inRate;
  const int64_t inFrameBytes = int64_t{Channels_} * (FloatIn_ ? 4 : 2);
  // Blocks of whole frames, about 32768 bytes of output each.
  const int64_t frames =
      std::max<int64_t>(1, static_cast<int64_t>(32768 / (Channels_ * 2) / std::max(q, 1.0)));
  InBlockSize_ = static_cast<int>(frames * inFrameBytes);
  const int64_t inSize = input.GlobalSize();
  GlobalSize_ = inSize < 0
                    ? -1
                    : static_cast<int64_t>(std::llround(static_cast<double>(inSize / inFrameBytes) * q)) *
                          Channels_ * 2;
  // The same dither for every run of the same source: converted files can be
  // compared.
  Random_ = 0x9E3779B97F4A7C15ull;
  Soxr_.reset();
  Resampled_.clear();
  if (SameRate_) return;
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(FloatIn_ ? SOXR_FLOAT32_I : SOXR_INT16_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: conversions already run beside the rest of the program, and
  // a job converts one file after the other.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t handle =
      soxr_create(inRate, OutSampleRate_, static_cast<unsigned>(Channels_), &error, &io, &quality, &runtime);
  if (handle == nullptr || error != nullptr) {
    if (handle != nullptr) soxr_delete(handle);
    throw EPcmException(std::string("the resampler cannot be set up: ") + (error != nullptr ? error : "?"));
  }
  Soxr_ = std::make_unique<TSoxr>();
  Soxr_->Handle = handle;
}

void TPcmRateConverter::Release() {
  Soxr_.reset();
  std::vector<float>().swap(Resampled_);
}

int TPcmRateConverter::Quantise(const float* in, size_t samples) {
  OutBuf_.resize(samples * 2);
  int16_t* out = reinterpret_cast<int16_t*>(OutBuf_.data());
  uint64_t r = Random_;
  for (size_t k = 0; k < samples; ++k) {
    const float v = in[k];
    if (v == 0.0f) {
      out[k] = 0;
      continue;
    }
    // Triangular dither of +-1 step: the sum of two uniform values
    // (xorshift64*, one draw split in two).
    r ^= r >> 12;
    r ^= r << 25;
    r ^= r >> 27;
    const uint64_t bits = r * 0x2545F4914F6CDD1Dull;
    const double d =
        (static_cast<double>(bits >> 32) + static_cast<double>(bits & 0xFFFFFFFFu)) * 0x1p-32 - 1.0;
    out[k] = ClampSample(static_cast<double>(v) * 32768.0 + d);
  }
  Random_ = r;
  return static_cast<int>(samples * 2);
}

int TPcmRateConverter::Resample(const void* in, size_t frames) {
  const size_t ch = static_cast<size_t>(Channels_);
  const size_t inFrameBytes = ch * (FloatIn_ ? 4 : 2);
  // Room for what these frames give plus what the filter held back; grown
  // when the resampler asks for more.
  size_t room =
      frames * static_cast<size_t>(OutSampleRate_) / static_cast<size_t>(RequireInput().InSampleRate()) +
      4096;
  if (Resampled_.size() < room * ch) Resampled_.resize(room * ch);
  size_t done = 0, made = 0;
  for (int idle = 0; idle < 2;) {
    if (room - made < 1024) {
      room += room / 2 + 4096;
      Resampled_.resize(room * ch);
    }
    const uint8_t* from = in != nullptr ? static_cast<const uint8_t*>(in) + done * inFrameBytes : nullptr;
    size_t idone = 0, odone = 0;
    // A null input tells the resampler the input has ended: it then gives
    // out what its filter still holds.
    const soxr_error_t error = soxr_process(Soxr_->Handle, from, in != nullptr ? frames - done : 0, &idone,
                                            Resampled_.data() + made * ch, room - made, &odone);
    if (error != nullptr) throw EPcmException(std::string("resampling failed: ") + error);
    done += idone;
    made += odone;
    if (in != nullptr && done >= frames) break;
    idle = idone == 0 && odone == 0 ? idle + 1 : 0;
  }
  return Quantise(Resampled_.data(), made * ch);
}

int TPcmRateConverter::ConvertBlock(int inBytes) {
  const size_t frameBytes = static_cast<size_t>(Channels_) * (FloatIn_ ? 4 : 2);
  const size_t frames = static_cast<size_t>(inBytes) / frameBytes;
  if (frames == 0) return 0;
  if (!SameRate_) return Resample(InBlock_.data(), frames);
  if (FloatIn_)
    return Quantise(reinterpret_cast<const float*>(InBlock_.data()), frames * static_cast<size_t>(Channels_));
  OutBuf_.assign(InBlock_.begin(), InBlock_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
  return static_cast<int>(OutBuf_.size());
}

int TPcmRateConverter::Drain() {
  if (SameRate_ || !Soxr_) return 0;
  return Resample(nullptr, 0);
}

}  // namespace norvane
