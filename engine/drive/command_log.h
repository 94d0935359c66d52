// The optional command log of the data engine: a plain text file, one CR LF
// terminated line per command, flushed line by line so that the log of a
// crashed burn is complete up to the command that hung.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/aspi_interface.h"

namespace norvane {

class TCommandLog {
 public:
  TCommandLog() = default;
  TCommandLog(const TCommandLog&) = delete;
  TCommandLog& operator=(const TCommandLog&) = delete;
  ~TCommandLog() { Close(); }

  // Creates the file (replacing an open log) and writes the first line.
  [[nodiscard]] bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return File_ != nullptr; }
  const std::string& Path() const { return Path_; }

  // A piece of the current line; EndLine closes it with CR LF.
  void Write(std::string_view piece);
  void EndLine();
  void WriteLine(std::string_view line) {
    Write(line);
    EndLine();
  }

 private:
  std::FILE* File_ = nullptr;
  std::string Path_;
};

struct TLogTime {
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// One command's line without the CR LF. `name` is the command's padded name;
// `lastOSError` is appended only for the pass-through transport.
std::string FormatCommandLine(const TCommandBlock& block, const std::string& name, TLogTime time,
                              bool passThrough, int lastOSError);

}  // namespace norvane
