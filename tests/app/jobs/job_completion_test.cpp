/*
 * Drives the completion handlers, which turn an engine's outcome and the after-job boxes into log
 * lines, a status message, counter increments, eject and the next step, with scripted outcomes
 * against the built-in message catalogue. Lines and statuses are compared as (section, id) pairs
 * through Ids and StatusOf, and by text where the wording matters. The data, ISO, erase, verify
 * and audio handlers each run over a case table; ApplyCounters is fed several results in turn, and
 * the failure cases check the sense and advice lines added after the error line.
 */
#include "app/jobs/job_completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/drive/troubleshooting.h"

using namespace norvane;

namespace {

// Only the built-in catalogue is used; the folder is never written.
const TMessageCatalogue& Catalogue() {
  static const TMessageCatalogue cat("/nonexistent-norvane-languages/");
  return cat;
}

// Reduces the result's lines to (section, id) pairs so a case table can compare the whole
// sequence, order included.
std::vector<std::pair<int, int>> Ids(const TJobCompletionResult& r) {
  std::vector<std::pair<int, int>> ids;
  for (const TJobLogLine& l : r.Lines) ids.emplace_back(l.Message.Section, l.Message.Id);
  return ids;
}

// A result with no status compares as {0, 0}, the value the verify cases expect after an abort.
std::pair<int, int> StatusOf(const TJobCompletionResult& r) {
  return r.Status ? std::pair{r.Status->Section, r.Status->Id} : std::pair{0, 0};
}

using TIds = std::vector<std::pair<int, int>>;

// A default completion is a success. The cases below show how the four positional fields act: a
// text without the first field set still ends done, the third field makes the outcome an abort,
// and an abort with the fourth field unset gets an extra line before the error line.
const TEngineCompletion kDone{};
const TEngineCompletion kFailedWithText{true, "Write error", false, false};
const TEngineCompletion kFailedNoText{true, "", false, false};
const TEngineCompletion kTextNoFlag{false, "Hardware Error 10496", false, false};
const TEngineCompletion kAbortedAnnounced{true, "Aborted", true, true};
const TEngineCompletion kAbortedSilently{false, "", true, false};

// Positional box values: the cases show the first turning on verify after a data burn, the second
// eject and the third the shutdown offer.
const TAfterJobBoxes kNone{};
const TAfterJobBoxes kAll{true, true, true};
const TAfterJobBoxes kVerifyEject{true, true, false};

}  // namespace

// Scripted engine outcomes through the write-done handling of the data
// burn, the ISO burn and the ISO build.
TEST(JobCompletion, DataWriteDoneFromScriptedOutcomes) {
  struct TCase {
    const char* Name;
    TJobKind Kind;
    TEngineCompletion Engine;
    TAfterJobBoxes Boxes;
    TJobOutcome Outcome;
    TIds Lines;
    std::pair<int, int> Status;
    int Increment;
    bool Eject;
    TNextStep Next;
    bool Close;
  };
  // Successful writes add one to the data increment; failures and aborts add none, never eject and
  // end idle. An ISO burn ejects but never verifies, and an ISO build does neither.
  const TCase cases[] = {
      {"burn done, verify on",
       jkBurnData,
       kDone,
       kVerifyEject,
       TJobOutcome::joDone,
       {{11, 18}, {11, 30}},
       {10, 5},
       1,
       false,
       TNextStep::nsVerify,
       false},
      {"burn done, verify off, eject and shutdown",
       jkBurnData,
       kDone,
       {false, true, true},
       TJobOutcome::joDone,
       {{11, 18}},
       {10, 5},
       1,
       true,
       TNextStep::nsOfferShutdown,
       true},
      {"burn failed: no eject, no shutdown",
       jkBurnData,
       kFailedWithText,
       kAll,
       TJobOutcome::joFailed,
       {{11, 17}},
       {10, 6},
       0,
       false,
       TNextStep::nsIdle,
       true},
      {"failed flag without a text is still a failure",
       jkBurnData,
       kFailedNoText,
       kAll,
       TJobOutcome::joFailed,
       {{11, 17}},
       {10, 6},
       0,
       false,
       TNextStep::nsIdle,
       true},
      {"a stale sense text without the flag is no failure",
       jkBurnData,
       kTextNoFlag,
       kNone,
       TJobOutcome::joDone,
       {{11, 18}},
       {10, 5},
       1,
       false,
       TNextStep::nsIdle,
       true},
      {"abort the window logged",
       jkBurnData,
       kAbortedAnnounced,
       kAll,
       TJobOutcome::joAborted,
       {{11, 17}},
       {10, 6},
       0,
       false,
       TNextStep::nsIdle,
       true},
      {"abort nobody logged yet",
       jkBurnData,
       kAbortedSilently,
       kAll,
       TJobOutcome::joAborted,
       {{11, 39}, {11, 17}},
       {10, 6},
       0,
       false,
       TNextStep::nsIdle,
       true},
      {"ISO burn done never verifies",
       jkBurnISO,
       kDone,
       kVerifyEject,
       TJobOutcome::joDone,
       {{11, 92}},
       {10, 21},
       1,
       true,
       TNextStep::nsIdle,
       true},
      {"ISO burn failed",
       jkBurnISO,
       kFailedWithText,
       kNone,
       TJobOutcome::joFailed,
       {{11, 91}},
       {10, 22},
       0,
       false,
       TNextStep::nsIdle,
       true},
      {"ISO build done neither verifies nor ejects",
       jkBuildISO,
       kDone,
       kVerifyEject,
       TJobOutcome::joDone,
       {{11, 90}},
       {10, 18},
       1,
       false,
       TNextStep::nsIdle,
       true},
      {"ISO build failed",
       jkBuildISO,
       kFailedNoText,
       kNone,
       TJobOutcome::joFailed,
       {{11, 89}},
       {10, 19},
       0,
       false,
       TNextStep::nsIdle,
       true},
  };
  // With verify on, a successful burn keeps the progress window, defers the eject and hands over
  // to nsVerify, logging 11/30 after 11/18.
  for (const TCase& c : cases) {
    // Twelve files and three folders are the counts the verify line quotes, as the next test's
    // last check shows with "files = 12 - folders = 3".
    const TJobCompletionResult r = CompleteDataWrite(Catalogue(), c.Kind, c.Engine, c.Boxes, 12, 3);
    EXPECT_EQ(r.Outcome, c.Outcome) << c.Name;
    EXPECT_EQ(Ids(r), c.Lines) << c.Name;
    EXPECT_EQ(StatusOf(r), c.Status) << c.Name;
    EXPECT_EQ(r.Counters.DataIncrement, c.Increment) << c.Name;
    EXPECT_EQ(r.Eject, c.Eject) << c.Name;
    EXPECT_EQ(r.Next, c.Next) << c.Name;
    EXPECT_EQ(r.CloseProgressWindow, c.Close) << c.Name;
    // Any outcome other than done carries a help-link error, even when the engine's text is empty.
    EXPECT_EQ(r.HelpLinkError.has_value(), c.Outcome != TJobOutcome::joDone) << c.Name;
    // The main window comes back unless the progress window stays (verify)
    // or the shutdown offer takes over.
    EXPECT_EQ(r.ShowMainWindow, c.Close && c.Next != TNextStep::nsOfferShutdown) << c.Name;
  }
}

// The error line carries the engine's text, or one that says what
// happened when the engine gave none: never an empty quote that reads as
// done.
TEST(JobCompletion, ErrorLinesCarryATextThatSaysWhatHappened) {
  struct TCase {
    TJobKind Kind;
    TEngineCompletion Engine;
    std::string LastLine;
  };
  // The engine's text is quoted when there is one; otherwise each job kind puts in its own
  // wording, and an abort the engine left empty reads as aborted by the user.
  const TCase cases[] = {
      {jkBurnData, kFailedWithText, "Burn data process done with error : \"Write error\""},
      {jkBurnData, kFailedNoText, "Burn data process done with error : \"Unable to burn data\""},
      {jkBurnData, kAbortedSilently, "Burn data process done with error : \"Data burning aborted by user\""},
      {jkBurnISO, kFailedNoText, "ISO Image burn with error : \"Unable to burn ISO Image\""},
      {jkBuildISO, kAbortedAnnounced, "ISO Image build with error : \"Aborted\""},
  };
  for (const TCase& c : cases) {
    // Boxes off and zero counts: only the last line's text is under test.
    const TJobCompletionResult r = CompleteDataWrite(Catalogue(), c.Kind, c.Engine, kNone, 0, 0);
    ASSERT_FALSE(r.Lines.empty());
    EXPECT_EQ(r.Lines.back().Text, c.LastLine);
  }
  // With verify on, the last line announces the verify with the counts passed in, 12 and 3.
  const TJobCompletionResult verify = CompleteDataWrite(Catalogue(), jkBurnData, kDone, kVerifyEject, 12, 3);
  EXPECT_EQ(verify.Lines.back().Text, "Verify in progress files = 12 - folders = 3");
}

TEST(JobCompletion, EraseHonoursTheBoxesWhateverItsOutcome) {
  struct TCase {
    const char* Name;
    TEngineCompletion Engine;
    TJobOutcome Outcome;
    TIds Lines;
    std::pair<int, int> Status;
    int Count;
  };
  const TCase cases[] = {
      {"done", kDone, TJobOutcome::joDone, {{11, 15}}, {10, 2}, 1},
      {"failed", kFailedWithText, TJobOutcome::joFailed, {{11, 14}}, {10, 3}, 0},
      {"failed without text", kFailedNoText, TJobOutcome::joFailed, {{11, 14}}, {10, 3}, 0},
      {"aborted, engine said nothing",
       kAbortedSilently,
       TJobOutcome::joAborted,
       {{11, 40}, {11, 14}},
       {10, 3},
       0},
      {"aborted from the window", kAbortedAnnounced, TJobOutcome::joAborted, {{11, 14}}, {10, 3}, 0},
  };
  for (const TCase& c : cases) {
    // With all boxes on, eject and the shutdown offer follow even a failure or an abort, unlike a
    // data burn.
    const TJobCompletionResult r = CompleteErase(Catalogue(), c.Engine, kAll);
    EXPECT_EQ(r.Outcome, c.Outcome) << c.Name;
    EXPECT_EQ(Ids(r), c.Lines) << c.Name;
    EXPECT_EQ(StatusOf(r), c.Status) << c.Name;
    EXPECT_EQ(r.Counters.EraseCount, c.Count) << c.Name;
    EXPECT_TRUE(r.Eject) << c.Name;
    EXPECT_EQ(r.Next, TNextStep::nsOfferShutdown) << c.Name;
    EXPECT_TRUE(r.CloseProgressWindow && r.ShowMainWindow) << c.Name;
  }
  // With every box off the erase neither ejects nor offers shutdown, and a failure without a text
  // is worded as a failed quick erase.
  EXPECT_EQ(CompleteErase(Catalogue(), kFailedNoText, kNone).Lines.back().Text,
            "Erase process done with error : \"Unable to quick erase\"");
  const TJobCompletionResult quiet = CompleteErase(Catalogue(), kDone, kNone);
  EXPECT_FALSE(quiet.Eject);
  EXPECT_EQ(quiet.Next, TNextStep::nsIdle);
}

TEST(JobCompletion, VerifyReportsBadFilesThenTheSummary) {
  // A file that verified well yields no line; a bad one names the source path and the path on the
  // disc.
  EXPECT_FALSE(VerifyFileLine(Catalogue(), false, "/src/a.txt", "\\A.TXT").has_value());
  const auto bad = VerifyFileLine(Catalogue(), true, "/src/a.txt", "\\A.TXT");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->Text, "Verify Error Original FILE \"/src/a.txt\" MEDIUM FILE \"\\A.TXT\"");

  struct TCase {
    const char* Name;
    TEngineCompletion Engine;
    TAfterJobBoxes Boxes;
    bool AskReport;
    TIds Lines;
    std::pair<int, int> Status;
    TNextStep Next;
  };
  // A clean verify offers the drive report only when asked and when no shutdown is offered; errors
  // skip the report, an abort from the window leaves no summary and no status, and a silent abort
  // gets one line of its own.
  const TCase cases[] = {
      {"clean, report question on", kDone, kNone, true, {{11, 28}}, {10, 9}, TNextStep::nsAskDriveReport},
      {"clean, report question off", kDone, kNone, false, {{11, 28}}, {10, 9}, TNextStep::nsIdle},
      {"clean, shutdown wins", kDone, kAll, true, {{11, 28}}, {10, 9}, TNextStep::nsOfferShutdown},
      {"errors: no report question", kFailedNoText, kNone, true, {{11, 29}}, {10, 10}, TNextStep::nsIdle},
      {"aborted from the window: no summary", kAbortedAnnounced, kNone, true, {}, {0, 0}, TNextStep::nsIdle},
      {"aborted silently says so", kAbortedSilently, kNone, true, {{11, 85}}, {0, 0}, TNextStep::nsIdle},
  };
  for (const TCase& c : cases) {
    // Seven files and two folders reappear in the summary texts checked after the loop.
    const TJobCompletionResult r = CompleteVerify(Catalogue(), c.Engine, c.Boxes, 7, 2, c.AskReport);
    EXPECT_EQ(Ids(r), c.Lines) << c.Name;
    EXPECT_EQ(StatusOf(r), c.Status) << c.Name;
    EXPECT_EQ(r.Next, c.Next) << c.Name;
    // Eject follows the eject box alone, whether the verify was clean, failed or aborted.
    EXPECT_EQ(r.Eject, c.Boxes.Eject) << c.Name;
    EXPECT_TRUE(r.CloseProgressWindow) << c.Name;
  }
  EXPECT_EQ(CompleteVerify(Catalogue(), kDone, kNone, 7, 2, false).Lines[0].Text,
            "Data verification completed successfully (files = 7 - folders = 2)");
  EXPECT_EQ(CompleteVerify(Catalogue(), kFailedNoText, kNone, 7, 2, false).Lines[0].Text,
            "Verify ERROR!!! files = 7 - folders = 2");
}

TEST(JobCompletion, AudioWriteDoneByErrorText) {
  struct TCase {
    const char* Name;
    TEngineCompletion Engine;
    TAfterJobBoxes Boxes;
    TIds Lines;
    std::pair<int, int> Status;
    int Increment;
    bool Eject;
    TNextStep Next;
  };
  // Here the abort field comes with a text and no failure flag; the result is still an error line
  // with no increment.
  const TEngineCompletion userAbort{false, "OPERATION ABORTED BY USER", true, true};
  const TCase cases[] = {
      {"done, eject and shutdown", kDone, kAll, {{11, 57}}, {10, 15}, 1, true, TNextStep::nsOfferShutdown},
      {"done, boxes off", kDone, kNone, {{11, 57}}, {10, 15}, 1, false, TNextStep::nsIdle},
      {"writer error: no eject",
       {false, "WRITER ERROR", false, false},
       kAll,
       {{11, 56}},
       {10, 16},
       0,
       false,
       TNextStep::nsIdle},
      {"aborted by the user", userAbort, kAll, {{11, 56}}, {10, 16}, 0, false, TNextStep::nsIdle},
      {"abort the engine did not describe",
       kAbortedSilently,
       kNone,
       {{11, 55}, {11, 56}},
       {10, 16},
       0,
       false,
       TNextStep::nsIdle},
  };
  // For audio the failure flag is not what decides: a text alone, as in "WRITER ERROR", is enough
  // for the error line.
  for (const TCase& c : cases) {
    const TJobCompletionResult r = CompleteAudioWrite(Catalogue(), c.Engine, c.Boxes);
    EXPECT_EQ(Ids(r), c.Lines) << c.Name;
    EXPECT_EQ(StatusOf(r), c.Status) << c.Name;
    EXPECT_EQ(r.Counters.AudioIncrement, c.Increment) << c.Name;
    // A successful audio burn raises both audio counters by one, a failure neither.
    EXPECT_EQ(r.Counters.AudioBurnCount, c.Increment) << c.Name;
    EXPECT_EQ(r.Eject, c.Eject) << c.Name;
    EXPECT_EQ(r.Next, c.Next) << c.Name;
    EXPECT_TRUE(r.CloseProgressWindow) << c.Name;
  }
  // The error line quotes the engine's own abort text rather than a stock one.
  EXPECT_EQ(CompleteAudioWrite(Catalogue(), userAbort, kNone).Lines.back().Text,
            "Burn audio process done with error : \"OPERATION ABORTED BY USER\"");
}

// The next <#increment> is one higher after each success, and unchanged
// after a failure.
TEST(JobCompletion, CountersRiseOnlyAfterSuccess) {
  TStoredSettings s;
  // Starting values come from a default TStoredSettings, so only the differences are checked.
  const int data = s.DataIncrement, audio = s.AudioIncrement, erase = s.EraseCount, burns = s.AudioBurnCount;
  ApplyCounters(s, CompleteDataWrite(Catalogue(), jkBurnData, kDone, kNone, 1, 0).Counters);
  ApplyCounters(s, CompleteDataWrite(Catalogue(), jkBuildISO, kDone, kNone, 1, 0).Counters);
  ApplyCounters(s, CompleteDataWrite(Catalogue(), jkBurnISO, kFailedNoText, kNone, 1, 0).Counters);
  ApplyCounters(s, CompleteAudioWrite(Catalogue(), kDone, kNone).Counters);
  ApplyCounters(s, CompleteErase(Catalogue(), kAbortedSilently, kNone).Counters);
  // Two successes raise the data counter, burn data and build ISO, one each; the failed ISO burn
  // adds nothing, so the rise is 2, and the aborted erase leaves its count unchanged.
  EXPECT_EQ(s.DataIncrement, data + 2);
  EXPECT_EQ(s.AudioIncrement, audio + 1);
  EXPECT_EQ(s.AudioBurnCount, burns + 1);
  EXPECT_EQ(s.EraseCount, erase);
}

// Beside a failure's line, the drive's sense code in words (unless the
// engine's text says it already) and what to do, for each kind of job.
TEST(JobCompletion, FailuresSayWhatTheDriveReportedAndWhatToDo) {
  struct TCase {
    const char* Error;
    TIds HelpLines;
    const char* SenseLine;  // the text of 11/104, when expected
  };
  // In each "Hardware Error" case with a sense line, the decimal number read in hex is the pair
  // that line shows: 14848 is 0x3A00, 3A/00, and 29442 is 0x7302, 73/02.
  const TCase cases[] = {
      {"Hardware Error 14848", {{11, 104}, {11, 105}}, "The burner reports: MEDIUM NOT PRESENT (3A/00)"},
      {"Hardware Error 3072", {{11, 104}, {11, 106}}, "The burner reports: WRITE ERROR (0C/00)"},
      {"Hardware Error 29442",
       {{11, 104}, {11, 107}},
       "The burner reports: POWER CALIBRATION AREA IS FULL (73/02)"},
      {"Hardware Error 29187",
       {{11, 104}, {11, 106}},
       "The burner reports: SESSION FIXATION ERROR - INCOMPLETE TRACK IN SESSION (72/03)"},
      {"Hardware Error 1025",
       {{11, 104}, {11, 110}},
       "The burner reports: LOGICAL UNIT IS IN PROCESS OF BECOMING READY (04/01)"},
      // The audio engine's text names the sense already: only the advice.
      {"NOT READY (MEDIUM NOT PRESENT)", {{11, 105}}, nullptr},
      {"MEDIUM ERROR (WRITE ERROR - LOSS OF STREAMING)", {{11, 106}}, nullptr},
      {"Error opening file \\/home/u/a.txt\\", {{11, 113}}, nullptr},
      {"Error creating file \\/nowhere/x.iso\\", {{11, 114}}, nullptr},
      // A pair the table knows without advice: the words alone.
      {"Hardware Error 9216", {{11, 104}}, "The burner reports: INVALID FIELD IN CDB (24/00)"},
      // Nothing known: no extra lines.
      {"Aborted by user", {}, nullptr},
      {"Hardware Error 4", {}, nullptr},
      {"Hardware Error 65535", {}, nullptr},
      {"Hardware Error 1234567", {}, nullptr},
      {"Hardware Error 14848x", {}, nullptr},
      {"WRITER ERROR", {}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    // Only the failure flag and the text are set, so every kind goes down its failure path.
    const TEngineCompletion failed{true, c.Error, false, false};
    // Each data-side kind is paired with its own error line id; the help lines follow that line
    // unchanged.
    const std::vector<std::pair<TJobKind, std::pair<int, int>>> kinds = {
        {jkBurnData, {11, 17}}, {jkBuildISO, {11, 89}}, {jkBurnISO, {11, 91}}};
    for (const auto& [kind, line] : kinds) {
      const TJobCompletionResult r = CompleteDataWrite(Catalogue(), kind, failed, kNone, 1, 0);
      TIds expected{line};
      expected.insert(expected.end(), c.HelpLines.begin(), c.HelpLines.end());
      EXPECT_EQ(Ids(r), expected) << kind;
      // The sense line, when present, comes right after the error line, at index 1.
      if (c.SenseLine != nullptr) {
        EXPECT_EQ(r.Lines[1].Text, c.SenseLine);
      }
      // The help-link error is the engine's text as given, whatever the table made of it.
      EXPECT_EQ(r.HelpLinkError, std::optional<std::string>(c.Error));
    }
    // Erase and audio failures get the same help lines after their own error line, so the lookup
    // does not depend on the job kind.
    TIds erase{{11, 14}};
    erase.insert(erase.end(), c.HelpLines.begin(), c.HelpLines.end());
    EXPECT_EQ(Ids(CompleteErase(Catalogue(), failed, kNone)), erase);
    TIds audio{{11, 56}};
    audio.insert(audio.end(), c.HelpLines.begin(), c.HelpLines.end());
    EXPECT_EQ(Ids(CompleteAudioWrite(Catalogue(), failed, kNone)), audio);
  }
}

// The window's advice lines and the command line's say the same.
TEST(JobCompletion, AdviceTextsMatchTheCommandLines) {
  // Runs over the integer values from adInsertDisc to adNoTestWrite inclusive, passing each both
  // as a TAdvice and as a plain int to AdviceMessage.
  for (int k = static_cast<int>(TAdvice::adInsertDisc); k <= static_cast<int>(TAdvice::adNoTestWrite); ++k) {
    const std::string expected = std::string("What to do: ") + AdviceText(static_cast<TAdvice>(k));
    // The catalogue's advice message must be the command line's advice text behind the "What to
    // do: " prefix.
    EXPECT_EQ(Catalogue().GetMessageText(AdviceMessage(k)), expected) << k;
  }
}
