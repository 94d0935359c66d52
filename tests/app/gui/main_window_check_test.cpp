// Check Disc in the main window: after a burn on the virtual recorder the
// disc is read back against its own checksum list on the engine's thread,
// and the log names what does not match and gives the verdict.
#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <fstream>

#include "app/gui/main_window.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// 'C' a blank DVD+R; 'R' a blank DVD+R whose sectors 150 to 200 (where a
// burn puts the first file's data) cannot be read back; 'B' a blank DVD+R
// never written.
void UseCheckDrives() {
  test::UseVirtualDrives("check", [](const fs::path& dir) {
    std::ofstream(dir / "R.rules") << "opcode=28 lba=150-200 -> sense 03/11/00\n";
    return "[drive]\naddress = 0:0:0\nletter = C\ndisc = memory:dvd+r\n"
           "[drive]\naddress = 0:1:0\nletter = R\ndisc = memory:dvd+r\nfaults = " +
           (dir / "R.rules").string() +
           "\n"
           "[drive]\naddress = 0:2:0\nletter = B\ndisc = memory:dvd+r\n";
  });
}

class MainWindowCheck : public test::TWindowTest {
 protected:
  void Burn(TFormMasterNVX& window) {
    std::ofstream(Dir / "src" / "a.bin") << std::string(3 << 20, 'a');
    std::ofstream(Dir / "src" / "b.txt") << "b\n";
    Add(window, {Dir / "src" / "a.bin", Dir / "src" / "b.txt"});
    window.Action(QStringLiteral("ActionBurn"))->trigger();
    ASSERT_TRUE(test::WaitForLog(window, QStringLiteral("Burn data process done")))
        << window.LogHtml().toStdString();
    ASSERT_FALSE(window.LogHtml().contains(QStringLiteral("done with error")))
        << window.LogHtml().toStdString();
  }
};

TEST_F(MainWindowCheck, CheckAfterBurnLogsTheVerdict) {
  UseCheckDrives();
  auto window = Open('C');
  Burn(*window);
  QAction* check = window->Action(QStringLiteral("ActionCheckDisc"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->iconText(), QStringLiteral("Check Disc"));
  check->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Check Disc done")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("reading every file back"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("every file matches the disc's checksum list (2 files)")))
      << log.toStdString();
  EXPECT_FALSE(window->JobActive());
  EXPECT_TRUE(check->isEnabled());
}

TEST_F(MainWindowCheck, UnreadableFileIsNamedAndTheCheckFails) {
  UseCheckDrives();
  auto window = Open('R');
  Burn(*window);
  window->Action(QStringLiteral("ActionCheckDisc"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Check Disc done with error")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("Check Disc: unreadable \"a.bin\""))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("\"b.txt\""))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("1 files do not match the disc's checksum list (1 match)")))
      << log.toStdString();
}

TEST_F(MainWindowCheck, BlankDiscHasNothingToCheck) {
  UseCheckDrives();
  auto window = Open('B');
  window->Action(QStringLiteral("ActionCheckDisc"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("nothing to check"), 1, 20000))
      << window->LogHtml().toStdString();
  EXPECT_FALSE(window->JobActive());
}

// A root MD5SUMS of the compilation's own goes on the image as it is, and
// the log says that no list was written.
TEST_F(MainWindowCheck, OwnRootListIsKeptAndLogged) {
  UseCheckDrives();
  Options.AskSaveFileName = [this](const QString&) { return QString::fromStdString((Dir / "out.iso").string()); };
  auto window = Open('C');
  std::ofstream(Dir / "src" / "MD5SUMS") << "mine\n";
  std::ofstream(Dir / "src" / "b.txt") << "b\n";
  Add(*window, {Dir / "src" / "MD5SUMS", Dir / "src" / "b.txt"});
  window->Action(QStringLiteral("ActionSaveISO"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("ISO Image build done"))) << window->LogHtml().toStdString();
  EXPECT_TRUE(window->LogHtml().contains(
      QStringLiteral("The compilation holds its own MD5SUMS in the root: it is kept, and no checksum list is written")))
      << window->LogHtml().toStdString();
  const data::TFileEntry* list = window->DataBurner().Tree().FindChild(window->DataBurner().Tree().Root, u"MD5SUMS");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->SourcePath, (Dir / "src" / "MD5SUMS").string());
  EXPECT_EQ(list->Size, 5u);
}

}  // namespace
}  // namespace norvane
