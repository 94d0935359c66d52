// The main window's audio CD job: the checks and questions, the conversion
// of every audio file to CD WAVE on this thread (one small step per timer
// tick, so the windows stay responsive and the user can cancel), the write
// by the audio engine on its threads, and the completion.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "app/gui/capacity_display.h"
#include "app/gui/main_window.h"
#include "app/gui/temp_files.h"
#include "app/jobs/job_completion.h"
#include "app/jobs/progress_window.h"
#include "audio/convert/audio_decoder.h"
#include "audio/convert/audio_tags.h"
#include "audio/convert/conversion_run.h"
#include "engine/audio/cue_burner.h"
#include "engine/audio/wave_file.h"
#include "engine/data/data_burner.h"

namespace norvane {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// CD audio: 44100 frames of 4 bytes per second.
constexpr double kCdBytesPerSecond = 176400.0;
// Room kept free beside the temporary WAVE files.
constexpr double kTempSpaceMargin = 10000000.0;
// The audio engine's write speed unit: kB/s per "X".
constexpr double kAudioSpeedFactor = 176.46;
constexpr int kHelpTopicAudio = 2;
// Conversion work per timer tick before the event loop runs again.
constexpr int kConversionSliceMs = 20;
// The pause a drive writes before each track in track-at-once mode.
constexpr int kDrivePauseMs = 2000;

TPlaceholderList DurationParams(double seconds) {
  const TSplitDuration d = SplitDuration(seconds);
  return {{"<#TotalMinutes>", d.TotalMinutes},
          {"<#TotalSeconds>", d.TotalSeconds},
          {"<#Minutes>", d.Minutes},
          {"<#Seconds>", d.Seconds},
          {"<#MSeconds>", d.MSeconds}};
}

std::string NameWithoutExtension(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// The audio files of the compilation in burn order: top-level nodes in
// order, each folder's subtree depth first.
void CollectAudio(const TCompilationNode& node, std::vector<std::string>& out) {
  for (const auto& child : node.Children) {
    if (child->Item.IsFolder) {
      CollectAudio(*child, out);
    } else if (child->Item.IsAudio && !child->Item.SourcePath.empty()) {
      out.push_back(child->Item.SourcePath);
    }
  }
}

// The properties the user gave each audio file, in the same order.
void CollectAudioEdits(const TCompilationNode& node,
                       std::vector<std::pair<std::string, TAudioTrackEdits>>& out) {
  for (const auto& child : node.Children) {
    if (child->Item.IsFolder) {
      CollectAudioEdits(*child, out);
    } else if (child->Item.IsAudio && !child->Item.SourcePath.empty()) {
      out.emplace_back(child->Item.SourcePath, child->Item.Track);
    }
  }
}

bool HasNonAudioFile(const TCompilationNode& node) {
  for (const auto& child : node.Children) {
    if (child->Item.IsFolder ? HasNonAudioFile(*child) : !child->Item.IsAudio) return true;
  }
  return false;
}

}  // namespace

void TFormMasterNVX::ActionBurnAudioExecute() {
  try {
    if (AudioJobRunning()) return;
    if (!HoldJobDrive(true)) return;
    if (!CheckDiscInserted()) return;
    if (TempWavFolder_.empty()) TempWavFolder_ = Settings_.TempWavFolder;
    // What the burn will hold, counted once and shown the same everywhere:
    // the files that can be burnt with the pause before each, as the write
    // lays them out. Files that cannot be burnt are named in the question
    // and left out.
    std::vector<std::string> sources;
    CollectAudio(*Queue_.Root(), sources);
    std::vector<std::pair<std::string, TAudioTrackEdits>> edits;
    CollectAudioEdits(*Queue_.Root(), edits);
    std::vector<audio::TTrackSpan> spans;
    QStringList leftOut;
    for (size_t k = 0; k < sources.size(); ++k) {
      const std::string& source = sources[k];
      const TAudioProbe probe = TAudioDecoder::Probe(source);
      const int32_t pauseMs = k < edits.size() ? edits[k].second.PauseMs : -1;
      const int32_t pregap = pauseMs >= 0 ? pauseMs * 75 / 1000 : AudioPregapFrames();
      if (probe.Burnable)
        spans.push_back({probe.Sectors, pregap, 0});
      else leftOut << Q("\"" + source + "\" " + probe.Reason);
    }
    const audio::TWriteMethod method = Settings_.AudioWriteMethod == 0 ? audio::wmDAO : audio::wmTAO;
    const audio::TAudioLayout layout = audio::AudioLayout(spans, method);
    const double needed = static_cast<double>(layout.TotalBytes);

    const std::string folder = ChooseTempWavFolder(TempWavFolder_, needed + kTempSpaceMargin, SystemTempSpace());
    if (folder.empty()) {
      LogMessage(37);
      ShowMessageOnTop(Text(11, 37));
      AddLogHelpLink(QStringLiteral("insufficenttemporarywavspace"), kHelpTopicAudio);
      return;
    }
    // A folder found elsewhere serves the rest of the session.
    TempWavFolder_ = folder;
    std::error_code ec;
    std::filesystem::create_directories(TempWavWorkFolder(TempWavFolder_), ec);

    if (HasNonAudioFile(*Queue_.Root()) && !Confirm(cfBurnAudioNotAudio)) return;
    TPlaceholderList params = DurationParams(needed / kCdBytesPerSecond);
    params.Add("<#filesdirectories>", std::to_string(Queue_.CountQueueNodes()));
    QString question = Q(Catalogue_.GetMessageTextParams(17, 7, params));
    if (!leftOut.isEmpty()) question += Text(17, 29) + QStringLiteral("\r\n") + leftOut.join(QStringLiteral("\r\n"));
    if (!ConfirmText(cfBurnAudio, question)) return;

    DeleteTempWavs(TempWavFolder_);

    // The disc holds the audio up to its last possible lead-out.
    AudioOverburn_ = false;
    const int64_t freeBlocks = DataBurner_->DiscFreeBlocks();
    if (layout.DiscBlocks > freeBlocks) {
      if (!AskAudioOverburn(layout.DiscBlocks, freeBlocks)) {
        CloseProgressWindow();
        ShowAndFront();
        EjectTray();
        return;
      }
      AudioOverburn_ = true;
    }
    // Track-at-once leaves the pause to the drive, which writes its own
    // 2 s before each track: another pause setting cannot be honoured.
    if (method == audio::wmTAO && Settings_.PauseBetweenTracksMs != kDrivePauseMs)
      LogMessage(kMsgTaoPauseNotApplied.Id);
    AudioSources_ = std::move(sources);
    AudioEdits_ = std::move(edits);
    StartConversion();
  } catch (const std::exception& e) {
    LogMessageParams(42, {{"<#error>", std::string(e.what()) + " NUMBER : 0"}});
  }
}

void TFormMasterNVX::StartConversion() {
  ConversionRunning_ = true;
  ConversionCancelled_ = false;
  AudioAborted_ = false;
  ShowProgressWindow(jkAudio, 0);
  BurnList_.clear();
  BurnSources_.clear();
  std::vector<std::string> present;
  for (const std::string& source : AudioSources_) {
    std::error_code ec;
    if (std::filesystem::exists(source, ec)) present.push_back(source);
  }
  AudioSources_ = std::move(present);
  ProgressWindow_->SetProgressLabel(Text(12, 47));
  ProgressWindow_->ProgressGauge()->setRange(0, static_cast<int>(AudioSources_.size() * 100));
  ProgressWindow_->ProgressGauge()->setValue(0);
  LogMessage(99);
  if (AudioSources_.empty()) {
    // Nothing to convert: the write step says there is nothing to burn.
    StartAudioWrite();
    return;
  }
  Decoder_->SetTempWavFolder(TempWavWorkFolder(TempWavFolder_));
  Conversion_ = std::make_unique<TConversionRun>(*Decoder_, AudioSources_);
  Conversion_->OnFileDone = [this](const TConvertResult& r) { ConversionStepDone(r); };
  ShownConversionIndex_ = SIZE_MAX;
  TimerConversion_->start();
}

void TFormMasterNVX::ConversionTick() {
  if (!Conversion_) {
    TimerConversion_->stop();
    return;
  }
  QElapsedTimer slice;
  slice.start();
  bool more = true;
  // A cancel is read by the decoder at its next refill: the steps go on
  // until the run settles, so the decoder never keeps a half-written file.
  while (more && slice.elapsed() < kConversionSliceMs) {
    if (Conversion_->Index() != ShownConversionIndex_ && !Conversion_->Done() && !ProgressWindow_.isNull()) {
      ShownConversionIndex_ = Conversion_->Index();
      ProgressWindow_->SetCurrentName(
          Q(std::filesystem::path(Conversion_->Sources()[ShownConversionIndex_]).filename().string()));
    }
    more = Conversion_->Step();
  }
  if (!ProgressWindow_.isNull())
    ProgressWindow_->ProgressGauge()->setValue(static_cast<int>(std::lround(Conversion_->Progress())));
  if (more) return;
  TimerConversion_->stop();
  if (ConversionCancelled_ || Conversion_->Cancelled()) {
    // Nothing is burnt; the files written so far go with the next job.
    // The progress window said it in its own panel, which closes now.
    Conversion_.reset();
    LogMessage(41);
    CloseProgressWindow();
    ShowAndFront();
    ConversionRunning_ = false;
    SetStatusText(Text(10, 12));
    JobEnded();
    return;
  }
  BurnList_ = Conversion_->BurnList();
  BurnSources_.clear();
  for (const TConvertResult& r : Conversion_->Results())
    if (r.Burnable()) BurnSources_.push_back(r.Source);
  Conversion_.reset();
  StartAudioWrite();
}

void TFormMasterNVX::ConversionStepDone(const TConvertResult& r) {
  const std::string name = NameWithoutExtension(r.Source);
  if (r.Burnable()) {
    AddLog(Q(Catalogue_.GetMessageTextParams(12, 20, {{"<#file>", Q(name).toHtmlEscaped().toStdString()}})));
  } else if (r.Outcome != TConvertOutcome::coCancelled) {
    // A file that cannot become CD audio is named and left out; the others
    // are still burnt.
    LogMessageParams(42, {{"<#error>", "\"" + r.Source + "\" " + r.Reason}});
  }
}

void TFormMasterNVX::ApplyAudioSettings() {
  audio::TCueBurner& b = *CueBurner_;
  const long speed = Settings_.WriteSpeed > 0 ? std::lround(Settings_.WriteSpeed * kAudioSpeedFactor) : 0;
  b.SetWriteSpeed(static_cast<uint16_t>(std::min(speed, 65535L)));
  b.SetCacheSize(static_cast<int64_t>(std::clamp(Settings_.AudioCacheSizeMB, 10, 128)) * 1048576);
  b.UnderrunProtection = Settings_.AudioBurnProof;
  b.PerformOPC = Settings_.AudioOPC;
  b.FinalizeDisc = CheckBoxCommandCloseDisc_->isChecked();
  b.WriteMethod = Settings_.AudioWriteMethod == 0 ? audio::wmDAO : audio::wmTAO;
}

void TFormMasterNVX::AbandonAudioJob() {
  AudioWriteRunning_ = false;
  ConversionRunning_ = false;
  CloseProgressWindow();
  ShowAndFront();
  JobEnded();
}

void TFormMasterNVX::StartAudioWrite() {
  try {
    TimerConversion_->stop();
    ConversionRunning_ = false;
    AudioWriteRunning_ = true;
    if (BurnList_.empty()) {
      LogMessage(54);
      AbandonAudioJob();
      return;
    }
    ApplyDataSettings();
    ApplyAudioSettings();
    audio::TCueBurner& b = *CueBurner_;

    // The disc was asked for before the conversion; it may have changed.
    (void)b.TestUnitReady(audio::kMinimumTimeoutMs);
    const uint8_t kind = b.GetDiscKind();
    if (kind != audio::dkCDR && kind != audio::dkCDRW) {
      LogMessage(53);
      AbandonAudioJob();
      return;
    }
    if (!b.IsDiscWritable()) {
      LogMessage(51);
      if (b.DiscIsErasable()) LogMessage(52);
      AbandonAudioJob();
      return;
    }
    (void)b.ClearTracks();
    ApplyAudioDiscText(AudioPregapFrames());
    const int tracks = static_cast<int>(audio::TrackSpans(b.Tracks()).size());
    if (tracks == 0) {
      LogMessage(54);
      AbandonAudioJob();
      return;
    }
    // The converted files' lengths are exact where the question before the
    // conversion had the containers' word for them.
    if (!AudioOverburn_) {
      const int64_t discBlocks = audio::AudioLayout(audio::TrackSpans(b.Tracks()), b.WriteMethod).DiscBlocks;
      const int64_t freeBlocks = DataBurner_->DiscFreeBlocks();
      if (discBlocks > freeBlocks && !AskAudioOverburn(discBlocks, freeBlocks)) {
        AbandonAudioJob();
        EjectTray();
        return;
      }
    }
    CueWriteDoneArmed_ = false;
    if (b.StartWrite()) {
      if (!ProgressWindow_.isNull()) ProgressWindow_->StartAudioWrite(Settings_.EjectAfterBurn);
      ShowTrayProgress(-1, QColor());
      SetStatusText(Text(10, 14));
      LogMessage(47);
      LogMessageParams(48, DurationParams(static_cast<double>(b.TotalBytes()) / kCdBytesPerSecond));
      LogMessageParams(49, {{"<#device>", ComboBoxDriveName_->currentText().toStdString()}});
      LogMessageParams(50, {{"<#medium>", MediumName(RememberedDiscType_)}, {"<#speed>", std::to_string(GetSpeedText())}});
      return;
    }
    LogMessage(46);
    if (!QString::fromStdString(b.LastErrorText()).trimmed().isEmpty())
      LogMessageParams(42, {{"<#error>", b.LastErrorText()}});
    // A refusal the engine reported itself finishes through the completion;
    // any other leaves nothing running.
    if (!CueWriteDoneArmed_) AbandonAudioJob();
  } catch (const std::exception& e) {
    LogMessageParams(42, {{"<#error>", std::string(e.what()) + " NUMBER : 0"}});
    AbandonAudioJob();
  }
}

void TFormMasterNVX::ApplyAudioDiscText(int32_t defaultPregap) {
  audio::TCueBurner& b = *CueBurner_;
  std::string albumTitle, albumPerformer;
  for (size_t k = 0; k < BurnList_.size(); ++k) {
    const std::string& path = BurnList_[k];
    if (!b.AddFile(path, audio::ftWave)) {
      // A file the engine refuses gets no track: its index would land on
      // the previous file.
      LogMessageParams(42, {{"<#error>", "\"" + path + "\" " +
                                             audio::WaveProblemText(audio::ReadWaveLayout(path).Problem)}});
      continue;
    }
    b.AddTrack(audio::ttAudio);
    (void)b.AddIndex(0, 0, 0);
    // The file's own properties as the user set them, else its tags.
    const std::string source = k < BurnSources_.size() ? BurnSources_[k] : path;
    TAudioTrackEdits edits;
    for (const auto& [file, e] : AudioEdits_)
      if (file == source) edits = e;
    b.SetPregap(edits.PauseMs >= 0 ? edits.PauseMs * 75 / 1000 : defaultPregap);
    const TAudioTags tags = ReadAudioTags(source);
    if (albumTitle.empty()) albumTitle = tags.Album;
    if (albumPerformer.empty()) albumPerformer = tags.AlbumArtist;
    const audio::TCdTextTrack text = edits.Edited
                                         ? audio::TCdTextTrack{edits.Title, edits.Performer, edits.Songwriter}
                                         : audio::TCdTextTrack{tags.Title, tags.Artist, tags.Composer};
    const std::string isrc = edits.Edited ? edits.Isrc : tags.Isrc;
    if (!b.SetTrackText(text, isrc)) {
      LogMessageParams(kMsgIsrcInvalid.Id,
                       {{"<#value>", isrc}, {"<#filename>", NameWithoutExtension(source)}});
      (void)b.SetTrackText(text, "");
    }
  }
  // The disc: the title box, else the album the files carry, else the
  // volume template; the performer from the files' album artist, else the
  // settings, as the song writer and the catalogue number.
  const QString box = EditCommandVolumeName_->text();
  if (!box.trimmed().isEmpty())
    b.CDTitle = ExpandVolumeTemplate(box, Settings_.AudioIncrement).toStdString();
  else if (!albumTitle.empty())
    b.CDTitle = albumTitle;
  else
    b.CDTitle =
        ExpandVolumeTemplate(Q(Settings_.AudioVolumeTemplate), Settings_.AudioIncrement).toStdString();
  b.CDPerformer = albumPerformer.empty() ? Settings_.CdTextPerformer : albumPerformer;
  b.CDSongWriter = Settings_.CdTextSongWriter;
  b.CDCatalog.clear();
  if (!Settings_.CdTextCatalog.empty()) {
    if (audio::ValidMcn(Settings_.CdTextCatalog))
      b.CDCatalog = Settings_.CdTextCatalog;
    else
      LogMessageParams(kMsgCatalogInvalid.Id, {{"<#value>", Settings_.CdTextCatalog}});
  }
  if (b.WriteMethod == audio::wmTAO) {
    if (!b.CdText().Empty() || !b.CDCatalog.empty()) LogMessage(kMsgDiscTextDiscAtOnceOnly.Id);
  } else {
    for (const std::string& w : b.CdTextPacks().Warnings)
      LogMessageParams(kMsgCdTextWarning.Id, {{"<#warning>", w}});
  }
}

int32_t TFormMasterNVX::AudioPregapFrames() const {
  return Settings_.PauseBetweenTracksMs < 0 ? 0
                                            : static_cast<int32_t>(Settings_.PauseBetweenTracksMs / 1000.0 * 75.0);
}

bool TFormMasterNVX::AskAudioOverburn(int64_t discBlocks, int64_t freeBlocks) {
  // Both as disc times: from the 2 s before the first track to where the
  // audio ends, and to the disc's last possible lead-out.
  auto discTime = [this](int id, int64_t blocks) {
    return Q(Catalogue_.GetMessageTextParams(11, id, DurationParams(static_cast<double>(blocks + 150) / 75.0)));
  };
  const QString lines[] = {Text(11, 34), discTime(35, discBlocks), discTime(36, freeBlocks)};
  for (const QString& line : lines) AddLog(line);
  if (!AskYesNo(lines[0] + QLatin1Char('\r') + lines[1] + QLatin1Char('\r') + lines[2] + QLatin1Char('\r') +
                Text(11, 75)))
    return false;
  LogMessage(76);
  return true;
}

void TFormMasterNVX::CueBurnerWriteDone(const std::string& error) {
  CueWriteError_ = error;
  CueWriteDoneArmed_ = true;
  TimerCueWriteDone_->start();
}

void TFormMasterNVX::TimerCueWriteDoneTimer() {
  TimerCueWriteDone_->stop();
  AudioWriteRunning_ = false;
  DeleteTempWavs(TempWavFolder_);
  TAfterJobBoxes boxes;
  if (!ProgressWindow_.isNull()) {
    boxes.Eject = ProgressWindow_->EjectChecked();
    boxes.Shutdown = ProgressWindow_->ShutdownChecked();
  }
  TEngineCompletion c;
  c.ErrorText = CueWriteError_;
  c.Aborted = AudioAborted_;
  // The progress window logs the abort in its own panel only.
  c.AbortAnnounced = false;
  ApplyCompletion(CompleteAudioWrite(Catalogue_, c, boxes), kHelpTopicAudio);
  JobEnded();
}

}  // namespace norvane
