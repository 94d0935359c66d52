// Which virtual drives exist and what is in them. A test or a user names a
// configuration file in NORVANE_VIRTUAL_CONFIG; without one,
// NORVANE_VIRTUAL_DISC alone makes a single drive holding that disc, and
// with neither there is one drive with an empty tray. The format is in
// virtual/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual/recorder.h"

namespace norvane::virt {

struct TDriveConfig {
  uint8_t HaId = 0, Target = 0, Lun = 0;
  char Letter = 'V';
  std::string Node;      // fake device node offered by the shim, e.g. /dev/sr7
  std::string Disc;      // disc folder, or "memory:<template>"; empty: no medium
  std::string Template;  // creates the disc folder when it holds no disc yet
  std::string FaultFile;
  double ClockScale = 0;           // 0: unthrottled; otherwise virtual seconds per real second
  bool AspiAsync = false;          // SendASPI32Command returns pending and completes on a worker
  bool AspiOverrunStatus = false;  // short reads complete with HaStat 12h
  TRecorderOptions Options;
  bool UaDeliverySet = false;  // ua_delivery given in the file; else the transport's default
};

bool ParseDriveConfig(const std::string& text, std::vector<TDriveConfig>& out, std::string& error);
bool LoadDriveConfigFile(const std::string& path, std::vector<TDriveConfig>& out, std::string& error);
// Puts `folder` into the n-th drive of a configuration text (an empty folder
// takes the disc out), keeping every other line; `previous` receives the disc
// that was there. The result must still parse.
bool SetDriveDisc(std::string& text, int drive, const std::string& folder, std::string& previous,
                  std::string& error);
// Reads the environment as described above.
bool DriveConfigFromEnvironment(std::vector<TDriveConfig>& out, std::string& error);

}  // namespace norvane::virt
