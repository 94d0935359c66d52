// Help and About in the main window: both commands are on, About names the
// program's version, its licence and the Qt and FFmpeg libraries in use,
// and Help opens the manual that ships with the program, whose links to
// the troubleshooting page lead to sections that exist.
#include "app/gui/about_help.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QFile>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <filesystem>

#include "app/gui/main_window.h"
#include "app/shell/message_catalogue.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

class AboutHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("nvx-about-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "program");
    TEnvironment env;
    env.Home = Dir.string();
    Options.Folders = TAppFolders::Resolve((Dir / "program").string() + "/", env, true);
    Options.UseDrives = false;
    Options.AskLanguageAtFirstStart = false;
    Options.Confirm = [](const QString&, const QString&, bool) { return TConfirmationAnswer{false, true}; };
    Options.ShowMessage = [](const QString&) {};
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::unique_ptr<TFormMasterNVX> Open() {
    auto window = std::make_unique<TFormMasterNVX>(Options);
    window->Start({});
    return window;
  }

  fs::path Dir;
  TMainWindowOptions Options;
};

// Every link of a document: its target as written.
QStringList Links(const QTextDocument& document) {
  QStringList links;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (format.isAnchor() && !format.anchorHref().isEmpty() && !links.contains(format.anchorHref()))
        links << format.anchorHref();
    }
  return links;
}

TEST_F(AboutHelp, AboutNamesVersionLicenceQtAndTheLoadedFfmpeg) {
  QString shown, title;
  Options.RunModal = [&](QDialog& dialog) {
    title = dialog.windowTitle();
    if (auto* about = qobject_cast<TAboutWindow*>(&dialog)) shown = about->Html();
  };
  auto window = Open();
  QAction* about = window->Action(QStringLiteral("ActionAbout"));
  ASSERT_TRUE(about->isEnabled());
  about->trigger();
  ASSERT_FALSE(shown.isEmpty()) << "About showed no window";
  EXPECT_EQ(title, QStringLiteral("About Norvane"));
  EXPECT_TRUE(shown.contains(QStringLiteral("Version " NORVANE_VERSION))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Licence: GNU General Public License"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()))) << shown.toStdString();
  // This machine has FFmpeg: the line gives what the loaded libraries say.
  EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("FFmpeg [^<]*libavcodec \\d+\\.\\d+\\.\\d+"))))
      << shown.toStdString();
}

TEST_F(AboutHelp, AboutSaysWhenFfmpegIsMissingAndEscapesWhatItQuotes) {
  const TMessageCatalogue catalogue(Options.Folders.LanguagesFolder);
  EXPECT_TRUE(AboutHtml(catalogue, "").contains(QStringLiteral("<p>FFmpeg not found</p>")));
  // A release name is the library's own text: shown, never read as markup.
  const QString odd = AboutHtml(catalogue, "7.1 <b>");
  EXPECT_TRUE(odd.contains(QStringLiteral("FFmpeg 7.1 &lt;b&gt;"))) << odd.toStdString();
}

TEST_F(AboutHelp, HelpShowsTheManualWhoseTroubleshootingLinksExist) {
  auto window = Open();
  QAction* help = window->Action(QStringLiteral("ActionHelp"));
  ASSERT_TRUE(help->isEnabled());
  EXPECT_EQ(help->toolTip(), QStringLiteral("Open the user manual"));
  help->trigger();
  auto* manual = window->findChild<TManualWindow*>(QStringLiteral("ManualWindow"));
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(manual->isVisible());
  QTextBrowser* browser = manual->Browser();
  EXPECT_EQ(browser->documentTitle(), QStringLiteral("Norvane user manual"));
  const QUrl page = browser->source();
  ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
  EXPECT_EQ(fs::path(page.toLocalFile().toStdString()).filename(), "manual.html");

  // Each link leads to a file beside the manual and to a section it has.
  int troubleshooting = 0;
  for (const QString& link : Links(*browser->document())) {
    const QUrl target = page.resolved(QUrl(link));
    ASSERT_TRUE(target.isLocalFile()) << link.toStdString();
    QFile file(target.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << link.toStdString() << " resolves to a missing file";
    const QString text = QString::fromUtf8(file.readAll());
    if (!target.fragment().isEmpty()) {
      EXPECT_TRUE(text.contains(QStringLiteral("id=\"%1\"").arg(target.fragment()))) << link.toStdString();
    }
    if (target.fileName() == QStringLiteral("troubleshooting.html")) ++troubleshooting;
  }
  EXPECT_GT(troubleshooting, 0);

  // A link is followed inside the window.
  browser->setSource(page.resolved(QUrl(QStringLiteral("troubleshooting.html#no-disc"))));
  EXPECT_EQ(browser->documentTitle(), QStringLiteral("Norvane: when a job fails"));

  // Help again raises the open window rather than opening a second one.
  help->trigger();
  EXPECT_EQ(window->findChildren<TManualWindow*>().size(), 1);
}

}  // namespace
}  // namespace norvane
