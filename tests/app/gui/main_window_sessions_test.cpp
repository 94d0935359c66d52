// Session import and the drive report, driven through the main window on
// the virtual recorder. Discs that must be read back afterwards live in a
// folder; the result is read with isoinfo, not with our own reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/gui/main_window.h"
#include "app/gui/sessions_window.h"
#include "app/jobs/progress_window.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// The library builds its drives once per process, from this list: 'S' a
// blank CD-R kept in a folder (read back after the burns), 'B' a blank
// CD-R, 'R', 'P' and 'Q' blank CD-Rs for the report, the pending-session
// and the missing-disc cases, 'V' for the report asked once per model, so
// that the tests also pass in one process.
fs::path SessionDrivesFolder() {
  return test::UseVirtualDrives("sessions", [](const fs::path& dir) {
    // 'U' cannot read its directory area (past the volume descriptors):
    // a first session burns, and its import finds its folders unreadable.
    std::ofstream(dir / "U.rules") << "opcode=28 lba=19-60 -> sense 03/11/00\n";
    return "[drive]\naddress = 0:0:0\nletter = S\ndisc = " + (dir / "S").string() +
           "\ntemplate = cd-r-80\n"
           "[drive]\naddress = 0:1:0\nletter = B\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:2:0\nletter = R\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:3:0\nletter = P\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:4:0\nletter = Q\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:6:0\nletter = V\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:5:0\nletter = U\ndisc = memory:cd-r-80\nfaults = " +
           (dir / "U.rules").string() + "\n";
  });
}

// The standard output of a command, empty when it failed.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? out : std::string();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first block of the last session's data track, from the disc
// folder's recorded state.
int LastSessionStart(const fs::path& disc) {
  const QString state = QString::fromStdString(ReadFile(disc / "state.json"));
  // Each recorded track carries its session and its start address; the
  // invisible track, listed apart, is the next session's and is left out.
  const QString json = state.mid(state.indexOf(QStringLiteral("\"tracks\"")));
  const QRegularExpression track(QStringLiteral(R"(\{[^{}]*"session"\s*:\s*(\d+)[^{}]*\})"));
  const QRegularExpression start(QStringLiteral(R"("start"\s*:\s*(-?\d+))"));
  int session = 0, result = -1;
  for (auto it = track.globalMatch(json); it.hasNext();) {
    const auto m = it.next();
    const int s = m.captured(1).toInt();
    const auto st = start.match(m.captured(0));
    if (s > session && st.hasMatch()) {
      session = s;
      result = st.captured(1).toInt();
    }
  }
  return result;
}

class MainWindowSessions : public test::TWindowTest {
 protected:
  void SetUp() override {
    (void)SessionDrivesFolder();
    TWindowTest::SetUp();
    fs::create_directories(Dir / "old" / "sub");
    fs::create_directories(Dir / "new");
    std::ofstream(Dir / "old" / "a.txt") << std::string(300000, 'a');
    std::ofstream(Dir / "old" / "sub" / "b.bin") << std::string(5000, 'b');
    std::ofstream(Dir / "new" / "c.txt") << std::string(70000, 'c');
    Options.Confirm = [this](const QString& caption, const QString& text, bool) {
      Asked << caption;
      Texts << text;
      return TConfirmationAnswer{DontAskReport && caption == QStringLiteral("Send  Burner info"), true};
    };
    Options.AskSaveFileName = [this](const QString&) {
      return QString::fromStdString((Dir / "out.iso").string());
    };
    Options.RunModal = [this](QDialog& window) {
      ++WindowsOpened;
      if (OnWindow) OnWindow(dynamic_cast<TFormSessions&>(window));
    };
  }

  std::unique_ptr<TFormMasterNVX> Open(char letter) {
    auto window = TWindowTest::Open(letter);
    // An appendable disc, so that a later burn can continue it.
    window->findChild<QCheckBox*>(QStringLiteral("CheckBoxCommandCloseDisc"))->setChecked(false);
    return window;
  }
  // Burns the queue and waits for the burn's end (the n-th on this window).
  void Burn(TFormMasterNVX& window, int nth, bool verify = false) {
    window.Action(QStringLiteral("ActionBurn"))->trigger();
    ASSERT_NE(window.ProgressWindow(), nullptr) << Messages.join(QLatin1Char('|')).toStdString();
    window.ProgressWindow()->SetVerifyChecked(verify);
    window.ProgressWindow()->SetEjectChecked(false);
    ASSERT_TRUE(test::WaitForLog(window, QStringLiteral("Burn data process done"), nth))
        << window.LogHtml().toStdString();
    ASSERT_FALSE(window.LogHtml().contains(QStringLiteral("done with error")))
        << window.LogHtml().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The verification's log line comes before the job's end has been
  // handled (the drive report question among it): the next command waits
  // until the window takes commands again.
  static void WaitForJobEnd(TFormMasterNVX& window) {
    QElapsedTimer clock;
    clock.start();
    while (window.JobActive() && clock.elapsed() < 60000) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    ASSERT_FALSE(window.JobActive());
  }
  // Chooses a session in the session window with its Import button.
  void Choose(TFormMasterNVX& window, int row) {
    OnWindow = [row](TFormSessions& w) {
      w.TreeViewSessions()->setCurrentItem(w.TreeViewSessions()->topLevelItem(row));
      w.findChild<QPushButton*>(QStringLiteral("ButtonImportSession"))->click();
    };
    window.Action(QStringLiteral("ActionImportSession"))->trigger();
    OnWindow = nullptr;
  }
  // isoinfo's listing of the image (Joliet names) starting at this block.
  std::string IsoListing(const fs::path& image, int sessionStart = 0) {
    std::string command = "isoinfo -J -l -i '" + image.string() + "'";
    if (sessionStart > 0) command += " -T " + std::to_string(sessionStart);
    return RunCommand(command + " 2>/dev/null");
  }

  bool DontAskReport = false;
  int WindowsOpened = 0;
  std::function<void(TFormSessions&)> OnWindow;
};

TEST_F(MainWindowSessions, ABlankDiscHasNoSessionsAndOpensNoWindow) {
  auto window = Open('B');
  window->Action(QStringLiteral("ActionImportSession"))->trigger();
  EXPECT_EQ(Messages, QStringList{QStringLiteral("No sessions found")});
  EXPECT_EQ(WindowsOpened, 0);
  EXPECT_EQ(window->PendingImportSession(), 0);
}

// The whole road: a first session left open, the window shows it, the
// chosen session is imported by the next burn without the question about
// the sessions on the disc, and the disc's last session holds both trees.
TEST_F(MainWindowSessions, AChosenSessionIsImportedByTheNextBurnAndTheLastSessionHoldsBothTrees) {
  auto window = Open('S');
  Add(*window, {Dir / "old" / "a.txt", Dir / "old" / "sub"});
  Burn(*window, 1);
  ASSERT_EQ(Asked, QStringList{QStringLiteral("Confirm Burn DATA")});

  int result = -1;
  OnWindow = [&](TFormSessions& w) {
    // Run modally, as the user sees it, and act from inside the loop.
    QTimer::singleShot(0, &w, [&] {
      EXPECT_EQ(w.windowTitle(), QStringLiteral("Import Session"));
      QTreeWidget* list = w.TreeViewSessions();
      EXPECT_EQ(list->objectName(), QStringLiteral("TreeViewSessions"));
      EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Session number"));
      ASSERT_EQ(list->topLevelItemCount(), 1);
      EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("1"));
      const QStringList values = w.ValueTexts();
      ASSERT_EQ(values.size(), 4);
      EXPECT_EQ(values[0], QStringLiteral("CD R"));
      const QRegularExpression mbyte(QStringLiteral(R"(^(\d+\.\d\d) MByte$)"));
      double sizes[3] = {};
      for (int i = 1; i < 4; ++i) {
        const auto m = mbyte.match(values[i]);
        ASSERT_TRUE(m.hasMatch()) << values[i].toStdString();
        sizes[i - 1] = m.captured(1).toDouble();
      }
      // Used is total minus free, and the first session took some room.
      EXPECT_NEAR(sizes[0] + sizes[1], sizes[2], 0.011);
      EXPECT_GT(sizes[1], 0.0);
      EXPECT_GT(sizes[2], 600.0);

      // Nothing focused yet: the button asks for a row.
      list->setCurrentItem(nullptr);
      auto* import = w.findChild<QPushButton*>(QStringLiteral("ButtonImportSession"));
      import->click();
      EXPECT_EQ(Messages, QStringList{QStringLiteral("Please select session!!!")});
      EXPECT_EQ(window->PendingImportSession(), 0);

      // Refresh keeps the list.
      w.findChild<QPushButton*>(QStringLiteral("ButtonRefreshInfo"))->click();
      ASSERT_EQ(list->topLevelItemCount(), 1);

      list->setCurrentItem(list->topLevelItem(0));
      import->click();
      EXPECT_EQ(window->PendingImportSession(), 1);
      EXPECT_TRUE(w.isVisible());  // the button leaves the window open
      // A double-click chooses again and closes it.
      emit list->itemDoubleClicked(list->topLevelItem(0), 0);
    });
    // A failed check above must not leave the window waiting forever.
    QTimer::singleShot(20000, &w, &QDialog::reject);
    result = w.exec();
  };
  window->Action(QStringLiteral("ActionImportSession"))->trigger();
  EXPECT_EQ(WindowsOpened, 1);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(window->PendingImportSession(), 1);
  const QString log = window->LogHtml();
  EXPECT_EQ(log.count(QStringLiteral("Import files from session N° 1")), 2) << log.toStdString();
  // A normal timed line.
  EXPECT_TRUE(
      log.contains(QRegularExpression(QStringLiteral(R"(\d\d:\d\d:\d\d - Import files from session N° 1)"))))
      << log.toStdString();

  window->Action(QStringLiteral("ActionDeleteAll"))->trigger();
  // Delete All drops the choice; choose again for the burn.
  EXPECT_EQ(window->PendingImportSession(), 0);
  Choose(*window, 0);
  ASSERT_EQ(window->PendingImportSession(), 1);
  Asked.clear();
  Add(*window, {Dir / "new" / "c.txt"});
  Burn(*window, 2);
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm Burn DATA")});
  EXPECT_EQ(window->PendingImportSession(), 0);

  const fs::path disc = SessionDrivesFolder() / "S";
  const int start = LastSessionStart(disc);
  ASSERT_GT(start, 0) << ReadFile(disc / "state.json");
  const std::string last = IsoListing(disc / "disc.img", start);
  EXPECT_NE(last.find("a.txt"), std::string::npos) << last;
  EXPECT_NE(last.find("b.bin"), std::string::npos) << last;
  EXPECT_NE(last.find("c.txt"), std::string::npos) << last;
  // The first session is still the old tree alone.
  const std::string first = IsoListing(disc / "disc.img");
  EXPECT_NE(first.find("a.txt"), std::string::npos) << first;
  EXPECT_EQ(first.find("c.txt"), std::string::npos) << first;
  // The imported file still reads back whole from the new session.
  const std::string a = RunCommand("isoinfo -J -i '" + (disc / "disc.img").string() + "' -T " +
                                   std::to_string(start) + " -x /a.txt 2>/dev/null");
  EXPECT_TRUE(a == std::string(300000, 'a')) << a.size() << " bytes";
}

// A previous session whose folders cannot be read: the window names what
// it cannot read and asks before burning a session that would hide those
// files. No stops with nothing written; Yes burns without them.
TEST_F(MainWindowSessions, AnUnreadablePreviousSessionIsNamedAndBurntOverOnlyOnYes) {
  bool burnAnyway = false;
  Options.Confirm = [this, &burnAnyway](const QString& caption, const QString& text, bool) {
    Asked << caption;
    return TConfirmationAnswer{false, !text.contains(QStringLiteral("cannot be read")) || burnAnyway};
  };
  auto window = Open('U');
  Add(*window, {Dir / "old" / "a.txt", Dir / "old" / "sub"});
  Burn(*window, 1);
  Choose(*window, 0);
  ASSERT_EQ(window->PendingImportSession(), 1);
  Add(*window, {Dir / "new" / "c.txt"});

  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_TRUE(
      test::WaitForLog(*window, QStringLiteral("Burn stopped: the previous session cannot be read in full")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("Cannot read from the previous session: '/': sector")))
      << log.toStdString();
  EXPECT_EQ(window->DataBurner().SessionCount(), 1u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the job's window goes

  burnAnyway = true;
  Choose(*window, 0);
  Burn(*window, 2);
  EXPECT_EQ(window->DataBurner().SessionCount(), 2u);
}

// A pending session waits through an ISO image build, which never reads
// a disc, and goes with a project load, after which a burn asks again
// about the sessions on the disc.
TEST_F(MainWindowSessions, AnIsoBuildKeepsTheChoiceAndAProjectLoadDropsIt) {
  auto window = Open('P');
  Add(*window, {Dir / "old" / "a.txt"});
  Burn(*window, 1);
  ASSERT_TRUE(window->SaveProjectFile(QString::fromStdString((Dir / "old.nvx").string())));
  Choose(*window, 0);
  ASSERT_EQ(window->PendingImportSession(), 1);

  window->Action(QStringLiteral("ActionDeleteAll"))->trigger();
  Choose(*window, 0);
  Add(*window, {Dir / "new" / "c.txt"});
  window->Action(QStringLiteral("ActionSaveISO"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("ISO Image build done")))
      << window->LogHtml().toStdString();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->PendingImportSession(), 1);
  const std::string listing = IsoListing(Dir / "out.iso");
  EXPECT_NE(listing.find("c.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("a.txt"), std::string::npos) << listing;

  window->LoadProjectFile(QString::fromStdString((Dir / "old.nvx").string()));
  EXPECT_EQ(window->PendingImportSession(), 0);
  Asked.clear();
  Burn(*window, 2);
  EXPECT_EQ(Asked, (QStringList{QStringLiteral("Confirm Burn DATA"), QStringLiteral("Confirm BURN")}));
}

// With the disc gone while the window is open, Refresh empties the list and
// says so.
TEST_F(MainWindowSessions, RefreshWithoutADiscShowsUnknownSizesAndAsksForOne) {
  auto window = Open('Q');
  Add(*window, {Dir / "old" / "a.txt"});
  Burn(*window, 1);
  OnWindow = [&](TFormSessions& w) {
    ASSERT_EQ(w.TreeViewSessions()->topLevelItemCount(), 1);
    ASSERT_TRUE(window->DataBurner().EjectMedium(false));
    w.findChild<QPushButton*>(QStringLiteral("ButtonRefreshInfo"))->click();
    EXPECT_EQ(w.TreeViewSessions()->topLevelItemCount(), 0);
    EXPECT_EQ(w.ValueTexts(), QStringList(4, QStringLiteral("???")));
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Please insert a Disc!!!")});
    w.findChild<QPushButton*>(QStringLiteral("ButtonImportSession"))->click();
    EXPECT_EQ(window->PendingImportSession(), 0);
  };
  window->Action(QStringLiteral("ActionImportSession"))->trigger();
  EXPECT_EQ(WindowsOpened, 1);
}

// A clean verification asks about the drive report; Yes writes it where the
// user can find it. The answer's "don't ask again" switches the question off
// for the next burn.
TEST_F(MainWindowSessions, ACleanVerifyAsksForTheDriveReportUntilSwitchedOff) {
  auto window = Open('R');
  // In the user's data folder, named after the drive's model.
  const fs::path report =
      fs::path(Options.Folders.UserDataFolder) / "drive-report-NORVANE-VIRTUAL-RECORDER.txt";
  DontAskReport = true;
  Add(*window, {Dir / "old" / "a.txt"});
  Burn(*window, 1, true);
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Data verification completed successfully")))
      << window->LogHtml().toStdString();
  WaitForJobEnd(*window);
  EXPECT_EQ(Asked, (QStringList{QStringLiteral("Confirm Burn DATA"), QStringLiteral("Send  Burner info")}));
  EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();
  // The question says where the file goes.
  ASSERT_EQ(Texts.size(), 2);
  EXPECT_TRUE(Texts[1].contains(QString::fromStdString(report.string()))) << Texts[1].toStdString();
  ASSERT_TRUE(fs::exists(report));
  const std::string text = ReadFile(report);
  for (const char* expected : {"Vendor: NORVANE", "Product: VIRTUAL RECORDER", "Revision: 1.00",
                               "Medium: CD R", ",R:", "Program version: "})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_TRUE(window->LogHtml().contains(QString::fromStdString(report.string()).toHtmlEscaped()))
      << window->LogHtml().toStdString();
  EXPECT_TRUE(window->Settings().Confirmations[cfSendBurnerInfo].DontAsk);

  fs::remove(report);
  Asked.clear();
  window->Action(QStringLiteral("ActionDeleteAll"))->trigger();
  Add(*window, {Dir / "new" / "c.txt"});
  Burn(*window, 2, true);
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Data verification completed successfully"), 2))
      << window->LogHtml().toStdString();
  WaitForJobEnd(*window);
  EXPECT_FALSE(Asked.contains(QStringLiteral("Send  Burner info")))
      << Asked.join(QLatin1Char(',')).toStdString();
  EXPECT_FALSE(fs::exists(report));
}

// The question comes once per drive model, also across starts: the models
// asked about are kept in the settings.
TEST_F(MainWindowSessions, TheDriveReportIsAskedOncePerDriveModel) {
  const QString question = QStringLiteral("Send  Burner info");
  {
    auto window = Open('V');
    Add(*window, {Dir / "old" / "a.txt"});
    Burn(*window, 1, true);
    ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Data verification completed successfully")))
        << window->LogHtml().toStdString();
    WaitForJobEnd(*window);
    QApplication::processEvents();
    EXPECT_EQ(Asked.count(question), 1) << Asked.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("Drive report saved to")));

    window->Action(QStringLiteral("ActionDeleteAll"))->trigger();
    Add(*window, {Dir / "new" / "c.txt"});
    Burn(*window, 2, true);
    ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Data verification completed successfully"), 2))
        << window->LogHtml().toStdString();
    WaitForJobEnd(*window);
    EXPECT_EQ(Asked.count(question), 1) << Asked.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(window->Settings().DriveReportModels, "NORVANE VIRTUAL RECORDER|");
    EXPECT_FALSE(window->Settings().Confirmations[cfSendBurnerInfo].DontAsk);
    window->close();
  }
  // The next start remembers the model.
  auto window = Open('V');
  EXPECT_EQ(window->Settings().DriveReportModels, "NORVANE VIRTUAL RECORDER|");
}

}  // namespace
}  // namespace norvane
