// The MMC commands of the data engine: one cleared block each, filled with
// the CDB bytes below and sent through ExecuteCommand. Multi-byte fields
// are big-endian as MMC has them.
#include <chrono>
#include <cstring>
#include <ctime>

#include "engine/drive/scsi_device.h"

namespace norvane {

namespace {
// Every block asks for completion notification, so the ASPI path waits on an eventfd; the
// direction bits choose data-in, data-out or none.
constexpr uint8_t kNoData = SRB_EVENT_NOTIFY;
constexpr uint8_t kDataIn = SRB_EVENT_NOTIFY | SRB_DIR_IN;
constexpr uint8_t kDataOut = SRB_EVENT_NOTIFY | SRB_DIR_OUT;

// A steady clock, so transfer timings are not disturbed when the wall clock is set.
int64_t CounterTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Success is status 1, or 0 and 1 for the commands whose completion may be
// reported while still pending.
bool TSCSIDevice::Run(TCommandBlock& block, bool acceptPending) {
  // ExecuteCommand returns the block's final status, after its own single resend on a unit
  // attention.
  const uint8_t status = ExecuteCommand(block);
  return status == SS_COMP || (acceptPending && status == SS_PENDING);
}

bool TSCSIDevice::TestUnitReady() {
  TCommandBlock b = NewBlock(kNoData, 6, nullptr, 0);
  b.CDB[0] = 0x00;
  return Run(b, false);
}

bool TSCSIDevice::RezeroUnit() {
  TCommandBlock b = NewBlock(kNoData, 6, nullptr, 0);
  b.CDB[0] = 0x01;
  return Run(b, false);
}

bool TSCSIDevice::FormatUnit(uint8_t cdb1, const uint8_t* list, uint16_t length) {
  // The list is copied into the shared data buffer unless the caller already built it there, since
  // the command always sends from DataBuffer(). A null list or zero length sends no parameter
  // bytes.
  if (list != DataBuffer() && list != nullptr && length > 0) std::memcpy(DataBuffer(), list, length);
  TCommandBlock b = NewBlock(kDataOut, 6, DataBuffer(), length);
  b.CDB[0] = 0x04;
  b.CDB[1] = cdb1;
  return Run(b, true);
}

bool TSCSIDevice::Inquiry(uint8_t* buffer) {
  // The allocation length 0x40 in CDB byte 4 matches the 64-byte transfer; the caller's buffer
  // must hold 64 bytes.
  TCommandBlock b = NewBlock(kDataIn, 6, buffer, 64);
  b.CDB[0] = 0x12;
  b.CDB[4] = 0x40;
  return Run(b, false);
}

bool TSCSIDevice::LoadMedium(bool immediate) {
  TCommandBlock b = NewBlock(kNoData, 6, nullptr, 0);
  b.CDB[0] = 0x1B;
  b.CDB[1] = immediate ? 1 : 0;
  b.CDB[4] = 0x03;
  return Run(b, false);
}

bool TSCSIDevice::EjectMedium(bool immediate) {
  TCommandBlock b = NewBlock(kNoData, 6, nullptr, 0);
  b.CDB[0] = 0x1B;
  b.CDB[1] = immediate ? 1 : 0;
  b.CDB[4] = 0x02;
  return Run(b, false);
}

bool TSCSIDevice::AllowMediumRemoval() {
  TCommandBlock b = NewBlock(kNoData, 6, nullptr, 0);
  b.CDB[0] = 0x1E;
  b.CDB[4] = 0x00;
  return Run(b, false);
}

bool TSCSIDevice::PreventMediumRemoval() {
  TCommandBlock b = NewBlock(kNoData, 6, nullptr, 0);
  b.CDB[0] = 0x1E;
  b.CDB[4] = 0x01;
  return Run(b, false);
}

bool TSCSIDevice::ReadFormatCapacities(uint8_t* buffer) {
  // Allocation length 0x7C = 124 at CDB byte 8 matches the transfer length.
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, 124);
  b.CDB[0] = 0x23;
  b.CDB[8] = 0x7C;
  return Run(b, false);
}

bool TSCSIDevice::Read10(uint32_t lba, uint16_t count, uint8_t* buffer) {
  // Transfer length assumes 2048-byte blocks. For example, count 16 gives 32768 bytes; widening to
  // 32 bits first keeps the product exact for any 16-bit count.
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, uint32_t{count} * 2048);
  b.CDB[0] = 0x28;
  PutBigEndian32(b.CDB + 2, lba);
  PutBigEndian16(b.CDB + 7, count);
  const int64_t start = CounterTicks();
  const bool ok = Run(b, false);
  // The sample is added even when the command failed, and counts the requested bytes rather than
  // those moved.
  AddTransferSample(int64_t{count} * 2048, CounterTicks() - start);
  return ok;
}

// The byte count is given separately from the block count, so blocks of other sizes can be
// written. The transfer sample uses exactly those bytes.
bool TSCSIDevice::Write10(uint32_t lba, uint16_t count, uint32_t bytes, uint8_t* buffer) {
  TCommandBlock b = NewBlock(kDataOut, 10, buffer, bytes);
  b.CDB[0] = 0x2A;
  PutBigEndian32(b.CDB + 2, lba);
  PutBigEndian16(b.CDB + 7, count);
  const int64_t start = CounterTicks();
  const bool ok = Run(b, false);
  AddTransferSample(bytes, CounterTicks() - start);
  return ok;
}

bool TSCSIDevice::SynchronizeCache(bool immediate) {
  TCommandBlock b = NewBlock(kNoData, 10, nullptr, 0);
  b.CDB[0] = 0x35;
  b.CDB[1] = immediate ? 0x02 : 0;
  return Run(b, true);
}

bool TSCSIDevice::ReadTOC(uint8_t format, uint8_t number, bool msf, uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, length);
  b.CDB[0] = 0x43;
  b.CDB[1] = msf ? 0x02 : 0;
  b.CDB[2] = format;
  b.CDB[6] = number;
  PutBigEndian16(b.CDB + 7, length);
  return Run(b, false);
}

bool TSCSIDevice::ReadSubChannel(uint8_t format, uint8_t track, uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, length);
  b.CDB[0] = 0x42;
  b.CDB[2] = 0x40;
  b.CDB[3] = format;
  b.CDB[6] = track;
  PutBigEndian16(b.CDB + 7, length);
  return Run(b, false);
}

bool TSCSIDevice::GetConfiguration(uint16_t feature, uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, length);
  b.CDB[0] = 0x46;
  b.CDB[1] = 0x02;
  PutBigEndian16(b.CDB + 2, feature);
  PutBigEndian16(b.CDB + 7, length);
  return Run(b, false);
}

bool TSCSIDevice::ReadDiscInformation(uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, length);
  b.CDB[0] = 0x51;
  PutBigEndian16(b.CDB + 7, length);
  return Run(b, false);
}

// Reads into the shared data buffer, so length must fit it. DiscInfo_ is cleared and filled only
// on success, holding at most DiscInfo_.size() bytes; a failure leaves the previous contents.
bool TSCSIDevice::ReadDiscInformation(uint16_t length) {
  uint8_t* reply = DataBuffer();
  std::memset(reply, 0, length);
  if (!ReadDiscInformation(reply, length)) return false;
  DiscInfo_ = {};
  std::memcpy(DiscInfo_.data(), reply, std::min<size_t>(length, DiscInfo_.size()));
  return true;
}

bool TSCSIDevice::ReadTrackInformation(uint8_t track) {
  alignas(8) uint8_t reply[40] = {};
  // Asks for 38 bytes (0x26 in CDB byte 8) into a zeroed 40-byte local, with CDB byte 1 = 1 so
  // byte 5 is read as a track number. TrackInfo_ changes only on success.
  TCommandBlock b = NewBlock(kDataIn, 10, reply, 38);
  b.CDB[0] = 0x52;
  b.CDB[1] = 0x01;
  b.CDB[5] = track;
  b.CDB[8] = 0x26;
  if (!Run(b, false)) return false;
  ParseTrackInfo(reply, 38, TrackInfo_);
  return true;
}

bool TSCSIDevice::ReserveTrack(uint32_t blocks) {
  TCommandBlock b = NewBlock(kNoData, 10, nullptr, 0);
  b.CDB[0] = 0x53;
  PutBigEndian32(b.CDB + 5, blocks);
  return Run(b, false);
}

bool TSCSIDevice::ModeSelect10(uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataOut, 10, buffer, length);
  b.CDB[0] = 0x55;
  b.CDB[1] = 0x10;
  PutBigEndian16(b.CDB + 7, length);
  return Run(b, true);
}

bool TSCSIDevice::ModeSense10(uint8_t* buffer, uint16_t length, uint8_t page, bool defaults) {
  TCommandBlock b = NewBlock(kDataIn, 10, buffer, length);
  b.CDB[0] = 0x5A;
  // Page control bits 7 and 6 set to 10b ask for the drive's default values instead of the current
  // ones.
  b.CDB[2] = static_cast<uint8_t>(page | (defaults ? 0x80 : 0));
  PutBigEndian16(b.CDB + 7, length);
  return Run(b, true);
}

// Takes a raw close-function code and accepts a pending completion. CloseTrackOrSession below
// picks function 1 or 2 and needs plain completion.
bool TSCSIDevice::CloseTrackSession(bool immediate, uint8_t function, uint8_t number) {
  TCommandBlock b = NewBlock(kNoData, 10, nullptr, 0);
  b.CDB[0] = 0x5B;
  b.CDB[1] = immediate ? 1 : 0;
  b.CDB[2] = function;
  b.CDB[5] = number;
  return Run(b, true);
}

bool TSCSIDevice::CloseTrackOrSession(bool track, bool immediate, uint8_t number) {
  TCommandBlock b = NewBlock(kNoData, 10, nullptr, 0);
  b.CDB[0] = 0x5B;
  b.CDB[1] = immediate ? 1 : 0;
  b.CDB[2] = track ? 1 : 2;
  b.CDB[5] = number;
  return Run(b, false);
}

// Fills BufferLength_ from reply bytes 4 to 7 and BlankLength_ from bytes 8 to 11, both
// big-endian; on failure both keep their old values.
bool TSCSIDevice::ReadBufferCapacity() {
  uint8_t* reply = DataBuffer();
  std::memset(reply, 0, 32);
  TCommandBlock b = NewBlock(kDataIn, 10, reply, 32);
  b.CDB[0] = 0x5C;
  b.CDB[8] = 0x20;
  if (!Run(b, false)) return false;
  BufferLength_ = BigEndian32(reply + 4);
  BlankLength_ = BigEndian32(reply + 8);
  return true;
}

bool TSCSIDevice::BlankDisc(bool quick) {
  TCommandBlock b = NewBlock(kNoData, 12, nullptr, 0);
  b.CDB[0] = 0xA1;
  b.CDB[1] = static_cast<uint8_t>(0x10 | (quick ? 1 : 0));
  return Run(b, true);
}

bool TSCSIDevice::SetStreaming(uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataOut, 12, buffer, length);
  b.CDB[0] = 0xB6;
  PutBigEndian16(b.CDB + 9, length);
  return Run(b, false);
}

bool TSCSIDevice::SetCDSpeed(uint16_t readSpeed, uint16_t writeSpeed) {
  TCommandBlock b = NewBlock(kNoData, 12, nullptr, 0);
  b.CDB[0] = 0xBB;
  b.CDB[1] = 0x01;  // pure CAV
  // A speed of 0 becomes 0xFFFF, which MMC reads as the drive's highest speed.
  PutBigEndian16(b.CDB + 2, readSpeed == 0 ? 0xFFFF : readSpeed);
  PutBigEndian16(b.CDB + 4, writeSpeed == 0 ? 0xFFFF : writeSpeed);
  return Run(b, false);
}

bool TSCSIDevice::SendDVDStructure(uint8_t format, uint8_t* buffer, uint16_t length) {
  TCommandBlock b = NewBlock(kDataOut, 12, buffer, length);
  b.CDB[0] = 0xBF;
  b.CDB[7] = format;
  PutBigEndian16(b.CDB + 8, length);
  return Run(b, false);
}

// The requested speeds are stored even when the drive rejects the command.
bool TSCSIDevice::SetDeviceSpeed(uint16_t readSpeed, uint16_t writeSpeed) {
  StoredReadSpeed_ = readSpeed;
  StoredWriteSpeed_ = writeSpeed;
  return SetCDSpeed(readSpeed, writeSpeed);
}

// Reads mode page 5 into the shared buffer and builds a new page over a fixed template. Fields are
// set in several passes, where later disc-type checks override earlier ones. The first bytes are
// then written back over the drive's page and the result sent with MODE SELECT. WritePage_ is
// cleared first, so a failed sense leaves it empty.
bool TSCSIDevice::SetWriteParameters(bool testWrite, bool burnProof, bool keepOpen, uint8_t discType) {
  std::memset(WritePage_, 0, sizeof WritePage_);
  uint8_t* buffer = DataBuffer();
  if (!ModeSense10(buffer, 512, 0x05, false)) return false;
  // The page follows the 8-byte mode parameter header. If byte 8 does not carry page code 5, an
  // 8-byte block descriptor is assumed, so the page starts at 16.
  const int offset = (buffer[8] & 0x3F) == 0x05 ? 8 : 16;
  uint8_t* page = buffer + offset;

  static constexpr uint8_t kTemplate[16] = {0x05, 0x32, 0x42, 0xC4, 0x08, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x96};
  uint8_t* w = WritePage_;
  std::memcpy(w, kTemplate, sizeof kTemplate);
  // Each helper replaces one bit field of the page and leaves the other bits of that byte as they
  // are. writeType, trackMode and dataBlockType set the low nibble of bytes 2, 3 and 4;
  // multiSession sets the top two bits of byte 3.
  auto writeType = [&](uint8_t v) { w[2] = static_cast<uint8_t>((w[2] & 0xF0) | v); };
  auto trackMode = [&](uint8_t v) { w[3] = static_cast<uint8_t>((w[3] & 0xF0) | v); };
  auto dataBlockType = [&](uint8_t v) { w[4] = static_cast<uint8_t>((w[4] & 0xF0) | v); };
  auto multiSession = [&](bool open) { w[3] = static_cast<uint8_t>((w[3] & 0x3F) | (open ? 0xC0 : 0x00)); };
  auto fixedPacket = [&](bool on) { w[3] = static_cast<uint8_t>(on ? (w[3] | 0x20) : (w[3] & ~0x20)); };
  auto linkSizeValid = [&] { w[2] |= 0x20; };
  auto packetSize = [&](uint32_t v) { PutBigEndian32(w + 10, v); };

  w[0] = 0x05;
  w[1] = page[1];
  writeType(1);      // track at once
  dataBlockType(8);  // mode 1, 2048 bytes
  w[8] = 0;
  trackMode(4);
  if (discType == dtDDCDR || discType == dtDDCDRW) {
    writeType(2);
    trackMode(5);
  } else if (discType == dtDVDR || discType == dtDVDRWRestricted || discType == dtDVDRWSequential) {
    writeType(0);  // incremental
    trackMode(5);
  }
  // In a test write the multisession bits stay as the template set them. The DVD-R branches below
  // still force them on.
  if (!testWrite) multiSession(keepOpen);
  if (discType == dtDVDR) {
    multiSession(true);
    fixedPacket(true);
    packetSize(16);
    w[5] = 16;
    linkSizeValid();
  } else if (discType == dtDVDRWRestricted || discType == dtDVDRWSequential) {
    multiSession(true);
    fixedPacket(false);
    packetSize(16);
    w[5] = 16;
    linkSizeValid();
  }
  dataBlockType(8);
  // For DVD+R the fixed-packet settings stand only while the disc stays open. With keepOpen false,
  // packet size and byte 5 go back to 0; for example, DVD+R with keepOpen false ends with fixed
  // packet off and packet size 0.
  if (discType == dtDVDPlusRW || discType == dtDVDPlusR) {
    writeType(2);
    trackMode(4);
    w[6] = 0;
    linkSizeValid();
    w[5] = 16;
    if (discType == dtDVDPlusRW) {
      fixedPacket(false);
      packetSize(0);
    } else {
      fixedPacket(true);
      packetSize(16);
      if (!keepOpen) {
        fixedPacket(false);
        packetSize(0);
        w[5] = 0;
      }
    }
  }
  if (discType == dtDVDPlusRDL) {
    writeType(2);
    trackMode(4);
    w[6] = 0;
    linkSizeValid();
    w[5] = 0;
    fixedPacket(false);
    packetSize(0);
    multiSession(keepOpen);
  }
  // Underrun protection (BUFE) only when it is wanted and the drive offers
  // it: without the setting a starved drive must fail the write instead of
  // linking, and a drive without BUF may refuse the bit.
  w[2] &= static_cast<uint8_t>(~0x40);
  if (burnProof && (CapabilityPage_[4] & 0x80) != 0) w[2] |= 0x40;
  // Bytes 14 and 15 get 150, big-endian, for every disc type.
  PutBigEndian16(w + 14, 150);
  // The test-write bit set here is the one TestWriteAccepted reads back.
  if (testWrite) w[2] |= 0x10;

  // Only the first (page length) bytes are ours: the page's last two bytes
  // and the mode parameter header stay as the drive sent them.
  const uint8_t pageLength = page[1];
  std::memcpy(page, w, std::min<size_t>(pageLength, sizeof WritePage_));
  // The length covers header, any block descriptor and the page with its two-byte heading. For
  // example, offset 8 and a page length of 0x32 give 8 + 50 + 2 = 60 bytes.
  return ModeSelect10(buffer, static_cast<uint16_t>(offset + pageLength + 2));
}

// Reads page 5 back, at the same offset rule as above. True only if the drive returned page 5 and
// left the test-write bit set, so it confirms a previous SetWriteParameters with testWrite.
bool TSCSIDevice::TestWriteAccepted() {
  uint8_t* buffer = DataBuffer();
  std::memset(buffer, 0, 64);
  if (!ModeSense10(buffer, 64, 0x05, false)) return false;
  const int offset = (buffer[8] & 0x3F) == 0x05 ? 8 : 16;
  return (buffer[offset] & 0x3F) == 0x05 && (buffer[offset + 2] & 0x10) != 0;
}

// Builds a 28-byte performance descriptor in the shared buffer with start LBA 0. Read and write
// time go after their sizes, so the argument order differs from the byte order.
bool TSCSIDevice::SetStreamingPerformance(uint32_t endLba, uint32_t readSize, uint32_t writeSize,
                                          uint32_t readTime, uint32_t writeTime) {
  uint8_t* d = DataBuffer();
  std::memset(d, 0, 28);
  PutBigEndian32(d + 4, 0);
  PutBigEndian32(d + 8, endLba);
  PutBigEndian32(d + 12, readSize);
  PutBigEndian32(d + 16, readTime);
  PutBigEndian32(d + 20, writeSize);
  PutBigEndian32(d + 24, writeTime);
  return SetStreaming(d, 28);
}

bool TSCSIDevice::SendTimeStamp() {
  uint8_t* d = DataBuffer();
  std::memset(d, 0, 22);
  // A header length of 20 counts the 22 bytes minus the length field itself.
  PutBigEndian16(d, 0x0014);
  const std::time_t now = std::chrono::system_clock::to_time_t(Env_.Clock());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char digits[32];
  // Year modulo 10000 keeps the year to four digits, so the 14 digits copied (YYYYMMDDhhmmss)
  // always fill the same field.
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", (utc.tm_year + 1900) % 10000,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::memcpy(d + 8, digits, 14);
  return SendDVDStructure(0x0F, d, 22);
}

}  // namespace norvane
