// The drive layer against the virtual recorder, through the transport the
// environment names: NORVANE_DRIVE_TEST_TRANSPORT=aspi (the ASPI-style
// library) or sgio (SG_IO on the preload shim's /dev/srN). CTest sets the
// environment, including NORVANE_VIRTUAL_CONFIG=virtual_drives.conf.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/drive/drive_replies.h"
#include "engine/drive/scsi_device.h"

namespace norvane {
namespace {

bool UseLibrary() {
  const char* transport = std::getenv("NORVANE_DRIVE_TEST_TRANSPORT");
  return !(transport && std::string(transport) == "sgio");
}

class VirtualRecorder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Device = new TSCSIDevice();
    ASSERT_TRUE(Device->InitializeDevices(UseLibrary(), "", "")) << Device->LibraryError();
    ASSERT_EQ(Device->UsePassThrough(), !UseLibrary());
  }
  static void TearDownTestSuite() {
    delete Device;
    Device = nullptr;
  }

  // Selects the drive and waits out the unit attention and "becoming ready"
  // every freshly loaded drive reports.
  void Select(char letter) {
    ASSERT_NE(Device, nullptr);
    ASSERT_TRUE(Device->SelectDriveLetter(letter)) << letter;
    WaitReady();
    ASSERT_TRUE(Device->ReadCapabilities());
  }
  void WaitReady() {
    for (int i = 0; i < 200; ++i) {
      if (Device->TestUnitReady()) return;
      const auto& sense = Device->SenseData();
      if (sense[12] == 0x3A) return;  // no medium: as ready as it gets
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  struct TExpect {
    uint8_t Type;
    bool Writable, Erasable;
    uint32_t Free, Total;
    uint8_t Sessions;
  };
  void Check(const TExpect& e) {
    EXPECT_EQ(Device->DiscType(), e.Type);
    EXPECT_EQ(Device->DiscIsWritable(), e.Writable);
    EXPECT_EQ(Device->DiscIsErasable(), e.Erasable);
    EXPECT_EQ(Device->DiscFreeBlocks(), e.Free);
    EXPECT_EQ(Device->DiscTotalBlocks(), e.Total);
    EXPECT_EQ(Device->SessionCount(), e.Sessions);
  }

  // One track-at-once CD session of `blocks` blocks, closed appendable or final.
  void WriteCdSession(uint32_t blocks, bool keepOpen) {
    ASSERT_TRUE(Device->SetWriteParameters(false, false, keepOpen, dtCDR));
    ASSERT_TRUE(Device->ReadTrackInformation(255));
    const uint32_t start = Device->TrackInfo().NextWritable;
    WriteBlocks(start, blocks);
    ASSERT_TRUE(Device->SynchronizeCache(false));
    WaitReady();
    ASSERT_TRUE(Device->SetWriteParameters(false, false, keepOpen, dtCDR));
    ASSERT_TRUE(Device->CloseTrackOrSession(false, false, 0));
    WaitReady();
  }
  void WriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* first = nullptr) {
    alignas(4096) static uint8_t buffer[65536];
    for (uint32_t done = 0; done < blocks; done += 32) {
      std::memset(buffer, 0x11, sizeof buffer);
      if (done == 0 && first) std::memcpy(buffer, first, 2048 * 2);
      const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(32, blocks - done));
      ASSERT_TRUE(Device->Write10(lba + done, count, count * 2048u, buffer))
          << "LBA " << lba + done << " sense " << std::hex << Device->LastSenseCode();
    }
  }

  static TSCSIDevice* Device;
};

TSCSIDevice* VirtualRecorder::Device = nullptr;

TEST_F(VirtualRecorder, EveryDriveIsListed) {
  ASSERT_EQ(Device->DeviceCount(), 21);
  for (uint8_t i = 0; i < Device->DeviceCount(); ++i) {
    const std::string name = Device->DeviceName(i);
    EXPECT_NE(name.find("NORVANE  VIRTUAL RECORDER 1.00"), std::string::npos) << name;
    EXPECT_EQ(name[5], ',');
  }
}

TEST_F(VirtualRecorder, BlankDiscsOfEveryProfile) {
  const struct {
    char Letter;
    TExpect Expect;
  } cases[] = {
      {'C', {dtCDR, true, false, 359849, 359849, 0}},
      {'D', {dtCDRW, true, true, 359849, 359849, 0}},
      {'E', {dtDVDR, true, false, 2298496, 2298496, 0}},
      {'F', {dtDVDRWSequential, true, true, 2298496, 2298496, 0}},
      {'G', {dtDVDRAM, true, true, 2236704, 2236704, 1}},
      {'H', {dtDVDPlusR, true, false, 2295104, 2295104, 0}},
      {'I', {dtDVDPlusRW, true, true, 2295104, 2295104, 0}},
      {'J', {dtDVDPlusRDL, true, false, 4173824, 4173824, 0}},
      {'K', {dtBDRSequential, true, false, 12219392, 12219392, 0}},
      // Sold unformatted: the whole user area until a FORMAT sets spares aside.
      {'L', {dtBDRE, true, true, 12219392, 12219392, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("drive ") + c.Letter);
    Select(c.Letter);
    Check(c.Expect);
  }
}

// BUFE (page 05h byte 2 bit 6) goes out only when Burn-Proof is on and the
// drive offers underrun protection; the drive's page shows what it took.
TEST_F(VirtualRecorder, UnderrunProtectionFollowsTheSettingAndTheDrive) {
  const struct {
    char Letter;
    uint8_t Type;
    bool BurnProof;
    bool Bufe;  // in the page we send and in the drive's current page
  } cases[] = {
      {'C', dtCDR, true, true},        {'C', dtCDR, false, false},           {'H', dtDVDPlusR, true, true},
      {'H', dtDVDPlusR, false, false}, {'K', dtBDRSequential, false, false}, {'X', dtCDR, true, false},
      {'X', dtCDR, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("drive ") + c.Letter + (c.BurnProof ? " burn-proof" : " no burn-proof"));
    Select(c.Letter);
    EXPECT_EQ(Device->DeviceCapability(42), c.Letter != 'X');
    ASSERT_TRUE(Device->SetWriteParameters(false, c.BurnProof, false, c.Type));
    EXPECT_EQ((Device->WriteParametersPage()[2] & 0x40) != 0, c.Bufe);
    uint8_t reply[256] = {};
    ASSERT_TRUE(Device->ModeSense10(reply, sizeof reply, 0x05, false));
    const uint8_t* page = reply + 8 + BigEndian16(reply + 6);
    ASSERT_EQ(page[0] & 0x3F, 0x05);
    EXPECT_EQ((page[2] & 0x40) != 0, c.Bufe);
  }
}

TEST_F(VirtualRecorder, EmptyTray) {
  Select('Q');
  EXPECT_EQ(Device->DiscType(), dtNone);
  EXPECT_FALSE(Device->DiscIsWritable());
  EXPECT_EQ(Device->DiscFreeBlocks(), 0u);
  EXPECT_EQ(Device->SessionCount(), 0);
  EXPECT_FALSE(Device->TestUnitReady());
  EXPECT_EQ(Device->SenseData()[12], 0x3A);
  EXPECT_EQ(Device->ErrorCode(), 0x3A00u);
}

TEST_F(VirtualRecorder, AppendableCdWithTwoClosedSessions) {
  Select('M');
  WriteCdSession(320, true);
  WriteCdSession(320, true);
  ASSERT_TRUE(Device->ReadTrackInformation(255));
  const uint32_t nextStart = Device->TrackInfo().TrackStart;
  // Two sessions of 320 blocks, their lead-outs, lead-ins and pregaps.
  EXPECT_GE(nextStart, 640u + 11400u + 6900u);
  Check({dtCDR, true, false, 359849 - nextStart, 359849, 2});
  EXPECT_EQ(Device->DiscInfo()[4], 3);  // the empty third session counts on the drive's side
  EXPECT_EQ(Device->LastTrackNumber(), 3);
}

TEST_F(VirtualRecorder, FinalizedCd) {
  Select('N');
  WriteCdSession(320, false);
  EXPECT_EQ(Device->DiscType(), dtCDR);
  EXPECT_FALSE(Device->DiscIsWritable());
  EXPECT_EQ(Device->DiscFreeBlocks(), 0u);
  EXPECT_EQ(Device->SessionCount(), 1);
  const uint32_t total = Device->DiscTotalBlocks();
  EXPECT_GE(total, 320u);
  EXPECT_LT(total, 330u);
}

TEST_F(VirtualRecorder, DvdPlusRwHoldingAnIsoVolume) {
  Select('O');
  // Background format (26h) on a fresh disc, then a primary volume
  // descriptor of 5000 blocks at block 16.
  const uint8_t format[12] = {0, 0x82, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x26 << 2, 0, 0, 0};
  ASSERT_TRUE(Device->FormatUnit(0x11, format, sizeof format));
  WaitReady();
  std::vector<uint8_t> descriptors(4096, 0);
  descriptors[0] = 1;
  std::memcpy(&descriptors[1], "CD001", 5);
  descriptors[6] = 1;
  descriptors[80] = 5000 & 0xFF;
  descriptors[81] = 5000 >> 8;
  descriptors[2048] = 0xFF;
  std::memcpy(&descriptors[2049], "CD001", 5);
  WriteBlocks(0, 32, nullptr);
  WriteBlocks(16, 2, descriptors.data());
  ASSERT_TRUE(Device->SynchronizeCache(false));
  WaitReady();
  EXPECT_EQ(Device->ISOVolumeSize(), 5000u);
  ASSERT_TRUE(Device->ReadDiscInformation(64));
  ASSERT_TRUE(Device->ReadTrackInformation(Device->DiscInfo()[6]));
  const uint32_t trackSize = Device->TrackInfo().TrackSize;
  EXPECT_EQ(trackSize, 2295104u);
  Check({dtDVDPlusRW, true, true, trackSize - 5000, 2295104, 1});
}

TEST_F(VirtualRecorder, DvdRwRestrictedOverwriteIsWritableWhenComplete) {
  Select('P');
  // Quick format (15h), with the size READ FORMAT CAPACITIES offers, turns
  // the sequential disc into restricted overwrite.
  uint8_t capacities[124] = {};
  ASSERT_TRUE(Device->ReadFormatCapacities(capacities));
  uint32_t blocks = 0;
  for (int at = 12; at + 8 <= 4 + capacities[3]; at += 8)
    if ((capacities[at + 4] >> 2) == 0x15) blocks = BigEndian32(capacities + at);
  ASSERT_NE(blocks, 0u);
  uint8_t format[12] = {0, 0x82, 0, 8, 0, 0, 0, 0, 0x15 << 2, 0, 0, 16};
  PutBigEndian32(format + 4, blocks);
  ASSERT_TRUE(Device->FormatUnit(0x11, format, sizeof format)) << std::hex << Device->LastSenseCode();
  WaitReady();
  EXPECT_EQ(Device->DiscType(), dtDVDRWRestricted);
  // Closing the session ends the intermediate state: the disc is complete.
  ASSERT_TRUE(Device->CloseTrackSession(false, 2, 0));
  WaitReady();
  ASSERT_TRUE(Device->ReadDiscInformation(64));
  EXPECT_EQ(Device->DiscInfo()[2] & 0x03, 2) << "restricted overwrite reports a complete disc";
  EXPECT_EQ(Device->DiscType(), dtDVDRWRestricted);
  EXPECT_TRUE(Device->DiscIsWritable());
  EXPECT_TRUE(Device->DiscIsErasable());
  EXPECT_EQ(Device->SessionCount(), 1);
}

TEST_F(VirtualRecorder, AppendableDvdPlusR) {
  Select('R');
  ASSERT_TRUE(Device->SetWriteParameters(false, false, true, dtDVDPlusR));
  const uint8_t lastTrack = Device->LastTrackNumber();
  ASSERT_TRUE(Device->ReadTrackInformation(lastTrack));
  const uint32_t start = Device->TrackInfo().NextWritable;
  EXPECT_EQ(start, 0u);
  WriteBlocks(start, 3200);
  ASSERT_TRUE(Device->SynchronizeCache(false));
  ASSERT_TRUE(Device->CloseTrackSession(false, 1, 1));
  ASSERT_TRUE(Device->CloseTrackSession(false, 2, 255));
  WaitReady();
  ASSERT_TRUE(Device->ReadTrackInformation(Device->LastTrackNumber()));
  const uint32_t nextStart = Device->TrackInfo().TrackStart;
  EXPECT_GT(nextStart, 3200u);
  Check({dtDVDPlusR, true, false, 2295104 - nextStart, 2295104, 1});
}

// One session on a sequential DVD or BD: write at the invisible track's next
// writable address, close the track, then the session (function 2, the disc
// stays appendable) or the disc (DVD+R function 6: drives take the
// multi-session field of page 05h for DVD+R as no instruction at all).
void WriteSequentialSession(TSCSIDevice& device, uint8_t type, uint8_t closeFunction, uint32_t blocks,
                            const std::function<void(uint32_t, uint32_t)>& write) {
  ASSERT_TRUE(device.SetWriteParameters(false, false, closeFunction == 2, type));
  const uint8_t track = device.LastTrackNumber();
  ASSERT_TRUE(device.ReadTrackInformation(track));
  write(device.TrackInfo().NextWritable, blocks);
  ASSERT_TRUE(device.SynchronizeCache(false));
  ASSERT_TRUE(device.CloseTrackSession(false, 1, track)) << std::hex << device.LastSenseCode();
  ASSERT_TRUE(device.CloseTrackSession(false, closeFunction, 0)) << std::hex << device.LastSenseCode();
}

TEST_F(VirtualRecorder, SessionsOnSequentialDvdAndBd) {
  const struct {
    char Letter;
    uint8_t Type;
    uint8_t CloseFunction;
    uint32_t Capacity;
  } cases[] = {
      {'T', dtDVDR, 2, 2298496},
      {'U', dtBDRSequential, 2, 12219392},
      {'W', dtDVDPlusR, 6, 2295104},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("drive ") + c.Letter);
    Select(c.Letter);
    WriteSequentialSession(*Device, c.Type, c.CloseFunction, 3200,
                           [this](uint32_t lba, uint32_t blocks) { WriteBlocks(lba, blocks); });
    WaitReady();
    ASSERT_TRUE(Device->ReadDiscInformation(64));
    if (c.CloseFunction == 2) {
      EXPECT_EQ(Device->DiscInfo()[2] & 0x03, 1) << "appendable";
      ASSERT_TRUE(Device->ReadTrackInformation(Device->LastTrackNumber()));
      const TTrackInfo next = Device->TrackInfo();
      EXPECT_GE(next.TrackStart, 3200u);  // behind the session, and any gap the medium needs
      EXPECT_EQ(next.TrackStart + next.TrackSize, c.Capacity);
      EXPECT_EQ(Device->DiscType(), c.Type);
      EXPECT_TRUE(Device->DiscIsWritable());
      EXPECT_FALSE(Device->DiscIsErasable());
      EXPECT_EQ(Device->DiscFreeBlocks(), std::max(next.FreeBlocks, next.TrackSize));
      EXPECT_EQ(Device->SessionCount(), 1);
    } else {
      EXPECT_EQ(Device->DiscInfo()[2] & 0x03, 2) << "complete";
      Check({c.Type, false, false, 0, 3200, 1});
    }
  }
}

TEST_F(VirtualRecorder, PendingCompletionThroughTheEvent) {
  Select('S');
  Check({dtCDRW, true, true, 359849, 359849, 0});
  EXPECT_FALSE(Device->Read10(5000, 1, Device->DataBuffer()));
  EXPECT_EQ(Device->SenseData()[2] & 0x0F, 0x05);
}

TEST_F(VirtualRecorder, CommandsReachTheDriveAndFailLikeADrive) {
  Select('C');
  uint8_t reply[64] = {};
  // READ (10) of an unwritten block: 05/21/00 or 05/64/00 on a blank CD-R.
  alignas(4) static uint8_t block[2048];
  EXPECT_FALSE(Device->Read10(1000, 1, block));
  EXPECT_EQ(Device->SenseData()[2] & 0x0F, 0x05);
  // Unknown operation.
  TCommandBlock unknown{};
  unknown.Flags = SRB_EVENT_NOTIFY;
  unknown.CDBLength = 6;
  unknown.CDB[0] = 0x02;
  EXPECT_EQ(Device->ExecuteCommand(unknown), SS_ERR);
  EXPECT_EQ(Device->LastSenseCode(), 0x2000);
  EXPECT_TRUE(Device->Inquiry(reply));
  EXPECT_EQ(reply[0], 5);
  EXPECT_TRUE(Device->SetDeviceSpeed(0, 0));
  EXPECT_TRUE(Device->ReadBufferCapacity());
  EXPECT_GT(Device->DeviceBufferSize(), 0u);
  EXPECT_EQ(Device->DeviceUsedBufferSize(), 0u);
}

}  // namespace
}  // namespace norvane
