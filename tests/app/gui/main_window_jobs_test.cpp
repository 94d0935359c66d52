// The disc jobs driven through the main window on the virtual recorder:
// the window's actions run the whole job, the engine writes the disc on
// its threads, and the done events come back through the event loop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "app/gui/capacity_display.h"
#include "app/gui/main_window.h"
#include "app/jobs/progress_window.h"
#include "app/shell/settings.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// The library builds its drives once per process, from this list: 'C' a
// blank CD-R (the window's first drive), 'M' a CD-R whose third WRITE (10)
// fails with a hardware error (03/0C/00), 'L' a blank CD-RW, 'T' a blank
// CD-R that writes at a real drive's pace, 'O' a CD-R taken out of the
// drive at the second WRITE (10), 'W' a CD-RW whose erase takes seconds
// (sixty times a real drive's pace), 'E' another blank CD-R.
void UseVirtualDrives() {
  test::UseVirtualDrives("jobs", [](const fs::path& dir) {
    std::ofstream(dir / "M.rules") << "opcode=2A nth=3 -> sense 03/0C/00\n";
    std::ofstream(dir / "O.rules") << "opcode=2A nth=2 -> remove_medium\n";
    return "[drive]\naddress = 0:0:0\nletter = C\ndisc = memory:cd-r-80\n"
           "[drive]\naddress = 0:1:0\nletter = M\ndisc = memory:cd-r-80\nfaults = " +
           (dir / "M.rules").string() +
           "\n"
           "[drive]\naddress = 0:2:0\nletter = L\ndisc = memory:cd-rw\n"
           "[drive]\naddress = 0:3:0\nletter = T\ndisc = memory:cd-r-80\nclock_scale = 1\n"
           "[drive]\naddress = 0:4:0\nletter = O\ndisc = memory:cd-r-80\nfaults = " +
           (dir / "O.rules").string() +
           "\n"
           "[drive]\naddress = 0:5:0\nletter = W\ndisc = memory:cd-rw\nclock_scale = 60\n"
           "[drive]\naddress = 0:6:0\nletter = E\ndisc = memory:cd-r-80\n";
  });
}

// The help links of the log: the address after "nvxlink://".
QStringList HelpLinks(const QString& log) {
  QStringList links;
  const QString marker = QStringLiteral("<a href=\"nvxlink://");
  for (qsizetype at = log.indexOf(marker); at >= 0; at = log.indexOf(marker, at + 1)) {
    const qsizetype start = at + marker.size();
    links << log.mid(start, log.indexOf(QLatin1Char('"'), start) - start);
  }
  return links;
}

// A help link must open a page of ours on this machine, at the section
// named `anchor`.
void ExpectLocalHelpPage(const QString& log, const QString& anchor) {
  const QStringList links = HelpLinks(log);
  ASSERT_FALSE(links.isEmpty()) << log.toStdString();
  const QUrl url(links.last());
  EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
  EXPECT_EQ(url.fragment(), anchor) << url.toString().toStdString();
  EXPECT_EQ(fs::path(url.toLocalFile().toStdString()).filename(), "troubleshooting.html");
  EXPECT_TRUE(fs::is_regular_file(url.toLocalFile().toStdString())) << url.toString().toStdString();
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
  options.AskSaveChanges = [](const QString&, const QString&) { return TSaveChangesAnswer::scDiscard; };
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

struct TDriveFault {
  const char* Name;
  char Letter;
  const char* Line;    // the job's line with the engine's text
  const char* Sense;   // the sense code in words, beside it
  const char* Advice;  // what to do
  const char* Anchor;  // the section of the troubleshooting page
};

class MainWindowDriveFault : public MainWindowJob, public ::testing::WithParamInterface<TDriveFault> {};

// A drive's failure keeps the job's line with the engine's text and says
// beside it what the drive reported, in words, and what to do; the help
// link opens our own page at that section.
TEST_P(MainWindowDriveFault, LogsTheDrivesTextInWordsWithAdviceAndALocalHelpPage) {
  const TDriveFault& f = GetParam();
  auto window = Open(f.Letter);
  AddSources(*window);
  const int increment = window->Settings().DataIncrement;
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  window->ProgressWindow()->SetVerifyChecked(true);
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done with error")))
      << window->LogHtml().toStdString();
  QApplication::processEvents();
  const QString log = window->LogHtml();
  for (const char* text : {f.Line, f.Sense, f.Advice})
    EXPECT_TRUE(log.contains(QString::fromUtf8(text))) << text << "\n" << log.toStdString();
  ExpectLocalHelpPage(log, QString::fromLatin1(f.Anchor));
  EXPECT_FALSE(log.contains(QStringLiteral("duckduckgo")));
  EXPECT_FALSE(log.contains(QStringLiteral("Verify in progress")));
  EXPECT_EQ(window->Settings().DataIncrement, increment);
  EXPECT_EQ(window->StatusPanel(2), QStringLiteral("Burn data process done with error"));
  EXPECT_TRUE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MainWindowDriveFault,
    ::testing::Values(
        TDriveFault{
            "WriteError", 'M', "Burn data process done with error : \"Hardware Error 3072\"",
            "The burner reports: WRITE ERROR (0C/00)",
            "What to do: the disc may be damaged or of poor quality; try a lower speed or another disc",
            "write-error"},
        TDriveFault{"MediumRemoved", 'O', "Burn data process done with error : \"Hardware Error 14848\"",
                    "The burner reports: MEDIUM NOT PRESENT (3A/00)",
                    "What to do: insert a writable disc, close the tray and start again", "no-disc"}),
    [](const ::testing::TestParamInfo<TDriveFault>& info) { return std::string(info.param.Name); });

// How a source can fail between being added and the burn.
struct TSourceTrouble {
  const char* Name;
  const char* File;                            // below src
  std::function<bool(const fs::path&)> Break;  // false: cannot be staged here
  bool SaveIso = false;                        // the ISO image build instead of the burn
};

class MainWindowSourceGone : public MainWindowJob, public ::testing::WithParamInterface<TSourceTrouble> {};

// A file that was removed, replaced or cannot be opened when the job feeds
// the engine: named in the log with what to do, and the job stops before
// the disc is touched.
TEST_P(MainWindowSourceGone, StopsTheBurnByNameBeforeTheDiscIsTouched) {
  const TSourceTrouble& t = GetParam();
  auto window = Open('C');
  AddSources(*window);
  const fs::path victim = Dir / "src" / t.File;
  if (!t.Break(victim)) GTEST_SKIP() << "cannot stage " << t.Name << " here";
  const uint32_t freeBefore = window->DataBurner().DiscFreeBlocks();
  const int increment = window->Settings().DataIncrement;
  window->Action(t.SaveIso ? QStringLiteral("ActionSaveISO") : QStringLiteral("ActionBurn"))->trigger();
  // Anything started would end within this time on an unthrottled drive.
  WaitForLog(*window, QStringLiteral(" done"), 1, 1500);
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(
      QStringLiteral("Error ( Error opening file \\%1\\").arg(QString::fromStdString(victim.string()))))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("What to do: the file was moved, deleted, cut short or cannot be read")))
      << log.toStdString();
  ExpectLocalHelpPage(log, QStringLiteral("source-file"));
  EXPECT_FALSE(log.contains(QStringLiteral("Starting data burn"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Building ISO Image"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral(" done"))) << log.toStdString();
  EXPECT_FALSE(fs::exists(Dir / "out.iso"));
  EXPECT_EQ(window->Settings().DataIncrement, increment);
  EXPECT_EQ(window->DataBurner().SessionCount(), 0u);
  EXPECT_EQ(window->DataBurner().DiscFreeBlocks(), freeBefore);
  // The job is over: no progress window waits over an idle engine.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
}

bool Remove(const fs::path& p) { return fs::remove(p); }

INSTANTIATE_TEST_SUITE_P(
    Sources, MainWindowSourceGone,
    ::testing::Values(TSourceTrouble{"Removed", "a.txt", Remove},
                      TSourceTrouble{"RemovedBeforeTheImageIsBuilt", "sub/b.bin", Remove, true},
                      TSourceTrouble{"RemovedInASubfolder", "sub/b.bin", Remove},
                      TSourceTrouble{"ReplacedByAFolder", "a.txt",
                                     [](const fs::path& p) { return Remove(p) && fs::create_directory(p); }},
                      // Nobody writes into the pipe: reading it would wait for ever.
                      TSourceTrouble{
                          "ReplacedByAPipe", "a.txt",
                          [](const fs::path& p) { return Remove(p) && ::mkfifo(p.c_str(), 0600) == 0; }},
                      // A kernel setting that may be written but not read: no process,
                      // not even the superuser's, can open it for reading.
                      TSourceTrouble{"CannotBeOpened", "a.txt",
                                     [](const fs::path& p) {
                                       const char* unreadable = "/proc/sys/vm/drop_caches";
                                       const int fd = ::open(unreadable, O_RDONLY);
                                       if (fd >= 0) ::close(fd);
                                       if (fd >= 0 || !fs::exists(unreadable)) return false;
                                       Remove(p);
                                       fs::create_symlink(unreadable, p);
                                       return true;
                                     }}),
    [](const ::testing::TestParamInfo<TSourceTrouble>& info) { return std::string(info.param.Name); });

// A source that grows once the ISO build has started: the build fails by
// name with what to do, and no image holding a mixture of two versions of
// it is left behind.
TEST_F(MainWindowJob, SaveIsoFailsByNameWhenASourceChangesWhileTheImageIsWritten) {
  auto window = Open('C');
  // Seconds of holes ahead of the victim that cost no disk; the producer
  // is still among them when the action returns.
  QStringList paths;
  for (int i = 0; i < 4; ++i) {
    const fs::path big = Dir / "changing" / ("a-big" + std::to_string(i) + ".bin");
    fs::create_directories(big.parent_path());
    std::ofstream(big).close();
    fs::resize_file(big, 4000ull << 20);
    paths << QString::fromStdString(big.string());
  }
  const fs::path victim = Dir / "changing" / "z-victim.txt";
  std::ofstream(victim) << std::string(300000, 'v');
  paths << QString::fromStdString(victim.string());
  window->AddPaths(paths, false);
  const int increment = window->Settings().DataIncrement;
  window->Action(QStringLiteral("ActionSaveISO"))->trigger();
  std::ofstream(victim, std::ios::app) << "grown";
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("ISO Image build with error")))
      << window->LogHtml().toStdString();
  QApplication::processEvents();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("Error opening file \\%1\\ (changed while it was being written)")
                               .arg(QString::fromStdString(victim.string()))))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains(QStringLiteral("What to do: the file was moved, deleted, cut short or cannot be read")))
      << log.toStdString();
  ExpectLocalHelpPage(log, QStringLiteral("source-file"));
  EXPECT_FALSE(fs::exists(Dir / "out.iso"));
  EXPECT_EQ(window->Settings().DataIncrement, increment);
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

// An image named by a hand-off or chosen in the dialog that is not there
// (or is a folder) is refused by name before any question, and the disc
// stays blank.
TEST_F(MainWindowJob, AnImageThatIsNotThereIsRefusedByName) {
  struct TCase {
    const char* Name;
    bool FromHandOff;
    bool Folder;
  };
  for (const TCase& c : {TCase{"gone.iso", true, false}, TCase{"gone.iso", false, false},
                         TCase{"folder.iso", true, true}}) {
    SCOPED_TRACE(std::string(c.Name) + (c.FromHandOff ? " handed over" : " chosen"));
    const fs::path image = Dir / c.Name;
    if (c.Folder) fs::create_directories(image);
    Options.AskOpenFileName = [image](const QString&) { return QString::fromStdString(image.string()); };
    auto window = Open('C');
    const uint32_t freeBefore = window->DataBurner().DiscFreeBlocks();
    Asked.clear();
    if (c.FromHandOff)
      window->BurnISOFile(QString::fromStdString(image.string()));
    else
      window->Action(QStringLiteral("ActionBurnISO"))->trigger();
    EXPECT_TRUE(Asked.isEmpty()) << Asked.join(QLatin1Char(',')).toStdString();
    const QString log = window->LogHtml();
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to burn ISO Image"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Error opening file \\%1\\").arg(QString::fromStdString(image.string()))))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("What to do: the file was moved"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Starting burn ISO Image file"))) << log.toStdString();
    EXPECT_EQ(window->ProgressWindow(), nullptr);
    EXPECT_EQ(window->DataBurner().SessionCount(), 0u);
    EXPECT_EQ(window->DataBurner().DiscFreeBlocks(), freeBefore);
  }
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

// Waits until the drive is ready to be written: a drive at a real pace
// takes its time after a load, as real drives do.
void WaitUntilWritable(TFormMasterNVX& window) {
  QElapsedTimer clock;
  clock.start();
  while (!(window.DataBurner().TestUnitReady() && window.DataBurner().MaxWriteSpeed() != 0) &&
         clock.elapsed() < 30000)
    QThread::msleep(50);
}

// Runs the event loop until the burn has written something.
bool WaitForBlocks(TFormMasterNVX& window) {
  QElapsedTimer clock;
  clock.start();
  while (window.DataBurner().BlocksWritten() == 0 && clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return window.DataBurner().BlocksWritten() > 0;
}

// The commands that would start a second job on the drive, or disturb the
// running one.
const char* const kJobCommands[] = {"ActionBurn",      "ActionSaveISO",       "ActionBurnISO",
                                    "ActionEraseDisc", "ActionImportSession", "ActionEject",
                                    "ActionLoad"};

QString EnabledJobCommands(TFormMasterNVX& window) {
  QStringList on;
  for (const char* name : kJobCommands)
    if (window.Action(QString::fromLatin1(name))->isEnabled()) on << QString::fromLatin1(name);
  if (window.findChild<QComboBox*>(QStringLiteral("ComboBoxDriveName"))->isEnabled())
    on << QStringLiteral("drive");
  if (window.findChild<QComboBox*>(QStringLiteral("ComboBoxCommandDriveSpeed"))->isEnabled())
    on << QStringLiteral("speed");
  return on.join(QLatin1Char(','));
}

// A burn is running when the program is started again (a launcher, a file
// manager's "burn"): its window comes to the front, nothing that would
// start a second job can be used, hand-offs are refused with a line in the
// log, and the window never waits for the writer. Aborted, the burn keeps
// the drive until the engine has wound down.
TEST_F(MainWindowJob, WhileABurnRunsNoSecondJobCanStart) {
  auto window = Open('T');
  std::ofstream(Dir / "src" / "big.bin") << std::string(40 << 20, 'x');
  Add(*window, {Dir / "src" / "big.bin"});
  const QString all = EnabledJobCommands(*window);
  EXPECT_EQ(all, QStringLiteral("ActionBurn,ActionSaveISO,ActionBurnISO,ActionEraseDisc,ActionImportSession,"
                                "ActionEject,ActionLoad,drive,speed"));
  WaitUntilWritable(*window);
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << Messages.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(WaitForBlocks(*window));
  EXPECT_EQ(EnabledJobCommands(*window), QString());

  // Started again: the progress window is fronted, the main window stays
  // hidden; shown anyway (the tray), it still offers no second job.
  window->ActivateFromHandOff();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->ProgressWindow()->isVisible());
  window->show();
  QApplication::processEvents();
  EXPECT_EQ(EnabledJobCommands(*window), QString());

  // Hand-offs: refused and said so; a direct start returns at once.
  const QString started = QStringLiteral("Starting data burn on CD R at ");
  EXPECT_EQ(window->LogHtml().count(started), 1);
  window->HandleArguments({QStringLiteral("B")});
  window->HandleArguments({QString::fromStdString((Dir / "src" / "a.txt").string())});
  EXPECT_EQ(window->LogHtml().count(QStringLiteral("was not carried out")), 2)
      << window->LogHtml().toStdString();
  EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("A job is running: \"B\" was not carried out")));
  QElapsedTimer clock;
  clock.start();
  window->RunDataJob(false);
  window->RunDataJob(true);
  window->Action(QStringLiteral("ActionEraseDisc"))->trigger();
  QApplication::processEvents();
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(window->LogHtml().count(QStringLiteral("wait for its end before starting another")), 2)
      << window->LogHtml().toStdString();
  EXPECT_EQ(window->LogHtml().count(started), 1);
  EXPECT_EQ(window->Queue().CountQueueFiles(), 1);

  // Aborted: the window goes at once, the drive stays held until the
  // engine has reported its end.
  window->ProgressWindow()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->JobActive());
  EXPECT_EQ(EnabledJobCommands(*window), QString());
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done with error")))
      << window->LogHtml().toStdString();
  EXPECT_FALSE(window->JobActive());
  EXPECT_EQ(EnabledJobCommands(*window), all);
}

// The user reads the abort question while the burn ends: the question
// goes with the job, the window closes and the main window shows how the
// burn ended; the late answer aborts nothing.
TEST_F(MainWindowJob, ABurnThatEndsWhileItsAbortQuestionIsOpenClosesWithIt) {
  TFormMasterNVX* shown = nullptr;
  bool asked = false;
  Options.Confirm = [this, &shown, &asked](const QString& caption, const QString& text, bool) {
    Asked << caption;
    if (text.contains(QStringLiteral("abort"))) {
      asked = true;
      // The user reads on while the burn ends, then answers No.
      EXPECT_TRUE(WaitForLog(*shown, QStringLiteral("Burn data process done")))
          << shown->LogHtml().toStdString();
      return TConfirmationAnswer{false, false};
    }
    return TConfirmationAnswer{false, true};
  };
  auto window = Open('T');
  shown = window.get();
  std::ofstream(Dir / "src" / "small.bin") << std::string(2 << 20, 's');
  Add(*window, {Dir / "src" / "small.bin"});
  WaitUntilWritable(*window);
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << Messages.join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(WaitForBlocks(*window));
  window->ProgressWindow()->close();
  EXPECT_TRUE(asked);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
  const QString log = window->LogHtml();
  EXPECT_FALSE(log.contains(QStringLiteral("Burn data process done with error"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("aborted by user"))) << log.toStdString();
  EXPECT_EQ(window->StatusPanel(2), QStringLiteral("Burn data process done"));
  EXPECT_FALSE(window->JobActive());
  EXPECT_TRUE(window->Action(QStringLiteral("ActionBurn"))->isEnabled());
}

// The capacity panel shows what a job did to the disc as soon as it ends:
// a closed disc is no longer writable, an ejected one is not there.
TEST_F(MainWindowJob, TheCapacityPanelFollowsTheDiscAfterEachJob) {
  struct TCase {
    char Drive;
    bool Eject;
    const char* After;
  };
  for (const TCase c : {TCase{'C', false, "Not<br>Writable"}, TCase{'E', true, "Not<br>Ready"}}) {
    auto window = Open(c.Drive);
    AddSources(*window);
    EXPECT_TRUE(QString::fromStdString(window->Capacity().Panels[cpCurrent].PercentLabel).contains(" %"))
        << window->Capacity().Panels[cpCurrent].PercentLabel;
    window->Action(QStringLiteral("ActionBurn"))->trigger();
    ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
    window->ProgressWindow()->SetEjectChecked(c.Eject);
    ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Burn data process done")))
        << window->LogHtml().toStdString();
    QApplication::processEvents();
    EXPECT_TRUE(QString::fromStdString(window->Capacity().Panels[cpCurrent].PercentLabel).contains(c.After))
        << c.Drive << ": " << window->Capacity().Panels[cpCurrent].PercentLabel;
    window->close();
  }
}

// A full erase of a CD-RW takes a while: the gauge and the remaining time
// move while it runs.
TEST_F(MainWindowJob, TheEraseGaugeAndRemainingTimeMove) {
  auto window = Open('W');
  window->findChild<QCheckBox*>(QStringLiteral("CheckBoxDriveQuickErase"))->setChecked(false);
  window->Action(QStringLiteral("ActionEraseDisc"))->trigger();
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm NORMAL Erase")});
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  int gauge = 0;
  QString remaining;
  QElapsedTimer clock;
  clock.start();
  while (!window->LogHtml().contains(QStringLiteral("Erase process done")) && clock.elapsed() < 120000) {
    if (TFormBurnInProgress* p = window->ProgressWindow()) {
      gauge = std::max(gauge, p->ProgressGauge()->value());
      if (p->RemainingText().contains(QStringLiteral("min."))) remaining = p->RemainingText();
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Erase process done with error")))
      << window->LogHtml().toStdString();
  EXPECT_GT(gauge, 0);
  EXPECT_FALSE(remaining.isEmpty());
}

// A new user's first start: the language is chosen (which saves every
// setting) and Quick Erase is on, in the window and in the file, so the
// first erase is a quick one.
TEST_F(MainWindowJob, TheFirstStartKeepsQuickEraseOn) {
  Options.AskLanguageAtFirstStart = true;
  int chooserShown = 0;
  Options.RunModal = [&chooserShown](QDialog& dialog) {
    if (dialog.objectName() == QStringLiteral("TFormSelectLanguage")) ++chooserShown;
    dialog.accept();
  };
  auto window = Open('L');
  EXPECT_EQ(chooserShown, 1);
  TSettingsTable table;
  std::string error;
  ASSERT_EQ(table.LoadSettingsFile(Options.Folders.SettingsFile(), error), TSettingsLoad::slLoaded) << error;
  std::string quick;
  ASSERT_TRUE(table.ReadSetting("1.12", quick));
  EXPECT_EQ(quick, "1");
  EXPECT_TRUE(window->findChild<QCheckBox*>(QStringLiteral("CheckBoxDriveQuickErase"))->isChecked());
  window->Action(QStringLiteral("ActionEraseDisc"))->trigger();
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm QUICK Erase")});
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("Erase process done"))) << window->LogHtml().toStdString();
  EXPECT_TRUE(window->LogHtml().contains(QStringLiteral("Quick erase")));
}

// The ISO 9660 names of each folder as isoinfo lists them.
std::map<std::string, std::vector<std::string>> IsoNames(const fs::path& image) {
  QProcess isoinfo;
  isoinfo.start(QStringLiteral("isoinfo"),
                {QStringLiteral("-l"), QStringLiteral("-i"), QString::fromStdString(image.string())});
  EXPECT_TRUE(isoinfo.waitForFinished(30000));
  std::map<std::string, std::vector<std::string>> names;
  std::string folder;
  for (const QString& line : QString::fromUtf8(isoinfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("Directory listing of "))) {
      folder = line.mid(21).trimmed().toStdString();
      names[folder];
      continue;
    }
    const int bracket = line.lastIndexOf(QLatin1Char(']'));
    if (bracket < 0 || folder.empty()) continue;
    const std::string name = line.mid(bracket + 1).trimmed().toStdString();
    if (name != "." && name != "..") names[folder].push_back(name);
  }
  for (auto& [f, list] : names) std::sort(list.begin(), list.end());
  return names;
}

// With ISO 9660:1999 names off, an image saved from the window holds valid
// and unique ISO 9660 names, the same the command line gives the same
// files: long names that begin alike, accents, lower case and blanks.
TEST_F(MainWindowJob, AnImageFromTheWindowHasValidIso9660NamesLikeTheCommandLines) {
  TStoredSettings settings;
  settings.Iso9660v1999 = false;
  TSettingsTable table;
  std::string error;
  fs::create_directories(Options.Folders.SettingsFile().substr(0, Options.Folders.SettingsFile().rfind('/')));
  ASSERT_TRUE(SaveSettings(settings, table, Options.Folders.SettingsFile(), ProgramVersionText(), error))
      << error;
  const fs::path docs = Dir / "docs";
  fs::create_directories(docs / "Dossier numéro 1");
  for (const char* name :
       {"Document 2024-01.txt", "Document 2024-02.txt", "Document 2024-03.txt", "café.txt", "été à Paris.txt",
        "readme", "Dossier numéro 1/note.txt", "Dossier numéro 1/Note.md"})
    std::ofstream(docs / name) << name;
  auto window = Open('C');
  ASSERT_FALSE(window->Settings().Iso9660v1999);
  Add(*window, {docs});
  window->Action(QStringLiteral("ActionSaveISO"))->trigger();
  ASSERT_TRUE(WaitForLog(*window, QStringLiteral("ISO Image build done"))) << window->LogHtml().toStdString();

  QProcess cli;
  cli.start(QStringLiteral(NORVANE_CLI),
            {QStringLiteral("iso"), QStringLiteral("-o"), QString::fromStdString((Dir / "cli.iso").string()),
             QString::fromStdString(docs.string())});
  ASSERT_TRUE(cli.waitForFinished(60000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

  const auto fromWindow = IsoNames(Dir / "out.iso");
  const QRegularExpression valid(QStringLiteral("^[A-Z0-9_~]{1,8}(\\.[A-Z0-9_]{0,3})?(;1)?$"));
  size_t count = 0;
  for (const auto& [folder, list] : fromWindow) {
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_TRUE(valid.match(QString::fromStdString(list[i])).hasMatch()) << folder << list[i];
      if (i > 0) {
        EXPECT_NE(list[i], list[i - 1]) << folder;
      }
      ++count;
    }
  }
  EXPECT_EQ(count, 11u);  // the folder DOCS, its 7 entries, the 2 files below and the checksum list
  EXPECT_EQ(fromWindow, IsoNames(Dir / "cli.iso"));
  ASSERT_EQ(fromWindow.count("/DOCS/"), 1u);
  const std::vector<std::string>& top = fromWindow.at("/DOCS/");
  for (const char* name : {"DOCUME~1.TXT", "DOCUME~2.TXT", "DOCUME~3.TXT"})
    EXPECT_NE(std::find(top.begin(), top.end(), name), top.end())
        << name << " in " << ::testing::PrintToString(top);
}

}  // namespace
}  // namespace norvane
