// The main window's session import command and the drive report question
// after a clean verification. Choosing a session only remembers its number:
// the next data burn reads it into the new image.
#include <QSaveFile>

#include "app/gui/capacity_display.h"
#include "app/gui/main_window.h"
#include "app/gui/sessions_window.h"
#include "engine/data/data_burner.h"
#include "engine/drive/drive_replies.h"
#include "engine/drive/scsi_device.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* kDriveReportFile = "drive-report.txt";

}  // namespace

void TFormMasterNVX::ActionImportSession() {
  try {
    // The first command after a disc change answers with a unit attention,
    // which would read as a disc without sessions.
    if (DriveSelected_) (void)DataBurner_->TestUnitReady();
    if (!DriveSelected_ || DataBurner_->SessionCount() < 1) {
      ShowMessageOnTop(Text(11, 100));
      return;
    }
    TSessionsWindowHooks hooks;
    hooks.ReadDisc = [this] {
      TSessionDiscInfo disc;
      disc.Ready = IsDiscReady();
      if (!disc.Ready) return disc;
      disc.DiscType = DataBurner_->DiscType();
      disc.FreeBlocks = DataBurner_->DiscFreeBlocks();
      disc.TotalBlocks = DataBurner_->DiscTotalBlocks();
      disc.SessionCount = DataBurner_->SessionCount();
      return disc;
    };
    hooks.ShowMessage = [this](const QString& text) { ShowMessageOnTop(text); };
    hooks.ChooseSession = [this](uint32_t session) {
      AddLog(Q(Catalogue_.GetMessageTextParams(23, 22, {{"<#session_number>", std::to_string(session)}})));
      PendingImportSession_ = static_cast<int>(session);
    };
    TFormSessions window(Catalogue_, std::move(hooks), this);
    if (Options_.RunModal)
      Options_.RunModal(window);
    else
      window.exec();
  } catch (const std::exception& e) {
    LogMessageParams(42, {{"<#error>", std::string(e.what()) + " NUMBER : 0"}});
  } catch (...) {
  }
}

void TFormMasterNVX::AskDriveReport() {
  TConfirmationSetting& setting = Settings_.Confirmations[cfSendBurnerInfo];
  // Switched off means never asked and never sent.
  if (setting.DontAsk) return;
  const int caption = ConfirmationCaptionId(cfSendBurnerInfo);
  const TConfirmationAnswer answer =
      AskConfirmation(Text(17, caption), Text(17, caption + 1), setting.InitialCheck);
  setting.DontAsk = answer.DontAsk;
  setting.LastAnswer = answer.Yes;
  if (!answer.Yes) return;
  if (!IsDiscReady()) {
    ShowMessageOnTop(Text(11, 66));
    return;
  }

  // There is no report server to send to: the report is left where the
  // user can find it and mail it.
  alignas(8) uint8_t reply[256] = {};
  TInquiryIdentity id;
  if (Device_->Inquiry(reply)) id = ParseInquiry(reply, 96);
  QString report;
  report += QStringLiteral("Device: ") + Q(Device_->DeviceName(Device_->SelectedIndex())).trimmed() +
            QLatin1Char('\n');
  report += QStringLiteral("Vendor: ") + Q(id.Vendor).trimmed() + QLatin1Char('\n');
  report += QStringLiteral("Product: ") + Q(id.Product).trimmed() + QLatin1Char('\n');
  report += QStringLiteral("Revision: ") + Q(id.Revision).trimmed() + QLatin1Char('\n');
  report += QStringLiteral("Medium: ") + Q(MediumName(DataBurner_->DiscType())) + QLatin1Char('\n');
  report += QStringLiteral("Max read speed: %1 kB/s\n").arg(DataBurner_->DeviceMaxReadSpeed());
  report += QStringLiteral("Max write speed: %1 kB/s\n").arg(DataBurner_->DeviceMaxWriteSpeed());
  report += QStringLiteral("Max write speed on this medium: %1 kB/s\n").arg(DataBurner_->MaxWriteSpeed());
  report += QStringLiteral("Program version: ") + Q(ProgramVersionText()) + QLatin1Char('\n');

  const QString path = Q(WithTrailingSlash(Options_.Folders.ConfigFolder) + kDriveReportFile);
  // A half-written report must never replace a whole one.
  QSaveFile file(path);
  const QByteArray bytes = report.toUtf8();
  if (EnsureFolder(Options_.Folders.ConfigFolder) && file.open(QIODevice::WriteOnly) &&
      file.write(bytes) == bytes.size() && file.commit()) {
    AddLog(QStringLiteral("Drive report saved to ") + path.toHtmlEscaped() +
           QStringLiteral(": please send this file to add the drive to the list of supported drives"));
  } else {
    AddLog(QStringLiteral("Drive report could not be saved to ") + path.toHtmlEscaped() +
           QStringLiteral(": ") + file.errorString().toHtmlEscaped());
  }
}

}  // namespace norvane
