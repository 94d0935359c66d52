// The HTML log panel: one line per step, "hh:mm:ss - text<br>", collected
// until the window is first shown and written in one piece then. Links to
// "nvxlink://" open the rest of the address in the user's browser.
#pragma once

#include <QString>
#include <QTextBrowser>

namespace norvane {

class TLogPanel : public QTextBrowser {
  Q_OBJECT
 public:
  static constexpr const char* kDocumentHead = "<body topmargin=\"2\" leftmargin=\"2\"><font size=\"2\">";

  explicit TLogPanel(QWidget* parent = nullptr);
  void AddLog(const QString& html, bool noBreak, bool withTime);
  // Writes the lines collected so far; later lines go straight in.
  void FlushBuffer();
  // The whole document text as written (head and lines).
  const QString& DocumentText() const { return Text_; }

 private:
  void OnAnchor(const QUrl& url);
  QString Text_;
  QString Buffer_;
  bool Shown_ = false;
};

// The help address of an error: the local troubleshooting page, at the
// section for what the error text says or else for the job's topic (1
// data, 2 audio, 3 erase, other general).
QString HelpAddress(const QString& errorText, int topic);

}  // namespace norvane
