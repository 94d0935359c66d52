#include "app/gui/log_panel.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QTime>
#include <QUrl>

namespace norvane {

TLogPanel::TLogPanel(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  Text_ = QString::fromLatin1(kDocumentHead);
  connect(this, &QTextBrowser::anchorClicked, this, &TLogPanel::OnAnchor);
}

void TLogPanel::AddLog(const QString& html, bool noBreak, bool withTime) {
  if (html.trimmed().isEmpty()) return;
  QString line =
      withTime ? QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" - ") + html
               : html;
  if (!noBreak) line += QStringLiteral("<br>");
  Text_ += line;
  if (!Shown_) {
    Buffer_ += line;
    return;
  }
  moveCursor(QTextCursor::End);
  insertHtml(line);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogPanel::FlushBuffer() {
  if (Shown_) return;
  Shown_ = true;
  setHtml(QString::fromLatin1(kDocumentHead) + Buffer_);
  Buffer_.clear();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogPanel::OnAnchor(const QUrl& url) {
  const QString address = url.toString();
  if (address.startsWith(QStringLiteral("nvxlink://"), Qt::CaseInsensitive))
    QDesktopServices::openUrl(QUrl(address.mid(10)));
  else if (address != QStringLiteral("about:blank"))
    QDesktopServices::openUrl(url);
}

QString HelpSearchAddress(const QString& errorText, int topic) {
  QString encoded;
  for (const char c : errorText.toUtf8()) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '*' || b == '#' || b == '%' || b == '<' || b == '>' || b >= 128)
      encoded += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    else
      encoded += QLatin1Char(c);
  }
  static const char* const kAreas[] = {"general", "data", "audio", "erase"};
  const char* area = topic >= 1 && topic <= 3 ? kAreas[topic] : kAreas[0];
  return QStringLiteral("https://duckduckgo.com/?q=norvane+%1+").arg(QLatin1String(area)) + encoded;
}

}  // namespace norvane
