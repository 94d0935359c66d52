// norvane-cli info: the medium in one drive (type, sessions, tracks, free
// and total blocks, speeds), as "key: value" lines.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

// A drive that was just loaded answers "becoming ready" (02/04/01) for a few
// seconds, and every question about the medium fails meanwhile: a blank disc
// would read as not writable with no free blocks. True once TEST UNIT READY
// passes or says anything else; false when `seconds` went by first.
bool WaitUntilReady(TSCSIDevice& device, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!device.TestUnitReady() && device.SenseData()[12] == 0x04) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

int RunInfo(const std::vector<std::string>& args) {
  std::string wanted, library = DefaultAspiLibraryName();
  bool useLibrary = false;
  double waitSeconds = 30;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wait" && i + 1 < args.size()) {
      char* end = nullptr;
      waitSeconds = std::strtod(args[++i].c_str(), &end);
      if (*end != '\0' || waitSeconds < 0 || waitSeconds > 3600) {
        std::fprintf(stderr, "norvane-cli info: --wait takes seconds, for example --wait 10\n");
        return 2;
      }
    } else if (args[i] == "--drive" && i + 1 < args.size()) {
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
  const bool ready = WaitUntilReady(device, waitSeconds);
  std::printf("drive: %s\n", device.DeviceName(index).c_str());
  std::printf("transport: %s\n", device.UsePassThrough() ? "pass-through (SG_IO)" : "library");
  if (!ready) {
    // Nothing said about the medium is true yet.
    std::printf("ready: NO\n");
    std::fprintf(stderr, "norvane-cli info: the drive is becoming ready; ask again in a moment\n");
    return 1;
  }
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

const TCliRegistrar kRegistrar({"info", "info [--drive C|/dev/srN|#INDEX] [--library LIB] [--wait SECONDS]",
                                "show the medium in a drive: type, sessions, tracks, blocks, speeds",
                                RunInfo});

}  // namespace
}  // namespace norvane::cli
