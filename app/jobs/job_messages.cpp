/*
 * Builds the log lines that open a disc job, report a refused start or stop a job that does not
 * fit, each as a catalogue message id paired with its text and with the placeholders filled in.
 * Each function returns its lines in logging order. CheckCapacity also joins three of its lines
 * into one question text. Sizes arrive as 2048-byte blocks and are shown as megabytes through
 * BlocksAsMByte and FormatThousands2.
 */
#include "app/jobs/job_messages.h"

#include <algorithm>
#include <cctype>

#include "app/jobs/progress_poll.h"

namespace norvane {

namespace {

// Pairs the id with its catalogue text after the placeholders are substituted, so a caller can
// keep both the id and the text.
TJobLogLine Line(const TMessageCatalogue& cat, TMessageId m, const TPlaceholderList& params = {}) {
  return {m, cat.GetMessageTextParams(m, params)};
}

// An empty string counts as blank, because all_of is true over no characters.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

}  // namespace

// 512 blocks of 2048 bytes make 1048576 bytes, so dividing by 512 gives megabytes: 1024 blocks
// gives "2.00".
std::string BlocksAsMByte(uint64_t blocks) { return FormatThousands2(static_cast<double>(blocks) / 512.0); }

std::vector<TJobLogLine> DataBurnStartLines(const TMessageCatalogue& cat, uint64_t imageBlocks,
                                            const std::string& device, const std::string& medium,
                                            const std::string& speed) {
  return {Line(cat, {11, 8}), Line(cat, {11, 9}, {{"<#size>", BlocksAsMByte(imageBlocks)}}),
          Line(cat, {11, 10}, {{"<#device>", device}}),
          Line(cat, {11, 26}, {{"<#medium>", medium}, {"<#speed>", speed}})};
}

std::vector<TJobLogLine> IsoBurnStartLines(const TMessageCatalogue& cat, uint64_t imageBlocks,
                                           const std::string& device, const std::string& medium,
                                           const std::string& speed) {
  return {Line(cat, {11, 87}, {{"<#size>", BlocksAsMByte(imageBlocks)}}),
          Line(cat, {11, 95}, {{"<#device>", device}}),
          Line(cat, {11, 93}, {{"<#medium>", medium}, {"<#speed>", speed}})};
}

std::vector<TJobLogLine> IsoBuildStartLines(const TMessageCatalogue& cat, uint64_t imageBlocks) {
  return {Line(cat, {11, 86}, {{"<#size>", BlocksAsMByte(imageBlocks)}}), Line(cat, {11, 8})};
}

std::vector<TJobLogLine> StartRefusedLines(const TMessageCatalogue& cat, TMessageId unable,
                                           const std::string& errorString) {
  std::vector<TJobLogLine> lines{Line(cat, unable)};
  // A refusal without a reason, or with only whitespace, logs just the job's own line.
  if (IsBlank(errorString)) return lines;
  lines.push_back(Line(cat, {11, 42}, {{"<#error>", errorString}}));
  // The help lines for the error follow the error line itself.
  for (TJobLogLine& line : ErrorHelpLines(cat, errorString)) lines.push_back(std::move(line));
  return lines;
}

std::vector<TJobLogLine> EraseStartLines(const TMessageCatalogue& cat, bool quick, const std::string& medium,
                                         const std::string& speed) {
  return {Line(cat, quick ? TMessageId{11, 12} : TMessageId{11, 13}),
          Line(cat, {11, 58}, {{"<#medium>", medium}, {"<#speed>", speed}})};
}

std::optional<TCapacityShortfall> CheckCapacity(const TMessageCatalogue& cat, uint64_t imageBlocks,
                                                uint64_t discFreeBlocks, bool discIsErasable) {
  // An image exactly as large as the free space fits, so no shortfall is reported.
  if (discFreeBlocks >= imageBlocks) return std::nullopt;
  TCapacityShortfall s;
  const TJobLogLine notEnough = Line(cat, {11, 23});
  const TJobLogLine files = Line(cat, {11, 24}, {{"<#size>", BlocksAsMByte(imageBlocks)}});
  // Multiplying by 2048 and dividing by 1048576 is the same as BlocksAsMByte's divide by 512.
  const TJobLogLine free =
      Line(cat, {11, 25},
           {{"<#size>", FormatThousands2(static_cast<double>(discFreeBlocks) * 2048.0 / 1048576.0)}});
  s.Lines.push_back(notEnough);
  // For an erasable disc, one extra line goes second, between the "not enough" line and the size
  // lines.
  if (discIsErasable) s.Lines.push_back(Line(cat, {11, 52}));
  s.Lines.push_back(files);
  s.Lines.push_back(free);
  // The three lines are built once so that the log and the question use the same text. The
  // question joins them with "\r" and appends message 11,75 with no separator.
  s.Question = notEnough.Text + "\r" + files.Text + "\r" + free.Text + cat.GetMessageText(11, 75);
  return s;
}

}  // namespace norvane
