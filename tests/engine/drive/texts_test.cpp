/*
 * Checks the lookup tables that turn SCSI codes into text: command names indexed by opcode, the
 * ASC/ASCQ text table, block status texts with their busy flag, and the last error text built from
 * a command block's sense. Command names are padded to 22 characters with empty strings in the
 * gaps, and the ASC table must hold exactly the pairs ListedPairs expands, all in capitals.
 * LastErrorText combines a sense key name with the ASC text in parentheses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "engine/drive/scsi_texts.h"

namespace norvane {
namespace {

// Empty entries are skipped when counting; exactly 51 opcodes have names, each exactly 22
// characters, as WRITE (10) padded with spaces.
TEST(CommandNames, PaddedNamesAndEmptyGaps) {
  const auto& names = CommandNames();
  EXPECT_EQ(names[0x2A], "WRITE (10)            ");
  EXPECT_EQ(names[0x4A], "GET EVENT/STATUS NOTIF");
  EXPECT_EQ(names[0xBF], "SEND DVD STRUCTURE    ");
  EXPECT_EQ(names[0x02], "");
  EXPECT_EQ(names[0xFF], "");
  int named = 0;
  for (const auto& name : names) {
    if (name.empty()) continue;
    ++named;
    EXPECT_EQ(name.size(), 22u) << name;
  }
  EXPECT_EQ(named, 51);
}

// The pairs the table must hold, as ASC with its ASCQ ranges.
std::set<uint16_t> ListedPairs() {
  // Each ASC with its inclusive ASCQ ranges; 3Bh with 0Dh–0Fh and 11h–16h gives nine pairs.
  const std::vector<std::pair<uint8_t, std::vector<std::pair<uint8_t, uint8_t>>>> list = {
      {0x00, {{0x00, 0x00}, {0x06, 0x06}, {0x11, 0x17}}},
      {0x02, {{0, 0}}},
      {0x04, {{0x00, 0x04}, {0x07, 0x09}}},
      {0x05, {{0, 0}}},
      {0x06, {{0, 0}}},
      {0x07, {{0, 0}}},
      {0x08, {{0, 4}}},
      {0x09, {{0, 4}}},
      {0x0A, {{0, 0}}},
      {0x0B, {{0, 2}}},
      {0x0C, {{0, 0}, {0x07, 0x0A}}},
      {0x0D, {{0, 5}}},
      {0x11, {{0, 2}, {5, 6}, {0x0D, 0x11}}},
      {0x14, {{0, 1}}},
      {0x15, {{0, 2}}},
      {0x17, {{0, 5}, {7, 9}}},
      {0x18, {{0, 6}, {8, 8}}},
      {0x1A, {{0, 0}}},
      {0x1B, {{0, 0}}},
      {0x1D, {{0, 0}}},
      {0x20, {{0, 0}}},
      {0x21, {{0, 2}}},
      {0x24, {{0, 1}}},
      {0x25, {{0, 0}}},
      {0x26, {{0, 0x0D}}},
      {0x27, {{0, 6}}},
      {0x28, {{0, 1}}},
      {0x29, {{0, 6}}},
      {0x2A, {{0, 5}}},
      {0x2B, {{0, 0}}},
      {0x2C, {{0, 0}, {3, 4}, {6, 6}}},
      {0x2E, {{0, 0}}},
      {0x2F, {{0, 0}}},
      {0x30, {{0, 9}, {0x10, 0x10}}},
      {0x31, {{0, 2}}},
      {0x34, {{0, 0}}},
      {0x35, {{0, 4}}},
      {0x37, {{0, 0}}},
      {0x39, {{0, 0}}},
      {0x3A, {{0, 4}}},
      {0x3B, {{0x0D, 0x0F}, {0x11, 0x16}}},
      {0x3D, {{0, 0}}},
      {0x3E, {{0, 4}}},
      {0x3F, {{0, 0x11}}},
      {0x43, {{0, 0}}},
      {0x44, {{0, 0}}},
      {0x45, {{0, 0}}},
      {0x46, {{0, 0}}},
      {0x47, {{0, 4}}},
      {0x48, {{0, 0}}},
      {0x49, {{0, 0}}},
      {0x4A, {{0, 0}}},
      {0x4B, {{0, 0}}},
      {0x4C, {{0, 0}}},
      {0x4E, {{0, 0}}},
      {0x51, {{0, 1}}},
      {0x53, {{0, 0}, {2, 2}}},
      {0x55, {{2, 4}}},
      {0x57, {{0, 0}}},
      {0x5A, {{0, 3}}},
      {0x5B, {{0, 3}}},
      {0x5D, {{0, 3}, {0xFF, 0xFF}}},
      {0x5E, {{0, 4}}},
      {0x63, {{0, 1}}},
      {0x64, {{0, 1}}},
      {0x65, {{0, 0}}},
      {0x6F, {{0, 5}}},
      {0x72, {{0, 5}}},
      {0x73, {{0, 6}}},
  };
  std::set<uint16_t> pairs;
  for (const auto& [asc, ranges] : list)
    for (const auto& [from, to] : ranges)
      for (int q = from; q <= to; ++q) pairs.insert(static_cast<uint16_t>(asc << 8 | q));
  return pairs;
}

TEST(AdditionalSense, HoldsExactlyTheListedPairsInCapitals) {
  const auto pairs = ListedPairs();
  // Checks that the list itself sums to 256 before comparing it with the table's own count.
  ASSERT_EQ(pairs.size(), 256u);
  EXPECT_EQ(AdditionalSenseCount(), 256u);
  for (const uint16_t code : pairs) {
    const char* text = AdditionalSenseText(code >> 8, code & 0xFF);
    ASSERT_NE(text, nullptr) << std::hex << code;
    for (const char* p = text; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << text;
  }
  int found = 0;
  // Scans all 65536 ASC/ASCQ codes, so the table can hold no text beyond the listed pairs.
  for (int code = 0; code < 0x10000; ++code)
    if (AdditionalSenseText(code >> 8, code & 0xFF)) ++found;
  EXPECT_EQ(found, 256);
}

TEST(AdditionalSense, TextsReadersMeetMost) {
  const std::pair<uint16_t, const char*> known[] = {
      {0x0404, "LOGICAL UNIT NOT READY, FORMAT IN PROGRESS"},
      {0x0408, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"},
      {0x2400, "INVALID FIELD IN CDB"},
      {0x2800, "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED"},
      {0x2900, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
      {0x3005, "CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT"},
      {0x3A00, "MEDIUM NOT PRESENT"},
      {0x5DFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
      {0x7200, "SESSION FIXATION ERROR"},
      {0x7301, "POWER CALIBRATION AREA ALMOST FULL"},
      {0x7302, "POWER CALIBRATION AREA IS FULL"},
      {0x7303, "POWER CALIBRATION AREA ERROR"},
  };
  for (const auto& [code, text] : known) EXPECT_STREQ(AdditionalSenseText(code >> 8, code & 0xFF), text);
  // 04h/05h falls in the gap between the 00h–04h and 07h–09h ranges, so it has no text.
  EXPECT_EQ(AdditionalSenseText(0x04, 0x05), nullptr);
}

// The text comes from the status first and, for status 04h, from the host code before the target
// status; only target status 08h sets busy, and an unlisted status such as 77h reads UNKNOWN.
TEST(StatusTexts, BlockStatusTable) {
  struct TCase {
    uint8_t Status, Host, Target;
    const char* Text;
    bool Busy;
  } cases[] = {
      {0x01, 0, 0, "", false},
      {0x00, 0, 0, "", false},
      {0x02, 0, 0, "OPERATION ABORTED BY USER", false},
      {0x04, 0x00, 0x02, "CHECK CONDITION", false},
      {0x04, 0x00, 0x00, "CHECK CONDITION", false},
      {0x04, 0x00, 0x08, "TARGET BUSY", true},
      {0x04, 0x00, 0x18, "TARGET RESERVATION CONFLICT", false},
      {0x04, 0x00, 0x28, "TARGET QUEUE FULL", false},
      {0x04, 0x09, 0x00, "COMMAND TIMEOUT", false},
      {0x04, 0x11, 0x02, "SELECTION TIMEOUT", false},
      {0x04, 0x13, 0x00, "UNEXPECTED BUS FREE", false},
      {0x80, 0, 0, "INVALID REQUEST", false},
      {0x82, 0, 0, "NO DEVICE", false},
      {0xE1, 0, 0, "BUFFER ALIGNMENT", false},
      {0xE6, 0, 0, "BUFFER TOO BIG", false},
      {0x77, 0, 0, "UNKNOWN", false},
  };
  for (const auto& c : cases) {
    bool busy = false;
    EXPECT_EQ(BlockStatusText(c.Status, c.Host, c.Target, busy), c.Text) << int(c.Status);
    EXPECT_EQ(busy, c.Busy) << c.Text;
  }
}

// Status 04h with target status 02h in every case, so the text comes from the sense alone; an
// unlisted pair shows in decimal (99h, 07h as 153,7), additional length 0 drops the parenthesised
// ASC text, key 0 with byte 2 bits 80h, 40h or 20h names those bits, and response 00h gives an
// empty text.
TEST(StatusTexts, LastErrorFromSense) {
  struct TCase {
    uint8_t Response, Byte2, AddLength, Asc, Ascq;
    const char* Text;
  } cases[] = {
      {0x70, 0x02, 10, 0x3A, 0x00, "NOT READY (MEDIUM NOT PRESENT)"},
      {0x71, 0x03, 10, 0x0C, 0x09, "MEDIUM ERROR (WRITE ERROR - LOSS OF STREAMING)"},
      {0xF0, 0x05, 10, 0x24, 0x00, "ILLEGAL REQUEST (INVALID FIELD IN CDB)"},
      {0x70, 0x05, 10, 0x99, 0x07, "ILLEGAL REQUEST (153,7)"},
      {0x70, 0x05, 0, 0x24, 0x00, "ILLEGAL REQUEST"},
      {0x70, 0x80, 10, 0x00, 0x00, "FILEMARK (NO ADDITIONAL SENSE INFORMATION)"},
      {0x70, 0x40, 0, 0, 0, "END OF MEDIA"},
      {0x70, 0x20, 0, 0, 0, "ILLEGAL LENGTH"},
      {0x70, 0x00, 0, 0, 0, "NO ADDITIONAL SENSE INFORMATION"},
      {0x70, 0x09, 0, 0, 0, "CHECK CONDITION"},
      {0x70, 0x0A, 0, 0, 0, "COPYABORTED"},
      {0x00, 0x05, 0, 0, 0, ""},
      {0x72, 0x05, 0, 0, 0, "UNKNOWN"},
  };
  for (const auto& c : cases) {
    TCommandBlock block;
    // Zeroes the whole block so sense bytes not set below read as zero.
    std::memset(&block, 0, sizeof block);
    block.Status = 0x04;
    block.TargetStatus = 0x02;
    block.Sense[0] = c.Response;
    block.Sense[2] = c.Byte2;
    block.Sense[7] = c.AddLength;
    block.Sense[12] = c.Asc;
    block.Sense[13] = c.Ascq;
    bool busy = false;
    EXPECT_EQ(LastErrorText(block, busy), c.Text);
  }
}

}  // namespace
}  // namespace norvane
