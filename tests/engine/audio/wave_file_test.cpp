// WAVE acceptance and sector counts. The audio is found through the "data"
// chunk, whatever chunks come before it.
#include "engine/audio/wave_file.h"

#include <gtest/gtest.h>

#include "engine/audio/track_list.h"
#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using testing::MakeWave;
using testing::TestAudio;
using testing::TWaveRecipe;

constexpr int64_t n = 5;  // sectors of the "whole" cases

// DataOffset and Sectors are checked only when Problem is wpNone; refused cases set them to 0.
struct TWaveCase {
  const char* Name;
  TWaveRecipe Recipe;
  size_t AudioBytes;
  TWaveProblem Problem;
  int64_t DataOffset;
  int64_t Sectors;
};

// Each of these helpers returns the default recipe with only the named fields changed.
TWaveRecipe WithFmt(uint32_t size) {
  TWaveRecipe r;
  r.FmtSize = size;
  return r;
}
TWaveRecipe WithChunks(std::vector<std::pair<std::string, uint32_t>> before) {
  TWaveRecipe r;
  r.ChunksBeforeData = std::move(before);
  return r;
}
TWaveRecipe Format(uint16_t channels, uint32_t rate, uint16_t bits) {
  TWaveRecipe r;
  r.Channels = channels;
  r.SampleRate = rate;
  r.BitsPerSample = bits;
  return r;
}

// Expected offsets: a default header is 12 RIFF bytes + a 24-byte fmt chunk + an 8-byte data
// header = 44. Each extra chunk adds 8 plus its size, rounded up to even: LIST 26 adds 34, and
// bext 602 plus "odd " 3 adds 610 + 12. An 18-byte fmt gives 46, and its fact chunk brings it to
// 58. A 40-byte extensible fmt gives 68. With 13 audio bytes the file is 44 + 13 = 57 bytes and
// still accepted; 12 audio bytes are too short. A too-large size field is bounded by the file's
// end: 2352*5+100 bytes count as 6 sectors, while a field claiming 100 sectors counts 5.
std::vector<TWaveCase> WaveCases() {
  TWaveRecipe junkFirst;
  junkFirst.ChunksBeforeFormat = {{"JUNK", 28}};
  TWaveRecipe noData;
  noData.WriteData = false;
  TWaveRecipe streamed;  // a writer on a pipe leaves FFFFFFFFh in the size
  streamed.DataSizeField = 0xFFFFFFFF;
  TWaveRecipe truncated;  // size field beyond the file's end
  truncated.DataSizeField = 2352 * 100;
  TWaveRecipe extensible = WithFmt(40);
  extensible.FormatTag = 0xFFFE;
  return {
      {"whole sectors", TWaveRecipe{}, 2352 * n, TWaveProblem::wpNone, 44, n},
      {"five bytes over", TWaveRecipe{}, 2352 * n + 5, TWaveProblem::wpNone, 44, n + 1},
      {"nine bytes over", TWaveRecipe{}, 2352 * n + 9, TWaveProblem::wpNone, 44, n + 1},
      {"57-byte file", TWaveRecipe{}, 13, TWaveProblem::wpNone, 44, 1},
      {"fmt of 18 bytes", WithFmt(18), 2352 * n, TWaveProblem::wpNone, 46, n},
      {"fmt of 18 and a fact chunk", [] {
         TWaveRecipe r = WithFmt(18);
         r.ChunksBeforeData = {{"fact", 4}};
         return r;
       }(), 2352 * n, TWaveProblem::wpNone, 58, n},
      {"LIST before data", WithChunks({{"LIST", 26}}), 2352 * n, TWaveProblem::wpNone, 44 + 34, n},
      {"bext and odd-sized chunk", WithChunks({{"bext", 602}, {"odd ", 3}}), 2352 * n, TWaveProblem::wpNone,
       44 + 610 + 12, n},
      {"JUNK before fmt", junkFirst, 2352 * n, TWaveProblem::wpNone, 44 + 36, n},
      {"extensible 16-bit stereo", extensible, 2352 * n, TWaveProblem::wpNone, 68, n},
      {"data size FFFFFFFFh", streamed, 2352 * n + 100, TWaveProblem::wpNone, 44, n + 1},
      {"data size beyond the file", truncated, 2352 * n, TWaveProblem::wpNone, 44, n},
      {"48 kHz", Format(2, 48000, 16), 2352 * n, TWaveProblem::wpNotCdAudio, 0, 0},
      {"mono", Format(1, 44100, 16), 2352 * n, TWaveProblem::wpNotCdAudio, 0, 0},
      {"8-bit", Format(2, 44100, 8), 2352 * n, TWaveProblem::wpNotCdAudio, 0, 0},
      {"no data chunk", noData, 2352 * n, TWaveProblem::wpNoData, 0, 0},
      {"12 audio bytes: shorter than 57", TWaveRecipe{}, 12, TWaveProblem::wpTooShort, 0, 0},
      {"fmt too small", WithFmt(14), 2352 * n, TWaveProblem::wpNoFormat, 0, 0},
  };
}

// The same case.wav is rewritten for every case. ReadWaveLayout, CheckWaveFile and WaveDataSectors
// must agree on acceptance.
TEST(WaveFile, AcceptanceOffsetAndSectors) {
  testing::TTempDir dir;
  for (const TWaveCase& c : WaveCases()) {
    SCOPED_TRACE(c.Name);
    const auto audio = TestAudio(c.AudioBytes);
    const auto bytes = MakeWave(c.Recipe, audio);
    const std::string path = dir.File("case.wav");
    testing::WriteFile(path, bytes);

    const TWaveLayout layout = ReadWaveLayout(path);
    EXPECT_EQ(layout.Problem, c.Problem) << WaveProblemText(layout.Problem);
    EXPECT_EQ(CheckWaveFile(path), c.Problem == TWaveProblem::wpNone);
    TWaveSectors sectors;
    ASSERT_EQ(WaveDataSectors(path, sectors), c.Problem == TWaveProblem::wpNone);
    if (c.Problem != TWaveProblem::wpNone) continue;
    EXPECT_EQ(sectors.DataOffset, c.DataOffset);
    EXPECT_EQ(sectors.Sectors, c.Sectors);
    // The offset points at the first audio byte, not at chunk bytes.
    ASSERT_LE(static_cast<size_t>(sectors.DataOffset) + 8, bytes.size());
    // The first 8 audio bytes must sit at the reported offset.
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 8, bytes.begin() + sectors.DataOffset));
  }
}

TEST(WaveFile, RefusesWhatIsNotRiffWave) {
  testing::TTempDir dir;
  auto bytes = MakeWave(TWaveRecipe{}, TestAudio(2352));
  // Byte 8 is the W of "WAVE".
  bytes[8] = 'A';  // "AAVE"
  testing::WriteFile(dir.File("a.wav"), bytes);
  EXPECT_EQ(ReadWaveLayout(dir.File("a.wav")).Problem, TWaveProblem::wpNotRiffWave);
  EXPECT_EQ(ReadWaveLayout(dir.File("missing.wav")).Problem, TWaveProblem::wpUnreadable);
  // A directory path is reported as unreadable, the same as a missing file.
  EXPECT_EQ(ReadWaveLayout(dir.Path().string()).Problem, TWaveProblem::wpUnreadable);  // a folder

  // "data" before "fmt ": the format of the audio is unknown when it starts.
  std::vector<uint8_t> swapped = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 8, 0, 0, 0};
  // The 8 data bytes announced in the header, all set to 1.
  swapped.resize(swapped.size() + 8, 1);
  const auto tail = MakeWave(TWaveRecipe{}, TestAudio(100));
  // Appends a normal file minus its 12-byte RIFF header, so "fmt " arrives only after "data".
  swapped.insert(swapped.end(), tail.begin() + 12, tail.end());
  // Parsed from memory, with the RIFF size field left at 0.
  TMemorySource memory(swapped.data(), swapped.size());
  EXPECT_EQ(ParseWaveLayout(memory).Problem, TWaveProblem::wpNoFormat);
}

}  // namespace
}  // namespace norvane::audio
