// Identification, configuration, mode pages, events, tray and speed.
#include <algorithm>
#include <cstring>

#include "virtual/recorder.h"
#include "virtual/recorder_command.h"

namespace norvane::virt {

namespace {

// Copies s into a field of width bytes at offset at, padding with spaces when it is shorter and
// cutting it off when longer. For example, "NORVANE" in a width of 8 gets one trailing space. The
// caller must size v so that at + width fits, because operator[] does no bounds check.
void PutText(std::vector<uint8_t>& v, size_t at, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) v[at + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}

// CD profiles are matched one by one, while IsDvd and IsBd test numeric ranges of profile codes.
// Any code from 0x10 to 0x2B counts as DVD. These tests decide which features report as current.
bool IsCd(uint16_t p) { return p == profile::kCdR || p == profile::kCdRw || p == profile::kCdRom; }
bool IsDvd(uint16_t p) { return p >= 0x10 && p <= 0x2B; }
bool IsBd(uint16_t p) { return p >= 0x40 && p <= 0x43; }

}  // namespace

// Any sense that NotReadySense yields becomes a check condition. With none, the command ends with
// good status and no data.
TCommandResult TVirtualRecorder::CmdTestUnitReady(TCommand&) {
  if (auto s = NotReadySense()) return Check(*s);
  return TCommandResult{};
}

// Picks one source in priority order: a deferred error first (marked Deferred), then a pending
// unit attention, then the present not-ready state. The first two are reset so each is reported
// once. The not-ready state is not cleared here. With no source, s stays a default TSense.
TCommandResult TVirtualRecorder::CmdRequestSense(TCommand& c) {
  TSense s;
  if (Deferred_) {
    s = *Deferred_;
    s.Deferred = true;
    Deferred_.reset();
  } else if (Attention_) {
    s = *Attention_;
    Attention_.reset();
  } else if (auto nr = NotReadySense()) {
    s = *nr;
  }
  // Fixed-format sense is 18 bytes. CDB byte 4 is handed to Reply as the allocation length.
  std::vector<uint8_t> b(18);
  EncodeFixedSense(s, b.data(), 18);
  return Reply(c, b, c.At(4));
}

// Only standard inquiry data is answered: a set EVPD bit or a nonzero page code is rejected before
// a 96-byte response is built.
TCommandResult TVirtualRecorder::CmdInquiry(TCommand& c) {
  // Vital product data pages are not offered by MMC drives of this kind.
  if ((c.At(1) & 0x01) || c.At(2) != 0) return Check(sense::kInvalidCdbField);
  std::vector<uint8_t> b(96);
  b[0] = 0x05;  // CD/DVD device
  b[1] = 0x80;  // removable
  b[2] = 0x05;  // SPC-3
  b[3] = 0x32;  // HiSup, response data format 2
  // The additional length counts the bytes after byte 4: 96 - 5 = 91.
  b[4] = static_cast<uint8_t>(b.size() - 5);
  // Vendor fills bytes 8-15, product 16-31 and revision 32-35, each space-padded by PutText.
  PutText(b, 8, Options_.Vendor, 8);
  PutText(b, 16, Options_.Product, 16);
  PutText(b, 32, Options_.Revision, 4);
  // Version descriptors: MMC-5, SPC-3.
  b[58] = 0x02;
  b[59] = 0xA0;
  b[60] = 0x03;
  b[61] = 0x00;
  // The allocation length is the big-endian 16-bit value in CDB bytes 3-4.
  return Reply(c, b, Be16(c.Cdb + 3));
}

// Builds one feature descriptor for the mounted disc's profile. Each case calls body(n), which
// zero-fills a 4-byte header plus n bytes, then writes its payload and sets current, persistent
// and version. The shared tail writes the header. An unknown code sets ok to false and returns an
// empty vector, so callers must test ok before indexing.
std::vector<uint8_t> TVirtualRecorder::Feature(uint16_t code, bool& ok) {
  ok = true;
  // With no disc the profile is kNone, so only features marked current unconditionally report as
  // current.
  const uint16_t p = Disc_ ? Disc_->State.Profile : profile::kNone;
  const bool buf = Options_.BufSupported;
  // Feature 0x0021 is current for DVD-R and sequential DVD-RW only while the disc is not minimally
  // blanked.
  const bool seqDvdIncremental =
      (p == profile::kDvdR || p == profile::kDvdRwSequential) && !(Disc_ && Disc_->State.MinimallyBlanked);
  std::vector<uint8_t> b;
  bool current = false, persistent = false;
  uint8_t version = 0;
  auto body = [&](size_t n) { b.assign(4 + n, 0); };
  switch (code) {
    // Each supported profile gets a 4-byte entry, and its CurrentP byte is 1 only for the profile
    // equal to p. For example, three profiles give a 12-byte body.
    case 0x0000: {
      const auto& list = SupportedProfiles();
      body(list.size() * 4);
      for (size_t i = 0; i < list.size(); ++i) {
        Put16(b, 4 + i * 4, list[i]);
        b[4 + i * 4 + 2] = list[i] == p ? 1 : 0;
      }
      current = persistent = true;
      break;
    }
    case 0x0001:
      body(8);
      Put32(b, 4, 0x00000002);  // ATAPI
      b[8] = 0x01;              // DBE
      current = persistent = true;
      version = 2;
      break;
    case 0x0002:
      body(4);
      b[4] = 0x02;  // OCEvent: operational change events, polled only
      current = persistent = true;
      version = 1;
      break;
    case 0x0003:
      body(4);
      b[4] = 0x29;  // tray, eject, lock
      current = persistent = true;
      break;
    case 0x0010:
      body(8);
      Put32(b, 4, 2048);
      // Blocking is 32 for BD, 16 for DVD and 1 otherwise, including when no disc is present.
      Put16(b, 8, IsBd(p) ? 32 : IsDvd(p) ? 16 : 1);
      // An empty tray or a disc whose status is Blank reports this feature as not current.
      current = Disc_ && Disc_->State.Status() != TDiscStatus::Blank;
      break;
    case 0x001D:
      current = IsCd(p);
      body(0);
      break;
    case 0x001E:
      body(4);
      b[4] = 0x02;  // C2 error pointers
      current = IsCd(p);
      version = 2;
      break;
    case 0x001F:
      body(4);
      current = IsDvd(p);
      version = 1;
      break;
    case 0x0020:
      body(12);
      // The last formatted LBA is FormattedCapacity - 1, for example 999 for a capacity of 1000.
      // It is 0 when the disc is not formatted.
      Put32(b, 4, Disc_ && Disc_->State.Formatted ? Disc_->State.FormattedCapacity - 1 : 0);
      Put32(b, 8, 2048);
      Put16(b, 12, IsBd(p) ? 32 : 16);
      current = (p == profile::kDvdRam || p == profile::kBdRe) && Disc_ && Disc_->State.Formatted;
      version = 1;
      break;
    case 0x0021:
      body(8);
      Put16(b, 4, 0x3F01);  // data block types 0 and 8-13
      // The BUF bit follows Options_.BufSupported, so it agrees with page 2Ah and the page 05h
      // changeable mask.
      b[6] = buf ? 0x01 : 0x00;
      b[7] = 1;
      b[8] = IsDvd(p) ? 16 : 7;
      // Current for CD-R and CD-RW, and for DVD-minus media as decided by seqDvdIncremental.
      current = p == profile::kCdR || p == profile::kCdRw || seqDvdIncremental;
      version = 1;
      break;
    case 0x0023:
      body(8);
      current = p == profile::kDvdPlusRw || p == profile::kDvdRwSequential ||
                p == profile::kDvdRwRestricted || p == profile::kDvdRam || p == profile::kBdRe ||
                p == profile::kBdRSrm;
      version = 1;
      break;
    case 0x0024:
      body(4);
      current = p == profile::kDvdRam || p == profile::kBdRe;
      break;
    case 0x0026:
      body(0);
      current = p == profile::kDvdRwRestricted;
      break;
    case 0x002A:
      body(4);
      b[4] = 0x01;  // Write
      b[5] = 0x03;  // Quick Start, Close Only
      current = p == profile::kDvdPlusRw;
      version = 1;
      break;
    case 0x002B:
      body(4);
      b[4] = 0x01;
      current = p == profile::kDvdPlusR;
      break;
    case 0x002C:
      body(4);
      b[4] = 0x0F;
      current = p == profile::kDvdRwRestricted;
      version = 1;
      break;
    case 0x002D:
      body(4);
      b[4] = static_cast<uint8_t>((buf ? 0x40 : 0) | 0x04 | 0x02);  // BUF, Test Write, CD-RW
      Put16(b, 6, 0x3F01);
      current = p == profile::kCdR || p == profile::kCdRw;
      version = 2;
      break;
    case 0x002E:
      body(4);
      b[4] =
          static_cast<uint8_t>((buf ? 0x40 : 0) | 0x20 | 0x08 | 0x04 | 0x02);  // BUF, SAO, raw, test, CD-RW
      // A 24-bit value is written at bytes 5-7, right after the flag byte.
      Put24(b, 5, 0x00FFFF);
      current = p == profile::kCdR || p == profile::kCdRw;
      version = 1;
      break;
    case 0x002F:
      body(4);
      b[4] = static_cast<uint8_t>((buf ? 0x40 : 0) | 0x04 | 0x02);  // BUF, Test Write, DVD-RW
      current = p == profile::kDvdR || p == profile::kDvdRwSequential;
      version = 1;
      break;
    case 0x003B:
      body(4);
      b[4] = 0x01;
      current = p == profile::kDvdPlusRDl;
      break;
    case 0x0040:
      body(28);
      Put16(b, 8, 0x000E);   // BD-RE class 0 versions
      Put16(b, 16, 0x000E);  // BD-R class 0
      Put16(b, 24, 0x000E);  // BD-ROM class 0
      current = IsBd(p);
      break;
    case 0x0041:
      body(20);
      b[4] = 0x01;  // SVNR
      Put16(b, 8, 0x000E);
      Put16(b, 16, 0x000E);
      current = p == profile::kBdRSrm || p == profile::kBdRe;
      version = 1;
      break;
    case 0x0100:
      body(0);
      current = persistent = true;
      break;
    case 0x0107:
      body(4);
      b[4] = 0x1F;  // RBCB, SCS, MP2A, WSPD, SW
      current = true;
      version = 3;
      break;
    default:
      ok = false;
      return {};
  }
  Put16(b, 0, code);
  // The flag byte holds the version in bits 2-5, persistent in bit 1 and current in bit 0. For
  // example, version 2, current and not persistent gives 0x09.
  b[2] = static_cast<uint8_t>(version << 2 | (persistent ? 2 : 0) | (current ? 1 : 0));
  // The additional length equals the payload size, so body(8) gives 8.
  b[3] = static_cast<uint8_t>(b.size() - 4);
  return b;
}

// Request type 0 returns every known feature with code at or above start. Type 1 keeps only those
// whose current bit is set, type 2 returns only the feature equal to start, and type 3 is
// rejected. The 8-byte header carries the current profile in bytes 6-7, which is 0 with no disc.
TCommandResult TVirtualRecorder::CmdGetConfiguration(TCommand& c) {
  // The codes are kept in ascending order, so the output is sorted and start works as a lower
  // bound for types 0 and 1.
  static const uint16_t kFeatures[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0010, 0x001D, 0x001E, 0x001F,
                                       0x0020, 0x0021, 0x0023, 0x0024, 0x0026, 0x002A, 0x002B, 0x002C,
                                       0x002D, 0x002E, 0x002F, 0x003B, 0x0040, 0x0041, 0x0100, 0x0107};
  const uint8_t rt = c.At(1) & 0x03;
  const uint16_t start = Be16(c.Cdb + 2);
  if (rt == 3) return Check(sense::kInvalidCdbField);
  std::vector<uint8_t> out(8);
  Put16(out, 6, Disc_ ? Disc_->State.Profile : 0);
  for (uint16_t f : kFeatures) {
    if (rt == 2 ? f != start : f < start) continue;
    bool ok;
    auto d = Feature(f, ok);
    // d[2] & 1 is the current bit written by Feature.
    if (!ok || (rt == 1 && !(d[2] & 1))) continue;
    out.insert(out.end(), d.begin(), d.end());
  }
  // The data length excludes its own 4 bytes, so a header with no features reports 4.
  Put32(out, 0, static_cast<uint32_t>(out.size() - 4));
  return Reply(c, out, Be16(c.Cdb + 7));
}

// Builds one page for page control 0 (current), 1 (changeable mask) or 2 (default). Control 3 is
// refused earlier by CmdModeSense. Page codes other than 01h, 05h and 2Ah give an empty vector.
std::vector<uint8_t> TVirtualRecorder::ModePage(uint8_t page, uint8_t control) {
  std::vector<uint8_t> b;
  if (page == 0x01) {
    b.assign(12, 0);
    b[0] = 0x01;
    b[1] = 0x0A;
    // The mask marks bytes 2 and 3 as changeable; current and default values carry only the retry
    // count.
    if (control == 1) {
      b[2] = 0xFF;
      b[3] = 0xFF;
    } else {
      b[3] = 0x10;  // read retry count
    }
  } else if (page == 0x05) {
    // Page 05h is 52 bytes, and its length byte 0x32 (50) counts the bytes after the first two.
    b.assign(52, 0);
    b[0] = 0x05;
    b[1] = 0x32;
    if (control == 1) {
      // Every bit is changeable except BUFE when underrun protection is off, which matches
      // CmdModeSelect forcing Bufe to false.
      std::fill(b.begin() + 2, b.end(), 0xFF);
      if (!Options_.BufSupported) b[2] &= static_cast<uint8_t>(~0x40);
      return b;
    }
    if (control == 2) return ModePage(0x05, 0);  // defaults: the current values after a reset
    const auto& w = WriteParams_;
    // Byte 2 packs BUFE, LS_V (set when LinkSize is nonzero), test write and write type. For
    // example, Bufe with TestWrite and write type 1 gives 0x40|0x10|0x01 = 0x51.
    b[2] = static_cast<uint8_t>((w.Bufe ? 0x40 : 0) | (w.LinkSize ? 0x20 : 0) | (w.TestWrite ? 0x10 : 0) |
                                (w.WriteType & 0x0F));
    // MultiSession occupies bits 6-7, fixed packet bit 5 and track mode the low nibble.
    b[3] = static_cast<uint8_t>(w.MultiSession << 6 | (w.FixedPacket ? 0x20 : 0) | (w.TrackMode & 0x0F));
    b[4] = w.DataBlockType & 0x0F;
    b[5] = w.LinkSize;
    b[7] = w.HostApplicationCode & 0x3F;
    b[8] = w.SessionFormat;
    Put32(b, 10, w.PacketSize);
    Put16(b, 14, w.AudioPause);
    std::memcpy(&b[16], w.Mcn, 16);
    std::memcpy(&b[32], w.Isrc, 16);
  } else if (page == 0x2A) {
    // Speeds come from the disc template, or from a fixed list when no disc is loaded. Each speed
    // adds a 4-byte descriptor, so six speeds give 56 bytes and a length byte of 54.
    const std::vector<uint32_t> speeds =
        Disc_ ? Disc_->State.Template.WriteSpeeds : std::vector<uint32_t>{8467, 7056, 5645, 4234, 2822, 1764};
    b.assign(32 + 4 * speeds.size(), 0);
    b[0] = 0x2A;
    b[1] = static_cast<uint8_t>(b.size() - 2);
    // The all-zero body serves as the changeable mask.
    if (control == 1) return b;  // nothing in it can be changed
    b[2] = 0x3B;                 // read: DVD-RAM, DVD-R, DVD-ROM, CD-RW, CD-R
    // write: DVD-RAM, DVD-R, test write, CD-RW, CD-R
    b[3] = static_cast<uint8_t>(Options_.TestWriteSupported ? 0x37 : 0x33);
    b[4] =
        static_cast<uint8_t>((Options_.BufSupported ? 0x80 : 0) | 0x40 | 0x30);  // BUF, multi-session, mode 2
    // CD-DA commands, accurate stream, R-W, R-W corrected, C2 pointers, ISRC, catalogue number.
    b[5] = 0x7F;
    // The lock bit mirrors Prevented_, which CmdPreventAllow sets.
    b[6] = static_cast<uint8_t>(0x20 | 0x08 | (Prevented_ ? 0x02 : 0) | 0x01);  // tray, eject, lock state
    Put16(b, 8, 8467);
    Put16(b, 10, 256);
    // Buffer size is given in KiB; a capacity of 2 MiB gives 2048.
    Put16(b, 12, static_cast<uint32_t>(BufferCapacity() / 1024));
    Put16(b, 14, 8467);
    Put16(b, 18, speeds.empty() ? 0 : speeds.front());
    // With no disc, the current write speed is reported as the first listed speed.
    const uint32_t cur = Disc_ ? CurrentWriteSpeed() : (speeds.empty() ? 0 : speeds.front());
    Put16(b, 20, cur);
    Put16(b, 28, cur);
    Put16(b, 30, static_cast<uint32_t>(speeds.size()));
    // Each descriptor keeps its speed in its last two bytes and leaves bytes 0-1 zero.
    for (size_t i = 0; i < speeds.size(); ++i) Put16(b, 32 + 4 * i + 2, speeds[i]);
  }
  return b;
}

// The opcode 5Ah selects the ten-byte form and any other opcode the six-byte form. Page control
// sits in the top two bits of byte 2, and saved values (3) are refused. Page 3Fh concatenates
// pages 01h, 05h and 2Ah in that order.
TCommandResult TVirtualRecorder::CmdModeSense(TCommand& c) {
  const bool ten = c.Op() == 0x5A;
  const uint8_t pc = c.At(2) >> 6;
  const uint8_t page = c.At(2) & 0x3F;
  if (pc == 3) return Check(sense::kSavingNotSupported);
  std::vector<uint8_t> pages;
  if (page == 0x3F) {
    for (uint8_t p : {0x01, 0x05, 0x2A}) {
      auto x = ModePage(p, pc);
      pages.insert(pages.end(), x.begin(), x.end());
    }
  } else if (page == 0x01 || page == 0x05 || page == 0x2A) {
    pages = ModePage(page, pc);
  } else {
    return Check(sense::kInvalidCdbField);
  }
  // No block descriptor in what MMC drives answer.
  std::vector<uint8_t> out(ten ? 8 : 4);
  out.insert(out.end(), pages.begin(), pages.end());
  if (ten) {
    // The mode data length excludes its own field. For all pages with six speeds, the pages total
    // 12 + 52 + 56 = 120 bytes, giving 126 for the ten-byte form and 123 for the six-byte form,
    // which is capped at 255 because it is one byte.
    Put16(out, 0, static_cast<uint32_t>(out.size() - 2));
  } else {
    out[0] = static_cast<uint8_t>(std::min<size_t>(out.size() - 1, 255));
  }
  return Reply(c, out, ten ? Be16(c.Cdb + 7) : c.At(4));
}

// Page 05h is parsed into the copy w and committed to WriteParams_ only after every page has
// passed, so a failure leaves the settings untouched. Pages 01h and 2Ah are stepped over and
// ignored, and any other page fails the command.
TCommandResult TVirtualRecorder::CmdModeSelect(TCommand& c) {
  const bool ten = c.Op() == 0x55;
  if (!(c.At(1) & 0x10)) return Check(sense::kInvalidCdbField);  // PF must be set
  if (c.At(1) & 0x01) return Check(sense::kSavingNotSupported);
  const uint32_t listLength = ten ? Be16(c.Cdb + 7) : c.At(4);
  // A zero-length parameter list is accepted and changes nothing.
  if (listLength == 0) return TCommandResult{};
  if (c.Direction != TDataDirection::Out || !c.Data || c.Length < listLength)
    return Check(sense::kParameterListLength);
  const uint8_t* d = c.Data;
  const uint32_t header = ten ? 8 : 4;
  if (listLength < header) return Check(sense::kParameterListLength);
  // The block descriptor length is in bytes 6-7 of the ten-byte header or byte 3 of the six-byte
  // header.
  const uint32_t bdl = ten ? Be16(d + 6) : d[3];
  // One 8-byte block descriptor is accepted (wodim sends block length 2048).
  if (bdl != 0 && bdl != 8) return Check(sense::kParameterListLength);
  // Pages start after the header and descriptor. For example, MODE SELECT(10) with one descriptor
  // starts at 8 + 8 = 16.
  uint32_t pos = header + bdl;
  if (pos > listLength) return Check(sense::kParameterListLength);
  TWriteParameters w = WriteParams_;
  bool sawWriteParameters = false;
  while (pos < listLength) {
    // Each page needs its 2-byte header plus len bytes inside the list. Page 05h with len 0x32
    // spans 52 bytes.
    if (pos + 2 > listLength) return Check(sense::kParameterListLength);
    const uint8_t code = d[pos] & 0x3F;
    const uint32_t len = d[pos + 1];
    if (pos + 2 + len > listLength) return Check(sense::kParameterListLength);
    const uint8_t* pg = d + pos;
    if (code == 0x05) {
      if (len < 0x0E) return Check(sense::kParameterListLength);
      sawWriteParameters = true;
      w.WriteType = pg[2] & 0x0F;
      w.TestWrite = pg[2] & 0x10;
      w.Bufe = pg[2] & 0x40;
      w.MultiSession = pg[3] >> 6;
      w.FixedPacket = pg[3] & 0x20;
      w.TrackMode = pg[3] & 0x0F;
      w.DataBlockType = pg[4] & 0x0F;
      w.LinkSize = pg[5];
      w.HostApplicationCode = pg[7] & 0x3F;
      w.SessionFormat = pg[8];
      w.PacketSize = len >= 12 ? Be32(pg + 10) : 0;
      w.AudioPause = len >= 14 ? Be16(pg + 14) : 150;
      // MCN and ISRC are copied only when the page reaches byte 47; a shorter page keeps the
      // values already in WriteParams_.
      if (len >= 46) std::memcpy(w.Mcn, pg + 16, 16);
      if (len >= 46) std::memcpy(w.Isrc, pg + 32, 16);
      // Rejected values are write types above 4, data block types for which DataBlockSize is 0,
      // MultiSession 2, and session formats other than 00h, 10h and 20h.
      if (w.WriteType > 4 || DataBlockSize(w.DataBlockType) == 0 || w.MultiSession == 2 ||
          (w.SessionFormat != 0 && w.SessionFormat != 0x10 && w.SessionFormat != 0x20))
        return Check(sense::kInvalidParameterField);
      // A drive without underrun protection ignores BUFE (its changeable mask says so).
      if (!Options_.BufSupported) w.Bufe = false;
      if (!Options_.TestWriteSupported) w.TestWrite = false;
      // DVD-R and sequential DVD-RW allow write types 0 and 2 only, and type 4 is allowed only on
      // DVD-R. Page 05h on DVD+ media and an unsupported test write only add lint events and do
      // not fail the command.
      if (Disc_) {
        const uint16_t p = Disc_->State.Profile;
        const bool dvdMinus = p == profile::kDvdR || p == profile::kDvdRwSequential;
        if (dvdMinus && w.WriteType != 0 && w.WriteType != 2) return Check(sense::kInvalidParameterField);
        if (w.WriteType == 4 && p != profile::kDvdR) return Check(sense::kInvalidParameterField);
        if (p == profile::kDvdPlusR || p == profile::kDvdPlusRDl || p == profile::kDvdPlusRw)
          AddLint(TLintKind::WriteParametersOnPlusMedia, "write parameters page sent for DVD+ media");
        if (w.TestWrite && !Disc_->State.Info().HasTestWrite)
          AddLint(TLintKind::TestWriteUnsupported, std::string("test write requested on ") +
                                                       Disc_->State.Info().Name +
                                                       ": the drive burns for real");
      }
    } else if (code != 0x01 && code != 0x2A) {
      return Check(sense::kInvalidParameterField);
    }
    // The loop ends when pos lands exactly on listLength; a page running past the list has already
    // been rejected.
    pos += 2 + len;
  }
  if (sawWriteParameters) WriteParams_ = w;
  return TCommandResult{};
}

// Works by polling only. A pending operational change wins when class 0x02 is requested, and its
// flag is cleared after one report. The media class pops one queued event per call, reports 0 when
// the queue is empty, and always reports media presence and tray state.
TCommandResult TVirtualRecorder::CmdEventStatus(TCommand& c) {
  if (!(c.At(1) & 0x01)) return Check(sense::kInvalidCdbField);  // asynchronous notification is not offered
  const uint8_t request = c.At(4);
  std::vector<uint8_t> out;
  if ((request & 0x02) && OperationalChange_) {
    out.assign(8, 0);
    out[2] = 0x01;
    out[4] = 0x02;          // operational change
    Put16(out, 6, 0x0002);  // feature change (profile)
    OperationalChange_ = false;
  } else if (request & 0x10) {
    out.assign(8, 0);
    out[2] = 0x04;
    if (!MediaEvents_.empty()) {
      out[4] = MediaEvents_.front();
      MediaEvents_.pop_front();
    }
    // Byte 5 carries media present in bit 1 and tray open in bit 0.
    out[5] = static_cast<uint8_t>((Disc_ ? 0x02 : 0) | (TrayOpen_ ? 0x01 : 0));
  } else {
    out.assign(4, 0);
    out[2] = 0x80;  // no event available of the requested classes
  }
  // The supported classes are bit 1 (operational change) and bit 4 (media), matching the request
  // masks 0x02 and 0x10.
  out[3] = 0x12;  // supported: operational change, media
  // The event data length excludes its own 2 bytes: 6 with an event, 2 without.
  Put16(out, 0, static_cast<uint32_t>(out.size() - 2));
  return Reply(c, out, Be16(c.Cdb + 7));
}

// With LoEj clear, only a start request on an empty drive fails. The NotReadySense value is used
// when there is one, otherwise no medium.
TCommandResult TVirtualRecorder::CmdStartStop(TCommand& c) {
  const bool loej = c.At(4) & 0x02, start = c.At(4) & 0x01;
  if (!loej) {
    if (start && !Disc_) return Check(NotReadySense().value_or(sense::kNoMedium));
    return TCommandResult{};
  }
  // Eject is refused while prevented. Buffered writes are committed in full before DropBuffer
  // discards the buffer. The test write is finished, an open track is damaged if a cue is active,
  // and SaveDisc runs while Disc_ still holds the disc. The disc then moves to Pocket_ and media
  // event 3 is queued.
  if (!start) {
    if (Prevented_) return Check(sense::kRemovalPrevented);
    if (Disc_) {
      for (auto& w : Buffer_) CommitChunk(w, w.Count - w.Done);
      DropBuffer();
      FinishTestWrite();
      if (Cue_) DamageOpenTrack();
      SaveDisc();
      Pocket_ = std::move(Disc_);
      QueueMediaEvent(3);
    }
    // The busy state is cleared and the tray opens even when no disc is present.
    Busy_.reset();
    TrayOpen_ = true;
    return TCommandResult{};
  }
  // Load: the disc that was in the tray goes back in.
  TrayOpen_ = false;
  // The disc goes back in only when the drive is empty and Pocket_ holds one. Per-load state is
  // reset, media event 2 is queued, and the drive reports becoming ready for LoadSeconds. With an
  // empty pocket the tray just closes.
  if (!Disc_ && Pocket_) {
    Disc_ = std::move(Pocket_);
    RemovedByFault_ = false;
    Cue_.reset();
    FirstWriteAt_ = -1;
    OpcDone_ = false;
    QueueMediaEvent(2);
    StartBusy(sense::kBecomingReady, Options_.LoadSeconds);
  }
  return TCommandResult{};
}

// Bit 0 of byte 4 sets or clears the lock that blocks eject and shows in page 2Ah byte 6.
TCommandResult TVirtualRecorder::CmdPreventAllow(TCommand& c) {
  Prevented_ = c.At(4) & 0x01;
  return TCommandResult{};
}

// Free space is capacity minus Fill_, clamped at zero. With the block bit set, free space is
// reported in 2048-byte blocks, so 1 MiB free gives 512. Otherwise the capacity and free space are
// given in bytes.
TCommandResult TVirtualRecorder::CmdReadBufferCapacity(TCommand& c) {
  const uint64_t cap = BufferCapacity();
  const uint64_t free = cap > Fill_ ? cap - Fill_ : 0;
  std::vector<uint8_t> out(12);
  Put16(out, 0, 10);
  if (c.At(1) & 0x01) {
    out[3] = 0x01;
    Put32(out, 8, static_cast<uint32_t>(free / 2048));
  } else {
    Put32(out, 4, static_cast<uint32_t>(cap));
    Put32(out, 8, static_cast<uint32_t>(free));
  }
  return Reply(c, out, Be16(c.Cdb + 7));
}

// Type 0 returns one descriptor from LBA 0 to the last LBA at one speed: CurrentWriteSpeed when
// the write bit is set, otherwise the first template speed, or 1764 with an empty list. Type 3
// returns one descriptor per template speed, up to maxDescriptors, and sets PerformanceQueried_,
// which SetWriteSpeed checks.
TCommandResult TVirtualRecorder::CmdGetPerformance(TCommand& c) {
  const uint8_t type = c.At(10);
  const uint16_t maxDescriptors = Be16(c.Cdb + 8);
  const auto& st = Disc_->State;
  const auto& speeds = st.Template.WriteSpeeds;
  // end is the last LBA, or 0 for a zero capacity.
  const uint32_t end = st.Capacity ? st.Capacity - 1 : 0;
  std::vector<uint8_t> out(8);
  if (type == 0x00) {
    const bool write = c.At(1) & 0x04;
    out[4] = write ? 0x02 : 0x00;
    if (maxDescriptors > 0) {
      const uint32_t perf = write ? CurrentWriteSpeed() : (speeds.empty() ? 1764 : speeds.front());
      out.resize(24);
      Put32(out, 8, 0);
      Put32(out, 12, perf);
      Put32(out, 16, end);
      Put32(out, 20, perf);
    }
  } else if (type == 0x03) {
    PerformanceQueried_ = true;
    for (size_t i = 0; i < speeds.size() && i < maxDescriptors; ++i) {
      const size_t at = out.size();
      out.resize(at + 16);
      Put32(out, at + 4, end);
      Put32(out, at + 8, speeds[i]);
      Put32(out, at + 12, speeds[i]);
    }
  } else {
    return Check(sense::kInvalidCdbField);
  }
  Put32(out, 0, static_cast<uint32_t>(out.size() - 4));
  // The allocation length passed is 8 + 16 × maxDescriptors, so 4 descriptors give 72.
  return Reply(c, out, static_cast<uint32_t>(8 + 16 * maxDescriptors));
}

// The requested speed is always stored. 0, 0xFFFF, or having no disc skip the checks. A request
// matches a listed speed s when it lies between s - 8 and s + s/50 + 8; for s = 5540 that is 5532
// to 5658. A speed that is unmatched, or set before a type-3 GET PERFORMANCE, is logged as lint.
// The function always returns true.
bool TVirtualRecorder::SetWriteSpeed(uint32_t kbps) {
  WriteSpeed_ = kbps;
  if (kbps == 0xFFFF || kbps == 0 || !Disc_) return true;
  bool listed = false;
  for (auto s : Disc_->State.Template.WriteSpeeds)
    if (kbps + 8 >= s && kbps <= s + s / 50 + 8) listed = true;
  if (!listed || !PerformanceQueried_)
    AddLint(TLintKind::SpeedNotFromPerformance,
            "write speed " + std::to_string(kbps) + " kB/s was not taken from GET PERFORMANCE");
  return true;
}

// The write speed in kB/s is read from CDB bytes 4-5.
TCommandResult TVirtualRecorder::CmdSetCdSpeed(TCommand& c) {
  SetWriteSpeed(Be16(c.Cdb + 4));
  return TCommandResult{};
}

// Type 5 is accepted and ignored. For type 0, the speed is the write size (bytes 20-23) × 1000 /
// the write time (bytes 24-27), computed in 64 bits so the multiplication cannot overflow. For
// example, 11080 and 1000 give 11080.
TCommandResult TVirtualRecorder::CmdSetStreaming(TCommand& c) {
  const uint8_t type = c.At(8);
  const uint32_t len = Be16(c.Cdb + 9);
  if (type != 0x00) return type == 0x05 ? TCommandResult{} : Check(sense::kInvalidCdbField);
  if (len < 28 || !c.Data || c.Length < 28 || c.Direction != TDataDirection::Out)
    return Check(sense::kParameterListLength);
  const uint32_t size = Be32(c.Data + 20), time = Be32(c.Data + 24);
  // A zero time would divide by zero, so it is rejected.
  if (time == 0) return Check(sense::kInvalidParameterField);
  SetWriteSpeed(static_cast<uint32_t>(static_cast<uint64_t>(size) * 1000 / time));
  return TCommandResult{};
}

// CD media are refused. Format 0 gives physical format information for DVD and disc information
// for BD. Format 11h gives ADIP data for DVD+ media, and FFh gives a fixed list of structures. Any
// other combination is rejected.
TCommandResult TVirtualRecorder::CmdReadDvdStructure(TCommand& c) {
  const auto& st = Disc_->State;
  const uint8_t format = c.At(7);
  const uint16_t p = st.Profile;
  if (st.Family() == TMediumFamily::CD) return Check(sense::kCannotReadIncompatible);
  std::vector<uint8_t> out;
  if (format == 0x00 && st.Family() == TMediumFamily::DVD) {
    out.assign(4 + 2048, 0);
    uint8_t book = 0;
    switch (p) {
      case profile::kDvdRam:
        book = 1;
        break;
      case profile::kDvdR:
        book = 2;
        break;
      case profile::kDvdRwRestricted:
      case profile::kDvdRwSequential:
        book = 3;
        break;
      case profile::kDvdPlusRw:
        book = 9;
        break;
      case profile::kDvdPlusR:
        book = 0x0A;
        break;
      case profile::kDvdPlusRDl:
        book = 0x0E;
        break;
      default:
        book = 0;
    }
    out[4] = static_cast<uint8_t>(book << 4 | 0x01);
    out[5] = 0x0F;  // 120 mm, maximum rate not specified
    const bool dl = p == profile::kDvdPlusRDl;
    // Byte 6 sets 0x20 for dual layer and a layer type of 1 for ROM, 4 for erasable media and 2
    // otherwise.
    out[6] = static_cast<uint8_t>((dl ? 0x20 : 0) | (st.IsRom() ? 0x01 : st.Info().Erasable ? 0x04 : 0x02));
    Put32(out, 8, 0x030000);
    // The end sector is 0x030000 + Capacity - 1; a capacity of 1000 gives 0x030000 + 999.
    Put32(out, 12, 0x030000 + st.Capacity - 1);
    // On DVD+R DL, the end of layer 0 sits at half the capacity; other media leave it 0.
    Put32(out, 16, dl ? 0x030000 + st.Capacity / 2 - 1 : 0);
  } else if (format == 0x00 && st.Family() == TMediumFamily::BD) {
    out.assign(4 + 112, 0);
    out[4] = 'D';
    out[5] = 'I';
    const char* type = p == profile::kBdRe ? "BDW" : p == profile::kBdRSrm ? "BDR" : "BDO";
    std::memcpy(&out[12], type, 3);
    // At most six media ID bytes are copied, at offset 100 of the BD structure.
    for (size_t i = 0; i < 6 && i < st.Template.MediaId.size(); ++i)
      out[4 + 100 + i] = st.Template.MediaId[i];
  } else if (format == 0x11 &&
             (p == profile::kDvdPlusR || p == profile::kDvdPlusRw || p == profile::kDvdPlusRDl)) {
    // ADIP information: the media ID is what programs show as the manufacturer.
    out.assign(4 + 256, 0);
    for (size_t i = 0; i < 11 && i < st.Template.MediaId.size(); ++i)
      out[4 + 19 + i] = st.Template.MediaId[i];
  } else if (format == 0xFF) {
    out.assign(4 + 8, 0);
    out[4] = 0x00;
    out[5] = 0x40;
    Put16(out, 6, 2052);
    out[8] = 0x11;
    out[9] = 0x40;
    Put16(out, 10, 260);
  } else {
    return Check(sense::kInvalidCdbField);
  }
  // The structure length excludes its own 2 bytes; DVD physical format gives 4 + 2048 - 2 = 2050.
  Put16(out, 0, static_cast<uint32_t>(out.size() - 2));
  return Reply(c, out, Be16(c.Cdb + 8));
}

// Accepts only format 0Fh on DVD-R and DVD-RW, and does nothing with any data sent.
TCommandResult TVirtualRecorder::CmdSendDvdStructure(TCommand& c) {
  const uint16_t p = Disc_->State.Profile;
  // Only the recording time stamp of DVD-R/RW is accepted.
  if (c.At(7) != 0x0F ||
      !(p == profile::kDvdR || p == profile::kDvdRwSequential || p == profile::kDvdRwRestricted))
    return Check(sense::kInvalidCdbField);
  return TCommandResult{};
}

// Returns only an 8-byte header with the tray-open bit in byte 1 and no slot entries. The
// allocation length comes from CDB bytes 8-9.
TCommandResult TVirtualRecorder::CmdMechanismStatus(TCommand& c) {
  std::vector<uint8_t> out(8);
  out[1] = TrayOpen_ ? 0x10 : 0x00;
  return Reply(c, out, Be16(c.Cdb + 8));
}

}  // namespace norvane::virt
