// The audio engine's device class: its command blocks, transports, texts,
// quirks and waiting.
#include "engine/audio/drive_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/audio/aspi_emulation.h"
#include "engine/drive/scripted_transport.h"
#include "tests/engine/audio/support/scripted_cd.h"

namespace norvane::audio {
namespace {

// Returns a copy of the last command the scripted drive recorded, so each check sees what the most
// recent call sent.
TScriptedCommand LastCommand(const TScriptedDrive& drive) { return drive.Commands().back(); }

TEST(DriveDevice, CommandBlocks) {
  testing::TScriptedCd cd;
  auto device = cd.MakeBurner();
  ASSERT_NE(device, nullptr);
  struct TCase {
    const char* Name;
    std::function<bool(TSCSIDevice&)> Call;
    std::vector<uint8_t> Cdb;
  };
  // One block of 27 sectors: a buffer for the write and mode-sense cases.
  std::vector<uint8_t> block(27 * 2352);
  uint8_t* buffer = block.data();
  // For the speeds, 7056 is 0x1B90 and 1411 is 0x0583, each two bytes, high first. The write at
  // -150 sends 0xFFFFFF6A as its address with 27 blocks in byte 8. The mode sense asking for
  // defaults sends 0x80 | 0x2A = 0xAA. PreventMediumRemoval(true) sends 0 in byte 4 and false
  // sends 1. The cache time-out of 120000 does not appear in the block.
  const std::vector<TCase> cases = {
      {"speed 0 is the maximum", [](TSCSIDevice& d) { return d.SetCDSpeed(0, 0); },
       {0xBB, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"speeds", [](TSCSIDevice& d) { return d.SetCDSpeed(7056, 1411); },
       {0xBB, 0x00, 0x1B, 0x90, 0x05, 0x83, 0, 0, 0, 0, 0, 0}},
      {"close session, immediate", [](TSCSIDevice& d) { return d.CloseTrackOrSession(false, true, false); },
       {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}},
      {"close track", [](TSCSIDevice& d) { return d.CloseTrackOrSession(true, false, false); },
       {0x5B, 0x00, 0x01, 0, 0, 0xFF, 0, 0, 0, 0}},
      {"finalise", [](TSCSIDevice& d) { return d.CloseTrackOrSession(false, false, true); },
       {0x5B, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"write at -150", [&](TSCSIDevice& d) { return d.Write10(static_cast<uint32_t>(-150), 27, 27 * 2352, buffer); },
       {0x2A, 0x00, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0x00, 27, 0}},
      {"mode sense defaults", [&](TSCSIDevice& d) { return d.ModeSense10(0x2A, buffer, true, 255); },
       {0x5A, 0x00, 0xAA, 0, 0, 0, 0, 0x00, 0xFF, 0}},
      {"track information", [](TSCSIDevice& d) { return d.ReadTrackInformation(0xFF); },
       {0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 40, 0}},
      {"allow removal", [](TSCSIDevice& d) { return d.PreventMediumRemoval(true); }, {0x1E, 0, 0, 0, 0, 0}},
      {"prevent removal", [](TSCSIDevice& d) { return d.PreventMediumRemoval(false); }, {0x1E, 0, 0, 0, 1, 0}},
      {"load", [](TSCSIDevice& d) { return d.LoadMedium(); }, {0x1B, 0, 0, 0, 3, 0}},
      {"cache, immediate", [](TSCSIDevice& d) { return d.SynchronizeCache(true, 120000); },
       {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Each case makes one call and compares only the last command block, so calls that send more
  // than one command check just the final one.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(c.Call(*device));
    EXPECT_EQ(LastCommand(*cd.Drive()).Cdb, c.Cdb);
  }
}

TEST(DriveDevice, UnitNumberInCdbByteOne) {
  auto drive = std::make_shared<TScriptedDrive>();
  TAudioDriveEnvironment env;
  env.AspiLoader = [drive](const std::string&, std::string&) -> std::unique_ptr<TAspiLibrary> {
    auto aspi = std::make_unique<TScriptedAspi>();
    // The drive sits at adapter 0, target 2, unit 3.
    aspi->Drives[{0, 2, 3}] = drive;
    return aspi;
  };
  TSCSIDevice device(env);
  ASSERT_TRUE(device.InitializeDevices(false, ""));
  ASSERT_EQ(device.Devices().size(), 1u);
  // The device list shows address, a ? where a drive letter can stand, and the inquiry fields with
  // single spaces; DriveName keeps the padded fields.
  EXPECT_EQ(device.Devices()[0], "0:2:3,?: NORVANE SCRIPTED DRIVE  1.00");
  ASSERT_TRUE(device.SelectDevice(device.Devices()[0]));
  EXPECT_EQ(device.DriveName(), "NORVANE  SCRIPTED DRIVE   1.00");
  ASSERT_TRUE(device.TestUnitReady(5000));
  // The unit number, 3, is sent in the top three bits of byte 1: 3 << 5 = 0x60.
  EXPECT_EQ(LastCommand(*drive).Cdb[1], 3 << 5);
}

TEST(DriveDevice, SelectionByDeviceText) {
  testing::TScriptedCd cd;
  auto device = cd.MakeBurner();
  ASSERT_NE(device, nullptr);
  std::vector<std::string> traces;
  device->OnDebugMessage = [&](const std::string& t, int) { traces.push_back(t); };
  // A two-part address, an address with no drive, and a device of inquiry type 0 are all refused,
  // each with the same debug line.
  EXPECT_FALSE(device->SelectDevice("0:1"));
  EXPECT_FALSE(device->DeviceSelected());
  EXPECT_FALSE(device->SelectDevice("0:5:0,?: NOTHING THERE"));
  cd.Inquiry[0] = 0x00;  // a disk, not a CD/DVD drive
  EXPECT_FALSE(device->SelectDevice("0:1:0,?: DISK"));
  ASSERT_EQ(traces.size(), 3u);
  for (const auto& t : traces) EXPECT_EQ(t, "INVALID DEVICE ID / NOT A CD OR DVD DRIVE");
  cd.Inquiry[0] = 0x05;
  // With type 5 restored, the address selects the drive even though the text after it is
  // shortened.
  EXPECT_TRUE(device->SelectDevice("0:1:0,?: NORVANE"));
  EXPECT_EQ(device->DeviceMaxWriteSpeed(), 7056);
  EXPECT_TRUE(device->UnderrunProtectionSupported());
}

TEST(DriveDevice, Quirks) {
  struct TCase {
    const char* Vendor;
    const char* Product;
    bool Slow, Bit5, Buf, NoImmed;
  };
  // Models match on the padded vendor and product fields; the DVR-104 without its trailing blank
  // gets no quirk.
  const TCase cases[] = {
      {"PIONEER ", "DVD-RW  DVR-104 ", true, false, false, false},
      {"PIONEER ", "DVD-RW  DVR-103 ", true, false, false, false},
      {"PIONEER ", "DVD-RW  DVR-104", false, false, false, false},  // no trailing blank: not the model
      {"MATSHITA", "UJDA720 DVD/CDRW", true, false, false, false},
      {"TDK     ", "CDRW121032      ", true, false, false, false},
      {"RICOH   ", "CD-RW  CRX800E  ", false, true, false, false},
      {"SONY    ", "CRX175E         ", false, true, false, false},
      {"YAMAHA  ", "CD-W512EB       ", false, false, true, false},
      {"LITE-ON ", "CDRW321040X     ", false, false, false, true},
      {"PLEXTOR ", "DVDR   PX-716A  ", false, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Product);
    const TDriveQuirks q = QuirksOf(c.Vendor, c.Product);
    EXPECT_EQ(q.SlowReady, c.Slow);
    EXPECT_EQ(q.WriteParamsBit5, c.Bit5);
    EXPECT_EQ(q.ForceUnderrunProtection, c.Buf);
    EXPECT_EQ(q.CloseWithoutImmediate, c.NoImmed);
  }
}

TEST(DriveDevice, ErrorTextsAndBufferFigures) {
  testing::TScriptedCd cd;
  auto device = cd.MakeBurner();
  ASSERT_NE(device, nullptr);
  cd.Drive()->Queue.push_back(TScriptedReply::Check(0x02, 0x3A, 0x00));
  EXPECT_FALSE(device->TestUnitReady(5000));
  // A check condition gives both the decoded text and the ASC.
  EXPECT_EQ(device->LastErrorText(), "NOT READY (MEDIUM NOT PRESENT)");
  EXPECT_EQ(device->Asc(), 0x3A);
  // The next good command clears both.
  EXPECT_TRUE(device->TestUnitReady(5000));
  EXPECT_EQ(device->LastErrorText(), "");
  EXPECT_EQ(device->Asc(), 0);

  std::vector<uint8_t> capacity(12, 0);
  // Bytes 4 to 7 give the buffer size, 0x00200000 = 2097152.
  capacity[4] = 0x00, capacity[5] = 0x20, capacity[6] = 0, capacity[7] = 0;  // 2 MiB
  std::fill(capacity.begin() + 8, capacity.end(), 0xFF);
  cd.Drive()->Queue.push_back(TScriptedReply::Good(capacity));
  ASSERT_TRUE(device->ReadBufferCapacity());
  EXPECT_EQ(device->DeviceBufferSize(), 2097152u);
  // Bytes 8 to 11 claim 0xFFFFFFFF free, but the free size comes back as the buffer size.
  EXPECT_EQ(device->DeviceFreeBufferSize(), 2097152u);
  cd.Drive()->Queue.push_back(TScriptedReply::Check(0x05, 0x20, 0x00));
  EXPECT_FALSE(device->ReadBufferCapacity());
  // A failed read leaves the free size at 0.
  EXPECT_EQ(device->DeviceFreeBufferSize(), 0u);
}

TEST(DriveDevice, DiscKind) {
  struct TCase {
    uint16_t Profile;
    uint8_t Kind;
    const char* Name;
  };
  const TCase cases[] = {{0x08, 1, "CD-ROM"},   {0x09, 2, "CD-R"},      {0x0A, 3, "CD-RW"},  {0x12, 6, "DVD-RAM"},
                         {0x14, 9, "DVD-RW"},   {0x1B, 11, "DVD+R"},    {0x2B, 12, "DVD+R DL"},
                         {0x21, 14, "DDCD-R"},  {0x41, 0, "UNKNOWN"}};
  for (const TCase& c : cases) {
    EXPECT_EQ(DiscKindOfProfile(c.Profile), c.Kind) << c.Profile;
    EXPECT_STREQ(DiscKindName(c.Kind), c.Name);
  }
  // Without a profile, ATIP decides: bit 6 of byte 6 tells CD-RW from CD-R.
  testing::TScriptedCd cd;
  auto device = cd.MakeBurner();
  ASSERT_NE(device, nullptr);
  // With profile 0, the kind comes from ATIP. Byte 6 set to 0xC0 has bit 6 on, so it is CD-RW.
  cd.Profile = 0;
  cd.Fault = [](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    if (c.Opcode() != 0x43) return std::nullopt;
    std::vector<uint8_t> atip(26, 0);
    atip[1] = 24;
    atip[6] = 0xC0;
    return TScriptedReply::Good(atip);
  };
  EXPECT_EQ(device->GetDiscKind(), dkCDRW);
  // Neither: READ DISC INFORMATION's erasable bit.
  cd.Fault = [](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    // READ ATIP now fails, and with the disc reported not erasable the kind is CD-R.
    if (c.Opcode() == 0x43) return TScriptedReply::Check(0x05, 0x24, 0x00);
    return std::nullopt;
  };
  cd.Erasable = false;
  EXPECT_EQ(device->GetDiscKind(), dkCDR);
}

TEST(DriveDevice, DataWriteParameters) {
  testing::TScriptedCd cd;
  // This model carries the WriteParamsBit5 quirk in the Quirks table.
  cd.Inquiry = MakeInquiryData(5, "RICOH", "CD-RW  CRX800E", "1.0");
  auto device = cd.MakeBurner();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->SetDataWriteParameters(false, false, dkCDR, true));
  const auto cmds = cd.Drive()->Commands();
  ASSERT_EQ(cmds.back().Opcode(), 0x55);
  EXPECT_EQ(cmds.back().Cdb[1], 0x10);
  // The parameter list is an 8-byte header plus the 0x34-byte page, 0x32 + 2, so 60 bytes.
  EXPECT_EQ(cmds.back().Cdb[8], 0x32 + 10);
  const auto page = cd.WriteParameters();
  ASSERT_EQ(page.size(), 0x34u);
  EXPECT_EQ(page[0], 0x05);
  EXPECT_EQ(page[1], 0x32);
  EXPECT_EQ(page[2], 0x21);  // track at once, plus the model's bit 5
  EXPECT_EQ(page[3], 0xC4);
  EXPECT_EQ(page[4], 0x08);
  // Bytes 14 and 15 carry the 150 pause frames.
  EXPECT_EQ(page[14] << 8 | page[15], 150);
  ASSERT_TRUE(device->SetDataWriteParameters(true, true, dkCDR, false));
  const auto second = cd.WriteParameters();
  EXPECT_EQ(second[2], 0x21 | 0x40 | 0x10);  // BUFE and test write, both reported by the drive
  // Byte 3 drops from 0xC4 to 0x04 when the last argument is false.
  EXPECT_EQ(second[3], 0x04);
  const size_t before = cd.Drive()->Commands().size();
  EXPECT_TRUE(device->SetDataWriteParameters(false, false, dkDVDRAM, false));
  EXPECT_EQ(cd.Drive()->Commands().size(), before);  // nothing is sent for DVD-RAM
}

TEST(DriveDevice, WaitUntilReady) {
  testing::TScriptedCd cd;
  int64_t slept = 0;
  // Sleeps go to this counter rather than the clock, so the test runs at once and can add up the
  // waits.
  auto device = cd.MakeBurner([&](std::chrono::milliseconds ms) { slept += ms.count(); });
  ASSERT_NE(device, nullptr);
  int busyReplies = 3;
  // READ DISC INFORMATION answers busy three times, then normally.
  cd.Fault = [&](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    if (c.Opcode() == 0x51 && busyReplies > 0) {
      --busyReplies;
      return TScriptedReply::Check(0x02, 0x04, 0x08);
    }
    return std::nullopt;
  };
  EXPECT_TRUE(device->WaitUntilReady(240000, 5000));
  // Three busy replies cost four waits of 5 s, 20000 ms in all.
  EXPECT_EQ(slept, 4 * 5000);

  // A drive that never becomes ready uses up the budget and no more.
  slept = 0;
  cd.Fault = [](const TScriptedCommand& c) -> std::optional<TScriptedReply> {
    if (c.Opcode() == 0x51 || c.Opcode() == 0x00) return TScriptedReply::Check(0x02, 0x04, 0x08);
    return std::nullopt;
  };
  // With both commands always busy, the 240000 ms budget runs out; the waits total no more than
  // the budget and at least 235000.
  EXPECT_FALSE(device->WaitUntilReady(240000, 5000));
  EXPECT_LE(slept, 240000);
  EXPECT_GE(slept, 235000);
}

TEST(AspiEmulation, AnswersOverThePassThrough) {
  auto platform = std::make_shared<TScriptedPassThrough>();
  auto drive = std::make_shared<TScriptedDrive>();
  // This drive reports adapter 1, target 2.
  drive->Address = TScsiAddress{1, 0, 2, 0};
  platform->Drives['D'] = drive;  // /dev/sr1
  auto unaddressed = std::make_shared<TScriptedDrive>();
  unaddressed->AddressReadable = false;
  // This drive reports no address; the emulation places it on the next adapter, 2, at target 0.
  platform->Drives['C'] = unaddressed;
  TAspiEmulation emulation(platform);
  ASSERT_EQ(emulation.DriveCount(), 2);
  // The low byte counts adapters 0 to 2, that is 3.
  EXPECT_EQ(emulation.GetSupportInfo(), 0x0100u | 3);  // adapters 0..2: the unaddressed drive sits on 2

  THostAdapterInquiry ha{};
  ha.HaId = 1;
  EXPECT_EQ(emulation.SendCommand(&ha), SS_COMP);
  EXPECT_EQ(std::string(ha.Identifier, 6), "SPTI 1");
  ha.HaId = 3;
  // Only adapters 0 to 2 exist, so 3 is invalid.
  EXPECT_EQ(emulation.SendCommand(&ha), SS_INVALID_HA);

  TCommandBlock block{};
  block.Command = SC_EXEC_SCSI_CMD;
  block.HaId = 1;
  block.Target = 2;
  block.CDBLength = 6;
  block.CDB[0] = 0x00;
  drive->Queue.push_back(TScriptedReply::Check(0x02, 0x3A, 0x01));
  // A check condition reports SS_ERR, with the drive's status and sense copied; ASC and ASCQ land
  // in sense bytes 12 and 13.
  EXPECT_EQ(emulation.SendCommand(&block), SS_ERR);
  EXPECT_EQ(block.TargetStatus, 0x02);
  EXPECT_EQ(block.Sense[12], 0x3A);
  EXPECT_EQ(block.Sense[13], 0x01);
  // The queue is empty now, so the same command passes.
  EXPECT_EQ(emulation.SendCommand(&block), SS_COMP);

  block.HaId = 2;  // the drive without an address: the next adapter, target 0
  block.Target = 0;
  EXPECT_EQ(emulation.SendCommand(&block), SS_COMP);
  block.HaId = 5;
  EXPECT_EQ(emulation.SendCommand(&block), SS_NO_DEVICE);
  EXPECT_EQ(emulation.NodeOf(1, 2, 0), "/dev/sr1");
  // Commands leave device handles open until CloseHandles releases them all.
  EXPECT_GT(platform->OpenHandles(), 0);
  emulation.CloseHandles();
  EXPECT_EQ(platform->OpenHandles(), 0);

  // INQUIRY comes from the bytes cached when the drive was found.
  const size_t sent = drive->Commands().size();
  uint8_t reply[36] = {};
  TCommandBlock inquiry{};
  inquiry.Command = SC_EXEC_SCSI_CMD;
  inquiry.HaId = 1;
  inquiry.Target = 2;
  inquiry.Flags = SRB_DIR_IN;
  inquiry.CDBLength = 6;
  inquiry.CDB[0] = 0x12;
  inquiry.CDB[4] = 36;
  inquiry.DataBuffer = reply;
  inquiry.DataLength = 36;
  EXPECT_EQ(emulation.SendCommand(&inquiry), SS_COMP);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply + 8), 7), "NORVANE");
  // The reply is served from the cached inquiry, so the drive sees no new command. The vendor
  // starts at byte 8.
  EXPECT_EQ(drive->Commands().size(), sent);
}

TEST(AspiEmulation, PreferredWhenADriveIsFound) {
  auto platform = std::make_shared<TScriptedPassThrough>();
  platform->Drives['C'] = std::make_shared<TScriptedDrive>();
  int loads = 0;
  TAudioDriveEnvironment env;
  env.PassThrough = platform;
  env.AspiLoader = [&](const std::string&, std::string& error) -> std::unique_ptr<TAspiLibrary> {
    ++loads;
    error = "not here";
    return nullptr;
  };
  TSCSIDevice internal(env);
  // With a pass-through drive found, the emulation is used and the loader is never called.
  ASSERT_TRUE(internal.InitializeDevices(true, ""));
  EXPECT_EQ(internal.TransportName(), "ZIZIRA32");
  EXPECT_EQ(loads, 0);
  ASSERT_EQ(internal.Devices().size(), 1u);
  // Here the drive letter fills the slot that held ? for ASPI drives.
  EXPECT_EQ(internal.Devices()[0].substr(0, 9), "0:0:0,C: ");
  // Asked for a library that does not load: the emulation stands in.
  TSCSIDevice fallback(env);
  // A named library that fails to load is tried once, and then the emulation is used.
  ASSERT_TRUE(fallback.InitializeDevices(false, "missing.so"));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(fallback.TransportName(), "ZIZIRA32");
  // No drive and no library: nothing.
  env.PassThrough = std::make_shared<TScriptedPassThrough>();
  TSCSIDevice none(env);
  // With no drive to emulate and no library, initialisation fails.
  EXPECT_FALSE(none.InitializeDevices(true, ""));
}

}  // namespace
}  // namespace norvane::audio

namespace norvane::audio {
namespace {

TEST(DriveDevice, DebugLines) {
  testing::TScriptedCd cd;
  auto device = cd.MakeBurner();
  ASSERT_NE(device, nullptr);
  std::vector<std::string> lines;
  device->OnDebugMessage = [&](const std::string& t, int) { lines.push_back(t); };
  // Polling failures and "long write in progress" are normal: no line.
  cd.Drive()->Queue.push_back(TScriptedReply::Check(0x02, 0x3A, 0x00));
  // Medium not present while polling produces no line.
  EXPECT_FALSE(device->TestUnitReady(5000));
  std::vector<uint8_t> data(2352, 0x5A);
  cd.Drive()->Queue.push_back(TScriptedReply::Check(0x02, 0x04, 0x08));
  // Neither does a write answered with 04/08.
  EXPECT_FALSE(device->Write10(0, 1, 2352, data.data()));
  EXPECT_TRUE(lines.empty());
  // The first failure that matters is reported once, without the time.
  cd.Drive()->Queue.push_back(TScriptedReply::Check(0x03, 0x0C, 0x00));
  EXPECT_FALSE(device->Write10(7, 1, 2352, data.data()));
  cd.Drive()->Queue.push_back(TScriptedReply::Check(0x03, 0x0C, 0x00));
  // The second medium error adds no line, as the size check shows.
  EXPECT_FALSE(device->Write10(8, 1, 2352, data.data()));
  ASSERT_EQ(lines.size(), 1u);
  // The line names the command and opcode, the address 0:1:0 and the command block bytes with
  // address 7, then data bytes after the |.
  const std::string expected =
      "<<< WRITE (10)             (2A) {50|0A} - 0:1:0 <04> [00930] 00 00 00 00 07 00 00 01 00 00 00 00 00 00 00  |";
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
  EXPECT_NE(lines[0].find("5A 5A = 00 02 70 03 ASC:0C,ASQ:00 MEDIUM ERROR (WRITE ERROR)"), std::string::npos)
      << lines[0];
  // 257 data bytes are shown, no more.
  size_t bytes = 0;
  // Counts each "5A " after the " |"; moving 3 on past each match keeps any byte from being
  // counted twice.
  for (size_t at = lines[0].find(" |"); (at = lines[0].find("5A ", at)) != std::string::npos; at += 3) ++bytes;
  EXPECT_EQ(bytes, 257u);
}

}  // namespace
}  // namespace norvane::audio

namespace norvane::audio {
namespace {

// A command that outlives its time-out (never under 10 s) is aborted and
// reported as a time-out. This test waits those 10 seconds.
TEST(DriveDevice, CommandTimeOut) {
  auto drive = std::make_shared<TScriptedDrive>();
  drive->Handler = [](const TScriptedCommand& c) {
    // TEST UNIT READY takes 10.5 s; inquiries answer as a drive of type 5 so that selection works.
    if (c.Opcode() == 0x00) std::this_thread::sleep_for(std::chrono::milliseconds(10500));
    return c.Opcode() == 0x12 ? TScriptedReply::Good(MakeInquiryData(5, "NORVANE", "SLOW", "1.00"))
                              : TScriptedReply::Good();
  };
  TAudioDriveEnvironment env;
  env.AspiLoader = [drive](const std::string&, std::string&) -> std::unique_ptr<TAspiLibrary> {
    auto aspi = std::make_unique<TScriptedAspi>();
    // Asynchronous, so the device waits on the command and applies its own time-out.
    aspi->Asynchronous = true;
    aspi->Drives[{0, 0, 0}] = drive;
    return aspi;
  };
  TSCSIDevice device(env);
  ASSERT_TRUE(device.InitializeDevices(false, ""));
  ASSERT_EQ(device.Devices().size(), 1u);
  ASSERT_TRUE(device.SelectDevice(device.Devices()[0]));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(device.TestUnitReady(5000));
  // The time-out asked for is 5 s, but the wait lasts at least 10.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
  EXPECT_EQ(device.LastErrorText(), "COMMAND TIMEOUT");
  EXPECT_TRUE(device.RezeroUnit()) << "the next command goes through";
}

}  // namespace
}  // namespace norvane::audio
