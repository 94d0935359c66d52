// Help > Drive Self-Test in the main window: the same check as
// `norvane-cli selftest`, read only, on the selected virtual drive. The
// outcome and the report's path are shown; a step that fails is named.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QThread>
#include <QMenu>
#include <QMenuBar>
#include <filesystem>
#include <fstream>

#include "app/gui/main_window.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// 'C' a DVD+R with a data session; 'R' the same whose blocks 64 to 200
// cannot be read back.
void UseSelfTestDrives() {
  const fs::path dir = test::UseVirtualDrives("selftest", [](const fs::path& d) {
    std::ofstream(d / "R.rules") << "opcode=28 lba=64-200 -> sense 03/11/00\n";
    return "[drive]\naddress = 0:0:0\nletter = C\ndisc = memory:dvd+r\n"
           "[drive]\naddress = 0:1:0\nletter = R\ndisc = memory:dvd+r\nfaults = " +
           (d / "R.rules").string() + "\n";
  });
  (void)dir;
}

class MainWindowSelfTest : public test::TWindowTest {
 protected:
  void Burn(TFormMasterNVX& window) {
    std::ofstream(Dir / "src" / "a.bin") << std::string(1 << 20, 'a');
    Add(window, {Dir / "src" / "a.bin"});
    window.Action(QStringLiteral("ActionBurn"))->trigger();
    ASSERT_TRUE(test::WaitForLog(window, QStringLiteral("Burn data process done")))
        << window.LogHtml().toStdString();
    // The burn's end is told before the job is over.
    for (int i = 0; i < 600 && window.JobActive(); ++i) {
      QCoreApplication::processEvents();
      QThread::msleep(50);
    }
    ASSERT_FALSE(window.JobActive());
  }
  // The one report in the window's cache folder.
  fs::path OnlyReport() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(Options.Folders.CacheFolder))
      if (e.path().filename().string().rfind("norvane-selftest-", 0) == 0) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found[0];
  }
};

TEST_F(MainWindowSelfTest, HelpMenuRunsTheCheckAndShowsWhereTheReportIs) {
  UseSelfTestDrives();
  auto window = Open('C');
  ASSERT_NO_FATAL_FAILURE(Burn(*window));
  QAction* action = window->Action(QStringLiteral("ActionSelfTest"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->iconText(), QStringLiteral("Drive Self-Test"));
  // It sits in the Help menu, beside the manual.
  bool inHelp = false;
  for (QAction* menu : window->menuBar()->actions())
    if (menu->menu() && menu->menu()->actions().contains(window->Action(QStringLiteral("ActionHelp"))))
      inHelp = menu->menu()->actions().contains(action);
  EXPECT_TRUE(inHelp);

  action->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("The drive self-test passed.")))
      << window->LogHtml().toStdString();
  const fs::path report = OnlyReport();
  ASSERT_FALSE(report.empty());
  ASSERT_FALSE(Messages.isEmpty());
  EXPECT_TRUE(Messages.last().contains(QString::fromStdString(report.string()))) << Messages.last().toStdString();
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("outcome: passed"), std::string::npos) << text;
  EXPECT_NE(text.find("product: VIRTUAL RECORDER"), std::string::npos) << text;
  EXPECT_TRUE(action->isEnabled());
  EXPECT_FALSE(window->JobActive());
}

TEST_F(MainWindowSelfTest, AFailingStepIsNamed) {
  UseSelfTestDrives();
  auto window = Open('R');
  ASSERT_NO_FATAL_FAILURE(Burn(*window));
  window->Action(QStringLiteral("ActionSelfTest"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("The drive self-test failed at the step read.")))
      << window->LogHtml().toStdString();
  const fs::path report = OnlyReport();
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("outcome: failed at step read"), std::string::npos) << text;
}

}  // namespace
}  // namespace norvane
