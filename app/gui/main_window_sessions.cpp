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

// "VENDOR PRODUCT" as the drive answers INQUIRY; the device's name when it
// gives neither. "|" separates the stored models.
QString DriveModelName(const QString& vendor, const QString& product, const QString& device) {
  QString model = (vendor.trimmed() + QLatin1Char(' ') + product.trimmed()).trimmed();
  if (model.isEmpty()) model = device.trimmed();
  return model.replace(QLatin1Char('|'), QLatin1Char(' '));
}

// The model as part of a file name: letters, digits, dots and dashes.
QString FileNamePart(const QString& model) {
  QString out;
  for (const QChar c : model)
    out += c.isLetterOrNumber() && c.unicode() < 128 ? c : c == QLatin1Char('.') ? c : QLatin1Char('-');
  return out.isEmpty() ? QStringLiteral("drive") : out;
}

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

  // The drive names itself; its model is asked about once, not after every
  // verified burn.
  alignas(8) uint8_t reply[256] = {};
  TInquiryIdentity id;
  if (Device_->Inquiry(reply)) id = ParseInquiry(reply, 96);
  const QString model =
      DriveModelName(Q(id.Vendor), Q(id.Product), Q(Device_->DeviceName(Device_->SelectedIndex())));
  const QString asked = Q(Settings_.DriveReportModels);
  if (asked.split(QLatin1Char('|'), Qt::SkipEmptyParts).contains(model)) return;
  Settings_.DriveReportModels = (asked + model + QLatin1Char('|')).toStdString();
  (void)SaveAllSettings();

  // There is no report server to send to: the report is left in the user's
  // data folder, where the user can find it and mail it.
  const QString path = Q(Options_.Folders.UserDataFolder) + QStringLiteral("drive-report-") +
                       FileNamePart(model) + QStringLiteral(".txt");
  const int caption = ConfirmationCaptionId(cfSendBurnerInfo);
  const QString where = Q(Catalogue_.GetMessageTextParams(17, 64, {{"<#file>", path.toStdString()}}));
  const TConfirmationAnswer answer =
      AskConfirmation(Text(17, caption), Text(17, caption + 1) + where, setting.InitialCheck);
  setting.DontAsk = answer.DontAsk;
  setting.LastAnswer = answer.Yes;
  if (!answer.Yes) return;
  if (!IsDiscReady()) {
    ShowMessageOnTop(Text(11, 66));
    return;
  }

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

  // A half-written report must never replace a whole one.
  QSaveFile file(path);
  const QByteArray bytes = report.toUtf8();
  if (EnsureFolder(Options_.Folders.UserDataFolder) && file.open(QIODevice::WriteOnly) &&
      file.write(bytes) == bytes.size() && file.commit()) {
    LogMessageParams(206, {{"<#file>", path.toStdString()}});
  } else {
    LogMessageParams(207, {{"<#file>", path.toStdString()}, {"<#error>", file.errorString().toStdString()}});
  }
}

}  // namespace norvane
