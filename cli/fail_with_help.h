// A failed drive job as a person can act on it, said the same way by every
// command that writes or erases a disc.
#pragma once

#include <string>

namespace norvane::cli {

// The troubleshooting page's sections for a failure without advice of its
// own.
constexpr int kTopicData = 1;
constexpr int kTopicAudio = 2;
constexpr int kTopicErase = 3;

// Prints "norvane-cli COMMAND: WHAT: ENGINE TEXT (AA/QQ SENSE IN WORDS)NOTE",
// then "what to do:" and "more help:" lines when the text says what went
// wrong. Returns 1, the exit code of a failed job.
int FailWithHelp(const std::string& command, const std::string& what, const std::string& engineText,
                 int topic, const std::string& note = "");

}  // namespace norvane::cli
