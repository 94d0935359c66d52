// A drive that answers from a script, behind both transports: the
// pass-through (TScriptedPassThrough) and the ASPI-style library
// (TScriptedAspi). Unit tests of this layer and of the engines above use it
// where the virtual recorder would be more than the test needs: every CDB
// sent is recorded, and each reply is whatever the test says.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/drive/aspi_library.h"
#include "engine/drive/pass_through.h"

namespace norvane {

struct TScriptedReply {
  uint8_t ScsiStatus = 0;
  std::vector<uint8_t> Data;   // data-in reply (cut to the allocation length)
  std::vector<uint8_t> Sense;  // sent as is (fixed or descriptor format)
  uint8_t HostStatus = 0;      // Linux DID_* code
  bool Refused = false;        // the OS refuses the request (ioctl fails)
  int OSError = 0;

  static TScriptedReply Good(std::vector<uint8_t> data = {});
  static TScriptedReply Check(uint8_t key, uint8_t asc, uint8_t ascq);
  static TScriptedReply Busy();
};

struct TScriptedCommand {
  std::vector<uint8_t> Cdb;
  TDataDirection Direction = TDataDirection::ddNone;
  uint32_t DataLength = 0;
  std::vector<uint8_t> DataOut;  // what a data-out command sent
  uint8_t Opcode() const { return Cdb.empty() ? 0 : Cdb[0]; }
};

using TScriptedHandler = std::function<TScriptedReply(const TScriptedCommand&)>;

// 36 bytes of INQUIRY data with the fields blank-padded.
std::vector<uint8_t> MakeInquiryData(uint8_t peripheralType, const std::string& vendor,
                                     const std::string& product, const std::string& revision);

class TScriptedDrive {
 public:
  TScsiAddress Address;
  bool AddressReadable = true;
  int ReadWriteOpenError = 0;  // errno of a read/write open, 0 = opens
  int ReadOnlyOpenError = 0;
  int ExclusiveOpenError = 0;  // errno of an exclusive open (mounted, held), 0 = as read/write
  std::vector<uint8_t> InquiryData = MakeInquiryData(5, "NORVANE", "SCRIPTED DRIVE", "1.00");
  // Replies queued here are used first, one per command; then Handler; then
  // INQUIRY from InquiryData and GOOD for everything else.
  std::deque<TScriptedReply> Queue;
  TScriptedHandler Handler;

  TScriptedReply Answer(const TScriptedCommand& command);
  std::vector<TScriptedCommand> Commands() const;
  void ClearCommands();

 private:
  mutable std::mutex Mutex_;
  std::vector<TScriptedCommand> Commands_;
};

class TScriptedPassThrough : public TPassThroughPlatform {
 public:
  std::map<char, std::shared_ptr<TScriptedDrive>> Drives;
  std::map<char, unsigned> OtherDriveTypes;  // letters with a drive type other than 5

  unsigned DriveType(char letter) override;
  std::string DeviceNode(char letter) override;
  int Open(char letter, TOpenAccess access, int& osError) override;
  void Close(int handle) override;
  bool Address(int handle, TScsiAddress& address) override;
  bool Execute(int handle, TPassThroughRequest& request, int& osError) override;
  std::string ExplainOpenFailure(char letter, int osError) override;

  int OpenHandles() const { return static_cast<int>(Handles_.size()); }
  int OpensSoFar() const { return Opens_; }
  TOpenAccess LastAccess() const { return LastAccess_; }

 private:
  std::map<int, char> Handles_;
  int NextHandle_ = 100;
  int Opens_ = 0;
  TOpenAccess LastAccess_ = TOpenAccess::oaReadWrite;
};

class TScriptedAspi : public TAspiLibrary {
 public:
  TScriptedAspi() = default;
  ~TScriptedAspi() override;

  struct TAddressKey {
    uint8_t HaId, Target, Lun;
    bool operator<(const TAddressKey& o) const {
      return std::tie(HaId, Target, Lun) < std::tie(o.HaId, o.Target, o.Lun);
    }
  };
  std::map<TAddressKey, std::shared_ptr<TScriptedDrive>> Drives;
  uint8_t AdapterCount = 1;
  uint32_t SupportInfo = 0x0101;
  // Answer execute requests later from another thread (status "pending").
  bool Asynchronous = false;
  // Letter index for the get-disk-information request; -1: request refused.
  std::map<TAddressKey, int> DiskInfoLetters;
  std::string VersionText = "scripted 1.0";

  uint32_t GetSupportInfo() override { return SupportInfo; }
  uint32_t SendCommand(void* block) override;
  std::string Version() override { return VersionText; }

  int ExecuteRequests() const { return Executes_; }

 private:
  void Complete(void* block);
  std::vector<std::thread> Workers_;
  int Executes_ = 0;
};

}  // namespace norvane
