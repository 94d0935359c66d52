// Every MMC operation's CDB, direction and success rule, and the parameter
// data the system composes (write parameters page, SET STREAMING
// descriptor, DVD time stamp).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "drive_fixture.h"

namespace norvane::test {
namespace {

// Narrows each int to uint8_t with static_cast, so tables can list CDB and data bytes as plain
// literals; a value above 255 would wrap modulo 256.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// One row of the command table: Call drives a single device method against the shared buffer and
// returns its success flag, and Cdb, Direction and Length are exactly what the fixture must record
// for that one command.
struct TCdbCase {
  const char* Name;
  std::function<bool(TSCSIDevice&, uint8_t*)> Call;
  std::vector<uint8_t> Cdb;
  TDataDirection Direction;
  uint32_t Length;
  bool AcceptsPending;
};

// Runs every row twice: first with nothing queued, where the call must succeed and issue exactly
// the listed CDB, direction and length; then with a CHECK CONDITION (sense key 05h, ASC 24h)
// queued, where the same call must return false.
TEST_F(DriveTest, CommandTable) {
  using D = TDataDirection;
  // Multi-byte arguments appear big-endian in the CDB. Read10(0x00123456, 2) puts 00 12 34 56 in
  // bytes 2–5 and 2 in byte 8, and moves 2 × 2048 = 4096 bytes; ReadTOC's 0x1204 length splits
  // into bytes 7–8 as 12h 04h; SetDeviceSpeed(0, 7056) sends FFFFh for the zero read speed and
  // 1B90h for 7056; ReadTrackInformation(255) sets address type 1, track FFh and allocation 26h =
  // 38.
  const TCdbCase cases[] = {
      {"TestUnitReady", [](TSCSIDevice& d, uint8_t*) { return d.TestUnitReady(); }, Bytes({0, 0, 0, 0, 0, 0}),
       D::ddNone, 0, false},
      {"RezeroUnit", [](TSCSIDevice& d, uint8_t*) { return d.RezeroUnit(); }, Bytes({1, 0, 0, 0, 0, 0}),
       D::ddNone, 0, false},
      {"FormatUnit", [](TSCSIDevice& d, uint8_t* b) { return d.FormatUnit(0x11, b, 12); },
       Bytes({0x04, 0x11, 0, 0, 0, 0}), D::ddOut, 12, true},
      {"Inquiry", [](TSCSIDevice& d, uint8_t* b) { return d.Inquiry(b); }, Bytes({0x12, 0, 0, 0, 0x40, 0}),
       D::ddIn, 64, false},
      {"LoadMedium immediate", [](TSCSIDevice& d, uint8_t*) { return d.LoadMedium(true); },
       Bytes({0x1B, 1, 0, 0, 3, 0}), D::ddNone, 0, false},
      {"LoadMedium", [](TSCSIDevice& d, uint8_t*) { return d.LoadMedium(false); },
       Bytes({0x1B, 0, 0, 0, 3, 0}), D::ddNone, 0, false},
      {"EjectMedium", [](TSCSIDevice& d, uint8_t*) { return d.EjectMedium(false); },
       Bytes({0x1B, 0, 0, 0, 2, 0}), D::ddNone, 0, false},
      {"AllowMediumRemoval", [](TSCSIDevice& d, uint8_t*) { return d.AllowMediumRemoval(); },
       Bytes({0x1E, 0, 0, 0, 0, 0}), D::ddNone, 0, false},
      {"ReadFormatCapacities", [](TSCSIDevice& d, uint8_t* b) { return d.ReadFormatCapacities(b); },
       Bytes({0x23, 0, 0, 0, 0, 0, 0, 0, 0x7C, 0}), D::ddIn, 124, false},
      {"Read10", [](TSCSIDevice& d, uint8_t* b) { return d.Read10(0x00123456, 2, b); },
       Bytes({0x28, 0, 0x00, 0x12, 0x34, 0x56, 0, 0, 2, 0}), D::ddIn, 4096, false},
      {"Write10", [](TSCSIDevice& d, uint8_t* b) { return d.Write10(0x89ABCDEF, 32, 65536, b); },
       Bytes({0x2A, 0, 0x89, 0xAB, 0xCD, 0xEF, 0, 0, 32, 0}), D::ddOut, 65536, false},
      {"SynchronizeCache immediate", [](TSCSIDevice& d, uint8_t*) { return d.SynchronizeCache(true); },
       Bytes({0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, true},
      {"FlushCache", [](TSCSIDevice& d, uint8_t*) { return d.FlushCache(); },
       Bytes({0x35, 2, 0, 0, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, true},
      {"ReadTOC ATIP", [](TSCSIDevice& d, uint8_t* b) { return d.ReadTOC(4, 0, true, b, 30); },
       Bytes({0x43, 2, 4, 0, 0, 0, 0, 0, 30, 0}), D::ddIn, 30, false},
      {"ReadTOC session", [](TSCSIDevice& d, uint8_t* b) { return d.ReadTOC(1, 3, false, b, 12); },
       Bytes({0x43, 0, 1, 0, 0, 0, 3, 0, 12, 0}), D::ddIn, 12, false},
      {"ReadTOC CD-Text", [](TSCSIDevice& d, uint8_t* b) { return d.ReadTOC(5, 0, false, b, 0x1204); },
       Bytes({0x43, 0, 5, 0, 0, 0, 0, 0x12, 0x04, 0}), D::ddIn, 0x1204, false},
      {"ReadSubChannel ISRC", [](TSCSIDevice& d, uint8_t* b) { return d.ReadSubChannel(3, 7, b, 24); },
       Bytes({0x42, 0, 0x40, 3, 0, 0, 7, 0, 24, 0}), D::ddIn, 24, false},
      {"GetConfiguration", [](TSCSIDevice& d, uint8_t* b) { return d.GetConfiguration(0x002F, b, 112); },
       Bytes({0x46, 2, 0x00, 0x2F, 0, 0, 0, 0, 112, 0}), D::ddIn, 112, false},
      {"ReadDiscInformation", [](TSCSIDevice& d, uint8_t*) { return d.ReadDiscInformation(42); },
       Bytes({0x51, 0, 0, 0, 0, 0, 0, 0, 42, 0}), D::ddIn, 42, false},
      {"ReadTrackInformation invisible", [](TSCSIDevice& d, uint8_t*) { return d.ReadTrackInformation(255); },
       Bytes({0x52, 1, 0, 0, 0, 0xFF, 0, 0, 0x26, 0}), D::ddIn, 38, false},
      {"ReserveTrack", [](TSCSIDevice& d, uint8_t*) { return d.ReserveTrack(0x00023456); },
       Bytes({0x53, 0, 0, 0, 0, 0x00, 0x02, 0x34, 0x56, 0}), D::ddNone, 0, false},
      {"ModeSelect10", [](TSCSIDevice& d, uint8_t* b) { return d.ModeSelect10(b, 0x3C); },
       Bytes({0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x3C, 0}), D::ddOut, 0x3C, true},
      {"ModeSense10 defaults", [](TSCSIDevice& d, uint8_t* b) { return d.ModeSense10(b, 512, 0x2A, true); },
       Bytes({0x5A, 0, 0xAA, 0, 0, 0, 0, 0x02, 0x00, 0}), D::ddIn, 512, true},
      {"CloseTrackSession", [](TSCSIDevice& d, uint8_t*) { return d.CloseTrackSession(false, 2, 255); },
       Bytes({0x5B, 0, 2, 0, 0, 255, 0, 0, 0, 0}), D::ddNone, 0, true},
      {"CloseTrackOrSession track",
       [](TSCSIDevice& d, uint8_t*) { return d.CloseTrackOrSession(true, true, 0); },
       Bytes({0x5B, 1, 1, 0, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, false},
      {"CloseTrackOrSession session",
       [](TSCSIDevice& d, uint8_t*) { return d.CloseTrackOrSession(false, false, 3); },
       Bytes({0x5B, 0, 2, 0, 0, 3, 0, 0, 0, 0}), D::ddNone, 0, false},
      {"ReadBufferCapacity", [](TSCSIDevice& d, uint8_t*) { return d.ReadBufferCapacity(); },
       Bytes({0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}), D::ddIn, 32, false},
      {"BlankDisc quick", [](TSCSIDevice& d, uint8_t*) { return d.BlankDisc(true); },
       Bytes({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, true},
      {"BlankDisc full", [](TSCSIDevice& d, uint8_t*) { return d.BlankDisc(false); },
       Bytes({0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, true},
      {"SetStreaming", [](TSCSIDevice& d, uint8_t* b) { return d.SetStreaming(b, 28); },
       Bytes({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}), D::ddOut, 28, false},
      {"SetCDSpeed maximum", [](TSCSIDevice& d, uint8_t*) { return d.SetCDSpeed(0, 0); },
       Bytes({0xBB, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, false},
      {"SetDeviceSpeed", [](TSCSIDevice& d, uint8_t*) { return d.SetDeviceSpeed(0, 7056); },
       Bytes({0xBB, 1, 0xFF, 0xFF, 0x1B, 0x90, 0, 0, 0, 0, 0, 0}), D::ddNone, 0, false},
      {"SendDVDStructure", [](TSCSIDevice& d, uint8_t* b) { return d.SendDVDStructure(0x0F, b, 22); },
       Bytes({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}), D::ddOut, 22, false},
  };
  // Sized to the largest transfer in the table, Write10's 65536 bytes; static keeps those 64 KiB
  // off the test's stack.
  alignas(8) static uint8_t buffer[65536];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Empties the command log so only this row's command is there when OnlyCommand reads it.
    Drive->ClearCommands();
    EXPECT_TRUE(c.Call(*Device, buffer));
    const auto command = OnlyCommand();
    EXPECT_EQ(command.Cdb, c.Cdb);
    EXPECT_EQ(command.Direction, c.Direction);
    EXPECT_EQ(command.DataLength, c.Length);
    // Shows the success rule rests on the drive's status: the same call, now answered with a CHECK
    // CONDITION, must report failure.
    Drive->Queue.push_back(TScriptedReply::Check(0x05, 0x24, 0x00));
    EXPECT_FALSE(c.Call(*Device, buffer));
  }
  // The stored speeds are the arguments as passed, not the CDB fields: the read speed 0 was sent
  // as FFFFh yet reads back as 0, and 7056 comes from the last speed row.
  EXPECT_EQ(Device->StoredWriteSpeed(), 7056);
  EXPECT_EQ(Device->StoredReadSpeed(), 0);
}

// Builds a 38-byte TRACK INFORMATION reply with its 32-bit fields big-endian at offsets 8, 12, 16,
// 20, 24 and 28, and checks TrackInfo exposes them as host integers.
TEST_F(DriveTest, TrackInformationIsKeptInHostOrder) {
  std::vector<uint8_t> reply(38, 0);
  // The length field counts the bytes after its own two: 38 − 2 = 36.
  reply[1] = 36;
  reply[2] = 2;
  reply[6] = 0x50;  // blank, fixed packet
  // In reply order: track start, next writable, free blocks, fixed packet size, track size, last
  // recorded; FFFFFFFFh checks that the full 32-bit range survives the conversion.
  const uint32_t fields[6] = {0x00001000, 0x00002000, 0x000A0000, 16, 0x00230000, 0xFFFFFFFF};
  for (int i = 0; i < 6; ++i) PutBigEndian32(&reply[8 + 4 * i], fields[i]);
  Drive->Queue.push_back(TScriptedReply::Good(reply));
  ASSERT_TRUE(Device->ReadTrackInformation(2));
  const TTrackInfo& t = Device->TrackInfo();
  // DataLength reports the reply's own length field, 36, not the 38-byte buffer size.
  EXPECT_EQ(t.DataLength, 36);
  EXPECT_EQ(t.TrackStart, 0x1000u);
  EXPECT_EQ(t.NextWritable, 0x2000u);
  EXPECT_EQ(t.FreeBlocks, 0xA0000u);
  EXPECT_EQ(t.FixedPacketSize, 16u);
  EXPECT_EQ(t.TrackSize, 0x230000u);
  EXPECT_EQ(t.LastRecorded, 0xFFFFFFFFu);
  EXPECT_TRUE(t.Blank());
  EXPECT_TRUE(t.FixedPacket());
  // A failed command keeps the last reply.
  Drive->Queue.push_back(TScriptedReply::Check(0x05, 0x24, 0x00));
  EXPECT_FALSE(Device->ReadTrackInformation(9));
  EXPECT_EQ(Device->TrackInfo().TrackSize, 0x230000u);
}

TEST_F(DriveTest, BufferCapacity) {
  EXPECT_EQ(Device->DeviceUsedBufferSize(), 0u);
  EXPECT_EQ(Device->DeviceBufferSize(), 0u);
  std::vector<uint8_t> reply(12, 0);
  // Bytes 4–7 carry the buffer size and bytes 8–11 the blank space, both big-endian; here both are
  // 2 MiB.
  PutBigEndian32(&reply[4], 2 * 1024 * 1024);
  PutBigEndian32(&reply[8], 2 * 1024 * 1024);
  Drive->Queue.push_back(TScriptedReply::Good(reply));
  ASSERT_TRUE(Device->ReadBufferCapacity());
  EXPECT_EQ(Device->DeviceUsedBufferSize(), 0u);  // idle drive: all blank
  // Now only 512 KiB of the 2 MiB is blank.
  PutBigEndian32(&reply[8], 512 * 1024);
  Drive->Queue.push_back(TScriptedReply::Good(reply));
  ASSERT_TRUE(Device->ReadBufferCapacity());
  EXPECT_EQ(Device->DeviceBufferSize(), 2u * 1024 * 1024);
  // Used space is size minus blank: 2048 KiB − 512 KiB = 1536 KiB.
  EXPECT_EQ(Device->DeviceUsedBufferSize(), 1536u * 1024);
  // Resets the cached size to the zero it started at.
  Device->ClearBufferState();
  EXPECT_EQ(Device->DeviceBufferSize(), 0u);
}

// The 28-byte descriptor keeps bytes 0–7 zero and puts the LBA 0x00123456 in bytes 8–11; then each
// size is followed by its time, 11080 = 2B48h at 12–15 and 22160 = 5690h at 20–23, each paired
// with 1000 = 3E8h.
TEST_F(DriveTest, StreamingDescriptorAndTimeStamp) {
  ASSERT_TRUE(Device->SetStreamingPerformance(0x00123456, 11080, 22160, 1000, 1000));
  EXPECT_EQ(OnlyCommand().DataOut,
            Bytes({0,    0,    0, 0, 0,    0,    0, 0, 0x00, 0x12, 0x34, 0x56, 0,    0,
                   0x2B, 0x48, 0, 0, 0x03, 0xE8, 0, 0, 0x56, 0x90, 0,    0,    0x03, 0xE8}));
  Drive->ClearCommands();
  // SEND DVD STRUCTURE with format 0Fh in CDB byte 7 carries the time stamp.
  ASSERT_TRUE(Device->SendTimeStamp());
  const auto command = OnlyCommand();
  EXPECT_EQ(command.Cdb[7], 0x0F);
  // Header length 0014h = 20 counts the bytes after the field: 6 reserved bytes plus 14 stamp
  // characters, 22 bytes in all, the same 22 the command table uses for SendDVDStructure.
  std::vector<uint8_t> expected = Bytes({0x00, 0x14, 0, 0, 0, 0, 0, 0});
  for (char c : std::string("20261210140709")) expected.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(command.DataOut, expected);
}

// MODE SENSE page 05h as a drive returns it: an 8-byte header, optionally
// one block descriptor, a page of length 32h whose last two bytes are the
// drive's own (AAh BBh), and junk the page edit must overwrite.
std::vector<uint8_t> WritePageReply(bool blockDescriptor) {
  // The page length field counts the bytes after byte 1, so a 32h page occupies 50 + 2 = 52 bytes.
  const size_t pageBytes = 0x32 + 2;
  // An 8-byte mode parameter header, plus one 8-byte block descriptor when asked.
  const size_t header = blockDescriptor ? 16 : 8;
  std::vector<uint8_t> reply(header + pageBytes, 0);
  // Mode data length excludes its own two bytes: 8 + 52 − 2 = 58 without a descriptor, 66 with
  // one.
  reply[1] = static_cast<uint8_t>(reply.size() - 2);
  if (blockDescriptor) {
    reply[7] = 8;
    reply[14] = 0x08;  // block length 2048
  }
  uint8_t* page = reply.data() + header;
  // Fills the page with 5Ah so any byte the edit leaves alone fails the test's zero checks.
  std::memset(page, 0x5A, pageBytes);
  page[0] = 0x85;  // parameters savable
  page[1] = 0x32;
  // These two trailing bytes must come back unchanged, showing the edit stays within bytes 0–31h.
  page[pageBytes - 2] = 0xAA;
  page[pageBytes - 1] = 0xBB;
  return reply;
}

// Expected contents for one media type and flag pair: page bytes 2, 3 and 5, and the 32-bit packet
// size at bytes 10–13.
struct TPageCase {
  uint8_t Type;
  bool TestWrite, KeepOpen;
  uint8_t Byte2, Byte3, Byte5;
  uint32_t Packet;
};

// Test-write rows differ from their plain rows by 10h in byte 2 (01h → 11h, 20h → 30h, 22h → 32h),
// and KeepOpen adds C0h to byte 3 for CD-R and DVD+R DL (04h → C4h).
TEST_F(DriveTest, WriteParametersPageTable) {
  // Burn-Proof is off here, so no page carries BUFE (byte 2 bit 6).
  const TPageCase cases[] = {
      {dtCDR, false, false, 0x01, 0x04, 0, 0},
      {dtCDRW, false, false, 0x01, 0x04, 0, 0},
      {dtCDR, false, true, 0x01, 0xC4, 0, 0},
      {dtBDRSequential, false, false, 0x01, 0x04, 0, 0},
      {dtBDRE, false, false, 0x01, 0x04, 0, 0},
      {dtHDDVDR, false, false, 0x01, 0x04, 0, 0},
      {dtDVDRAM, false, false, 0x01, 0x04, 0, 0},
      {dtNone, false, false, 0x01, 0x04, 0, 0},
      {dtDVDR, false, false, 0x20, 0xE5, 16, 16},
      {dtDVDRWRestricted, false, false, 0x20, 0xC5, 16, 16},
      {dtDVDRWSequential, false, false, 0x20, 0xC5, 16, 16},
      {dtDVDPlusRW, false, false, 0x22, 0x04, 16, 0},
      {dtDVDPlusR, false, true, 0x22, 0xE4, 16, 16},
      {dtDVDPlusR, false, false, 0x22, 0x04, 0, 0},
      {dtDVDPlusRDL, false, false, 0x22, 0x04, 0, 0},
      {dtDVDPlusRDL, false, true, 0x22, 0xC4, 0, 0},
      {dtDDCDR, false, false, 0x02, 0x05, 0, 0},
      {dtDDCDRW, false, false, 0x02, 0x05, 0, 0},
      // Test write: the multi-session field keeps the template's 11b, except on DVD+R DL.
      {dtCDR, true, false, 0x11, 0xC4, 0, 0},
      {dtDVDR, true, false, 0x30, 0xE5, 16, 16},
      {dtDVDPlusRW, true, false, 0x32, 0xC4, 16, 0},
      {dtDVDPlusR, true, false, 0x32, 0xC4, 0, 0},
      {dtDVDPlusRDL, true, false, 0x32, 0x04, 0, 0},
      {dtDDCDR, true, false, 0x12, 0xC5, 0, 0},
  };
  // Each row is run with and without a block descriptor, so the page has to be found from the
  // header's descriptor length rather than at a fixed offset.
  for (const bool blockDescriptor : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "type " << int(c.Type) << (c.TestWrite ? " test" : "")
                   << (c.KeepOpen ? " keep open" : "") << (blockDescriptor ? " with bd" : ""));
      Drive->ClearCommands();
      Drive->Queue.push_back(TScriptedReply::Good(WritePageReply(blockDescriptor)));
      ASSERT_TRUE(Device->SetWriteParameters(c.TestWrite, false, c.KeepOpen, c.Type));
      const auto commands = Drive->Commands();
      // Exactly two commands: MODE SENSE for page 05h, then MODE SELECT writing the edited page
      // back.
      ASSERT_EQ(commands.size(), 2u);
      // MODE SENSE (10) for page 05h with allocation 0200h = 512 bytes.
      EXPECT_EQ(commands[0].Cdb, Bytes({0x5A, 0, 0x05, 0, 0, 0, 0, 0x02, 0x00, 0}));
      const auto& sent = commands[1].DataOut;
      const size_t header = blockDescriptor ? 16 : 8;
      ASSERT_EQ(sent.size(), header + 0x32 + 2);
      // Parameter list length in byte 8 equals the bytes sent, 60 or 68.
      EXPECT_EQ(commands[1].Cdb[8], sent.size());
      const std::vector<uint8_t> drive = WritePageReply(blockDescriptor);
      EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + header, drive.begin()))
          << "header as the drive sent it";
      const uint8_t* page = sent.data() + header;
      // The drive's 85h loses bit 7 before being sent back, leaving 05h.
      EXPECT_EQ(page[0], 0x05);
      EXPECT_EQ(page[1], 0x32);
      EXPECT_EQ(page[2], c.Byte2);
      EXPECT_EQ(page[3], c.Byte3);
      EXPECT_EQ(page[4], 0x08);
      EXPECT_EQ(page[5], c.Byte5);
      EXPECT_EQ(page[6], 0);
      EXPECT_EQ(page[8], 0);
      EXPECT_EQ(BigEndian32(page + 10), c.Packet);
      EXPECT_EQ(BigEndian16(page + 14), 150);
      // Bytes 10h–31h must be zero, replacing the 5Ah fill.
      for (int i = 16; i < 0x32; ++i) EXPECT_EQ(page[i], 0) << i;
      EXPECT_EQ(page[0x32], 0xAA);
      EXPECT_EQ(page[0x33], 0xBB);
    }
  }
}

TEST_F(DriveTest, WriteParametersBurnProofAndFailures) {
  // MODE SENSE failing ends the operation without MODE SELECT.
  Drive->Queue.push_back(TScriptedReply::Check(0x05, 0x24, 0x00));
  EXPECT_FALSE(Device->SetWriteParameters(false, true, false, dtCDR));
  EXPECT_EQ(OnlyCommand().Opcode(), 0x5A);
  // MODE SELECT refused: the operation says so.
  Drive->ClearCommands();
  Drive->Queue.push_back(TScriptedReply::Good(WritePageReply(false)));
  // MODE SENSE succeeds, then MODE SELECT is refused with sense 05h/26h/00h.
  Drive->Queue.push_back(TScriptedReply::Check(0x05, 0x26, 0x00));
  EXPECT_FALSE(Device->SetWriteParameters(false, true, false, dtCDR));
  // BUFE only with BurnProof and a drive that reports underrun protection
  // (page 2Ah byte 4 bit 7); the written image shows the page.
  Drive->Queue.push_back(TScriptedReply::Good(WritePageReply(false)));
  ASSERT_TRUE(Device->SetWriteParameters(false, false, false, dtCDR));
  // With the second flag false, byte 2 stays at 01h, as in the CD-R table row.
  EXPECT_EQ(Device->WriteParametersPage()[2], 0x01);
}

}  // namespace
}  // namespace norvane::test
