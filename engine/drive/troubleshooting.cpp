/*
 * Turns the text a failed job reported into help for the user. DescribeErrorText recognises the
 * engines' own messages by their start, or pulls an ASC/ASCQ code out of a "Hardware Error N" text
 * or out of a sense description in parentheses. SenseAdvice then maps that code to a TAdvice.
 * AdviceText words the advice and HelpAnchor names its section on the troubleshooting page.
 * TroubleshootingPage finds that page on disk beside or above the running program, and
 * TroubleshootingAddress joins page and anchor into a file address, searching the disk again on
 * every call.
 */
#include "engine/drive/troubleshooting.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/drive/scsi_texts.h"

#ifndef NORVANE_SOURCE_DOCS
// A build that sets no source docs folder gets an empty one, and TroubleshootingPage then skips
// that step.
#define NORVANE_SOURCE_DOCS ""
#endif

namespace norvane {

namespace {

// Each text here is matched only at the start of an error text, so any detail the engine appends
// after it does not matter.
constexpr std::string_view kHardwareError = "Hardware Error ";
constexpr std::string_view kOpeningFile = "Error opening file";
// A disc whose last session a stopped burn left open: another disc is needed.
constexpr std::string_view kIncompleteSession = "The last session on this disc was left incomplete";
constexpr std::string_view kCreatingFile = "Error creating file";
// The data engine's texts for its own drive failures (engine_error.cpp).
constexpr std::string_view kDriveGone = "the drive is no longer connected";
constexpr std::string_view kTimedOut = "the drive did not answer in time";
constexpr std::string_view kNoTestWrite = "A test write is not possible";
constexpr std::string_view kTestWriteRefused = "The drive did not accept a test write";
constexpr std::string_view kSessionNotClosed = "The drive did not close the session";
constexpr std::string_view kNoRoom = "The image does not fit";
constexpr const char* kPageName = "troubleshooting.html";

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The code of a sense text, searched through every pair the table may
// hold; only run when a job has failed.
uint32_t CodeOfSenseText(std::string_view text) {
  // Codes start at 0100h because a lower code has ASC 0. The loop makes 65280 table lookups and
  // returns the first pair whose text matches exactly, or 0 when none does.
  for (uint32_t code = 0x100; code <= 0xFFFF; ++code) {
    const char* known = AdditionalSenseText(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code));
    if (known != nullptr && text == known) return code;
  }
  return 0;
}

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

TAdvice SenseAdvice(uint8_t asc, uint8_t ascq) {
  // The advice depends on the ASC alone, except under 73h where the ASCQ splits it. Any ASC not
  // listed gives adNone.
  switch (asc) {
    case 0x3A:
      return TAdvice::adInsertDisc;
    case 0x73:
      // 73/01 and 73/02: the calibration area is (almost) used up; the
      // others are calibration or control failures of a poor disc.
      return ascq == 0x01 || ascq == 0x02 ? TAdvice::adCalibrationFull : TAdvice::adDiscDamaged;
    case 0x03:
    case 0x09:
    case 0x0C:
    case 0x11:
    case 0x15:
    case 0x31:
    case 0x57:
    case 0x72:
      return TAdvice::adDiscDamaged;
    case 0x27:
    case 0x30:
    case 0x64:
      return TAdvice::adWrongDisc;
    case 0x21:
    case 0x63:
      return TAdvice::adDiscFull;
    case 0x04:
      return TAdvice::adNotReady;
    case 0x28:
    case 0x29:
    case 0x2A:
      return TAdvice::adDiscChanged;
    case 0x3E:
    case 0x40:
    case 0x44:
    case 0x47:
    case 0x4B:
      return TAdvice::adDriveFault;
    default:
      return TAdvice::adNone;
  }
}

std::string SenseCodePair(uint32_t code) {
  char pair[8];
  // For example, 3A00h gives "3A/00": five characters plus the terminator fit the eight-byte
  // buffer.
  std::snprintf(pair, sizeof pair, "%02X/%02X", (code >> 8) & 0xFF, code & 0xFF);
  return pair;
}

TErrorHelp DescribeErrorText(std::string_view text) {
  TErrorHelp help;
  // The three file and session texts are tested before the table because their wording is fixed at
  // the start of the text.
  if (StartsWith(text, kOpeningFile)) {
    help.Advice = TAdvice::adSourceFile;
    return help;
  }
  if (StartsWith(text, kCreatingFile)) {
    help.Advice = TAdvice::adImageFile;
    return help;
  }
  if (StartsWith(text, kIncompleteSession)) {
    help.Advice = TAdvice::adWrongDisc;
    return help;
  }
  const struct {
    std::string_view Prefix;
    TAdvice Advice;
  } kOwnTexts[] = {
      {kDriveGone, TAdvice::adDriveGone},          {kTimedOut, TAdvice::adDiscChanged},
      {kNoTestWrite, TAdvice::adNoTestWrite},      {kTestWriteRefused, TAdvice::adNoTestWrite},
      {kSessionNotClosed, TAdvice::adDiscDamaged}, {kNoRoom, TAdvice::adDiscFull},
  };
  // The first matching prefix wins. A timeout is reported as a changed disc or reset drive.
  for (const auto& own : kOwnTexts) {
    if (StartsWith(text, own.Prefix)) {
      help.Advice = own.Advice;
      return help;
    }
  }
  uint32_t code = 0;
  if (StartsWith(text, kHardwareError)) {
    std::string_view digits = text.substr(kHardwareError.size());
    uint64_t value = 0;
    size_t n = 0;
    // The loop stops once the value passes FFFFh, so it cannot overflow. For "Hardware Error
    // 70000" it reads all five digits, ends at 70000 and is rejected below.
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9' && value <= 0xFFFF)
      value = value * 10 + static_cast<uint64_t>(digits[n++] - '0');
    // Codes below 0100h are the engine's own or "no additional sense".
    if (n > 0 && n == digits.size() && value > 0xFF && value <= 0xFFFF) code = static_cast<uint32_t>(value);
  } else if (const size_t open = text.rfind('('); open != std::string_view::npos) {
    // The last "(" is used, so the sense description is expected to be the final parenthesised
    // part. Its contents must equal a table text exactly, capitals included.
    const size_t close = text.find(')', open);
    if (close != std::string_view::npos) code = CodeOfSenseText(text.substr(open + 1, close - open - 1));
  }
  // No code found means a default TErrorHelp, with adNone and no sense text.
  if (code == 0) return help;
  help.SenseCode = code;
  const uint8_t asc = static_cast<uint8_t>(code >> 8), ascq = static_cast<uint8_t>(code);
  if (const char* words = AdditionalSenseText(asc, ascq)) help.SenseText = words;
  help.Advice = SenseAdvice(asc, ascq);
  return help;
}

const char* AdviceText(TAdvice advice) {
  switch (advice) {
    case TAdvice::adNone:
      return "";
    case TAdvice::adInsertDisc:
      return "insert a writable disc, close the tray and start again";
    case TAdvice::adDiscDamaged:
      return "the disc may be damaged or of poor quality; try a lower speed or another disc";
    case TAdvice::adCalibrationFull:
      return "this disc cannot be calibrated for writing any more; use another disc";
    case TAdvice::adWrongDisc:
      return "this burner cannot write or erase this disc (write protected, closed, write-once, or of a kind "
             "it does not take); use a blank, appendable or rewritable disc it takes";
    case TAdvice::adDiscFull:
      return "the disc has no room left for this; use a blank disc or leave some files out";
    case TAdvice::adNotReady:
      return "the burner stayed busy; wait until its light stops, close the tray and start again";
    case TAdvice::adDiscChanged:
      return "the disc was changed or the burner was reset during the job; check its cable and start again";
    case TAdvice::adDriveFault:
      return "the burner reports a fault of its own; switch it off and on again, or use another burner";
    case TAdvice::adSourceFile:
      return "the file was moved, deleted, cut short or cannot be read; put it back or leave it out, then "
             "start again";
    case TAdvice::adImageFile:
      return "the image file cannot be written there; choose another folder and check its free space";
    case TAdvice::adDriveGone:
      return "connect the burner again (check its cable and power), wait until it is ready and start again";
    case TAdvice::adNoTestWrite:
      return "burn without the test write, or test on a CD-R, CD-RW or DVD-R in a burner that offers it";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

std::string HelpAnchor(TAdvice advice, int topic) {
  switch (advice) {
    case TAdvice::adNone:
      break;
    case TAdvice::adInsertDisc:
      return "no-disc";
    case TAdvice::adDiscDamaged:
      return "write-error";
    case TAdvice::adCalibrationFull:
      return "calibration";
    case TAdvice::adWrongDisc:
      return "wrong-disc";
    case TAdvice::adDiscFull:
      return "disc-full";
    case TAdvice::adNotReady:
      return "not-ready";
    case TAdvice::adDiscChanged:
      return "disc-changed";
    case TAdvice::adDriveFault:
      return "drive-fault";
    case TAdvice::adSourceFile:
      return "source-file";
    case TAdvice::adImageFile:
      return "image-file";
    case TAdvice::adDriveGone:
      return "drive-gone";
    case TAdvice::adNoTestWrite:
      return "test-write";
  }
  // Only adNone reaches here. Topic 1 gives "data", 2 "audio", 3 "erase", and anything else
  // "general".
  switch (topic) {
    case 1:
      return "data";
    case 2:
      return "audio";
    case 3:
      return "erase";
    default:
      return "general";
  }
}

std::string TroubleshootingPage(const std::string& programFolder) {
  namespace fs = std::filesystem;
  if (!programFolder.empty()) {
    const fs::path bin = fs::path(programFolder).lexically_normal();
    // Beside the program, then in each folder above it: <prefix>/bin finds
    // <prefix>/share/doc/norvane, <clone>/build/app/gui finds <clone>/docs.
    if (const fs::path here = bin / "docs" / kPageName; IsFile(here)) return here.string();
    fs::path dir = bin;
    // Worked example with programFolder "/usr/bin": it first tries /usr/bin/docs. It then moves up
    // to /usr and tries /usr/share/doc/norvane and /usr/docs, then up to / and tries
    // /share/doc/norvane and /docs. It stops at the root or after four steps up.
    for (int up = 0; up < 4 && dir.has_parent_path() && dir != dir.root_path(); ++up) {
      dir = dir.parent_path();
      for (const fs::path& candidate :
           {dir / "share" / "doc" / "norvane" / kPageName, dir / "docs" / kPageName}) {
        if (IsFile(candidate)) return candidate.lexically_normal().string();
      }
    }
  }
  const fs::path source = fs::path(NORVANE_SOURCE_DOCS) / kPageName;
  // A path is taken from the build-time source docs folder only when one was set and the page is
  // really there.
  if (*NORVANE_SOURCE_DOCS != '\0' && IsFile(source)) return source.string();
  // Nothing found: where an installation would have put it.
  if (programFolder.empty()) return {};
  // For "/usr/bin" this yields /usr/share/doc/norvane/troubleshooting.html, even though that file
  // was not found.
  return (fs::path(programFolder) / ".." / "share" / "doc" / "norvane" / kPageName)
      .lexically_normal()
      .string();
}

std::string TroubleshootingPage() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, the folder is empty. Only the source docs folder can then
  // give a page, or the result is empty.
  return TroubleshootingPage(ec ? std::string() : exe.parent_path().string());
}

std::string TroubleshootingAddress(TAdvice advice, int topic) {
  const std::string page = TroubleshootingPage();
  if (page.empty()) return {};
  std::string address = "file://";
  // Blanks and the few characters an address cannot hold as they are.
  for (const char c : page) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes, blanks, the listed characters and every byte from 7Fh up are percent-escaped
    // one byte at a time. A blank becomes %20, and each byte of a multi-byte UTF-8 name gets its
    // own escape. Escaping "#" keeps the added "#" as the only anchor separator.
    if (b <= ' ' || c == '#' || c == '%' || c == '?' || c == '"' || c == '<' || c == '>' || b >= 0x7F) {
      char escaped[4];
      // "%XX" is three characters plus the terminator, which exactly fills the four-byte buffer.
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      address += escaped;
    } else {
      address += c;
    }
  }
  return address + "#" + HelpAnchor(advice, topic);
}

}  // namespace norvane
