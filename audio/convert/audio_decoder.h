// Audio files to CD WAVE: durations for the compilation, and the conversion
// of one source into a 44100 Hz, 16-bit, stereo WAVE file in the temporary
// WAV folder.
//
// ConvertFile is a resumable step: it settles the file at once (used as it
// is, or refused with a reason) or prepares the decoder, the converter chain
// and the output file; the caller then calls ConvertStep until it returns
// false, keeping its window alive and reading its cancel request between
// steps. Each step moves one 20000-byte piece through the chain, so memory
// use does not grow with the file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "audio/convert/decode_stream.h"
#include "audio/convert/pcm_converters.h"

namespace norvane {

enum class TConvertOutcome {
  coUsedAsIs,        // already CD WAVE: the source itself is burned
  coConverted,       // WaveFile holds the converted audio
  coNotConvertible,  // nothing to burn; Reason says why
  coCancelled,       // stopped by Cancel; WaveFile holds what was written
};

struct TConvertResult {
  std::string Source;
  TConvertOutcome Outcome = TConvertOutcome::coNotConvertible;
  // The file to burn: the source when used as is, else the temporary file.
  std::string WaveFile;
  // For the log when the file is not convertible.
  std::string Reason;
  // Audio bytes written after the header.
  int64_t DataBytes = 0;

  bool Burnable() const {
    return Outcome == TConvertOutcome::coUsedAsIs || Outcome == TConvertOutcome::coConverted;
  }
};

// What a source will give before it is converted: whether it can be burnt
// at all and, if so, about how long it is.
struct TAudioProbe {
  bool Burnable = false;
  bool UsedAsIs = false;
  // CD sectors (1/75 s) of audio: exact for a file used as is, from the
  // container's duration otherwise (rounded down).
  int64_t Sectors = 0;
  std::string Reason;  // why it cannot be burnt
};

class TAudioDecoder {
 public:
  TAudioDecoder();
  ~TAudioDecoder();
  TAudioDecoder(const TAudioDecoder&) = delete;
  TAudioDecoder& operator=(const TAudioDecoder&) = delete;

  // Folder of the temporary WAVE files.
  void SetTempWavFolder(const std::string& folder) { TempWavFolder_ = folder; }
  const std::string& TempWavFolder() const { return TempWavFolder_; }
  // Starts a new job: temporary names given before may be given again.
  void ResetTempNames() { UsedNames_.clear(); }

  // Duration in seconds of an audio file; -1.0 for anything that is not a
  // decodable audio file, with the reason in *reason when asked for.
  static double GetAudioDuration(const std::string& path, std::string* reason = nullptr);
  // Settles what ConvertFile settles before decoding (a missing or short
  // file, a ".CDA" track, a stream that cannot be decoded or has an
  // unusable rate) without decoding or writing anything.
  // A file that passes can still fail while it is decoded.
  static TAudioProbe Probe(const std::string& path);
  // One of the sixteen audio extensions (".CDA" included), in any case.
  static bool IsAudioExtension(const std::string& path);
  // Track number of an audio CD track file: the two characters at positions
  // 6 and 7 of its name (Track05.cda gives 5); -1 when they are no number.
  static int CdaTrackNumber(const std::string& path);

  // Starts converting one source. True when ConvertStep must follow; false
  // when the file is already settled, and Result() tells how.
  bool ConvertFile(const std::string& path);
  // Moves one piece through the chain into the file. False once the file is
  // finished (the result is then in Result() and OnConversionStepDone ran).
  bool ConvertStep();
  bool Converting() const { return Converting_; }
  // ConvertFile and every step, for callers without a window.
  TConvertResult ConvertFileNow(const std::string& path);

  // Share of the current source decoded so far, 0..1.
  double FileProgress() const;
  // Read at the next refill: the chain ends, the file is finished with what
  // was written, and the result is coCancelled.
  void Cancel() { Cancel_ = true; }
  void ClearCancel() { Cancel_ = false; }
  bool CancelRequested() const { return Cancel_; }

  const TConvertResult& Result() const { return Result_; }
  // Raised when a source is settled, whatever the outcome.
  std::function<void(const TConvertResult&)> OnConversionStepDone;

  // The chain's converters, set up once: 44100 Hz; mono to both channels.
  TPcmRateConverter& RateConverter() { return RateConverter_; }
  TPcmMSConverter& MSConverter() { return MSConverter_; }

 private:
  void MemoryInBufferDone(TPcmMemoryIn& sender);
  std::string TempWaveName(const std::string& source);
  // Why an opened stream cannot go through the converter chain; empty when
  // it can.
  static std::string StreamProblem(const TDecodeStream& stream);
  // The as-is test on the first 44 bytes: 1 used as is, 0 decode it, -1
  // refused with *reason.
  static int AsIsTest(const std::string& path, std::string* reason);
  void Settle(TConvertOutcome outcome, std::string reason);
  bool WriteOut(const void* data, size_t size);

  TPcmMemoryIn MemoryIn_;
  // The input of sources decoded to float, and whichever input is in use.
  TPcmFloatMemoryIn FloatIn_;
  TPcmMemoryIn* Source_ = &MemoryIn_;
  TPcmSampleConverter SampleConverter_;
  TPcmMSConverter MSConverter_;
  TPcmRateConverter RateConverter_;
  TPcmCustomInput* Head_ = nullptr;

  TDecodeStream Stream_;
  // First half: decoded piece; second half: converted piece.
  std::array<uint8_t, 2 * TDecodeStream::kPieceSize> Work_{};
  std::FILE* Out_ = nullptr;
  std::string TempWavFolder_;
  std::set<std::string> UsedNames_;
  TConvertResult Result_;
  bool Converting_ = false;
  bool Cancel_ = false;
  bool Cancelled_ = false;
};

}  // namespace norvane
