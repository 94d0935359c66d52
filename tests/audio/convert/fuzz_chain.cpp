// Arbitrary formats and PCM through the converter chain as the decoder
// builds it: the first bytes pick the input format (16-bit stages or float
// into the resampler) and piece size, the rest is the PCM. Checks memory safety and that the output
// is whole frames of about the expected length.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/convert/pcm_converters.h"

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static const int kRates[] = {4000, 8000, 11025, 16000, 22050, 32000, 37800, 44100, 47999, 48000, 96000, 7};
  const int bits = data[0] & 1 ? 8 : 16;
  const int channels = data[0] & 2 ? 2 : 1;
  const int rate = kRates[data[1] % 12];
  const bool deep = data[2] & 1;
  const size_t piece = 1 + (static_cast<size_t>(data[3]) << 8 | data[4]) % 20000;
  const uint8_t* pcm = data + 5;
  const size_t pcmSize = size - 5;

  TPcmMemoryIn narrow;
  TPcmFloatMemoryIn wide;
  TPcmMemoryIn& in = deep ? wide : narrow;
  TPcmSampleConverter sc;
  TPcmMSConverter ms;
  TPcmRateConverter rc;
  in.SetInBitsPerSample(bits);
  in.SetInChannels(channels);
  in.SetInSampleRate(rate);
  size_t pos = 0;
  in.OnBufferDone = [&](TPcmMemoryIn& sender) {
    const size_t n = pcmSize - pos < piece ? pcmSize - pos : piece;
    sender.SetData(pcm + pos, static_cast<int32_t>(n));
    pos += n;
  };
  in.SetData(pcm, 0);
  TPcmCustomInput* head = &in;
  if (deep) {
    rc.SetOutSampleRate(44100);
    rc.SetInput(head);
    head = &rc;
    if (in.InChannels() == 1) {
      ms.SetInput(head);
      head = &ms;
    }
  } else {
    if (in.InBitsPerSample() == 8) {
      sc.SetInput(head);
      head = &sc;
    }
    if (in.InChannels() != 2) {
      ms.SetInput(head);
      head = &ms;
    }
    if (in.InSampleRate() != 44100) {
      rc.SetOutSampleRate(44100);
      rc.SetInput(head);
      head = &rc;
    }
  }
  head->Init();
  std::vector<uint8_t> buf(20000);
  uint64_t total = 0;
  while (int n = head->GetData(buf.data(), static_cast<int>(buf.size()))) total += static_cast<uint64_t>(n);
  head->Flush();
  const uint64_t inFrames = pcmSize / static_cast<size_t>(in.InChannels() * in.InBitsPerSample() / 8);
  const uint64_t bound = (inFrames * 44100) / static_cast<uint64_t>(in.InSampleRate()) + 2;
  if (head != &in && total > bound * 4) std::abort();
  if (head == &rc && total % 4 != 0) std::abort();
  return 0;
}
