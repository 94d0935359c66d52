// Whole audio writes on the virtual recorder, through its ASPI-style
// library as the program loads it: the disc is read back with the drive's
// own READ TOC and READ CD and compared with the WAVE data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/audio/cue_burner.h"
#include "tests/engine/audio/support/wave_fixture.h"

namespace norvane::audio {
namespace {

using namespace std::chrono_literals;

// One recorder to configure. Name is also the file name of its disc under the shared temp folder
// and the key that Open looks up; Template and Faults go into its [drive] block.
struct TDriveSpec {
  const char* Name;
  const char* Template;
  const char* Faults;  // fault rules, empty for none
};

// One drive per test, so each test finds its disc untouched whether the
// tests share a process or not.
constexpr TDriveSpec kDrives[] = {
    {"dao-cdr", "cd-r-80", ""},
    {"dao-cdrw", "cd-rw", ""},
    {"tao-cdr", "cd-r-80", ""},
    {"tao-cdrw", "cd-rw", ""},
    {"finalised", "cd-rw", ""},
    {"deleted", "cd-r-80", ""},
    {"abort", "cd-r-80", "opcode=2A -> delay 20\n"},  // 20 ms a WRITE at the clock scale below
    {"not-ready", "cd-r-80", "opcode=2A -> sense 02/04/08\n"},
    {"tao-finalised", "cd-r-80", ""},
    {"deleted-late", "cd-r-80", ""},
    {"async", "cd-rw", ""},
};

// Eight targets per adapter, as ASPI counts them.
std::string AddressOf(size_t index) { return std::to_string(index / 8) + ":" + std::to_string(index % 8) + ":0"; }

// A global gtest environment: SetUp runs once before any test. It writes one [drive] block per
// kDrives entry into drives.conf, then points NORVANE_VIRTUAL_CONFIG at that file so the library
// finds it when a test loads it.
class TVirtualDrives : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testing::TTempDir>();
    std::string config;
    // The array index fixes the address, and Open finds a drive by the same index. For example,
    // entry 10 ("async") sits at 1:2:0.
    for (size_t i = 0; i < std::size(kDrives); ++i) {
      const TDriveSpec& d = kDrives[i];
      config += "[drive]\naddress = " + AddressOf(i) + "\n";
      config += "disc = " + dir_->File(d.Name) + "\ntemplate = " + d.Template + "\n";
      // Time in the recorder runs a thousand times faster, as the engine's waits do below.
      config += "clock_scale = 1000\nload_seconds = 0\nopc_seconds = 0\n";
      // This library answers "pending" and completes on a worker: the
      // engine waits on the completion event.
      if (std::string(d.Name) == "async") config += "aspi_async = yes\n";
      // A non-empty rule text gets its own file; an empty one adds no faults line.
      if (*d.Faults) {
        const std::string rules = dir_->File(std::string(d.Name) + ".rules");
        // The temporary stream is closed at the end of this statement, so the rules are on disk
        // before the config names them.
        std::ofstream(rules) << d.Faults;
        config += "faults = " + rules + "\n";
      }
    }
    const std::string path = dir_->File("drives.conf");
    std::ofstream(path) << config;
    ::setenv("NORVANE_VIRTUAL_CONFIG", path.c_str(), 1);
  }
  // Runs after every test; Folder must not be called after this, since dir_ is then null.
  void TearDown() override { dir_.reset(); }
  static std::string Folder() { return dir_->Path().string(); }

 private:
  // Static so that the static Folder can reach it from the fixture.
  static inline std::unique_ptr<testing::TTempDir> dir_;
};

// Registered during static initialisation so gtest runs SetUp before the first test; gtest owns
// the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TVirtualDrives);

// Each test calls Open once, queues tracks with AddWave, starts the write and reads the outcome
// through Result.
class VirtualWrite : public ::testing::Test {
 protected:
  // The engine's sleeps are divided by 1000 to match clock_scale = 1000 in the drive config.
  void Open(const std::string& name) {
    TAudioDriveEnvironment env;
    env.AspiLoader = LoadAspiLibrary;
    env.Sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms / 1000); };
    burner_ = std::make_unique<TCueBurner>(env);
    ASSERT_TRUE(burner_->InitializeDevices(false, NORVANE_VIRTUAL_ASPI_PATH));
    // An unknown name leaves index at the array's size, whose address no device has, so nothing is
    // selected and the check below fails with the name.
    size_t index = 0;
    while (index < std::size(kDrives) && name != kDrives[index].Name) ++index;
    // The device string begins with its address; the trailing comma keeps the starts-with match
    // from accepting a longer address that merely begins the same way.
    const std::string prefix = AddressOf(index) + ",";
    for (const std::string& d : burner_->Devices())
      if (d.rfind(prefix, 0) == 0) {
        ASSERT_TRUE(burner_->SelectDevice(d));
      }
    ASSERT_TRUE(burner_->DeviceSelected()) << name;
    // Both callbacks take mutex_, since Result and Traced read the same vectors from the test
    // thread.
    burner_->OnDebugMessage = [this](const std::string& text, int level) {
      std::lock_guard lock(mutex_);
      traces_.emplace_back(text, level);
    };
    // An empty error string is success; the tests compare against "" for that.
    burner_->OnWriteDone = [this](TCueBurner&, const std::string& error) {
      std::lock_guard lock(mutex_);
      results_.push_back(error);
      cv_.notify_all();
    };
    burner_->SetCacheSize(2 * 1048576);
  }
  // Waits for any write still running, so callbacks that touch the fixture's members do not
  // outlive them.
  void TearDown() override {
    if (burner_) burner_->WaitForWrite();
  }
  // The file name comes from the seed, so each seed may be used only once per test; tests rebuild
  // the same path to delete a source.
  std::vector<uint8_t> AddWave(size_t bytes, int32_t pause, uint32_t seed) {
    const std::string path = files_.File("t" + std::to_string(seed) + ".wav");
    auto audio = testing::TestAudio(bytes, seed);
    testing::WriteFile(path, testing::MakeWave({}, audio));
    EXPECT_TRUE(burner_->AddFile(path, ftWave));
    burner_->AddTrack(ttAudio);
    EXPECT_TRUE(burner_->AddIndex(0, 0, 0));
    burner_->SetPregap(pause);
    // Pads to whole 2352-byte sectors with zeros, as they should appear on the disc; 2352*400+1000
    // bytes become 401 sectors whose last 1352 bytes are zero.
    audio.resize((audio.size() + 2351) / 2352 * 2352, 0);
    return audio;
  }
  // Returns the first completion only, or nullopt after 120 s so a lost callback fails the
  // comparison instead of hanging the test.
  std::optional<std::string> Result() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 120s, [&] { return !results_.empty(); })) return std::nullopt;
    return results_.front();
  }
  bool Traced(const std::string& text, int level) {
    std::lock_guard lock(mutex_);
    for (const auto& [t, l] : traces_)
      if (t == text && l == level) return true;
    return false;
  }
  // Track starts (LBA) from READ TOC format 0, the lead-out last.
  std::vector<int32_t> Toc() {
    // 4 header bytes plus 8-byte descriptors for 99 tracks and the lead-out: 4 + 8*100.
    uint8_t toc[804] = {};
    TCommandBlock b{};
    b.Flags = SRB_DIR_IN;
    b.CDBLength = 10;
    // CDB byte 1 (MSF bit) and byte 2 (format) stay zero, so addresses come back as LBAs in format
    // 0.
    b.CDB[0] = 0x43;
    b.CDB[7] = sizeof toc >> 8;
    b.CDB[8] = sizeof toc & 0xFF;
    b.DataBuffer = toc;
    b.DataLength = sizeof toc;
    // An empty result makes the callers' size assertions fail.
    if (burner_->Execute(b, 10000) != SS_COMP) return {};
    // The length field excludes its own 2 bytes, and the first/last-track bytes take 2 more. For
    // three tracks plus the lead-out it reads 34, giving (34-2)/8 = 4.
    const int n = ((toc[0] << 8 | toc[1]) - 2) / 8;
    std::vector<int32_t> starts;
    for (int i = 0; i < n; ++i) {
      const uint8_t* d = toc + 4 + 8 * i;
      // Bytes 4-7 of a descriptor hold the big-endian start LBA.
      starts.push_back(static_cast<int32_t>(uint32_t{d[4]} << 24 | uint32_t{d[5]} << 16 | uint32_t{d[6]} << 8 | d[7]));
      // Track numbers run 1..n-1, and the last descriptor is the lead-out, AAh.
      EXPECT_EQ(d[2], i + 1 == n ? 0xAA : i + 1);
      // Bit 2 of the control nibble marks a data track.
      EXPECT_EQ(d[1] & 0x04, 0) << "audio tracks";
    }
    return starts;
  }
  // 2352-byte audio sectors with READ CD.
  std::vector<uint8_t> ReadCd(int32_t lba, uint32_t count) {
    std::vector<uint8_t> out;
    while (count > 0) {
      const uint32_t n = std::min<uint32_t>(count, 27);
      std::vector<uint8_t> chunk(n * 2352);
      TCommandBlock b{};
      b.Flags = SRB_DIR_IN;
      b.CDBLength = 12;
      b.CDB[0] = 0xBE;
      b.CDB[1] = 1 << 2;  // CD-DA
      b.CDB[2] = static_cast<uint8_t>(lba >> 24), b.CDB[3] = static_cast<uint8_t>(lba >> 16);
      b.CDB[4] = static_cast<uint8_t>(lba >> 8), b.CDB[5] = static_cast<uint8_t>(lba);
      // Only the low byte of the transfer length is set, which is enough since n never exceeds 27.
      b.CDB[8] = static_cast<uint8_t>(n);
      // Asks for user data only, with no sync, header or subchannel bytes.
      b.CDB[9] = 0x10;
      b.DataBuffer = chunk.data();
      b.DataLength = static_cast<uint32_t>(chunk.size());
      if (burner_->Execute(b, 10000) != SS_COMP) {
        ADD_FAILURE() << "READ CD at " << lba << ": " << burner_->LastErrorText();
        return out;
      }
      out.insert(out.end(), chunk.begin(), chunk.end());
      lba += static_cast<int32_t>(n);
      count -= n;
    }
    return out;
  }
  // Also true for an empty vector.
  static bool Silent(const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
  }

  // Disc-at-once: three tracks with the standard pause, checked on the disc.
  void WriteDiscAtOnce(const std::string& drive) {
    Open(drive);
    burner_->WriteMethod = wmDAO;
    // These sizes give 401, 320 and 302 sectors after padding, which are the a, b and c below.
    const std::vector<std::vector<uint8_t>> audio = {AddWave(2352 * 400 + 1000, 150, 1), AddWave(2352 * 320, 150, 2),
                                                     AddWave(2352 * 301 + 9, 150, 3)};
    ASSERT_TRUE(burner_->StartWrite());
    // An empty string means the write finished without an error.
    ASSERT_EQ(Result(), std::optional<std::string>(""));
    burner_->WaitForWrite();
    EXPECT_EQ(burner_->BytesWritten(), burner_->TotalBytes());

    const auto toc = Toc();
    ASSERT_EQ(toc.size(), 4u);
    // Index 1 of track 1 at 00:04:00 is LBA 150; each later track has its pause first.
    const int32_t a = 401, b = 320, c = 302;
    EXPECT_EQ(toc[0], 150);
    // 150 + 401 + 150 = 701, then 1171 for track 3 and 1473 for the lead-out.
    EXPECT_EQ(toc[1], 150 + a + 150);
    EXPECT_EQ(toc[2], 150 + a + 150 + b + 150);
    EXPECT_EQ(toc[3], 150 + a + 150 + b + 150 + c);
    for (size_t t = 0; t < 3; ++t) {
      SCOPED_TRACE(t);
      // The padded data must come back exactly, including the zero tail of the last sector.
      EXPECT_TRUE(ReadCd(toc[t], static_cast<uint32_t>(audio[t].size() / 2352)) == audio[t]);
      if (t > 0) {
        // The 150 sectors before each later track's index 1 are its pause.
        EXPECT_TRUE(Silent(ReadCd(toc[t] - 150, 150))) << "pause before track " << t + 1;
      }
    }
    // Everything from 00:00:00 as the recorder received it, track 1's
    // lengthened pause included.
    std::vector<uint8_t> all(300 * 2352, 0);
    for (size_t t = 0; t < 3; ++t) {
      if (t > 0) all.resize(all.size() + 150 * 2352, 0);
      all.insert(all.end(), audio[t].begin(), audio[t].end());
    }
    // The image the recorder stores under the drive's disc path; it starts 150 sectors before LBA
    // 0, so 300 zero sectors come before track 1's audio.
    const auto bin = testing::ReadFile(TVirtualDrives::Folder() + "/" + drive + "/s01.bin");
    EXPECT_TRUE(bin == all);
  }

  // Track-at-once checks only that track 1 starts at LBA 0 and that track 2 starts no earlier than
  // 351 data sectors plus a 150-sector pause later. The image file is not compared.
  void WriteTrackAtOnce(const std::string& drive) {
    Open(drive);
    burner_->WriteMethod = wmTAO;
    const std::vector<std::vector<uint8_t>> audio = {AddWave(2352 * 350 + 4, 150, 4), AddWave(2352 * 300, 150, 5)};
    ASSERT_TRUE(burner_->StartWrite());
    ASSERT_EQ(Result(), std::optional<std::string>(""));
    burner_->WaitForWrite();
    EXPECT_EQ(burner_->BytesWritten(), burner_->TotalBytes());
    const auto toc = Toc();
    ASSERT_EQ(toc.size(), 3u);
    EXPECT_EQ(toc[0], 0);
    EXPECT_GE(toc[1], toc[0] + 351 + 150);
    for (size_t t = 0; t < 2; ++t) {
      SCOPED_TRACE(t);
      EXPECT_TRUE(ReadCd(toc[t], static_cast<uint32_t>(audio[t].size() / 2352)) == audio[t]);
    }
  }

  testing::TTempDir files_;
  std::unique_ptr<TCueBurner> burner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // One entry per OnWriteDone call, in order.
  std::vector<std::string> results_;
  // Each debug message with its level, kept so that Traced can search them.
  std::vector<std::pair<std::string, int>> traces_;
};

TEST_F(VirtualWrite, DiscAtOnceOnCdR) { WriteDiscAtOnce("dao-cdr"); }
TEST_F(VirtualWrite, DiscAtOnceOnCdRw) { WriteDiscAtOnce("dao-cdrw"); }
TEST_F(VirtualWrite, TrackAtOnceOnCdR) { WriteTrackAtOnce("tao-cdr"); }
TEST_F(VirtualWrite, TrackAtOnceOnCdRw) { WriteTrackAtOnce("tao-cdrw"); }
TEST_F(VirtualWrite, DiscAtOnceThroughPendingCompletions) { WriteDiscAtOnce("async"); }

TEST_F(VirtualWrite, AFinalisedDiscIsRefused) {
  Open("finalised");
  burner_->WriteMethod = wmDAO;
  burner_->FinalizeDisc = true;
  AddWave(2352 * 300, 0, 6);
  ASSERT_TRUE(burner_->StartWrite());
  ASSERT_EQ(Result(), std::optional<std::string>(""));
  burner_->WaitForWrite();
  // Cleared so that the check below shows the refused start produced no completion.
  results_.clear();
  // Closed with the write: the disc is complete.
  EXPECT_FALSE(burner_->StartWrite());
  // Level 4 is the level these refusal messages are expected at.
  EXPECT_TRUE(Traced(">>> DISC IS NOT WRITABLE", 4));
  EXPECT_TRUE(Traced(">>> BUT DISC IS ERASABLE, ERASE IT FIRST", 4));
  EXPECT_TRUE(results_.empty());
}

// On a CD-R, unlike the CD-RW above, the refusal must not suggest erasing.
TEST_F(VirtualWrite, TrackAtOnceFinalisedOnRequest) {
  Open("tao-finalised");
  burner_->WriteMethod = wmTAO;
  burner_->FinalizeDisc = true;
  AddWave(2352 * 300, 150, 7);
  ASSERT_TRUE(burner_->StartWrite());
  ASSERT_EQ(Result(), std::optional<std::string>(""));
  burner_->WaitForWrite();
  results_.clear();
  EXPECT_FALSE(burner_->StartWrite());
  EXPECT_TRUE(Traced(">>> DISC IS NOT WRITABLE", 4));
  EXPECT_FALSE(Traced(">>> BUT DISC IS ERASABLE, ERASE IT FIRST", 4));
}

TEST_F(VirtualWrite, DeletedSourceEndsWithTheCantOpenResult) {
  // Reached before the read-ahead is full: StartWrite reports it.
  Open("deleted");
  burner_->WriteMethod = wmDAO;
  AddWave(2352 * 300, 0, 8);
  AddWave(2352 * 300, 0, 9);
  // The same name AddWave built for seed 9.
  const std::string gone = files_.File("t9.wav");
  std::filesystem::remove(gone);
  EXPECT_FALSE(burner_->StartWrite());
  // StartWrite fails, but OnWriteDone still delivers the message.
  EXPECT_EQ(Result(), std::optional<std::string>("CAN'T OPEN FILE \"" + gone + "\" OR FILE IS IN USES BY OTHER SOFTWARE"));
  EXPECT_EQ(burner_->BytesWritten(), 0);
}

TEST_F(VirtualWrite, SourceDeletedDuringTheWrite) {
  // Reached while writing: the writer stops at its next block and closes.
  Open("deleted-late");
  burner_->WriteMethod = wmDAO;
  // 3000 sectors before the missing second file, so the write is already running when it is
  // reached.
  AddWave(2352 * 3000, 0, 12);
  AddWave(2352 * 300, 150, 13);
  const std::string gone = files_.File("t13.wav");
  std::filesystem::remove(gone);
  ASSERT_TRUE(burner_->StartWrite());
  EXPECT_EQ(Result(), std::optional<std::string>("CAN'T OPEN FILE \"" + gone + "\" OR FILE IS IN USES BY OTHER SOFTWARE"));
  burner_->WaitForWrite();
  EXPECT_LT(burner_->BytesWritten(), burner_->TotalBytes());
  // Eject succeeds only if the closing sequence unlocked the tray.
  EXPECT_TRUE(burner_->EjectMedium()) << "unlocked by the closing sequence: " << burner_->LastErrorText();
}

TEST_F(VirtualWrite, AbortDuringTheWrite) {
  // The fault rule delays every WRITE by 20 ms, so the loop below can catch the write while it is
  // running.
  Open("abort");
  burner_->WriteMethod = wmDAO;
  AddWave(2352 * 4000, 150, 10);
  ASSERT_TRUE(burner_->StartWrite());
  while (burner_->BytesWritten() < 20 * 63504 && burner_->Writing()) std::this_thread::sleep_for(1ms);
  // Fails if the write ended before 20 chunks of 63504 bytes were written.
  ASSERT_TRUE(burner_->Writing());
  // Track edits are refused while a write is running.
  EXPECT_FALSE(burner_->ClearTracks()) << "the writer still reads the plan";
  burner_->AbortWrite();
  EXPECT_EQ(Result(), std::optional<std::string>("OPERATION ABORTED BY USER"));
  burner_->WaitForWrite();
  EXPECT_LT(burner_->BytesWritten(), burner_->TotalBytes());
  // The closing sequence ran: the drive is ready and unlocked, the tray loaded.
  EXPECT_TRUE(burner_->TestUnitReady(5000));
  EXPECT_TRUE(burner_->EjectMedium()) << burner_->LastErrorText();
}

TEST_F(VirtualWrite, ADriveThatStaysNotReady) {
  // Every WRITE returns the not-ready sense from the rule, and the engine ends with the busy
  // result below.
  Open("not-ready");
  burner_->WriteMethod = wmDAO;
  AddWave(2352 * 300, 0, 11);
  ASSERT_TRUE(burner_->StartWrite());
  EXPECT_EQ(Result(), std::optional<std::string>("WRITER BUSY/BUFFER FULL"));
}

}  // namespace
}  // namespace norvane::audio
