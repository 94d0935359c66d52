// TFormMasterNVX, the main window: menus, toolbar, command panel (drive,
// speed, volume name), capacity panel, the queue tree, the HTML log panel,
// status bar and tray icon. It owns the queue, the settings, the catalogue
// and the data engine's device object.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/compilation/command_handoff.h"
#include "app/compilation/compilation.h"
#include "app/gui/capacity_display.h"
#include "app/gui/desktop_bus.h"
#include "app/shell/app_folders.h"
#include "app/shell/message_catalogue.h"
#include "app/shell/settings.h"

class QAction;
class QColor;
class QDialog;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTextBrowser;
class QToolBar;

namespace norvane {

class TSCSIDevice;
class TFormBurnInProgress;
struct TJobCompletionResult;
namespace data {
class VAZERidovaDav;
struct TCheckItem;
struct TCheckResult;
struct TSelfTestResult;
}  // namespace data
namespace audio {
class TCueBurner;
}
class TAudioDecoder;
class TConversionRun;
struct TConvertResult;
class TQueueModel;
class TQueueView;
class TLogPanel;

// The answer to the question whether to save a changed compilation before
// the program closes.
enum class TSaveChangesAnswer { scSave, scDiscard, scCancel };

// What a test or the program decides about the world the window runs in.
struct TMainWindowOptions {
  TAppFolders Folders;
  // Confirmation and message boxes; empty: the real dialogs.
  std::function<TConfirmationAnswer(const QString& caption, const QString& text, bool initialCheck)> Confirm;
  std::function<void(const QString& text)> ShowMessage;
  // Look for drives at the first show (tests without drives turn it off).
  bool UseDrives = true;
  // Ask the language at a first start (tests turn it off).
  bool AskLanguageAtFirstStart = true;
  // Asks the system to power off; empty: systemd-logind over D-Bus.
  std::function<bool()> PowerOff;
  // Lines describing the queue and the commands run, for the hand-off test.
  QString TraceFile;
  // The ISO image's file name (title given); empty: the real save dialog.
  std::function<QString(const QString& title)> AskSaveFileName;
  // The ISO image to burn (title given); empty: the real open dialog.
  std::function<QString(const QString& title)> AskOpenFileName;
  // Runs a modal window (the session, burn-mode and first-start language
  // windows); empty: its exec().
  std::function<void(QDialog& window)> RunModal;
  // The buses of the desktop services (automount and sleep inhibitors,
  // launcher progress, notifications); empty: the environment's.
  TDesktopBusAddresses DesktopBus;
  // The project file to save (title given); empty: the real save dialog.
  std::function<QString(const QString& title)> AskProjectFileName;
  // Save, Don't Save or Cancel for a changed compilation at closing; empty:
  // the real question.
  std::function<TSaveChangesAnswer(const QString& caption, const QString& text)> AskSaveChanges;
  // The window's drive object; empty: one on the machine's own drives.
  std::function<std::unique_ptr<TSCSIDevice>()> MakeDevice;
  // The data burner component; empty: one on the machine's own drives.
  std::function<std::unique_ptr<data::VAZERidovaDav>()> MakeDataBurner;
  // The audio engine; empty: one on the machine's own drives.
  std::function<std::unique_ptr<audio::TCueBurner>()> MakeCueBurner;
};

class TFormMasterNVX : public QMainWindow {
  Q_OBJECT
 public:
  explicit TFormMasterNVX(TMainWindowOptions options);
  ~TFormMasterNVX() override;

  // Creation steps after the constructor, then the first show and the
  // program's own command line.
  void Start(const QStringList& arguments);

  // --- catalogue and log ---------------------------------------------------
  QString Text(int section, int id) const;
  void AddLog(const QString& html, bool noBreak = false, bool withTime = true);
  void LogMessage(int id);
  // Values are plain text and are escaped; the catalogue text stays HTML.
  void LogMessageParams(int id, const TPlaceholderList& params);
  void AddLogHelpLink(const QString& errorText, int topic);
  TConfirmationAnswer AskConfirmation(const QString& caption, const QString& text, bool initialCheck);
  bool Confirm(TConfirmation which);
  void ShowMessageOnTop(const QString& text);
  void SetLanguage(const QString& name, bool save);
  void ApplyLanguageTexts();
  QString LogHtml() const;

  // --- queue ----------------------------------------------------------------
  TCompilation& Queue() { return Queue_; }
  TQueueModel* Model() const { return Model_; }
  TQueueView* TreeView() const { return TreeViewQueue_; }
  void AddPaths(const QStringList& paths, bool scrollToEnd);
  void RefreshQueueState(bool quiet);
  bool HandleArguments(const QStringList& arguments);
  void NewFolderNamed(const QString& name);  // New Folder with its answer given
  [[nodiscard]] bool SaveProjectFile(const QString& path);
  void LoadProjectFile(const QString& path);
  // Items were added, removed, renamed or moved since the compilation was
  // last started anew, loaded or saved; an empty compilation is never
  // changed (nothing in it could be lost).
  bool CompilationChanged() const;
  QString VolumeName() const;
  void SetVolumeName(const QString& name);
  QAction* Action(const QString& name) const { return Actions_.value(name); }
  const TStoredSettings& Settings() const { return Settings_; }
  // Symbolic links in the queue go on disc as links (Rock Ridge) rather
  // than as what they point to; the feed to the data burner follows it.
  bool LinksAsLinks() const { return Settings_.RockRidge && Settings_.LinksAsLinks; }
  const TCapacityDisplay& Capacity() const { return Capacity_; }
  QString StatusPanel(int i) const;
  // A disc was inserted or removed in the drive with this letter.
  void OnMediaChanged(char letter);
  // Copies the data settings to the data burner component and the drive,
  // then remembers the drive's write speed and disc type.
  void ApplyDataSettings();
  data::VAZERidovaDav& DataBurner() { return *DataBurner_; }
  // The remembered write speed as an "X" factor of the remembered disc type.
  int GetSpeedText() const;
  // A volume template with the locale's names; the data increment unless
  // another is given.
  QString ExpandVolumeTemplate(const QString& text, int increment = -1) const;
  // The tray icon: -1 the application icon, -2 none, else the number drawn.
  void ShowTrayProgress(int number, const QColor& colour);
  // The end of a job that was asked to shut the computer down: the main
  // window hides and a ten-second countdown offers to power off.
  void ShowShutdownOffer();
  bool ClosingForShutdown() const { return ClosingForShutdown_; }
  // A termination request (SIGTERM, SIGINT): closes as Exit does, but a
  // running job is aborted without a question and the window closes once
  // its end has been handled. True when the window closed at once.
  bool CloseOnTermination();

  // --- disc jobs --------------------------------------------------------------
  // The data job: burns the queue, or with buildIso saves it as an ISO image.
  void RunDataJob(bool buildIso);
  // Burns an ISO image file; an empty name asks for one.
  void BurnISOFile(const QString& fileName);
  void ActionEraseDisc();
  // The open progress window, or null.
  TFormBurnInProgress* ProgressWindow() const;
  // A job holds the drive and the data burner component: from its start
  // until its end has been handled, also after its window was closed and
  // while an aborted engine winds down. Commands that would start another
  // job are off meanwhile.
  bool JobActive() const;
  // A second start asked for the program: the running job's window comes
  // to the front while there is one, else the main window.
  void ActivateFromHandOff();

  // --- audio CD job (main_window_audio.cpp) -----------------------------------
  void ActionBurnAudioExecute();
  bool AudioJobRunning() const { return ConversionRunning_ || AudioWriteRunning_; }

  // --- session import and drive report (main_window_sessions.cpp) -------------
  // Opens the session window, or says the disc holds no session.
  void ActionImportSession();
  // The session the next data burn imports; 0 none.
  int PendingImportSession() const { return PendingImportSession_; }
  void SetPendingImportSession(int session) { PendingImportSession_ = session; }
  // The question after a clean verification, and the report on Yes.
  void AskDriveReport();

  // --- disc check (main_window_check.cpp) ---------------------------------------
  // Reads the disc back against the checksum list it carries.
  void ActionCheckDisc();

 signals:
  // The window closed after the end of the job that held its close back.
  void ClosedAfterJob();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  // Icons of the menu and toolbar commands from the desktop's theme.
  void ApplyActionIcons();
  void BuildCentral();
  void FirstShow();
  void SelectDataTransport();
  void FillDriveList();
  bool SelectDrive(int index);
  void ComboBoxDriveNameChange(int index);
  void BuildSpeedList();
  void ResetSpeedList();
  void UpdateCapacityDisplay();
  void UpdateMainCaption(const QString& extra = {});
  // Keyboard (main_window_keys.cpp): shortcuts, the drive refresh command
  // and the menus' mnemonics, marked again whenever a menu text changes.
  void SetUpKeys();
  void ApplyKeysTexts();
  void ApplyMnemonics();
  void ReleaseKeys();
  // The job's percentage in the title while its progress window is open.
  void TrackJobInTitle(TFormBurnInProgress* window);
  void SetStatusText(const QString& text);
  // The settings in the window's controls. Without placeWindow (the
  // settings window applied), what the window itself holds is kept: its
  // place, the volume name box and the queue's columns.
  void ApplySettingsToWindow(bool placeWindow = true);
  void StoreWindowSettings();
  bool SaveAllSettings();
  void Trace(const QString& line) const;
  void TraceQueue() const;
  void BurnPath();
  void SetUpJobEvents();
  // Enables or disables the commands that start a job on the drive, as
  // JobActive says.
  void UpdateJobActions();
  // True (with a log line) when a job holds the drive: the caller starts
  // nothing.
  bool RefuseWhileJob();
  void JobEnded();
  // A job has started on the drive and its end has not been handled: its
  // window is open, or an engine runs or winds down. A command still
  // asking its questions has started nothing yet.
  bool JobUnderWay() const;
  // A job that writes holds its drive for this program alone from before
  // its first command to its end, so that an automounter, another burner
  // or a second copy of us cannot send commands while it writes. False when
  // the drive cannot be held: the reason is in the log and nothing was sent
  // to the drive. A mounted disc is offered to be unmounted first where
  // UDisks2 runs. `audio`: the audio engine writes, not the data burner.
  bool HoldJobDrive(bool audio);
  // Lets the drive go once no job works on it.
  void ReleaseJobDrive();
  // A close was agreed to during a job: stops the job as its window's
  // abort does, unless it is already stopping.
  void AbortJobForClose();
  // Closes the window once the job that held the close back has ended.
  void CloseWhenJobEnded();
  // The data job itself, for the callers that already hold the job start.
  void DataJob(bool buildIso);
  void BurnISO(const QString& fileName);
  void EraseCommand();
  // The erase after its confirmation.
  void StartErase(bool quick);
  // Runs a command that may start a job, unless a job holds the drive.
  void RunJobCommand(const std::function<void()>& command);
  void SelectBurnerDrive();
  bool IsDiscReady();
  bool CheckDiscInserted();
  void LoadTray();
  void EjectTray();
  bool AskYesNo(const QString& text);
  bool ConfirmText(TConfirmation which, const QString& text);
  void ShowProgressWindow(int kind, uint32_t speedGaugeMax);
  void CloseProgressWindow();
  void ShowAndFront();
  void SetDataVolumeID();
  void ApplyCompletion(const TJobCompletionResult& r, int helpTopic);
  void DataBurnerAddFile(const char* path);
  void LogJobException(const std::string& message);
  void DataBurnerWriteDone(bool failed);
  void TimerWriteDoneTimer();
  void DataBurnerVerifyDone(int32_t fileIndex, bool failed);
  void DataBurnerEraseDone(bool failed);
  void BuildCheckDiscAction();
  // Help > Drive Self-Test (main_window_selftest.cpp).
  void BuildSelfTestAction();
  void ApplySelfTestTexts();
  void ActionSelfTest();
  void SelfTestDone(const data::TSelfTestResult& result, const std::string& path, const std::string& error);
  // Add tracks from audio CD (main_window_audio_cd.cpp).
  void BuildAudioCdAction();
  void ApplyAudioCdTexts();
  void ActionAddAudioCdTracks();
  void ApplyCheckDiscTexts();
  void SetUpCheckEvents();
  void CheckDiscCommand();
  void DataBurnerCheckItem(const data::TCheckItem& item);
  void DataBurnerCheckDone(const data::TCheckResult& result);
  void TimerEraseDoneTimer();
  void SelectAudioTransport();
  void SelectAudioDrive();
  void StartConversion();
  void ConversionTick();
  void ConversionStepDone(const TConvertResult& result);
  void StartAudioWrite();
  void AbandonAudioJob();
  void ApplyAudioSettings();
  void CueBurnerWriteDone(const std::string& error);
  void TimerCueWriteDoneTimer();
  // Frames of the pause before every track, from the settings.
  int32_t AudioPregapFrames() const;
  // Logs that the audio runs past the disc and asks whether to overburn;
  // true on Yes (logged too).
  bool AskAudioOverburn(int64_t discBlocks, int64_t freeBlocks);

  // The compilation as it is now counts as saved.
  void MarkCompilationSaved();
  // At closing: asks whether to save a changed compilation as a project.
  // False when the program must stay open (Cancel, or the save did not
  // happen).
  bool AskSaveBeforeClosing();

  // actions
  void ActionNewProject();
  void ActionLoadProject();
  // True when the project was saved.
  bool ActionSaveProject();
  void ActionDeleteSelected();
  void ActionDeleteAll();
  void ActionRename();
  void ActionNewFolder();
  void ActionProperties();
  void ActionPaste();
  void ActionAddFilesDirs();
  void ActionDiscInfo();
  void ActionSettings();
  void ActionLanguage();
  void ActionShowLog(bool show);
  void ActionEject();
  void ActionLoad();

  TMainWindowOptions Options_;
  TMessageCatalogue Catalogue_;
  TSettingsTable SettingsTable_;
  TStoredSettings Settings_;
  bool IsFirstStart_ = false;
  bool ClosingForShutdown_ = false;
  bool Scanning_ = false;  // an adding operation is walking folders
  class QTimer* TimerRefreshStatus_ = nullptr;
  void RefreshStatusTick();
  bool FirstShowPending_ = true;
  int PendingImportSession_ = 0;
  TCompilation Queue_;
  TCommandHandler Commands_;
  std::unique_ptr<TSCSIDevice> Device_;
  std::unique_ptr<data::VAZERidovaDav> DataBurner_;
  uint16_t RememberedWriteSpeed_ = 0;
  uint8_t RememberedDiscType_ = 0;
  bool DriveSelected_ = false;
  // Drive nodes the pass-through saw but could not open, each with why and
  // what to do ("node: reason. remedy"); listed, not usable.
  std::vector<std::string> UnusableDrives_;
  bool SelfTestRunning_ = false;
  std::thread SelfTestThread_;
  bool SpeedListBuilt_ = false;
  TCapacityDisplay Capacity_;
  int TitlePercent_ = -1;        // the running job's percentage; -1 none
  QByteArray SavedCompilation_;  // CompilationState() when last new, loaded or saved
  bool MarkingMnemonics_ = false;

  QMap<QString, QAction*> Actions_;
  QMap<int, QMenu*> Menus_;
  TQueueModel* Model_ = nullptr;
  TQueueView* TreeViewQueue_ = nullptr;
  QStackedWidget* QueueStack_ = nullptr;
  QLabel* PanelGettingStarted_ = nullptr;
  TLogPanel* HtmlViewLog_ = nullptr;
  QWidget* PanelLog_ = nullptr;
  QLineEdit* EditCommandVolumeName_ = nullptr;
  QComboBox* ComboBoxDriveName_ = nullptr;
  QComboBox* ComboBoxCommandDriveSpeed_ = nullptr;
  QCheckBox* CheckBoxCommandCloseDisc_ = nullptr;
  QCheckBox* CheckBoxDriveQuickErase_ = nullptr;
  QLabel* LabelCommandVolumeName_ = nullptr;
  QLabel* LabelCommandDriveName_ = nullptr;
  QLabel* LabelCommandDriveSpeed_ = nullptr;
  QLabel* ImageVolumeHelp_ = nullptr;
  std::array<QLabel*, cpPanelCount> CapacityCaptions_{};
  std::array<QLabel*, cpPanelCount> CapacityPercents_{};
  std::array<QWidget*, cpPanelCount> CapacityPanels_{};
  QLabel* TotalSize_ = nullptr;
  QLabel* TotalDuration_ = nullptr;
  QLabel* TotalFiles_ = nullptr;
  QLabel* TotalFolders_ = nullptr;
  std::array<QLabel*, 3> StatusPanels_{};
  QToolBar* ToolBar_ = nullptr;
  QSystemTrayIcon* Tray_ = nullptr;
  QDialog* DiscInfoWindow_ = nullptr;
  class TDeviceWatcher* Watcher_ = nullptr;
  TDesktopBus* DesktopBus_ = nullptr;

  // Disc job state.
  QPointer<TFormBurnInProgress> ProgressWindow_;
  bool IsISOBuild_ = false;
  QString IsoBuildFile_;  // the image the ISO build writes
  bool IsISOBurn_ = false;
  bool WriteFailed_ = false;
  QString LastWriteError_;
  bool EraseFailed_ = false;
  bool EraseQuick_ = true;
  bool UserAborted_ = false;
  // A worker of the data burner component was started and its end has not
  // been handled yet.
  bool EngineJobPending_ = false;
  // Which engine holds the drive for the running job.
  bool DataDriveHeld_ = false;
  bool AudioDriveHeld_ = false;
  // A command that starts a job is asking its questions (modal windows run
  // the event loop): a hand-off or timer meanwhile must not start another.
  int JobStarting_ = 0;
  // The window closes when the running job's end has been handled.
  bool CloseAfterJob_ = false;
  // The close comes from a termination request: nothing is asked.
  bool Terminating_ = false;
  class TQtTranslations* QtTranslations_ = nullptr;  // Qt's own texts in the chosen language
  QPointer<QDialog> LanguageChooser_;  // the first start's language choice, while it is open
  class QTimer* TimerWriteDone_ = nullptr;
  class QTimer* TimerEraseDone_ = nullptr;

  // Audio job state.
  std::unique_ptr<audio::TCueBurner> CueBurner_;
  std::unique_ptr<TAudioDecoder> Decoder_;
  std::unique_ptr<TConversionRun> Conversion_;
  std::string TempWavFolder_;  // the temporary WAVE files' folder for this job
  std::vector<std::string> AudioSources_;
  std::vector<std::string> BurnList_;
  std::vector<std::string> BurnSources_;  // the source of each BurnList_ file
  // The properties the user gave each audio source, taken when the job starts.
  std::vector<std::pair<std::string, TAudioTrackEdits>> AudioEdits_;
  // Per-track CD-Text, ISRC and pause, and the disc's texts and catalogue
  // number, given to the audio engine for the write.
  void ApplyAudioDiscText(int32_t defaultPregap);
  bool ConversionRunning_ = false;
  bool AudioWriteRunning_ = false;
  bool ConversionCancelled_ = false;
  bool AudioAborted_ = false;       // the user stopped the write
  bool CueWriteDoneArmed_ = false;  // the engine reported the end of the write
  bool AudioOverburn_ = false;      // the user chose to write past the disc's capacity
  size_t ShownConversionIndex_ = 0;
  std::string CueWriteError_;
  class QTimer* TimerConversion_ = nullptr;
  class QTimer* TimerCueWriteDone_ = nullptr;
};

}  // namespace norvane
