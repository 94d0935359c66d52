// The settings window: its Language panel and the check of a translation,
// Apply without closing, the restart notice for the transport order, the
// first start's language question, and Qt's own texts in the language.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/gui/dialogs.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_translations.h"
#include "app/shell/user_keys.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Each test runs with its own home and program folder under the temp dir, with no drives and no
// first-start question. Confirm always answers {false, true}, and ShowMessage collects texts into
// Messages, so notices can be counted without any message box.
class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("nvx-settings-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "program");
    TEnvironment env;
    env.Home = Dir.string();
    Options.Folders = TAppFolders::Resolve((Dir / "program").string() + "/", env, true);
    Options.UseDrives = false;
    Options.AskLanguageAtFirstStart = false;
    Options.Confirm = [](const QString&, const QString&, bool) { return TConfirmationAnswer{false, true}; };
    Options.ShowMessage = [this](const QString& text) { Messages << text; };
    // The languages folder must exist before Language() writes files into it.
    fs::create_directories(Options.Folders.LanguagesFolder);
  }
  void TearDown() override {
    // QtTextsFollowTheLanguage points the Qt translation folder elsewhere. Resetting it here keeps
    // that setting out of later tests.
    TQtTranslations::SetFolderForTesting({});
    fs::remove_all(Dir);
  }

  // Binary mode writes the "\r\n" line ends exactly as given.
  void Language(const std::string& file, const std::string& text) {
    std::ofstream(Options.Folders.LanguagesFolder + file, std::ios::binary) << text;
  }
  // This reads the settings file back from disk rather than from the window, so it shows what
  // Apply, OK or close actually saved. A load that does not return slLoaded fails the test.
  TStoredSettings Stored() const {
    TSettingsTable table;
    std::string error;
    EXPECT_EQ(table.LoadSettingsFile(Options.Folders.SettingsFile(), error), TSettingsLoad::slLoaded)
        << error;
    TStoredSettings stored;
    stored.Read(table, Options.Folders.WavFolder);
    return stored;
  }

  // Opens the settings window and runs `inside` in it once it shows; the
  // window is cancelled afterwards unless `inside` closed it.
  void InSettings(TFormMasterNVX& window, const std::function<void(QDialog&)>& inside) {
    // The action runs the dialog modally, so trigger returns only once the dialog closes. The
    // zero-delay timer runs the body inside that modal loop. If an ASSERT leaves the lambda early,
    // TCloser's destructor rejects the still-visible dialog, so trigger returns instead of
    // waiting. seen is set only after both checks pass.
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      struct TCloser {
        QDialog* D;
        ~TCloser() {
          if (D && D->isVisible()) D->reject();
        }
      } closer{dialog};
      ASSERT_NE(dialog, nullptr);
      ASSERT_EQ(dialog->objectName(), QStringLiteral("TFormSettings"));
      seen = true;
      inside(*dialog);
    });
    window.Action(QStringLiteral("ActionSettings"))->trigger();
    EXPECT_TRUE(seen);
  }
  static QPushButton* Button(QDialog& d, const char* name) {
    auto* b = d.findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
  }
  // Boxes are found by their visible English text, so these tests depend on the English captions.
  static QCheckBox* Box(QDialog& d, const QString& text) {
    for (QCheckBox* b : d.findChildren<QCheckBox*>())
      if (b->text() == text) return b;
    ADD_FAILURE() << "no check box " << text.toStdString();
    return nullptr;
  }
  // Removing '&' drops mnemonic markers, so captions compare as they are shown.
  static QString Caption(TFormMasterNVX& window, const char* action) {
    return window.Action(QLatin1String(action))->text().remove(QLatin1Char('&'));
  }
  // A fresh button box takes its Cancel text from the Qt translation installed at the moment, so
  // this tells which Qt language is active.
  static QString QtCancel() {
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&'));
  }

  fs::path Dir;
  TMainWindowOptions Options;
  QStringList Messages;
};

// A language file in CRLF form. Key 14 of section [2] supplies the Burn Data caption, as the
// German file in the next test shows. The tests below compare against the same escape sequences.
const char* const kRussian =
    "[2]\r\n14=\u0417\u0430\u043F\u0438\u0441\u0430\u0442\u044C\r\n"
    "[3]\r\n0=\u041D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0438\r\n"
    "3=\u041F\u0440\u0438\u043C\u0435\u043D\u0438\u0442\u044C\r\n"
    "[11]\r\n0=\u0413\u043E\u0442\u043E\u0432\u043E\r\n";

// The menu's language chooser offers the languages of the folder, not the
// reserved catalogue written beside them, and starts on the language in use.
TEST_F(SettingsWindow, MenuChooserListsLanguagesAndStartsOnTheCurrentOne) {
  // The lower-case german.ini is still listed as GERMAN, the reserved catalogue is left out, and
  // ENGLISH is offered without any file. RunModal stands in for running the dialog: it records the
  // list and the preselected row, then picks GERMAN and accepts. The second trigger must therefore
  // start on GERMAN.
  Language("RUSSIAN.ini", kRussian);
  Language("german.ini", "[2]\n14=Daten brennen\n");
  Language("LANGUAGERESERVED.INI", "[0]\r\n0=Norvane\r\n");
  QStringList offered;
  QString preselected;
  Options.RunModal = [&](QDialog& dialog) {
    auto* list = dialog.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    offered.clear();
    for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
    preselected = list->currentItem() ? list->currentItem()->text() : QString();
    list->setCurrentRow(static_cast<int>(offered.indexOf(QStringLiteral("GERMAN"))));
    dialog.accept();
  };
  TFormMasterNVX window(Options);
  window.Start({});
  window.Action(QStringLiteral("ActionLanguage"))->trigger();
  EXPECT_EQ(offered, (QStringList{"ENGLISH", "GERMAN", "RUSSIAN"}));
  EXPECT_EQ(preselected, QStringLiteral("ENGLISH"));
  EXPECT_EQ(Caption(window, "ActionBurn"), QStringLiteral("Daten brennen"));
  window.Action(QStringLiteral("ActionLanguage"))->trigger();
  EXPECT_EQ(preselected, QStringLiteral("GERMAN"));
}

// Differences_GERMAN.txt is not offered either. The list is sorted, so row 2 is RUSSIAN and the
// label shows that file's path. Apply leaves the window open while the whole program switches
// language at once.
TEST_F(SettingsWindow, LanguagePanelListsTheFolderAndApplyRecaptions) {
  Language("RUSSIAN.ini", kRussian);
  Language("german.ini", "[2]\n14=Daten brennen\n");
  Language("LANGUAGERESERVED.INI", "[0]\r\n0=Norvane\r\n");
  Language("Differences_GERMAN.txt", "Section [1] OK\r\n");
  TFormMasterNVX window(Options);
  window.Start({});
  ASSERT_EQ(Caption(window, "ActionBurn"), QStringLiteral("Burn Data"));
  InSettings(window, [&](QDialog& d) {
    auto* list = d.findChild<QListWidget*>(QStringLiteral("ListBoxLanguages"));
    ASSERT_NE(list, nullptr);
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    EXPECT_EQ(items, (QStringList{"ENGLISH", "GERMAN", "RUSSIAN"}));
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("ENGLISH"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Preferences - Language"));
    list->setCurrentRow(2);
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("LabelLanguageFile"))->text(),
              QString::fromStdString(Options.Folders.LanguagesFolder + "RUSSIAN.ini"));
    Button(d, "ButtonApply")->click();
    EXPECT_TRUE(d.isVisible());
    // The main window speaks Russian at once, Qt's buttons too, and the
    // language is saved with the other settings.
    EXPECT_EQ(Caption(window, "ActionBurn"),
              QStringLiteral("\u0417\u0430\u043F\u0438\u0441\u0430\u0442\u044C"));
    EXPECT_EQ(QtCancel(), QStringLiteral("\u041E\u0442\u043C\u0435\u043D\u0430"));
    EXPECT_EQ(window.Settings().LanguageName, "RUSSIAN");
    EXPECT_EQ(Stored().LanguageName, "RUSSIAN");
    // The settings window itself too, still on the Language panel.
    EXPECT_EQ(d.windowTitle(), QStringLiteral("\u041D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0438 - Language"));
    EXPECT_EQ(Button(d, "ButtonApply")->text(), QStringLiteral("\u041F\u0440\u0438\u043C\u0435\u043D\u0438\u0442\u044C"));
    // The list is looked up again instead of reusing the earlier pointer, and it must still have
    // RUSSIAN chosen.
    list = d.findChild<QListWidget*>(QStringLiteral("ListBoxLanguages"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("RUSSIAN"));
    Button(d, "ButtonCancel")->click();
  });
  // Cancel after Apply keeps what was applied.
  EXPECT_EQ(window.Settings().LanguageName, "RUSSIAN");
  // The user keys store the full path of the chosen language file, not just its name.
  EXPECT_EQ(TUserKeys(Options.Folders.UserKeysFile()).Read(kCurrentLanguageValue),
            Options.Folders.LanguagesFolder + "RUSSIAN.ini");

  // Choosing ENGLISH and pressing OK closes the window and brings back both the program's English
  // and Qt's.
  InSettings(window, [&](QDialog& d) {
    auto* list = d.findChild<QListWidget*>(QStringLiteral("ListBoxLanguages"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("RUSSIAN"));
    list->setCurrentRow(0);
    Button(d, "ButtonOK")->click();
    EXPECT_FALSE(d.isVisible());
  });
  EXPECT_EQ(Caption(window, "ActionBurn"), QStringLiteral("Burn Data"));
  EXPECT_EQ(QtCancel(), QStringLiteral("Cancel"));
  EXPECT_EQ(Stored().LanguageName, "ENGLISH");
  window.close();
}

// GERMAN.ini translates [11] 0, leaves [11] 1 empty and lacks [13] 1. The differences file lists
// the empty and missing keys with their English text and leaves out "0=Ready". Both the log and
// one message report where the file was saved; the message puts "\n\n" before the path.
TEST_F(SettingsWindow, CheckCurrentLanguageWritesTheDifferencesFile) {
  Language("GERMAN.ini", "[11]\r\n0=Bereit\r\n1=\r\n[13]\r\n0=Herunterfahren\r\n");
  TFormMasterNVX window(Options);
  window.Start({});
  const std::string differences = Options.Folders.LanguagesFolder + "Differences_GERMAN.txt";
  InSettings(window, [&](QDialog& d) {
    auto* list = d.findChild<QListWidget*>(QStringLiteral("ListBoxLanguages"));
    ASSERT_NE(list, nullptr);
    list->setCurrentItem(list->findItems(QStringLiteral("GERMAN"), Qt::MatchExactly).value(0));
    Button(d, "ButtonCheckLanguage")->click();
    ASSERT_TRUE(fs::exists(differences));
    std::ifstream in(differences, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[11]\r\n1=File name length > 106 <#filename>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("0=Ready"), std::string::npos) << text;
    EXPECT_NE(text.find("[13]\r\n1=Shutdown in\r\n"), std::string::npos) << text;
    const QString saved = QStringLiteral("Differences file saved on: ") + QString::fromStdString(differences);
    EXPECT_TRUE(window.LogHtml().contains(saved)) << window.LogHtml().toStdString();
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_EQ(Messages[0],
              QStringLiteral("Differences file saved on: \n\n") + QString::fromStdString(differences));

    // The file went away after the list was filled: said, not written.
    fs::remove(Options.Folders.LanguagesFolder + "GERMAN.ini");
    fs::remove(differences);
    Button(d, "ButtonCheckLanguage")->click();
    EXPECT_FALSE(fs::exists(differences));
    ASSERT_EQ(Messages.size(), 2);
    EXPECT_TRUE(Messages[1].startsWith(QStringLiteral("The differences file could not be written: ")))
        << Messages[1].toStdString();
  });
  // Checking is no choice: the language stays.
  EXPECT_EQ(window.Settings().LanguageName, "ENGLISH");
  window.close();
}

// Quick Erase in the settings window mirrors the main window's CheckBoxDriveQuickErase. Apply
// changes the window's settings, the main box and the stored file while the dialog stays open, and
// Cancel afterwards undoes nothing.
TEST_F(SettingsWindow, ApplyStoresTheSettingsWithoutClosing) {
  TFormMasterNVX window(Options);
  window.Start({});
  auto* mainQuickErase = window.findChild<QCheckBox*>(QStringLiteral("CheckBoxDriveQuickErase"));
  ASSERT_NE(mainQuickErase, nullptr);
  ASSERT_TRUE(mainQuickErase->isChecked());
  ASSERT_FALSE(window.Settings().VerifyAfterBurn);
  InSettings(window, [&](QDialog& d) {
    Box(d, QStringLiteral("Verify data after burn"))->setChecked(true);
    Box(d, QStringLiteral("Quick Erase"))->setChecked(false);
    Button(d, "ButtonApply")->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(window.Settings().VerifyAfterBurn);
    EXPECT_FALSE(mainQuickErase->isChecked());
    const TStoredSettings stored = Stored();
    EXPECT_TRUE(stored.VerifyAfterBurn);
    EXPECT_FALSE(stored.QuickErase);
    Button(d, "ButtonCancel")->click();
  });
  EXPECT_TRUE(window.Settings().VerifyAfterBurn);

  // The main window's box changed since: the window shows it, and OK keeps
  // what the settings window says rather than the box's older state.
  mainQuickErase->setChecked(true);
  InSettings(window, [&](QDialog& d) {
    QCheckBox* quick = Box(d, QStringLiteral("Quick Erase"));
    ASSERT_NE(quick, nullptr);
    EXPECT_TRUE(quick->isChecked());
    quick->setChecked(false);
    Button(d, "ButtonOK")->click();
  });
  EXPECT_FALSE(mainQuickErase->isChecked());
  EXPECT_FALSE(Stored().QuickErase);
  window.close();
  EXPECT_FALSE(Stored().QuickErase);
}

// The eject toggle makes the first Apply change something other than the transport order, which
// must raise no notice. Each press raises the notice only when the order differs from its value at
// the previous press, so applying again unchanged adds none. Changing back with OK adds one.
// Messages never holds anything else.
TEST_F(SettingsWindow, RestartNoticeOnlyWhenTheTransportOrderChanges) {
  TFormMasterNVX window(Options);
  window.Start({});
  const bool initial = window.Settings().InternalTransportFirst;
  const QString notice =
      QStringLiteral("To apply ASPI changes please press OK then close and restart Norvane");
  struct TStep {
    const char* What;
    bool Transport;  // relative to the setting at start
    const char* Button;
    int Notices;  // shown so far
  } steps[] = {
      {"another setting applied", false, "ButtonApply", 0},
      {"order changed, applied", true, "ButtonApply", 1},
      {"applied again unchanged", true, "ButtonApply", 1},
      {"changed back, OK", false, "ButtonOK", 2},
  };
  InSettings(window, [&](QDialog& d) {
    QCheckBox* transport = Box(d, QStringLiteral("Initialize the internal transport before an ASPI library"));
    ASSERT_NE(transport, nullptr);
    Box(d, QStringLiteral("Eject disc after burn"))->toggle();
    for (const TStep& s : steps) {
      SCOPED_TRACE(s.What);
      transport->setChecked(s.Transport ? !initial : initial);
      Button(d, s.Button)->click();
      EXPECT_EQ(Messages.count(notice), s.Notices);
      EXPECT_EQ(Messages.size(), s.Notices);
      EXPECT_EQ(window.Settings().InternalTransportFirst, s.Transport ? !initial : initial);
    }
  });
  // OK with nothing changed adds no notice.
  InSettings(window, [&](QDialog& d) { Button(d, "ButtonOK")->click(); });
  EXPECT_EQ(Messages.size(), 2);
  window.close();
}

// When the preselected name is in the list it is chosen. An unknown or empty name falls back to
// ENGLISH.
TEST_F(SettingsWindow, FirstStartOffersTheLocalesLanguage) {
  const struct {
    QStringList Languages;
    QString Preselected, Shown;
  } cases[] = {
      {{"ENGLISH", "GERMAN", "RUSSIAN"}, "RUSSIAN", "RUSSIAN"},
      {{"ENGLISH", "GERMAN", "RUSSIAN"}, "JAPANESE", "ENGLISH"},
      {{"ENGLISH", "GERMAN"}, "", "ENGLISH"},
  };
  for (const auto& c : cases) {
    TFormSelectLanguage chooser(c.Languages, nullptr, c.Preselected);
    EXPECT_EQ(chooser.Chosen(), c.Shown) << c.Preselected.toStdString();
  }

  // The window asks with the locale's language chosen, when it carries it.
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  Options.AskLanguageAtFirstStart = true;
  QString offered;
  Options.RunModal = [&offered](QDialog& d) {
    if (auto* chooser = qobject_cast<TFormSelectLanguage*>(&d)) offered = chooser->Chosen();
    d.accept();
  };
  TFormMasterNVX window(Options);
  window.Start({});
  ::unsetenv("LC_ALL");
  const std::vector<std::string> builtIn = TMessageCatalogue("/nonexistent/").BuiltinLanguageNames();
  const bool russian = std::find(builtIn.begin(), builtIn.end(), "RUSSIAN") != builtIn.end();
  EXPECT_EQ(offered, russian ? QStringLiteral("RUSSIAN") : QStringLiteral("ENGLISH"));
  EXPECT_EQ(window.Settings().LanguageName, offered.toStdString());
  window.close();
}

// KLINGON has no Qt translation, so Qt falls back to English. Switching back to GERMAN must find
// Qt's German again, so each switch loads its own Qt translation.
TEST_F(SettingsWindow, QtTextsFollowTheLanguage) {
  Language("GERMAN.ini", "[11]\r\n0=Bereit\r\n");
  Language("JAPANESE.ini", "[11]\r\n0=\u6E96\u5099\u5B8C\u4E86\r\n");
  Language("KLINGON.ini", "[11]\r\n0=ready'a\r\n");
  TFormMasterNVX window(Options);
  window.Start({});
  const struct {
    const char* Language;
    const char* Cancel;
  } cases[] = {
      {"GERMAN", "Abbrechen"}, {"JAPANESE", "\u30AD\u30E3\u30F3\u30BB\u30EB"},
      {"KLINGON", "Cancel"},  // no translation of Qt's own: its English
      {"GERMAN", "Abbrechen"}, {"ENGLISH", "Cancel"},
  };
  for (const auto& c : cases) {
    window.SetLanguage(QString::fromLatin1(c.Language), false);
    EXPECT_EQ(QtCancel(), QString::fromUtf8(c.Cancel)) << c.Language;
  }
  // Without the distribution's translations Qt stays English.
  TQtTranslations::SetFolderForTesting(QString::fromStdString((Dir / "none").string()));
  window.SetLanguage(QStringLiteral("GERMAN"), false);
  EXPECT_EQ(window.Text(11, 0), QStringLiteral("Bereit"));
  EXPECT_EQ(QtCancel(), QStringLiteral("Cancel"));
  window.close();
}

}  // namespace
}  // namespace norvane
