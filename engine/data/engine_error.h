// The data engine's own error codes and the texts the component reports
// for them; any other value is a drive's ASC/ASCQ pair.
#pragma once

#include <cstdint>
#include <string>

namespace norvane::data {

enum TEngineErrorCode : uint32_t {
  eeNone = 0,
  eeDataNotPrepared = 1,
  eeOpenFile = 2,    // a source file (or an image file to burn) could not be opened or read
  eeCreateFile = 3,  // the ISO image file could not be created or written
  eeAborted = 4,
  // The disc's last session holds a track of a burn that stopped part-way
  // and was never closed: a session added now could not be found by readers.
  eeIncompleteSession = 5,
};

// Why a source file failed the job although it could be read: its size or
// dates are no longer those it had when the image was laid out, so what
// reaches the disc would mix two versions of it.
inline constexpr const char* kSourceChanged = "changed while it was being written";

// The text of an error code; path is the file concerned (codes 2 and 3),
// empty when none is known.
std::string EngineErrorText(uint32_t code, const std::string& path);

}  // namespace norvane::data
