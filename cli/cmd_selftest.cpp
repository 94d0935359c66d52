// norvane-cli selftest: the drive check a person with a drive runs and
// sends with a bug report. It reads (and with --write burns, verifies,
// checks and erases), then writes a report with every command the drive
// was sent and tells where it is.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/interrupt.h"
#include "cli/open_drive.h"
#include "cli/script_output.h"
#include "engine/data/self_test.h"
#include "engine/drive/aspi_library.h"

namespace norvane::cli {
namespace {

// One string serves both as the usage shown after an option error and as the registered help text.
constexpr char kUsage[] =
    "selftest [--drive D] [--library LIB] [--write] [--report FOLDER]\n"
    "  --write          on a blank or rewritable disc: burn a small compilation, verify it, check it\n"
    "                   against its checksum list and erase a rewritable disc again\n"
    "  --report FOLDER  where the report goes (default: ~/.cache/Norvane)";

int Usage(const std::string& error) {
  std::fprintf(stderr, "norvane-cli selftest: %s\nUsage: norvane-cli %s\n", error.c_str(), kUsage);
  return ecUsage;
}

// Opens the drive with a command log, runs the self-test, saves the report and picks the exit
// code. An abort outranks a failed step, and a failed step outranks a report that could not be
// saved.
int RunSelfTestCommand(const std::vector<std::string>& args) {
  TDriveChoice choice;
  choice.Library = DefaultAspiLibraryName();
  bool write = false;
  std::string folder;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A value option at the end of the arguments skips the branches below and reaches the check
    // that says it needs a value, rather than calling it unknown.
    const bool hasValue = i + 1 < args.size();
    if (a == "--write") {
      write = true;
    } else if (a == "--drive" && hasValue) {
      choice.Drive = args[++i];
    } else if (a == "--library" && hasValue) {
      choice.Library = args[++i];
      choice.UseLibrary = true;
    } else if (a == "--report" && hasValue) {
      folder = args[++i];
    } else if (a == "--drive" || a == "--library" || a == "--report") {
      return Usage("option " + a + " needs a value");
    } else {
      return Usage("unknown option " + a);
    }
  }
  if (folder.empty()) folder = data::DefaultSelfTestFolder();

  // The drive's commands from its opening on go into the report; the log
  // they are kept in meanwhile is removed once the report is written.
  std::error_code ec;
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file. If it fails, choice.Log
  // stays empty and the drive is opened without a log.
  std::string log = (std::filesystem::temp_directory_path(ec) / "norvane-selftest-log-XXXXXX").string();
  const int fd = ::mkstemp(log.data());
  if (fd >= 0) {
    ::close(fd);
    choice.Log = log;
  }
  // Removes the log on every return from here on, including when the drive cannot be opened. An
  // empty path means there is no file to remove.
  struct TRemove {
    std::string Path;
    ~TRemove() {
      if (!Path.empty()) ::unlink(Path.c_str());
    }
  } removeLog{choice.Log};
  data::VAZERidovaDav burner;
  if (!OpenDataDrive(burner, "selftest", choice)) return ecNoMedium;
  // The guard's job kind is Write only when --write asks for a burn.
  TInterruptGuard interrupt(write ? TJobKind::Write : TJobKind::Read);
  data::TSelfTestOptions options;
  options.Write = write;
  // Gives the self-test a way to learn that the user has interrupted.
  options.StopRequested = [] { return Interrupted(); };
  options.OnStepStart = [](const std::string& step) { std::fprintf(stderr, "%s...\n", step.c_str()); };
  // Taken before the steps run, so the report is stamped with when the test began.
  const auto when = std::chrono::system_clock::now();
  const data::TSelfTestResult result = data::RunSelfTest(burner, options);

  virt::TJson steps{virt::TJson::TArray{}};
  for (const data::TSelfTestStep& s : result.Steps) {
    SayFact("step %s: %s (%.2f s) %s\n", s.Name.c_str(), s.Outcome.c_str(), s.Seconds, s.Detail.c_str());
    virt::TJson step;
    step.Set("step", s.Name);
    step.Set("outcome", s.Outcome);
    // Rounds to milliseconds for the JSON: 1.23456 s becomes 1.235.
    step.Set("seconds", std::round(s.Seconds * 1000.0) / 1000.0);
    step.Set("detail", s.Detail);
    steps.Push(step);
  }
  std::string error;
  // An empty path means the report was not saved, and error says why.
  const std::string path = data::SaveSelfTestReport(result, folder, when, error);
  virt::TJson data;
  data.Set("drive", result.Model);
  data.Set("steps", steps);
  data.Set("failed_step", result.FailedStep);
  data.Set("report", path);
  // Emitted before the exit code is chosen, so scripts get the steps even when a step failed or
  // the run was aborted.
  EmitResult(data);
  if (path.empty()) {
    std::fprintf(stderr, "norvane-cli selftest: %s; name a folder with --report\n", error.c_str());
  } else {
    // Said even under --json: this is what the user came for.
    std::fprintf(stderr, "report: %s\n", path.c_str());
  }
  if (result.Aborted) {
    std::fprintf(stderr, "norvane-cli selftest: Aborted by user\n");
    return ecAborted;
  }
  if (!result.FailedStep.empty()) {
    for (const data::TSelfTestStep& s : result.Steps)
      if (s.Name == result.FailedStep)
        std::fprintf(stderr, "norvane-cli selftest: step %s failed: %s\n", s.Name.c_str(), s.Detail.c_str());
    return ecFailed;
  }
  // Every step passed, but with no saved report there is nothing to send, so the run still counts
  // as failed.
  if (path.empty()) return ecFailed;
  std::printf("selftest: passed\n");
  return ecDone;
}

const TCliRegistrar kRegistrar({"selftest", kUsage,
                                "check a drive (and with --write a burn) and write a report to send with a "
                                "bug report",
                                RunSelfTestCommand});

}  // namespace
}  // namespace norvane::cli
