#include "engine/drive/sg_io_pass_through.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace norvane {

namespace {

// Linux host byte (DID_*) and driver byte values; the kernel keeps them out
// of the user-space headers.
constexpr uint8_t kDriverSense = 0x08;

}  // namespace

TSgIoPassThrough::TSgIoPassThrough(std::string deviceDir) : DeviceDir_(std::move(deviceDir)) {}

std::string TSgIoPassThrough::DeviceNode(char letter) {
  if (letter < 'C' || letter > 'Z') return "";
  return DeviceDir_ + "/sr" + std::to_string(letter - 'C');
}

unsigned TSgIoPassThrough::DriveType(char letter) {
  const std::string node = DeviceNode(letter);
  struct stat st {};
  if (node.empty() || stat(node.c_str(), &st) != 0) return kDriveTypeNoRootDir;
  // The sr driver only binds optical drives, so a block node named srN is one.
  return S_ISBLK(st.st_mode) ? kDriveTypeCDROM : kDriveTypeNoRootDir;
}

int TSgIoPassThrough::Open(char letter, TOpenAccess access, int& osError) {
  const std::string node = DeviceNode(letter);
  // O_NONBLOCK: an empty drive must still open (ENOMEDIUM otherwise), and a
  // writable open of a pressed disc must not fail with EROFS. O_EXCL only
  // for the jobs that write: the kernel then refuses it while the disc is
  // mounted or another program holds it so, and keeps automounters and a
  // second burner out until the job ends; reading stays shared like the
  // other programs on the desktop expect.
  int flags = (access == TOpenAccess::oaReadOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC;
  if (access == TOpenAccess::oaReadWriteExclusive) flags |= O_EXCL;
  const int fd = ::open(node.c_str(), flags);
  osError = fd < 0 ? errno : 0;
  return fd;
}

void TSgIoPassThrough::Close(int handle) {
  if (handle >= 0) ::close(handle);
}

bool TSgIoPassThrough::Address(int handle, TScsiAddress& address) {
  struct {
    uint32_t DevId;
    uint32_t HostUniqueId;
  } idlun{};
  if (ioctl(handle, SCSI_IOCTL_GET_IDLUN, &idlun) == 0) {
    address.Target = static_cast<uint8_t>(idlun.DevId & 0xFF);
    address.Lun = static_cast<uint8_t>((idlun.DevId >> 8) & 0xFF);
    address.Path = static_cast<uint8_t>((idlun.DevId >> 16) & 0xFF);
    address.Port = static_cast<uint8_t>((idlun.DevId >> 24) & 0xFF);
    int bus = 0;
    if (ioctl(handle, SCSI_IOCTL_GET_BUS_NUMBER, &bus) == 0) address.Port = static_cast<uint8_t>(bus);
    return true;
  }
  // Some transports answer only through sysfs: /sys/dev/block/M:m/device
  // links to .../H:C:T:L.
  struct stat st {};
  if (fstat(handle, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  const std::string link = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/device";
  char target[512];
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  const char* name = std::strrchr(target, '/');
  name = name ? name + 1 : target;
  unsigned h, c, t, l;
  if (std::sscanf(name, "%u:%u:%u:%u", &h, &c, &t, &l) != 4) return false;
  address = {static_cast<uint8_t>(h), static_cast<uint8_t>(c), static_cast<uint8_t>(t),
             static_cast<uint8_t>(l)};
  return true;
}

bool TSgIoPassThrough::Execute(int handle, TPassThroughRequest& request, int& osError) {
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = request.CdbLength;
  io.cmdp = request.Cdb;
  io.mx_sb_len = sizeof request.Sense;
  io.sbp = request.Sense;
  switch (request.Direction) {
    case TDataDirection::ddIn:
      io.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case TDataDirection::ddOut:
      io.dxfer_direction = SG_DXFER_TO_DEV;
      break;
    case TDataDirection::ddNone:
      io.dxfer_direction = SG_DXFER_NONE;
      break;
  }
  if (request.Direction != TDataDirection::ddNone) {
    io.dxfer_len = request.DataLength;
    io.dxferp = request.Data;
  }
  // The kernel counts in milliseconds and reads 0 as its 60 s default.
  const uint64_t ms = uint64_t{request.TimeoutSeconds} * 1000;
  io.timeout = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(ms);
  std::memset(request.Sense, 0, sizeof request.Sense);
  if (ioctl(handle, SG_IO, &io) < 0) {
    osError = errno;
    request.SenseLength = 0;
    return false;
  }
  osError = 0;
  request.ScsiStatus = io.status;
  request.HostStatus = static_cast<uint8_t>(io.host_status);
  request.DriverStatus = static_cast<uint8_t>(io.driver_status);
  request.Residual = io.resid;
  request.SenseLength = io.sb_len_wr;
  // A CHECK CONDITION that the driver only flagged in its own byte still
  // counts as one.
  if (request.ScsiStatus == 0 && (io.driver_status & kDriverSense) != 0 && io.sb_len_wr > 0)
    request.ScsiStatus = 0x02;
  return true;
}

std::string TSgIoPassThrough::ExplainOpenFailure(char letter, int osError) {
  return ExplainDriveOpenError(DeviceNode(letter), osError);
}

std::string ProgramsHoldingDevice(const std::string& node) {
  struct stat target {};
  if (stat(node.c_str(), &target) != 0) return "";
  std::string result;
  DIR* proc = opendir("/proc");
  if (!proc) return "";
  while (dirent* entry = readdir(proc)) {
    const char* pid = entry->d_name;
    if (*pid < '0' || *pid > '9') continue;
    const std::string fdDir = std::string("/proc/") + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process: not ours to see
    bool holds = false;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
          st.st_rdev == target.st_rdev) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (!holds) continue;
    std::string name;
    std::ifstream comm(std::string("/proc/") + pid + "/comm");
    std::getline(comm, name);
    if (!result.empty()) result += ", ";
    result += (name.empty() ? std::string("?") : name) + " (pid " + pid + ")";
  }
  closedir(proc);
  return result;
}

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::string MountPointIn(std::istream& mountinfo, const std::string& node, unsigned major, unsigned minor,
                         bool haveDevice) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::string line;
  while (std::getline(mountinfo, line)) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::istringstream in(line);
    std::string id, parent, numbers, root, mountPoint, field;
    if (!(in >> id >> parent >> numbers >> root >> mountPoint)) continue;
    while (in >> field && field != "-") {
    }
    std::string type, source;
    in >> type >> source;
    // A mount of the drive's own node, or of one of its names (udev links,
    // /dev/scdN), shows the node's device numbers; the source names it too.
    if ((haveDevice && numbers == device) || (!source.empty() && UnescapeMountField(source) == node))
      return UnescapeMountField(mountPoint);
  }
  return "";
}

std::string MountPointOf(const std::string& node) {
  struct stat st {};
  const bool haveDevice = stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  std::ifstream mountinfo("/proc/self/mountinfo");
  if (!mountinfo) return "";
  return MountPointIn(mountinfo, node, haveDevice ? major(st.st_rdev) : 0, haveDevice ? minor(st.st_rdev) : 0,
                      haveDevice);
}

std::string ExplainDriveOpenError(const std::string& node, int osError) {
  switch (osError) {
    case 0:
      return "";
    case EACCES:
    case EPERM: {
      struct stat st {};
      std::string groupName;
      if (stat(node.c_str(), &st) == 0) {
        if (const struct group* g = getgrgid(st.st_gid)) groupName = g->gr_name;
      }
      if (groupName.empty()) groupName = "cdrom";
      return node + ": permission denied. Add your user to the group \"" + groupName +
             "\" (sudo usermod -aG " + groupName +
             " $USER), or on a desktop seat give the drive the udev tag \"uaccess\"; then log out and in again.";
    }
    case EBUSY: {
      const std::string mountPoint = MountPointOf(node);
      if (!mountPoint.empty()) return "the disc in " + node + " is mounted at " + mountPoint + "; unmount it first";
      const std::string holders = ProgramsHoldingDevice(node);
      if (!holders.empty())
        return node + ": the drive is busy, held by " + holders + ". Close that program and try again.";
      return node +
             ": the drive is busy (another program or a mount holds it). Unmount the disc or "
             "close the other burning program and try again.";
    }
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return node + ": no such drive (it was removed, or its driver is not loaded).";
    case ENOMEDIUM:
      return node + ": no disc in the drive.";
    default:
      return node + ": cannot be opened: " + std::strerror(osError) + ".";
  }
}

}  // namespace norvane
