/*
 * Reports a failed drive job on standard error as one message line, then a "what to do" line and a
 * troubleshooting link when DescribeErrorText finds advice or a page for the engine's text.
 */
#include "cli/fail_with_help.h"

#include <cstdio>

#include "cli/terminal_text.h"
#include "engine/drive/troubleshooting.h"

namespace norvane::cli {

int FailWithHelp(const std::string& command, const std::string& what, const std::string& engineText,
                 int topic, const std::string& note) {
  const TErrorHelp help = DescribeErrorText(engineText);
  std::string line = what + ": " + engineText;
  // The sense part is added only when both the code and its words are known, so a half-decoded
  // sense is never shown.
  if (help.SenseCode != 0 && !help.SenseText.empty())
    line += " (" + SenseCodePair(help.SenseCode) + " " + help.SenseText + ")";
  std::fprintf(stderr, "norvane-cli %s: %s%s\n", command.c_str(), TerminalSafe(line).c_str(),
               TerminalSafe(note).c_str());
  if (help.Advice != TAdvice::adNone)
    std::fprintf(stderr, "norvane-cli %s: what to do: %s\n", command.c_str(), AdviceText(help.Advice));
  // The page comes from the advice, or from the caller's topic when there is none; an empty
  // address prints no help line.
  const std::string page = TroubleshootingAddress(help.Advice, topic);
  if (!page.empty()) std::fprintf(stderr, "norvane-cli %s: more help: %s\n", command.c_str(), page.c_str());
  return 1;
}

}  // namespace norvane::cli
