/*
 * Builds the language page of the settings: a sorted list of the catalogue's language files, the
 * path of the file behind the selected entry, and a button that checks that language's
 * translation. The selection drives the file label through currentRowChanged. The check reports
 * its outcome to the AddLog hook, HTML-escaped, and to the ShowMessage hook as plain text, each
 * hook only when set.
 */
#include "app/gui/settings_language_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/text_codec.h"

namespace norvane {

namespace {

// Written beside the translations at first start; it holds only the title
// texts and is no language to choose.
constexpr const char* kReservedName = "LANGUAGERESERVED";

}  // namespace

TSettingsLanguagePage::TSettingsLanguagePage(const TMessageCatalogue& c, THooks hooks, QWidget* parent)
    : QWidget(parent), Catalogue_(c), Hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("PanelLanguage"));
  auto text = [&c](int id) { return QString::fromStdString(c.GetMessageText(3, id)); };
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(text(34), this));
  ListBoxLanguages_ = new QListWidget(this);
  ListBoxLanguages_->setObjectName(QStringLiteral("ListBoxLanguages"));
  QStringList names;
  for (const std::string& name : c.LanguageFileNames())
    if (name != kReservedName) names << QString::fromStdString(name);
  const QString current = QString::fromStdString(c.LanguageName());
  // The language in use is added when no file of that name was listed, so the list always holds a
  // row to select.
  if (!names.contains(current)) names << current;
  names.sort();
  ListBoxLanguages_->addItems(names);
  // The row is looked up after sorting, since sorting moves the current name.
  ListBoxLanguages_->setCurrentRow(static_cast<int>(names.indexOf(current)));
  layout->addWidget(ListBoxLanguages_);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel(text(103), this));
  LabelLanguageFile_ = new QLabel(this);
  LabelLanguageFile_->setObjectName(QStringLiteral("LabelLanguageFile"));
  LabelLanguageFile_->setTextFormat(Qt::PlainText);
  LabelLanguageFile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fileRow->addWidget(LabelLanguageFile_, 1);
  layout->addLayout(fileRow);
  auto* buttons = new QHBoxLayout;
  ButtonCheckLanguage_ = new QPushButton(text(102), this);
  ButtonCheckLanguage_->setObjectName(QStringLiteral("ButtonCheckLanguage"));
  buttons->addWidget(ButtonCheckLanguage_);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(ButtonCheckLanguage_, &QPushButton::clicked, this, &TSettingsLanguagePage::CheckSelectedLanguage);
  connect(ListBoxLanguages_, &QListWidget::currentRowChanged, this, &TSettingsLanguagePage::ShowLanguageFile);
  // Called once by hand, because setCurrentRow above ran before the signal was connected.
  ShowLanguageFile();
}

QString TSettingsLanguagePage::SelectedLanguage() const {
  const QListWidgetItem* item = ListBoxLanguages_->currentItem();
  // With nothing selected, the language in use is taken.
  return item ? item->text() : QString::fromStdString(Catalogue_.LanguageName());
}

void TSettingsLanguagePage::ShowLanguageFile() {
  const std::string file = Catalogue_.FindLanguageFile(SelectedLanguage().toStdString());
  LabelLanguageFile_->setText(QString::fromStdString(file));
  LabelLanguageFile_->setToolTip(LabelLanguageFile_->text());
}

void TSettingsLanguagePage::CheckSelectedLanguage() {
  std::string error;
  const std::string path = Catalogue_.CheckTranslation(SelectedLanguage().toStdString(), error);
  // An empty path means the check failed; error then holds the reason, put in place of <#error> in
  // the message.
  if (path.empty()) {
    const QString text =
        QString::fromStdString(Catalogue_.GetMessageTextParams(3, 111, {{"<#error>", error}}));
    // The log takes HTML, so the text is escaped there but shown as is in the message box.
    if (Hooks_.AddLog) Hooks_.AddLog(text.toHtmlEscaped());
    if (Hooks_.ShowMessage) Hooks_.ShowMessage(text);
    return;
  }
  // On success both outputs show the saved text followed by the file's path, with a blank line
  // between them in the message box.
  const QString saved = QString::fromStdString(Catalogue_.GetMessageText(3, 104));
  const QString file = QString::fromStdString(path);
  if (Hooks_.AddLog) Hooks_.AddLog((saved + file).toHtmlEscaped());
  if (Hooks_.ShowMessage) Hooks_.ShowMessage(saved + QStringLiteral("\n\n") + file);
}

}  // namespace norvane
