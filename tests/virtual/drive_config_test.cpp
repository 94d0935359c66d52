// The drive configuration file: parsing, its errors, and the edits that
// `norvane-cli virtual insert/eject` make.
#include "virtual/drive_config.h"

#include <gtest/gtest.h>

#include "virtual/json.h"

namespace norvane::virt {
namespace {

// Two [drive] sections. The second is empty, so its fields show the defaults and the consecutive
// addressing.
TEST(DriveConfig, ParsesDrivesAndOptions) {
  std::vector<TDriveConfig> d;
  std::string error;
  ASSERT_TRUE(ParseDriveConfig(
      "# two drives\n[drive]\naddress = 1:2:3\nletter = X\nnode = /dev/sr5\n"
      "disc = memory:bd-re-25  # throw-away\nclock_scale = 2.5\nua_delivery = consumed_by_os\n"
      "full_buffer = not_ready\nbuf = no\ntest_write = no\nbuffer_kb = 4096\nlint_log = /tmp/lint.log\n"
      "command_log = /tmp/commands.log\n[drive]\n",
      d, error))
      << error;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].HaId, 1);
  EXPECT_EQ(d[0].Target, 2);
  EXPECT_EQ(d[0].Lun, 3);
  EXPECT_EQ(d[0].Letter, 'X');
  EXPECT_EQ(d[0].Node, "/dev/sr5");
  EXPECT_EQ(d[0].Disc, "memory:bd-re-25");
  EXPECT_DOUBLE_EQ(d[0].ClockScale, 2.5);
  EXPECT_FALSE(d[0].Options.Unthrottled);
  EXPECT_EQ(d[0].Options.UaDelivery, TUaDelivery::ConsumedByOs);
  EXPECT_TRUE(d[0].UaDeliverySet);
  EXPECT_EQ(d[0].Options.FullBuffer, TFullBufferPolicy::NotReady);
  EXPECT_FALSE(d[0].Options.BufSupported);
  EXPECT_FALSE(d[0].Options.TestWriteSupported);
  // buffer_kb counts KiB: 4096 becomes 4096 * 1024 = 4194304 bytes.
  EXPECT_EQ(d[0].Options.BufferBytes, 4096u * 1024);
  EXPECT_EQ(d[0].Options.LintLog, "/tmp/lint.log");
  EXPECT_EQ(d[0].Options.CommandLog, "/tmp/commands.log");
  EXPECT_EQ(d[1].Target, 1) << "drives without an address take consecutive targets";
  EXPECT_TRUE(d[1].Options.Unthrottled);
  EXPECT_FALSE(d[1].UaDeliverySet);
  EXPECT_TRUE(d[1].Options.TestWriteSupported);
}

// State files and configurations come from outside: a number no integer can
// hold gives the caller's fallback, not an undefined conversion.
TEST(JsonNumbers, OnlyThoseAnIntegerHoldsConvert) {
  // Int(7) truncates toward zero (-3.75 gives -3) and returns the fallback 7 for anything out of
  // int64 range. 9.3e18 is just past the int64 maximum of about 9.22e18.
  const std::pair<const char*, int64_t> cases[] = {
      {"-3.75", -3}, {"4294967296.0", 4294967296}, {"1e300", 7}, {"-1e300", 7}, {"9.3e18", 7},
  };
  for (const auto& [text, want] : cases) {
    TJson j;
    std::string error;
    ASSERT_TRUE(TJson::Parse(std::string("{\"n\": ") + text + "}", j, error)) << text << ": " << error;
    EXPECT_EQ(j["n"].Int(7), want) << text;
  }
}

TEST(DriveConfig, RefusesWithTheLineNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"disc = x\n", "line 1"},
      {"[drive]\naddress = 1:2\n", "line 2"},
      {"[drive]\nletter = 7\n", "line 2"},
      {"[drive]\n\nua_delivery = sometimes\n", "line 3"},
      {"[drive]\nspeed\n", "line 2"},
      {"[drive]\nclock_scale = -1\n", "line 2"},
  };
  for (const auto& [text, where] : cases) {
    std::vector<TDriveConfig> d;
    std::string error;
    EXPECT_FALSE(ParseDriveConfig(text, d, error)) << text;
    EXPECT_NE(error.find(where), std::string::npos) << text << " -> " << error;
  }
}

// A missing disc line is inserted right after its drive's [drive] header. An empty disc removes
// the line, and previous returns the old value. Comments and other lines stay as they were. A
// drive index past the last section fails with "no drive 2".
TEST(DriveConfig, InsertAndEjectEditOnlyTheDiscLine) {
  std::string text =
      "# lab drives\n[drive]\naddress = 0:0:0\n[drive]  # second\nnode = /dev/sr3\ndisc = /old\n";
  std::string previous, error;
  ASSERT_TRUE(SetDriveDisc(text, 0, "/discs/a", previous, error)) << error;
  EXPECT_EQ(previous, "");
  EXPECT_EQ(text,
            "# lab drives\n[drive]\ndisc = /discs/a\naddress = 0:0:0\n[drive]  # second\nnode = "
            "/dev/sr3\ndisc = /old\n");
  ASSERT_TRUE(SetDriveDisc(text, 1, "/discs/b", previous, error)) << error;
  EXPECT_EQ(previous, "/old");
  ASSERT_TRUE(SetDriveDisc(text, 0, "", previous, error)) << error;
  EXPECT_EQ(previous, "/discs/a");
  EXPECT_EQ(text,
            "# lab drives\n[drive]\naddress = 0:0:0\n[drive]  # second\nnode = /dev/sr3\ndisc = /discs/b\n");
  EXPECT_FALSE(SetDriveDisc(text, 2, "/x", previous, error));
  EXPECT_NE(error.find("no drive 2"), std::string::npos);
}

}  // namespace
}  // namespace norvane::virt
