/*
 * Drives TFormBurnInProgress through the function hooks the fixture fills in. DataSnapshot hands
 * the window a copy of Data, and ConversionRunning reports the scripted gauge and flag. AskYesNo
 * records each question as a section and id pair and returns Answer, while Abort records the
 * target. Tests start a job with ShowProgressWindow and call TimerProgressTimer by hand as one
 * poll tick. They end the job with close(), the user's path that may ask first, or with
 * CloseByProgram, which asks nothing.
 */
#include "app/jobs/progress_window.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <vector>

using namespace norvane;

namespace {

// Built on the first call and shared by every window here, so each window gets the same texts,
// such as the "Data Writing" label checked below.
const TMessageCatalogue& Catalogue() {
  static const TMessageCatalogue cat("/nonexistent-norvane-languages/");
  return cat;
}

// A window wired to scripted engine figures and answers.
struct ProgressWindow : ::testing::Test {
  TFormBurnInProgress Window{Catalogue()};
  TDataSnapshot Data;
  bool Converting = false;
  // Copied into the window's gauge each time it asks whether a conversion runs; the hook's answer
  // is Converting.
  TGaugeValue ConversionGauge{300, 150};
  // Every question the window asked, in order, as the (Section, Id) of its message.
  std::vector<std::pair<int, int>> Asked;
  // What every AskYesNo call returns; tests flip it between closes.
  bool Answer = false;
  std::vector<TAbortTarget> Aborted;

  void SetUp() override {
    Window.DataSnapshot = [this] { return Data; };
    Window.ConversionRunning = [this](TGaugeValue& g) {
      g = ConversionGauge;
      return Converting;
    };
    Window.AskYesNo = [this](TMessageId m) {
      Asked.emplace_back(m.Section, m.Id);
      return Answer;
    };
    Window.Abort = [this](TAbortTarget t) { Aborted.push_back(t); };
  }
};

}  // namespace

// Verify hides both buffer panels but keeps speed, current file and abort, and polls every 333 ms.
// The second ShowProgressWindow on the same window, for a data burn, must bring back the drive
// buffer and show the verify panel.
TEST_F(ProgressWindow, PanelsFollowTheJobKind) {
  Window.ShowProgressWindow(jkVerify, 4000, 3, false);
  EXPECT_FALSE(Window.PanelShown("drivebuffer"));
  EXPECT_FALSE(Window.PanelShown("softwarebuffer"));
  EXPECT_TRUE(Window.PanelShown("writespeed"));
  EXPECT_TRUE(Window.PanelShown("currentfile"));
  EXPECT_TRUE(Window.PanelShown("abort"));
  EXPECT_TRUE(Window.TimerActive());
  EXPECT_EQ(Window.TimerInterval(), 333);
  Window.ShowProgressWindow(jkBurnData, 4000, 3, false);
  EXPECT_TRUE(Window.PanelShown("drivebuffer"));
  EXPECT_TRUE(Window.PanelShown("verify"));
  Window.CloseByProgram();
}

TEST_F(ProgressWindow, PollShowsTheDataWrite) {
  Window.ShowProgressWindow(jkBurnData, 1411, 3, false);
  Data.EngineState = psWriting;
  Data.ImageBlocks = 2000;
  Data.BlocksWritten = 500;
  Data.CurrentWriteSpeed = 1411;
  Data.FileDiscName = "\\DOCS\\A.TXT";
  std::vector<QString> status;
  QObject::connect(&Window, &TFormBurnInProgress::StatusTextChanged,
                   [&](const QString& s) { status.push_back(s); });
  Window.TimerProgressTimer();
  EXPECT_EQ(Window.ProgressLabelText(), "Data Writing");
  EXPECT_EQ(Window.MegabytesText(), "0.98/3.91 MByte");
  EXPECT_EQ(Window.CurrentNameText(), "A.TXT");
  EXPECT_EQ(Window.SpeedValueText(), "1411/1411 KB/sec");
  EXPECT_EQ(Window.RemainingText(), "???");
  EXPECT_EQ(Window.ProgressGauge()->value() * 4, Window.ProgressGauge()->maximum());
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], "Burn data in progress 25 %");

  // The engine fails: the window closes itself without asking.
  Data.EngineState = psError;
  Data.ErrorString = "Write error";
  // The error poll also stops the timer and logs ErrorString ahead of the abort text.
  Window.TimerProgressTimer();
  EXPECT_FALSE(Window.isVisible());
  EXPECT_FALSE(Window.TimerActive());
  EXPECT_TRUE(Asked.empty());
  EXPECT_TRUE(Window.LogText().contains("Write error Burner Error Aborting"));
}

// A running conversion is asked (12, 22) and aborts atConversion. Otherwise the engine state picks
// erase (12, 21), verify (12, 34) or data write (12, 9), all aborting atDataEngine. The job kind
// is jkAudio throughout, so only the conversion flag and the state choose.
TEST_F(ProgressWindow, ClosingAsksWhatTheRunningPartIs) {
  struct TCase {
    const char* Name;
    bool Converting;
    uint16_t State;
    std::pair<int, int> Question;
    const char* Logged;
    TAbortTarget Target;
  };
  const TCase cases[] = {
      {"conversion", true, 0, {12, 22}, "Audio conversion aborted by user", TAbortTarget::atConversion},
      {"erase", false, psErasing, {12, 21}, "Erase disc aborted by user", TAbortTarget::atDataEngine},
      {"verify", false, psVerifying, {12, 34}, "Verify aborted by user", TAbortTarget::atDataEngine},
      {"data write", false, psWriting, {12, 9}, "Data burning aborted by user", TAbortTarget::atDataEngine},
  };
  for (const TCase& c : cases) {
    // A fresh window per case; the copied hooks still capture the fixture, so questions and aborts
    // land in the shared Asked and Aborted, cleared just below.
    TFormBurnInProgress window(Catalogue());
    window.DataSnapshot = Window.DataSnapshot;
    window.ConversionRunning = Window.ConversionRunning;
    window.AskYesNo = Window.AskYesNo;
    window.Abort = Window.Abort;
    Converting = c.Converting;
    Data.EngineState = c.State;
    Asked.clear();
    Aborted.clear();
    window.ShowProgressWindow(jkAudio, 0, 3, false);

    // No: the job goes on and the window stays.
    Answer = false;
    EXPECT_FALSE(window.close()) << c.Name;
    EXPECT_TRUE(window.isVisible()) << c.Name;
    EXPECT_TRUE(window.TimerActive()) << c.Name;
    EXPECT_TRUE(Aborted.empty()) << c.Name;
    EXPECT_FALSE(window.LogText().contains(c.Logged)) << c.Name;

    // Yes makes close() succeed, abort once and log the user abort. Asked then holds the same
    // question twice, one entry for each close() call.
    Answer = true;
    EXPECT_TRUE(window.close()) << c.Name;
    EXPECT_EQ(Asked, (std::vector<std::pair<int, int>>{c.Question, c.Question})) << c.Name;
    ASSERT_EQ(Aborted.size(), 1u) << c.Name;
    EXPECT_EQ(Aborted[0], c.Target) << c.Name;
    EXPECT_TRUE(window.LogText().contains(c.Logged)) << c.Name;
  }
}

// The job ends, or goes on to its next part, while the user still reads
// the abort question in the window's own box: the box goes away with the
// part it asked about, nothing is aborted, and only a finished job takes
// its window along.
TEST_F(ProgressWindow, AQuestionOpenWhenItsJobEndsIsClosedWithIt) {
  enum TNext { nOver, nVerify, nAudioWrite };
  struct TCase {
    const char* Name;
    TNext Next;
  };
  for (const TCase c : {TCase{"job over", nOver}, TCase{"the burn goes on to verify", nVerify},
                        TCase{"the conversion gives way to the write", nAudioWrite}}) {
    const bool over = c.Next == nOver;
    // AskYesNo stays unset here; the test expects the question in a QMessageBox child named
    // AbortQuestion.
    TFormBurnInProgress window(Catalogue());
    window.DataSnapshot = [this] { return Data; };
    window.Abort = Window.Abort;
    Data.EngineState = psWriting;
    Aborted.clear();
    if (c.Next == nAudioWrite) {
      // The conversion reports running for the whole case, so close() asks about it until
      // StartAudioWrite moves the job on.
      window.ConversionRunning = [](TGaugeValue& g) {
        g = {300, 150};
        return true;
      };
      window.ShowProgressWindow(jkAudio, 0, 3, false);
    } else {
      window.ShowProgressWindow(jkBurnData, 1411, 3, false);
    }
    bool sawQuestion = false;
    // What the owner does when the write-done event arrives.
    QTimer::singleShot(50, &window, [&] {
      // Fires inside the question's modal loop, which close() below starts. It records that the
      // box was up and QuestionOpen was true before ending or advancing the job.
      auto* box = window.findChild<QMessageBox*>(QStringLiteral("AbortQuestion"));
      sawQuestion = box != nullptr && box->isVisible() && window.QuestionOpen();
      if (c.Next == nOver)
        window.CloseByProgram();
      else if (c.Next == nVerify)
        window.ShowProgressWindow(jkVerify, 4000, 3, false);
      else
        window.StartAudioWrite(false);
    });
    // Should the box stay, the test must not hang on it.
    QTimer::singleShot(3000, &window, [&] {
      if (auto* box = window.findChild<QMessageBox*>(QStringLiteral("AbortQuestion")))
        box->done(QMessageBox::No);
    });
    // close() blocks while the box is up. Returning within 2000 ms shows that the 50 ms job change
    // closed it, not the 3000 ms fallback answer.
    QElapsedTimer clock;
    clock.start();
    // Succeeds only for the finished job; a job that moved on keeps its window visible, with
    // nothing aborted or logged.
    EXPECT_EQ(window.close(), over) << c.Name;
    EXPECT_LT(clock.elapsed(), 2000) << c.Name << ": the question stayed open";
    EXPECT_TRUE(sawQuestion) << c.Name;
    EXPECT_FALSE(window.QuestionOpen()) << c.Name;
    EXPECT_EQ(window.findChild<QMessageBox*>(QStringLiteral("AbortQuestion")), nullptr) << c.Name;
    EXPECT_EQ(window.isVisible(), !over) << c.Name;
    EXPECT_TRUE(Aborted.empty()) << c.Name;
    EXPECT_FALSE(window.LogText().contains("aborted by user")) << c.Name;
    if (!over) {
      EXPECT_TRUE(window.TimerActive()) << c.Name;
      window.CloseByProgram();
    }
  }
}

// An erase tick sets the poll interval to 500 ms, against 333 ms for verify. Each SetEjectChecked
// reaches EjectChanged in call order, and a close by program asks nothing.
TEST_F(ProgressWindow, EraseSlowsThePollAndCheckBoxesWriteSettings) {
  std::vector<bool> eject;
  Window.EjectChanged = [&](bool on) { eject.push_back(on); };
  Window.ShowProgressWindow(jkErase, 1764, 3, true);
  Data.EngineState = psErasing;
  Window.TimerProgressTimer();
  EXPECT_EQ(Window.TimerInterval(), 500);
  EXPECT_EQ(Window.ProgressLabelText(), "Erasing");
  Window.SetEjectChecked(true);
  Window.SetEjectChecked(false);
  EXPECT_EQ(eject, (std::vector<bool>{true, false}));
  Window.CloseByProgram();
  EXPECT_TRUE(Asked.empty());
}

// With the second flag set, "second" gets no break after it, so " third" joins its line. The
// one-argument form puts a prefix ending in " - " before the text. LogHtml ends lines with <br>,
// while LogText separates them with newlines.
TEST_F(ProgressWindow, LogLinesKeepTheirOrderAndBreaks) {
  Window.AddLogLine("first", false, false);
  Window.AddLogLine("second", true, false);
  Window.AddLogLine(" third", false, false);
  Window.AddLogLine("timed");
  EXPECT_TRUE(Window.LogHtml().startsWith("first<br>second third<br>"));
  EXPECT_TRUE(Window.LogHtml().endsWith(" - timed<br>"));
  EXPECT_EQ(Window.LogText().split('\n').first(), "first");
}

// RestorePosition takes top then left, so (70, 40) moves the window to x 40, y 70, and -10000 for
// both leaves it where it is. Closing reports the position once, as top and left.
TEST_F(ProgressWindow, PositionIsSavedOnCloseAndRestoredUnlessUnset) {
  std::vector<std::pair<int, int>> saved;
  Window.SavePosition = [&](int top, int left) { saved.emplace_back(top, left); };
  Window.move(10, 20);
  Window.RestorePosition(-10000, -10000);
  EXPECT_EQ(Window.pos(), QPoint(10, 20));
  Window.RestorePosition(70, 40);
  EXPECT_EQ(Window.pos(), QPoint(40, 70));
  Window.ShowProgressWindow(jkErase, 0, 3, true);
  Window.CloseByProgram();
  EXPECT_EQ(saved, (std::vector<std::pair<int, int>>{{70, 40}}));
}
