#include "app/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/compilation/project_file.h"
#include "app/gui/about_help.h"
#include "app/gui/dialogs.h"
#include "app/gui/log_panel.h"
#include "app/gui/qt_translations.h"
#include "app/gui/queue_model.h"
#include "app/gui/queue_view.h"
#include "app/gui/temp_files.h"
#include "app/gui/theme_icons.h"
#include "app/jobs/progress_window.h"
#include "app/shell/system_language.h"
#include "app/shell/user_keys.h"
#include "audio/convert/audio_decoder.h"
#include "audio/convert/conversion_run.h"
#include "engine/audio/cue_burner.h"
#include "engine/data/data_burner.h"
#include "engine/drive/scsi_device.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Actions with their caption id (hint at id + 1 unless given) in section 2.
struct TActionText {
  const char* Name;
  int Caption;
  int Hint;  // -1: none
};
constexpr TActionText kActionTexts[] = {
    {"ActionShowDrop", 0, 1},       {"ActionRename", 2, 3},          {"ActionNewFolder", 4, 5},
    {"ActionDeleteSelected", 6, 7}, {"ActionDeleteAll", 8, 9},       {"ActionCollapseAll", 10, 11},
    {"ActionProperties", 12, 13},   {"ActionBurn", 14, 15},          {"ActionSettings", 20, 21},
    {"ActionAbout", 22, 23},        {"ActionHelp", 24, 25},          {"ActionDiscInfo", 28, 29},
    {"ActionSelectAll", 30, 31},    {"ActionExitNVX", 32, 33},       {"ActionAddFilesDirs", 34, 35},
    {"ActionEraseDisc", 36, 37},    {"ActionEject", 38, 39},         {"ActionLoad", 40, 41},
    {"ActionBurnAudio", 42, 43},    {"ActionRestore", 46, 47},       {"ActionMinimize", 48, 49},
    {"ActionShowLog", 50, 51},      {"ActionHideLog", 52, 53},       {"ActionLanguage", 54, 55},
    {"ActionExpandAll", 56, 57},    {"ActionImportSession", 58, 59}, {"ActionBurnISO", 66, 67},
    {"ActionSaveISO", 68, 69},      {"ActionNewProject", 70, 71},    {"ActionCutomizeToolBarEasy", 82, -1},
    {"ActionPrint", 83, 84},        {"ActionPaste", 85, 86},         {"ActionLoadProject", 89, 90},
    {"ActionSaveProject", 91, 92},
};

// Icons of the commands by the freedesktop.org icon names, the first the
// theme has; the style's picture where it has none of them.
struct TActionIcon {
  const char* Name;
  std::initializer_list<const char*> ThemeNames;
  QStyle::StandardPixmap Fallback;
};
const TActionIcon kActionIcons[] = {
    {"ActionNewProject", {"document-new"}, QStyle::SP_FileIcon},
    {"ActionLoadProject", {"document-open"}, QStyle::SP_DialogOpenButton},
    {"ActionSaveProject", {"document-save"}, QStyle::SP_DialogSaveButton},
    {"ActionPrint", {"document-print"}, QStyle::SP_FileDialogContentsView},
    {"ActionExitNVX", {"application-exit"}, QStyle::SP_DialogCloseButton},
    {"ActionAddFilesDirs", {"list-add", "document-open"}, QStyle::SP_FileDialogStart},
    {"ActionAddAudioCdTracks", {"media-optical-audio", "media-optical-cd-audio"}, QStyle::SP_DriveCDIcon},
    {"ActionPaste", {"edit-paste"}, QStyle::SP_FileIcon},
    {"ActionDeleteSelected", {"edit-delete"}, QStyle::SP_TrashIcon},
    {"ActionDeleteAll", {"edit-clear-all", "edit-clear"}, QStyle::SP_DialogResetButton},
    {"ActionRename", {"edit-rename", "accessories-text-editor"}, QStyle::SP_FileDialogDetailedView},
    {"ActionNewFolder", {"folder-new"}, QStyle::SP_FileDialogNewFolder},
    {"ActionSelectAll", {"edit-select-all"}, QStyle::SP_FileDialogListView},
    {"ActionProperties", {"document-properties"}, QStyle::SP_FileDialogInfoView},
    {"ActionBurn", {"media-optical-burn", "media-record"}, QStyle::SP_DriveDVDIcon},
    {"ActionSaveISO", {"document-save-as"}, QStyle::SP_DialogSaveButton},
    {"ActionBurnAudio", {"media-optical-audio", "media-optical-cd-audio"}, QStyle::SP_DriveCDIcon},
    {"ActionBurnISO", {"media-optical-data", "media-optical"}, QStyle::SP_DriveDVDIcon},
    {"ActionImportSession", {"document-import", "document-open-recent"}, QStyle::SP_ArrowDown},
    {"ActionEraseDisc", {"edit-clear", "edit-delete"}, QStyle::SP_DialogDiscardButton},
    {"ActionCheckDisc", {"system-search", "edit-find"}, QStyle::SP_FileDialogContentsView},
    {"ActionDiscInfo", {"dialog-information"}, QStyle::SP_MessageBoxInformation},
    {"ActionRefreshDrive", {"view-refresh"}, QStyle::SP_BrowserReload},
    {"ActionEject", {"media-eject"}, QStyle::SP_ArrowUp},
    {"ActionLoad", {"media-optical"}, QStyle::SP_DriveCDIcon},
    {"ActionLanguage", {"preferences-desktop-locale"}, QStyle::SP_ComputerIcon},
    {"ActionSettings", {"preferences-system", "document-properties"}, QStyle::SP_ComputerIcon},
    {"ActionHelp", {"help-contents", "help-browser"}, QStyle::SP_DialogHelpButton},
    {"ActionAbout", {"help-about"}, QStyle::SP_MessageBoxInformation},
};

QIcon ActionIcon(const TActionIcon& entry) {
  for (const char* name : entry.ThemeNames) {
    const QIcon icon = ThemeIcon(QString::fromLatin1(name));
    if (!icon.isNull()) return icon;
  }
  return QApplication::style()->standardIcon(entry.Fallback);
}

// Commands this build does not have yet stay off.
const char* const kJobActions[] = {"ActionPrint", "ActionShowDrop", "ActionCutomizeToolBarEasy"};

// systemd-logind's PowerOff, not interactive: the user already agreed.
bool PowerOffThroughLogind() {
  QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                         QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
  if (!manager.isValid()) return false;
  const QDBusMessage reply = manager.call(QStringLiteral("PowerOff"), false);
  return reply.type() != QDBusMessage::ErrorMessage;
}

// The window's first size where the screen has room for it.
constexpr int kFirstWidth = 1024;
constexpr int kFirstHeight = 720;

// A rectangle of the wanted size that fits the screen's available area,
// centred on it. The title bar and frame are not part of a widget's
// geometry, and before the first show their size is unknown: a tenth of
// the area is left for them when the size must shrink. Never below the
// window's smallest size; a window larger than the area starts at its
// top left corner, so that its title bar can be reached.
QRect FitToScreen(QSize wanted, const QRect& available, QSize smallest) {
  const int width = std::max(std::min(wanted.width(), available.width() * 9 / 10), smallest.width());
  const int height = std::max(std::min(wanted.height(), available.height() * 9 / 10), smallest.height());
  QRect r(0, 0, std::max(width, 1), std::max(height, 1));
  r.moveLeft(available.left() + std::max(0, (available.width() - r.width()) / 2));
  r.moveTop(available.top() + std::max(0, (available.height() - r.height()) / 2));
  return r;
}

double DurationOf(const std::string& path) {
  if (!TAudioDecoder::IsAudioExtension(path)) return -1.0;
  return TAudioDecoder::GetAudioDuration(path);
}

}  // namespace

TFormMasterNVX::TFormMasterNVX(TMainWindowOptions options)
    : Options_(std::move(options)),
      Catalogue_(Options_.Folders.LanguagesFolder),
      Commands_({}, TListFilePolicy::ForProcess()),
      Device_(Options_.MakeDevice ? Options_.MakeDevice() : std::make_unique<TSCSIDevice>()),
      DataBurner_(Options_.MakeDataBurner ? Options_.MakeDataBurner() : std::make_unique<data::VAZERidovaDav>()),
      CueBurner_(Options_.MakeCueBurner ? Options_.MakeCueBurner() : std::make_unique<audio::TCueBurner>()),
      Decoder_(std::make_unique<TAudioDecoder>()) {
  setObjectName(QStringLiteral("TFormMasterNVX"));
  setWindowIcon(ProgramIcon());
  TCompilationServices services;
  services.AudioDuration = DurationOf;
  services.LogMessage = [this](int id, const TPlaceholderList& params) { LogMessageParams(id, params); };
  services.ProcessMessages = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  services.FolderTypeName = [] {
    return QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment().toStdString();
  };
  services.TypeName = [](const std::string& path, bool) {
    return QMimeDatabase().mimeTypeForFile(Q(path)).comment().toStdString();
  };
  services.UdfBridgeOn = [this] { return Settings_.UdfBridge; };
  Queue_.Services() = services;

  TCommandActions actions;
  actions.AddPaths = [this](const std::vector<std::string>& paths, bool scroll) {
    QStringList list;
    for (const auto& p : paths) list << Q(p);
    AddPaths(list, scroll);
  };
  actions.LoadProject = [this](const std::string& path) { LoadProjectFile(Q(path)); };
  actions.RemoveTopLevel = [this](const std::string& text) { return Queue_.RemoveQueueChild(text); };
  actions.RefreshQueueState = [this] { RefreshQueueState(false); };
  // A job asks questions in modal windows; it starts once the hand-off
  // has been answered, so that the second instance is not kept waiting.
  actions.Burn = [this] { QTimer::singleShot(0, this, [this] { BurnPath(); }); };
  actions.BurnIso = [this](const std::string& path) {
    Trace(QStringLiteral("burn-iso ") + Q(path));
    QTimer::singleShot(0, this, [this, file = Q(path)] { BurnISOFile(file); });
  };
  actions.RestoreAndFront = [this] {
    showNormal();
    raise();
    activateWindow();
  };
  actions.DeleteAll = [this] { ActionDeleteAll(); };
  actions.EraseDisc = [this] {
    Trace(QStringLiteral("erase"));
    QTimer::singleShot(0, this, [this] { ActionEraseDisc(); });
  };
  actions.DiscInfo = [this] { ActionDiscInfo(); };
  actions.ShowDropWindow = [this] { Trace(QStringLiteral("drop-window")); };
  actions.Refused = [this](const std::string& text) {
    LogMessageParams(kMsgCommandRefused.Id, {{"<#command>", text}});
    Trace(QStringLiteral("refused ") + Q(text));
  };
  actions.PathNotFound = [this](const std::string& path) {
    LogMessageParams(kMsgPathNotFound.Id, {{"<#file>", path}});
    Trace(QStringLiteral("not found ") + Q(path));
  };
  actions.NotAListFile = [this](const std::string& path) {
    LogMessageParams(kMsgNotAListFile.Id, {{"<#file>", path}});
    Trace(QStringLiteral("not a list ") + Q(path));
  };
  actions.BusyCursor = [](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  Commands_ = TCommandHandler(actions, TListFilePolicy::ForProcess());

  TimerRefreshStatus_ = new QTimer(this);
  TimerRefreshStatus_->setInterval(250);
  connect(TimerRefreshStatus_, &QTimer::timeout, this, &TFormMasterNVX::RefreshStatusTick);
  QtTranslations_ = new TQtTranslations(this);
  HtmlViewLog_ = new TLogPanel(this);
  HtmlViewLog_->setObjectName(QStringLiteral("HtmlViewLog"));
  BuildActions();
  BuildMenus();
  SetUpKeys();
  ApplyActionIcons();
  BuildCentral();
  ApplyLanguageTexts();
  SetUpJobEvents();
  DesktopBus_ = new TDesktopBus(Options_.DesktopBus, this);
  DesktopBus_->OnAutomountInhibited = [this] { LogMessage(65); };
  DesktopBus_->OnAutomountFailed = [this](const QString& error) {
    LogMessageParams(204, {{"<#error>", error.toStdString()}});
  };
}

TFormMasterNVX::~TFormMasterNVX() {
  Queue_.SetObserver(nullptr);
  ReleaseKeys();
  // The self-test's drive object is its own; it only has to end first.
  if (SelfTestThread_.joinable()) SelfTestThread_.join();
  // A job still running when the window goes reports to nobody.
  DataBurner_->SetEventPoster([](std::function<void()>) {});
  // The audio writer thread must not outlive the window it reports to.
  CueBurner_->EventPoster = [](std::function<void()>) {};
  if (CueBurner_->Writing()) {
    CueBurner_->AbortWrite();
    CueBurner_->WaitForWrite();
  }
  // Its progress window goes first, while this window's members exist.
  if (!ProgressWindow_.isNull()) {
    ProgressWindow_->disconnect(this);
    delete ProgressWindow_.data();
  }
}

QString TFormMasterNVX::Text(int section, int id) const { return Q(Catalogue_.GetMessageText(section, id)); }

void TFormMasterNVX::BuildActions() {
  for (const auto& t : kActionTexts) {
    auto* action = new QAction(this);
    action->setObjectName(QString::fromLatin1(t.Name));
    Actions_.insert(action->objectName(), action);
  }
  auto on = [this](const char* name, auto slot) {
    connect(Actions_.value(QString::fromLatin1(name)), &QAction::triggered, this, slot);
  };
  on("ActionNewProject", [this] { ActionNewProject(); });
  on("ActionLoadProject", [this] { ActionLoadProject(); });
  on("ActionSaveProject", [this] { ActionSaveProject(); });
  on("ActionExitNVX", [this] { close(); });
  on("ActionAddFilesDirs", [this] { ActionAddFilesDirs(); });
  on("ActionPaste", [this] { ActionPaste(); });
  on("ActionDeleteSelected", [this] { ActionDeleteSelected(); });
  on("ActionDeleteAll", [this] { ActionDeleteAll(); });
  on("ActionRename", [this] { ActionRename(); });
  on("ActionNewFolder", [this] { ActionNewFolder(); });
  on("ActionSelectAll", [this] {
    TreeViewQueue_->expandAll();
    TreeViewQueue_->selectAll();
    RefreshQueueState(true);
  });
  on("ActionCollapseAll", [this] { TreeViewQueue_->collapseAll(); });
  on("ActionExpandAll", [this] { TreeViewQueue_->expandAll(); });
  on("ActionProperties", [this] { ActionProperties(); });
  on("ActionDiscInfo", [this] { ActionDiscInfo(); });
  on("ActionEject", [this] { ActionEject(); });
  on("ActionBurn", [this] { BurnPath(); });
  on("ActionSaveISO", [this] { RunDataJob(true); });
  on("ActionBurnISO", [this] { BurnISOFile(QString()); });
  on("ActionEraseDisc", [this] { ActionEraseDisc(); });
  on("ActionBurnAudio", [this] { RunJobCommand([this] { ActionBurnAudioExecute(); }); });
  on("ActionImportSession", [this] { RunJobCommand([this] { ActionImportSession(); }); });
  on("ActionLoad", [this] { ActionLoad(); });
  on("ActionLanguage", [this] { ActionLanguage(); });
  on("ActionSettings", [this] { ActionSettings(); });
  on("ActionAbout", [this] { ShowAbout(this, Catalogue_, Options_.RunModal); });
  on("ActionHelp", [this] { ShowManual(this, Text(2, 24).remove(QLatin1Char('&')), Text(17, 59)); });
  on("ActionShowLog", [this] { ActionShowLog(true); });
  on("ActionHideLog", [this] { ActionShowLog(false); });
  on("ActionMinimize", [this] { showMinimized(); });
  on("ActionRestore", [this] {
    showNormal();
    raise();
    activateWindow();
  });
  // Paste is offered while the clipboard holds files.
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    Actions_.value(QStringLiteral("ActionPaste"))->setEnabled(clip != nullptr && clip->hasUrls());
  });
  Actions_.value(QStringLiteral("ActionDeleteSelected"))->setShortcut(QKeySequence::Delete);
  Actions_.value(QStringLiteral("ActionDeleteSelected"))->setShortcutContext(Qt::WidgetShortcut);
  Actions_.value(QStringLiteral("ActionPaste"))->setShortcut(QKeySequence::Paste);
  Actions_.value(QStringLiteral("ActionRename"))->setShortcut(QKeySequence(Qt::Key_F2));
  for (const char* name : kJobActions) Actions_.value(QString::fromLatin1(name))->setEnabled(false);
  BuildCheckDiscAction();
  BuildAudioCdAction();
  BuildSelfTestAction();
}

void TFormMasterNVX::BuildMenus() {
  auto add = [this](int id, std::initializer_list<const char*> names) {
    QMenu* menu = menuBar()->addMenu(QString());
    Menus_.insert(id, menu);
    for (const char* name : names) {
      if (name == nullptr)
        menu->addSeparator();
      else
        menu->addAction(Actions_.value(QString::fromLatin1(name)));
    }
    return menu;
  };
  // Section 8: File, Edit, Burner, Help, Tools, View; shown in menu order.
  add(0, {"ActionNewProject", "ActionLoadProject", "ActionSaveProject", nullptr, "ActionPrint",
          "ActionShowDrop", nullptr, "ActionExitNVX"});
  add(1, {"ActionAddFilesDirs", "ActionAddAudioCdTracks", "ActionPaste", nullptr, "ActionDeleteSelected", "ActionDeleteAll",
          "ActionRename", "ActionNewFolder", "ActionSelectAll", "ActionProperties"});
  add(2, {"ActionBurn", "ActionSaveISO", "ActionBurnAudio", "ActionBurnISO", nullptr, "ActionImportSession",
          "ActionEraseDisc", "ActionCheckDisc", nullptr, "ActionDiscInfo", "ActionEject", "ActionLoad"});
  add(4, {"ActionLanguage", "ActionSettings"});
  add(5, {"ActionShowLog", "ActionHideLog", "ActionCutomizeToolBarEasy"});
  QMenu* help = add(3, {"ActionHelp", "ActionSelfTest", "ActionAbout"});
  auto* version = help->addAction(QString());
  version->setObjectName(QStringLiteral("MenuVersion"));
  version->setEnabled(false);

  ToolBar_ = addToolBar(QStringLiteral("ToolBar"));
  ToolBar_->setObjectName(QStringLiteral("ToolBar"));
  ToolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar_->setMovable(false);
  for (const char* name :
       {"ActionAddFilesDirs", "ActionNewFolder", "ActionDeleteSelected", "ActionBurn", "ActionBurnAudio",
        "ActionEraseDisc", "ActionCheckDisc", "ActionDiscInfo", "ActionSettings"})
    ToolBar_->addAction(Actions_.value(QString::fromLatin1(name)));
}

void TFormMasterNVX::ApplyActionIcons() {
  for (const TActionIcon& entry : kActionIcons)
    if (QAction* a = Actions_.value(QString::fromLatin1(entry.Name))) a->setIcon(ActionIcon(entry));
}

void TFormMasterNVX::BuildCentral() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);

  // Command panel: drive, speed, volume name, Close Disc, Quick Erase.
  auto* command = new QGridLayout;
  LabelCommandDriveName_ = new QLabel(central);
  ComboBoxDriveName_ = new QComboBox(central);
  ComboBoxDriveName_->setObjectName(QStringLiteral("ComboBoxDriveName"));
  // Narrow enough for a 1366-pixel screen at twice the scale; the list
  // opens as wide as the drives' names.
  ComboBoxDriveName_->setMinimumWidth(220);
  LabelCommandDriveSpeed_ = new QLabel(central);
  class TSpeedCombo : public QComboBox {
   public:
    using QComboBox::QComboBox;
    std::function<void()> BeforePopup;
    void showPopup() override {
      if (BeforePopup) BeforePopup();
      QComboBox::showPopup();
    }
  };
  auto* speed = new TSpeedCombo(central);
  speed->BeforePopup = [this] { BuildSpeedList(); };
  ComboBoxCommandDriveSpeed_ = speed;
  ComboBoxCommandDriveSpeed_->setObjectName(QStringLiteral("ComboBoxCommandDriveSpeed"));
  ComboBoxCommandDriveSpeed_->setMinimumWidth(120);
  LabelCommandVolumeName_ = new QLabel(central);
  EditCommandVolumeName_ = new QLineEdit(central);
  EditCommandVolumeName_->setObjectName(QStringLiteral("EditCommandVolumeName"));
  ImageVolumeHelp_ = new QLabel(QStringLiteral("<a href=\"help\">(?)</a>"), central);
  connect(ImageVolumeHelp_, &QLabel::linkActivated, this, [this] { ActionSettings(); });
  CheckBoxCommandCloseDisc_ = new QCheckBox(central);
  CheckBoxCommandCloseDisc_->setObjectName(QStringLiteral("CheckBoxCommandCloseDisc"));
  CheckBoxDriveQuickErase_ = new QCheckBox(central);
  CheckBoxDriveQuickErase_->setObjectName(QStringLiteral("CheckBoxDriveQuickErase"));
  command->addWidget(LabelCommandDriveName_, 0, 0);
  command->addWidget(ComboBoxDriveName_, 0, 1);
  command->addWidget(LabelCommandDriveSpeed_, 0, 2);
  command->addWidget(ComboBoxCommandDriveSpeed_, 0, 3);
  command->addWidget(CheckBoxDriveQuickErase_, 0, 4);
  command->addWidget(LabelCommandVolumeName_, 1, 0);
  command->addWidget(EditCommandVolumeName_, 1, 1);
  command->addWidget(ImageVolumeHelp_, 1, 2);
  command->addWidget(CheckBoxCommandCloseDisc_, 1, 3);
  command->setColumnStretch(5, 1);
  layout->addLayout(command);
  connect(ComboBoxDriveName_, &QComboBox::activated, this, &TFormMasterNVX::ComboBoxDriveNameChange);
  connect(ComboBoxCommandDriveSpeed_, &QComboBox::activated, this, [this](int index) {
    const QString text = ComboBoxCommandDriveSpeed_->itemText(index);
    bool ok = false;
    const int x = text.section(QStringLiteral(" X"), 0, 0).trimmed().toInt(&ok);
    Settings_.WriteSpeed = index == 0 || !ok ? 0 : x;
  });

  // Capacity panel: seven disc panels and the totals.
  auto* capacity = new QHBoxLayout;
  capacity->setSpacing(3);
  for (int i = 0; i < cpPanelCount; ++i) {
    auto* panel = new QWidget(central);
    panel->setAutoFillBackground(true);
    panel->setMinimumWidth(64);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(3, 2, 3, 2);
    v->setSpacing(0);
    CapacityCaptions_[static_cast<size_t>(i)] = new QLabel(panel);
    CapacityPercents_[static_cast<size_t>(i)] = new QLabel(panel);
    CapacityCaptions_[static_cast<size_t>(i)]->setAlignment(Qt::AlignCenter);
    CapacityPercents_[static_cast<size_t>(i)]->setAlignment(Qt::AlignCenter);
    v->addWidget(CapacityCaptions_[static_cast<size_t>(i)]);
    v->addWidget(CapacityPercents_[static_cast<size_t>(i)]);
    CapacityPanels_[static_cast<size_t>(i)] = panel;
    capacity->addWidget(panel);
  }
  auto* totals = new QGridLayout;
  TotalSize_ = new QLabel(central);
  TotalDuration_ = new QLabel(central);
  TotalFiles_ = new QLabel(central);
  TotalFolders_ = new QLabel(central);
  totals->addWidget(TotalSize_, 0, 0);
  totals->addWidget(TotalDuration_, 1, 0);
  totals->addWidget(TotalFiles_, 0, 1);
  totals->addWidget(TotalFolders_, 1, 1);
  capacity->addLayout(totals);
  capacity->addStretch();
  layout->addLayout(capacity);

  // Queue (behind the getting-started panel until the first item) and log.
  auto* splitter = new QSplitter(Qt::Vertical, central);
  QueueStack_ = new QStackedWidget(splitter);
  PanelGettingStarted_ = new QLabel(QueueStack_);
  PanelGettingStarted_->setObjectName(QStringLiteral("PanelGettingStarted"));
  PanelGettingStarted_->setAlignment(Qt::AlignCenter);
  PanelGettingStarted_->setWordWrap(true);
  TreeViewQueue_ = new TQueueView(QueueStack_);
  Model_ = new TQueueModel(Queue_, Catalogue_, this);
  TreeViewQueue_->SetQueueModel(Model_);
  TreeViewQueue_->header()->resizeSection(0, 260);
  TreeViewQueue_->header()->resizeSection(1, 300);
  TreeViewQueue_->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (const char* name :
       {"ActionBurn", "ActionBurnAudio", "ActionEraseDisc", "ActionPaste", "ActionAddFilesDirs",
        "ActionDeleteSelected", "ActionDeleteAll", "ActionRename", "ActionNewFolder", "ActionSelectAll",
        "ActionCollapseAll", "ActionExpandAll", "ActionProperties"})
    TreeViewQueue_->addAction(Actions_.value(QString::fromLatin1(name)));
  Model_->ShowMessage = [this](const QString& text) { ShowMessageOnTop(text); };
  Model_->ExternalDrop = [this](QStringList paths) {
    if (paths.size() > 1) paths.append(paths.takeFirst());  // the shell's first path goes last
    AddPaths(paths, true);
  };
  TreeViewQueue_->DeletePressed = [this] { ActionDeleteSelected(); };
  TreeViewQueue_->ClickedInTree = [this] { RefreshQueueState(true); };
  connect(TreeViewQueue_, &QTreeView::doubleClicked, this, [this] { ActionProperties(); });
  connect(Model_, &QAbstractItemModel::rowsInserted, this,
          [this] { QueueStack_->setCurrentWidget(TreeViewQueue_); });
  QueueStack_->addWidget(PanelGettingStarted_);
  QueueStack_->addWidget(TreeViewQueue_);
  QueueStack_->setCurrentWidget(PanelGettingStarted_);
  PanelLog_ = HtmlViewLog_;
  splitter->addWidget(QueueStack_);
  splitter->addWidget(HtmlViewLog_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  setAcceptDrops(true);

  // The keyboard goes through the command panel as it reads, row by row,
  // then to the compilation and the log.
  LabelCommandDriveName_->setBuddy(ComboBoxDriveName_);
  LabelCommandDriveSpeed_->setBuddy(ComboBoxCommandDriveSpeed_);
  LabelCommandVolumeName_->setBuddy(EditCommandVolumeName_);
  const QList<QWidget*> order{ComboBoxDriveName_,
                              ComboBoxCommandDriveSpeed_,
                              CheckBoxDriveQuickErase_,
                              EditCommandVolumeName_,
                              CheckBoxCommandCloseDisc_,
                              TreeViewQueue_,
                              HtmlViewLog_};
  for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

  for (size_t i = 0; i < StatusPanels_.size(); ++i) {
    StatusPanels_[i] = new QLabel(this);
    statusBar()->addWidget(StatusPanels_[i], i == 2 ? 1 : 0);
  }
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    Tray_ = new QSystemTrayIcon(ProgramIcon(), this);
    auto* menu = new QMenu(this);
    menu->addAction(Actions_.value(QStringLiteral("ActionRestore")));
    menu->addAction(Actions_.value(QStringLiteral("ActionMinimize")));
    menu->addAction(Actions_.value(QStringLiteral("ActionExitNVX")));
    Tray_->setContextMenu(menu);
    connect(Tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick) {
        showNormal();
        raise();
        activateWindow();
      }
    });
    Tray_->show();
  }
}

void TFormMasterNVX::ApplyLanguageTexts() {
  for (const auto& t : kActionTexts) {
    QAction* a = Actions_.value(QString::fromLatin1(t.Name));
    a->setText(Text(2, t.Caption));
    if (t.Hint >= 0) {
      a->setToolTip(Text(2, t.Hint));
      a->setStatusTip(Text(2, t.Hint));
    }
  }
  ApplyCheckDiscTexts();
  ApplyAudioCdTexts();
  ApplySelfTestTexts();
  for (auto it = Menus_.cbegin(); it != Menus_.cend(); ++it) it.value()->setTitle(Text(8, it.key()));
  ApplyKeysTexts();
  if (QMenu* help = Menus_.value(3)) {
    for (QAction* a : help->actions())
      if (a->objectName() == QStringLiteral("MenuVersion"))
        a->setText(Text(0, 3) + QStringLiteral(" V.") + Q(ProgramVersionText()));
  }
  Model_->Retranslate();
  TreeViewQueue_->setToolTip(Text(4, 11));
  LabelCommandVolumeName_->setText(Text(20, 1));
  LabelCommandDriveSpeed_->setText(Text(20, 2));
  CheckBoxCommandCloseDisc_->setText(Text(20, 3));
  LabelCommandDriveName_->setText(Text(3, 31));
  CheckBoxDriveQuickErase_->setText(Text(3, 46));
  ImageVolumeHelp_->setToolTip(Text(20, 6));
  for (int i = 0; i < cpPanelCount; ++i) CapacityCaptions_[static_cast<size_t>(i)]->setText(Text(27, 26 + i));
  PanelGettingStarted_->setText(Text(4, 11));
  if (ComboBoxCommandDriveSpeed_->count() > 0) ComboBoxCommandDriveSpeed_->setItemText(0, Text(20, 5));
  UpdateCapacityDisplay();
  RefreshQueueState(true);
}

// --- catalogue and log -------------------------------------------------------

void TFormMasterNVX::AddLog(const QString& html, bool noBreak, bool withTime) {
  HtmlViewLog_->AddLog(html, noBreak, withTime);
  // While a job runs the main window is hidden: its progress window shows
  // the same lines.
  if (!ProgressWindow_.isNull()) ProgressWindow_->AddLogLine(html, noBreak, withTime);
}

void TFormMasterNVX::LogMessage(int id) { AddLog(Text(11, id)); }

void TFormMasterNVX::LogMessageParams(int id, const TPlaceholderList& params) {
  // Names, paths and error texts are plain text in an HTML log: escaped here
  // so a file named "<b>x</b>" or "a & b" shows as it is.
  TPlaceholderList escaped;
  for (const auto& [token, value] : params.Items())
    escaped.Add(token, Q(value).toHtmlEscaped().toStdString());
  AddLog(Q(Catalogue_.GetMessageTextParams(11, id, escaped)));
}

void TFormMasterNVX::AddLogHelpLink(const QString& errorText, int topic) {
  if (errorText.trimmed().isEmpty()) return;
  AddLog(QStringLiteral("<a href=\"nvxlink://") + HelpAddress(errorText, topic).toHtmlEscaped() +
             QStringLiteral("\"><strong>") + Text(11, 67) + QStringLiteral("</strong></a> ") + Text(11, 68) +
             QStringLiteral("<br>"),
         true, false);
}

QString TFormMasterNVX::LogHtml() const { return HtmlViewLog_->DocumentText(); }

TConfirmationAnswer TFormMasterNVX::AskConfirmation(const QString& caption, const QString& text,
                                                    bool initialCheck) {
  if (Options_.Confirm) return Options_.Confirm(caption, text, initialCheck);
  TFormWarning dialog(Catalogue_, caption, text, initialCheck, this);
  dialog.exec();
  return {dialog.DontAsk(), dialog.Yes()};
}

bool TFormMasterNVX::Confirm(TConfirmation which) {
  const int caption = ConfirmationCaptionId(which);
  return ConfirmOperation(Settings_.Confirmations[static_cast<size_t>(which)], [&](bool initial) {
    return AskConfirmation(Text(17, caption), Text(17, caption + 1), initial);
  });
}

void TFormMasterNVX::ShowMessageOnTop(const QString& text) {
  if (Options_.ShowMessage) {
    Options_.ShowMessage(text);
    return;
  }
  showNormal();
  raise();
  QMessageBox box(QMessageBox::NoIcon, Text(0, 3), text, QMessageBox::Ok, this);
  box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
  box.exec();
}

void TFormMasterNVX::SetLanguage(const QString& name, bool save) {
  TLanguageHooks hooks;
  hooks.SaveSettings = [this] { SaveAllSettings(); };
  hooks.StoreCurrentLanguage = [this](const std::string& path) {
    (void)TUserKeys(Options_.Folders.UserKeysFile()).Write(kCurrentLanguageValue, path);
  };
  // Qt's texts change before the windows are captioned again.
  hooks.ApplyLanguageTexts = [this] {
    QtTranslations_->Apply(Catalogue_.LanguageName());
    ApplyLanguageTexts();
  };
  Catalogue_.SetLanguage(name.toStdString(), save, hooks);
  Settings_.LanguageName = Catalogue_.LanguageName();
}

// --- start-up and closing ------------------------------------------------------

void TFormMasterNVX::Start(const QStringList& arguments) {
  if (QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen())
    setGeometry(FitToScreen(QSize(kFirstWidth, kFirstHeight), s->availableGeometry(), minimumSizeHint()));
  else
    resize(kFirstWidth, kFirstHeight);
  HtmlViewLog_->clear();
  for (const TFolderMove& move : MoveOldProgramFolderFiles(Options_.Folders)) {
    const TMessageId id = move.Kind == TFolderMove::fmSettings    ? kMsgSettingsMoved
                          : move.Kind == TFolderMove::fmLanguages ? kMsgLanguagesMoved
                                                                  : kMsgFolderMoveFailed;
    LogMessageParams(id.Id, {{"<#from>", move.From}, {"<#to>", move.To}, {"<#error>", move.Error}});
  }
  if (Options_.Folders.Portable)
    LogMessageParams(kMsgPortableMode.Id, {{"<#folder>", Options_.Folders.ProgramFolder}});
  Options_.Folders.CreateFolders();
  std::string error;
  const TSettingsLoad load = SettingsTable_.LoadSettingsFile(Options_.Folders.SettingsFile(), error);
  if (load != TSettingsLoad::slLoaded) {
    IsFirstStart_ = true;
    if (load == TSettingsLoad::slDamaged)
      LogMessageParams(kMsgSettingsDamaged.Id,
                       {{"<#file>", Options_.Folders.SettingsFile()}, {"<#error>", error}});
    SettingsTable_ = TSettingsTable();
    std::string ignored;
    (void)SettingsTable_.SaveSettingsFile(Options_.Folders.SettingsFile(), ignored);
  }
  Settings_.Read(SettingsTable_, Options_.Folders.WavFolder);
  ApplySettingsToWindow();
  SetLanguage(Q(Settings_.LanguageName), false);

  // The library transport is looked for unless the built-in one comes first.
  if (!Settings_.InternalTransportFirst && Options_.UseDrives) {
    std::string libraryError;
    if (!LoadAspiLibrary(DefaultAspiLibraryName(), libraryError)) {
      AddLog(Text(11, 71));
      AddLogHelpLink(Text(11, 71), 0);
    }
  }
  CheckBoxCommandCloseDisc_->setChecked(Settings_.CloseDisc);
  // Set before the first-start language choice: choosing saves every
  // setting from the window, and a box still unset would store Quick Erase
  // off, making a new user's first erase a full one.
  CheckBoxDriveQuickErase_->setChecked(Settings_.QuickErase);
  SetStatusText(Text(10, 0));
  if (IsFirstStart_ && Options_.AskLanguageAtFirstStart) {
    QStringList names;
    for (const auto& n : Catalogue_.BuiltinLanguageNames()) names << Q(n);
    TFormSelectLanguage chooser(names, this, Q(LanguageForLocale(MessagesLocaleName())));
    LanguageChooser_ = &chooser;
    if (Options_.RunModal)
      Options_.RunModal(chooser);
    else
      chooser.exec();
    LanguageChooser_ = nullptr;
    if (Terminating_) {
      // Asked to end while choosing: nothing was chosen or shown, and the
      // program ends once its event loop runs.
      Trace(QStringLiteral("terminated at the first start"));
      QTimer::singleShot(0, this, [this] { emit ClosedAfterJob(); });
      return;
    }
    if (Catalogue_.WriteBuiltinCatalogues()) SetLanguage(chooser.Chosen(), true);
  }
  show();
  raise();
  activateWindow();
  DesktopBus_->AutomountInhibit(Settings_.InterceptAutoplay, Text(11, 203));
  HandleArguments(arguments);
  EmptyFolder(Options_.Folders.TempFolder);
  DeleteTempWavs(Settings_.TempWavFolder);
  if (Queue_.Root()->Children.empty()) QueueStack_->setCurrentWidget(PanelGettingStarted_);
  if (!Options_.TraceFile.isEmpty()) {
    const QRect f = frameGeometry();
    const QRect a = screen()->availableGeometry();
    Trace(QStringLiteral("window %1 %2 %3 %4 screen %5 %6 %7 %8")
              .arg(f.left())
              .arg(f.top())
              .arg(f.width())
              .arg(f.height())
              .arg(a.left())
              .arg(a.top())
              .arg(a.width())
              .arg(a.height()));
  }
  Trace(QStringLiteral("ready"));
}

void TFormMasterNVX::ApplySettingsToWindow(bool placeWindow) {
  Model_->ShowFolderSizes = Settings_.ShowFolderSizes;
  CheckBoxDriveQuickErase_->setChecked(Settings_.QuickErase);
  HtmlViewLog_->setVisible(Settings_.ShowLog);
  if (!placeWindow) return;
  std::vector<TScreenRect> monitors;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect g = s->availableGeometry();
    monitors.push_back({g.left(), g.top(), g.width(), g.height()});
  }
  if (!monitors.empty() && Settings_.HasWindowGeometry) {
    const TScreenRect r = PlaceMainWindow(Settings_, monitors);
    QRect placed(r.Left, r.Top, r.Width, r.Height);
    // Stored on a larger screen, or at another scale factor: a window
    // larger than its screen now is fitted to it, else its edges and title
    // bar could not be reached.
    QScreen* on = QGuiApplication::screenAt(placed.center());
    if (on == nullptr) on = QGuiApplication::screenAt(placed.topLeft());
    if (on == nullptr) on = QGuiApplication::primaryScreen();
    const QRect available = on->availableGeometry();
    if (placed.width() > available.width() || placed.height() > available.height())
      placed = FitToScreen(placed.size(), available, minimumSizeHint());
    setGeometry(placed);
  }
  EditCommandVolumeName_->setText(Q(Settings_.VolumeNameBox));
  if (!Settings_.HeaderLayout.empty())
    TreeViewQueue_->header()->restoreState(
        QByteArray::fromBase64(QByteArray::fromStdString(Settings_.HeaderLayout)));
}

void TFormMasterNVX::StoreWindowSettings() {
  const QRect g = geometry();
  Settings_.WindowTop = g.top();
  Settings_.WindowLeft = g.left();
  Settings_.WindowHeight = g.height();
  Settings_.WindowWidth = g.width();
  Settings_.HasWindowGeometry = true;
  Settings_.VolumeNameBox = EditCommandVolumeName_->text().toStdString();
  Settings_.CloseDisc = CheckBoxCommandCloseDisc_->isChecked();
  Settings_.QuickErase = CheckBoxDriveQuickErase_->isChecked();
  Settings_.HeaderLayout = TreeViewQueue_->header()->saveState().toBase64().toStdString();
}

bool TFormMasterNVX::SaveAllSettings() {
  StoreWindowSettings();
  std::string error;
  return SaveSettings(Settings_, SettingsTable_, Options_.Folders.SettingsFile(), ProgramVersionText(),
                      error);
}

bool TFormMasterNVX::CloseOnTermination() {
  // A repeated request changes nothing: the job was told to stop at the
  // first, and closing at once would only make this thread wait for the
  // engine in its destructor (a frozen window) and skip the job's end, the
  // log of what it left on the disc and the removal of the audio files
  // after the write. A drive that never answers is left to SIGKILL.
  Terminating_ = true;
  // Before the window is shown, the first start's language choice is
  // what waits on the user: it is closed, and Start ends the program.
  if (!LanguageChooser_.isNull()) {
    LanguageChooser_->reject();
    return false;
  }
  return close();
}

void TFormMasterNVX::closeEvent(QCloseEvent* event) {
  // A changed compilation is offered for saving once per close request: not
  // again when the close comes back after the job it waited for, nor for a
  // termination request or the power-off countdown, where nobody answers.
  if (!Terminating_ && !ClosingForShutdown_ && !CloseAfterJob_ && !AskSaveBeforeClosing()) {
    event->ignore();
    return;
  }
  if (JobUnderWay()) {
    // The engine reads the queue's files and the temporary WAVE files and
    // writes the disc until it has stopped: the window goes after that.
    event->ignore();
    if (CloseAfterJob_) return;
    // Asked only while the job can still be aborted: one already stopping
    // just closes the window when it has ended.
    if (!Terminating_ && !ProgressWindow_.isNull() && !AskYesNo(Text(17, 30))) return;
    CloseAfterJob_ = true;
    // A command still setting the job up works with its window: the abort
    // waits for the command's end.
    if (JobStarting_ == 0) AbortJobForClose();
    // The question ran the event loop: the job may have ended meanwhile.
    CloseWhenJobEnded();
    return;
  }
  // The desktop mounts discs again as soon as the program is gone.
  DesktopBus_->AutomountInhibit(false);
  // Errors while saving and cleaning are ignored: the program closes anyway.
  SaveAllSettings();
  EmptyFolder(Options_.Folders.TempFolder);
  DeleteTempWavs(Settings_.TempWavFolder);
  // An audio job may have moved its files elsewhere for lack of room; the
  // folders made for them go too when nothing else was put there.
  if (!TempWavFolder_.empty() && TempWavFolder_ != Settings_.TempWavFolder) {
    DeleteTempWavs(TempWavFolder_);
    std::error_code ec;
    std::filesystem::remove(TempWavWorkFolder(TempWavFolder_), ec);
    std::filesystem::remove(TempWavFolder_, ec);
  }
  Trace(QStringLiteral("closed"));
  event->accept();
  if (CloseAfterJob_) emit ClosedAfterJob();
}

void TFormMasterNVX::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  RefreshQueueState(true);
  Actions_.value(QStringLiteral("ActionRestore"))->setEnabled(false);
  Actions_.value(QStringLiteral("ActionMinimize"))->setEnabled(true);
  if (FirstShowPending_) {
    FirstShowPending_ = false;
    FirstShow();
  }
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  Actions_.value(QStringLiteral("ActionPaste"))->setEnabled(clip != nullptr && clip->hasUrls());
}

void TFormMasterNVX::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    const bool minimised = isMinimized();
    Actions_.value(QStringLiteral("ActionRestore"))->setEnabled(minimised);
    Actions_.value(QStringLiteral("ActionMinimize"))->setEnabled(!minimised);
  }
}

void TFormMasterNVX::ShowShutdownOffer() {
  hide();
  auto* offer = new TFormShutDown(
      Catalogue_,
      [this] {
        // A refused power-off still closes the program: the countdown ran out.
        if (Options_.PowerOff)
          (void)Options_.PowerOff();
        else
          (void)PowerOffThroughLogind();
        ClosingForShutdown_ = true;
        close();
      },
      this);
  offer->show();
  offer->raise();
}

void TFormMasterNVX::Trace(const QString& line) const {
  if (Options_.TraceFile.isEmpty()) return;
  QFile file(Options_.TraceFile);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  QTextStream(&file) << line << '\n';
}

void TFormMasterNVX::TraceQueue() const {
  if (Options_.TraceFile.isEmpty()) return;
  QStringList names;
  for (const auto& child : Queue_.Root()->Children) names << Q(child->Item.Name);
  Trace(QStringLiteral("queue ") + names.join(QLatin1Char('|')));
}

QString TFormMasterNVX::StatusPanel(int i) const {
  return i >= 0 && i < 3 ? StatusPanels_[static_cast<size_t>(i)]->text() : QString();
}

void TFormMasterNVX::SetStatusText(const QString& text) {
  StatusPanels_[2]->setText(text);
  if (Tray_) Tray_->setToolTip(text);
}

}  // namespace norvane
