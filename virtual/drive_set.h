// The process-wide set of virtual drives that the ASPI-style library and the
// preload shim share: built once from the configuration, flushed at exit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "virtual/drive_config.h"
#include "virtual/recorder.h"

namespace norvane::virt {

struct TVirtualDrive {
  TDriveConfig Config;
  std::unique_ptr<TVirtualRecorder> Recorder;
};

class TDriveSet {
 public:
  TDriveSet() = default;
  TDriveSet(TDriveSet&&) = default;
  TDriveSet& operator=(TDriveSet&&) = default;
  // A forked child that exits must not write its stale copy of a disc over the parent's.
  ~TDriveSet();
  // Builds the drives of a configuration and loads their discs.
  bool Build(const std::vector<TDriveConfig>& configs, std::string& error);
  std::vector<TVirtualDrive>& Drives() { return Drives_; }
  TVirtualDrive* Find(uint8_t ha, uint8_t target, uint8_t lun);
  TVirtualDrive* FindNode(const std::string& node);
  uint8_t AdapterCount() const;

 private:
  std::vector<TVirtualDrive> Drives_;
  int OwnerPid_ = 0;
};

// Opens the disc a drive configuration names (creating a folder disc from its template).
std::unique_ptr<TDiscMedia> OpenConfiguredDisc(const TDriveConfig& config, std::string& error);

// The drives of this process, built from the environment at first use. A
// configuration error leaves the set empty and is kept in `error`.
TDriveSet& ProcessDrives(std::string* error = nullptr,
                         TUaDelivery defaultDelivery = TUaDelivery::FirstCommand);

}  // namespace norvane::virt
