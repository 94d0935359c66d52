// Add tracks from audio CD in the main window: the tracks of the audio CD in
// the chosen virtual drive become TrackNN.wav items holding the disc's audio;
// a track with a sector the drive cannot read is named and left out.
#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/gui/main_window.h"
#include "tests/app/gui/window_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowAudioCd : public test::TWindowTest {
 protected:
  // Drive 'A' holds an audio CD of two tracks (LBA 0-524 and 525-824);
  // sector 700, in track 2, cannot be read.
  void UseAudioCd() {
    bin_.assign((150 + 825) * 2352, '\0');
    std::mt19937 rng(9);
    for (size_t i = 150 * 2352; i < bin_.size(); ++i) bin_[i] = static_cast<char>(rng());
    test::UseVirtualDrives("audiocd", [this](const fs::path& dir) {
      std::ofstream(dir / "cd.bin", std::ios::binary) << bin_;
      std::ofstream(dir / "cd.cue") << "FILE \"cd.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n"
                                       "INDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:09:00\n";
      std::ofstream(dir / "A.rules") << "opcode=BE lba=700-700 -> sense 03/11/00\n";
      return "[drive]\naddress = 0:0:0\nletter = A\ndisc = memory:cd-rom:" + (dir / "cd.cue").string() +
             "\nfaults = " + (dir / "A.rules").string() + "\n";
    });
  }
  std::string bin_;
};

TEST_F(MainWindowAudioCd, AddsTheReadableTracksAsWaveItems) {
  UseAudioCd();
  auto window = Open('A');
  QAction* action = window->Action(QStringLiteral("ActionAddAudioCdTracks"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->iconText(), QStringLiteral("Add tracks from audio CD"));
  action->trigger();
  ASSERT_TRUE(test::WaitForLog(*window, QStringLiteral("Add tracks from audio CD done")))
      << window->LogHtml().toStdString();
  const QString log = window->LogHtml();
  EXPECT_TRUE(log.contains(QStringLiteral("track 2 has 1 unreadable sectors (at 0:02.25); it is not added")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("done: 1 tracks added"))) << log.toStdString();
  ASSERT_EQ(window->Queue().CountQueueFiles(), 1);
  ASSERT_TRUE(window->Queue().HasAudio());
  const auto& item = window->Queue().Root()->Children.front()->Item;
  EXPECT_EQ(item.Name, "Track01.wav");
  std::ifstream in(item.SourcePath, std::ios::binary);
  const std::string wave((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(wave.size(), 44u + 525 * 2352);
  EXPECT_TRUE(wave.compare(44, std::string::npos, bin_, 150 * 2352, 525 * 2352) == 0);
}

}  // namespace
}  // namespace norvane
