// Measures how cleanly a WAVE file carries a pure tone: SNR (signal against
// everything else, after a least-squares fit of the tone) and the strongest
// spurious component (aliasing and imaging products, harmonics) relative to
// the tone, from a Blackman-Harris windowed spectrum.
//   audio_quality FILE.wav FREQ_HZ
// prints: snr_db spur_dbc spur_hz
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// First channel of a 16-bit PCM WAVE file, walking its chunks (peers write
// LIST chunks and extensible format headers).
bool ReadFirstChannel(const char* path, std::vector<double>& out, int& rate) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 || std::memcmp(&f[8], "WAVE", 4) != 0)
    return false;
  int channels = 0, bits = 0;
  size_t pos = 12;
  while (pos + 8 <= f.size()) {
    const uint32_t size = Le32(&f[pos + 4]);
    const uint8_t* body = &f[pos + 8];
    if (std::memcmp(&f[pos], "fmt ", 4) == 0 && size >= 16) {
      channels = Le16(body + 2);
      rate = static_cast<int>(Le32(body + 4));
      bits = Le16(body + 14);
    } else if (std::memcmp(&f[pos], "data", 4) == 0) {
      if (bits != 16 || channels <= 0) return false;
      const size_t avail = std::min<size_t>(size, f.size() - pos - 8);
      const size_t frames = avail / (2 * static_cast<size_t>(channels));
      out.resize(frames);
      for (size_t i = 0; i < frames; ++i)
        out[i] = static_cast<int16_t>(Le16(body + 2 * static_cast<size_t>(channels) * i)) / 32768.0;
      return true;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: audio_quality FILE.wav FREQ_HZ\n");
    return 2;
  }
  std::vector<double> x;
  int rate = 0;
  if (!ReadFirstChannel(argv[1], x, rate)) {
    std::fprintf(stderr, "audio_quality: %s is not a 16-bit PCM WAVE file\n", argv[1]);
    return 1;
  }
  const double freq = std::atof(argv[2]);
  const size_t n = 65536;
  // Leave out the start, where filters settle and codecs ramp up.
  const size_t skip = static_cast<size_t>(rate) / 4;
  if (x.size() < skip + n) {
    std::fprintf(stderr, "audio_quality: %s is too short (need %zu frames)\n", argv[1], skip + n);
    return 1;
  }
  const double* s = x.data() + skip;

  // Least-squares fit of a*cos + b*sin + c at the known frequency.
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0, c1 = 0, s1 = 0, x1 = 0;
  const double w = 2 * std::numbers::pi * freq / rate;
  for (size_t i = 0; i < n; ++i) {
    const double c = std::cos(w * static_cast<double>(i)), sn = std::sin(w * static_cast<double>(i));
    cc += c * c;
    ss += sn * sn;
    cs += c * sn;
    xc += s[i] * c;
    xs += s[i] * sn;
    c1 += c;
    s1 += sn;
    x1 += s[i];
  }
  // Solve the 3x3 normal equations by Cramer's rule.
  const double m[3][3] = {{cc, cs, c1}, {cs, ss, s1}, {c1, s1, static_cast<double>(n)}};
  const double r[3] = {xc, xs, x1};
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = j == k ? r[i] : m[i][j];
    coef[k] = det3(t) / d;
  }
  double sig = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double fit =
        coef[0] * std::cos(w * static_cast<double>(i)) + coef[1] * std::sin(w * static_cast<double>(i));
    sig += fit * fit;
    const double e = s[i] - fit - coef[2];
    noise += e * e;
  }
  const double snr = 10 * std::log10(sig / std::max(noise, 1e-30));

  // 4-term Blackman-Harris window: sidelobes below -92 dB.
  std::vector<std::complex<double>> spectrum(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    const double win =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    spectrum[i] = s[i] * win;
  }
  Fft(spectrum);
  const double binHz = static_cast<double>(rate) / static_cast<double>(n);
  const size_t toneBin = static_cast<size_t>(std::lround(freq / binHz));
  double tone = 0;
  for (size_t k = toneBin - 4; k <= toneBin + 4; ++k) tone = std::max(tone, std::abs(spectrum[k]));
  double spur = 0;
  size_t spurBin = 0;
  // Beyond the window's main lobe and near sidelobes around DC and the tone.
  for (size_t k = 8; k < n / 2; ++k) {
    if (k + 20 >= toneBin && k <= toneBin + 20) continue;
    if (std::abs(spectrum[k]) > spur) {
      spur = std::abs(spectrum[k]);
      spurBin = k;
    }
  }
  std::printf("%.1f %.1f %.0f\n", snr, 20 * std::log10(std::max(spur, 1e-30) / tone), spurBin * binHz);
  return 0;
}
