// Cue sheets byte for byte, the read plan and TotalBytes.
#include "engine/audio/cue_sheet.h"

#include <gtest/gtest.h>

#include <numeric>

#include "engine/audio/audio_units.h"
#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using Bytes = std::vector<uint8_t>;

class CueSheet : public ::testing::Test {
 protected:
  // The audio job's recipe: one file, one track, one index at 0, the pause.
  std::string AddWave(int64_t sectors, int32_t pause) {
    // Each file is named by the count of files already in the list, so successive calls write
    // distinct files. The sector bytes are 1, which tells them apart from padding zeros.
    const std::string path = dir_.File("t" + std::to_string(list_.Files().size()) + ".wav");
    testing::WriteFile(path, testing::MakeWave({}, std::vector<uint8_t>(static_cast<size_t>(sectors * 2352), 1)));
    EXPECT_TRUE(list_.AddFile(path, ftWave));
    list_.AddTrack(ttAudio);
    EXPECT_TRUE(list_.AddIndex(0, 0, 0));
    list_.SetPregap(pause);
    return path;
  }
  // Disc-at-once unless told otherwise. It requires brDone and returns the sheet's serialised
  // entries.
  Bytes Build(TWriteMethod method = wmDAO) {
    EXPECT_EQ(BuildCueSheet(list_, method, sheet_), brDone);
    return sheet_.Bytes();
  }
  // Sums the Size of every plan entry; tests compare it with TotalBytes to show the plan covers
  // the whole write and nothing more.
  int64_t PlanBytes() const {
    return std::accumulate(sheet_.ReadPlan.begin(), sheet_.ReadPlan.end(), int64_t{0},
                           [](int64_t s, const TFilesQue& e) { return s + e.Size; });
  }

  testing::TTempDir dir_;
  TTrackList list_;
  TCueSheet sheet_;
};

TEST(Msf, PlainBinary) {
  // 75 frames make a second and 60 seconds a minute, so 1150 frames are 15 s 25 f and 4500 frames
  // one minute.
  EXPECT_EQ(FramesToMSF(75), (TMsf{0, 1, 0}));
  EXPECT_EQ(FramesToMSF(4500), (TMsf{1, 0, 0}));
  EXPECT_EQ(FramesToMSF(1150), (TMsf{0, 15, 25}));
  EXPECT_EQ(FramesToMSF(79 * 4500 + 59 * 75 + 74), (TMsf{79, 59, 74}));
  // 1 min, 2 s and 3 f are 4500 + 2 * 75 + 3 frames.
  EXPECT_EQ(MSFToFrames(1, 2, 3), 4500u + 150u + 3u);
}

TEST_F(CueSheet, OneTrackWithoutPause) {
  AddWave(1000, 0);
  // Four 8-byte entries. The last two bytes of each are seconds and frames, so the lead-out's 15,
  // 25 is 15 * 75 + 25 = 1150: the 150 frames before track 1 plus 1000 sectors.
  EXPECT_EQ(Build(), (Bytes{0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,    //
                            0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    //
                            0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,    //
                            0x01, 0xAA, 0x01, 0x01, 0x00, 0x00, 15, 25}));     // 1150 frames
  EXPECT_EQ(sheet_.TotalBytes, (150 + 1000) * 2352);
  ASSERT_EQ(sheet_.ReadPlan.size(), 2u);
  // Plan entry 0 is the 2 s of silence with no file; entry 1 reads the whole file after its
  // 44-byte header and ends the track.
  EXPECT_EQ(sheet_.ReadPlan[0].FileName, "");
  EXPECT_EQ(sheet_.ReadPlan[0].Size, 352800);
  EXPECT_EQ(sheet_.ReadPlan[1].Offset, 44);
  EXPECT_EQ(sheet_.ReadPlan[1].Size, 1000 * 2352);
  EXPECT_EQ(sheet_.ReadPlan[1].Kind, rkIndexData);
  EXPECT_EQ(sheet_.ReadPlan[1].EndOfTrack, 1);
  EXPECT_EQ(PlanBytes(), sheet_.TotalBytes);
}

TEST_F(CueSheet, TwoTracksWithTheStandardPause) {
  const std::string a = AddWave(1000, 150);
  const std::string b = AddWave(500, 150);
  // Each 150-frame pause sits before its index 1. Track 1's index 1 falls at 150 + 150 = 300;
  // track 2's pause starts at 300 + 1000 = 1300 and its index 1 at 1450. The lead-out is at 1450 +
  // 500 = 1950.
  EXPECT_EQ(Build(), (Bytes{0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,    //
                            0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,    //
                            0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,    // 300
                            0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 17, 25,        // 1300: 150 before index 1
                            0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 19, 25,        // 1450
                            0x01, 0xAA, 0x01, 0x01, 0x00, 0x00, 26, 0}));      // 1950
  EXPECT_EQ(sheet_.TotalBytes, 1950 * 2352);
  EXPECT_EQ(PlanBytes(), sheet_.TotalBytes);
  struct TExpect {
    std::string File;
    uint8_t Kind;
    uint8_t TrackType;
    int64_t Offset, Size;
    uint8_t EndOfTrack;
  };
  // Each pause becomes its own silence entry before its file's entry, with kPregapTrackType in
  // place of the audio type.
  const std::vector<TExpect> plan = {{"", ftWave, ttAudio, 0, 352800, 0},
                                     {"", rkPregapSilence, kPregapTrackType, 0, 352800, 0},
                                     {a, rkIndexData, ttAudio, 44, 1000 * 2352, 1},
                                     {"", rkPregapSilence, kPregapTrackType, 0, 352800, 0},
                                     {b, rkIndexData, ttAudio, 44, 500 * 2352, 1}};
  ASSERT_EQ(sheet_.ReadPlan.size(), plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(i);
    const TFilesQue& e = sheet_.ReadPlan[i];
    EXPECT_EQ(e.FileName, plan[i].File);
    EXPECT_EQ(e.Kind, plan[i].Kind);
    EXPECT_EQ(e.TrackType, plan[i].TrackType);
    EXPECT_EQ(e.Offset, plan[i].Offset);
    EXPECT_EQ(e.Size, plan[i].Size);
    EXPECT_EQ(e.EndOfTrack, plan[i].EndOfTrack);
  }
}

TEST_F(CueSheet, TrackNumbersAndTimesArePlainBinary) {
  for (int t = 0; t < 12; ++t) AddWave(10, 0);
  const Bytes bytes = Build();
  // lead-in, 1/0, then one entry per track: track 10 is the 12th entry.
  ASSERT_EQ(bytes.size(), (2 + 12 + 1) * 8u);
  const Bytes track10(bytes.begin() + 11 * 8, bytes.begin() + 12 * 8);
  // Track 10 is written as 0x0A, not 0x10. Its index 1 is at 150 + 9 * 10 = 240 frames, 3 s 15 f.
  EXPECT_EQ(track10, (Bytes{0x01, 0x0A, 0x01, 0x00, 0x00, 0x00, 3, 15}));  // 240 frames
  EXPECT_EQ(sheet_.TotalBytes, (150 + 120) * 2352);

  list_.ClearTracks();
  AddWave(4350, 0);
  const Bytes one = Build();
  // 150 + 4350 = 4500 frames, so the minute byte becomes 1 and seconds and frames are 0.
  EXPECT_EQ(Bytes(one.end() - 8, one.end()), (Bytes{0x01, 0xAA, 0x01, 0x01, 0x00, 1, 0, 0}));  // 4500 frames
}

TEST_F(CueSheet, IndicesOfOneTrack) {
  const std::string a = AddWave(1000, 0);
  // Index 2 at 4 s, 300 frames into the file. The cue places it at 150 + 300 = 450, and the plan
  // splits the file there.
  EXPECT_TRUE(list_.AddIndex(0, 4, 0));  // index 2 at 300 frames into the file
  const Bytes bytes = Build();
  ASSERT_EQ(bytes.size(), 5 * 8u);
  EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.end()),
            (Bytes{0x01, 0x01, 0x01, 0x00, 0x00, 0, 2, 0,       // 150
                   0x01, 0x01, 0x02, 0x00, 0x00, 0, 6, 0,       // 450
                   0x01, 0xAA, 0x01, 0x01, 0x00, 0, 15, 25}));  // 1150
  ASSERT_EQ(sheet_.ReadPlan.size(), 3u);
  // The first part, 300 sectors, does not end the track; the second starts 300 sectors further
  // into the file and carries EndOfTrack.
  EXPECT_EQ(sheet_.ReadPlan[1].Size, 300 * 2352);
  EXPECT_EQ(sheet_.ReadPlan[1].EndOfTrack, 0);
  EXPECT_EQ(sheet_.ReadPlan[2].Offset, 44 + 300 * 2352);
  EXPECT_EQ(sheet_.ReadPlan[2].Size, 700 * 2352);
  EXPECT_EQ(sheet_.ReadPlan[2].EndOfTrack, 1);
  EXPECT_EQ(PlanBytes(), sheet_.TotalBytes);
}

TEST_F(CueSheet, AudioBeforeTheFirstIndexIsNeitherSentNorCounted) {
  const std::string path = dir_.File("late.wav");
  testing::WriteFile(path, testing::MakeWave({}, std::vector<uint8_t>(1000 * 2352, 1)));
  ASSERT_TRUE(list_.AddFile(path, ftWave));
  list_.AddTrack(ttAudio);
  // The only index is 2 s, 150 frames, into the file. The 150 sectors before it are skipped and
  // the lead-out falls at 150 + 850 = 1000 frames, 13 s 25 f.
  ASSERT_TRUE(list_.AddIndex(0, 2, 0));
  const Bytes bytes = Build();
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{0x01, 0xAA, 0x01, 0x01, 0x00, 0, 13, 25}));  // 1000
  ASSERT_EQ(sheet_.ReadPlan.size(), 2u);
  EXPECT_EQ(sheet_.ReadPlan[1].Offset, 44 + 150 * 2352);
  EXPECT_EQ(sheet_.ReadPlan[1].Size, 850 * 2352);
  EXPECT_EQ(PlanBytes(), sheet_.TotalBytes);
}

TEST_F(CueSheet, TrackAtOnceReadsEachTrackFromItsAudio) {
  const std::string a = AddWave(1000, 150);
  const std::string b = AddWave(500, 150);
  EXPECT_EQ(BuildCueSheet(list_, wmTAO, sheet_), brDone);
  // Track-at-once has no silence entries: one file entry per track, with the file's type as Kind
  // instead of rkIndexData.
  ASSERT_EQ(sheet_.ReadPlan.size(), 2u);
  EXPECT_EQ(sheet_.ReadPlan[0].FileName, a);
  EXPECT_EQ(sheet_.ReadPlan[0].Kind, ftWave);
  EXPECT_EQ(sheet_.ReadPlan[0].Offset, 44);
  EXPECT_EQ(sheet_.ReadPlan[0].Size, 1000 * 2352);
  EXPECT_EQ(sheet_.ReadPlan[0].EndOfTrack, 1);
  EXPECT_EQ(sheet_.ReadPlan[1].FileName, b);
  EXPECT_EQ(sheet_.ReadPlan[1].Offset, 44);
  EXPECT_EQ(sheet_.ReadPlan[1].Size, 500 * 2352);
  // The writer counts from the drive's own first pause, so progress ends at TotalBytes.
  EXPECT_EQ(sheet_.TotalBytes, 352800 + PlanBytes());
}

// What a write takes before the tracks are built, and where each track
// starts in the write's byte count: the same figures BuildCueSheet gives.
// Disc-at-once takes every pause on the disc; track-at-once leaves the
// host's pauses out, and the drive adds its 2 s before every track after
// the first and 2 run-out blocks after each.
TEST_F(CueSheet, LayoutCountsWhatTheWriteTakes) {
  struct TCase {
    TWriteMethod Method;
    std::vector<int64_t> Sectors;
    int32_t Pause;
    int64_t DiscBlocks;
    std::vector<int64_t> StartSectors;  // per track, in the write's count
  } cases[] = {
      {wmDAO, {1000}, 0, 1000, {0}},
      {wmDAO, {1000}, 150, 1150, {0}},
      {wmDAO, {300, 400}, 150, 150 + 300 + 150 + 400, {0, 150 + 150 + 300}},
      {wmDAO, {300, 400, 500}, 75, 75 * 3 + 1200, {0, 150 + 75 + 300, 150 + 75 * 2 + 700}},
      {wmTAO, {500}, 0, 502, {150}},
      {wmTAO, {300, 400}, 150, 700 + 2 * 2 + 150, {150, 150 + 300}},
      {wmTAO, {300, 400, 500}, 0, 1200 + 3 * 2 + 2 * 150, {150, 450, 850}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Sectors) + (c.Method == wmTAO ? " TAO" : " DAO") + " pause " +
                 std::to_string(c.Pause));
    list_.ClearTracks();
    for (int64_t n : c.Sectors) AddWave(n, c.Pause);
    ASSERT_EQ(BuildCueSheet(list_, c.Method, sheet_), brDone);
    // AudioLayout works from the track spans alone, before any sheet is built, and must agree with
    // BuildCueSheet's TotalBytes.
    const TAudioLayout layout = AudioLayout(TrackSpans(list_), c.Method);
    EXPECT_EQ(layout.TotalBytes, sheet_.TotalBytes);
    EXPECT_EQ(layout.DiscBlocks, c.DiscBlocks);
    std::vector<int64_t> starts;
    for (int64_t s : c.StartSectors) starts.push_back(s * 2352);
    EXPECT_EQ(sheet_.TrackStartBytes, starts);
    ASSERT_EQ(sheet_.TrackFileNames.size(), c.Sectors.size());
    EXPECT_EQ(sheet_.TrackFileNames.back(), list_.Files().back().FileName);
    if (c.Method == wmDAO) {
      // The lead-out stands where the disc's blocks end.
      const TCueEntry& leadOut = sheet_.Entries.back();
      // As in the other tests, the lead-out is 150 frames plus the disc's blocks.
      EXPECT_EQ(MSFToFrames(leadOut.Min, leadOut.Sec, leadOut.Frame), 150 + c.DiscBlocks);
    }
  }
  // An empty list lays out no blocks.
  EXPECT_EQ(AudioLayout({}, wmDAO).DiscBlocks, 0);
}

TEST_F(CueSheet, ListsThatDoNotFitAreRefused) {
  AddWave(10, 0);
  ASSERT_EQ(BuildCueSheet(list_, wmDAO, sheet_), brDone);
  const int64_t before = sheet_.TotalBytes;

  // 99 tracks, each with a pause and an ISRC, and the catalogue number fit.
  for (int t = 1; t < 99; ++t) {
    AddWave(1, 150);
    const std::string serial = std::to_string(10000 + t);
    // SetTrackText acts on the track just added, so tracks 2 to 99 each get an ISRC; track 1 has
    // none.
    ASSERT_TRUE(list_.SetTrackText({}, "USABC24" + serial));
  }
  EXPECT_EQ(BuildCueSheet(list_, wmDAO, sheet_, TDiscCodes{"4006381333931", true}), brDone);
  EXPECT_EQ(sheet_.TrackCount, 99);
  // 2 catalogue entries, the lead-in, track 1's index 0 and 1, 4 per later track (2 ISRC, index 0,
  // index 1), and the lead-out: 398.
  EXPECT_EQ(sheet_.Entries.size(), 2u + 1u + 1u + 1u + 98u * 4u + 1u);
  EXPECT_LE(sheet_.Entries.size(), kCueSheetCapacity);
  // A hundredth track. Both methods refuse it and leave the fresh sheet untouched, with no
  // entries, no plan and the TotalBytes set beforehand.
  AddWave(1, 150);
  for (TWriteMethod m : {wmDAO, wmTAO}) {
    TCueSheet s;
    s.TotalBytes = before;
    EXPECT_EQ(BuildCueSheet(list_, m, s), brTooManyTracks);
    EXPECT_TRUE(s.Entries.empty());
    EXPECT_TRUE(s.ReadPlan.empty());
    EXPECT_EQ(s.TotalBytes, before);
  }
  EXPECT_FALSE(BuildResultText(brTooManyTracks).empty());

  // Six tracks of 90 indices: fewer than 99 tracks, more cue entries than the sheet holds.
  list_.ClearTracks();
  for (int t = 0; t < 6; ++t) {
    AddWave(200, 0);
    // One index from AddWave plus 89 more makes 90 per track, 540 index entries in all.
    for (uint32_t p = 1; p < 90; ++p) ASSERT_TRUE(list_.AddIndexFrames(p));
  }
  EXPECT_EQ(BuildCueSheet(list_, wmDAO, sheet_), brTooManyEntries);
  EXPECT_TRUE(sheet_.Entries.empty());
}

TEST_F(CueSheet, FilesAndTracksWithoutAudio) {
  EXPECT_EQ(BuildCueSheet(list_, wmDAO, sheet_), brEmpty);
  AddWave(10, 0);
  const std::string path = dir_.File("bare.wav");
  testing::WriteFile(path, testing::MakeWave({}, std::vector<uint8_t>(2352, 1)));
  ASSERT_TRUE(list_.AddFile(path, ftWave));
  // A file with no track after it is refused before anything is built; once a track follows, a
  // track with no index is refused.
  EXPECT_EQ(BuildCueSheet(list_, wmDAO, sheet_), brFileWithoutTrack);
  list_.AddTrack(ttAudio);
  EXPECT_EQ(BuildCueSheet(list_, wmDAO, sheet_), brTrackWithoutAudio);
}

// The catalogue number first (two ADR 2 entries), the lead-in asking for
// the host's R-W data when there is CD-Text, and each track's ISRC (two ADR
// 3 entries) just before its first entry.
TEST_F(CueSheet, CatalogueNumberIsrcsAndCdTextLeadIn) {
  AddWave(400, 150);
  // The lower-case, hyphenated ISRC is stored as twelve upper-case characters, as the bytes below
  // show.
  ASSERT_TRUE(list_.SetTrackText({"One", "", ""}, "us-abc-24-00001"));
  AddWave(300, 150);
  ASSERT_TRUE(list_.SetTrackText({}, "GBXYZ9912345"));
  EXPECT_FALSE(list_.SetTrackText({}, "GBXYZ991234"));  // one digit short: refused, the ISRC kept
  ASSERT_EQ(BuildCueSheet(list_, wmDAO, sheet_, TDiscCodes{"4006381333931", true}), brDone);
  EXPECT_EQ(sheet_.Bytes(),
            (Bytes{0x02, '4',  '0',  '0',  '6',  '3',  '8',  '1',    //
                   0x02, '3',  '3',  '3',  '9',  '3',  '1',  0x00,   //
                   0x01, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00,   // lead-in with R-W from the host
                   0x03, 0x01, 'U',  'S',  'A',  'B',  'C',  '2',    //
                   0x03, 0x01, '4',  '0',  '0',  '0',  '0',  '1',    //
                   0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   //
                   0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,   // 300
                   0x03, 0x02, 'G',  'B',  'X',  'Y',  'Z',  '9',    //
                   0x03, 0x02, '9',  '1',  '2',  '3',  '4',  '5',    //
                   0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 9,    25,     // 700
                   0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 11,   25,     // 850
                   0x01, 0xAA, 0x01, 0x01, 0x00, 0x00, 15,   25}));  // 1150

  // Track-at-once has no cue sheet of its own to carry them; a catalogue
  // number that is not 13 digits is refused.
  ASSERT_EQ(BuildCueSheet(list_, wmTAO, sheet_, TDiscCodes{"4006381333931", true}), brDone);
  // Only ADR 1 entries remain, and no entry carries the 0x40 bit that asked for the host's R-W
  // data in the disc-at-once lead-in.
  for (const TCueEntry& e : sheet_.Entries) {
    EXPECT_EQ(e.CtlAdr & 0x0F, 1);
    EXPECT_EQ(e.DataForm & 0x40, 0);
  }
  // Twelve digits are refused, and the sheet is left empty.
  EXPECT_EQ(BuildCueSheet(list_, wmDAO, sheet_, TDiscCodes{"400638133393", false}), brBadMcn);
  EXPECT_TRUE(sheet_.Entries.empty());
}

}  // namespace
}  // namespace norvane::audio
