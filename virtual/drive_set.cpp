/*
 * Turns drive configurations into live virtual drives, each a recorder with its own clock, fault
 * rules and optional disc. Drives are found by SCSI address or by device node. ProcessDrives
 * builds one process-wide set from the environment on its first call and hands the same set, and
 * the same error, to every later call.
 */
#include "virtual/drive_set.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace norvane::virt {

std::unique_ptr<TDiscMedia> OpenConfiguredDisc(const TDriveConfig& config, std::string& error) {
  const std::string& disc = config.Disc;
  if (disc.empty()) return nullptr;
  // "memory:" is followed by the template name of a disc held in memory.
  if (disc.rfind("memory:", 0) == 0) return TDiscMedia::CreateInMemory(disc.substr(7), error);
  // A folder without state.json is created from the template; with no template it is an error.
  if (!std::filesystem::exists(disc + "/state.json")) {
    if (config.Template.empty()) {
      error = disc + ": no disc there and no template to create one";
      return nullptr;
    }
    return TDiscMedia::CreateInFolder(disc, config.Template, error);
  }
  return TDiscMedia::OpenFolder(disc, error);
}

TDriveSet::~TDriveSet() {
  // In any process other than the one that ran Build, the recorders are released rather than
  // destroyed, so their destructors do not run there.
  if (OwnerPid_ != 0 && OwnerPid_ != ::getpid()) {
    for (auto& d : Drives_) (void)d.Recorder.release();
  }
}

bool TDriveSet::Build(const std::vector<TDriveConfig>& configs, std::string& error) {
  // On a failure Build returns with only the drives before the failing one in Drives_.
  Drives_.clear();
  OwnerPid_ = ::getpid();
  for (const auto& c : configs) {
    TVirtualDrive d;
    d.Config = c;
    std::shared_ptr<TClock> clock;
    // A positive scale gets a scaled clock; 0 or less gets a manual clock.
    if (c.ClockScale > 0)
      clock = std::make_shared<TScaledClock>(c.ClockScale);
    else
      clock = std::make_shared<TManualClock>();
    d.Recorder = std::make_unique<TVirtualRecorder>(c.Options, clock);
    if (!c.FaultFile.empty()) {
      std::vector<TFaultRule> rules;
      if (!LoadFaultRules(c.FaultFile, rules, error)) return false;
      for (auto& r : rules) d.Recorder->AddFault(std::move(r));
    }
    if (!c.Disc.empty()) {
      auto disc = OpenConfiguredDisc(c, error);
      if (!disc) return false;
      d.Recorder->Insert(std::move(disc));
    }
    Drives_.push_back(std::move(d));
  }
  return true;
}

TVirtualDrive* TDriveSet::Find(uint8_t ha, uint8_t target, uint8_t lun) {
  for (auto& d : Drives_)
    if (d.Config.HaId == ha && d.Config.Target == target && d.Config.Lun == lun) return &d;
  return nullptr;
}

TVirtualDrive* TDriveSet::FindNode(const std::string& node) {
  for (auto& d : Drives_)
    if (!d.Config.Node.empty() && d.Config.Node == node) return &d;
  return nullptr;
}

uint8_t TDriveSet::AdapterCount() const {
  uint8_t n = 0;
  // Reports the highest adapter id plus one, e.g. drives on HA 0 and 2 give 3.
  for (const auto& d : Drives_) n = std::max<uint8_t>(n, static_cast<uint8_t>(d.Config.HaId + 1));
  return n;
}

TDriveSet& ProcessDrives(std::string* errorOut, TUaDelivery defaultDelivery) {
  static TDriveSet set;
  static std::string error;
  static std::once_flag once;
  // Runs once per process, even across threads; only the first caller's defaultDelivery is used.
  std::call_once(once, [defaultDelivery] {
    std::vector<TDriveConfig> configs;
    std::string e;
    bool ok = DriveConfigFromEnvironment(configs, e);
    for (auto& c : configs)
      if (!c.UaDeliverySet) c.Options.UaDelivery = defaultDelivery;
    if (!ok || !set.Build(configs, e)) {
      error = e;
      std::fprintf(stderr, "norvane virtual recorder: %s\n", e.c_str());
      // Any configuration error leaves the process with no drives at all.
      set = TDriveSet{};
    }
    // Fault rules for every drive, as in the drive configuration's `faults`.
    if (const char* f = std::getenv("NORVANE_VIRTUAL_FAULTS"); f && *f && error.empty()) {
      std::vector<TFaultRule> rules;
      if (!LoadFaultRules(f, rules, e)) {
        error = e;
        std::fprintf(stderr, "norvane virtual recorder: %s\n", e.c_str());
      } else {
        for (auto& d : set.Drives())
          for (const auto& r : rules) d.Recorder->AddFault(r);
      }
    }
  });
  // Every call reports the error from the first build; empty when it succeeded.
  if (errorOut) *errorOut = error;
  return set;
}

}  // namespace norvane::virt
