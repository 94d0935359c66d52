// SG_IO on /dev/srN: the Linux pass-through.
#pragma once

#include <istream>
#include <memory>
#include <string>

#include "engine/drive/pass_through.h"

namespace norvane {

class TSgIoPassThrough : public TPassThroughPlatform {
 public:
  // Device nodes are looked up under `deviceDir` ("/dev" normally).
  explicit TSgIoPassThrough(std::string deviceDir = "/dev");

  unsigned DriveType(char letter) override;
  std::string DeviceNode(char letter) override;
  int Open(char letter, TOpenAccess access, int& osError) override;
  void Close(int handle) override;
  bool Address(int handle, TScsiAddress& address) override;
  bool Execute(int handle, TPassThroughRequest& request, int& osError) override;
  std::string ExplainOpenFailure(char letter, int osError) override;

 private:
  std::string DeviceDir_;
};

// Programs that hold `node` open, as "name (pid N)" joined by ", ", found in
// /proc/*/fd; empty when none can be seen.
std::string ProgramsHoldingDevice(const std::string& node);
// Where the disc in `node` is mounted, from /proc/self/mountinfo; empty
// when it is not. MountPointIn reads a mountinfo text.
std::string MountPointOf(const std::string& node);
std::string MountPointIn(std::istream& mountinfo, const std::string& node, unsigned major, unsigned minor,
                         bool haveDevice);
// Plain-words explanation of an open() failure on a drive node.
std::string ExplainDriveOpenError(const std::string& node, int osError);

}  // namespace norvane
