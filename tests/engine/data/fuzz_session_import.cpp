// Session import of a disc made of fuzz input: the input is the disc (its
// first byte picks the descriptor kind), served by a scripted drive. The
// import must end, stay within its limits and never name an entry with a
// path separator.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/data/session_import.h"
#include "engine/drive/scripted_transport.h"
#include "engine/drive/scsi_device.h"

namespace {

constexpr uint32_t kBlocks = 48;

struct TFuzzDisc {
  std::vector<uint8_t> Image = std::vector<uint8_t>(kBlocks * 2048, 0);

  norvane::TScriptedReply Answer(const norvane::TScriptedCommand& c) {
    using norvane::TScriptedReply;
    if (c.Opcode() == 0x52) {
      std::vector<uint8_t> d(36, 0);
      d[1] = 34;
      d[2] = d[3] = 1;
      d[27] = kBlocks;
      return TScriptedReply::Good(d);
    }
    if (c.Opcode() == 0x51) {
      std::vector<uint8_t> d(34, 0);
      d[1] = 32;
      d[2] = 0x0E;
      d[3] = d[4] = d[5] = d[6] = 1;
      return TScriptedReply::Good(d);
    }
    if (c.Opcode() == 0x28) {
      const uint32_t lba =
          uint32_t{c.Cdb[2]} << 24 | uint32_t{c.Cdb[3]} << 16 | uint32_t{c.Cdb[4]} << 8 | c.Cdb[5];
      const uint32_t count = uint32_t{c.Cdb[7]} << 8 | c.Cdb[8];
      if (uint64_t{lba} + count > kBlocks) return TScriptedReply::Check(5, 0x21, 0);
      return TScriptedReply::Good(
          std::vector<uint8_t>(Image.begin() + lba * 2048, Image.begin() + (lba + count) * 2048));
    }
    return TScriptedReply::Good();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TFuzzDisc disc;
  // A valid descriptor at 16 whose root is at 18, so the fuzz input lands
  // in directory records; the rest of the input fills the disc from 18.
  uint8_t* pvd = disc.Image.data() + 16 * 2048;
  pvd[0] = (data[0] & 1) ? 2 : 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  pvd[88] = 0x25;
  pvd[89] = 0x2F;
  pvd[158] = 18;
  pvd[166 + 1] = static_cast<uint8_t>(8 * (1 + (data[0] >> 1) % 4));  // 2048 to 8192 bytes
  // With bit 6 of the first byte, the root's "." record announces Rock
  // Ridge (SP, skip length from bit 7) and the input follows it, so the
  // records' System Use areas are read as Rock Ridge entries.
  size_t at = 18 * 2048;
  if ((data[0] & 0x40) != 0) {
    static const uint8_t kDot[] = {42, 0, 18, 0, 0, 0, 0,   0,   0, 18, 0,    8,    0, 0,
                                   0,  0, 0,  8, 0, 0, 0,   0,   0, 0,  0,    2,    0, 0,
                                   1,  0, 0,  1, 1, 0, 'S', 'P', 7, 1,  0xBE, 0xEF, 0, 0};
    std::memcpy(disc.Image.data() + at, kDot, sizeof kDot);
    disc.Image[at + 40] = (data[0] & 0x80) != 0 ? 2 : 0;
    at += sizeof kDot;
  }
  const size_t room = disc.Image.size() - at;
  std::memcpy(disc.Image.data() + at, data + 1, std::min(size - 1, room));

  auto drive = std::make_shared<norvane::TScriptedDrive>();
  drive->Address = {1, 0, 0, 0};
  drive->Handler = [&disc](const norvane::TScriptedCommand& c) { return disc.Answer(c); };
  auto passThrough = std::make_shared<norvane::TScriptedPassThrough>();
  passThrough->Drives['C'] = drive;
  norvane::TDriveEnvironment env;
  env.PassThrough = passThrough;
  norvane::TSCSIDevice device(env);
  if (!device.InitializeDevices(false, "", "") || !device.SelectDevice(0)) return 0;
  norvane::data::TFileTree tree;
  tree.ClearAll();
  norvane::data::ImportSession(tree, device, 1, u"\\");
  for (const auto* entry : tree.Files) {
    if (entry->LongName.find(u'\\') != std::u16string::npos ||
        entry->LongName.find(u'/') != std::u16string::npos ||
        entry->LongName.size() > norvane::data::kMaxLongName)
      __builtin_trap();
    if (entry->PosixName.find('/') != std::string::npos || entry->PosixName == "." ||
        entry->PosixName == "..")
      __builtin_trap();
    if (!entry->LinkTarget.empty() && (entry->Size != 0 || entry->Imported != 0)) __builtin_trap();
  }
  return 0;
}
