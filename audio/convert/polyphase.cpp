#include "audio/convert/polyphase.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <numeric>

namespace norvane {

namespace {

constexpr double kAttenuationDb = 100.0;

// Band edges, as shares of the lower Nyquist frequency. Raising the rate,
// the source's whole band passes and nothing from its images: they would be
// heard. Lowering it to 44100 Hz, the band passes to 18 kHz, and what folds
// back from between 22.05 and 22.9 kHz lands above 21.1 kHz: a shorter
// filter.
struct TEdges {
  double Pass, Stop;
};
TEdges EdgesFor(int inRate, int outRate) { return inRate < outRate ? TEdges{0.91, 1.0} : TEdges{0.82, 1.04}; }
constexpr int64_t kMaxExactRows = 4096;
constexpr int kInterpolatedRows = 4096;

// Modified Bessel function of the first kind, order 0 (its series).
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Every row of taps for one ratio. Building them costs tens of
// milliseconds at awkward ratios, and an album's tracks mostly share one
// rate, so the last few tables are kept for the next resampler to share.
std::shared_ptr<const std::vector<float>> TableFor(int inRate, int outRate,
                                                   const TPolyphaseResampler::TState& s) {
  constexpr size_t kKept = 8;
  struct TKept {
    int64_t Up, Down;
    std::shared_ptr<const std::vector<float>> Table;
  };
  static std::mutex lock;
  static std::deque<TKept> kept;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const TKept& k : kept)
      if (k.Up == s.Up && k.Down == s.Down) return k.Table;
  }
  const int taps = s.Taps;
  const double nyquist = std::min(inRate, outRate) / 2.0;
  const TEdges e = EdgesFor(inRate, outRate);
  const double cutoff = (e.Pass + e.Stop) / 2.0 * nyquist / inRate;  // cycles per input sample
  const double beta = 0.1102 * (kAttenuationDb - 8.7);
  const double i0Beta = BesselI0(beta);
  const double half = taps / 2.0;
  auto table =
      std::make_shared<std::vector<float>>(static_cast<size_t>(s.Rows) * static_cast<size_t>(taps), 0.0f);
  std::vector<double> row(static_cast<size_t>(taps));
  for (int r = 0; r < s.Rows; ++r) {
    // Row r serves outputs that stand `phase` of a frame after an input frame.
    const double phase = s.Interpolated ? static_cast<double>(r) / kInterpolatedRows
                                        : static_cast<double>(r) / static_cast<double>(s.Up);
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
      // Distance from the output instant to the input frame this tap meets.
      const double u = phase + half - 1.0 - k;
      const double x = 2.0 * cutoff * u;
      const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double w = std::clamp(u / half, -1.0, 1.0);
      row[static_cast<size_t>(k)] = sinc * BesselI0(beta * std::sqrt(1.0 - w * w)) / i0Beta;
      sum += row[static_cast<size_t>(k)];
    }
    // Each row passes a constant unchanged.
    for (int k = 0; k < taps; ++k)
      (*table)[static_cast<size_t>(r) * taps + static_cast<size_t>(k)] =
          static_cast<float>(row[static_cast<size_t>(k)] / sum);
  }
  std::lock_guard<std::mutex> hold(lock);
  for (const TKept& k : kept)
    if (k.Up == s.Up && k.Down == s.Down) return k.Table;
  if (kept.size() == kKept) kept.pop_front();
  kept.push_back({s.Up, s.Down, table});
  return table;
}

// The taps of the next output, and the first input frame they meet.
__attribute__((always_inline)) inline const float* NextTaps(TPolyphaseResampler::TState& s, size_t& start) {
  start = static_cast<size_t>(s.Pos - s.Taps / 2 + 1 - s.Base);
  if (!s.Interpolated) return s.Table->data() + s.Phase * s.Taps;
  // Between the two rows around the exact phase.
  const int64_t scaled = s.Phase * (s.Rows - 1);
  const int64_t row = scaled / s.Up;
  const float frac = static_cast<float>(static_cast<double>(scaled % s.Up) / static_cast<double>(s.Up));
  const float* a = s.Table->data() + row * s.Taps;
  const float* b = a + s.Taps;
  for (int k = 0; k < s.Taps; ++k) s.Row[static_cast<size_t>(k)] = a[k] + frac * (b[k] - a[k]);
  return s.Row.data();
}

__attribute__((always_inline)) inline void Advance(TPolyphaseResampler::TState& s) {
  s.Phase += s.Down;
  s.Pos += s.Phase / s.Up;
  s.Phase %= s.Up;
}

using TF32x8 = float __attribute__((vector_size(32)));

// Any machine: eight lanes in the compiler's vector type, one channel after
// the other.
void RunKernel(TPolyphaseResampler::TState& s, int channels, float* out, int64_t count) {
  const int taps = s.Taps;
  for (int64_t n = 0; n < count; ++n) {
    size_t start = 0;
    const float* h = NextTaps(s, start);
    for (int c = 0; c < channels; ++c) {
      const float* x = s.Planes[static_cast<size_t>(c)].data() + start;
      TF32x8 acc{};
      for (int k = 0; k < taps; k += 8) {
        TF32x8 hv, xv;
        std::memcpy(&hv, h + k, sizeof hv);
        std::memcpy(&xv, x + k, sizeof xv);
        acc += hv * xv;
      }
      out[n * channels + c] =
          ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    }
    Advance(s);
  }
}

__attribute__((target("avx2,fma"))) inline float Sum8(__m256 v) {
  const __m128 q = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 d = _mm_add_ps(q, _mm_movehl_ps(q, q));
  return _mm_cvtss_f32(_mm_add_ss(d, _mm_shuffle_ps(d, d, 1)));
}

// AVX2 with FMA: both channels of stereo share each load of the taps.
__attribute__((target("avx2,fma"))) void RunKernelAvx2(TPolyphaseResampler::TState& s, int channels,
                                                       float* out, int64_t count) {
  const int taps = s.Taps;
  for (int64_t n = 0; n < count; ++n) {
    size_t start = 0;
    const float* h = NextTaps(s, start);
    if (channels == 2) {
      const float* l = s.Planes[0].data() + start;
      const float* r = s.Planes[1].data() + start;
      // Two sums per channel, so that each FMA need not wait for the last.
      __m256 al0 = _mm256_setzero_ps(), ar0 = _mm256_setzero_ps();
      __m256 al1 = _mm256_setzero_ps(), ar1 = _mm256_setzero_ps();
      int k = 0;
      for (; k + 16 <= taps; k += 16) {
        const __m256 h0 = _mm256_loadu_ps(h + k), h1 = _mm256_loadu_ps(h + k + 8);
        al0 = _mm256_fmadd_ps(h0, _mm256_loadu_ps(l + k), al0);
        ar0 = _mm256_fmadd_ps(h0, _mm256_loadu_ps(r + k), ar0);
        al1 = _mm256_fmadd_ps(h1, _mm256_loadu_ps(l + k + 8), al1);
        ar1 = _mm256_fmadd_ps(h1, _mm256_loadu_ps(r + k + 8), ar1);
      }
      if (k < taps) {
        const __m256 h0 = _mm256_loadu_ps(h + k);
        al0 = _mm256_fmadd_ps(h0, _mm256_loadu_ps(l + k), al0);
        ar0 = _mm256_fmadd_ps(h0, _mm256_loadu_ps(r + k), ar0);
      }
      out[2 * n] = Sum8(_mm256_add_ps(al0, al1));
      out[2 * n + 1] = Sum8(_mm256_add_ps(ar0, ar1));
    } else {
      for (int c = 0; c < channels; ++c) {
        const float* x = s.Planes[static_cast<size_t>(c)].data() + start;
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < taps; k += 8)
          acc = _mm256_fmadd_ps(_mm256_loadu_ps(h + k), _mm256_loadu_ps(x + k), acc);
        out[n * channels + c] = Sum8(acc);
      }
    }
    Advance(s);
  }
}

}  // namespace

int TPolyphaseResampler::TapsFor(int inRate, int outRate) {
  const double nyquist = std::min(inRate, outRate) / 2.0;
  // Transition width in cycles per input sample; Kaiser's estimate of the
  // length that reaches the attenuation over it.
  const TEdges e = EdgesFor(inRate, outRate);
  const double width = (e.Stop - e.Pass) * nyquist / inRate;
  const double length = (kAttenuationDb - 7.95) / (14.36 * width);
  const int taps = static_cast<int>(std::ceil(length / 8.0)) * 8;
  return std::max(taps, 8);
}

void TPolyphaseResampler::Start(int inRate, int outRate, int channels) {
  Channels_ = std::max(channels, 1);
  S_ = TState{};
  const int64_t g = std::gcd(static_cast<int64_t>(inRate), static_cast<int64_t>(outRate));
  S_.Up = outRate / g;
  S_.Down = inRate / g;
  S_.Taps = TapsFor(inRate, outRate);
  S_.Interpolated = S_.Up > kMaxExactRows;
  S_.Rows = S_.Interpolated ? kInterpolatedRows + 1 : static_cast<int>(S_.Up);
  S_.Table = TableFor(inRate, outRate, S_);
  const int taps = S_.Taps;
  S_.Row.assign(static_cast<size_t>(taps), 0.0f);
  // Before the first input frame the signal is silent: half a filter of
  // zeros lets the first outputs be centred on the first frames.
  S_.Planes.assign(static_cast<size_t>(Channels_),
                   std::vector<float>(static_cast<size_t>(taps / 2 - 1), 0.0f));
  S_.Base = -(taps / 2 - 1);
}

void TPolyphaseResampler::Append(size_t frames) { S_.InFrames += static_cast<int64_t>(frames); }

void TPolyphaseResampler::Push(const float* in, size_t frames, std::vector<float>& out) {
  const size_t ch = static_cast<size_t>(Channels_);
  for (size_t c = 0; c < ch; ++c) {
    std::vector<float>& plane = S_.Planes[c];
    const size_t at = plane.size();
    plane.resize(at + frames);
    for (size_t i = 0; i < frames; ++i) plane[at + i] = in[i * ch + c];
  }
  Append(frames);
  // An output needs the input up to half a filter past its instant.
  Run(out, -1);
}

void TPolyphaseResampler::Push(const int16_t* in, size_t frames, std::vector<float>& out) {
  const size_t ch = static_cast<size_t>(Channels_);
  for (size_t c = 0; c < ch; ++c) {
    std::vector<float>& plane = S_.Planes[c];
    const size_t at = plane.size();
    plane.resize(at + frames);
    for (size_t i = 0; i < frames; ++i)
      plane[at + i] = static_cast<float>(in[i * ch + c]) * (1.0f / 32768.0f);
  }
  Append(frames);
  Run(out, -1);
}

void TPolyphaseResampler::Finish(std::vector<float>& out) {
  // After the last frame the signal is silent too.
  for (std::vector<float>& plane : S_.Planes) plane.resize(plane.size() + static_cast<size_t>(S_.Taps), 0.0f);
  // Output frames up to the last input instant: n * Down < InFrames * Up.
  Run(out, (S_.InFrames * S_.Up + S_.Down - 1) / S_.Down);
}

void TPolyphaseResampler::Run(std::vector<float>& out, int64_t limitFrames) {
  const int64_t half = S_.Taps / 2;
  const int64_t end = S_.Base + static_cast<int64_t>(S_.Planes[0].size());
  // Outputs whose filter lies within the planes: Pos + half < end.
  int64_t count = 0;
  if (limitFrames >= 0) {
    count = std::max<int64_t>(0, limitFrames - S_.OutFrames);
  } else if (end - half > S_.Pos) {
    // Outputs n with floor(n * Down / Up) <= end - half - 1, from the next.
    const int64_t lastPos = end - half - 1;
    const int64_t lastOut = ((lastPos + 1) * S_.Up - 1) / S_.Down;  // largest n with n*Down < (lastPos+1)*Up
    count = std::max<int64_t>(0, lastOut + 1 - S_.OutFrames);
  }
  if (count > 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(count) * static_cast<size_t>(Channels_));
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    (avx2 && !Portable_ ? RunKernelAvx2 : RunKernel)(S_, Channels_, out.data() + at, count);
    S_.OutFrames += count;
  }
  // Input frames no later output reaches are let go.
  const int64_t keepFrom = S_.Pos - half + 1;
  if (keepFrom > S_.Base) {
    const size_t drop = static_cast<size_t>(keepFrom - S_.Base);
    for (std::vector<float>& plane : S_.Planes)
      plane.erase(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(std::min(drop, plane.size())));
    S_.Base = keepFrom;
  }
}

}  // namespace norvane
