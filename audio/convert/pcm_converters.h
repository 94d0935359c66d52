// A small pull-model chain of PCM stages. Each stage reads from the stage
// set as its Input and gives converted bytes to whoever reads from it:
//
//   TPcmMemoryIn -> TPcmSampleConverter -> TPcmMSConverter -> TPcmRateConverter
//   TPcmFloatMemoryIn -> TPcmRateConverter -> TPcmMSConverter (mono sources)
//
// The decoder fills TPcmMemoryIn from its OnBufferDone event; the WAVE writer
// pulls 44100 Hz, 16-bit, stereo PCM from the last stage. Samples are
// little-endian, interleaved; 8-bit samples are unsigned, 16-bit signed.
//
// Misuse (no input, GetData before Init) raises EPcmException; the decoder
// layer above catches it, so no exception leaves this library.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/convert/polyphase.h"

namespace norvane {

class EPcmException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kPcmInputNotAssigned = "Input not Assigned";
inline constexpr const char* kPcmStreamNotOpened = "The Stream is not opened";
inline constexpr const char* kPcmComponentBusy = "The component is busy";

class TPcmCustomInput {
 public:
  virtual ~TPcmCustomInput() = default;

  // Format of the data this stage gives.
  virtual int InBitsPerSample() const = 0;
  virtual int InChannels() const = 0;
  virtual int InSampleRate() const = 0;
  // Expected total bytes, -1 when unknown. Kept 64-bit (with Position) so
  // that long sources cannot overflow the counts.
  virtual int64_t GlobalSize() const = 0;

  int64_t Position() const { return Position_; }
  bool Busy() const { return Busy_; }

  // Prepares the stage (its input first); position 0, busy.
  virtual void Init() = 0;
  // Gives up to size bytes into buffer; 0 means the end of the data.
  virtual int GetData(void* buffer, int size) = 0;
  // Ends the stage (its input first) and frees its buffers.
  virtual void Flush() = 0;

 protected:
  int64_t Position_ = 0;
  bool Busy_ = false;
};

// The chain's source: a caller-owned memory buffer refilled by OnBufferDone.
class TPcmMemoryIn : public TPcmCustomInput {
 public:
  // 8 or 16; any other value reads back as 16.
  void SetInBitsPerSample(int bits) { Bits_ = bits; }
  // 1 or 2; any other value reads back as 1.
  void SetInChannels(int channels) { Channels_ = channels; }
  // 4000..48000; any other value reads back as 8000.
  void SetInSampleRate(int rate) { Rate_ = rate; }
  void SetGlobalSize(int64_t size) { GlobalSize_ = size; }

  int InBitsPerSample() const override { return Bits_ == 8 ? 8 : 16; }
  int InChannels() const override { return Channels_ == 2 ? 2 : 1; }
  int InSampleRate() const override { return Rate_ >= 4000 && Rate_ <= 48000 ? Rate_ : 8000; }
  int64_t GlobalSize() const override { return GlobalSize_; }

  // The buffer to give from and the bytes it holds; the handler of
  // OnBufferDone calls this to refill (size 0 ends the data).
  void SetData(const void* data, int32_t size) {
    Data_ = static_cast<const uint8_t*>(data);
    DataSize_ = size < 0 ? 0 : size;
  }
  const void* Data() const { return Data_; }
  int32_t DataSize() const { return DataSize_; }

  // Raised whenever every byte of the buffer has been given.
  std::function<void(TPcmMemoryIn& sender)> OnBufferDone;

  void Init() override;
  int GetData(void* buffer, int size) override;
  void Flush() override;

 protected:
  int Bits_ = 16;
  int Channels_ = 2;
  int Rate_ = 44100;

 private:
  int64_t GlobalSize_ = -1;
  const uint8_t* Data_ = nullptr;
  int32_t DataSize_ = 0;
  int32_t End_ = 0;
  int32_t ReadPos_ = 0;
};

// The chain's source for samples the 16-bit stages would cut short:
// interleaved 32-bit float (full scale +-1.0) of any rate and channel count,
// as the decoder gives deep, resampled or multichannel sources. Only
// TPcmRateConverter reads it.
class TPcmFloatMemoryIn : public TPcmMemoryIn {
 public:
  int InBitsPerSample() const override { return 32; }
  int InChannels() const override { return Channels_ >= 1 ? Channels_ : 1; }
  int InSampleRate() const override { return Rate_ > 0 ? Rate_ : 8000; }
};

// Shared pattern of the converters: an input block is read until full or
// until the input ends, converted as a whole, and served from an output
// buffer.
class TPcmCustomConverter : public TPcmCustomInput {
 public:
  TPcmCustomInput* Input() const { return Input_; }
  // While busy the new input is initialised, swapped in, and the old one
  // flushed, so the chain can be re-wired while data flows.
  void SetInput(TPcmCustomInput* input);

  void Init() override;
  int GetData(void* buffer, int size) override;
  void Flush() override;

 protected:
  TPcmCustomInput& RequireInput() const;
  // Bytes per input block for the current input format.
  virtual int InputBlockSize() const = 0;
  // Converts InBlock_[0..inBytes) into OutBuf_, returns the bytes produced.
  virtual int ConvertBlock(int inBytes) = 0;
  // Once the input has ended: what the stage still holds, into OutBuf_,
  // until it gives 0.
  virtual int Drain() { return 0; }
  // Called at the end of Init once the input is ready.
  virtual void Prepare() {}
  virtual void Release() {}

  std::vector<uint8_t> InBlock_;
  std::vector<uint8_t> OutBuf_;

 private:
  TPcmCustomInput* Input_ = nullptr;
  int OutLen_ = 0;
  int OutPos_ = 0;
  bool InputEnded_ = false;
  bool Drained_ = false;
};

// 8-bit unsigned <-> 16-bit signed.
class TPcmSampleConverter : public TPcmCustomConverter {
 public:
  int InBitsPerSample() const override { return RequireInput().InBitsPerSample() == 8 ? 16 : 8; }
  int InChannels() const override { return RequireInput().InChannels(); }
  int InSampleRate() const override { return RequireInput().InSampleRate(); }
  int64_t GlobalSize() const override;

 protected:
  int InputBlockSize() const override;
  int ConvertBlock(int inBytes) override;
};

enum class TPcmMSConverterMode { msmMonoToBoth, msmMonoToLeft, msmMonoToRight };

// Mono <-> stereo on 16-bit samples.
class TPcmMSConverter : public TPcmCustomConverter {
 public:
  TPcmMSConverterMode Mode() const { return Mode_; }
  void SetMode(TPcmMSConverterMode mode) { Mode_ = mode; }

  int InBitsPerSample() const override { return 16; }
  int InChannels() const override { return RequireInput().InChannels() == 2 ? 1 : 2; }
  int InSampleRate() const override { return RequireInput().InSampleRate(); }
  int64_t GlobalSize() const override;

 protected:
  int InputBlockSize() const override;
  int ConvertBlock(int inBytes) override;

 private:
  TPcmMSConverterMode Mode_ = TPcmMSConverterMode::msmMonoToBoth;
};

// Resampler: a polyphase filter at the exact phase of every output sample
// (TPolyphaseResampler: flat to 18 kHz, nothing folded back, no shift in
// time, the end of the input all given out), and the cut to 16 bits with
// TPDF dither.
//
// Its input gives 16-bit samples, or 32-bit float samples (a
// TPcmFloatMemoryIn) of any channel count; it gives 16-bit samples at
// OutSampleRate with the input's channels. Float input at the output rate is
// only cut to 16 bits; 16-bit input at the output rate passes unchanged.
// Digital silence (exact zeros) stays silent rather than turning into dither
// noise.
class TPcmRateConverter : public TPcmCustomConverter {
 public:
  int OutSampleRate() const { return OutSampleRate_; }
  // Values <= 0 are ignored.
  void SetOutSampleRate(int rate) {
    if (rate > 0) OutSampleRate_ = rate;
  }

  int InBitsPerSample() const override { return 16; }
  int InChannels() const override { return RequireInput().InChannels(); }
  int InSampleRate() const override { return OutSampleRate_; }
  int64_t GlobalSize() const override { return GlobalSize_; }

 protected:
  int InputBlockSize() const override { return InBlockSize_; }
  int ConvertBlock(int inBytes) override;
  int Drain() override;
  void Prepare() override;
  void Release() override;

 private:
  // Cuts float samples into OutBuf_; returns the bytes made.
  int Quantise(const float* in, size_t samples);

  int OutSampleRate_ = 22050;
  int64_t GlobalSize_ = -1;
  int InBlockSize_ = 32768;
  int Channels_ = 2;
  bool FloatIn_ = false;
  bool SameRate_ = false;
  bool Finished_ = false;
  TPolyphaseResampler Resampler_;
  std::vector<float> Resampled_;
  // The dither's generators, one per lane.
  uint32_t Random_[8] = {};
};

}  // namespace norvane
