// Sample-rate conversion by a polyphase windowed-sinc filter evaluated at the
// exact phase of every output sample.
//
// Output frame n stands at input time n * inRate / outRate (counted in whole
// input frames and a remainder, so the position never drifts); its value is
// the filter centred there, so nothing is shifted in time: the first output
// frame is the first input instant. For a ratio of small whole numbers
// (every usual rate to 44100 Hz) each phase has its own row of taps; for an
// odd ratio the taps are interpolated between 4096 rows.
//
// The filter (Kaiser window, 100 dB) keeps the band flat and stops what
// would fold back or image (edges in polyphase.cpp); its length grows with
// the input rate so that the transition keeps its width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace norvane {

class TPolyphaseResampler {
 public:
  // Taps per output sample for this pair of rates (a multiple of 8).
  static int TapsFor(int inRate, int outRate);

  void Start(int inRate, int outRate, int channels);
  // The kernel without AVX2 and FMA, as machines without them run it; the
  // faster one is taken where the processor has them, unless this is set.
  void UsePortableKernel(bool portable) { Portable_ = portable; }
  int Channels() const { return Channels_; }
  // Takes frames of interleaved input (full scale +-1.0) and appends the
  // output frames they complete to out, interleaved.
  void Push(const float* in, size_t frames, std::vector<float>& out);
  // Takes 16-bit input instead.
  void Push(const int16_t* in, size_t frames, std::vector<float>& out);
  // The input has ended: appends the output frames still due, up to the
  // last input instant.
  void Finish(std::vector<float>& out);

  // What Push and Finish share with the filter kernel.
  struct TState {
    int Taps = 0;
    int64_t Up = 1, Down = 1;  // outRate / inRate in lowest terms
    int Rows = 0;              // rows of taps (Up, or 4096 + 1 when interpolated)
    bool Interpolated = false;
    // Rows * Taps, shared by every resampler of the same ratio.
    std::shared_ptr<const std::vector<float>> Table;
    std::vector<float> Row;    // an interpolated row
    // Input samples from frame Base on, one plane per channel.
    std::vector<std::vector<float>> Planes;
    int64_t Base = 0;
    // The next output frame: its input frame and remainder (of Up).
    int64_t Pos = 0, Phase = 0;
    int64_t OutFrames = 0, InFrames = 0;
  };

 private:
  void Append(size_t frames);
  void Run(std::vector<float>& out, int64_t limitFrames);

  int Channels_ = 0;
  bool Portable_ = false;
  TState S_;
};

}  // namespace norvane
