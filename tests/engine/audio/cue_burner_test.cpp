// The audio write process against a scripted CD writer: what reaches the
// drive, in which order, and how each way of ending is reported.
#include "engine/audio/cue_burner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "tests/engine/audio/support/scripted_cd.h"
#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using namespace std::chrono_literals;

// Collects OnWriteDone; Wait() returns the result once it came.
class TDone {
 public:
  // Assigning OnWriteDone replaces any collector attached before, so only the latest TDone sees
  // results. Each call to the callback appends one string, and an empty string means success.
  void Attach(TCueBurner& burner) {
    burner.OnWriteDone = [this](TCueBurner&, const std::string& error) {
      std::lock_guard lock(mutex_);
      results_.push_back(error);
      cv_.notify_all();
    };
  }
  // Waits up to 60 s for the first result and returns nullopt on timeout. The result is not
  // removed, so later calls return the same first string and Count still includes it.
  std::optional<std::string> Wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 60s, [&] { return !results_.empty(); })) return std::nullopt;
    return results_.front();
  }
  // Counts every result so far; a count above one shows that completion was reported twice.
  size_t Count() {
    std::lock_guard lock(mutex_);
    return results_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> results_;
};

class CueBurner : public ::testing::Test {
 protected:
  // Each test runs disc-at-once with a 2 MiB cache unless it changes these settings. A fresh
  // TCueBurner defaults to track-at-once, as PropertiesKeepTheirValues checks.
  void SetUp() override {
    burner_ = cd_.MakeBurner();
    ASSERT_NE(burner_, nullptr);
    burner_->WriteMethod = wmDAO;
    burner_->SetCacheSize(2 * 1048576);
    // Debug messages can come from the writer thread, so appending to traces_ is guarded by
    // traceMutex_.
    burner_->OnDebugMessage = [this](const std::string& text, int level) {
      std::lock_guard lock(traceMutex_);
      traces_.emplace_back(text, level);
    };
    done_.Attach(*burner_);
  }
  // Waits for any writer thread still running, so it cannot use cd_ or dir_ after they are
  // destroyed.
  void TearDown() override {
    if (burner_) burner_->WaitForWrite();
  }

  // Adds one file as the audio job does; returns its audio bytes.
  std::vector<uint8_t> AddTrack(size_t audioBytes, int32_t pause, uint32_t seed) {
    // The seed names the file and fills it with audio, so tracks with different seeds never share
    // a path.
    const std::string path = dir_.File("t" + std::to_string(seed) + ".wav");
    auto audio = testing::TestAudio(audioBytes, seed);
    testing::WriteFile(path, testing::MakeWave({}, audio));
    EXPECT_TRUE(burner_->AddFile(path, ftWave));
    burner_->AddTrack(ttAudio);
    EXPECT_TRUE(burner_->AddIndex(0, 0, 0));
    // SetPregap comes after AddTrack and applies to the track just added. It counts sectors: 150
    // becomes 150 × 2352 = 352800 zero bytes in DiscAtOnceSendsTheSheetAndEveryByte.
    burner_->SetPregap(pause);
    return audio;
  }
  // Rounds up to whole 2352-byte sectors. For example, 2352 × 300 + 9 = 705609 bytes becomes 301
  // sectors, which is 707952 bytes with zeros at the end.
  static void PadToSector(std::vector<uint8_t>& v) { v.resize((v.size() + 2351) / 2352 * 2352, 0); }
  bool Traced(const std::string& text, int level) {
    std::lock_guard lock(traceMutex_);
    for (const auto& [t, l] : traces_)
      if (t == text && l == level) return true;
    return false;
  }
  // Opcodes sent after the last WRITE (10).
  std::vector<uint8_t> AfterLastWrite() {
    const auto ops = cd_.Opcodes();
    // last points one past the latest WRITE (10), so the result is what came after it. If no write
    // was sent, the result is every opcode.
    size_t last = 0;
    for (size_t i = 0; i < ops.size(); ++i)
      if (ops[i] == 0x2A) last = i + 1;
    return std::vector<uint8_t>(ops.begin() + static_cast<long>(last), ops.end());
  }

  testing::TTempDir dir_;
  testing::TScriptedCd cd_;
  std::unique_ptr<TCueBurner> burner_;
  TDone done_;
  std::mutex traceMutex_;
  std::vector<std::pair<std::string, int>> traces_;
};

TEST_F(CueBurner, DiscAtOnceSendsTheSheetAndEveryByte) {
  // Track 1 ends 9 bytes into a sector, so its padding to a full sector must show up in the
  // written stream.
  auto a = AddTrack(2352 * 300 + 9, 150, 1);
  auto b = AddTrack(2352 * 400, 150, 2);
  ASSERT_TRUE(burner_->StartWrite());
  ASSERT_EQ(done_.Wait(), std::optional<std::string>(""));
  burner_->WaitForWrite();

  EXPECT_EQ(cd_.CueSheet(), burner_->CueSheet().Bytes());
  // 352800 bytes is 150 sectors. Two of these come before track 1, and one more sits between the
  // tracks.
  std::vector<uint8_t> expected(2 * 352800, 0);  // opening pause and track 1's pause
  PadToSector(a);
  expected.insert(expected.end(), a.begin(), a.end());
  expected.resize(expected.size() + 352800, 0);
  expected.insert(expected.end(), b.begin(), b.end());
  // Reading starts at LBA -150, where the opening pause lies, so the pause bytes are compared too.
  const auto written = cd_.WrittenFrom(-150);
  ASSERT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  EXPECT_EQ(burner_->BytesWritten(), burner_->TotalBytes());
  EXPECT_EQ(burner_->TotalBytes(), static_cast<int64_t>(expected.size()));

  // Disc-at-once parameters: write type 2 with BUFE, no multi-session.
  const auto ops = cd_.Opcodes();
  const auto cue = std::find(ops.begin(), ops.end(), 0x5D);
  ASSERT_NE(cue, ops.end());
  // The first WRITE (10) must follow the cue sheet directly, with nothing sent between them.
  EXPECT_EQ(*(cue + 1), 0x2A);
  EXPECT_TRUE(Traced(">>> BURN PROCESS STARTED", 1));
  EXPECT_TRUE(Traced(">>> STARTING WRITE PROCESS ON CD-R AT 4234X ", 1));
  // Closing: cache flushed at once, write parameters restored, tray loaded and unlocked.
  const auto closing = AfterLastWrite();
  const std::vector<uint8_t> order = {0x35, 0x5A, 0x55, 0x1B, 0x1E, 0x01};
  auto it = closing.begin();
  for (uint8_t op : order) {
    it = std::find(it, closing.end(), op);
    ASSERT_NE(it, closing.end()) << std::hex << int(op);
  }
  const auto page = cd_.WriteParameters();
  EXPECT_EQ(page[2] & 0x0F, 1);   // data track-at-once defaults again
  EXPECT_EQ(page[3], 0xC4);       // left open: FinalizeDisc is off
  EXPECT_EQ(page[4], 0x08);
}

TEST_F(CueBurner, TrackAtOnceWritesEachTrackFromItsAudio) {
  burner_->WriteMethod = wmTAO;
  burner_->FinalizeDisc = true;
  auto a = AddTrack(2352 * 300 + 100, 150, 3);
  auto b = AddTrack(2352 * 310, 150, 4);
  ASSERT_TRUE(burner_->StartWrite());
  ASSERT_EQ(done_.Wait(), std::optional<std::string>(""));
  burner_->WaitForWrite();

  const auto starts = cd_.TrackStarts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], 0);
  // Track 1 is 2352 × 300 + 100 bytes, which is 301 sectors after padding.
  EXPECT_EQ(starts[1], 300 + 1 + 152);  // after the drive's run-out and pause
  PadToSector(a);
  EXPECT_TRUE(cd_.WrittenFrom(0) == a);
  EXPECT_TRUE(cd_.WrittenFrom(starts[1]) == b);
  // Progress ends exactly at the total.
  EXPECT_EQ(burner_->BytesWritten(), burner_->TotalBytes());
  EXPECT_EQ(burner_->CueSheet().ReadPlan.size(), 2u);
  // Track-at-once never sends the cue sheet opcode, though the sheet still holds one read plan
  // entry per track.
  EXPECT_EQ(cd_.Count(0x5D), 0);
  // Each track closed by a flush, the session closed at the end.
  const auto cmds = cd_.Drive()->Commands();
  int closes = 0;
  // Every 0x5B command must carry the same two bytes that are checked. There must be at least one.
  for (const auto& c : cmds)
    if (c.Opcode() == 0x5B) {
      ++closes;
      EXPECT_EQ(c.Cdb[2], 0x02);
      EXPECT_EQ(c.Cdb[1] & 0x01, 1);
    }
  EXPECT_GE(closes, 1);
}

TEST_F(CueBurner, TestWriteIsTracedAndAskedOfTheDrive) {
  burner_->TestWrite = true;
  AddTrack(2352 * 300, 0, 13);
  bool testBitSeen = false;
  cd_.Fault = [&](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    // The page follows an 8-byte header, so byte 8 + 2 is page byte 2. Its low four bits must be
    // 2, and only such pages are checked for bit 0x10.
    if (c.Opcode() == 0x55 && c.DataOut.size() > 10 && (c.DataOut[8 + 2] & 0x0F) == 2)
      testBitSeen = testBitSeen || (c.DataOut[8 + 2] & 0x10) != 0;
    return std::nullopt;
  };
  ASSERT_TRUE(burner_->StartWrite());
  ASSERT_EQ(done_.Wait(), std::optional<std::string>(""));
  burner_->WaitForWrite();
  EXPECT_TRUE(Traced(">>> TEST/DUMMY WRITE", 1));
  EXPECT_TRUE(testBitSeen) << "write parameters with the test write bit";
}

TEST_F(CueBurner, AFinalisedDiscIsRefused) {
  AddTrack(2352 * 300, 0, 5);
  // The burner refuses this disc status before any write. The erasable flag only changes which
  // second message is traced, at level 4.
  cd_.DiscStatus = 2;
  cd_.Erasable = true;
  EXPECT_FALSE(burner_->StartWrite());
  EXPECT_TRUE(Traced(">>> DISC IS NOT WRITABLE", 4));
  EXPECT_TRUE(Traced(">>> BUT DISC IS ERASABLE, ERASE IT FIRST", 4));
  // A refusal inside StartWrite does not report through OnWriteDone here.
  // DeletedSourceEndsWithTheCantOpenResult shows that a different refusal does.
  EXPECT_EQ(done_.Count(), 0u);
  EXPECT_EQ(cd_.Count(0x2A), 0);

  traces_.clear();
  cd_.Erasable = false;
  EXPECT_FALSE(burner_->StartWrite());
  EXPECT_TRUE(Traced(">>> DISC IS NOT WRITABLE", 4));
  EXPECT_FALSE(Traced(">>> BUT DISC IS ERASABLE, ERASE IT FIRST", 4));
}

TEST_F(CueBurner, RefusedCueSheetEndsWithoutClosing) {
  AddTrack(2352 * 300, 0, 6);
  cd_.Fault = [](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    // Only the cue sheet is rejected, with a check condition, so the job must end before any WRITE
    // (10).
    if (c.Opcode() == 0x5D) return TScriptedReply::Check(0x05, 0x26, 0x00);
    return std::nullopt;
  };
  ASSERT_TRUE(burner_->StartWrite());
  EXPECT_EQ(done_.Wait(), std::optional<std::string>("SEND CUE SHEET FAILED"));
  burner_->WaitForWrite();
  EXPECT_TRUE(Traced(">>> BURN PROCESS START FAILED", 1));
  EXPECT_EQ(cd_.Count(0x2A), 0);
  const auto ops = cd_.Opcodes();
  // The write parameters are left as they are; only the tray lock taken for
  // the write is let go again.
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[ops.size() - 2], 0x5D);
  EXPECT_EQ(ops.back(), 0x1E);
}

struct TWriteFault {
  const char* Name;
  TScriptedReply Reply;
  std::string Result;
  int Writes;  // WRITE (10) commands sent in all
};

TEST_F(CueBurner, WriteFailures) {
  // Not-ready and busy replies are retried, and the job stops after 5000 WRITE (10) commands in
  // all. A medium error ends it after the first one, and its sense text appears in the result.
  const std::vector<TWriteFault> cases = {
      {"stays not ready", TScriptedReply::Check(0x02, 0x04, 0x08), "WRITER BUSY/BUFFER FULL", 5000},
      {"busy target", TScriptedReply::Busy(), "WRITER BUSY/BUFFER FULL", 5000},
      {"medium error", TScriptedReply::Check(0x03, 0x0C, 0x00), "WRITER ERROR [MEDIUM ERROR (WRITE ERROR)]", 1},
  };
  AddTrack(2352 * 300, 0, 7);
  for (const TWriteFault& f : cases) {
    SCOPED_TRACE(f.Name);
    // The command log and the collector start fresh for each case. Otherwise the counts and the
    // first result of an earlier case would leak into this one.
    cd_.Drive()->ClearCommands();
    TDone done;
    done.Attach(*burner_);
    const TScriptedReply reply = f.Reply;
    cd_.Fault = [reply](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
      if (c.Opcode() == 0x2A) return reply;
      return std::nullopt;
    };
    ASSERT_TRUE(burner_->StartWrite());
    EXPECT_EQ(done.Wait(), std::optional<std::string>(f.Result));
    burner_->WaitForWrite();
    EXPECT_EQ(cd_.Count(0x2A), f.Writes);
    // The closing sequence still ran: tray loaded and unlocked.
    const auto closing = AfterLastWrite();
    EXPECT_NE(std::find(closing.begin(), closing.end(), 0x1E), closing.end());
  }
}

TEST_F(CueBurner, AbortDuringTheWriteStillCloses) {
  AddTrack(2352 * 3000, 0, 8);
  std::atomic<int> writes{0};
  cd_.Fault = [&](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    // AbortWrite is called from inside the drive callback at the tenth WRITE (10). The counter is
    // atomic because the writer thread increments it and the test thread reads it.
    if (c.Opcode() == 0x2A && ++writes == 10) burner_->AbortWrite();
    return std::nullopt;
  };
  ASSERT_TRUE(burner_->StartWrite());
  EXPECT_EQ(done_.Wait(), std::optional<std::string>("OPERATION ABORTED BY USER"));
  burner_->WaitForWrite();
  EXPECT_EQ(cd_.Count(0x2A), 10);
  const auto closing = AfterLastWrite();
  // The cache flush is the first command sent after the aborted write.
  EXPECT_EQ(closing.front(), 0x35);
  EXPECT_NE(std::find(closing.begin(), closing.end(), 0x1B), closing.end());
  EXPECT_NE(std::find(closing.begin(), closing.end(), 0x1E), closing.end());
}

TEST_F(CueBurner, DeletedSourceEndsWithTheCantOpenResult) {
  AddTrack(2352 * 300, 0, 9);
  const std::string gone = dir_.File("t10.wav");
  AddTrack(2352 * 300, 150, 10);
  // The file is removed after AddFile has already accepted it, so the failure can only show when
  // StartWrite opens it again.
  std::filesystem::remove(gone);
  // StartWrite returns false here, yet OnWriteDone still reports the text, and CurrentFile names
  // the missing file.
  EXPECT_FALSE(burner_->StartWrite());
  EXPECT_EQ(done_.Wait(), std::optional<std::string>("CAN'T OPEN FILE \"" + gone +
                                                     "\" OR FILE IS IN USES BY OTHER SOFTWARE"));
  EXPECT_EQ(burner_->CurrentFile(), gone);
  EXPECT_EQ(cd_.Count(0x2A), 0);
}

TEST_F(CueBurner, ListsThatDoNotFitAreRefusedWithAText) {
  // There are 100 tracks of one sector each. The list is refused before the cue sheet or any write
  // is sent.
  for (uint32_t t = 0; t < 100; ++t) AddTrack(2352, 0, 100 + t);
  EXPECT_FALSE(burner_->StartWrite());
  EXPECT_EQ(done_.Wait(), std::optional<std::string>("TOO MANY TRACKS (A CD HOLDS AT MOST 99)"));
  EXPECT_EQ(cd_.Count(0x2A), 0);
  EXPECT_EQ(cd_.Count(0x5D), 0);
}

TEST_F(CueBurner, CompletionGoesThroughThePoster) {
  AddTrack(2352 * 300, 0, 11);
  std::mutex m;
  std::deque<std::function<void()>> posted;
  // The completion callback is queued here and not run. OnWriteDone fires only when the test calls
  // the queued function.
  burner_->EventPoster = [&](std::function<void()> f) {
    std::lock_guard lock(m);
    posted.push_back(std::move(f));
  };
  ASSERT_TRUE(burner_->StartWrite());
  burner_->WaitForWrite();
  EXPECT_EQ(done_.Count(), 0u);  // nothing ran on the writer thread
  std::lock_guard lock(m);
  ASSERT_EQ(posted.size(), 1u);
  posted.front()();
  EXPECT_EQ(done_.Wait(), std::optional<std::string>(""));
}

TEST_F(CueBurner, PropertiesKeepTheirValues) {
  // A 1-byte request comes out as 2 MiB. A request of 5 MiB minus one comes out as 4 MiB.
  burner_->SetCacheSize(1);
  EXPECT_EQ(burner_->CacheSize(), 2097152);
  burner_->SetCacheSize(5 * 1048576 - 1);
  EXPECT_EQ(burner_->CacheSize(), 4194304);
  burner_->CDTitle = "Title";
  burner_->CDCatalog = "0123456789012";
  EXPECT_EQ(burner_->CDTitle, "Title");
  EXPECT_EQ(burner_->Version, "1.20.0");
  EXPECT_EQ(TCueBurner().WriteMethod, wmTAO);

  // A chosen write speed is asked for when the write prepares.
  burner_->SetWriteSpeed(1411);
  AddTrack(2352 * 300, 0, 12);
  ASSERT_TRUE(burner_->StartWrite());
  ASSERT_EQ(done_.Wait(), std::optional<std::string>(""));
  burner_->WaitForWrite();
  bool asked = false;
  // The requested speed must appear in CDB bytes 4 and 5, high byte first: 1411 is 5 × 256 + 131.
  for (const auto& c : cd_.Drive()->Commands())
    if (c.Opcode() == 0xBB && c.Cdb[4] == (1411 >> 8) && c.Cdb[5] == (1411 & 0xFF)) asked = true;
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace norvane::audio
