/*
 * Maps an engine error code to the message reported for it: each named code has a fixed text, and
 * codes 2 and 3 add the file path when one is known.
 */
#include "engine/data/engine_error.h"

namespace norvane::data {

std::string EngineErrorText(uint32_t code, const std::string& path) {
  switch (code) {
    case eeNone:
      return "Unknown/No Error!";
    case eeDataNotPrepared:
      return "Data not prepared ";
    case eeOpenFile:
      // A known path is wrapped in backslashes, e.g. code 2 with path "a.iso" gives "Error opening
      // file \a.iso\"; an empty path drops them and the trailing space.
      return path.empty() ? "Error opening file" : "Error opening file \\" + path + "\\";
    case eeCreateFile:
      return path.empty() ? "Error creating file" : "Error creating file \\" + path + "\\";
    case eeAborted:
      return "Aborted by user";
    case eeIncompleteSession:
      return "The last session on this disc was left incomplete by a burn that stopped part-way: a new "
             "session on it could not be read";
    case eeDriveGone:
      return "the drive is no longer connected";
    case eeTimedOut:
      return "the drive did not answer in time (command time-out)";
    case eeNoTestWrite:
      return "A test write is not possible on this kind of disc (only CD-R, CD-RW and DVD-R have one): the "
             "drive would burn it for real, so nothing was written";
    case eeTestWriteRefused:
      return "The drive did not accept a test write on this disc: it would burn it for real, so nothing was "
             "written";
    case eeSessionNotClosed:
      return "The drive did not close the session: the disc shows it still open";
    case eeStillBusy:
      return "the drive was still busy formatting, erasing or closing the disc after the longest time that "
             "takes (time-out)";
    case eeNoRoom:
      return "The image does not fit the free space on the disc: nothing was written";
    // Any other value is printed in decimal, so code 1026 gives "Hardware Error 1026".
    default:
      return "Hardware Error " + std::to_string(code);
  }
}

}  // namespace norvane::data
