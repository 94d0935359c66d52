/*
 * Implements TVirtualRecorder, an emulated optical recorder driven one CDB at a time through
 * Execute. Under Mutex_, ExecuteLocked decodes LBA and count, advances virtual time with Tick, and
 * applies matching fault rules. It then reports any pending unit attention, deferred error or
 * not-ready poll before Dispatch finds the opcode's Cmd handler in a table. Written data waits in
 * Buffer_, which Pump drains into the disc image at the medium's write rate against the clock, so
 * a host that sends too slowly meets an underrun. The disc state is saved only once the buffer is
 * empty.
 */
#include "virtual/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "virtual/recorder_command.h"

namespace norvane::virt {

TVirtualRecorder::TVirtualRecorder(TRecorderOptions options, std::shared_ptr<TClock> clock)
    : Options_(std::move(options)), Clock_(std::move(clock)) {
  if (!Clock_) Clock_ = std::make_shared<TScaledClock>(1.0);
  // The first command that is not exempt therefore reports a power-on reset, unless attentions are
  // left to the OS.
  RaiseAttention(sense::kPowerOnReset);
}

TVirtualRecorder::~TVirtualRecorder() {
  std::string error;
  // Commits buffered data and saves the disc state before the drive goes away; an error here is
  // dropped.
  Flush(error);
  if (CommandLog_) std::fclose(CommandLog_);
}

TCommandResult TVirtualRecorder::Check(const TSense& s) {
  TCommandResult r;
  r.Status = 0x02;
  r.Sense = s;
  return r;
}

TCommandResult TVirtualRecorder::Reply(TCommand& c, const std::vector<uint8_t>& full, uint32_t allocation) {
  TCommandResult r;
  // The transfer is the smallest of the reply, the allocation length and the host buffer: a
  // 32-byte reply with allocation 8 into a 252-byte buffer moves 8 bytes.
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(full.size()), allocation);
  n = std::min(n, c.Length);
  // Without a data-in buffer nothing is copied and Transferred is 0.
  if (c.Direction != TDataDirection::In || !c.Data) n = 0;
  if (n) std::memcpy(c.Data, full.data(), n);
  r.Transferred = n;
  return r;
}

void TVirtualRecorder::RaiseAttention(const TSense& s) {
  // With the OS consuming attentions the drive never holds one.
  if (Options_.UaDelivery == TUaDelivery::ConsumedByOs) return;
  // A power-on attention outranks a medium change.
  if (Attention_ && *Attention_ == sense::kPowerOnReset) return;
  Attention_ = s;
}

void TVirtualRecorder::QueueMediaEvent(uint8_t code) {
  if (Options_.UaDelivery == TUaDelivery::ConsumedByOs) return;
  MediaEvents_.push_back(code);
  // Only the eight newest media events are kept; the oldest is dropped.
  if (MediaEvents_.size() > 8) MediaEvents_.pop_front();
}

const char* LintName(TLintKind kind) {
  switch (kind) {
    case TLintKind::CloseWithoutSyncCache:
      return "close-without-sync-cache";
    case TLintKind::TestWriteUnsupported:
      return "test-write-unsupported";
    case TLintKind::WriteParametersOnPlusMedia:
      return "write-parameters-on-plus-media";
    case TLintKind::SpeedNotFromPerformance:
      return "speed-not-from-get-performance";
    case TLintKind::UnderrunLinked:
      return "underrun-linked";
    case TLintKind::UnderrunDamaged:
      return "underrun-damaged";
  }
  return "unknown";
}

void TVirtualRecorder::AddLint(TLintKind kind, const std::string& text) {
  Lint_.push_back(TLintEvent{kind, text});
  // Programs reach the drive through a library or the shim: a log lets their
  // tests and benchmarks see, for example, that no underrun happened.
  if (!Options_.LintLog.empty()) {
    // The file is opened and closed per event, so each line is on disk at once; nothing is logged
    // when the path cannot be opened.
    if (FILE* f = std::fopen(Options_.LintLog.c_str(), "a")) {
      std::fprintf(f, "%s %s\n", LintName(kind), text.c_str());
      std::fclose(f);
    }
  }
}

std::vector<TLintEvent> TVirtualRecorder::Lint() {
  std::lock_guard lock(Mutex_);
  return Lint_;
}

void TVirtualRecorder::Reset() {
  std::lock_guard lock(Mutex_);
  // Clearing first means that, with attentions consumed by the OS, a reset leaves none pending;
  // otherwise a power-on attention is pending afterwards.
  Attention_.reset();
  RaiseAttention(sense::kPowerOnReset);
}

void TVirtualRecorder::AddFault(TFaultRule rule) {
  std::lock_guard lock(Mutex_);
  Faults_.push_back(std::move(rule));
}

bool TVirtualRecorder::Unplugged() {
  std::lock_guard lock(Mutex_);
  return Unplugged_;
}

bool TVirtualRecorder::HasMedium() {
  std::lock_guard lock(Mutex_);
  return Disc_ != nullptr;
}

void TVirtualRecorder::StartBusy(const TSense& kind, double seconds, std::optional<TSense> deferred) {
  const double now = Clock_->Now();
  if (Options_.Unthrottled) seconds = 0;
  Busy_ = TBusy{kind, now, now + seconds, deferred};
  // A zero-length operation ends at once: Tick clears it, and a finished load raises the
  // medium-changed attention immediately.
  if (seconds <= 0) Tick();
}

uint64_t TVirtualRecorder::BufferCapacity() const {
  if (Options_.BufferBytes) return Options_.BufferBytes;
  // Unless the options give a size, the buffer holds 4 MiB for BD media and 2 MiB otherwise.
  return Disc_ && Disc_->State.Family() == TMediumFamily::BD ? 4u << 20 : 2u << 20;
}

uint32_t TVirtualRecorder::CurrentWriteSpeed() const {
  static const std::vector<uint32_t> kNone;
  const auto& speeds = Disc_ ? Disc_->State.Template.WriteSpeeds : kNone;
  // Without a medium or speed list the drive assumes 1764 kB/s; otherwise it starts from the
  // fastest listed speed.
  uint32_t kbps = speeds.empty() ? 1764 : speeds.front();
  // When WriteSpeed_ holds either of these values the fastest speed stays.
  if (WriteSpeed_ != 0xFFFF && WriteSpeed_ != 0xFFFFFFFF && !speeds.empty()) {
    // Drives round a requested speed down to one they support (hosts add a few kB/s).
    uint32_t chosen = speeds.back();
    // With the CD list, a request of 1760 allows up to 1768 and picks 1764; a request of 100
    // matches nothing and falls to the slowest, 706.
    for (auto s : speeds)
      if (s <= WriteSpeed_ + 8) {
        chosen = s;
        break;
      }
    kbps = chosen;
  }
  if (SpeedCap_) kbps = std::min(kbps, SpeedCap_);
  return kbps;
}

double TVirtualRecorder::WriteRate() const {
  if (!Disc_) return 75;
  const TMediumFamily f = Disc_->State.Family();
  // Converts kB/s to sectors per second: 1764 kB/s on CD gives 1764 / 176.4 * 75 = 750.
  return CurrentWriteSpeed() / KilobytesPerSecondAt1x(f) * SectorsPerSecondAt1x(f);
}

void TVirtualRecorder::CommitChunk(TBufferedWrite& w, uint32_t count) {
  // Without a medium, or for a test write, blocks are only counted and their bytes freed from the
  // buffer; the image is untouched.
  if (!Disc_ || w.Test) {
    w.Done += count;
    Fill_ -= static_cast<uint64_t>(count) * w.BlockSize;
    return;
  }
  const uint8_t* p = w.Data.data() + static_cast<size_t>(w.Done) * w.BlockSize;
  const int64_t lba = w.Lba + w.Done;
  if (w.BlockSize == 2048) {
    Disc_->WriteBlocks(lba, p, count);
  } else if (w.BlockSize == 2352) {
    Disc_->WriteRawSectors(w.Session, w.BinIndex + w.Done, p, count);
    // Raw Mode 1 data sectors also give their user data to the block image.
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* s = p + static_cast<size_t>(i) * 2352;
      // A sector whose first 12 bytes equal kSync and whose byte 15 is 1 also has its 2048 bytes
      // from offset 16 written as block lba + i.
      if (std::memcmp(s, kSync, 12) == 0 && s[15] == 1) Disc_->WriteBlocks(lba + i, s + 16, 1);
    }
  }
  w.Done += count;
  Fill_ -= static_cast<uint64_t>(count) * w.BlockSize;
}

void TVirtualRecorder::Pump(double now) {
  if (Buffer_.empty()) return;
  // Unthrottled, every buffered block is committed at once and a pending save runs.
  if (Options_.Unthrottled) {
    for (auto& w : Buffer_) CommitChunk(w, w.Count - w.Done);
    Buffer_.clear();
    Fill_ = 0;
    Draining_ = false;
    Flushing_ = false;
    if (SavePending_) SaveDisc();
    return;
  }
  // Blocks wait in the buffer while Draining_ is false.
  if (!Draining_) return;
  const double rate = WriteRate();
  double t = DrainFrom_;
  while (!Buffer_.empty() && t < now) {
    auto& w = Buffer_.front();
    const uint32_t left = w.Count - w.Done;
    // The epsilon keeps a product that should be whole but comes out just below it from losing a
    // block. With rate 750 and 0.1 s elapsed, 75 blocks commit and t advances by 75 / 750 = 0.1.
    const double avail = std::floor((now - t) * rate + 1e-6);
    const uint32_t n = static_cast<uint32_t>(std::min<double>(left, avail));
    if (n == 0) break;
    CommitChunk(w, n);
    t += n / rate;
    if (w.Done == w.Count) Buffer_.pop_front();
  }
  // DrainFrom_ never moves backward nor past now, so time too short for one block carries into the
  // next call.
  DrainFrom_ = std::max(DrainFrom_, std::min(t, now));
  if (Buffer_.empty()) {
    Draining_ = false;
    if (SavePending_) SaveDisc();
    // The drive ran dry while the host still owes data: the next WRITE meets
    // an underrun. A flush (SYNC CACHE) empties the buffer on purpose.
    if (!Flushing_ && t < now) UnderrunPending_ = true;
    Flushing_ = false;
  }
}

void TVirtualRecorder::DropBuffer() {
  Buffer_.clear();
  Fill_ = 0;
  Draining_ = false;
  Flushing_ = false;
}

void TVirtualRecorder::Tick() {
  const double now = Clock_->Now();
  Pump(now);
  if (Busy_ && now >= Busy_->End) {
    const bool loading = Busy_->Kind == sense::kBecomingReady;
    // A deferred error planted by a fault becomes pending once the operation ends; the next
    // non-exempt command reports it.
    if (Busy_->DeferredError) Deferred_ = Busy_->DeferredError;
    Busy_.reset();
    if (loading) RaiseAttention(sense::kMediumChanged);
  }
  if (Disc_ && Disc_->State.BgFormat == TBackgroundFormat::Running && now >= BgFormatEnd_) {
    Disc_->State.BgFormat = TBackgroundFormat::Complete;
    SaveDisc();
  }
}

void TVirtualRecorder::SaveDisc() {
  if (!Disc_ || TestSnapshot_) return;
  // The state may only describe data that reached the image: a crash then
  // leaves a consistent, shorter disc. Saved once the buffer has drained.
  if (!Buffer_.empty()) {
    SavePending_ = true;
    return;
  }
  SavePending_ = false;
  std::string error;
  Disc_->Save(error);
}

std::optional<TSense> TVirtualRecorder::NotReadySense() {
  if (Busy_) {
    TSense s = Busy_->Kind;
    const double span = Busy_->End - Busy_->Start;
    // Progress is the elapsed fraction scaled to 65535: halfway gives 32767, and a zero-length
    // span counts as done.
    const double done = span > 0 ? (Clock_->Now() - Busy_->Start) / span : 1.0;
    s.Progress = static_cast<uint16_t>(std::clamp(done, 0.0, 1.0) * 65535.0);
    return s;
  }
  if (!Disc_) return TrayOpen_ ? sense::kNoMediumTrayOpen : sense::kNoMedium;
  return std::nullopt;
}

void TVirtualRecorder::DamageOpenTrack() {
  if (!Disc_) return;
  auto& st = Disc_->State;
  if (Cue_) {
    // A broken disc-at-once session is unusable: the drive leaves what it wrote.
    st.Invisible.Recorded = static_cast<uint32_t>(std::max<int64_t>(0, SaoNwa_));
    st.Invisible.Damaged = true;
    Cue_.reset();
    return;
  }
  // The invisible track is damaged only when it holds recorded or buffered data; reserved tracks
  // written partway are damaged too, empty or full ones are not.
  if (st.HasInvisibleTrack() && (st.Invisible.Recorded > 0 || !Buffer_.empty())) st.Invisible.Damaged = true;
  for (auto& t : st.Tracks)
    if (t.Reserved && t.Recorded < t.Size && t.Recorded > 0) t.Damaged = true;
}

void TVirtualRecorder::RemoveMediumNow() {
  // Unlike an eject, a removal by fault loses the buffered data instead of committing it.
  DropBuffer();
  if (Disc_) {
    if (TestSnapshot_) {
      // A test write is undone by restoring the saved snapshot; otherwise the open track is
      // damaged.
      Disc_->State = *TestSnapshot_;
      TestSnapshot_.reset();
    } else {
      DamageOpenTrack();
    }
    SaveDisc();
  }
  Pocket_ = std::move(Disc_);
  Cue_.reset();
  Busy_.reset();
  RemovedByFault_ = true;
  QueueMediaEvent(3);
}

void TVirtualRecorder::Insert(std::unique_ptr<TDiscMedia> disc) {
  std::lock_guard lock(Mutex_);
  if (Disc_) {
    std::string e;
    // The previous disc's buffered data is discarded and its state saved before the new disc
    // replaces it.
    DropBuffer();
    SaveDisc();
  }
  Disc_ = std::move(disc);
  Pocket_.reset();
  TrayOpen_ = false;
  RemovedByFault_ = false;
  Cue_.reset();
  TestSnapshot_.reset();
  FirstWriteAt_ = -1;
  OpcDone_ = false;
  SyncSinceWrite_ = true;
  UnderrunPending_ = false;
  WriteParams_ = TWriteParameters{};
  if (Disc_) {
    Disc_->State.DvdRFirstBorder = Options_.DvdRFirstBorder;
    Disc_->State.DvdRBorder = Options_.DvdRBorder;
    Disc_->State.DvdPlusClosureGap = Options_.DvdPlusClosureGap;
    // An invisible track with nothing recorded and no damage starts over in its initial form.
    if (Disc_->State.HasInvisibleTrack() && Disc_->State.Invisible.Recorded == 0 &&
        !Disc_->State.Invisible.Damaged)
      Disc_->State.ResetInvisible();
    // Drives reset page 05h to a write type the new medium supports.
    const uint16_t p = Disc_->State.Profile;
    if (p == profile::kDvdR || p == profile::kDvdRwSequential) {
      // Incremental with variable packets until the host asks for fixed ones
      // (growisofs refuses a blank track that already says fixed packets).
      WriteParams_.WriteType = 0;
      WriteParams_.LinkSize = 16;
      WriteParams_.TrackMode = 5;
    }
    QueueMediaEvent(2);
    // Until LoadSeconds of virtual time pass, commands needing a medium get the becoming-ready
    // sense; the end of the load raises medium changed.
    StartBusy(sense::kBecomingReady, Options_.LoadSeconds);
  }
}

void TVirtualRecorder::PressEjectButton() {
  std::lock_guard lock(Mutex_);
  // With removal prevented only an eject-request event is queued; the disc stays.
  if (Prevented_) {
    MediaEvents_.push_back(1);  // eject request; the application decides
    return;
  }
  if (Disc_) {
    // A manual eject commits every buffered block first, then ends any test write and damages an
    // unfinished disc-at-once session before saving.
    for (auto& w : Buffer_) CommitChunk(w, w.Count - w.Done);
    DropBuffer();
    FinishTestWrite();
    if (Cue_) DamageOpenTrack();
    SaveDisc();
    Pocket_ = std::move(Disc_);
    QueueMediaEvent(3);
  }
  Busy_.reset();
  TrayOpen_ = true;
}

std::unique_ptr<TDiscMedia> TVirtualRecorder::Eject() {
  std::lock_guard lock(Mutex_);
  // Without a disc, hands back the one that the eject button or a removal fault left in Pocket_,
  // or null.
  if (!Disc_) return std::move(Pocket_);
  for (auto& w : Buffer_) CommitChunk(w, w.Count - w.Done);
  DropBuffer();
  FinishTestWrite();
  if (Cue_) DamageOpenTrack();
  SaveDisc();
  QueueMediaEvent(3);
  Busy_.reset();
  TrayOpen_ = true;
  return std::move(Disc_);
}

bool TVirtualRecorder::Flush(std::string& error) {
  std::lock_guard lock(Mutex_);
  if (!Disc_) return true;
  for (auto& w : Buffer_) CommitChunk(w, w.Count - w.Done);
  DropBuffer();
  // A test write saves nothing, so its simulated state never reaches the state file.
  if (TestSnapshot_) return true;
  return Disc_->Save(error);
}

bool TVirtualRecorder::MatchFault(TFaultRule& r, const TCommand& c) {
  if (r.Spent) return false;
  if (r.Opcode >= 0 && r.Opcode != c.Op()) return false;
  if (r.LbaFirst >= 0) {
    // A command with no LBA and no block count never matches an lba predicate.
    if (c.Lba == -1 && c.Blocks == 0) return false;
    // Ranges need only overlap: a write of 16 blocks at 990 covers 990-1005 and matches
    // lba=1000-2000; a zero count counts as one block.
    const int64_t last = c.Lba + std::max<int64_t>(c.Blocks, 1) - 1;
    if (last < r.LbaFirst || c.Lba > r.LbaLast) return false;
  }
  if (r.TimeFrom >= 0) {
    const double now = Clock_->Now();
    if (now < r.TimeFrom || now >= r.TimeTo) return false;
  }
  if (!r.State.empty() && r.State != "any") {
    if (r.State == "empty") {
      if (Disc_) return false;
    } else if (!Disc_) {
      return false;
    } else if (r.State == "writing") {
      // "writing" holds while the open session has tracks, a cue sheet is loaded or data is
      // buffered.
      if (!Disc_->State.OpenSessionHasTracks() && !Cue_ && Buffer_.empty()) return false;
    } else {
      static const char* kNames[] = {"blank", "appendable", "complete", "others"};
      // Otherwise the disc status indexes kNames, so "blank", "appendable" and "complete" are
      // compared with the status by position.
      if (r.State != kNames[static_cast<int>(Disc_->State.Status())]) return false;
    }
  }
  // Seen counts commands that passed every other predicate; with nth the rule fires on exactly
  // that one and is spent, even if chance then rejects it.
  ++r.Seen;
  if (r.Nth) {
    if (r.Seen != r.Nth) return false;
    r.Spent = true;
  }
  if (r.Chance < 1.0) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Each rule draws from its own seeded generator, so the same seed and command sequence give
    // the same failures.
    if (u(r.Random) >= r.Chance) return false;
  }
  return true;
}

bool TVirtualRecorder::ApplyFaults(TCommand& c, TCommandResult& out) {
  // Rules are tried in order. Delay, not_ready, short, pca_full, speed_cap and c2 only change
  // state and let later rules and the command run; the other kinds end the command here.
  for (auto& r : Faults_) {
    if (!MatchFault(r, c)) continue;
    switch (r.Kind) {
      case TFaultKind::Sense:
        if (r.Sense.Deferred) {
          // The command seems to start (Immed); its failure surfaces later as 71h.
          TSense d = r.Sense;
          // The command returns GOOD as if started; after a one-second busy period, Tick makes the
          // sense pending as a deferred error.
          StartBusy(sense::kOperationInProgress, 1.0, d);
          out = TCommandResult{};
          return true;
        }
        // A medium error on WRITE (10) or WRITE (12) damages the track being written.
        if ((c.Op() == 0x2A || c.Op() == 0xAA) && r.Sense.Key == 0x03) DamageOpenTrack();
        out = Check(r.Sense);
        return true;
      case TFaultKind::Delay:
        Clock_->SleepUntil(Clock_->Now() + r.Seconds);
        break;
      case TFaultKind::NotReady:
        // ExecuteLocked then answers that many non-exempt commands with becoming ready; the last
        // of them raises medium changed.
        NotReadyPolls_ = r.Count;
        break;
      case TFaultKind::Timeout:
        // The kernel resets a drive whose command timed out.
        out = TCommandResult{};
        out.Transport = TTransportError::Timeout;
        // Set directly, so the reset attention is pending even when attentions are otherwise left
        // to the OS.
        Attention_ = sense::kPowerOnReset;
        return true;
      case TFaultKind::Ignore:
        out = TCommandResult{};
        return true;
      case TFaultKind::Unplug:
        Unplugged_ = true;
        out = TCommandResult{};
        out.Transport = TTransportError::NoDevice;
        return true;
      case TFaultKind::ShortTransfer:
        c.ShortCap = r.Count;
        break;
      case TFaultKind::RemoveMedium:
        RemoveMediumNow();
        out = Check(sense::kNoMedium);
        return true;
      case TFaultKind::PcaFull:
        if (Disc_) Disc_->State.PcaUses = Disc_->State.PcaLimit - (r.Warn ? 1 : 0);
        break;
      case TFaultKind::SpeedCap:
        SpeedCap_ = r.Count;
        break;
      case TFaultKind::C2Error:
        // Without an lba predicate the damaged range is the command's own blocks.
        c.C2First = r.LbaFirst >= 0 ? r.LbaFirst : c.Lba;
        c.C2Last = r.LbaFirst >= 0 ? r.LbaLast : c.Lba + std::max<int64_t>(c.Blocks, 1) - 1;
        break;
    }
  }
  return false;
}

TCommandResult TVirtualRecorder::Execute(const uint8_t* cdb, unsigned cdbLength, TDataDirection direction,
                                         uint8_t* data, uint32_t length) {
  std::lock_guard lock(Mutex_);
  // With a command log, the start time is taken before execution so the log shows how long the
  // command took.
  if (Options_.CommandLog.empty()) return ExecuteLocked(cdb, cdbLength, direction, data, length);
  const double start = Clock_->Now();
  const TCommandResult r = ExecuteLocked(cdb, cdbLength, direction, data, length);
  RecordCommand(cdb, cdbLength, direction, data, length, start, r);
  return r;
}

// One line per command, so that a test of a program that reaches the drive
// through a library or the shim sees what the drive was asked and when:
// "T.TTT +D.DDD CDB [| DATA] -> GOOD" (or "-> K/AA/QQ"), T the virtual
// seconds when it arrived and D how long the drive took.
void TVirtualRecorder::RecordCommand(const uint8_t* cdb, unsigned cdbLength, TDataDirection direction,
                                     const uint8_t* data, uint32_t length, double start,
                                     const TCommandResult& r) {
  // Opened in append mode on the first logged command and kept open until the destructor closes
  // it; nothing is logged if it cannot be opened.
  if (!CommandLog_) CommandLog_ = std::fopen(Options_.CommandLog.c_str(), "a");
  if (!CommandLog_) return;
  std::string line;
  char hex[32];
  std::snprintf(hex, sizeof hex, "%.3f +%.3f", start, std::max(0.0, Clock_->Now() - start));
  line = hex;
  for (unsigned i = 0; cdb && i < cdbLength; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", cdb[i]);
    line += hex;
  }
  if (direction == TDataDirection::Out && data && length > 0) {
    line += " |";
    for (uint32_t i = 0; i < std::min<uint32_t>(length, 64); ++i) {
      std::snprintf(hex, sizeof hex, " %02X", data[i]);
      line += hex;
    }
  }
  if (r.Transport != TTransportError::None) {
    line += " -> TRANSPORT";
  } else if (r.Status == 0) {
    line += " -> GOOD";
  } else {
    // A failed command ends as "-> 3/0C/00": the key without padding, ASC and ASCQ as two hex
    // digits each.
    std::snprintf(hex, sizeof hex, "%X/", r.Sense.Key);
    line += std::string(" -> ") + hex;
    std::snprintf(hex, sizeof hex, "%02X/%02X", r.Sense.Asc, r.Sense.Ascq);
    line += hex;
  }
  std::fprintf(CommandLog_, "%s\n", line.c_str());
  std::fflush(CommandLog_);
}

TCommandResult TVirtualRecorder::ExecuteLocked(const uint8_t* cdb, unsigned cdbLength,
                                               TDataDirection direction, uint8_t* data, uint32_t length) {
  if (Unplugged_) {
    TCommandResult r;
    r.Transport = TTransportError::NoDevice;
    return r;
  }
  if (!cdb || cdbLength == 0) return Check(sense::kInvalidOpcode);
  TCommand c;
  c.Cdb = cdb;
  c.CdbLength = cdbLength;
  c.Direction = direction;
  c.Data = data;
  c.Length = data ? length : 0;
  const uint8_t op = cdb[0];
  // READ/WRITE (10) carry a 32-bit LBA at bytes 2-5 and a 16-bit count at bytes 7-8; the 12-byte
  // forms use a 32-bit count, and READ CD a 24-bit one at bytes 6-8.
  if ((op == 0x28 || op == 0x2A) && cdbLength >= 10) {
    c.Lba = static_cast<int32_t>(Be32(cdb + 2));
    c.Blocks = Be16(cdb + 7);
  } else if ((op == 0xA8 || op == 0xAA || op == 0xBE) && cdbLength >= 12) {
    c.Lba = static_cast<int32_t>(Be32(cdb + 2));
    c.Blocks = op == 0xBE ? Be24(cdb + 6) : Be32(cdb + 6);
  }
  // Time advances first, so faults, busy state and attentions all see the buffer and operations as
  // of now.
  Tick();
  TCommandResult r;
  if (ApplyFaults(c, r)) return r;
  // INQUIRY, REQUEST SENSE, GET CONFIGURATION and GESN never report an attention.
  const bool exempt = op == 0x12 || op == 0x03 || op == 0x46 || op == 0x4A;
  if (!exempt) {
    // Order of reports: unit attention, then deferred error, then not-ready polls; each report
    // consumes itself.
    if (Attention_) {
      const TSense s = *Attention_;
      Attention_.reset();
      return Check(s);
    }
    if (Deferred_) {
      TSense s = *Deferred_;
      s.Deferred = true;
      Deferred_.reset();
      return Check(s);
    }
    if (NotReadyPolls_ > 0) {
      if (--NotReadyPolls_ == 0) RaiseAttention(sense::kMediumChanged);
      return Check(sense::kBecomingReady);
    }
  }
  r = Dispatch(c);
  // Caps the transfer at c.ShortCap, which a short rule lowers.
  if (r.Transferred > c.ShortCap) r.Transferred = c.ShortCap;
  return r;
}

TCommandResult TVirtualRecorder::Dispatch(TCommand& c) {
  struct TEntry {
    uint8_t Op;
    THandler Handler;
    bool NeedsMedium;  // refused with the not-ready sense while there is no medium or an operation runs
  };
  static const TEntry kTable[] = {
      {0x00, &TVirtualRecorder::CmdTestUnitReady, false},
      {0x03, &TVirtualRecorder::CmdRequestSense, false},
      {0x04, &TVirtualRecorder::CmdFormatUnit, true},
      {0x12, &TVirtualRecorder::CmdInquiry, false},
      {0x15, &TVirtualRecorder::CmdModeSelect, false},
      {0x1A, &TVirtualRecorder::CmdModeSense, false},
      {0x1B, &TVirtualRecorder::CmdStartStop, false},
      {0x1E, &TVirtualRecorder::CmdPreventAllow, false},
      {0x23, &TVirtualRecorder::CmdReadFormatCapacities, false},
      {0x25, &TVirtualRecorder::CmdReadCapacity, true},
      {0x28, &TVirtualRecorder::CmdRead, true},
      {0x2A, &TVirtualRecorder::CmdWrite, true},
      {0x35, &TVirtualRecorder::CmdSynchronizeCache, true},
      {0x42, &TVirtualRecorder::CmdReadSubChannel, true},
      {0x43, &TVirtualRecorder::CmdReadToc, true},
      {0x46, &TVirtualRecorder::CmdGetConfiguration, false},
      {0x4A, &TVirtualRecorder::CmdEventStatus, false},
      {0x51, &TVirtualRecorder::CmdReadDiscInformation, true},
      {0x52, &TVirtualRecorder::CmdReadTrackInformation, true},
      {0x53, &TVirtualRecorder::CmdReserveTrack, true},
      {0x54, &TVirtualRecorder::CmdSendOpc, true},
      {0x55, &TVirtualRecorder::CmdModeSelect, false},
      {0x5A, &TVirtualRecorder::CmdModeSense, false},
      {0x5B, &TVirtualRecorder::CmdCloseTrackSession, true},
      {0x5C, &TVirtualRecorder::CmdReadBufferCapacity, false},
      {0x5D, &TVirtualRecorder::CmdSendCueSheet, true},
      {0xA1, &TVirtualRecorder::CmdBlank, true},
      {0xA8, &TVirtualRecorder::CmdRead, true},
      {0xAA, &TVirtualRecorder::CmdWrite, true},
      {0xAC, &TVirtualRecorder::CmdGetPerformance, true},
      {0xAD, &TVirtualRecorder::CmdReadDvdStructure, true},
      {0xB6, &TVirtualRecorder::CmdSetStreaming, false},
      {0xBB, &TVirtualRecorder::CmdSetCdSpeed, false},
      {0xBD, &TVirtualRecorder::CmdMechanismStatus, false},
      {0xBE, &TVirtualRecorder::CmdReadCd, true},
      {0xBF, &TVirtualRecorder::CmdSendDvdStructure, true},
  };
  for (const auto& e : kTable) {
    if (e.Op != c.Op()) continue;
    // Only entries marked as needing a medium are refused while an operation runs or no disc is
    // loaded.
    if (e.NeedsMedium) {
      // A DVD+RW formatting in the background stays writable and readable.
      if (auto s = NotReadySense()) return Check(*s);
    }
    return (this->*e.Handler)(c);
  }
  return Check(sense::kInvalidOpcode);
}

}  // namespace norvane::virt
