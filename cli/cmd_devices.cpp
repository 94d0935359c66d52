// norvane-cli devices: every drive through both transports, with what it
// can do. Lines are "key: value" so that scripts can pick fields.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/script_output.h"
#include "cli/terminal_text.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/scsi_device.h"

namespace norvane::cli {
namespace {

using virt::TJson;

// Strips only trailing spaces, so "ACME    " becomes "ACME". Leading blanks and other whitespace
// stay, and text made only of spaces becomes empty.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Builds one drive's JSON record and prints the same facts as "key: value" lines, so the two
// outputs match. Index, description, letter and address come from the device table and are
// reported even for a drive that cannot be selected. Vendor, speeds, buffer and capabilities are
// added only after both selection and the capability read succeed.
TJson PrintDrive(TSCSIDevice& device, uint8_t index) {
  const TDeviceEntry* entry = device.Device(index);
  TJson d;
  d.Set("index", static_cast<int>(index));
  d.Set("description", device.DeviceName(index));
  d.Set("letter", std::string(1, entry->DriveLetter));
  // Joins host adapter, target and LUN with colons: HaId 1, Target 0, Lun 0 gives "1:0:0".
  const std::string address =
      std::to_string(entry->HaId) + ":" + std::to_string(entry->Target) + ":" + std::to_string(entry->Lun);
  d.Set("address", address);
  SayFact("drive %u\n", index);
  SayFact("  description: %s\n", TerminalSafe(device.DeviceName(index)).c_str());
  SayFact("  letter: %c\n", entry->DriveLetter);
  SayFact("  address: %s\n", address.c_str());
  // Capabilities are read only when selection succeeded, and only after any pending attention
  // state is waited out. A failure in either step leaves selected false.
  bool selected = device.SelectDevice(index);
  if (selected) {
    WaitOutAttention(device);
    selected = device.ReadCapabilities();
  }
  // Comes before the failure check, so a drive that does not answer still shows its device node
  // when the device has one.
  if (!device.DeviceNode().empty()) {
    d.Set("node", device.DeviceNode());
    SayFact("  node: %s\n", device.DeviceNode().c_str());
  }
  if (!selected) {
    char sense[8];
    // Sense bytes 12 and 13 are printed as two hex digits each: 0x3A and 0x00 give "3A/00". That
    // is five characters plus the terminator in the eight-byte buffer.
    std::snprintf(sense, sizeof sense, "%02X/%02X", device.SenseData()[12], device.SenseData()[13]);
    d.Set("answers", false);
    d.Set("sense", sense);
    SayFact("  state: does not answer (sense %s)\n", sense);
    return d;
  }
  d.Set("answers", true);
  // The inquiry pads its fields with blanks; a script wants the words.
  d.Set("vendor", Trimmed(device.Vendor()));
  d.Set("product", Trimmed(device.Product()));
  d.Set("writer", device.DeviceIsWriter());
  d.Set("max_read_speed_kbs", static_cast<uint32_t>(device.DeviceMaxReadSpeed()));
  d.Set("max_write_speed_kbs", static_cast<uint32_t>(device.DeviceMaxWriteSpeed()));
  d.Set("buffer_kb", static_cast<uint32_t>(device.BufferSizeKB()));
  SayFact("  vendor: %s\n", TerminalSafe(device.Vendor()).c_str());
  SayFact("  product: %s\n", TerminalSafe(device.Product()).c_str());
  SayFact("  writer: %s\n", device.DeviceIsWriter() ? "YES" : "NO");
  SayFact("  max_read_speed_kbs: %u\n", device.DeviceMaxReadSpeed());
  SayFact("  max_write_speed_kbs: %u\n", device.DeviceMaxWriteSpeed());
  SayFact("  buffer_kb: %u\n", device.BufferSizeKB());
  std::string caps;
  TJson capabilities;
  // Each reported capability goes into the text as "name=YES" or "name=NO", separated by spaces.
  // It also goes into a nested JSON object as a boolean under the same name.
  for (const uint8_t code : kReportedCapabilities) {
    if (!caps.empty()) caps += ' ';
    caps += std::string(CapabilityName(code)) + (device.DeviceCapability(code) ? "=YES" : "=NO");
    capabilities.Set(CapabilityName(code), device.DeviceCapability(code));
  }
  d.Set("capabilities", capabilities);
  SayFact("  capabilities: %s\n", caps.c_str());
  return d;
}

// Opens the drives through one transport on a fresh device object: pass-through when useLibrary is
// false, otherwise the named library. Returns that transport's JSON record, with each drive
// described by PrintDrive.
TJson ListTransport(bool useLibrary, const std::string& library) {
  TSCSIDevice device;
  const bool ready = device.InitializeDevices(useLibrary, library, "");
  TJson t;
  TJson drives{TJson::TArray{}};
  // Without drives the pass-through falls back to the library; report each
  // transport on its own.
  if (!useLibrary) {
    // The count stays zero unless initialisation succeeded and the device really chose
    // pass-through. Drives reached through the library fallback are therefore not counted here.
    const int count = ready && device.UsePassThrough() ? device.DeviceCount() : 0;
    t.Set("transport", "pass-through (SG_IO)");
    t.Set("drive_count", count);
    SayFact("transport: pass-through (SG_IO)\ndrives: %d\n", count);
    TJson unopenable{TJson::TArray{}};
    for (const auto& failed : device.UnopenableDrives()) {
      unopenable.Push(failed.Explanation);
      SayFact("unopenable: %s\n", failed.Explanation.c_str());
    }
    t.Set("unopenable", unopenable);
    // With no pass-through drives, returns early with the empty drives array; the unopenable list
    // is then the only account of what was seen.
    if (count == 0) {
      t.Set("drives", drives);
      return t;
    }
  } else {
    if (!ready) {
      t.Set("transport", "library " + library);
      t.Set("library", library);
      t.Set("available", false);
      t.Set("error", device.LibraryError());
      t.Set("drive_count", 0);
      t.Set("drives", drives);
      SayFact("transport: library %s\nstate: unavailable (%s)\ndrives: 0\n", library.c_str(),
              device.LibraryError().c_str());
      return t;
    }
    const std::string version = device.LibraryVersion();
    // Prefers the path the device actually loaded and falls back to the requested name when it
    // reports none.
    const std::string path = device.LibraryPath().empty() ? library : device.LibraryPath();
    t.Set("transport", "library " + path);
    t.Set("library", path);
    t.Set("available", true);
    SayFact("transport: library %s\n", path.c_str());
    if (!version.empty()) {
      t.Set("version", version);
      SayFact("version: %s\n", version.c_str());
    }
    t.Set("drive_count", static_cast<int>(device.DeviceCount()));
    SayFact("drives: %d\n", device.DeviceCount());
  }
  for (uint8_t i = 0; i < device.DeviceCount(); ++i) drives.Push(PrintDrive(device, i));
  t.Set("drives", drives);
  return t;
}

// Lists both transports by default. --pass-through-only drops the library pass and --library-only
// drops the pass-through pass; giving both leaves an empty transports array. A trailing --library
// with no value is rejected as an unknown option.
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
      return ecUsage;
    }
  }
  TJson transports{TJson::TArray{}};
  if (passThrough) transports.Push(ListTransport(false, library));
  // A blank line separates the two transports' text only when both are listed.
  if (passThrough && useLibrary) SayFact("\n");
  if (useLibrary) transports.Push(ListTransport(true, library));
  TJson result;
  result.Set("transports", transports);
  EmitResult(result);
  return ecDone;
}

const TCliRegistrar kRegistrar({"devices", "devices [--library LIB] [--pass-through-only | --library-only]",
                                "list optical drives through SG_IO and the ASPI-style library", RunDevices});

}  // namespace
}  // namespace norvane::cli
