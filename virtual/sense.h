// Sense data as the recorder reports it: one value type, built once, turned
// into fixed-format bytes (70h current, 71h deferred) only at the transport.
#pragma once

#include <cstdint>
#include <optional>

namespace norvane::virt {

// Value type for one sense reply; Key is masked to its low four bits when encoded, so only keys
// 0..15 reach the bytes, and Deferred picks response code 71h instead of 70h.
struct TSense {
  uint8_t Key = 0;
  uint8_t Asc = 0;
  uint8_t Ascq = 0;
  bool Deferred = false;
  // Progress indication of a long operation (SKSV set, 0..65535).
  std::optional<uint16_t> Progress;

  // Progress is left out of the comparison, so a sense that carries progress, such as
  // kFormatInProgress at 30000, still equals the plain catalogue entry.
  bool operator==(const TSense& o) const {
    return Key == o.Key && Asc == o.Asc && Ascq == o.Ascq && Deferred == o.Deferred;
  }
};

// Always builds a current (not deferred) sense without progress; callers set Deferred or Progress
// afterwards.
constexpr TSense MakeSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  return TSense{key, asc, ascq, false, {}};
}

// The catalogue real MMC drives answer with.
namespace sense {
constexpr TSense kNoMedium = MakeSense(0x02, 0x3A, 0x00);
constexpr TSense kNoMediumTrayClosed = MakeSense(0x02, 0x3A, 0x01);
constexpr TSense kNoMediumTrayOpen = MakeSense(0x02, 0x3A, 0x02);
constexpr TSense kBecomingReady = MakeSense(0x02, 0x04, 0x01);
constexpr TSense kFormatInProgress = MakeSense(0x02, 0x04, 0x04);
constexpr TSense kOperationInProgress = MakeSense(0x02, 0x04, 0x07);
constexpr TSense kLongWriteInProgress = MakeSense(0x02, 0x04, 0x08);
constexpr TSense kInvalidOpcode = MakeSense(0x05, 0x20, 0x00);
constexpr TSense kInvalidCdbField = MakeSense(0x05, 0x24, 0x00);
constexpr TSense kInvalidParameterField = MakeSense(0x05, 0x26, 0x00);
constexpr TSense kParameterListLength = MakeSense(0x05, 0x1A, 0x00);
constexpr TSense kLbaOutOfRange = MakeSense(0x05, 0x21, 0x00);
constexpr TSense kInvalidWriteAddress = MakeSense(0x05, 0x21, 0x02);
constexpr TSense kSequenceError = MakeSense(0x05, 0x2C, 0x00);
constexpr TSense kIncompatibleMedium = MakeSense(0x05, 0x30, 0x00);
constexpr TSense kCannotReadIncompatible = MakeSense(0x05, 0x30, 0x02);
constexpr TSense kCannotWriteUnknownFormat = MakeSense(0x05, 0x30, 0x04);
constexpr TSense kCannotWriteIncompatible = MakeSense(0x05, 0x30, 0x05);
constexpr TSense kNotFormatted = MakeSense(0x05, 0x30, 0x10);
constexpr TSense kSavingNotSupported = MakeSense(0x05, 0x39, 0x00);
constexpr TSense kRemovalPrevented = MakeSense(0x05, 0x53, 0x02);
constexpr TSense kIllegalModeForTrack = MakeSense(0x05, 0x64, 0x00);
constexpr TSense kInvalidPacketSize = MakeSense(0x05, 0x64, 0x01);
constexpr TSense kMediumChanged = MakeSense(0x06, 0x28, 0x00);
constexpr TSense kPowerOnReset = MakeSense(0x06, 0x29, 0x00);
constexpr TSense kWriteError = MakeSense(0x03, 0x0C, 0x00);
constexpr TSense kLossOfStreaming = MakeSense(0x03, 0x0C, 0x09);
constexpr TSense kSessionFixation = MakeSense(0x03, 0x72, 0x00);
constexpr TSense kTooManyTracks = MakeSense(0x03, 0x72, 0x05);
constexpr TSense kPcaAlmostFull = MakeSense(0x01, 0x73, 0x01);
constexpr TSense kPcaFull = MakeSense(0x03, 0x73, 0x02);
constexpr TSense kPcaError = MakeSense(0x03, 0x73, 0x03);
}  // namespace sense

// Fixed-format sense bytes (18 bytes); `size` bytes are written.
inline void EncodeFixedSense(const TSense& s, uint8_t* out, unsigned size) {
  // Zero-initialised, so every field not set below, such as the information bytes 3..6, goes out
  // as zero.
  uint8_t b[18] = {};
  b[0] = s.Deferred ? 0x71 : 0x70;
  b[2] = s.Key & 0x0F;
  // Additional sense length counts the bytes after byte 7: 18 − 8 = 10.
  b[7] = 10;
  b[12] = s.Asc;
  b[13] = s.Ascq;
  // The top bit of byte 15 marks the sense-key-specific field valid, and progress follows
  // big-endian, e.g. 0x1234 gives b[16]=0x12, b[17]=0x34.
  if (s.Progress) {
    b[15] = 0x80;
    b[16] = static_cast<uint8_t>(*s.Progress >> 8);
    b[17] = static_cast<uint8_t>(*s.Progress);
  }
  // A size below 18 truncates the sense; a larger size pads with zeros, e.g. size 32 writes the 18
  // bytes then 14 zeros.
  for (unsigned i = 0; i < size; ++i) out[i] = i < 18 ? b[i] : 0;
}

}  // namespace norvane::virt
