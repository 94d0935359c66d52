// The compilation queue as plain data: one TQueueItem per node of the tree
// the user builds. The Qt model wraps these records; project files store
// them (tree_stream.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norvane {

// Attribute bits as the queue shows them.
inline constexpr int32_t kAttrReadOnly = 0x01;
inline constexpr int32_t kAttrHidden = 0x02;
inline constexpr int32_t kAttrSystem = 0x04;
inline constexpr int32_t kAttrDirectory = 0x10;
inline constexpr int32_t kAttrArchive = 0x20;

// What an audio file becomes on a disc, as the user set it in its
// properties. Until edited, the file's own tags and the settings decide.
struct TAudioTrackEdits {
  bool Edited = false;
  std::string Title, Performer, Songwriter, Isrc;  // CD-Text (UTF-8) and ISRC
  int32_t PauseMs = -1;                            // before the track; -1: the setting's
  bool operator==(const TAudioTrackEdits&) const = default;
};

struct TQueueItem {
  std::string Name;        // name on the disc (UTF-8)
  std::string SourcePath;  // empty for a folder created in the queue
  std::string TypeName;
  int32_t Attributes = 0;
  double Modified = 0;  // local time, days since 1899-12-30
  int32_t OpenImageIndex = 0;
  int32_t ImageIndex = 0;
  int64_t Size = 0;
  double Duration = 0;  // seconds; -1.0 for a file that is not audio
  bool IsFolder = false;
  bool IconsResolved = false;
  bool InfoResolved = false;
  bool IsAudio = false;
  TAudioTrackEdits Track;  // audio files only

  bool operator==(const TQueueItem&) const = default;
};

// Node states kept across save and load (initialised, disabled, expanded,
// has children, visible, selected and a few display flags); transient ones
// such as "being deleted" are dropped.
inline constexpr uint16_t kPersistentNodeStates = 0xDDE9;
inline constexpr uint16_t kNodeInitialized = 0x0001;
inline constexpr uint16_t kNodeExpanded = 0x0020;
inline constexpr uint16_t kNodeHasChildren = 0x0040;
inline constexpr uint16_t kNodeVisible = 0x0080;

struct TQueueNode {
  TQueueItem Item;
  std::vector<TQueueNode> Children;
  // The tree view's own per-node values, kept so a project round-trips.
  uint32_t NodeHeight = 18;
  uint16_t States = kNodeInitialized | kNodeVisible;
  uint8_t Align = 0;
  uint8_t CheckState = 0;
  uint8_t CheckType = 0;

  bool operator==(const TQueueNode&) const = default;
};

struct TQueueTree {
  std::vector<TQueueNode> Roots;  // the top-level items of the disc

  // Every node at every depth.
  size_t CountNodes() const;
  bool operator==(const TQueueTree&) const = default;
};

}  // namespace norvane
