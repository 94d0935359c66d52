/*
 * Turns one set of compilation and drive facts into everything the capacity panel shows, without
 * touching widgets. ComputeCapacityDisplay builds the size, duration, file and folder labels, then
 * runs one rule per fixed disc kind through Fill and the percentage formula, then fills the
 * current-disc panel from the free blocks. MediumName, SpeedFactor and WebColours are separate
 * helpers that share no state with it.
 */
#include "app/gui/capacity_display.h"

#include <cmath>
#include <cstdio>

namespace norvane {

namespace {

// llround rounds halves away from zero, so 2.5 gives "3".
std::string Rounded(double v) { return std::to_string(static_cast<int64_t>(std::llround(v))); }
// Drops the fraction, so 2.9 gives "2".
std::string Truncated(double v) { return std::to_string(static_cast<int64_t>(std::trunc(v))); }
std::string TwoDecimals(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Data and audio CD: green up to and including the first limit. The DVD and
// larger limits are inclusive as well, so all panels share one rule.
TFillColour Fill(double value, double green, double yellow) {
  // The limits are inclusive: with green 650 and yellow 700, a value of 650 is green, 700 is
  // yellow and 700.5 is red.
  if (value <= green) return TFillColour::fcGreen;
  if (value <= yellow) return TFillColour::fcYellow;
  return TFillColour::fcRed;
}

}  // namespace

std::string MediumName(uint8_t t) {
  static const char* const kNames[] = {"UNKNOWN",  "CD ROM",  "CD R",       "CD RW",    "DVD ROM",
                                       "DVD - R",  "DVD RAM", "DVD - RW",   "DVD RWRO", "DVD RWSR",
                                       "DVD + RW", "DVD + R", "DVD + R DL", "BD ROM",   "BD R",
                                       "BD RRR",   "BD RE",   "DD CD ROM",  "DD CD R",  "DD CD RW"};
  // The table has 20 entries, so codes 0 to 19 have a name and every higher code gives an empty
  // string.
  return t < sizeof kNames / sizeof kNames[0] ? kNames[t] : std::string();
}

double SpeedFactor(uint8_t t) {
  // Codes 4 to 12 give 1385, codes 13 to 19 give 4495.5, and every other code gives 176.46,
  // including codes past MediumName's table.
  if (t >= 4 && t <= 12) return 1385.0;
  if (t >= 13 && t <= 19) return 4495.5;
  return 176.46;
}

std::string WebColours(std::string html) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"clRed", "red"},
                                 {"clGreen", "green"},
                                 {"clBlue", "blue"},
                                 {"clGray", "gray"}}) {
    size_t pos = 0;
    while ((pos = html.find(from, pos)) != std::string::npos) {
      html.replace(pos, from.size(), to);
      // Resumes after the inserted text, so a replacement is never searched again.
      pos += to.size();
    }
  }
  return html;
}

TCapacityDisplay ComputeCapacityDisplay(const TCapacityInput& in, const TMessageCatalogue& cat) {
  TCapacityDisplay d;
  const double mb = in.Bytes / 1048576.0;
  const double gb = mb / 1024.0;
  const double minutes = in.Seconds / 60.0;

  // From 1024 MB up the size is given in GB, so 1536 MB shows as "2" (1.5 rounded).
  d.SizeLabel = mb >= 1024 ? cat.GetMessageTextParams(27, 2, {{"<#GB>", Rounded(gb)}})
                           : cat.GetMessageTextParams(27, 1, {{"<#MB>", Rounded(mb)}});
  // Message 4 when there is any audio time, and message 3 when there is none.
  d.DurationLabel = cat.GetMessageTextParams(27, minutes != 0 ? 4 : 3, {{"<#minutes>", Rounded(minutes)}});
  d.FilesLabel = cat.GetMessageTextParams(27, 5, {{"<#files>", std::to_string(in.FilesAdded)}});
  d.FoldersLabel = cat.GetMessageTextParams(27, 6, {{"<#directories>", std::to_string(in.FoldersAdded)}});

  struct TRule {
    TCapacityPanelIndex Panel;
    bool Visible;
    double Value, Green, Yellow, Divisor;
    int Id;
    const char* Token;
  };
  // Each row gives the panel, whether the drive can write it, the measure it uses (MB, minutes or
  // GB), its green and yellow limits, the divisor that gives a whole percent, the message id and
  // the placeholder that takes the percent.
  const TRule rules[] = {
      {cpDataCD, in.WritesCD, mb, 650, 700, 7, 7, "<#percent_cd>"},
      {cpAudioCD, in.WritesCD, minutes, 74, 80, 0.8, 8, "<#percent_cd_audio>"},
      {cpDVD, in.WritesDVD, gb, 3.933, 4.37, 0.0437, 9, "<#percent_dvd>"},
      {cpDVDDL, in.WritesDVDDL, gb, 7.164, 7.96, 0.0796, 10, "<#percent_dvddl>"},
      {cpBluRay, in.WritesBD, gb, 20.9763, 23.307, 0.23307, 11, "<#percent_bluray>"},
      {cpHDDVD, in.WritesHDDVD, gb, 12.6369, 14.041, 0.14041, 12, "<#percent_hddvd>"},
  };
  for (const auto& r : rules) {
    TCapacityPanel& p = d.Panels[r.Panel];
    p.Visible = r.Visible;
    // Every panel stays grey until a disc is ready, whatever its fill.
    p.Colour = in.DiscReady ? Fill(r.Value, r.Green, r.Yellow) : TFillColour::fcGrey;
    // Truncated, so 350 MB on the data CD row gives 350 / 7 = 50, and 40 audio minutes give 40 /
    // 0.8 = 50.
    p.Percent = static_cast<int>(std::trunc(r.Value / r.Divisor));
    p.PercentLabel = cat.GetMessageTextParams(27, r.Id, {{r.Token, std::to_string(p.Percent)}});
  }

  TCapacityPanel& cur = d.Panels[cpCurrent];
  cur.Visible = true;
  cur.Colour = TFillColour::fcGrey;
  // These early returns come before the division by c below, so an empty or unwritable disc never
  // divides by zero.
  if (!in.DiscReady) {
    cur.PercentLabel = cat.GetMessageText(27, 25);
    cur.Hint = cat.GetMessageText(27, 24);
    return d;
  }
  if (!in.DiscWritable || in.FreeBlocks == 0) {
    cur.PercentLabel = cat.GetMessageText(27, 23);
    cur.Hint = cat.GetMessageText(27, 22);
    return d;
  }
  // Each free block counts as 2048 bytes, so c is the free space in MB: 100000 blocks give
  // 195.3125 MB.
  const double c = static_cast<double>(in.FreeBlocks) * 2048.0 / 1048576.0;
  // Green up to nine tenths of the free space, red above it, yellow in between: with c = 195.3125,
  // 175 MB is green, 180 MB is yellow and 200 MB is red.
  cur.Colour =
      mb > c ? TFillColour::fcRed : (mb <= c - c / 10 ? TFillColour::fcGreen : TFillColour::fcYellow);
  // For 180 MB against c = 195.3125, 180 / 1.953125 gives 92.
  const auto percentData = static_cast<int64_t>(std::trunc(mb / (c / 100)));
  const auto percentAudio = static_cast<int64_t>(std::trunc(minutes / (c / 8.75 / 100)));
  cur.Percent = static_cast<int>(percentData);
  const TPlaceholderList percents{{"<#percent_data>", std::to_string(percentData)},
                                  {"<#percent_audio>", std::to_string(percentAudio)}};
  std::string percentLine;
  if (in.WritesCD && in.Seconds > 0) {
    cur.PercentLabel = cat.GetMessageTextParams(27, 13, percents);
    percentLine = cat.GetMessageTextParams(27, 14, percents);
  } else {
    cur.PercentLabel = cat.GetMessageTextParams(27, 15, percents);
    percentLine = cat.GetMessageTextParams(27, 16, percents);
  }
  std::string sizeLine =
      mb >= 1024 ? cat.GetMessageTextParams(
                       27, 18, {{"<#GB>", TwoDecimals(gb)}, {"<#current_GB>", TwoDecimals(c / 1024)}})
                 : cat.GetMessageTextParams(27, 17, {{"<#MB>", Rounded(mb)}, {"<#current_MB>", Rounded(c)}});
  std::string audioLine;
  if (!in.WritesCD)
    audioLine = cat.GetMessageText(27, 21);
  else if (in.Seconds > 0)
    audioLine =
        cat.GetMessageTextParams(27, 19, {{"<#minutes>", Truncated(minutes)}, {"<#current_minutes>", "80"}});
  else
    audioLine = cat.GetMessageText(27, 20);
  // The hint always has four lines joined by CR LF: medium name, percentages, sizes and the audio
  // line.
  cur.Hint = MediumName(in.DiscType) + "\r\n" + percentLine + "\r\n" + sizeLine + "\r\n" + audioLine;
  return d;
}

}  // namespace norvane
