// The track list: what AddFile takes, and the index rules.
#include "engine/audio/track_list.h"

#include <gtest/gtest.h>

#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using testing::MakeWave;
using testing::TestAudio;
using testing::TWaveRecipe;

class TrackList : public ::testing::Test {
 protected:
  std::string Wave(const std::string& name, size_t audioBytes, TWaveRecipe recipe = {}) {
    const std::string path = dir_.File(name);
    testing::WriteFile(path, MakeWave(recipe, TestAudio(audioBytes)));
    return path;
  }
  testing::TTempDir dir_;
  TTrackList list_;
};

TEST_F(TrackList, FileTypesAndTheirLengths) {
  ASSERT_TRUE(list_.AddFile(Wave("a.wav", 2352 * 10), ftWave));
  const std::string raw = dir_.File("a.raw");
  testing::WriteFile(raw, TestAudio(2352 * 3 + 1));
  ASSERT_TRUE(list_.AddFile(raw, ftRaw));
  ASSERT_TRUE(list_.AddFile(dir_.File("whatever.bin"), 7));  // other types are taken unchecked
  EXPECT_FALSE(list_.AddFile(dir_.File("missing.raw"), ftRaw));
  ASSERT_EQ(list_.Files().size(), 3u);
  EXPECT_EQ(list_.Files()[0].Sectors, 10);
  EXPECT_EQ(list_.Files()[0].DataOffset, 44);
  EXPECT_EQ(list_.Files()[1].Sectors, 4);
  EXPECT_EQ(list_.Files()[1].DataOffset, 0);
  EXPECT_EQ(list_.Files()[2].Sectors, 0);
}

TEST_F(TrackList, IndexOrderAndLengths) {
  ASSERT_TRUE(list_.AddFile(Wave("a.wav", 2352 * 1000), ftWave));
  list_.AddTrack(ttAudio);
  // Two indices at 0:00:00: the second is taken because the last position is still 0.
  EXPECT_TRUE(list_.AddIndex(0, 0, 0));
  EXPECT_TRUE(list_.AddIndex(0, 0, 0));
  EXPECT_TRUE(list_.AddIndex(0, 2, 0));
  EXPECT_FALSE(list_.AddIndex(0, 1, 0));  // backwards
  EXPECT_FALSE(list_.AddIndex(0, 2, 0));  // same place
  EXPECT_TRUE(list_.AddIndex(0, 10, 74));
  const TFiles& f = list_.Files()[0];
  ASSERT_EQ(f.IndexCount, 4);
  EXPECT_EQ(f.Tracks[0].IndexCount, 4);
  EXPECT_EQ(f.IndexPositions, (std::vector<int32_t>{0, 0, 150, 824}));
  // Each index ends where the next starts; the last runs to the file's end.
  EXPECT_EQ(f.IndexLengths, (std::vector<int32_t>{0, 150, 674, 1000 - 824}));
}

TEST_F(TrackList, AHundredIndicesPerTrack) {
  ASSERT_TRUE(list_.AddFile(Wave("a.wav", 2352 * 1000), ftWave));
  list_.AddTrack(ttAudio);
  for (uint32_t p = 1; p <= 100; ++p) ASSERT_TRUE(list_.AddIndexFrames(p)) << p;
  EXPECT_FALSE(list_.AddIndexFrames(101));
  list_.AddTrack(ttAudio);  // a new track of the same file counts afresh
  EXPECT_TRUE(list_.AddIndexFrames(101));
}

TEST_F(TrackList, ARefusedFileLeavesThePreviousOneAlone) {
  ASSERT_TRUE(list_.AddFile(Wave("a.wav", 2352 * 10), ftWave));
  list_.AddTrack(ttAudio);
  ASSERT_TRUE(list_.AddIndex(0, 0, 0));
  ASSERT_TRUE(list_.SetPregap(150));

  TWaveRecipe mono;
  mono.Channels = 1;
  EXPECT_FALSE(list_.AddFile(Wave("mono.wav", 2352 * 10, mono), ftWave));
  // A caller that goes on as if the file had been taken changes nothing.
  list_.AddTrack(ttAudio);
  EXPECT_FALSE(list_.AddIndex(0, 0, 0));
  list_.SetPregap(0);
  ASSERT_EQ(list_.Files().size(), 1u);
  EXPECT_EQ(list_.Files()[0].Tracks.size(), 1u);
  EXPECT_EQ(list_.Files()[0].IndexCount, 1);
  EXPECT_EQ(list_.Files()[0].Tracks[0].Pregap, 150);

  // The next accepted file is normal again.
  ASSERT_TRUE(list_.AddFile(Wave("b.wav", 2352 * 10), ftWave));
  list_.AddTrack(ttAudio);
  EXPECT_TRUE(list_.AddIndex(0, 0, 0));
  EXPECT_EQ(list_.Files()[1].Tracks.size(), 1u);
}

TEST_F(TrackList, IndexWithoutTrackIsRefusedAndClearEmpties) {
  EXPECT_FALSE(list_.AddIndex(0, 0, 0));
  list_.AddTrack(ttAudio);  // no file yet: nothing happens
  ASSERT_TRUE(list_.AddFile(Wave("a.wav", 2352), ftWave));
  EXPECT_FALSE(list_.AddIndex(0, 0, 0));  // the file has no track yet
  EXPECT_TRUE(list_.ClearTracks());
  EXPECT_TRUE(list_.Empty());
}

}  // namespace
}  // namespace norvane::audio
