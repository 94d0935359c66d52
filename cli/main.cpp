#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_command.h"

namespace norvane::cli {

namespace {
std::vector<TCliCommand>& Registry() {
  static std::vector<TCliCommand> commands;
  return commands;
}
}  // namespace

void RegisterCommand(const TCliCommand& command) { Registry().push_back(command); }
const std::vector<TCliCommand>& Commands() { return Registry(); }

}  // namespace norvane::cli

namespace {

void PrintUsage(FILE* out) {
  std::fprintf(out, "Usage: norvane-cli COMMAND [options]\n\nCommands:\n");
  for (const auto& c : norvane::cli::Commands())
    std::fprintf(out, "  %-10s %s\n", c.Name, c.Summary);
  std::fprintf(out, "\nRun 'norvane-cli COMMAND --help' for the options of one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string word = argv[1];
  if (word == "-h" || word == "--help" || word == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (word == "--version") {
    std::printf("norvane-cli %s\n", NORVANE_VERSION);
    return 0;
  }
  for (const auto& c : norvane::cli::Commands()) {
    if (word == c.Name) {
      std::vector<std::string> args(argv + 2, argv + argc);
      for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
          std::printf("Usage: norvane-cli %s\n", c.Usage);
          return 0;
        }
      }
      return c.Run(args);
    }
  }
  std::fprintf(stderr, "norvane-cli: unknown command '%s'\n\n", word.c_str());
  PrintUsage(stderr);
  return 2;
}
