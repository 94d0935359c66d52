// What is on the disc: disc and track information, TOC/PMA/ATIP, capacities
// and reads.
#include <algorithm>
#include <cstring>

#include "virtual/recorder.h"
#include "virtual/recorder_command.h"

namespace norvane::virt {

namespace {

// Start of the ATIP lead-in. It serves as the next-session lead-in on a CD with no tracks, and
// appears in the ATIP reply and the full-TOC C0 entry.
constexpr int32_t kAtipLeadIn = kAtipLeadInStart;

// Writes a 4-byte MSF field as a zero byte followed by minute, second and frame from LbaToMsf.
// This gives it the same width as Put32, so the TOC's addr lambda can switch between the two
// freely.
void PutMsf(std::vector<uint8_t>& v, size_t at, int32_t lba) {
  const TMsf m = LbaToMsf(lba);
  v[at] = 0;
  v[at + 1] = m.M;
  v[at + 2] = m.S;
  v[at + 3] = m.F;
}

// Gives the Q-channel control nibble: 0 for audio, 4 for data, 5 for data written in packets
// (nonzero PacketSize). TOC descriptors OR in 0x10 for the ADR.
uint8_t Control(const TTrack& t) {
  if (t.Audio) return 0x00;
  return t.PacketSize ? 0x05 : 0x04;  // data; data recorded incrementally
}

}  // namespace

// Builds the 34-byte standard disc information block. A nonzero data type in CDB byte 1 bits 0-2
// is rejected as an invalid field.
TCommandResult TVirtualRecorder::CmdReadDiscInformation(TCommand& c) {
  if ((c.At(1) & 0x07) != 0) return Check(sense::kInvalidCdbField);
  const auto& st = Disc_->State;
  std::vector<uint8_t> b(34);
  // The disc information length counts the bytes after this field: 34 - 2 = 32.
  Put16(b, 0, 32);
  const auto status = st.Status();
  uint8_t sessionState = 0;
  switch (st.LastSessionState()) {
    case TSessionState::Empty:
      sessionState = 0;
      break;
    case TSessionState::Incomplete:
      sessionState = 1;
      break;
    case TSessionState::Complete:
      sessionState = 3;
      break;
  }
  // Random-access media that hold anything report a complete last session, whatever the session
  // list says.
  if (st.IsRandom() && status != TDiscStatus::Blank) sessionState = 3;
  // Byte 2 carries the erasable bit 0x10, the last session state in bits 2-3, and the disc status
  // in bits 0-1, taken from TDiscStatus's underlying value.
  b[2] = static_cast<uint8_t>((st.Info().Erasable ? 0x10 : 0) | sessionState << 2 |
                              static_cast<uint8_t>(status));
  // The first track on the disc is reported as 1 in every case.
  b[3] = 1;
  const uint32_t sessions = st.SessionCount(), first = st.FirstTrackOfLastSession(),
                 last = st.LastTrackOfLastSession();
  // Bytes 4-6 hold the low bytes and bytes 9-11 the high bytes. For example, 300 sessions gives
  // 0x2C here and 0x01 in byte 9.
  b[4] = static_cast<uint8_t>(sessions);
  b[5] = static_cast<uint8_t>(first);
  b[6] = static_cast<uint8_t>(last);
  // 0x20 is set on every reply. Only DVD+RW adds its background format state in the low bits.
  b[7] = static_cast<uint8_t>(0x20 |
                              (st.Profile == profile::kDvdPlusRw ? static_cast<uint8_t>(st.BgFormat) : 0));
  b[8] = 0x00;
  b[9] = static_cast<uint8_t>(sessions >> 8);
  b[10] = static_cast<uint8_t>(first >> 8);
  b[11] = static_cast<uint8_t>(last >> 8);
  // Bytes 16-23 are all ones when no further session can be started: a complete disc,
  // random-access media or a pressed disc.
  if (status == TDiscStatus::Complete || st.IsRandom() || st.IsRom()) {
    Put32(b, 16, 0xFFFFFFFF);
    Put32(b, 20, 0xFFFFFFFF);
  } else if (st.Family() == TMediumFamily::CD) {
    // The lead-in of the next session sits 4650 frames before its first track.
    PutMsf(b, 16, st.Tracks.empty() ? kAtipLeadIn : st.Invisible.Start - 4650);
    // The last possible lead-out start is the disc capacity expressed as MSF.
    PutMsf(b, 20, static_cast<int32_t>(st.Capacity));
  } else {
    // Sequential non-CD media report plain LBAs: the invisible track's start and the capacity.
    Put32(b, 16, static_cast<uint32_t>(st.Invisible.Start));
    Put32(b, 20, st.Capacity);
  }
  // The allocation length comes from CDB bytes 7-8, and Reply truncates the 34 bytes to it.
  return Reply(c, b, Be16(c.Cdb + 7));
}

// Resolves a track from the address type in CDB byte 1 bits 0-1 (0 LBA, 1 track number, 2 session
// number) and the address in bytes 2-5, then fills the 48-byte track information block. Type 3 and
// unresolved addresses give an invalid-field check.
TCommandResult TVirtualRecorder::CmdReadTrackInformation(TCommand& c) {
  const auto& st = Disc_->State;
  const uint8_t type = c.At(1) & 0x03;
  const uint32_t addr = Be32(c.Cdb + 2);
  const TTrack* t = nullptr;
  // Synthesised track for non-sequential media. t may point at it, so it must live until the reply
  // is built.
  TTrack random;
  if (st.IsRom() && st.Tracks.size() > 1) {
    // A pressed disc with several tracks (an audio CD) answers for each of them.
    if (type == 1) t = st.TrackByNumber(addr == 0xFF ? st.Tracks.back().Number : addr);
    if (type == 2 && (addr == 1 || addr == 0xFF)) t = &st.Tracks.front();
    if (type == 0) t = st.TrackAt(static_cast<int32_t>(addr));
    if (!t) return Check(sense::kInvalidCdbField);
  } else if (!st.IsSequential()) {
    // One track covering the formatted (or pressed) area.
    random.Number = 1;
    random.Start = 0;
    // Size is the whole capacity on a pressed disc, the formatted capacity once formatted, and the
    // raw capacity otherwise.
    random.Size = st.IsRom() ? st.Capacity : (st.Formatted ? st.FormattedCapacity : st.Capacity);
    random.Recorded = st.IsRom() ? st.Capacity : st.HighestWritten;
    if (st.IsRom()) {
      // A pressed disc with a single track reports that track as stored, replacing the synthesised
      // values.
      if (!st.Tracks.empty()) random = st.Tracks.front();
    }
    // Accepts track or session 1 or 0xFF, or any LBA below the size. For example, LBA 5000 against
    // a 4000-block area fails.
    const bool match = (type == 1 && (addr == 1 || addr == 0xFF)) ||
                       (type == 2 && (addr == 1 || addr == 0xFF)) || (type == 0 && addr < random.Size);
    if (!match) return Check(sense::kInvalidCdbField);
    t = &random;
  } else if (type == 1) {
    // 0xFF means the invisible track. Asking for it when none exists is an invalid field.
    if (addr == 0xFF || (st.HasInvisibleTrack() && addr == st.Invisible.Number)) {
      if (!st.HasInvisibleTrack()) return Check(sense::kInvalidCdbField);
      t = &st.Invisible;
    } else {
      t = st.TrackByNumber(addr);
    }
  } else if (type == 2) {
    // A session number names its first track; the open (or empty) session's is the invisible track
    // unless tracks of it are already closed.
    const uint32_t open = st.OpenSessionNumber();
    // A closed session, or any session on a finalized disc, is answered by its first track.
    if (addr >= 1 && addr <= st.Sessions.size() && (addr < open || st.Finalized)) {
      t = st.TrackByNumber(st.Sessions[addr - 1].FirstTrack);
    } else if (st.HasInvisibleTrack() && (addr == 0xFF || addr == open)) {
      // A last session not yet Complete already holds closed tracks, so its first real track is
      // shown instead of the invisible one.
      const bool closedTracks = !st.Sessions.empty() && st.Sessions.back().State != TSessionState::Complete;
      t = closedTracks ? st.TrackByNumber(st.Sessions.back().FirstTrack) : &st.Invisible;
    }
  } else if (type == 0) {
    t = st.TrackAt(static_cast<int32_t>(addr));
  } else {
    return Check(sense::kInvalidCdbField);
  }
  if (!t) return Check(sense::kInvalidCdbField);

  // Only on sequential media can t be the invisible track; the synthesised random track never
  // counts.
  const bool invisible = st.IsSequential() && t == &st.Invisible;
  const bool dvdMinus = st.Profile == profile::kDvdR || st.Profile == profile::kDvdRwSequential;
  // DVD-R or sequential DVD-RW with write type 0 in page 05h, and not minimally blanked, records
  // incrementally.
  const bool incremental = dvdMinus && WriteParams_.WriteType == 0 && !st.MinimallyBlanked;
  std::vector<uint8_t> b(48);
  Put16(b, 0, 46);
  // The low byte of the track number goes here and its high byte at byte 32.
  b[2] = static_cast<uint8_t>(t->Number);
  b[3] = static_cast<uint8_t>(invisible ? st.OpenSessionNumber() : t->Session);
  b[32] = static_cast<uint8_t>(t->Number >> 8);
  b[33] = static_cast<uint8_t>(b[3] >> 8);
  uint8_t mode = Control(*t);
  // For the CD invisible track, mode is the page 05h track mode; for the DVD-minus incremental one
  // it is 5.
  if (invisible && st.Family() == TMediumFamily::CD) mode = WriteParams_.TrackMode & 0x0F;
  if (invisible && incremental) mode = 0x05;
  // Byte 5 is the damage bit 0x20 plus the mode nibble.
  b[5] = static_cast<uint8_t>((t->Damaged ? 0x20 : 0) | mode);
  // Pressed discs and formatted random media are never reported blank, even with nothing recorded.
  const bool blank = t->Recorded == 0 && !st.IsRom() && !(st.IsRandom() && st.Formatted);
  // Incremental recording; fixed packets when the track was written so, or for
  // the invisible track when page 05h asks for them.
  const bool packet = (invisible && incremental) || t->PacketSize != 0;
  const bool fixed = t->PacketSize != 0 || (invisible && incremental && WriteParams_.FixedPacket);
  // Byte 6 holds the reserved, blank, packet and fixed-packet bits and the data mode. The mode is
  // 0Fh for a blank track and 0 for audio.
  b[6] = static_cast<uint8_t>((t->Reserved ? 0x80 : 0) | (blank ? 0x40 : 0) | (packet ? 0x20 : 0) |
                              (fixed ? 0x10 : 0) |
                              (blank      ? 0x0F
                               : t->Audio ? 0x00
                                          : t->DataMode & 0x0F));
  // A track is open while it is the invisible track, or a reserved track still short of its size,
  // and only on a disc that is not finalized.
  const bool open = (invisible || (t->Reserved && t->Recorded < t->Size)) && !st.Finalized;
  // NWA is valid only for an open, undamaged, not-full track on non-random media.
  const bool nwaValid = open && !t->Damaged && t->Recorded < t->Size && !st.IsRandom();
  // LRA is reported only on sequential non-CD media whose track holds data.
  const bool lraValid = st.IsSequential() && st.Family() != TMediumFamily::CD && t->Recorded > 0;
  b[7] = static_cast<uint8_t>((lraValid ? 0x02 : 0) | (nwaValid ? 0x01 : 0));
  Put32(b, 8, static_cast<uint32_t>(t->Start));
  Put32(b, 12, nwaValid ? static_cast<uint32_t>(t->Nwa()) : 0);
  // Free blocks are Size minus Recorded, clamped so they cannot wrap. For example, 10000 - 2500 =
  // 7500; a closed track reports 0.
  Put32(b, 16, open ? t->Size - std::min(t->Recorded, t->Size) : 0);
  uint32_t packetSize = 0;
  // A fixed packet size comes from the track, else from page 05h, else defaults to 16 blocks.
  if (fixed)
    packetSize = t->PacketSize ? t->PacketSize : (WriteParams_.PacketSize ? WriteParams_.PacketSize : 16);
  else if (st.Profile == profile::kDvdPlusR || st.Profile == profile::kDvdPlusRDl)
    packetSize = 16;
  else if (st.Family() == TMediumFamily::BD)
    packetSize = 32;
  Put32(b, 20, packetSize);
  Put32(b, 24, t->Size);
  // LRA is NWA - 1; for example, NWA 1000 gives LRA 999.
  Put32(b, 28, lraValid ? static_cast<uint32_t>(t->Nwa() - 1) : 0);
  return Reply(c, b, Be16(c.Cdb + 7));
}

// Serves formats 0 (TOC), 1 (session info), 2 (full TOC), 4 (ATIP) and 5 (CD-Text). Formats 2, 4
// and 5 need a CD, and 4 also a recordable one.
TCommandResult TVirtualRecorder::CmdReadToc(TCommand& c) {
  const auto& st = Disc_->State;
  const bool msf = c.At(1) & 0x02;
  uint8_t format = c.At(2) & 0x0F;
  // Byte 9 bits 6-7 are used only when byte 2 asks for format 0.
  if (format == 0 && (c.At(9) >> 6)) format = c.At(9) >> 6;  // the older place of the format field
  const uint8_t number = c.At(6);
  const bool cd = st.Family() == TMediumFamily::CD;
  const uint32_t alloc = Be16(c.Cdb + 7);

  // ATIP returns a fixed 28-byte reply whose header gives a length of 26.
  if (format == 4) {
    if (!cd || st.IsRom()) return Check(sense::kInvalidCdbField);
    std::vector<uint8_t> b(28);
    Put16(b, 0, 26);
    b[4] = 0x55;  // indicative writing power, reference speed
    b[5] = 0x40;  // unrestricted use
    // Bit 7 is always set; 0x40 marks CD-RW and 0x08 high-speed CD-RW.
    b[6] = static_cast<uint8_t>(0x80 | (st.Profile == profile::kCdRw ? 0x40 : 0) |
                                (st.Template.HighSpeedCdRw ? 0x08 : 0));
    // The lead-in start goes at bytes 8-10 and the last possible lead-out start at bytes 12-14.
    const TMsf in = LbaToMsf(kAtipLeadIn), out = LbaToMsf(static_cast<int32_t>(st.Capacity));
    b[8] = in.M;
    b[9] = in.S;
    b[10] = in.F;
    b[12] = out.M;
    b[13] = out.S;
    b[14] = out.F;
    return Reply(c, b, alloc);
  }
  if (format == 5) {
    // CD-Text of the lead-in, as the host wrote it; a disc without text
    // answers with the header alone.
    if (!cd) return Check(sense::kInvalidCdbField);
    std::vector<uint8_t> b(4 + st.CdText.size());
    std::copy(st.CdText.begin(), st.CdText.end(), b.begin() + 4);
    // The data length excludes its own two bytes, so an empty CdText gives length 2.
    Put16(b, 0, static_cast<uint32_t>(b.size() - 2));
    return Reply(c, b, alloc);
  }
  if (format == 2 && !cd) return Check(sense::kInvalidCdbField);
  // Format 3 and anything above 5 are invalid.
  if (format != 0 && format != 1 && format != 2) return Check(sense::kInvalidCdbField);

  // Tracks of complete sessions; random-access media show one track over the formatted area.
  std::vector<TTrack> tracks;
  std::vector<TSession> sessions;
  if (st.IsRandom()) {
    // Unformatted random media have no TOC.
    if (!st.Formatted) return Check(sense::kInvalidCdbField);
    TTrack t;
    // The area is shown as one fully recorded track of FormattedCapacity blocks in one complete
    // session.
    t.Size = t.Recorded = st.FormattedCapacity;
    tracks.push_back(t);
    sessions.push_back(
        TSession{1, TSessionState::Complete, 1, 1, static_cast<int32_t>(st.FormattedCapacity)});
  } else {
    for (const auto& s : st.Sessions) {
      // Open and empty sessions are skipped, so a disc with only an open session has no tracks and
      // fails below.
      if (s.State != TSessionState::Complete) continue;
      sessions.push_back(s);
      for (const auto& t : st.Tracks)
        if (t.Session == s.Number) tracks.push_back(t);
    }
  }
  if (tracks.empty()) return Check(sense::kInvalidCdbField);
  // The lead-out reported is that of the last complete session.
  const int32_t leadOut = sessions.back().LeadOutStart;

  std::vector<uint8_t> b(4);
  // Writes MSF or LBA address fields according to the MSF bit in CDB byte 1.
  auto addr = [&](size_t at, int32_t lba) {
    if (msf)
      PutMsf(b, at, lba);
    else
      Put32(b, at, static_cast<uint32_t>(lba));
  };
  if (format == 0) {
    b[2] = static_cast<uint8_t>(tracks.front().Number);
    b[3] = static_cast<uint8_t>(tracks.back().Number);
    // A starting track beyond the last is invalid, except AAh, which yields only the lead-out
    // descriptor.
    if (number > tracks.back().Number && number != 0xAA) return Check(sense::kInvalidCdbField);
    for (const auto& t : tracks) {
      // Descriptors begin at the requested track; 0 lists every track.
      if (t.Number < number) continue;
      const size_t at = b.size();
      b.resize(at + 8);
      b[at + 1] = static_cast<uint8_t>(0x10 | Control(t));
      b[at + 2] = static_cast<uint8_t>(t.Number);
      addr(at + 4, t.Start);
    }
    const size_t at = b.size();
    b.resize(at + 8);
    // The lead-out descriptor takes the control nibble of the last track.
    b[at + 1] = static_cast<uint8_t>(0x10 | Control(tracks.back()));
    b[at + 2] = 0xAA;
    addr(at + 4, leadOut);
  } else if (format == 1) {
    // Format 1 reports first session 1, the last complete session, and one descriptor for that
    // session's first track.
    b[2] = 1;
    b[3] = static_cast<uint8_t>(sessions.back().Number);
    const TTrack* first = nullptr;
    for (const auto& t : tracks)
      if (t.Session == sessions.back().Number && !first) first = &t;
    b.resize(12);
    b[5] = static_cast<uint8_t>(0x10 | Control(*first));
    b[6] = static_cast<uint8_t>(first->Number);
    addr(8, first->Start);
  } else {
    b[2] = static_cast<uint8_t>(sessions.front().Number);
    b[3] = static_cast<uint8_t>(sessions.back().Number);
    // Appends an 11-byte descriptor: session, ADR/control and POINT, then MIN/SEC/FRAME at 4-6
    // (zero unless hasMin), then PMIN/PSEC/PFRAME at 8-10.
    auto entry = [&](uint8_t session, uint8_t adrCtl, uint8_t point, int32_t minLba, bool hasMin,
                     uint8_t pmin, uint8_t psec, uint8_t pframe) {
      const size_t at = b.size();
      b.resize(at + 11);
      b[at] = session;
      b[at + 1] = adrCtl;
      b[at + 3] = point;
      if (hasMin) {
        const TMsf m = LbaToMsf(minLba);
        b[at + 4] = m.M;
        b[at + 5] = m.S;
        b[at + 6] = m.F;
      }
      b[at + 8] = pmin;
      b[at + 9] = psec;
      b[at + 10] = pframe;
    };
    for (size_t si = 0; si < sessions.size(); ++si) {
      const auto& s = sessions[si];
      const uint8_t sn = static_cast<uint8_t>(s.Number);
      const TTrack* ft = st.TrackByNumber(s.FirstTrack);
      const TTrack* lt = st.TrackByNumber(s.LastTrack);
      const uint8_t ctl = static_cast<uint8_t>(0x10 | Control(*ft));
      // A0, A1 and A2 give the session's first track, last track and lead-out start.
      entry(sn, ctl, 0xA0, 0, false, static_cast<uint8_t>(s.FirstTrack), 0x00, 0);
      entry(sn, static_cast<uint8_t>(0x10 | Control(*lt)), 0xA1, 0, false, static_cast<uint8_t>(s.LastTrack),
            0, 0);
      const TMsf lo = LbaToMsf(s.LeadOutStart);
      entry(sn, static_cast<uint8_t>(0x10 | Control(*lt)), 0xA2, 0, false, lo.M, lo.S, lo.F);
      for (const auto& t : tracks) {
        if (t.Session != s.Number) continue;
        const TMsf m = LbaToMsf(t.Start);
        entry(sn, static_cast<uint8_t>(0x10 | Control(t)), static_cast<uint8_t>(t.Number), 0, false, m.M, m.S,
              m.F);
      }
      const bool last = si + 1 == sessions.size();
      // B0 is left out only for the last session of a finalized disc.
      if (!(last && st.Finalized)) {
        // B0: where the next program area starts, and the last possible lead-out.
        int32_t next = last ? st.Invisible.Start : st.TrackByNumber(sessions[si + 1].FirstTrack)->Start;
        const TMsf max = LbaToMsf(static_cast<int32_t>(st.Capacity));
        // The MIN fields get LbaToMsf(next - 150). For example, a next start of 20000 passes
        // 19850.
        entry(sn, 0x50, 0xB0, next - 150, true, max.M, max.S, max.F);
      }
      // The C0 entry appears only in session 1, and only on recordable discs; its P fields hold
      // the ATIP lead-in start.
      if (s.Number == 1 && !st.IsRom()) {
        const TMsf in = LbaToMsf(kAtipLeadIn);
        entry(sn, 0x50, 0xC0, 0, false, in.M, in.S, in.F);
        // b.size() - 7 is byte 4, the MIN field, of the descriptor just appended.
        b[b.size() - 7] = 0x55;  // writing power in MIN
      }
    }
  }
  // The length excludes the two length bytes themselves.
  Put16(b, 0, static_cast<uint32_t>(b.size() - 2));
  return Reply(c, b, alloc);
}

// Works on CD only. Without the SubQ bit the 4-byte header alone is returned; with it, formats 1-3
// follow.
TCommandResult TVirtualRecorder::CmdReadSubChannel(TCommand& c) {
  const auto& st = Disc_->State;
  const bool msf = c.At(1) & 0x02;
  const bool subQ = c.At(2) & 0x40;
  const uint8_t format = c.At(3);
  const uint8_t number = c.At(6);
  const uint32_t alloc = Be16(c.Cdb + 7);
  if (st.Family() != TMediumFamily::CD) return Check(sense::kInvalidCdbField);
  std::vector<uint8_t> b(4);
  b[1] = 0x15;  // no audio play operation to report
  if (!subQ) return Reply(c, b, alloc);
  const TTrack* first = nullptr;
  // Picks the lowest-numbered track, whatever order Tracks is in.
  for (const auto& t : st.Tracks)
    if (!first || t.Number < first->Number) first = &t;
  switch (format) {
    case 1: {  // current position: the drive rests at the start of the first track
      b.resize(16);
      b[4] = 1;
      // A disc without tracks leaves the position fields zero.
      if (first) {
        b[5] = static_cast<uint8_t>(0x10 | Control(*first));
        b[6] = static_cast<uint8_t>(first->Number);
        b[7] = 1;
        if (msf) {
          PutMsf(b, 8, first->Start);
          PutMsf(b, 12, -150);  // relative 00:00:00
        } else {
          // In LBA mode the relative address stays zero.
          Put32(b, 8, static_cast<uint32_t>(first->Start));
        }
      }
      break;
    }
    case 2:  // media catalogue number
      b.resize(24);
      b[4] = 2;
      // The valid bit and the digits are set only when exactly 13 characters are stored; otherwise
      // the descriptor stays zero.
      if (st.Mcn.size() == 13) {
        b[8] = 0x80;
        std::memcpy(&b[9], st.Mcn.data(), 13);
      }
      break;
    case 3: {  // ISRC of a track
      const TTrack* t = st.TrackByNumber(number);
      // Track 0 or an unknown number is an invalid field.
      if (!t || t->Number == 0) return Check(sense::kInvalidCdbField);
      b.resize(24);
      b[4] = 3;
      b[5] = static_cast<uint8_t>(0x10 | Control(*t));
      b[6] = static_cast<uint8_t>(t->Number);
      // The ISRC is filled only when exactly 12 characters are stored.
      if (t->Isrc.size() == 12) {
        b[8] = 0x80;
        std::memcpy(&b[9], t->Isrc.data(), 12);
      }
      break;
    }
    default:
      return Check(sense::kInvalidCdbField);
  }
  // The sub-channel data length counts the bytes after the 4-byte header.
  Put16(b, 2, static_cast<uint32_t>(b.size() - 4));
  return Reply(c, b, alloc);
}

// Reports the last readable LBA and a 2048-byte block length. Reply gets a fixed allocation of 8
// because this CDB has no allocation length.
TCommandResult TVirtualRecorder::CmdReadCapacity(TCommand& c) {
  const auto& st = Disc_->State;
  const uint32_t end = st.ReadableEnd();
  if (end == 0 && Options_.BlankReadCapacityFails) return Check(sense::kInvalidCdbField);
  std::vector<uint8_t> b(8);
  // For example, ReadableEnd 1000 gives 999; an empty area reports 0 unless the options turn it
  // into an error.
  Put32(b, 0, end ? end - 1 : 0);
  Put32(b, 4, 2048);
  return Reply(c, b, 8);
}

// Lists the profile's formats as (type << 2 | subtype, blocks) pairs, empty without a disc or for
// other profiles. Sequential DVD-RW changes its set once not blank, and BD-R offers its formats
// only while blank and unformatted.
std::vector<std::pair<uint8_t, uint32_t>> TVirtualRecorder::FormatDescriptors() {
  std::vector<std::pair<uint8_t, uint32_t>> v;
  if (!Disc_) return v;
  const auto& st = Disc_->State;
  const uint32_t cap = st.Capacity;
  switch (st.Profile) {
    case profile::kDvdPlusRw:
      v.push_back({0x26 << 2, cap});
      break;
    case profile::kDvdRwSequential:
      if (st.Status() == TDiscStatus::Blank) {
        v.push_back({0x00 << 2, cap});
        v.push_back({0x10 << 2, cap});
        v.push_back({0x15 << 2, cap});
      } else {
        v.push_back({0x10 << 2, cap});
        v.push_back({0x11 << 2, cap});
        v.push_back({0x15 << 2, cap});
      }
      break;
    case profile::kDvdRwRestricted:
      v.push_back({0x00 << 2, cap});
      v.push_back({0x10 << 2, cap});
      // This entry is offered only while part of the capacity is unformatted, sized to that
      // remainder.
      if (st.FormattedCapacity < cap) v.push_back({0x13 << 2, cap - st.FormattedCapacity});
      v.push_back({0x15 << 2, cap});
      break;
    case profile::kDvdRam:
      v.push_back({0x00 << 2, cap});
      v.push_back({0x01 << 2, cap});
      break;
    case profile::kBdRe:
      v.push_back({0x00 << 2, 11826176});
      v.push_back({0x30 << 2, 11826176});  // default spare
      v.push_back({0x30 << 2, 11564032});  // maximum spare
      v.push_back({0x30 << 2, 12088320});  // minimum spare
      v.push_back({0x31 << 2, cap});
      break;
    case profile::kBdRSrm:
      if (st.Status() == TDiscStatus::Blank && !st.Formatted) {
        v.push_back({0x00 << 2, 11826176});
        v.push_back({0x32 << 2, 11826176});
        v.push_back({0x32 << 2, 11564032});
        v.push_back({0x32 << 2, 12088320});
      }
      break;
    default:
      break;
  }
  return v;
}

// Returns a header, the current/maximum descriptor, then one descriptor per FormatDescriptors
// entry. It answers even with no disc.
TCommandResult TVirtualRecorder::CmdReadFormatCapacities(TCommand& c) {
  std::vector<uint8_t> b(12);
  Put32(b, 8, 2048);
  if (!Disc_) {
    Put32(b, 4, 0xFFFFFFFF);
    b[8] = 0x03;  // no medium: the current descriptor says so rather than an error
  } else {
    const auto& st = Disc_->State;
    uint32_t blocks = st.Capacity;
    // Byte 8 is 01h while blank or unformatted and 02h otherwise. Restricted-overwrite DVD-RW in
    // its intermediate state reports 03h, the code also used with no disc.
    uint8_t kind = 0x02;
    if (st.IsRandom()) {
      if (st.Formatted) blocks = st.FormattedCapacity;
      kind = st.Formatted ? 0x02 : 0x01;
      if (st.Profile == profile::kDvdRwRestricted && st.IntermediateState) kind = 0x03;
    } else if (st.IsSequential()) {
      kind = st.Status() == TDiscStatus::Blank && !st.Formatted ? 0x01 : 0x02;
    }
    Put32(b, 4, blocks);
    b[8] = kind;
    for (auto [type, n] : FormatDescriptors()) {
      const size_t at = b.size();
      b.resize(at + 8);
      Put32(b, at, n);
      // Byte 4 takes type and subtype packed exactly as FormatDescriptors built them.
      b[at + 4] = type;
      // DVD-RW incremental formats carry the packet size in the parameter.
      Put24(b, at + 5, (type >> 2) == 0x10 || (type >> 2) == 0x11 ? 16 : 0);
    }
  }
  // The list length is the number of bytes after the 4-byte header: 8 plus 8 per format.
  b[3] = static_cast<uint8_t>(b.size() - 4);
  return Reply(c, b, Be16(c.Cdb + 7));
}

// Checks the whole range from c.Lba and c.Blocks before moving any data, then reads whole
// 2048-byte blocks.
TCommandResult TVirtualRecorder::CmdRead(TCommand& c) {
  const auto& st = Disc_->State;
  const int64_t lba = c.Lba;
  const uint32_t n = c.Blocks;
  TCommandResult r;
  // Zero blocks returns GOOD with nothing moved, even for a negative LBA.
  if (n == 0) return r;
  if (lba < 0) return Check(sense::kLbaOutOfRange);
  if (st.IsRom() || st.IsRandom()) {
    const uint32_t end = st.IsRom() ? st.Capacity : (st.Formatted ? st.FormattedCapacity : 0);
    // Pressed discs read up to capacity, random media only within the formatted area, so an
    // unformatted one fails every read.
    if (lba + n > end) return Check(sense::kLbaOutOfRange);
    for (const auto& t : st.Tracks)  // an audio CD's sectors are read with READ CD only
      if (t.Audio && lba < t.End() && lba + n > t.Start) return Check(sense::kIllegalModeForTrack);
  } else {
    // On sequential media every block must lie in a recorded data track and outside its run-out.
    for (uint32_t i = 0; i < n; ++i) {
      const TTrack* t = st.TrackAt(static_cast<int32_t>(lba + i));
      if (!t) return Check(sense::kLbaOutOfRange);
      if (t->Audio) return Check(sense::kIllegalModeForTrack);
      const int64_t off = lba + i - t->Start;
      if (off >= t->Recorded) return Check(sense::kLbaOutOfRange);
      // The last RunOut recorded blocks of a track answer as illegal mode rather than out of
      // range.
      if (off >= static_cast<int64_t>(t->Recorded) - t->RunOut) return Check(sense::kIllegalModeForTrack);
    }
  }
  // Only whole blocks that fit are read. For example, a 5000-byte buffer for 3 blocks reads 2 and
  // reports 4096.
  const uint32_t fit = std::min<uint32_t>(n, c.Length / 2048);
  if (c.Direction == TDataDirection::In && fit && !Disc_->ReadBlocks(lba, c.Data, fit))
    return Check(MakeSense(0x03, 0x11, 0x00));  // unrecovered read error
  // Without an inbound direction nothing is copied and zero bytes are reported.
  r.Transferred = c.Direction == TDataDirection::In ? fit * 2048 : 0;
  return r;
}

}  // namespace norvane::virt
