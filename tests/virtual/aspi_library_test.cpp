// The ASPI-style library as the drive layer loads it: dlopen, the exported
// calls, the 96-byte block and the eventfd completion.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/aspi_interface.h"

namespace {

using namespace norvane;

// Writes four drives and a faults file, points NORVANE_VIRTUAL_CONFIG at them, then loads the
// library and resolves three entry points. The variable must be set before dlopen, since the
// drives are built at first use.
class AspiLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own under CTest; the library builds
    // its drives from the environment at first use.
    config_ = ::testing::TempDir() + "/vr-aspi-" + std::to_string(::getpid()) + ".conf";
    // Only the 0:1:0 drive names this faults file, so the delay applies there alone.
    faults_ = config_ + ".faults";
    std::ofstream(faults_) << "opcode=00 -> delay 0.3   # a slow TEST UNIT READY keeps the worker busy\n";
    // The drives are V at 0:0:0 with a CD-R, W at 1:2:0 with no disc, 0:1:0 asynchronous with a
    // DVD+R, and 0:2:0 with overrun status, which spans adapters 0 and 1.
    std::ofstream(config_) << "[drive]\naddress = 0:0:0\nletter = V\ndisc = memory:cd-r-80\n"
                              "[drive]\naddress = 1:2:0\nletter = W\n"
                              "[drive]\naddress = 0:1:0\naspi_async = yes\ndisc = memory:dvd+r\n"
                              "clock_scale = 1\nload_seconds = 0\nfaults = "
                           << faults_
                           << "\n"
                              "[drive]\naddress = 0:2:0\naspi_overrun_status = yes\ndisc = memory:cd-r-80\n";
    ::setenv("NORVANE_VIRTUAL_CONFIG", config_.c_str(), 1);
    // RTLD_NOW binds every symbol at load, so an unresolved one fails here rather than at a later
    // call.
    lib_ = ::dlopen(NORVANE_VIRTUAL_ASPI_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    support_ = reinterpret_cast<TGetASPI32SupportInfo>(::dlsym(lib_, NORVANE_ASPI_SUPPORT_INFO));
    send_ = reinterpret_cast<TSendASPI32Command>(::dlsym(lib_, NORVANE_ASPI_SEND_COMMAND));
    version_ = reinterpret_cast<TGetASPI32LibraryVersion>(::dlsym(lib_, NORVANE_ASPI_LIBRARY_VERSION));
    ASSERT_TRUE(support_ && send_ && version_);
  }
  void TearDown() override {
    // dlclose runs only after a successful dlopen; the two files are removed either way.
    if (lib_) ::dlclose(lib_);
    ::unlink(config_.c_str());
    ::unlink(faults_.c_str());
  }
  // Builds an execute-SCSI block with 24 sense bytes and the CDB copied along with its length; the
  // buffer and length default to none.
  TCommandBlock Block(uint8_t ha, uint8_t target, std::initializer_list<uint8_t> cdb, uint8_t flags,
                      uint8_t* buffer = nullptr, uint32_t length = 0) {
    TCommandBlock b{};
    b.Command = SC_EXEC_SCSI_CMD;
    b.HaId = ha;
    b.Target = target;
    b.Flags = flags;
    b.DataBuffer = buffer;
    b.DataLength = length;
    b.SenseLength = 24;
    b.CDBLength = static_cast<uint8_t>(cdb.size());
    std::memcpy(b.CDB, cdb.begin(), cdb.size());
    return b;
  }

  std::string config_, faults_;
  void* lib_ = nullptr;
  TGetASPI32SupportInfo support_ = nullptr;
  TSendASPI32Command send_ = nullptr;
  TGetASPI32LibraryVersion version_ = nullptr;
};

TEST_F(AspiLibrary, AdaptersDevicesAndDiskInformation) {
  // The status sits in the high byte and the adapter count, 2, in the low byte.
  EXPECT_EQ(support_(), 0x0102u) << "status 01h, two adapters";
  EXPECT_NE(std::string(version_()).find("virtual"), std::string::npos);
  EXPECT_NE(::dlsym(lib_, "GetASPI32DLLVersion"), nullptr);
  EXPECT_NE(::dlsym(lib_, "TranslateASPI32Address"), nullptr);

  THostAdapterInquiry q{};
  q.Command = SC_HA_INQUIRY;
  EXPECT_EQ(send_(&q), SS_COMP);
  EXPECT_EQ(q.HaCount, 2);
  EXPECT_EQ(q.HaScsiId, 7);
  q = THostAdapterInquiry{};
  q.Command = SC_HA_INQUIRY;
  q.HaId = 5;
  EXPECT_EQ(send_(&q), SS_INVALID_HA);

  TGetDeviceType t{};
  t.Command = SC_GET_DEV_TYPE;
  t.HaId = 1;
  t.Target = 2;
  EXPECT_EQ(send_(&t), SS_COMP);
  // The W drive has no disc but still answers as a device of type 5.
  EXPECT_EQ(t.DeviceType, 5);
  t.Target = 3;
  EXPECT_EQ(send_(&t), SS_NO_DEVICE);

  TGetDiskInfo d{};
  d.Command = SC_GET_DISK_INFO;
  d.HaId = 1;
  d.Target = 2;
  EXPECT_EQ(send_(&d), SS_COMP);
  // Int13Info counts from A: 22 gives W, the letter configured for 1:2:0.
  EXPECT_EQ('A' + d.Int13Info, 'W');

  // A 96-byte block whose command byte, 09h, is not one the library handles.
  uint8_t unknown[96] = {0x09};
  EXPECT_EQ(send_(unknown), SS_INVALID_CMD);
}

TEST_F(AspiLibrary, ExecuteReportsStatusSenseAndResidual) {
  uint8_t data[200];
  // INQUIRY asks for 96 bytes into a 200-byte buffer with flag 04h, so DataLength is rewritten to
  // the residual, 104.
  auto inq = Block(0, 0, {0x12, 0, 0, 0, 96, 0}, SRB_DIR_IN | 0x04, data, sizeof data);
  EXPECT_EQ(send_(&inq), SS_COMP);
  EXPECT_EQ(inq.Status, SS_COMP);
  EXPECT_EQ(data[0], 0x05);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 7), "NORVANE");
  EXPECT_EQ(inq.DataLength, 200u - 96u) << "residual in the length field with flag 04h";

  // The empty drive: first the power-on attention, then no medium.
  auto tur = Block(1, 2, {0x00, 0, 0, 0, 0, 0}, 0);
  // The first TEST UNIT READY on the empty drive is a check condition with fixed sense, key 6 and
  // ASC 29h; the second gives key 2 and ASC 3Ah.
  EXPECT_EQ(send_(&tur), SS_ERR);
  EXPECT_EQ(tur.TargetStatus, 0x02);
  EXPECT_EQ(tur.Sense[0], 0x70);
  EXPECT_EQ(tur.Sense[2] & 0x0F, 0x06);
  EXPECT_EQ(tur.Sense[12], 0x29);
  // The block is rebuilt because the previous call wrote its status and sense into it.
  tur = Block(1, 2, {0x00, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(send_(&tur), SS_ERR);
  EXPECT_EQ(tur.Sense[2] & 0x0F, 0x02);
  EXPECT_EQ(tur.Sense[12], 0x3A);

  // Both direction bits together are refused.
  auto both = Block(0, 0, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN | SRB_DIR_OUT, data, 36);
  EXPECT_EQ(send_(&both), SS_INVALID_SRB);
  auto none = Block(0, 0, {0x12, 0, 0, 0, 36, 0}, 0, data, 36);
  EXPECT_EQ(send_(&none), SS_INVALID_SRB) << "a data length needs a direction";
  auto missing = Block(0, 5, {0x00, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(send_(&missing), SS_NO_DEVICE);
  EXPECT_EQ(missing.HaStatus, 0x11);
}

TEST_F(AspiLibrary, AsynchronousCompletionSignalsTheEventfd) {
  // Drive 0:1:0 is asynchronous. The call returns SS_PENDING, completion adds 1 to the eventfd,
  // and poll waits up to five seconds for it.
  const int ev = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(ev, 0);
  uint8_t data[36];
  auto b = Block(0, 1, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN | SRB_EVENT_NOTIFY, data, sizeof data);
  b.Event = ev;
  ASSERT_EQ(send_(&b), SS_PENDING);
  pollfd p{ev, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  uint64_t v = 0;
  ASSERT_EQ(::read(ev, &v, sizeof v), static_cast<ssize_t>(sizeof v));
  EXPECT_EQ(v, 1u);
  // Status is read with acquire ordering because the block completes on the library's worker.
  EXPECT_EQ(__atomic_load_n(&b.Status, __ATOMIC_ACQUIRE), SS_COMP);
  EXPECT_EQ(data[0], 0x05);
  ::close(ev);
}

// The delayed TEST UNIT READY keeps the worker busy for 0.3 s, so the INQUIRY is still queued when
// the abort arrives.
TEST_F(AspiLibrary, AbortTakesAQueuedBlockBack) {
  const int ev = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(ev, 0);
  auto slow = Block(0, 1, {0x00, 0, 0, 0, 0, 0}, SRB_EVENT_NOTIFY);
  slow.Event = ev;
  uint8_t data[36];
  auto queued = Block(0, 1, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, data, sizeof data);
  ASSERT_EQ(send_(&slow), SS_PENDING);
  ASSERT_EQ(send_(&queued), SS_PENDING);
  TAbortBlock abort{};
  abort.Command = SC_ABORT_SRB;
  abort.ToAbort = &queued;
  EXPECT_EQ(send_(&abort), SS_COMP);
  EXPECT_EQ(__atomic_load_n(&queued.Status, __ATOMIC_ACQUIRE), SS_ABORTED);
  pollfd p{ev, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the running block still completes";
  EXPECT_NE(__atomic_load_n(&slow.Status, __ATOMIC_ACQUIRE), SS_PENDING);
  abort.ToAbort = &slow;
  EXPECT_EQ(send_(&abort), SS_ABORT_FAIL) << "a finished block cannot be aborted";
  ::close(ev);
}

// Drive 0:2:0 reports a 36-byte reply into a 200-byte buffer as SS_ERR with HaStatus 12h and no
// target status, while drive 0:0:0 completes the same request.
TEST_F(AspiLibrary, OverrunStatusOnShortReadsWhenAsked) {
  uint8_t data[200];
  auto inq = Block(0, 2, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, data, sizeof data);
  EXPECT_EQ(send_(&inq), SS_ERR);
  EXPECT_EQ(inq.HaStatus, 0x12);
  EXPECT_EQ(inq.TargetStatus, 0);
  auto plain = Block(0, 0, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, data, sizeof data);
  EXPECT_EQ(send_(&plain), SS_COMP) << "by default a short read completes as most layers report it";
}

}  // namespace
