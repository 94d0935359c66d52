/*
 * Helpers for the main-window job tests: a wait that pumps the Qt event loop until the log shows a
 * text, a per-process set of virtual drive lists, a fixture that gives each test its own folders
 * and records its dialogs, and a parser of a drive's command record. UseVirtualDrives sets the
 * environment the library reads, and Open starts a window, selects a drive as a user would and
 * shortens the burner's waits.
 */
#include "tests/app/gui/window_test_support.h"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "engine/data/data_burner.h"

namespace norvane::test {

namespace fs = std::filesystem;

// Counts matches on every pass and checks the clock only while the count is short, so a log that
// reaches the count at the deadline still returns true; the short sleep keeps the loop from
// spinning while engine threads work.
bool WaitForLog(TFormMasterNVX& window, const QString& text, int times, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (window.LogHtml().count(text) < times) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

fs::path UseVirtualDrives(const std::string& name,
                          const std::function<std::string(const fs::path&)>& writeList) {
  // Keyed by name for the life of the process: a repeated name returns the first folder without
  // calling writeList again or setting the environment again.
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const fs::path dir = fs::temp_directory_path() / ("nvx-" + name + "-drives-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "drives.conf") << writeList(dir);
  setenv("NORVANE_VIRTUAL_CONFIG", (dir / "drives.conf").c_str(), 1);
  setenv("NORVANE_ASPI_LIBRARY", NORVANE_VIRTUAL_ASPI, 1);
  // The exit handler is registered once, on the first name; it reads the static map, so it also
  // removes every folder added after it.
  if (made.empty()) {
    // Disc folders outlive every window; they go with the process.
    std::atexit([] {
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing while the process exits.
      for (const auto& [n, folder] : made) fs::remove_all(folder, ec);
    });
  }
  made[name] = dir;
  return dir;
}

void TWindowTest::SetUp() {
  Dir = fs::temp_directory_path() / ("nvx-window-" + std::to_string(::getpid()) + "-" +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(Dir);
  fs::create_directories(Dir / "program");
  fs::create_directories(Dir / "src");
  TEnvironment env;
  env.Home = Dir.string();
  Options.Folders = TAppFolders::Resolve((Dir / "program").string() + "/", env, true);
  Options.AskLanguageAtFirstStart = false;
  Options.Confirm = [this](const QString& caption, const QString& text, bool) {
    Asked << caption;
    Texts << text;
    return TConfirmationAnswer{false, true};
  };
  Options.ShowMessage = [this](const QString& text) { Messages << text; };
  // Closing a window with a compilation leaves it unsaved unless a test asks.
  Options.AskSaveChanges = [](const QString&, const QString&) { return TSaveChangesAnswer::scDiscard; };
}

// Each record line is read as start, duration and opcode, then hex bytes up to "->" with "|"
// separators skipped; reading stops at the first 2A, and a later BB or B6 line overwrites an
// earlier value.
TAsked AskedBeforeFirstWrite(const std::filesystem::path& record) {
  TAsked asked;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string start, duration, op;
    s >> start >> duration >> op;
    if (op == "2A") break;
    std::vector<long> bytes;
    for (std::string w; s >> w && w != "->";)
      if (w != "|") bytes.push_back(std::stol(w, nullptr, 16));
    // bytes holds the CDB without its opcode, so bytes[3] and bytes[4] are CDB bytes 4 and 5, the
    // big-endian write speed: 06 E4 gives 1764.
    if (op == "BB" && bytes.size() >= 5) asked.CdSpeed = bytes[3] << 8 | bytes[4];
    // The performance descriptor follows the 11 remaining CDB bytes: write
    // size at 20-23 (kB), write time at 24-27 (ms).
    if (op == "B6" && bytes.size() >= 11 + 28) {
      const long size = bytes[11 + 20] << 24 | bytes[11 + 21] << 16 | bytes[11 + 22] << 8 | bytes[11 + 23];
      const long time = bytes[11 + 24] << 24 | bytes[11 + 25] << 16 | bytes[11 + 26] << 8 | bytes[11 + 27];
      // kB times 1000 over ms is kB/s, e.g. 2770 kB over 1000 ms gives 2770; a zero time is
      // skipped rather than divided by.
      if (time > 0) asked.Streaming = size * 1000 / time;
    }
  }
  return asked;
}

void PickSpeed(TFormMasterNVX& window, int factor) {
  auto* speeds = window.findChild<QComboBox*>(QStringLiteral("ComboBoxCommandDriveSpeed"));
  ASSERT_NE(speeds, nullptr);
  speeds->showPopup();
  speeds->hidePopup();
  // The prefix "4 X (" matches an entry starting "4 X (" but not one starting "14 X ("; index 0 is
  // "Max", so a real match is above it.
  const int index = speeds->findText(QStringLiteral("%1 X (").arg(factor), Qt::MatchStartsWith);
  ASSERT_GT(index, 0) << "no " << factor << " X in the list";
  speeds->setCurrentIndex(index);
  // setCurrentIndex alone does not emit activated, the signal the window handles as a user's
  // choice.
  emit speeds->activated(index);
}

void TWindowTest::TearDown() { fs::remove_all(Dir); }

std::unique_ptr<TFormMasterNVX> TWindowTest::Open(char letter) {
  auto window = std::make_unique<TFormMasterNVX>(Options);
  window->Start({});
  auto* drives = window->findChild<QComboBox*>(QStringLiteral("ComboBoxDriveName"));
  const int index = drives->findText(QStringLiteral(",%1:").arg(QLatin1Char(letter)), Qt::MatchContains);
  EXPECT_GE(index, 0) << letter;
  // As a user's choice: the box shows the drive, then the window hears of it
  // (the job logs name the drive by the box's text).
  if (index > 0) {
    drives->setCurrentIndex(index);
    emit drives->activated(index);
  }
  data::VAZERidovaDav& burner = window->DataBurner();
  // The engine's waits shrink to a few milliseconds so jobs on the virtual drives finish quickly.
  burner.Timings.PollMs = 5;
  burner.Timings.RetryMs = 1;
  burner.Timings.RewriteMs = 1;
  burner.Timings.MaxWriteRetries = 200;
  return window;
}

void TWindowTest::Add(TFormMasterNVX& window, std::initializer_list<fs::path> paths) {
  QStringList list;
  for (const fs::path& p : paths) list << QString::fromStdString(p.string());
  window.AddPaths(list, false);
}

}  // namespace norvane::test
