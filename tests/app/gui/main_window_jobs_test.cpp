// The disc jobs driven through the main window on the virtual recorder:
// the window's actions run the whole job, the engine writes the disc on
// its threads, and the done events come back through the event loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "app/gui/main_window.h"
#include "app/jobs/progress_window.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Lets the event loop run until the log holds text or the time is up.
bool WaitForLog(TFormMasterNVX& window, const QString& text, int ms = 120000) {
  QElapsedTimer clock;
  clock.start();
  while (!window.LogHtml().contains(text)) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// One process, one blank CD-R (the library builds its drives once per
// process): the erase is refused first, the ISO save of an empty queue
// stops before asking for a name, then the compilation is burnt and
// verified.
TEST(MainWindowJobs, EraseRefusedSaveIsoEmptyThenBurnWithVerifyOnCdR) {
  setenv("NORVANE_ASPI_LIBRARY", NORVANE_VIRTUAL_ASPI, 1);
  setenv("NORVANE_VIRTUAL_DISC", "memory:cd-r-80", 1);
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

}  // namespace
}  // namespace norvane
