// The tree stream: the queue tree's serialisation inside project files. A
// 12-byte magic (UTF-16LE U+2045 "V" "T" version " " U+2046), for version 2
// the number of top-level nodes, then one node chunk per node. Chunks have
// an 8-byte header (type, size of what follows; both 32-bit signed):
//   node (1) = base (2) [17-byte body, then the children's node chunks],
//              user (4) [the queue record], caption (3) [name, UTF-16LE].
// All integers are little-endian.
#pragma once

#include <string>
#include <string_view>

#include "app/compilation/queue_item.h"

namespace norvane {

// The tree component's own error texts.
inline constexpr const char* kTreeErrorNotEnoughData =
    "Unable to load tree structure, not enough data available.";
inline constexpr const char* kTreeErrorWrongFormat = "Unable to load tree structure, the format is wrong.";
inline constexpr const char* kTreeErrorUnknownVersion =
    "Unable to load tree structure, the version is unknown.";
inline constexpr const char* kTreeErrorDamaged = "Unable to load tree structure, the data is damaged.";

// Folders nested deeper than this are refused as damaged: no path can hold
// them, and it bounds the reader's recursion.
inline constexpr int kMaxTreeDepth = 4096;

// One queue record (the user chunk's body). Names are stored per
// EncodeAnsiText: Windows-1252 when they fit, UTF-8 otherwise.
std::string EncodeQueueRecord(const TQueueItem& item);
// Reads a record; icon indexes are marked for a new lookup on this machine
// (IconsResolved cleared). False when the bytes are too short.
[[nodiscard]] bool DecodeQueueRecord(std::string_view bytes, TQueueItem& item);

// The whole tree, version 2. False when a chunk would exceed 2 GiB or the
// folders nest deeper than kMaxTreeDepth.
[[nodiscard]] bool SaveTreeStream(const TQueueTree& tree, std::string& bytes);
// Versions 1 and 2. On failure tree is left as it was and error holds one
// of the texts above.
[[nodiscard]] bool LoadTreeStream(std::string_view bytes, TQueueTree& tree, std::string& error);

}  // namespace norvane
