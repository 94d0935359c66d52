// The Linux pass-through where no drive is needed: node naming, drive types
// of a folder without drives, and a refused request on a non-SCSI file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "engine/drive/scsi_device.h"
#include "engine/drive/sg_io_pass_through.h"

namespace norvane {
namespace {

TEST(SgIoPassThrough, LettersMapToSrNodes) {
  TSgIoPassThrough pt("/nonexistent-dev");
  EXPECT_EQ(pt.DeviceNode('C'), "/nonexistent-dev/sr0");
  EXPECT_EQ(pt.DeviceNode('Z'), "/nonexistent-dev/sr23");
  EXPECT_EQ(pt.DeviceNode('B'), "");
  for (char letter = 'C'; letter <= 'Z'; ++letter) EXPECT_EQ(pt.DriveType(letter), kDriveTypeNoRootDir);
  int error = 0;
  EXPECT_LT(pt.Open('C', TOpenAccess::oaReadWrite, error), 0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_NE(pt.ExplainOpenFailure('C', error).find("no such drive"), std::string::npos);
}

TEST(SgIoPassThrough, ARegularFileIsNoDrive) {
  const auto dir = std::filesystem::temp_directory_path() / ("sgio-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::FILE* f = std::fopen((dir / "sr0").c_str(), "w");
    std::fclose(f);
  }
  TSgIoPassThrough pt(dir.string());
  EXPECT_EQ(pt.DriveType('C'), kDriveTypeNoRootDir);
  // Opened anyway, the file refuses SG_IO and the OS error is kept.
  int error = 0;
  const int fd = pt.Open('C', TOpenAccess::oaReadOnly, error);
  ASSERT_GE(fd, 0);
  TPassThroughRequest request;
  request.CdbLength = 6;
  request.TimeoutSeconds = 1;
  EXPECT_FALSE(pt.Execute(fd, request, error));
  EXPECT_NE(error, 0);
  TScsiAddress address;
  EXPECT_FALSE(pt.Address(fd, address));
  pt.Close(fd);
  std::filesystem::remove_all(dir);
}

TEST(SgIoPassThrough, BusyNamesTheProgramHoldingTheNode) {
  // Any block device this process may open stands in for a drive.
  const char* node = "/dev/loop0";
  const int fd = ::open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no block device to hold here";
  const std::string self = "(pid " + std::to_string(getpid()) + ")";
  EXPECT_NE(ProgramsHoldingDevice(node).find(self), std::string::npos) << ProgramsHoldingDevice(node);
  const std::string busy = ExplainDriveOpenError(node, EBUSY);
  EXPECT_NE(busy.find(self), std::string::npos) << busy;
  EXPECT_NE(busy.find("held by"), std::string::npos) << busy;
  ::close(fd);
  EXPECT_EQ(ProgramsHoldingDevice(node).find(self), std::string::npos);
}

TEST(SgIoPassThrough, NoDriveAndNoLibraryOnThePlatform) {
  const auto dir = std::filesystem::temp_directory_path() / ("sgio-none-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TDriveEnvironment env = DefaultDriveEnvironment();
  env.PassThrough = std::make_shared<TSgIoPassThrough>(dir.string());
  TSCSIDevice device(env);
  EXPECT_FALSE(device.InitializeDevices(false, (dir / "libmissing.so").string(), ""));
  EXPECT_EQ(device.DeviceCount(), 0);
  EXPECT_NE(device.LibraryError().find("libmissing.so"), std::string::npos) << device.LibraryError();
  // A file that is no shared library is refused the same way.
  {
    std::FILE* f = std::fopen((dir / "libjunk.so").c_str(), "w");
    std::fputs("junk", f);
    std::fclose(f);
  }
  EXPECT_FALSE(device.InitializeDevices(true, (dir / "libjunk.so").string(), ""));
  EXPECT_EQ(device.DeviceCount(), 0);
  EXPECT_FALSE(device.Initialized());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvane
