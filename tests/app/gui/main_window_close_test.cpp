// Quitting the program while a job runs: File > Exit and a termination
// request on a drive that writes at a real drive's pace, so the job is
// still running when the close comes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/gui/main_window.h"
#include "app/gui/temp_files.h"
#include "app/jobs/progress_window.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

const QString kQuitQuestion = QStringLiteral("Abort it and quit Norvane?");

// 'T' a blank CD-R and 'R' another, both writing at a real drive's pace.
class MainWindowClose : public test::TWindowTest {
 protected:
  void SetUp() override {
    test::UseVirtualDrives("close", [](const fs::path&) {
      return std::string(
          "[drive]\naddress = 0:0:0\nletter = T\ndisc = memory:cd-r-80\nclock_scale = 1\n"
          "[drive]\naddress = 0:1:0\nletter = R\ndisc = memory:cd-r-80\nclock_scale = 1\n");
    });
    TWindowTest::SetUp();
    Options.TraceFile = QString::fromStdString((Dir / "trace.txt").string());
    // The quit question gets the answer of the case; every other question Yes.
    Options.Confirm = [this](const QString& caption, const QString& text, bool) {
      Asked << caption;
      Texts << text;
      return TConfirmationAnswer{false, text.contains(kQuitQuestion) ? QuitAnswer : true};
    };
  }

  // The window's close went through: it wrote its last trace line.
  bool Closed() const {
    QFile trace(Options.TraceFile);
    return trace.open(QIODevice::ReadOnly) && trace.readAll().contains("closed\n");
  }

  int QuitQuestions() const { return static_cast<int>(Texts.filter(kQuitQuestion).size()); }

  // Waits until the drive can be written: a paced drive takes its time
  // after a load.
  static void WaitUntilWritable(TFormMasterNVX& window) {
    QElapsedTimer clock;
    clock.start();
    while (!(window.DataBurner().TestUnitReady() && window.DataBurner().MaxWriteSpeed() != 0) &&
           clock.elapsed() < 30000)
      QThread::msleep(50);
  }

  // Runs the event loop until `done` or two minutes; a timer ticks every
  // 10 ms meanwhile and LongestGapMs is the longest time between its
  // ticks, so a handler that blocks the window's thread shows.
  bool RunUntil(const std::function<bool()>& done) {
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { LongestGapMs = std::max(LongestGapMs, sinceTick.restart()); });
    ticker.start();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > 120000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    LongestGapMs = std::max(LongestGapMs, sinceTick.elapsed());
    RecordProperty("longest_gap_ms", static_cast<int>(LongestGapMs));
    return true;
  }

  // The close of the case: File > Exit, or a termination request.
  void RequestClose(TFormMasterNVX& window, bool termination) {
    if (termination) {
      EXPECT_FALSE(window.CloseOnTermination());
    } else {
      window.Action(QStringLiteral("ActionExitNVX"))->trigger();
    }
  }

  bool QuitAnswer = true;
  qint64 LongestGapMs = 0;
};

// A termination request while a new user's language choice is open (the
// window not yet shown): the choice closes and the program ends, instead
// of the window appearing with nothing left to end it.
TEST_F(MainWindowClose, TerminationDuringTheFirstStartLanguageChoiceEndsTheProgram) {
  Options.AskLanguageAtFirstStart = true;
  bool refused = true;
  Options.RunModal = [&refused](QDialog& dialog) {
    auto* window = qobject_cast<TFormMasterNVX*>(dialog.parentWidget());
    ASSERT_NE(window, nullptr);
    refused = window->CloseOnTermination();  // what the signal handler calls
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  };
  TFormMasterNVX window(Options);
  bool ended = false;
  QObject::connect(&window, &TFormMasterNVX::ClosedAfterJob, [&ended] { ended = true; });
  window.Start({});
  EXPECT_FALSE(refused) << "the main loop must not be told to quit before it runs";
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(RunUntil([&ended] { return ended; }));
  EXPECT_FALSE(window.isVisible());
}

struct TCloseCase {
  const char* Name;
  bool Termination;  // a signal instead of File > Exit
  bool Answer;       // to the quit question
};

class MainWindowCloseDuringBurn : public MainWindowClose, public ::testing::WithParamInterface<TCloseCase> {};

// A data burn is running when the program is asked to close. No: the close
// is ignored and the burn ends as it would have. Yes, or a termination
// request (which asks nothing): the burn is aborted as its window's abort
// does, the window stays responsive, and it closes only once the burn's
// end has been handled.
TEST_P(MainWindowCloseDuringBurn, ClosesOnlyAfterTheJobsEnd) {
  const TCloseCase& c = GetParam();
  QuitAnswer = c.Answer;
  const bool quits = c.Termination || c.Answer;
  auto window = Open('T');
  // A burn that is let go on ends in a few seconds; an aborted one would
  // take minutes.
  const fs::path file = Dir / "src" / (quits ? "big.bin" : "small.bin");
  std::ofstream(file) << std::string(quits ? 40 << 20 : 2 << 20, 'x');
  Add(*window, {file});
  WaitUntilWritable(*window);
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << Messages.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(RunUntil([&] { return window->DataBurner().BlocksWritten() > 0; }));

  // The window's thread is watched from the close on.
  LongestGapMs = 0;
  RequestClose(*window, c.Termination);
  EXPECT_EQ(QuitQuestions(), c.Termination ? 0 : 1) << Texts.join(QLatin1Char('|')).toStdString();
  // The job's own abort question is not asked on top.
  EXPECT_TRUE(Texts.filter(QStringLiteral("abort data burning")).isEmpty())
      << Texts.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(Closed());
  EXPECT_TRUE(window->JobActive());

  if (!quits) {
    ASSERT_NE(window->ProgressWindow(), nullptr);
    ASSERT_TRUE(RunUntil([&] {
      return window->LogHtml().contains(QStringLiteral("Burn data process done"));
    })) << window->LogHtml().toStdString();
    const QString log = window->LogHtml();
    EXPECT_FALSE(log.contains(QStringLiteral("Burn data process done with error"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("aborted by user"))) << log.toStdString();
    QApplication::processEvents();
    EXPECT_FALSE(Closed());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->JobActive());
    return;
  }

  // The abort took the progress window's own path: its panel says so.
  if (TFormBurnInProgress* progress = window->ProgressWindow()) {
    EXPECT_TRUE(progress->LogText().contains(QStringLiteral("Data burning aborted by user")))
        << progress->LogText().toStdString();
  }
  bool endedBeforeClose = false;
  ASSERT_TRUE(RunUntil([&] {
    if (!Closed()) return false;
    endedBeforeClose = window->LogHtml().contains(QStringLiteral("Burn data process done with error")) &&
                       !window->JobActive();
    return true;
  })) << window->LogHtml().toStdString();
  EXPECT_TRUE(endedBeforeClose) << window->LogHtml().toStdString();
  EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("Data burning aborted by user")))
      << window->LogHtml().toStdString();
  EXPECT_LT(LongestGapMs, 200);
  EXPECT_FALSE(window->isVisible());
  // A second request once closed asks nothing more.
  const int asked = QuitQuestions();
  window->close();
  EXPECT_EQ(QuitQuestions(), asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, MainWindowCloseDuringBurn,
                         ::testing::Values(TCloseCase{"ExitAnsweredNo", false, false},
                                           TCloseCase{"ExitAnsweredYes", false, true},
                                           TCloseCase{"Termination", true, true}),
                         [](const ::testing::TestParamInfo<TCloseCase>& info) { return info.param.Name; });

// A mono WAVE that the job converts to a temporary CD WAVE file.
fs::path MonoWave(const fs::path& path, int seconds) {
  const uint32_t bytes = static_cast<uint32_t>(seconds) * 44100 * 2;
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << le32(36 + bytes) << "WAVEfmt " << le32(16) << std::string("\x01\x00\x01\x00", 4)
      << le32(44100) << le32(88200) << std::string("\x02\x00\x10\x00", 4) << "data" << le32(bytes);
  std::string samples(bytes, '\0');
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<char>((i * 13 + i / 977) & 0xFF);
  out << samples;
  return path;
}

class MainWindowCloseDuringAudio : public MainWindowClose, public ::testing::WithParamInterface<bool> {
 protected:
  int TempWaves(const TFormMasterNVX& window) const {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(TempWavWorkFolder(window.Settings().TempWavFolder), ec), end;
         !ec && it != end; it.increment(ec))
      n += it->path().extension() == ".wav";
    return n;
  }
};

// The audio engine reads the temporary WAVE files while it writes: a close
// during the write, refused or agreed to, leaves them until the write has
// ended; they are gone once the job has ended and the window has closed.
TEST_P(MainWindowCloseDuringAudio, TheTemporaryWaveFilesOutliveTheWrite) {
  QuitAnswer = GetParam();
  auto window = Open('R');
  Add(*window, {MonoWave(Dir / "src" / "mono.wav", 60)});
  WaitUntilWritable(*window);
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(RunUntil([&] { return window->LogHtml().contains(QStringLiteral("Add audio files done")); }))
      << window->LogHtml().toStdString() << Messages.join(QLatin1Char('|')).toStdString();
  ASSERT_EQ(TempWaves(*window), 1) << window->LogHtml().toStdString();

  LongestGapMs = 0;
  window->Action(QStringLiteral("ActionExitNVX"))->trigger();
  EXPECT_EQ(QuitQuestions(), 1) << Texts.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(Closed());
  EXPECT_TRUE(window->AudioJobRunning());
  EXPECT_EQ(TempWaves(*window), 1);
  // While the write runs the files stay.
  int whileWriting = 1;
  const QString end = QStringLiteral("Burn audio process done");
  ASSERT_TRUE(RunUntil([&] {
    if (window->AudioJobRunning()) whileWriting = std::min(whileWriting, TempWaves(*window));
    return window->LogHtml().contains(end);
  })) << window->LogHtml().toStdString();
  EXPECT_EQ(whileWriting, 1);
  EXPECT_EQ(window->LogHtml().contains(QStringLiteral("Audio burning aborted by user")), QuitAnswer)
      << window->LogHtml().toStdString();
  if (!QuitAnswer) {
    EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Burn audio process done with error")))
        << window->LogHtml().toStdString();
    EXPECT_FALSE(Closed());
    window->close();
  }
  ASSERT_TRUE(RunUntil([&] { return Closed(); }));
  EXPECT_EQ(TempWaves(*window), 0);
  EXPECT_LT(LongestGapMs, 200);
}

INSTANTIATE_TEST_SUITE_P(Answers, MainWindowCloseDuringAudio, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ExitAnsweredYes" : "ExitAnsweredNo";
                         });

}  // namespace
}  // namespace norvane
