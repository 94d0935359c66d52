// The read-ahead: what reaches the writer, in which blocks, and how it ends.
#include "engine/audio/cue_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/audio/audio_units.h"
#include "engine/audio/cue_sheet.h"
#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using namespace std::chrono_literals;

// Keeps each block's bytes, its length and its tags in arrival order, so tests can check the
// joined data and where the blocks were cut.
struct TDrained {
  std::vector<uint8_t> Bytes;
  std::vector<int32_t> Lengths;
  std::vector<TBlockTags> Tags;
};

// Pulls blocks until GetBlock returns 0, which ends the read. A negative count means nothing is
// ready yet, so it sleeps 1 ms and asks again. The 30 s deadline stops a stalled cache from
// hanging the test; whatever arrived by then is returned, and the size checks then fail instead.
TDrained Drain(TCueCacheThread& cache) {
  TDrained out;
  // One block is the most GetBlock writes, as the length checks below assert, so the same buffer
  // is reused for every call.
  std::vector<uint8_t> buffer(kBlockBytes);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    TBlockTags tags;
    const int32_t n = cache.GetBlock(buffer.data(), tags);
    if (n == 0) break;
    if (n < 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // Only the first n bytes are copied: a short block leaves stale bytes from the previous one in
    // the rest of the buffer.
    out.Bytes.insert(out.Bytes.end(), buffer.begin(), buffer.begin() + n);
    out.Lengths.push_back(n);
    out.Tags.push_back(tags);
  }
  return out;
}

// Polls every 1 ms and gives up after 10 s. The condition is checked before the clock, so a
// condition that already holds returns true at once.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

constexpr int64_t kMiB = 1048576;

TEST(CueCache, DeliversThePlanInOrderWithSilenceAndPadding) {
  testing::TTempDir dir;
  // A partial last sector (9 bytes over) whose padding falls exactly on a
  // block boundary: 27 sectors are one whole block.
  const auto audio = testing::TestAudio(2352 * 26 + 9);
  const std::string wav = dir.File("a.wav");
  testing::WriteFile(wav, testing::MakeWave({}, audio));
  const auto rawAudio = testing::TestAudio(2352 * 40, 7);
  const std::string raw = dir.File("b.raw");
  testing::WriteFile(raw, rawAudio);

  // The first entry is the 2 s before track 1: no file, 150 * 2352 = 352800 bytes of silence. The
  // wav entry starts at byte 44 and asks for 27 sectors, but the file holds 26 sectors and 9
  // bytes. The raw entry skips 2 sectors and reads the other 38.
  std::vector<TFilesQue> plan = {
      {"", ftWave, ttAudio, 0, 352800, 0},
      {wav, rkIndexData, ttAudio, 44, 27 * 2352, 1},
      {"", rkPregapSilence, kPregapTrackType, 0, 150 * 2352, 0},
      {raw, rkIndexData, ttAudio, 2352 * 2, 38 * 2352, 1},
  };
  // The last argument is the plan's total, (150 + 27 + 150 + 38) * 2352 = 858480 bytes.
  TCueCacheThread cache(4 * kMiB, plan, (150 + 27 + 150 + 38) * 2352);
  EXPECT_EQ(cache.BlockLimit(), 63);
  ASSERT_TRUE(WaitFor([&] { return cache.Ready(); }));
  const TDrained got = Drain(cache);
  EXPECT_TRUE(cache.ResultText().empty());

  std::vector<uint8_t> expected(352800, 0);
  expected.insert(expected.end(), audio.begin(), audio.end());
  // Pads the wav part to 27 sectors: 27 * 2352 - (26 * 2352 + 9) = 2343 zero bytes.
  expected.resize(expected.size() + 27 * 2352 - audio.size(), 0);
  expected.resize(expected.size() + 150 * 2352, 0);
  expected.insert(expected.end(), rawAudio.begin() + 2 * 2352, rawAudio.end());
  ASSERT_EQ(got.Bytes.size(), expected.size());
  EXPECT_TRUE(got.Bytes == expected);

  // Blocks never exceed 27 sectors and never span two plan entries; only
  // the last block of an entry carries its tags.
  int endOfTrack = 0;
  for (size_t i = 0; i < got.Lengths.size(); ++i) {
    EXPECT_LE(got.Lengths[i], kBlockBytes);
    endOfTrack += got.Tags[i].EndOfTrack;
  }
  // Only the two file entries have EndOfTrack set, and each tags only its last block, so the sum
  // is 2.
  EXPECT_EQ(endOfTrack, 2);
  // Entry 1 is exactly one block, tagged.
  const size_t wavBlock = 352800 / kBlockBytes + 1;
  EXPECT_EQ(got.Lengths[wavBlock], kBlockBytes);
  EXPECT_EQ(got.Tags[wavBlock].EndOfTrack, 1);
  EXPECT_EQ(got.Tags[wavBlock].Kind, rkIndexData);
  EXPECT_EQ(got.Tags.back().EndOfTrack, 1);
  // The first block comes from the silence entry but is not its last block, so its tags keep their
  // zero Kind.
  EXPECT_EQ(got.Tags.front().Kind, 0);
  // Nothing stays cached once Drain has seen the end.
  EXPECT_EQ(cache.CachedBytes(), 0);
}

TEST(CueCache, ReadyWhenFullAndBounded) {
  // 2 MiB: a limit of 31 blocks, at most 30 held.
  std::vector<TFilesQue> plan = {{"", ftWave, ttAudio, 0, 100 * int64_t{kBlockBytes}, 1}};
  TCueCacheThread cache(2 * kMiB, plan, 100 * int64_t{kBlockBytes});
  EXPECT_EQ(cache.BlockLimit(), 31);
  ASSERT_TRUE(WaitFor([&] { return cache.Ready(); }));
  // Gives the reader time to overfill if it would, so the check below shows the hold is capped at
  // 30 blocks (one less than the limit), not merely not yet filled.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cache.CachedBytes(), 30 * int64_t{kBlockBytes});
  EXPECT_FALSE(cache.Finished());
  const TDrained got = Drain(cache);
  // 100 blocks of data in a plan entry that is an exact multiple of kBlockBytes come out as
  // exactly 100 full blocks.
  EXPECT_EQ(got.Lengths.size(), 100u);
  EXPECT_TRUE(cache.Finished());
}

TEST(CueCache, MissingFileEndsWithTheCantOpenResult) {
  testing::TTempDir dir;
  const std::string missing = dir.File("gone.wav");
  // The silence entry comes first, so the error surfaces only when the reader reaches the missing
  // file.
  std::vector<TFilesQue> plan = {{"", ftWave, ttAudio, 0, 352800, 0}, {missing, rkIndexData, ttAudio, 44, 2352, 1}};
  TCueCacheThread cache(4 * kMiB, plan, 352800 + 2352);
  ASSERT_TRUE(WaitFor([&] { return cache.Finished(); }));
  EXPECT_EQ(cache.ResultText(), "CAN'T OPEN FILE \"" + missing + "\" OR FILE IS IN USES BY OTHER SOFTWARE");
  // The cache never reports Ready, and CurrentFileName names the file that failed.
  EXPECT_FALSE(cache.Ready());
  EXPECT_EQ(cache.CurrentFileName(), missing);
}

TEST(CueCache, StopReadingEndsTheRead) {
  std::vector<TFilesQue> plan = {{"", ftWave, ttAudio, 0, 200 * int64_t{kBlockBytes}, 1}};
  {
    TCueCacheThread cache(2 * kMiB, plan, 200 * int64_t{kBlockBytes});
    ASSERT_TRUE(WaitFor([&] { return cache.Ready(); }));
    cache.StopReading();
    std::vector<uint8_t> buffer(kBlockBytes);
    TBlockTags tags;
    // After a stop, GetBlock returns 0 even though blocks were cached; the cache is emptied and
    // the abort text set.
    EXPECT_EQ(cache.GetBlock(buffer.data(), tags), 0);
    ASSERT_TRUE(WaitFor([&] { return cache.Finished(); }));
    EXPECT_EQ(cache.ResultText(), "OPERATION ABORTED BY USER");
    EXPECT_EQ(cache.CachedBytes(), 0);
  }
  {
    // A stop keeps an earlier result.
    TCueCacheThread cache(2 * kMiB, plan, 200 * int64_t{kBlockBytes});
    ASSERT_TRUE(WaitFor([&] { return cache.Ready(); }));
    cache.SetResultText("WRITER ERROR [MEDIUM ERROR]");
    cache.StopReading();
    ASSERT_TRUE(WaitFor([&] { return cache.Finished(); }));
    EXPECT_EQ(cache.ResultText(), "WRITER ERROR [MEDIUM ERROR]");
  }
}

TEST(CueCache, AFileShorterThanItsEntryIsPaddedWithSilence) {
  testing::TTempDir dir;
  const std::string raw = dir.File("short.raw");
  const auto audio = testing::TestAudio(1000);
  testing::WriteFile(raw, audio);
  // The entry asks for 3 blocks from a 1000-byte file. Everything past the file's end comes back
  // as zeros, so the plan's size, not the file's, fixes the length.
  std::vector<TFilesQue> plan = {{raw, ftRaw, ttAudio, 0, 3 * int64_t{kBlockBytes}, 1}};
  TCueCacheThread cache(4 * kMiB, plan, 3 * int64_t{kBlockBytes});
  const TDrained got = Drain(cache);
  ASSERT_EQ(got.Bytes.size(), 3u * kBlockBytes);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), got.Bytes.begin()));
  EXPECT_TRUE(std::all_of(got.Bytes.begin() + 1000, got.Bytes.end(), [](uint8_t b) { return b == 0; }));
}

// Two recordings joined without a pause play on without a gap: the first
// track's partial last sector is filled with the second's first bytes, and
// the second starts that far into its audio. With a pause, each track's
// last sector is padded with silence. What follows a file's audio chunk
// (here a LIST chunk) is never sent as sound.
TEST(CueCache, GaplessTracksCarryOnAndChunksAfterTheAudioStayOut) {
  testing::TTempDir dir;
  const auto a = testing::TestAudio(2352 * 5 + 1000, 3);
  const auto b = testing::TestAudio(2352 * 4 + 100, 4);
  const std::string wa = dir.File("a.wav"), wb = dir.File("b.wav");
  auto withList = testing::MakeWave({}, a);
  const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 8, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 'x', 'x', 'x'};
  withList.insert(withList.end(), list.begin(), list.end());
  testing::WriteFile(wa, withList);
  testing::WriteFile(wb, testing::MakeWave({}, b));

  struct TCase {
    const char* Name;
    int32_t Pause;
    std::vector<uint8_t> Disc;  // after the 2 s before track 1
    std::vector<int64_t> TrackSectors;
  };
  // The first track ends 1000 bytes into a sector, so 2352 - 1000 = 1352 bytes of the second file
  // fill it.
  const size_t carry = 2352 - 1000;
  std::vector<uint8_t> gapless = a;
  gapless.insert(gapless.end(), b.begin(), b.end());
  // a and b together are 9 * 2352 + 1100 bytes; the sector is rounded up to 10 with 1252 zeros.
  gapless.resize(2352 * 10, 0);  // 5 + 1 sectors of the first, 4 of the rest of the second
  std::vector<uint8_t> paused = a;
  paused.resize(2352 * 6 + 2352 * 150, 0);
  paused.insert(paused.end(), b.begin(), b.end());
  paused.resize(2352 * (6 + 150 + 5), 0);
  const TCase cases[] = {
      {"gapless", 0, gapless, {6, static_cast<int64_t>((b.size() - carry + 2351) / 2352)}},
      {"pause", 150, paused, {6, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrackList tracks;
    for (const std::string& f : {wa, wb}) {
      ASSERT_TRUE(tracks.AddFile(f, ftWave));
      tracks.AddTrack(ttAudio);
      ASSERT_TRUE(tracks.AddIndex(0, 0, 0));
      // Only the second track gets the case's pause; the first always has none.
      tracks.SetPregap(f == wa ? 0 : c.Pause);
    }
    TCueSheet sheet;
    ASSERT_EQ(BuildCueSheet(tracks, wmDAO, sheet), brDone);
    ASSERT_EQ(sheet.TotalBytes, static_cast<int64_t>(352800 + c.Disc.size()));
    // The lead-out follows the last track's audio exactly.
    const TCueEntry& leadOut = sheet.Entries.back();
    // The lead-out frame is the 150 frames before track 1 plus the disc's sectors: 160 gapless,
    // 311 with the pause.
    EXPECT_EQ(MSFToFrames(leadOut.Min, leadOut.Sec, leadOut.Frame), 150 + c.Disc.size() / 2352);
    TCueCacheThread cache(4 * kMiB, sheet.ReadPlan, sheet.TotalBytes);
    const TDrained out = Drain(cache);
    ASSERT_EQ(out.Bytes.size(), static_cast<size_t>(sheet.TotalBytes));
    for (int32_t n : out.Lengths) EXPECT_EQ(n % 2352, 0);
    EXPECT_TRUE(std::equal(c.Disc.begin(), c.Disc.end(), out.Bytes.begin() + 352800));
    // In both cases track 2 starts 6 sectors after the opening 2 s. With the pause, that is where
    // its pause begins.
    EXPECT_EQ(sheet.TrackStartBytes[1], static_cast<int64_t>(352800 + 2352 * c.TrackSectors[0]));
  }
}

}  // namespace
}  // namespace norvane::audio
