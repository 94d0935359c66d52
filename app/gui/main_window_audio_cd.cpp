// The main window's "Add tracks from audio CD": the tracks of the audio CD in
// the chosen drive are read (READ CD, C2 re-reads) into CD WAVE files named
// TrackNN.wav and added to the compilation as items. A track with sectors the
// drive cannot read is named in the log and left out rather than added with
// made-up sound.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <filesystem>

#include "app/gui/main_window.h"
#include "engine/data/data_burner.h"
#include "engine/drive/audio_cd_reader.h"

namespace norvane {

namespace {

// Log ids (section 11).
constexpr int kMsgCdReading = 166;
constexpr int kMsgCdTrackRead = 167;
constexpr int kMsgCdTrackUnreadable = 168;
constexpr int kMsgCdTrackReRead = 169;
constexpr int kMsgCdNotAudio = 170;
constexpr int kMsgCdNoDisc = 171;
constexpr int kMsgCdTrackFailed = 172;
constexpr int kMsgCdDone = 173;
constexpr int kMsgCdNoFolder = 174;
constexpr int kMsgCdNoC2 = 175;
// The action's caption and hint (section 17).
constexpr int kTextCdCaption = 47;
constexpr int kTextCdHint = 48;
constexpr int kTextCdBusy = 49;

std::string Time(uint32_t sectors) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u.%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return text;
}

}  // namespace

void TFormMasterNVX::BuildAudioCdAction() {
  auto* action = new QAction(this);
  action->setObjectName(QStringLiteral("ActionAddAudioCdTracks"));
  Actions_.insert(action->objectName(), action);
  connect(action, &QAction::triggered, this, [this] { ActionAddAudioCdTracks(); });
}

void TFormMasterNVX::ApplyAudioCdTexts() {
  QAction* action = Actions_.value(QStringLiteral("ActionAddAudioCdTracks"));
  if (action == nullptr) return;
  action->setText(Text(17, kTextCdCaption));
  action->setToolTip(Text(17, kTextCdHint));
  action->setStatusTip(Text(17, kTextCdHint));
}

void TFormMasterNVX::ActionAddAudioCdTracks() {
  if (Queue_.JobRunning || AudioJobRunning() || EngineJobPending_) {
    ShowMessageOnTop(Text(17, kTextCdBusy));
    return;
  }
  TSCSIDevice& device = DataBurner_->Device();
  if (!DriveSelected_ || (!device.TestUnitReady() && !device.TestUnitReady())) {
    LogMessage(kMsgCdNoDisc);
    return;
  }
  (void)device.ReadCapabilities();
  TAudioCdReader reader(device);
  TCdToc toc;
  const std::string drive = device.DeviceName(device.SelectedIndex());
  if (!reader.ReadToc(toc)) {
    LogMessageParams(kMsgCdNotAudio, {{"<#value>", reader.LastError()}});
    return;
  }
  std::vector<const TCdTrack*> tracks;
  for (const auto& t : toc.Tracks)
    if (t.Audio()) tracks.push_back(&t);
  if (tracks.empty()) {
    LogMessageParams(kMsgCdNotAudio, {{"<#value>", "no audio tracks"}});
    return;
  }
  // A folder of its own per disc, so that the files keep their TrackNN.wav
  // names, in the program's temporary folder: emptied at start and close,
  // as the tracks of a CD are items only while the CD is at hand.
  const std::string folder =
      (std::filesystem::path(Options_.Folders.TempFolder) /
       ("audio-cd-" +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmsszzz")).toStdString()))
          .string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    LogMessageParams(kMsgCdNoFolder, {{"<#value>", folder + ": " + ec.message()}});
    return;
  }
  LogMessageParams(kMsgCdReading, {{"<#value>", std::to_string(tracks.size())}, {"<#drive>", drive}});
  if (!reader.C2Offered()) LogMessage(kMsgCdNoC2);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QStringList added;
  for (const TCdTrack* t : tracks) {
    const std::string path = TrackWavePath(folder, *t);
    TCdReadReport report;
    std::string error;
    // The window keeps drawing while a track is read.
    const bool ok = ExtractTrackToWave(
        reader, *t, path, [](double) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); },
        report, error);
    const std::string number = std::to_string(t->Number);
    if (report.C2Flagged)
      LogMessageParams(kMsgCdTrackReRead,
                       {{"<#value>", number}, {"<#count>", std::to_string(report.C2Flagged)}});
    if (ok) {
      added << QString::fromStdString(path);
      LogMessageParams(kMsgCdTrackRead, {{"<#value>", number}, {"<#time>", Time(t->Length)}});
      continue;
    }
    if (report.Unreadable.empty()) {
      LogMessageParams(kMsgCdTrackFailed, {{"<#value>", number}, {"<#error>", error}});
      break;  // the drive stopped answering: the next tracks would fail the same way
    }
    std::string where;
    for (size_t i = 0; i < report.Unreadable.size() && i < 8; ++i)
      where += (i ? ", " : "") + Time(report.Unreadable[i] - t->Start);
    if (report.Unreadable.size() > 8) where += ", ...";
    LogMessageParams(kMsgCdTrackUnreadable, {{"<#value>", number},
                                             {"<#count>", std::to_string(report.Unreadable.size())},
                                             {"<#sectors>", where}});
  }
  QApplication::restoreOverrideCursor();
  if (!added.isEmpty()) AddPaths(added, true);
  LogMessageParams(kMsgCdDone, {{"<#value>", std::to_string(added.size())}});
}

}  // namespace norvane
