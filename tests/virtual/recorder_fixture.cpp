/*
 * Implements the fixture that drives a TVirtualRecorder through raw CDBs on a shared manual clock.
 * Load builds a fresh drive, inserts an in-memory disc, advances time and drains the start-up
 * attentions. In, Out and None are the three transport paths, and every command helper only builds
 * a CDB or parameter page and hands it to one of them. SenseText turns a result into one string so
 * tests can compare outcomes as text.
 */
#include "tests/virtual/recorder_fixture.h"

#include <cstdio>

namespace norvane::virt::test {

// Transport errors are checked before status, so a timed-out command never reads as GOOD.
// Otherwise key, ASC and ASCQ print as two hex digits each: key 5, ASC 24h, ASCQ 0 gives
// "05/24/00". The 32-byte buffer holds the longest form, "deferred " plus eight characters and the
// terminator.
std::string SenseText(const TCommandResult& r) {
  if (r.Transport == TTransportError::Timeout) return "TIMEOUT";
  if (r.Transport == TTransportError::NoDevice) return "NODEVICE";
  if (r.Status == 0) return "GOOD";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02X/%02X/%02X", r.Sense.Deferred ? "deferred " : "", r.Sense.Key,
                r.Sense.Asc, r.Sense.Ascq);
  return buf;
}

void TRecorderTest::SetUp() { Clock = std::make_shared<TManualClock>(); }

// Each call replaces Drive, so any earlier drive and its disc are dropped.
void TRecorderTest::Load(const std::string& templateName, TRecorderOptions options) {
  Drive = std::make_unique<TVirtualRecorder>(options, Clock);
  if (!templateName.empty()) {
    std::string error;
    auto disc = TDiscMedia::CreateInMemory(templateName, error);
    // ASSERT_TRUE returns only from Load, leaving a drive with no medium; the calling test still
    // stops because the fatal failure is recorded.
    ASSERT_TRUE(disc) << error;
    Drive->Insert(std::move(disc));
  }
  Clock->Advance(10);
  // Consume the power-on and medium-changed attentions as a host's first polls do.
  for (int i = 0; i < 3; ++i) None({0x00, 0, 0, 0, 0, 0});
}

TReply TRecorderTest::In(const std::vector<uint8_t>& cdb, uint32_t length) {
  TReply r;
  // Pre-filling with EEh marks bytes the drive never wrote. The resize then keeps only the
  // Transferred prefix, so Data.size() reports the real transfer length.
  r.Data.assign(length, 0xEE);
  r.Result = Drive->Execute(cdb.data(), static_cast<unsigned>(cdb.size()), TDataDirection::In, r.Data.data(),
                            length);
  r.Data.resize(r.Result.Transferred);
  return r;
}

TReply TRecorderTest::In(std::initializer_list<uint8_t> cdb, uint32_t length) {
  return In(std::vector<uint8_t>(cdb), length);
}

TCommandResult TRecorderTest::Out(const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& data) {
  // The copy gives Execute a mutable buffer. An empty payload goes out as nullptr with length 0.
  std::vector<uint8_t> copy = data;
  return Drive->Execute(cdb.data(), static_cast<unsigned>(cdb.size()), TDataDirection::Out,
                        copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(copy.size()));
}

TCommandResult TRecorderTest::None(std::initializer_list<uint8_t> cdb) {
  std::vector<uint8_t> c(cdb);
  return Drive->Execute(c.data(), static_cast<unsigned>(c.size()), TDataDirection::None, nullptr, 0);
}

TReply TRecorderTest::DiscInfo() { return In({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34); }

TReply TRecorderTest::TrackInfo(uint32_t n) {
  // Byte 1 = 1 selects addressing by track number, sent big-endian in bytes 2–5; the allocation
  // length of 48 matches the buffer.
  return In({0x52, 0x01, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 48, 0}, 48);
}

TCommandResult TRecorderTest::ModeSelectWrite(uint8_t writeType, uint8_t trackMode, uint8_t blockType,
                                              uint8_t multiSession, bool test, bool bufe) {
  // Builds an 8-byte mode parameter header followed by page 05h with a page length of 32h, so the
  // page starts at p[8]. Page byte 2 carries BUFE (40h), test write (10h) and the write type; page
  // byte 3 carries the multi-session field in bits 6–7 and the track mode. Bytes 14–15 hold 150.
  std::vector<uint8_t> p(8 + 52, 0);
  p[8] = 0x05;
  p[9] = 0x32;
  p[10] = uint8_t((bufe ? 0x40 : 0) | (test ? 0x10 : 0) | writeType);
  p[11] = uint8_t(multiSession << 6 | trackMode);
  p[12] = blockType;
  p[13] = writeType == 0 ? 16 : 0;
  p[22] = 0;
  p[23] = 150;
  // Write type 0 sets the fixed-packet bit and a packet size of 16 in the low byte of the
  // packet-size field, which gives the 16-block packets the DVD scenarios expect.
  if (writeType == 0) {
    p[11] |= 0x20;
    p[21] = 16;
  }
  // PF bit 10h; the parameter list length of 60 fits in byte 8.
  return Out({0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(p.size()), 0}, p);
}

TCommandResult TRecorderTest::Write(int32_t lba, uint32_t blocks, uint32_t blockSize, uint8_t fill) {
  // A negative LBA is sent in two's complement, so -150 goes out as FFFFFF6Ah. The block count
  // uses only the 16 bits in bytes 7–8.
  const uint32_t a = static_cast<uint32_t>(lba);
  std::vector<uint8_t> data(static_cast<size_t>(blocks) * blockSize, fill);
  return Out({0x2A, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 0,
              uint8_t(blocks >> 8), uint8_t(blocks), 0},
             data);
}

TCommandResult TRecorderTest::Sync(bool immediate) {
  return None({0x35, uint8_t(immediate ? 0x02 : 0), 0, 0, 0, 0, 0, 0, 0, 0});
}

TCommandResult TRecorderTest::Close(uint8_t function, uint16_t track, bool immediate) {
  return None(
      {0x5B, uint8_t(immediate ? 1 : 0), function, 0, uint8_t(track >> 8), uint8_t(track), 0, 0, 0, 0});
}

uint32_t TRecorderTest::NextWritable() {
  auto t = TrackInfo(0xFF);
  EXPECT_GOOD(t.Result);
  // A failed reply can be short, and Be32 uses at(), which would throw. Returning 0 leaves the
  // failure to the EXPECT above.
  if (t.Data.size() < 16) return 0;
  // Bit 0 of byte 7 is NWA_V; the NWA itself is in bytes 12–15.
  EXPECT_EQ(t.Data[7] & 1, 1) << "NWA not valid";
  return t.Be32(12);
}

}  // namespace norvane::virt::test
