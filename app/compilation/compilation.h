// The compilation queue with its rules, without windows: the tree of queue
// records the main window shows, adding paths from disk, new folders,
// renaming, deleting, moving, sorting and the totals. The Qt model observes
// it; tests drive it directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/compilation/queue_item.h"
#include "app/shell/message_catalogue.h"

namespace norvane {

inline constexpr size_t kMaxQueueNameLength = 106;  // characters after adding
inline constexpr size_t kMaxValidNameLength = 260;  // IsValidItemName
// A larger file takes several ISO 9660 extents: the disc holds it whole, but
// some older readers see only single-extent files.
inline constexpr int64_t kLargestSingleExtentFile = 0xFFFFF800;

// One node of the queue. Nodes never move in memory while they exist, so
// views may keep pointers to them.
struct TCompilationNode {
  TQueueItem Item;
  TCompilationNode* Parent = nullptr;
  std::vector<std::unique_ptr<TCompilationNode>> Children;
  // Tree-view values kept so a loaded project saves back unchanged.
  uint32_t NodeHeight = 18;
  uint16_t States = kNodeInitialized | kNodeVisible;
  uint8_t Align = 0;
  uint8_t CheckState = 0;
  uint8_t CheckType = 0;

  int Row() const;  // index among its parent's children
};

// What a view needs to hear to stay in step with the tree.
class TCompilationObserver {
 public:
  virtual ~TCompilationObserver() = default;
  virtual void BeginInsert(TCompilationNode* parent, int row) = 0;
  virtual void EndInsert() = 0;
  virtual void BeginRemove(TCompilationNode* parent, int row) = 0;
  virtual void EndRemove() = 0;
  virtual void BeginReset() = 0;
  virtual void EndReset() = 0;
  virtual void ItemChanged(TCompilationNode* node) = 0;
};

// Services of the world outside the queue.
struct TCompilationServices {
  // Audio length in seconds, or -1 (or below) for a file that is not audio.
  // May throw: the file is then not audio.
  std::function<double(const std::string& path)> AudioDuration;
  // Log line 11/id with its placeholders (raw values; the log escapes them).
  std::function<void(int id, const TPlaceholderList& params)> LogMessage;
  // Lets the window stay responsive during long walks.
  std::function<void()> ProcessMessages;
  // The type name shown for folders created in the queue.
  std::function<std::string()> FolderTypeName;
  // Shell type name of a path ("Type" column).
  std::function<std::string(const std::string& path, bool isFolder)> TypeName;
  // Whether data discs get the UDF bridge (the note on large files suggests it otherwise).
  std::function<bool()> UdfBridgeOn;
};

enum class TNameCheck { ncAccepted, ncIgnored, ncInvalid, ncExists };

struct TFolderTotals {
  int64_t Folders = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
};

class TCompilation {
 public:
  TCompilation();
  explicit TCompilation(TCompilationServices services);

  void SetObserver(TCompilationObserver* observer) { Observer_ = observer; }
  TCompilationServices& Services() { return Services_; }

  TCompilationNode* Root() { return &Root_; }
  const TCompilationNode* Root() const { return &Root_; }

  // A progress window exists: nothing may be added.
  bool JobRunning = false;
  // Set while a project loads: renaming is refused.
  bool IsLoadingProject = false;
  int32_t FilesAdded = 0;
  int32_t FoldersAdded = 0;

  // A folder walk is running (it lets the event loop run between folders).
  bool Walking() const { return !Walking_.empty(); }

  // Zeroes the counters of the adding operation.
  void BeginQueueScan() { FilesAdded = FoldersAdded = 0; }

  // Adds the file or folder at path below parent (null: the root). sizeHint
  // is -1 from every entry point; folder walks pass the size they listed.
  // Returns the new node, or null when nothing was added.
  TCompilationNode* AddQueueItem(const std::string& path, TCompilationNode* parent, int64_t sizeHint);

  // New Folder: the parent is the focused node if it is a folder, the
  // focused node's parent if it is a file, else the root. The name is cut to
  // 106 characters and ";" replaced; `created` receives the node.
  TNameCheck CreateQueueFolder(TCompilationNode* focused, std::string name, std::string& shownName,
                               TCompilationNode** created = nullptr);
  // In-place rename of column 0.
  TNameCheck RenameNode(TCompilationNode* node, std::string text, std::string& shownName);

  // Deletes the first child of parent (root when null) whose source path or
  // name equals text ignoring case.
  bool RemoveQueueChild(std::string_view text, TCompilationNode* parent = nullptr);
  void DeleteNode(TCompilationNode* node);
  // Deletes the nodes and their subtrees; nodes inside a deleted subtree are
  // skipped.
  void DeleteNodes(const std::vector<TCompilationNode*>& nodes);
  void Clear();

  // Moves node to position row of newParent (row -1: the end). A node
  // cannot move into its own subtree.
  bool MoveNode(TCompilationNode* node, TCompilationNode* newParent, int row);

  // Sorts every level: folders first, then names ignoring ASCII case.
  void SortTree(bool ascending);

  // Looks up type name, attributes and time once; false when the source
  // vanished (the caller deletes the node).
  bool ResolveItemInfo(TCompilationNode* node);

  int64_t CountQueueFiles() const;
  int64_t CountQueueFolders() const;
  int64_t CountQueueNodes() const;
  int64_t GetQueueTotalSize() const;
  double GetQueueTotalDuration() const;
  bool HasAudio() const;
  static TFolderTotals GetFolderTotals(const TCompilationNode* node, bool recursive);

  TQueueTree ToTree() const;
  void FromTree(const TQueueTree& tree);

  // Names compare ignoring case (ASCII folding) among one parent's children.
  static TCompilationNode* FindChild(TCompilationNode* parent, std::string_view name);

 private:
  TCompilationNode* AddQueueFile(const std::string& path, const std::string& name, TCompilationNode* parent,
                                 int64_t sizeHint);
  TCompilationNode* AddQueueFolder(const std::string& path, const std::string& name,
                                   TCompilationNode* parent);
  TCompilationNode* Insert(TCompilationNode* parent, int row, std::unique_ptr<TCompilationNode> node);
  std::unique_ptr<TCompilationNode> Detach(TCompilationNode* node);
  void Log(int id, const TPlaceholderList& params);

  TCompilationServices Services_;
  TCompilationObserver* Observer_ = nullptr;
  TCompilationNode Root_;
  // The note on files of 4 GB and more is given once per compilation: the
  // first time one is added after the queue was emptied or loaded.
  bool LargeFileNoted_ = false;
  // Folders being walked (device, inode), so a link back to an ancestor does
  // not recurse for ever.
  std::vector<std::pair<uint64_t, uint64_t>> Walking_;
};

// --- Texts and rules shared by the queue and its windows -------------------

// Characters of a UTF-8 text (code points).
size_t Utf8Length(std::string_view text);
// The first count characters of a UTF-8 text.
std::string Utf8Left(std::string_view text, size_t count);
bool EqualNamesNoCase(std::string_view a, std::string_view b);
// At most 260 characters and none of / \ * " < > |.
bool IsValidItemName(std::string_view name);
// Sort order: folders first, then names ignoring ASCII case.
bool QueueItemLess(const TQueueItem& a, const TQueueItem& b);
// The last component of a path; trailing separators other than a lone
// root are ignored ("/" gives an empty name).
std::string QueueNameOfPath(std::string_view path);

enum TSizeUnit { suBytes = 0, suKB = 1, suMB = 2, suGB = 3, suAuto = 4 };
// "1,234.56 MB": KB rounded up, MB and GB divided from them; bytes and KB
// without decimals.
std::string FormatSize(int unit, int decimals, int64_t bytes);

struct TSplitDuration {
  std::string TotalMinutes, TotalSeconds, Minutes, Seconds, MSeconds;
};
TSplitDuration SplitDuration(double seconds);
// R, H, S, A, D for the bits 1, 2, 4, 32, 16.
std::string AttributesText(int32_t attributes);
// Days since 1899-12-30 from a local broken-down time, and back as
// "dd/mm/yyyy hh:nn:ss" (separator chosen by the caller).
double DateTimeFromLocal(const std::tm& local);
double DateTimeFromUnix(int64_t seconds);
double DateTimeNow();
std::string FormatDateTime(double days, char dateSeparator);

// The enabled actions after a change of the queue or its focus.
struct TQueueActionState {
  bool Rename = false, NewFolder = false, Burn = false, SaveProject = false, SaveISO = false,
       DeleteSelected = false, DeleteAll = false, SelectAll = false, CollapseAll = false, ExpandAll = false,
       Properties = false, Print = false, BurnAudio = false;
  bool operator==(const TQueueActionState&) const = default;
};
TQueueActionState ComputeQueueActions(bool hasFileItem, bool hasFocus, bool anySelected, bool anyAudio);

}  // namespace norvane
