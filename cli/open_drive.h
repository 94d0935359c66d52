// Opens the transport and selects the drive a command names, the same way
// for every command that reads or writes a disc.
#pragma once

#include <string>
#include <vector>

#include "engine/data/data_burner.h"
#include "engine/drive/scsi_device.h"

namespace norvane::cli {

struct TDriveChoice {
  std::string Drive;  // as --drive names it (see ParseDriveName); empty: the first drive
  bool UseLibrary = false;
  std::string Library;
  std::string Log;
  // The job writes (burn, burn-iso, erase): the drive is held for this
  // program alone before anything is sent to it.
  bool Exclusive = false;
};

// What --drive names. Linux users name a drive by its node (/dev/sr0), any
// link to it (/dev/cdrom, /dev/disk/by-id/...), its SCSI generic node
// (/dev/sg1, mapped to the block device behind it), the node's name (sr0,
// sg1), a letter (C, c:) or the list index (#1).
struct TDriveName {
  int Index = -1;   // #N
  char Letter = 0;  // a letter, or the one of the node
  std::string Node; // the block device node, when a node or a name was given
};
// False with `error` when `text` names nothing that can be a drive.
bool ParseDriveName(const std::string& text, TDriveName& name, std::string& error);

// Starts the transport the way the user asked: the library when asked for
// (--library, NORVANE_ASPI_LIBRARY) or when the machine has no drive node
// at all, else the pass-through, so that a drive the user cannot open is
// never quietly replaced by the virtual recorder. A letter that no
// pass-through drive has (V) is looked for through the library.
// `unopenable` receives the drive nodes that exist but cannot be opened.
// False with `error` ("why; what to do") when no drive can be chosen.
bool StartDrives(TSCSIDevice& device, const TDriveChoice& choice, std::vector<TUnopenableDrive>& unopenable,
                 std::string& error);
// The list index of the drive `choice.Drive` names (the first when empty);
// false with `error` naming why: no such drive, or the reason it cannot be
// opened and what to do.
bool ChooseDrive(TSCSIDevice& device, const std::string& wanted, const std::vector<TUnopenableDrive>& unopenable,
                 uint8_t& index, std::string& error);

// Selects the drive and waits for its medium. On failure prints
// "norvane-cli COMMAND: why; what to do" and returns false.
bool OpenDataDrive(data::VAZERidovaDav& burner, const std::string& command, const TDriveChoice& choice);

// A drive that was just loaded answers "becoming ready" for a few seconds
// (some drives take half a minute); every question about the medium fails
// meanwhile, and a blank disc would read as not writable. True once TEST
// UNIT READY passes or says anything else; false when `seconds` went by
// first.
bool WaitUntilReady(TSCSIDevice& device, double seconds);

}  // namespace norvane::cli
