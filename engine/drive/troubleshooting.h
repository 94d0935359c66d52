// What a person can do about a failed job: the drive's sense code in words,
// one piece of advice per kind of trouble, and the local troubleshooting
// page that explains each kind at length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

enum class TAdvice {
  adNone,
  adInsertDisc,       // no disc in the drive
  adDiscDamaged,      // the disc would not take or give back the data
  adCalibrationFull,  // the disc's power calibration area is used up
  adWrongDisc,        // write protected, closed or of a kind this drive does not write
  adDiscFull,         // the write went past the room on the disc
  adNotReady,         // the drive stayed busy or not ready
  adDiscChanged,      // the disc was changed or the drive reset during the job
  adDriveFault,       // the drive reports a fault of its own
  adSourceFile,       // a file of the compilation (or the image to burn) cannot be read
  adImageFile,        // the image file cannot be written
  adDriveGone,        // the drive vanished during the job
  adNoTestWrite,      // a test write was asked for where the medium or drive has none
};

// The advice for a drive's additional sense code and qualifier.
TAdvice SenseAdvice(uint8_t asc, uint8_t ascq);

struct TErrorHelp {
  uint32_t SenseCode = 0;  // ASC << 8 | ASCQ; 0 when the text holds none
  std::string SenseText;   // the sense code in words ("MEDIUM NOT PRESENT"); empty when unknown
  TAdvice Advice = TAdvice::adNone;
};

// Reads an engine's error text: the data engine's "Hardware Error N" (N the
// sense code), the audio engine's "KEY (SENSE TEXT)", and the data engine's
// "Error opening file" and "Error creating file".
TErrorHelp DescribeErrorText(std::string_view text);

// "3A/00" for 0x3A00.
std::string SenseCodePair(uint32_t code);

// The advice in English, as the command line prints it; empty for adNone.
const char* AdviceText(TAdvice advice);

// The section of the troubleshooting page about this advice; for adNone,
// the section of the job's kind (topic 1 data, 2 audio, 3 erase, other
// general).
std::string HelpAnchor(TAdvice advice, int topic);

// The troubleshooting page, found from the folder of the program: an
// installed program has it in <prefix>/share/doc/norvane, a program run
// from its build tree or a clone in the clone's docs folder, a program
// unpacked into a folder of its own beside it in docs. Without any of
// these, the page of the source tree this program was built from.
std::string TroubleshootingPage(const std::string& programFolder);
// The same for the running program.
std::string TroubleshootingPage();

// A file:// address of the page's section for this advice and topic.
std::string TroubleshootingAddress(TAdvice advice, int topic);

}  // namespace norvane
