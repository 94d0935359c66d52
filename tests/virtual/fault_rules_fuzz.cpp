// Fuzz target for what a user writes by hand for the virtual recorder: a
// fault-rules file (one rule per line, as the recorder loads it) and a
// drive list.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "virtual/drive_config.h"
#include "virtual/fault_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane::virt;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream lines(text);
  std::string line, error;
  std::vector<TFaultRule> rules;
  while (std::getline(lines, line)) {
    TFaultRule rule;
    if (ParseFaultRule(line, rule, error)) rules.push_back(rule);
  }
  std::vector<TDriveConfig> drives;
  (void)ParseDriveConfig(text, drives, error);
  return 0;
}
