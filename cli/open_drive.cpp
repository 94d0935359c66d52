/*
 * Turns what --drive names into a drive letter, list index or device node, starts the engine's
 * transport (pass-through or library) and selects that drive. ParseDriveName follows links and
 * maps SCSI generic nodes to their sr block device through sysfs; StartDrives decides which
 * transport is used and may start it up to three times; ChooseDrive maps the name to an index in
 * the started list. OpenDataDrive runs them in that order, then selects the drive, exclusively
 * when asked, waits for its medium and checks that a disc is in. Every failure becomes a "why;
 * what to do" message.
 */
#include "cli/open_drive.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/drive/disc_types.h"

namespace norvane::cli {

namespace {

namespace fs = std::filesystem;

// Follows symbolic links (udev's /dev/cdrom, /dev/disk/by-path/...) one at a
// time, without asking that the last target exist: the node may be one that
// only a preload shim or a removed drive left behind.
std::string FollowLinks(std::string path) {
  // At most 40 links are followed, so a loop of links ends at whatever path the last hop reached.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative target is resolved against the link's own folder: /dev/cdrom -> "sr0" gives
    // /dev/sr0.
    path = (target.is_absolute() ? target : fs::path(path).parent_path() / target).lexically_normal().string();
  }
  return path;
}

// "123" -> 123; -1 for anything else.
int Number(const std::string& digits) {
  // Only one to three digits pass, so "sr" alone or "sr1234" gives -1.
  if (digits.empty() || digits.size() > 3) return -1;
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  return std::atoi(digits.c_str());
}

// The block device behind a SCSI generic node, as sysfs links them:
// /sys/class/scsi_generic/sgN/device/block/srM.
std::string BlockNameOfGeneric(const std::string& sg) {
  std::error_code ec;
  // A missing sysfs folder sets ec and ends the loop at once, giving "".
  for (const auto& entry : fs::directory_iterator("/sys/class/scsi_generic/" + sg + "/device/block", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sr", 0) == 0 && Number(name.substr(2)) >= 0) return name;
  }
  return "";
}

bool LibraryAsked(const TDriveChoice& choice) {
  if (choice.UseLibrary) return true;
  const char* named = std::getenv("NORVANE_ASPI_LIBRARY");
  // An empty variable counts as not set.
  return named && *named;
}

std::string Explanations(const std::vector<TUnopenableDrive>& unopenable) {
  std::string text;
  for (const auto& u : unopenable) text += (text.empty() ? "" : "; ") + u.Explanation;
  return text;
}

}  // namespace

bool ParseDriveName(const std::string& text, TDriveName& name, std::string& error) {
  name = {};
  // An empty name leaves every field at its default, which ChooseDrive reads as the first drive.
  if (text.empty()) return true;
  if (text[0] == '#') {
    name.Index = Number(text.substr(1));
    if (name.Index >= 0) return true;
    error = "'" + text + "' is not a drive number; #0 is the first drive";
    return false;
  }
  // "c" and "C:" both give the letter C; a one-letter word is never looked up as a node.
  if ((text.size() == 1 || (text.size() == 2 && text[1] == ':')) && std::isalpha(static_cast<unsigned char>(text[0]))) {
    name.Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return true;
  }
  // A bare name such as "sr0" or "cdrom" is looked for under /dev.
  std::string path = text.find('/') == std::string::npos ? "/dev/" + text : text;
  path = FollowLinks(path);
  std::string base = fs::path(path).filename().string();
  if (base.rfind("sg", 0) == 0 && Number(base.substr(2)) >= 0) {
    const std::string block = BlockNameOfGeneric(base);
    if (block.empty()) {
      error = text + " is not the generic node of an optical drive (sysfs shows no sr device behind it)";
      return false;
    }
    base = block;
    path = "/dev/" + block;
  }
  int n = -1;
  if (base.rfind("sr", 0) == 0) n = Number(base.substr(2));
  if (base.rfind("scd", 0) == 0) n = Number(base.substr(3));
  // Drive numbers map to letters from C, so n runs from 0 to 23: sr0 is C and sr23 is Z; sr24 and
  // above are refused.
  if (n < 0 || n > 'Z' - 'C') {
    error = "'" + text + "' does not name an optical drive (/dev/sr0, /dev/cdrom, /dev/sg1, sr0, a letter or #N)";
    return false;
  }
  name.Letter = static_cast<char>('C' + n);
  // An scd node is replaced by the sr node with the same number; every other path, links already
  // followed, is kept.
  name.Node = path.rfind("/dev/scd", 0) == 0 ? "/dev/sr" + std::to_string(n) : path;
  return true;
}

bool StartDrives(TSCSIDevice& device, const TDriveChoice& choice, std::vector<TUnopenableDrive>& unopenable,
                 std::string& error) {
  unopenable.clear();
  TDriveName name;
  if (!ParseDriveName(choice.Drive, name, error)) return false;
  // A transport that starts but lists no drive counts as not ready.
  bool ready = device.InitializeDevices(choice.UseLibrary, choice.Library, choice.Log) && device.DeviceCount() > 0;
  unopenable = device.UnopenableDrives();
  if (!choice.UseLibrary) {
    bool inPassThrough = false;
    // A letter counts as pass-through when a started drive has it or when an existing but
    // unopenable node has it.
    if (ready && device.UsePassThrough())
      for (uint8_t i = 0; i < device.DeviceCount(); ++i)
        if (device.Device(i)->DriveLetter == name.Letter) inPassThrough = true;
    for (const auto& u : unopenable)
      if (u.Letter == name.Letter) inPassThrough = true;
    // The library is the user's only when asked for, or for a letter no
    // drive node has (the virtual recorder's V).
    const bool libraryLetter = name.Letter != 0 && name.Node.empty() && !inPassThrough;
    const bool hadPassThrough = ready && device.UsePassThrough();
    // The library is tried when no drive started, some nodes could not be opened and the library
    // was asked for, or when the letter belongs to no node, whether or not the pass-through
    // started.
    if ((!ready && !unopenable.empty() && LibraryAsked(choice)) || (hadPassThrough && libraryLetter) ||
        (!ready && libraryLetter)) {
      ready = device.InitializeDevices(true, choice.Library, choice.Log) && device.DeviceCount() > 0;
      // Nothing there either: the drives that were found stay the choice,
      // and the letter is reported as missing among them.
      if (!ready && hadPassThrough)
        ready = device.InitializeDevices(false, choice.Library, choice.Log) && device.DeviceCount() > 0;
    }
  }
  // Otherwise the unopenable nodes' explanations come first, since they tell why a present drive
  // is missing.
  if (ready) return true;
  if (!unopenable.empty()) {
    error = Explanations(unopenable);
    return false;
  }
  error = "no optical drive found";
  if (!device.LibraryError().empty()) error += " (library: " + device.LibraryError() + ")";
  error += "; connect a drive, or name a library with --library or NORVANE_ASPI_LIBRARY";
  return false;
}

bool ChooseDrive(TSCSIDevice& device, const std::string& wanted, const std::vector<TUnopenableDrive>& unopenable,
                 uint8_t& index, std::string& error) {
  TDriveName name;
  if (!ParseDriveName(wanted, name, error)) return false;
  // No name means index 0, which fails only when the list is empty.
  if (wanted.empty()) {
    index = 0;
    if (device.DeviceCount() > 0) return true;
  } else if (name.Index >= 0) {
    index = static_cast<uint8_t>(name.Index);
    // The bound is checked on the parsed number, so an index the cast would wrap (say #300) still
    // fails.
    if (name.Index < device.DeviceCount()) return true;
  } else {
    for (uint8_t i = 0; i < device.DeviceCount(); ++i) {
      if (device.Device(i)->DriveLetter == name.Letter) {
        index = i;
        return true;
      }
    }
    // The letter belongs to a node that exists but could not be opened, so its explanation is
    // given instead of "no drive".
    for (const auto& u : unopenable) {
      if (u.Letter == name.Letter) {
        error = u.Explanation;
        return false;
      }
    }
  }
  error = "no drive '" + wanted + "'; run 'norvane-cli devices' to see the drives";
  return false;
}

bool WaitUntilReady(TSCSIDevice& device, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The loop goes on only while TEST UNIT READY fails and byte 12 of the sense data is 4, polling
  // every 100 ms; success or any other sense ends it with true.
  while (!device.TestUnitReady() && device.SenseData()[12] == 0x04) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool OpenDataDrive(data::VAZERidovaDav& burner, const std::string& command, const TDriveChoice& choice) {
  auto fail = [&](const std::string& text) {
    std::fprintf(stderr, "norvane-cli %s: %s\n", command.c_str(), text.c_str());
    return false;
  };
  TSCSIDevice& device = burner.Device();
  std::vector<TUnopenableDrive> unopenable;
  std::string error;
  if (!StartDrives(device, choice, unopenable, error)) return fail(error);
  uint8_t index = 0;
  if (!ChooseDrive(device, choice.Drive, unopenable, index, error)) return fail(error);
  const std::string name = device.DeviceName(index);
  bool selected;
  if (choice.Exclusive) {
    // Held before the first command, so that a drive in use elsewhere is
    // left exactly as it was.
    selected = device.SelectDeviceExclusively(index, error);
    // An empty error with no selection falls through to the generic "no drive" message below.
    if (!selected && !error.empty()) return fail(error);
  } else {
    selected = device.SelectDevice(index);
  }
  if (!selected) return fail("no drive '" + choice.Drive + "'; run 'norvane-cli devices' to see the drives");
  WaitOutAttention(device, 200);
  // A freshly closed tray takes a moment before the medium is ready; the
  // disc's questions are only answered once it is.
  if (!WaitUntilReady(device, 30))
    return fail("drive " + name + " is still becoming ready after 30 s; try again in a moment");
  // Asked only after the wait, since a drive still becoming ready would report no disc.
  if (burner.DiscType() == dtNone) return fail("no disc in drive " + name + "; insert one");
  return true;
}

}  // namespace norvane::cli
