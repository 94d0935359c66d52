// Recording: WRITE, SYNCHRONIZE CACHE, CLOSE, RESERVE, BLANK, FORMAT UNIT,
// SEND CUE SHEET and SEND OPC, with the write legality of each profile.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "virtual/recorder.h"
#include "virtual/recorder_command.h"

namespace norvane::virt {

namespace {

// Emulates a recorder's write path. WRITE is checked against the profile and write mode, then
// Accept queues it in a buffer of limited capacity, sleeping on the clock and calling Pump when
// the buffer would overflow. SYNCHRONIZE CACHE and CLOSE TRACK/SESSION turn buffered data and the
// open or reserved track into tracks and sessions and add the time the drive would take.
// CompleteOrWait then either sleeps that long or, under Immed, leaves the drive busy. Disc-at-once
// needs SEND CUE SHEET before its WRITEs and ends in FinishSao. A test write snapshots the disc
// state first, and FinishTestWrite restores it when the writing is closed.
bool IsDvdMinus(uint16_t p) { return p == profile::kDvdR || p == profile::kDvdRwSequential; }
bool IsPlusR(uint16_t p) { return p == profile::kDvdPlusR || p == profile::kDvdPlusRDl; }

}  // namespace

// True only with a disc loaded, test write set in the write parameters, and a medium that supports
// it.
bool TVirtualRecorder::IsTestWrite() const {
  return Disc_ && WriteParams_.TestWrite && Disc_->State.Info().HasTestWrite;
}

// Counts one use of the power calibration area. At the limit it refuses without counting, and the
// call that reaches the limit returns AlmostFull once. With limit 3 and two uses, the third call
// gets AlmostFull and a fourth gets Full.
TVirtualRecorder::TPcaResult TVirtualRecorder::UsePca() {
  auto& st = Disc_->State;
  if (st.PcaUses >= st.PcaLimit) return TPcaResult::Full;
  ++st.PcaUses;
  if (st.PcaUses >= st.PcaLimit && !PcaWarned_) {
    PcaWarned_ = true;
    return TPcaResult::AlmostFull;
  }
  return TPcaResult::Ok;
}

void TVirtualRecorder::FinishTestWrite() {
  if (!TestSnapshot_ || !Disc_) return;
  // A test write leaves the disc as it was.
  Disc_->State = *TestSnapshot_;
  TestSnapshot_.reset();
}

// With Immed the drive goes busy for the time and the command returns at once. Otherwise the
// caller sleeps on the clock and then calls Tick. Unthrottled runs take no time.
double TVirtualRecorder::CompleteOrWait(bool immediate, const TSense& busyKind, double seconds) {
  if (Options_.Unthrottled) seconds = 0;
  if (immediate) {
    StartBusy(busyKind, seconds);
  } else if (seconds > 0) {
    Clock_->SleepUntil(Clock_->Now() + seconds);
    Tick();
  }
  return seconds;
}

TCommandResult TVirtualRecorder::Accept(TCommand& c, int64_t lba, uint32_t count, uint32_t blockSize,
                                        uint32_t session, int64_t binIndex) {
  const uint64_t bytes = static_cast<uint64_t>(count) * blockSize;
  const uint64_t cap = BufferCapacity();
  // Only a non-empty buffer makes a WRITE wait, so a single write larger than the buffer is still
  // taken.
  if (!Options_.Unthrottled && Fill_ + bytes > cap && Fill_ > 0) {
    if (Options_.FullBuffer == TFullBufferPolicy::NotReady) return Check(sense::kLongWriteInProgress);
    // Block until the drive has written enough to take this WRITE.
    if (!Draining_) {
      Draining_ = true;
      // Writing to the medium starts no earlier than the first WRITE plus the OPC time.
      DrainFrom_ = std::max(Clock_->Now(), FirstWriteAt_ + Options_.OpcSeconds);
    }
    for (int guard = 0; guard < 1000 && Fill_ + bytes > cap && !Buffer_.empty(); ++guard) {
      const uint64_t need = Fill_ + bytes - cap;
      // The excess bytes become whole sectors of the oldest entry and are slept for at WriteRate;
      // 5000 bytes over with 2048-byte blocks is 3 sectors. The guard caps the loop at 1000
      // rounds.
      const double sectors = std::ceil(static_cast<double>(need) / Buffer_.front().BlockSize);
      Clock_->SleepUntil(std::max(Clock_->Now(), DrainFrom_) + sectors / WriteRate());
      Pump(Clock_->Now());
    }
  }
  TBufferedWrite w;
  w.Lba = lba;
  w.Count = count;
  w.BlockSize = blockSize;
  w.Session = session;
  w.BinIndex = binIndex;
  w.Test = IsTestWrite();
  w.Data.assign(c.Data, c.Data + bytes);
  Buffer_.push_back(std::move(w));
  Fill_ += bytes;
  SyncSinceWrite_ = false;
  if (Options_.Unthrottled) {
    Pump(Clock_->Now());
  } else if (!Draining_ && Fill_ >= cap / 2) {
    Draining_ = true;
    DrainFrom_ = std::max(Clock_->Now(), FirstWriteAt_ + Options_.OpcSeconds);
  }
  TCommandResult r;
  r.Transferred = static_cast<uint32_t>(bytes);
  return r;
}

TCommandResult TVirtualRecorder::CmdWrite(TCommand& c) {
  auto& st = Disc_->State;
  if (st.IsRom()) return Check(sense::kCannotWriteIncompatible);
  if (c.Blocks == 0) return TCommandResult{};
  if (c.Direction != TDataDirection::Out || !c.Data) return Check(sense::kInvalidCdbField);
  // With this option, the first WRITE at LBA 0 gets one becoming-ready error before it succeeds.
  if (Options_.FirstWriteNotReady && !NotReadyGiven_ && c.Lba == 0) {
    NotReadyGiven_ = true;
    return Check(sense::kBecomingReady);
  }
  if (UnderrunPending_) {
    UnderrunPending_ = false;
    // An underrun is harmless when BUFE is enabled and supported, or when the medium has no test
    // write. Otherwise the open track is damaged and this WRITE fails.
    const bool linked = (WriteParams_.Bufe && Options_.BufSupported) || !st.Info().HasTestWrite;
    if (linked) {
      AddLint(TLintKind::UnderrunLinked, "buffer underrun: the drive paused and linked (BUFE)");
    } else {
      AddLint(TLintKind::UnderrunDamaged, "buffer underrun without BUFE: the track is damaged");
      DamageOpenTrack();
      return Check(sense::kLossOfStreaming);
    }
  }
  // The first WRITE calibrates power (OPC) and prepares the lead-in.
  if (!OpcDone_ && !st.IsRandom()) {
    // Sequential media use one PCA entry for OPC before the first WRITE, unless SEND OPC already
    // did it.
    const auto pca = UsePca();
    if (pca == TPcaResult::Full) return Check(sense::kPcaFull);
    OpcDone_ = true;
  }
  if (FirstWriteAt_ < 0) FirstWriteAt_ = Clock_->Now();
  // The snapshot comes before any change, so FinishTestWrite can restore the disc.
  if (IsTestWrite() && !TestSnapshot_) TestSnapshot_ = st;
  if (st.IsRandom()) return WriteRandom(c, c.Lba, c.Blocks);
  // Write type 2 on CD is disc-at-once and needs the cue sheet that WriteSao checks for.
  if (st.Family() == TMediumFamily::CD && WriteParams_.WriteType == 2) return WriteSao(c, c.Lba, c.Blocks);
  return WriteSequential(c, c.Lba, c.Blocks);
}

TCommandResult TVirtualRecorder::WriteRandom(TCommand& c, int64_t lba, uint32_t n) {
  auto& st = Disc_->State;
  if (!st.Formatted) return Check(sense::kNotFormatted);
  // The whole run must lie inside the formatted capacity.
  if (lba < 0 || lba + n > st.FormattedCapacity) return Check(sense::kLbaOutOfRange);
  // Restricted overwrite works in whole 32 KiB ECC blocks.
  if (st.Profile == profile::kDvdRwRestricted && (lba % 16 != 0 || n % 16 != 0))
    return Check(sense::kInvalidPacketSize);
  if (c.Length != n * 2048u) return Check(sense::kIllegalModeForTrack);
  auto r = Accept(c, lba, n, 2048, 1, 0);
  // HighestWritten keeps the end of the furthest write; LBA 100 with 16 blocks gives 116.
  if (r.Good()) st.HighestWritten = std::max<uint32_t>(st.HighestWritten, static_cast<uint32_t>(lba + n));
  return r;
}

TCommandResult TVirtualRecorder::WriteSequential(TCommand& c, int64_t lba, uint32_t n) {
  auto& st = Disc_->State;
  if (st.Finalized) return Check(sense::kInvalidWriteAddress);
  const uint16_t p = st.Profile;
  const bool cd = st.Family() == TMediumFamily::CD;
  // The target: the invisible track, or a reserved track at its own NWA.
  TTrack* target = nullptr;
  // A reserved track whose NWA matches wins over the invisible track, since it is checked
  // afterwards.
  if (lba == st.Invisible.Nwa()) target = &st.Invisible;
  for (auto& t : st.Tracks)
    if (t.Reserved && t.Recorded < t.Size && lba == t.Nwa()) target = &t;
  if (!target || target->Damaged) return Check(sense::kInvalidWriteAddress);
  // The invisible track may grow to the disc's capacity; a reserved one ends at its reserved size.
  const int64_t end = target == &st.Invisible ? static_cast<int64_t>(st.Capacity) : target->End();
  if (lba + n > end) return Check(sense::kLbaOutOfRange);

  uint32_t blockSize = 2048;
  bool audio = false;
  if (cd) {
    // Write type 3 is not accepted on this path.
    if (WriteParams_.WriteType == 3) return Check(sense::kIllegalModeForTrack);
    blockSize = DataBlockSize(WriteParams_.DataBlockType);
    audio = (WriteParams_.TrackMode & 0x04) == 0;
    // Track mode and data block type must agree: audio exactly when the block is 2352 bytes or the
    // data block type is at most 3.
    if (audio != (blockSize == 2352 || WriteParams_.DataBlockType <= 3))
      return Check(sense::kIllegalModeForTrack);
    // A track that already holds data keeps its audio or data kind.
    if (target->Recorded > 0 && target->Audio != audio) return Check(sense::kIllegalModeForTrack);
  } else if (IsDvdMinus(p)) {
    if (WriteParams_.WriteType == 2) {
      if (target == &st.Invisible) return Check(sense::kSequenceError);  // DAO needs RESERVE TRACK
    } else if (WriteParams_.WriteType == 0) {
      // After a minimal blank, a DVD-RW refuses incremental writing.
      if (st.MinimallyBlanked) return Check(sense::kIllegalModeForTrack);
      // Fixed packets are written whole.
      if (WriteParams_.FixedPacket && ((lba - target->Start) % 16 != 0 || n % 16 != 0))
        return Check(sense::kInvalidPacketSize);
    } else {
      // DVD-R and sequential DVD-RW take only incremental (0) and disc-at-once (2).
      return Check(sense::kIllegalModeForTrack);
    }
  }
  if (c.Length != n * blockSize) return Check(sense::kIllegalModeForTrack);

  // 2352-byte sectors go to the session's .bin, counted from its first track.
  const uint32_t session = st.OpenSessionNumber();
  int32_t binBase = target->Start;
  if (!st.Sessions.empty() && st.Sessions.back().State != TSessionState::Complete) {
    if (const TTrack* first = st.TrackByNumber(st.Sessions.back().FirstTrack)) binBase = first->Start;
  }
  // The image index counts from the open session's first track: a session starting at 11400 and a
  // write at 11550 give index 150. Without an open session it counts from the target's start.
  auto r = Accept(c, lba, n, blockSize, session, lba - binBase);
  if (!r.Good()) return r;
  // The first write to a track fixes its kind, its data mode (2 for data block types 10 and up),
  // its packet size and its image origin.
  if (target->Recorded == 0) {
    target->Audio = audio;
    target->DataMode = WriteParams_.DataBlockType >= 10 ? 2 : 1;
    if (IsDvdMinus(p) && WriteParams_.WriteType == 0 && WriteParams_.FixedPacket) target->PacketSize = 16;
    if (blockSize == 2352) {
      target->HasBin = true;
      target->BinFirstLba = binBase;
    }
  }
  // Recorded counts blocks accepted into the buffer, whether or not they are committed yet.
  target->Recorded += n;
  return r;
}

// Each 96-byte block holds four 24-byte packs whose bytes carry six bits each. Four such bytes
// give three pack bytes, so a pack is 18 bytes.
void TVirtualRecorder::TakeLeadInText(const uint8_t* data, uint32_t blocks) {
  // Four packs a block, each as 24 bytes whose low six bits are R to W.
  for (uint32_t k = 0; k < blocks * 4; ++k) {
    const uint8_t* s = data + k * 24;
    uint8_t pack[18];
    for (int i = 0; i < 6; ++i) {
      const uint8_t a = s[4 * i] & 0x3F, b = s[4 * i + 1] & 0x3F, c = s[4 * i + 2] & 0x3F,
                    d = s[4 * i + 3] & 0x3F;
      // a = 0x3F and b = 0x30 give 0xFF: a's six bits, then b's top two.
      pack[3 * i] = static_cast<uint8_t>(a << 2 | b >> 4);
      pack[3 * i + 1] = static_cast<uint8_t>((b & 0x0F) << 4 | c >> 2);
      pack[3 * i + 2] = static_cast<uint8_t>((c & 0x03) << 6 | d);
    }
    // The host repeats its packs over the whole lead-in: the disc holds
    // them once, up to where the first comes round again.
    if (LeadInTextDone_) continue;
    if (LeadInText_.size() >= 18 && std::memcmp(LeadInText_.data(), pack, 18) == 0) {
      LeadInTextDone_ = true;
      continue;
    }
    // At most 2048 packs are kept.
    if (LeadInText_.size() < 8 * 256 * 18) LeadInText_.insert(LeadInText_.end(), pack, pack + 18);
  }
}

TCommandResult TVirtualRecorder::WriteSao(TCommand& c, int64_t lba, uint32_t n) {
  if (!Cue_) return Check(sense::kSequenceError);
  // The lead-in's text runs from the ATIP's start; a host that sends none
  // of it begins at -150 as without text.
  if (Cue_->LeadInText && SaoNwa_ == kAtipLeadInStart && lba == -150) SaoNwa_ = lba;
  // Each WRITE must continue exactly where the last one ended, with zero-size sectors skipped.
  if (lba != SaoNwa_) return Check(sense::kInvalidWriteAddress);
  if (lba + n > Cue_->LeadOut) return Check(sense::kLbaOutOfRange);
  uint64_t total = 0;
  // The host's length must equal the sum of the cue sheet's sizes for these sectors; a sector the
  // host does not send has size zero.
  for (uint32_t i = 0; i < n; ++i) total += Cue_->SectorSize(static_cast<int32_t>(lba + i));
  if (c.Length != total) return Check(sense::kIllegalModeForTrack);
  // Runs of equal sector size each go where their kind of data belongs.
  uint32_t i = 0;
  uint8_t* base = c.Data;
  while (i < n) {
    const uint32_t size = Cue_->SectorSize(static_cast<int32_t>(lba + i));
    uint32_t j = i;
    while (j < n && Cue_->SectorSize(static_cast<int32_t>(lba + j)) == size) ++j;
    // Lead-in runs go to CD-Text and zero-size runs take no data. The rest is buffered with image
    // index lba + 150, so LBA -150 is index 0.
    if (lba + i < -150) {
      TakeLeadInText(base, j - i);
      base += static_cast<size_t>(j - i) * size;
    } else if (size) {
      TCommand part = c;
      part.Data = base;
      part.Length = (j - i) * size;
      auto r = Accept(part, lba + i, j - i, size, 1, lba + i + 150);
      if (!r.Good()) return r;
      base += part.Length;
    }
    i = j;
  }
  // Zero-size sectors ahead are skipped, so the next WRITE's address check matches what the host
  // must send.
  SaoNwa_ = lba + n;
  while (SaoNwa_ < Cue_->LeadOut && Cue_->SectorSize(static_cast<int32_t>(SaoNwa_)) == 0) ++SaoNwa_;
  TCommandResult r;
  r.Transferred = static_cast<uint32_t>(total);
  return r;
}

void TVirtualRecorder::FinishSao() {
  auto& st = Disc_->State;
  // The cue is copied and dropped first, so a later SYNCHRONIZE CACHE does not finish it again.
  const TCueSheet cue = *Cue_;
  Cue_.reset();
  // Complete means the host wrote up to the lead-out.
  const bool complete = SaoNwa_ >= cue.LeadOut;
  for (size_t i = 0; i < cue.Tracks.size(); ++i) {
    const auto& ct = cue.Tracks[i];
    const int32_t next = i + 1 < cue.Tracks.size() ? cue.Tracks[i + 1].Start : cue.LeadOut;
    TTrack t;
    t.Number = ct.Number;
    t.Session = 1;
    t.Start = ct.Start;
    t.Pregap = static_cast<uint32_t>(ct.Start - ct.PregapStart);
    t.Size = static_cast<uint32_t>(next - ct.Start);
    // A 1000-block track starting at 0, with SaoNwa_ at 600, gets 600 recorded and is marked
    // damaged.
    t.Recorded = static_cast<uint32_t>(std::clamp<int64_t>(SaoNwa_ - ct.Start, 0, t.Size));
    t.Damaged = t.Recorded < t.Size;
    t.Audio = ct.Audio;
    t.DataMode = 1;
    t.Isrc = ct.Isrc;
    // This matches WriteSao's index lba + 150: image index 0 is LBA -150.
    t.BinFirstLba = -150;
    t.HasBin = DataFormSize(cue.DataFormAt(ct.Start)) >= 2352;
    st.Tracks.push_back(t);
  }
  st.Sessions.push_back(
      TSession{1, TSessionState::Complete, cue.Tracks.front().Number, cue.Tracks.back().Number, cue.LeadOut});
  if (!cue.Mcn.empty()) st.Mcn = cue.Mcn.substr(0, 13);
  st.CdText = std::move(LeadInText_);
  LeadInText_.clear();
  // Multi-session 11b leaves the disc open for another session.
  st.Finalized = WriteParams_.MultiSession == 0 || !complete;
  st.ResetInvisible();
  std::string error;
  Disc_->WriteSessionCue(1, error);
}

bool TVirtualRecorder::CloseOpenTrack(bool cdRunOut) {
  auto& st = Disc_->State;
  // There is nothing to close without an invisible track or with nothing written to it.
  if (!st.HasInvisibleTrack() || st.Invisible.Recorded == 0) return false;
  if (cdRunOut) {
    // Two run-out blocks end a TAO track; they read back as 05/64/00.
    st.Invisible.RunOut = 2;
    st.Invisible.Recorded += 2;
  }
  st.CommitInvisible();
  return true;
}

TCommandResult TVirtualRecorder::CmdSynchronizeCache(TCommand& c) {
  auto& st = Disc_->State;
  const bool immediate = c.At(1) & 0x02;
  UnderrunPending_ = false;
  SyncSinceWrite_ = true;
  double seconds = 0;
  uint64_t sectors = 0;
  // Counts blocks of each buffered entry not yet done.
  for (const auto& w : Buffer_) sectors += w.Count - w.Done;
  if (!Buffer_.empty() && !Options_.Unthrottled) {
    Flushing_ = true;
    if (!Draining_) {
      Draining_ = true;
      DrainFrom_ = std::max(Clock_->Now(), FirstWriteAt_ + Options_.OpcSeconds);
    }
    // The time left is the wait until draining may start, plus the buffered sectors at WriteRate;
    // 4500 sectors at 1500 a second add 3 s.
    seconds = std::max(0.0, DrainFrom_ - Clock_->Now()) + static_cast<double>(sectors) / WriteRate();
  }
  if (st.IsSequential() && !st.Finalized) {
    const bool cd = st.Family() == TMediumFamily::CD;
    if (Cue_) {
      FinishSao();
      // Adds time for 6750 lead-in and 4500 lead-out sectors.
      seconds += (6750.0 + 4500.0) / WriteRate();
      if (TestSnapshot_) FinishTestWrite();
    } else if (cd) {
      // On CD a SYNCHRONIZE CACHE ends a track written track-at-once.
      if (CloseOpenTrack(true)) seconds += 2.0 / WriteRate();
    } else if (IsDvdMinus(st.Profile) && WriteParams_.WriteType == 2) {
      // Disc-at-once on DVD-R: a fully written reservation completes the disc.
      // The drive pads the last ECC block of a reservation rounded up from the host's size.
      bool done = false;
      for (auto& t : st.Tracks) {
        // A reservation of 1008 with 1000 written is padded to full; one with 984 written is not.
        if (t.Reserved && t.Recorded > 0 && t.Size - t.Recorded < 16) {
          t.Recorded = t.Size;
          done = true;
        }
      }
      if (done) {
        st.CloseSession();
        st.Finalized = true;
        if (TestSnapshot_) FinishTestWrite();
      }
    }
  }
  // The state is saved before waiting, so the saved disc already shows the close.
  SaveDisc();
  CompleteOrWait(immediate, sense::kLongWriteInProgress, seconds);
  return TCommandResult{};
}

TCommandResult TVirtualRecorder::CmdCloseTrackSession(TCommand& c) {
  auto& st = Disc_->State;
  const bool immediate = c.At(1) & 0x01;
  const uint8_t fn = c.At(2) & 0x07;
  const uint16_t track = Be16(c.Cdb + 4);
  const uint16_t p = st.Profile;
  if (!SyncSinceWrite_)
    AddLint(TLintKind::CloseWithoutSyncCache, "CLOSE TRACK/SESSION without SYNCHRONIZE CACHE");
  // CLOSE commits everything still buffered at once, with no write time.
  for (auto& w : Buffer_) CommitChunk(w, w.Count - w.Done);
  DropBuffer();
  SyncSinceWrite_ = true;
  double seconds = 0;
  const double rate = WriteRate();
  // Closes the open track and an incomplete session, adding lead-in time (6750 sectors for the
  // first session, 2250 for later ones) and 4500 lead-out sectors. With no open session it fails
  // unless finalizing, so finalizing an already closed session still succeeds.
  auto closeSession = [&](bool finalize) -> bool {
    CloseOpenTrack(st.Family() == TMediumFamily::CD);
    if (!st.Sessions.empty() && st.Sessions.back().State != TSessionState::Complete) {
      const bool first = st.Sessions.size() == 1;
      st.CloseSession();
      seconds += ((first ? 6750.0 : 2250.0) + 4500.0) / rate;
    } else if (!finalize) {
      return false;
    }
    if (finalize) st.Finalized = true;
    if (TestSnapshot_) FinishTestWrite();
    return true;
  };
  switch (p) {
    case profile::kCdR:
    case profile::kCdRw:
      // Function 1 closes the open track; the track number may be FFh or any number up to the last
      // track.
      if (fn == 1) {
        if (track != 0xFF && track > st.LastTrackOfLastSession()) return Check(sense::kInvalidCdbField);
        CloseOpenTrack(true);
      } else if (fn == 2) {
        // Function 2 closes the session and finalizes unless multi-session is set.
        if (st.Finalized || !closeSession(WriteParams_.MultiSession == 0))
          return Check(sense::kSequenceError);
      } else {
        return Check(sense::kInvalidCdbField);
      }
      break;
    case profile::kDvdR:
    case profile::kDvdRwSequential:
      if (fn == 1) {
        // DVD-R wants the real track number here, not FFh.
        if (track == 0xFF || track == 0 || track > st.LastTrackOfLastSession())
          return Check(sense::kInvalidCdbField);
        // A reserved track is closed by counting it as fully recorded; otherwise the invisible
        // track is committed.
        if (TTrack* t = st.TrackByNumber(track); t && t->Reserved) {
          t->Recorded = t->Size;
        } else {
          CloseOpenTrack(false);
        }
      } else if (fn == 2) {
        if (st.Finalized || !closeSession(WriteParams_.MultiSession == 0))
          return Check(sense::kSequenceError);
        // DVD-R adds a fixed 30 s.
        seconds += 30;
      } else {
        return Check(sense::kInvalidCdbField);
      }
      break;
    case profile::kDvdPlusR:
    case profile::kDvdPlusRDl:
    case profile::kBdRSrm: {
      const bool bd = p == profile::kBdRSrm;
      if (fn == 1) {
        CloseOpenTrack(false);
      } else if (fn == 2) {
        if (st.Finalized || !closeSession(false)) return Check(sense::kSequenceError);
      } else if (fn == 6 || (!bd && fn == 5) || (p == profile::kDvdPlusRDl && fn == 4)) {
        // Functions 5 (not on BD-R), 6 and, on DVD+R DL only, 4 close and finalize.
        if (st.Finalized || !closeSession(true)) return Check(sense::kSequenceError);
      } else {
        return Check(sense::kInvalidCdbField);
      }
      break;
    }
    case profile::kDvdPlusRw:
      if (fn == 0) {
        // Function 0 stops a running background format and leaves it incomplete.
        if (st.BgFormat == TBackgroundFormat::Running) st.BgFormat = TBackgroundFormat::Incomplete;
      } else if (fn == 2 || fn == 3) {
        // Functions 2 and 3 complete the background format of a formatted disc.
        if (st.Formatted) st.BgFormat = TBackgroundFormat::Complete;
        seconds += 5;
      } else {
        return Check(sense::kInvalidCdbField);
      }
      break;
    case profile::kDvdRwRestricted:
      if (fn != 2 && fn != 3) return Check(sense::kInvalidCdbField);
      // Closing ends the intermediate state that a format of type 15h leaves.
      st.IntermediateState = false;
      seconds += 10;
      break;
    default:
      return Check(sense::kInvalidCdbField);
  }
  SaveDisc();
  CompleteOrWait(immediate, sense::kOperationInProgress, seconds);
  return TCommandResult{};
}

TCommandResult TVirtualRecorder::CmdReserveTrack(TCommand& c) {
  auto& st = Disc_->State;
  const uint16_t p = st.Profile;
  if (!st.IsSequential()) return Check(sense::kInvalidCdbField);
  if (st.Finalized) return Check(sense::kInvalidWriteAddress);
  if (c.At(1) & 0x01) return Check(sense::kInvalidCdbField);  // reservation by LBA is not offered
  // Only the invisible track can be reserved, and only before it holds data.
  if (st.Invisible.Recorded > 0) return Check(sense::kSequenceError);
  // Disc-at-once on DVD-R records a single track.
  if (IsDvdMinus(p) && WriteParams_.WriteType == 2 && !st.Tracks.empty()) return Check(sense::kSequenceError);
  // The size is rounded up to whole ECC blocks: 1000 becomes 1008 on DVD and 1024 on BD.
  uint32_t size = Be32(c.Cdb + 5);
  const uint32_t align = st.Family() == TMediumFamily::BD ? 32 : st.Family() == TMediumFamily::DVD ? 16 : 1;
  size = (size + align - 1) / align * align;
  if (size == 0) return Check(sense::kInvalidCdbField);
  if (static_cast<int64_t>(st.Invisible.Start) + size > st.Capacity) return Check(sense::kLbaOutOfRange);
  const uint32_t maxTracks = st.Family() == TMediumFamily::CD ? 99 : (IsPlusR(p) ? 153 : 255);
  // The number the reserved track would get must stay within the medium's track limit.
  if (st.Invisible.Number > maxTracks) return Check(sense::kTooManyTracks);
  // Under test write the reservation is simulated too: the disc as it was
  // comes back when the test ends.
  if (IsTestWrite() && !TestSnapshot_) TestSnapshot_ = st;
  st.Invisible.Reserved = true;
  st.Invisible.Size = size;
  st.Invisible.Audio = st.Family() == TMediumFamily::CD && (WriteParams_.TrackMode & 0x04) == 0;
  if (IsDvdMinus(p) && WriteParams_.WriteType == 0 && WriteParams_.FixedPacket) st.Invisible.PacketSize = 16;
  st.CommitInvisible();
  SaveDisc();
  return TCommandResult{};
}

TCommandResult TVirtualRecorder::CmdBlank(TCommand& c) {
  auto& st = Disc_->State;
  const bool immediate = c.At(1) & 0x10;
  const uint8_t type = c.At(1) & 0x07;
  const uint16_t p = st.Profile;
  if (p != profile::kCdRw && p != profile::kDvdRwSequential && p != profile::kDvdRwRestricted)
    return Check(sense::kCannotWriteIncompatible);
  double seconds = 0;
  const bool dvd = st.Family() == TMediumFamily::DVD;
  // Returns DVD-RW to sequential recording; a CD-RW keeps its profile but still loses its format
  // state.
  auto toSequential = [&] {
    if (st.Profile != profile::kDvdRwSequential) OperationalChange_ = true;
    st.Profile = dvd ? profile::kDvdRwSequential : st.Profile;
    st.Formatted = false;
    st.FormattedCapacity = 0;
    st.IntermediateState = false;
    st.HighestWritten = 0;
  };
  switch (type) {
    case 0:  // full: every block is erased
      Disc_->DiscardAll();
      st.Tracks.clear();
      st.Sessions.clear();
      st.Finalized = false;
      st.Mcn.clear();
      st.CdText.clear();
      st.MinimallyBlanked = false;
      toSequential();
      // A full blank takes the time to write the whole capacity.
      seconds = st.Capacity / WriteRate();
      break;
    case 1:  // minimal: PMA, TOC and the first pregap; old data stays physically but unreadable
      st.Tracks.clear();
      st.Sessions.clear();
      st.Finalized = false;
      st.Mcn.clear();
      st.CdText.clear();
      // Only on DVD-RW is the minimal blank remembered; WriteSequential then refuses incremental
      // writes.
      st.MinimallyBlanked = dvd;
      toSequential();
      seconds = 40;
      break;
    case 5:  // unclose the last session
      if (st.Sessions.empty() || !st.IsSequential()) return Check(sense::kInvalidCdbField);
      st.Finalized = false;
      st.Sessions.back().State = TSessionState::Incomplete;
      seconds = 20;
      break;
    case 6:  // blank the last session
      if (st.Sessions.empty() || !st.IsSequential()) return Check(sense::kInvalidCdbField);
      {
        const uint32_t last = st.Sessions.back().Number;
        st.Tracks.erase(std::remove_if(st.Tracks.begin(), st.Tracks.end(),
                                       [&](const TTrack& t) { return t.Session == last; }),
                        st.Tracks.end());
        st.Sessions.pop_back();
        st.Finalized = false;
      }
      seconds = 40;
      break;
    default:
      return Check(sense::kInvalidCdbField);
  }
  // Every accepted blank leaves a fresh invisible track and no pending cue sheet.
  if (st.IsSequential()) st.ResetInvisible();
  Cue_.reset();
  SaveDisc();
  CompleteOrWait(immediate, sense::kOperationInProgress, seconds);
  return TCommandResult{};
}

TCommandResult TVirtualRecorder::CmdFormatUnit(TCommand& c) {
  auto& st = Disc_->State;
  // FmtData with format code 001b; the parameter list carries Immed and the descriptor.
  if (!(c.At(1) & 0x10) || (c.At(1) & 0x07) != 1) return Check(sense::kInvalidCdbField);
  if (c.Direction != TDataDirection::Out || !c.Data || c.Length < 12)
    return Check(sense::kParameterListLength);
  const uint8_t* d = c.Data;
  // The list header must give a descriptor length of 8. Immed is bit 1 of its second byte, and the
  // descriptor holds the block count and, in byte 8, the type and subtype.
  if (Be16(d + 2) != 8) return Check(sense::kParameterListLength);
  const bool immediate = d[1] & 0x02;
  const uint32_t blocks = Be32(d + 4);
  const uint8_t type = d[8] >> 2, subtype = d[8] & 0x03;
  const uint16_t p = st.Profile;
  const bool formattable = p == profile::kDvdPlusRw || p == profile::kDvdRwSequential ||
                           p == profile::kDvdRwRestricted || p == profile::kDvdRam || p == profile::kBdRe ||
                           p == profile::kBdRSrm;
  if (!formattable) return Check(sense::kCannotWriteIncompatible);
  // BD-R can be formatted for SRM only while it is blank and unformatted.
  if (p == profile::kBdRSrm && (st.Status() != TDiscStatus::Blank || st.Formatted))
    return Check(sense::kSequenceError);
  uint32_t newCapacity = blocks;
  if (type == 0x26) {
    if (p != profile::kDvdPlusRw) return Check(sense::kInvalidParameterField);
    newCapacity = st.Capacity;
  } else {
    // The descriptor must be one READ FORMAT CAPACITIES offered.
    bool listed = false;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (auto [t, n] : FormatDescriptors()) {
      if ((t >> 2) != type) continue;
      lo = std::min(lo, n);
      hi = std::max(hi, n);
      if (n == blocks) listed = true;
    }
    // Types 30h and 32h take any count between the smallest and largest offered; other types need
    // an exact match.
    if ((type == 0x30 || type == 0x32) && blocks >= lo && blocks <= hi) listed = true;
    if (!listed) return Check(sense::kInvalidParameterField);
  }
  const uint16_t before = st.Profile;
  double seconds = 0;
  switch (type) {
    case 0x26:
      // DVD+RW formats in the background and is writable at once.
      if (!st.Formatted) Disc_->DiscardAll();
      st.Formatted = true;
      st.FormattedCapacity = newCapacity;
      st.BgFormat = TBackgroundFormat::Running;
      // The background format runs for 600 s of clock time.
      BgFormatEnd_ = Clock_->Now() + (Options_.Unthrottled ? 0 : 600);
      break;
    case 0x13:  // DVD-RW quick grow
      // Quick grow adds the requested blocks, capped at the capacity.
      st.FormattedCapacity = std::min(st.Capacity, st.FormattedCapacity + blocks);
      seconds = 30;
      break;
    case 0x32:
    case 0x00:
      // On BD-R SRM nothing is discarded; only the capacity is set.
      if (p == profile::kBdRSrm) {
        st.Formatted = true;
        st.Capacity = newCapacity;
        st.ResetInvisible();
        seconds = 5;
        break;
      }
      [[fallthrough]];
    default:
      Disc_->DiscardAll();
      st.Tracks.clear();
      st.Sessions.clear();
      st.Finalized = false;
      st.Formatted = true;
      st.FormattedCapacity = newCapacity;
      st.HighestWritten = 0;
      st.MinimallyBlanked = false;
      // Formatting a DVD-RW switches it to restricted overwrite; type 15h leaves it in the
      // intermediate state and takes 60 s instead of 1200.
      if (p == profile::kDvdRwSequential || p == profile::kDvdRwRestricted) {
        st.Profile = profile::kDvdRwRestricted;
        st.IntermediateState = type == 0x15;
        seconds = type == 0x15 ? 60 : 1200;
      } else if (p == profile::kBdRe) {
        // Certification takes its time; a quick certification or none is faster.
        seconds = type == 0x31 ? 10 : (type == 0x30 && subtype == 3) ? 120 : 1800;
      } else {
        seconds = 1800;
      }
      break;
  }
  // A profile change is flagged as an operational change.
  if (st.Profile != before) OperationalChange_ = true;
  SaveDisc();
  CompleteOrWait(immediate, sense::kFormatInProgress, seconds);
  return TCommandResult{};
}

TCommandResult TVirtualRecorder::CmdSendCueSheet(TCommand& c) {
  auto& st = Disc_->State;
  // The cue sheet's length is in CDB bytes 6 to 8.
  const uint32_t len = Be24(c.Cdb + 6);
  const bool cd = st.Profile == profile::kCdR || st.Profile == profile::kCdRw;
  // Disc-at-once starts only on a blank CD with write type SAO.
  if (!cd || WriteParams_.WriteType != 2 || st.Status() != TDiscStatus::Blank)
    return Check(sense::kSequenceError);
  if (c.Direction != TDataDirection::Out || !c.Data || c.Length < len)
    return Check(sense::kParameterListLength);
  TCueSheet cue;
  TSense failure;
  if (!ParseCueSheet(c.Data, len, cue, failure)) return Check(failure);
  // The lead-out must fit on the disc.
  if (cue.LeadOut > static_cast<int32_t>(st.Capacity)) return Check(sense::kInvalidParameterField);
  Cue_ = std::move(cue);
  LeadInText_.clear();
  LeadInTextDone_ = false;
  // With CD-Text the first WRITE may start at the ATIP lead-in start, though WriteSao also lets it
  // start at -150.
  SaoNwa_ = Cue_->LeadInText ? kAtipLeadInStart : -150;
  while (SaoNwa_ < Cue_->LeadOut && Cue_->SectorSize(static_cast<int32_t>(SaoNwa_)) == 0) ++SaoNwa_;
  return TCommandResult{};
}

TCommandResult TVirtualRecorder::CmdSendOpc(TCommand& c) {
  // Without DoOpc the command does nothing.
  if (!(c.At(1) & 0x01)) return TCommandResult{};
  if (Disc_->State.IsRom()) return Check(sense::kCannotWriteIncompatible);
  const auto pca = UsePca();
  if (pca == TPcaResult::Full) return Check(sense::kPcaFull);
  OpcDone_ = true;
  // OPC always waits in line, ignoring Immed.
  CompleteOrWait(false, sense::kOperationInProgress, Options_.OpcSeconds);
  SaveDisc();
  // The calibration is counted and saved before the almost-full warning is returned.
  if (pca == TPcaResult::AlmostFull) return Check(sense::kPcaAlmostFull);
  return TCommandResult{};
}

}  // namespace norvane::virt
