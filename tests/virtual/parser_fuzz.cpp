// Fuzz target for the parsers of outside data in the virtual recorder: cue
// sheets from hosts, disc state files, drive configurations and fault rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual/cue_sheet.h"
#include "virtual/disc_state.h"
#include "virtual/drive_config.h"
#include "virtual/fault_rules.h"
#include "virtual/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane::virt;
  TCueSheet cue;
  TSense failure;
  if (ParseCueSheet(data, static_cast<uint32_t>(size), cue, failure)) {
    for (int32_t lba = -150; lba < cue.LeadOut && lba < 2000; ++lba) (void)cue.SectorSize(lba);
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  TJson j;
  std::string error;
  if (TJson::Parse(text, j, error)) {
    TDiscState st;
    if (TDiscState::FromJson(j, st, error)) (void)st.ToJson().Dump();
    (void)j.Dump(2);
  }
  std::vector<TDriveConfig> drives;
  (void)ParseDriveConfig(text, drives, error);
  TFaultRule rule;
  (void)ParseFaultRule(text, rule, error);
  return 0;
}
