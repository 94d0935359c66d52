// What the conversion does to the sound, measured on its output: tones made
// here at every common rate and depth go through TAudioDecoder, and the CD
// WAVE it writes is measured by fitting the tones (SNR, THD+N, level, phase,
// passband, aliasing, dither). Sources from ffmpeg (FLAC at 96 kHz/24 bits,
// 5.1 FLAC) check the same through the decoder layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/convert/audio_decoder.h"
#include "tests/audio/convert/support/audio_fixtures.h"

namespace norvane {
namespace {

using test::TTempDir;
using test::TWave;

constexpr int kCdRate = 44100;
constexpr double kPi = std::numbers::pi;
// Measurements use one second (a whole number of cycles of every integer
// frequency) starting a quarter second in, away from the edges.
constexpr size_t kStart = 11025;
constexpr size_t kSpan = 44100;

double Db(double ratio) { return 20.0 * std::log10(ratio); }
double FromDb(double db) { return std::pow(10.0, db / 20.0); }

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes interleaved samples in [-1, 1) as 16- or 24-bit PCM WAVE, rounded;
// with `list` a LIST chunk stands before the data, as many programs write.
void WriteWave(const std::string& path, int rate, int channels, int bits, const std::vector<double>& samples,
               bool list = false) {
  const int bytes = bits / 8;
  std::vector<uint8_t> data;
  data.reserve(samples.size() * static_cast<size_t>(bytes));
  const double full = bits == 16 ? 32768.0 : 8388608.0;
  for (double s : samples) {
    const double v = std::clamp(std::nearbyint(s * full), -full, full - 1);
    Put(data, static_cast<uint32_t>(static_cast<int32_t>(v)), bytes);
  }
  const std::string listBody("INFOISFT\x06\0\0\0tests\0", 18);
  std::vector<uint8_t> f;
  for (char c : std::string("RIFF")) f.push_back(static_cast<uint8_t>(c));
  Put(f, static_cast<uint32_t>(4 + 24 + (list ? 8 + listBody.size() : 0) + 8 + data.size()), 4);
  for (char c : std::string("WAVEfmt ")) f.push_back(static_cast<uint8_t>(c));
  Put(f, 16, 4);
  Put(f, 1, 2);
  Put(f, static_cast<uint32_t>(channels), 2);
  Put(f, static_cast<uint32_t>(rate), 4);
  Put(f, static_cast<uint32_t>(rate * channels * bytes), 4);
  Put(f, static_cast<uint32_t>(channels * bytes), 2);
  Put(f, static_cast<uint32_t>(bits), 2);
  if (list) {
    for (char c : std::string("LIST")) f.push_back(static_cast<uint8_t>(c));
    Put(f, static_cast<uint32_t>(listBody.size()), 4);
    f.insert(f.end(), listBody.begin(), listBody.end());
  }
  for (char c : std::string("data")) f.push_back(static_cast<uint8_t>(c));
  Put(f, static_cast<uint32_t>(data.size()), 4);
  f.insert(f.end(), data.begin(), data.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

struct TTone {
  double Freq, Amplitude;  // amplitude as a share of full scale
};

// Sum of sines starting at phase 0 at the first frame, per channel.
std::vector<double> Tones(int rate, double seconds, const std::vector<std::vector<TTone>>& perChannel) {
  const size_t frames = static_cast<size_t>(std::lround(rate * seconds));
  const size_t ch = perChannel.size();
  std::vector<double> s(frames * ch, 0.0);
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < ch; ++c)
      for (const TTone& t : perChannel[c])
        s[i * ch + c] += t.Amplitude * std::sin(2 * kPi * t.Freq * static_cast<double>(i) / rate);
  return s;
}

// One channel of a converted file as doubles in full-scale units.
std::vector<double> Channel(const TWave& w, int c) {
  std::vector<double> x(w.Samples.size() / 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = w.Samples[2 * i + static_cast<size_t>(c)] / 32768.0;
  return x;
}

// Least-squares fit of a sine at freq over [kStart, kStart + kSpan): as the
// span holds whole cycles, the fit is a projection. Phase is that of
// A sin(w i + phase), i counted from the first frame.
struct TFit {
  double Amplitude = 0, Phase = 0;
};
TFit Fit(const std::vector<double>& x, double freq) {
  const double w = 2 * kPi * freq / kCdRate;
  double a = 0, b = 0;
  for (size_t i = kStart; i < kStart + kSpan; ++i) {
    a += x[i] * std::cos(w * static_cast<double>(i));
    b += x[i] * std::sin(w * static_cast<double>(i));
  }
  a *= 2.0 / kSpan;
  b *= 2.0 / kSpan;
  return {std::hypot(a, b), std::atan2(a, b)};
}

double Power(const std::vector<double>& x) {
  double p = 0;
  for (size_t i = kStart; i < kStart + kSpan; ++i) p += x[i] * x[i];
  return p / kSpan;
}

// x less the fitted sines at the given frequencies.
std::vector<double> Without(std::vector<double> x, const std::vector<double>& freqs) {
  for (double f : freqs) {
    const TFit fit = Fit(x, f);
    const double w = 2 * kPi * f / kCdRate;
    for (size_t i = 0; i < x.size(); ++i)
      x[i] -= fit.Amplitude * std::sin(w * static_cast<double>(i) + fit.Phase);
  }
  return x;
}

class ResampleQualityTest : public ::testing::Test {
 protected:
  void SetUp() override { Decoder_.SetTempWavFolder(Out_.Path().string()); }

  // Converts a source and reads the CD WAVE back.
  TWave Convert(const std::string& source) {
    const TConvertResult r = Decoder_.ConvertFileNow(source);
    TWave w;
    EXPECT_EQ(r.Outcome, TConvertOutcome::coConverted) << source << ": " << r.Reason;
    if (r.Outcome != TConvertOutcome::coConverted) return w;
    EXPECT_TRUE(test::ReadWave(r.WaveFile, w));
    EXPECT_EQ(w.Rate, kCdRate);
    EXPECT_EQ(w.Channels, 2);
    EXPECT_EQ(w.Bits, 16);
    return w;
  }

  TTempDir In_, Out_;
  TAudioDecoder Decoder_;
};

// A 1 kHz tone at -1 dBFS from every common rate: clean (SNR and THD+N),
// at its level, in time with its source (no shift), and the length the
// rates give.
TEST_F(ResampleQualityTest, ToneFromEveryRateIsCleanInLevelAndInTime) {
  struct TCase {
    int Rate, Bits;
  } cases[] = {{48000, 24},
               {96000, 24},
               {88200, 24},
               {32000, 24},
               {22050, 24},
               {176400, 24},
               {192000, 24},
               {48000, 16},
               {22050, 16},
               {11025, 16},
               // An odd ratio: the taps come from rows around the exact phase.
               {44056, 24}};
  const double amplitude = FromDb(-1.0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + std::to_string(c.Bits) + " bits");
    const std::string src = In_ / ("tone" + std::to_string(c.Rate) + "_" + std::to_string(c.Bits) + ".wav");
    const double seconds = 1.5;
    WriteWave(src, c.Rate, 2, c.Bits, Tones(c.Rate, seconds, {{{1000, amplitude}}, {{1000, amplitude}}}));
    const TWave w = Convert(src);
    const size_t frames = w.Samples.size() / 2;
    ASSERT_GE(frames, kStart + kSpan);
    // Every input instant has its output frame: nothing lost at the end.
    EXPECT_NEAR(static_cast<double>(frames), std::lround(c.Rate * seconds) * double{kCdRate} / c.Rate, 1.0);
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> x = Channel(w, ch);
      const TFit f = Fit(x, 1000);
      const double signal = f.Amplitude * f.Amplitude / 2;
      const double thdN = 10 * std::log10(signal / Power(Without(x, {1000})));
      std::vector<double> harmonics;
      for (int k = 1; k * 1000 < kCdRate / 2; ++k) harmonics.push_back(k * 1000.0);
      const double snr = 10 * std::log10(signal / Power(Without(x, harmonics)));
      EXPECT_GE(snr, 90.0) << "channel " << ch;
      EXPECT_GE(thdN, 90.0) << "channel " << ch;
      EXPECT_NEAR(Db(f.Amplitude), -1.0, 0.05) << "channel " << ch;
      // The tone's phase tells the shift: a frame late is 2 pi 1000 / 44100
      // radians behind.
      const double shiftFrames = -f.Phase / (2 * kPi * 1000 / kCdRate);
      EXPECT_LE(std::abs(shiftFrames), 1.0) << "channel " << ch;
    }
  }
}

// Tones across the band come out at their own level (within 0.1 dB) up to
// 18 kHz, or up to what the source rate can carry.
TEST_F(ResampleQualityTest, PassbandIsFlat) {
  const double amplitude = FromDb(-20.0);
  for (int rate : {48000, 96000, 88200, 32000, 22050}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    std::vector<TTone> tones;
    for (double f : {100.0, 1000.0, 5000.0, 10000.0, 14000.0, 18000.0})
      if (f <= 0.455 * std::min(rate, kCdRate)) tones.push_back({f, amplitude});
    ASSERT_GE(tones.size(), 4u);
    const std::string src = In_ / ("band" + std::to_string(rate) + ".wav");
    WriteWave(src, rate, 2, 24, Tones(rate, 1.5, {tones, tones}));
    const TWave w = Convert(src);
    ASSERT_GE(w.Samples.size() / 2, kStart + kSpan);
    for (int ch = 0; ch < 2; ++ch)
      for (const TTone& t : tones)
        EXPECT_NEAR(Db(Fit(Channel(w, ch), t.Freq).Amplitude / amplitude), 0.0, 0.1)
            << t.Freq << " Hz, channel " << ch;
  }
}

// Tones above what a CD carries, at -1 dBFS, are filtered out instead of
// folding back into the band: at their alias and in all, the output holds
// no more than -90 dBFS.
TEST_F(ResampleQualityTest, TonesAboveTheCdBandDoNotAlias) {
  struct TCase {
    int Rate;
    double Left, Right;
  } cases[] = {{48000, 23000, 23500}, {96000, 30000, 40000}, {88200, 25000, 43000}, {192000, 23000, 90000}};
  const double amplitude = FromDb(-1.0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rate) + " Hz");
    const std::string src = In_ / ("stop" + std::to_string(c.Rate) + ".wav");
    WriteWave(src, c.Rate, 2, 24, Tones(c.Rate, 1.5, {{{c.Left, amplitude}}, {{c.Right, amplitude}}}));
    const TWave w = Convert(src);
    ASSERT_GE(w.Samples.size() / 2, kStart + kSpan);
    const double tones[] = {c.Left, c.Right};
    for (int ch = 0; ch < 2; ++ch) {
      // Where the tone would land once sampled at 44.1 kHz.
      double alias = std::fmod(tones[ch], kCdRate);
      if (alias > kCdRate / 2) alias = kCdRate - alias;
      const std::vector<double> x = Channel(w, ch);
      EXPECT_LE(Db(Fit(x, alias).Amplitude), -90.0) << "alias at " << alias << " Hz, channel " << ch;
      EXPECT_LE(10 * std::log10(2 * Power(x)), -90.0) << "channel " << ch;
    }
  }
}

// Samples of more than 16 bits, or resampled, are cut to 16 bits with TPDF
// dither: a tone below one step survives at its level, and the error is the
// triangular dither's (0.5 step RMS with the rounding), not plain rounding
// (0.29) nor rectangular dither (0.41).
TEST_F(ResampleQualityTest, DeepOrResampledSourcesAreDithered) {
  const double step = 1.0 / 32768;
  const double amplitude = 0.4 * step;
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const std::string src = In_ / ("faint" + std::to_string(rate) + ".wav");
    WriteWave(src, rate, 2, 24, Tones(rate, 1.5, {{{1000, amplitude}}, {{1000, amplitude}}}));
    const TWave w = Convert(src);
    ASSERT_GE(w.Samples.size() / 2, kStart + kSpan);
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> x = Channel(w, ch);
      EXPECT_NEAR(Db(Fit(x, 1000).Amplitude / amplitude), 0.0, 1.0) << "channel " << ch;
      const double rms = std::sqrt(Power(Without(x, {1000}))) / step;
      EXPECT_GT(rms, 0.46) << "channel " << ch;
      EXPECT_LT(rms, 0.54) << "channel " << ch;
    }
  }
}

// A 44.1 kHz 16-bit source that is not used as it is (mono, or a WAVE with
// extra chunks) keeps every sample: no dither, no filter.
TEST_F(ResampleQualityTest, CdRateSixteenBitSourcesStayBitExact) {
  std::vector<double> noise(2 * 30000);
  uint32_t seed = 12345;
  for (double& s : noise) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(seed >> 16) / 32768.0;
  }
  const std::vector<double> mono(noise.begin(), noise.begin() + 30000);
  struct TCase {
    const char* Name;
    int Channels;
    const std::vector<double>& Samples;
  } cases[] = {{"stereo_list.wav", 2, noise}, {"mono.wav", 1, mono}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWave(In_ / c.Name, kCdRate, c.Channels, 16, c.Samples, /*list=*/true);
    const TWave w = Convert(In_ / c.Name);
    const size_t frames = c.Samples.size() / static_cast<size_t>(c.Channels);
    ASSERT_EQ(w.Samples.size(), 2 * frames);
    for (size_t i = 0; i < frames; ++i)
      for (size_t ch = 0; ch < 2; ++ch) {
        const double want = c.Samples[i * static_cast<size_t>(c.Channels) + (c.Channels == 2 ? ch : 0)];
        ASSERT_EQ(w.Samples[2 * i + ch], static_cast<int16_t>(std::lround(want * 32768))) << i;
      }
  }
}

// Files as users have them, made by ffmpeg: FLAC at 96 and 192 kHz with 24
// bits, and 5.1 FLAC down-mixed with the centre and surrounds at -3 dB, the
// LFE dropped, scaled so that the loudest sum stays within full scale.
TEST_F(ResampleQualityTest, HighRateAndSurroundFlacConvertAtTheirLevel) {
  const double amplitude = FromDb(-1.0);
  for (int rate : {96000, 192000}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz FLAC");
    const std::string wav = In_ / ("hires" + std::to_string(rate) + ".wav");
    const std::string flac = In_ / ("hires" + std::to_string(rate) + ".flac");
    WriteWave(wav, rate, 2, 24, Tones(rate, 1.5, {{{1000, amplitude}}, {{1000, amplitude}}}));
    ASSERT_TRUE(
        test::Run("ffmpeg -nostdin -v error -y -i " + test::Quote(wav) + " -c:a flac " + test::Quote(flac)));
    ASSERT_NE(test::Capture("ffprobe -v error -show_entries stream=bits_per_raw_sample -of csv=p=0 " +
                            test::Quote(flac))
                  .find("24"),
              std::string::npos);
    const TWave w = Convert(flac);
    EXPECT_NEAR(w.Samples.size() / 2.0, 1.5 * kCdRate, 1.0);
    ASSERT_GE(w.Samples.size() / 2, kStart + kSpan);
    for (int ch = 0; ch < 2; ++ch) {
      const std::vector<double> x = Channel(w, ch);
      const TFit f = Fit(x, 1000);
      EXPECT_NEAR(Db(f.Amplitude), -1.0, 0.05);
      EXPECT_GE(10 * std::log10(f.Amplitude * f.Amplitude / 2 / Power(Without(x, {1000}))), 90.0);
    }
  }

  // One tone per channel, each at -1 dBFS: FL 1000, FR 1500, FC 2000,
  // LFE 100, surround left 2500, surround right 3000 Hz.
  const std::string wav = In_ / "surround.wav";
  const std::string flac = In_ / "surround.flac";
  WriteWave(wav, 48000, 6, 16,
            Tones(48000, 1.5,
                  {{{1000, amplitude}},
                   {{1500, amplitude}},
                   {{2000, amplitude}},
                   {{100, amplitude}},
                   {{2500, amplitude}},
                   {{3000, amplitude}}}));
  ASSERT_TRUE(test::Run("ffmpeg -nostdin -v error -y -channel_layout 5.1 -i " + test::Quote(wav) +
                        " -c:a flac " + test::Quote(flac)));
  const TWave w = Convert(flac);
  EXPECT_NEAR(w.Samples.size() / 2.0, 1.5 * kCdRate, 1.0);
  ASSERT_GE(w.Samples.size() / 2, kStart + kSpan);
  const double minus3 = std::sqrt(0.5);
  const double scale = 1.0 / (1.0 + 2 * minus3);
  struct TExpect {
    double Freq, Left, Right;  // gain from the source tone to each output channel
  } expect[] = {{1000, 1, 0}, {1500, 0, 1},      {2000, minus3, minus3},
                {100, 0, 0},  {2500, minus3, 0}, {3000, 0, minus3}};
  const std::vector<double> left = Channel(w, 0), right = Channel(w, 1);
  for (const TExpect& e : expect) {
    SCOPED_TRACE(std::to_string(static_cast<int>(e.Freq)) + " Hz");
    const double outs[] = {Fit(left, e.Freq).Amplitude, Fit(right, e.Freq).Amplitude};
    const double wants[] = {e.Left, e.Right};
    for (int ch = 0; ch < 2; ++ch) {
      if (wants[ch] == 0)
        EXPECT_LE(Db(outs[ch]), -90.0) << "channel " << ch;
      else
        EXPECT_NEAR(Db(outs[ch] / (amplitude * wants[ch] * scale)), 0.0, 0.05) << "channel " << ch;
    }
  }
  // Scaled, not clamped: nothing reaches full scale.
  for (int16_t s : w.Samples) ASSERT_LT(std::abs(static_cast<int>(s)), 32767);
}

}  // namespace
}  // namespace norvane
