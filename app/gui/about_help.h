// The About window (program, licence and the libraries in use) and the
// user manual shown inside the program.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QTextBrowser;

namespace norvane {

class TMessageCatalogue;

// The licence the program is distributed under.
inline constexpr const char* kLicenceName = "GNU General Public License, version 2 or later";

// The About text in HTML: the program's version, its licence, the Qt
// library it runs with and the FFmpeg libraries as loaded (`ffmpeg` as
// LoadedFfmpegVersion gives it; empty when they could not be loaded).
QString AboutHtml(const TMessageCatalogue& catalogue, const std::string& ffmpeg);

class TAboutWindow : public QDialog {
  Q_OBJECT
 public:
  TAboutWindow(const QString& title, const QString& html, QWidget* parent);
  QString Html() const;

 private:
  QLabel* Text_ = nullptr;
};

// Shows the About window; `runModal` (when set) runs it instead of exec().
// Loads FFmpeg first, so that its version is known.
void ShowAbout(QWidget* parent, const TMessageCatalogue& catalogue,
               const std::function<void(QDialog&)>& runModal);

// The user manual: beside the troubleshooting page, wherever that is found.
std::string ManualPage();

// A window of its own with the manual; its links to other local pages
// (the troubleshooting page) open in it, web addresses in the browser.
class TManualWindow : public QDialog {
  Q_OBJECT
 public:
  TManualWindow(const QString& title, const QString& page, QWidget* parent);
  QTextBrowser* Browser() const { return Browser_; }

 private:
  QTextBrowser* Browser_ = nullptr;
};

// Shows the manual window (one per parent, raised again when open);
// without the page it says the page is `notFound`.
TManualWindow* ShowManual(QWidget* parent, const QString& title, const QString& notFound);

}  // namespace norvane
