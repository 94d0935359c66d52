/*
 * Checks the job log texts and decisions against fixed expectations: the start lines each job kind
 * writes, the lines for a refused start, whether erasing is offered, and the capacity check. Sizes
 * are passed in 2048-byte blocks, so 1000 blocks print as 1.95 MByte and 512 blocks as 1.00.
 */
#include "app/jobs/job_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace norvane;

namespace {

const TMessageCatalogue& Catalogue() {
  // The folder doesn't exist, so every text compared here is the catalogue's default English; one
  // static instance is shared by all tests.
  static const TMessageCatalogue cat("/nonexistent-norvane-languages/");
  return cat;
}

std::vector<std::string> Texts(const std::vector<TJobLogLine>& lines) {
  std::vector<std::string> texts;
  for (const TJobLogLine& l : lines) texts.push_back(l.Text);
  return texts;
}

using TTexts = std::vector<std::string>;

}  // namespace

TEST(JobMessages, StartLinesByJob) {
  EXPECT_EQ(
      Texts(DataBurnStartLines(Catalogue(), 1000, "C0 /dev/sr0 VIRTUAL RECORDER", "CD-R", "16")),
      (TTexts{"Add files/folders done", "Starting data burn 1.95 MByte",
              "Starting data burn on C0 /dev/sr0 VIRTUAL RECORDER", "Starting data burn on CD-R at 16 X"}));
  // 2,297,888 blocks x 2048 bytes / 1,048,576 = 4,488.0625, printed with a thousands comma and two
  // decimals.
  EXPECT_EQ(Texts(IsoBurnStartLines(Catalogue(), 2'297'888, "C1", "DVD+R", "8")),
            (TTexts{"Burning ISO Image 4,488.06 MByte", "Starting ISO Image burn on C1",
                    "Starting ISO Image burn on DVD+R at 8 X"}));
  EXPECT_EQ(Texts(IsoBuildStartLines(Catalogue(), 512)),
            (TTexts{"Building ISO Image 1.00 MByte", "Add files/folders done"}));
  EXPECT_EQ(Texts(EraseStartLines(Catalogue(), true, "CD-RW", "10")),
            (TTexts{"Quick erase", "Erasing CD-RW at 10 X"}));
  EXPECT_EQ(Texts(EraseStartLines(Catalogue(), false, "DVD-RW", "2")),
            (TTexts{"Normal erase", "Erasing DVD-RW at 2 X"}));
}

TEST(JobMessages, RefusedStartAddsTheEngineTextOnlyWhenThereIsOne) {
  struct TCase {
    TMessageId Unable;
    std::string Error;
    TTexts Expected;
  };
  // A message made only of blanks and a tab counts as no text, so only the unable line is written,
  // as for an empty one.
  const TCase cases[] = {
      {{11, 45}, "No disc", {"Unable to burn data", "Error ( No disc )"}},
      {{11, 45}, "  \t", {"Unable to burn data"}},
      {{11, 94}, "", {"Unable to burn ISO Image"}},
      {EraseUnable(true), "Medium not erasable", {"Unable to quick erase", "Error ( Medium not erasable )"}},
      {EraseUnable(false), "", {"Unable to normal erase"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Texts(StartRefusedLines(Catalogue(), c.Unable, c.Error)), c.Expected);
}

TEST(JobMessages, EraseIsOfferedForErasableDiscsAndDvdRam) {
  struct TCase {
    bool Erasable;
    int DiscType;
    bool Allowed;
  };
  // The erasable flag alone allows erasing; with it false, type 6 is still allowed while 0 and 2
  // are not. The disc type is streamed so a failing case can be told apart.
  const TCase cases[] = {
      {true, 3, true}, {false, 2, false}, {false, 6, true}, {false, 0, false}, {true, 16, true}};
  for (const TCase& c : cases) EXPECT_EQ(EraseAllowed(c.Erasable, c.DiscType), c.Allowed) << c.DiscType;
}

TEST(JobMessages, CapacityShortfallLogsSizesAndAsksAboutOverburning) {
  // Equal sizes, and nothing on an empty medium, are not a shortfall.
  EXPECT_FALSE(CheckCapacity(Catalogue(), 1000, 1000, true).has_value());
  EXPECT_FALSE(CheckCapacity(Catalogue(), 0, 0, false).has_value());

  // One block short still prints both sides as 1.95 MByte, since 999 blocks round to the same
  // figure.
  const auto shortfall = CheckCapacity(Catalogue(), 1000, 999, false);
  ASSERT_TRUE(shortfall.has_value());
  EXPECT_EQ(Texts(shortfall->Lines),
            (TTexts{"There is not enough space to burn this compilation onto this medium",
                    "Files space 1.95 MByte", "Free space onto this medium 1.95 MByte"}));
  // rfind from position 0 only checks that the question starts with the log lines joined by
  // carriage returns, then a blank line, then the overburn question.
  EXPECT_EQ(
      shortfall->Question.rfind(
          "There is not enough space to burn this compilation onto this medium\rFiles space 1.95 MByte\r"
          "Free space onto this medium 1.95 MByte\r\n\r\nDo you want to try OVERBURN writing",
          0),
      0u);

  // With an erasable medium a line saying so comes right after the heading; 400,000 and 359,847
  // blocks give 781.25 and 702.83 MByte.
  const auto erasable = CheckCapacity(Catalogue(), 400'000, 359'847, true);
  ASSERT_TRUE(erasable.has_value());
  EXPECT_EQ(
      Texts(erasable->Lines),
      (TTexts{"There is not enough space to burn this compilation onto this medium", "Medium is erasable",
              "Files space 781.25 MByte", "Free space onto this medium 702.83 MByte"}));
}
