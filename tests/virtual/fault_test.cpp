// Injected faults surface as the notes' table says, and the disc left behind
// is what a real drive would leave.
#include <gtest/gtest.h>

#include "tests/virtual/recorder_fixture.h"
#include "virtual/fault_rules.h"

namespace norvane::virt::test {
namespace {

// A fatal twin of EXPECT_GOOD, used where the next steps would mean nothing if the command had
// failed.
#define ASSERT_GOOD(r) ASSERT_EQ(::norvane::virt::test::SenseText(r), "GOOD")

class Faults : public TRecorderTest {
 protected:
  // A parse failure returns from this helper only, since a fatal GoogleTest assertion in a void
  // helper does not end the test. The rule is then never added.
  void Rule(const std::string& text) {
    TFaultRule r;
    std::string error;
    ASSERT_TRUE(ParseFaultRule(text, r, error)) << error;
    Drive->AddFault(std::move(r));
  }
  TCommandResult Tur() { return None({0x00, 0, 0, 0, 0, 0}); }
  TTrack InvisibleTrack() {
    // Reads the disc's Invisible track through WithDisc, so the test can see the damage flag that
    // the reply bytes only partly show.
    return Drive->WithDisc([](TDiscMedia* d) { return d->State.Invisible; });
  }
};

// The cases fix these bounds: progress must be an integer from 0 to 65535, nth starts at 1, and a
// sense needs key, ASC and ASCQ. LBA bounds must be plain numbers that fit in 32 unsigned bits, so
// 4294967295 passes while 1e300, negatives and nan are refused.
TEST(FaultRules, ParsesAndRefuses) {
  struct TCase {
    const char* Text;
    bool Ok;
  };
  const TCase cases[] = {
      {"opcode=2A nth=3 -> sense 03/0C/00", true},
      {"opcode=5B -> sense 03/72/03 deferred", true},
      {"opcode=00 -> sense 02/04/07 progress 32768", true},
      {"opcode=00 -> sense 02/04/07 progress 65536", false},
      {"opcode=00 -> sense 02/04/07 progress", false},
      {"opcode=00 -> sense 02/04/07 progress 12x", false},
      {"lba=100-200 state=writing -> remove_medium", true},
      {"time=1.5-3 -> delay 0.25", true},
      {"* -> unplug", true},
      {"opcode=5B -> ignore", true},
      {"opcode=2A chance=0.5 seed=3 -> sense 03/0C/00", true},
      {"opcode=2A", false},
      {"opcode=ZZ -> timeout", false},
      {"nth=0 -> timeout", false},
      {"opcode=2A -> sense 03/0C", false},
      {"opcode=2A -> explode", false},
      {"state=sideways -> timeout", false},
      {"lba=0-4294967295 -> unplug", true},
      // Beyond any address: not even convertible to one.
      {"opcode=2A lba=1e300-2e300 -> sense 03/0C/00", false},
      {"lba=-1e30-5 -> unplug", false},
      {"lba=nan-5 -> unplug", false},
  };
  for (const auto& c : cases) {
    TFaultRule r;
    std::string error;
    EXPECT_EQ(ParseFaultRule(c.Text, r, error), c.Ok) << c.Text << ": " << error;
  }
}

// Writes 1 and 2 pass and write 3 fails with the injected 03/0C/00. A retry at LBA 32 is refused
// with 05/21/02 because the track is now damaged. Byte 5 bit 0x20 of the track information reports
// that damage.
TEST_F(Faults, NthWriteFailsAndDamagesTheTrack) {
  Load("cd-r-80");
  Rule("opcode=2A nth=3 -> sense 03/0C/00");
  ASSERT_GOOD(Write(0, 16));
  ASSERT_GOOD(Write(16, 16));
  EXPECT_SENSE(Write(32, 16), "03/0C/00");
  EXPECT_SENSE(Write(32, 16), "05/21/02");
  EXPECT_TRUE(InvisibleTrack().Damaged);
  auto t = TrackInfo(0xFF);
  EXPECT_EQ(t.Data[5] & 0x20, 0x20);
}

// A busy answer with its progress: SKSV and the fraction of 65536 in
// bytes 15-17 of the fixed-format sense, as drives report a long operation.
TEST_F(Faults, BusySenseCarriesItsProgress) {
  // progress 40000 is 40000 / 65536, about 61 percent. bytes[15] = 0x80 is the SKSV bit, and bytes
  // 16-17 carry the fraction itself.
  Load("cd-r-80");
  Rule("opcode=00 nth=1 -> sense 02/04/04 progress 40000");
  const TCommandResult r = Tur();
  EXPECT_SENSE(r, "02/04/04");
  uint8_t bytes[18] = {};
  EncodeFixedSense(r.Sense, bytes, sizeof bytes);
  EXPECT_EQ(bytes[15], 0x80);
  EXPECT_EQ(bytes[16] << 8 | bytes[17], 40000);
  // nth=1 fires only on the first TEST UNIT READY, so the second one is GOOD.
  EXPECT_GOOD(Tur());
}

TEST_F(Faults, NotReadyForSomePollsThenMediumChanged) {
  Load("cd-r-80");
  // not_ready 2 gives exactly two polls of 02/04/01. A single 06/28/00 follows, as after a fresh
  // load.
  Rule("opcode=00 nth=1 -> not_ready 2");
  EXPECT_SENSE(Tur(), "02/04/01");
  EXPECT_SENSE(Tur(), "02/04/01");
  EXPECT_SENSE(Tur(), "06/28/00");
  EXPECT_GOOD(Tur());
}

TEST_F(Faults, MediumRemovedMidWriteLeavesADamagedIncompleteSession) {
  Load("cd-r-80");
  // The third WRITE(10) takes the disc out mid-session, and that write already answers 02/3A/00.
  Rule("opcode=2A nth=3 -> remove_medium");
  ASSERT_GOOD(Write(0, 16));
  ASSERT_GOOD(Write(16, 16));
  EXPECT_SENSE(Write(32, 16), "02/3A/00");
  EXPECT_SENSE(Tur(), "02/3A/00");
  // Reinserted: the session is incomplete and its track damaged.
  ASSERT_GOOD(None({0x1B, 0, 0, 0, 0x03, 0}));
  Clock->Advance(10);
  EXPECT_SENSE(Tur(), "06/28/00");
  auto di = DiscInfo();
  // Low nibble 0x05: last session state 01 (incomplete) in bits 3-2 and disc status 01
  // (appendable) in bits 1-0.
  EXPECT_EQ(di.Data[2] & 0x0F, 0x05) << "appendable, last session incomplete";
  auto t = TrackInfo(0xFF);
  EXPECT_EQ(t.Data[5] & 0x20, 0x20);
  EXPECT_EQ(t.Data[7] & 0x01, 0);
}

TEST_F(Faults, UnpluggedDriveIsGone) {
  Load("cd-r-80");
  // nth=2: the first TEST UNIT READY is answered normally, and from the second on every command,
  // INQUIRY included, gets NODEVICE.
  Rule("opcode=00 nth=2 -> unplug");
  EXPECT_GOOD(Tur());
  EXPECT_SENSE(Tur(), "NODEVICE");
  EXPECT_SENSE(In({0x12, 0, 0, 0, 36, 0}, 36).Result, "NODEVICE");
  EXPECT_TRUE(Drive->Unplugged());
}

TEST_F(Faults, PcaFullAtOpcOrFirstWrite) {
  Load("cd-r-80");
  // With warn, the first SEND OPC (0x54) reports recovered error 01/73/01. The next one fails with
  // 03/73/02.
  Rule("opcode=54 nth=1 -> pca_full warn");
  EXPECT_SENSE(None({0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), "01/73/01");
  EXPECT_SENSE(None({0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}), "03/73/02");
  Load("cd-r-80");
  // The drive is reloaded fresh. Without warn the very first WRITE fails, and disc status byte
  // 0x00 (blank) shows nothing was recorded.
  Rule("opcode=2A nth=1 -> pca_full");
  EXPECT_SENSE(Write(0, 16), "03/73/02");
  EXPECT_EQ(DiscInfo().Data[2], 0x00) << "nothing was written";
}

TEST_F(Faults, CloseFailsImmediatelyOrDeferred) {
  // Runs twice. For immediate, the rule carries "deferred", so the close is accepted with GOOD and
  // the failure appears on the next TEST UNIT READY, once. Otherwise the close itself returns the
  // sense.
  for (bool immediate : {false, true}) {
    Load("dvd+r");
    ASSERT_GOOD(Write(0, 16));
    ASSERT_GOOD(Sync());
    Rule(immediate ? "opcode=5B -> sense 03/72/03 deferred" : "opcode=5B -> sense 03/72/03");
    auto close = Close(2, 0, immediate);
    if (immediate) {
      EXPECT_GOOD(close);
      Clock->Advance(5);
      auto tur = Tur();
      EXPECT_SENSE(tur, "deferred 03/72/03");
      EXPECT_GOOD(Tur());
    } else {
      EXPECT_SENSE(close, "03/72/03");
    }
    EXPECT_EQ(DiscInfo().Data[2] & 0x0F, 0x05) << "still appendable with the session open";
  }
}

TEST_F(Faults, SlowDriveTakesLonger) {
  Load("cd-r-80");
  // The cap is 706 in the rule's unit, and the expected time below uses 300 blocks per second for
  // it.
  Rule("state=any -> speed_cap 706");  // 4x
  const double before = Clock->Now();
  for (int32_t lba = 0; lba < 600; lba += 30) ASSERT_GOOD(Write(lba, 30));
  ASSERT_GOOD(Sync());
  // 600 blocks at 4x (300 blocks/s) after the 2 s OPC delay.
  EXPECT_NEAR(Clock->Now() - before, 2.0 + 600.0 / 300.0 + 2 / 300.0, 0.05);
}

TEST_F(Faults, CueSheetRejectedWritesNothing) {
  Load("cd-r-80");
  Rule("opcode=5D -> sense 05/26/00");
  // Only the first argument is nonzero. The cue sheet sent next is the one the rule rejects.
  ASSERT_GOOD(ModeSelectWrite(2, 0, 0, 0));
  std::vector<uint8_t> cue = {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,
                              0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0, 0x01, 0xAA, 0x01, 0x01, 0, 0, 6, 0};
  // The 32-byte cue sheet matches the 32 in the CDB's parameter list length.
  EXPECT_SENSE(Out({0x5D, 0, 0, 0, 0, 0, 0, 0, 32, 0}, cue), "05/26/00");
  // With no cue sheet accepted, a 2352-byte write from LBA -150 is refused as out of sequence,
  // 05/2C/00.
  EXPECT_SENSE(Write(-150, 1, 2352), "05/2C/00");
}

TEST_F(Faults, TimeoutThenReset) {
  Load("cd-r-80");
  Rule("opcode=51 nth=1 -> timeout");
  // The timed-out command is followed by a 06/29/00 reset attention on the next command. The
  // rule's nth=1 means the third call is GOOD.
  EXPECT_SENSE(DiscInfo().Result, "TIMEOUT");
  EXPECT_SENSE(DiscInfo().Result, "06/29/00");
  EXPECT_GOOD(DiscInfo().Result);
}

TEST_F(Faults, ShortTransfer) {
  Load("cd-r-80");
  // The INQUIRY still ends GOOD, but only 10 of the 36 requested bytes are reported as
  // transferred.
  Rule("opcode=12 -> short 10");
  auto r = In({0x12, 0, 0, 0, 36, 0}, 36);
  EXPECT_GOOD(r.Result);
  EXPECT_EQ(r.Result.Transferred, 10u);
}

TEST_F(Faults, LbaRangeAndTimeWindowMatch) {
  Load("dvd+r");
  // Writes covering LBAs 0-15 and 16-31 miss the range 40-50. The write covering 32-47 overlaps it
  // and fails.
  Rule("opcode=2A lba=40-50 -> sense 03/0C/00");
  ASSERT_GOOD(Write(0, 16));
  ASSERT_GOOD(Write(16, 16));
  EXPECT_SENSE(Write(32, 16), "03/0C/00");
  Load("cd-r-80");
  // The window is measured on the fixture's clock. The first poll is GOOD, so the clock is below
  // the window at that point, inside it after one Advance(100), and past it after the second.
  Rule("time=100-200 opcode=00 -> sense 02/04/01");
  EXPECT_GOOD(Tur());
  Clock->Advance(100);
  EXPECT_SENSE(Tur(), "02/04/01");
  Clock->Advance(100);
  EXPECT_GOOD(Tur());
}

}  // namespace
}  // namespace norvane::virt::test
