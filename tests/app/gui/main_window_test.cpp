// The main window on the offscreen platform: start and close, the queue
// through the window, project round trip, escaped log lines, language.
#include "app/gui/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/compilation/project_file.h"
#include "app/gui/dialogs.h"
#include "app/gui/queue_model.h"
#include "app/gui/queue_view.h"
#include "engine/data/data_burner.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Fixture for the main window without drives: each test gets a fresh temporary folder, app folders
// resolved inside it, and dialog hooks that record what would have been shown instead of blocking.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name make the folder unique per test and per process, so tests
    // running in parallel processes do not share files.
    Dir = fs::temp_directory_path() / ("nvx-gui-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name, so each test
    // starts from an empty folder.
    fs::remove_all(Dir);
    fs::create_directories(Dir / "program");
    TEnvironment env;
    env.Home = Dir.string();
    // The last argument true resolves the folders in portable mode, beside the program folder; the
    // settings-migration test relies on this as "the old place".
    Options.Folders = TAppFolders::Resolve((Dir / "program").string() + "/", env, true);
    // With drives off, the window starts with no recorder, which is why the title ends in "DRIVE
    // NOT FOUND".
    Options.UseDrives = false;
    Options.AskLanguageAtFirstStart = false;
    // Every confirmation is logged by its caption and answered yes, with "don't ask again" left
    // off, so a later question is asked again and shows up in Asked.
    Options.Confirm = [this](const QString& caption, const QString&, bool) {
      Asked << caption;
      return TConfirmationAnswer{false, true};
    };
    Options.ShowMessage = [this](const QString& text) { Messages << text; };
    // Closing a window with an unsaved queue discards the changes, so close() never waits on a
    // question.
    Options.AskSaveChanges = [](const QString&, const QString&) { return TSaveChangesAnswer::scDiscard; };
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Writes a file under Dir/src, creating any folders in its name (for example "F/a.txt" makes
  // src/F), and returns its full path as a string.
  std::string File(const std::string& name, const std::string& text = "data") {
    const fs::path p = Dir / "src" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path Dir;
  TMainWindowOptions Options;
  QStringList Asked;
  QStringList Messages;
};

TEST_F(MainWindow, StartsShowsAndClosesSavingSettings) {
  {
    TFormMasterNVX window(Options);
    window.Start({});
    EXPECT_TRUE(window.isVisible());
    // The text before the dash is the fixed program title; the part after it names the drive, and
    // here there is none because UseDrives is off.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Norvane DVD Burning  - DRIVE NOT FOUND"));
    EXPECT_TRUE(window.LogHtml().contains(QStringLiteral(" - Ready<br>")));
    EXPECT_EQ(window.StatusPanel(2), QStringLiteral("Norvane ready!!!"));
    EXPECT_TRUE(window.Action(QStringLiteral("ActionNewFolder"))->isEnabled());
    EXPECT_FALSE(window.Action(QStringLiteral("ActionDeleteAll"))->isEnabled());
    // Set before closing, so the second window below can prove that the settings were written on
    // close.
    window.SetVolumeName(QStringLiteral("KEEP ME"));
    // Closing empties the temporary folder and deletes only our own WAVE
    // files from the temporary WAV folder.
    std::ofstream(Options.Folders.TempFolder + "left.tmp") << "x";
    // Only the program's own subfolder of the WAV folder is cleared: "user song.wav" sits beside
    // it and must survive the close.
    const fs::path wavFolder = window.Settings().TempWavFolder;
    fs::create_directories(wavFolder / "norvane-temp-audio");
    std::ofstream(wavFolder / "user song.wav") << "x";
    std::ofstream(wavFolder / "norvane-temp-audio" / "track01.wav") << "x";
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(fs::exists(Options.Folders.TempFolder + "left.tmp"));
    EXPECT_TRUE(fs::exists(wavFolder / "user song.wav"));
    EXPECT_FALSE(fs::exists(wavFolder / "norvane-temp-audio" / "track01.wav"));
  }
  // The inner window's scope has ended, so the file can only have been written by its close().
  ASSERT_TRUE(fs::exists(Options.Folders.SettingsFile()));
  TFormMasterNVX again(Options);
  again.Start({});
  EXPECT_EQ(again.VolumeName(), QStringLiteral("KEEP ME"));
  again.close();
}

// An older version kept its settings beside the program whenever that
// folder was writable; the first start outside portable mode takes them
// over into the user's folders and says so, and the next start does not.
TEST_F(MainWindow, SettingsBesideTheProgramAreMovedOnceToTheUsersFolder) {
  {
    // The folders from SetUp are portable, so this window writes its settings beside the program.
    TFormMasterNVX old(Options);  // portable: the old place
    old.Start({});
    old.SetVolumeName(QStringLiteral("FROM THE OLD PLACE"));
    old.close();
  }
  const std::string oldSettings = Options.Folders.SettingsFile();
  ASSERT_TRUE(fs::exists(oldSettings));
  TEnvironment env;
  env.Home = (Dir / "home").string();
  // Non-portable this time, with a different home, so the settings file moves to a new path; the
  // assertion below makes sure the paths really differ.
  Options.Folders = TAppFolders::Resolve((Dir / "program").string() + "/", env, false);
  ASSERT_NE(Options.Folders.SettingsFile(), oldSettings);
  {
    TFormMasterNVX window(Options);
    window.Start({});
    EXPECT_EQ(window.VolumeName(), QStringLiteral("FROM THE OLD PLACE"));
    EXPECT_TRUE(window.LogHtml().contains(QString::fromStdString(
        "Settings moved from the program's folder " + oldSettings + " to " + Options.Folders.SettingsFile())))
        << window.LogHtml().toStdString();
    // The old file is removed after the copy, so a later start has nothing to move again.
    EXPECT_FALSE(fs::exists(oldSettings));
    window.close();
  }
  TFormMasterNVX again(Options);
  again.Start({});
  // With the old file gone, the second start neither moves nor logs anything, yet still reads the
  // moved volume name.
  EXPECT_FALSE(again.LogHtml().contains(QStringLiteral("Settings moved")));
  EXPECT_EQ(again.VolumeName(), QStringLiteral("FROM THE OLD PLACE"));
  again.close();
}

TEST_F(MainWindow, ProjectSavedFromTheWindowLoadsBackTheSame) {
  File("docs/a.txt", "aaaa");
  File("docs/sub/b.txt", "bb");
  const std::string top = File("top;1.txt", "t");
  const std::string project = (Dir / "p.nvx").string();
  TQueueTree saved;
  {
    TFormMasterNVX window(Options);
    window.Start({});
    window.AddPaths({QString::fromStdString((Dir / "src" / "docs").string()), QString::fromStdString(top)},
                    true);
    window.NewFolderNamed(QStringLiteral("Empty"));
    window.SetVolumeName(QStringLiteral("My Disc"));
    saved = window.Queue().ToTree();
    // The three roots are docs, top_1.txt and the new folder Empty, in the order they were added.
    ASSERT_EQ(saved.Roots.size(), 3u);
    EXPECT_EQ(saved.Roots[1].Item.Name, "top_1.txt");
    ASSERT_TRUE(window.SaveProjectFile(QString::fromStdString(project)));
    window.close();
  }
  TFormMasterNVX window(Options);
  window.Start({QString::fromStdString(project)});  // a single .nvx on the command line loads it
  EXPECT_EQ(window.VolumeName(), QStringLiteral("My Disc"));
  TQueueTree loaded = window.Queue().ToTree();
  // Icons are looked up again after a load; everything else is kept.
  std::function<void(TQueueNode&)> clearIcons = [&](TQueueNode& n) {
    n.Item.IconsResolved = false;
    for (auto& c : n.Children) clearIcons(c);
  };
  for (auto& n : saved.Roots) clearIcons(n);
  // The same queue: every record at the same place (the tree view's own
  // node flags are the stream's business).
  std::function<void(const std::vector<TQueueNode>&, std::vector<std::pair<int, TQueueItem>>&, int)> flatten =
      [&](const std::vector<TQueueNode>& nodes, std::vector<std::pair<int, TQueueItem>>& out, int depth) {
        for (const auto& n : nodes) {
          out.emplace_back(depth, n.Item);
          flatten(n.Children, out, depth + 1);
        }
      };
  std::vector<std::pair<int, TQueueItem>> before, after;
  flatten(saved.Roots, before, 0);
  flatten(loaded.Roots, after, 0);
  // Six records: docs, a.txt, sub, b.txt, top_1.txt and Empty; of these, only a.txt, b.txt and
  // top_1.txt are files, hence the count of 3 below.
  EXPECT_EQ(before.size(), 6u);
  EXPECT_EQ(after, before);
  EXPECT_EQ(window.Queue().CountQueueFiles(), 3);
  window.close();
}

TEST_F(MainWindow, LogEscapesNamesButKeepsCatalogueHtml) {
  TFormMasterNVX window(Options);
  window.Start({});
  // The parameter value is HTML-escaped when it is put into the message, while the message's own
  // markup is kept.
  window.LogMessageParams(84, {{"<#filename>", "<b>x</b> & y"}});
  const QString html = window.LogHtml();
  EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; y"))) << html.toStdString();
  EXPECT_FALSE(html.contains(QStringLiteral("<b>x</b>")));
  // The help link opens the local troubleshooting page at the job's topic;
  // the error text stays out of the markup.
  window.AddLogHelpLink(QStringLiteral("Error 5 <x>"), 1);
  EXPECT_TRUE(
      window.LogHtml().contains(QStringLiteral("troubleshooting.html#data\"><strong>Click here for an HELP")))
      << window.LogHtml().toStdString();
  EXPECT_FALSE(window.LogHtml().contains(QStringLiteral("<x>")));
  window.close();
}

TEST_F(MainWindow, QueueCommandsThroughTheWindow) {
  File("one.txt");
  File("two.txt");
  TFormMasterNVX window(Options);
  window.Start({});
  // src holds only one.txt and two.txt, because Dir is fresh for each test, so the total counts
  // the folder plus two files as 3.
  window.AddPaths({QString::fromStdString((Dir / "src").string())}, true);
  EXPECT_TRUE(window.LogHtml().contains(QStringLiteral("Total files/folders ( 3 )")));
  EXPECT_EQ(window.StatusPanel(1), QStringLiteral("Some files aren't AUDIO files"));
  EXPECT_TRUE(window.Action(QStringLiteral("ActionDeleteAll"))->isEnabled());
  // Rename through the model: a change of case only is refused with 1/1.
  TQueueModel* model = window.Model();
  // Row 0 at the top level is the src folder; its row 0 is one.txt, as the source-path check after
  // the rename confirms.
  const QModelIndex src = model->index(0, 0);
  const QModelIndex one = model->index(0, 0, src);
  // Refused because the only difference is case; exactly one message is shown, and the name is
  // quoted in it.
  EXPECT_FALSE(model->setData(one, QStringLiteral("ONE.TXT"), Qt::EditRole));
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_EQ(Messages[0], QStringLiteral("Name \"ONE.TXT\" already exists!!!"));
  EXPECT_TRUE(model->setData(one, QStringLiteral("uno.txt"), Qt::EditRole));
  EXPECT_EQ(model->data(one, Qt::DisplayRole).toString(), QStringLiteral("uno.txt"));
  EXPECT_EQ(model->data(model->index(0, 1, src), Qt::DisplayRole).toString(),
            QString::fromStdString((Dir / "src" / "one.txt").string()));
  EXPECT_EQ(model->data(model->index(0, 5, src), Qt::DisplayRole).toString(), QStringLiteral("A"));
  // Delete All asks and empties; only New Folder stays enabled.
  window.Action(QStringLiteral("ActionDeleteAll"))->trigger();
  // Only one question is asked, and once the queue is empty, the actions that need items turn off.
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm Delete All")});
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_TRUE(window.Action(QStringLiteral("ActionNewFolder"))->isEnabled());
  EXPECT_FALSE(window.Action(QStringLiteral("ActionDeleteAll"))->isEnabled());
  EXPECT_FALSE(window.Action(QStringLiteral("ActionRename"))->isEnabled());
  window.close();
}

TEST_F(MainWindow, PasteAddsClipboardFilesWithTheFirstLast) {
  const std::string a = File("a.txt"), b = File("b.txt"), c = File("c.txt");
  TFormMasterNVX window(Options);
  window.Start({});
  // The clipboard takes ownership of the mime data, so it is not deleted here.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(a)),
                 QUrl::fromLocalFile(QString::fromStdString(b)),
                 QUrl::fromLocalFile(QString::fromStdString(c))});
  QApplication::clipboard()->setMimeData(data);
  ASSERT_TRUE(window.Action(QStringLiteral("ActionPaste"))->isEnabled());
  window.Action(QStringLiteral("ActionPaste"))->trigger();
  std::string order;
  for (const auto& n : window.Queue().Root()->Children) order += n->Item.Name + " ";
  // The clipboard order a, b, c becomes b, c, a: the first file goes last.
  EXPECT_EQ(order, "b.txt c.txt a.txt ");
  // Cleared so that the files on the clipboard do not reach later tests in this process.
  QApplication::clipboard()->clear();
  window.close();
}

TEST_F(MainWindow, AnItemWhoseSourceVanishedLeavesWhenShown) {
  // A project whose first file no longer exists on this machine.
  TQueueTree tree;
  for (const std::string& path : {(Dir / "src" / "gone.txt").string(), File("kept.txt")}) {
    TQueueNode node;
    node.Item.Name = fs::path(path).filename().string();
    node.Item.SourcePath = path;
    // Duration -1 is given to both records alike, so any difference in how they are shown comes
    // from the missing source alone.
    node.Item.Duration = -1;
    tree.Roots.push_back(node);
  }
  TFormMasterNVX window(Options);
  window.Start({});
  window.Queue().FromTree(tree);
  TQueueModel* model = window.Model();
  // The vanished row still exists before events run but shows no name; it is removed only once the
  // posted events are handled.
  EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
  EXPECT_EQ(model->data(model->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("kept.txt"));
  QCoreApplication::processEvents();
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->data(model->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("kept.txt"));
  window.close();
}

TEST_F(MainWindow, DragMovesFollowTheDropPosition) {
  File("F/a.txt");
  File("x");
  File("y");
  TFormMasterNVX window(Options);
  window.Start({});
  window.AddPaths({QString::fromStdString((Dir / "src" / "F").string()),
                   QString::fromStdString((Dir / "src" / "x").string()),
                   QString::fromStdString((Dir / "src" / "y").string())},
                  false);
  // The starting top level is F{1} x y: F holds a.txt, and x and y are files.
  TCompilationNode* root = window.Queue().Root();
  TCompilationNode* f = root->Children[0].get();
  TCompilationNode* a = f->Children[0].get();
  TCompilationNode* x = root->Children[1].get();
  TCompilationNode* y = root->Children[2].get();
  // Lists the children's names, marking each folder that has children with its child count, e.g.
  // "F{2} x " for F with two entries followed by x.
  auto names = [](const TCompilationNode* n) {
    std::string s;
    for (const auto& c : n->Children)
      s += c->Item.Name + (c->Children.empty() ? "" : "{" + std::to_string(c->Children.size()) + "}") + " ";
    return s;
  };
  using P = TQueueModel::TDropPosition;
  // Each case moves one node and checks the whole top level afterwards; the cases run in sequence,
  // so each starts from the result of the one before.
  struct {
    TCompilationNode* Node;
    TCompilationNode* Target;
    P Position;
    std::string Top;
  } cases[] = {
      {y, f, P::dpOn, "F{2} x "},          // on a folder: its last child
      {x, f, P::dpAbove, "x F{2} "},       // above a folder: before it
      {y, x, P::dpBelow, "y x F{1} "},     // on a file, whatever the position: before it
      {a, f, P::dpBelow, "y x F a.txt "},  // below a folder: after it
      {y, nullptr, P::dpNowhere, "x F a.txt y "},
  };
  // Traced: y on F gives "F{2} x"; x above F gives "x F{2}"; y below the file x goes before x;
  // a.txt below F leaves F empty, so it prints without braces; y nowhere goes to the end.
  for (const auto& k : cases) {
    window.Model()->MoveNodes({k.Node}, k.Target, k.Position);
    EXPECT_EQ(names(root), k.Top) << k.Node->Item.Name;
  }
  // Four top-level rows remain, since a.txt moved out of F.
  EXPECT_EQ(window.Model()->rowCount(), 4);
  window.close();
}

TEST_F(MainWindow, ShutdownCountdownPowersOffAndClosesOrIsCancelled) {
  int powerOffs = 0;
  Options.PowerOff = [&powerOffs] {
    ++powerOffs;
    return false;  // refused: the program closes anyway
  };
  TFormMasterNVX window(Options);
  window.Start({});
  // Offering the shutdown hides the main window and starts a countdown of 10 ticks.
  window.ShowShutdownOffer();
  EXPECT_FALSE(window.isVisible());
  auto* offer = window.findChild<TFormShutDown*>();
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->Remaining(), 10);
  // Nine ticks leave one second; only the tenth tick calls PowerOff.
  for (int i = 0; i < 9; ++i) offer->Tick();
  EXPECT_EQ(powerOffs, 0);
  offer->Tick();
  EXPECT_EQ(powerOffs, 1);
  EXPECT_TRUE(window.ClosingForShutdown());
  // The settings are saved even though PowerOff reported failure and the program closed anyway.
  EXPECT_TRUE(fs::exists(Options.Folders.SettingsFile()));

  // "Close shutdown" at 3 seconds: the main window is back, nothing powers off.
  TFormMasterNVX second(Options);
  second.Start({});
  second.ShowShutdownOffer();
  auto* again = second.findChild<TFormShutDown*>();
  ASSERT_NE(again, nullptr);
  // Seven ticks leave 3 of the 10 seconds when the cancel button is clicked.
  for (int i = 0; i < 7; ++i) again->Tick();
  auto* cancel = again->findChild<QPushButton*>(QStringLiteral("ToolButtonCancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_TRUE(second.isVisible());
  EXPECT_FALSE(second.ClosingForShutdown());
  EXPECT_EQ(powerOffs, 1);
  second.close();
}

TEST_F(MainWindow, SettingsWindowEditsAndSavesSettings) {
  TFormMasterNVX window(Options);
  window.Start({});
  bool seen = false;
  // The window is modal: answer it from the event loop it runs.
  QTimer::singleShot(0, [&seen] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("TFormSettings"));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("EditDataVolumeTemplate"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("Disc <#increment> <#dd><#mm><#yy>"));
    edit->setText(QStringLiteral("Backup <#yyyy>"));
    seen = true;
    // Accepting saves the change; the re-read of the file below checks it reached the disk and not
    // only memory.
    static_cast<QDialog*>(dialog)->accept();
  });
  window.Action(QStringLiteral("ActionSettings"))->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(window.Settings().DataVolumeTemplate, "Backup <#yyyy>");
  TSettingsTable table;
  std::string error;
  ASSERT_EQ(table.LoadSettingsFile(Options.Folders.SettingsFile(), error), TSettingsLoad::slLoaded) << error;
  TStoredSettings stored;
  stored.Read(table, Options.Folders.WavFolder);
  EXPECT_EQ(stored.DataVolumeTemplate, "Backup <#yyyy>");
  window.close();
}

// Files of 4 GB and more go into the queue from the window; the log says
// once what older readers see and suggests the UDF bridge, which is off.
TEST_F(MainWindow, LargeFilesJoinTheQueueWithOneNote) {
  TFormMasterNVX window(Options);
  window.Start({});
  std::vector<QString> paths;
  for (const char* name : {"first.img", "second.img"}) {
    const fs::path p = Dir / "src" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p).close();
    // 4294967297 bytes is 2^32 + 1, one byte past 4 GB, so each file crosses the limit; the queue
    // total below is twice that, 8589934594.
    fs::resize_file(p, 4294967297);
    paths.push_back(QString::fromStdString(p.string()));
  }
  window.AddPaths({paths[0], paths[1]}, false);
  ASSERT_EQ(window.Queue().Root()->Children.size(), 2u);
  EXPECT_EQ(window.Queue().GetQueueTotalSize(), 2 * 4294967297);
  const QString log = window.LogHtml();
  // Two large files give one note, and that note names the first of them.
  EXPECT_EQ(log.count(QStringLiteral("is 4 GB or larger")), 1) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("first.img"))) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("turn on the UDF bridge")), 1) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("larger than 4294967296"))) << log.toStdString();
  window.close();
}

// The data-disc check boxes of the settings window: their defaults, and
// what each combination gives the data burner component.
TEST_F(MainWindow, DataDiscSettingsReachTheEngine) {
  // Each case lists the boxes ticked and the link mode expected from them; links are kept as links
  // only when both Rock Ridge and the links box are on.
  struct TCase {
    const char* what;
    bool rockRidge, links, shared, checksums;  // ticked in the window
    bool linksAsLinks;                         // what the feed is told
  } cases[] = {
      {"defaults", true, false, false, true, false},
      {"everything", true, true, true, true, true},
      {"no Rock Ridge: links followed", false, true, true, false, false},
      {"shared only", true, false, true, false, false},
  };
  TFormMasterNVX window(Options);
  window.Start({});
  EXPECT_TRUE(window.Settings().RockRidge);
  EXPECT_FALSE(window.Settings().LinksAsLinks);
  EXPECT_FALSE(window.Settings().SharedPermissions);
  EXPECT_TRUE(window.Settings().Checksums);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      auto box = [&](const char* name) { return dialog->findChild<QCheckBox*>(QLatin1String(name)); };
      for (const char* name :
           {"CheckBoxRockRidge", "CheckBoxLinksAsLinks", "CheckBoxSharedPermissions", "CheckBoxChecksums"})
        ASSERT_NE(box(name), nullptr) << name;
      // Set the Rock Ridge choices first: they can only be changed while it is on.
      box("CheckBoxRockRidge")->setChecked(true);
      box("CheckBoxLinksAsLinks")->setChecked(c.links);
      box("CheckBoxSharedPermissions")->setChecked(c.shared);
      // Rock Ridge gets its final state last, so its dependent boxes keep the values set above
      // even when they become disabled.
      box("CheckBoxRockRidge")->setChecked(c.rockRidge);
      EXPECT_EQ(box("CheckBoxLinksAsLinks")->isEnabled(), c.rockRidge);
      EXPECT_EQ(box("CheckBoxSharedPermissions")->isEnabled(), c.rockRidge);
      box("CheckBoxChecksums")->setChecked(c.checksums);
      seen = true;
      static_cast<QDialog*>(dialog)->accept();
    });
    window.Action(QStringLiteral("ActionSettings"))->trigger();
    ASSERT_TRUE(seen);
    // Passes the stored settings on to the data burner, whose options are then read back below.
    window.ApplyDataSettings();
    const data::TImageOptions& o = window.DataBurner().Options();
    EXPECT_EQ(o.RockRidge, c.rockRidge);
    // Shared permissions map to RockRidgeNormalize as ticked, even in the case with Rock Ridge
    // off.
    EXPECT_EQ(o.RockRidgeNormalize, c.shared);
    EXPECT_EQ(o.Checksums, c.checksums);
    EXPECT_EQ(window.LinksAsLinks(), c.linksAsLinks);
  }
  // The last choice is stored under its own keys.
  TSettingsTable table;
  std::string error;
  ASSERT_EQ(table.LoadSettingsFile(Options.Folders.SettingsFile(), error), TSettingsLoad::slLoaded) << error;
  TStoredSettings stored;
  stored.Read(table, Options.Folders.WavFolder);
  EXPECT_TRUE(stored.RockRidge);
  EXPECT_FALSE(stored.LinksAsLinks);
  EXPECT_TRUE(stored.SharedPermissions);
  EXPECT_FALSE(stored.Checksums);
  window.close();
}

TEST_F(MainWindow, LanguageChangesApplyLive) {
  fs::create_directories(Options.Folders.LanguagesFolder);
  // The two entries replace the text of the New Folder action and the first column header, as the
  // checks below show.
  std::ofstream(Options.Folders.LanguagesFolder + "TESTISH.ini") << "[2]\n4=Neuer Ordner\n[6]\n0=Titel\n";
  TFormMasterNVX window(Options);
  window.Start({});
  EXPECT_EQ(window.Action(QStringLiteral("ActionNewFolder"))->iconText(), QStringLiteral("New Folder"));
  // The lower-case name finds TESTISH.ini, and the settings keep the file's upper-case name.
  window.SetLanguage(QStringLiteral("testish"), true);
  EXPECT_EQ(window.Action(QStringLiteral("ActionNewFolder"))->iconText(), QStringLiteral("Neuer Ordner"));
  EXPECT_EQ(window.Model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Titel"));
  EXPECT_EQ(window.Settings().LanguageName, "TESTISH");
  window.close();
}

}  // namespace
}  // namespace norvane
