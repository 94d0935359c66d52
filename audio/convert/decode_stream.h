// The decoder layer: a decode-only stream on one audio file, over FFmpeg.
//
// It reports the source's own sample rate, channel count and sample size and
// hands out interleaved PCM in pieces: unsigned 8-bit when the source is
// 8-bit, signed 16-bit otherwise. Float, 24/32-bit and planar sources are
// unpacked to interleaved 16-bit here (libswresample with equal rates and
// layouts, so only the sample format changes); rate and channel changes are
// the PCM converters' work.
//
// With SetDeepOutput, a source that the 16-bit stages would spoil (more than
// 16 bits, a rate other than 44100 Hz, more than two channels) is handed out
// as interleaved 32-bit float instead, and one of more than two channels is
// down-mixed to stereo on the way: centre and surrounds at -3 dB, LFE
// dropped, the whole scaled down when a sum could pass full scale. The one exception is a stream that changes
// its rate or channel count part-way (MPEG audio joined from two encodings, a chained Ogg): the later parts
// are resampled here to the format the stream opened with, so the chain sees one format and no audio is lost.
//
// Only local files are opened, and only through the demuxers of the audio
// formats the program lists: a playlist-like container renamed to ".mp3"
// cannot make FFmpeg fetch other files or URLs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class TDecodeStream {
 public:
  // Bytes asked for in one piece by the WAVE conversion.
  static constexpr int kPieceSize = 20000;

  TDecodeStream();
  ~TDecodeStream();
  TDecodeStream(const TDecodeStream&) = delete;
  TDecodeStream& operator=(const TDecodeStream&) = delete;

  // Whether the next Open may hand out deep samples as float (see above).
  void SetDeepOutput(bool deep) { DeepAllowed_ = deep; }

  // Opens the file's best audio stream. False when it cannot be decoded; the
  // reason is then in Error().
  [[nodiscard]] bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;

  int SampleRate() const { return SampleRate_; }
  // Channels handed out: the source's, or 2 when it is down-mixed.
  int Channels() const { return OutChannels_; }
  int SourceChannels() const { return Channels_; }
  // 8 or 16; 32 for float samples.
  int BitsPerSample() const { return Bits_; }
  bool FloatSamples() const { return Bits_ == 32; }
  // Expected bytes of decoded PCM, from the container's duration; -1 when the
  // container does not say.
  int64_t Length() const { return Length_; }
  // Bytes handed out so far.
  int64_t Position() const { return Position_; }
  // True while data remains to be given.
  bool IsActive() const;
  // Up to size bytes of interleaved PCM; 0 once the stream has ended.
  int GetData(void* buffer, int size);

  const std::string& Error() const { return Error_; }
  // Frames that could not be turned into the stream's opening format; a
  // conversion that met any must not pass for complete.
  int64_t SkippedFrames() const { return Skipped_; }
  // Parts of the stream in another rate or channel count than the opening
  // one, resampled to it.
  int FormatChanges() const { return FormatChanges_; }

 private:
  struct TState;
  bool DecodeMore();
  bool TakeFrame();
  // Appends a frame of another rate or channel count, resampled.
  bool Resample();
  // Appends what the resampler of such a part still holds, and ends it.
  void FlushChange();
  // Sets what is handed out for a source whose first frame has this format.
  void ChooseOutput(TState& s, int sampleFormat);
  // Sets the options of a converter to the output format before it starts.
  bool StartConverter(void* swr);

  std::unique_ptr<TState> S_;
  int SampleRate_ = 0;
  int Channels_ = 0;
  int OutChannels_ = 0;
  int Bits_ = 16;
  bool DeepAllowed_ = false;
  int64_t Length_ = -1;
  int64_t Position_ = 0;
  int64_t Skipped_ = 0;
  int FormatChanges_ = 0;
  bool Ended_ = true;
  bool Priming_ = false;  // the next frame sets the opening format
  std::vector<uint8_t> Pending_;
  size_t PendingPos_ = 0;
  std::string Error_;
};

}  // namespace norvane
