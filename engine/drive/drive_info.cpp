// What the drive can do and what the disc in it holds, with the fallbacks
// that keep older drives (no GET CONFIGURATION) and odd media answering.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "engine/drive/scsi_device.h"

namespace norvane {

// Tries the sources from most to least specific: the current profile from GET CONFIGURATION, then
// the ATIP (READ TOC format 4), then the erasable bit of disc information (byte 2 bit 4), and last
// a bare TEST UNIT READY that takes any ready medium for a CD-ROM.
uint8_t TSCSIDevice::DiscType() {
  alignas(8) uint8_t reply[128] = {};
  if (GetConfiguration(0x0000, reply, 114)) return DiscTypeFromProfile(CurrentProfile(reply, 114));
  std::memset(reply, 0, sizeof reply);
  if (ReadTOC(4, 0, true, reply, 30)) return AtipDiscType(reply, 30);
  if (ReadDiscInformation(64)) return (DiscInfo_[2] & 0x10) ? dtCDRW : dtCDR;
  return TestUnitReady() ? dtCDROM : dtNone;
}

bool TSCSIDevice::ReadCapabilities() {
  // Also run in the middle of another command's use of the data buffer
  // (after a medium change): its own reply buffer leaves that one alone.
  alignas(8) uint8_t reply[128] = {};
  ReadingCapabilities_ = true;
  const bool done = ReadCapabilitiesInto(reply);
  ReadingCapabilities_ = false;
  return done;
}

// Returns false only when the first MODE SENSE of page 2Ah fails, leaving the page and
// capabilities cleared. The first reply sets the Default speeds; the second overwrites
// CapabilityPage_. If the second reply fails or lacks the page, the first page's values serve for
// both.
bool TSCSIDevice::ReadCapabilitiesInto(uint8_t* reply) {
  std::memset(CapabilityPage_, 0, sizeof CapabilityPage_);
  Capabilities_ = {};
  if (!ModeSense10(reply, 128, 0x2A, true)) return false;
  auto takePage = [&]() -> bool {
    const int at = LocateModePage(reply, 128, 0x2A);
    if (at < 0) return false;
    std::memcpy(CapabilityPage_, reply + at, sizeof CapabilityPage_);
    return true;
  };
  if (takePage()) {
    const TCapabilityPage defaults = ParseCapabilityPage(CapabilityPage_, sizeof CapabilityPage_);
    DefaultMaxReadSpeed_ = defaults.MaxReadSpeed;
    DefaultMaxWriteSpeed_ = defaults.MaxWriteSpeed;
  }
  std::memset(reply, 0, 128);
  if (ModeSense10(reply, 128, 0x2A, false)) (void)takePage();
  const TCapabilityPage current = ParseCapabilityPage(CapabilityPage_, sizeof CapabilityPage_);
  MaxReadSpeed_ = current.MaxReadSpeed;
  BufferSizeKB_ = current.BufferSizeKB;
  CurrentReadSpeed_ = current.CurrentReadSpeed;
  MaxWriteSpeed_ = current.MaxWriteSpeed;
  CurrentWriteSpeed_ = current.CurrentWriteSpeed;

  // Page 2Ah bytes 2-4 give only these flags; the DVD+R, DVD-RW, BD and HD DVD flags come from GET
  // CONFIGURATION below and stay false on a drive that refuses it.
  const uint8_t b2 = CapabilityPage_[2], b3 = CapabilityPage_[3], b4 = CapabilityPage_[4];
  Capabilities_[dcReadCDR] = b2 & 0x01;
  Capabilities_[dcReadCDRW] = b2 & 0x02;
  Capabilities_[dcReadDVDRAM] = b2 & 0x20;
  Capabilities_[dcReadDVDR] = b2 & 0x10;
  Capabilities_[dcWriteCDR] = b3 & 0x01;
  Capabilities_[dcWriteCDRW] = b3 & 0x02;
  Capabilities_[dcWriteDVDRAM] = b3 & 0x20;
  Capabilities_[dcWriteDVDR] = b3 & 0x10;
  Capabilities_[dcWriteTest] = b3 & 0x04;
  Capabilities_[dcUnderrunProtection] = b4 & 0x80;

  std::memset(reply, 0, 128);
  // Any accepted MODE SENSE of page 30h counts as underrun protection, whatever the page holds.
  if (ModeSense10(reply, 128, 0x30, true)) Capabilities_[dcUnderrunProtection] = true;

  static constexpr uint16_t kFeatures[] = {0x002A, 0x003B, 0x002F, 0x0040, 0x0041, 0x0050, 0x0051};
  for (const uint16_t feature : kFeatures) {
    std::memset(reply, 0, 112);
    // byte4 is reply byte 12, the first byte of the feature's own data; its bit 0 gates writing
    // for 2Ah and 3Bh, and bit 1 gates the DVD-RW pair.
    uint8_t byte4 = 0;
    const bool accepted = GetConfiguration(feature, reply, 112) &&
                          FeatureAccepted(reply, 112, feature, feature == 0x003B, byte4);
    if (!accepted) continue;
    switch (feature) {
      case 0x002A:
        Capabilities_[dcReadDVDPLUSR] = Capabilities_[dcReadDVDPLUSRW] = true;
        Capabilities_[dcWriteDVDPLUSR] = Capabilities_[dcWriteDVDPLUSRW] = (byte4 & 0x01) != 0;
        break;
      case 0x003B:
        Capabilities_[dcReadDVDPLUSRDL] = true;
        Capabilities_[dcWriteDVDPLUSRDL] = (byte4 & 0x01) != 0;
        break;
      case 0x002F:
        Capabilities_[dcReadDVDRW] = Capabilities_[dcWriteDVDRW] = (byte4 & 0x02) != 0;
        break;
      case 0x0040:
        Capabilities_[dcReadBDROM] = Capabilities_[dcReadBDR] = Capabilities_[dcReadBDRE] = true;
        break;
      case 0x0041:
        Capabilities_[dcWriteBDR] = Capabilities_[dcWriteBDRE] = true;
        break;
      case 0x0050:
        Capabilities_[dcReadHDDVDROM] = Capabilities_[dcReadHDDVDR] = Capabilities_[dcReadHDDVDRAM] = true;
        break;
      case 0x0051:
        Capabilities_[dcWriteHDDVDR] = Capabilities_[dcWriteHDDVDRAM] = true;
        break;
    }
  }
  return true;
}

// The command codes act rather than answer: opening the log creates its folder first, closing
// returns whether a log was open, and the WRITE(10) quirk sets a flag and returns false. Any other
// code reads the table, false when out of range.
bool TSCSIDevice::DeviceCapability(uint8_t code) {
  switch (code) {
    case dcOpenCommandLog: {
      const std::filesystem::path path =
          Env_.CommandLogPath.empty() ? DefaultCommandLogPath() : Env_.CommandLogPath;
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      return CommandLog_.Open(path.string());
    }
    case dcCloseCommandLog: {
      const bool wasOpen = CommandLog_.IsOpen();
      CommandLog_.Close();
      return wasOpen;
    }
    case dcWrite10AddressQuirk:
      Write10Quirk_ = true;
      return false;
    default:
      return code < Capabilities_.size() && Capabilities_[code];
  }
}

// DVD-RAM, code 7, both DVD-RW forms and DVD+RW are erasable from the medium code alone; other
// media depend on the erasable bit, false when disc information cannot be read.
bool TSCSIDevice::DiscIsErasable() {
  const uint8_t type = DiscType();
  if (type == dtDVDRAM || type == 7 || type == dtDVDRWRestricted || type == dtDVDRWSequential ||
      type == dtDVDPlusRW)
    return true;
  if (!ReadDiscInformation(64)) return false;
  return (DiscInfo_[2] & 0x10) != 0;
}

// Media rewritable in place are writable outright. Otherwise the disc status (byte 2 bits 0-1)
// decides: empty or incomplete is writable and complete is not. Status 3 or a failed read falls
// through to the free-block test.
bool TSCSIDevice::DiscIsWritable() {
  const uint8_t type = DiscType();
  if (type == dtDVDRAM || type == dtDVDPlusRW || type == dtDVDRWRestricted || type == dtBDRE) return true;
  if (ReadDiscInformation(64)) {
    const uint8_t status = DiscInfo_[2] & 0x03;
    if (status == 0 || status == 1) return true;
    if (status == 2) return false;
  }
  (void)SetWriteParameters(TestWrite, BurnProof, false, type);
  // Track FFh asks for the next (invisible) track; if it is refused, the track after the last
  // numbered one is tried.
  if (ReadTrackInformation(0xFF) || ReadTrackInformation(static_cast<uint8_t>(DiscInfo_[6] + 1)))
    return TrackInfo_.FreeBlocks != 0;
  return false;
}

uint32_t TSCSIDevice::DiscTotalBlocks() {
  (void)SetWriteParameters(false, false, false, DiscType());
  if (ReadDiscInformation(64) && ReadTrackInformation(DiscInfo_[6])) {
    // A track without fixed packets ends at start plus size, which gives the block count; fixed
    // packets use the format capacity, or 0 when the size is all ones.
    if (!TrackInfo_.FixedPacket()) return TrackInfo_.TrackStart + TrackInfo_.TrackSize;
    return TrackInfo_.TrackSize == 0xFFFFFFFFu ? 0 : DiscFormatCapacity();
  }
  return DiscFormatCapacity();
}

uint32_t TSCSIDevice::DiscFreeBlocks() {
  if (!DiscIsWritable()) return 0;
  const uint8_t type = DiscType();
  (void)SetWriteParameters(false, false, false, type);
  // Subtractions are floored at 0: a volume larger than the reported
  // capacity means "full", never four billion free blocks.
  auto less = [](uint32_t a, uint32_t b) { return a > b ? a - b : 0u; };
  if (ReadDiscInformation(64) && ReadTrackInformation(DiscInfo_[6])) {
    const TTrackInfo track = TrackInfo_;
    if (track.TrackSize == 0xFFFFFFFFu) return 0;
    // DVD-RAM, DVD+RW and BD-RE count the track size left after the ISO volume: a track of 2295104
    // blocks with a 1000-block volume leaves 2294104.
    if (type == dtDVDRWRestricted) return less(DiscFormatCapacity(), track.TrackSize);
    if (type == dtDVDRAM || type == dtDVDPlusRW || type == dtBDRE)
      return less(track.TrackSize, ISOVolumeSize());
    return std::max(track.FreeBlocks, track.TrackSize);
  }
  if (type == dtDVDRAM || type == dtDVDPlusRW) return less(DiscFormatCapacity(), ISOVolumeSize());
  return 0;
}

uint32_t TSCSIDevice::DiscFormatCapacity() {
  uint8_t* reply = DataBuffer();
  std::memset(reply, 0, 124);
  if (!ReadFormatCapacities(reply)) return 0;
  return ParseFormatCapacity(reply, 124);
}

uint32_t TSCSIDevice::ISOVolumeSize() {
  (void)SetWriteParameters(TestWrite, BurnProof, false, DiscType());
  uint8_t* block = DataBuffer();
  // A supplementary descriptor (type 2) is searched for in LBAs 16-31 before a primary one (type
  // 1); the first match gives the size, and 0 means neither was found.
  for (const uint8_t type : {uint8_t{2}, uint8_t{1}}) {
    for (uint32_t lba = 16; lba <= 31; ++lba) {
      std::memset(block, 0, 2048);
      if (Read10(lba, 1, block) && IsVolumeDescriptor(block, 2048, type)) return VolumeSpaceSize(block, 2048);
    }
  }
  return 0;
}

uint8_t TSCSIDevice::SessionCount() {
  if (!ReadDiscInformation(64)) return DiscType() == dtDVDRAM ? 1 : 0;
  uint8_t sessions = DiscInfo_[4];
  // When the last session's state (byte 2 bits 2-3) is empty, that open session is included in
  // byte 4 and is taken off, so 3 becomes 2.
  if (((DiscInfo_[2] >> 2) & 0x03) == 0 && sessions > 0) --sessions;
  return sessions;
}

uint8_t TSCSIDevice::LastTrackNumber() { return ReadDiscInformation(64) ? DiscInfo_[6] : 0; }

// Each getter reruns ReadCapabilities; when its first MODE SENSE fails, the speed fields keep
// their earlier values.
uint16_t TSCSIDevice::DeviceMaxReadSpeed() {
  (void)ReadCapabilities();
  return DefaultMaxReadSpeed_;
}
uint16_t TSCSIDevice::DeviceMaxWriteSpeed() {
  (void)ReadCapabilities();
  return DefaultMaxWriteSpeed_;
}
uint16_t TSCSIDevice::DeviceReadSpeed() {
  (void)ReadCapabilities();
  return CurrentReadSpeed_;
}
uint16_t TSCSIDevice::DeviceWriteSpeed() {
  (void)ReadCapabilities();
  return CurrentWriteSpeed_;
}
uint16_t TSCSIDevice::MaxWriteSpeed() {
  (void)ReadCapabilities();
  return MaxWriteSpeed_;
}

uint16_t TSCSIDevice::AppliedWriteSpeed() {
  uint8_t* reply = DataBuffer();
  std::memset(reply, 0, 128);
  if (!ModeSense10(reply, 128, 0x2A, false)) return 0;
  const int at = (reply[8] & 0x3F) == 0x2A ? 8 : (reply[16] & 0x3F) == 0x2A ? 16 : -1;
  if (at < 0) return 0;
  const uint8_t* page = reply + at;
  // Drives after MMC-2 leave bytes 20-21 zero and report the selected
  // write speed at bytes 28-29.
  const uint16_t selected = page[1] >= 28 ? BigEndian16(page + 28) : 0;
  return selected != 0 ? selected : BigEndian16(page + 20);
}

uint32_t TSCSIDevice::DeviceUsedBufferSize() const {
  const uint32_t length = BufferLength_, blank = BlankLength_;
  return length > blank ? length - blank : 0;
}

void TSCSIDevice::ResetTransferStats() {
  for (auto& sample : Samples_) {
    sample.Bytes.store(0, std::memory_order_relaxed);
    sample.Ticks.store(0, std::memory_order_relaxed);
  }
  SampleIndex_ = 0;
  // The counter runs in nanoseconds.
  TickMs_ = 1000.0 / 1e9;
}

void TSCSIDevice::AddTransferSample(int64_t bytes, int64_t ticks) {
  // Samples_ is a ring: the index wraps to 0 at its end, so the oldest sample is overwritten.
  if (SampleIndex_ < 0 || SampleIndex_ >= static_cast<int>(Samples_.size())) SampleIndex_ = 0;
  Samples_[SampleIndex_].Bytes.store(bytes, std::memory_order_relaxed);
  Samples_[SampleIndex_].Ticks.store(ticks, std::memory_order_relaxed);
  ++SampleIndex_;
}

uint32_t TSCSIDevice::AverageTransferRate() const {
  int64_t bytes = 0, ticks = 0;
  for (const auto& s : Samples_) {
    bytes += s.Bytes.load(std::memory_order_relaxed);
    ticks += s.Ticks.load(std::memory_order_relaxed);
  }
  // With nanosecond ticks, 2,000,000 bytes over 1e9 ticks is 1000 ms, which gives 2,000,000 bytes
  // per second, rounded up.
  const double ms = static_cast<double>(ticks) * TickMs_;
  if (ms <= 0 || bytes <= 0) return 0;
  return static_cast<uint32_t>(std::ceil(static_cast<double>(bytes) / ms * 1000.0));
}

// Polls TEST UNIT READY up to `tries` times, 50 ms apart, while the sense reports unit attention
// or becoming ready. Any other failure, or a `tries` of 0 or less, returns false.
bool WaitOutAttention(TSCSIDevice& device, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (device.TestUnitReady()) return true;
    const auto& sense = device.SenseData();
    const bool attention = (sense[2] & 0x0F) == 0x06;
    const bool becomingReady = sense[12] == 0x04 && sense[13] == 0x01;
    if (!attention && !becomingReady) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace norvane
