/*
 * Checks DecodeSense against raw sense buffers in fixed and descriptor form, including buffers cut
 * short by their additional length, by the buffer's end or by an overlong descriptor. Each table
 * row decodes one buffer into a TSenseInfo and compares every field, expecting ASC and ASCQ as
 * zero when the buffer does not reach them. Further tests check that a descriptor sense re-encoded
 * by EncodeFixedSense decodes to the same values, and that ClassifySense maps key, ASC and ASCQ to
 * an action.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/drive/scsi_sense.h"

namespace norvane {
namespace {

// Specific holds the value after the sense-key-specific valid bit: bytes 80h 40h 00h give
// SpecificValid and 4000h.
struct TSenseCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  bool Valid, Descriptor, Deferred;
  uint8_t Key, Asc, Ascq;
  bool SpecificValid;
  uint16_t Specific;
};

// Response codes 70h and 72h decode as current, 71h and 73h as deferred, and F0h is 70h with the
// valid bit; in the overrun row, additional length 6 ends the sense at 14 bytes while the
// descriptor claims 40h, so Specific stays unset though its bytes are present.
TEST(SenseDecode, FixedAndDescriptorFormats) {
  const TSenseCase cases[] = {
      {"fixed not ready, long write",
       {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x08, 0, 0, 0, 0},
       true,
       false,
       false,
       2,
       0x04,
       0x08,
       false,
       0},
      {"fixed format progress",
       {0xF0, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x04, 0, 0x80, 0x40, 0x00},
       true,
       false,
       false,
       2,
       0x04,
       0x04,
       true,
       0x4000},
      {"fixed deferred close failure",
       {0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x72, 0x03, 0, 0, 0, 0},
       true,
       false,
       true,
       3,
       0x72,
       0x03,
       false,
       0},
      // Additional length 4 ends the sense before ASC: bytes after it are not the drive's.
      {"fixed, additional length cuts ASC",
       {0x70, 0, 0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0x24, 0x00},
       true,
       false,
       false,
       5,
       0,
       0,
       false,
       0},
      {"fixed, buffer ends before ASC",
       {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0},
       true,
       false,
       false,
       6,
       0,
       0,
       false,
       0},
      {"descriptor with progress",
       {0x72, 0x02, 0x04, 0x07, 0, 0, 0, 8, 0x02, 0x06, 0, 0, 0x80, 0x12, 0x34, 0},
       true,
       true,
       false,
       2,
       0x04,
       0x07,
       true,
       0x1234},
      {"descriptor deferred",
       {0x73, 0x03, 0x0C, 0x09, 0, 0, 0, 0},
       true,
       true,
       true,
       3,
       0x0C,
       0x09,
       false,
       0},
      // A descriptor whose length runs past the sense is ignored, not read.
      {"descriptor overrun",
       {0x72, 0x05, 0x21, 0x02, 0, 0, 0, 6, 0x02, 0x40, 0, 0, 0x80, 0xFF},
       true,
       true,
       false,
       5,
       0x21,
       0x02,
       false,
       0},
      {"not sense data",
       {0x00, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0},
       false,
       false,
       false,
       0,
       0,
       0,
       false,
       0},
      {"empty", {}, false, false, false, 0, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Size and pointer both come from the vector, so the empty row passes a zero length.
    const TSenseInfo info = DecodeSense(c.Bytes.data(), c.Bytes.size());
    EXPECT_EQ(info.Valid, c.Valid);
    EXPECT_EQ(info.Descriptor, c.Descriptor);
    EXPECT_EQ(info.Deferred, c.Deferred);
    EXPECT_EQ(info.Key, c.Key);
    EXPECT_EQ(info.Asc, c.Asc);
    EXPECT_EQ(info.Ascq, c.Ascq);
    EXPECT_EQ(info.SpecificValid, c.SpecificValid);
    EXPECT_EQ(info.Specific, c.Specific);
  }
}

// Byte 2 E3h sets the filemark, end-of-medium and illegal-length bits (80h, 40h, 20h) above key 3,
// and with F0h's valid bit, bytes 3–6 give Information 010203h.
TEST(SenseDecode, FixedInformationAndStreamBits) {
  const uint8_t bytes[] = {0xF0, 0, 0xE3, 0x00, 0x01, 0x02, 0x03, 10, 0, 0, 0, 0, 0x11, 0x05, 0, 0, 0, 0};
  const TSenseInfo info = DecodeSense(bytes, sizeof bytes);
  EXPECT_TRUE(info.InformationValid);
  EXPECT_EQ(info.Information, 0x010203u);
  EXPECT_TRUE(info.Filemark);
  EXPECT_TRUE(info.EndOfMedium);
  EXPECT_TRUE(info.IllegalLength);
  EXPECT_EQ(info.Key, 3);
  // Code() packs ASC above ASCQ: 11h, 05h gives 1105h.
  EXPECT_EQ(info.Code(), 0x1105);
}

TEST(SenseDecode, DescriptorBecomesTheSameFixedSense) {
  // Information descriptor (LBA 0x1234) and progress descriptor.
  const uint8_t descriptor[] = {0x72, 0x02, 0x04, 0x04, 0,    0,    0,    20,  // header
                                0x00, 0x0A, 0x80, 0,    0,    0,    0,    0,
                                0,    0,    0x12, 0x34,                        // information
                                0x02, 0x06, 0,    0,    0x80, 0x20, 0x00, 0};  // progress
  const TSenseInfo info = DecodeSense(descriptor, sizeof descriptor);
  uint8_t fixed[kFixedSenseLength];
  // The information descriptor's low bytes land in fixed bytes 3–6 as 00 00 12 34 and set the F0h
  // valid bit; key 02h goes to byte 2, ASC and ASCQ to bytes 12–13, progress 80h 20h 00h to bytes
  // 15–17, and additional length becomes 10.
  EncodeFixedSense(info, fixed);
  const uint8_t expected[kFixedSenseLength] = {0xF0, 0, 0x02, 0,    0,    0x12, 0x34, 10,   0,
                                               0,    0, 0,    0x04, 0x04, 0,    0x80, 0x20, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(fixed, fixed + sizeof fixed),
            std::vector<uint8_t>(expected, expected + sizeof expected));
  const TSenseInfo again = DecodeSense(fixed, sizeof fixed);
  EXPECT_EQ(again.Key, info.Key);
  EXPECT_EQ(again.Code(), info.Code());
  EXPECT_EQ(again.Specific, info.Specific);
  EXPECT_EQ(again.Information, info.Information);
}

TEST(SenseClassify, RetryFailOrGoOn) {
  struct TCase {
    uint8_t Key, Asc, Ascq;
    TSenseAction Action;
  } cases[] = {
      {0x0, 0x00, 0x00, TSenseAction::saGoOn},  {0x1, 0x17, 0x01, TSenseAction::saGoOn},
      {0x2, 0x04, 0x01, TSenseAction::saRetry}, {0x2, 0x04, 0x08, TSenseAction::saRetry},
      {0x2, 0x04, 0x03, TSenseAction::saFail},  {0x2, 0x3A, 0x00, TSenseAction::saFail},
      {0x2, 0x04, 0x04, TSenseAction::saRetry}, {0x2, 0x04, 0x07, TSenseAction::saRetry},
      {0x6, 0x28, 0x00, TSenseAction::saResend}, {0x6, 0x29, 0x00, TSenseAction::saResend},
      {0x6, 0x29, 0x03, TSenseAction::saResend}, {0x6, 0x2A, 0x01, TSenseAction::saResend},
      {0x5, 0x24, 0x00, TSenseAction::saFail},  {0x3, 0x0C, 0x09, TSenseAction::saFail},
  };
  for (const auto& c : cases) {
    // Each case is wrapped in a minimal 18-byte fixed sense so only key, ASC and ASCQ vary; key 2
    // with 04h/01h retries while 04h/03h and 3Ah/00h fail, and every key 6 row resends.
    const uint8_t bytes[18] = {0x70, 0, c.Key, 0, 0, 0, 0, 10, 0, 0, 0, 0, c.Asc, c.Ascq, 0, 0, 0, 0};
    EXPECT_EQ(ClassifySense(DecodeSense(bytes, sizeof bytes)), c.Action)
        << int(c.Key) << "/" << int(c.Asc) << "/" << int(c.Ascq);
  }
}

}  // namespace
}  // namespace norvane
