// The drive self-test: what a person with a drive we have never met runs
// and sends with a bug report. It asks the drive who it is and what it
// can do, looks at the medium and reads it; asked to write, it burns a
// small compilation, reads it back, checks it against its checksum list and
// erases a rewritable disc again. Everything, with every command the drive
// was sent and its sense, goes into one plain-text report.
//
// Both front ends run it: it only needs an opened, selected drive.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/data/data_burner.h"

namespace norvane::data {

struct TSelfTestOptions {
  // Burn, verify, check and (on rewritable media) erase; without it only
  // reading commands are sent.
  bool Write = false;
  // Polled while a step runs; true stops the test the clean way.
  std::function<bool()> StopRequested;
  // Told as each step starts (its name) and as it ends (its outcome).
  std::function<void(const std::string& step)> OnStepStart;
  std::function<void(const std::string& step, const std::string& outcome)> OnStepEnd;
  // Where the compilation's files are made (a fresh folder inside it);
  // empty: the system's temporary folder.
  std::string ScratchFolder;
};

struct TSelfTestStep {
  std::string Name;     // "inquiry", "features", ..., "write", "verify", "check", "erase"
  std::string Outcome;  // "passed", "failed", "skipped"
  std::string Detail;   // what was found, or why it failed or was skipped
  double Seconds = 0;
};

struct TSelfTestResult {
  std::vector<TSelfTestStep> Steps;
  std::string FailedStep;  // the first step that failed; empty when none did
  bool Aborted = false;
  std::string Model;       // vendor and product, as the drive names itself
  std::string Report;      // the whole report's text
  bool Passed() const { return FailedStep.empty() && !Aborted; }
};

// Runs the test on the drive `burner` has selected (a medium in it).
TSelfTestResult RunSelfTest(VAZERidovaDav& burner, const TSelfTestOptions& options);

// "norvane-selftest-<model>-<YYYYMMDD-HHMMSS>.txt", the model reduced to
// letters, digits, '-', '_' and '.' so that it is a file name everywhere.
std::string SelfTestReportName(const std::string& model, std::chrono::system_clock::time_point when);

// Writes the report into `folder` (created when missing) under its name;
// the path written, or empty with `error` set.
std::string SaveSelfTestReport(const TSelfTestResult& result, const std::string& folder,
                               std::chrono::system_clock::time_point when, std::string& error);

// Where a report goes when the user names no folder: the user's cache
// folder for Norvane (~/.cache/Norvane).
std::string DefaultSelfTestFolder();

}  // namespace norvane::data
