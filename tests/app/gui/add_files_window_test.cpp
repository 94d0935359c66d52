// The add-files window: its texts from the catalogue, hidden entries only
// on request (and the choice kept), moving about the folders, what Add and
// a double-click hand back and in which order, where it opens again, the
// tab order, and the main window adding what it chose. Also the file icons
// by MIME type.
#include "app/gui/add_files_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/gui/file_icons.h"
#include "app/gui/main_window.h"

// Failures show texts, not bytes.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace norvane {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Runs the event loop until done() holds; false when the time runs out.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class AddFilesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("nvx-addfiles-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    Home = Dir / "home";
    Music = Home / "music";
    fs::create_directories(Music / "sub");
    fs::create_directories(Music / ".cache");
    fs::create_directories(Home / "other");
    Write(Music / "b.txt", "bb");
    Write(Music / "a.wav", std::string(2000, 'a'));
    Write(Music / "c10.mp3", "c");
    Write(Music / "c9.mp3", "c");
    Write(Music / ".hidden.txt", "h");
    Write(Music / "sub" / "deep.txt", "d");
    OldHome = qgetenv("HOME");
    qputenv("HOME", Home.string().c_str());
  }
  void TearDown() override {
    qputenv("HOME", OldHome);
    fs::remove_all(Dir);
  }
  static void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // The names the list shows, top to bottom.
  static QStringList Listed(TFormSelectFilesDirectories& w) {
    auto* list = w.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));
    QStringList names;
    for (int r = 0; r < list->model()->rowCount(); ++r) names << list->model()->index(r, 0).data().toString();
    return names;
  }
  static void SelectInList(TFormSelectFilesDirectories& w, const QString& name, bool select = true) {
    auto* list = w.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));
    const int row = Listed(w).indexOf(name);
    ASSERT_GE(row, 0) << name.toStdString();
    list->selectionModel()->select(
        list->model()->index(row, 0),
        (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
  }
  static void Click(TFormSelectFilesDirectories& w, const char* name) {
    auto* button = w.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }

  fs::path Dir, Home, Music;
  QByteArray OldHome;
  TMessageCatalogue English{"/nonexistent/"};
  TStoredSettings Settings;
};

TEST_F(AddFilesWindow, CaptionsAndColumnHeadersComeFromTheCatalogue) {
  const std::string languages = (Dir / "languages").string() + "/";
  fs::create_directories(languages);
  std::ofstream(languages + "TESTISH.ini")
      << "[9]\n0=Dateien hinzuf\xC3\xBCgen\n1=Hinzu\n2=Schlie\xC3\x9F"
         "en\n3=Ordner\n4=Dateien\n5=Suchen in\n6=Eine Ebene h\xC3\xB6her\n"
         "7=Persönlicher Ordner\n8=Versteckte Dateien zeigen\n9=Alle "
         "w\xC3\xA4hlen\n10=F\xC3\xBCgt das Gew\xC3\xA4hlte hinzu\n"
         "11=Titel\n12=Gr\xC3\xB6\xC3\x9F"
         "e\n13=Art\n14=Ge\xC3\xA4ndert\n15=Nicht da: <#value>\n";
  TMessageCatalogue testish(languages);
  ASSERT_TRUE(testish.SetLanguage("TESTISH", false, {}));
  Settings.AddFilesFolder = Music.string();
  TFormSelectFilesDirectories w(testish, Settings);

  auto text = [&](const QString& name) -> QString {
    QObject* o = w.findChild<QObject*>(name);
    if (auto* l = qobject_cast<QLabel*>(o)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->text();
    return QStringLiteral("<no widget %1>").arg(name);
  };
  const struct {
    const char* Widget;
    int Id;
  } kTexts[] = {{"ButtonAdd", 1},  {"ButtonClose", 2},        {"LabelFolders", 3},
                {"LabelFiles", 4}, {"LabelLookIn", 5},        {"ButtonUp", 6},
                {"ButtonHome", 7}, {"CheckBoxShowHidden", 8}, {"ButtonSelectAll", 9}};
  for (const auto& t : kTexts) {
    const QString expected = QString::fromStdString(testish.GetMessageText(9, t.Id));
    EXPECT_NE(expected, QString::fromStdString(English.GetMessageText(9, t.Id)))
        << "9/" << t.Id << " not translated";
    EXPECT_EQ(text(QString::fromLatin1(t.Widget)), expected) << t.Widget;
  }
  EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Dateien hinzuf\xC3\xBCgen"));
  EXPECT_EQ(w.findChild<QPushButton*>(QStringLiteral("ButtonAdd"))->toolTip(),
            QString::fromUtf8("F\xC3\xBCgt das Gew\xC3\xA4hlte hinzu"));
  const QAbstractItemModel* list = w.findChild<QTreeView*>(QStringLiteral("ListViewFiles"))->model();
  QStringList headers;
  for (int c = 0; c < list->columnCount(); ++c) headers << list->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers, (QStringList{QStringLiteral("Titel"),
                                  QString::fromUtf8("Gr\xC3\xB6\xC3\x9F"
                                                    "e"),
                                  QStringLiteral("Art"), QString::fromUtf8("Ge\xC3\xA4ndert")}));

  // A folder that is not there is said so, in the language, and the list
  // stays where it was.
  EXPECT_FALSE(w.OpenFolder(Q(Dir / "nowhere")));
  auto* error = w.findChild<QLabel*>(QStringLiteral("LabelLookInError"));
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text(), QStringLiteral("Nicht da: ") + Q(Dir / "nowhere"));
  EXPECT_EQ(w.Folder(), Q(Music));
}

TEST_F(AddFilesWindow, HiddenEntriesOnlyWithShowHiddenAndTheChoiceSticks) {
  Settings.AddFilesFolder = Music.string();
  {
    TFormSelectFilesDirectories w(English, Settings);
    // Folders first, then files; numbers in names in their natural order.
    EXPECT_EQ(Listed(w), (QStringList{"sub", "a.wav", "b.txt", "c9.mp3", "c10.mp3"}));
    auto* box = w.findChild<QCheckBox*>(QStringLiteral("CheckBoxShowHidden"));
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    EXPECT_EQ(Listed(w),
              (QStringList{".cache", "sub", ".hidden.txt", "a.wav", "b.txt", "c9.mp3", "c10.mp3"}));
    EXPECT_TRUE(Settings.AddFilesShowHidden);

    // The folder tree follows the check box too.
    auto* tree = w.findChild<QTreeView*>(QStringLiteral("TreeViewFolders"));
    const QModelIndex music = tree->currentIndex();
    ASSERT_TRUE(music.isValid());
    auto children = [&] {
      QStringList names;
      for (int r = 0; r < tree->model()->rowCount(music); ++r)
        names << tree->model()->index(r, 0, music).data().toString();
      names.sort();
      return names;
    };
    ASSERT_TRUE(WaitUntil([&] { return children().size() == 2; })) << children().join(',').toStdString();
    EXPECT_EQ(children(), (QStringList{".cache", "sub"}));
    w.reject();
  }
  // The next window (and, through the settings file, the next start)
  // shows them at once.
  TFormSelectFilesDirectories again(English, Settings);
  EXPECT_TRUE(again.findChild<QCheckBox*>(QStringLiteral("CheckBoxShowHidden"))->isChecked());
  EXPECT_TRUE(Listed(again).contains(".hidden.txt"));
  again.findChild<QCheckBox*>(QStringLiteral("CheckBoxShowHidden"))->setChecked(false);
  EXPECT_FALSE(Listed(again).contains(".hidden.txt"));
  EXPECT_FALSE(Settings.AddFilesShowHidden);
}

TEST_F(AddFilesWindow, UpHomeAndLookInMoveTheList) {
  Settings.AddFilesFolder = (Music / "sub").string();
  TFormSelectFilesDirectories w(English, Settings);
  auto* lookIn = w.findChild<QLineEdit*>(QStringLiteral("EditLookIn"));
  auto* list = w.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));
  EXPECT_EQ(Listed(w), QStringList{"deep.txt"});
  EXPECT_EQ(lookIn->text(), Q(Music / "sub"));

  Click(w, "ButtonUp");
  EXPECT_EQ(w.Folder(), Q(Music));
  EXPECT_EQ(lookIn->text(), Q(Music));
  EXPECT_TRUE(Listed(w).contains("a.wav"));
  // The folder just left is the current row, so Up is easy to undo.
  EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("sub"));

  Click(w, "ButtonHome");
  EXPECT_EQ(w.Folder(), Q(Home));
  EXPECT_EQ(Listed(w), (QStringList{"music", "other"}));

  // Typed into "Look in" and confirmed with Enter; a file opens its folder
  // with the file chosen; Enter never adds from the field.
  lookIn->setText(Q(Music / "b.txt"));
  lookIn->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  w.show();
  lookIn->setFocus();
  QApplication::sendEvent(lookIn, &enter);
  EXPECT_EQ(w.result(), QDialog::Rejected);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.Folder(), Q(Music));
  EXPECT_EQ(w.SelectedPaths(), QStringList{Q(Music / "b.txt")});

  // A double-click on a folder enters it.
  emit list->doubleClicked(list->model()->index(Listed(w).indexOf("sub"), 0));
  EXPECT_EQ(w.Folder(), Q(Music / "sub"));
  EXPECT_TRUE(w.isVisible());

  // From the keyboard: Backspace goes up, Enter on a single folder opens
  // it instead of adding it.
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QApplication::sendEvent(list, &backspace);
  EXPECT_EQ(w.Folder(), Q(Music));
  list->selectionModel()->setCurrentIndex(list->model()->index(Listed(w).indexOf("sub"), 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QApplication::sendEvent(list, &enter);
  EXPECT_EQ(w.Folder(), Q(Music / "sub"));
  EXPECT_TRUE(w.isVisible());

  // A hidden folder typed in while hidden ones are not shown: with
  // nothing chosen in the list, Add takes that folder, not the one the
  // tree showed before.
  EXPECT_TRUE(w.OpenFolder(Q(Music / ".cache")));
  EXPECT_EQ(w.SelectedPaths(), QStringList{Q(Music / ".cache")});

  w.OpenFolder(QStringLiteral("/"));
  EXPECT_FALSE(w.findChild<QToolButton*>(QStringLiteral("ButtonUp"))->isEnabled());
  w.reject();
}

TEST_F(AddFilesWindow, AddTakesTheListInSelectionOrderElseTheTreeFolders) {
  Settings.AddFilesFolder = Music.string();
  {
    TFormSelectFilesDirectories w(English, Settings);
    // Chosen as c10, a, b, then a given up again: the order of the clicks,
    // not of the list.
    SelectInList(w, "c10.mp3");
    SelectInList(w, "a.wav");
    SelectInList(w, "b.txt");
    SelectInList(w, "a.wav", false);
    SelectInList(w, "sub");
    Click(w, "ButtonAdd");
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.Chosen(), (QStringList{Q(Music / "c10.mp3"), Q(Music / "b.txt"), Q(Music / "sub")}));
  }
  {
    // Select all takes the list as shown.
    TFormSelectFilesDirectories w(English, Settings);
    Click(w, "ButtonSelectAll");
    Click(w, "ButtonAdd");
    EXPECT_EQ(w.Chosen(), (QStringList{Q(Music / "sub"), Q(Music / "a.wav"), Q(Music / "b.txt"),
                                       Q(Music / "c9.mp3"), Q(Music / "c10.mp3")}));
  }
  {
    // Nothing chosen in the list: the folders chosen in the tree.
    TFormSelectFilesDirectories w(English, Settings);
    auto* tree = w.findChild<QTreeView*>(QStringLiteral("TreeViewFolders"));
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    ASSERT_NE(model, nullptr);
    tree->selectionModel()->select(model->index(Q(Home / "other")),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree->selectionModel()->select(model->index(Q(Music / "sub")),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(w.SelectedPaths(), (QStringList{Q(Home / "other"), Q(Music / "sub")}));
    // A file chosen in the list wins over them.
    SelectInList(w, "b.txt");
    EXPECT_EQ(w.SelectedPaths(), QStringList{Q(Music / "b.txt")});
    SelectInList(w, "b.txt", false);
    Click(w, "ButtonAdd");
    EXPECT_EQ(w.Chosen(), (QStringList{Q(Home / "other"), Q(Music / "sub")}));
  }
  {
    // A double-click on a file adds that one file alone.
    TFormSelectFilesDirectories w(English, Settings);
    SelectInList(w, "a.wav");
    auto* list = w.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));
    emit list->doubleClicked(list->model()->index(Listed(w).indexOf("c9.mp3"), 0));
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.Chosen(), QStringList{Q(Music / "c9.mp3")});
  }
  {
    // Close hands back nothing, whatever was chosen.
    TFormSelectFilesDirectories w(English, Settings);
    SelectInList(w, "a.wav");
    Click(w, "ButtonClose");
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_TRUE(w.Chosen().isEmpty());
  }
}

TEST_F(AddFilesWindow, SortingKeepsTheChoiceAndFoldersOnTop) {
  Settings.AddFilesFolder = Music.string();
  TFormSelectFilesDirectories w(English, Settings);
  SelectInList(w, "b.txt");
  auto* list = w.findChild<QTreeView*>(QStringLiteral("ListViewFiles"));
  list->sortByColumn(TFileListModel::colSize, Qt::DescendingOrder);
  EXPECT_EQ(Listed(w), (QStringList{"sub", "a.wav", "b.txt", "c10.mp3", "c9.mp3"}));
  list->sortByColumn(TFileListModel::colName, Qt::DescendingOrder);
  EXPECT_EQ(Listed(w), (QStringList{"sub", "c10.mp3", "c9.mp3", "b.txt", "a.wav"}));
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().data().toString(), QStringLiteral("b.txt"));
  EXPECT_EQ(w.SelectedPaths(), QStringList{Q(Music / "b.txt")});
}

TEST_F(AddFilesWindow, TheListFollowsTheFolderOnDiskAndKeepsTheChoice) {
  Settings.AddFilesFolder = Music.string();
  TFormSelectFilesDirectories w(English, Settings);
  SelectInList(w, "c9.mp3");
  SelectInList(w, "a.wav");
  Write(Music / "new.ogg", "n");
  fs::remove(Music / "b.txt");
  ASSERT_TRUE(WaitUntil([&] { return Listed(w).contains("new.ogg"); })) << Listed(w).join(',').toStdString();
  EXPECT_FALSE(Listed(w).contains("b.txt"));
  EXPECT_EQ(w.SelectedPaths(), (QStringList{Q(Music / "c9.mp3"), Q(Music / "a.wav")}));

  // The folder itself removed: the list moves to the folder above.
  w.OpenFolder(Q(Music / "sub"));
  fs::remove_all(Music / "sub");
  ASSERT_TRUE(WaitUntil([&] { return w.Folder() == Q(Music); })) << w.Folder().toStdString();
  EXPECT_FALSE(Listed(w).contains("sub"));
}

TEST_F(AddFilesWindow, OpensWhereItWasClosedAtItsSize) {
  {
    TFormSelectFilesDirectories w(English, Settings);
    EXPECT_EQ(w.Folder(), Q(Home));  // nothing stored yet
    w.OpenFolder(Q(Music / "sub"));
    w.resize(700, 450);
    Click(w, "ButtonClose");
  }
  EXPECT_EQ(Settings.AddFilesFolder, (Music / "sub").string());
  EXPECT_EQ(Settings.AddFilesWidth, 700);
  EXPECT_EQ(Settings.AddFilesHeight, 450);
  {
    TFormSelectFilesDirectories w(English, Settings);
    EXPECT_EQ(w.Folder(), Q(Music / "sub"));
    EXPECT_EQ(w.size(), QSize(700, 450));
    // The tree shows the same folder.
    auto* tree = w.findChild<QTreeView*>(QStringLiteral("TreeViewFolders"));
    EXPECT_EQ(qobject_cast<QFileSystemModel*>(tree->model())->filePath(tree->currentIndex()),
              Q(Music / "sub"));
  }
  // A folder removed since opens the nearest one above it that is left.
  fs::remove_all(Music / "sub");
  TFormSelectFilesDirectories w(English, Settings);
  EXPECT_EQ(w.Folder(), Q(Music));
  // A size bigger than the screen is cut down to it.
  Settings.AddFilesWidth = 10000;
  Settings.AddFilesHeight = 8000;
  TFormSelectFilesDirectories big(English, Settings);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(big.width(), screen.width());
  EXPECT_LE(big.height(), screen.height());
}

TEST_F(AddFilesWindow, TabGoesFromTheFieldThroughTreeAndListToTheButtons) {
  Settings.AddFilesFolder = Music.string();
  TFormSelectFilesDirectories w(English, Settings);
  w.show();
  QStringList order;
  QWidget* start = w.findChild<QWidget*>(QStringLiteral("EditLookIn"));
  QWidget* at = start;
  do {
    if (at->window() == &w && (at->focusPolicy() & Qt::TabFocus) && at->isVisible() && at->isEnabled() &&
        !at->objectName().isEmpty())
      order << at->objectName();
    at = at->nextInFocusChain();
  } while (at != start && order.size() < 40);
  EXPECT_EQ(order, (QStringList{"EditLookIn", "ButtonUp", "ButtonHome", "TreeViewFolders", "ListViewFiles",
                                "CheckBoxShowHidden", "ButtonSelectAll", "ButtonAdd", "ButtonClose"}));
  // The list has the focus first: arrows and Enter work at once.
  ASSERT_TRUE(WaitUntil([&] { return w.focusWidget() != nullptr; }));
  EXPECT_EQ(w.focusWidget()->objectName(), QStringLiteral("ListViewFiles"));
  w.reject();
}

TEST_F(AddFilesWindow, TheMainWindowAddsWhatItChoseAndKeepsTheFolder) {
  fs::create_directories(Dir / "program");
  TEnvironment env;
  env.Home = Home.string();
  TMainWindowOptions options;
  options.Folders = TAppFolders::Resolve((Dir / "program").string() + "/", env, true);
  options.UseDrives = false;
  options.AskLanguageAtFirstStart = false;
  options.Confirm = [](const QString&, const QString&, bool) { return TConfirmationAnswer{false, true}; };
  options.ShowMessage = [](const QString&) {};
  options.AskSaveChanges = [](const QString&, const QString&) { return TSaveChangesAnswer::scDiscard; };
  TFormMasterNVX window(options);
  window.Start({});

  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* w = qobject_cast<TFormSelectFilesDirectories*>(QApplication::activeModalWidget());
    if (w == nullptr) return;
    seen = true;
    w->OpenFolder(Q(Music));
    SelectInList(*w, "b.txt");
    SelectInList(*w, "a.wav");
    Click(*w, "ButtonAdd");
  });
  window.Action(QStringLiteral("ActionAddFilesDirs"))->trigger();
  ASSERT_TRUE(seen) << "the add-files window did not open";
  const TQueueTree tree = window.Queue().ToTree();
  ASSERT_EQ(tree.Roots.size(), 2u);
  // Added as chosen: b.txt, then a.wav.
  EXPECT_EQ(tree.Roots[0].Item.Name, "b.txt");
  EXPECT_EQ(tree.Roots[1].Item.Name, "a.wav");
  EXPECT_EQ(window.Settings().AddFilesFolder, Music.string());
  window.close();
}

TEST(FileIcons, ByMimeTypeWithTheStylesIconsBehind) {
  const fs::path dir = fs::temp_directory_path() / ("nvx-icons-" + std::to_string(::getpid()));
  fs::create_directories(dir / "folder");
  // A PNG without an extension: known by its first bytes only.
  std::ofstream(dir / "picture", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::ofstream(dir / "notes.txt") << "text";
  const QMimeDatabase db;
  const struct {
    const char* Name;
    const char* Mime;
  } kCases[] = {{"folder", "inode/directory"}, {"picture", "image/png"}, {"notes.txt", "text/plain"}};
  for (const auto& c : kCases) {
    const QFileInfo info(Q(dir / c.Name));
    const TFileLook look = FileLookFor(info);
    EXPECT_FALSE(look.Icon.isNull()) << c.Name;
    EXPECT_FALSE(FileIconFor(info).isNull()) << c.Name;
    EXPECT_EQ(look.Type, db.mimeTypeForName(QString::fromLatin1(c.Mime)).comment()) << c.Name;
  }
  // Where a full icon theme is installed, its icons are the ones taken.
  if (QIcon::hasThemeIcon(QStringLiteral("folder"))) {
    EXPECT_TRUE(FileIconFor(QFileInfo(Q(dir / "folder"))).name() == QLatin1String("inode-directory") ||
                FileIconFor(QFileInfo(Q(dir / "folder"))).name() == QLatin1String("folder"));
    const QString png = FileIconFor(QFileInfo(Q(dir / "picture"))).name();
    EXPECT_TRUE(png == QLatin1String("image-png") || png == QLatin1String("image-x-generic"))
        << png.toStdString();
    // A disc image looks like a disc, not like any other file, even in a
    // theme without an icon for its type.
    const QString iso = IconForPath(QStringLiteral("/nowhere/disc.iso"), false).name();
    const QString other = IconForPath(QStringLiteral("/nowhere/blob.bin"), false).name();
    EXPECT_NE(iso, other);
    EXPECT_TRUE(iso == QLatin1String("application-x-cd-image") || iso == QLatin1String("media-optical"))
        << iso.toStdString();
  } else {
    ADD_FAILURE() << "no icon theme found; the theme's icons went untested";
  }
  // A path that is not there gets an icon by its name.
  EXPECT_FALSE(IconForPath(QStringLiteral("/nowhere/song.mp3"), false).isNull());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane
