// The disc jobs driven through the main window on the virtual recorder:
// the window's actions run the whole job, the engine writes the disc on
// its threads, and the done events come back through the event loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "app/gui/main_window.h"
#include "app/jobs/progress_window.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// The library builds its drives once per process, from this list: 'C' a
// blank CD-R (the window's first drive), 'M' a CD-R whose third WRITE (10)
// fails with a hardware error (03/0C/00), 'L' a blank CD-RW, 'T' a blank
// CD-R that writes at a real drive's pace.
void UseVirtualDrives() {
  test::UseVirtualDrives("jobs", [](const fs::path& dir) {
    std::ofstream(dir / "M.rules") << "opcode=2A nth=3 -> sense 03/0C/00\n";
    return "[drive]\naddress = 0:0:0\nletter = C\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:1:0\nletter = M\ndisc = memory:cd-r-80\nfaults = " +
           (dir / "M.rules").string() +
           "\n"
           "[drive]\naddress = 0:2:0\nletter = L\ndisc = memory:cd-rw\n"
           "[drive]\naddress = 0:3:0\nletter = T\ndisc = memory:cd-r-80\nclock_scale = 1\n";
  });
}

using test::WaitForLog;

// One blank CD-R: the erase is refused first, the ISO save of an empty
// queue stops before asking for a name, then the compilation is burnt and
// verified.
TEST(MainWindowJobs, EraseRefusedSaveIsoEmptyThenBurnWithVerifyOnCdR) {
  UseVirtualDrives();
  const fs::path dir = fs::temp_directory_path() / ("nvx-jobs-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "program");
  fs::create_directories(dir / "src" / "sub");
  { std::ofstream(dir / "src" / "a.txt") << std::string(300000, 'a'); }
  { std::ofstream(dir / "src" / "sub" / "b.bin") << std::string(5000, 'b'); }

  TMainWindowOptions options;
  TEnvironment env;
  env.Home = dir.string();
  options.Folders = TAppFolders::Resolve((dir / "program").string() + "/", env, true);
  options.AskLanguageAtFirstStart = false;
  QStringList asked, messages, savesAsked;
  options.Confirm = [&asked](const QString& caption, const QString&, bool) {
    asked << caption;
    return TConfirmationAnswer{false, true};
  };
  options.ShowMessage = [&messages](const QString& text) { messages << text; };
  options.AskSaveFileName = [&savesAsked](const QString& title) {
    savesAsked << title;
    return QString();
  };
  {
    TFormMasterNVX window(options);
    window.Start({});
    ASSERT_TRUE(window.Action(QStringLiteral("ActionEraseDisc"))->isEnabled());

    // A CD-R cannot be erased: no question, no progress window.
    window.Action(QStringLiteral("ActionEraseDisc"))->trigger();
    EXPECT_TRUE(window.LogHtml().contains(QStringLiteral("Disc is not erasable"))) << window.LogHtml().toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(window.ProgressWindow(), nullptr);

    window.Action(QStringLiteral("ActionSaveISO"))->trigger();
    EXPECT_TRUE(window.LogHtml().contains(QStringLiteral("No files!!!")));
    EXPECT_TRUE(savesAsked.isEmpty());
    EXPECT_EQ(window.ProgressWindow(), nullptr);

    window.AddPaths({QString::fromStdString((dir / "src" / "a.txt").string()),
                     QString::fromStdString((dir / "src" / "sub").string())},
                    false);
    const int increment = window.Settings().DataIncrement;
    window.SetVolumeName(QString());
    // The progress window starts its verify box from the setting.
    window.Action(QStringLiteral("ActionBurn"))->trigger();
    ASSERT_NE(window.ProgressWindow(), nullptr) << window.LogHtml().toStdString();
    EXPECT_EQ(window.ProgressWindow()->Kind(), jkBurnData);
    EXPECT_FALSE(window.isVisible());
    window.ProgressWindow()->SetVerifyChecked(true);
    ASSERT_TRUE(WaitForLog(window, QStringLiteral("Burn data process done"))) << window.LogHtml().toStdString();
    EXPECT_FALSE(window.LogHtml().contains(QStringLiteral("Burn data process done with error")))
        << window.LogHtml().toStdString();
    ASSERT_TRUE(WaitForLog(window, QStringLiteral("Data verification completed successfully (files = 2 - folders = 1)")))
        << window.LogHtml().toStdString();
    EXPECT_FALSE(window.LogHtml().contains(QStringLiteral("Verify Error")));
    EXPECT_EQ(window.Settings().DataIncrement, increment + 1);
    EXPECT_TRUE(asked.contains(QStringLiteral("Confirm Burn DATA"))) << asked.join(QLatin1Char(',')).toStdString();
    // A blank disc holds no session to import.
    EXPECT_FALSE(asked.contains(QStringLiteral("Confirm BURN")));
    EXPECT_TRUE(window.LogHtml().contains(QStringLiteral("Starting data burn on CD R at ")))
        << window.LogHtml().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.ProgressWindow(), nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    window.close();
  }
  fs::remove_all(dir);
}

// A window on the virtual drives that answers every question with Yes.
class MainWindowJob : public test::TWindowTest {
 protected:
  void SetUp() override {
    UseVirtualDrives();
    TWindowTest::SetUp();
    fs::create_directories(Dir / "src" / "sub");
    std::ofstream(Dir / "src" / "a.txt") << std::string(300000, 'a');
    std::ofstream(Dir / "src" / "sub" / "b.bin") << std::string(5000, 'b');
    Options.AskSaveFileName = [this](const QString&) { return QString::fromStdString((Dir / "out.iso").string()); };
    Options.AskOpenFileName = Options.AskSaveFileName;
  }

  void AddSources(TFormMasterNVX& window) {
    window.AddPaths({QString::fromStdString((Dir / "src" / "a.txt").string()),
                     QString::fromStdString((Dir / "src" / "sub").string())},
                    false);
  }
};

TEST_F(MainWindowJob, AWriteErrorLogsTheDrivesTextWithAHelpLinkAndDoesNotVerify) {
  auto window = Open('M');
  AddSources(*window);
  const int increment = window->Settings().DataIncrement;
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  window->ProgressWindow()->SetVerifyChecked(true);
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done with error")))
      << window->LogHtml().toStdString();
  EXPECT_TRUE(
      window->LogHtml().contains(QStringLiteral("Burn data process done with error : \"Hardware Error 3072\"")))
      << window->LogHtml().toStdString();
  QApplication::processEvents();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("nvxlink://"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Verify in progress")));
  EXPECT_EQ(window->Settings().DataIncrement, increment);
  EXPECT_EQ(window->StatusPanel(2), QStringLiteral("Burn data process done with error"));
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowJob, SaveIsoAsksNothingAboutTheDiscThenTheImageIsBurnt) {
  auto window = Open('C');
  AddSources(*window);
  const int increment = window->Settings().DataIncrement;
  window->Action(QStringLiteral("ActionSaveISO"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  EXPECT_EQ(window->ProgressWindow()->Kind(), jkBuildISO);
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("ISO Image build done"))) << window->LogHtml().toStdString();
  EXPECT_TRUE(Asked.isEmpty()) << Asked.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(window->Settings().DataIncrement, increment + 1);
  ASSERT_TRUE(fs::exists(Dir / "out.iso"));
  EXPECT_EQ(fs::file_size(Dir / "out.iso"), uint64_t{window->DataBurner().ImageBlocks()} * 2048);
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Verify in progress")));

  // The saved image burnt to the blank CD-R: confirmed with its name, no
  // verification even with the box ticked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window->Action(QStringLiteral("ActionBurnISO"))->trigger();
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm BURN ISO Image file")});
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  EXPECT_EQ(window->ProgressWindow()->Kind(), jkBurnISO);
  window->ProgressWindow()->SetVerifyChecked(true);
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("ISO Image burn done"))) << window->LogHtml().toStdString();
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Verify in progress")));
  EXPECT_EQ(window->Settings().DataIncrement, increment + 2);
}

TEST_F(MainWindowJob, QuickEraseOfACdRwIsConfirmedAndDone) {
  auto window = Open('L');
  const int erased = window->Settings().EraseCount;
  window->Action(QStringLiteral("ActionEraseDisc"))->trigger();
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm QUICK Erase")});
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  EXPECT_EQ(window->ProgressWindow()->Kind(), jkErase);
  EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("Quick erase")));
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Erase process done"))) << window->LogHtml().toStdString();
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Erase process done with error")));
  EXPECT_EQ(window->Settings().EraseCount, erased + 1);
  EXPECT_EQ(window->StatusPanel(2), QStringLiteral("Erase process done"));
}

TEST_F(MainWindowJob, AnOpenDiscWithASessionAsksWhetherToGoOnWithoutImporting) {
  auto window = Open('C');
  window->findChild<QCheckBox*>(QStringLiteral("CheckBoxCommandCloseDisc"))->setChecked(false);
  AddSources(*window);
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done"))) << window->LogHtml().toStdString();
  // A blank disc: neither the sessions question nor, with the disc left
  // open, the Close Disc question.
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm Burn DATA")});
  Asked.clear();
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  EXPECT_EQ(Asked, (QStringList{QStringLiteral("Confirm Burn DATA"), QStringLiteral("Confirm BURN")}));
  // The second session goes on after the first.
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done"), 2))
      << window->LogHtml().toStdString();
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("done with error")));
}

TEST_F(MainWindowJob, ABurnTheUserAbortsSaysSoAndIsNotCountedAsDone) {
  auto window = Open('T');
  std::ofstream(Dir / "src" / "big.bin") << std::string(40 << 20, 'x');
  window->AddPaths({QString::fromStdString((Dir / "src" / "big.bin").string())}, false);
  const int increment = window->Settings().DataIncrement;
  // This drive takes its time to become ready, as real drives do.
  QElapsedTimer clock;
  clock.start();
  while (!(window->DataBurner().TestUnitReady() && window->DataBurner().MaxWriteSpeed() != 0) &&
         clock.elapsed() < 30000)
    QThread::msleep(50);
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << Messages.join(QLatin1Char('|')).toStdString();
  clock.restart();
  while (window->DataBurner().BlocksWritten() == 0 && clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  ASSERT_GT(window->DataBurner().BlocksWritten(), 0u);
  window->ProgressWindow()->close();  // the abort question is answered Yes
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done with error")))
      << window->LogHtml().toStdString();
  EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("Data burning aborted by user")));
  EXPECT_EQ(window->Settings().DataIncrement, increment);
  EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace norvane
