// Random drive replies and sense data against the reply parsers and the
// device's questions built on them: no crash, no hang, no read outside a
// reply. Each command takes its reply from the input: a status selector,
// a length, then that many bytes (data for GOOD, sense for CHECK).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/drive/drive_replies.h"
#include "engine/drive/scripted_transport.h"
#include "engine/drive/scsi_device.h"
#include "engine/drive/scsi_sense.h"
#include "engine/drive/scsi_texts.h"

using namespace norvane;

namespace {

struct TInput {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
  uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  std::vector<uint8_t> Take(size_t n) {
    n = std::min(n, Size - Pos);
    std::vector<uint8_t> bytes(Data + Pos, Data + Pos + n);
    Pos += n;
    return bytes;
  }
};

void ParseEverything(const uint8_t* data, size_t size) {
  (void)DecodeSense(data, size);
  (void)ParseInquiry(data, size);
  (void)LocateModePage(data, size, 0x2A);
  (void)ParseCapabilityPage(data, size);
  uint8_t byte4 = 0;
  (void)FeatureAccepted(data, size, 0x002A, false, byte4);
  (void)AtipDiscType(data, size);
  (void)ParseFormatCapacity(data, size);
  (void)SubChannelCode(data, size, 2);
  (void)SubChannelCode(data, size, 3);
  TTrackInfo track;
  ParseTrackInfo(data, size, track);
  (void)VolumeSpaceSize(data, size);
  (void)IsVolumeDescriptor(data, size, 1);
  (void)SenseKeyText(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each parser sees a heap copy of exactly the input, so a read past the
  // end is caught by the sanitizers.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  ParseEverything(copy.get(), size);

  auto input = std::make_shared<TInput>(TInput{data, size});
  auto drive = std::make_shared<TScriptedDrive>();
  auto passThrough = std::make_shared<TScriptedPassThrough>();
  passThrough->Drives['C'] = drive;
  TDriveEnvironment env;
  env.PassThrough = passThrough;
  env.Clock = [] { return std::chrono::system_clock::time_point(); };
  TSCSIDevice device(env);
  if (!device.InitializeDevices(false, "", "") || !device.SelectDevice(0)) return 0;
  drive->Handler = [input](const TScriptedCommand&) {
    const uint8_t selector = input->Byte();
    const size_t length = size_t{input->Byte()} << 2 | (selector & 3);
    TScriptedReply reply;
    switch (selector >> 6) {
      case 0:
      case 1:
        reply.Data = input->Take(length);
        break;
      case 2:
        reply.ScsiStatus = 0x02;
        reply.Sense = input->Take(length);
        break;
      default:
        reply.ScsiStatus = (selector & 4) ? 0x08 : 0x02;
        reply.HostStatus = (selector & 8) ? 0x03 : 0;
        break;
    }
    return reply;
  };
  const uint8_t type = device.DiscType();
  (void)device.ReadCapabilities();
  (void)device.DiscIsWritable();
  (void)device.DiscIsErasable();
  (void)device.DiscFreeBlocks();
  (void)device.DiscTotalBlocks();
  (void)device.SessionCount();
  (void)device.LastTrackNumber();
  (void)device.ReadBufferCapacity();
  (void)device.DeviceUsedBufferSize();
  (void)device.SetWriteParameters(false, true, true, type);
  TCommandBlock block{};
  block.Flags = SRB_EVENT_NOTIFY;
  block.CDBLength = 6;
  device.ExecuteCommand(block);
  bool busy = false;
  (void)LastErrorText(block, busy);
  (void)device.ErrorString(*std::make_unique<uint32_t>(0));
  return 0;
}
