// norvane-cli subcommands register themselves here: each cmd_*.cpp file
// defines one static TCliRegistrar, so adding a command never touches main.
#pragma once

#include <string>
#include <vector>

namespace norvane::cli {

struct TCliCommand {
  const char* Name;      // "iso", "virtual", ...
  const char* Usage;     // one line: "iso -o OUT.iso [options] PATH..."
  const char* Summary;   // one line for the command list
  int (*Run)(const std::vector<std::string>& args);  // args after the command word
};

void RegisterCommand(const TCliCommand& command);
const std::vector<TCliCommand>& Commands();

struct TCliRegistrar {
  explicit TCliRegistrar(const TCliCommand& command) { RegisterCommand(command); }
};

}  // namespace norvane::cli
