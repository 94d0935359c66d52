// norvane-cli audio end to end on the virtual recorder's library: exit
// codes, what the user is told, and what lands on the disc.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

struct TRun {
  int Exit = -1;
  std::string Output;  // stdout and stderr together
};

// Runs norvane-cli audio on a virtual drive holding `discFolder`: through
// the recorder's ASPI-style library, or with `prefix` (the preload shim)
// through SG_IO and the built-in emulation.
TRun RunCli(const std::string& discFolder, const std::string& args, const std::string& prefix = "") {
  const std::string transport = prefix.empty() ? std::string(" --library '") + NORVANE_VIRTUAL_ASPI_PATH + "'" : "";
  const std::string command = prefix + " NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" + discFolder +
                              "' NORVANE_VIRTUAL_TEMPLATE=cd-r-80 '" NORVANE_CLI_PATH "' audio" + transport + " " +
                              args + " 2>&1";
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

#ifdef NORVANE_VIRTUAL_SHIM_PATH
// cdrdao burns the same WAVE files through the recorder's preload shim; the
// two discs must agree sector for sector, with the same track layout.
TEST_F(CliAudio, AgreesWithCdrdaoSectorForSector) {
  if (std::system("command -v cdrdao >/dev/null 2>&1") != 0) GTEST_SKIP() << "cdrdao is not installed";
  const std::string a = Wave("a.wav", 2352 * 400 + 1000, 5);  // partial last sector
  const std::string b = Wave("b.wav", 2352 * 333, 6);
  struct TCase {
    const char* Name;
    int PauseMs;
    const char* Pregap;  // the same pause in cdrdao's terms (on top of its own 2 s before track 1)
  };
  for (const TCase& c : {TCase{"no pause", 0, ""}, TCase{"2 s pause", 2000, "PREGAP 0:2:0\n"}}) {
    SCOPED_TRACE(c.Name);
    const std::string ours = dir_.File(std::string("ours-") + std::to_string(c.PauseMs));
    const std::string theirs = dir_.File(std::string("theirs-") + std::to_string(c.PauseMs));
    const TRun run = RunCli(ours, "--pause " + std::to_string(c.PauseMs) + " '" + a + "' '" + b + "'");
    ASSERT_EQ(run.Exit, 0) << run.Output;

    const std::string toc = dir_.File("disc.toc");
    {
      std::ofstream out(toc);
      out << "CD_DA\n";
      for (const std::string& f : {a, b}) out << "TRACK AUDIO\n" << c.Pregap << "FILE \"" << f << "\" 0\n";
    }
    const std::string command = "LD_PRELOAD='" NORVANE_VIRTUAL_SHIM_PATH "' NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" +
                                theirs + "' NORVANE_VIRTUAL_TEMPLATE=cd-r-80 NORVANE_VIRTUAL_NODE=/dev/sr7 " +
                                "cdrdao write --device /dev/sr7 --driver generic-mmc -n '" + toc + "' >'" + theirs +
                                ".log' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << testing::ReadFile(theirs + ".log").data();

    const auto ourBin = testing::ReadFile(ours + "/s01.bin");
    const auto theirBin = testing::ReadFile(theirs + "/s01.bin");
    ASSERT_FALSE(ourBin.empty());
    EXPECT_EQ(ourBin.size(), theirBin.size());
    EXPECT_TRUE(ourBin == theirBin);
    EXPECT_EQ(testing::ReadFile(ours + "/s01.cue"), testing::ReadFile(theirs + "/s01.cue"));
  }
}
#endif

#ifdef NORVANE_VIRTUAL_SHIM_PATH
// Track-at-once: wodim writes the same files through the shim; the tracks,
// the drive's own pauses and run-outs, and every audio sector agree.
TEST_F(CliAudio, TrackAtOnceAgreesWithWodim) {
  if (std::system("command -v wodim >/dev/null 2>&1") != 0) GTEST_SKIP() << "wodim is not installed";
  const std::string a = Wave("a.wav", 2352 * 375 + 400, 8);
  const std::string b = Wave("b.wav", 2352 * 525, 9);
  const std::string ours = dir_.File("ours");
  const std::string theirs = dir_.File("theirs");
  const TRun run = RunCli(ours, "--tao --finalize '" + a + "' '" + b + "'");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  const std::string command = "LD_PRELOAD='" NORVANE_VIRTUAL_SHIM_PATH "' NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" +
                              theirs + "' NORVANE_VIRTUAL_TEMPLATE=cd-r-80 NORVANE_VIRTUAL_NODE=/dev/sr7 " +
                              "wodim dev=/dev/sr7 -tao -audio -pad '" + a + "' '" + b + "' >'" + theirs + ".log' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::ReadFile(theirs + ".log").data();
  const auto ourBin = testing::ReadFile(ours + "/s01.bin");
  ASSERT_FALSE(ourBin.empty());
  EXPECT_TRUE(ourBin == testing::ReadFile(theirs + "/s01.bin"));
  // The recorded track table and session, field for field.
  EXPECT_EQ(testing::ReadFile(ours + "/state.json"), testing::ReadFile(theirs + "/state.json"));
}

// Without a library the command finds the drive through SG_IO (here the
// recorder's fake /dev/sr9, drive key L) and writes through the built-in
// emulation; the disc is the one the library path writes.
TEST_F(CliAudio, WritesThroughTheBuiltInEmulation) {
  const std::string a = Wave("a.wav", 2352 * 350, 7);
  const std::string viaLibrary = dir_.File("library");
  const std::string viaSgIo = dir_.File("sgio");
  ASSERT_EQ(RunCli(viaLibrary, "--pause 0 '" + a + "'").Exit, 0);
  const std::string shim = "LD_PRELOAD='" NORVANE_VIRTUAL_SHIM_PATH "' NORVANE_VIRTUAL_NODE=/dev/sr9 "
                           "NORVANE_ASPI_LIBRARY=/nonexistent/library.so";
  const TRun run = RunCli(viaSgIo, "--drive L --pause 0 '" + a + "'", shim);
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find(",L: NORVANE VIRTUAL RECORDER"), std::string::npos) << run.Output;
  const auto bin = testing::ReadFile(viaSgIo + "/s01.bin");
  ASSERT_EQ(bin.size(), (150 + 350) * 2352u);
  EXPECT_TRUE(bin == testing::ReadFile(viaLibrary + "/s01.bin"));
}
#endif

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
