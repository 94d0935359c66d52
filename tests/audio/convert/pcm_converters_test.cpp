// The PCM converter chain against hand-computed values.
#include "audio/convert/pcm_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace norvane {
namespace {

// Feeds a vector through TPcmMemoryIn (TPcmFloatMemoryIn for 32 bits) in
// pieces of pieceBytes (refilled by OnBufferDone) and pulls everything from
// head in pulls of pullBytes.
class TFeeder {
 public:
  // In binds to Wide_ for 32 bits and to Narrow_ otherwise; both are declared before In, so they
  // are built before the body configures In through the reference.
  TFeeder(std::vector<uint8_t> data, int bits, int channels, int rate, size_t pieceBytes)
      : In(bits == 32 ? static_cast<TPcmMemoryIn&>(Wide_) : Narrow_),
        Data_(std::move(data)),
        Piece_(pieceBytes) {
    In.SetInBitsPerSample(bits);
    In.SetInChannels(channels);
    In.SetInSampleRate(rate);
    // The converters derive their own GlobalSize from this total; the sample converter test
    // expects 12 for 6 input bytes.
    In.SetGlobalSize(static_cast<int64_t>(Data_.size()));
    // Each refill hands the next piece of at most Piece_ bytes; once Pos_ reaches the end, n is 0,
    // which the tests rely on to end the stream.
    In.OnBufferDone = [this](TPcmMemoryIn& sender) {
      const size_t n = std::min(Piece_, Data_.size() - Pos_);
      sender.SetData(Data_.data() + Pos_, static_cast<int32_t>(n));
      Pos_ += n;
    };
    // Starting with zero bytes means every piece, the first included, reaches the input through
    // OnBufferDone.
    In.SetData(Data_.data(), 0);
  }

  // Pulls until GetData returns 0, then flushes; a pull size that does not divide the frame size
  // makes converters split their output across calls.
  std::vector<uint8_t> Run(TPcmCustomInput& head, int pullBytes = 20000) {
    head.Init();
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(static_cast<size_t>(pullBytes));
    while (int n = head.GetData(buf.data(), pullBytes)) out.insert(out.end(), buf.begin(), buf.begin() + n);
    head.Flush();
    return out;
  }

 private:
  TPcmMemoryIn Narrow_;
  TPcmFloatMemoryIn Wide_;

 public:
  TPcmMemoryIn& In;

 private:
  std::vector<uint8_t> Data_;
  size_t Piece_;
  size_t Pos_ = 0;
};

// Copies in host byte order, so the test bytes 0x01, 0x02 read back as 0x0201 only on a
// little-endian host.
std::vector<uint8_t> Bytes16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// A trailing odd byte is dropped by the division by 2.
std::vector<int16_t> Samples16(const std::vector<uint8_t>& b) {
  std::vector<int16_t> s(b.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Every channel of a frame gets the same rounded value.
std::vector<int16_t> Sine(int rate, int channels, double freq, double amplitude, int frames) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate)));
  return s;
}

// From these cases, 4000 and 48000 Hz are accepted but 3999, 48001 and 96000 are not; 24 and 32
// bits and 0, 3 or 6 channels are refused, and each refused value reads back as 16 bits, 1 channel
// or 8000 Hz.
TEST(PcmMemoryIn, OutOfRangeFormatsReadBackAsDefaults) {
  struct TCase {
    int bits, channels, rate;
    int wantBits, wantChannels, wantRate;
  } cases[] = {
      {8, 1, 22050, 8, 1, 22050},  {16, 2, 48000, 16, 2, 48000}, {16, 2, 4000, 16, 2, 4000},
      {24, 6, 96000, 16, 1, 8000}, {32, 0, 3999, 16, 1, 8000},   {16, 3, 48001, 16, 1, 8000},
  };
  for (const auto& c : cases) {
    TPcmMemoryIn in;
    in.SetInBitsPerSample(c.bits);
    in.SetInChannels(c.channels);
    in.SetInSampleRate(c.rate);
    EXPECT_EQ(in.InBitsPerSample(), c.wantBits) << c.bits;
    EXPECT_EQ(in.InChannels(), c.wantChannels) << c.channels;
    EXPECT_EQ(in.InSampleRate(), c.wantRate) << c.rate;
  }
}

TEST(PcmMemoryIn, GivesBufferThenRefillsThenEnds) {
  // Seven bytes in pieces of 3, 3 and 1, pulled 2 at a time, so pulls straddle piece boundaries;
  // after the last byte the input is no longer busy.
  TFeeder feeder({1, 2, 3, 4, 5, 6, 7}, 8, 1, 8000, 3);
  EXPECT_EQ(feeder.Run(feeder.In, 2), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(feeder.In.Busy());
}

// GetData before Init and Init with no input both throw EPcmException with these exact texts.
TEST(PcmErrors, MisuseRaisesTheDocumentedTexts) {
  TPcmMemoryIn in;
  uint8_t buf[4];
  try {
    in.GetData(buf, 4);
    FAIL() << "GetData before Init";
  } catch (const EPcmException& e) {
    EXPECT_STREQ(e.what(), "The Stream is not opened");
  }
  TPcmRateConverter rate;
  try {
    rate.Init();
    FAIL() << "Init without input";
  } catch (const EPcmException& e) {
    EXPECT_STREQ(e.what(), "Input not Assigned");
  }
}

// Worked values: 129 * 256 - 32768 = 256 and 255 * 256 - 32768 = 32512; the six bytes become
// twelve, which is the GlobalSize expected below.
TEST(PcmSampleConverter, EightToSixteenAndBack) {
  // u * 256 - 32768, and (s - 32768) >> 8 as a byte.
  const std::vector<uint8_t> bytes = {0, 1, 127, 128, 129, 255};
  TFeeder up(bytes, 8, 1, 22050, 4);
  TPcmSampleConverter sc;
  sc.SetInput(&up.In);
  // A converter's In* getters report the format it hands downstream, not the one it receives.
  EXPECT_EQ(sc.InBitsPerSample(), 16);
  EXPECT_EQ(sc.GlobalSize(), 12);
  EXPECT_EQ(Samples16(up.Run(sc)), (std::vector<int16_t>{-32768, -32512, -256, 0, 256, 32512}));

  // Downwards, 255 - 32768 = -32513 shifts to -128, giving byte 128, while 256 gives -127, so byte
  // 129; -1 gives -129, so byte 127.
  TFeeder down(Bytes16({-32768, -1, 0, 255, 256, 32767}), 16, 1, 22050, 4);
  // The same converter picks its direction from its new input's bit depth.
  sc.SetInput(&down.In);
  EXPECT_EQ(sc.InBitsPerSample(), 8);
  EXPECT_EQ(down.Run(sc), (std::vector<uint8_t>{0, 127, 128, 128, 129, 255}));
}

TEST(PcmMSConverter, ModesAndStereoToMono) {
  const std::vector<int16_t> mono = {1, -2, 3, 32767};
  struct TCase {
    TPcmMSConverterMode mode;
    std::vector<int16_t> want;
  } cases[] = {
      {TPcmMSConverterMode::msmMonoToBoth, {1, 1, -2, -2, 3, 3, 32767, 32767}},
      {TPcmMSConverterMode::msmMonoToLeft, {1, 0, -2, 0, 3, 0, 32767, 0}},
      {TPcmMSConverterMode::msmMonoToRight, {0, 1, 0, -2, 0, 3, 0, 32767}},
  };
  for (const auto& c : cases) {
    // Pieces of 3 bytes split 16-bit samples across refills.
    TFeeder feeder(Bytes16(mono), 16, 1, 22050, 3);
    TPcmMSConverter ms;
    ms.SetMode(c.mode);
    ms.SetInput(&feeder.In);
    EXPECT_EQ(ms.InChannels(), 2);
    EXPECT_EQ(Samples16(feeder.Run(ms)), c.want);
  }
  // (l + r) / 2 truncated towards zero.
  TFeeder stereo(Bytes16({3, 4, -3, -4, -1, 0, 32767, 32767, -32768, -32768}), 16, 2, 22050, 6);
  TPcmMSConverter ms;
  ms.SetInput(&stereo.In);
  EXPECT_EQ(ms.InChannels(), 1);
  EXPECT_EQ(Samples16(stereo.Run(ms)), (std::vector<int16_t>{3, -3, 0, 32767, -32768}));
}

// With one byte there is no whole sample, so the output is empty; with three bytes one sample
// 0x0201 comes out, duplicated to both channels by the default mode.
TEST(PcmConverters, TrailingHalfSampleIsDropped) {
  // Found by the chain fuzzer: a 16-bit stream ending in a lone byte.
  for (const auto& data : {std::vector<uint8_t>{0x01}, std::vector<uint8_t>{0x01, 0x02, 0x03}}) {
    TFeeder feeder(data, 16, 1, 22050, 1);
    TPcmMSConverter ms;
    ms.SetInput(&feeder.In);
    const auto out = Samples16(feeder.Run(ms));
    EXPECT_EQ(out, data.size() == 1 ? std::vector<int16_t>{} : (std::vector<int16_t>{0x0201, 0x0201}));
  }
}

// 20000 samples are 40000 bytes, more than two blocks, and the 999-byte pieces and 777-byte pulls
// cut samples and frames in half at the edges.
TEST(PcmMSConverter, MonoToBothAcrossManyBlocks) {
  // More than one 16384-byte input block, handed in odd-sized pieces.
  std::vector<int16_t> mono(20000);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<int16_t>(i * 7 - 30000);
  TFeeder feeder(Bytes16(mono), 16, 1, 22050, 999);
  TPcmMSConverter ms;
  ms.SetInput(&feeder.In);
  const auto out = Samples16(feeder.Run(ms, 777));
  ASSERT_EQ(out.size(), mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(out[2 * i], mono[i]) << i;
    ASSERT_EQ(out[2 * i + 1], mono[i]) << i;
  }
}

// Each expected count is inFrames * 44100 / inRate exactly, for example 96000 * 44100 / 48000 =
// 88200.
TEST(PcmRateConverter, OutputFrameCounts) {
  struct TCase {
    int inRate, channels, inFrames;
    size_t wantFrames;
  } cases[] = {
      {48000, 2, 48000, 44100},                            // 44100 output frames per 48000
      {48000, 1, 96000, 88200}, {22050, 2, 22050, 44100},  // twice as many
      {32000, 1, 32000, 44100}, {8000, 2, 8000, 44100},
  };
  for (const auto& c : cases) {
    TFeeder feeder(Bytes16(std::vector<int16_t>(static_cast<size_t>(c.inFrames) * c.channels, 0)), 16,
                   c.channels, c.inRate, 20000);
    TPcmRateConverter rate;
    rate.SetOutSampleRate(44100);
    rate.SetInput(&feeder.In);
    const auto out = feeder.Run(rate);
    EXPECT_EQ(out.size() / (2 * static_cast<size_t>(c.channels)), c.wantFrames)
        << c.inRate << " Hz, " << c.channels << " ch";
    // Silence in gives silence out.
    for (uint8_t b : out) ASSERT_EQ(b, 0) << c.inRate;
  }
}

// Pieces of 333 bytes and pulls of 111 bytes are not multiples of the 4-byte frame, yet the output
// must be identical byte for byte.
TEST(PcmRateConverter, PieceSizesDoNotChangeTheResult) {
  for (int inRate : {48000, 22050}) {
    const auto sine = Bytes16(Sine(inRate, 2, 997.0, 20000.0, 30000));
    TPcmRateConverter a, b;
    a.SetOutSampleRate(44100);
    b.SetOutSampleRate(44100);
    TFeeder whole(sine, 16, 2, inRate, 20000);
    TFeeder bits(sine, 16, 2, inRate, 333);
    a.SetInput(&whole.In);
    b.SetInput(&bits.In);
    EXPECT_EQ(whole.Run(a), bits.Run(b, 111)) << inRate;
  }
  // Float samples of three channels, as the decoder gives deep sources.
  const int frames = 30000;
  // Channel c carries 500 + 700 * c Hz, and i / 3 is the frame index.
  std::vector<float> tones(3 * frames);
  for (size_t i = 0; i < tones.size(); ++i)
    tones[i] = 0.5f * static_cast<float>(
                          std::sin(2 * std::numbers::pi * (500.0 + 700.0 * (i % 3)) * (i / 3) / 96000));
  std::vector<uint8_t> bytes(tones.size() * 4);
  std::memcpy(bytes.data(), tones.data(), bytes.size());
  TPcmRateConverter a, b;
  a.SetOutSampleRate(44100);
  b.SetOutSampleRate(44100);
  TFeeder whole(bytes, 32, 3, 96000, 20000);
  TFeeder bits(bytes, 32, 3, 96000, 333);
  a.SetInput(&whole.In);
  b.SetInput(&bits.In);
  EXPECT_EQ(a.InChannels(), 3);
  const auto out = whole.Run(a);
  // 30000 * 44100 / 96000 = 13781.25 frames, rounded up to 13782, then 3 channels of 2 bytes,
  // giving 82692 bytes; the float input comes out as 16-bit samples.
  EXPECT_EQ(out.size(), (frames * 44100 + 95999) / 96000 * 3 * 2u);
  EXPECT_EQ(out, bits.Run(b, 111));
}

TEST(PcmRateConverter, OvershootIsClampedNotWrapped) {
  // A full-scale square wave rings past 32767 in a low-pass filter; a
  // wrapped value would flip sign in the middle of a positive half.
  std::vector<int16_t> square(48000);
  // A period of 96 samples: 48 at full positive, then 48 at full negative.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 48) % 2 == 0 ? 32767 : -32768;
  for (int inRate : {48000, 22050}) {
    TFeeder feeder(Bytes16(square), 16, 1, inRate, 20000);
    TPcmRateConverter rate;
    rate.SetOutSampleRate(44100);
    rate.SetInput(&feeder.In);
    const auto out = Samples16(feeder.Run(rate));
    int atMax = 0, signFlipsInsideHalves = 0;
    for (size_t i = 1; i + 1 < out.size(); ++i) {
      if (out[i] == 32767) ++atMax;
      // Neighbours strongly positive but this one strongly negative: a wrap.
      if (out[i - 1] > 16000 && out[i + 1] > 16000 && out[i] < -16000) ++signFlipsInsideHalves;
    }
    // Samples sitting at 32767 show that the clamp was reached.
    EXPECT_GT(atMax, 0) << inRate;
    EXPECT_EQ(signFlipsInsideHalves, 0) << inRate;
  }
}

// 192 * 256 - 32768 = 16384.
TEST(PcmChain, Mono8Bit22050ToStereo16Bit44100) {
  // A constant byte 192 is 16384 after the sample converter, and stays
  // there through the resampler.
  const int frames = 22050;
  TFeeder feeder(std::vector<uint8_t>(frames, 192), 8, 1, 22050, 20000);
  TPcmSampleConverter sc;
  TPcmMSConverter ms;
  TPcmRateConverter rate;
  rate.SetOutSampleRate(44100);
  sc.SetInput(&feeder.In);
  ms.SetInput(&sc);
  rate.SetInput(&ms);
  EXPECT_EQ(rate.InBitsPerSample(), 16);
  EXPECT_EQ(rate.InChannels(), 2);
  // The chain's head reports the final 16-bit stereo 44100 Hz format.
  EXPECT_EQ(rate.InSampleRate(), 44100);
  const auto out = Samples16(feeder.Run(rate));
  // 22050 input frames become 44100 stereo frames, that is 88200 samples.
  ASSERT_EQ(out.size(), static_cast<size_t>(2 * 2 * frames));
  // Each channel carries its own dither, one step either way; the filter's
  // ringing at the abrupt start and end of the data has died away within
  // a few milliseconds.
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_NEAR(out[i], out[i + 1], 2) << i;
  // 256 frames are skipped at each end, where the filter rings.
  for (size_t i = 2 * 256; i < out.size() - 2 * 256; ++i) ASSERT_NEAR(out[i], 16384, 1) << i;
}

// SetInput on a running converter ends the old input and starts the new one, and reading continues
// from the new input only.
TEST(PcmChain, InputSwappedWhileBusy) {
  TFeeder first(Bytes16({1, 2, 3, 4}), 16, 1, 22050, 8);
  TFeeder second(Bytes16({9, 9}), 16, 1, 22050, 8);
  TPcmMSConverter ms;
  ms.SetInput(&first.In);
  ms.Init();
  EXPECT_TRUE(first.In.Busy());
  ms.SetInput(&second.In);
  EXPECT_TRUE(second.In.Busy());
  EXPECT_FALSE(first.In.Busy());
  int16_t out[8];
  // Two mono samples of 9 become four stereo samples, 8 bytes, although the buffer holds 16.
  const int n = ms.GetData(out, sizeof out);
  ASSERT_EQ(n, 8);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[3], 9);
  // Flush ends the input that is currently attached.
  ms.Flush();
  EXPECT_FALSE(second.In.Busy());
}

}  // namespace
}  // namespace norvane
