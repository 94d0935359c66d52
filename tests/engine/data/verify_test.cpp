// The verifier on a scripted drive: a file of 4 GiB and more is read to
// its last block, and a source that cannot be opened fails its file while
// the final notification still comes.
#include "engine/data/verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "engine/drive/scripted_transport.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane {
namespace {

class VerifyOnScriptedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_shared<TScriptedDrive>();
    drive_->Address = {1, 0, 0, 0};
    drive_->Handler = [this](const TScriptedCommand& c) {
      if (c.Opcode() != 0x28) return TScriptedReply::Good();
      const uint32_t lba =
          uint32_t{c.Cdb[2]} << 24 | uint32_t{c.Cdb[3]} << 16 | uint32_t{c.Cdb[4]} << 8 | c.Cdb[5];
      const uint32_t count = uint32_t{c.Cdb[7]} << 8 | c.Cdb[8];
      lastEnd_ = std::max<uint64_t>(lastEnd_, uint64_t{lba} + count);
      return TScriptedReply::Good(std::vector<uint8_t>(count * 2048, 0));
    };
    auto passThrough = std::make_shared<TScriptedPassThrough>();
    passThrough->Drives['C'] = drive_;
    TDriveEnvironment env;
    env.PassThrough = passThrough;
    device_ = std::make_unique<TSCSIDevice>(env);
    ASSERT_TRUE(device_->InitializeDevices(false, "", ""));
    ASSERT_TRUE(device_->SelectDevice(0));
    // The scripted transport keeps every command; a 4 GiB read is 65537 of them.
    tree_.ClearAll();
  }

  data::TFileEntry* AddFile(const std::string& name, const std::string& source, uint64_t size,
                            uint32_t extent) {
    platform::TFindData fd;
    fd.Name = std::u16string(name.begin(), name.end());
    fd.Attributes = platform::kAttrNormal;
    fd.Size = size;
    const auto r = tree_.AddEntry(tree_.Root, fd, 0, &source);
    EXPECT_TRUE(r.Accepted());
    r.Entry->Extent = extent;
    return r.Entry;
  }

  // Runs the verifier; returns the per-file events and the final verdict.
  std::pair<std::vector<std::pair<uint32_t, bool>>, bool> Run() {
    std::vector<std::pair<uint32_t, bool>> files;
    bool verdict = false, ended = false;
    data::TVerifyParams params;
    params.Tree = &tree_;
    params.Device = device_.get();
    data::TVerifyDiscThread thread(
        params, job_, blocksDone_, [&](uint32_t i, bool failed) { files.emplace_back(i, failed); },
        [&](bool failed) {
          verdict = failed;
          ended = true;
        });
    thread.Start();
    thread.Join();
    EXPECT_TRUE(ended);
    return {files, verdict};
  }

  test::TTempDir temp_;
  std::shared_ptr<TScriptedDrive> drive_;
  std::unique_ptr<TSCSIDevice> device_;
  data::TFileTree tree_;
  data::TJobState job_;
  std::atomic<uint32_t> blocksDone_{0};
  uint64_t lastEnd_ = 0;
};

TEST_F(VerifyOnScriptedDrive, AFileOfFourGiBIsReadToItsEnd) {
  // 4 GiB + 3000 bytes of zeros on both sides: a sparse source, a drive
  // that answers zeros. Only the low 32 bits would be 3000 bytes.
  const uint64_t size = (uint64_t{1} << 32) + 3000;
  const std::string source = temp_ / "big";
  test::MakeFile(source, size, true);
  // The source's digest is known (head -c 4294970296 /dev/zero | md5sum),
  // so only the disc side is hashed here.
  AddFile("big", source, size, 0)->Digest = "647D48BC5E54A4A4C8284CBDA144AA2B";
  const auto [files, failed] = Run();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(files[0].second);
  EXPECT_FALSE(failed);
  EXPECT_EQ(lastEnd_, data::Sectors(size));
  EXPECT_EQ(blocksDone_.load(), data::Sectors(size));
}

TEST_F(VerifyOnScriptedDrive, AnUnopenableSourceFailsItsFileAndTheRunEnds) {
  const std::string good = temp_ / "good";
  test::MakeFile(good, 5000, true);
  AddFile("missing", temp_ / "missing", 4096, 0);
  AddFile("good", good, 5000, 2);
  const auto [files, failed] = Run();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], std::make_pair(0u, true));
  EXPECT_EQ(files[1], std::make_pair(1u, false));
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace norvane
