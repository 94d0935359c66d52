// The log lines with which the disc jobs start, refuse to start or stop
// for lack of room, built from the catalogue so that every front end says
// the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job_completion.h"
#include "engine/drive/disc_types.h"  // EraseAllowed

namespace norvane {

// Blocks of 2048 bytes as megabytes, "#,##0.00".
std::string BlocksAsMByte(uint64_t blocks);

// "Add files/folders done" and the three start lines of a data burn.
std::vector<TJobLogLine> DataBurnStartLines(const TMessageCatalogue& cat, uint64_t imageBlocks,
                                            const std::string& device, const std::string& medium,
                                            const std::string& speed);
// The ISO image burn's three start lines.
std::vector<TJobLogLine> IsoBurnStartLines(const TMessageCatalogue& cat, uint64_t imageBlocks,
                                           const std::string& device, const std::string& medium,
                                           const std::string& speed);
// The ISO image build's size line and "Add files/folders done".
std::vector<TJobLogLine> IsoBuildStartLines(const TMessageCatalogue& cat, uint64_t imageBlocks);
// An engine that refused to start: the job's "Unable to ..." line and,
// when the engine says why, "Error ( ... )".
std::vector<TJobLogLine> StartRefusedLines(const TMessageCatalogue& cat, TMessageId unable,
                                           const std::string& errorString);

std::vector<TJobLogLine> EraseStartLines(const TMessageCatalogue& cat, bool quick, const std::string& medium,
                                         const std::string& speed);
inline TMessageId EraseUnable(bool quick) { return quick ? TMessageId{11, 43} : TMessageId{11, 44}; }

// When the image does not fit: the lines to log and the overburn question.
struct TCapacityShortfall {
  std::vector<TJobLogLine> Lines;
  std::string Question;
};
std::optional<TCapacityShortfall> CheckCapacity(const TMessageCatalogue& cat, uint64_t imageBlocks,
                                                uint64_t discFreeBlocks, bool discIsErasable);

}  // namespace norvane
