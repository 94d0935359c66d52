/*
 * Writes a plain-text command log, one line per command, and builds each line from a command
 * block: time stamp, name, header bytes, CDB, up to 100 data bytes and two sense bytes. Write and
 * EndLine do nothing while no file is open.
 */
#include "engine/drive/command_log.h"

#include <algorithm>
#include <cinttypes>

namespace norvane {

bool TCommandLog::Open(const std::string& path) {
  // Closing first lets Open replace a log that is already open.
  Close();
  File_ = std::fopen(path.c_str(), "wb");
  if (!File_) return false;
  Path_ = path;
  WriteLine("GetVORAVersion");
  return true;
}

void TCommandLog::Close() {
  if (File_) std::fclose(File_);
  File_ = nullptr;
  Path_.clear();
}

void TCommandLog::Write(std::string_view piece) {
  if (File_) std::fwrite(piece.data(), 1, piece.size(), File_);
}

void TCommandLog::EndLine() {
  if (!File_) return;
  std::fwrite("\r\n", 1, 2, File_);
  std::fflush(File_);
}

std::string FormatCommandLine(const TCommandBlock& block, const std::string& name, TLogTime time,
                              bool passThrough, int lastOSError) {
  // The fields follow Format("%0.2d:%0.2d:%0.3d %s (%0.2x) {%0.2x:%0.2x} - %0.1x:%0.1x:%0.1x <%0.2x>
  // [%0.5x] "), whose hexadecimal digits are upper case; printf's precision
  // gives the same zero padding without the '0' flag that it would ignore.
  std::string line;
  char piece[160];
  const auto address = reinterpret_cast<uintptr_t>(block.DataBuffer);
  // A data buffer that is not on a 4-byte boundary adds a prefix with its address in decimal.
  if (address % 4 != 0) {
    std::snprintf(piece, sizeof piece, "- NAL -> %" PRIuPTR " ", address);
    line += piece;
  }
  std::snprintf(piece, sizeof piece, "%.2d:%.2d:%.3d ", time.Minute, time.Second, time.Millisecond);
  line += piece;
  line += name;
  std::snprintf(piece, sizeof piece, " (%.2X) {%.2X:%.2X} - %.1X:%.1X:%.1X <%.2X> [%.5X] ", block.CDB[0],
                block.Flags, block.CDBLength, block.HaId, block.Target, block.Lun, block.Status,
                block.DataLength);
  line += piece;
  // All 16 CDB bytes are shown, whatever CDBLength says; byte 0 already appears in the
  // parentheses.
  for (int i = 1; i < 16; ++i) {
    std::snprintf(piece, sizeof piece, "%.2X ", block.CDB[i]);
    line += piece;
  }
  line += "| ";
  if (block.DataBuffer != nullptr) {
    const uint32_t shown = std::min<uint32_t>(100, block.DataLength);
    for (uint32_t i = 0; i < shown; ++i) {
      std::snprintf(piece, sizeof piece, "%.2X ", block.DataBuffer[i]);
      line += piece;
    }
  }
  // Sense bytes 12 and 13 (additional sense code and qualifier) close the line, even for a command
  // that passed.
  std::snprintf(piece, sizeof piece, "%.2X:%.2X", block.Sense[12], block.Sense[13]);
  line += piece;
  if (passThrough) line += ", " + std::to_string(lastOSError);
  return line;
}

}  // namespace norvane
