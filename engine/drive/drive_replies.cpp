/*
 * Decodes the raw replies of SCSI and MMC commands and ISO 9660 descriptors into host values. Each
 * parser checks an offset against `length` before reading it. Instead of reading on, it falls back
 * to zero, an empty result, -1 or an untouched field.
 */
#include "engine/drive/drive_replies.h"

#include <algorithm>

namespace norvane {

namespace {
// Bytes from 80h up are kept as they are, and the field is cut at `length`: a 20-byte reply gives
// a 4-character Product and an empty Revision.
std::string CleanField(const uint8_t* reply, size_t length, size_t from, size_t width) {
  std::string text;
  for (size_t i = from; i < from + width && i < length; ++i)
    text += reply[i] < 0x20 ? ' ' : static_cast<char>(reply[i]);
  return text;
}
}  // namespace

TInquiryIdentity ParseInquiry(const uint8_t* reply, size_t length) {
  TInquiryIdentity id;
  if (length == 0) return id;
  id.PeripheralType = reply[0] & 0x1F;
  id.Vendor = CleanField(reply, length, 8, 8);
  id.Product = CleanField(reply, length, 16, 16);
  id.Revision = CleanField(reply, length, 32, 4);
  return id;
}

int LocateModePage(const uint8_t* reply, size_t length, uint8_t page) {
  // The page code sits in bits 5-0; bit 7 (parameters savable) says nothing
  // about which page it is.
  if (length > 8 && (reply[8] & 0x3F) == page) return 8;
  if (length > 16 && (reply[16] & 0x3F) == page) return 16;
  return -1;
}

TCapabilityPage ParseCapabilityPage(const uint8_t* page, size_t length) {
  TCapabilityPage caps;
  auto word = [&](size_t at) -> uint16_t { return at + 1 < length ? BigEndian16(page + at) : 0; };
  // Fields past `length` stay zero: a 16-byte page yields the flag bytes and the read speeds but
  // zero write speeds.
  if (length > 2) caps.ReadBits = page[2];
  if (length > 3) caps.WriteBits = page[3];
  if (length > 4) caps.Byte4 = page[4];
  caps.MaxReadSpeed = word(8);
  caps.BufferSizeKB = word(12);
  caps.CurrentReadSpeed = word(14);
  caps.MaxWriteSpeed = word(18);
  caps.CurrentWriteSpeed = word(20);
  return caps;
}

uint16_t CurrentProfile(const uint8_t* reply, size_t length) {
  return length >= 8 ? BigEndian16(reply + 6) : 0;
}

bool FeatureAccepted(const uint8_t* reply, size_t length, uint16_t feature, bool codeMustMatch,
                     uint8_t& featureByte4) {
  // With current profile 0 and a first descriptor for another feature, the reply is accepted when
  // codeMustMatch is false and refused when it is true.
  featureByte4 = length > 12 ? reply[12] : 0;
  const bool codeEquals = length >= 10 && BigEndian16(reply + 8) == feature;
  if (codeMustMatch) return codeEquals;
  return codeEquals || (length >= 8 && CurrentProfile(reply, length) == 0);
}

TDiscType AtipDiscType(const uint8_t* reply, size_t length) {
  const uint8_t byte6 = length > 6 ? reply[6] : 0;
  // A clear bit 7 of byte 6 gives CD-ROM, as does a reply of 6 bytes or fewer; when bit 7 is set,
  // bit 6 chooses CD-RW over CD-R.
  if ((byte6 & 0x80) == 0) return dtCDROM;
  return (byte6 & 0x40) ? dtCDRW : dtCDR;
}

std::string SubChannelCode(const uint8_t* reply, size_t length, uint8_t format) {
  if (length < 9 || (reply[8] & 0x80) == 0) return {};
  // Only formats 2 and 3 have a size. The code starts at byte 9, so format 2 needs 22 bytes and
  // format 3 needs 21.
  const size_t size = format == 2 ? 13 : format == 3 ? 12 : 0;
  if (size == 0 || length < 9 + size) return {};
  return std::string(reinterpret_cast<const char*>(reply + 9), size);
}

uint32_t ParseFormatCapacity(const uint8_t* reply, size_t length) {
  if (length < 12) return 0;
  // The capacity list length (byte 3) bounds the descriptors the drive sent.
  const size_t end = std::min(length, size_t{4} + reply[3]);
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = 4 + i * 8;
    if (at + 8 > end) break;
    // Descriptor bytes 4-7 of 00 00 08 00 mean type 0 with a block length of 2048.
    if (reply[at + 4] == 0 && reply[at + 5] == 0 && reply[at + 6] == 0x08 && reply[at + 7] == 0)
      return BigEndian32(reply + at);
  }
  return end >= 12 ? BigEndian32(reply + 4) : 0;
}

void ParseTrackInfo(const uint8_t* reply, size_t length, TTrackInfo& info) {
  auto byte = [&](size_t at, uint8_t& field) {
    if (at < length) field = reply[at];
  };
  auto dword = [&](size_t at, uint32_t& field) {
    if (at + 4 <= length) field = BigEndian32(reply + at);
  };
  if (length >= 2) info.DataLength = BigEndian16(reply);
  byte(2, info.TrackNumber);
  byte(3, info.SessionNumber);
  byte(5, info.TrackModeByte);
  byte(6, info.DataModeByte);
  byte(7, info.ValidBits);
  dword(8, info.TrackStart);
  dword(12, info.NextWritable);
  dword(16, info.FreeBlocks);
  dword(20, info.FixedPacketSize);
  dword(24, info.TrackSize);
  dword(28, info.LastRecorded);
}

bool IsVolumeDescriptor(const uint8_t* block, size_t length, uint8_t type) {
  return length >= 6 && block[0] == type && block[1] == 'C' && block[2] == 'D' && block[3] == '0' &&
         block[4] == '0' && block[5] == '1';
}

uint32_t VolumeSpaceSize(const uint8_t* block, size_t length) {
  if (length < 84) return 0;
  return uint32_t{block[80]} | uint32_t{block[81]} << 8 | uint32_t{block[82]} << 16 |
         uint32_t{block[83]} << 24;
}

}  // namespace norvane
