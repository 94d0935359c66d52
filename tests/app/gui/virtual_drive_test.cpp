// The main window against the virtual recorder: transport choice, drive
// list, capacity of the inserted disc, the speed list and disc information.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/gui/device_watcher.h"
#include "app/gui/main_window.h"
#include "engine/data/data_burner.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/scripted_transport.h"
#include "engine/drive/scsi_device.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// A drive node the user cannot open is the user's drive: the window lists
// it, greyed out with the reason, and the virtual recorder's library does not
// quietly take its place.
TEST(VirtualDrive, AnUnopenableDriveIsListedAndNotReplacedByTheLibrary) {
  // With no library path in the environment, the virtual recorder's library could only come in
  // through the AspiLoader given below, so its absence from the log shows the locked drive was not
  // replaced.
  unsetenv("NORVANE_ASPI_LIBRARY");
  setenv("NORVANE_VIRTUAL_DISC", "memory:dvd+r", 1);
  // The process id keeps concurrent test processes apart; remove_all clears leftovers of an
  // earlier run with the same id.
  const fs::path dir = fs::temp_directory_path() / ("nvx-unopenable-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "program");
  auto passThrough = std::make_shared<TScriptedPassThrough>();
  auto locked = std::make_shared<TScriptedDrive>();
  // Both open modes fail with EACCES, whose value 13 is what the log and the drive list show as
  // "error 13".
  locked->ReadWriteOpenError = EACCES;
  locked->ReadOnlyOpenError = EACCES;
  // Letter 'C' belongs to /dev/sr0, as DriveLetterOfNode's cases below show, so the failing drive
  // is listed under that node.
  passThrough->Drives['C'] = locked;

  TMainWindowOptions options;
  TEnvironment env;
  env.Home = dir.string();
  options.Folders = TAppFolders::Resolve((dir / "program").string() + "/", env, true);
  options.AskLanguageAtFirstStart = false;
  // The message and save-changes callbacks are stubbed so no dialog can block the test; closing
  // discards any compilation.
  options.ShowMessage = [](const QString&) {};
  options.AskSaveChanges = [](const QString&, const QString&) { return TSaveChangesAnswer::scDiscard; };
  options.MakeDevice = [passThrough] {
    TDriveEnvironment drives = DefaultDriveEnvironment();
    drives.PassThrough = passThrough;
    // The library would load and offer its drive, were it asked.
    drives.AspiLoader = [](const std::string&, std::string& error) {
      return LoadAspiLibrary(NORVANE_VIRTUAL_ASPI, error);
    };
    return std::make_unique<TSCSIDevice>(drives);
  };
  {
    // The window lives in its own block so it is destroyed before its folders are removed.
    TFormMasterNVX window(options);
    window.Start({});
    const QString log = window.LogHtml();
    EXPECT_TRUE(log.contains(QStringLiteral("/dev/sr0: error 13"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("External ASPI for DATA"))) << log.toStdString();
    // The title gains " - V:" only when the virtual drive is in use, as the next test checks.
    EXPECT_FALSE(window.windowTitle().contains(QStringLiteral(" - V:"))) << window.windowTitle().toStdString();
    auto* drives = window.findChild<QComboBox*>(QStringLiteral("ComboBoxDriveName"));
    ASSERT_NE(drives, nullptr);
    ASSERT_EQ(drives->count(), 1);
    EXPECT_EQ(drives->itemText(0), QStringLiteral("/dev/sr0 - not usable: error 13"));
    EXPECT_EQ(drives->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/sr0: error 13"));
    auto* model = qobject_cast<QStandardItemModel*>(drives->model());
    ASSERT_NE(model, nullptr);
    // The entry stays in the list but is disabled, so it cannot be chosen.
    EXPECT_FALSE(model->item(0)->isEnabled());
  }
  fs::remove_all(dir);
}

TEST(VirtualDrive, DriveListCapacitySpeedsAndDiscInformation) {
  // The library builds its drives once per process from these.
  setenv("NORVANE_ASPI_LIBRARY", NORVANE_VIRTUAL_ASPI, 1);
  setenv("NORVANE_VIRTUAL_DISC", "memory:dvd+r", 1);
  // Same folder layout as above, plus a source folder holding one 300000-byte file for the
  // compilation.
  const fs::path dir = fs::temp_directory_path() / ("nvx-vdrive-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "program");
  fs::create_directories(dir / "src");
  { std::ofstream(dir / "src" / "a.bin") << std::string(300000, 'a'); }

  TMainWindowOptions options;
  TEnvironment env;
  env.Home = dir.string();
  options.Folders = TAppFolders::Resolve((dir / "program").string() + "/", env, true);
  options.AskLanguageAtFirstStart = false;
  QStringList messages;
  options.ShowMessage = [&messages](const QString& text) { messages << text; };
  options.AskSaveChanges = [](const QString&, const QString&) { return TSaveChangesAnswer::scDiscard; };
  {
    TFormMasterNVX window(options);
    // The file passed to Start lands in the compilation, which the volume-template check below
    // counts as one file and no folders.
    window.Start({QString::fromStdString((dir / "src" / "a.bin").string())});
    const QString log = window.LogHtml();
    EXPECT_TRUE(log.contains(QStringLiteral("External ASPI for DATA V."))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Unable to recognize")));
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral(" - V:"))) << window.windowTitle().toStdString();

    // 300000 bytes is far below one percent of a DVD+R, so the current panel reads 0 % in green;
    // the hint's first line, up to the carriage return, names the disc type.
    const TCapacityPanel& current = window.Capacity().Panels[cpCurrent];
    EXPECT_EQ(current.Colour, TFillColour::fcGreen);
    EXPECT_EQ(current.PercentLabel, "<b>0</b> %");
    EXPECT_EQ(current.Hint.substr(0, current.Hint.find('\r')), "DVD + R");
    EXPECT_TRUE(window.Capacity().Panels[cpDVD].Visible);
    EXPECT_EQ(window.Capacity().Panels[cpDVD].Colour, TFillColour::fcGreen);

    auto* speeds = window.findChild<QComboBox*>(QStringLiteral("ComboBoxCommandDriveSpeed"));
    ASSERT_NE(speeds, nullptr);
    // Only the "Max" entry exists until the list is opened; showing and hiding the popup builds
    // the real speeds.
    EXPECT_EQ(speeds->count(), 1);  // built on the first drop-down only
    speeds->showPopup();
    speeds->hidePopup();
    ASSERT_GT(speeds->count(), 1);
    EXPECT_EQ(speeds->itemText(0), QStringLiteral("Max"));
    // Each built entry is a whole factor, " X (", a rate whose digits may be grouped with commas,
    // and " KB/s)".
    const QRegularExpression entry(QStringLiteral("^\\d+ X \\([\\d,]+ KB/s\\)$"));
    for (int i = 1; i < speeds->count(); ++i)
      EXPECT_TRUE(entry.match(speeds->itemText(i)).hasMatch()) << speeds->itemText(i).toStdString();

    // A media change of another drive leaves the list; of this one resets it.
    const int built = speeds->count();
    // 'C' is not the selected drive, so its media change leaves the built list alone; 'V' is, so
    // the list falls back to its single "Max" entry until opened again.
    window.OnMediaChanged('C');
    EXPECT_EQ(speeds->count(), built);
    window.OnMediaChanged('V');
    EXPECT_EQ(speeds->count(), 1);
    EXPECT_EQ(window.ExpandVolumeTemplate(QStringLiteral("Files <#files> dirs <#directories>")),
              QStringLiteral("Files 1 dirs 0"));

    // The data settings reach the component and the drive.
    EXPECT_TRUE(window.DataBurner().JolietFileSystem());
    EXPECT_TRUE(window.DataBurner().FinalizeDisc);
    EXPECT_GT(window.GetSpeedText(), 0);

    // Disc information goes through ShowMessage as one '|'-separated text, which the stub above
    // collects.
    window.Action(QStringLiteral("ActionDiscInfo"))->trigger();
    ASSERT_EQ(messages.size(), 1);
    const QStringList info = messages[0].split(QLatin1Char('|'));
    ASSERT_EQ(info.size(), 5);
    EXPECT_EQ(info[0], QStringLiteral("NO"));
    EXPECT_EQ(info[1], QStringLiteral("DVD + R"));
    EXPECT_EQ(info[4], QStringLiteral("0.00 MByte"));
    EXPECT_EQ(info[2], info[3]);  // blank: all of it is free
    window.close();
  }
  fs::remove_all(dir);
}

// A node gets a letter only when it is /dev/sr followed by digits; sr0 is 'C' and sr23 is 'Z' (C
// plus 23), so sr24 runs past the alphabet and, like sda, a bare sr or a non-digit suffix, gives
// 0.
TEST(VirtualDrive, DriveLettersOfDeviceNodes) {
  struct {
    const char* Node;
    char Letter;
  } cases[] = {{"/dev/sr0", 'C'}, {"/dev/sr23", 'Z'}, {"/dev/sr24", 0},
               {"/dev/sda", 0},   {"/dev/sr", 0},     {"/dev/sr1x", 0}};
  for (const auto& c : cases) EXPECT_EQ(DriveLetterOfNode(c.Node), c.Letter) << c.Node;
}

}  // namespace
}  // namespace norvane
