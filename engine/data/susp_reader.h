// Reading the System Use area of ISO 9660 directory records: the entries
// Rock Ridge discs carry there (POSIX names, modes, owners, times, symbolic
// links and the relocation of deep directories), with their continuation
// areas followed. Everything read here comes from a disc and is checked
// against the bytes it was given before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/find_data.h"

namespace norvane::data {

// Bounds on what one record may make us read: continuation areas followed,
// and System Use bytes taken in all, so a disc cannot keep us reading.
inline constexpr uint32_t kMaxContinuations = 32;
inline constexpr size_t kMaxSystemUseBytes = 65536;
inline constexpr size_t kMaxPosixName = 255;    // bytes, as NAME_MAX
inline constexpr size_t kMaxLinkTarget = 4095;  // bytes, as PATH_MAX less its terminator

// Reads the 2048-byte block Lba into Dest; false when it cannot be read.
using TBlockRead = std::function<bool(uint32_t Lba, uint8_t* Dest)>;

// What the System Use entries of one directory record say.
struct TSystemUse {
  // SP (only meaningful in the root's "." record): Rock Ridge is present
  // and every record's entries start SkipLength bytes into its area.
  bool HasSharing = false;
  uint8_t SkipLength = 0;
  bool HasExtension = false;  // ER

  bool HasName = false;  // NM, complete (every part present)
  std::string Name;
  bool NameCurrent = false, NameParent = false;

  bool HasAttributes = false;  // PX
  uint32_t Mode = 0, Links = 0, Uid = 0, Gid = 0;

  // TF: the times given, as instants.
  bool HasCreated = false, HasModified = false, HasAccessed = false, HasChanged = false;
  platform::TFileStamp Created, Modified, Accessed, Changed;

  bool HasLink = false;  // SL, complete and within kMaxLinkTarget
  std::string LinkTarget;
  // SL entries were there but did not make a target (cut short, a
  // component that cannot be a path here, too long): the record is a link
  // whose target is unknown, never a file.
  bool LinkUnreadable = false;

  bool HasChildLink = false;  // CL: this record stands for the directory at ChildLink
  uint32_t ChildLink = 0;
  bool HasParentLink = false;  // PL
  uint32_t ParentLink = 0;
  bool Relocated = false;   // RE: the directory's real place is elsewhere (a CL names it)
  bool Compressed = false;  // ZF: the data on disc is not the file's content
  bool Malformed = false;   // an entry or area did not fit; what came before it is kept
};

// Parses the System Use area [Area, Area + Size) into Out, following CE
// continuation areas through Read (none when Read is empty), DiscBlocks
// bounding the blocks it may read.
void ParseSystemUse(const uint8_t* Area, size_t Size, const TBlockRead& Read, uint32_t DiscBlocks,
                    TSystemUse& Out);

// Where a directory record's System Use area starts: after its identifier
// and padding, plus Skip bytes. False when the record leaves no area.
bool SystemUseArea(const uint8_t* Record, size_t RecordLength, uint32_t Skip, size_t& Offset, size_t& Size);

// The offset of the Rock Ridge entries in every record of a tree whose
// root "." record is Record, or -1 when it has none: SP at the start of its
// area (or after the 14 bytes CD-ROM XA puts there), plus the skip length
// SP gives.
int RockRidgeOffset(const uint8_t* Record, size_t RecordLength);

// A 7-byte recording time (directory records, TF short form) and a 17-byte
// one (volume descriptors, TF long form), as the instant they name. False
// for a long-form time that is unset or not digits.
platform::TFileStamp ShortFormTime(const uint8_t* Field);
bool LongFormTime(const uint8_t* Field, platform::TFileStamp& Out);

}  // namespace norvane::data
