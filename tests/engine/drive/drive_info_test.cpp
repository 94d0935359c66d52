// Drive capabilities and disc questions against a small scripted medium.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "drive_fixture.h"

namespace norvane::test {
namespace {

// Answers the commands the disc questions send, from a few fields. Unset
// fields make the command fail with 05/24/00 (or 05/20/00 for an unknown
// operation), as drives without the feature do.
struct TMedium {
  std::optional<uint16_t> Profile;   // GET CONFIGURATION 0000h
  std::optional<uint8_t> AtipByte6;  // READ TOC format 4
  std::optional<std::vector<uint8_t>> DiscInfo;
  std::map<int, std::vector<uint8_t>> Tracks;             // by track number (255: invisible)
  std::vector<std::pair<uint32_t, uint32_t>> Capacities;  // blocks, type/block-length word
  std::map<uint32_t, std::vector<uint8_t>> Blocks;        // READ (10) by LBA
  bool Ready = true;
  std::vector<uint8_t> Page2ADefault, Page2ACurrent;
  bool Page30 = false;
  std::map<uint16_t, std::pair<uint16_t, uint8_t>> Features;  // feature -> (descriptor code, byte 4)

  // Dispatches on the CDB opcode. Each reply is a zero-filled buffer with only the bytes the
  // device's parsers read set, so every other field reads as zero.
  TScriptedReply operator()(const TScriptedCommand& c) const {
    const auto illegal = TScriptedReply::Check(0x05, 0x24, 0x00);
    switch (c.Opcode()) {
      // TEST UNIT READY. When not ready it answers 02/3A/00, which lets the "nothing answers" case
      // make even the last fallback fail.
      case 0x00:
        return Ready ? TScriptedReply::Good() : TScriptedReply::Check(0x02, 0x3A, 0x00);
      case 0x46: {
        // The starting feature number is big-endian in CDB bytes 2–3. Feature 0 returns only the
        // header with the current profile at bytes 6–7.
        const uint16_t feature = BigEndian16(&c.Cdb[2]);
        std::vector<uint8_t> r(16, 0);
        if (feature == 0) {
          if (!Profile) return TScriptedReply::Check(0x05, 0x20, 0x00);
          PutBigEndian16(&r[6], *Profile);
          return TScriptedReply::Good(r);
        }
        // Any other feature echoes the profile (0 if unset) and puts the mapped descriptor code at
        // bytes 8–9 and its byte 4 at byte 12. A test can therefore answer with a descriptor other
        // than the one asked for.
        const auto it = Features.find(feature);
        if (it == Features.end()) return illegal;
        PutBigEndian16(&r[6], Profile.value_or(0));
        PutBigEndian16(&r[8], it->second.first);
        r[12] = it->second.second;
        return TScriptedReply::Good(r);
      }
      case 0x43: {
        // Only READ TOC format 4 is scripted. The stored byte lands at reply offset 6, and any
        // other format fails as illegal.
        if (c.Cdb[2] != 4 || !AtipByte6) return illegal;
        std::vector<uint8_t> r(28, 0);
        r[6] = *AtipByte6;
        return TScriptedReply::Good(r);
      }
      case 0x51:
        return DiscInfo ? TScriptedReply::Good(*DiscInfo) : illegal;
      case 0x52: {
        // The lookup key is CDB byte 5, the low byte of the track number, so a request for track
        // 255 finds the entry stored under 255.
        const auto it = Tracks.find(c.Cdb[5]);
        return it == Tracks.end() ? illegal : TScriptedReply::Good(it->second);
      }
      case 0x23: {
        if (Capacities.empty()) return illegal;
        // The reply is a 4-byte header whose byte 3 holds the list length, then 8 bytes per entry:
        // block count, then the type/block-length word. For example, two entries give 4 + 16 = 20
        // bytes with r[3] = 16.
        std::vector<uint8_t> r(4 + 8 * Capacities.size(), 0);
        r[3] = static_cast<uint8_t>(8 * Capacities.size());
        for (size_t i = 0; i < Capacities.size(); ++i) {
          PutBigEndian32(&r[4 + 8 * i], Capacities[i].first);
          PutBigEndian32(&r[8 + 8 * i], Capacities[i].second);
        }
        return TScriptedReply::Good(r);
      }
      case 0x28: {
        // READ (10) of an LBA with no scripted block returns 2048 zero bytes. These carry no
        // "CD001" signature, so they never look like a volume descriptor.
        const auto it = Blocks.find(BigEndian32(&c.Cdb[2]));
        return TScriptedReply::Good(it == Blocks.end() ? std::vector<uint8_t>(2048, 0) : it->second);
      }
      case 0x5A: {
        // The page code is the low six bits of CDB byte 2. Bit 7 alone picks the default copy of
        // page 2Ah instead of the current one.
        const uint8_t page = c.Cdb[2] & 0x3F;
        const bool defaults = c.Cdb[2] & 0x80;
        if (page == 0x30) return Page30 ? TScriptedReply::Good(std::vector<uint8_t>(16, 0)) : illegal;
        // Page 05h always answers, with an 8-byte header, page code 05h and length 32h; its body
        // is zero.
        if (page == 0x05) {
          std::vector<uint8_t> r(8 + 0x34, 0);
          r[8] = 0x05;
          r[9] = 0x32;
          return TScriptedReply::Good(r);
        }
        if (page != 0x2A) return illegal;
        const auto& p = defaults ? Page2ADefault : Page2ACurrent;
        if (p.empty()) return illegal;
        // The page goes behind an 8-byte zeroed header, so the stored vectors start at the page
        // code itself.
        std::vector<uint8_t> r(8, 0);
        r.insert(r.end(), p.begin(), p.end());
        return TScriptedReply::Good(r);
      }
      // MODE SELECT (10) succeeds without looking at its data.
      case 0x55:
        return TScriptedReply::Good();
      default:
        return TScriptedReply::Check(0x05, 0x20, 0x00);
    }
  }
};

// Builds a 34-byte disc information reply. The length field of 32 counts the bytes after it, byte
// 2 is the status byte, first track and first track of the last session are 1, the session count
// goes at byte 4 and the last track at byte 6.
std::vector<uint8_t> DiscInformation(uint8_t byte2, uint8_t sessions, uint8_t lastTrack) {
  std::vector<uint8_t> r(34, 0);
  r[1] = 32;
  r[2] = byte2;
  r[3] = 1;
  r[4] = sessions;
  r[5] = 1;
  r[6] = lastTrack;
  return r;
}

// Builds a 36-byte track information reply. The flags go in byte 6; start, next writable address,
// free blocks and track size go big-endian at offsets 8, 12, 16 and 24.
std::vector<uint8_t> TrackInformation(uint32_t start, uint32_t nwa, uint32_t free, uint32_t size,
                                      uint8_t byte6) {
  std::vector<uint8_t> r(36, 0);
  r[1] = 34;
  r[6] = byte6;
  PutBigEndian32(&r[8], start);
  PutBigEndian32(&r[12], nwa);
  PutBigEndian32(&r[16], free);
  PutBigEndian32(&r[24], size);
  return r;
}

// Builds a volume descriptor block with the type byte and "CD001". Only the little-endian copy of
// the volume size at bytes 80–83 is filled; the big-endian half stays zero.
std::vector<uint8_t> VolumeDescriptor(uint8_t type, uint32_t blocks) {
  std::vector<uint8_t> block(2048, 0);
  block[0] = type;
  std::memcpy(&block[1], "CD001", 5);
  block[80] = blocks & 0xFF;
  block[81] = (blocks >> 8) & 0xFF;
  block[82] = (blocks >> 16) & 0xFF;
  block[83] = blocks >> 24;
  return block;
}

class DiscInfoTest : public DriveTest {
 protected:
  // The lambda keeps its own copy of the medium, so a test that edits its TMedium must call Use
  // again. Clearing the log limits Sent to commands issued after the switch.
  void Use(const TMedium& medium) {
    Drive->Handler = [medium](const TScriptedCommand& c) { return medium(c); };
    Drive->ClearCommands();
  }
  bool Sent(uint8_t opcode) {
    for (const auto& c : Drive->Commands())
      if (c.Opcode() == opcode) return true;
    return false;
  }
};

TEST_F(DiscInfoTest, DiscTypeAndItsFallbacks) {
  struct TCase {
    const char* Name;
    TMedium Medium;
    uint8_t Type;
  };
  TMedium dvdPlusR;
  dvdPlusR.Profile = 0x001B;
  TMedium bdre;
  bdre.Profile = 0x0043;
  TMedium noDisc;
  noDisc.Profile = 0x0000;
  noDisc.AtipByte6 = 0x80;
  TMedium unknownProfile;
  unknownProfile.Profile = 0x0002;
  TMedium pressedCD, cdr, cdrw, infoErasable, infoNot, onlyReady, nothing;
  pressedCD.AtipByte6 = 0x00;
  cdr.AtipByte6 = 0x80;
  cdrw.AtipByte6 = 0xC0;
  infoErasable.DiscInfo = DiscInformation(0x10, 1, 1);
  infoNot.DiscInfo = DiscInformation(0x01, 1, 1);
  nothing.Ready = false;
  // The cases walk the fallback order: profile, then ATIP, then disc information, then plain
  // readiness giving a CD-ROM. noDisc also has ATIP set, yet it is expected to give dtNone.
  const TCase cases[] = {
      {"profile DVD+R", dvdPlusR, dtDVDPlusR},
      {"profile BD-RE", bdre, dtBDRE},
      {"no disc: profile 0, no fallbacks", noDisc, dtNone},
      {"profile outside the table", unknownProfile, dtNone},
      {"ATIP pressed CD", pressedCD, dtCDROM},
      {"ATIP CD-R", cdr, dtCDR},
      {"ATIP CD-RW", cdrw, dtCDRW},
      {"disc information erasable", infoErasable, dtCDRW},
      {"disc information", infoNot, dtCDR},
      {"unit ready only", onlyReady, dtCDROM},
      {"nothing answers", nothing, dtNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Use(c.Medium);
    EXPECT_EQ(Device->DiscType(), c.Type);
  }
  // Run alone so that the log holds only this call. Profile 0 must stop the search before any READ
  // TOC is sent.
  Use(noDisc);
  EXPECT_EQ(Device->DiscType(), dtNone);
  EXPECT_FALSE(Sent(0x43));
}

TEST_F(DiscInfoTest, CapabilitiesFromPagesAndFeatures) {
  TMedium drive;
  drive.Profile = 0;
  std::vector<uint8_t> page(28, 0);
  page[0] = 0x2A;
  page[1] = 26;
  page[2] = 0x3B;  // CD-R, CD-RW, DVD-R, DVD-RAM read
  page[3] = 0x17;  // CD-R, CD-RW, test, DVD-R write
  page[4] = 0x80;
  PutBigEndian16(&page[8], 8467);
  PutBigEndian16(&page[18], 7056);
  drive.Page2ADefault = page;
  PutBigEndian16(&page[8], 6000);
  PutBigEndian16(&page[12], 2048);
  PutBigEndian16(&page[14], 5000);
  PutBigEndian16(&page[18], 4000);
  PutBigEndian16(&page[20], 3528);
  drive.Page2ACurrent = page;
  // 002Ah and 002Fh answer with their own descriptor code. 003Bh answers with 002Ah, which by the
  // comment below counts as not DL, and 0040h answers with code 0 under profile 0.
  drive.Features[0x002A] = {0x002A, 0x01};
  drive.Features[0x003B] = {0x002A, 0x01};  // a different first descriptor: not DL
  drive.Features[0x002F] = {0x002F, 0x02};
  drive.Features[0x0040] = {0x0000, 0x00};  // profile 0 accepts
  Use(drive);
  ASSERT_TRUE(Device->ReadCapabilities());
  const std::set<uint8_t> expected = {
      dcReadCDR,       dcReadCDRW,   dcReadDVDRAM,    dcReadDVDR,       dcReadDVDRW, dcReadDVDPLUSR,
      dcReadDVDPLUSRW, dcReadBDROM,  dcReadBDR,       dcReadBDRE,       dcWriteCDR,  dcWriteCDRW,
      dcWriteDVDR,     dcWriteDVDRW, dcWriteDVDPLUSR, dcWriteDVDPLUSRW, dcWriteTest, dcUnderrunProtection};
  // Each reported code must be set exactly when it appears in expected, so an unexpected extra
  // capability fails as well.
  for (const uint8_t code : kReportedCapabilities)
    EXPECT_EQ(Device->DeviceCapability(code), expected.count(code) == 1) << CapabilityName(code);
  EXPECT_TRUE(Device->DeviceIsWriter());
  // The expected values trace to the pages as follows. Buffer 2048 is current bytes 12–13. Max
  // read 8467 and max write 7056 are default bytes 8 and 18. Read 5000 and write 3528 are current
  // bytes 14 and 20. MaxWriteSpeed 4000 is current byte 18. The current byte 8 value of 6000 is
  // not expected anywhere.
  EXPECT_EQ(Device->BufferSizeKB(), 2048);
  EXPECT_EQ(Device->DeviceMaxReadSpeed(), 8467);
  EXPECT_EQ(Device->DeviceMaxWriteSpeed(), 7056);
  EXPECT_EQ(Device->DeviceReadSpeed(), 5000);
  EXPECT_EQ(Device->DeviceWriteSpeed(), 3528);
  EXPECT_EQ(Device->MaxWriteSpeed(), 4000);
  // Codes 0 and 200 are not capabilities the page sets and must read false.
  EXPECT_FALSE(Device->DeviceCapability(0));
  EXPECT_FALSE(Device->DeviceCapability(200));

  // Page 30h answering stands for underrun protection; no page 2Ah, nothing.
  drive.Page2ADefault[4] = drive.Page2ACurrent[4] = 0;
  drive.Page30 = true;
  Use(drive);
  ASSERT_TRUE(Device->ReadCapabilities());
  EXPECT_TRUE(Device->DeviceCapability(dcUnderrunProtection));
  // Without a default page 2Ah the call fails. The earlier capabilities are then expected to be
  // gone, not kept.
  drive.Page2ADefault.clear();
  Use(drive);
  EXPECT_FALSE(Device->ReadCapabilities());
  EXPECT_FALSE(Device->DeviceCapability(dcReadCDR));
  EXPECT_FALSE(Device->DeviceIsWriter());
}

TEST_F(DiscInfoTest, WritableErasableAndBlocks) {
  struct TCase {
    const char* Name;
    TMedium Medium;
    bool Writable, Erasable;
    uint32_t Free, Total;
    uint8_t Sessions;
  };
  std::vector<TCase> cases;
  {
    TMedium m;  // blank CD-R
    m.Profile = 0x0009;
    m.DiscInfo = DiscInformation(0x00, 1, 1);
    m.Tracks[1] = TrackInformation(0, 0, 359849, 359849, 0x40);
    // Expected free and total blocks are both the track's 359849, with 0 sessions.
    cases.push_back({"blank CD-R", m, true, false, 359849, 359849, 0});
  }
  {
    TMedium m;  // appendable CD-RW: two closed sessions, an empty third
    m.Profile = 0x000A;
    m.DiscInfo = DiscInformation(0x11, 3, 3);
    m.Tracks[3] = TrackInformation(30000, 30000, 300000, 300000, 0x40);
    // Total is start 30000 plus free 300000, giving 330000. Three sessions are reported but 2 are
    // expected.
    cases.push_back({"appendable CD-RW", m, true, true, 300000, 330000, 2});
  }
  {
    TMedium m;  // complete CD-R
    m.Profile = 0x0009;
    m.DiscInfo = DiscInformation(0x0E, 1, 1);
    m.Tracks[1] = TrackInformation(0, 0, 0, 2000, 0x00);
    cases.push_back({"complete CD-R", m, false, false, 0, 2000, 1});
  }
  {
    TMedium m;  // DVD-RW restricted overwrite, reported complete
    m.Profile = 0x0013;
    m.DiscInfo = DiscInformation(0x1E, 1, 1);
    m.Tracks[1] = TrackInformation(0, 0, 0, 2000000, 0x10);
    m.Capacities = {{2297888, 0x02000800}, {2297888, 0x00000800}};
    // Free is the first capacity 2297888 minus the track size 2000000, giving 297888.
    cases.push_back({"DVD-RW restricted overwrite", m, true, true, 297888, 2297888, 1});
  }
  {
    TMedium m;  // DVD+RW with a 10000-block ISO volume
    m.Profile = 0x001A;
    m.DiscInfo = DiscInformation(0x1E, 1, 1);
    m.Tracks[1] = TrackInformation(0, 0, 0, 2295104, 0x00);
    m.Capacities = {{2295104, 0x02000800}, {2295104, 0x68000800}};
    m.Blocks[16] = VolumeDescriptor(1, 10000);
    m.Blocks[17] = VolumeDescriptor(2, 10000);
    // Free is capacity 2295104 minus the 10000-block volume read from block 16.
    cases.push_back({"DVD+RW holding an ISO volume", m, true, true, 2295104 - 10000, 2295104, 1});
  }
  {
    TMedium m;  // DVD-RAM whose tracks cannot be read: capacity minus volume
    m.Profile = 0x0012;
    m.Capacities = {{2236704, 0x02000800}, {2236704, 0x00000800}};
    m.Blocks[16] = VolumeDescriptor(1, 700);
    // With no disc or track information, free is 2236704 − 700 and one session is expected.
    cases.push_back({"DVD-RAM without track information", m, true, true, 2236704 - 700, 2236704, 1});
  }
  {
    TMedium m;  // DVD-R incremental: fixed packets
    m.Profile = 0x0011;
    m.DiscInfo = DiscInformation(0x01, 2, 2);
    m.Tracks[2] = TrackInformation(50000, 50000, 2248496, 2248496, 0x50);
    m.Capacities = {{2298496, 0x02000800}};
    // Total is start 50000 plus free 2248496, giving 2298496. Two reported sessions give 1.
    cases.push_back({"appendable DVD-R", m, true, false, 2248496, 2298496, 1});
  }
  {
    TMedium m;  // overwritable, status "others"; no volume yet
    m.Profile = 0x0043;
    m.DiscInfo = DiscInformation(0x1F, 1, 1);
    m.Tracks[1] = TrackInformation(0, 0, 0, 11826176, 0x00);
    // With no volume on the disc, free equals the whole track size.
    cases.push_back({"BD-RE", m, true, true, 11826176, 11826176, 1});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Use(c.Medium);
    EXPECT_EQ(Device->DiscIsWritable(), c.Writable);
    EXPECT_EQ(Device->DiscIsErasable(), c.Erasable);
    EXPECT_EQ(Device->DiscFreeBlocks(), c.Free);
    EXPECT_EQ(Device->DiscTotalBlocks(), c.Total);
    EXPECT_EQ(Device->SessionCount(), c.Sessions);
  }
}

// Last track 4 with status byte 03h. Track 255 is asked first, and without it track 5, which holds
// 77 free blocks. With no tracks at all the disc is not writable.
TEST_F(DiscInfoTest, StatusOthersAsksTheInvisibleTrack) {
  TMedium m;
  m.Profile = 0x0009;
  m.DiscInfo = DiscInformation(0x03, 1, 4);
  m.Tracks[255] = TrackInformation(0, 0, 0, 0, 0);
  m.Tracks[5] = TrackInformation(0, 0, 77, 77, 0);
  Use(m);
  EXPECT_FALSE(Device->DiscIsWritable());  // the invisible track has no free blocks
  m.Tracks.erase(255);
  Use(m);
  EXPECT_TRUE(Device->DiscIsWritable());  // falls back to last track + 1
  m.Tracks.clear();
  Use(m);
  EXPECT_FALSE(Device->DiscIsWritable());
}

TEST_F(DiscInfoTest, FormatCapacityVolumeSizeAndCounts) {
  TMedium m;
  // With all three entries the expected capacity is the third, 3000. Once it is removed it is the
  // first, 1000; the 94h entry is never the answer.
  m.Capacities = {{1000, 0x01000800}, {2000, 0x94000800}, {3000, 0x00000800}};
  m.Blocks[16] = VolumeDescriptor(1, 4444);
  m.Blocks[18] = VolumeDescriptor(2, 5555);
  m.DiscInfo = DiscInformation(0x0E, 2, 7);
  Use(m);
  EXPECT_EQ(Device->DiscFormatCapacity(), 3000u);
  EXPECT_EQ(Device->ISOVolumeSize(), 5555u);  // the supplementary descriptor first
  EXPECT_EQ(Device->LastTrackNumber(), 7);
  EXPECT_EQ(Device->SessionCount(), 2);
  m.Capacities = {{1000, 0x01000800}, {2000, 0x94000800}};
  m.Blocks.erase(18);
  // Without disc information, both the last track number and the session count are expected to
  // read 0.
  m.DiscInfo.reset();
  Use(m);
  EXPECT_EQ(Device->DiscFormatCapacity(), 1000u);
  EXPECT_EQ(Device->ISOVolumeSize(), 4444u);
  EXPECT_EQ(Device->LastTrackNumber(), 0);
  EXPECT_EQ(Device->SessionCount(), 0);
  m.Profile = 0x0012;
  m.Blocks.clear();
  m.Capacities.clear();
  Use(m);
  EXPECT_EQ(Device->SessionCount(), 1);  // DVD-RAM without disc information
  EXPECT_EQ(Device->ISOVolumeSize(), 0u);
  EXPECT_EQ(Device->DiscFormatCapacity(), 0u);
}

TEST_F(DriveTest, TransferRate) {
  Device->ResetTransferStats();
  EXPECT_EQ(Device->AverageTransferRate(), 0u);
  // 64 KiB in 10 ms (counter in nanoseconds) is 6553600 bytes per second.
  Device->AddTransferSample(65536, 10'000'000);
  EXPECT_EQ(Device->AverageTransferRate(), 6553600u);
  Device->AddTransferSample(65536, 30'000'000);
  // Two samples give 131072 bytes over 40 ms, which is 3276800 bytes per second, so the rate is
  // total bytes over total time.
  EXPECT_EQ(Device->AverageTransferRate(), 3276800u);
  // The ring holds 64: after 64 more the first two are gone.
  for (int i = 0; i < 64; ++i) Device->AddTransferSample(3, 1'000'000);
  // Sixty-four samples of 3 bytes in 1 ms each give 192 bytes over 64 ms, which is 3000.
  EXPECT_EQ(Device->AverageTransferRate(), 3000u);
  Device->AddTransferSample(1, 0);
  // This sample pushes one 3-byte sample out, leaving 190 bytes over 63 ms. 190000 / 63 truncates
  // to 3015, and the expectation adds one, giving 3016.
  EXPECT_EQ(Device->AverageTransferRate(), (63 * 3 + 1) * 1000 / 63 + 1);
}

}  // namespace
}  // namespace norvane::test
