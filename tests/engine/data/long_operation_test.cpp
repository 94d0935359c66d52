// A drive busy with a long operation (format 04/04, blank or close 04/07,
// writing back 04/08) on a scripted drive: the progress it reports in the
// sense-key specific bytes reaches the gauge and the wait goes on; a drive
// that stays busy past the longest the operation may take ends the job as
// a time-out, said as such.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/data/engine_error.h"
#include "engine/data/erase.h"
#include "engine/drive/scripted_transport.h"

namespace norvane {
namespace {

// NOT READY 04/ascq, with the progress field (SKSV set) unless progress < 0.
TScriptedReply Busy(uint8_t ascq, int32_t progress) {
  TScriptedReply r;
  r.ScsiStatus = 0x02;
  r.Sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, ascq, 0, 0, 0, 0};
  if (progress >= 0) {
    r.Sense[15] = 0x80;
    r.Sense[16] = static_cast<uint8_t>(progress >> 8);
    r.Sense[17] = static_cast<uint8_t>(progress);
  }
  return r;
}

class LongOperation : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    drive_ = std::make_shared<TScriptedDrive>();
    drive_->Address = {1, 0, 0, 0};
    drive_->Handler = [this](const TScriptedCommand& c) {
      std::lock_guard lock(mutex_);
      if (c.Opcode() == 0x46) return TScriptedReply::Good({0, 0, 0, 4, 0, 0, 0x00, 0x0A});  // CD-RW
      if (c.Opcode() != 0x51 || !blanking_) return TScriptedReply::Good();
      // What the gauge showed when the drive was asked again.
      seen_.push_back(job_.DriveProgress.load());
      if (answers_.empty()) return forever_ ? Busy(GetParam(), 0x1000) : TScriptedReply::Good();
      const TScriptedReply r = answers_.front();
      answers_.erase(answers_.begin());
      return r;
    };
    drive_->Queue.clear();
    auto passThrough = std::make_shared<TScriptedPassThrough>();
    passThrough->Drives['C'] = drive_;
    TDriveEnvironment env;
    env.PassThrough = passThrough;
    device_ = std::make_unique<TSCSIDevice>(env);
    ASSERT_TRUE(device_->InitializeDevices(false, "", ""));
    ASSERT_TRUE(device_->SelectDevice(0));
    blanking_ = true;
  }

  // Runs a quick erase (BLANK, then READ DISC INFORMATION until ready).
  bool Erase() {
    data::TDriveTimings timings;
    timings.PollMs = 1;
    timings.MaxPolls = 20;
    bool failed = true, ended = false;
    data::TEraseThread eraser(*device_, job_, true, timings, [&](bool f) {
      failed = f;
      ended = true;
    });
    eraser.Start();
    eraser.Join();
    EXPECT_TRUE(ended);
    return !failed;
  }

  std::shared_ptr<TScriptedDrive> drive_;
  std::unique_ptr<TSCSIDevice> device_;
  data::TJobState job_;
  std::mutex mutex_;
  bool blanking_ = false;
  bool forever_ = false;
  std::vector<TScriptedReply> answers_;
  std::vector<int32_t> seen_;
};

TEST_P(LongOperation, ProgressFeedsTheGaugeAndIsNoFailure) {
  const uint8_t ascq = GetParam();
  answers_ = {Busy(ascq, 0x4000), Busy(ascq, -1), Busy(ascq, 0x8000), Busy(ascq, 0xC000)};
  ASSERT_TRUE(Erase()) << data::EngineErrorText(job_.EngineError.load(), "");
  EXPECT_EQ(job_.EngineError.load(), data::eeNone);
  // Each poll shows what the answer before it said; a drive that gives no
  // progress shows none.
  const std::vector<int32_t> expected = {-1, 0x4000, -1, 0x8000, 0xC000};
  EXPECT_EQ(seen_, expected);
  EXPECT_EQ(job_.DriveProgress.load(), -1);  // the operation is over
}

TEST_P(LongOperation, StillBusyAfterTheLongestItTakesIsATimeOut) {
  forever_ = true;
  EXPECT_FALSE(Erase());
  EXPECT_EQ(seen_.size(), 20u);  // every poll allowed, no more
  EXPECT_EQ(job_.EngineError.load(), data::eeStillBusy);
  EXPECT_NE(data::EngineErrorText(job_.EngineError.load(), "").find("(time-out)"), std::string::npos);
  EXPECT_EQ(job_.DriveProgress.load(), -1);
}

INSTANTIATE_TEST_SUITE_P(NotReady, LongOperation,
                         ::testing::Values(uint8_t{0x04}, uint8_t{0x07}, uint8_t{0x08}),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return info.param == 0x04   ? "Format"
                                  : info.param == 0x07 ? "Operation"
                                                       : "LongWrite";
                         });

}  // namespace
}  // namespace norvane
