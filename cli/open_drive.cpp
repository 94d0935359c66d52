#include "cli/open_drive.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/drive/disc_types.h"

namespace norvane::cli {

bool OpenDataDrive(data::VAZERidovaDav& burner, const std::string& command, const TDriveChoice& choice) {
  auto fail = [&](const std::string& text) {
    std::fprintf(stderr, "norvane-cli %s: %s\n", command.c_str(), text.c_str());
    return false;
  };
  if (!burner.InitializeDevices(choice.UseLibrary, choice.Library, choice.Log) || burner.DeviceCount() == 0) {
    std::string why = "no optical drive found";
    if (!burner.Device().LibraryError().empty()) why += " (library: " + burner.Device().LibraryError() + ")";
    return fail(why + "; connect a drive, or name a library with --library or NORVANE_ASPI_LIBRARY");
  }
  int index = -1;
  const std::string& w = choice.Drive;
  if (w.empty()) {
    index = 0;
  } else if (w[0] == '#') {
    index = std::atoi(w.c_str() + 1);
  } else {
    char letter = 0;
    if (w.rfind("/dev/sr", 0) == 0) letter = static_cast<char>('C' + std::atoi(w.c_str() + 7));
    if (w.size() <= 2) letter = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    for (uint16_t i = 0; i < burner.DeviceCount(); ++i)
      if (burner.Device().Device(static_cast<uint8_t>(i))->DriveLetter == letter) index = i;
  }
  if (index < 0 || index >= burner.DeviceCount() || !burner.SelectDevice(static_cast<uint8_t>(index)))
    return fail("no drive '" + w + "'; run 'norvane-cli devices' to see the drives");
  WaitOutAttention(burner.Device(), 200);
  // A freshly closed tray takes a moment before the medium is ready.
  for (int i = 0; i < 100 && !burner.TestUnitReady() && burner.Device().SenseData()[12] == 0x04; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (burner.DiscType() == dtNone)
    return fail("no disc in drive " + burner.DeviceName(static_cast<uint8_t>(index)) + "; insert one");
  return true;
}

}  // namespace norvane::cli
