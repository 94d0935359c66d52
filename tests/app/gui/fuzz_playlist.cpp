// Playlists are outside data: any bytes, read as M3U and as ASX.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/compilation/command_handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = "/tmp/nvx-fuzz-playlist-" + std::to_string(::getpid());
  for (const char* ext : {".m3u", ".asx"}) {
    const std::string path = base + ext;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      if (size > 0) std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    for (const auto& entry : norvane::ReadPlaylist(path))
      if (entry.empty()) __builtin_trap();  // every entry is a full path
    std::remove(path.c_str());
  }
  return 0;
}
