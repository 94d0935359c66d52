// Device list, transports, command execution, the error model and the
// command log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drive_fixture.h"
#include "engine/drive/scsi_texts.h"
#include "engine/drive/sg_io_pass_through.h"

namespace norvane::test {
namespace {

// Exercises TSCSIDevice against scripted fakes: TScriptedSetup holds pass-through drives by letter
// and an optional scripted library, and Environment() hands both to the device under test.
// InitializeDevices(false, ...) enumerates pass-through drives, while true asks for the library.
// Each test then selects a device and sends commands whose replies come from a drive's Queue or
// Handler, every command being recorded for inspection. The tests pin down ordering and naming,
// open failures and exclusive holds, mountinfo parsing, sense decoding and error texts, the CR LF
// command log and the resend after a unit attention. NewDrive builds a drive at port:0:target:lun
// whose address may be unreadable.
std::shared_ptr<TScriptedDrive> NewDrive(uint8_t port, uint8_t target, uint8_t lun, bool addressed = true) {
  auto drive = std::make_shared<TScriptedDrive>();
  drive->Address = {port, 0, target, lun};
  drive->AddressReadable = addressed;
  return drive;
}

TEST(DeviceList, NoDriveAndNoLibrary) {
  // With no pass-through drive the library is tried once, under the default name when none is
  // given; its failure leaves nothing listed or selectable.
  TScriptedSetup setup;
  TSCSIDevice device(setup.Environment());
  EXPECT_FALSE(device.InitializeDevices(false, "", ""));
  EXPECT_EQ(device.DeviceCount(), 0);
  EXPECT_EQ(setup.LoaderCalls, 1);  // the library was tried
  EXPECT_EQ(setup.RequestedLibrary, DefaultAspiLibraryName());
  EXPECT_FALSE(device.Initialized());
  EXPECT_FALSE(device.LibraryError().empty());
  EXPECT_EQ(device.DeviceName(0), "");
  EXPECT_FALSE(device.SelectDevice(0));
  EXPECT_FALSE(device.SelectDriveLetter('C'));
}

TEST(DeviceList, NoDriveButLibraryWithoutSupport) {
  TScriptedSetup setup;
  setup.Aspi = std::make_shared<TScriptedAspi>();
  // A library reporting no support yields no devices; the name passed in is the one requested.
  setup.Aspi->SupportInfo = 0;
  TSCSIDevice device(setup.Environment());
  EXPECT_FALSE(device.InitializeDevices(false, "lib.so", ""));
  EXPECT_EQ(setup.RequestedLibrary, "lib.so");
  EXPECT_EQ(device.DeviceCount(), 0);
}

TEST(DeviceList, SameAddressOnTwoLettersListsBoth) {
  TScriptedSetup setup;
  // Two letters on 0:0:0 stay two entries; the node follows the letter, C on /dev/sr0 and E on
  // /dev/sr2.
  setup.PassThrough->Drives['C'] = NewDrive(0, 0, 0);
  setup.PassThrough->Drives['E'] = NewDrive(0, 0, 0);
  TSCSIDevice device(setup.Environment());
  ASSERT_TRUE(device.InitializeDevices(false, "", ""));
  EXPECT_TRUE(device.UsePassThrough());
  ASSERT_EQ(device.DeviceCount(), 2);
  EXPECT_EQ(device.DeviceName(0), "0:0:0,C: NORVANE  SCRIPTED DRIVE   1.00 [/dev/sr0]");
  EXPECT_EQ(device.DeviceName(1), "0:0:0,E: NORVANE  SCRIPTED DRIVE   1.00 [/dev/sr2]");
  EXPECT_EQ(device.DeviceName(2), "");
  EXPECT_EQ(setup.LoaderCalls, 0);
  EXPECT_EQ(setup.PassThrough->OpenHandles(), 0);  // every enumeration handle closed
}

TEST(DeviceList, DrivesWithoutAddressGoLastAboveTheHighestAdapter) {
  // Addressed drives come first in letter order; drives without a readable address follow in
  // letter order on adapters counted up from the highest seen: with 2 highest, C gets 3 and F gets
  // 4.
  TScriptedSetup setup;
  setup.PassThrough->Drives['C'] = NewDrive(0, 0, 0, false);
  setup.PassThrough->Drives['D'] = NewDrive(2, 1, 0);
  setup.PassThrough->Drives['F'] = NewDrive(0, 0, 0, false);
  setup.PassThrough->Drives['G'] = NewDrive(1, 0, 0);
  TSCSIDevice device(setup.Environment());
  ASSERT_TRUE(device.InitializeDevices(false, "", ""));
  ASSERT_EQ(device.DeviceCount(), 4);
  EXPECT_EQ(device.DeviceName(0), "2:1:0,D: NORVANE  SCRIPTED DRIVE   1.00 [/dev/sr1]");
  EXPECT_EQ(device.DeviceName(1), "1:0:0,G: NORVANE  SCRIPTED DRIVE   1.00 [/dev/sr4]");
  EXPECT_EQ(device.DeviceName(2), "3:0:0,C: NORVANE  SCRIPTED DRIVE   1.00 [/dev/sr0]");
  EXPECT_EQ(device.DeviceName(3), "4:0:0,F: NORVANE  SCRIPTED DRIVE   1.00 [/dev/sr3]");
  EXPECT_EQ(device.Device(2)->HaId, 3);
  EXPECT_EQ(device.Device(2)->DriveLetter, 'C');
  // The selection follows the moved entry: its letter, its node.
  ASSERT_TRUE(device.SelectDriveLetter('F'));
  EXPECT_EQ(device.SelectedIndex(), 3);
  EXPECT_EQ(device.DeviceNode(), "/dev/sr3");
}

TEST(DeviceList, OtherPeripheralTypesGetNoIdentification) {
  TScriptedSetup setup;
  auto drive = NewDrive(0, 0, 0);
  // Peripheral type 0 gets no vendor, product or revision; only address, letter and blank padding
  // are shown.
  drive->InquiryData = MakeInquiryData(0x00, "DISK", "NOT OPTICAL", "9");
  setup.PassThrough->Drives['C'] = drive;
  TSCSIDevice device(setup.Environment());
  ASSERT_TRUE(device.InitializeDevices(false, "", ""));
  EXPECT_EQ(std::string(device.Device(0)->Description), "0:0:0,C:    ");
}

TEST(DeviceList, InquiryControlBytesBecomeBlanks) {
  TScriptedSetup setup;
  auto drive = NewDrive(0, 0, 0);
  // NUL, tab, 0x01 and newline each become one blank while the fields keep widths of 8, 16 and 4.
  drive->InquiryData = MakeInquiryData(5, std::string("AB\0\tC", 5), "X\x01Y", "1\n2");
  setup.PassThrough->Drives['C'] = drive;
  TSCSIDevice device(setup.Environment());
  ASSERT_TRUE(device.InitializeDevices(false, "", ""));
  EXPECT_EQ(std::string(device.Device(0)->Description), "0:0:0,C: AB  C    X Y              1 2  ");
}

TEST(DeviceList, UnopenableDrivesAreExplainedAndLogged) {
  TScriptedSetup setup;
  // C refuses both read/write and read-only opens and is reported unopenable; D refuses only
  // read/write, opens read-only and is listed.
  auto locked = NewDrive(0, 0, 0);
  locked->ReadWriteOpenError = EACCES;
  locked->ReadOnlyOpenError = EACCES;
  auto readOnly = NewDrive(0, 1, 0);
  readOnly->ReadWriteOpenError = EACCES;
  setup.PassThrough->Drives['C'] = locked;
  setup.PassThrough->Drives['D'] = readOnly;
  // E is a letter of another drive type; it and the empty letters F to Z each get one line in the
  // enumeration log.
  setup.PassThrough->OtherDriveTypes['E'] = 3;
  const auto log =
      std::filesystem::temp_directory_path() / ("drive-enum-" + std::to_string(getpid()) + ".log");
  TSCSIDevice device(setup.Environment());
  ASSERT_TRUE(device.InitializeDevices(false, "", log.string()));
  ASSERT_EQ(device.DeviceCount(), 1);
  EXPECT_EQ(device.Device(0)->DriveLetter, 'D');
  ASSERT_EQ(device.UnopenableDrives().size(), 1u);
  EXPECT_EQ(device.UnopenableDrives()[0].Letter, 'C');
  EXPECT_EQ(device.UnopenableDrives()[0].OSError, EACCES);
  device.CloseDevice();

  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Lines end with CR LF, and each refused open adds a System Error Code line with errno 13,
  // EACCES, three in all.
  std::string expected =
      "GetVORAVersion\r\n"
      "System Error Code: 13\r\n"
      "System Error Code: 13\r\n"
      "System Error Code: 13\r\n"
      "D: 5 - ( 0:1:0,D: NORVANE  SCRIPTED DRIVE   1.00 )\r\n"
      "E: ( 3)\r\n";
  for (char letter = 'F'; letter <= 'Z'; ++letter) expected += std::string(1, letter) + ": ( 1)\r\n";
  EXPECT_EQ(text.str(), expected);
  std::filesystem::remove(log);
}

TEST(DeviceList, ExplainsPermissionAndBusyInPlainWords) {
  // The permission text names the group owning the node and the usermod command that adds the user
  // to it.
  const std::string denied = ExplainDriveOpenError("/dev/null", EACCES);
  EXPECT_NE(denied.find("permission denied"), std::string::npos) << denied;
  EXPECT_NE(denied.find("usermod -aG"), std::string::npos) << denied;
  // /dev/null belongs to group root on every system.
  EXPECT_NE(denied.find("\"root\""), std::string::npos) << denied;
  EXPECT_NE(ExplainDriveOpenError("/dev/sr9", EBUSY).find("busy"), std::string::npos);
  EXPECT_NE(ExplainDriveOpenError("/dev/sr9", ENOMEDIUM).find("no disc"), std::string::npos);
}

// A machine with drive nodes the user cannot open has drives: the library
// (the virtual recorder) must not quietly stand in for them.
TEST(DeviceList, UnopenableDrivesAreNotReplacedByTheLibrary) {
  TScriptedSetup setup;
  setup.Aspi = std::make_shared<TScriptedAspi>();
  setup.Aspi->Drives[{0, 0, 0}] = NewDrive(0, 0, 0);
  auto locked = NewDrive(0, 0, 0);
  locked->ReadWriteOpenError = EACCES;
  locked->ReadOnlyOpenError = EACCES;
  setup.PassThrough->Drives['C'] = locked;
  TSCSIDevice device(setup.Environment());
  // Without the request for the library, the locked node makes initialisation fail and the loader
  // is never called, though a library drive exists.
  EXPECT_FALSE(device.InitializeDevices(false, "", ""));
  EXPECT_EQ(device.DeviceCount(), 0);
  EXPECT_EQ(setup.LoaderCalls, 0);
  ASSERT_EQ(device.UnopenableDrives().size(), 1u);
  EXPECT_EQ(device.UnopenableDrives()[0].Node, "/dev/sr0");
  // Asked for, the library is there.
  ASSERT_TRUE(device.InitializeDevices(true, "", ""));
  EXPECT_FALSE(device.UsePassThrough());
  EXPECT_EQ(device.DeviceCount(), 1);
}

// A writing job holds its drive alone: when it cannot (mounted, another
// burner has it) nothing is sent, and the reason is in plain words; when it
// can, every later command goes through the held handle.
TEST(DeviceList, WritingJobsHoldTheDriveAlone) {
  TScriptedSetup setup;
  auto drive = NewDrive(0, 0, 0);
  setup.PassThrough->Drives['C'] = drive;
  TSCSIDevice device(setup.Environment());
  ASSERT_TRUE(device.InitializeDevices(false, "", ""));
  // EBUSY on the exclusive open must leave no command sent, no handle open, the errno kept and the
  // reason equal to the pass-through's own explanation.
  drive->ExclusiveOpenError = EBUSY;
  drive->ClearCommands();
  std::string why;
  EXPECT_FALSE(device.SelectDeviceExclusively(0, why));
  EXPECT_EQ(why, setup.PassThrough->ExplainOpenFailure('C', EBUSY));
  EXPECT_EQ(device.LastOSError(), EBUSY);
  EXPECT_TRUE(drive->Commands().empty());
  EXPECT_EQ(setup.PassThrough->OpenHandles(), 0);
  EXPECT_FALSE(device.HeldExclusively());

  drive->ExclusiveOpenError = 0;
  ASSERT_TRUE(device.SelectDeviceExclusively(0, why)) << why;
  EXPECT_TRUE(device.HeldExclusively());
  EXPECT_EQ(setup.PassThrough->LastAccess(), TOpenAccess::oaReadWriteExclusive);
  // Reopened after each command, the handle is held again, never shared.
  device.CloseAfterCommand = true;
  EXPECT_TRUE(device.TestUnitReady());
  EXPECT_TRUE(device.TestUnitReady());
  EXPECT_EQ(setup.PassThrough->LastAccess(), TOpenAccess::oaReadWriteExclusive);
  // Once the exclusive reopen fails the command fails; it does not fall back to a shared handle.
  drive->ExclusiveOpenError = EBUSY;
  EXPECT_FALSE(device.TestUnitReady());
  // Another selection shares the drive again.
  device.CloseAfterCommand = false;
  ASSERT_TRUE(device.SelectDevice(0));
  EXPECT_FALSE(device.HeldExclusively());
  EXPECT_EQ(setup.PassThrough->LastAccess(), TOpenAccess::oaReadWrite);
}

// Where a disc is mounted, from mountinfo lines: by the node's device
// numbers, or by the source naming the node; escaped blanks are undone.
TEST(DeviceList, MountPointOfADisc) {
  // Fields are mount id, parent, major:minor, root, mount point, options, optional tags, a dash,
  // fs type and source; the octal escape \040 is a blank and \134 a backslash, and the garbage
  // line must be skipped.
  const std::string mountinfo =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "97 29 11:1 / /media/other rw - iso9660 /dev/sr1 ro\n"
      "98 29 11:0 / /media/ann/My\\040Disc ro,nosuid shared:52 - iso9660 /dev/sr0 ro,uid=1000\n"
      "99 29 0:55 / /mnt/by\\134name rw - tmpfs /dev/sr7 rw\n"
      "garbage\n";
  struct TCase {
    const char* Node;
    unsigned Major, Minor;
    bool HaveDevice;
    const char* Wanted;
  };
  const TCase cases[] = {
      {"/dev/sr0", 11, 0, true, "/media/ann/My Disc"},
      {"/dev/cdrom", 11, 0, true, "/media/ann/My Disc"},  // a link: found by its numbers
      {"/dev/sr1", 11, 1, true, "/media/other"},
      {"/dev/sr7", 11, 7, true, "/mnt/by\\name"},  // found by its source
      {"/dev/sr2", 11, 2, true, ""},
      {"/dev/sr2", 0, 0, false, ""},  // no device numbers: 0:0 must not match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Node);
    std::istringstream in(mountinfo);
    EXPECT_EQ(MountPointIn(in, c.Node, c.Major, c.Minor, c.HaveDevice), c.Wanted);
  }
}

TEST(DeviceList, LibraryEnumerationFindsLettersTwoWays) {
  // The scripted library either completes each request at once or reports it pending first;
  // enumeration must wait either way and find the same drives.
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "pending then completed" : "completed at once");
    TScriptedSetup setup;
    setup.Aspi = std::make_shared<TScriptedAspi>();
    setup.Aspi->Asynchronous = asynchronous;
    setup.Aspi->AdapterCount = 2;
    auto first = NewDrive(0, 1, 0);
    auto second = NewDrive(1, 3, 2);
    auto disk = NewDrive(1, 4, 0);
    // The disk at 1:4:0 has peripheral type 0 and is left out, so two of three library drives are
    // listed.
    disk->InquiryData = MakeInquiryData(0, "DISK", "", "");
    setup.Aspi->Drives[{0, 1, 0}] = first;
    setup.Aspi->Drives[{1, 3, 2}] = second;
    setup.Aspi->Drives[{1, 4, 0}] = disk;
    // The first is found by its pass-through address, the second by the
    // library's disk information.
    setup.PassThrough->Drives['E'] = NewDrive(0, 1, 0);
    setup.PassThrough->Drives['E']->AddressReadable = true;
    setup.Aspi->DiskInfoLetters[{1, 3, 2}] = 7;  // 'H'
    TSCSIDevice device(setup.Environment());
    ASSERT_TRUE(device.InitializeDevices(true, "", ""));
    EXPECT_TRUE(device.Initialized());
    EXPECT_FALSE(device.UsePassThrough());
    ASSERT_EQ(device.DeviceCount(), 2);
    // Library entries have no node, so the name ends after the revision and a blank.
    EXPECT_EQ(device.DeviceName(0), "0:1:0,E: NORVANE  SCRIPTED DRIVE   1.00 ");
    EXPECT_EQ(device.DeviceName(1), "1:3:2,H: NORVANE  SCRIPTED DRIVE   1.00 ");
    // Requests scale with the adapter count: two adapters give 2 * 8 * 7 = 112.
    EXPECT_EQ(setup.Aspi->ExecuteRequests(), 2 * 8 * 7);
    // Commands now go through the library to the selected address.
    ASSERT_TRUE(device.SelectDevice(1));
    second->ClearCommands();
    EXPECT_TRUE(device.TestUnitReady());
    EXPECT_EQ(second->Commands().size(), 1u);
    EXPECT_TRUE(first->Commands().size() <= 1u);  // only its enumeration INQUIRY
    EXPECT_STREQ(device.Vendor(), "NORVANE ");
    EXPECT_STREQ(device.Product(), "SCRIPTED DRIVE  ");
    // A block that asks for no completion event is still waited for.
    second->Queue.push_back(TScriptedReply::Check(0x02, 0x3A, 0x00));
    // Flags lack SRB_EVENT_NOTIFY, yet the call returns the finished status: SS_ERR with the
    // queued sense, ASC 3A and ASCQ 00 packed as 0x3A00.
    TCommandBlock quiet{};
    quiet.CDBLength = 6;
    EXPECT_EQ(device.ExecuteCommand(quiet), SS_ERR);
    EXPECT_EQ(device.LastSenseCode(), 0x3A00);
  }
}

TEST(DeviceList, AdapterCountZeroMeansSeven) {
  TScriptedSetup setup;
  setup.Aspi = std::make_shared<TScriptedAspi>();
  // A count of 0 is taken as 7, so enumeration makes 7 * 8 * 7 = 392 requests and finds nothing.
  setup.Aspi->AdapterCount = 0;
  TSCSIDevice device(setup.Environment());
  EXPECT_TRUE(device.InitializeDevices(true, "", ""));
  EXPECT_EQ(device.DeviceCount(), 0);
  EXPECT_EQ(setup.Aspi->ExecuteRequests(), 7 * 8 * 7);
  // An unknown letter stays '?'.
  EXPECT_EQ(static_cast<uint8_t>(device.FindDriveLetter(9, 9, 9)), 0x81);
}

TEST_F(DriveTest, NothingIsSentWithoutSelection) {
  // Index 5 is refused, leaving no selection: the letter reads '?' and TEST UNIT READY fails
  // without reaching the drive.
  EXPECT_FALSE(Device->SelectDevice(5));
  EXPECT_EQ(Device->DriveLetter(), '?');
  EXPECT_FALSE(Device->TestUnitReady());
  EXPECT_TRUE(Drive->Commands().empty());
  // A device never initialised fails ExecuteCommand and writes SS_ERR into the block's own Status.
  TSCSIDevice fresh(Setup.Environment());
  TCommandBlock block{};
  EXPECT_EQ(fresh.ExecuteCommand(block), SS_ERR);
  EXPECT_EQ(block.Status, SS_ERR);
}

TEST_F(DriveTest, SenseBusyAndLastSenseCode) {
  Drive->Queue.push_back(TScriptedReply::Check(0x02, 0x04, 0x08));
  EXPECT_FALSE(Device->TestUnitReady());
  // Fixed-format sense keeps ASC at byte 12 and ASCQ at 13; LastSenseCode joins them as ASC << 8 |
  // ASCQ, 04 and 08 giving 0x0408.
  EXPECT_EQ(Device->SenseData()[12], 0x04);
  EXPECT_EQ(Device->SenseData()[13], 0x08);
  EXPECT_EQ(Device->LastSenseCode(), 0x0408);
  EXPECT_FALSE(Device->DeviceBusy());

  // A completed command leaves the sense empty and the pending code alone.
  EXPECT_TRUE(Device->TestUnitReady());
  for (const uint8_t b : Device->SenseData()) EXPECT_EQ(b, 0);
  EXPECT_EQ(Device->LastSenseCode(), 0x0408);

  // A busy reply sets DeviceBusy only until the next command completes.
  Drive->Queue.push_back(TScriptedReply::Busy());
  EXPECT_FALSE(Device->TestUnitReady());
  EXPECT_TRUE(Device->DeviceBusy());
  EXPECT_TRUE(Device->TestUnitReady());
  EXPECT_FALSE(Device->DeviceBusy());
}

TEST_F(DriveTest, DescriptorSenseReadsLikeFixedSense) {
  TScriptedReply reply;
  reply.ScsiStatus = 0x02;
  // Descriptor sense, response code 0x72, carries key, ASC and ASCQ in bytes 1 to 3; it is
  // rewritten as fixed 0x70 sense so readers of bytes 2, 12 and 13 see the same values.
  reply.Sense = {0x72, 0x05, 0x21, 0x02, 0, 0, 0, 0};
  Drive->Queue.push_back(reply);
  EXPECT_FALSE(Device->TestUnitReady());
  EXPECT_EQ(Device->SenseData()[0], 0x70);
  EXPECT_EQ(Device->SenseData()[2], 0x05);
  EXPECT_EQ(Device->SenseData()[12], 0x21);
  EXPECT_EQ(Device->SenseData()[13], 0x02);
  EXPECT_EQ(Device->LastSenseCode(), 0x2102);
}

TEST_F(DriveTest, HostFailureAndRefusedRequest) {
  TScriptedReply timeout;
  timeout.HostStatus = 0x03;  // DID_TIME_OUT, SCSI status still 0
  Drive->Queue.push_back(timeout);
  TCommandBlock block{};
  block.Flags = SRB_EVENT_NOTIFY;
  block.CDBLength = 6;
  EXPECT_EQ(Device->ExecuteCommand(block), SS_ERR);
  // The host timeout is turned into adapter status 0x09, which LastErrorText names COMMAND
  // TIMEOUT.
  EXPECT_EQ(block.HaStatus, 0x09);
  bool busy = false;
  EXPECT_EQ(LastErrorText(block, busy), "COMMAND TIMEOUT");

  TScriptedReply gone;
  // A request the OS refuses keeps its errno for LastOSError and reads as a selection timeout.
  gone.Refused = true;
  gone.OSError = ENODEV;
  Drive->Queue.push_back(gone);
  TCommandBlock unplugged{};
  unplugged.Flags = SRB_EVENT_NOTIFY;
  unplugged.CDBLength = 6;
  EXPECT_EQ(Device->ExecuteCommand(unplugged), SS_ERR);
  EXPECT_EQ(Device->LastOSError(), ENODEV);
  EXPECT_EQ(LastErrorText(unplugged, busy), "SELECTION TIMEOUT");
}

TEST_F(DriveTest, ErrorCodeIsReadAndCleared) {
  Drive->Queue.push_back(TScriptedReply::Check(0x02, 0x04, 0x08));
  uint8_t data[2048] = {};
  EXPECT_FALSE(Device->Write10(100, 1, 2048, data));
  // ErrorCode hands back the pending sense code once and clears it, so the second read gives 0.
  EXPECT_EQ(Device->ErrorCode(), 0x0408u);
  EXPECT_EQ(Device->ErrorCode(), 0u);

  Drive->Queue.push_back(TScriptedReply::Check(0x02, 0x04, 0x08));
  EXPECT_FALSE(Device->Write10(100, 1, 2048, data));
  uint32_t engineError = 2;
  // A nonzero engine code takes its text, with the file name between backslashes, and is reset to
  // 0; with 0 the pending sense code is used, 0x0408 printed as 1032, and cleared, so the third
  // call finds no error.
  EXPECT_EQ(Device->ErrorString(engineError, "/home/u/a b.txt"), "Error opening file \\/home/u/a b.txt\\");
  EXPECT_EQ(engineError, 0u);
  EXPECT_EQ(Device->ErrorString(engineError), "Hardware Error 1032");
  EXPECT_EQ(Device->ErrorString(engineError), "Unknown/No Error!");
}

TEST(ErrorText, EveryCode) {
  // Codes 1 to 4 have fixed texts, 2 and 3 adding the file name when one is given; any other
  // nonzero code prints as Hardware Error in decimal, 0x3A00 being 14848.
  EXPECT_EQ(TSCSIDevice::ErrorText(0, ""), "Unknown/No Error!");
  EXPECT_EQ(TSCSIDevice::ErrorText(1, ""), "Data not prepared ");
  EXPECT_EQ(TSCSIDevice::ErrorText(2, ""), "Error opening file");
  EXPECT_EQ(TSCSIDevice::ErrorText(3, "/tmp/x.iso"), "Error creating file \\/tmp/x.iso\\");
  EXPECT_EQ(TSCSIDevice::ErrorText(3, ""), "Error creating file");
  EXPECT_EQ(TSCSIDevice::ErrorText(4, ""), "Aborted by user");
  EXPECT_EQ(TSCSIDevice::ErrorText(0x3A00, ""), "Hardware Error 14848");
}

TEST_F(DriveTest, Write10QuirkClearsTheUpperAddress) {
  uint8_t data[2048] = {};
  // The LBA goes big-endian into CDB bytes 2 to 5, so 0x01234567 puts 0x01 in byte 2.
  ASSERT_TRUE(Device->Write10(0x01234567, 1, 2048, data));
  EXPECT_EQ(OnlyCommand().Cdb[2], 0x01);
  Drive->ClearCommands();
  // This query answers false, yet later writes carry only the low 16 address bits: 0x01234567 is
  // sent as 00 00 45 67.
  EXPECT_FALSE(Device->DeviceCapability(dcWrite10AddressQuirk));
  ASSERT_TRUE(Device->Write10(0x01234567, 1, 2048, data));
  const auto cdb = OnlyCommand().Cdb;
  EXPECT_EQ(cdb[2], 0x00);
  EXPECT_EQ(cdb[3], 0x00);
  EXPECT_EQ(cdb[4], 0x45);
  EXPECT_EQ(cdb[5], 0x67);
  // Reads are left alone.
  Drive->ClearCommands();
  ASSERT_TRUE(Device->Read10(0x01234567, 1, data));
  EXPECT_EQ(OnlyCommand().Cdb[2], 0x01);
}

TEST_F(DriveTest, HandlePolicy) {
  // Read/write first; the handle stays open between commands...
  EXPECT_TRUE(Device->TestUnitReady());
  EXPECT_EQ(Setup.PassThrough->OpenHandles(), 1);
  EXPECT_EQ(Setup.PassThrough->LastAccess(), TOpenAccess::oaReadWrite);
  // ...unless every command is to close it.
  Device->CloseAfterCommand = true;
  EXPECT_TRUE(Device->TestUnitReady());
  EXPECT_EQ(Setup.PassThrough->OpenHandles(), 0);
  const int opens = Setup.PassThrough->OpensSoFar();
  EXPECT_TRUE(Device->TestUnitReady());
  EXPECT_EQ(Setup.PassThrough->OpensSoFar(), opens + 1);
  EXPECT_EQ(Setup.PassThrough->OpenHandles(), 0);
  // A drive the user may only read still answers.
  Device->CloseAfterCommand = false;
  // With read/write refused the handle is reopened read-only and the command still succeeds.
  Drive->ReadWriteOpenError = EACCES;
  EXPECT_TRUE(Device->TestUnitReady());
  EXPECT_EQ(Setup.PassThrough->LastAccess(), TOpenAccess::oaReadOnly);
}

// Two uppercase hex digits and a blank per byte, the form the command log uses; piece holds three
// characters and the terminator.
std::string Hex(const uint8_t* data, size_t n) {
  std::string text;
  char piece[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(piece, sizeof piece, "%02X ", data[i]);
    text += piece;
  }
  return text;
}

// Splits on CR LF and fails the test if text follows the last CR LF, catching an unterminated
// final line.
std::vector<std::string> LogLines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  std::string all = text.str();
  size_t start = 0;
  while (true) {
    const size_t end = all.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, all.size()) << "every line ends with CR LF";
  return lines;
}

// Replaces the fixture's device with one whose environment names a command log, with the scripted
// drive alone at C; opening the log through dcOpenCommandLog must succeed before each test.
class CommandLogTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    Path = std::filesystem::temp_directory_path() / ("drive-log-" + std::to_string(getpid()) + ".elg");
    Setup.PassThrough->Drives.clear();
    Setup.PassThrough->Drives['C'] = Drive;
    TDriveEnvironment env = Setup.Environment();
    env.CommandLogPath = Path.string();
    Device = std::make_unique<TSCSIDevice>(env);
    ASSERT_TRUE(Device->InitializeDevices(false, "", ""));
    ASSERT_TRUE(Device->SelectDevice(0));
    ASSERT_TRUE(Device->DeviceCapability(dcOpenCommandLog));
  }
  void TearDown() override {
    Device->CloseDevice();
    std::filesystem::remove(Path);
  }
  // The last complete line, or empty text when the log has none.
  std::string LastLine() {
    const auto lines = LogLines(Path);
    return lines.empty() ? "" : lines.back();
  }
  std::filesystem::path Path;
};

TEST_F(CommandLogTest, CompletedCommandWithoutData) {
  ASSERT_TRUE(Device->TestUnitReady());
  // A line holds the padded operation name, opcode, address, transfer length in hex in brackets
  // and the CDB padded to 15 bytes, then after the bar the data, ASC:ASCQ and the OS error.
  EXPECT_EQ(LastLine(),
            "07:09:042 TEST UNIT READY        (00) {40:06} - 1:0:0 <01> [00000] "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00:00, 0");
  const auto lines = LogLines(Path);
  // The command log opens with the same first line as the enumeration log.
  EXPECT_EQ(lines.front(), "GetVORAVersion");
}

TEST_F(CommandLogTest, FailedWriteShowsSentDataAndSense) {
  Drive->Queue.push_back(TScriptedReply::Check(0x05, 0x21, 0x02));
  alignas(4) uint8_t data[2048];
  std::memset(data, 0xAB, sizeof data);
  EXPECT_FALSE(Device->Write10(0x12345, 1, 2048, data));
  // For a write the sent data is logged, cut at 100 of the 2048 bytes, then sense 21:02 and OS
  // error 0; [00800] is the 2048-byte length in hex.
  std::string expected =
      "07:09:042 WRITE (10)             (2A) {50:0A} - 1:0:0 <04> [00800] "
      "00 00 01 23 45 00 00 01 00 00 00 00 00 00 00 | ";
  for (int i = 0; i < 100; ++i) expected += "AB ";
  expected += "21:02, 0";
  EXPECT_EQ(LastLine(), expected);
}

TEST_F(CommandLogTest, UnalignedReplyBufferAndShortReply) {
  alignas(8) uint8_t buffer[80] = {};
  // One byte past an 8-aligned start; the line then begins with a marker and the buffer address in
  // decimal.
  uint8_t* odd = buffer + 1;
  ASSERT_TRUE(Device->Inquiry(odd));
  const std::string expected = "- NAL -> " + std::to_string(reinterpret_cast<uintptr_t>(odd)) +
                               " 07:09:042 INQUIRY                (12) {48:06} - 1:0:0 <01> [00040] "
                               "00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 | " +
                               Hex(odd, 64) + "00:00, 0";
  EXPECT_EQ(LastLine(), expected);
  // The reply still lands in the unaligned buffer the caller gave.
  EXPECT_EQ(Hex(odd, 4), "05 80 00 00 ");
}

TEST_F(CommandLogTest, UnnamedOperationAndLibraryTransport) {
  TCommandBlock block{};
  block.Flags = SRB_EVENT_NOTIFY;
  block.CDBLength = 6;
  // Opcode 0x02 has no name, so the name column stays empty.
  block.CDB[0] = 0x02;
  Device->ExecuteCommand(block);
  EXPECT_EQ(
      LastLine(),
      "07:09:042  (02) {40:06} - 1:0:0 <01> [00000] 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 00:00, 0");

  // Through the library the OS error is not part of the line.
  Setup.Aspi = std::make_shared<TScriptedAspi>();
  // The same scripted drive behind the library at 0:2:0, logging to its own path so the two logs
  // do not mix.
  Setup.Aspi->Drives[{0, 2, 0}] = Drive;
  TSCSIDevice library(Setup.Environment());
  const auto path = Path.string() + ".aspi";
  ASSERT_TRUE(library.InitializeDevices(true, "", path));
  ASSERT_TRUE(library.SelectDevice(0));
  Drive->Queue.push_back(TScriptedReply::Check(0x02, 0x3A, 0x00));
  EXPECT_FALSE(library.TestUnitReady());
  library.CloseDevice();
  const auto lines = LogLines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "GetVORAVersion");
  EXPECT_EQ(lines.back(),
            "07:09:042 TEST UNIT READY        (00) {40:06} - 0:2:0 <04> [00000] "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 | 3A:00");
  std::filesystem::remove(path);
}

TEST_F(CommandLogTest, CloseAnswersWhetherALogWasOpen) {
  // Close answers true only while a log is open; after it, commands add no lines.
  EXPECT_TRUE(Device->DeviceCapability(dcCloseCommandLog));
  EXPECT_FALSE(Device->DeviceCapability(dcCloseCommandLog));
  const size_t lines = LogLines(Path).size();
  ASSERT_TRUE(Device->TestUnitReady());
  EXPECT_EQ(LogLines(Path).size(), lines);
}

}  // namespace
}  // namespace norvane::test

namespace norvane::test {
namespace {

TEST_F(DriveTest, WaitOutAttentionSwallowsResetAndLoading) {
  // Power-on reset, becoming ready and medium changed answer successive polls before the drive
  // reports ready.
  Drive->Queue.push_back(TScriptedReply::Check(0x06, 0x29, 0x00));
  Drive->Queue.push_back(TScriptedReply::Check(0x02, 0x04, 0x01));
  Drive->Queue.push_back(TScriptedReply::Check(0x06, 0x28, 0x00));
  EXPECT_TRUE(WaitOutAttention(*Device));
  // Each attention's TEST UNIT READY is sent again at once; the medium
  // change then has the capabilities read again.
  size_t polls = 0;
  for (const auto& command : Drive->Commands()) polls += command.Opcode() == 0x00;
  EXPECT_EQ(polls, 4u);
  // No medium is not something to wait for.
  Drive->ClearCommands();
  Drive->Queue.push_back(TScriptedReply::Check(0x02, 0x3A, 0x00));
  EXPECT_FALSE(WaitOutAttention(*Device));
  // Medium not present ends the wait after a single command.
  EXPECT_EQ(Drive->Commands().size(), 1u);
}

}  // namespace
}  // namespace norvane::test

namespace norvane::test {
namespace {

// A unit attention is answered by sending the command once more: the
// caller sees the second answer, and both attempts are in the command log.
// A second attention in a row is the command's failure.
TEST_F(DriveTest, AnAttentionIsAnsweredBySendingTheCommandOnceMore) {
  struct TCase {
    std::vector<TScriptedReply> Replies;
    bool Succeeds;
    size_t Sent;
    uint16_t Sense;  // of the failure
  } cases[] = {
      {{TScriptedReply::Check(0x06, 0x29, 0x00)}, true, 2, 0},
      {{TScriptedReply::Check(0x06, 0x2A, 0x01)}, true, 2, 0},
      {{TScriptedReply::Check(0x06, 0x29, 0x00), TScriptedReply::Check(0x06, 0x29, 0x00)}, false, 2, 0x2900},
      {{TScriptedReply::Check(0x06, 0x29, 0x00), TScriptedReply::Check(0x05, 0x24, 0x00)}, false, 2, 0x2400},
      // Not ready is waited for by the caller, never resent here.
      {{TScriptedReply::Check(0x02, 0x04, 0x07)}, false, 1, 0x0407},
  };
  // Each case re-initialises the device with this log and removes the file at the end, so line
  // counts are per case.
  const std::string log = ::testing::TempDir() + "/attention-" + std::to_string(::getpid()) + ".log";
  for (const auto& c : cases) {
    ASSERT_TRUE(Device->InitializeDevices(false, "", log));
    ASSERT_TRUE(Device->SelectDevice(0));
    Drive->ClearCommands();
    for (const auto& r : c.Replies) Drive->Queue.push_back(r);
    alignas(8) uint8_t reply[64] = {};
    // A failure reports the sense of the last answer: the second attention's 29/00, the resend's
    // 24/00, or not ready's 04/07, which is never resent.
    EXPECT_EQ(Device->ReadDiscInformation(reply, sizeof reply), c.Succeeds) << c.Sense;
    const auto sent = Drive->Commands();
    ASSERT_EQ(sent.size(), c.Sent);
    for (const auto& command : sent) EXPECT_EQ(command.Opcode(), 0x51);
    if (!c.Succeeds) {
      EXPECT_EQ(Device->LastSenseCode(), c.Sense);
    }
    Drive->Queue.clear();
    Device->CloseDevice();
    size_t lines = 0;
    // Both attempts of a resent command are logged, so the logged lines equal the commands sent.
    for (const auto& line : LogLines(log)) lines += line.find("READ DISC INFORMATION") != std::string::npos;
    EXPECT_EQ(lines, c.Sent);
    std::remove(log.c_str());
  }
}

// After a medium change the capabilities are read again (another disc may
// be written with underrun protection where the one before was not), and
// the command that met the change keeps its own reply.
TEST_F(DriveTest, AMediumChangeReadsTheCapabilitiesAgain) {
  bool bufOffered = false;
  Drive->Handler = [&](const TScriptedCommand& c) {
    // Capabilities page 2A: an 8-byte header whose mode data length is 38, 40 minus 2, then page
    // code and page length 30; bit 7 of page byte 4 tells whether underrun protection is offered.
    if (c.Opcode() == 0x5A && (c.Cdb[2] & 0x3F) == 0x2A) {
      std::vector<uint8_t> page(8 + 32, 0);
      page[1] = 38;
      page[8] = 0x2A;
      page[9] = 30;
      page[8 + 4] = bufOffered ? 0x80 : 0x00;
      return TScriptedReply::Good(page);
    }
    if (c.Opcode() == 0x5A) return TScriptedReply::Check(0x05, 0x24, 0x00);  // no other page
    // Byte 2 is set to 0x0E so the command's own reply can be told from anything read later.
    if (c.Opcode() == 0x51) return TScriptedReply::Good({0, 32, 0x0E, 1, 1, 1, 1});
    return TScriptedReply::Good();
  };
  ASSERT_TRUE(Device->ReadCapabilities());
  EXPECT_FALSE(Device->DeviceCapability(dcUnderrunProtection));

  bufOffered = true;
  // The medium change arrives on READ DISC INFORMATION; the resend gets the real reply and the
  // capabilities, now offering underrun protection, are read again.
  Drive->Queue.push_back(TScriptedReply::Check(0x06, 0x28, 0x00));
  ASSERT_TRUE(Device->ReadDiscInformation(64));
  EXPECT_EQ(Device->DiscInfo()[2], 0x0E);  // the reply of the command itself
  // The sense key is clear after the successful resend.
  EXPECT_EQ(Device->SenseData()[2] & 0x0F, 0);
  EXPECT_TRUE(Device->DeviceCapability(dcUnderrunProtection));

  // A reset is no medium change: nothing more is asked.
  Drive->ClearCommands();
  Drive->Queue.push_back(TScriptedReply::Check(0x06, 0x29, 0x00));
  ASSERT_TRUE(Device->ReadDiscInformation(64));
  // Only the first attempt and its resend are sent after a reset; no capability read follows.
  EXPECT_EQ(Drive->Commands().size(), 2u);
}

}  // namespace
}  // namespace norvane::test
