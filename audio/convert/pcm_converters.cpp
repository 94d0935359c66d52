#include "audio/convert/pcm_converters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace norvane {

// Samples are handled as native int16 arrays over the little-endian byte
// streams of WAVE data.
static_assert(std::endian::native == std::endian::little, "PCM stages assume a little-endian host");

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
  GlobalSize_ = inSize < 0 ? -1
                           : static_cast<int64_t>(std::ceil(static_cast<double>(inSize / inFrameBytes) * q)) *
                                 Channels_ * 2;
  // The same dither for every run of the same source: converted files can be
  // compared.
  for (uint32_t j = 0; j < 8; ++j) Random_[j] = 0x9E3779B9u * (j + 1);
  Resampled_.clear();
  Finished_ = false;
  if (!SameRate_) Resampler_.Start(inRate, OutSampleRate_, Channels_);
}

void TPcmRateConverter::Release() {
  Resampler_ = TPolyphaseResampler{};
  std::vector<float>().swap(Resampled_);
}

namespace {

// One sample cut to 16 bits with the next draw of its lane's generator.
__attribute__((always_inline)) inline int16_t Cut(float x, uint32_t& state) {
  // Triangular dither of +-1 step: the sum of the two 16-bit halves of one
  // xorshift32 draw, each a uniform value of 0..1 step.
  uint32_t r = state;
  r ^= r << 13;
  r ^= r >> 17;
  r ^= r << 5;
  state = r;
  constexpr float kUnit = 1.0f / 65536.0f;
  const float dither =
      static_cast<float>(static_cast<int32_t>(r & 0xFFFF) + static_cast<int32_t>(r >> 16)) * kUnit - 1.0f;
  // Rounded to the nearest (ties to even): adding and taking away 1.5 * 2^23
  // leaves a float of this range rounded.
  constexpr float kRound = 0x1.8p23f;
  float v = x * 32768.0f + dither;
  v = (v + kRound) - kRound;
  // Clamped; written so that a NaN (a broken float source) ends at the
  // bottom rather than in an undefined conversion.
  v = v >= -32768.0f ? v : -32768.0f;
  v = v <= 32767.0f ? v : 32767.0f;
  // Exact zeros stay zero: digital silence gets no dither noise.
  const int32_t keep = -static_cast<int32_t>(x != 0.0f);
  return static_cast<int16_t>(static_cast<int32_t>(v) & keep);
}

using TU32x8 = uint32_t __attribute__((vector_size(32)));
using TI32x8 = int32_t __attribute__((vector_size(32)));
using TF32x8 = float __attribute__((vector_size(32)));
using TI16x8 = int16_t __attribute__((vector_size(16)));

// Cuts float samples (full scale +-1.0) to 16 bits with TPDF dither: Cut on
// eight lanes at once, each with its own generator (built twice and picked
// at load time: with AVX2 the eight lanes are one register).
__attribute__((target_clones("avx2", "default"))) void CutTo16(const float* in, int16_t* out, size_t n,
                                                               uint32_t (&state)[8]) {
  TU32x8 r;
  std::memcpy(&r, state, sizeof r);
  constexpr float kRound = 0x1.8p23f;
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    const TI32x8 halves = reinterpret_cast<TI32x8>(r & 0xFFFF) + reinterpret_cast<TI32x8>(r >> 16);
    const TF32x8 dither = __builtin_convertvector(halves, TF32x8) * (1.0f / 65536.0f) - 1.0f;
    TF32x8 x;
    std::memcpy(&x, in + k, sizeof x);
    TF32x8 v = x * 32768.0f + dither;
    v = (v + kRound) - kRound;
    v = v >= -32768.0f ? v : TF32x8{} - 32768.0f;
    v = v <= 32767.0f ? v : TF32x8{} + 32767.0f;
    const TI32x8 q = __builtin_convertvector(v, TI32x8) & (x != 0.0f);
    const TI16x8 narrow = __builtin_convertvector(q, TI16x8);
    std::memcpy(out + k, &narrow, sizeof narrow);
  }
  std::memcpy(state, &r, sizeof r);
  for (size_t j = 0; k < n; ++k, ++j) out[k] = Cut(in[k], state[j]);
}

}  // namespace

int TPcmRateConverter::Quantise(const float* in, size_t samples) {
  OutBuf_.resize(samples * 2);
  CutTo16(in, reinterpret_cast<int16_t*>(OutBuf_.data()), samples, Random_);
  return static_cast<int>(samples * 2);
}

int TPcmRateConverter::ConvertBlock(int inBytes) {
  const size_t frameBytes = static_cast<size_t>(Channels_) * (FloatIn_ ? 4 : 2);
  const size_t frames = static_cast<size_t>(inBytes) / frameBytes;
  if (frames == 0) return 0;
  if (!SameRate_) {
    Resampled_.clear();
    if (FloatIn_)
      Resampler_.Push(reinterpret_cast<const float*>(InBlock_.data()), frames, Resampled_);
    else
      Resampler_.Push(reinterpret_cast<const int16_t*>(InBlock_.data()), frames, Resampled_);
    return Quantise(Resampled_.data(), Resampled_.size());
  }
  if (FloatIn_)
    return Quantise(reinterpret_cast<const float*>(InBlock_.data()), frames * static_cast<size_t>(Channels_));
  OutBuf_.assign(InBlock_.begin(), InBlock_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
  return static_cast<int>(OutBuf_.size());
}

int TPcmRateConverter::Drain() {
  if (SameRate_ || Finished_) return 0;
  Finished_ = true;
  Resampled_.clear();
  Resampler_.Finish(Resampled_);
  return Quantise(Resampled_.data(), Resampled_.size());
}

}  // namespace norvane
