// The check of an image against its own checksum list, on an image made of
// fuzz input: the check must end, read no sector past the image, and count
// its progress to the end it announced. The seeds are hostile images: a list
// naming one file on many lines, names holding terminal control sequences.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/data/disc_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane::data::TCheckSource source;
  source.SessionStart = 0;
  source.DiscBlocks = static_cast<uint32_t>(size / 2048);
  source.Read = [&](uint32_t lba, uint32_t count, uint8_t* dest) {
    if (uint64_t{lba} + count > source.DiscBlocks) std::abort();  // asked past the end it was told
    std::memcpy(dest, data + uint64_t{lba} * 2048, size_t{count} * 2048);
    return true;
  };
  norvane::data::TCheckProgress progress;
  const norvane::data::TCheckResult r = norvane::data::CheckAgainstList(source, progress, nullptr);
  if ((r.Outcome == norvane::data::TCheckOutcome::coPassed ||
       r.Outcome == norvane::data::TCheckOutcome::coFailed) &&
      progress.BlocksDone.load() != progress.BlocksTotal.load())
    std::abort();
  return 0;
}
