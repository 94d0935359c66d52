// The main window's Check Disc: the disc in the drive read back against the
// checksum list it carries, as a job with its progress window. Every file
// that differs, is missing or is not listed is named in the log, then the
// verdict.
#include <QAction>
#include <QColor>

#include "app/gui/main_window.h"
#include "app/jobs/job_completion.h"
#include "app/jobs/job_messages.h"
#include "app/jobs/progress_window.h"
#include "engine/data/data_burner.h"

namespace norvane {

namespace {

// Log ids of the check (section 11).
constexpr int kMsgCheckStart = 130;
constexpr int kMsgCheckChanged = 132;
constexpr int kMsgCheckUnreadable = 133;
constexpr int kMsgCheckMissing = 134;
constexpr int kMsgCheckExtra = 135;
constexpr int kMsgCheckPassed = 136;
constexpr int kMsgCheckFailed = 137;
constexpr int kMsgCheckNoList = 138;
constexpr int kMsgCheckBadList = 139;
constexpr int kMsgCheckNoFileSystem = 140;
constexpr int kMsgCheckAborted = 141;
constexpr int kMsgCheckNoSession = 143;
// The action's caption and hint (section 17).
constexpr int kTextCheckCaption = 40;
constexpr int kTextCheckHint = 41;

}  // namespace

void TFormMasterNVX::BuildCheckDiscAction() {
  auto* action = new QAction(this);
  action->setObjectName(QStringLiteral("ActionCheckDisc"));
  Actions_.insert(action->objectName(), action);
  connect(action, &QAction::triggered, this, [this] { ActionCheckDisc(); });
}

void TFormMasterNVX::ApplyCheckDiscTexts() {
  QAction* action = Actions_.value(QStringLiteral("ActionCheckDisc"));
  if (action == nullptr) return;
  action->setText(Text(17, kTextCheckCaption));
  action->setToolTip(Text(17, kTextCheckHint));
  action->setStatusTip(Text(17, kTextCheckHint));
}

void TFormMasterNVX::SetUpCheckEvents() {
  DataBurner_->OnCheckItem = [this](void*, const data::TCheckItem& item) { DataBurnerCheckItem(item); };
  DataBurner_->OnCheckDone = [this](void*, const data::TCheckResult& result) { DataBurnerCheckDone(result); };
}

void TFormMasterNVX::ActionCheckDisc() {
  RunJobCommand([this] { CheckDiscCommand(); });
}

void TFormMasterNVX::CheckDiscCommand() {
  // A closed disc reports no write speed, so readiness is asked directly.
  auto ready = [this] {
    if (!DriveSelected_) return false;
    (void)DataBurner_->TestUnitReady();
    return DataBurner_->TestUnitReady();
  };
  if (!ready()) {
    LoadTray();
    if (!ready()) {
      ShowMessageOnTop(Text(11, 66));
      return;
    }
  }
  ApplyDataSettings();
  UserAborted_ = false;
  EngineJobPending_ = true;
  if (!DataBurner_->CheckDisc()) {
    EngineJobPending_ = false;
    LogMessage(kMsgCheckNoSession);
    return;
  }
  ShowProgressWindow(jkVerify, DataBurner_->DeviceReadSpeed());
  ProgressWindow_->SetEjectChecked(false);
  LogMessage(kMsgCheckStart);
}

void TFormMasterNVX::DataBurnerCheckItem(const data::TCheckItem& item) {
  int id = 0;
  switch (item.Verdict) {
    case data::TCheckVerdict::cvMatch:
      return;  // only what needs attention is named
    case data::TCheckVerdict::cvMismatch:
      id = kMsgCheckChanged;
      break;
    case data::TCheckVerdict::cvUnreadable:
      id = kMsgCheckUnreadable;
      break;
    case data::TCheckVerdict::cvMissing:
      id = kMsgCheckMissing;
      break;
    case data::TCheckVerdict::cvExtra:
      id = kMsgCheckExtra;
      break;
  }
  LogMessageParams(id, {{"<#file>", item.Path}});
}

void TFormMasterNVX::DataBurnerCheckDone(const data::TCheckResult& result) {
  EngineJobPending_ = false;
  const std::string matched = std::to_string(result.Matched);
  int id = kMsgCheckAborted;
  TPlaceholderList params;
  switch (result.Outcome) {
    case data::TCheckOutcome::coPassed:
      id = kMsgCheckPassed;
      params = {{"<#value>", matched}};
      break;
    case data::TCheckOutcome::coFailed:
      id = kMsgCheckFailed;
      params = {{"<#value>", std::to_string(result.Problems)}, {"<#files>", matched}};
      break;
    case data::TCheckOutcome::coNoList:
      id = kMsgCheckNoList;
      break;
    case data::TCheckOutcome::coBadList:
      id = kMsgCheckBadList;
      break;
    case data::TCheckOutcome::coNoFileSystem:
      id = kMsgCheckNoFileSystem;
      break;
    case data::TCheckOutcome::coAborted:
      break;
  }
  // Before the main window comes to the front, as at the end of every job.
  DesktopBus_->JobOutcome(QString::fromStdString(Catalogue_.GetMessageTextParams(11, id, params)),
                          result.Outcome == data::TCheckOutcome::coPassed);
  CloseProgressWindow();
  ShowAndFront();
  LogMessageParams(id, params);
  (void)DataBurner_->ErrorString();  // an abort's code is spent here
  UpdateCapacityDisplay();
  JobEnded();
}

}  // namespace norvane
