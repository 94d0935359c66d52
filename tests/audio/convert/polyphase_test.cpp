// The polyphase resampler's two kernels: machines without AVX2 and FMA run
// the portable one, which this machine would otherwise never exercise.
#include "audio/convert/polyphase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace norvane {
namespace {

std::vector<float> Resample(int inRate, int channels, const std::vector<float>& in, bool portable) {
  TPolyphaseResampler r;
  r.UsePortableKernel(portable);
  r.Start(inRate, 44100, channels);
  std::vector<float> out;
  const size_t frames = in.size() / static_cast<size_t>(channels);
  // Odd pieces, so that outputs straddle the pushes.
  for (size_t at = 0; at < frames; at += 777)
    r.Push(in.data() + at * static_cast<size_t>(channels), std::min<size_t>(777, frames - at), out);
  r.Finish(out);
  return out;
}

TEST(PolyphaseResampler, PortableAndVectorKernelsAgree) {
  struct TCase {
    int Rate, Channels;
  } cases[] = {{48000, 2}, {22050, 1}, {96000, 3}, {8000, 2}, {44056, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rate) + " Hz, " + std::to_string(c.Channels) + " channels");
    const size_t frames = 5000;
    std::vector<float> in(frames * static_cast<size_t>(c.Channels));
    for (size_t i = 0; i < in.size(); ++i) {
      const double t = static_cast<double>(i / static_cast<size_t>(c.Channels)) / c.Rate;
      const double f = 300.0 + 1700.0 * static_cast<double>(i % static_cast<size_t>(c.Channels));
      in[i] = static_cast<float>(0.7 * std::sin(2 * std::numbers::pi * f * t));
    }
    const std::vector<float> vector = Resample(c.Rate, c.Channels, in, false);
    const std::vector<float> portable = Resample(c.Rate, c.Channels, in, true);
    // One output frame per output instant up to the last input instant.
    const size_t want = (frames * 44100 + static_cast<size_t>(c.Rate) - 1) / static_cast<size_t>(c.Rate);
    ASSERT_EQ(vector.size(), want * static_cast<size_t>(c.Channels));
    ASSERT_EQ(portable.size(), vector.size());
    for (size_t i = 0; i < vector.size(); ++i) ASSERT_NEAR(portable[i], vector[i], 1e-5) << i;
    // The tones came through at their level, away from the ringing of their
    // abrupt start and end.
    double peak = 0;
    for (size_t i = vector.size() / 4; i < vector.size() * 3 / 4; ++i)
      peak = std::max(peak, std::abs(static_cast<double>(vector[i])));
    EXPECT_NEAR(peak, 0.7, 0.01);
  }
}

}  // namespace
}  // namespace norvane
