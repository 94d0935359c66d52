// norvane-cli convert end to end: output files, printed durations, refusals
// and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/audio/convert/support/audio_fixtures.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

TEST(CliConvert, ConvertsPrintsDurationsAndRefusesWithExitCode) {
  test::TTempDir dir;
  ASSERT_TRUE(test::MakeSine(dir / "tone.flac", 48000, 2.5, 1));
  std::ofstream(dir / "broken.mp3") << std::string(2000, 'z');
  // The run below expects a printed duration of 0:02.50 and 110250 frames, so this fixture is
  // taken to be a 2.5 second tone at 48000 Hz; it is still one channel and not at 44100 Hz, so the
  // CLI has to convert it rather than use it as it is.
  const std::string cli = test::Quote(NORVANE_CLI_PATH);
  const std::string out = dir / "wav";

  // Appending "; echo rc=$?" puts the exit status into the captured text, so one string carries
  // both the printed lines and the code.
  const std::string good = test::Capture(cli + " convert " + test::Quote(dir / "tone.flac") + " -o " +
                                         test::Quote(out) + "; echo rc=$?");
  EXPECT_NE(good.find("tone.wav, 0:02.50"), std::string::npos) << good;
  EXPECT_NE(good.find("rc=0"), std::string::npos) << good;
  test::TWave w;
  ASSERT_TRUE(test::ReadWave(out + "/tone.wav", w));
  EXPECT_EQ(w.Channels, 2);
  EXPECT_EQ(w.Rate, 44100);
  // 2.5 s at 44100 Hz is 110250 frames, and each stereo 16-bit frame is 4 bytes.
  EXPECT_EQ(w.DataSize, 110250u * 4);

  // One input that fails to decode, next to the WAVE from the first run, must give exit code 1
  // while the good file is still reported.
  const std::string bad =
      test::Capture(cli + " convert " + test::Quote(dir / "broken.mp3") + " " +
                    test::Quote(out + "/tone.wav") + " -o " + test::Quote(out) + " 2>&1; echo rc=$?");
  EXPECT_NE(bad.find("broken.mp3 cannot be decoded"), std::string::npos) << bad;
  EXPECT_NE(bad.find("used as it is, 0:02.50"), std::string::npos) << bad;
  EXPECT_NE(bad.find("rc=1"), std::string::npos) << bad;
  EXPECT_FALSE(fs::exists(out + "/broken.wav"));

  // No input files at all gives exit code 2.
  EXPECT_NE(test::Capture(cli + " convert 2>&1; echo rc=$?").find("rc=2"), std::string::npos);
}

}  // namespace
}  // namespace norvane
