// How one virtual drive model behaves where real drives differ: attention
// delivery, full-buffer policy, buffer size, timings and session gaps.
#pragma once

#include <cstdint>
#include <string>

namespace norvane::virt {

// Who swallows unit attentions and media events: a host talking to the drive
// directly sees them on its first command; behind the Linux sr driver the
// kernel's open and media polling already consumed them.
enum class TUaDelivery { FirstCommand, ConsumedByOs };
// What a WRITE meets when the buffer is full: most drives block until there is
// room, Pioneer-style drives answer 02/04/08 and the host retries.
enum class TFullBufferPolicy { Block, NotReady };

struct TRecorderOptions {
  std::string Vendor = "NORVANE";
  std::string Product = "VIRTUAL RECORDER";
  std::string Revision = "1.00";
  TUaDelivery UaDelivery = TUaDelivery::FirstCommand;
  TFullBufferPolicy FullBuffer = TFullBufferPolicy::Block;
  bool BufSupported = true;             // underrun protection advertised (BUF bits, page 2Ah)
  // Test write advertised (page 2Ah) and kept in page 05h; a drive without
  // it clears the bit it is sent (its changeable mask) and burns for real.
  bool TestWriteSupported = true;
  uint32_t BufferBytes = 0;             // 0: 2 MiB, 4 MiB for BD
  double OpcSeconds = 2.0;              // OPC and lead-in preparation at the first WRITE
  double LoadSeconds = 3.0;             // tray close to ready
  bool Unthrottled = false;             // buffer drains at once, long operations take no time
  bool BlankReadCapacityFails = false;  // some drives fail READ CAPACITY on blank media
  std::string LintLog;                  // lint events are also appended to this file (one line each)
  bool FirstWriteNotReady = false;      // 02/04/01 for the first WRITE at LBA 0 (growisofs retries)
  // Session gaps are the drive's choice; hosts must read the NWA (blocks).
  uint32_t DvdRFirstBorder = 65536;
  uint32_t DvdRBorder = 30720;
  uint32_t DvdPlusClosureGap = 2048;
  // Every command is appended to this file as it completes: virtual time,
  // CDB, the first bytes of its parameter data and the status or sense.
  std::string CommandLog;
};

}  // namespace norvane::virt
