// norvane-cli info: the medium in one drive (type, sessions, tracks, free
// and total blocks, speeds), as "key: value" lines.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_command.h"
#include "cli/open_drive.h"
#include "cli/script_output.h"
#include "cli/terminal_text.h"
#include "engine/drive/aspi_library.h"
#include "engine/drive/scsi_device.h"

namespace norvane::cli {
namespace {

using virt::TJson;

const char* YesNo(bool v) { return v ? "YES" : "NO"; }

// Exits with ecNoMedium when no drive can be opened or chosen, when the drive does not answer,
// when it is not ready and when there is no medium. Only a full report returns ecDone.
int RunInfo(const std::vector<std::string>& args) {
  std::string wanted, library = DefaultAspiLibraryName();
  // The library transport is used only when --library names one; otherwise StartDrives receives
  // the default name with useLibrary false.
  bool useLibrary = false;
  double waitSeconds = 30;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--wait" && i + 1 < args.size()) {
      char* end = nullptr;
      waitSeconds = std::strtod(args[++i].c_str(), &end);
      // The whole argument must parse as a number from 0 to 3600 seconds. "10" and "2.5" pass;
      // "10s", "-1" and "4000" are refused.
      if (*end != '\0' || waitSeconds < 0 || waitSeconds > 3600) {
        std::fprintf(stderr, "norvane-cli info: --wait takes seconds, for example --wait 10\n");
        return ecUsage;
      }
    } else if (args[i] == "--drive" && i + 1 < args.size()) {
      wanted = args[++i];
    } else if (args[i] == "--library" && i + 1 < args.size()) {
      library = args[++i];
      useLibrary = true;
    } else {
      std::fprintf(stderr, "norvane-cli info: unknown option '%s' (try --help)\n", args[i].c_str());
      return ecUsage;
    }
  }
  TSCSIDevice device;
  std::vector<TUnopenableDrive> unopenable;
  std::string error;
  uint8_t index = 0;
  // StartDrives opens the drives and ChooseDrive turns --drive into an index. Per the usage text,
  // --drive accepts a letter, /dev/srN or #INDEX. Either failure leaves its message in error.
  if (!StartDrives(device, {wanted, useLibrary, library, ""}, unopenable, error) ||
      !ChooseDrive(device, wanted, unopenable, index, error)) {
    std::fprintf(stderr, "norvane-cli info: %s\n", error.c_str());
    return ecNoMedium;
  }
  if (!device.SelectDevice(index)) {
    std::fprintf(stderr, "norvane-cli info: drive %s does not answer.\n", device.DeviceName(index).c_str());
    return ecNoMedium;
  }
  // Attention is waited out before the readiness wait, which may take up to waitSeconds.
  WaitOutAttention(device);
  const bool ready = WaitUntilReady(device, waitSeconds);
  TJson data;
  // Says the result once everything is known, with the exit code it gives.
  auto finish = [&](int code) {
    EmitResult(data);
    return code;
  };
  data.Set("drive", device.DeviceName(index));
  data.Set("transport", device.UsePassThrough() ? "pass-through (SG_IO)" : "library");
  SayFact("drive: %s\n", TerminalSafe(device.DeviceName(index)).c_str());
  SayFact("transport: %s\n", device.UsePassThrough() ? "pass-through (SG_IO)" : "library");
  // When the drive is not ready, only the drive and transport are reported, with ready false; no
  // medium field is set.
  if (!ready) {
    // Nothing said about the medium is true yet.
    data.Set("ready", false);
    SayFact("ready: NO\n");
    std::fprintf(stderr, "norvane-cli info: the drive is becoming ready; ask again in a moment\n");
    return finish(ecNoMedium);
  }
  const uint8_t type = device.DiscType();
  data.Set("medium", DiscTypeName(type));
  data.Set("medium_code", static_cast<int>(type));
  SayFact("medium: %s\n", DiscTypeName(type));
  SayFact("medium_code: %u\n", type);
  // With no medium, the ready flag comes from TestUnitReady instead of the readiness wait, and the
  // command still ends with ecNoMedium.
  if (type == dtNone) {
    const bool unitReady = device.TestUnitReady();
    data.Set("ready", unitReady);
    SayFact("ready: %s\n", YesNo(unitReady));
    return finish(ecNoMedium);
  }
  // These helpers store each JSON field and print its line under the same key, so the two outputs
  // stay alike.
  auto number = [&](const char* key, uint32_t value) {
    data.Set(key, value);
    SayFact("%s: %u\n", key, value);
  };
  auto flag = [&](const char* key, bool value) {
    data.Set(key, value);
    SayFact("%s: %s\n", key, YesNo(value));
  };
  flag("writable", device.DiscIsWritable());
  flag("erasable", device.DiscIsErasable());
  number("sessions", device.SessionCount());
  const uint8_t lastTrack = device.LastTrackNumber();
  number("last_track", lastTrack);
  number("free_blocks", device.DiscFreeBlocks());
  number("total_blocks", device.DiscTotalBlocks());
  number("format_capacity_blocks", device.DiscFormatCapacity());
  number("iso_volume_blocks", device.ISOVolumeSize());
  TJson tracks{TJson::TArray{}};
  // Tracks are numbered from 1 to lastTrack, so a lastTrack of 0 gives an empty array. An
  // unreadable track is still listed, marked unreadable, so the numbering has no gaps.
  for (unsigned t = 1; t <= lastTrack; ++t) {
    TJson track;
    track.Set("track", t);
    if (!device.ReadTrackInformation(static_cast<uint8_t>(t))) {
      track.Set("unreadable", true);
      tracks.Push(track);
      SayFact("track %u: unreadable\n", t);
      continue;
    }
    // Read right after its own ReadTrackInformation call, so it describes track t.
    const TTrackInfo& info = device.TrackInfo();
    track.Set("session", static_cast<uint32_t>(info.SessionNumber));
    track.Set("start", static_cast<uint32_t>(info.TrackStart));
    track.Set("size", static_cast<uint32_t>(info.TrackSize));
    track.Set("free", static_cast<uint32_t>(info.FreeBlocks));
    track.Set("next_writable", static_cast<uint32_t>(info.NextWritable));
    track.Set("blank", info.Blank());
    tracks.Push(track);
    SayFact("track %u: session=%u start=%u size=%u free=%u next_writable=%u blank=%s\n", t,
            info.SessionNumber, info.TrackStart, info.TrackSize, info.FreeBlocks, info.NextWritable,
            YesNo(info.Blank()));
  }
  data.Set("tracks", tracks);
  number("max_read_speed_kbs", device.DeviceMaxReadSpeed());
  number("max_write_speed_kbs", device.DeviceMaxWriteSpeed());
  number("read_speed_kbs", device.DeviceReadSpeed());
  number("write_speed_kbs", device.DeviceWriteSpeed());
  number("medium_max_write_speed_kbs", device.MaxWriteSpeed());
  return finish(ecDone);
}

const TCliRegistrar kRegistrar({"info", "info [--drive C|/dev/srN|#INDEX] [--library LIB] [--wait SECONDS]",
                                "show the medium in a drive: type, sessions, tracks, blocks, speeds",
                                RunInfo});

}  // namespace
}  // namespace norvane::cli
