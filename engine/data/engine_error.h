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
  // The drive vanished during the job (unplugged, powered off, its bridge reset).
  eeDriveGone = 6,
  // A command ran out of time: the drive was reset, its sense is not this command's.
  eeTimedOut = 7,
  // A test write was asked for on a medium that has none: the drive would burn for real.
  eeNoTestWrite = 8,
  // The drive did not keep the test-write setting: it would burn for real.
  eeTestWriteRefused = 9,
  // The session close ended without an error, yet the disc shows it still open.
  eeSessionNotClosed = 10,
  // The image does not fit the free space of the disc.
  eeNoRoom = 11,
  // The drive still reported its long operation (format, erase, close) in
  // progress after the longest time that may take.
  eeStillBusy = 12,
};

// Why a source file failed the job although it could be read: its size or
// dates are no longer those it had when the image was laid out, so what
// reaches the disc would mix two versions of it.
inline constexpr const char* kSourceChanged = "changed while it was being written";

// The text of an error code; path is the file concerned (codes 2 and 3),
// empty when none is known.
std::string EngineErrorText(uint32_t code, const std::string& path);

}  // namespace norvane::data
