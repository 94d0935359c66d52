/*
 * Builds the program's smaller windows from Qt widgets, taking every caption from the message
 * catalogue by section and id. Modal windows (warning, burn mode, file selection, settings) run
 * their own event loop and hand back a value once closed. The disc information and properties
 * windows are shown non-modally and delete themselves when closed. EditSettings copies the stored
 * settings into widgets and writes them back through a store closure on OK or Apply; when Apply
 * changes the language, it rebuilds its contents so the new texts show.
 */
#include "app/gui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/add_files_window.h"
#include "app/gui/capacity_display.h"
#include "app/gui/desktop_bus.h"
#include "app/gui/queue_model.h"
#include "app/gui/settings_language_page.h"
#include "audio/convert/audio_tags.h"
#include "engine/audio/cd_text.h"

namespace norvane {

namespace {

// Fetches the catalogue's text for a section and id and converts it from std::string.
QString T(const TMessageCatalogue& c, int section, int id) {
  return QString::fromStdString(c.GetMessageText(section, id));
}

}  // namespace

TFormWarning::TFormWarning(const TMessageCatalogue& c, const QString& caption, const QString& text,
                           bool initialCheck, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TFormWarning"));
  setWindowTitle(caption);
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("LabelMessage"));
  label->setWordWrap(true);
  // Plain text, so markup characters in the message appear as they are.
  label->setTextFormat(Qt::PlainText);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  layout->addWidget(label);
  CheckBoxDontDisplay_ = new QCheckBox(T(c, 17, 3), this);
  CheckBoxDontDisplay_->setObjectName(QStringLiteral("CheckBoxDontDisplay"));
  CheckBoxDontDisplay_->setChecked(initialCheck);
  layout->addWidget(CheckBoxDontDisplay_);
  auto* buttons = new QHBoxLayout;
  auto* yes = new QPushButton(T(c, 17, 0), this);
  auto* no = new QPushButton(T(c, 17, 1), this);
  auto* cancel = new QPushButton(T(c, 17, 2), this);
  yes->setObjectName(QStringLiteral("ButtonYes"));
  no->setObjectName(QStringLiteral("ButtonNo"));
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  buttons->addStretch();
  buttons->addWidget(yes);
  buttons->addWidget(no);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // Only Yes sets Yes_. No and Cancel both reject and leave it false, so Yes() and the dialog
  // result cannot tell those two apart.
  connect(yes, &QPushButton::clicked, this, [this] {
    Yes_ = true;
    accept();
  });
  connect(no, &QPushButton::clicked, this, &QDialog::reject);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  yes->setDefault(true);
  // Makes the window at least 380 pixels wide; expandedTo keeps any larger size hint.
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

// Reads the check box, a child of the dialog, so it still works after the dialog has closed, as
// long as the dialog object exists.
bool TFormWarning::DontAsk() const { return CheckBoxDontDisplay_->isChecked(); }

TFormSelectLanguage::TFormSelectLanguage(const QStringList& languages, QWidget* parent,
                                         const QString& preselected)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TFormSelectLanguage"));
  setWindowTitle(QStringLiteral("Select your Language"));
  auto* layout = new QVBoxLayout(this);
  ListBox_ = new QListWidget(this);
  ListBox_->setObjectName(QStringLiteral("ListBox"));
  ListBox_->addItems(languages);
  // Selects the preselected language first, then ENGLISH. If neither is in the list, no item is
  // current and Chosen falls back to ENGLISH.
  for (const QString& name : {preselected, QStringLiteral("ENGLISH")}) {
    const auto found = ListBox_->findItems(name, Qt::MatchExactly);
    if (found.isEmpty()) continue;
    ListBox_->setCurrentItem(found.first());
    break;
  }
  layout->addWidget(ListBox_);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  layout->addWidget(ok);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(ListBox_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

QString TFormSelectLanguage::Chosen() const {
  // Returns "ENGLISH" when no item is current, even if the list does not contain it.
  return ListBox_->currentItem() ? ListBox_->currentItem()->text() : QStringLiteral("ENGLISH");
}

int SelectBurnMode(const TMessageCatalogue& c, QWidget* parent,
                   const std::function<void(QDialog&)>& runModal) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("TFormSelectBurnMode"));
  dialog.setWindowTitle(T(c, 14, 0));
  auto* layout = new QHBoxLayout(&dialog);
  // Stays 0 (cancel) when the window is closed without clicking a button, for example with Esc.
  int result = 0;
  for (int id = 1; id <= 3; ++id) {
    auto* button = new QPushButton(T(c, 14, id), &dialog);
    button->setObjectName(QStringLiteral("ButtonMode%1").arg(id));
    layout->addWidget(button);
    // Capturing the dialog and result by reference works because both live on this stack frame and
    // the buttons are destroyed with the dialog before the function returns.
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &result, id] {
      // Button 1 returns 1 (data), button 2 returns 2 (audio), and button 3 is cancel, so it
      // returns 0.
      result = id == 3 ? 0 : id;
      dialog.accept();
    });
  }
  // The result is read only after runModal returns, so whatever it does with the window must click
  // a button before returning, or the result is 0.
  if (runModal)
    runModal(dialog);
  else
    dialog.exec();
  return result;
}

TFormShutDown::TFormShutDown(const TMessageCatalogue& c, std::function<void()> powerOff, QWidget* parent)
    : QDialog(parent), PowerOff_(std::move(powerOff)) {
  setObjectName(QStringLiteral("TFormShutDown"));
  setWindowTitle(T(c, 13, 0));
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  // Every path below ends in close(), which deletes the window, so a caller should not keep the
  // pointer after that.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(T(c, 13, 1), this));
  LabelSecondsRemaining_ = new QLabel(QString::number(Remaining_), this);
  LabelSecondsRemaining_->setObjectName(QStringLiteral("LabelSecondsRemaining"));
  row->addWidget(LabelSecondsRemaining_);
  row->addWidget(new QLabel(T(c, 13, 2), this));
  layout->addLayout(row);
  auto* now = new QPushButton(T(c, 13, 3), this);
  auto* cancel = new QPushButton(T(c, 13, 4), this);
  now->setObjectName(QStringLiteral("ToolButtonShutDown"));
  cancel->setObjectName(QStringLiteral("ToolButtonCancel"));
  layout->addWidget(now);
  layout->addWidget(cancel);
  TimerShutDown_ = new QTimer(this);
  TimerShutDown_->setInterval(1000);
  connect(TimerShutDown_, &QTimer::timeout, this, &TFormShutDown::Tick);
  connect(now, &QPushButton::clicked, this, [this] {
    // Stopping the timer first keeps a pending Tick from calling PowerOff_ a second time.
    TimerShutDown_->stop();
    if (PowerOff_) PowerOff_();
    close();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    TimerShutDown_->stop();
    // Cancel brings the parent window back into view before closing.
    if (parentWidget()) parentWidget()->show();
    close();
  });
  TimerShutDown_->start();
}

// Remaining_ starts at 10, so with the one-second interval the tenth tick takes it to 0 and powers
// off. Because Tick is public, calling it directly advances the countdown the same way.
void TFormShutDown::Tick() {
  --Remaining_;
  LabelSecondsRemaining_->setText(QString::number(Remaining_));
  if (Remaining_ < 1) {
    TimerShutDown_->stop();
    if (PowerOff_) PowerOff_();
    close();
  }
}

QStringList DiscInfoTexts(const TMessageCatalogue& c, const TDiscInfoValues& v) {
  if (!v.Known || v.DiscType == 0)
    return {QStringLiteral("???"), QStringLiteral("???"), QStringLiteral("???"), QStringLiteral("???"),
            QStringLiteral("???")};
  // Converts 2048-byte blocks to MiB with two decimals: 512 blocks gives "1.00 MByte", and 1000
  // blocks gives 1000*2048/1048576 = 1.953125, shown as "1.95 MByte".
  auto mb = [](uint32_t blocks) {
    return QString::number(static_cast<double>(blocks) * 2048.0 / 1048576.0, 'f', 2) +
           QStringLiteral(" MByte");
  };
  // Clamps to 0 when free exceeds total, so the unsigned subtraction cannot wrap around.
  const uint32_t used = v.TotalBlocks >= v.FreeBlocks ? v.TotalBlocks - v.FreeBlocks : 0;
  // The order is erasable (id 2 if erasable, else id 3), medium name, free, total, used.
  // ShowDiscInfo pairs these with its caption ids by index.
  return {T(c, 7, v.Erasable ? 2 : 3), QString::fromStdString(MediumName(v.DiscType)), mb(v.FreeBlocks),
          mb(v.TotalBlocks), mb(used)};
}

QDialog* ShowDiscInfo(const TMessageCatalogue& c, const TDiscInfoValues& v, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("TFormDiscInfo"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(T(c, 7, 0));
  auto* form = new QFormLayout(dialog);
  const QStringList values = DiscInfoTexts(c, v);
  // Section 7 caption ids in the order of DiscInfoTexts' five values.
  const int captions[] = {1, 4, 5, 6, 7};
  for (int i = 0; i < 5; ++i) form->addRow(T(c, 7, captions[i]), new QLabel(values[i], dialog));
  auto* close = new QPushButton(T(c, 7, 9), dialog);
  form->addRow(close);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  dialog->show();
  if (!v.Known || v.DiscType == 0) QMessageBox::information(dialog, T(c, 7, 0), T(c, 7, 10));
  return dialog;
}

namespace {

void AddAudioTrackFields(const TMessageCatalogue& c, const TQueueItem& item, QFormLayout& form,
                         QDialog& dialog, std::function<void(const TAudioTrackEdits&)> onApply) {
  // A copy, so tag values shown for a track that was never edited do not touch the queue item. Its
  // tags are read from the file each time the window opens.
  TAudioTrackEdits shown = item.Track;
  if (!shown.Edited) {
    const TAudioTags tags = ReadAudioTags(item.SourcePath);
    shown.Title = tags.Title;
    shown.Performer = tags.Artist;
    shown.Songwriter = tags.Composer;
    shown.Isrc = tags.Isrc;
  }
  // Captures by reference; it is only called while this function runs.
  auto field = [&](int id, const std::string& value, const char* name) {
    auto* edit = new QLineEdit(QString::fromStdString(value), &dialog);
    edit->setObjectName(QString::fromLatin1(name));
    form.addRow(T(c, 17, id), edit);
    return edit;
  };
  QLineEdit* title = field(42, shown.Title, "EditTrackTitle");
  QLineEdit* performer = field(43, shown.Performer, "EditTrackPerformer");
  QLineEdit* songwriter = field(44, shown.Songwriter, "EditTrackSongwriter");
  QLineEdit* isrc = field(45, shown.Isrc, "EditTrackIsrc");
  QLineEdit* pause =
      field(46, shown.PauseMs >= 0 ? std::to_string(shown.PauseMs) : std::string(), "EditTrackPause");
  // Pause accepts 0 to 60000 ms. An empty field is allowed and means -1.
  pause->setValidator(new QIntValidator(0, 60000, pause));
  auto* apply = new QPushButton(T(c, 3, 3), &dialog);
  apply->setObjectName(QStringLiteral("ButtonApplyTrack"));
  form.addRow(apply);
  QObject::connect(apply, &QPushButton::clicked, &dialog,
                   [title, performer, songwriter, isrc, pause, onApply = std::move(onApply)] {
                     TAudioTrackEdits e;
                     e.Edited = true;
                     e.Title = title->text().toStdString();
                     e.Performer = performer->text().toStdString();
                     e.Songwriter = songwriter->text().toStdString();
                     std::string code;
                     const std::string typed = isrc->text().trimmed().toStdString();
                     // An ISRC that is not one is not taken: the field says so.
                     if (!typed.empty() && !audio::NormalizeIsrc(typed, code)) {
                       isrc->setStyleSheet(QStringLiteral("background: #ffd0d0"));
                       return;
                     }
                     isrc->setStyleSheet(QString());
                     e.Isrc = code;
                     // An empty pause field gives -1, the same value that shows as an empty field
                     // when the window opens.
                     e.PauseMs = pause->text().isEmpty() ? -1 : pause->text().toInt();
                     onApply(e);
                   });
}

}  // namespace

void ShowProperties(const TMessageCatalogue& c, const TCompilationNode* node, QWidget* parent,
                    std::function<void(const TAudioTrackEdits&)> onApply) {
  // A null node shows nothing.
  if (node == nullptr) return;
  const TQueueItem& item = node->Item;
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("TFormProperties"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QString::fromStdString(item.Name));
  const QIcon icon = QueueItemIcon(item);
  dialog->setWindowIcon(icon);
  auto* form = new QFormLayout(dialog);
  auto* picture = new QLabel(dialog);
  picture->setObjectName(QStringLiteral("ImageItemIcon"));
  picture->setPixmap(icon.pixmap(QSize(32, 32)));
  form->addRow(picture);
  auto add = [&](int id, const QString& value) {
    auto* label = new QLabel(value, dialog);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(T(c, 4, id), label);
    return label;
  };
  add(5, QString::fromStdString(item.Name));
  add(4, QString::fromStdString(item.TypeName));
  // A folder with no source path shows catalogue text 4/3 instead of an empty path.
  const QString path =
      item.IsFolder && item.SourcePath.empty() ? T(c, 4, 3) : QString::fromStdString(item.SourcePath);
  add(0, path)->setToolTip(path);
  add(7, QString::fromStdString(FormatDateTime(item.Modified, ' ')));
  add(8, QString::fromStdString(AttributesText(item.Attributes)));
  int64_t bytes = item.Size;
  // A folder's size is the total from GetFolderTotals(node, true) rather than item.Size, and its
  // file and folder counts are added.
  if (item.IsFolder) {
    const TFolderTotals totals = TCompilation::GetFolderTotals(node, true);
    bytes = totals.Bytes;
    add(9, QString::number(totals.Files));
    add(10, QString::number(totals.Folders));
  }
  QStringList sizes;
  // One text per unit from suBytes through suGB, each with two decimals, joined with " - ".
  for (int unit = suBytes; unit <= suGB; ++unit) sizes << QString::fromStdString(FormatSize(unit, 2, bytes));
  add(6, sizes.join(QStringLiteral(" - ")));
  // Track fields appear only for audio items when the caller passed a callback.
  if (item.IsAudio && onApply) AddAudioTrackFields(c, item, *form, *dialog, std::move(onApply));
  if (!item.IsFolder) {
    auto* run = new QPushButton(T(c, 4, 1), dialog);
    run->setToolTip(T(c, 4, 2));
    // The path is copied into the lambda so the button keeps working independently of the item's
    // lifetime.
    const QString source = QString::fromStdString(item.SourcePath);
    QObject::connect(run, &QPushButton::clicked, dialog,
                     [source] { QDesktopServices::openUrl(QUrl::fromLocalFile(source)); });
    form->addRow(run);
  }
  dialog->show();
}

QStringList SelectFilesDirectories(const TMessageCatalogue& c, TStoredSettings& settings, QWidget* parent) {
  // The window lives on the stack; its chosen paths are read after exec returns, however it was
  // closed.
  TFormSelectFilesDirectories window(c, settings, parent);
  window.exec();
  return window.Chosen();
}

bool EditSettings(const TMessageCatalogue& c, TStoredSettings& s, QWidget* parent,
                  const TSettingsWindowHooks& hooks) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("TFormSettings"));
  dialog.setWindowTitle(T(c, 3, 0));
  auto* layout = new QVBoxLayout(&dialog);
  // The window's contents, made again when Apply changes the language so
  // that its own captions follow.
  QWidget* content = nullptr;
  std::function<void()> store;  // the current contents into the settings
  std::function<void(bool)> apply;
  // Creates a fresh content widget holding all tabs, opens tab `tab`, and reassigns store to read
  // this build's widgets. Apply calls it again after a language change.
  std::function<void(int)> build = [&](int tab) {
    content = new QWidget(&dialog);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    auto* tabs = new QTabWidget(content);
    contentLayout->addWidget(tabs);
    // The page is created without a parent; addTab reparents it into the tab widget.
    auto* languagePage = new TSettingsLanguagePage(c, {hooks.ShowMessage, hooks.AddLog});
    tabs->addTab(languagePage, T(c, 3, 4));
    auto check = [&](QFormLayout* form, int id, bool value) {
      auto* box = new QCheckBox(T(c, 3, id), content);
      box->setChecked(value);
      form->addRow(box);
      return box;
    };
    // Data
    auto* dataPage = new QWidget;
    auto* data = new QFormLayout(dataPage);
    auto* burnProof = check(data, 9, s.DataBurnProof);
    auto* joliet = check(data, 10, s.Joliet);
    auto* iso1999 = check(data, 11, s.Iso9660v1999);
    auto* udf = check(data, 12, s.UdfBridge);
    auto* rockRidge = check(data, 107, s.RockRidge);
    rockRidge->setObjectName(QStringLiteral("CheckBoxRockRidge"));
    // The two Rock Ridge choices sit under it, indented, and only apply with it.
    auto indented = [&](int id, bool value, const char* name) {
      auto* row = new QWidget(content);
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(24, 0, 0, 0);
      auto* box = new QCheckBox(T(c, 3, id), row);
      box->setObjectName(QLatin1String(name));
      box->setChecked(value);
      // Starts enabled only if Rock Ridge is stored as on, then follows the Rock Ridge box's
      // toggling. The box is the receiver, so the connection ends when the box is destroyed.
      box->setEnabled(s.RockRidge);
      QObject::connect(rockRidge, &QCheckBox::toggled, box, &QCheckBox::setEnabled);
      rowLayout->addWidget(box);
      data->addRow(row);
      return box;
    };
    auto* linksAsLinks = indented(108, s.LinksAsLinks, "CheckBoxLinksAsLinks");
    auto* shared = indented(109, s.SharedPermissions, "CheckBoxSharedPermissions");
    auto* checksums = check(data, 110, s.Checksums);
    checksums->setObjectName(QStringLiteral("CheckBoxChecksums"));
    auto* verify = check(data, 14, s.VerifyAfterBurn);
    auto* eject = check(data, 15, s.EjectAfterBurn);
    auto* cache = new QSpinBox(content);
    // A QSpinBox clamps setValue to its range, so a stored value outside 4 to 1024 is shown
    // clamped and saved that way on OK or Apply.
    cache->setRange(4, 1024);
    cache->setValue(s.DataCacheSizeMB);
    cache->setSuffix(QStringLiteral(" ") + T(c, 3, 43));
    data->addRow(T(c, 3, 13), cache);
    auto* volume = new QLineEdit(QString::fromStdString(s.DataVolumeTemplate), content);
    volume->setObjectName(QStringLiteral("EditDataVolumeTemplate"));
    volume->setToolTip(T(c, 3, 51));
    data->addRow(T(c, 3, 50), volume);
    auto* tokens = new QLabel(T(c, 3, 51), content);
    tokens->setWordWrap(true);
    tokens->setTextFormat(Qt::PlainText);
    data->addRow(tokens);
    auto* increment = new QSpinBox(content);
    increment->setRange(0, 1000000);
    increment->setValue(s.DataIncrement);
    data->addRow(T(c, 3, 18), increment);
    tabs->addTab(dataPage, T(c, 3, 5));
    // Audio
    auto* audioPage = new QWidget;
    auto* audio = new QFormLayout(audioPage);
    auto* audioBurnProof = check(audio, 9, s.AudioBurnProof);
    auto* opc = check(audio, 22, s.AudioOPC);
    auto* audioCache = new QSpinBox(content);
    audioCache->setRange(4, 1024);
    audioCache->setValue(s.AudioCacheSizeMB);
    audioCache->setSuffix(QStringLiteral(" ") + T(c, 3, 43));
    audio->addRow(T(c, 3, 13), audioCache);
    auto* method = new QComboBox(content);
    method->addItems({T(c, 3, 24), T(c, 3, 25)});
    // Any stored method other than 1 shows the first entry. Since store writes the index back, a
    // stored 2 becomes 0 after OK.
    method->setCurrentIndex(s.AudioWriteMethod == 1 ? 1 : 0);
    audio->addRow(T(c, 3, 23), method);
    auto* pause = new QSpinBox(content);
    pause->setRange(0, 60000);
    pause->setValue(s.PauseBetweenTracksMs);
    audio->addRow(T(c, 3, 26), pause);
    auto* audioVolume = new QLineEdit(QString::fromStdString(s.AudioVolumeTemplate), content);
    audioVolume->setToolTip(T(c, 3, 89));
    audio->addRow(T(c, 3, 41), audioVolume);
    auto* audioIncrement = new QSpinBox(content);
    audioIncrement->setRange(0, 1000000);
    audioIncrement->setValue(s.AudioIncrement);
    audio->addRow(T(c, 3, 18), audioIncrement);
    auto* songWriter = new QLineEdit(QString::fromStdString(s.CdTextSongWriter), content);
    auto* performer = new QLineEdit(QString::fromStdString(s.CdTextPerformer), content);
    auto* catalog = new QLineEdit(QString::fromStdString(s.CdTextCatalog), content);
    audio->addRow(T(c, 3, 19), songWriter);
    audio->addRow(T(c, 3, 20), performer);
    audio->addRow(T(c, 3, 21), catalog);
    tabs->addTab(audioPage, T(c, 3, 6));
    // General
    auto* generalPage = new QWidget;
    auto* general = new QFormLayout(generalPage);
    auto* folderSizes = check(general, 28, s.ShowFolderSizes);
    auto* autoplay = check(general, 29, s.InterceptAutoplay);
    // May disable the autoplay box, with text 3/120 as its tooltip, when automount cannot be held
    // back. It is given the caller's parent window.
    ExplainAutomountInhibit(autoplay, T(c, 3, 120), parent);
    auto* internalFirst = check(general, 16, s.InternalTransportFirst);
    auto* quickErase = check(general, 46, s.QuickErase);
    auto* wav = new QLineEdit(QString::fromStdString(s.TempWavFolder), content);
    general->addRow(T(c, 3, 27), wav);
    tabs->addTab(generalPage, T(c, 3, 7));
    // Confirmations
    auto* warnPage = new QWidget;
    auto* warn = new QFormLayout(warnPage);
    std::vector<QCheckBox*> asks;
    // One box per confirmation. Checked means "ask", so the stored DontAsk value is inverted here
    // and again in store.
    for (int i = 0; i < cfCount; ++i) {
      auto* box = new QCheckBox(T(c, 17, ConfirmationCaptionId(static_cast<TConfirmation>(i))), content);
      box->setChecked(!s.Confirmations[static_cast<size_t>(i)].DontAsk);
      warn->addRow(box);
      asks.push_back(box);
    }
    tabs->addTab(warnPage, T(c, 3, 8));
    // The title becomes "<settings caption> - <tab caption>". It is connected with content as
    // context, so a discarded build's tabs stop updating it.
    auto showTitle = [&dialog, tabs, &c](int index) {
      dialog.setWindowTitle(T(c, 3, 0) + QStringLiteral(" - ") + tabs->tabText(index));
    };
    QObject::connect(tabs, &QTabWidget::currentChanged, content, showTitle);
    tabs->setCurrentIndex(tab);
    showTitle(tabs->currentIndex());
    auto* buttons = new QDialogButtonBox(content);
    buttons->addButton(T(c, 3, 1), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("ButtonOK"));
    buttons->addButton(T(c, 3, 2), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("ButtonCancel"));
    QPushButton* applyButton = buttons->addButton(T(c, 3, 3), QDialogButtonBox::ApplyRole);
    applyButton->setObjectName(QStringLiteral("ButtonApply"));
    contentLayout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(applyButton, &QPushButton::clicked, &dialog, [&] { apply(true); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The widgets of this build by value; the settings, texts and hooks are the caller's.
    store = [=, &s, &c, &hooks] {
      // Runs first, so apply can compare the catalogue's language before and after store.
      if (hooks.SetLanguage) hooks.SetLanguage(languagePage->SelectedLanguage());
      // The transport order is read once at start.
      const bool transportChanged = s.InternalTransportFirst != internalFirst->isChecked();
      s.DataBurnProof = burnProof->isChecked();
      s.Joliet = joliet->isChecked();
      s.Iso9660v1999 = iso1999->isChecked();
      s.UdfBridge = udf->isChecked();
      s.RockRidge = rockRidge->isChecked();
      s.LinksAsLinks = linksAsLinks->isChecked();
      s.SharedPermissions = shared->isChecked();
      s.Checksums = checksums->isChecked();
      s.VerifyAfterBurn = verify->isChecked();
      s.EjectAfterBurn = eject->isChecked();
      s.DataCacheSizeMB = cache->value();
      s.DataVolumeTemplate = volume->text().toStdString();
      s.DataIncrement = increment->value();
      s.AudioBurnProof = audioBurnProof->isChecked();
      s.AudioOPC = opc->isChecked();
      s.AudioCacheSizeMB = audioCache->value();
      s.AudioWriteMethod = method->currentIndex();
      s.PauseBetweenTracksMs = pause->value();
      s.AudioVolumeTemplate = audioVolume->text().toStdString();
      s.AudioIncrement = audioIncrement->value();
      s.CdTextSongWriter = songWriter->text().toStdString();
      s.CdTextPerformer = performer->text().toStdString();
      s.CdTextCatalog = catalog->text().toStdString();
      s.ShowFolderSizes = folderSizes->isChecked();
      s.InterceptAutoplay = autoplay->isChecked();
      s.InternalTransportFirst = internalFirst->isChecked();
      s.QuickErase = quickErase->isChecked();
      // A blank temporary folder keeps the previous value.
      if (!wav->text().trimmed().isEmpty()) s.TempWavFolder = wav->text().trimmed().toStdString();
      for (int i = 0; i < cfCount; ++i)
        s.Confirmations[static_cast<size_t>(i)].DontAsk = !asks[static_cast<size_t>(i)]->isChecked();
      // Called only after every field has been written, so the program picks up a complete set.
      if (hooks.Applied) hooks.Applied();
      if (transportChanged && hooks.ShowMessage) hooks.ShowMessage(T(c, 3, 106));
    };
  };
  // The window opens on the first tab.
  build(0);
  // OK and Apply store the same way; OK then closes.
  apply = [&](bool stayingOpen) {
    // Taken before store, because SetLanguage inside store may switch the catalogue.
    const std::string languageBefore = c.LanguageName();
    store();
    // OK never rebuilds, since the window is closing; Apply rebuilds only when the language name
    // changed.
    if (!stayingOpen || c.LanguageName() == languageBefore) return;
    // The language changed: the same settings, on the same panel, in it.
    // The old contents hold the button being clicked, so they go later.
    const int tab = content->findChild<QTabWidget*>()->currentIndex();
    // Hiding and unparenting takes the old contents out of the window at once. deleteLater then
    // waits until the running click handler has returned.
    content->hide();
    content->setParent(nullptr);
    content->deleteLater();
    // Adds the new contents to the dialog's layout on the same tab and reassigns store to the new
    // widgets.
    build(tab);
    // The keyboard stays where it was, on Apply.
    content->findChild<QPushButton*>(QStringLiteral("ButtonApply"))->setFocus();
  };
  // accepted is emitted on OK before exec returns, so the settings are stored through
  // apply(false).
  QObject::connect(&dialog, &QDialog::accepted, &dialog, [&] { apply(false); });
  // Cancel returns false, but values stored earlier with Apply remain in the settings.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace norvane
