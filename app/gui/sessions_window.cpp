/*
 * Builds the sessions dialog from catalogue section 23 texts and fills it through the hooks given
 * by its owner. RefreshInfo reads the disc through ReadDisc, writes the four value labels from
 * SessionDiscTexts and lists one row per session, each row carrying its number in a data role.
 * Importing, by the button or by a double-click, reads that number back and passes it to
 * ChooseSession; the double-click also closes the dialog as accepted. A missing reader counts as a
 * disc that is not ready, and a missing message or choice hook is skipped.
 */
#include "app/gui/sessions_window.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/gui/capacity_display.h"

namespace norvane {

namespace {

// The row's session number travels with the row, not in its text, so a
// translated "No import" cannot be mistaken for a number.
constexpr int kSessionRole = Qt::UserRole;

QString MBytes(uint64_t bytes) {
  // Bytes in units of 1048576, with two decimals: 2,048,000 bytes print as "1.95 MByte".
  return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MByte");
}

}  // namespace

QStringList SessionDiscTexts(const TSessionDiscInfo& disc) {
  const QString unknown = QStringLiteral("???");
  if (!disc.Ready || disc.DiscType == 0) return {unknown, unknown, unknown, unknown};
  // Block counts are widened to 64 bits before multiplying by 2048, so large counts cannot
  // overflow; 1000 free blocks give 2,048,000 bytes.
  const uint64_t free = uint64_t{disc.FreeBlocks} * 2048;
  const uint64_t total = uint64_t{disc.TotalBlocks} * 2048;
  // Some drives report more free than total room on a blank disc; a used
  // size below zero would only confuse.
  const uint64_t used = total > free ? total - free : 0;
  return {QString::fromStdString(MediumName(disc.DiscType)), MBytes(free), MBytes(used), MBytes(total)};
}

TFormSessions::TFormSessions(const TMessageCatalogue& catalogue, TSessionsWindowHooks hooks, QWidget* parent)
    : QDialog(parent), Catalogue_(catalogue), Hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("TFormSessions"));
  setWindowTitle(T(0));
  auto* layout = new QVBoxLayout(this);

  auto* form = new QFormLayout;
  // Each value row pairs a catalogue caption with a plain-text label that carries an object name.
  auto value = [this, form](int caption, const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    form->addRow(T(caption), label);
    return label;
  };
  LabelMedium_ = value(5, "LabelMedium");
  LabelDiscFreeSpace_ = value(6, "LabelDiscFreeSpace");
  LabelDiscUsedSpace_ = value(7, "LabelDiscUsedSpace");
  LabelDiscTotalSize_ = value(8, "LabelDiscTotalSize");
  layout->addLayout(form);

  TreeViewSessions_ = new QTreeWidget(this);
  TreeViewSessions_->setObjectName(QStringLiteral("TreeViewSessions"));
  TreeViewSessions_->setColumnCount(1);
  TreeViewSessions_->setHeaderLabels({T(1)});
  TreeViewSessions_->setRootIsDecorated(false);
  TreeViewSessions_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(TreeViewSessions_);

  auto* buttons = new QHBoxLayout;
  ButtonImportSession_ = new QPushButton(T(3), this);
  ButtonImportSession_->setObjectName(QStringLiteral("ButtonImportSession"));
  ButtonRefreshInfo_ = new QPushButton(T(4), this);
  ButtonRefreshInfo_->setObjectName(QStringLiteral("ButtonRefreshInfo"));
  ButtonClose_ = new QPushButton(T(2), this);
  ButtonClose_->setObjectName(QStringLiteral("ButtonClose"));
  buttons->addWidget(ButtonImportSession_);
  buttons->addWidget(ButtonRefreshInfo_);
  buttons->addStretch();
  buttons->addWidget(ButtonClose_);
  layout->addLayout(buttons);

  connect(ButtonImportSession_, &QPushButton::clicked, this, &TFormSessions::ImportSession);
  connect(ButtonRefreshInfo_, &QPushButton::clicked, this, &TFormSessions::RefreshInfo);
  connect(ButtonClose_, &QPushButton::clicked, this, &QDialog::reject);
  // A double-click imports the row and closes the dialog as accepted; the Import button leaves it
  // open.
  connect(TreeViewSessions_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    if (item == nullptr) return;
    ImportItem(item);
    accept();
  });

  // The first read runs in the constructor, so ReadDisc is called before the dialog is shown.
  RefreshInfo();
}

QString TFormSessions::T(int id) const { return QString::fromStdString(Catalogue_.GetMessageText(23, id)); }

void TFormSessions::RefreshInfo() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The guard's destructor restores the cursor on every return below.
  struct TCursorRestore {
    ~TCursorRestore() { QApplication::restoreOverrideCursor(); }
  } restore;
  // The list is cleared before reading, so a disc that is not ready leaves it empty.
  TreeViewSessions_->clear();
  const TSessionDiscInfo disc = Hooks_.ReadDisc ? Hooks_.ReadDisc() : TSessionDiscInfo{};
  const QStringList texts = SessionDiscTexts(disc);
  LabelMedium_->setText(texts[0]);
  LabelDiscFreeSpace_->setText(texts[1]);
  LabelDiscUsedSpace_->setText(texts[2]);
  LabelDiscTotalSize_->setText(texts[3]);
  // Not ready and unknown medium each show their own message and list no sessions.
  if (!disc.Ready) {
    if (Hooks_.ShowMessage) Hooks_.ShowMessage(T(9));
    return;
  }
  if (disc.DiscType == 0) {
    if (Hooks_.ShowMessage) Hooks_.ShowMessage(T(10));
    return;
  }
  // Sessions are numbered from 1, so a count of 0 lists nothing; the number is stored in
  // kSessionRole as well as shown as text.
  for (uint32_t n = 1; n <= disc.SessionCount; ++n) {
    auto* item = new QTreeWidgetItem(TreeViewSessions_);
    item->setData(0, kSessionRole, n);
    item->setText(0, QString::number(n));
  }
}

void TFormSessions::ImportSession() {
  const QTreeWidgetItem* item = TreeViewSessions_->currentItem();
  // With no current row the user gets a message and no session is chosen.
  if (item == nullptr) {
    if (Hooks_.ShowMessage) Hooks_.ShowMessage(T(13));
    return;
  }
  ImportItem(item);
}

void TFormSessions::ImportItem(const QTreeWidgetItem* item) {
  const uint32_t session = item->data(0, kSessionRole).toUInt();
  if (session == 0) return;  // the "No import" row chooses nothing
  if (Hooks_.ChooseSession) Hooks_.ChooseSession(session);
}

QStringList TFormSessions::ValueTexts() const {
  return {LabelMedium_->text(), LabelDiscFreeSpace_->text(), LabelDiscUsedSpace_->text(),
          LabelDiscTotalSize_->text()};
}

}  // namespace norvane
