// What the main window's burns tell the truth about. The write speed
// picked in the speed list reaches the drive: the virtual recorder's
// command record shows the speed the burn asked for, and the log says both
// speeds when the drive writes at another one. A burn stopped part-way
// says what it left on the disc.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui/main_window.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// 'C' a blank DVD+R; 'D' a blank DVD+R in a drive that, once it writes,
// cannot go faster than 2x (2770 kB/s); 'E' a blank DVD+R that writes at
// a real drive's pace. Each keeps a command record.
fs::path UseSpeedDrives() {
  return test::UseVirtualDrives("write", [](const fs::path& dir) {
    std::ofstream(dir / "D.rules") << "opcode=2A -> speed_cap 2770\n";
    return "[drive]\naddress = 0:0:0\nletter = C\ndisc = memory:dvd+r\ncommand_log = " +
           (dir / "C.log").string() +
           "\n[drive]\naddress = 0:1:0\nletter = D\ndisc = memory:dvd+r\ncommand_log = " +
           (dir / "D.log").string() + "\nfaults = " + (dir / "D.rules").string() +
           "\n[drive]\naddress = 0:2:0\nletter = E\ndisc = memory:dvd+r\nclock_scale = 1\nload_seconds = "
           "0.2\n"
           "opc_seconds = 0\n";
  });
}

class MainWindowWrite : public test::TWindowTest {
 protected:
  void BurnOneFile(TFormMasterNVX& window) {
    std::ofstream(Dir / "src" / "a.bin") << std::string(3 << 20, 'a');
    Add(window, {Dir / "src" / "a.bin"});
    window.Action(QStringLiteral("ActionBurn"))->trigger();
    ASSERT_TRUE(test::WaitForLog(window, QStringLiteral("Burn data process done")))
        << window.LogHtml().toStdString();
    EXPECT_FALSE(window.LogHtml().contains(QStringLiteral("done with error")))
        << window.LogHtml().toStdString();
  }
};

TEST_F(MainWindowWrite, ChosenSpeedReachesTheDrive) {
  const fs::path drives = UseSpeedDrives();
  auto window = Open('C');
  test::PickSpeed(*window, 4);
  BurnOneFile(*window);
  const test::TAsked asked = test::AskedBeforeFirstWrite(drives / "C.log");
  EXPECT_EQ(asked.CdSpeed, 5540);
  EXPECT_EQ(asked.Streaming, 5540);
  EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("Starting data burn on DVD + R at 4 X")))
      << window->LogHtml().toStdString();
  // The drive took the speed: nothing more to say.
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("the drive writes at")))
      << window->LogHtml().toStdString();
}

TEST_F(MainWindowWrite, AnotherSpeedAppliedByTheDriveIsLoggedBesideTheChosenOne) {
  const fs::path drives = UseSpeedDrives();
  auto window = Open('D');
  test::PickSpeed(*window, 4);
  BurnOneFile(*window);
  EXPECT_EQ(test::AskedBeforeFirstWrite(drives / "D.log").CdSpeed, 5540);
  EXPECT_TRUE(window->LogHtml().contains(
      QStringLiteral("Write speed chosen 4 X (5540 KB/s), the drive writes at 2 X (2770 KB/s)")))
      << window->LogHtml().toStdString();
}

// Stopped once the drive writes, a burn on a blank DVD+R leaves a disc no
// reader can open: the log says so right under the failure.
TEST_F(MainWindowWrite, StoppedBurnSaysWhatItLeftOnTheDisc) {
  UseSpeedDrives();
  auto window = Open('E');
  test::PickSpeed(*window, 2);
  std::ofstream(Dir / "src" / "big.bin") << std::string(12 << 20, 'b');
  Add(*window, {Dir / "src" / "big.bin"});
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  QElapsedTimer clock;
  clock.start();
  while (window->DataBurner().BlocksWritten() == 0 && clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  ASSERT_GT(window->DataBurner().BlocksWritten(), 0u) << window->LogHtml().toStdString();
  window->DataBurner().Abort();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn data process done with error")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  const auto failure = log.indexOf(QStringLiteral("Burn data process done with error"));
  const auto told = log.indexOf(QStringLiteral("The disc is now unusable: it holds only part of this burn"));
  EXPECT_GT(told, failure) << log.toStdString();
}

}  // namespace
}  // namespace norvane
