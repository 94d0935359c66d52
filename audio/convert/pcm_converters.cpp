#include "audio/convert/pcm_converters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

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
  Prepare();
  InBlock_.assign(static_cast<size_t>(InputBlockSize()), 0);
  Busy_ = true;
}

int TPcmCustomConverter::GetData(void* buffer, int size) {
  if (!Busy_) throw EPcmException(kPcmStreamNotOpened);
  if (size <= 0) return 0;
  while (OutPos_ >= OutLen_) {
    if (InputEnded_) return 0;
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

std::vector<double> TPcmRateConverter::DesignFilter(int width, TPcmFilterWindowType window, float q) {
  const int n = width;
  const double fc = q <= 1.0f ? 0.4 * static_cast<double>(q) : 0.4 / static_cast<double>(q);
  const double pi = std::numbers::pi;
  std::vector<double> h(static_cast<size_t>(n));
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = 2.0 * pi * i / n;
    double w = 0.0;
    switch (window) {
      case TPcmFilterWindowType::fwHamming:
        w = 0.54 - 0.46 * std::cos(x);
        break;
      case TPcmFilterWindowType::fwHann:
        w = (1.0 - std::cos(x)) / 2.0;
        break;
      case TPcmFilterWindowType::fwBlackman:
        w = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
        break;
    }
    const int d = i - n / 2;
    h[i] = d == 0 ? 2.0 * pi * fc * w : std::sin(2.0 * pi * fc * d) / d * w;
    sum += h[i];
  }
  if (sum != 0.0)
    for (double& t : h) t /= sum;
  return h;
}

void TPcmRateConverter::Prepare() {
  TPcmCustomInput& input = RequireInput();
  Channels_ = input.InChannels() == 2 ? 2 : 1;
  InRate_ = input.InSampleRate();
  const float q = static_cast<float>(OutSampleRate_) / static_cast<float>(InRate_);
  InBlockSize_ = q > 1.0f ? (static_cast<int>(32768.0f / q) / 4) * 4 : 32768;
  // An extreme ratio would leave no whole stereo frame in a block.
  InBlockSize_ = std::max(InBlockSize_, 4);
  Down_ = OutSampleRate_ < InRate_;
  Taps_ = DesignFilter(KernelWidth_, Window_, q);
  TapsPaired_.clear();
  for (double t : Taps_) TapsPaired_.insert(TapsPaired_.end(), {t, t});
  const int64_t inSize = input.GlobalSize();
  GlobalSize_ = inSize < 0 ? -1 : static_cast<int64_t>(std::nearbyint(static_cast<double>(inSize) * q));
  Phase_ = -1;

  const size_t n1 = static_cast<size_t>(KernelWidth_ - 1);
  const size_t ch = static_cast<size_t>(Channels_);
  const size_t blockFrames = static_cast<size_t>(InBlockSize_) / (2 * ch);
  // A block of F frames yields at most F*out/in outputs plus one from the
  // phase carried over; two spare frames keep a non-integer ratio in bounds.
  const size_t maxOut = blockFrames * static_cast<size_t>(OutSampleRate_) / static_cast<size_t>(InRate_) + 2;
  OutBuf_.assign((Down_ ? blockFrames : maxOut) * ch * 2, 0);
  if (Down_) {
    Ext_.assign((n1 + blockFrames) * ch, 0.0);
    Acc_.clear();
    Overlap_.clear();
  } else {
    Ext_.clear();
    Acc_.assign((maxOut + n1 + 1) * ch, 0.0);
    Overlap_.assign(n1 * ch, 0.0);
  }
  Last_[0] = Last_[1] = 0;
}

void TPcmRateConverter::Release() {
  std::vector<double>().swap(Ext_);
  std::vector<double>().swap(Acc_);
  std::vector<double>().swap(Overlap_);
}

namespace {

// Sum of x[k] * h[k] over k < n in four lanes (lane k % 4), the shape a
// vector unit takes in one instruction. For stereo the taps are doubled
// (h0 h0 h1 h1 ...), so lanes 0 and 2 carry the left channel and lanes 1 and
// 3 the right.
__attribute__((always_inline)) inline void Dot4(const double* x, const double* h, int n, double (&lane)[4]) {
  double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    a0 += x[k] * h[k];
    a1 += x[k + 1] * h[k + 1];
    a2 += x[k + 2] * h[k + 2];
    a3 += x[k + 3] * h[k + 3];
  }
  for (; k < n; ++k) {
    if ((k & 1) == 0)
      a0 += x[k] * h[k];
    else
      a1 += x[k] * h[k];
  }
  lane[0] = a0;
  lane[1] = a1;
  lane[2] = a2;
  lane[3] = a3;
}

}  // namespace

// Built twice and picked at load time: with AVX2 the four lanes of Dot4 are
// one register. No FMA, so both builds round alike.
__attribute__((target_clones("avx2", "default"))) int TPcmRateConverter::Downsample(int frames) {
  const int ch = Channels_;
  const int n = KernelWidth_;
  const int64_t out = OutSampleRate_;
  const int64_t in = InRate_;
  // N-1 frames of overlap, then the block, interleaved as it came.
  const int16_t* src = reinterpret_cast<const int16_t*>(InBlock_.data());
  double* ext = Ext_.data();
  const size_t samples = static_cast<size_t>(frames) * ch;
  double* tail = ext + static_cast<size_t>(n - 1) * ch;
  for (size_t k = 0; k < samples; ++k) tail[k] = src[k];
  int16_t* dst = reinterpret_cast<int16_t*>(OutBuf_.data());
  const double* h = ch == 2 ? TapsPaired_.data() : Taps_.data();
  size_t made = 0;
  for (int j = 0; j < frames; ++j) {
    if (Phase_ > out) {
      Phase_ -= out;
      continue;
    }
    // Output = sum over k of x(j-k) * h(N-1-k); with m = N-1-k this walks the
    // extended block forwards from frame j.
    const double* x = ext + static_cast<size_t>(j) * ch;
    double lane[4];
    Dot4(x, h, n * ch, lane);
    if (ch == 2) {
      dst[2 * made] = ClampSample(lane[0] + lane[2]);
      dst[2 * made + 1] = ClampSample(lane[1] + lane[3]);
    } else {
      dst[made] = ClampSample((lane[0] + lane[1]) + (lane[2] + lane[3]));
    }
    ++made;
    Phase_ += in - out;
  }
  // The last N-1 input frames precede the next block.
  std::memmove(ext, ext + samples, static_cast<size_t>(n - 1) * ch * sizeof(double));
  return static_cast<int>(made) * ch * 2;
}

int TPcmRateConverter::Upsample(int frames) {
  const int ch = Channels_;
  const int n = KernelWidth_;
  const int64_t out = OutSampleRate_;
  const int64_t in = InRate_;
  const int16_t* x = reinterpret_cast<const int16_t*>(InBlock_.data());
  const double* h = Taps_.data();
  const size_t overlap = static_cast<size_t>(n - 1) * ch;

  double* acc = Acc_.data();
  std::fill(Acc_.begin(), Acc_.end(), 0.0);
  std::copy(Overlap_.begin(), Overlap_.end(), Acc_.begin());

  int made = 0;
  auto between = [&](const int16_t* a, const int16_t* b) {
    while (Phase_ < out) {
      for (int c = 0; c < ch; ++c) {
        const int64_t num = (out - Phase_) * a[c] + Phase_ * b[c];
        const double v = std::nearbyint(static_cast<double>(num) / static_cast<double>(out));
        double* slot = acc + static_cast<size_t>(made) * ch + c;
        for (int i = 0; i < n; ++i) slot[static_cast<size_t>(i) * ch] += v * h[i];
      }
      Phase_ += in;
      ++made;
    }
    Phase_ -= out;
  };
  between(Last_, x);
  for (int j = 1; j < frames; ++j)
    between(x + static_cast<size_t>(j - 1) * ch, x + static_cast<size_t>(j) * ch);

  int16_t* dst = reinterpret_cast<int16_t*>(OutBuf_.data());
  const size_t produced = static_cast<size_t>(made) * ch;
  for (size_t k = 0; k < produced; ++k) dst[k] = ClampSample(acc[k]);
  std::copy(acc + produced, acc + produced + overlap, Overlap_.begin());
  for (int c = 0; c < ch; ++c) Last_[c] = x[static_cast<size_t>(frames - 1) * ch + c];
  return made * ch * 2;
}

// Defined after the two kernels: Downsample is built in two versions, which
// must be declared so before any use.
int TPcmRateConverter::ConvertBlock(int inBytes) {
  const int frames = inBytes / (2 * Channels_);
  if (frames <= 0) return 0;
  if (Phase_ < 0) Phase_ = Down_ ? OutSampleRate_ : 0;
  return Down_ ? Downsample(frames) : Upsample(frames);
}

}  // namespace norvane
