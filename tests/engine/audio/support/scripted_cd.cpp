/*
 * Plays a CD recorder for tests: a TScriptedDrive whose handler sends each command to Answer,
 * which replies from a few public fields and records what the write commands carry. MakeBurner
 * builds a TCueBurner whose ASPI loader hands out that same shared drive, so everything the burner
 * sends lands here. Answer keeps written sectors, the cue sheet, mode page 05, track starts and
 * the next writable address under mutex_. The const getters copy those under the same lock, so a
 * test never reads them halfway through an update.
 */
#include "tests/engine/audio/support/scripted_cd.h"

#include <cstring>

namespace norvane::audio::testing {

namespace {
// Big-endian stores into bytes that already exist, so the caller sizes the vector first, as each
// reply in Answer does.
void PutBe16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}
void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}
}  // namespace

// The handler holds a raw this, so this object must outlive every burner or drive reference made
// from it. page05_ starts as page 05 with page length 0x32, which is the 0x34 bytes minus the
// two-byte page header.
TScriptedCd::TScriptedCd() : drive_(std::make_shared<TScriptedDrive>()) {
  Inquiry = MakeInquiryData(5, "NORVANE", "SCRIPTED CD-RW", "1.00");
  page05_.assign(0x34, 0);
  page05_[0] = 0x05;
  page05_[1] = 0x32;
  drive_->Handler = [this](const TScriptedCommand& c) { return Answer(c); };
}

std::unique_ptr<TCueBurner> TScriptedCd::MakeBurner(std::function<void(std::chrono::milliseconds)> sleep) {
  auto drive = drive_;
  TAudioDriveEnvironment env;
  // Each load returns a new library with the same shared drive at address {0, 1, 0}, so whatever
  // the burner opens reaches Answer.
  env.AspiLoader = [drive](const std::string&, std::string&) -> std::unique_ptr<TAspiLibrary> {
    auto aspi = std::make_unique<TScriptedAspi>();
    aspi->Drives[{0, 1, 0}] = drive;
    return aspi;
  };
  // Without a sleep, waits become no-ops so tests do not stall.
  env.Sleep = sleep ? std::move(sleep) : [](std::chrono::milliseconds) {};
  auto burner = std::make_unique<TCueBurner>(std::move(env));
  // If discovery or selection fails at any step, the result is nullptr rather than a half-set-up
  // burner.
  if (!burner->InitializeDevices(false, "scripted") || burner->Devices().empty() ||
      !burner->SelectDevice(burner->Devices().front()))
    return nullptr;
  // Drops the commands recorded during discovery and selection, so Opcodes and Count reflect only
  // what the test itself triggers.
  drive_->ClearCommands();
  return burner;
}

std::vector<uint8_t> TScriptedCd::CueSheet() const {
  std::lock_guard lock(mutex_);
  return cueSheet_;
}
std::vector<uint8_t> TScriptedCd::WriteParameters() const {
  std::lock_guard lock(mutex_);
  return page05_;
}
std::vector<int32_t> TScriptedCd::TrackStarts() const {
  std::lock_guard lock(mutex_);
  return trackStarts_;
}

std::vector<uint8_t> TScriptedCd::WrittenFrom(int32_t first) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  // Stops at the first address never written. With sectors 10, 11 and 13 written, WrittenFrom(10)
  // returns two sectors, and an unwritten first gives an empty vector.
  for (int32_t lba = first;; ++lba) {
    const auto it = sectors_.find(lba);
    if (it == sectors_.end()) break;
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::vector<uint8_t> TScriptedCd::Opcodes() const {
  std::vector<uint8_t> out;
  for (const TScriptedCommand& c : drive_->Commands()) out.push_back(c.Opcode());
  return out;
}

int TScriptedCd::Count(uint8_t opcode) const {
  int n = 0;
  for (uint8_t op : Opcodes()) n += op == opcode;
  return n;
}

// Fault runs before the lock is taken, and its reply wins; nullopt falls through to the answers
// below. Any opcode not listed gets Good with no data.
TScriptedReply TScriptedCd::Answer(const TScriptedCommand& c) {
  if (Fault) {
    if (auto reply = Fault(c)) return *reply;
  }
  std::lock_guard lock(mutex_);
  switch (c.Opcode()) {
    case 0x12: return TScriptedReply::Good(Inquiry);
    case 0x03: {
      // Fixed-format sense with additional length 10 and no sense key, so nothing is pending.
      std::vector<uint8_t> sense(18, 0);
      sense[0] = 0x70;
      sense[7] = 10;
      return TScriptedReply::Good(sense);
    }
    case 0x46: {
      std::vector<uint8_t> r(8, 0);
      // Header data length 4, with the current profile in bytes 6 and 7.
      PutBe32(r, 0, 4);
      PutBe16(r, 6, Profile);
      return TScriptedReply::Good(r);
    }
    case 0x51: {
      std::vector<uint8_t> r(34, 0);
      PutBe16(r, 0, 32);
      // Erasable adds bit 0x10 beside the disc status, and bytes 3 to 6 describe one track in one
      // session.
      r[2] = static_cast<uint8_t>((Erasable ? 0x10 : 0) | DiscStatus);
      r[3] = r[4] = r[5] = r[6] = 1;
      return TScriptedReply::Good(r);
    }
    case 0x52: {
      std::vector<uint8_t> r(40, 0);
      PutBe16(r, 0, 38);
      // The track number is one past the tracks already started, and both the start and the next
      // writable address report nwa_.
      r[2] = static_cast<uint8_t>(trackStarts_.size() + 1);
      r[7] = 0x01;  // NWA valid
      PutBe32(r, 8, static_cast<uint32_t>(nwa_));
      PutBe32(r, 12, static_cast<uint32_t>(nwa_));
      return TScriptedReply::Good(r);
    }
    case 0x5A: {
      // Only pages 2A and 05 exist; any other page gets ILLEGAL REQUEST. The mode data length
      // leaves out its own two bytes, so page 2A gives 8 + 30 - 2 = 36.
      const uint8_t page = c.Cdb[2] & 0x3F;
      std::vector<uint8_t> r(8, 0);
      if (page == 0x2A) {
        std::vector<uint8_t> p(30, 0);
        p[0] = 0x2A;
        p[1] = 28;
        p[3] = 0x04 | 0x01;  // test write, CD-R
        p[4] = BufSupported ? 0x80 : 0;
        PutBe16(p, 8, 7056);
        PutBe16(p, 18, 7056);
        PutBe16(p, 20, 4234);
        r.insert(r.end(), p.begin(), p.end());
      } else if (page == 0x05) {
        r.insert(r.end(), page05_.begin(), page05_.end());
      } else {
        return TScriptedReply::Check(0x05, 0x24, 0x00);
      }
      PutBe16(r, 0, static_cast<uint16_t>(r.size() - 2));
      return TScriptedReply::Good(r);
    }
    case 0x55:
      // Everything after the 8-byte header becomes the new page 05, whatever page it names.
      // Shorter parameter lists are ignored but still answered Good.
      if (c.DataOut.size() >= 8 + 2) page05_.assign(c.DataOut.begin() + 8, c.DataOut.end());
      return TScriptedReply::Good();
    case 0x5D:
      cueSheet_ = c.DataOut;
      return TScriptedReply::Good();
    case 0x2A: {
      const int32_t lba = static_cast<int32_t>(uint32_t{c.Cdb[2]} << 24 | uint32_t{c.Cdb[3]} << 16 |
                                               uint32_t{c.Cdb[4]} << 8 | c.Cdb[5]);
      const uint32_t count = uint32_t{c.Cdb[7]} << 8 | c.Cdb[8];
      // The sector size comes from the payload: 4704 bytes over a count of 2 gives 2352-byte
      // sectors. A zero count or an uneven split is refused.
      if (count == 0 || c.DataOut.size() % count != 0) return TScriptedReply::Check(0x05, 0x24, 0x00);
      const size_t size = c.DataOut.size() / count;
      // Only the first WRITE since the start or since the last SYNCHRONIZE CACHE records a track
      // start.
      if (!trackOpen_) {
        trackStarts_.push_back(lba);
        trackOpen_ = true;
      }
      // Writing an address again replaces its bytes.
      for (uint32_t i = 0; i < count; ++i)
        sectors_[lba + static_cast<int32_t>(i)].assign(c.DataOut.begin() + i * size, c.DataOut.begin() + (i + 1) * size);
      nwa_ = lba + static_cast<int32_t>(count);
      return TScriptedReply::Good();
    }
    case 0x35:
      // A track-at-once track ends here; the next one starts after the
      // drive's own 150-sector pause.
      if (trackOpen_ && (page05_[2] & 0x0F) == 1) nwa_ += 150 + 2;
      trackOpen_ = false;
      return TScriptedReply::Good();
    case 0x5C: {
      std::vector<uint8_t> r(12, 0);
      // Reports a 2 MiB buffer with 1 MiB of it free.
      PutBe32(r, 4, 2 * 1024 * 1024);
      PutBe32(r, 8, 1024 * 1024);
      return TScriptedReply::Good(r);
    }
    default: return TScriptedReply::Good();
  }
}

}  // namespace norvane::audio::testing
