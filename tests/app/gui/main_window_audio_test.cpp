// The audio CD job driven through the main window on the virtual recorder:
// sources of several formats are converted on the window's thread, the
// audio engine writes the disc on its threads, and the disc's audio is
// compared with the converted WAVE data.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "app/gui/main_window.h"
#include "app/gui/queue_model.h"
#include "app/gui/queue_view.h"
#include "app/gui/temp_files.h"
#include "app/jobs/progress_window.h"
#include "app/shell/settings.h"
#include "audio/convert/audio_decoder.h"
#include "engine/audio/cd_text.h"
#include "engine/data/data_burner.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The audio bytes of a CD WAVE file (the "data" chunk of a 44-byte header).
std::vector<uint8_t> WaveData(const fs::path& path) {
  std::vector<uint8_t> all = ReadAll(path);
  if (all.size() < 44) return {};
  return {all.begin() + 44, all.end()};
}

void WriteCdWave(const fs::path& path, const std::vector<uint8_t>& data) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << le32(static_cast<uint32_t>(36 + data.size())) << "WAVEfmt " << le32(16)
      << std::string("\x01\x00\x02\x00", 4) << le32(44100) << le32(176400) << std::string("\x04\x00\x10\x00", 4)
      << "data" << le32(static_cast<uint32_t>(data.size()));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool Ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -nostdin -loglevel error -y " + args).c_str()) == 0;
}

// 'A' a blank CD-R kept in a folder so that its sectors can be read back,
// 'D' a blank DVD+R, 'R' a blank CD-R that writes at a real drive's pace,
// 'B' a blank CD-R, 'S' a blank CD-R that keeps a command record.
class MainWindowAudio : public test::TWindowTest {
 protected:
  void SetUp() override {
    Drives = test::UseVirtualDrives("audio", [](const fs::path& dir) {
      return "[drive]\naddress = 0:0:0\nletter = A\ndisc = " + (dir / "cd").string() +
             "\ntemplate = cd-r-80\n"
             "[drive]\naddress = 0:1:0\nletter = D\ndisc = memory:dvd+r\n"
             "[drive]\naddress = 0:2:0\nletter = R\ndisc = memory:cd-r-80\nclock_scale = 1\n"
             "[drive]\naddress = 0:3:0\nletter = B\ndisc = memory:cd-r-80\n"
             "[drive]\naddress = 0:4:0\nletter = S\ndisc = memory:cd-r-80\ncommand_log = " +
             (dir / "S.log").string() + "\n";
    });
    TWindowTest::SetUp();
  }
  // A ready CD WAVE of whole sectors plus a partial one, and its samples.
  fs::path ReadyWave(const std::string& name, size_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 4093) & 0xFF);
    Ready[name] = data;
    WriteCdWave(Dir / "src" / name, data);
    return Dir / "src" / name;
  }
  fs::path WorkFolder(const TFormMasterNVX& window) const {
    return TempWavWorkFolder(window.Settings().TempWavFolder);
  }
  int TempWaves(const TFormMasterNVX& window) const {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(WorkFolder(window), ec), end; !ec && it != end; it.increment(ec))
      n += it->path().extension() == ".wav";
    return n;
  }

  // A long ready WAVE of silence that takes no room: a header and a hole.
  fs::path SilentWave(const std::string& name, int64_t sectors) {
    const fs::path path = Dir / "src" / name;
    WriteCdWave(path, {});
    const uint32_t bytes = static_cast<uint32_t>(sectors * 2352);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const char riff[4] = {static_cast<char>(36 + bytes), static_cast<char>((36 + bytes) >> 8),
                          static_cast<char>((36 + bytes) >> 16), static_cast<char>((36 + bytes) >> 24)};
    const char data[4] = {static_cast<char>(bytes), static_cast<char>(bytes >> 8), static_cast<char>(bytes >> 16),
                          static_cast<char>(bytes >> 24)};
    f.seekp(4);
    f.write(riff, 4);
    f.seekp(40);
    f.write(data, 4);
    f.close();
    fs::resize_file(path, 44 + uintmax_t{bytes});
    return path;
  }
  // The pause between tracks (and the write method: 0 disc-at-once, 1
  // track-at-once), stored before the window starts.
  void StorePause(int ms, int writeMethod = 0) {
    fs::create_directories(fs::path(Options.Folders.SettingsFile()).parent_path());
    TSettingsTable table;
    table.WriteSetting("1.36", std::to_string(ms));
    table.WriteSetting("1.33", std::to_string(writeMethod));
    std::string error;
    ASSERT_TRUE(table.SaveSettingsFile(Options.Folders.SettingsFile(), error)) << error;
  }

  fs::path Drives;
  std::map<std::string, std::vector<uint8_t>> Ready;
};

// FLAC at 48 kHz, mono MP3 at 22.05 kHz and a ready CD WAVE, with a text file
// beside them: the text file is skipped after a warning, the first two are
// converted, the WAVE is burnt from its own path, and the disc holds
// exactly the converted audio. The finalised disc then refuses a second job
// after its conversion.
TEST_F(MainWindowAudio, MixedFormatsConvertAndBurnDiscAtOnceThenAClosedDiscIsRefused) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4.5 -ac 2 '" +
                     (Dir / "src" / "one.flac").string() + "'"));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=660:sample_rate=22050:duration=4.2 -ac 1 '" +
                     (Dir / "src" / "two.mp3").string() + "'"));
  const fs::path three = ReadyWave("three.wav", 2352 * 320 + 1001);
  std::ofstream(Dir / "src" / "notes.txt") << "not audio";

  auto window = Open('A');
  Add(*window, {Dir / "src" / "one.flac", Dir / "src" / "two.mp3", three, Dir / "src" / "notes.txt"});
  ASSERT_TRUE(window->Queue().HasAudio());
  ASSERT_TRUE(window->Action(QStringLiteral("ActionBurnAudio"))->isEnabled());
  const int increment = window->Settings().AudioIncrement;
  const int burns = window->Settings().AudioBurnCount;

  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_NE(window->ProgressWindow(), nullptr) << window->LogHtml().toStdString();
  EXPECT_EQ(window->ProgressWindow()->Kind(), jkAudio);
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done"))) << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_FALSE(log.contains(QStringLiteral("Burn audio process done with error"))) << log.toStdString();
  // The warning about the text file, then the burn question with the total.
  EXPECT_EQ(Asked.count(QStringLiteral("Confirm Burn AUDIO")), 2) << Asked.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(Texts.join(QLatin1Char('|')).contains(QStringLiteral("Total files/folders = 4")))
      << Texts.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(log.count(QStringLiteral("converted!!!")), 3) << log.toStdString();
  for (const char* line : {"Audio conversion", "Add audio files done", "Starting audio burn on CD R at "})
    EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;
  EXPECT_EQ(window->Settings().AudioIncrement, increment + 1);
  EXPECT_EQ(window->Settings().AudioBurnCount, burns + 1);
  // The temporary files go once the write is over; the ready WAVE was never copied.
  EXPECT_EQ(TempWaves(*window), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();

  // The same sources converted on their own give the audio the disc must hold.
  std::vector<std::vector<uint8_t>> tracks;
  TAudioDecoder decoder;
  fs::create_directories(Dir / "expected");
  decoder.SetTempWavFolder((Dir / "expected").string() + "/");
  for (const char* name : {"one.flac", "two.mp3"}) {
    const TConvertResult r = decoder.ConvertFileNow((Dir / "src" / name).string());
    ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << name << " " << r.Reason;
    tracks.push_back(WaveData(r.WaveFile));
    ASSERT_GT(tracks.back().size(), 2352u * 300) << name;
  }
  tracks.push_back(Ready["three.wav"]);
  // Disc-at-once with no pause setting: the 2 s opening pause, then the
  // tracks one after the other without a gap (a partial last sector goes
  // on with the next track), the last one padded to a whole sector.
  std::vector<uint8_t> expected(150 * 2352, 0);
  for (const auto& t : tracks) expected.insert(expected.end(), t.begin(), t.end());
  expected.resize((expected.size() + 2351) / 2352 * 2352, 0);
  const std::vector<uint8_t> disc = ReadAll(Drives / "cd" / "s01.bin");
  ASSERT_EQ(disc.size(), expected.size());
  EXPECT_TRUE(disc == expected);

  // The disc was closed ("Close disc" is on by default): a second job
  // converts, then stops at the disc and keeps its files for the next job.
  Asked.clear();
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Medium is not writable"))) << window->LogHtml().toStdString();
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Medium is erasable")));
  EXPECT_EQ(window->LogHtml().count(QStringLiteral("Add audio files done")), 1);
  EXPECT_EQ(TempWaves(*window), 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->Settings().AudioIncrement, increment + 1);
  window->close();
}

// Jobs that end before anything is written: a DVD in the drive, no audio
// file left to burn, and the user closing the progress window while the
// files are converted.
TEST_F(MainWindowAudio, WrongMediumNoAudioAndCancelledConversionWriteNothing) {
  const fs::path three = ReadyWave("three.wav", 2352 * 320);
  std::ofstream(Dir / "src" / "notes.txt") << "not audio";
  {
    auto window = Open('D');
    Add(*window, {three});
    window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
    ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Incorrect audio medium (only CD-R, CD-RW)")))
        << window->LogHtml().toStdString();
    EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Starting audio burn")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->ProgressWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
  }
  {
    // Burn Audio is offered only while the queue holds audio.
    auto window = Open('A');
    Add(*window, {Dir / "src" / "notes.txt"});
    EXPECT_FALSE(window->Action(QStringLiteral("ActionBurnAudio"))->isEnabled());
    // A file removed from the disk after it was added is dropped before
    // converting, leaving nothing to burn.
    const fs::path gone = ReadyWave("gone.wav", 2352 * 320);
    Add(*window, {gone});
    ASSERT_TRUE(window->Action(QStringLiteral("ActionBurnAudio"))->isEnabled());
    fs::remove(gone);
    window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
    ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("No audio files!!!"))) << window->LogHtml().toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->ProgressWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
  }
  {
    auto window = Open('A');
    Add(*window, {three});
    window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
    ASSERT_NE(window->ProgressWindow(), nullptr);
    // Answering the abort question with Yes.
    window->ProgressWindow()->close();
    ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Audio conversion aborted by user")))
        << window->LogHtml().toStdString();
    QElapsedTimer clock;
    clock.start();
    while (window->AudioJobRunning() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(window->AudioJobRunning());
    EXPECT_EQ(window->StatusPanel(2), QStringLiteral("Convert audio process done"));
    EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("Starting audio burn")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->ProgressWindow(), nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
  }
}

// With audio in the queue, Burn asks for the mode: Cancel starts nothing,
// "Burn Audio CD" runs the audio job.
TEST_F(MainWindowAudio, BurnWithAudioQueuedAsksTheModeAndCanBurnAudio) {
  QString button;
  int modeWindows = 0;
  Options.RunModal = [&](QDialog& dialog) {
    ++modeWindows;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("TFormSelectBurnMode"));
    dialog.findChild<QPushButton*>(button)->click();
  };
  auto window = Open('B');
  Add(*window, {ReadyWave("three.wav", 2352 * 320)});
  button = QStringLiteral("ButtonMode3");
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  EXPECT_EQ(modeWindows, 1);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(Asked.isEmpty()) << Asked.join(QLatin1Char(',')).toStdString();

  button = QStringLiteral("ButtonMode2");
  window->Action(QStringLiteral("ActionBurn"))->trigger();
  EXPECT_EQ(modeWindows, 2);
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done"))) << window->LogHtml().toStdString();
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("with error"))) << window->LogHtml().toStdString();
  EXPECT_FALSE(Asked.contains(QStringLiteral("Confirm Burn DATA")));
  window->close();
}

// Track-at-once leaves the pause to the drive: a job with another pause
// setting says at its start that the setting is not applied.
TEST_F(MainWindowAudio, TrackAtOnceSaysThePauseSettingIsNotApplied) {
  const fs::path wave = ReadyWave("a.wav", 2352 * 300);
  const QString line = QStringLiteral("The pause between tracks is not applied in track-at-once mode");
  struct {
    int PauseMs;
    int WriteMethod;
    bool Said;
  } cases[] = {{0, 1, true}, {2000, 1, false}, {0, 0, false}};
  for (const auto& k : cases) {
    StorePause(k.PauseMs, k.WriteMethod);
    auto window = Open('B');
    ASSERT_EQ(window->Settings().AudioWriteMethod, k.WriteMethod);
    Add(*window, {wave});
    window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
    ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Audio conversion")))
        << window->LogHtml().toStdString();
    QElapsedTimer clock;
    clock.start();
    while (window->AudioJobRunning() && clock.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString log = window->LogHtml();
    EXPECT_EQ(log.count(line), k.Said ? 1 : 0) << k.PauseMs << " " << k.WriteMethod << log.toStdString();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Closing the progress window during the write stops the engine: the main
// log says the user aborted, nothing counts as a burn and the files go.
TEST_F(MainWindowAudio, AnAbortedWriteSaysSoAndCountsNoBurn) {
  // Two minutes of audio: a few seconds at the drive's pace.
  const fs::path wave = ReadyWave("long.wav", 176400 * 120);
  auto window = Open('R');
  Add(*window, {wave});
  const int increment = window->Settings().AudioIncrement;
  // This drive takes its time to become ready, as real drives do.
  QElapsedTimer clock;
  clock.start();
  while (!(window->DataBurner().TestUnitReady() && window->DataBurner().MaxWriteSpeed() != 0) &&
         clock.elapsed() < 30000)
    QThread::msleep(50);
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Add audio files done"), 1, 60000))
      << window->LogHtml().toStdString() << Messages.join(QLatin1Char('|')).toStdString();
  ASSERT_NE(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->ProgressWindow()->PanelShown("megabytes"));
  EXPECT_TRUE(window->ProgressWindow()->PanelShown("drivebuffer"));
  window->ProgressWindow()->close();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done with error")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("Audio burning aborted by user"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Burn audio process done<br>"))) << log.toStdString();
  EXPECT_EQ(window->Settings().AudioIncrement, increment);
  EXPECT_EQ(window->StatusPanel(2), QStringLiteral("Burn audio process done with error"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
  window->close();
}

// The burn question gives the one total the job works with: the 2 s
// before the first track, every pause and every track that can be burnt.
// A queued audio file that cannot be burnt is named in the question, then
// logged and left out; the rest is burnt, and the log's total is the same.
TEST_F(MainWindowAudio, TheBurnQuestionCountsThePausesAndNamesTheFilesLeftOut) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  // A sample rate below any audio a listener has cannot be converted.
  const fs::path lowrate = Dir / "src" / "lowrate.wav";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=2000:duration=0.5 -ac 2 '" + lowrate.string() + "'"));
  const fs::path three = ReadyWave("three.wav", 2352 * 320);
  StorePause(2000);
  auto window = Open('B');
  ASSERT_EQ(window->Settings().PauseBetweenTracksMs, 2000);
  Add(*window, {three, lowrate});
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done"))) << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_FALSE(log.contains(QStringLiteral("with error"))) << log.toStdString();
  // 150 + 150 + 320 frames: 8.267 s.
  const QString question = Texts.join(QLatin1Char('|'));
  EXPECT_TRUE(question.contains(QStringLiteral("Total duration = 0 m 8 s 267 ms"))) << question.toStdString();
  EXPECT_TRUE(question.contains(QStringLiteral("These files cannot be burnt and are left out:")))
      << question.toStdString();
  const QString named = QString::fromStdString(lowrate.string()) + QStringLiteral("\" has a sample rate of 2000");
  EXPECT_TRUE(question.contains(named)) << question.toStdString();
  EXPECT_FALSE(question.contains(QString::fromStdString(three.string()))) << question.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Starting audio burn 0 m 8 s 267 ms"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("lowrate.wav&quot; has a sample rate of 2000")) ||
              log.contains(QStringLiteral("lowrate.wav\" has a sample rate of 2000")))
      << log.toStdString();
  window->close();
}

// Audio that fits without its pauses but not with them: the window counts
// the pauses, shows the audio and the disc as disc times and asks the
// overburn question; No ends the job before anything is converted or
// written.
TEST_F(MainWindowAudio, TheCapacityCheckCountsThePauses) {
  // 359600 blocks of audio on a disc of 359849: 2 s over with two 2 s pauses.
  const fs::path a = SilentWave("a.wav", 179800);
  const fs::path b = SilentWave("b.wav", 179800);
  StorePause(2000);
  QString overburn;
  Options.Confirm = [&](const QString& caption, const QString& text, bool) {
    Asked << caption;
    Texts << text;
    if (text.contains(QStringLiteral("OVERBURN"))) {
      overburn = text;
      return TConfirmationAnswer{false, false};
    }
    return TConfirmationAnswer{false, true};
  };
  auto window = Open('B');
  Add(*window, {a, b});
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  QElapsedTimer clock;
  clock.start();
  while (window->AudioJobRunning() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_FALSE(overburn.isEmpty()) << Texts.join(QLatin1Char('|')).toStdString();
  // 150 + 2 * 150 + 359600 frames, and the disc's last lead-out 359849 + 150.
  EXPECT_TRUE(overburn.contains(QStringLiteral("Audio duration 80 m 0 s 667 ms"))) << overburn.toStdString();
  EXPECT_TRUE(overburn.contains(QStringLiteral("Free space onto this medium 79 m 59 s 987 ms")))
      << overburn.toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("There is not enough space to burn this audio files onto this medium")));
  EXPECT_FALSE(log.contains(QStringLiteral("Overburning active")));
  EXPECT_FALSE(log.contains(QStringLiteral("Audio conversion<br>"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Add audio files done")));
  EXPECT_FALSE(window->AudioJobRunning());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  window->close();
}

// A file longer than its header says passes the question before the
// conversion; once converted, its real length runs past the disc and the
// overburn question comes before the write. No ends the job unwritten.
TEST_F(MainWindowAudio, TheExactLengthIsCheckedAgainBeforeTheWrite) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path flac = Dir / "src" / "ten.flac";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=10 -ac 2 '" + flac.string() + "'"));
  // STREAMINFO's 36-bit sample count (bytes 21 to 25 of the file) says 5 s.
  std::vector<uint8_t> bytes = ReadAll(flac);
  ASSERT_TRUE(bytes.size() > 42 && std::equal(bytes.begin(), bytes.begin() + 4, "fLaC"));
  const uint64_t said = 5 * 44100;
  bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0) | (said >> 32));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<uint8_t>(said >> (24 - 8 * i));
  std::ofstream(flac, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  // With two 2 s pauses: 359124 + 150 + 375 + 150 blocks fit, with the real
  // 750 blocks they do not.
  const fs::path bulk = SilentWave("bulk.wav", 359124);
  StorePause(2000);
  QStringList overburn;
  Options.Confirm = [&](const QString& caption, const QString& text, bool) {
    Asked << caption;
    Texts << text;
    if (text.contains(QStringLiteral("OVERBURN"))) {
      overburn << text;
      return TConfirmationAnswer{false, false};
    }
    return TConfirmationAnswer{false, true};
  };
  auto window = Open('B');
  Add(*window, {bulk, flac});
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  QElapsedTimer clock;
  clock.start();
  while ((window->AudioJobRunning() || overburn.isEmpty()) && clock.elapsed() < 60000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(window->AudioJobRunning());
  ASSERT_EQ(overburn.size(), 1) << Texts.join(QLatin1Char('|')).toStdString();
  // 150 + 359124 + 750 + 2 * 150 frames.
  EXPECT_TRUE(overburn[0].contains(QStringLiteral("Audio duration 80 m 4 s 320 ms"))) << overburn[0].toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("&quot;ten&quot; converted!!!")) ||
              log.contains(QStringLiteral("\"ten\" converted!!!")))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Add audio files done"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Overburning active")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->ProgressWindow(), nullptr);
  EXPECT_TRUE(window->isVisible());
  window->close();
}

// While the write runs the progress window names the track being sent,
// from the first, with its number counted on the disc; the remaining time
// is estimated; the megabytes total is the job's one total.
TEST_F(MainWindowAudio, ProgressShowsTheTrackBeingWrittenAndTheTimeLeft) {
  const fs::path one = ReadyWave("one.wav", 176400 * 45);
  const fs::path two = ReadyWave("two.wav", 176400 * 45);
  auto window = Open('R');
  Add(*window, {one, two});
  QElapsedTimer clock;
  clock.start();
  while (!(window->DataBurner().TestUnitReady() && window->DataBurner().MaxWriteSpeed() != 0) &&
         clock.elapsed() < 30000)
    QThread::msleep(50);
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  QStringList names, remaining, megabytes;
  clock.restart();
  while (!window->LogHtml().contains(QStringLiteral("Burn audio process done")) && clock.elapsed() < 120000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    TFormBurnInProgress* p = window->ProgressWindow();
    if (p == nullptr || !window->LogHtml().contains(QStringLiteral("Add audio files done"))) continue;
    if (names.isEmpty() || names.back() != p->CurrentNameText()) names << p->CurrentNameText();
    if (remaining.isEmpty() || remaining.back() != p->RemainingText()) remaining << p->RemainingText();
    megabytes << p->MegabytesText();
  }
  const QString log = window->LogHtml();
  ASSERT_TRUE(log.contains(QStringLiteral("Burn audio process done"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("with error"))) << log.toStdString();
  // "???" until the first tick, then each track in turn.
  names.removeAll(QStringLiteral("???"));
  EXPECT_EQ(names, (QStringList{QStringLiteral("1 - one"), QStringLiteral("2 - two")}))
      << names.join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(std::any_of(remaining.begin(), remaining.end(),
                          [](const QString& r) { return r.endsWith(QStringLiteral("sec.")); }))
      << remaining.join(QLatin1Char(',')).toStdString();
  // 2 s + 90 s of audio: 16,228,800 bytes, 15.48 MiB, and 1 m 32 s in the log.
  megabytes.removeAll(QString());
  megabytes.removeAll(QStringLiteral("???"));
  ASSERT_FALSE(megabytes.isEmpty());
  for (const QString& m : megabytes) EXPECT_TRUE(m.endsWith(QStringLiteral("/15.48 MByte"))) << m.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Starting audio burn 1 m 32 s 0 ms"))) << log.toStdString();
  EXPECT_TRUE(Texts.join(QLatin1Char('|')).contains(QStringLiteral("Total duration = 1 m 32 s 0 ms")))
      << Texts.join(QLatin1Char('|')).toStdString();
  window->close();
}

// The temporary WAVE folder needs the audio's size plus ten million bytes:
// the configured folder when its file system has that, else the first
// local root that has, else none.
// What the disc carries beside the audio, as the window gives it: the first
// file's own tags, the second file's properties as edited in its window (an
// ISRC that is not one is not taken), the settings' performer, song writer
// and catalogue number for the disc, and the edited pause of 0, which joins
// the two tracks without a gap.
TEST_F(MainWindowAudio, TrackPropertiesAndTagsGoOnTheDisc) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  fs::create_directories(fs::path(Options.Folders.SettingsFile()).parent_path());
  {
    TSettingsTable table;
    table.WriteSetting("1.30", "Settings Writer");
    table.WriteSetting("1.31", "Settings Performer");
    table.WriteSetting("1.32", "4006381333931");
    table.WriteSetting("1.36", "2000");
    std::string error;
    ASSERT_TRUE(table.SaveSettingsFile(Options.Folders.SettingsFile(), error)) << error;
  }
  const fs::path one = Dir / "src" / "one.flac";
  ASSERT_TRUE(Ffmpeg(
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4.5 -ac 2 -metadata 'title=Tagged One' "
      "-metadata 'artist=Tag Artist' -metadata 'ISRC=USABC2400001' '" +
      one.string() + "'"));
  const fs::path two = ReadyWave("two.wav", 2352 * 320 + 1001);

  auto window = Open('A');
  Add(*window, {one, two});
  auto* view = window->TreeView();
  auto* model = static_cast<TQueueModel*>(view->model());
  int row = -1;
  for (int r = 0; r < model->rowCount(); ++r)
    if (model->Node(model->index(r, 0))->Item.SourcePath == two.string()) row = r;
  ASSERT_GE(row, 0);
  view->setCurrentIndex(model->index(row, 0));
  emit view->doubleClicked(model->index(row, 0));  // opens the properties
  auto* dialog = window->findChild<QDialog*>(QStringLiteral("TFormProperties"));
  ASSERT_NE(dialog, nullptr);
  auto set = [&](const char* name, const char* value) {
    auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(QString::fromUtf8(value));
  };
  set("EditTrackTitle", "Edited Tw\xC3\xB6");
  set("EditTrackPerformer", "Ed");
  set("EditTrackIsrc", "not an isrc");
  set("EditTrackPause", "0");
  auto* apply = dialog->findChild<QPushButton*>(QStringLiteral("ButtonApplyTrack"));
  ASSERT_NE(apply, nullptr);
  apply->click();
  const TCompilationNode* node = model->Node(model->index(row, 0));
  EXPECT_FALSE(node->Item.Track.Edited) << "an ISRC that is not one is refused";
  set("EditTrackIsrc", "gb-xyz-99-12345");
  apply->click();
  ASSERT_TRUE(node->Item.Track.Edited);
  EXPECT_EQ(node->Item.Track.Isrc, "GBXYZ9912345");
  EXPECT_EQ(node->Item.Track.PauseMs, 0);
  dialog->close();

  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done")))
      << window->LogHtml().toStdString();
  EXPECT_FALSE(window->LogHtml().contains(QStringLiteral("done with error")))
      << window->LogHtml().toStdString();
  window.reset();

  const auto cueBytes = ReadAll(Drives / "cd" / "s01.cue");
  const std::string cue(cueBytes.begin(), cueBytes.end());
  for (const char* line :
       {"CATALOG 4006381333931", "ISRC USABC2400001", "ISRC GBXYZ9912345", "INDEX 01 00:04:00"})
    EXPECT_NE(cue.find(line), std::string::npos) << line << "\n" << cue;
  // Track 2 has no pause of its own: no INDEX 00 after track 1's.
  EXPECT_EQ(cue.find("INDEX 00", cue.find("TRACK 02")), std::string::npos) << cue;

  // The CD-Text the drive keeps, as packs.
  const auto stateBytes = ReadAll(Drives / "cd" / "state.json");
  const std::string state(stateBytes.begin(), stateBytes.end());
  const size_t at = state.find("\"cd_text\": \"");
  ASSERT_NE(at, std::string::npos) << state;
  std::vector<uint8_t> packs;
  for (size_t i = at + 12; i + 1 < state.size() && state[i] != '"'; i += 2)
    packs.push_back(static_cast<uint8_t>(std::stoi(state.substr(i, 2), nullptr, 16)));
  audio::TCdText text;
  ASSERT_TRUE(audio::ParseCdTextPacks(packs.data(), packs.size(), text));
  EXPECT_EQ(text.Disc.Performer, "Settings Performer");
  EXPECT_EQ(text.Disc.Songwriter, "Settings Writer");
  EXPECT_FALSE(text.Disc.Title.empty());
  ASSERT_EQ(text.Tracks.size(), 2u);
  EXPECT_EQ(text.Tracks[0], (audio::TCdTextTrack{"Tagged One", "Tag Artist", ""}));
  EXPECT_EQ(text.Tracks[1], (audio::TCdTextTrack{"Edited Tw\xC3\xB6", "Ed", ""}));
}

// A catalogue number in the settings that is not one, and track-at-once,
// which has no lead-in for the host to fill: the log says what the disc
// goes without, and the burn still runs.
TEST_F(MainWindowAudio, WhatTheDiscCannotCarryIsSaid) {
  fs::create_directories(fs::path(Options.Folders.SettingsFile()).parent_path());
  {
    TSettingsTable table;
    table.WriteSetting("1.31", "Settings Performer");
    table.WriteSetting("1.32", "12345");
    table.WriteSetting("1.33", "1");
    std::string error;
    ASSERT_TRUE(table.SaveSettingsFile(Options.Folders.SettingsFile(), error)) << error;
  }
  const fs::path one = ReadyWave("one.wav", 2352 * 320);
  auto window = Open('B');
  Add(*window, {one});
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done"))) << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_FALSE(log.contains(QStringLiteral("done with error"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("12345&quot; in the settings is not 13 digits")) ||
              log.contains(QStringLiteral("12345\" in the settings is not 13 digits")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("are written disc-at-once only"))) << log.toStdString();
}

TEST(TempWavFolder, ChoosesTheFirstFileSystemWithRoomForTheAudio) {
  // 74 minutes of audio and the two extra seconds.
  const double needed = (74 * 60 + 2) * 176400.0 + 10000000.0;
  struct TCase {
    double Configured, First, Second;
    const char* Expected;
  } cases[] = {
      {needed, 0, 0, "/home/u/wav/"},
      {needed - 1, needed - 1, needed, "/mnt/b/NorvaneTempAudio/"},
      {needed - 1, needed, needed, "/mnt/a/NorvaneTempAudio/"},
      {0, needed - 1, 1, ""},
  };
  for (const TCase& c : cases) {
    TTempSpace space;
    space.Roots = {"/mnt/a", "/mnt/b/"};
    space.FreeBytes = [&c](const std::string& path) {
      if (path.rfind("/home/u/wav/", 0) == 0) return c.Configured;
      return path.rfind("/mnt/a", 0) == 0 ? c.First : c.Second;
    };
    EXPECT_EQ(ChooseTempWavFolder("/home/u/wav/", needed, space), c.Expected) << c.Configured;
  }
}

// The speed picked in the window's speed list is the one the audio write
// asks of the drive (the factor times 176.46 kB/s, rounded), and the log
// names it.
TEST_F(MainWindowAudio, ChosenSpeedReachesTheDrive) {
  auto window = Open('S');
  ASSERT_NO_FATAL_FAILURE(test::PickSpeed(*window, 16));

  Add(*window, {ReadyWave("five.wav", 2352 * 375)});
  window->Action(QStringLiteral("ActionBurnAudio"))->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Burn audio process done")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_FALSE(log.contains(QStringLiteral("with error"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Starting audio burn on CD R at 16 X"))) << log.toStdString();
  const long asked = test::AskedBeforeFirstWrite(Drives / "S.log").CdSpeed;
  ASSERT_NE(asked, -1) << "no SET CD SPEED before the first WRITE";
  EXPECT_EQ(asked, std::lround(16 * 176.46));
  window->close();
}

}  // namespace
}  // namespace norvane
