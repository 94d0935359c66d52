// Windows-style file attributes synthesized from stat(), because the data
// engine's rules (the hidden flag on disc, the directory bit) are written
// in terms of them.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace norvane::platform {

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;

// Directory 0x10; read-only 0x01 when the owner cannot write; archive 0x20 on
// everything that is not a directory; normal 0x80 only when no other bit is
// set. A visible file never gets an empty set: the ISO writer marks a file
// whose set is empty (or only hidden) as hidden on disc. Hidden (0x02) is
// never synthesized: it comes only from an explicit choice of the user.
uint32_t SynthesizeAttributes(const struct stat& st);

}  // namespace norvane::platform
