// Scenarios on the manual clock.
#include <gtest/gtest.h>

#include "tests/virtual/recorder_fixture.h"

namespace norvane::virt::test {
namespace {

TEST_F(TRecorderTest, CdTaoMultisessionAddresses) {
  Load("cd-r-80");
  EXPECT_GOOD(ModeSelectWrite(1, 4, 8, 3));
}

}  // namespace
}  // namespace norvane::virt::test
