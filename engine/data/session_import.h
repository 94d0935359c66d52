// Session import: reads the directory tree of one session of the disc in
// the drive into the file tree, as imported entries that point at the data
// already on the disc, so that the next session continues it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/data/file_tree.h"
#include "engine/drive/scsi_device.h"

namespace norvane::data {

// Limits on what a disc may make us read: directories deeper than this,
// or more records than this in one import, are not followed.
inline constexpr uint32_t kMaxImportDepth = 64;
inline constexpr uint32_t kMaxImportRecords = 1000000;

// Imports session SessionNo (0: the last one) into the directory DestPath
// (the root when the path does not resolve). Returns the session used.
uint32_t ImportSession(TFileTree& tree, TSCSIDevice& device, uint8_t SessionNo, std::u16string_view DestPath);

}  // namespace norvane::data
