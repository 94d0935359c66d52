// Texts of the drive layer: command names for the command log, and the
// status and sense texts the audio engine builds its last-error message
// from. Both engines share these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/aspi_interface.h"

namespace norvane {

// 256 names by operation code; named codes are padded with blanks to 22
// characters, all others are empty.
using TCommandNames = std::array<std::string, 256>;
const TCommandNames& CommandNames();

// Step 1: the block status (with host adapter and target status) as text.
// Sets `busy` when the target answered BUSY.
std::string BlockStatusText(uint8_t status, uint8_t hostStatus, uint8_t targetStatus, bool& busy);
// Step 2: "CHECK CONDITION" replaced by the sense key text.
std::string SenseKeyText(const uint8_t* sense, size_t length);
// The T10 description of an ASC/ASCQ pair in capitals, nullptr when the
// table has no entry.
const char* AdditionalSenseText(uint8_t asc, uint8_t ascq);
// How many pairs the table holds.
size_t AdditionalSenseCount();
// Steps 1-3 on a finished block: the text a failed command is reported with.
std::string LastErrorText(const TCommandBlock& block, bool& busy);

// The engine's own messages (the audio write process reports with them).
inline constexpr const char* kMsgAbortedByUser = "OPERATION ABORTED BY USER";
inline constexpr const char* kMsgCantOpenFile = "CAN'T OPEN FILE \"%s\" OR FILE IS IN USES BY OTHER SOFTWARE";
inline constexpr const char* kMsgWriterBusy = "WRITER BUSY/BUFFER FULL";
inline constexpr const char* kMsgWriterError = "WRITER ERROR";
inline constexpr const char* kMsgInvalidDevice = "INVALID DEVICE ID / NOT A CD OR DVD DRIVE";
inline constexpr const char* kMsgCueSheetFailed = "SEND CUE SHEET FAILED";
inline constexpr const char* kMsgStartingWrite = "STARTING WRITE PROCESS ON %s AT %s";
inline constexpr const char* kMsgTestWrite = "TEST/DUMMY WRITE";

}  // namespace norvane
