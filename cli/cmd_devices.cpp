// norvane-cli devices: every drive through both transports, with what it
// can do. Lines are "key: value" so that scripts can pick fields.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/scsi_device.h"

namespace norvane::cli {
namespace {

void PrintDrive(TSCSIDevice& device, uint8_t index) {
  const TDeviceEntry* entry = device.Device(index);
  std::printf("drive %u\n", index);
  std::printf("  description: %s\n", device.DeviceName(index).c_str());
  std::printf("  letter: %c\n", entry->DriveLetter);
  std::printf("  address: %u:%u:%u\n", entry->HaId, entry->Target, entry->Lun);
  bool selected = device.SelectDevice(index);
  if (selected) {
    WaitOutAttention(device);
    selected = device.ReadCapabilities();
  }
  if (!device.DeviceNode().empty()) std::printf("  node: %s\n", device.DeviceNode().c_str());
  if (!selected) {
    std::printf("  state: does not answer (sense %02X/%02X)\n", device.SenseData()[12],
                device.SenseData()[13]);
    return;
  }
  std::printf("  vendor: %s\n", device.Vendor());
  std::printf("  product: %s\n", device.Product());
  std::printf("  writer: %s\n", device.DeviceIsWriter() ? "YES" : "NO");
  std::printf("  max_read_speed_kbs: %u\n", device.DeviceMaxReadSpeed());
  std::printf("  max_write_speed_kbs: %u\n", device.DeviceMaxWriteSpeed());
  std::printf("  buffer_kb: %u\n", device.BufferSizeKB());
  std::string caps;
  for (const uint8_t code : kReportedCapabilities) {
    if (!caps.empty()) caps += ' ';
    caps += std::string(CapabilityName(code)) + (device.DeviceCapability(code) ? "=YES" : "=NO");
  }
  std::printf("  capabilities: %s\n", caps.c_str());
}

void ListTransport(bool useLibrary, const std::string& library) {
  TSCSIDevice device;
  const bool ready = device.InitializeDevices(useLibrary, library, "");
  // Without drives the pass-through falls back to the library; report each
  // transport on its own.
  if (!useLibrary) {
    const int count = ready && device.UsePassThrough() ? device.DeviceCount() : 0;
    std::printf("transport: pass-through (SG_IO)\ndrives: %d\n", count);
    for (const auto& failed : device.UnopenableDrives())
      std::printf("unopenable: %s\n", failed.Explanation.c_str());
    if (count == 0) return;
  } else {
    if (!ready) {
      std::printf("transport: library %s\nstate: unavailable (%s)\ndrives: 0\n", library.c_str(),
                  device.LibraryError().c_str());
      return;
    }
    const std::string version = device.LibraryVersion();
    std::printf("transport: library %s\n",
                device.LibraryPath().empty() ? library.c_str() : device.LibraryPath().c_str());
    if (!version.empty()) std::printf("version: %s\n", version.c_str());
    std::printf("drives: %d\n", device.DeviceCount());
  }
  for (uint8_t i = 0; i < device.DeviceCount(); ++i) PrintDrive(device, i);
}

int RunDevices(const std::vector<std::string>& args) {
  std::string library = DefaultAspiLibraryName();
  bool passThrough = true, useLibrary = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--library" && i + 1 < args.size()) {
      library = args[++i];
    } else if (args[i] == "--pass-through-only") {
      useLibrary = false;
    } else if (args[i] == "--library-only") {
      passThrough = false;
    } else {
      std::fprintf(stderr, "norvane-cli devices: unknown option '%s' (try --help)\n", args[i].c_str());
      return 2;
    }
  }
  if (passThrough) ListTransport(false, library);
  if (passThrough && useLibrary) std::printf("\n");
  if (useLibrary) ListTransport(true, library);
  return 0;
}

const TCliRegistrar kRegistrar({"devices", "devices [--library LIB] [--pass-through-only | --library-only]",
                                "list optical drives through SG_IO and the ASPI-style library", RunDevices});

}  // namespace
}  // namespace norvane::cli
