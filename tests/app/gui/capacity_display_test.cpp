// Capacity panel colours and percentages, and volume name templates.
#include "app/gui/capacity_display.h"

#include <gtest/gtest.h>

#include "app/gui/volume_template.h"

namespace norvane {
namespace {

// Binary units: one MB is 2^20 bytes and one GB is 2^30, so "4.37 GB" in the table is 4.37 ×
// 1073741824 bytes.
constexpr double kMB = 1048576.0;
constexpr double kGB = 1073741824.0;

// Describes a drive that writes every disc family, with a ready, writable disc loaded, so each
// panel is shown and the current-disc panel has free blocks to measure against. Tests change
// single fields of the result.
TCapacityInput AllDrives(double bytes) {
  TCapacityInput in;
  in.Bytes = bytes;
  in.WritesCD = in.WritesDVD = in.WritesDVDDL = in.WritesBD = in.WritesHDDVD = true;
  in.DiscReady = true;
  in.DiscWritable = true;
  in.FreeBlocks = 359847;  // an empty CD-R 80
  in.DiscType = 2;
  return in;
}

// At the border, 700 MB on a data CD is yellow at 100 % while 701 MB turns red and still reads
// 100. 24 GB on Blu-ray expects 102, so the percentage is not capped there.
TEST(CapacityDisplay, PanelColoursAndPercents) {
  const TMessageCatalogue catalogue("/nonexistent/");
  struct {
    const char* Name;
    double Bytes;
    TCapacityPanelIndex Panel;
    TFillColour Colour;
    int Percent;
  } cases[] = {
      {"650 MB", 650 * kMB, cpDataCD, TFillColour::fcGreen, 92},
      {"700 MB", 700 * kMB, cpDataCD, TFillColour::fcYellow, 100},
      {"701 MB", 701 * kMB, cpDataCD, TFillColour::fcRed, 100},
      {"4.37 GB", 4.37 * kGB, cpDVD, TFillColour::fcYellow, -1},
      {"4.371 GB", 4.371 * kGB, cpDVD, TFillColour::fcRed, 100},
      {"3.933 GB", 3.933 * kGB, cpDVD, TFillColour::fcGreen, -1},
      {"2 GB HD-DVD", 2 * kGB, cpHDDVD, TFillColour::fcGreen, 14},
      {"7.5 GB DL", 7.5 * kGB, cpDVDDL, TFillColour::fcYellow, 94},
      {"24 GB BD", 24 * kGB, cpBluRay, TFillColour::fcRed, 102},
  };
  for (const auto& c : cases) {
    const TCapacityDisplay d = ComputeCapacityDisplay(AllDrives(c.Bytes), catalogue);
    const TCapacityPanel& p = d.Panels[c.Panel];
    EXPECT_EQ(p.Colour, c.Colour) << c.Name;
    if (c.Percent >= 0) {  // -1: a percentage on the edge of floating-point division
      EXPECT_EQ(p.Percent, c.Percent) << c.Name;
      EXPECT_EQ(p.PercentLabel, "<b>" + std::to_string(c.Percent) + "</b> %") << c.Name;
    }
    // Visible holds for every row because AllDrives sets every Writes flag.
    EXPECT_TRUE(p.Visible) << c.Name;
  }
}

TEST(CapacityDisplay, WithoutADiscEverythingIsGreyAndCurrentSaysNotReady) {
  const TMessageCatalogue catalogue("/nonexistent/");
  // DiscReady false greys every panel. WritesBD false hides the Blu-ray panel, whose label is
  // still computed.
  TCapacityInput in = AllDrives(100 * kMB);
  in.DiscReady = false;
  in.WritesBD = false;
  const TCapacityDisplay d = ComputeCapacityDisplay(in, catalogue);
  for (int i = 0; i < cpPanelCount; ++i)
    EXPECT_EQ(d.Panels[static_cast<size_t>(i)].Colour, TFillColour::fcGrey) << i;
  EXPECT_FALSE(d.Panels[cpBluRay].Visible);
  EXPECT_EQ(d.Panels[cpBluRay].PercentLabel, "<b>0</b> %");  // filled even when hidden
  EXPECT_EQ(d.Panels[cpCurrent].PercentLabel, "<b>Not<br>Ready</b>");
  EXPECT_EQ(d.Panels[cpCurrent].Hint, "Not Ready");
}

// 600 seconds is the audio length measured against the 80-minute CD.
TEST(CapacityDisplay, CurrentDiscHintAndColours) {
  const TMessageCatalogue catalogue("/nonexistent/");
  TCapacityInput in = AllDrives(350 * kMB);
  in.Seconds = 600;
  TCapacityDisplay d = ComputeCapacityDisplay(in, catalogue);
  // 359847 blocks are 702.83 MB: 350 MB is 49 %, 10 minutes 12 %.
  EXPECT_EQ(d.Panels[cpCurrent].Colour, TFillColour::fcGreen);
  EXPECT_EQ(d.Panels[cpCurrent].PercentLabel, "<b>49</b> % D<br><b>12</b> % A");
  EXPECT_EQ(d.Panels[cpCurrent].Hint,
            "CD R\r\n49 % DATA - 12 % AUDIO\r\n350 / 703 MB DATA\r\n10 / 80 min AUDIO");
  // The label carries the colour name clRed. WebColours rewrites it to the web name red for HTML
  // display.
  EXPECT_EQ(d.DurationLabel, "<b><font color=\"clRed\">10</font></b> min");
  EXPECT_EQ(WebColours(d.DurationLabel), "<b><font color=\"red\">10</font></b> min");

  // 680 MB is still under the 702.83 MB capacity but yellow. 710 MB is over it and red.
  in.Bytes = 680 * kMB;
  EXPECT_EQ(ComputeCapacityDisplay(in, catalogue).Panels[cpCurrent].Colour, TFillColour::fcYellow);
  in.Bytes = 710 * kMB;
  EXPECT_EQ(ComputeCapacityDisplay(in, catalogue).Panels[cpCurrent].Colour, TFillColour::fcRed);
  // With no free blocks the loaded disc counts as not writable: the panel goes grey whatever the
  // byte count.
  in.FreeBlocks = 0;
  d = ComputeCapacityDisplay(in, catalogue);
  EXPECT_EQ(d.Panels[cpCurrent].PercentLabel, "<b>Not<br>Writable</b>");
  EXPECT_EQ(d.Panels[cpCurrent].Colour, TFillColour::fcGrey);
}

// struct tm counts months from 0 and weekdays from Sunday = 0, so tm_mon 2 is March and tm_wday 2
// is Tuesday; tm_year is years since 1900.
TEST(VolumeTemplate, TokensExpand) {
  TTemplateValues v;
  v.Now.tm_year = 2024 - 1900;
  v.Now.tm_mon = 2;
  v.Now.tm_mday = 5;
  v.Now.tm_wday = 2;
  v.Now.tm_hour = 7;
  v.Now.tm_min = 4;
  v.Now.tm_sec = 9;
  v.Increment = 12;
  v.Files = 3;
  v.Folders = 1;
  struct {
    const char* Template;
    const char* Expected;
  } cases[] = {
      {"Backup <#yyyy>-<#mm>-<#dd>", "Backup 2024-03-05"},
      {"Disc <#increment> <#dd><#mm><#yy>", "Disc 12 050324"},
      {"<#D>.<#M> <#ddd> <#mmmm>", "5.3 Tue March"},
      {"<#hh>:<#nn>:<#ss> <#h>:<#n>:<#s>", "07:04:09 7:4:9"},
      {"<#files> files <#DIRECTORIES> dirs", "3 files 1 dirs"},
      {"<#unknown>", "<#unknown>"},
  };
  // The last case shows that an unrecognised token is left exactly as written.
  for (const auto& c : cases) EXPECT_EQ(ExpandVolumeTemplate(c.Template, v), c.Expected) << c.Template;
}

}  // namespace
}  // namespace norvane
