// The main window's drive side: transport and drive choice at the first
// show, the speed list, the capacity panel, the caption, disc information,
// load and eject.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/gui/capacity_display.h"
#include "app/gui/device_watcher.h"
#include "app/gui/dialogs.h"
#include "app/gui/log_panel.h"
#include "app/gui/main_window.h"
#include "app/gui/volume_template.h"
#include "engine/audio/cue_burner.h"
#include "engine/data/data_burner.h"
#include "engine/drive/scsi_device.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The virtual recorder's library of a build tree sits in <build>/virtual;
// the program is <build>/app/gui/norvane.
std::string AspiLibraryPath() {
  if (qEnvironmentVariableIsSet("NORVANE_ASPI_LIBRARY")) return DefaultAspiLibraryName();
  const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/../../virtual/") +
                        QString::fromStdString(DefaultAspiLibraryName());
  if (QFile::exists(built)) return QDir::cleanPath(built).toStdString();
  return DefaultAspiLibraryName();
}

QString DeviceText(TSCSIDevice& device, int index) {
  if (index < 0 || index >= device.DeviceCount()) return {};
  std::string name = device.DeviceName(static_cast<uint8_t>(index));
  if (name.size() > 2) name[1] = ':';
  return Q(name);
}

QChar DriveLetterOf(const QString& text) {
  const int comma = text.indexOf(QLatin1Char(','));
  if (comma < 0 || comma + 1 >= text.size()) return {};
  return text.at(comma + 1).toUpper();
}

QColor FillColour(TFillColour c) {
  switch (c) {
    case TFillColour::fcGreen:
      return QColor(0, 255, 0);
    case TFillColour::fcYellow:
      return QColor(255, 255, 0);
    case TFillColour::fcRed:
      return QColor(255, 0, 0);
    default:
      return QColor(128, 128, 128);
  }
}

// A drive that was just loaded or reset answers its first command with a
// unit attention, which spoils the capability page read on selection; the
// sr driver hides that, the library transport does not.
bool SelectSettled(TSCSIDevice& device, int index) {
  if (device.SelectDevice(static_cast<uint8_t>(index)) && device.DeviceIsWriter()) return true;
  (void)WaitOutAttention(device, 10);
  return device.SelectDevice(static_cast<uint8_t>(index)) && device.DeviceIsWriter();
}

}  // namespace

void TFormMasterNVX::FirstShow() {
  HtmlViewLog_->FlushBuffer();
  Watcher_ = new TDeviceWatcher(this);
  connect(Watcher_, &TDeviceWatcher::MediaChanged, this, &TFormMasterNVX::OnMediaChanged);
  if (Options_.UseDrives) {
    SelectDataTransport();
    FillDriveList();
  }
  ApplyDataSettings();
  if (Options_.UseDrives) SelectAudioTransport();
  UpdateMainCaption();
  const QString text = DeviceText(*Device_, ComboBoxDriveName_->currentIndex());
  if (!text.isEmpty())
    AddLog((text + QStringLiteral(" - ") + DriveLetterOf(text) + QStringLiteral(":")).toHtmlEscaped());
  LogMessage(0);
}

void TFormMasterNVX::SelectDataTransport() {
  const std::string library = AspiLibraryPath();
  auto hasWriter = [this] {
    for (int i = 0; i < Device_->DeviceCount(); ++i)
      if (SelectSettled(*Device_, i)) return true;
    return false;
  };
  UnusableDrives_.clear();
  auto tryInternal = [&] {
    // Without drive nodes the pass-through falls back to the library by
    // itself; only a pass-through with a writer counts as the built-in
    // transport.
    const bool started = Device_->InitializeDevices(false, library, "");
    for (const auto& u : Device_->UnopenableDrives()) UnusableDrives_.push_back(u.Explanation);
    if (!started || !Device_->UsePassThrough() || !hasWriter()) return false;
    AddLog(QStringLiteral("Internal ASPI for DATA"));
    return true;
  };
  auto tryExternal = [&] {
    if (!Device_->InitializeDevices(true, library, "") || !hasWriter()) return false;
    AddLog(QStringLiteral("External ASPI for DATA V.") + Q(Device_->LibraryVersion()).toHtmlEscaped());
    return true;
  };
  // Drives that exist but cannot be opened are the user's drives: the
  // virtual recorder's library does not quietly take their place unless the
  // user named it or prefers it (the transport setting).
  if (Settings_.InternalTransportFirst) {
    if (!tryInternal() && (UnusableDrives_.empty() || qEnvironmentVariableIsSet("NORVANE_ASPI_LIBRARY")))
      (void)tryExternal();
  } else if (!tryExternal()) {
    (void)tryInternal();
  }
  // The data burner component drives the same drive through its own device
  // object, so that its worker threads never share the window's.
  // Without a transport (only drives that cannot be opened) it gets none
  // either, rather than the library in their place.
  if (Device_->Initialized()) (void)DataBurner_->InitializeDevices(!Device_->UsePassThrough(), library, "");
}

void TFormMasterNVX::SelectAudioTransport() {
  const std::string library = AspiLibraryPath();
  // The audio engine's built-in transport is its ASPI emulation over the
  // pass-through; it only counts when it found a drive.
  auto tryInternal = [&] {
    if (!CueBurner_->InitializeDevices(true, library) || !CueBurner_->UsesEmulation() ||
        CueBurner_->Devices().empty())
      return false;
    AddLog(QStringLiteral("Internal ASPI for AUDIO"));
    return true;
  };
  auto tryExternal = [&] {
    if (!CueBurner_->InitializeDevices(false, library) || CueBurner_->UsesEmulation()) return false;
    AddLog(QStringLiteral("External ASPI for AUDIO V.") + Q(Device_->LibraryVersion()).toHtmlEscaped());
    return true;
  };
  // As for data: unusable drives are not replaced by the library unasked.
  if (Settings_.InternalTransportFirst) {
    if (!tryInternal() && (UnusableDrives_.empty() || qEnvironmentVariableIsSet("NORVANE_ASPI_LIBRARY")))
      (void)tryExternal();
  } else if (!tryExternal()) {
    (void)tryInternal();
  }
  SelectAudioDrive();
}

void TFormMasterNVX::SelectAudioDrive() {
  // Errors are left to the audio job, which checks the disc itself.
  if (!DriveSelected_) return;
  const std::string key = std::string(",") + Device_->DriveLetter() + ":";
  for (const std::string& device : CueBurner_->Devices()) {
    if (device.find(key) == std::string::npos) continue;
    (void)CueBurner_->SelectDevice(device);
    return;
  }
}

void TFormMasterNVX::SelectBurnerDrive() {
  if (!DriveSelected_) return;
  if (DataBurner_->SelectDriveLetter(Device_->DriveLetter()) == 1) (void)WaitOutAttention(DataBurner_->Device(), 10);
}

void TFormMasterNVX::FillDriveList() {
  ComboBoxDriveName_->clear();
  for (int i = 0; i < Device_->DeviceCount(); ++i) ComboBoxDriveName_->addItem(DeviceText(*Device_, i));
  // After the usable drives, so that list positions stay drive indexes:
  // each drive that cannot be opened, greyed out, with the reason in its
  // tip and in the log.
  for (const std::string& why : UnusableDrives_) {
    const QString text = Q(why);
    const QString node = text.section(QLatin1Char(':'), 0, 0);
    ComboBoxDriveName_->addItem(node + QStringLiteral(" - not usable: ") + text.section(QLatin1Char(':'), 1).trimmed());
    const int at = ComboBoxDriveName_->count() - 1;
    ComboBoxDriveName_->setItemData(at, text, Qt::ToolTipRole);
    if (auto* model = qobject_cast<QStandardItemModel*>(ComboBoxDriveName_->model()))
      if (QStandardItem* item = model->item(at)) item->setEnabled(false);
    AddLog(text.toHtmlEscaped());
  }
  int index = Settings_.DriveIndex;
  if (index < 0 || index >= Device_->DeviceCount()) index = 0;
  DriveSelected_ = SelectDrive(index);
  if (!DriveSelected_) {
    LogMessage(69);
    AddLogHelpLink(Text(11, 69), 0);
  }
  SelectBurnerDrive();
  ComboBoxDriveName_->setCurrentIndex(Settings_.DriveIndex < Device_->DeviceCount() ? Settings_.DriveIndex : 0);
  UpdateCapacityDisplay();
  ResetSpeedList();
}

bool TFormMasterNVX::SelectDrive(int index) {
  const QChar letter = DriveLetterOf(DeviceText(*Device_, index));
  for (int i = 0; i < Device_->DeviceCount() && !letter.isNull(); ++i) {
    if (DriveLetterOf(DeviceText(*Device_, i)) != letter) continue;
    if (Device_->SelectDriveLetter(letter.toLatin1()) || SelectSettled(*Device_, i)) {
      Settings_.DriveIndex = i;
      if (Device_->DeviceIsWriter() || SelectSettled(*Device_, i)) return true;
    }
    break;
  }
  // SelectFirstWriter
  for (int i = 0; i < Device_->DeviceCount(); ++i) {
    if (SelectSettled(*Device_, i)) {
      Settings_.DriveIndex = i;
      return true;
    }
  }
  return false;
}

void TFormMasterNVX::ComboBoxDriveNameChange(int index) {
  Settings_.DriveIndex = index;
  DriveSelected_ = SelectDrive(index);
  if (!DriveSelected_) {
    LogMessage(69);
    AddLogHelpLink(Text(11, 69), 0);
    return;
  }
  SelectBurnerDrive();
  SelectAudioDrive();
  Settings_.WriteSpeed = 0;
  UpdateMainCaption();
  const QString text = DeviceText(*Device_, Settings_.DriveIndex);
  AddLog((text + QStringLiteral(" - ") + DriveLetterOf(text) + QStringLiteral(":")).toHtmlEscaped());
  LogMessage(0);
  ApplyDataSettings();
  UpdateCapacityDisplay();
  ResetSpeedList();
}

void TFormMasterNVX::ApplyDataSettings() {
  DataBurner_->SetJolietFileSystem(Settings_.Joliet);
  DataBurner_->SetISO9660v1999FS(Settings_.Iso9660v1999);
  DataBurner_->SetUDFBridge(Settings_.UdfBridge);
  DataBurner_->SetRockRidge(Settings_.RockRidge);
  DataBurner_->SetRockRidgeNormalize(Settings_.SharedPermissions);
  DataBurner_->SetChecksums(Settings_.Checksums);
  // Links in the queue are followed unless the user chose to keep them
  // (a linked folder was expanded when it was added and stays a folder).
  DataBurner_->SetKeepLinks(LinksAsLinks());
  DataBurner_->FinalizeDisc = CheckBoxCommandCloseDisc_->isChecked();
  DataBurner_->SetCacheSize(static_cast<uint32_t>(std::max(1, Settings_.DataCacheSizeMB)));
  DataBurner_->SetReplaceFile(true);
  DataBurner_->BurnProof = Settings_.DataBurnProof;
  if (!DriveSelected_) return;
  const uint8_t discType = Device_->DiscType();
  const long speed = Settings_.WriteSpeed > 0 ? std::lround(Settings_.WriteSpeed * SpeedFactor(discType)) : 0;
  // The burner's own device object keeps the speed its write and erase
  // processes send again when they start.
  (void)DataBurner_->SetDeviceSpeed(0, static_cast<uint16_t>(std::min(speed, 65535L)));
  RememberedWriteSpeed_ = DataBurner_->DeviceWriteSpeed();
  RememberedDiscType_ = discType;
}

int TFormMasterNVX::GetSpeedText() const {
  return static_cast<int>(std::lround(RememberedWriteSpeed_ / SpeedFactor(RememberedDiscType_)));
}

void TFormMasterNVX::ResetSpeedList() {
  SpeedListBuilt_ = false;
  ComboBoxCommandDriveSpeed_->clear();
  ComboBoxCommandDriveSpeed_->addItem(Text(20, 5));
  ComboBoxCommandDriveSpeed_->setCurrentIndex(0);
  Settings_.WriteSpeed = 0;
}

void TFormMasterNVX::BuildSpeedList() {
  if (SpeedListBuilt_ || !DriveSelected_) return;
  SetStatusText(Text(11, 74));
  LogMessage(74);
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  auto ready = [this] {
    (void)Device_->TestUnitReady();
    if (!Device_->TestUnitReady()) return false;
    return Device_->MaxWriteSpeed() != 0;
  };
  const bool discReady = ready();
  ComboBoxCommandDriveSpeed_->clear();
  if (discReady && Device_->MaxWriteSpeed() == 0) {
    ComboBoxCommandDriveSpeed_->addItem(Text(3, 45));
    return;
  }
  ComboBoxCommandDriveSpeed_->addItem(Text(20, 5));
  if (!discReady) {
    LogMessage(73);
    return;
  }
  const double factor = SpeedFactor(Device_->DiscType());
  const int n = static_cast<int>(std::lround(Device_->MaxWriteSpeed() / factor));
  int selected = 0;
  for (int c = n; c >= 1; --c) {
    (void)Device_->SetDeviceSpeed(0, static_cast<uint16_t>(std::lround(c * factor)));
    const uint16_t h = Device_->DeviceWriteSpeed();
    const int g = static_cast<int>(std::lround(h / factor));
    const QString entry = QStringLiteral("%1 X (%2 KB/s)").arg(g).arg(QLocale(QLocale::English).toString(h));
    if (ComboBoxCommandDriveSpeed_->findText(entry) >= 0) continue;
    ComboBoxCommandDriveSpeed_->addItem(entry);
    if (g == Settings_.WriteSpeed) selected = ComboBoxCommandDriveSpeed_->count() - 1;
  }
  ComboBoxCommandDriveSpeed_->setCurrentIndex(selected);
  SpeedListBuilt_ = true;
  SetStatusText(Text(10, 0));
}

void TFormMasterNVX::UpdateCapacityDisplay() {
  TCapacityInput in;
  in.Bytes = static_cast<double>(Queue_.GetQueueTotalSize());
  in.Seconds = Queue_.GetQueueTotalDuration();
  in.FilesAdded = Queue_.FilesAdded;
  in.FoldersAdded = Queue_.FoldersAdded;
  if (DriveSelected_) {
    auto cap = [this](std::initializer_list<uint8_t> codes) {
      for (uint8_t c : codes)
        if (Device_->DeviceCapability(c)) return true;
      return false;
    };
    in.WritesCD = cap({21, 22});
    in.WritesDVD = cap({23, 24, 25, 26, 27});
    in.WritesDVDDL = cap({28});
    in.WritesBD = cap({31, 32});
    in.WritesHDDVD = cap({29, 30});
    // IsDiscReady: a disc counts only when the drive can write it at some speed.
    (void)Device_->TestUnitReady();
    bool ready = Device_->TestUnitReady();
    for (int i = 0; ready && Device_->MaxWriteSpeed() == 0 && i < 11; ++i) {
      (void)Device_->TestUnitReady();
      QThread::msleep(10);
    }
    in.DiscReady = ready && Device_->MaxWriteSpeed() != 0;
    if (in.DiscReady) {
      in.DiscWritable = Device_->DiscIsWritable();
      in.FreeBlocks = Device_->DiscFreeBlocks();
      in.DiscType = Device_->DiscType();
    }
  }
  Capacity_ = ComputeCapacityDisplay(in, Catalogue_);
  for (int i = 0; i < cpPanelCount; ++i) {
    const TCapacityPanel& p = Capacity_.Panels[static_cast<size_t>(i)];
    QWidget* panel = CapacityPanels_[static_cast<size_t>(i)];
    panel->setVisible(p.Visible || !DriveSelected_);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, FillColour(p.Colour));
    pal.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(pal);
    CapacityPercents_[static_cast<size_t>(i)]->setText(Q(WebColours(p.PercentLabel)));
    const QString hint = Q(p.Hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    panel->setToolTip(hint);
    CapacityPercents_[static_cast<size_t>(i)]->setToolTip(hint);
    CapacityCaptions_[static_cast<size_t>(i)]->setToolTip(hint);
  }
  TotalSize_->setText(Q(WebColours(Capacity_.SizeLabel)));
  TotalDuration_->setText(Q(WebColours(Capacity_.DurationLabel)));
  TotalFiles_->setText(Q(WebColours(Capacity_.FilesLabel)));
  TotalFolders_->setText(Q(WebColours(Capacity_.FoldersLabel)));
}

void TFormMasterNVX::UpdateMainCaption(const QString& extra) {
  const QString text = DeviceText(*Device_, Settings_.DriveIndex);
  QString caption = Text(0, 0);
  if (text.isEmpty() || !DriveSelected_) {
    caption += QStringLiteral(" - DRIVE NOT FOUND");
  } else {
    caption +=
        QStringLiteral(" - ") + text + QStringLiteral(" - ") + DriveLetterOf(text) + QStringLiteral(":");
    if (!extra.isEmpty()) caption += QStringLiteral(" - ") + extra;
  }
  if (TitlePercent_ >= 0) caption.prepend(QString::number(TitlePercent_) + QStringLiteral(" % \u2013 "));
  setWindowTitle(caption);
}

void TFormMasterNVX::ActionDiscInfo() {
  TDiscInfoValues v;
  if (DriveSelected_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    (void)Device_->TestUnitReady();
    v.DiscType = Device_->DiscType();
    v.Known = v.DiscType != 0;
    if (v.Known) {
      v.Erasable = Device_->DiscIsErasable();
      v.FreeBlocks = Device_->DiscFreeBlocks();
      v.TotalBlocks = Device_->DiscTotalBlocks();
    }
    QApplication::restoreOverrideCursor();
  }
  Trace(QStringLiteral("disc-info"));
  if (Options_.ShowMessage) {
    Options_.ShowMessage(DiscInfoTexts(Catalogue_, v).join(QLatin1Char('|')));
    return;
  }
  if (DiscInfoWindow_ != nullptr) DiscInfoWindow_->close();
  DiscInfoWindow_ = ShowDiscInfo(Catalogue_, v, this);
  connect(DiscInfoWindow_, &QObject::destroyed, this, [this] { DiscInfoWindow_ = nullptr; });
}

void TFormMasterNVX::OnMediaChanged(char letter) {
  if (!DriveSelected_ || letter != Device_->DriveLetter()) return;
  // A running job's drive is asked nothing; its end refreshes the panel.
  if (JobActive()) return;
  if (DiscInfoWindow_ != nullptr && DiscInfoWindow_->isVisible()) ActionDiscInfo();
  ResetSpeedList();
  UpdateCapacityDisplay();
}

QString TFormMasterNVX::ExpandVolumeTemplate(const QString& text, int increment) const {
  TTemplateValues v;
  v.Increment = increment >= 0 ? increment : Settings_.DataIncrement;
  v.Files = Queue_.FilesAdded;
  v.Folders = Queue_.FoldersAdded;
  const time_t now = time(nullptr);
  localtime_r(&now, &v.Now);
  const QLocale locale;
  for (int i = 0; i < 7; ++i) {
    // Qt counts Monday as day 1 and Sunday as 7; the table starts on Sunday.
    const int qtDay = i == 0 ? 7 : i;
    v.ShortDays[static_cast<size_t>(i)] = locale.dayName(qtDay, QLocale::ShortFormat).toStdString();
    v.LongDays[static_cast<size_t>(i)] = locale.dayName(qtDay, QLocale::LongFormat).toStdString();
  }
  for (int m = 0; m < 12; ++m) {
    v.ShortMonths[static_cast<size_t>(m)] = locale.monthName(m + 1, QLocale::ShortFormat).toStdString();
    v.LongMonths[static_cast<size_t>(m)] = locale.monthName(m + 1, QLocale::LongFormat).toStdString();
  }
  return QString::fromStdString(norvane::ExpandVolumeTemplate(text.toStdString(), v));
}

void TFormMasterNVX::ShowTrayProgress(int number, const QColor& colour) {
  if (Tray_ == nullptr) return;
  if (number == -2) {
    Tray_->hide();
    return;
  }
  Tray_->show();
  if (number == -1) {
    Tray_->setIcon(windowIcon());
    return;
  }
  QPixmap image(16, 16);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignLeft | Qt::AlignTop, QString::number(number));
  painter.end();
  Tray_->setIcon(QIcon(image));
}

void TFormMasterNVX::ActionEject() {
  if (!DriveSelected_) return;
  (void)Device_->FlushCache();
  LogMessage(Device_->EjectMedium(false) ? 20 : 21);
  UpdateCapacityDisplay();
  ResetSpeedList();
}

void TFormMasterNVX::ActionLoad() {
  if (!DriveSelected_) return;
  if (Device_->LoadMedium(false)) LogMessage(22);
  UpdateCapacityDisplay();
  ResetSpeedList();
}

}  // namespace norvane
