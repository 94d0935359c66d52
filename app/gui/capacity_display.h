// How much of each kind of disc the compilation fills: the capacity panel's
// colours, percentages and hints, computed without widgets.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/shell/message_catalogue.h"

namespace norvane {

enum class TFillColour { fcGrey, fcGreen, fcYellow, fcRed };

enum TCapacityPanelIndex { cpDataCD, cpAudioCD, cpDVD, cpDVDDL, cpBluRay, cpHDDVD, cpCurrent, cpPanelCount };

struct TCapacityInput {
  double Bytes = 0;    // total size of the compilation
  double Seconds = 0;  // total audio duration
  int32_t FilesAdded = 0;
  int32_t FoldersAdded = 0;
  // What the drive can write (capability groups).
  bool WritesCD = false, WritesDVD = false, WritesDVDDL = false, WritesBD = false, WritesHDDVD = false;
  bool DiscReady = false;
  bool DiscWritable = false;
  uint32_t FreeBlocks = 0;
  uint8_t DiscType = 0;
};

struct TCapacityPanel {
  bool Visible = false;
  TFillColour Colour = TFillColour::fcGrey;
  int Percent = 0;
  std::string PercentLabel;  // HTML
  std::string Hint;          // lines joined by CR LF
};

struct TCapacityDisplay {
  std::array<TCapacityPanel, cpPanelCount> Panels;
  std::string SizeLabel, DurationLabel, FilesLabel, FoldersLabel;  // HTML
};

TCapacityDisplay ComputeCapacityDisplay(const TCapacityInput& in, const TMessageCatalogue& catalogue);

// The name of a disc type code; empty beyond the table.
std::string MediumName(uint8_t discType);
// KB/s per "X" of a disc type: DVD 1385, BD and HD DVD 4495.5, CD 176.46.
double SpeedFactor(uint8_t discType);
// Qt's rich text knows no colour names of the "clRed" kind, which the
// catalogue's texts carry; they become web colours.
std::string WebColours(std::string html);

}  // namespace norvane
