/*
 * A Qt window that shows a running job as a stack of named panels, polls the job on a timer
 * through optional callback hooks, and asks before a user's close aborts the job.
 * ShowProgressWindow, or StartAudioWrite for the audio write, sets up a job and starts the timer.
 * Each timeout takes a snapshot from the first source that reports running, TProgressPoller turns
 * it into a view, and Apply copies the view onto the widgets. ClosedByProgram_, QuestionOpen_ and
 * QuestionCancelled_ are shared by closeEvent, CloseByProgram, AbortAndClose and CancelQuestion.
 * They make sure an abort question still open when the job ends or moves on is dismissed and
 * settled without a second abort.
 */
#include "app/jobs/progress_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A gauge's range and value; a value past the range shows as full rather
// than being refused by the bar.
void SetGauge(QProgressBar* bar, const TGaugeValue& g) {
  // A negative maximum is treated as an empty range.
  const int64_t max = std::max<int64_t>(g.Max, 0);
  // The bar holds ints; large byte counts are scaled down together.
  int64_t scale = 1;
  while (max / scale > INT32_MAX) scale *= 1024;
  // The position is divided by the same scale, so the fraction the bar shows stays the same.
  bar->setRange(0, static_cast<int>(max / scale));
  bar->setValue(static_cast<int>(std::clamp<int64_t>(g.Position, 0, max) / scale));
}

QWidget* Row(QVBoxLayout* stack, const char* name, std::initializer_list<QWidget*> widgets) {
  auto* panel = new QWidget;
  // The object name is what PanelShown looks up later; adding the panel to the layout makes it a
  // child of the window.
  panel->setObjectName(QString::fromLatin1(name));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : widgets) row->addWidget(w);
  stack->addWidget(panel);
  return panel;
}

}  // namespace

TFormBurnInProgress::TFormBurnInProgress(const TMessageCatalogue& cat, QWidget* parent)
    : QWidget(parent, Qt::Window), Cat_(cat), Poller_(cat), Timer_(new QTimer(this)) {
  resize(480, 550);
  auto* stack = new QVBoxLayout(this);
  ProgressLabel_ = new QLabel;
  Gauge_ = new QProgressBar;
  ProgressPanel_ = Row(stack, "progress", {ProgressLabel_, Gauge_});
  DriveBufferLabel_ = new QLabel;
  DriveBuffer_ = new QProgressBar;
  DriveBufferPanel_ = Row(stack, "drivebuffer", {DriveBufferLabel_, DriveBuffer_});
  SoftwareBufferLabel_ = new QLabel;
  SoftwareBuffer_ = new QProgressBar;
  SoftwareBufferPanel_ = Row(stack, "softwarebuffer", {SoftwareBufferLabel_, SoftwareBuffer_});
  SpeedLabel_ = new QLabel;
  SpeedValue_ = new QLabel(QStringLiteral("???"));
  SpeedGauge_ = new QProgressBar;
  SpeedGauge_->setFormat(QStringLiteral("???"));
  SpeedPanel_ = Row(stack, "writespeed", {SpeedLabel_, SpeedValue_, SpeedGauge_});
  ElapsedLabel_ = new QLabel;
  ElapsedValue_ = new QLabel(QStringLiteral("..."));
  RemainingLabel_ = new QLabel;
  RemainingValue_ = new QLabel(QStringLiteral("..."));
  TimePanel_ = Row(stack, "time", {ElapsedLabel_, ElapsedValue_, RemainingLabel_, RemainingValue_});
  MegabytesLabel_ = new QLabel;
  MegabytesValue_ = new QLabel(QStringLiteral("???"));
  MegabytesPanel_ = Row(stack, "megabytes", {MegabytesLabel_, MegabytesValue_});
  TrackLabel_ = new QLabel;
  TrackName_ = new QLabel;
  TrackPanel_ = Row(stack, "currentfile", {TrackLabel_, TrackName_});
  Verify_ = new QCheckBox;
  Row(stack, "verify", {Verify_});
  Eject_ = new QCheckBox;
  Row(stack, "eject", {Eject_});
  Shutdown_ = new QCheckBox;
  Row(stack, "shutdown", {Shutdown_});
  AbortButton_ = new QPushButton;
  Row(stack, "abort", {AbortButton_});
  Log_ = new QTextBrowser;
  // Links leave through the owner, never inside the panel.
  Log_->setOpenLinks(false);
  Log_->setContextMenuPolicy(Qt::NoContextMenu);
  stack->addWidget(Log_, 1);

  // This starting interval matches TProgressView's default, so Apply changes it only for a view
  // that asks for another pace.
  Timer_->setInterval(333);
  connect(Timer_, &QTimer::timeout, this, &TFormBurnInProgress::TimerProgressTimer);
  connect(AbortButton_, &QPushButton::clicked, this, &QWidget::close);
  connect(Log_, &QTextBrowser::anchorClicked, this, &TFormBurnInProgress::LinkClicked);
  // Both hooks are optional; a toggle with no hook set only changes the box.
  connect(Eject_, &QCheckBox::toggled, this, [this](bool on) {
    if (EjectChanged) EjectChanged(on);
  });
  connect(Verify_, &QCheckBox::toggled, this, [this](bool on) {
    if (VerifyChanged) VerifyChanged(on);
  });
}

void TFormBurnInProgress::SetCaptions() {
  auto text = [this](int id) { return Q(Cat_.GetMessageText(12, id)); };
  Shutdown_->setText(text(39));
  Eject_->setText(text(40));
  Verify_->setText(text(4));
  DriveBufferLabel_->setText(text(1));
  SoftwareBufferLabel_->setText(text(2));
  ElapsedLabel_->setText(text(31));
  RemainingLabel_->setText(text(32));
  // The kind-dependent captions read Kind_, so it must be set before this call, as
  // ShowProgressWindow does.
  const TProgressCaptions c = CaptionsFor(Kind_);
  AbortButton_->setText(Q(Cat_.GetMessageText(c.Abort)));
  TrackLabel_->setText(Q(Cat_.GetMessageText(c.TrackLabel)));
  MegabytesLabel_->setText(Q(Cat_.GetMessageText(c.MegabytesLabel)));
  SpeedLabel_->setText(Q(Cat_.GetMessageText(c.SpeedLabel)));
}

void TFormBurnInProgress::ShowProgressWindow(TJobKind kind, uint32_t speedGaugeMax, int discType,
                                             bool quickErase, const QString& isoImageName) {
  // A question about the job that just ended (a burn that goes on to
  // verify) no longer applies.
  CancelQuestion();
  Kind_ = kind;
  IsoImageName_ = isoImageName;
  ClosedByProgram_ = false;
  SetCaptions();
  const TProgressPanels p = PanelsFor(kind);
  // Each box sits alone in the row panel Row made for it, so hiding that parent hides the whole
  // row.
  Eject_->parentWidget()->setVisible(p.Eject);
  Verify_->parentWidget()->setVisible(p.Verify);
  Verify_->setEnabled(p.VerifyEnabled);
  DriveBufferPanel_->setVisible(p.DriveBuffer);
  SoftwareBufferPanel_->setVisible(p.SoftwareBuffer);
  SpeedPanel_->setVisible(p.WriteSpeed);
  MegabytesPanel_->setVisible(p.Megabytes);
  TrackPanel_->setVisible(p.CurrentFile);
  ElapsedValue_->setText(QStringLiteral("..."));
  RemainingValue_->setText(QStringLiteral("..."));
  // The poller is reset before the timer starts, so the first tick already belongs to the new job.
  Poller_.StartJob(kind, speedGaugeMax, discType, quickErase);
  // The speed bar's range follows the new job's drive speed and starts empty.
  SetGauge(SpeedGauge_, {speedGaugeMax, 0});
  Timer_->setInterval(333);
  Timer_->start();
  show();
}

void TFormBurnInProgress::SetProgressLabel(const QString& text) { ProgressLabel_->setText(text); }

void TFormBurnInProgress::SetCurrentName(const QString& name) {
  TrackName_->setText(name);
  TrackName_->setToolTip(name);
}

void TFormBurnInProgress::StartAudioWrite(bool eject) {
  // A question about the conversion no longer applies to the write.
  CancelQuestion();
  // These panels stay hidden during the conversion and are shown only once the write begins.
  MegabytesPanel_->setVisible(true);
  DriveBufferPanel_->setVisible(true);
  SoftwareBufferPanel_->setVisible(true);
  SetCurrentName(QStringLiteral("???"));
  setWindowTitle(Q(Cat_.GetMessageText(12, 18)));
  for (QProgressBar* bar : {Gauge_, DriveBuffer_, SoftwareBuffer_}) SetGauge(bar, {100, 0});
  ElapsedValue_->clear();
  RemainingValue_->clear();
  // A zero speed and medium code: the audio ticks never read them.
  Poller_.StartJob(jkAudio, 0, 0, false);
  Timer_->setInterval(333);
  Timer_->start();
  // This emits toggled, and so calls EjectChanged, only when the value differs from the current
  // one.
  Eject_->setChecked(eject);
}

void TFormBurnInProgress::AddLogLine(const QString& text, bool noBreak, bool withTime) {
  QString line =
      withTime ? QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" - ") + text
               : text;
  // The text is taken as HTML; Apply escapes engine text before passing it here.
  if (!noBreak) line += QStringLiteral("<br>");
  // The whole page is set again so that a line break at the end is kept
  // exactly as written; a job's log is short.
  LogHtml_ += line;
  Log_->setHtml(LogHtml_);
  Log_->moveCursor(QTextCursor::End);
}

QString TFormBurnInProgress::LogText() const { return Log_->toPlainText(); }

void TFormBurnInProgress::CloseByProgram() {
  // The timer is stopped first, so no further tick can produce another view for the finished job.
  Timer_->stop();
  ClosedByProgram_ = true;
  if (QuestionOpen_) {
    // The close that asked is still under way: once its question is shut
    // it sees the job is over and lets the window go.
    CancelQuestion();
    return;
  }
  close();
}

void TFormBurnInProgress::CancelQuestion() {
  if (!QuestionOpen_) return;
  QuestionCancelled_ = true;
  // Ending the box with No returns control to the closeEvent that asked, which sees
  // QuestionCancelled_ and ignores that answer.
  if (!Question_.isNull()) Question_->done(QMessageBox::No);
}

bool TFormBurnInProgress::AskAbort(TMessageId question) {
  // With the hook set, no box is made and Question_ stays null, so CancelQuestion can only set the
  // flag.
  if (AskYesNo) return AskYesNo(question);
  QMessageBox box(QMessageBox::Question, Q(Cat_.GetMessageText(0, 3)), Q(Cat_.GetMessageText(question)),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("AbortQuestion"));
  // Question_ points at the box only while exec runs and is cleared before the box is destroyed,
  // so CancelQuestion never reaches a dead box.
  Question_ = &box;
  const int answer = box.exec();
  Question_ = nullptr;
  return answer == QMessageBox::Yes;
}

bool TFormBurnInProgress::VerifyChecked() const { return Verify_->isChecked(); }
bool TFormBurnInProgress::EjectChecked() const { return Eject_->isChecked(); }
bool TFormBurnInProgress::ShutdownChecked() const { return Shutdown_->isChecked(); }
void TFormBurnInProgress::SetVerifyChecked(bool on) { Verify_->setChecked(on); }
void TFormBurnInProgress::SetEjectChecked(bool on) { Eject_->setChecked(on); }

void TFormBurnInProgress::TimerProgressTimer() {
  TAudioSnapshot audio;
  TGaugeValue conversion;
  // The sources are tried in order: the audio write, then the conversion, then the data engine.
  // Each hook fills its snapshot and returns whether that source is running.
  if (AudioWriteRunning && AudioWriteRunning(audio)) {
    Apply(Poller_.TickAudioWrite(audio));
  } else if (ConversionRunning && ConversionRunning(conversion)) {
    Apply(Poller_.TickConversion(conversion));
  } else if (DataSnapshot) {
    Apply(Poller_.TickData(DataSnapshot(), IsoImageName_.toStdString()));
  }
}

void TFormBurnInProgress::Apply(const TProgressView& v) {
  if (v.Megabytes) MegabytesValue_->setText(Q(*v.Megabytes));
  if (v.CurrentName) TrackName_->setText(Q(*v.CurrentName));
  if (v.CurrentHint) TrackName_->setToolTip(Q(*v.CurrentHint));
  if (v.Gauge) SetGauge(Gauge_, *v.Gauge);
  if (v.DriveBuffer) SetGauge(DriveBuffer_, *v.DriveBuffer);
  if (v.SoftwareBuffer) SetGauge(SoftwareBuffer_, *v.SoftwareBuffer);
  if (v.SpeedGauge) SetGauge(SpeedGauge_, *v.SpeedGauge);
  if (v.ProgressLabel) ProgressLabel_->setText(Q(Cat_.GetMessageText(*v.ProgressLabel)));
  if (v.SpeedValue) SpeedValue_->setText(Q(*v.SpeedValue));
  if (v.SpeedCaption) SpeedGauge_->setFormat(Q(*v.SpeedCaption));
  if (v.Elapsed) ElapsedValue_->setText(Q(*v.Elapsed));
  if (v.Remaining) RemainingValue_->setText(Q(*v.Remaining));
  if (v.StatusText) emit StatusTextChanged(Q(*v.StatusText));
  if (v.Tray) emit TrayProgress(v.Tray->Percent, v.Tray->Colour);
  // Engine and catalogue text is escaped, because AddLogLine treats its text as HTML.
  for (const std::string& line : v.LogLines) AddLogLine(Q(line).toHtmlEscaped());
  // The interval is set only when it differs, for example 500 while erasing and 333 afterwards.
  if (Timer_->interval() != v.IntervalMs) Timer_->setInterval(v.IntervalMs);
  // This comes last, so the final view is fully applied before the window closes.
  if (v.StopAndClose) CloseByProgram();
}

void TFormBurnInProgress::RestorePosition(int top, int left) {
  // When both coordinates are -10000, the window is left where it is.
  if (top == -10000 && left == -10000) return;
  move(left, top);
}

TFormBurnInProgress::TAbortChoice TFormBurnInProgress::CurrentAbort() const {
  TAudioSnapshot audio;
  TGaugeValue conversion;
  // Default: a question and a logged line for the data engine, used when no audio source is
  // running.
  TAbortChoice c{{12, 9}, {11, 39}, TAbortTarget::atDataEngine};
  if (AudioWriteRunning && AudioWriteRunning(audio)) {
    c = {{12, 27}, {11, 55}, TAbortTarget::atAudioWrite};
  } else if (ConversionRunning && ConversionRunning(conversion)) {
    c = {{12, 22}, {11, 41}, TAbortTarget::atConversion};
  } else if (DataSnapshot) {
    // Erasing and verifying change only the texts; the abort still goes to the data engine.
    const uint16_t state = DataSnapshot().EngineState;
    if (state == psErasing) {
      c.Question = {12, 21};
      c.Logged = {11, 40};
    } else if (state == psVerifying) {
      c.Question = {12, 34};
      c.Logged = {11, 85};
    }
  }
  return c;
}

void TFormBurnInProgress::StopJob(const TAbortChoice& choice) {
  AddLogLine(Q(Cat_.GetMessageText(choice.Logged)));
  // The abort hook is optional; without it the job is only logged as stopped.
  if (Abort) Abort(choice.Target);
  Timer_->stop();
}

void TFormBurnInProgress::AbortAndClose() {
  // A window the program already closed has no job left to stop.
  if (ClosedByProgram_) return;
  StopJob(CurrentAbort());
  // From here the window closes without asking.
  ClosedByProgram_ = true;
  if (QuestionOpen_) {
    // The close that asked lets the window go once its question is shut;
    // its late answer stops nothing more.
    CancelQuestion();
    return;
  }
  close();
}

void TFormBurnInProgress::closeEvent(QCloseEvent* event) {
  // The position is saved on every close attempt, including one that the question refuses.
  if (SavePosition) SavePosition(y(), x());
  if (ClosedByProgram_) {
    Timer_->stop();
    event->accept();
    return;
  }
  const TAbortChoice choice = CurrentAbort();
  // The job runs on while the question is open and may end meanwhile;
  // the answer then is moot: a finished job closes its window, a job that
  // went on to its next part keeps it.
  QuestionOpen_ = true;
  QuestionCancelled_ = false;
  // The modal box runs its own event loop, so timer ticks, CloseByProgram and a new
  // ShowProgressWindow can all run before it returns.
  const bool yes = AskAbort(choice.Question);
  QuestionOpen_ = false;
  if (QuestionCancelled_) {
    QuestionCancelled_ = false;
    // If the job ended meanwhile, the window closes. If the job moved on to its next part,
    // ClosedByProgram_ was reset to false, so the window stays open for it.
    if (ClosedByProgram_) {
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  // A No leaves both the job and the window running.
  if (!yes) {
    event->ignore();
    return;
  }
  // The abort targets the source chosen when the question was asked, even if another source is
  // running now.
  StopJob(choice);
  event->accept();
}

QString TFormBurnInProgress::ProgressLabelText() const { return ProgressLabel_->text(); }
QString TFormBurnInProgress::MegabytesText() const { return MegabytesValue_->text(); }
QString TFormBurnInProgress::CurrentNameText() const { return TrackName_->text(); }
QString TFormBurnInProgress::ElapsedText() const { return ElapsedValue_->text(); }
QString TFormBurnInProgress::RemainingText() const { return RemainingValue_->text(); }
QString TFormBurnInProgress::SpeedValueText() const { return SpeedValue_->text(); }
// Looks up a panel by the object name Row gave it. It is true only when that panel has not been
// hidden itself, whether or not the window is shown.
bool TFormBurnInProgress::PanelShown(const char* name) const {
  const QWidget* w = findChild<QWidget*>(QString::fromLatin1(name));
  return w && !w->isHidden();
}
int TFormBurnInProgress::TimerInterval() const { return Timer_->interval(); }
bool TFormBurnInProgress::TimerActive() const { return Timer_->isActive(); }

}  // namespace norvane
