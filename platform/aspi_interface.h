// The ASPI-style call interface shared by the drive layer (engine/drive) and
// any library that offers drives through it (the virtual recorder ships as
// one). Both sides include this header, so the layout is pinned here once.
//
// The 32-bit interface has 4-byte pointers at offsets 16 and 24. On 64-bit
// Linux those fields are 8 bytes wide; the CDB stays at offset 48 and the
// sense area at 64 so that everything that addresses the block by offset
// (command logs, sense copies) reads the same bytes on both.
//
// Completion: when the caller sets flag 40h, `Event` holds an eventfd. The
// library writes the value 1 to it once the block leaves status 0 (pending).
// A caller only waits when SendASPI32Command returned 0, and drains the
// eventfd with read() afterwards (manual reset).
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane {

enum : uint8_t {
  SC_HA_INQUIRY = 0x00,
  SC_GET_DEV_TYPE = 0x01,
  SC_EXEC_SCSI_CMD = 0x02,
  SC_ABORT_SRB = 0x03,
  SC_RESET_DEV = 0x04,
  SC_GET_DISK_INFO = 0x06,
};

enum : uint8_t {
  SS_PENDING = 0x00,
  SS_COMP = 0x01,
  SS_ABORTED = 0x02,
  SS_ABORT_FAIL = 0x03,
  SS_ERR = 0x04,
  SS_INVALID_CMD = 0x80,
  SS_INVALID_HA = 0x81,
  SS_NO_DEVICE = 0x82,
  SS_INVALID_SRB = 0xE0,
  SS_BUFFER_ALIGN = 0xE1,
  SS_ASPI_IS_BUSY = 0xE5,
  SS_BUFFER_TO_BIG = 0xE6,
  SS_NO_ADAPTERS = 0xE8,
};

enum : uint8_t {
  SRB_POSTING = 0x01,
  SRB_ENABLE_RESIDUAL_COUNT = 0x04,
  SRB_DIR_IN = 0x08,
  SRB_DIR_OUT = 0x10,
  SRB_EVENT_NOTIFY = 0x40,
};

#pragma pack(push, 1)

// Command code 2: execute one SCSI command. 96 bytes.
struct TCommandBlock {
  uint8_t Command;        // 0
  uint8_t Status;         // 1
  uint8_t HaId;           // 2
  uint8_t Flags;          // 3
  uint32_t Reserved0;     // 4
  uint8_t Target;         // 8
  uint8_t Lun;            // 9
  uint16_t Reserved1;     // 10
  uint32_t DataLength;    // 12
  uint8_t* DataBuffer;    // 16 (8 bytes)
  uint8_t SenseLength;    // 24
  uint8_t CDBLength;      // 25
  uint8_t HaStatus;       // 26
  uint8_t TargetStatus;   // 27
  uint32_t Reserved2;     // 28
  int64_t Event;          // 32: eventfd when Flags has 40h
  uint8_t Reserved3[8];   // 40
  uint8_t CDB[16];        // 48
  uint8_t Sense[24];      // 64
  uint8_t Reserved4[8];   // 88
};

// Command code 0: host adapter inquiry. 60 bytes.
struct THostAdapterInquiry {
  uint8_t Command;        // 0
  uint8_t Status;         // 1
  uint8_t HaId;           // 2
  uint8_t Flags;          // 3
  uint32_t Reserved0;     // 4
  uint8_t HaCount;        // 8
  uint8_t HaScsiId;       // 9
  char ManagerId[16];     // 10
  char Identifier[16];    // 26
  uint8_t Unique[16];     // 42: alignment mask (2), flags, max targets, max transfer (4), ...
  uint16_t Reserved1;     // 58
};

// Command code 1: device type of an address. 12 bytes.
struct TGetDeviceType {
  uint8_t Command;
  uint8_t Status;
  uint8_t HaId;
  uint8_t Flags;
  uint32_t Reserved0;
  uint8_t Target;         // 8
  uint8_t Lun;            // 9
  uint8_t DeviceType;     // 10
  uint8_t Reserved1;      // 11
};

// Command code 3: abort a pending execute block. 16 bytes.
struct TAbortBlock {
  uint8_t Command;
  uint8_t Status;
  uint8_t HaId;
  uint8_t Flags;
  uint32_t Reserved0;
  TCommandBlock* ToAbort; // 8
};

// Command code 6: disk information of an address. 24 bytes.
struct TGetDiskInfo {
  uint8_t Command;
  uint8_t Status;
  uint8_t HaId;
  uint8_t Flags;
  uint32_t Reserved0;
  uint8_t Target;         // 8
  uint8_t Lun;            // 9
  uint8_t DriveFlags;     // 10
  uint8_t Int13Info;      // 11: drive number, 'A' + value is the letter
  uint8_t Heads;          // 12
  uint8_t Sectors;        // 13
  uint8_t Reserved1[10];  // 14
};

#pragma pack(pop)

static_assert(sizeof(TCommandBlock) == 96);
static_assert(offsetof(TCommandBlock, DataLength) == 12);
static_assert(offsetof(TCommandBlock, DataBuffer) == 16);
static_assert(offsetof(TCommandBlock, SenseLength) == 24);
static_assert(offsetof(TCommandBlock, TargetStatus) == 27);
static_assert(offsetof(TCommandBlock, Event) == 32);
static_assert(offsetof(TCommandBlock, CDB) == 48);
static_assert(offsetof(TCommandBlock, Sense) == 64);
static_assert(sizeof(THostAdapterInquiry) == 60);
static_assert(sizeof(TGetDeviceType) == 12);
static_assert(sizeof(TAbortBlock) == 16);
static_assert(sizeof(TGetDiskInfo) == 24);

}  // namespace norvane

// The exported functions of an ASPI-style library (looked up with dlsym).
extern "C" {
using TGetASPI32SupportInfo = uint32_t (*)();
using TSendASPI32Command = uint32_t (*)(void* block);
// Optional: the library's version text, shown after "External ASPI for DATA V.".
using TGetASPI32LibraryVersion = const char* (*)();
}
#define NORVANE_ASPI_SUPPORT_INFO "GetASPI32SupportInfo"
#define NORVANE_ASPI_SEND_COMMAND "SendASPI32Command"
#define NORVANE_ASPI_LIBRARY_VERSION "GetASPI32LibraryVersion"
