// The progress window every job opens: panels per job kind, a 333 ms poll
// of the running engine, the after-job check boxes, its own log panel and
// the abort questions on closing. The window reads the engines only through
// the snapshot callbacks its owner sets, so it never holds engine state.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/jobs/progress_poll.h"

class QCheckBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;

namespace norvane {

// What an abort on closing stops.
enum class TAbortTarget { atAudioWrite, atConversion, atDataEngine };

class TFormBurnInProgress : public QWidget {
  Q_OBJECT
 public:
  explicit TFormBurnInProgress(const TMessageCatalogue& cat, QWidget* parent = nullptr);

  // Where the poll reads from, all optional. AudioWriteRunning and
  // ConversionRunning fill their value and return whether that part runs;
  // DataSnapshot copies the data component's counters.
  std::function<bool(TAudioSnapshot&)> AudioWriteRunning;
  std::function<bool(TGaugeValue&)> ConversionRunning;
  std::function<TDataSnapshot()> DataSnapshot;
  // Yes/No question by catalogue message; true is Yes. Unset: the window
  // asks in a message box of its own, which it closes when the job ends
  // before the answer.
  std::function<bool(TMessageId)> AskYesNo;
  // Stops the running job after a Yes.
  std::function<void(TAbortTarget)> Abort;
  // Receives the window's top and left on every closing.
  std::function<void(int top, int left)> SavePosition;
  // The check boxes write their settings straight through these.
  std::function<void(bool)> EjectChanged, VerifyChanged;

  // Sets the window up for a job and starts the poll. speedGaugeMax,
  // discType and quickErase as for TProgressPoller::StartJob.
  void ShowProgressWindow(TJobKind kind, uint32_t speedGaugeMax, int discType, bool quickErase,
                          const QString& isoImageName = {});
  TJobKind Kind() const { return Kind_; }
  // The position saved by an earlier window; both -10000 means none.
  void RestorePosition(int top, int left);

  // With the time flag "hh:mm:ss - " goes first; without the no-break flag
  // "<br>" follows.
  void AddLogLine(const QString& text, bool noBreak = false, bool withTime = true);
  const QString& LogHtml() const { return LogHtml_; }
  QString LogText() const;

  // Closing that asks nothing: the program ends the job's window. An abort
  // question still open is closed first (its job is over) and then the
  // window closes.
  void CloseByProgram();
  // Whether the abort question is being asked.
  bool QuestionOpen() const { return QuestionOpen_; }
  // The program is quitting during the job: stops it as a Yes to the abort
  // question does, with the same line in the log, without asking, and
  // closes the window. Nothing happens once the job's window is closing.
  void AbortAndClose();

  // The after-job check boxes.
  bool VerifyChecked() const;
  bool EjectChecked() const;
  bool ShutdownChecked() const;
  void SetVerifyChecked(bool on);
  void SetEjectChecked(bool on);

  // The audio job's conversion: the progress label and the file shown.
  void SetProgressLabel(const QString& text);
  void SetCurrentName(const QString& name);
  // The audio job's write starts: buffers and megabytes appear, the
  // figures start again and the estimate restarts.
  void StartAudioWrite(bool eject);

  // One poll; the timer calls it.
  void TimerProgressTimer();

  // What tests and the owner read back.
  QProgressBar* ProgressGauge() const { return Gauge_; }
  QString ProgressLabelText() const;
  QString MegabytesText() const;
  QString CurrentNameText() const;
  QString ElapsedText() const;
  QString RemainingText() const;
  QString SpeedValueText() const;
  bool PanelShown(const char* name) const;
  int TimerInterval() const;
  bool TimerActive() const;

 signals:
  void StatusTextChanged(const QString& text);
  void TrayProgress(int percent, uint32_t colour);
  void LinkClicked(const QUrl& url);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetCaptions();
  void Apply(const TProgressView& v);
  bool AskAbort(TMessageId question);
  // What an abort stops now, the question asked about it and the line it
  // logs.
  struct TAbortChoice {
    TMessageId Question;
    TMessageId Logged;
    TAbortTarget Target;
  };
  TAbortChoice CurrentAbort() const;
  // Logs the abort and stops the job (after a Yes, or when the program
  // quits).
  void StopJob(const TAbortChoice& choice);
  // The job the question was about is over or changed: close the question.
  void CancelQuestion();

  const TMessageCatalogue& Cat_;
  TProgressPoller Poller_;
  TJobKind Kind_ = jkNone;
  QString IsoImageName_;
  bool ClosedByProgram_ = false;
  bool QuestionOpen_ = false;
  bool QuestionCancelled_ = false;
  QPointer<QMessageBox> Question_;
  QString LogHtml_;
  QTimer* Timer_;
  QWidget *ProgressPanel_, *DriveBufferPanel_, *SoftwareBufferPanel_, *SpeedPanel_, *TimePanel_,
      *MegabytesPanel_, *TrackPanel_;
  QLabel *ProgressLabel_, *DriveBufferLabel_, *SoftwareBufferLabel_, *SpeedLabel_, *SpeedValue_;
  QLabel *ElapsedLabel_, *ElapsedValue_, *RemainingLabel_, *RemainingValue_;
  QLabel *MegabytesLabel_, *MegabytesValue_, *TrackLabel_, *TrackName_;
  QProgressBar *Gauge_, *DriveBuffer_, *SoftwareBuffer_, *SpeedGauge_;
  QCheckBox *Verify_, *Eject_, *Shutdown_;
  QPushButton* AbortButton_;
  QTextBrowser* Log_;
};

}  // namespace norvane
