// The main window's disc jobs: the data burn and the ISO image build, the
// verification after a burn, and the erase. Each job checks and confirms,
// starts the data burner component and returns; the component's done
// events come back through the event loop and finish the job here.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <cmath>

#include "app/gui/capacity_display.h"
#include "app/gui/desktop_bus.h"
#include "app/gui/feed_burner.h"
#include "app/gui/main_window.h"
#include "app/jobs/job_completion.h"
#include "app/jobs/job_messages.h"
#include "app/jobs/progress_window.h"
#include "audio/convert/conversion_run.h"
#include "engine/audio/cue_burner.h"
#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "engine/drive/scsi_device.h"
#include "platform/text.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

constexpr int kHelpTopicData = 1;
constexpr int kHelpTopicErase = 3;

// The drive could not be held: "The job was not started: <#error>".
constexpr int kMsgDriveNotHeld = 231;
// "The disc in <#drive> is mounted at <#folder>. Unmount it ...?"
constexpr int kMsgAskUnmount = 232;
// "Could not unmount <#folder>: <#error>".
constexpr int kMsgUnmountFailed = 233;

// The mount point named by the drive's explanation of a mounted disc ("the
// disc in /dev/sr0 is mounted at /media/x; unmount it first"); empty for
// any other reason.
QString MountPointIn(const std::string& why) {
  static const std::string prefix = "the disc in ", middle = " is mounted at ", suffix = "; unmount it first";
  if (why.rfind(prefix, 0) != 0 || why.size() < suffix.size() ||
      why.compare(why.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  const size_t at = why.find(middle);
  if (at == std::string::npos) return {};
  const size_t from = at + middle.size();
  return Q(why.substr(from, why.size() - suffix.size() - from));
}

// The job as the desktop shows it: the reason of the sleep lock and the
// title of the notification at its end.
int JobNameId(int kind) {
  switch (kind) {
    case jkBurnISO:
      return 198;
    case jkBuildISO:
      return 199;
    case jkAudio:
      return 200;
    case jkErase:
      return 201;
    case jkVerify:
      return 202;
    default:
      return 197;
  }
}

}  // namespace

void TFormMasterNVX::SetUpJobEvents() {
  // Completion is posted to the window's thread; a closure still queued
  // when the window goes is dropped with it.
  DataBurner_->SetEventPoster([this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  });
  DataBurner_->OnAddFile = [this](void*, const char* path, platform::TFindData&, bool&) {
    DataBurnerAddFile(path);
  };
  DataBurner_->OnWriteDone = [this](void*, uint8_t, bool failed) { DataBurnerWriteDone(failed); };
  DataBurner_->OnVerifyDone = [this](void*, uint8_t, int32_t file, bool failed) {
    DataBurnerVerifyDone(file, failed);
  };
  DataBurner_->OnEraseDone = [this](void*, uint8_t, bool failed) { DataBurnerEraseDone(failed); };
  // A drive may write at another speed than the one chosen (it rounds to
  // what the disc allows): the log then says both.
  auto logSpeed = [this](uint16_t requested, uint16_t applied) {
    if (!WriteSpeedDiffers(requested, applied)) return;
    const double x = SpeedFactor(RememberedDiscType_);
    AddLog(QStringLiteral("Write speed chosen %1 X (%2 KB/s), the drive writes at %3 X (%4 KB/s)")
               .arg(std::lround(requested / x))
               .arg(requested)
               .arg(std::lround(applied / x))
               .arg(applied));
  };
  DataBurner_->OnWriteSpeed = [logSpeed](void*, uint16_t requested, uint16_t applied) {
    logSpeed(requested, applied);
  };
  TimerWriteDone_ = new QTimer(this);
  TimerWriteDone_->setInterval(100);
  connect(TimerWriteDone_, &QTimer::timeout, this, &TFormMasterNVX::TimerWriteDoneTimer);
  TimerEraseDone_ = new QTimer(this);
  TimerEraseDone_->setInterval(100);
  connect(TimerEraseDone_, &QTimer::timeout, this, &TFormMasterNVX::TimerEraseDoneTimer);

  // The audio engine reports from its writer thread; the completion runs
  // here, a little later, from a one-shot timer.
  CueBurner_->EventPoster = [this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  };
  CueBurner_->OnWriteDone = [this](audio::TCueBurner&, const std::string& error) { CueBurnerWriteDone(error); };
  CueBurner_->OnWriteSpeed = [logSpeed](audio::TCueBurner&, uint16_t requested, uint16_t applied) {
    logSpeed(requested, applied);
  };
  TimerCueWriteDone_ = new QTimer(this);
  TimerCueWriteDone_->setInterval(100);
  TimerCueWriteDone_->setSingleShot(true);
  connect(TimerCueWriteDone_, &QTimer::timeout, this, &TFormMasterNVX::TimerCueWriteDoneTimer);
  TimerConversion_ = new QTimer(this);
  TimerConversion_->setInterval(0);
  connect(TimerConversion_, &QTimer::timeout, this, &TFormMasterNVX::ConversionTick);
  SetUpCheckEvents();
}

TFormBurnInProgress* TFormMasterNVX::ProgressWindow() const { return ProgressWindow_.data(); }

// --- one job at a time -------------------------------------------------------------

bool TFormMasterNVX::JobActive() const {
  return !ProgressWindow_.isNull() || EngineJobPending_ || AudioJobRunning() || Queue_.JobRunning ||
         JobStarting_ > 0 || SelfTestRunning_;
}

void TFormMasterNVX::UpdateJobActions() {
  const bool busy = JobActive();
  // Each of these either starts a job on the drive or sends it commands
  // that would spoil a running one (eject, load, a new speed).
  for (const char* name : {"ActionBurn", "ActionSaveISO", "ActionBurnISO", "ActionEraseDisc",
                           "ActionImportSession", "ActionCheckDisc", "ActionEject", "ActionLoad"})
    Actions_.value(QString::fromLatin1(name))->setEnabled(!busy);
  Actions_.value(QStringLiteral("ActionBurnAudio"))
      ->setEnabled(!busy && Queue_.CountQueueFiles() > 0 && Queue_.HasAudio());
  ComboBoxDriveName_->setEnabled(!busy);
  ComboBoxCommandDriveSpeed_->setEnabled(!busy);
}

bool TFormMasterNVX::RefuseWhileJob() {
  if (!JobActive()) return false;
  LogMessage(kMsgJobRunning.Id);
  Trace(QStringLiteral("refused: a job is running"));
  return true;
}

void TFormMasterNVX::RunJobCommand(const std::function<void()>& command) {
  if (RefuseWhileJob()) return;
  ++JobStarting_;
  UpdateJobActions();
  // However the command ends, its start is over.
  struct TEnd {
    TFormMasterNVX* Window;
    ~TEnd() {
      --Window->JobStarting_;
      // A job refused or ended before it got under way gives its drive back.
      if (!Window->JobUnderWay()) Window->ReleaseJobDrive();
      Window->UpdateJobActions();
      // A close agreed to while the command ran stops what it started now
      // that the command no longer uses the job's window.
      if (Window->CloseAfterJob_) {
        Window->AbortJobForClose();
        Window->CloseWhenJobEnded();
      }
    }
  } end{this};
  command();
}

void TFormMasterNVX::JobEnded() {
  UpdateJobActions();
  // The machine may sleep again once nothing works on the disc.
  if (!JobUnderWay()) {
    DesktopBus_->JobEnded();
    ReleaseJobDrive();
  }
  // What the job did to the disc shows at once.
  if (!JobActive()) UpdateCapacityDisplay();
  CloseWhenJobEnded();
}

bool TFormMasterNVX::JobUnderWay() const {
  return !ProgressWindow_.isNull() || EngineJobPending_ || AudioJobRunning();
}

bool TFormMasterNVX::HoldJobDrive(bool audio) {
  // Without a drive the job's own checks say so.
  if (!DriveSelected_) return true;
  std::string why;
  auto hold = [&] {
    const bool held = audio ? CueBurner_->HoldDeviceExclusively(why) : DataBurner_->Device().HoldExclusively(why);
    (audio ? AudioDriveHeld_ : DataDriveHeld_) = held;
    return held;
  };
  if (hold()) return true;
  const QString mountPoint = MountPointIn(why);
  const QString node = Q(DataBurner_->Device().DeviceNode());
  if (!mountPoint.isEmpty() && !node.isEmpty() && DesktopBus_->UnmountAvailable()) {
    const QString question = Q(Catalogue_.GetMessageTextParams(
        11, kMsgAskUnmount, {{"<#drive>", node.toStdString()}, {"<#folder>", mountPoint.toStdString()}}));
    bool yes;
    if (Options_.Confirm) {
      yes = Options_.Confirm(Text(0, 3), question, false).Yes;
    } else {
      // Unmounting is not undone by a slip of the Enter key.
      QMessageBox box(QMessageBox::Question, Text(0, 3), question, QMessageBox::Yes | QMessageBox::No, this);
      box.setDefaultButton(QMessageBox::No);
      box.setEscapeButton(QMessageBox::No);
      yes = box.exec() == QMessageBox::Yes;
    }
    if (yes) {
      QString error;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      const bool unmounted = DesktopBus_->Unmount(node, error);
      QApplication::restoreOverrideCursor();
      if (unmounted) {
        Trace(QStringLiteral("unmounted ") + mountPoint);
        if (hold()) return true;
      } else {
        LogMessageParams(kMsgUnmountFailed, {{"<#folder>", mountPoint.toStdString()}, {"<#error>", error.toStdString()}});
      }
    }
  }
  LogMessageParams(kMsgDriveNotHeld, {{"<#error>", why}});
  Trace(QStringLiteral("refused: ") + Q(why));
  return false;
}

void TFormMasterNVX::ReleaseJobDrive() {
  // A drive reopened for the next command is shared again.
  if (DataDriveHeld_) DataBurner_->Device().CloseDevice();
  if (AudioDriveHeld_) CueBurner_->ReleaseDeviceExclusively();
  DataDriveHeld_ = AudioDriveHeld_ = false;
}

void TFormMasterNVX::AbortJobForClose() {
  // Without its window the job was aborted already and winds down.
  if (ProgressWindow_.isNull()) return;
  // The main window shows the job's end in its log meanwhile, and being
  // shown first it keeps the program from ending with the job's window.
  ShowAndFront();
  ProgressWindow_->AbortAndClose();
}

void TFormMasterNVX::CloseWhenJobEnded() {
  if (!CloseAfterJob_ || JobUnderWay()) return;
  // Closed from the event loop, after the handler that ended the job has
  // finished its work.
  QTimer::singleShot(0, this, [this] {
    if (JobUnderWay()) return;
    close();
  });
}

void TFormMasterNVX::ActivateFromHandOff() {
  if (!ProgressWindow_.isNull()) {
    // The main window stays hidden while a job runs: its window is the
    // one to show.
    ProgressWindow_->showNormal();
    ProgressWindow_->raise();
    ProgressWindow_->activateWindow();
    return;
  }
  showNormal();
  raise();
  activateWindow();
  // A question being asked stays in front of the window it belongs to.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

// --- drive helpers -------------------------------------------------------------

bool TFormMasterNVX::IsDiscReady() {
  if (!DriveSelected_) return false;
  // The first command after a disc change answers with a unit attention.
  (void)DataBurner_->TestUnitReady();
  return DataBurner_->TestUnitReady() && DataBurner_->MaxWriteSpeed() != 0;
}

bool TFormMasterNVX::CheckDiscInserted() {
  if (IsDiscReady()) return true;
  if (DriveSelected_) {
    LoadTray();
    if (IsDiscReady()) return true;
  }
  ShowMessageOnTop(Text(11, 66));
  return false;
}

void TFormMasterNVX::LoadTray() {
  if (!DriveSelected_) return;
  (void)DataBurner_->LoadMedium(false);
  // A closed tray may have brought a disc.
  UpdateCapacityDisplay();
}

void TFormMasterNVX::EjectTray() {
  if (!DriveSelected_) return;
  (void)DataBurner_->FlushCache();
  (void)DataBurner_->EjectMedium(false);
  UpdateCapacityDisplay();
}

bool TFormMasterNVX::AskYesNo(const QString& text) {
  if (Options_.Confirm) return Options_.Confirm(Text(0, 3), text, false).Yes;
  return QMessageBox::question(this, Text(0, 3), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TFormMasterNVX::ConfirmText(TConfirmation which, const QString& text) {
  const int caption = ConfirmationCaptionId(which);
  return ConfirmOperation(Settings_.Confirmations[static_cast<size_t>(which)], [&](bool initial) {
    return AskConfirmation(Text(17, caption), text, initial);
  });
}

void TFormMasterNVX::ShowAndFront() {
  show();
  raise();
  activateWindow();
}

// --- progress window -------------------------------------------------------------

void TFormMasterNVX::ShowProgressWindow(int kind, uint32_t speedGaugeMax) {
  if (ProgressWindow_.isNull()) {
    auto* w = new TFormBurnInProgress(Catalogue_, this);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->DataSnapshot = [this] {
      data::VAZERidovaDav& b = *DataBurner_;
      TDataSnapshot s;
      s.EngineState = b.EngineState();
      s.BlocksWritten = b.BlocksWritten();
      s.ImageBlocks = b.ImageBlocks();
      s.CacheFill = b.CacheFill();
      s.CacheSize = static_cast<uint64_t>(b.CacheSize()) << 20;
      s.DeviceUsedBufferSize = b.DeviceUsedBufferSize();
      s.DeviceBufferSize = b.DeviceBufferSize();
      s.VerifyBlocksDone = b.VerifyBlocksDone();
      s.VerifyBlocksTotal = b.VerifyBlocksTotal();
      s.CurrentWriteSpeed = b.CurrentWriteSpeed();
      s.CurrentReadSpeed = b.CurrentReadSpeed();
      s.DriveProgress = b.DriveProgress();
      const uint32_t index = s.EngineState == psVerifying ? b.ReadFileIndex() : b.WriteFileIndex();
      if (index < b.FileCount()) s.FileDiscName = platform::ToUtf8(b.FileDiscName(index));
      if (const std::string checking = b.CheckingPath(); !checking.empty()) s.FileDiscName = checking;
      // The error text is left to the done event: reading it clears it.
      return s;
    };
    // Without a test's answers the window asks in its own box, which it
    // closes when the job ends before the answer.
    if (Options_.Confirm)
      w->AskYesNo = [this](TMessageId m) { return AskYesNo(Q(Catalogue_.GetMessageText(m))); };
    w->AudioWriteRunning = [this](TAudioSnapshot& s) {
      if (!AudioWriteRunning_) return false;
      const audio::TCueBurner& b = *CueBurner_;
      s.BytesWritten = b.BytesWritten();
      s.TotalBytes = b.TotalBytes();
      s.Track = b.CurrentTrack();
      s.TrackFile = b.CurrentTrackFile();
      s.SoftwareBufferFill = b.SoftwareBufferFill();
      s.DeviceBufferSize = b.DeviceBufferSize();
      s.DeviceFreeBufferSize = b.DeviceFreeBufferSize();
      return true;
    };
    w->ConversionRunning = [this](TGaugeValue& g) {
      if (!ConversionRunning_) return false;
      g.Max = static_cast<int64_t>(AudioSources_.size()) * 100;
      g.Position = Conversion_ ? std::llround(Conversion_->Progress()) : 0;
      return true;
    };
    w->Abort = [this](TAbortTarget target) {
      switch (target) {
        case TAbortTarget::atAudioWrite:
          AudioAborted_ = true;
          CueBurner_->AbortWrite();
          break;
        case TAbortTarget::atConversion:
          // Read at the decoder's next refill; the tick then winds down.
          ConversionCancelled_ = true;
          if (Conversion_) Conversion_->Cancel();
          break;
        case TAbortTarget::atDataEngine:
          UserAborted_ = true;
          DataBurner_->Abort();
          break;
      }
    };
    w->EjectChanged = [this](bool on) { Settings_.EjectAfterBurn = on; };
    w->VerifyChanged = [this](bool on) { Settings_.VerifyAfterBurn = on; };
    connect(w, &TFormBurnInProgress::StatusTextChanged, this, &TFormMasterNVX::SetStatusText);
    connect(w, &TFormBurnInProgress::TrayProgress, this, [this](int percent, uint32_t colour) {
      // The window system's blue-green-red order.
      ShowTrayProgress(percent, QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
    });
    connect(w, &QObject::destroyed, this, [this] {
      // The widget's destructor says so before the guard lets go.
      ProgressWindow_ = nullptr;
      Queue_.JobRunning = false;
      // A window the user closed after a job that never started (or was
      // aborted) must not leave the program without a visible window.
      if (!ClosingForShutdown_ && !isVisible()) ShowAndFront();
      JobEnded();
    });
    ProgressWindow_ = w;
    TrackJobInTitle(w);
  }
  Queue_.JobRunning = true;
  // An image build works on a file only: the machine may sleep meanwhile.
  DesktopBus_->JobStarted(Text(11, JobNameId(kind)), kind != jkBuildISO);
  ProgressWindow_->ShowProgressWindow(static_cast<TJobKind>(kind), speedGaugeMax, RememberedDiscType_,
                                      EraseQuick_);
  hide();
  UpdateJobActions();
}

void TFormMasterNVX::CloseProgressWindow() {
  if (!ProgressWindow_.isNull()) ProgressWindow_->CloseByProgram();
  ShowTrayProgress(-1, QColor());
}

void TFormMasterNVX::SetDataVolumeID() {
  const QString box = EditCommandVolumeName_->text();
  const QString label = box.trimmed().isEmpty() ? ExpandVolumeTemplate(Q(Settings_.DataVolumeTemplate))
                                                  : ExpandVolumeTemplate(box);
  DataBurner_->SetVolumeID(label.toStdString());
}

void TFormMasterNVX::ApplyCompletion(const TJobCompletionResult& r, int helpTopic) {
  // Told before the main window comes to the front: whether the user is
  // watching is decided by what was active when the job ended.
  if (r.Next != TNextStep::nsVerify && !r.Lines.empty())
    DesktopBus_->JobOutcome(Q(r.Lines.front().Text), r.Outcome == TJobOutcome::joDone);
  if (r.CloseProgressWindow) CloseProgressWindow();
  if (r.ShowMainWindow) ShowAndFront();
  for (const TJobLogLine& line : r.Lines) AddLog(Q(line.Text));
  if (r.HelpLinkError) AddLogHelpLink(Q(*r.HelpLinkError), helpTopic);
  if (r.Status) SetStatusText(Q(Catalogue_.GetMessageText(*r.Status)));
  ApplyCounters(Settings_, r.Counters);
  if (r.Eject) EjectTray();
  if (r.Next == TNextStep::nsOfferShutdown) QTimer::singleShot(300, this, [this] { ShowShutdownOffer(); });
  // The disc was written, erased, closed or ejected: the capacity panel
  // shows it now, not after the next change of the queue.
  UpdateCapacityDisplay();
}

// --- data burn and ISO image build ------------------------------------------------

void TFormMasterNVX::DataBurnerAddFile(const char* path) {
  // Folders and imported entries have no source to check.
  if (path == nullptr) return;
  // Opened (and its first byte read) now, so that a file that cannot be
  // read stops the job before the disc is touched, not in the middle of
  // writing it.
  const std::string reason = data::SourceUnreadableReason(path);
  if (!reason.empty()) throw data::TSourceFileError(path, reason);
}

void TFormMasterNVX::LogJobException(const std::string& message) {
  LogMessageParams(42, {{"<#error>", message + " NUMBER : 0"}});
  for (const TJobLogLine& line : ErrorHelpLines(Catalogue_, message)) AddLog(Q(line.Text));
  AddLogHelpLink(Q(message), kHelpTopicData);
  // The job has ended: a progress window left open over an idle engine
  // would offer to abort a burn that never started.
  if (!ProgressWindow_.isNull() && DataBurner_->EngineState() == data::esIdle) {
    CloseProgressWindow();
    ShowAndFront();
    IsISOBuild_ = false;
  }
}

void TFormMasterNVX::RunDataJob(bool buildIso) {
  RunJobCommand([this, buildIso] { DataJob(buildIso); });
}

void TFormMasterNVX::DataJob(bool buildIso) {
  try {
    if (!buildIso && !HoldJobDrive(false)) return;
    ApplyDataSettings();
    IsISOBuild_ = buildIso;
    if (!buildIso && !CheckDiscInserted()) return;
    if (Queue_.Root()->Children.empty()) {
      ShowAndFront();
      LogMessage(5);
      ShowTrayProgress(-1, QColor());
      return;
    }
    const int64_t nodes = Queue_.CountQueueNodes();
    if (!buildIso) {
      const int64_t total = Queue_.GetQueueTotalSize();
      const TPlaceholderList params{{"<#SizeByte>", FormatSize(suBytes, 2, total)},
                                    {"<#SizeKB>", FormatSize(suKB, 2, total)},
                                    {"<#SizeMB>", FormatSize(suMB, 2, total)},
                                    {"<#SizeGB>", FormatSize(suGB, 2, total)},
                                    {"<#SizeAuto>", FormatSize(suAuto, 2, total)},
                                    {"<#filesdirectories>", std::to_string(nodes)}};
      if (!ConfirmText(cfBurnData, Q(Catalogue_.GetMessageTextParams(17, 5, params)))) {
        ShowTrayProgress(-1, QColor());
        return;
      }
      if (!IsDiscReady()) LoadTray();
      if (DataBurner_->DiscFreeBlocks() > 0 && DataBurner_->SessionCount() > 0 && PendingImportSession_ == 0 &&
          !Confirm(cfSessionsFound)) {
        ShowTrayProgress(-1, QColor());
        return;
      }
      if (DataBurner_->FinalizeDisc && !Confirm(cfCloseDisc)) {
        ShowTrayProgress(-1, QColor());
        return;
      }
    }
    QString isoFile;
    if (buildIso) {
      const QString title = Text(1, 6);
      if (Options_.AskSaveFileName) {
        isoFile = Options_.AskSaveFileName(title);
      } else {
        QFileDialog dialog(this, title, QString(), QStringLiteral("ISO Files (*.iso)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("iso"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
          isoFile = dialog.selectedFiles().first();
      }
      if (isoFile.trimmed().isEmpty()) return;
      if (QFile::exists(isoFile)) QFile::remove(isoFile);
      IsoBuildFile_ = isoFile;
    }
    DataBurner_->ClearAll();
    UserAborted_ = false;
    ShowProgressWindow(buildIso ? jkBuildISO : jkBurnData, RememberedWriteSpeed_);
    ProgressWindow_->SetEjectChecked(Settings_.EjectAfterBurn);
    ProgressWindow_->SetVerifyChecked(Settings_.VerifyAfterBurn);
    if (buildIso) LogMessageParams(64, {{"<#file>", isoFile.toStdString()}});
    LogMessageParams(6, {{"<#filesdirectories>", std::to_string(nodes)}});
    Queue_.BeginQueueScan();
    const TFeedCounts counts = FeedQueueToBurner(Queue_, *DataBurner_, ProcessMessages);
    Queue_.FilesAdded = counts.Files;
    Queue_.FoldersAdded = counts.Folders;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TCursorRestore {
      ~TCursorRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    if (DataBurner_->DirCount() == 0 && DataBurner_->FileCount() == 0) {
      LogMessage(5);
      CloseProgressWindow();
      ShowAndFront();
      return;
    }
    SetDataVolumeID();
    LogMessage(7);
    if (buildIso) {
      (void)DataBurner_->Prepare();
    } else {
      if (PendingImportSession_ > 0) {
        (void)DataBurner_->ImportSession(static_cast<uint8_t>(PendingImportSession_), u"\\");
        const data::TFileTree& tree = DataBurner_->Tree();
        for (const std::string& path : tree.ImportLeftOut) LogMessageParams(190, {{"<#file>", path}});
        for (const std::string& failure : tree.ImportFailures) LogMessageParams(191, {{"<#file>", failure}});
        // Burning over what could not be read would hide those files in
        // the new session: only the user's explicit yes goes on.
        if (!tree.ImportFailures.empty() && !AskYesNo(Text(11, 192))) {
          LogMessage(193);
          CloseProgressWindow();
          ShowAndFront();
          return;
        }
      }
      (void)DataBurner_->Prepare();
      const std::optional<TCapacityShortfall> shortfall = CheckCapacity(
          Catalogue_, DataBurner_->ImageBlocks(), DataBurner_->DiscFreeBlocks(), DataBurner_->DiscIsErasable());
      if (shortfall) {
        for (const TJobLogLine& line : shortfall->Lines) AddLog(Q(line.Text));
        if (!AskYesNo(Q(shortfall->Question))) {
          CloseProgressWindow();
          ShowAndFront();
          EjectTray();
          return;
        }
        LogMessage(76);
      }
    }
    // A root MD5SUMS of the compilation's own is kept, and no list is written.
    if (!DataBurner_->Layout().ChecksumNote.empty()) LogMessage(142);
    const uint32_t blocks = DataBurner_->ImageBlocks();
    if (buildIso) {
      ProgressWindow_->ProgressGauge()->setMaximum(static_cast<int>(blocks));
      for (const TJobLogLine& line : IsoBuildStartLines(Catalogue_, blocks)) AddLog(Q(line.Text));
      EngineJobPending_ = true;
      if (!DataBurner_->SaveISOImage(isoFile.toStdString())) {
        // The writer never started, so no done event will come.
        DataBurnerWriteDone(true);
      }
      return;
    }
    ProcessMessages();
    ProgressWindow_->ProgressGauge()->setMaximum(static_cast<int>(blocks));
    for (const TJobLogLine& line :
         DataBurnStartLines(Catalogue_, blocks, ComboBoxDriveName_->currentText().toStdString(),
                            MediumName(RememberedDiscType_), std::to_string(GetSpeedText())))
      AddLog(Q(line.Text));
    EngineJobPending_ = true;
    if (!DataBurner_->BurnDisc()) {
      EngineJobPending_ = false;
      ProcessMessages();
      for (const TJobLogLine& line : StartRefusedLines(Catalogue_, {11, 45}, DataBurner_->ErrorString()))
        AddLog(Q(line.Text));
    }
  } catch (const std::exception& e) {
    LogJobException(e.what());
  } catch (...) {
    LogMessageParams(42, {{"<#error>", "unknown error NUMBER : 0"}});
  }
}

// --- ISO image burn ---------------------------------------------------------------

void TFormMasterNVX::BurnISOFile(const QString& fileName) {
  RunJobCommand([this, &fileName] { BurnISO(fileName); });
}

void TFormMasterNVX::BurnISO(const QString& fileName) {
  try {
    if (!HoldJobDrive(false)) return;
    if (!CheckDiscInserted()) return;
    QString file = fileName;
    if (file.isEmpty()) {
      const QString title = Text(1, 5);
      if (Options_.AskOpenFileName) {
        file = Options_.AskOpenFileName(title);
      } else {
        QFileDialog dialog(this, title, QString(), QStringLiteral("ISO Files (*.iso)"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(QStringLiteral("iso"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
          file = dialog.selectedFiles().first();
      }
      if (file.isEmpty()) return;
    }
    // An image that is gone (moved, or named by a hand-off) or cannot be
    // read is said by name: the command must not end without a word.
    if (const std::string reason = data::SourceUnreadableReason(file.toStdString()); !reason.empty()) {
      const std::string error = data::TSourceFileError(file.toStdString(), reason).what();
      for (const TJobLogLine& line : StartRefusedLines(Catalogue_, {11, 94}, error)) AddLog(Q(line.Text));
      return;
    }
    if (!ConfirmText(cfBurnIsoImage,
                     Q(Catalogue_.GetMessageTextParams(17, 21, {{"<#file>", file.toStdString()}}))))
      return;
    IsISOBurn_ = true;
    UserAborted_ = false;
    ShowProgressWindow(jkBurnISO, RememberedWriteSpeed_);
    ProgressWindow_->SetEjectChecked(Settings_.EjectAfterBurn);
    ProgressWindow_->SetVerifyChecked(Settings_.VerifyAfterBurn);
    LogMessageParams(63, {{"<#file>", file.toStdString()}});
    ProcessMessages();
    if (!IsDiscReady()) LoadTray();
    ProcessMessages();
    SetDataVolumeID();
    ApplyDataSettings();
    EngineJobPending_ = true;
    if (DataBurner_->BurnISOImage(file.toStdString())) {
      ProcessMessages();
      const uint32_t blocks = DataBurner_->ImageBlocks();
      if (!ProgressWindow_.isNull()) ProgressWindow_->ProgressGauge()->setMaximum(static_cast<int>(blocks));
      for (const TJobLogLine& line :
           IsoBurnStartLines(Catalogue_, blocks, ComboBoxDriveName_->currentText().toStdString(),
                             MediumName(RememberedDiscType_), std::to_string(GetSpeedText())))
        AddLog(Q(line.Text));
    } else {
      ProcessMessages();
      // No done event follows a refused start: a later data burn must not
      // be reported as an ISO burn.
      IsISOBurn_ = false;
      EngineJobPending_ = false;
      for (const TJobLogLine& line : StartRefusedLines(Catalogue_, {11, 94}, DataBurner_->ErrorString()))
        AddLog(Q(line.Text));
    }
  } catch (...) {
    IsISOBurn_ = false;
  }
}

void TFormMasterNVX::DataBurnerWriteDone(bool failed) {
  WriteFailed_ = failed;
  // Reading the text clears it either way; only a failure keeps it.
  const std::string error = DataBurner_->ErrorString();
  LastWriteError_ = failed ? Q(error) : QString();
  // An ISO image build reads no disc: the chosen session waits for a burn.
  if (!IsISOBuild_) PendingImportSession_ = 0;
  TimerWriteDone_->start();
}

void TFormMasterNVX::TimerWriteDoneTimer() {
  TimerWriteDone_->stop();
  TAfterJobBoxes boxes;
  if (!ProgressWindow_.isNull()) {
    boxes.Verify = ProgressWindow_->VerifyChecked();
    boxes.Eject = ProgressWindow_->EjectChecked();
    boxes.Shutdown = ProgressWindow_->ShutdownChecked();
  }
  const TJobKind kind = IsISOBurn_ ? jkBurnISO : IsISOBuild_ ? jkBuildISO : jkBurnData;
  TEngineCompletion c;
  c.Failed = WriteFailed_;
  c.ErrorText = LastWriteError_.toStdString();
  c.Aborted = UserAborted_;
  // The progress window logs the abort in its own panel only.
  c.AbortAnnounced = false;
  const TJobCompletionResult r =
      CompleteDataWrite(Catalogue_, kind, c, boxes, Queue_.FilesAdded, Queue_.FoldersAdded);
  // The verification is the same job going on: the drive stays held.
  EngineJobPending_ = r.Next == TNextStep::nsVerify;
  ApplyCompletion(r, kHelpTopicData);
  // A partial image, or one holding a source that changed while it was
  // written, is of no use to anyone: a failed build leaves nothing behind.
  if (WriteFailed_ && IsISOBuild_ && !IsoBuildFile_.isEmpty()) QFile::remove(IsoBuildFile_);
  // A burn that stopped part-way says, right under its failure, what it
  // left on the disc.
  if (WriteFailed_ && !IsISOBuild_) {
    QString left = Q(DataBurner_->DiscOutcomeText());
    if (!left.isEmpty()) {
      left[0] = left[0].toUpper();
      AddLog(QStringLiteral("<font color=\"red\">%1</font>").arg(left.toHtmlEscaped()));
    }
  }
  if (r.Next == TNextStep::nsVerify) {
    UserAborted_ = false;
    ShowProgressWindow(jkVerify, DataBurner_->DeviceReadSpeed());
    if (!DataBurner_->VerifyDisc()) DataBurnerVerifyDone(-1, true);
  }
  IsISOBurn_ = false;
  IsISOBuild_ = false;
  IsoBuildFile_.clear();
  JobEnded();
}

void TFormMasterNVX::DataBurnerVerifyDone(int32_t fileIndex, bool failed) {
  if (fileIndex != -1) {
    const std::optional<TJobLogLine> line =
        VerifyFileLine(Catalogue_, failed, Q(DataBurner_->FileSourcePath(fileIndex)).toHtmlEscaped().toStdString(),
                       Q(platform::ToUtf8(DataBurner_->FileDiscName(fileIndex))).toHtmlEscaped().toStdString());
    if (line) AddLog(Q(line->Text));
    return;
  }
  TAfterJobBoxes boxes;
  if (!ProgressWindow_.isNull()) {
    boxes.Eject = ProgressWindow_->EjectChecked();
    boxes.Shutdown = ProgressWindow_->ShutdownChecked();
  }
  ShowTrayProgress(-1, QColor());
  TEngineCompletion c;
  c.Failed = failed;
  const std::string error = DataBurner_->ErrorString();
  if (failed) c.ErrorText = error;
  c.Aborted = UserAborted_;
  // The progress window logs the abort in its own panel only.
  c.AbortAnnounced = false;
  // A question the user switched off is not asked again.
  const bool askDriveReport = !Settings_.Confirmations[cfSendBurnerInfo].DontAsk;
  const TJobCompletionResult r =
      CompleteVerify(Catalogue_, c, boxes, Queue_.FilesAdded, Queue_.FoldersAdded, askDriveReport);
  EngineJobPending_ = false;
  ApplyCompletion(r, kHelpTopicData);
  JobEnded();
  if (r.Next == TNextStep::nsAskDriveReport) AskDriveReport();
}

// --- erase ------------------------------------------------------------------------

void TFormMasterNVX::ActionEraseDisc() {
  RunJobCommand([this] { EraseCommand(); });
}

void TFormMasterNVX::EraseCommand() {
  try {
    if (!HoldJobDrive(false)) return;
    if (!CheckDiscInserted()) return;
    if (!EraseAllowed(DataBurner_->DiscIsErasable(), DataBurner_->DiscType())) {
      LogMessage(11);
      return;
    }
    const bool quick = CheckBoxDriveQuickErase_->isChecked();
    if (!Confirm(quick ? cfQuickErase : cfNormalErase)) return;
    StartErase(quick);
  } catch (...) {
  }
}

void TFormMasterNVX::StartErase(bool quick) {
  try {
    const uint8_t discType = DataBurner_->DiscType();
    if (!EraseAllowed(DataBurner_->DiscIsErasable(), discType)) {
      LogMessage(11);
      return;
    }
    ProcessMessages();
    EraseQuick_ = quick;
    ApplyDataSettings();
    const std::string medium = MediumName(discType);
    const std::string speed = std::to_string(GetSpeedText());
    UserAborted_ = false;
    // The estimate of the erase window runs at the drive's write speed.
    const uint32_t driveSpeed = RememberedWriteSpeed_;
    EngineJobPending_ = true;
    if (DataBurner_->EraseDisc(quick)) {
      ProcessMessages();
      ShowProgressWindow(jkErase, driveSpeed);
      ProgressWindow_->ProgressGauge()->setMaximum(100);
      ProgressWindow_->SetEjectChecked(Settings_.EjectAfterBurn);
      for (const TJobLogLine& line : EraseStartLines(Catalogue_, quick, medium, speed)) AddLog(Q(line.Text));
    } else {
      EngineJobPending_ = false;
      for (const TJobLogLine& line :
           StartRefusedLines(Catalogue_, EraseUnable(quick), DataBurner_->ErrorString()))
        AddLog(Q(line.Text));
    }
  } catch (...) {
  }
}

void TFormMasterNVX::DataBurnerEraseDone(bool failed) {
  EraseFailed_ = failed;
  TimerEraseDone_->start();
}

void TFormMasterNVX::TimerEraseDoneTimer() {
  TimerEraseDone_->stop();
  TEngineCompletion c;
  c.Failed = EraseFailed_;
  const std::string error = DataBurner_->ErrorString();
  if (EraseFailed_) c.ErrorText = error;
  c.Aborted = UserAborted_;
  // The progress window logs the abort in its own panel only.
  c.AbortAnnounced = false;
  ShowTrayProgress(-1, QColor());
  TAfterJobBoxes boxes;
  if (!ProgressWindow_.isNull()) {
    boxes.Eject = ProgressWindow_->EjectChecked();
    boxes.Shutdown = ProgressWindow_->ShutdownChecked();
  }
  EngineJobPending_ = false;
  ApplyCompletion(CompleteErase(Catalogue_, c, boxes), kHelpTopicErase);
  JobEnded();
}

}  // namespace norvane
