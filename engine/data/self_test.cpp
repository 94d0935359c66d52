/*
 * Runs a fixed sequence of drive checks on the burner's selected device and gathers what they find
 * into one plain-text report. TSelfTest::Run calls Step once per check, in order. Each check fills
 * a report section and a one-line detail, and Step records its time and outcome; after a failure
 * or a user stop, Step skips every later check. The write checks hand the burner's completion
 * callbacks to TEvents, which runs them on the calling thread and polls for a stop. The report
 * ends with the device's command log, which is read, and when this test opened it also closed and
 * deleted, only after every step has run.
 */
#include "engine/data/self_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/drive/disc_types.h"

namespace norvane::data {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Big-endian reads, the layout SCSI replies use for multi-byte fields: bytes 01 2A give 0x012A.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Keeps printable ASCII and turns every other byte into a space, then trims spaces at both ends,
// so INQUIRY's space-padded fields come out bare: "ACME    " gives "ACME", and all-zero bytes give
// "".
std::string Printable(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// Two uppercase hex digits per byte, separated by spaces, with a new line indented four spaces
// after every 16 bytes; 20 bytes make one full line and a second line of four.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char piece[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(piece, sizeof piece, "%.2X", p[i]);
    if (i) s += (i % 16 == 0) ? "\n    " : " ";
    s += piece;
  }
  return s;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts anything longer than 511 characters, so each call formats only a short piece of
// the report.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Names MMC profile numbers for the report; any number not listed reads "other".
const char* ProfileName(uint16_t profile) {
  switch (profile) {
    case 0x08: return "CD-ROM";
    case 0x09: return "CD-R";
    case 0x0A: return "CD-RW";
    case 0x10: return "DVD-ROM";
    case 0x11: return "DVD-R sequential";
    case 0x12: return "DVD-RAM";
    case 0x13: return "DVD-RW restricted overwrite";
    case 0x14: return "DVD-RW sequential";
    case 0x15: return "DVD-R DL sequential";
    case 0x16: return "DVD-R DL layer jump";
    case 0x1A: return "DVD+RW";
    case 0x1B: return "DVD+R";
    case 0x2B: return "DVD+R DL";
    case 0x40: return "BD-ROM";
    case 0x41: return "BD-R SRM";
    case 0x42: return "BD-R RRM";
    case 0x43: return "BD-RE";
    default: return "other";
  }
}

// The features a burn depends on, asked one by one (the drive's serial
// number is left out of a report that is meant to be sent).
struct TFeatureName {
  uint16_t Code;
  const char* Name;
};
// Features asks for each entry with its own GET CONFIGURATION call, so a drive that refuses one
// still reports the rest.
constexpr TFeatureName kFeatures[] = {
    {0x0001, "Core"},
    {0x0002, "Morphing"},
    {0x0003, "Removable Medium"},
    {0x001D, "Multi-Read"},
    {0x001E, "CD Read"},
    {0x001F, "DVD Read"},
    {0x0020, "Random Writable"},
    {0x0021, "Incremental Streaming Writable"},
    {0x0023, "Formattable"},
    {0x0024, "Hardware Defect Management"},
    {0x0026, "Restricted Overwrite"},
    {0x002A, "DVD+RW"},
    {0x002B, "DVD+R"},
    {0x002D, "CD Track at Once"},
    {0x002E, "CD Mastering"},
    {0x002F, "DVD-R/-RW Write"},
    {0x0033, "Layer Jump Recording"},
    {0x0037, "CD-RW Media Write Support"},
    {0x003B, "DVD+R Dual Layer"},
    {0x0040, "BD Read"},
    {0x0041, "BD Write"},
    {0x0107, "Real Time Streaming"},
};

// Runs the engine's completion events on the test's own thread.
class TEvents {
 public:
  // Callable from any thread: the closure is queued under the lock, and a waiting RunUntil is
  // woken.
  void Post(std::function<void()> closure) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(closure));
    }
    cv_.notify_one();
  }
  // Until done(); asks the engine once to stop when the user does. True
  // when the user asked.
  bool RunUntil(VAZERidovaDav& burner, const std::function<bool()>& done, const std::function<bool()>& stop) {
    bool stopped = false;
    while (!done()) {
      std::deque<std::function<void()>> run;
      {
        std::unique_lock lock(mutex_);
        // The wait ends after 200 ms even when no event comes, so stop() is polled at least that
        // often during a long burn. The queue is swapped out so that closures run without the lock
        // held and may Post again.
        cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return !queue_.empty(); });
        run.swap(queue_);
      }
      for (auto& c : run) c();
      // Abort is sent only once. The loop keeps running closures until done() turns true, so the
      // burner's own completion event still arrives and ends the wait.
      if (!stopped && stop && stop()) {
        burner.Abort();
        stopped = true;
      }
    }
    return stopped;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

enum class TOutcome { Passed, Failed, Skipped };

// Gives the words stored in TSelfTestStep::Outcome; Skipped falls to the default.
const char* OutcomeWord(TOutcome o) {
  switch (o) {
    case TOutcome::Passed: return "passed";
    case TOutcome::Failed: return "failed";
    default: return "skipped";
  }
}

// Writes the top byte of each state of a linear congruential generator started at seed, so one
// seed always gives the same bytes and different seeds give different files. Returns false when
// the stream failed at any point, for example on a full disk.
bool WriteSourceFile(const std::string& path, size_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out.put(static_cast<char>(x >> 24));
  }
  return static_cast<bool>(out);
}

// Formats in UTC through gmtime_r, so report dates and file names do not depend on the machine's
// time zone.
std::string Stamp(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm {};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Holds one run's state: the step results, the report sections each step fills, and the medium
// facts that later steps read. It keeps references to the burner, its device and the options, so
// all three must outlive Run.
class TSelfTest {
 public:
  TSelfTest(VAZERidovaDav& burner, const TSelfTestOptions& options)
      : burner_(burner), dev_(burner.Device()), o_(options) {}

  TSelfTestResult Run() {
    const auto started = std::chrono::system_clock::now();
    OpenCommandLog();
    // While the test runs, the burner's events go to events_, so RunUntil can execute them on this
    // thread; the poster is cleared again before the report is built.
    burner_.SetEventPoster([this](std::function<void()> c) { events_.Post(std::move(c)); });

    // The order matters: Toc reads sessions_ and TimedRead reads volumeBlocks_, and both are set
    // by Medium.
    Step("inquiry", [this](std::string& d) { return Inquiry(d); });
    Step("features", [this](std::string& d) { return Features(d); });
    Step("capabilities", [this](std::string& d) { return Capabilities(d); });
    Step("speeds", [this](std::string& d) { return Speeds(d); });
    Step("medium", [this](std::string& d) { return Medium(d); });
    Step("toc", [this](std::string& d) { return Toc(d); });
    Step("read", [this](std::string& d) { return TimedRead(d); });
    if (o_.Write) {
      const bool wrote = Step("write", [this](std::string& d) { return Write(d); });
      // wrote is captured by reference and is false when the write failed or the test was stopped;
      // these steps then report "nothing was written" unless Step already skips them.
      Step("verify", [&](std::string& d) { return wrote ? Verify(d) : Skip(d); });
      Step("check", [&](std::string& d) { return wrote ? Check(d) : Skip(d); });
      Step("erase", [&](std::string& d) { return wrote ? Erase(d) : Skip(d); });
      // scratch_ is set only once Write's mkdtemp succeeded; the folder is removed after erase,
      // and errors are ignored.
      if (!scratch_.empty()) {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
      }
    }
    burner_.SetEventPoster({});
    // Built last, because CommandLogText may close and delete the log that every earlier command
    // was recorded in.
    result_.Report = ReportText(started);
    return result_;
  }

 private:
  // One step, timed; false when it failed. After a failure or a stop the
  // steps that follow are skipped: the drive may be in no state for them.
  template <typename F>
  bool Step(const std::string& name, F body) {
    TSelfTestStep s;
    s.Name = name;
    if (o_.OnStepStart) o_.OnStepStart(name);
    const auto begin = Clock::now();
    TOutcome outcome;
    // Once Aborted is set it stays set, so every following step is skipped with this detail.
    if (result_.Aborted || (o_.StopRequested && o_.StopRequested())) {
      result_.Aborted = true;
      s.Detail = "stopped by the user before this step";
      outcome = TOutcome::Skipped;
    } else if (!result_.FailedStep.empty()) {
      s.Detail = "not run after the failed step '" + result_.FailedStep + "'";
      outcome = TOutcome::Skipped;
    } else {
      outcome = body(s.Detail);
    }
    s.Seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    s.Outcome = OutcomeWord(outcome);
    // Only the first failure is named, and never one that comes after a stop. If "toc" fails,
    // "read" gets the detail "not run after the failed step 'toc'".
    if (outcome == TOutcome::Failed && result_.FailedStep.empty() && !result_.Aborted) result_.FailedStep = name;
    if (o_.OnStepEnd) o_.OnStepEnd(name, s.Outcome);
    result_.Steps.push_back(s);
    // A skipped step still counts as success unless the test was stopped.
    return outcome != TOutcome::Failed && !result_.Aborted;
  }

  TOutcome Skip(std::string& d) {
    d = "nothing was written";
    return TOutcome::Skipped;
  }

  // Appends the device's last sense to the reason, so it is called directly after the command that
  // was refused.
  TOutcome Fail(std::string& d, const std::string& why) {
    d = why + Sense();
    return TOutcome::Failed;
  }

  // The drive's last sense, for a step that failed on a command.
  std::string Sense() {
    const auto& s = dev_.SenseData();
    // The sense key is the low nibble of byte 2, and ASC and ASCQ are bytes 12 and 13. When key
    // and ASC are both zero there is nothing to add; key 5 with ASC 24h and ASCQ 00h gives "
    // (sense 5/24/00)".
    if (s[12] == 0 && (s[2] & 0x0F) == 0) return "";
    return Format(" (sense %X/%.2X/%.2X)", s[2] & 0x0F, s[12], s[13]);
  }

  // Every command the test sends is recorded; its log goes into the report.
  void OpenCommandLog() {
    // A log the device already keeps is reused and left open afterwards.
    if (dev_.CommandLog().IsOpen()) {
      logPath_ = dev_.CommandLog().Path();
      return;
    }
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "norvane-selftest-log-XXXXXX").string();
    // mkstemp makes a uniquely named empty file. Only its path is needed, so the descriptor is
    // closed and the device opens the file by name; ownLog_ marks it as this test's to close and
    // delete.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::close(fd);
    if (dev_.CommandLog().Open(pattern)) {
      logPath_ = pattern;
      ownLog_ = true;
    } else {
      fs::remove(pattern, ec);
    }
  }

  // Indents each line by two spaces and drops a trailing CR. An owned log is closed and removed
  // here, so this is called once, at the end of the report.
  std::string CommandLogText() {
    if (logPath_.empty()) return "  (no command log could be kept)\n";
    std::ifstream in(logPath_, std::ios::binary);
    std::string text, line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      text += "  " + line + "\n";
    }
    if (ownLog_) {
      dev_.CommandLog().Close();
      std::error_code ec;
      fs::remove(logPath_, ec);
    }
    return text;
  }

  TOutcome Inquiry(std::string& d) {
    // Every step reuses the device's shared data buffer and clears as many bytes as it asks for.
    uint8_t* b = dev_.DataBuffer();
    std::memset(b, 0, 96);
    if (!dev_.Inquiry(b)) return Fail(d, "the drive did not answer INQUIRY");
    // Standard INQUIRY offsets: vendor in bytes 8–15, product in 16–31, revision in 32–35; bytes
    // 36–55 are vendor specific.
    vendor_ = Printable(b + 8, 8);
    product_ = Printable(b + 16, 16);
    revision_ = Printable(b + 32, 4);
    firmware_ = Printable(b + 36, 20);
    // Joins vendor and product with a space only when both are non-empty; SelfTestReportName turns
    // this into the report's file name.
    result_.Model = vendor_ + (vendor_.empty() || product_.empty() ? "" : " ") + product_;
    drive_ += "  vendor: " + vendor_ + "\n  product: " + product_ + "\n  revision: " + revision_ +
              "\n  firmware (vendor specific): " + (firmware_.empty() ? "-" : firmware_) + "\n";
    drive_ += "  node: " + (dev_.DeviceNode().empty() ? std::string("-") : dev_.DeviceNode()) + "\n";
    drive_ += Format("  address: %u:%u:%u, letter %c\n", dev_.HaId(), dev_.Target(), dev_.Lun(),
                     dev_.DriveLetter());
    drive_ += std::string("  transport: ") + (dev_.UsePassThrough() ? "pass-through (SG_IO)" : "library") +
              (dev_.UsePassThrough() ? "" : " " + dev_.LibraryPath() + " " + dev_.LibraryVersion()) + "\n";
    // The low five bits of byte 0 are the peripheral device type.
    drive_ += "  peripheral type: " + Format("%.2Xh", b[0] & 0x1F) + "\n";
    d = result_.Model + " " + revision_;
    return TOutcome::Passed;
  }

  TOutcome Features(std::string& d) {
    uint8_t* b = dev_.DataBuffer();
    std::memset(b, 0, 512);
    if (!dev_.GetConfiguration(0x0000, b, 512)) return Fail(d, "GET CONFIGURATION was refused");
    // Bytes 0–3 give the data length that follows them, and bytes 6–7 the current profile. With
    // feature 0000h asked for, the Profile List descriptor starts at byte 8.
    const uint16_t current = Be16(b + 6);
    features_ += Format("  current profile: %.4Xh %s\n  profiles:", current, ProfileName(current));
    // The reported length plus its own four bytes, capped at the 512 asked for.
    const uint32_t length = std::min<uint32_t>(Be32(b) + 4, 512);
    if (length >= 12 && Be16(b + 8) == 0x0000) {
      // Byte 11 is the descriptor's additional length, and each profile takes 4 bytes from byte
      // 12. With b[11] = 8 the loop reads profiles at 12 and 16 and stops at 20. Bit 0 of a
      // profile's byte 2 marks the current one.
      const uint32_t end = std::min<uint32_t>(length, 12u + b[11]);
      for (uint32_t at = 12; at + 4 <= end; at += 4) {
        const uint16_t p = Be16(b + at);
        features_ += Format(" %.4Xh %s%s,", p, ProfileName(p), (b[at + 2] & 1) ? " (current)" : "");
      }
      // Drops the comma after the last profile; with no profiles the text ends in ':' and nothing
      // is removed.
      if (features_.back() == ',') features_.pop_back();
    }
    features_ += "\n  features:\n";
    unsigned present = 0;
    for (const TFeatureName& f : kFeatures) {
      std::memset(b, 0, 64);
      if (!dev_.GetConfiguration(f.Code, b, 64)) {
        features_ += Format("    %.4Xh %-32s refused%s\n", f.Code, f.Name, Sense().c_str());
        continue;
      }
      // The feature counts as present only when the length, which leaves out its own four bytes,
      // covers the feature header and the code at byte 8 is the one asked for. Bit 0 of byte 10
      // then tells current from merely present.
      const bool has = Be32(b) >= 8 && Be16(b + 8) == f.Code;
      if (has) ++present;
      features_ += Format("    %.4Xh %-32s %s\n", f.Code, f.Name,
                          !has ? "absent" : (b[10] & 1) ? "current" : "present");
    }
    d = Format("current profile %.4Xh %s, %u of %zu features", current, ProfileName(current), present,
               std::size(kFeatures));
    return TOutcome::Passed;
  }

  TOutcome Capabilities(std::string& d) {
    uint8_t* b = dev_.DataBuffer();
    std::memset(b, 0, 256);
    if (!dev_.ModeSense10(b, 256, 0x2A, false)) return Fail(d, "MODE SENSE of page 2Ah was refused");
    // MODE SENSE (10) replies start with an 8-byte header whose bytes 6–7 give the block
    // descriptor length, and the page follows both. Capping the offset at 200 and the length shown
    // at 56 keeps every read inside the 256-byte buffer.
    const uint32_t header = 8u + Be16(b + 6);
    const uint8_t* page = b + std::min<uint32_t>(header, 200);
    const size_t pageLength = std::min<size_t>(page[1] + 2u, 56);
    auto yes = [](bool v) { return v ? "yes" : "no"; };
    capabilities_ += Format(
        "  reads CD-R %s, CD-RW %s, DVD-ROM %s, DVD-R %s, DVD-RAM %s\n"
        "  writes CD-R %s, CD-RW %s, DVD-R %s, DVD-RAM %s; test write %s; underrun protection %s\n",
        yes(page[2] & 0x01), yes(page[2] & 0x02), yes(page[2] & 0x08), yes(page[2] & 0x10), yes(page[2] & 0x20),
        yes(page[3] & 0x01), yes(page[3] & 0x02), yes(page[3] & 0x10), yes(page[3] & 0x20), yes(page[3] & 0x04),
        yes(page[4] & 0x80));
    capabilities_ += "  page 2Ah: " + Hex(page, pageLength) + "\n";
    d = Format("page 2Ah, %zu bytes", pageLength);
    return TOutcome::Passed;
  }

  TOutcome Speeds(std::string& d) {
    // Only values the device already holds are printed, so this step always passes.
    speeds_ = Format(
        "  drive's fastest read: %u kB/s\n  drive's fastest write: %u kB/s\n  read speed now: %u kB/s\n"
        "  write speed now: %u kB/s\n  fastest write on this medium: %u kB/s\n  drive buffer: %u kB\n",
        dev_.DeviceMaxReadSpeed(), dev_.DeviceMaxWriteSpeed(), dev_.DeviceReadSpeed(), dev_.DeviceWriteSpeed(),
        dev_.MaxWriteSpeed(), dev_.BufferSizeKB());
    d = Format("write up to %u kB/s, read up to %u kB/s", dev_.DeviceMaxWriteSpeed(), dev_.DeviceMaxReadSpeed());
    return TOutcome::Passed;
  }

  TOutcome Medium(std::string& d) {
    type_ = dev_.DiscType();
    // Failing here, rather than skipping, stops every later step, since they all need a medium.
    if (type_ == dtNone) return Fail(d, "no medium the drive can tell");
    writable_ = dev_.DiscIsWritable();
    // Write decides whether a used disc may be written, and Erase decides whether to run, both
    // from this flag.
    erasable_ = EraseAllowed(dev_.DiscIsErasable(), type_);
    sessions_ = dev_.SessionCount();
    volumeBlocks_ = dev_.ISOVolumeSize();
    medium_ = Format(
        "  type: %s (%u)\n  writable: %s\n  erasable: %s\n  sessions: %u\n  free blocks: %u\n"
        "  total blocks: %u\n  ISO 9660 volume: %u blocks\n",
        DiscTypeName(type_), type_, writable_ ? "yes" : "no", erasable_ ? "yes" : "no", sessions_,
        dev_.DiscFreeBlocks(), dev_.DiscTotalBlocks(), volumeBlocks_);
    d = DiscTypeName(type_);
    return TOutcome::Passed;
  }

  TOutcome Toc(std::string& d) {
    const uint8_t last = dev_.LastTrackNumber();
    unsigned unreadable = 0;
    // With no tracks (last is 0) the loop does not run. An unreadable track is counted and listed,
    // and the step fails only after every track was tried.
    for (unsigned t = 1; t <= last; ++t) {
      if (!dev_.ReadTrackInformation(static_cast<uint8_t>(t))) {
        toc_ += Format("  track %u: unreadable%s\n", t, Sense().c_str());
        ++unreadable;
        continue;
      }
      const TTrackInfo& i = dev_.TrackInfo();
      toc_ += Format("  track %u: session %u start %u size %u free %u next writable %u%s\n", t, i.SessionNumber,
                     i.TrackStart, i.TrackSize, i.FreeBlocks, i.NextWritable, i.Blank() ? " blank" : "");
    }
    uint8_t* b = dev_.DataBuffer();
    std::memset(b, 0, 1024);
    // READ TOC is sent only when there is a session. The reply length is its first two bytes plus
    // themselves, capped at 1024, and descriptors take 8 bytes from byte 4: the track at byte 2,
    // control in the low nibble of byte 1, the start address in bytes 4–7.
    if (sessions_ > 0 && dev_.ReadTOC(0, 1, false, b, 1024)) {
      const uint32_t length = std::min<uint32_t>(Be16(b) + 2u, 1024);
      toc_ += Format("  READ TOC: tracks %u-%u\n", b[2], b[3]);
      for (uint32_t at = 4; at + 8 <= length; at += 8)
        toc_ += Format("    track %u control %X start %u\n", b[at + 2], b[at + 1] & 0x0F, Be32(b + at + 4));
    }
    if (unreadable) return Fail(d, Format("%u of %u tracks cannot be read", unreadable, last));
    d = Format("%u track%s", last, last == 1 ? "" : "s");
    return TOutcome::Passed;
  }

  // A timed read of the start of the disc, up to 64 MiB.
  TOutcome TimedRead(std::string& d) {
    // Only a data session is read: audio sectors do not read as blocks of
    // 2048 bytes, and an overwritable disc's formatted space is no data.
    uint32_t blocks = volumeBlocks_;
    if (blocks == 0) {
      d = "the disc holds no data session to read";
      return TOutcome::Skipped;
    }
    // 32768 blocks of 2048 bytes make 64 MiB. They are read 32 blocks (64 KiB) at a time, and the
    // last chunk may be shorter.
    blocks = std::min<uint32_t>(blocks, 32768);
    constexpr uint16_t kChunk = 32;
    const auto begin = Clock::now();
    for (uint32_t lba = 0; lba < blocks; lba += kChunk) {
      // Polled before each chunk; a stop marks the whole test as aborted, so later steps are
      // skipped too.
      if (o_.StopRequested && o_.StopRequested()) {
        result_.Aborted = true;
        d = Format("stopped by the user at block %u", lba);
        return TOutcome::Skipped;
      }
      const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(kChunk, blocks - lba));
      if (!dev_.Read10(lba, n, dev_.DataBuffer())) return Fail(d, Format("READ (10) of block %u failed", lba));
    }
    // The floor of one microsecond avoids a division by zero. For example, 32768 blocks in 8 s
    // give 67108864 / 1000 / 8 ≈ 8389 kB/s.
    const double seconds = std::max(1e-6, std::chrono::duration<double>(Clock::now() - begin).count());
    const double kbs = blocks * 2048.0 / 1000.0 / seconds;
    d = Format("%u blocks (%.1f MiB) in %.2f s, %.0f kB/s", blocks, blocks * 2048.0 / 1048576.0, seconds, kbs);
    return TOutcome::Passed;
  }

  TOutcome Write(std::string& d) {
    if (!writable_) return Fail(d, "the disc cannot be written: insert a blank or rewritable disc");
    // The test never spends or erases what the user has on the disc.
    if (volumeBlocks_ > 0 || sessions_ > 0) {
      // A used disc passes only when it is erasable and holds no ISO 9660 volume. A rewritable
      // disc with one session but volumeBlocks_ 0 goes on; a CD-R with any session fails.
      if (!(erasable_ && volumeBlocks_ == 0))
        return Fail(d,
                    "the disc already holds data; the write test needs a blank disc (erase a rewritable one "
                    "first)");
    }
    std::error_code ec;
    const fs::path base = o_.ScratchFolder.empty() ? fs::temp_directory_path(ec) : fs::path(o_.ScratchFolder);
    std::string pattern = (base / "norvane-selftest-XXXXXX").string();
    // mkdtemp makes a fresh folder. scratch_ is set only after it succeeds, so Run removes only a
    // folder this step made.
    if (::mkdtemp(pattern.data()) == nullptr)
      return Fail(d, "cannot make the test files in " + base.string() + ": " + std::strerror(errno));
    scratch_ = pattern;
    const std::string readme = scratch_ + "/readme.txt";
    {
      std::ofstream out(readme);
      out << "Written by the Norvane drive self-test.\n";
    }
    fs::create_directory(scratch_ + "/data", ec);
    // 3 << 20 is 3 MiB of data in pattern.bin, plus 5000 bytes in small.bin; the two seeds keep
    // their contents apart.
    if (!WriteSourceFile(scratch_ + "/data/pattern.bin", 3 << 20, 27) ||
        !WriteSourceFile(scratch_ + "/data/small.bin", 5000, 33))
      return Fail(d, "cannot make the test files in " + scratch_);
    burner_.ClearAll();
    burner_.SetVolumeID("NORVANE_SELFTEST");
    burner_.SetChecksums(true);
    burner_.SetRockRidge(true);
    bool ok = burner_.InsertFile(u"\\", readme, "README.TXT", u"readme.txt", "readme.txt").Accepted();
    ok = ok && burner_.CreateDir(u"\\", u"data", "DATA", scratch_ + "/data", "data") != nullptr;
    ok = ok && burner_.InsertFile(u"\\data\\", scratch_ + "/data/pattern.bin", "PATTERN.BIN", u"pattern.bin",
                                  "pattern.bin")
                   .Accepted();
    ok = ok &&
         burner_.InsertFile(u"\\data\\", scratch_ + "/data/small.bin", "SMALL.BIN", u"small.bin", "small.bin")
             .Accepted();
    if (!ok) return Fail(d, "the test files could not be added to the compilation");
    if (burner_.Prepare() == 0) return Fail(d, "the compilation could not be laid out: " + burner_.ErrorString());
    (void)dev_.SetDeviceSpeed(0xFFFF, 0xFFFF);
    bool done = false, failed = false;
    // The handler captures this step's locals by reference, so it is cleared before they go out of
    // scope, both on every path past BurnDisc and in Verify, Check and Erase.
    burner_.OnWriteDone = [&](void*, uint8_t, bool f) {
      done = true;
      failed = f;
    };
    burner_.TestWrite = false;
    burner_.FinalizeDisc = false;
    if (!burner_.BurnDisc()) {
      events_.RunUntil(burner_, [] { return true; }, {});
      return Fail(d, "the burn did not start: " + burner_.ErrorString());
    }
    // RunUntil returns true when a user stop led to Abort; even then the step waits for
    // OnWriteDone before it reads the outcome.
    if (events_.RunUntil(burner_, [&] { return done; }, o_.StopRequested)) result_.Aborted = true;
    burner_.OnWriteDone = {};
    wroteBlocks_ = burner_.ImageBlocks();
    if (failed) {
      d = "the burn failed: " + burner_.ErrorString();
      const std::string left = burner_.DiscOutcomeText();
      if (!left.empty()) d += "; " + left;
      return TOutcome::Failed;
    }
    d = Format("%u blocks at block %u", wroteBlocks_, burner_.StartAddress());
    return TOutcome::Passed;
  }

  TOutcome Verify(std::string& d) {
    bool done = false, mismatch = false;
    unsigned differing = 0;
    // A negative id ends the whole verify and carries the overall mismatch. Non-negative ids
    // report single files, and the failed ones are counted.
    burner_.OnVerifyDone = [&](void*, uint8_t, int32_t id, bool f) {
      if (id < 0) {
        done = true;
        mismatch = f;
      } else if (f) {
        ++differing;
      }
    };
    if (!burner_.VerifyDisc()) {
      burner_.OnVerifyDone = {};
      return Fail(d, "the disc cannot be read back: " + burner_.ErrorString());
    }
    if (events_.RunUntil(burner_, [&] { return done; }, o_.StopRequested)) result_.Aborted = true;
    burner_.OnVerifyDone = {};
    if (mismatch) return Fail(d, Format("%u files differ from their sources: ", differing) + burner_.ErrorString());
    d = Format("%u blocks read back, every file matches", burner_.VerifyBlocksDone());
    return TOutcome::Passed;
  }

  TOutcome Check(std::string& d) {
    bool done = false;
    TCheckResult r;
    burner_.OnCheckDone = [&](void*, const TCheckResult& result) {
      r = result;
      done = true;
    };
    if (!burner_.CheckDisc()) {
      burner_.OnCheckDone = {};
      return Fail(d, "the disc holds no session to check");
    }
    if (events_.RunUntil(burner_, [&] { return done; }, o_.StopRequested)) result_.Aborted = true;
    burner_.OnCheckDone = {};
    d = CheckOutcomeText(r);
    // Only coPassed passes; every other check outcome fails the step, with CheckOutcomeText as the
    // detail.
    return r.Outcome == TCheckOutcome::coPassed ? TOutcome::Passed : TOutcome::Failed;
  }

  TOutcome Erase(std::string& d) {
    if (!erasable_) {
      // A disc that cannot be erased is skipped, not failed, so the test still passes on
      // write-once media.
      d = std::string("a ") + DiscTypeName(type_) + " disc cannot be erased";
      return TOutcome::Skipped;
    }
    bool done = false, failed = false;
    burner_.OnEraseDone = [&](void*, uint8_t, bool f) {
      done = true;
      failed = f;
    };
    (void)burner_.EraseDisc(true);
    if (events_.RunUntil(burner_, [&] { return done; }, o_.StopRequested)) result_.Aborted = true;
    burner_.OnEraseDone = {};
    if (failed) return Fail(d, "the erase failed: " + burner_.ErrorString());
    d = "quick erase";
    return TOutcome::Passed;
  }

  std::string ReportText(std::chrono::system_clock::time_point started) {
    std::string t = "Norvane drive self-test\n";
    t += "version: " + VAZERidovaDav::Version() + "\n";
    t += "date: " + Stamp(started, "%Y-%m-%d %H:%M:%S UTC") + "\n";
    t += std::string("mode: ") + (o_.Write ? "write (burn, verify, check, erase)" : "read only") + "\n";
    // A stop wins over a failure: the outcome line says "stopped" even when a step had failed
    // earlier.
    if (result_.Aborted)
      t += "outcome: stopped by the user\n";
    else if (result_.FailedStep.empty())
      t += "outcome: passed\n";
    else
      t += "outcome: failed at step " + result_.FailedStep + "\n";
    t += "\n[drive]\n" + drive_;
    t += "\n[features and profiles]\n" + features_;
    t += "\n[capabilities]\n" + capabilities_;
    t += "\n[speeds]\n" + speeds_;
    t += "\n[medium]\n" + medium_;
    t += "\n[table of contents]\n" + (toc_.empty() ? std::string("  (no tracks)\n") : toc_);
    t += "\n[steps]\n";
    for (const TSelfTestStep& s : result_.Steps)
      t += Format("  %-12s %-7s %8.3f s  ", s.Name.c_str(), s.Outcome.c_str(), s.Seconds) + s.Detail + "\n";
    t += "\n[commands] time, name (opcode) {flags:CDB length} - address <status> [length] CDB | data "
         "sense ASC:ASCQ\n";
    t += CommandLogText();
    return t;
  }

  VAZERidovaDav& burner_;
  TSCSIDevice& dev_;
  const TSelfTestOptions& o_;
  TSelfTestResult result_;
  TEvents events_;
  std::string logPath_;
  bool ownLog_ = false;
  std::string scratch_;
  std::string vendor_, product_, revision_, firmware_;
  std::string drive_, features_, capabilities_, speeds_, medium_, toc_;
  // The medium facts start empty, so a test stopped before Medium never treats the disc as
  // writable or erasable.
  uint8_t type_ = dtNone;
  bool writable_ = false, erasable_ = false;
  uint32_t sessions_ = 0, volumeBlocks_ = 0, wroteBlocks_ = 0;
};

}  // namespace

// The TSelfTest exists only for this one run, so no state is kept between runs.
TSelfTestResult RunSelfTest(VAZERidovaDav& burner, const TSelfTestOptions& options) {
  return TSelfTest(burner, options).Run();
}

std::string SelfTestReportName(const std::string& model, std::chrono::system_clock::time_point when) {
  std::string name;
  for (const char c : model) {
    const auto u = static_cast<unsigned char>(c);
    // Each run of characters that are not kept becomes a single '_', and none is added at the
    // start. "ACME DVD+RW 8X" becomes "ACME_DVD_RW_8X".
    const bool keep = std::isalnum(u) || c == '-' || c == '_' || c == '.';
    if (keep)
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && (name.back() == '_' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  // A model with nothing usable left, such as an empty one, is named "drive".
  if (name.empty()) name = "drive";
  return "norvane-selftest-" + name + "-" + Stamp(when, "%Y%m%d-%H%M%S") + ".txt";
}

std::string SaveSelfTestReport(const TSelfTestResult& result, const std::string& folder,
                               std::chrono::system_clock::time_point when, std::string& error) {
  std::error_code ec;
  // An error here is ignored; it shows up when the file below cannot be opened.
  fs::create_directories(folder, ec);
  const fs::path path = fs::path(folder) / SelfTestReportName(result.Model, when);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << result.Report;
  out.close();
  // The stream is checked after close, so a failed final flush is reported as well; errno holds
  // the text of the last call that failed.
  if (!out) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return "";
  }
  return path.string();
}

std::string DefaultSelfTestFolder() {
  // XDG_CACHE_HOME is used only when it is an absolute path. Otherwise the folder is
  // HOME/.cache/Norvane, and without HOME it is the temporary folder, with any error ignored.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
    return (fs::path(cache) / "Norvane").string();
  if (const char* home = std::getenv("HOME"); home && *home) return (fs::path(home) / ".cache" / "Norvane").string();
  std::error_code ec;
  return fs::temp_directory_path(ec).string();
}

}  // namespace norvane::data
