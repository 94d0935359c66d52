/*
 * Turns fault-injection text into TFaultRule values. ParseFaultRule splits a line at the first
 * "->" and reads the left side as whitespace-separated key=value predicates, skipping a bare "*".
 * It reads the right side as a verb with up to three arguments; an unknown key, value or verb
 * rejects the whole line with a message in `error`. LoadFaultRules passes each non-blank,
 * comment-stripped line of a file to ParseFaultRule and stops at the first bad one, adding the
 * path and line number to the message.
 */
#include "virtual/fault_rules.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norvane::virt {

namespace {

// Reads the whole string as hexadecimal: "2A" gives 42, while "2G" or an empty string fail because
// strtoul must consume every character.
bool ParseHex(const std::string& s, unsigned& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = static_cast<unsigned>(std::strtoul(s.c_str(), &end, 16));
  return *end == 0;
}

// Splits "K/AA/QQ" at its two slashes and reads each part as hex, so "03/0C/00" gives key 3, ASC
// 0x0C and ASCQ 0; false when a slash is missing, a part is not hex, the key exceeds 15 or
// ASC/ASCQ exceed 255.
bool ParseSense(const std::string& s, TSense& out) {
  unsigned k, a, q;
  const auto p1 = s.find('/'), p2 = s.find('/', p1 + 1);
  if (p1 == std::string::npos || p2 == std::string::npos) return false;
  if (!ParseHex(s.substr(0, p1), k) || !ParseHex(s.substr(p1 + 1, p2 - p1 - 1), a) ||
      !ParseHex(s.substr(p2 + 1), q))
    return false;
  out = MakeSense(static_cast<uint8_t>(k), static_cast<uint8_t>(a), static_cast<uint8_t>(q));
  return k <= 15 && a <= 255 && q <= 255;
}

bool ParseRange(const std::string& v, double& a, double& b) {
  // The search starts at index 1 so that a leading minus belongs to the first number: "-150--100"
  // splits into -150 and -100, and "500" alone gives the range 500-500.
  const auto dash = v.find('-', 1);
  const std::string first = v.substr(0, dash);
  const std::string second = dash == std::string::npos ? first : v.substr(dash + 1);
  char* end = nullptr;
  a = std::strtod(first.c_str(), &end);
  if (first.empty() || *end) return false;
  b = std::strtod(second.c_str(), &end);
  return !second.empty() && *end == 0 && b >= a;
}

}  // namespace

bool ParseFaultRule(const std::string& line, TFaultRule& out, std::string& error) {
  const auto arrow = line.find("->");
  if (arrow == std::string::npos) {
    error = "a rule needs 'match -> action'";
    return false;
  }
  TFaultRule r;
  std::istringstream match(line.substr(0, arrow));
  std::string word;
  while (match >> word) {
    // A bare "*" adds no predicate, so "* -> timeout" matches every command.
    if (word == "*") continue;
    const auto eq = word.find('=');
    if (eq == std::string::npos) {
      error = "bad predicate '" + word + "'";
      return false;
    }
    const std::string k = word.substr(0, eq), v = word.substr(eq + 1);
    unsigned u;
    double a, b;
    if (k == "opcode" && ParseHex(v, u) && u <= 0xFF) {
      r.Opcode = static_cast<int>(u);
    } else if (k == "nth" && !v.empty() && std::strtoul(v.c_str(), nullptr, 10) > 0) {
      r.Nth = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (k == "lba" && ParseRange(v, a, b) && a >= -0x80000000LL && b <= 0xFFFFFFFFLL) {
      // Addresses are 32-bit (negative for the lead-in of a CD); anything
      // beyond could not even be converted.
      r.LbaFirst = static_cast<int64_t>(a);
      r.LbaLast = static_cast<int64_t>(b);
    } else if (k == "time" && ParseRange(v, a, b)) {
      r.TimeFrom = a;
      r.TimeTo = b;
    } else if (k == "state" && (v == "blank" || v == "appendable" || v == "complete" || v == "writing" ||
                                v == "empty" || v == "any")) {
      r.State = v;
    } else if (k == "chance") {
      r.Chance = std::strtod(v.c_str(), nullptr);
    } else if (k == "seed") {
      r.Seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else {
      error = "bad predicate '" + word + "'";
      return false;
    }
  }
  // Seeded only after the whole match part is read, so "seed=" may come before or after "chance="
  // with the same effect.
  r.Random.seed(r.Seed);
  std::istringstream act(line.substr(arrow + 2));
  std::string verb, arg, extra, value;
  // Missing words stay empty, which the branches below test with !arg.empty() for the verbs that
  // need an argument.
  act >> verb >> arg >> extra >> value;
  if (verb == "sense" && ParseSense(arg, r.Sense)) {
    r.Kind = TFaultKind::Sense;
    // "deferred" as the third word makes the sense surface later rather than as an immediate CHECK
    // CONDITION.
    r.Sense.Deferred = extra == "deferred";
    // "progress N": the sense-key specific progress of a long operation (of 65536).
    if (extra == "progress") {
      char* end = nullptr;
      const unsigned long n = std::strtoul(value.c_str(), &end, 10);
      // Progress must be a decimal number from 0 to 65535: "progress 32768" is accepted, "progress
      // 70000" rejected.
      if (value.empty() || *end != 0 || n > 0xFFFF) {
        error = "bad progress '" + value + "'";
        return false;
      }
      r.Sense.Progress = static_cast<uint16_t>(n);
    }
  } else if (verb == "delay" && !arg.empty()) {
    r.Kind = TFaultKind::Delay;
    r.Seconds = std::strtod(arg.c_str(), nullptr);
  } else if (verb == "not_ready" && !arg.empty()) {
    r.Kind = TFaultKind::NotReady;
    r.Count = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10));
  } else if (verb == "timeout") {
    r.Kind = TFaultKind::Timeout;
  } else if (verb == "unplug") {
    r.Kind = TFaultKind::Unplug;
  } else if (verb == "ignore") {
    r.Kind = TFaultKind::Ignore;
  } else if (verb == "short" && !arg.empty()) {
    r.Kind = TFaultKind::ShortTransfer;
    r.Count = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10));
  } else if (verb == "remove_medium") {
    r.Kind = TFaultKind::RemoveMedium;
  } else if (verb == "pca_full") {
    r.Kind = TFaultKind::PcaFull;
    r.Warn = arg == "warn";
  } else if (verb == "c2") {
    r.Kind = TFaultKind::C2Error;
  } else if (verb == "speed_cap" && !arg.empty()) {
    r.Kind = TFaultKind::SpeedCap;
    r.Count = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10));
  } else {
    error = "bad action '" + line.substr(arrow + 2) + "'";
    return false;
  }
  // out is assigned only on success, so a rejected line leaves the caller's rule as it was.
  out = std::move(r);
  return true;
}

// Rules are appended to out; when a later line fails, the rules of the earlier lines stay in out.
bool LoadFaultRules(const std::string& path, std::vector<TFaultRule>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot read the fault rules";
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Everything from the first '#' on is dropped, so a rule may carry a trailing comment.
    line = line.substr(0, line.find('#'));
    // Lines that are blank or hold only spaces, tabs or a carriage return are skipped but still
    // counted, so the line numbers in errors match the file.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    TFaultRule r;
    std::string e;
    if (!ParseFaultRule(line, r, e)) {
      error = path + ":" + std::to_string(n) + ": " + e;
      return false;
    }
    out.push_back(std::move(r));
  }
  return true;
}

}  // namespace norvane::virt
