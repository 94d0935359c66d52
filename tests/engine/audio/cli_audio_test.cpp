// norvane-cli audio end to end on the virtual recorder's library: exit
// codes, what the user is told, and what lands on the disc.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/audio/cue_burner.h"
#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using testing::TRun;

// Runs norvane-cli audio on a virtual drive holding `discFolder`: through
// the recorder's ASPI-style library, or with `prefix` (the preload shim)
// through SG_IO and the built-in emulation. `env` adds variables, such as
// the recorder's fault rules.
TRun RunCli(const std::string& discFolder, const std::string& args, const std::string& prefix = "",
            const std::string& env = "") {
  const std::string transport =
      prefix.empty() ? std::string(" --library '") + NORVANE_VIRTUAL_ASPI_PATH + "'" : "";
  const std::string command = prefix + " " + env + " NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" +
                              discFolder + "' NORVANE_VIRTUAL_TEMPLATE=cd-r-80 '" NORVANE_CLI_PATH "' audio" +
                              transport + " " + args + " 2>&1";
  return testing::RunShell(command);
}

class CliAudio : public ::testing::Test {
 protected:
  std::string Wave(const std::string& name, size_t bytes, uint32_t seed, testing::TWaveRecipe recipe = {}) {
    const std::string path = dir_.File(name);
    audio_[name] = testing::TestAudio(bytes, seed);
    testing::WriteFile(path, testing::MakeWave(recipe, audio_[name]));
    return path;
  }
  // A long WAVE of silence that takes no room: a header and a hole.
  std::string LongWave(const std::string& name, int64_t frames, uint32_t rate = 44100) {
    const std::string path = dir_.File(name);
    testing::TWaveRecipe recipe;
    recipe.SampleRate = rate;
    recipe.DataSizeField = frames * 4;
    testing::WriteFile(path, testing::MakeWave(recipe, {}));
    std::filesystem::resize_file(path, 44 + static_cast<uintmax_t>(frames) * 4);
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

// A file that cannot become CD audio stops the whole job before anything is
// written, whether the probe finds it (not audio) or the conversion does
// (decodes to nothing); --skip-unreadable writes the others instead.
TEST_F(CliAudio, FilesThatCannotBeWrittenStopTheJobUnlessSkipped) {
  const std::string a = Wave("a.wav", 2352 * 300, 3);
  const std::string junk = dir_.File("notes.wav");
  testing::WriteFile(junk, std::vector<uint8_t>(5000, 'x'));
  testing::TWaveRecipe empty48;
  empty48.SampleRate = 48000;
  const std::string empty = dir_.File("empty.wav");
  testing::WriteFile(empty, testing::MakeWave(empty48, {}));
  for (const std::string& bad : {junk, empty}) {
    SCOPED_TRACE(bad);
    const std::string disc = dir_.File("disc-" + std::filesystem::path(bad).stem().string());
    const TRun refused = RunCli(disc, "--tao '" + bad + "' '" + a + "'");
    EXPECT_EQ(refused.Exit, 1) << refused.Output;
    EXPECT_NE(refused.Output.find(bad), std::string::npos) << refused.Output;
    EXPECT_NE(refused.Output.find("nothing was written"), std::string::npos) << refused.Output;
    EXPECT_NE(refused.Output.find("--skip-unreadable"), std::string::npos) << refused.Output;
    EXPECT_EQ(refused.Output.find("audio CD written"), std::string::npos) << refused.Output;
    EXPECT_FALSE(std::filesystem::exists(disc + "/s01.bin"));

    const TRun skipped = RunCli(disc, "--tao --skip-unreadable '" + bad + "' '" + a + "'");
    EXPECT_EQ(skipped.Exit, 0) << skipped.Output;
    EXPECT_NE(skipped.Output.find("left out"), std::string::npos) << skipped.Output;
    EXPECT_NE(skipped.Output.find("audio CD written: 1 track"), std::string::npos) << skipped.Output;
    EXPECT_TRUE(std::filesystem::exists(disc + "/s01.bin"));
  }
}

// A CD player reads only a closed disc: every write closes it, in either
// mode, unless --multi leaves it open for another session.
TEST_F(CliAudio, DiscsAreClosedUnlessMultiIsGiven) {
  const std::string a = Wave("a.wav", 2352 * 300, 3);
  struct TCase {
    const char* Args;
    bool Open;
  };
  const TCase cases[] = {
      {"", false}, {"--tao", false}, {"--multi", true}, {"--multi --tao", true}, {"--finalize --tao", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const std::string disc = dir_.File("disc-" + std::to_string(&c - cases));
    const TRun first = RunCli(disc, std::string(c.Args) + " '" + a + "'");
    ASSERT_EQ(first.Exit, 0) << first.Output;
    const TRun next = RunCli(disc, "--tao '" + a + "'");
    if (c.Open) {
      EXPECT_EQ(next.Exit, 0) << next.Output;
      EXPECT_NE(next.Output.find("audio CD written"), std::string::npos) << next.Output;
    } else {
      EXPECT_EQ(next.Exit, 1) << next.Output;
      EXPECT_NE(next.Output.find("DISC IS NOT WRITABLE"), std::string::npos) << next.Output;
    }
  }
}

// A disc-at-once write lays out a whole disc: after --multi left a session
// open, a second one is refused before anything is converted or written,
// naming --tao, which appends it.
TEST_F(CliAudio, DiscAtOnceOntoAnAppendableDiscIsRefusedNamingTao) {
  const std::string a = Wave("a.wav", 2352 * 300, 3);
  const std::string disc = dir_.File("disc");
  const TRun first = RunCli(disc, "--multi '" + a + "'");
  ASSERT_EQ(first.Exit, 0) << first.Output;
  const auto state = testing::ReadFile(disc + "/state.json");
  for (const char* args : {"", "--test ", "--multi "}) {
    SCOPED_TRACE(args);
    const TRun again = RunCli(disc, std::string(args) + "'" + a + "'");
    EXPECT_EQ(again.Exit, 1) << again.Output;
    EXPECT_NE(
        again.Output.find("the CD already holds a session, and disc-at-once writes only onto a blank CD; "
                          "give --tao"),
        std::string::npos)
        << again.Output;
    EXPECT_EQ(again.Output.find("CUE SHEET"), std::string::npos) << again.Output;
    EXPECT_EQ(testing::ReadFile(disc + "/state.json"), state);
  }
  const TRun tao = RunCli(disc, "--tao '" + a + "'");
  EXPECT_EQ(tao.Exit, 0) << tao.Output;
  EXPECT_NE(tao.Output.find("audio CD written"), std::string::npos) << tao.Output;
}

// Audio longer than the 80-minute disc is refused before it is converted or
// written, with the length (pauses and the drive's track-at-once gaps
// counted) and the capacity in the message. The sources are silent holes,
// so the refusals cost nothing; a source that needs converting shows that
// the check comes first.
TEST_F(CliAudio, AudioThatCannotFitIsRefusedBeforeConvertingOrWriting) {
  constexpr int64_t kMinute = 44100 * 60;
  const std::string minutes81 = LongWave("81min.wav", 81 * kMinute);
  const std::string minutes81at48 = LongWave("81min48k.wav", 81 * 48000 * 60, 48000);
  // Two tracks of 39:58, 359700 blocks together: they fit on their own, not
  // with two 2-second pauses.
  const std::string halfA = LongWave("halfA.wav", 179850 * 588);
  const std::string halfB = LongWave("halfB.wav", 179850 * 588);
  struct TCase {
    const char* Name;
    std::string Args;
    const char* Needed;  // as the message gives it
  } cases[] = {
      {"81 min disc-at-once", "'" + minutes81 + "'", "81:04:00 (364650 blocks"},
      {"81 min to convert", "'" + minutes81at48 + "'", "81:04:00 (364650 blocks"},
      {"81 min track-at-once", "--tao '" + minutes81 + "'", "81:02:02 (364502 blocks"},
      {"pauses make it too long", "--pause 2000 '" + halfA + "' '" + halfB + "'", "80:02:00 (360000 blocks"},
      {"track-at-once gaps make it too long", "--tao '" + halfA + "' '" + halfB + "'",
       "80:00:04 (359854 blocks"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string disc = dir_.File("disc");
    const TRun run = RunCli(disc, c.Args);
    EXPECT_EQ(run.Exit, 1) << run.Output;
    EXPECT_NE(run.Output.find("does not fit"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(c.Needed), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("79:59:74 (359849 blocks)"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("converting"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("writing"), std::string::npos) << run.Output;
    EXPECT_FALSE(std::filesystem::exists(disc + "/s01.bin"));
  }
}

// The exact check before the write: a FLAC file whose header says 5 s but
// that holds 10 s passes the check before converting and is refused once
// its real length is known, before anything reaches the disc.
TEST_F(CliAudio, AudioLongerThanItsHeaderSaysIsRefusedBeforeWriting) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string flac = dir_.File("ten.flac");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=10 "
                         "-ac 2 '" + flac + "'").c_str()),
            0);
  // STREAMINFO's 36-bit sample count (bytes 21 to 25 of the file) says 5 s.
  std::vector<uint8_t> bytes = testing::ReadFile(flac);
  ASSERT_TRUE(bytes.size() > 42 && std::equal(bytes.begin(), bytes.begin() + 4, "fLaC"));
  const uint64_t said = 5 * 44100;
  bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0) | (said >> 32));
  for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<uint8_t>(said >> (24 - 8 * i));
  testing::WriteFile(flac, bytes);
  // With two 2 s pauses: 359124 + 150 + 375 + 150 blocks fit, with the real
  // 750 blocks they do not.
  const std::string bulk = LongWave("bulk.wav", int64_t{359124} * 588);
  const std::string disc = dir_.File("disc");
  const TRun run = RunCli(disc, "'" + bulk + "' '" + flac + "'");
  EXPECT_EQ(run.Exit, 1) << run.Output;
  // Refused by the exact check after the conversion, not by the estimate
  // before it (which says "about").
  EXPECT_NE(run.Output.find("need 80:04:24 (360174 blocks, pauses included)"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("need about"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("nothing was written"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("writing"), std::string::npos) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(disc + "/s01.bin"));
}

// The file a "more help: file://PAGE#SECTION" line names, and its section;
// empty when the output has no such line.
std::pair<std::string, std::string> HelpLink(const std::string& output) {
  const std::string key = "more help: file://";
  const size_t at = output.find(key);
  if (at == std::string::npos) return {};
  const std::string address = output.substr(at + key.size(), output.find('\n', at) - at - key.size());
  std::string path;
  for (size_t i = 0; i < address.size() && address[i] != '#'; ++i) {
    if (address[i] == '%' && i + 2 < address.size()) {
      path += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += address[i];
    }
  }
  const size_t hash = address.find('#');
  return {path, hash == std::string::npos ? "" : address.substr(hash + 1)};
}

// A write that fails at the drive, or a drive that never gets ready, is
// told as the other disc commands tell it: the sense code in words, what
// to do, and the troubleshooting page's section, which exists on this
// machine.
TEST_F(CliAudio, WriteFailuresSayWhatHappenedAndWhatToDo) {
  const std::string a = Wave("a.wav", 2352 * 900, 11);
  struct TCase {
    const char* Name;
    const char* Rule;
    const char* Words;   // the sense code and its words
    const char* Advice;  // the start of the "what to do:" line
    const char* Section;
  } cases[] = {
      {"write error", "opcode=2A nth=3 -> sense 03/0C/00", "(0C/00 WRITE ERROR)",
       "what to do: the disc may be damaged", "write-error"},
      {"medium removed mid-write", "opcode=2A nth=3 -> remove_medium", "(3A/00 MEDIUM NOT PRESENT)",
       "what to do: insert a writable disc", "no-disc"},
      {"drive never ready", "opcode=00 -> sense 04/44/00",
       "is not ready: HARDWARE ERROR (INTERNAL TARGET FAILURE) "
       "(44/00 INTERNAL TARGET FAILURE)",
       "what to do: the burner reports a fault of its own", "drive-fault"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string rules = dir_.File("rules");
    testing::WriteFile(rules, std::vector<uint8_t>(c.Rule, c.Rule + std::strlen(c.Rule)));
    const std::string disc = dir_.File(std::string("disc-") + std::to_string(&c - cases));
    const TRun run = RunCli(disc, "'" + a + "'", "", "NORVANE_VIRTUAL_FAULTS='" + rules + "'");
    EXPECT_EQ(run.Exit, 1) << run.Output;
    EXPECT_EQ(run.Output.find("audio CD written"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(c.Words), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(c.Advice), std::string::npos) << run.Output;
    const auto [page, section] = HelpLink(run.Output);
    ASSERT_FALSE(page.empty()) << run.Output;
    EXPECT_TRUE(std::filesystem::is_regular_file(page)) << page;
    EXPECT_EQ(section, c.Section) << run.Output;
    const auto html = testing::ReadFile(page);
    EXPECT_NE(std::string(html.begin(), html.end()).find(std::string("id=\"") + c.Section + "\""),
              std::string::npos);
  }
}

#ifdef NORVANE_VIRTUAL_SHIM_PATH
// cdrdao burns the same WAVE files through the recorder's preload shim; the
// two discs must agree sector for sector, with the same track layout. With
// no pause the tracks join gaplessly: the partial last sector of the first
// carries on with the first 1352 bytes (338 samples) of the second, which
// cdrdao is told sample by sample.
TEST_F(CliAudio, AgreesWithCdrdaoSectorForSector) {
  if (std::system("command -v cdrdao >/dev/null 2>&1") != 0) GTEST_SKIP() << "cdrdao is not installed";
  const std::string a = Wave("a.wav", 2352 * 400 + 1000, 5);  // partial last sector
  const std::string b = Wave("b.wav", 2352 * 333, 6);
  struct TCase {
    const char* Name;
    int PauseMs;
    std::string Toc;  // the same disc in cdrdao's terms (its own 2 s before track 1 included)
  };
  const TCase cases[] = {
      {"gapless", 0,
       "TRACK AUDIO\nFILE \"" + a + "\" 0\nFILE \"" + b + "\" 0 338\nTRACK AUDIO\nFILE \"" + b + "\" 338\n"},
      {"2 s pause", 2000,
       "TRACK AUDIO\nPREGAP 0:2:0\nFILE \"" + a + "\" 0\nTRACK AUDIO\nPREGAP 0:2:0\nFILE \"" + b + "\" 0\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string ours = dir_.File(std::string("ours-") + std::to_string(c.PauseMs));
    const std::string theirs = dir_.File(std::string("theirs-") + std::to_string(c.PauseMs));
    const TRun run = RunCli(ours, "--pause " + std::to_string(c.PauseMs) + " '" + a + "' '" + b + "'");
    ASSERT_EQ(run.Exit, 0) << run.Output;

    const std::string toc = dir_.File("disc.toc");
    std::ofstream(toc) << "CD_DA\n" << c.Toc;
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

// Runs a shell command with the preload shim on a virtual drive holding
// `discFolder` as `node` (one for each test: peers open their drive
// exclusively, and tests run side by side); its exit code and output.
TRun RunWithShim(const std::string& node, const std::string& discFolder, const std::string& command) {
  const std::string full =
      "LD_PRELOAD='" NORVANE_VIRTUAL_SHIM_PATH "' NORVANE_VIRTUAL_CONFIG= NORVANE_VIRTUAL_DISC='" +
      discFolder + "' NORVANE_VIRTUAL_TEMPLATE=cd-r-80 NORVANE_VIRTUAL_NODE=" + node + " " + command + " 2>&1";
  return testing::RunShell(full);
}

// "Key = Value" lines, as cdrskin reports a disc's CD-Text.
std::map<std::string, std::string> SheetLines(const std::string& text) {
  std::map<std::string, std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      key.erase(key.find_last_not_of(' ') + 1);
      lines[key] = line.substr(eq + 3);
    }
    at = end + 1;
  }
  return lines;
}

// The CD-Text, ISRCs and catalogue number we write, as two programs we did
// not write read them back from the disc: cdrdao (READ TOC format 5 and
// READ SUB-CHANNEL) and cdrskin (its CD-Text report). The texts come from
// the files' tags and the options; a character beyond Latin-1 is replaced
// and named in a warning.
TEST_F(CliAudio, DiscTextAndCodesReadBackByOtherPrograms) {
  for (const char* tool : {"ffmpeg", "cdrdao", "cdrskin"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
  const std::string a = Wave("a.wav", 2352 * 400 + 1000, 11);
  const std::string b = Wave("b.wav", 2352 * 333, 12);
  const std::string fa = dir_.File("a.flac"), fb = dir_.File("b.flac");
  const std::string tag =
      "ffmpeg -loglevel error -y -i '" + a +
      "' -metadata 'title=Fr\xC3\xBCh St\xC3\xBC"
      "ck' -metadata 'artist=Ann \xC3\x86' "
      "-metadata 'composer=Writer X' -metadata 'album=Tag Album' -metadata 'album_artist=Tag Band' "
      "-metadata 'ISRC=us-abc-24-00001' '" +
      fa + "' && ffmpeg -loglevel error -y -i '" + b +
      "' -metadata 'title=Zweites \xE2\x98\x83' -metadata 'artist=Bob' -metadata 'ISRC=GB1A09912345' '" + fb +
      "'";
  ASSERT_EQ(std::system(tag.c_str()), 0);

  const std::string disc = dir_.File("disc");
  const TRun run =
      RunCli(disc, "--catalog 4006381333931 --songwriter 'Disc Writer' '" + fa + "' '" + fb + "'");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("warning: CD-Text title of track 2"), std::string::npos) << run.Output;

  // cdrdao, asked to take the ISRCs from READ SUB-CHANNEL (option 0x20).
  const std::string toc = dir_.File("read.toc");
  const TRun cdrdao =
      RunWithShim("/dev/sr5", disc, "cdrdao read-toc --device /dev/sr5 --driver generic-mmc:0x20 '" + toc + "'");
  ASSERT_EQ(cdrdao.Exit, 0) << cdrdao.Output;
  const auto bytes = testing::ReadFile(toc);
  const std::string text(bytes.begin(), bytes.end());
  const size_t track1 = text.find("// Track 1"), track2 = text.find("// Track 2");
  ASSERT_NE(track1, std::string::npos) << text;
  ASSERT_NE(track2, std::string::npos) << text;
  const std::string disc0 = text.substr(0, track1), first = text.substr(track1, track2 - track1),
                    second = text.substr(track2);
  struct TExpect {
    const std::string* Section;
    const char* Line;
  };
  const TExpect expected[] = {
      {&disc0, "CATALOG \"4006381333931\""}, {&disc0, "TITLE \"Tag Album\""},
      {&disc0, "PERFORMER \"Tag Band\""},    {&disc0, "SONGWRITER \"Disc Writer\""},
      {&first, "ISRC \"USABC2400001\""},     {&first, "TITLE \"Fr\\374h St\\374ck\""},
      {&first, "PERFORMER \"Ann \\306\""},   {&first, "SONGWRITER \"Writer X\""},
      {&second, "ISRC \"GB1A09912345\""},    {&second, "TITLE \"Zweites ?\""},
      {&second, "PERFORMER \"Bob\""},
  };
  for (const TExpect& e : expected)
    EXPECT_NE(e.Section->find(e.Line), std::string::npos) << e.Line << "\n" << text;

  // cdrskin's report of the text, in its own input sheet form (Latin-1).
  const std::string sheet = dir_.File("read.v07t");
  const TRun cdrskin = RunWithShim("/dev/sr5", disc, "cdrskin dev=/dev/sr5 'cdtext_to_v07t=" + sheet + "'");
  ASSERT_EQ(cdrskin.Exit, 0) << cdrskin.Output;
  const auto sheetBytes = testing::ReadFile(sheet);
  const auto lines = SheetLines(std::string(sheetBytes.begin(), sheetBytes.end()));
  const std::map<std::string, std::string> expectedLines = {
      {"Text Code", "8859"},
      {"Language Code", "English"},
      {"Album Title", "Tag Album"},
      {"Artist Name", "Tag Band"},
      {"Songwriter", "Disc Writer"},
      {"First Track Number", "1"},
      {"Last Track Number", "2"},
      {"Track 01 Title",
       "Fr\xFCh St\xFC"
       "ck"},
      {"Track 01 Artist", "Ann \xC6"},
      {"Track 01 Songwriter", "Writer X"},
      {"Track 02 Title", "Zweites ?"},
      {"Track 02 Artist", "Bob"},
  };
  for (const auto& [key, value] : expectedLines) {
    const auto it = lines.find(key);
    ASSERT_NE(it, lines.end()) << key;
    EXPECT_EQ(it->second, value) << key;
  }

  // libcdio's cd-info, through the CD-ROM ioctls the shim answers.
  if (std::system("command -v cd-info >/dev/null 2>&1") != 0) return;
  const TRun info = RunWithShim("/dev/sr5", disc, "cd-info --no-header --no-device-info /dev/sr5");
  ASSERT_EQ(info.Exit, 0) << info.Output;
  const size_t discText = info.Output.find("CD-TEXT for Disc:"), track1Text = info.Output.find("CD-TEXT for Track  1:"),
               track2Text = info.Output.find("CD-TEXT for Track  2:");
  ASSERT_NE(discText, std::string::npos) << info.Output;
  ASSERT_NE(track1Text, std::string::npos) << info.Output;
  ASSERT_NE(track2Text, std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("Media Catalog Number (MCN): 4006381333931"), std::string::npos) << info.Output;
  const std::string infoDisc = info.Output.substr(discText, track1Text - discText),
                    infoFirst = info.Output.substr(track1Text, track2Text - track1Text);
  EXPECT_NE(infoDisc.find("TITLE: Tag Album"), std::string::npos) << info.Output;
  EXPECT_NE(infoDisc.find("PERFORMER: Tag Band"), std::string::npos) << info.Output;
  EXPECT_NE(infoFirst.find("SONGWRITER: Writer X"), std::string::npos) << info.Output;
  EXPECT_NE(info.Output.find("PERFORMER: Bob"), std::string::npos) << info.Output;
}

// The other way round: cdrskin writes CD-Text, a catalogue number and
// ISRCs through the shim, and our drive layer reads them from the disc.
TEST_F(CliAudio, DiscTextWrittenByCdrskinIsReadByOurDriveLayer) {
  if (std::system("command -v cdrskin >/dev/null 2>&1") != 0) GTEST_SKIP() << "cdrskin is not installed";
  const std::string a = Wave("a.wav", 2352 * 400, 13);
  const std::string b = Wave("b.wav", 2352 * 350 + 8, 14);
  const std::string sheet = dir_.File("in.v07t");
  std::ofstream(sheet)
      << "Input Sheet Version = 0.7T\nText Code = 8859\nLanguage Code = English\n"
         "Album Title = Peer Album\nArtist Name = Peer Artist\nSongwriter = Peer Writer\n"
         "First Track Number = 1\nLast Track Number = 2\n"
         "Track 01 Title = A Song Whose Title Runs Over Two Packs\nTrack 01 Artist = Singer\n"
         "Track 02 Title = Caf\xE9\nTrack 02 Songwriter = Somebody Else\n";
  const std::string disc = dir_.File("disc");
  const TRun burn = RunWithShim("/dev/sr6", disc, "cdrskin dev=/dev/sr6 -sao 'input_sheet_v07t=" + sheet +
                                          "' mcn=4006381333931 -audio isrc=USABC2400001 '" + a +
                                          "' isrc=GBXYZ9912345 '" + b + "'");
  ASSERT_EQ(burn.Exit, 0) << burn.Output;

  ::setenv("NORVANE_VIRTUAL_CONFIG", "", 1);
  ::setenv("NORVANE_VIRTUAL_DISC", disc.c_str(), 1);
  TCueBurner drive;
  ASSERT_TRUE(drive.InitializeDevices(false, NORVANE_VIRTUAL_ASPI_PATH));
  ASSERT_FALSE(drive.Devices().empty());
  ASSERT_TRUE(drive.SelectDevice(drive.Devices().front()));
  for (int i = 0; i < 20 && !drive.TestUnitReady(5000); ++i) {
  }
  TCdText text;
  ASSERT_TRUE(drive.ReadCdText(text));
  TCdText expected;
  expected.Disc = {"Peer Album", "Peer Artist", "Peer Writer"};
  expected.Tracks = {{"A Song Whose Title Runs Over Two Packs", "Singer", ""},
                     {"Caf\xC3\xA9", "", "Somebody Else"}};
  EXPECT_EQ(text.Disc, expected.Disc);
  ASSERT_EQ(text.Tracks.size(), 2u);
  EXPECT_EQ(text.Tracks[0], expected.Tracks[0]);
  EXPECT_EQ(text.Tracks[1], expected.Tracks[1]);

  std::string mcn, isrc1, isrc2;
  ASSERT_TRUE(drive.ReadMcn(mcn));
  EXPECT_EQ(mcn, "4006381333931");
  ASSERT_TRUE(drive.ReadIsrc(1, isrc1));
  ASSERT_TRUE(drive.ReadIsrc(2, isrc2));
  EXPECT_EQ(isrc1, "USABC2400001");
  EXPECT_EQ(isrc2, "GBXYZ9912345");
}

#endif

TEST_F(CliAudio, UsageErrors) {
  const std::string disc = dir_.File("disc");
  EXPECT_EQ(RunCli(disc, "").Exit, 2);
  EXPECT_EQ(RunCli(disc, "--pause -5 x.wav").Exit, 2);
  EXPECT_EQ(RunCli(disc, "--bogus x.wav").Exit, 2);
  const TRun noDrive = RunCli(disc, "--drive 9:9:9 x.wav");
  EXPECT_EQ(noDrive.Exit, 3);
  EXPECT_NE(noDrive.Output.find("0:0:0,V:"), std::string::npos)
      << "the drives are listed: " << noDrive.Output;
  // Track-at-once writes the drive's own 2 s pause: another one is refused,
  // not ignored.
  for (const char* pause : {"0", "500", "4000"}) {
    const TRun tao = RunCli(disc, std::string("--tao --pause ") + pause + " x.wav");
    EXPECT_EQ(tao.Exit, 2) << tao.Output;
    EXPECT_NE(tao.Output.find("--pause cannot be used with --tao"), std::string::npos) << tao.Output;
  }
  const TRun standard = RunCli(disc, "--tao --pause 2000 x.wav");
  EXPECT_EQ(standard.Output.find("--pause"), std::string::npos) << standard.Output;
}

}  // namespace
}  // namespace norvane::audio
