// A recorder on a manual clock with helpers that send CDBs the way a host
// does, for the conformance tables and scenarios.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "virtual/recorder.h"

namespace norvane::virt::test {

struct TReply {
  TCommandResult Result;
  std::vector<uint8_t> Data;
  uint32_t Be32(size_t at) const {
    return uint32_t(Data.at(at)) << 24 | uint32_t(Data.at(at + 1)) << 16 | uint32_t(Data.at(at + 2)) << 8 |
           Data.at(at + 3);
  }
  uint16_t Be16(size_t at) const { return uint16_t(Data.at(at) << 8 | Data.at(at + 1)); }
};

std::string SenseText(const TCommandResult& r);

class TRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // A drive with a fresh disc of `templateName` (empty: no medium), ready,
  // with the power-on attention already consumed.
  void Load(const std::string& templateName, TRecorderOptions options = {});
  TReply In(std::initializer_list<uint8_t> cdb, uint32_t length);
  TReply In(const std::vector<uint8_t>& cdb, uint32_t length);
  TCommandResult Out(const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& data);
  TCommandResult None(std::initializer_list<uint8_t> cdb);
  // Common commands.
  TReply DiscInfo();
  TReply TrackInfo(uint32_t number);  // FFh: invisible track
  TCommandResult ModeSelectWrite(uint8_t writeType, uint8_t trackMode, uint8_t blockType,
                                 uint8_t multiSession, bool test = false, bool bufe = false);
  TCommandResult Write(int32_t lba, uint32_t blocks, uint32_t blockSize = 2048, uint8_t fill = 0);
  TCommandResult Sync(bool immediate = false);
  TCommandResult Close(uint8_t function, uint16_t track = 0, bool immediate = false);
  uint32_t NextWritable();  // NWA of the invisible track, checked valid

  std::shared_ptr<TManualClock> Clock;
  std::unique_ptr<TVirtualRecorder> Drive;
};

// The sense triple of a result, for EXPECT_EQ against "05/24/00".
#define EXPECT_SENSE(result, text) EXPECT_EQ(::norvane::virt::test::SenseText(result), text)
#define EXPECT_GOOD(result) EXPECT_EQ(::norvane::virt::test::SenseText(result), "GOOD")

}  // namespace norvane::virt::test
