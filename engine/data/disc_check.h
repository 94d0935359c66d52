// The check of a disc or image against its own checksum list: the last
// session's tree is read, every file the list names is read back and hashed,
// and files that differ, are missing or are not listed are named. No source
// is needed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/data/session_import.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

enum class TCheckVerdict : uint8_t {
  cvMatch,       // read back with the listed digest
  cvMismatch,    // read back with another digest
  cvUnreadable,  // listed, but its data could not be read
  cvMissing,     // listed, not on the disc
  cvExtra,       // on the disc, not listed
};

struct TCheckItem {
  std::string Path;  // as the list writes it
  TCheckVerdict Verdict = TCheckVerdict::cvMatch;
};

enum class TCheckOutcome : uint8_t {
  coPassed,        // every listed file matches and none is missing or extra
  coFailed,        // at least one file does not
  coNoFileSystem,  // no ISO 9660 session could be read
  coNoList,        // the session carries no checksum list
  coBadList,       // the list could not be read or holds no line
  coAborted,
};

struct TCheckResult {
  TCheckOutcome Outcome = TCheckOutcome::coNoFileSystem;
  uint32_t Listed = 0, Matched = 0, Problems = 0;
  uint32_t BadLines = 0;  // lines of the list that did not parse
};

struct TCheckSource {
  TSectorRead Read;
  uint32_t SessionStart = 0;
  uint32_t DiscBlocks = 0;  // nothing at or past it is read
};

// Counters a progress display reads while the check runs on another thread.
struct TCheckProgress {
  std::atomic<uint64_t> BlocksTotal{0};
  std::atomic<uint64_t> BlocksDone{0};
  std::atomic<bool> Abort{false};
};

// Checks the session; onItem hears of every file, in the list's order for
// listed files, then the extra ones.
TCheckResult CheckAgainstList(const TCheckSource& source, TCheckProgress& progress,
                              const std::function<void(const TCheckItem&)>& onItem);

// The last session of the disc in the selected drive, read with READ (10).
// False when the drive reports no written session.
bool DriveCheckSource(TSCSIDevice& device, TCheckSource& source);
// An image file open for reading, from its first sector.
TCheckSource ImageCheckSource(int fd, uint64_t bytes);

// A one-line summary, in English, for the command line and logs.
std::string CheckOutcomeText(const TCheckResult& result);
const char* CheckVerdictText(TCheckVerdict verdict);

}  // namespace norvane::data
