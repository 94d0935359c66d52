// Session import: reads the directory tree of one session of the disc in
// the drive into the file tree, as imported entries that point at the data
// already on the disc, so that the next session continues it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/data/file_tree.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

// Limits on what a disc may make us read: folders deeper than this (far
// beyond what Linux can open by path), or more records than this in one
// import, are not followed, and the first of them is named as not read.
inline constexpr uint32_t kMaxImportDepth = 1000;
inline constexpr uint32_t kMaxImportRecords = 1000000;

// Reads Count 2048-byte sectors from Lba into Dest; false when they cannot be read.
using TSectorRead = std::function<bool(uint32_t Lba, uint32_t Count, uint8_t* Dest)>;

// Reads the file system of the session starting at SessionStart (its volume
// descriptors at SessionStart + 16) through Read into the directory Dest,
// as imported entries whose Extent is the absolute sector of their data.
// Sectors at or past DiscBlocks are never read. False when the session has
// no volume descriptor this engine reads.
bool ImportTree(TFileTree& tree, const TSectorRead& Read, uint32_t SessionStart, uint32_t DiscBlocks,
                TDirEntry* Dest);

// Imports session SessionNo (0: the last one) into the directory DestPath
// (the root when the path does not resolve). Returns the session used, or
// 0 when the disc has no such session. What could not be read goes to
// tree.ImportFailures, what cannot be carried on to tree.ImportLeftOut.
uint32_t ImportSession(TFileTree& tree, TSCSIDevice& device, uint8_t SessionNo, std::u16string_view DestPath);

}  // namespace norvane::data
