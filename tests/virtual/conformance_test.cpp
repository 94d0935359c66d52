// Conformance tables: (medium, CDB) -> status, sense and the reply bytes that
// matter, from MMC-5/SPC-3 and what real drives answer (not from our engine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/virtual/recorder_fixture.h"

namespace norvane::virt::test {
namespace {

// One check on the reply: read Width bytes big-endian starting at offset At, AND the result with
// Mask, and compare it with Value. For example, {10, 0x03, 1, 0x03} looks only at the two low bits
// of byte 10 and needs both of them set.
struct TField {
  // This is an offset into the reply data. The test first asserts that At + Width still lies
  // inside the reply, and only then reads.
  size_t At;
  uint32_t Value;
  // Only 2 and 4 pick a multi-byte read. Any other width, including a mistyped 3, reads the single
  // byte at At.
  int Width = 1;  // 1, 2 or 4 bytes, big-endian
  // With every bit set by default, the whole value is compared. A narrower mask lets a row ignore
  // the flags it does not care about.
  uint32_t Mask = 0xFFFFFFFF;
};

// One table case: which disc template is loaded, the CDB sent, the size of the data-in buffer, the
// expected sense, the byte checks, and optionally the exact transfer count.
struct TRow {
  const char* Name;
  const char* Medium;  // template, "" for an empty tray
  // The CDB is sent as written, so its own allocation length field has to agree with Allocation
  // for the reply checks to mean anything.
  std::vector<uint8_t> Cdb;
  // This is the buffer size passed to In, separate from the CDB. READ CAPACITY rows have an
  // all-zero CDB but still pass 8, the size of that command's reply.
  uint32_t Allocation;
  // Either "GOOD" or sense key/ASC/ASCQ in hex, in the form EXPECT_SENSE compares against. For
  // example, "05/24/00" is ILLEGAL REQUEST with an invalid field in the CDB.
  const char* Sense;
  // Refusal rows leave this empty, so for them only the sense is checked.
  std::vector<TField> Fields;
  // -1 skips the check. Any value of zero or more must equal Result.Transferred exactly, which is
  // how short probes prove that the reply was cut to the allocation length.
  int Transferred = -1;
};

// GoogleTest calls this to print a parameter in failure messages, so a failing row shows its name
// instead of a dump of the struct's bytes.
void PrintTo(const TRow& r, std::ostream* os) { *os << r.Name; }

class ConformanceTable : public TRecorderTest, public ::testing::WithParamInterface<TRow> {};

// Runs once per row of kRows, each time on a fresh fixture.
TEST_P(ConformanceTable, AnswersAsADriveDoes) {
  const TRow& row = GetParam();
  // An empty Medium leaves the tray empty, which the no-medium rows rely on.
  Load(row.Medium);
  TReply r = In(row.Cdb, row.Allocation);
  // EXPECT rather than ASSERT, so a wrong sense still lets the field checks run and report as
  // well.
  EXPECT_SENSE(r.Result, row.Sense);
  if (row.Transferred >= 0) {
    EXPECT_EQ(r.Result.Transferred, static_cast<uint32_t>(row.Transferred));
  }
  for (const auto& f : row.Fields) {
    // Fatal for this row only. It stops before a read past the reply: DiscInfoTruncated gets 4
    // bytes, so only a field within bytes 0-3 can be checked there.
    ASSERT_LE(f.At + f.Width, r.Data.size()) << "reply too short for byte " << f.At;
    uint32_t v = f.Width == 4 ? r.Be32(f.At) : f.Width == 2 ? r.Be16(f.At) : r.Data[f.At];
    // The mask applies to the reply value only, so Value must already lie within the mask or the
    // check can never pass.
    EXPECT_EQ(v & f.Mask, f.Value) << "byte " << f.At;
  }
}

// Profiles in the profile list feature run from the highest number down;
// 0009h (CD-R) is the 13th, so its descriptor starts at 8 + 4 + 12 * 4.
constexpr size_t kCdRProfileEntry = 8 + 4 + 12 * 4;

// Worked values from the rows: kCdRProfileEntry is 8 + 4 + 48 = 60. ModeSenseTwoBytes expects 66
// (8 + 32 + 28 - 2) in the two-byte mode data length even though only 2 bytes are sent.
// WriteSpeedsOfDvdPlusR expects a length of 84 (4 + 5 * 16), with each 16-byte descriptor's write
// speed at +12. BufferCapacityIdle expects 2u << 20 = 2097152 bytes both as buffer length and as
// free space, meaning an empty buffer. `0x26 << 2` puts a format type in the upper six bits of the
// byte.
const TRow kRows[] = {
    // Identification works without a medium and never reports an attention.
    {"InquiryWithoutMedium", "", {0x12, 0, 0, 0, 36, 0}, 36, "GOOD", {{0, 0x05}, {1, 0x80}}, 36},
    {"InquiryVpdRefused", "cd-r-80", {0x12, 0x01, 0x80, 0, 36, 0}, 36, "05/24/00", {}},
    {"TestUnitReadyNoMedium", "", {0x00, 0, 0, 0, 0, 0}, 0, "02/3A/00", {}},
    {"RequestSenseNoMedium", "", {0x03, 0, 0, 0, 18, 0}, 18, "GOOD", {{0, 0x70}, {2, 0x02}, {12, 0x3A}}, 18},
    {"UnknownOpcodeRezero", "cd-r-80", {0x01, 0, 0, 0, 0, 0}, 0, "05/20/00", {}},
    // GET CONFIGURATION: current profile, short probes keep the true length.
    {"ConfigurationNoMediumProfileZero", "", {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8, "GOOD", {{6, 0, 2}}, 8},
    {"ConfigurationCdRCurrentProfile",
     "cd-r-80",
     {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0},
     8,
     "GOOD",
     {{6, 0x0009, 2}},
     8},
    {"ProfileListHighestFirstWithCurrent",
     "cd-r-80",
     {0x46, 0x02, 0, 0, 0, 0, 0, 0x01, 0, 0},
     256,
     "GOOD",
     {{8, 0x0000, 2},
      {10, 0x03, 1, 0x03},
      {12, 0x0043, 2},
      {14, 0},
      {kCdRProfileEntry, 0x0009, 2},
      {kCdRProfileEntry + 2, 1}}},
    {"DvdPlusRWriteFeature",
     "dvd+r",
     {0x46, 0x02, 0x00, 0x2B, 0, 0, 0, 0, 16, 0},
     16,
     "GOOD",
     {{8, 0x002B, 2}, {10, 0x01, 1, 0x01}, {12, 0x01, 1, 0x01}}},
    {"DvdMinusRWriteFeatureBits",
     "dvd-r",
     {0x46, 0x02, 0x00, 0x2F, 0, 0, 0, 0, 16, 0},
     16,
     "GOOD",
     {{8, 0x002F, 2}, {10, 0x01, 1, 0x01}, {12, 0x46}}},
    {"ConfigurationTypeThreeRefused", "cd-r-80", {0x46, 0x03, 0, 0, 0, 0, 0, 0, 8, 0}, 8, "05/24/00", {}},
    // MODE SENSE: pages 01h, 05h, 2Ah, 3Fh; wodim's 2-byte probe.
    {"ModeSenseTwoBytes",
     "cd-r-80",
     {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 2, 0},
     2,
     "GOOD",
     {{0, 8 + 32 + 7 * 4 - 2, 2}},
     2},
    {"ModeSensePage30Refused", "cd-r-80", {0x5A, 0, 0x30, 0, 0, 0, 0, 0, 0xFF, 0}, 255, "05/24/00", {}},
    {"ModeSenseSavedRefused", "cd-r-80", {0x5A, 0, 0xC5, 0, 0, 0, 0, 0, 0xFF, 0}, 255, "05/39/00", {}},
    {"ModeSenseWriteParametersNoBlockDescriptor",
     "cd-r-80",
     {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0xFF, 0},
     255,
     "GOOD",
     {{6, 0, 2}, {8, 0x05}, {9, 0x32}, {10, 0x01, 1, 0x0F}},
     60},
    {"CapabilitiesBufAndCdWrite",
     "cd-r-80",
     {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFF, 0},
     255,
     "GOOD",
     {{8, 0x2A}, {11, 0x01, 1, 0x01}, {12, 0x80, 1, 0x80}, {20, 2048, 2}}},
    // GET EVENT STATUS NOTIFICATION is polled only.
    {"EventStatusAsyncRefused", "cd-r-80", {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, "05/24/00", {}},
    {"EventStatusMediaPresent",
     "cd-r-80",
     {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0},
     8,
     "GOOD",
     {{2, 0x04}, {3, 0x12}, {5, 0x02}}},
    {"EventStatusNoMediumTrayClosed", "", {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, "GOOD", {{5, 0x00}}},
    // READ DISC INFORMATION.
    {"DiscInfoBlankCdR",
     "cd-r-80",
     {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0},
     34,
     "GOOD",
     {{0, 32, 2}, {2, 0x00}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {20, 0x004F3B4A, 4}}},
    {"DiscInfoBlankCdRwErasable", "cd-rw", {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, "GOOD", {{2, 0x10}}},
    {"DiscInfoDvdRamOthers", "dvd-ram", {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34, "GOOD", {{2, 0x03, 1, 0x03}}},
    {"DiscInfoFreshDvdPlusRwBlank",
     "dvd+rw",
     {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0},
     34,
     "GOOD",
     {{2, 0x10}, {7, 0x00, 1, 0x03}}},
    {"DiscInfoBlankBdRLastLeadOutIsLba",
     "bd-r-25",
     {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0},
     34,
     "GOOD",
     {{2, 0x00}, {20, 12219392, 4}}},
    {"DiscInfoTruncated", "cd-r-80", {0x51, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4, "GOOD", {{0, 32, 2}}, 4},
    // READ TRACK INFORMATION.
    {"TrackInfoBlankCdRTrackOne",
     "cd-r-80",
     {0x52, 1, 0, 0, 0, 1, 0, 0, 48, 0},
     48,
     "GOOD",
     {{6, 0x4F}, {7, 0x01, 1, 0x03}, {8, 0, 4}, {12, 0, 4}, {16, 359849, 4}, {24, 359849, 4}}},
    {"TrackInfoByOpenSession",
     "cd-r-80",
     {0x52, 2, 0, 0, 0, 1, 0, 0, 48, 0},
     48,
     "GOOD",
     {{2, 1}, {3, 1}, {6, 0x4F}}},
    {"TrackInfoBySessionBeyondRefused", "cd-r-80", {0x52, 2, 0, 0, 0, 2, 0, 0, 48, 0}, 48, "05/24/00", {}},
    {"TrackInfoByLbaInBlankArea", "cd-r-80", {0x52, 0, 0, 0, 0x10, 0, 0, 0, 48, 0}, 48, "GOOD", {{2, 1}}},
    {"TrackInfoBeyondInvisibleRefused", "cd-r-80", {0x52, 1, 0, 0, 0, 3, 0, 0, 48, 0}, 48, "05/24/00", {}},
    {"TrackInfoDvdRIncrementalVariablePackets",
     "dvd-r",
     {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 48, 0},
     48,
     "GOOD",
     {{6, 0x6F}, {7, 0x01, 1, 0x01}, {20, 0, 4}}},
    // READ TOC/PMA/ATIP.
    {"TocOfBlankRefused", "cd-r-80", {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804, "05/24/00", {}},
    {"AtipOffCdRefused", "dvd+r", {0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}, 28, "05/24/00", {}},
    {"FullTocOffCdRefused", "dvd-r", {0x43, 0, 2, 0, 0, 0, 0, 0x03, 0x24, 0}, 804, "05/24/00", {}},
    {"AtipCdRw",
     "cd-rw",
     {0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0},
     28,
     "GOOD",
     {{6, 0xC0, 1, 0xC0}, {8, 97}, {9, 26}, {10, 66}, {12, 79}, {13, 59}, {14, 74}}},
    {"AtipCdR", "cd-r-80", {0x43, 0, 4, 0, 0, 0, 0, 0, 28, 0}, 28, "GOOD", {{6, 0x80, 1, 0xC0}}},
    // Capacities.
    {"ReadCapacityBlank", "cd-r-80", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, "GOOD", {{0, 0, 4}, {4, 2048, 4}}},
    {"ReadCapacityDvdRam", "dvd-ram", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, "GOOD", {{0, 2236703, 4}}},
    {"FormatCapacitiesNoMedium", "", {0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0}, 252, "GOOD", {{8, 0x03, 1, 0x03}}},
    {"FormatCapacitiesBlankDvdPlusRw",
     "dvd+rw",
     {0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0},
     252,
     "GOOD",
     {{3, 16}, {8, 0x01, 1, 0x03}, {12, 2295104, 4}, {16, 0x26 << 2}}},
    {"FormatCapacitiesBdRe",
     "bd-re-25",
     {0x23, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0},
     252,
     "GOOD",
     {{3, 48}, {16, 0x00}, {24, 0x30 << 2}, {48, 0x31 << 2}}},
    // Reads and refusals.
    {"ReadUnrecorded", "cd-r-80", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, "05/21/00", {}},
    {"BlankWriteOnce", "dvd+r", {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "05/30/05", {}},
    {"BlankDvdPlusRw", "dvd+rw", {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "05/30/05", {}},
    {"CloseOnDvdRam", "dvd-ram", {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, "05/24/00", {}},
    {"CloseFunctionNotForCd", "cd-r-80", {0x5B, 0, 6, 0, 0, 0, 0, 0, 0, 0}, 0, "05/24/00", {}},
    {"ReserveTrackNoSpace", "cd-r-80", {0x53, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0}, 0, "05/21/00", {}},
    {"CueSheetOutsideSao", "cd-r-80", {0x5D, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 0, "05/2C/00", {}},
    {"DvdStructureOnCd", "cd-r-80", {0xAD, 0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0}, 2052, "05/30/02", {}},
    {"DvdStructureBookTypeDvdPlusR",
     "dvd+r",
     {0xAD, 0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0},
     2052,
     "GOOD",
     {{4, 0xA1}}},
    {"TimestampOnlyForDvdMinus", "dvd+r", {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 0, 0, 0}, 0, "05/24/00", {}},
    {"WriteSpeedsOfDvdPlusR",
     "dvd+r",
     {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 16, 3, 0},
     264,
     "GOOD",
     {{0, 4 + 5 * 16, 4}, {8 + 12, 22160, 4}, {8 + 16 + 12, 16620, 4}}},
    {"BufferCapacityIdle",
     "cd-r-80",
     {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0},
     12,
     "GOOD",
     {{4, 2u << 20, 4}, {8, 2u << 20, 4}}},
};

// The generator turns each row's Name into the test name, so names must be unique and contain only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Mmc, ConformanceTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// Unit attention: once, to the first command that is not exempt.
TEST_F(TRecorderTest, PowerOnAttentionSkipsInquiryAndGoesOnce) {
  // The drive is rebuilt directly with default options and never loaded. This keeps the power-on
  // unit attention pending with an empty tray.
  Drive = std::make_unique<TVirtualRecorder>(TRecorderOptions{}, Clock);
  // INQUIRY, GET CONFIGURATION and GET EVENT STATUS NOTIFICATION all succeed while the attention
  // is still pending, so all three are exempt.
  EXPECT_GOOD(In({0x12, 0, 0, 0, 36, 0}, 36).Result);
  EXPECT_GOOD(In({0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 8).Result);
  EXPECT_GOOD(In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).Result);
  // READ DISC INFORMATION is the first non-exempt command, so it takes the 06/29/00 power-on/reset
  // attention.
  EXPECT_SENSE(In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34).Result, "06/29/00");
  // The attention has already been delivered. TEST UNIT READY, sent with no data phase, now only
  // reports the empty tray, 02/3A/00.
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "02/3A/00");
}

TEST_F(TRecorderTest, AttentionsConsumedByTheOperatingSystem) {
  TRecorderOptions o;
  // In this mode the medium-changed attention and the new-media event are not passed on to the
  // application.
  o.UaDelivery = TUaDelivery::ConsumedByOs;
  Drive = std::make_unique<TVirtualRecorder>(o, Clock);
  std::string error;
  // The error text from CreateInMemory is not checked, because the following sense checks fail
  // anyway if nothing was inserted.
  Drive->Insert(TDiscMedia::CreateInMemory("cd-r-80", error));
  // Right after insertion the drive is still becoming ready. Polls before the clock moves see
  // 02/04/01.
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "02/04/01");  // still loading
  Clock->Advance(5);
  // Once loaded, the first poll is GOOD straight away, with no 06/28/00 in between as in the
  // default mode tested below.
  EXPECT_GOOD(None({0x00, 0, 0, 0, 0, 0}));
  auto ev = In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
  // Byte 4 of the event reply carries the media event code, and 0 means no event.
  EXPECT_EQ(ev.Data[4], 0) << "no new-media event left for the application";
}

TEST_F(TRecorderTest, InsertedDiscBecomesReadyThenReportsMediumChangedAndNewMedia) {
  Load("");
  std::string error;
  // With the default delivery, the same insertion goes 02/04/01, then 06/28/00 exactly once, then
  // GOOD.
  Drive->Insert(TDiscMedia::CreateInMemory("dvd+r", error));
  auto tur = None({0x00, 0, 0, 0, 0, 0});
  EXPECT_SENSE(tur, "02/04/01");
  Clock->Advance(5);
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "06/28/00");
  EXPECT_GOOD(None({0x00, 0, 0, 0, 0, 0}));
  auto ev = In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(ev.Data[4], 2) << "new media";
  ev = In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(ev.Data[4], 0) << "events are consumed when read";
}

TEST_F(TRecorderTest, ModeSelectChecksTheWayDrivesDo) {
  Load("cd-r-80");
  // An 8-byte MODE SELECT(10) header with a zero block descriptor length, followed by a 52-byte
  // write parameters page 05h: page length 0x32 = 50, plus 2 header bytes. page[10] and page[12]
  // are bytes 2 and 4 of the page.
  std::vector<uint8_t> page(8 + 52, 0);
  page[8] = 0x05;
  page[9] = 0x32;
  page[10] = 0x02;
  page[12] = 8;
  // CDB byte 1 of 0x00 leaves PF (0x10) clear, and that alone is refused as an invalid CDB field.
  EXPECT_SENSE(Out({0x55, 0x00, 0, 0, 0, 0, 0, 0, 60, 0}, page), "05/24/00") << "PF must be set";
  // 0x11 sets PF together with SP. Saving pages is refused with 05/39/00.
  EXPECT_SENSE(Out({0x55, 0x11, 0, 0, 0, 0, 0, 0, 60, 0}, page), "05/39/00") << "saving is not offered";
  // Only 40 bytes are sent, but the page that starts at byte 8 claims 2 + 50 bytes and would end
  // at 60. This gives a parameter list length error, 05/1A/00.
  EXPECT_SENSE(
      Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 40, 0}, std::vector<uint8_t>(page.begin(), page.begin() + 40)),
      "05/1A/00")
      << "page runs past the list";
  page[12] = 5;  // reserved data block type
  // The list length is correct again, but the data block type field holds a reserved value, so the
  // error points into the parameter list (05/26/00) and not at the CDB.
  EXPECT_SENSE(Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page), "05/26/00");
  // An 8-byte block descriptor (wodim sends block length 2048) is accepted.
  std::vector<uint8_t> withDescriptor(8 + 8 + 52, 0);
  // Header bytes 6-7 hold the block descriptor length. 8 means one descriptor follows and the page
  // moves to offset 16.
  withDescriptor[7] = 8;
  // Bytes 13-15 of the descriptor area are the block length: 0x000800 = 2048.
  withDescriptor[14] = 0x08;
  withDescriptor[16] = 0x05;
  // The same page 05h, now at offset 16. Its write type, byte 2 of the page, is 1 here, and the
  // list totals 8 + 8 + 52 = 68, the length in the CDB.
  withDescriptor[17] = 0x32;
  withDescriptor[18] = 0x01;
  withDescriptor[19] = 0x04;
  withDescriptor[20] = 8;
  EXPECT_GOOD(Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 68, 0}, withDescriptor));
  // DVD-R takes incremental or DAO only.
  Load("dvd-r");
  // The two calls differ only in their first argument: 1 is refused with an invalid parameter-list
  // field, and 2 is accepted.
  EXPECT_SENSE(ModeSelectWrite(1, 5, 8, 0), "05/26/00");
  EXPECT_GOOD(ModeSelectWrite(2, 5, 8, 0));
}

}  // namespace
}  // namespace norvane::virt::test

namespace norvane::virt::test {
namespace {

TEST_F(TRecorderTest, TrayPreventionAndEjectRequest) {
  Load("cd-r-80");
  // PREVENT ALLOW MEDIUM REMOVAL with prevent set to 1. It is an ASSERT because every later step
  // assumes the lock is in place.
  ASSERT_EQ(SenseText(None({0x1E, 0, 0, 0, 1, 0})), "GOOD");
  // START STOP UNIT with LoEj set and Start clear asks for an eject. While removal is prevented it
  // answers 05/53/02 (medium removal prevented).
  EXPECT_SENSE(None({0x1B, 0, 0, 0, 0x02, 0}), "05/53/02") << "eject while prevented";
  // Drains events until the code is 0. Otherwise the new-media event left by the load would be
  // read in place of the eject request below.
  while (In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).Data[4] != 0) {
  }  // the new-media event of the load
  Drive->PressEjectButton();
  auto ev = In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(ev.Data[4], 1) << "eject request";
  EXPECT_GOOD(None({0x00, 0, 0, 0, 0, 0})) << "the disc stays in";
  // Allowing removal (prevent set to 0) is what lets the next eject command succeed.
  EXPECT_GOOD(None({0x1E, 0, 0, 0, 0, 0}));
  EXPECT_GOOD(None({0x1B, 0, 0, 0, 0x02, 0}));
  // 02/3A/02 is "medium not present, tray open". Byte 5 of the event reply then has only its
  // tray-open bit set.
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "02/3A/02");
  EXPECT_EQ(In({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8).Data[5], 0x01) << "tray open, no medium";
  // LoEj together with Start closes the tray and loads the disc. It then goes through the same
  // loading, then 06/28/00, then GOOD sequence as an insertion.
  EXPECT_GOOD(None({0x1B, 0, 0, 0, 0x03, 0}));
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "02/04/01");
  Clock->Advance(5);
  EXPECT_SENSE(None({0x00, 0, 0, 0, 0, 0}), "06/28/00");
  EXPECT_GOOD(None({0x00, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace norvane::virt::test
