// Parsers of what drives send back. Each takes the reply and the number of
// bytes that are valid in it and never reads past that; the device object
// and the fuzz target both go through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/drive/disc_types.h"

namespace norvane {

// INQUIRY: peripheral type and the identification fields with every byte
// below 20h replaced by a blank (vendor 8, product 16, revision 4 characters,
// shorter when the reply is).
struct TInquiryIdentity {
  uint8_t PeripheralType = 0x1F;
  std::string Vendor;
  std::string Product;
  std::string Revision;
};
TInquiryIdentity ParseInquiry(const uint8_t* reply, size_t length);

// Offset of `page` in a MODE SENSE (10) reply: right after the 8-byte header,
// or after one 8-byte block descriptor; -1 when neither holds it.
int LocateModePage(const uint8_t* reply, size_t length, uint8_t page);

// Mode page 2Ah values (host order) and the flag bytes.
struct TCapabilityPage {
  uint16_t MaxReadSpeed = 0;       // bytes 8-9
  uint16_t BufferSizeKB = 0;       // bytes 12-13
  uint16_t CurrentReadSpeed = 0;   // bytes 14-15
  uint16_t MaxWriteSpeed = 0;      // bytes 18-19
  uint16_t CurrentWriteSpeed = 0;  // bytes 20-21
  uint8_t ReadBits = 0;            // byte 2
  uint8_t WriteBits = 0;           // byte 3
  uint8_t Byte4 = 0;               // bit 7: buffer underrun free recording
};
TCapabilityPage ParseCapabilityPage(const uint8_t* page, size_t length);

// GET CONFIGURATION (one feature): accepted when the current profile is 0
// or the first descriptor is the feature asked for; `codeMustMatch` drops
// the profile-0 case. `featureByte4` receives reply byte 12.
bool FeatureAccepted(const uint8_t* reply, size_t length, uint16_t feature, bool codeMustMatch,
                     uint8_t& featureByte4);
uint16_t CurrentProfile(const uint8_t* reply, size_t length);

// ATIP (READ TOC format 4) to a CD medium code.
TDiscType AtipDiscType(const uint8_t* reply, size_t length);

// A READ SUB-CHANNEL reply of `format` 2 (catalogue number, 13
// characters) or 3 (a track's ISRC, 12 characters): the code when the reply
// marks it valid (byte 8 bit 7), else empty.
std::string SubChannelCode(const uint8_t* reply, size_t length, uint8_t format);

// READ FORMAT CAPACITIES: among the first four descriptors the first with
// type 0 and block length 2048, else the first descriptor; 0 when the reply
// holds none.
uint32_t ParseFormatCapacity(const uint8_t* reply, size_t length);

// READ TRACK INFORMATION with the 32-bit fields in host order.
struct TTrackInfo {
  uint16_t DataLength = 0;
  uint8_t TrackNumber = 0;
  uint8_t SessionNumber = 0;
  uint8_t TrackModeByte = 0;     // byte 5: damage, copy, track mode
  uint8_t DataModeByte = 0;      // byte 6: RT, blank (bit 6), packet, fixed packet (bit 4), data mode
  uint8_t ValidBits = 0;         // byte 7: LRA_V, NWA_V
  uint32_t TrackStart = 0;       // 8-11
  uint32_t NextWritable = 0;     // 12-15
  uint32_t FreeBlocks = 0;       // 16-19
  uint32_t FixedPacketSize = 0;  // 20-23
  uint32_t TrackSize = 0;        // 24-27
  uint32_t LastRecorded = 0;     // 28-31
  bool Blank() const { return (DataModeByte & 0x40) != 0; }
  bool FixedPacket() const { return (DataModeByte & 0x10) != 0; }
};
// Fields beyond `length` keep their values in `info`.
void ParseTrackInfo(const uint8_t* reply, size_t length, TTrackInfo& info);

// An ISO 9660 volume descriptor of `type` ("CD001" at 1-5) and its volume
// space size (little-endian at 80).
bool IsVolumeDescriptor(const uint8_t* block, size_t length, uint8_t type);
uint32_t VolumeSpaceSize(const uint8_t* block, size_t length);

inline uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void PutBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace norvane
