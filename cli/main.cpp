/*
 * Holds the list of commands and dispatches the command line to one of them. RegisterCommand adds
 * entries that Commands and FindCommand read; main handles help and version itself, finds the
 * command named by the first word, and passes it the remaining words. The --json flag is taken out
 * only for commands in kJsonCommands, which then report through BeginJsonOutput and EndJsonOutput
 * around the run. Commands that write to a disc ignore closed output before they start, and an
 * interrupted run ends with the aborted exit code.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/interrupt.h"
#include "cli/script_output.h"

namespace norvane::cli {

namespace {
std::vector<TCliCommand>& Registry() {
  // A function-local static is built on its first use, so RegisterCommand works whenever it is
  // first called.
  static std::vector<TCliCommand> commands;
  return commands;
}
}  // namespace

void RegisterCommand(const TCliCommand& command) { Registry().push_back(command); }
const std::vector<TCliCommand>& Commands() { return Registry(); }

}  // namespace norvane::cli

namespace {

using norvane::cli::TCliCommand;

// The commands that can report as JSON events (--json).
constexpr const char* kJsonCommands[] = {"burn",  "burn-iso", "iso",  "verify",  "check", "erase",
                                         "audio", "convert",  "info", "devices", "selftest"};
// The commands that write to a disc.
constexpr const char* kDiscWriteCommands[] = {"burn", "burn-iso", "erase", "audio", "selftest"};

template <size_t N>
bool Listed(const char* const (&list)[N], const std::string& name) {
  return std::any_of(std::begin(list), std::end(list), [&](const char* c) { return name == c; });
}

bool TakesJson(const std::string& name) { return Listed(kJsonCommands, name); }

void PrintUsage(FILE* out) {
  std::fprintf(out, "Usage: norvane-cli COMMAND [options]\n\nCommands:\n");
  // Commands are listed in the order they were registered, each name padded to 10 columns.
  for (const auto& c : norvane::cli::Commands()) std::fprintf(out, "  %-10s %s\n", c.Name, c.Summary);
  std::fprintf(
      out,
      "\nRun 'norvane-cli help COMMAND' (or 'norvane-cli COMMAND --help') for the options of one "
      "command.\n"
      "Exit codes: 0 done, 1 the job failed, 2 wrong command line, 3 no drive or no disc, 4 aborted.\n");
}

const TCliCommand* FindCommand(const std::string& name) {
  for (const auto& c : norvane::cli::Commands())
    if (name == c.Name) return &c;
  return nullptr;
}

void PrintCommandUsage(const TCliCommand& c) {
  std::printf("Usage: norvane-cli %s\n", c.Usage);
  if (TakesJson(c.Name))
    std::printf("  --json  report as JSON events, one object per line on standard output\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvane::cli;
  if (argc < 2) {
    PrintUsage(stderr);
    return ecUsage;
  }
  const std::string word = argv[1];
  // "help" with no command name prints the general usage to stdout as a success; with no word at
  // all the usage goes to stderr as a usage error.
  if (word == "-h" || word == "--help" || (word == "help" && argc == 2)) {
    PrintUsage(stdout);
    return ecDone;
  }
  if (word == "help") {
    const TCliCommand* c = FindCommand(argv[2]);
    // "help burn extra" is refused like an unknown name, and the message still quotes argv[2].
    if (!c || argc > 3) {
      std::fprintf(stderr, "norvane-cli help: no command '%s'\n\n", argv[2]);
      PrintUsage(stderr);
      return ecUsage;
    }
    PrintCommandUsage(*c);
    return ecDone;
  }
  if (word == "--version") {
    std::printf("norvane-cli %s\n", NORVANE_VERSION);
    return ecDone;
  }
  const TCliCommand* c = FindCommand(word);
  if (!c) {
    std::fprintf(stderr, "norvane-cli: unknown command '%s'\n\n", word.c_str());
    PrintUsage(stderr);
    return ecUsage;
  }
  std::vector<std::string> args;
  bool json = false, optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Help is only recognised before "--"; afterwards "--help" is passed on as a name.
    if (!optionsEnded && (a == "-h" || a == "--help")) {
      PrintCommandUsage(*c);
      return ecDone;
    }
    // For a command outside kJsonCommands, "--json" is not taken and reaches the command as an
    // ordinary argument.
    if (!optionsEnded && a == "--json" && TakesJson(c->Name)) {
      json = true;
      continue;
    }
    // After "--" every word is a name, also one that looks like an option.
    if (a == "--") optionsEnded = true;
    args.push_back(a);
  }
  // Set before the JSON start event is written, so that event cannot end the program on a closed
  // pipe.
  if (Listed(kDiscWriteCommands, c->Name)) IgnoreClosedOutput();
  if (json) BeginJsonOutput(c->Name);
  int code = c->Run(args);
  // A job the user stopped ends as aborted, however its last step failed.
  if (code != ecDone && Interrupted()) code = ecAborted;
  // The end event carries the final code, after any change to aborted.
  if (json) EndJsonOutput(code);
  return code;
}
