// norvane-cli info: the medium in one drive (type, sessions, tracks, free
// and total blocks, speeds), as "key: value" lines.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/scsi_device.h"

namespace norvane::cli {
namespace {

// "C", "c:", "/dev/sr0" or "#1" (list index).
bool FindDrive(TSCSIDevice& device, const std::string& wanted, uint8_t& index) {
  if (wanted.empty()) {
    if (device.DeviceCount() == 0) return false;
    index = 0;
    return true;
  }
  char letter = 0;
  if (wanted[0] == '#') {
    const long n = std::strtol(wanted.c_str() + 1, nullptr, 10);
    if (n < 0 || n >= device.DeviceCount()) return false;
    index = static_cast<uint8_t>(n);
    return true;
  }
  if (wanted.rfind("/dev/sr", 0) == 0) {
    const long n = std::strtol(wanted.c_str() + 7, nullptr, 10);
    letter = static_cast<char>('C' + n);
  } else if (wanted.size() <= 2) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(wanted[0])));
  }
  for (uint8_t i = 0; i < device.DeviceCount(); ++i) {
    if (device.Device(i)->DriveLetter == letter) {
      index = i;
      return true;
    }
  }
  return false;
}

int RunInfo(const std::vector<std::string>& args) {
  std::string wanted, library = DefaultAspiLibraryName();
  bool useLibrary = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--drive" && i + 1 < args.size()) {
      wanted = args[++i];
    } else if (args[i] == "--library" && i + 1 < args.size()) {
      library = args[++i];
      useLibrary = true;
    } else {
      std::fprintf(stderr, "norvane-cli info: unknown option '%s' (try --help)\n", args[i].c_str());
      return 2;
    }
  }
  TSCSIDevice device;
  if (!device.InitializeDevices(useLibrary, library, "") || device.DeviceCount() == 0) {
    std::fprintf(stderr, "norvane-cli info: no optical drive found.\n");
    for (const auto& failed : device.UnopenableDrives())
      std::fprintf(stderr, "  %s\n", failed.Explanation.c_str());
    if (!device.LibraryError().empty())
      std::fprintf(stderr, "  library: %s (name another one with --library, or set NORVANE_ASPI_LIBRARY)\n",
                   device.LibraryError().c_str());
    return 1;
  }
  uint8_t index = 0;
  if (!FindDrive(device, wanted, index)) {
    std::fprintf(stderr, "norvane-cli info: no drive '%s'; run 'norvane-cli devices' to see the drives.\n",
                 wanted.c_str());
    return 1;
  }
  if (!device.SelectDevice(index)) {
    std::fprintf(stderr, "norvane-cli info: drive %s does not answer.\n", device.DeviceName(index).c_str());
    return 1;
  }
  WaitOutAttention(device);
  std::printf("drive: %s\n", device.DeviceName(index).c_str());
  std::printf("transport: %s\n", device.UsePassThrough() ? "pass-through (SG_IO)" : "library");
  const uint8_t type = device.DiscType();
  std::printf("medium: %s\n", DiscTypeName(type));
  std::printf("medium_code: %u\n", type);
  if (type == dtNone) {
    std::printf("ready: %s\n", device.TestUnitReady() ? "YES" : "NO");
    return 0;
  }
  std::printf("writable: %s\n", device.DiscIsWritable() ? "YES" : "NO");
  std::printf("erasable: %s\n", device.DiscIsErasable() ? "YES" : "NO");
  std::printf("sessions: %u\n", device.SessionCount());
  const uint8_t lastTrack = device.LastTrackNumber();
  std::printf("last_track: %u\n", lastTrack);
  std::printf("free_blocks: %u\n", device.DiscFreeBlocks());
  std::printf("total_blocks: %u\n", device.DiscTotalBlocks());
  std::printf("format_capacity_blocks: %u\n", device.DiscFormatCapacity());
  std::printf("iso_volume_blocks: %u\n", device.ISOVolumeSize());
  for (unsigned t = 1; t <= lastTrack; ++t) {
    if (!device.ReadTrackInformation(static_cast<uint8_t>(t))) {
      std::printf("track %u: unreadable\n", t);
      continue;
    }
    const TTrackInfo& info = device.TrackInfo();
    std::printf("track %u: session=%u start=%u size=%u free=%u next_writable=%u blank=%s\n", t,
                info.SessionNumber, info.TrackStart, info.TrackSize, info.FreeBlocks, info.NextWritable,
                info.Blank() ? "YES" : "NO");
  }
  std::printf("max_read_speed_kbs: %u\n", device.DeviceMaxReadSpeed());
  std::printf("max_write_speed_kbs: %u\n", device.DeviceMaxWriteSpeed());
  std::printf("read_speed_kbs: %u\n", device.DeviceReadSpeed());
  std::printf("write_speed_kbs: %u\n", device.DeviceWriteSpeed());
  std::printf("medium_max_write_speed_kbs: %u\n", device.MaxWriteSpeed());
  return 0;
}

const TCliRegistrar kRegistrar({"info", "info [--drive C|/dev/srN|#INDEX] [--library LIB]",
                                "show the medium in a drive: type, sessions, tracks, blocks, speeds",
                                RunInfo});

}  // namespace
}  // namespace norvane::cli
