// The main window's keyboard and title: the standard shortcuts on their
// commands, a mnemonic on every menu and menu item, distinct within each
// menu whatever the language, and the running job's percentage in the
// title.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui/main_window.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// One second of CD-format silence.
void WriteWave(const fs::path& path) {
  const uint32_t data = 44100 * 4;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v));
    out.put(static_cast<char>(v >> 8));
  };
  out << "RIFF";
  u32(36 + data);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out << "data";
  u32(data);
  out << std::string(data, '\0');
}

class MainWindowKeys : public test::TWindowTest {
 protected:
  std::unique_ptr<TFormMasterNVX> OpenWithoutDrives() {
    Options.UseDrives = false;
    auto window = std::make_unique<TFormMasterNVX>(Options);
    window->Start({});
    return window;
  }
};

TEST_F(MainWindowKeys, StandardShortcutsAreOnTheirCommandsInTheMenus) {
  auto window = OpenWithoutDrives();
  const struct {
    const char* Action;
    QKeySequence Key;
  } cases[] = {
      {"ActionNewProject", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"ActionLoadProject", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"ActionSaveProject", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"ActionExitNVX", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"ActionSelectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
      {"ActionDeleteSelected", QKeySequence(Qt::Key_Delete)},
      {"ActionRename", QKeySequence(Qt::Key_F2)},
      {"ActionRefreshDrive", QKeySequence(Qt::Key_F5)},
      {"ActionBurn", QKeySequence(Qt::CTRL | Qt::Key_B)},
  };
  QList<QAction*> inMenus;
  for (QAction* top : window->menuBar()->actions())
    if (top->menu() != nullptr) inMenus += top->menu()->actions();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Action);
    QAction* action = window->Action(QString::fromLatin1(c.Action));
    ASSERT_NE(action, nullptr);
    // The first shortcut is the one a menu shows.
    EXPECT_EQ(action->shortcut().toString().toStdString(), c.Key.toString().toStdString());
    EXPECT_TRUE(inMenus.contains(action));
  }
}

// Every menu title and every item of a menu has a mnemonic, and no two in
// the same menu (or two menu titles) share one.
void ExpectDistinctMnemonics(TFormMasterNVX& window) {
  auto check = [](const QList<QAction*>& actions, const QString& where) {
    QSet<QKeySequence> seen;
    for (QAction* a : actions) {
      if (a->isSeparator() || a->text().isEmpty()) continue;
      const QKeySequence key = QKeySequence::mnemonic(a->text());
      EXPECT_FALSE(key.isEmpty()) << where.toStdString() << ": " << a->text().toStdString();
      EXPECT_FALSE(seen.contains(key)) << where.toStdString() << ": " << a->text().toStdString();
      seen.insert(key);
    }
  };
  check(window.menuBar()->actions(), QStringLiteral("menu bar"));
  for (QAction* top : window.menuBar()->actions())
    if (top->menu() != nullptr) check(top->menu()->actions(), top->text());
}

TEST_F(MainWindowKeys, MenusHaveDistinctMnemonicsInEveryLanguageWithoutChangingTheTexts) {
  // Texts without the letters English uses, one with an ampersand of its
  // own and two that start alike.
  fs::create_directories(Options.Folders.LanguagesFolder);
  std::ofstream(Options.Folders.LanguagesFolder + "TESTISH.ini")
      << "[8]\n0=Datei\n1=Bearbeiten\n2=Brenner\n[2]\n70=Neu\n89=Laden & Weiter\n91=Sichern\n32=Ende\n"
         "83=Drucken\n0=Druckfenster\n";
  auto window = OpenWithoutDrives();
  QAction* file = window->menuBar()->actions().value(0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(QKeySequence::mnemonic(file->text()).toString(), QStringLiteral("Alt+F"))
      << file->text().toStdString();
  EXPECT_EQ(file->iconText(), QStringLiteral("File"));
  EXPECT_EQ(window->Action(QStringLiteral("ActionNewProject"))->iconText(),
            QStringLiteral("New Compilation"));
  ExpectDistinctMnemonics(*window);

  // The burn command's caption follows the queue: its new text is marked.
  WriteWave(Dir / "src" / "song.wav");
  Add(*window, {Dir / "src" / "song.wav"});
  QAction* burn = window->Action(QStringLiteral("ActionBurn"));
  EXPECT_EQ(burn->iconText(), QStringLiteral("Burn Data or MP3 files"));
  ExpectDistinctMnemonics(*window);

  window->SetLanguage(QStringLiteral("testish"), true);
  EXPECT_EQ(file->iconText(), QStringLiteral("Datei"));
  EXPECT_EQ(window->Action(QStringLiteral("ActionLoadProject"))->iconText(),
            QStringLiteral("Laden & Weiter"));
  ExpectDistinctMnemonics(*window);
  window->close();
}

// Commands of one opcode in a drive's command record.
int CountCommands(const fs::path& record, const std::string& opcode) {
  std::ifstream in(record);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string start, duration, op;
    s >> start >> duration >> op;
    if (op == opcode) ++n;
  }
  return n;
}

// F5 asks the drive about its disc again, as a disc change does.
TEST_F(MainWindowKeys, RefreshAsksTheDriveAgain) {
  const fs::path drives = test::UseVirtualDrives("refresh", [](const fs::path& dir) {
    return "[drive]\naddress = 0:0:0\nletter = C\ndisc = memory:dvd+r\ncommand_log = " +
           (dir / "C.log").string() + "\n";
  });
  auto window = Open('C');
  QApplication::processEvents();
  // Named as the disc window's own Refresh button.
  EXPECT_EQ(window->Action(QStringLiteral("ActionRefreshDrive"))->text().remove(QLatin1Char('&')),
            QStringLiteral("Refresh"));
  const int before = CountCommands(drives / "C.log", "00");
  ASSERT_GT(before, 0);
  QAction* refresh = window->Action(QStringLiteral("ActionRefreshDrive"));
  // The Burner menu names the command by what it does.
  EXPECT_EQ(refresh->text().remove(QLatin1Char('&')), QStringLiteral("Refresh"));
  refresh->trigger();
  EXPECT_GT(CountCommands(drives / "C.log", "00"), before);
  window->close();
}

TEST_F(MainWindowKeys, TitleShowsTheRunningJobsPercentageAndReturnsAfterIt) {
  // A blank DVD+R written at a real drive's pace, so the job lasts.
  test::UseVirtualDrives("keys", [](const fs::path&) {
    return std::string(
        "[drive]\naddress = 0:0:0\nletter = E\ndisc = memory:dvd+r\nclock_scale = 1\nload_seconds = 0.2\n"
        "opc_seconds = 0\n");
  });
  auto window = Open('E');
  test::PickSpeed(*window, 4);
  std::ofstream(Dir / "src" / "a.bin") << std::string(6 << 20, 'a');
  Add(*window, {Dir / "src" / "a.bin"});
  const QString before = window->windowTitle();
  ASSERT_FALSE(before.contains(QStringLiteral(" % ")));

  const QRegularExpression percent(QStringLiteral("^(\\d{1,3}) % \u2013 ") +
                                   QRegularExpression::escape(before) + QStringLiteral("$"));
  QSet<int> seen;
  QStringList odd;
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  const auto done = QStringLiteral("Burn data process done");
  for (int i = 0; i < 120000 / 10 && !window->LogHtml().contains(done); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (window->ProgressWindow() == nullptr) continue;
    const QString title = window->windowTitle();
    const QRegularExpressionMatch m = percent.match(title);
    if (m.hasMatch())
      seen.insert(m.captured(1).toInt());
    else
      odd << title;
    QThread::msleep(5);
  }
  ASSERT_TRUE(window->LogHtml().contains(done)) << window->LogHtml().toStdString();
  EXPECT_TRUE(odd.isEmpty()) << odd.join(QLatin1Char('|')).toStdString();
  // Figures between the ends, not just a start and a finish.
  EXPECT_TRUE(std::any_of(seen.cbegin(), seen.cend(), [](int p) { return p > 0 && p < 100; }))
      << QList<int>(seen.cbegin(), seen.cend()).size();
  for (int p : seen) EXPECT_LE(p, 100);
  for (int i = 0; i < 1000 && window->ProgressWindow() != nullptr; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_EQ(window->windowTitle(), before);
  window->close();
}

}  // namespace
}  // namespace norvane
