/*
 * Parses the System Use area of ISO 9660 directory records, the two-letter tagged entries of SUSP
 * and Rock Ridge, into a TSystemUse. ParseSystemUse feeds the record's own area, then each
 * continuation area a CE entry names (read through Read), to one TParser. The parser fills the
 * output as it goes but holds name and symbolic-link pieces, which may span several entries, until
 * Finish settles them. SystemUseArea and RockRidgeOffset locate the area and the skip an SP entry
 * declares; the two time decoders turn ISO short and long dates into UTC seconds.
 */
#include "engine/data/susp_reader.h"

#include <ctime>
#include <set>
#include <utility>
#include <vector>

namespace norvane::data {

namespace {

constexpr size_t kBlockSize = 2048;

// Reads the little-endian half of a both-endian field; e.g. bytes 00 08 00 00 give 2048.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool Is(const uint8_t* e, char a, char b) {
  return e[0] == static_cast<uint8_t>(a) && e[1] == static_cast<uint8_t>(b);
}

// The entries of one record, gathered over its area and continuation areas.
class TParser {
 public:
  // Out is written directly as entries are met, so it must outlive the parser.
  explicit TParser(TSystemUse& out) : out_(out) {}

  // Where a CE entry says the next area lies: block number, byte offset within that block, and
  // length.
  struct TContinuation {
    bool Present = false;
    uint32_t Block = 0, Offset = 0, Length = 0;
  };

  // Reads the entries of one area; the continuation it names, if any, is
  // returned (the last CE of an area is the one that counts).
  TContinuation Area(const uint8_t* area, size_t size) {
    TContinuation next;
    size_t pos = 0;
    // Four bytes (signature, length, version) are needed before an entry can be framed.
    while (pos + 4 <= size) {
      const uint8_t* e = area + pos;
      const size_t len = e[2];
      if (e[0] == 0) break;  // padding to the end of the area
      // The length byte counts the whole entry; below 4 or past the area's end, the rest cannot be
      // framed. E.g. with size 40 and pos 36, a length of 8 overruns.
      if (len < 4 || len > size - pos) {
        out_.Malformed = true;
        break;
      }
      // ST ends this area's entries; a CE met before it is still returned.
      if (Is(e, 'S', 'T')) break;
      Entry(e, len, next);
      pos += len;
    }
    return next;
  }

  // Called once after every area: a name counts only when its last NM piece closed it and nothing
  // voided it; otherwise partial text is dropped.
  void Finish() {
    if (nameState_ == TState::sDone && !nameVoid_) {
      out_.HasName = !out_.Name.empty();
    } else {
      out_.Name.clear();
    }
    // A rooted link with parts usr and lib joins to "/usr/lib"; an unrooted one with no parts
    // yields nothing.
    if (linkState_ == TState::sDone && !linkBad_ && (rooted_ || !parts_.empty())) {
      std::string target = rooted_ ? "/" : "";
      for (size_t i = 0; i < parts_.size(); ++i) {
        if (i > 0) target += '/';
        target += parts_[i];
      }
      if (target.size() <= kMaxLinkTarget) {
        out_.HasLink = true;
        out_.LinkTarget = std::move(target);
      }
    }
    // Any SL seen that did not produce a link is flagged, telling a broken link apart from a
    // record with no SL.
    out_.LinkUnreadable = linkState_ != TState::sNone && !out_.HasLink;
  }

 private:
  enum class TState { sNone, sOpen, sDone };

  void Entry(const uint8_t* e, size_t len, TContinuation& next) {
    if (Is(e, 'S', 'P')) {
      // SP must carry the check bytes BE EF; its seventh byte is how many bytes later records skip
      // at the start of their areas.
      if (len >= 7 && e[4] == 0xBE && e[5] == 0xEF) {
        out_.HasSharing = true;
        out_.SkipLength = e[6];
      }
    } else if (Is(e, 'E', 'R')) {
      out_.HasExtension = true;
    } else if (Is(e, 'C', 'E')) {
      // CE holds three both-endian fields at 4, 12 and 20; a later CE in the same area overwrites
      // an earlier one.
      if (len < 28) return Bad();
      next.Present = true;
      next.Block = Le32(e + 4);
      next.Offset = Le32(e + 12);
      next.Length = Le32(e + 20);
    } else if (Is(e, 'N', 'M')) {
      if (len < 5) return Bad();
      Name(e[4], e + 5, len - 5);
    } else if (Is(e, 'P', 'X')) {
      // RRIP 1.10 ends after the group (36 bytes); 1.12 adds the serial.
      if (len < 36) return Bad();
      // Only the little-endian halves of the both-endian mode, link count, uid and gid are read.
      out_.HasAttributes = true;
      out_.Mode = Le32(e + 4);
      out_.Links = Le32(e + 12);
      out_.Uid = Le32(e + 20);
      out_.Gid = Le32(e + 28);
    } else if (Is(e, 'T', 'F')) {
      if (len < 5) return Bad();
      Times(e[4], e + 5, len - 5);
    } else if (Is(e, 'S', 'L')) {
      if (len < 5) return Bad();
      Link(e[4], e + 5, len - 5);
    } else if (Is(e, 'C', 'L')) {
      if (len < 12) return Bad();
      out_.HasChildLink = true;
      out_.ChildLink = Le32(e + 4);
    } else if (Is(e, 'P', 'L')) {
      if (len < 12) return Bad();
      out_.HasParentLink = true;
      out_.ParentLink = Le32(e + 4);
    } else if (Is(e, 'R', 'E')) {
      out_.Relocated = true;
    } else if (Is(e, 'Z', 'F')) {
      out_.Compressed = true;
    }
    // Anything else (RR, PN, AA, AS, PD, ES, ...) says nothing we keep.
  }

  void Bad() { out_.Malformed = true; }

  void Name(uint8_t flags, const uint8_t* text, size_t size) {
    if (nameState_ == TState::sDone) return;  // a complete name is not added to
    if ((flags & 0x02) != 0) out_.NameCurrent = true;
    if ((flags & 0x04) != 0) out_.NameParent = true;
    // Bits 0x02, 0x04 and 0x20 end the name with no text of its own.
    if ((flags & 0x26) != 0) {
      // "." , ".." or the host's name: no name of this record's own.
      nameState_ = TState::sDone;
      nameVoid_ = true;
      return;
    }
    // Pieces that together exceed kMaxPosixName void the name, yet the continue bit is still
    // followed so later pieces are consumed and Finish drops it.
    if (out_.Name.size() + size > kMaxPosixName) {
      nameVoid_ = true;
    } else {
      out_.Name.append(reinterpret_cast<const char*>(text), size);
    }
    // Bit 0x01 says another NM piece continues this name.
    nameState_ = (flags & 0x01) != 0 ? TState::sOpen : TState::sDone;
  }

  void Times(uint8_t flags, const uint8_t* p, size_t size) {
    // Bit 0x80 selects the 17-byte long form over the 7-byte short form for every field of the
    // entry.
    const size_t field = (flags & 0x80) != 0 ? 17 : 7;
    size_t at = 0;
    // Fields follow in the order of their flag bits: creation, modification,
    // access, attribute change, backup, expiration, effective.
    for (int bit = 0; bit < 7; ++bit) {
      if ((flags & (1u << bit)) == 0) continue;
      // A field that would run past the entry marks it malformed; fields already read are kept.
      if (size - at < field) return Bad();
      platform::TFileStamp stamp;
      bool set = true;
      if (field == 17) {
        set = LongFormTime(p + at, stamp);
      } else {
        set = p[at] != 0 || p[at + 1] != 0;  // an all-zero date is none
        stamp = ShortFormTime(p + at);
      }
      at += field;
      // An unset date still took its space above, so the offsets of later fields stay right.
      if (!set) continue;
      switch (bit) {
        case 0:
          out_.HasCreated = true;
          out_.Created = stamp;
          break;
        case 1:
          out_.HasModified = true;
          out_.Modified = stamp;
          break;
        case 2:
          out_.HasAccessed = true;
          out_.Accessed = stamp;
          break;
        case 3:
          out_.HasChanged = true;
          out_.Changed = stamp;
          break;
        default:
          break;
      }
    }
  }

  void Link(uint8_t flags, const uint8_t* p, size_t size) {
    if (linkState_ == TState::sDone) return;
    // The state follows the latest SL piece: bit 0x01 keeps it open for the next entry.
    linkState_ = (flags & 0x01) != 0 ? TState::sOpen : TState::sDone;
    size_t at = 0;
    while (at < size) {
      // Each component is a flags byte, a length byte, then that many bytes; one that overruns the
      // entry voids the whole link.
      if (size - at < 2 || size - at - 2 < p[at + 1]) {
        linkBad_ = true;
        return Bad();
      }
      const uint8_t cflags = p[at];
      const size_t clen = p[at + 1];
      const std::string text(reinterpret_cast<const char*>(p + at + 2), clen);
      at += 2 + clen;
      if ((cflags & 0x08) != 0) {
        // The root can only begin a path.
        if (rooted_ || !parts_.empty()) linkBad_ = true;
        rooted_ = true;
        joinNext_ = false;
        continue;
      }
      if ((cflags & 0x06) != 0) {
        parts_.push_back((cflags & 0x02) != 0 ? "." : "..");
        joinNext_ = false;
        continue;
      }
      if ((cflags & 0x30) != 0) {
        // The volume's or host's root: no meaning on this system.
        linkBad_ = true;
        continue;
      }
      // A component holding '/' or NUL voids the link, as the joined target would no longer match
      // the components.
      if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos) linkBad_ = true;
      // A component whose previous piece had bit 0x01 is appended to it; e.g. "ab" with 0x01 then
      // "cd" gives the single part "abcd".
      if (joinNext_ && !parts_.empty()) {
        parts_.back() += text;  // a component split over entries
      } else {
        parts_.push_back(text);
      }
      joinNext_ = (cflags & 0x01) != 0;
      if (parts_.back().size() > kMaxLinkTarget) linkBad_ = true;
      // Once the link is bad the rest of this entry is skipped; Finish will report it unreadable.
      if (linkBad_) return;
    }
  }

  TSystemUse& out_;
  TState nameState_ = TState::sNone;
  bool nameVoid_ = false;
  TState linkState_ = TState::sNone;
  bool linkBad_ = false;
  bool rooted_ = false;
  bool joinNext_ = false;
  std::vector<std::string> parts_;
};

}  // namespace

// Seven bytes: years since 1900, month, day, hour, minute, second, then a signed offset; a zero
// month or day becomes January or the first. E.g. 12:00 local with offset 8 gives 10:00 UTC.
platform::TFileStamp ShortFormTime(const uint8_t* d) {
  std::tm tm{};
  tm.tm_year = d[0];
  tm.tm_mon = d[1] > 0 ? d[1] - 1 : 0;
  tm.tm_mday = d[2] > 0 ? d[2] : 1;
  tm.tm_hour = d[3];
  tm.tm_min = d[4];
  tm.tm_sec = d[5];
  // Local time at the field's own offset from UTC, in 15-minute units.
  const int8_t offset = static_cast<int8_t>(d[6]);
  platform::TFileStamp stamp;
  stamp.Seconds = static_cast<int64_t>(::timegm(&tm)) - int64_t{offset} * 15 * 60;
  return stamp;
}

// Sixteen ASCII digits read as eight two-digit values (century, year, month, day, hour, minute,
// second, hundredths) followed by the offset byte; any non-digit fails. Hundredths become
// nanoseconds: 50 gives 500000000.
bool LongFormTime(const uint8_t* d, platform::TFileStamp& out) {
  int v[8];
  for (int i = 0; i < 8; ++i) {
    const uint8_t hi = d[i * 2], lo = d[i * 2 + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return false;
    v[i] = (hi - '0') * 10 + (lo - '0');
  }
  const int year = v[0] * 100 + v[1];
  if (year == 0 || v[2] == 0) return false;  // "not specified"
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = v[2] - 1;
  tm.tm_mday = v[3] > 0 ? v[3] : 1;
  tm.tm_hour = v[4];
  tm.tm_min = v[5];
  tm.tm_sec = v[6];
  const int8_t offset = static_cast<int8_t>(d[16]);
  out.Seconds = static_cast<int64_t>(::timegm(&tm)) - int64_t{offset} * 15 * 60;
  out.Nanoseconds = v[7] * 10000000;
  return true;
}

// Record[0] is the record length and Record[32] the identifier length; the identifier starts at 33
// and ends padded to an even offset, so idLen 1 puts the area at 34 and idLen 2 at 36, before
// Skip.
bool SystemUseArea(const uint8_t* Record, size_t RecordLength, uint32_t Skip, size_t& Offset, size_t& Size) {
  if (RecordLength < 34 || Record[0] != RecordLength) return false;
  const size_t idLen = Record[32];
  size_t start = 33 + idLen + (idLen % 2 == 0 ? 1 : 0);
  start += Skip;
  if (start >= RecordLength) return false;
  Offset = start;
  Size = RecordLength - start;
  return true;
}

int RockRidgeOffset(const uint8_t* Record, size_t RecordLength) {
  size_t offset = 0, size = 0;
  if (!SystemUseArea(Record, RecordLength, 0, offset, size)) return -1;
  // SP is looked for at the area's start and 14 bytes further in; the result is that position plus
  // SP's skip byte, or -1.
  for (const size_t xa : {size_t{0}, size_t{14}}) {
    if (size < xa + 7) break;
    const uint8_t* e = Record + offset + xa;
    if (Is(e, 'S', 'P') && e[2] >= 7 && e[4] == 0xBE && e[5] == 0xEF) return static_cast<int>(xa + e[6]);
  }
  return -1;
}

void ParseSystemUse(const uint8_t* Area, size_t Size, const TBlockRead& Read, uint32_t DiscBlocks,
                    TSystemUse& Out) {
  // Out is reset on every call, so no field of an earlier record survives.
  Out = TSystemUse{};
  TParser parser(Out);
  std::vector<uint8_t> block;
  // Every (block, offset) already followed is kept, so a chain that points back on itself stops.
  std::set<std::pair<uint32_t, uint32_t>> seen;
  const uint8_t* area = Area;
  size_t size = Size, total = Size;
  for (uint32_t follows = 0;; ++follows) {
    const TParser::TContinuation next = parser.Area(area, size);
    // Without Read, continuations are not followed.
    if (!next.Present || !Read) break;
    // A continuation stays inside one block, on the disc, and is met once;
    // their number and their bytes in all are bounded.
    if (follows >= kMaxContinuations || next.Length == 0 || next.Offset >= kBlockSize ||
        next.Length > kBlockSize - next.Offset || next.Block >= DiscBlocks ||
        total + next.Length > kMaxSystemUseBytes || !seen.insert({next.Block, next.Offset}).second) {
      Out.Malformed = true;
      break;
    }
    block.resize(kBlockSize);
    if (!Read(next.Block, block.data())) {
      Out.Malformed = true;
      break;
    }
    // total counts the area bytes taken so far, e.g. 200 in the record plus an 1800-byte
    // continuation make 2000, checked against kMaxSystemUseBytes before the next read.
    total += next.Length;
    area = block.data() + next.Offset;
    size = next.Length;
  }
  // Runs even after a malformed stop, so name and link pieces completed before it are still
  // settled.
  parser.Finish();
}

}  // namespace norvane::data
