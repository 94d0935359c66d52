// norvane-cli audio end to end on the virtual recorder's library: exit
// codes, what the user is told, and what lands on the disc.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

struct TRun {
  int Exit = -1;
  std::string Output;  // stdout and stderr together
};

TRun RunCli(const std::string& discFolder, const std::string& args) {
  const std::string command = "NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" + discFolder +
                              "' NORVANE_VIRTUAL_TEMPLATE=cd-r-80 '" NORVANE_CLI_PATH "' audio --library '" +
                              NORVANE_VIRTUAL_ASPI_PATH "' " + args + " 2>&1";
  TRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.Output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class CliAudio : public ::testing::Test {
 protected:
  std::string Wave(const std::string& name, size_t bytes, uint32_t seed, testing::TWaveRecipe recipe = {}) {
    const std::string path = dir_.File(name);
    audio_[name] = testing::TestAudio(bytes, seed);
    testing::WriteFile(path, testing::MakeWave(recipe, audio_[name]));
    return path;
  }
  testing::TTempDir dir_;
  std::map<std::string, std::vector<uint8_t>> audio_;
};

TEST_F(CliAudio, WritesConvertedAndReadyFilesDiscAtOnce) {
  const std::string a = Wave("a.wav", 2352 * 400, 1);
  testing::TWaveRecipe mono;
  mono.Channels = 1;
  mono.SampleRate = 22050;
  const std::string b = Wave("b.wav", 22050 * 2 * 5, 2, mono);  // 5 s that must be converted
  const std::string disc = dir_.File("disc");
  const TRun run = RunCli(disc, "--pause 2000 '" + a + "' '" + b + "'");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("audio CD written: 2 tracks"), std::string::npos) << run.Output;

  const auto bin = testing::ReadFile(disc + "/s01.bin");
  // 2 s opening pause, 2 s pause, track 1, 2 s pause, 5 s of converted audio.
  ASSERT_EQ(bin.size(), (150 + 150 + 400 + 150 + 375) * 2352u);
  const auto& first = audio_["a.wav"];
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bin.begin() + 300 * 2352));
  EXPECT_TRUE(std::all_of(bin.begin() + 700 * 2352, bin.begin() + 850 * 2352, [](uint8_t v) { return v == 0; }));
}

TEST_F(CliAudio, FilesThatCannotBeWrittenAreNamedAndLeftOut) {
  const std::string a = Wave("a.wav", 2352 * 300, 3);
  const std::string junk = dir_.File("notes.wav");
  testing::WriteFile(junk, std::vector<uint8_t>(5000, 'x'));
  const std::string disc = dir_.File("disc");
  const TRun run = RunCli(disc, "--tao --pause 0 '" + junk + "' '" + a + "'");
  EXPECT_EQ(run.Exit, 1) << run.Output;
  EXPECT_NE(run.Output.find(junk), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("left out"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("audio CD written: 1 track"), std::string::npos) << run.Output;

  // The disc now holds an open session; a finalised one refuses the next write.
  const TRun second = RunCli(disc, "--finalize --tao '" + a + "'");
  EXPECT_EQ(second.Exit, 0) << second.Output;
  const TRun third = RunCli(disc, "'" + a + "'");
  EXPECT_EQ(third.Exit, 1) << third.Output;
  EXPECT_NE(third.Output.find("DISC IS NOT WRITABLE"), std::string::npos) << third.Output;
}

TEST_F(CliAudio, UsageErrors) {
  const std::string disc = dir_.File("disc");
  EXPECT_EQ(RunCli(disc, "").Exit, 2);
  EXPECT_EQ(RunCli(disc, "--pause -5 x.wav").Exit, 2);
  EXPECT_EQ(RunCli(disc, "--bogus x.wav").Exit, 2);
  const TRun noDrive = RunCli(disc, "--drive 9:9:9 x.wav");
  EXPECT_EQ(noDrive.Exit, 1);
  EXPECT_NE(noDrive.Output.find("0:0:0,V:"), std::string::npos) << "the drives are listed: " << noDrive.Output;
}

}  // namespace
}  // namespace norvane::audio
