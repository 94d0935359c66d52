// Opens the transport and selects the drive a data command names, the same
// way for every command that reads or writes a data disc.
#pragma once

#include <string>

#include "engine/data/data_burner.h"

namespace norvane::cli {

struct TDriveChoice {
  std::string Drive;  // a letter, /dev/srN or #INDEX; empty: the first drive
  bool UseLibrary = false;
  std::string Library;
  std::string Log;
};

// Selects the drive and waits for its medium. On failure prints
// "norvane-cli COMMAND: why; what to do" and returns false.
bool OpenDataDrive(data::VAZERidovaDav& burner, const std::string& command, const TDriveChoice& choice);

}  // namespace norvane::cli
