// Fault injection: rules of the form "match -> action", one per line, from
// the C++ interface or a file named by NORVANE_VIRTUAL_FAULTS.
//
//   opcode=2A nth=3 -> sense 03/0C/00           third WRITE fails
//   opcode=00 nth=1 -> not_ready 3              three polls of 02/04/01
//   opcode=2A lba=1000-2000 -> remove_medium    tray opens mid-write
//   opcode=5B -> sense 03/72/03 deferred        close fails (after Immed)
//   opcode=00 -> sense 02/04/07 progress 32768  busy, half done (SKSV progress)
//   opcode=54 -> pca_full warn                  PCA exhausted (01/73/01 first)
//   opcode=35 -> timeout                        command times out, drive resets
//   opcode=2A nth=10 -> unplug                  drive disappears
//   opcode=5B -> ignore                         GOOD, and nothing done (firmware that drops it)
//   opcode=51 -> short 8                        short transfer of 8 bytes
//   opcode=2A -> delay 0.5                      stall half a virtual second
//   state=writing -> speed_cap 1764             write speed capped at 1764 kB/s
//   time=10-20 opcode=00 -> sense 02/04/01      only in that virtual time window
//   opcode=2A chance=0.1 seed=7 -> sense 03/0C/00   seeded random failures
//   opcode=BE lba=500-500 nth=1 -> c2           READ CD of LBA 500 returns damaged
//                                               audio with its C2 error flags set, once
//
// Predicates combine; `nth` counts the commands that match the others and
// fires once on that one; without `nth` the rule fires every time.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "virtual/sense.h"

namespace norvane::virt {

enum class TFaultKind {
  Sense,          // CHECK CONDITION (or deferred sense after GOOD)
  Delay,          // the command takes longer
  NotReady,       // k polls of 02/04/01, then a medium-changed attention
  Timeout,        // transport time-out; the drive is reset (06/29/00)
  Unplug,         // the drive disappears (ENODEV / SS_NO_DEVICE)
  ShortTransfer,  // fewer bytes than asked
  RemoveMedium,   // the medium leaves the drive; the buffer is lost
  PcaFull,        // the power calibration area is used up
  SpeedCap,       // the drive writes no faster than this
  C2Error,        // READ CD: the sectors in the rule's LBA range come back damaged, C2 flags set
  Ignore,         // GOOD without doing anything
};

struct TFaultRule {
  // Match.
  int Opcode = -1;
  uint32_t Nth = 0;
  int64_t LbaFirst = -1, LbaLast = -1;
  std::string State;  // "blank", "appendable", "complete", "writing", "empty", "any"
  double TimeFrom = -1, TimeTo = -1;
  double Chance = 1.0;
  uint32_t Seed = 1;
  // Action.
  TFaultKind Kind = TFaultKind::Sense;
  TSense Sense;
  double Seconds = 0;
  uint32_t Count = 0;  // polls, bytes, kB/s
  bool Warn = false;   // pca_full: 01/73/01 once before 03/73/02
  // Bookkeeping.
  uint32_t Seen = 0;
  bool Spent = false;
  std::mt19937 Random{1};
};

bool ParseFaultRule(const std::string& line, TFaultRule& out, std::string& error);
// Reads a rule file; '#' starts a comment. False with `error` naming the line.
bool LoadFaultRules(const std::string& path, std::vector<TFaultRule>& out, std::string& error);

}  // namespace norvane::virt
