/*
 * Parses the drive configuration text line by line. A '#' starts a comment, a "[drive]" line opens
 * a new drive, and each later "key = value" line sets one field of the most recent drive. An
 * unknown key or a rejected value fails with the line number, and out is then left untouched.
 * SetDriveDisc edits one drive's disc line inside the text and reparses the result to check it.
 * DriveConfigFromEnvironment either loads a named file or builds a single drive from environment
 * variables.
 */
#include "virtual/drive_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norvane::virt {

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse; an all-blank line
// gives an empty string.
std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

bool ParseBool(const std::string& v, bool& out) {
  if (v == "yes" || v == "true" || v == "1" || v == "on") {
    out = true;
    return true;
  }
  if (v == "no" || v == "false" || v == "0" || v == "off") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

bool ParseDriveConfig(const std::string& text, std::vector<TDriveConfig>& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  std::vector<TDriveConfig> drives;
  while (std::getline(in, line)) {
    ++n;
    // The comment is cut before trimming; with no '#', find returns npos and substr keeps the
    // whole line.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(n) + ": " + why;
      return false;
    };
    if (line == "[drive]") {
      TDriveConfig d;
      // Defaults: target is the drive's index, and the letter cycles V, W, X, Y, so a fifth drive
      // gets V again.
      d.Target = static_cast<uint8_t>(drives.size());
      d.Letter = static_cast<char>('V' + drives.size() % 4);
      drives.push_back(d);
      continue;
    }
    // Any setting before the first [drive] line is an error.
    if (drives.empty()) return fail("settings come after a [drive] line");
    const auto eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    const std::string k = Trim(line.substr(0, eq)), v = Trim(line.substr(eq + 1));
    TDriveConfig& d = drives.back();
    bool b = false;
    if (k == "address") {
      unsigned ha, t, l;
      char c1, c2;
      std::istringstream a(v);
      // Accepts e.g. "0:1:0", with spaces around the colons allowed; HA 0–7, target 0–15, LUN 0–7,
      // otherwise the line fails.
      if (!(a >> ha >> c1 >> t >> c2 >> l) || c1 != ':' || c2 != ':' || ha > 7 || t > 15 || l > 7)
        return fail("address is HA:TARGET:LUN");
      d.HaId = static_cast<uint8_t>(ha);
      d.Target = static_cast<uint8_t>(t);
      d.Lun = static_cast<uint8_t>(l);
    } else if (k == "letter" && v.size() == 1 && v[0] >= 'A' && v[0] <= 'Z') {
      d.Letter = v[0];
    } else if (k == "node") {
      d.Node = v;
    } else if (k == "disc") {
      d.Disc = v;
    } else if (k == "template") {
      d.Template = v;
    } else if (k == "faults") {
      d.FaultFile = v;
    } else if (k == "clock_scale") {
      // strtod gives 0 for a non-number, which leaves the drive unthrottled.
      d.ClockScale = std::strtod(v.c_str(), nullptr);
      if (d.ClockScale < 0) return fail("clock_scale must not be negative");
    } else if (k == "ua_delivery" && (v == "first_command" || v == "consumed_by_os")) {
      d.Options.UaDelivery = v == "first_command" ? TUaDelivery::FirstCommand : TUaDelivery::ConsumedByOs;
      d.UaDeliverySet = true;
    } else if (k == "full_buffer" && (v == "block" || v == "not_ready")) {
      d.Options.FullBuffer = v == "block" ? TFullBufferPolicy::Block : TFullBufferPolicy::NotReady;
    } else if (k == "buf" && ParseBool(v, b)) {
      d.Options.BufSupported = b;
    } else if (k == "test_write" && ParseBool(v, b)) {
      d.Options.TestWriteSupported = b;
    } else if (k == "buffer_kb") {
      // The value is in KiB; text that is not a number gives 0.
      d.Options.BufferBytes = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10) * 1024);
    } else if (k == "opc_seconds") {
      d.Options.OpcSeconds = std::strtod(v.c_str(), nullptr);
    } else if (k == "load_seconds") {
      d.Options.LoadSeconds = std::strtod(v.c_str(), nullptr);
    } else if (k == "blank_read_capacity_fails" && ParseBool(v, b)) {
      d.Options.BlankReadCapacityFails = b;
    } else if (k == "first_write_not_ready" && ParseBool(v, b)) {
      d.Options.FirstWriteNotReady = b;
    } else if (k == "dvd_r_first_border") {
      d.Options.DvdRFirstBorder = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (k == "dvd_r_border") {
      d.Options.DvdRBorder = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (k == "dvd_plus_closure_gap") {
      d.Options.DvdPlusClosureGap = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (k == "lint_log") {
      d.Options.LintLog = v;
    } else if (k == "command_log") {
      d.Options.CommandLog = v;
    } else if (k == "vendor") {
      // Vendor, product and revision are cut to 8, 16 and 4 characters.
      d.Options.Vendor = v.substr(0, 8);
    } else if (k == "product") {
      d.Options.Product = v.substr(0, 16);
    } else if (k == "revision") {
      d.Options.Revision = v.substr(0, 4);
    } else if (k == "aspi_async" && ParseBool(v, b)) {
      d.AspiAsync = b;
    } else if (k == "aspi_overrun_status" && ParseBool(v, b)) {
      d.AspiOverrunStatus = b;
    } else {
      return fail("unknown setting or bad value '" + k + " = " + v + "'");
    }
  }
  const char* lint = std::getenv("NORVANE_VIRTUAL_LINT");
  const char* commands = std::getenv("NORVANE_VIRTUAL_COMMANDS");
  for (auto& d : drives) {
    // A drive is unthrottled exactly when its clock scale is 0.
    d.Options.Unthrottled = d.ClockScale == 0;
    // The environment's log paths apply only where the file set none, and only when the variable
    // is non-empty.
    if (lint && *lint && d.Options.LintLog.empty()) d.Options.LintLog = lint;
    if (commands && *commands && d.Options.CommandLog.empty()) d.Options.CommandLog = commands;
  }
  out = std::move(drives);
  return true;
}

bool SetDriveDisc(std::string& text, int drive, const std::string& folder, std::string& previous,
                  std::string& error) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // Sections are counted from 0; the chosen drive's block runs from its [drive] line up to the
  // next one, or to the end of the text.
  int section = -1;
  size_t start = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Trim(lines[i].substr(0, lines[i].find('#'))) != "[drive]") continue;
    ++section;
    if (section == drive) start = i;
    if (section == drive + 1) {
      end = i;
      break;
    }
  }
  // A negative drive never matches a section, so start stays at lines.size() and the check fails
  // with the same message.
  if (drive < 0 || start == lines.size()) {
    error = "there is no drive " + std::to_string(drive);
    return false;
  }
  previous.clear();
  bool replaced = false;
  for (size_t i = start + 1; i < end; ++i) {
    // Only the first disc line of the section is changed; a trailing comment on it is lost when
    // the line is rewritten.
    const std::string body = lines[i].substr(0, lines[i].find('#'));
    const auto eq = body.find('=');
    if (eq == std::string::npos || Trim(body.substr(0, eq)) != "disc") continue;
    previous = Trim(body.substr(eq + 1));
    if (folder.empty()) {
      // The loop stops right after the erase, so the removed index is never revisited.
      lines.erase(lines.begin() + static_cast<long>(i));
    } else {
      lines[i] = "disc = " + folder;
    }
    replaced = true;
    break;
  }
  if (!replaced && !folder.empty())
    lines.insert(lines.begin() + static_cast<long>(start) + 1, "disc = " + folder);
  std::string out;
  // Every line is rejoined with a newline, so the result always ends with one.
  for (const auto& l : lines) out += l + "\n";
  std::vector<TDriveConfig> parsed;
  // text is replaced only if the edited configuration still parses; previous is already set either
  // way.
  if (!ParseDriveConfig(out, parsed, error)) return false;
  text = std::move(out);
  return true;
}

bool LoadDriveConfigFile(const std::string& path, std::vector<TDriveConfig>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot read the virtual drive configuration";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (!ParseDriveConfig(ss.str(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool DriveConfigFromEnvironment(std::vector<TDriveConfig>& out, std::string& error) {
  const char* config = std::getenv("NORVANE_VIRTUAL_CONFIG");
  // A named configuration file replaces all the environment handling below.
  if (config && *config) return LoadDriveConfigFile(config, out, error);
  TDriveConfig d;
  d.Options.Unthrottled = true;
  // Unlike the file path, these set a log even when the variable is empty.
  if (const char* lint = std::getenv("NORVANE_VIRTUAL_LINT")) d.Options.LintLog = lint;
  if (const char* commands = std::getenv("NORVANE_VIRTUAL_COMMANDS")) d.Options.CommandLog = commands;
  if (const char* scale = std::getenv("NORVANE_VIRTUAL_CLOCK_SCALE")) {
    d.ClockScale = std::strtod(scale, nullptr);
    // A non-positive or unparsable scale keeps the drive unthrottled.
    d.Options.Unthrottled = !(d.ClockScale > 0);
  }
  if (const char* disc = std::getenv("NORVANE_VIRTUAL_DISC")) d.Disc = disc;
  if (const char* t = std::getenv("NORVANE_VIRTUAL_TEMPLATE")) d.Template = t;
  // The single drive keeps address 0:0:0 and letter V; only its node has a default that the
  // environment can override.
  d.Node = "/dev/sr7";
  if (const char* node = std::getenv("NORVANE_VIRTUAL_NODE")) d.Node = node;
  out = {d};
  return true;
}

}  // namespace norvane::virt
