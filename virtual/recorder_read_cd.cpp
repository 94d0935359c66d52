// READ CD: whole sectors with the fields the host selects, the C2 error
// pointers and the sub-channel (raw P-W, formatted Q, or R-W).
#include <algorithm>
#include <cstring>

#include "virtual/recorder.h"
#include "virtual/recorder_command.h"
#include "virtual/subchannel.h"

namespace norvane::virt {

namespace {

// Answers READ CD on CD media by building each sector's reply into one vector, then copying to the
// host as much as its allocation length holds. For each LBA it finds the track, or the held pause
// before the first track, and checks the expected sector type. It then appends the main data that
// CDB byte 9 selects, the C2 pointers, and the sub-channel that byte 10 selects. Any failing
// sector ends the command with a check condition and no data.
constexpr size_t kC2Bytes = 294;

// Packs 0 to 99 as two decimal digits, e.g. 37 becomes 0x37.
uint8_t Bcd(uint8_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// Raw P-W: 96 bytes, bit 7 of each the P channel, bit 6 the Q channel, MSB first.
void PutRawPw(const uint8_t q[12], bool p, std::vector<uint8_t>& out) {
  for (int i = 0; i < 96; ++i) {
    // Q bit i sits in byte i/8 counting from the MSB, so i = 9 takes bit 6 of q[1].
    const bool qbit = (q[i / 8] >> (7 - i % 8)) & 1;
    out.push_back(static_cast<uint8_t>((p ? 0x80 : 0) | (qbit ? 0x40 : 0)));
  }
}

}  // namespace

TCommandResult TVirtualRecorder::CmdReadCd(TCommand& c) {
  const auto& st = Disc_->State;
  if (st.Family() != TMediumFamily::CD) return Check(sense::kCannotReadIncompatible);
  const uint8_t expected = (c.At(1) >> 2) & 0x07;
  const uint8_t flags = c.At(9);
  // Error field 1 asks for C2 pointers and 2 for C2 pointers plus a block error byte; 3 is
  // refused.
  const uint8_t errorField = (flags >> 1) & 0x03;
  const uint8_t subChannel = c.At(10) & 0x07;
  if (errorField == 3 || (subChannel != 0 && subChannel != 1 && subChannel != 2 && subChannel != 4))
    return Check(sense::kInvalidCdbField);
  const int64_t lba = c.Lba;
  const uint32_t n = c.Blocks;
  TCommandResult r;
  if (n == 0) return r;
  if (lba < 0) return Check(sense::kLbaOutOfRange);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(n) * (2352 + 296 + 96));
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t at = static_cast<int32_t>(lba + i);
    const TTrack* t = st.TrackAt(at);
    if (!t && !st.Tracks.empty() && at < st.Tracks.front().Start && at >= st.Tracks.front().BinFirstLba &&
        st.Tracks.front().HasBin)
      t = &st.Tracks.front();  // the pause before the first track, as long as it is held
    if (!t || at - t->Start >= static_cast<int64_t>(t->Recorded)) return Check(sense::kLbaOutOfRange);
    const bool damaged = at >= c.C2First && at <= c.C2Last;
    size_t mainAt = out.size(), mainSize = 0;
    if (t->Audio) {
      // Expected type 0 takes any track, 1 only audio and 2 only data; a mismatch fails the whole
      // command.
      if (expected != 0 && expected != 1) return Check(sense::kIllegalModeForTrack);
      // Any of the sync, header, user data or EDC/ECC bits returns the whole 2352-byte frame from
      // the session's image, indexed from the track's BinFirstLba.
      if (flags & 0xF8) {
        out.resize(mainAt + 2352);
        mainSize = 2352;
        Disc_->ReadRawSectors(t->Session, at - t->BinFirstLba, out.data() + mainAt, 1);
      }
    } else {
      if (expected != 0 && expected != 2) return Check(sense::kIllegalModeForTrack);
      // The run-out blocks that close a track-at-once data track are refused.
      if (at - t->Start >= static_cast<int64_t>(t->Recorded) - t->RunOut)
        return Check(sense::kIllegalModeForTrack);
      uint8_t user[2048];
      Disc_->ReadBlocks(at, user, 1);
      if (flags & 0x80) {
        static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        out.insert(out.end(), kSync, kSync + 12);
      }
      if (flags & 0x20) {
        const TMsf m = LbaToMsf(at);
        out.insert(out.end(), {Bcd(m.M), Bcd(m.S), Bcd(m.F), 0x01});
      }
      if (flags & 0x10) out.insert(out.end(), user, user + 2048);
      // 12 sync, 4 header, 2048 user and 288 zeroed EDC/ECC bytes make 2352 when all are asked
      // for.
      if (flags & 0x08) out.insert(out.end(), 288, 0);
      mainSize = out.size() - mainAt;
    }
    if (errorField) {
      // One C2 bit per byte of the 2352 read from the disc, the first byte's in the MSB.
      uint8_t c2[kC2Bytes] = {};
      if (damaged) {
        // Every seventh byte is marked: 0, 7, 14 up to 2345. Only those inside the returned main
        // data are altered, counted from its start.
        for (size_t b = 0; b < 2352; b += 7) {
          c2[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
          if (b < mainSize) out[mainAt + b] ^= 0x5A;
        }
      }
      out.insert(out.end(), c2, c2 + kC2Bytes);
      // The block error byte ORs all C2 bytes and a pad byte follows, giving 296 bytes.
      if (errorField == 2) {
        uint8_t any = 0;
        for (uint8_t v : c2) any |= v;
        out.push_back(any);
        out.push_back(0);
      }
    } else if (damaged) {
      for (size_t b = 0; b < mainSize; b += 7) out[mainAt + b] ^= 0x5A;
    }
    if (subChannel) {
      uint8_t q[12];
      QSubChannel(st, at, q);
      if (subChannel == 1) {
        PutRawPw(q, InPause(st, at), out);
      } else if (subChannel == 2) {
        out.insert(out.end(), q, q + 12);
        // Formatted Q is 16 bytes: the 12 Q bytes, then three zeros and a byte with bit 7 set
        // inside a pause.
        out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(InPause(st, at) ? 0x80 : 0)});
      } else {
        out.insert(out.end(), 96, 0);  // R-W: no CD-Text or graphics in the program area
      }
    }
  }
  const uint32_t fit = std::min<uint32_t>(static_cast<uint32_t>(out.size()), c.Length);
  if (c.Direction == TDataDirection::In && fit) std::memcpy(c.Data, out.data(), fit);
  r.Transferred = c.Direction == TDataDirection::In ? fit : 0;
  return r;
}

}  // namespace norvane::virt
