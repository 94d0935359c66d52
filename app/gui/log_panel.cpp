/*
 * Keeps the log panel's HTML: AddLog appends each line to the whole text and, until FlushBuffer
 * runs, to a buffer instead of the view. FlushBuffer then writes the buffer in one setHtml, and
 * later lines are inserted at the end as they come. Clicked links are opened by the desktop, not
 * the panel.
 */
#include "app/gui/log_panel.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QTime>
#include <QUrl>

#include "engine/drive/troubleshooting.h"

namespace norvane {

TLogPanel::TLogPanel(QWidget* parent) : QTextBrowser(parent) {
  // With link opening off, the panel never navigates away from the log itself; every click reaches
  // OnAnchor through anchorClicked.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  Text_ = QString::fromLatin1(kDocumentHead);
  connect(this, &QTextBrowser::anchorClicked, this, &TLogPanel::OnAnchor);
}

void TLogPanel::AddLog(const QString& html, bool noBreak, bool withTime) {
  // Whitespace-only text is dropped, so no empty timed line appears.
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
  // The cursor may have been moved by the user; it goes to the end first, or insertHtml would put
  // the line where they clicked.
  moveCursor(QTextCursor::End);
  insertHtml(line);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogPanel::FlushBuffer() {
  // Only the first call writes the buffer; later calls return at once.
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

QString HelpAddress(const QString& errorText, int topic) {
  // The section of the troubleshooting page about what the error says, or
  // about the job's kind when the text names nothing known.
  const TErrorHelp help = DescribeErrorText(errorText.toStdString());
  return QString::fromStdString(TroubleshootingAddress(help.Advice, topic));
}

}  // namespace norvane
