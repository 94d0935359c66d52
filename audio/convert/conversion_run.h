// One audio job's conversion: every source in order through TAudioDecoder,
// collecting the files to burn. The caller drives it with Step (one piece of
// one file per call) so that its window and cancel request stay live, and
// logs each settled source from OnFileDone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audio/convert/audio_decoder.h"

namespace norvane {

class TConversionRun {
 public:
  TConversionRun(TAudioDecoder& decoder, std::vector<std::string> sources);

  // Does one piece of work; false once every source is settled or the run
  // was cancelled.
  bool Step();
  // Ends the run at the decoder's next refill; no further source starts.
  void Cancel();
  bool Cancelled() const { return Cancelled_; }
  bool Done() const { return Index_ >= Sources_.size() || Cancelled_; }

  const std::vector<std::string>& Sources() const { return Sources_; }
  // Index of the source being converted.
  size_t Index() const { return Index_; }
  // The WAVE files to burn, in source order: sources used as is and
  // converted files; sources that could not be converted are left out.
  const std::vector<std::string>& BurnList() const { return BurnList_; }
  const std::vector<TConvertResult>& Results() const { return Results_; }
  // Progress over the whole run in percent of one source: index * 100 plus
  // the share of the current source.
  double Progress() const;

  std::function<void(const TConvertResult&)> OnFileDone;

 private:
  void Record(const TConvertResult& result);

  TAudioDecoder& Decoder_;
  std::vector<std::string> Sources_;
  std::vector<std::string> BurnList_;
  std::vector<TConvertResult> Results_;
  size_t Index_ = 0;
  bool Started_ = false;
  bool Cancelled_ = false;
};

}  // namespace norvane
