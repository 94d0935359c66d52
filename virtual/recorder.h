// TVirtualRecorder: one MMC writer with a disc behind it. It executes CDBs the
// way real drives answer them (MMC-5/6, SPC-3): full replies truncated to the
// allocation length, unit attentions, not-ready states with progress, write
// legality per profile, a drive buffer drained at the write speed, and
// injected faults. Every transport (the ASPI-style library, the SG_IO shim,
// tests) calls Execute; the recorder serialises commands itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "virtual/clock.h"
#include "virtual/cue_sheet.h"
#include "virtual/disc_media.h"
#include "virtual/fault_rules.h"
#include "virtual/lint_event.h"
#include "virtual/recorder_options.h"
#include "virtual/sense.h"

namespace norvane::virt {

enum class TDataDirection { None, In, Out };
enum class TTransportError { None, Timeout, NoDevice };

struct TCommandResult {
  uint8_t Status = 0;  // SCSI status: 00h GOOD, 02h CHECK CONDITION
  TSense Sense;
  uint32_t Transferred = 0;  // bytes moved; residual = asked - Transferred
  TTransportError Transport = TTransportError::None;
  bool Good() const { return Transport == TTransportError::None && Status == 0; }
};

// Page 05h, write parameters.
struct TWriteParameters {
  uint8_t WriteType = 1;  // 0 packet/incremental, 1 TAO, 2 SAO/DAO, 3 raw
  bool Bufe = false;
  bool TestWrite = false;
  uint8_t MultiSession = 0;  // 00b finalize, 01b, 11b leave appendable
  bool FixedPacket = false;
  uint8_t TrackMode = 4;
  uint8_t DataBlockType = 8;
  uint8_t LinkSize = 0;
  uint8_t HostApplicationCode = 0;
  uint8_t SessionFormat = 0;
  uint32_t PacketSize = 0;
  uint16_t AudioPause = 150;
  uint8_t Mcn[16] = {};
  uint8_t Isrc[16] = {};
};

class TVirtualRecorder {
 public:
  TVirtualRecorder(TRecorderOptions options, std::shared_ptr<TClock> clock);
  ~TVirtualRecorder();

  TCommandResult Execute(const uint8_t* cdb, unsigned cdbLength, TDataDirection direction, uint8_t* data,
                         uint32_t length);

  // The tray: a disc inserted from outside raises 06/28/00 and a new-media event.
  void Insert(std::unique_ptr<TDiscMedia> disc);
  // Flushes the buffer, persists and hands the disc back (nullptr when empty).
  std::unique_ptr<TDiscMedia> Eject();
  bool HasMedium();
  // The user presses the eject button: a prevented drive only reports an
  // eject request event (GESN); otherwise the tray opens.
  void PressEjectButton();
  // Drains the buffer into the media and persists the state.
  bool Flush(std::string& error);

  // A bus or device reset: the next command sees 06/29/00.
  void Reset();
  void AddFault(TFaultRule rule);
  std::vector<TLintEvent> Lint();
  bool Unplugged();
  const TRecorderOptions& Options() const { return Options_; }
  // Reads the state under the recorder's lock (for tests and `virtual show`).
  template <typename F>
  auto WithDisc(F f) {
    std::lock_guard lock(Mutex_);
    return f(Disc_.get());
  }

 private:
  struct TCommand;
  using THandler = TCommandResult (TVirtualRecorder::*)(TCommand&);
  struct TBusy {
    TSense Kind;
    double Start = 0, End = 0;
    std::optional<TSense> DeferredError;  // reported once the operation ends
  };
  struct TBufferedWrite {
    int64_t Lba = 0;
    uint32_t Count = 0;
    uint32_t BlockSize = 2048;
    uint32_t Session = 1;
    int64_t BinIndex = 0;
    bool Test = false;
    std::vector<uint8_t> Data;
    uint32_t Done = 0;
  };

  // recorder.cpp: the command door, attention, faults, time and the buffer.
  TCommandResult ExecuteLocked(const uint8_t* cdb, unsigned cdbLength, TDataDirection direction,
                               uint8_t* data, uint32_t length);
  void RecordCommand(const uint8_t* cdb, unsigned cdbLength, TDataDirection direction, const uint8_t* data,
                     uint32_t length, double start, const TCommandResult& r);
  TCommandResult Dispatch(TCommand& c);
  bool ApplyFaults(TCommand& c, TCommandResult& out);
  bool MatchFault(TFaultRule& r, const TCommand& c);
  void Tick();
  void Pump(double now);
  void CommitChunk(TBufferedWrite& w, uint32_t count);
  void DropBuffer();
  void StartBusy(const TSense& kind, double seconds, std::optional<TSense> deferred = {});
  void RaiseAttention(const TSense& s);
  void QueueMediaEvent(uint8_t code);
  void AddLint(TLintKind kind, const std::string& text);
  void SaveDisc();
  void RemoveMediumNow();
  uint32_t CurrentWriteSpeed() const;  // kB/s the drive writes at: the asked speed rounded down, capped
  double WriteRate() const;            // sectors per second
  uint64_t BufferCapacity() const;
  TCommandResult Check(const TSense& s);
  TCommandResult Reply(TCommand& c, const std::vector<uint8_t>& full, uint32_t allocation);
  std::optional<TSense> NotReadySense();

  // recorder_query.cpp: identification, configuration, mode pages, events, speed.
  TCommandResult CmdTestUnitReady(TCommand& c);
  TCommandResult CmdRequestSense(TCommand& c);
  TCommandResult CmdInquiry(TCommand& c);
  TCommandResult CmdGetConfiguration(TCommand& c);
  TCommandResult CmdModeSense(TCommand& c);
  TCommandResult CmdModeSelect(TCommand& c);
  TCommandResult CmdEventStatus(TCommand& c);
  TCommandResult CmdStartStop(TCommand& c);
  TCommandResult CmdPreventAllow(TCommand& c);
  TCommandResult CmdReadBufferCapacity(TCommand& c);
  TCommandResult CmdGetPerformance(TCommand& c);
  TCommandResult CmdSetCdSpeed(TCommand& c);
  TCommandResult CmdSetStreaming(TCommand& c);
  TCommandResult CmdReadDvdStructure(TCommand& c);
  TCommandResult CmdSendDvdStructure(TCommand& c);
  TCommandResult CmdMechanismStatus(TCommand& c);
  std::vector<uint8_t> Feature(uint16_t code, bool& ok);
  std::vector<uint8_t> ModePage(uint8_t page, uint8_t control);
  bool SetWriteSpeed(uint32_t kbps);

  // recorder_disc_info.cpp: what is on the disc.
  TCommandResult CmdReadDiscInformation(TCommand& c);
  TCommandResult CmdReadTrackInformation(TCommand& c);
  TCommandResult CmdReadToc(TCommand& c);
  TCommandResult CmdReadSubChannel(TCommand& c);
  TCommandResult CmdReadCapacity(TCommand& c);
  TCommandResult CmdReadFormatCapacities(TCommand& c);
  TCommandResult CmdRead(TCommand& c);
  TCommandResult CmdReadCd(TCommand& c);
  std::vector<std::pair<uint8_t, uint32_t>> FormatDescriptors();  // (type*4+subtype, blocks)

  // recorder_write.cpp: recording.
  TCommandResult CmdWrite(TCommand& c);
  TCommandResult CmdSynchronizeCache(TCommand& c);
  TCommandResult CmdCloseTrackSession(TCommand& c);
  TCommandResult CmdReserveTrack(TCommand& c);
  TCommandResult CmdBlank(TCommand& c);
  TCommandResult CmdFormatUnit(TCommand& c);
  TCommandResult CmdSendCueSheet(TCommand& c);
  TCommandResult CmdSendOpc(TCommand& c);
  TCommandResult WriteSequential(TCommand& c, int64_t lba, uint32_t count);
  TCommandResult WriteSao(TCommand& c, int64_t lba, uint32_t count);
  TCommandResult WriteRandom(TCommand& c, int64_t lba, uint32_t count);
  TCommandResult Accept(TCommand& c, int64_t lba, uint32_t count, uint32_t blockSize, uint32_t session,
                        int64_t binIndex);
  enum class TPcaResult { Ok, AlmostFull, Full };
  TPcaResult UsePca();
  bool CloseOpenTrack(bool cdRunOut);
  double CompleteOrWait(bool immediate, const TSense& busyKind, double seconds);
  void FinishSao();
  void TakeLeadInText(const uint8_t* data, uint32_t blocks);
  void FinishTestWrite();
  void DamageOpenTrack();
  bool IsTestWrite() const;

  TRecorderOptions Options_;
  std::shared_ptr<TClock> Clock_;
  std::mutex Mutex_;
  std::unique_ptr<TDiscMedia> Disc_;
  std::unique_ptr<TDiscMedia> Pocket_;  // an ejected disc still in the open tray
  bool TrayOpen_ = false;
  bool Prevented_ = false;
  bool Unplugged_ = false;
  std::optional<TSense> Attention_;
  std::optional<TSense> Deferred_;
  std::optional<TBusy> Busy_;
  double BgFormatEnd_ = 0;
  bool RemovedByFault_ = false;
  uint32_t NotReadyPolls_ = 0;
  std::deque<uint8_t> MediaEvents_;
  bool OperationalChange_ = false;
  std::vector<TFaultRule> Faults_;
  std::vector<TLintEvent> Lint_;
  FILE* CommandLog_ = nullptr;
  TWriteParameters WriteParams_;
  uint32_t WriteSpeed_ = 0xFFFF;  // kB/s asked by the host, 0xFFFF maximum
  uint32_t SpeedCap_ = 0;
  bool PerformanceQueried_ = false;
  // The buffer.
  std::deque<TBufferedWrite> Buffer_;
  uint64_t Fill_ = 0;
  bool Draining_ = false;
  bool Flushing_ = false;
  double DrainFrom_ = 0;
  double FirstWriteAt_ = -1;
  bool OpcDone_ = false;
  bool PcaWarned_ = false;
  bool SyncSinceWrite_ = true;
  bool UnderrunPending_ = false;
  bool NotReadyGiven_ = false;
  bool SavePending_ = false;  // state changed while the buffer still held its data
  // Disc-at-once on CD.
  std::optional<TCueSheet> Cue_;
  int64_t SaoNwa_ = 0;
  std::vector<uint8_t> LeadInText_;  // CD-Text packs the host sent in the lead-in
  bool LeadInTextDone_ = false;
  // Test write: the disc as it was before, restored when the session ends.
  std::optional<TDiscState> TestSnapshot_;
};

}  // namespace norvane::virt
