/*
 * Builds the About text and window and the in-program manual window. AboutHtml joins HTML-escaped
 * paragraphs: catalogue section 17 texts carrying the build's version and the licence name, plus
 * the Qt runtime version and the FFmpeg version text. ShowAbout passes it the result of
 * LoadedFfmpegVersion, then runs the dialog modally. ManualPage derives the manual's path from the
 * troubleshooting page's location. ShowManual reuses the parent's existing manual window, or else
 * creates one that deletes itself when closed.
 */
#include "app/gui/about_help.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QtGlobal>
#include <filesystem>

#include "app/shell/message_catalogue.h"
#include "audio/convert/ffmpeg_library.h"
#include "engine/drive/troubleshooting.h"

#ifndef NORVANE_VERSION
// Used when the build defines no version, so the About text still has a value to put in.
#define NORVANE_VERSION "0.0.0"
#endif

namespace norvane {

namespace {

// Catalogue texts of the two windows (section 17).
constexpr int kTextVersion = 57;   // "Version <#value>"
constexpr int kTextLicence = 58;   // "Licence: <#value>"
constexpr int kTextNotFound = 59;  // "not found"

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

QString Paragraph(const QString& text) {
  // Escaping keeps '<' or '&' in catalogue texts as literal characters in the rich-text label.
  return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace

QString AboutHtml(const TMessageCatalogue& catalogue, const std::string& ffmpeg) {
  // An empty string means the FFmpeg libraries could not be loaded, so the catalogue's "not found"
  // text stands in the FFmpeg line.
  const QString ffmpegText = ffmpeg.empty() ? Q(catalogue.GetMessageText(17, kTextNotFound)) : Q(ffmpeg);
  return QStringLiteral("<h3>Norvane</h3>") +
         Paragraph(Q(catalogue.GetMessageTextParams(17, kTextVersion, {{"<#value>", NORVANE_VERSION}}))) +
         Paragraph(Q(catalogue.GetMessageTextParams(17, kTextLicence, {{"<#value>", kLicenceName}}))) +
         Paragraph(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())) +
         Paragraph(QStringLiteral("FFmpeg ") + ffmpegText);
}

TAboutWindow::TAboutWindow(const QString& title, const QString& html, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutWindow"));
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  Text_ = new QLabel(html, this);
  Text_->setObjectName(QStringLiteral("AboutText"));
  Text_->setTextFormat(Qt::RichText);
  Text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(Text_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

QString TAboutWindow::Html() const { return Text_->text(); }

void ShowAbout(QWidget* parent, const TMessageCatalogue& catalogue,
               const std::function<void(QDialog&)>& runModal) {
  // Any '&' mnemonic markers in this catalogue text are removed below, so none shows in the window
  // title.
  QString title = Q(catalogue.GetMessageText(2, 23));
  TAboutWindow about(title.remove(QLatin1Char('&')), AboutHtml(catalogue, LoadedFfmpegVersion()), parent);
  // The dialog lives on this stack frame, so runModal must finish with it before returning.
  if (runModal)
    runModal(about);
  else
    about.exec();
}

std::string ManualPage() {
  const std::string troubleshooting = TroubleshootingPage();
  // Without a troubleshooting page there is no folder to look in; ShowManual then reports
  // "manual.html" as not found.
  if (troubleshooting.empty()) return {};
  // For example, ".../doc/troubleshooting.html" becomes ".../doc/manual.html".
  return std::filesystem::path(troubleshooting).replace_filename("manual.html").string();
}

TManualWindow::TManualWindow(const QString& title, const QString& page, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ManualWindow"));
  setWindowTitle(title);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  Browser_ = new QTextBrowser(this);
  Browser_->setObjectName(QStringLiteral("ManualBrowser"));
  // Local pages open here, web addresses in the user's browser.
  Browser_->setOpenExternalLinks(true);
  layout->addWidget(Browser_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // A missing page leaves the browser's source empty, which ShowManual checks to show its
  // not-found text.
  if (QFileInfo(page).isFile()) Browser_->setSource(QUrl::fromLocalFile(page));
  // Some room to read, but never more than the screen has.
  QSize size(760, 640);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  resize(size);
}

TManualWindow* ShowManual(QWidget* parent, const QString& title, const QString& notFound) {
  // Looked up by object name among direct children only. WA_DeleteOnClose removes a closed window,
  // so the next call builds a fresh one.
  auto* window =
      parent->findChild<TManualWindow*>(QStringLiteral("ManualWindow"), Qt::FindDirectChildrenOnly);
  if (window == nullptr) {
    const QString page = Q(ManualPage());
    window = new TManualWindow(title, page, parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // An empty source means the page was not found; the text names the path, or "manual.html" when
    // ManualPage found no folder.
    if (window->Browser()->source().isEmpty())
      window->Browser()->setPlainText((page.isEmpty() ? QStringLiteral("manual.html") : page) +
                                      QStringLiteral(": ") + notFound);
  }
  // An already open window is brought forward in the same way.
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace norvane
