// The System Use reader on fuzz input. Random bytes rarely spell an entry,
// so the input is walked as entries whose signatures are picked from the
// ones the reader knows (and some it does not), keeping the input's own
// lengths and contents: lengths that lie, continuations that loop or run
// past their block. The input is also the disc the continuations read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/data/susp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kSignatures[] = {"NM", "PX", "TF", "SL", "CE", "CL", "PL",
                                            "RE", "SP", "ER", "ST", "ZF", "AA", "\0\0"};
  constexpr size_t kCount = sizeof kSignatures / sizeof kSignatures[0];
  std::vector<uint8_t> disc(data, data + size);
  for (size_t pos = 0; pos + 4 <= disc.size();) {
    const char* sig = kSignatures[disc[pos] % kCount];
    disc[pos] = static_cast<uint8_t>(sig[0]);
    disc[pos + 1] = static_cast<uint8_t>(sig[1]);
    pos += disc[pos + 2] >= 4 ? disc[pos + 2] : 4;
  }
  const size_t areaSize = size > 0 ? data[size - 1] * 8 % (disc.size() + 1) : 0;
  const norvane::data::TBlockRead read = [&disc](uint32_t lba, uint8_t* dest) {
    std::memset(dest, 0, 2048);
    const size_t at = size_t{lba % 4} * 2048;
    if (at < disc.size()) std::memcpy(dest, disc.data() + at, std::min<size_t>(2048, disc.size() - at));
    return lba % 5 != 4;  // now and then a block that cannot be read
  };
  // The area is copied so that a read past its end meets the end of its own
  // allocation (caught by the sanitizer in fuzz builds).
  std::vector<uint8_t> area(disc.begin(), disc.begin() + static_cast<long>(areaSize));
  norvane::data::TSystemUse out;
  norvane::data::ParseSystemUse(area.data(), area.size(), read, 0xFFFFFFFFu, out);
  if (out.Name.size() > norvane::data::kMaxPosixName || out.LinkTarget.size() > norvane::data::kMaxLinkTarget)
    __builtin_trap();
  if (out.HasName && out.Name.empty()) __builtin_trap();
  (void)norvane::data::RockRidgeOffset(area.data(), area.size());
  return 0;
}
