// The main window as a desktop program: the question about an unsaved
// compilation at closing, an ISO image opened from the file manager, icons
// of the queue and the commands, and the keyboard's way through the
// command panel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QThread>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/compilation/command_handoff.h"
#include "app/compilation/project_file.h"
#include "app/gui/file_icons.h"
#include "app/gui/main_window.h"
#include "app/gui/queue_model.h"
#include "app/gui/queue_view.h"
#include "app/gui/theme_icons.h"
#include "app/jobs/progress_window.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

const QString kSaveQuestion = QStringLiteral("Save Compilation");

// Fixture for windows started without drives, whose save-changes question and project file dialog
// are replaced by scripted answers, so closing can be driven and counted without any dialog.
class MainWindowDesk : public test::TWindowTest {
 protected:
  // Drives are off so that each window starts without the virtual recorders. The question stub
  // records every caption in SaveQuestions, checks that the text offers to save as a project, and
  // answers with whatever SaveAnswer holds at the moment it is asked.
  void SetUp() override {
    TWindowTest::SetUp();
    Options.UseDrives = false;
    // Capturing this makes the stub read SaveAnswer at call time, so a case can switch the answer
    // after SetUp, as the second close does with Discard.
    Options.AskSaveChanges = [this](const QString& caption, const QString& text) {
      SaveQuestions << caption;
      EXPECT_TRUE(text.contains(QStringLiteral("Save it as a project"))) << text.toStdString();
      return SaveAnswer;
    };
    // An empty name acts as a save dialog closed without a file; the cases with
    // SaveDialogGivesName false rely on this.
    Options.AskProjectFileName = [this](const QString&) { return ProjectName; };
  }
  // Built from the current Options, so any stub or flag a test sets before this call applies to
  // the new window; Start gets no program arguments.
  std::unique_ptr<TFormMasterNVX> OpenWindow() {
    auto window = std::make_unique<TFormMasterNVX>(Options);
    window->Start({});
    return window;
  }
  // Writes the file below Dir/src and creates its folders first, so nested names such as
  // "docs/c.txt" work. A second call with the same name overwrites the file.
  fs::path Source(const std::string& name, const std::string& text = "data") {
    const fs::path p = Dir / "src" / name;
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the path is returned.
    std::ofstream(p) << text;
    return p;
  }

  TSaveChangesAnswer SaveAnswer = TSaveChangesAnswer::scCancel;
  QString ProjectName;
  QStringList SaveQuestions;
};

// What a user did to the compilation before closing, and what closing
// then does with each answer.
TEST_F(MainWindowDesk, ClosingAsksToSaveOnlyAChangedCompilation) {
  // Asked, Closes and Saved are the expected outcomes of Exit: whether the question came, whether
  // the window went away, and whether saved.nvx was written.
  struct TCase {
    const char* Name;
    std::function<void(TFormMasterNVX&)> Work;
    TSaveChangesAnswer Answer;
    bool SaveDialogGivesName;
    bool Asked, Closes, Saved;
  };
  // Adds a.txt as one top-level item; the file is rewritten on each call.
  const auto add = [this](TFormMasterNVX& w) {
    w.AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
  };
  // A compilation counts as changed only when it differs from its last saved, loaded or empty
  // state. Expanding the tree does not count, and Delete All or New Compilation bring it back to
  // empty, so none of these ask.
  const TCase cases[] = {
      {"nothing added", [](TFormMasterNVX&) {}, TSaveChangesAnswer::scCancel, true, false, true, false},
      {"added, Cancel", add, TSaveChangesAnswer::scCancel, true, true, false, false},
      {"added, Don't Save", add, TSaveChangesAnswer::scDiscard, true, true, true, false},
      {"added, Save", add, TSaveChangesAnswer::scSave, true, true, true, true},
      {"added, Save, no file chosen", add, TSaveChangesAnswer::scSave, false, true, false, false},
      {"saved as a project",
       [this](TFormMasterNVX& w) {
         w.AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
         ASSERT_TRUE(w.SaveProjectFile(QString::fromStdString((Dir / "before.nvx").string())));
       },
       TSaveChangesAnswer::scCancel, true, false, true, false},
      {"added after saving",
       [this](TFormMasterNVX& w) {
         w.AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
         ASSERT_TRUE(w.SaveProjectFile(QString::fromStdString((Dir / "before.nvx").string())));
         w.NewFolderNamed(QStringLiteral("More"));
       },
       TSaveChangesAnswer::scCancel, true, true, false, false},
      {"renamed after saving",
       [this](TFormMasterNVX& w) {
         w.AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
         ASSERT_TRUE(w.SaveProjectFile(QString::fromStdString((Dir / "before.nvx").string())));
         // Renames row 0 through the model with the edit role, the same path the tree's inline
         // editor takes.
         ASSERT_TRUE(w.Model()->setData(w.Model()->index(0, 0), QStringLiteral("b.txt"), Qt::EditRole));
       },
       TSaveChangesAnswer::scCancel, true, true, false, false},
      {"removed after saving",
       [this](TFormMasterNVX& w) {
         w.AddPaths({QString::fromStdString(Source("a.txt").string()),
                     QString::fromStdString(Source("b.txt").string())},
                    false);
         ASSERT_TRUE(w.SaveProjectFile(QString::fromStdString((Dir / "before.nvx").string())));
         // Removes the last top-level item, b.txt, which was added second.
         w.Queue().DeleteNode(w.Queue().Root()->Children.back().get());
       },
       TSaveChangesAnswer::scCancel, true, true, false, false},
      {"expanded and looked at after saving",
       [this](TFormMasterNVX& w) {
         Source("docs/c.txt");
         // The folder becomes one item with c.txt below it, so there is something to expand.
         w.AddPaths({QString::fromStdString((Dir / "src" / "docs").string())}, false);
         ASSERT_TRUE(w.SaveProjectFile(QString::fromStdString((Dir / "before.nvx").string())));
         w.TreeView()->expandAll();
         // Lets the view fetch and show the expanded rows before Exit; only looking at the tree
         // must not mark the compilation as changed.
         QApplication::processEvents();
       },
       TSaveChangesAnswer::scCancel, true, false, true, false},
      {"loaded from a project",
       [this](TFormMasterNVX& w) {
         // A one-item project is written directly with SaveProject and then loaded, so the loaded
         // state is what later changes are compared against.
         TProject project;
         TQueueNode node;
         node.Item.Name = "a.txt";
         node.Item.SourcePath = Source("a.txt").string();
         project.Queue.Roots.push_back(node);
         std::string error;
         const std::string path = (Dir / "loaded.nvx").string();
         ASSERT_TRUE(SaveProject(path, project, error)) << error;
         w.LoadProjectFile(QString::fromStdString(path));
         ASSERT_EQ(w.Queue().Root()->Children.size(), 1u);
       },
       TSaveChangesAnswer::scCancel, true, false, true, false},
      {"emptied by Delete All",
       [this](TFormMasterNVX& w) {
         w.AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
         w.Action(QStringLiteral("ActionDeleteAll"))->trigger();
       },
       TSaveChangesAnswer::scCancel, true, false, true, false},
      {"New Compilation",
       [this](TFormMasterNVX& w) {
         w.AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
         w.Action(QStringLiteral("ActionNewProject"))->trigger();
       },
       TSaveChangesAnswer::scCancel, true, false, true, false},
  };
  // Each case gets a fresh window; saved.nvx is removed first, so the exists check reflects only
  // this case.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveQuestions.clear();
    SaveAnswer = c.Answer;
    const fs::path project = Dir / "saved.nvx";
    fs::remove(project);
    // With no name from the dialog, a Save answer writes no file and the window stays open.
    ProjectName = c.SaveDialogGivesName ? QString::fromStdString(project.string()) : QString();
    auto window = OpenWindow();
    c.Work(*window);
    // File > Exit, as Ctrl+Q and the tray's Exit do.
    window->Action(QStringLiteral("ActionExitNVX"))->trigger();
    EXPECT_EQ(SaveQuestions.size(), c.Asked ? 1 : 0);
    EXPECT_EQ(!window->isVisible(), c.Closes);
    EXPECT_EQ(fs::exists(project), c.Saved);
    // The written project is read back, and it must hold the single a.txt item.
    if (c.Saved) {
      TLoadedProject loaded;
      std::string error;
      ASSERT_EQ(LoadProject(project.string(), loaded, error), TProjectLoad::plLoaded) << error;
      ASSERT_EQ(loaded.Project.Queue.Roots.size(), 1u);
      EXPECT_EQ(loaded.Project.Queue.Roots[0].Item.Name, "a.txt");
    }
    // The window is still open, so a second close asks again; with Discard it closes, which makes
    // two questions in total.
    if (!c.Closes) {
      // Still running with its compilation: the next close asks again.
      SaveAnswer = TSaveChangesAnswer::scDiscard;
      EXPECT_FALSE(window->Queue().Root()->Children.empty());
      EXPECT_TRUE(window->close());
      EXPECT_EQ(SaveQuestions.size(), 2);
    }
  }
}

// A termination request (logout, kill) has nobody to answer: it closes at
// once, as before.
TEST_F(MainWindowDesk, TerminationDoesNotAsk) {
  // A changed compilation, yet CloseOnTermination reports closing and records no question.
  auto window = OpenWindow();
  window->AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
  EXPECT_TRUE(window->CloseOnTermination());
  EXPECT_TRUE(SaveQuestions.isEmpty());
}

// A lone ISO image as the program's parameters becomes the image-burn
// command with a list file; anything else is left as it is.
TEST_F(MainWindowDesk, AnImageOpenedFromTheFileManagerBecomesTheImageBurnCommand) {
  const fs::path lists = Dir / "lists";
  fs::create_directories(lists);
  const std::string iso = Source("disc.iso").string();
  // An upper-case extension checks that .ISO is accepted as well as .iso.
  const std::string upper = Source("DISC2.ISO").string();
  const std::string text = Source("notes.txt").string();
  // A folder whose name ends in .iso checks that only a regular file is converted.
  fs::create_directories(Dir / "src" / "folder.iso");
  struct TCase {
    std::vector<std::string> Arguments;
    bool Converted;
  };
  // Only a single argument that is an existing .iso file, in any letter case, is converted. Two
  // arguments, another type, a missing file, a folder, a list already holding BISO, and no
  // arguments at all are returned unchanged.
  const TCase cases[] = {
      {{iso}, true},
      {{upper}, true},
      {{iso, text}, false},
      {{iso, upper}, false},
      {{text}, false},
      {{(Dir / "src" / "missing.iso").string()}, false},
      {{(Dir / "src" / "folder.iso").string()}, false},
      {{"BISO", iso}, false},
      {{}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.empty() ? std::string("(none)") : c.Arguments.front());
    const std::vector<std::string> out = ImageArgumentsAsCommand(c.Arguments, lists.string());
    if (!c.Converted) {
      EXPECT_EQ(out, c.Arguments);
      continue;
    }
    // A converted call yields the command and the path of a list file in the given folder; the
    // list's first line is the image path.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "BISO");
    EXPECT_EQ(fs::path(out[1]).parent_path(), lists);
    std::ifstream list(out[1]);
    std::string line;
    ASSERT_TRUE(std::getline(list, line));
    EXPECT_EQ(line, c.Arguments[0]);
    // The list file is removed after each case.
    fs::remove(out[1]);
  }
  // A folder the list cannot be written to leaves the image as a path.
  EXPECT_EQ(ImageArgumentsAsCommand({iso}, (Dir / "no-such-folder").string()), std::vector<std::string>{iso});
}

// Handed to the running window, the image is offered for burning: the
// burn-image question, and nothing added to the data compilation.
TEST_F(MainWindowDesk, TheHandedImageIsOfferedForBurningNotAdded) {
  // A single drive D holding a blank 80-minute CD-R in memory.
  test::UseVirtualDrives("desk", [](const fs::path&) {
    return std::string("[drive]\naddress = 0:0:0\nletter = D\ndisc = memory:cd-r-80\n");
  });
  Options.UseDrives = true;
  // Records each caption and text, so the question can be checked for the image path.
  Options.Confirm = [this](const QString& caption, const QString& text, bool) {
    Asked << caption;
    Texts << text;
    return TConfirmationAnswer{false, false};  // not now
  };
  auto window = Open('D');
  // 2048 × 20 bytes, twenty 2048-byte blocks of 'i', giving 40960 bytes.
  const std::string iso = Source("disc.iso", std::string(2048 * 20, 'i')).string();
  const fs::path lists = Dir / "lists";
  fs::create_directories(lists);
  QStringList arguments;
  // The arguments are converted as they would be on a second start, then handed to the running
  // window.
  for (const std::string& a : ImageArgumentsAsCommand({iso}, lists.string()))
    arguments << QString::fromStdString(a);
  window->HandleArguments(arguments);
  QElapsedTimer clock;
  clock.start();
  // The question arrives later through the event loop, so events are pumped until it comes, with a
  // limit of 30 seconds.
  while (Asked.isEmpty() && clock.elapsed() < 30000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_EQ(Asked, QStringList{QStringLiteral("Confirm BURN ISO Image file")})
      << Messages.join('|').toStdString();
  ASSERT_FALSE(Texts.isEmpty());
  EXPECT_TRUE(Texts.first().contains(QString::fromStdString(iso)));
  // The image was not queued as data, and with the question declined no job window exists.
  EXPECT_TRUE(window->Queue().Root()->Children.empty());
  EXPECT_EQ(window->ProgressWindow(), nullptr);
}

// Queue items show their file type's icon from the desktop's theme; items
// without a file show the folder or the generic file icon.
TEST_F(MainWindowDesk, QueueItemsShowTheirTypesIcon) {
  EnsureIconTheme();
  auto window = OpenWindow();
  const fs::path text = Source("notes.txt");
  const fs::path page = Source("page.html", "<html></html>");
  Source("docs/inner.txt");
  // Adds a text file, an HTML page and a folder; with the folder made in the window below, the
  // model has 4 rows.
  window->AddPaths({QString::fromStdString(text.string()), QString::fromStdString(page.string()),
                    QString::fromStdString((Dir / "src" / "docs").string())},
                   false);
  window->NewFolderNamed(QStringLiteral("Made Here"));
  TQueueModel* model = window->Model();
  ASSERT_EQ(model->rowCount(), 4);
  QMimeDatabase mimes;
  // Rows 0 to 2 have a source on disk; row 3, the folder made in the window, has none.
  for (int row = 0; row < 3; ++row) {
    const QModelIndex index = model->index(row, 0);
    const TCompilationNode* node = model->Node(index);
    SCOPED_TRACE(node->Item.Name);
    const QIcon icon = model->data(index, Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(icon.isNull());
    const QMimeType mime = mimes.mimeTypeForFile(QString::fromStdString(node->Item.SourcePath));
    // The theme's icon for the type, by its own name or its generic one.
    EXPECT_TRUE(icon.name() == mime.iconName() || icon.name() == mime.genericIconName())
        << icon.name().toStdString() << " for " << mime.name().toStdString();
    // An equal cache key means the model shows the same icon FileIconFor gives for that file.
    EXPECT_EQ(icon.cacheKey(),
              FileIconFor(QFileInfo(QString::fromStdString(node->Item.SourcePath))).cacheKey());
    // Only the name column has one.
    EXPECT_FALSE(model->data(model->index(row, 1), Qt::DecorationRole).isValid());
  }
  // The text file and the folder must not share an icon.
  EXPECT_NE(model->data(model->index(0, 0), Qt::DecorationRole).value<QIcon>().name(),
            model->data(model->index(2, 0), Qt::DecorationRole).value<QIcon>().name());
  const QIcon made = model->data(model->index(3, 0), Qt::DecorationRole).value<QIcon>();
  EXPECT_FALSE(made.isNull());
  EXPECT_EQ(made.name(), QStringLiteral("folder"));
  // A file gone from the disk since it was added: the generic file icon.
  TQueueItem gone;
  gone.Name = "gone.ogg";
  gone.SourcePath = (Dir / "src" / "gone.ogg").string();
  // The path names no existing file, so no type can be read from its contents.
  EXPECT_EQ(QueueItemIcon(gone).name(), QStringLiteral("text-x-generic"));
}

// Every toolbar command has an icon; the window and the program carry the
// program's own, built in at every size the theme installs.
TEST_F(MainWindowDesk, CommandsAndTheWindowHaveIcons) {
  auto window = OpenWindow();
  auto* toolbar = window->findChild<QToolBar*>(QStringLiteral("ToolBar"));
  ASSERT_NE(toolbar, nullptr);
  ASSERT_FALSE(toolbar->actions().isEmpty());
  // Each toolbar action is named in the failure message so a missing icon can be found.
  for (QAction* a : toolbar->actions()) EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
  for (const char* name : {"ActionNewProject", "ActionLoadProject", "ActionSaveProject", "ActionEject",
                           "ActionRefreshDrive", "ActionAbout", "ActionHelp", "ActionBurnISO"})
    EXPECT_FALSE(window->Action(QString::fromLatin1(name))->icon().isNull()) << name;
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

  EXPECT_FALSE(window->windowIcon().isNull());
  const QIcon program = ProgramIcon();
  const QList<QSize> sizes = program.availableSizes();
  // Each size must be built in, unless the icon is the theme's own "norvane" icon.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    EXPECT_TRUE(sizes.contains(QSize(size, size)) || program.name() == QStringLiteral("norvane")) << size;
  // Asking for a 16×16 pixmap returns exactly that size.
  EXPECT_EQ(program.pixmap(QSize(16, 16)).size(), QSize(16, 16));
}

// Tab goes through the command panel row by row, then to the compilation.
TEST_F(MainWindowDesk, TabGoesThroughTheCommandPanelAsItReads) {
  auto window = OpenWindow();
  // Adds one item so the compilation tree has a row.
  window->AddPaths({QString::fromStdString(Source("a.txt").string())}, false);
  QApplication::processEvents();
  std::vector<QString> order;
  // Walks the focus chain from the drive list. It keeps widgets that take Tab focus, are visible
  // within the window, are enabled and have a name. It stops on returning to the start or after 12
  // names.
  QWidget* start = window->findChild<QComboBox*>(QStringLiteral("ComboBoxDriveName"));
  ASSERT_NE(start, nullptr);
  QWidget* w = start;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window.get()) && w->isEnabled() &&
        !w->objectName().isEmpty())
      order.push_back(w->objectName());
    w = w->nextInFocusChain();
  } while (w != start && order.size() < 12);
  const std::vector<QString> expected{
      QStringLiteral("ComboBoxDriveName"),        QStringLiteral("ComboBoxCommandDriveSpeed"),
      QStringLiteral("CheckBoxDriveQuickErase"),  QStringLiteral("EditCommandVolumeName"),
      QStringLiteral("CheckBoxCommandCloseDisc"), QStringLiteral("TreeViewQueue")};
  // Only the first six stops are fixed; whatever comes after the compilation tree is not checked.
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<QString>(order.begin(), order.begin() + static_cast<long>(expected.size())),
            expected);
}

}  // namespace
}  // namespace norvane
