// The audio engine's built-in ASPI emulation ("ZIZIRA32"): the ASPI-style
// call interface answered over the system's pass-through (SG_IO), so the
// audio device class speaks one interface whichever transport is chosen.
// Drives are found once, by drive key; INQUIRY is answered from the bytes
// cached then, everything else goes to the drive. It never answers
// "pending": every command completes before SendCommand returns.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/drive/aspi_library.h"
#include "engine/drive/pass_through.h"

namespace norvane::audio {

inline constexpr const char* kEmulationName = "ZIZIRA32";
inline constexpr uint32_t kEmulationTimeoutSeconds = 120;

class TAspiEmulation final : public TAspiLibrary {
 public:
  explicit TAspiEmulation(std::shared_ptr<TPassThroughPlatform> platform);
  ~TAspiEmulation() override;
  TAspiEmulation(const TAspiEmulation&) = delete;
  TAspiEmulation& operator=(const TAspiEmulation&) = delete;

  int DriveCount() const { return count_; }
  uint32_t GetSupportInfo() override;
  uint32_t SendCommand(void* block) override;
  std::string Version() override { return kEmulationName; }
  std::string Path() override { return kEmulationName; }
  // Closes the open drive handles; the next command opens its drive afresh.
  void CloseHandles();
  // The device node of a slot's drive ("/dev/sr0"), for the device list.
  std::string NodeOf(uint8_t haId, uint8_t target, uint8_t lun) const;
  // Holds the drive at the address for this program alone (O_EXCL) until
  // the emulation ends; its later handles are opened the same way. False
  // with the OS error when it cannot be held (mounted, held elsewhere).
  bool HoldExclusively(uint8_t haId, uint8_t target, uint8_t lun, int& osError);
  // Lets others at the drive again; later handles are shared.
  void Release(uint8_t haId, uint8_t target, uint8_t lun);

 private:
  struct TSlot {
    bool Used = false;
    char Letter = '?';
    uint8_t HaId = 0, Target = 0, Lun = 0;
    uint8_t Inquiry[36] = {};
    std::string Node;
    int Handle = -1;
    bool Exclusive = false;
  };
  TSlot* Find(uint8_t haId, uint8_t target, uint8_t lun);
  const TSlot* Find(uint8_t haId, uint8_t target, uint8_t lun) const;
  void Enumerate();
  uint32_t Execute(void* block);

  std::shared_ptr<TPassThroughPlatform> platform_;
  std::array<TSlot, 26> slots_{};
  int count_ = 0;
  uint8_t adapters_ = 0;
  std::mutex mutex_;
};

}  // namespace norvane::audio
