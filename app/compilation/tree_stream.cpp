/*
 * Writes a queue tree as a binary chunk stream and reads it back. A stream holds a six-unit magic
 * carrying the version, a root count, then one node chunk per root. Each node chunk holds a base
 * chunk, the encoded TQueueItem as a user chunk, and an optional caption chunk. The base chunk
 * holds the child count, the view values and the child node chunks nested inside it. The writer
 * reserves chunk sizes and patches them afterwards. The reader confines every chunk to its
 * parent's region with nested cursors and builds the whole tree before handing it over.
 */
#include "app/compilation/tree_stream.h"

#include <cstring>
#include <limits>

#include "app/shell/text_codec.h"
#include "platform/text.h"

namespace norvane {

namespace {

constexpr int32_t kNodeChunk = 1;
constexpr int32_t kBaseChunk = 2;
constexpr int32_t kCaptionChunk = 3;
constexpr int32_t kUserChunk = 4;
constexpr size_t kChunkHeaderSize = 8;
// Child count 4, height 4, states 2, then align, check state and check type at 1 each, and
// reserved 4: 17 bytes in all.
constexpr size_t kBaseBodySize = 17;
// The smallest node chunk: its header and an empty base chunk.
constexpr size_t kMinNodeSize = kChunkHeaderSize + kChunkHeaderSize + kBaseBodySize;
// Written at the head of every stream. Index 3 carries the version, and the reader accepts values
// up to 2.
constexpr char16_t kMagic[6] = {0x2045, u'V', u'T', 2, u' ', 0x2046};

template <typename T>
void Put(std::string& out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // little-endian host, as the format
  out.append(raw, sizeof(T));
}

// Overwrites 4 bytes reserved earlier at offset at. Chunk sizes are filled in this way once their
// bodies are written.
void PutPatch32(std::string& out, size_t at, int32_t value) { std::memcpy(&out[at], &value, 4); }

// A uint32 byte count of the ANSI-encoded bytes, followed by those bytes.
void PutText(std::string& out, const std::string& utf8) {
  const std::string bytes = EncodeAnsiText(utf8);
  Put<uint32_t>(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}

// A read window [pos, end) over data. Each Get checks Left first, and nested cursors keep a
// chunk's reads inside that chunk.
class TCursor {
 public:
  TCursor(std::string_view data, size_t pos, size_t end) : Data_(data), Pos_(pos), End_(end) {}
  size_t Pos() const { return Pos_; }
  size_t Left() const { return End_ - Pos_; }
  template <typename T>
  bool Get(T& value) {
    if (Left() < sizeof(T)) return false;
    std::memcpy(&value, Data_.data() + Pos_, sizeof(T));
    Pos_ += sizeof(T);
    return true;
  }
  bool GetText(std::string& utf8) {
    uint32_t len = 0;
    if (!Get(len) || Left() < len) return false;
    utf8 = DecodeAnsiText(Data_.substr(Pos_, len));
    Pos_ += len;
    return true;
  }
  // Unchecked: callers skip only sizes already compared against Left.
  void Skip(size_t n) { Pos_ += n; }

 private:
  std::string_view Data_;
  size_t Pos_;
  size_t End_;
};

bool WriteNode(std::string& out, const TQueueNode& node, int depth) {
  // Never write what the reader would refuse.
  if (depth > kMaxTreeDepth) return false;
  const size_t nodeAt = out.size();
  Put<int32_t>(out, kNodeChunk);
  // Size placeholder, patched once the whole node is written.
  Put<int32_t>(out, 0);
  const size_t baseAt = out.size();
  Put<int32_t>(out, kBaseChunk);
  Put<int32_t>(out, 0);
  // Transient states are masked out, and the has-children flag is set whenever children exist,
  // whatever the stored flags say.
  uint16_t states = node.States & kPersistentNodeStates;
  if (!node.Children.empty()) states |= kNodeHasChildren;
  Put<uint32_t>(out, static_cast<uint32_t>(node.Children.size()));
  Put<uint32_t>(out, node.NodeHeight);
  Put<uint16_t>(out, states);
  Put<uint8_t>(out, node.Align);
  Put<uint8_t>(out, node.CheckState);
  Put<uint8_t>(out, node.CheckType);
  // Reserved word. The reader reads it and ignores it.
  Put<uint32_t>(out, 0);
  for (const auto& child : node.Children) {
    if (!WriteNode(out, child, depth + 1)) return false;
  }
  // The base chunk covers its body and the children, not the user and
  // caption chunks that follow.
  const size_t baseSize = out.size() - baseAt - kChunkHeaderSize;
  const std::string record = EncodeQueueRecord(node.Item);
  Put<int32_t>(out, kUserChunk);
  Put<int32_t>(out, static_cast<int32_t>(record.size()));
  out += record;
  if (!node.Item.Name.empty()) {
    const std::u16string caption = platform::ToUtf16(node.Item.Name);
    Put<int32_t>(out, kCaptionChunk);
    // Size in bytes, 2 per UTF-16 unit. For example, a name of 5 units gives 10 bytes.
    Put<int32_t>(out, static_cast<int32_t>(2 * caption.size()));
    for (char16_t c : caption) Put<uint16_t>(out, c);
  }
  const size_t nodeSize = out.size() - nodeAt - kChunkHeaderSize;
  // Only the node size needs this check: the base chunk lies inside the node, so its size is
  // smaller.
  if (nodeSize > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  PutPatch32(out, baseAt + 4, static_cast<int32_t>(baseSize));
  PutPatch32(out, nodeAt + 4, static_cast<int32_t>(nodeSize));
  return true;
}

// Reads one node chunk at the cursor, which must lie within the parent's
// region; the node is appended to nodes.
bool ReadNode(std::string_view data, TCursor& at, int depth, std::vector<TQueueNode>& nodes) {
  // Mirrors the writer's depth limit, so a stream nested too deeply is refused before recursion
  // goes further.
  if (depth > kMaxTreeDepth) return false;
  int32_t type = 0, size = 0;
  if (!at.Get(type) || !at.Get(size) || type != kNodeChunk || size < 0 ||
      static_cast<size_t>(size) > at.Left()) {
    return false;
  }
  const size_t nodeEnd = at.Pos() + static_cast<size_t>(size);
  TCursor body(data, at.Pos(), nodeEnd);
  at.Skip(static_cast<size_t>(size));
  TQueueNode node;
  // Chunks are read in stream order until the node's region is used up. Each chunk's size must fit
  // what is left of the node.
  while (body.Left() > 0) {
    int32_t chunkType = 0, chunkSize = 0;
    if (!body.Get(chunkType) || !body.Get(chunkSize) || chunkSize < 0 ||
        static_cast<size_t>(chunkSize) > body.Left()) {
      return false;
    }
    const size_t chunkEnd = body.Pos() + static_cast<size_t>(chunkSize);
    TCursor chunk(data, body.Pos(), chunkEnd);
    body.Skip(static_cast<size_t>(chunkSize));
    if (chunkType == kBaseChunk) {
      uint32_t childCount = 0, reserved = 0;
      if (!chunk.Get(childCount) || !chunk.Get(node.NodeHeight) || !chunk.Get(node.States) ||
          !chunk.Get(node.Align) || !chunk.Get(node.CheckState) || !chunk.Get(node.CheckType) ||
          !chunk.Get(reserved)) {
        return false;
      }
      node.States &= kPersistentNodeStates;
      // Each child needs at least kMinNodeSize (33) bytes. With 100 bytes left, a count above 3 is
      // refused before reserve can allocate for it.
      if (childCount > chunk.Left() / kMinNodeSize) return false;
      node.Children.reserve(childCount);
      for (uint32_t i = 0; i < childCount; ++i) {
        if (!ReadNode(data, chunk, depth + 1, node.Children)) return false;
      }
    } else if (chunkType == kUserChunk) {
      // Bytes after the record inside the chunk are ignored.
      if (!DecodeQueueRecord(data.substr(chunk.Pos(), chunk.Left()), node.Item)) return false;
    }
    // Captions are ignored: names come from the queue records. Unknown
    // chunk types are skipped.
  }
  // A node lacking a base or user chunk is still accepted and keeps the default values.
  nodes.push_back(std::move(node));
  return true;
}

}  // namespace

// The field order must match DecodeQueueRecord exactly, since the reader reads the fields back in
// sequence.
std::string EncodeQueueRecord(const TQueueItem& item) {
  std::string out;
  PutText(out, item.Name);
  PutText(out, item.SourcePath);
  PutText(out, item.TypeName);
  Put<int32_t>(out, item.Attributes);
  Put<double>(out, item.Modified);
  Put<int32_t>(out, item.OpenImageIndex);
  Put<int32_t>(out, item.ImageIndex);
  Put<int64_t>(out, item.Size);
  Put<double>(out, item.Duration);
  Put<uint8_t>(out, item.IsFolder ? 1 : 0);
  Put<uint8_t>(out, item.IconsResolved ? 1 : 0);
  Put<uint8_t>(out, item.InfoResolved ? 1 : 0);
  Put<uint8_t>(out, item.IsAudio ? 1 : 0);
  return out;
}

// Decodes into a temporary, so item changes only when every field was read.
bool DecodeQueueRecord(std::string_view bytes, TQueueItem& item) {
  TCursor c(bytes, 0, bytes.size());
  TQueueItem r;
  uint8_t isFolder = 0, icons = 0, info = 0, audio = 0;
  if (!c.GetText(r.Name) || !c.GetText(r.SourcePath) || !c.GetText(r.TypeName) || !c.Get(r.Attributes) ||
      !c.Get(r.Modified) || !c.Get(r.OpenImageIndex) || !c.Get(r.ImageIndex) || !c.Get(r.Size) ||
      !c.Get(r.Duration) || !c.Get(isFolder) || !c.Get(icons) || !c.Get(info) || !c.Get(audio)) {
    return false;
  }
  r.IsFolder = isFolder != 0;
  r.IconsResolved = false;  // icon indexes belong to the machine that saved them
  r.InfoResolved = info != 0;
  r.IsAudio = audio != 0;
  item = std::move(r);
  return true;
}

// Always writes the version-2 form with a root count. bytes is replaced only on success.
bool SaveTreeStream(const TQueueTree& tree, std::string& bytes) {
  std::string out;
  for (char16_t c : kMagic) Put<uint16_t>(out, c);
  Put<uint32_t>(out, static_cast<uint32_t>(tree.Roots.size()));
  for (const auto& node : tree.Roots) {
    if (!WriteNode(out, node, 0)) return false;
  }
  bytes = std::move(out);
  return true;
}

bool LoadTreeStream(std::string_view bytes, TQueueTree& tree, std::string& error) {
  if (bytes.size() < sizeof(kMagic)) {
    error = kTreeErrorNotEnoughData;
    return false;
  }
  char16_t magic[6];
  std::memcpy(magic, bytes.data(), sizeof(magic));
  if (magic[0] != kMagic[0] || magic[1] != kMagic[1] || magic[2] != kMagic[2] || magic[5] != kMagic[5]) {
    error = kTreeErrorWrongFormat;
    return false;
  }
  const uint16_t version = magic[3];
  if (version > 2) {
    error = kTreeErrorUnknownVersion;
    return false;
  }
  TCursor at(bytes, sizeof(kMagic), bytes.size());
  TQueueTree loaded;
  bool ok = true;
  // Version 2 bounds its root count the same way as child counts. Older versions read node chunks
  // until the data ends.
  if (version == 2) {
    uint32_t count = 0;
    ok = at.Get(count) && count <= at.Left() / kMinNodeSize;
    for (uint32_t i = 0; ok && i < count; ++i) ok = ReadNode(bytes, at, 0, loaded.Roots);
  } else {
    while (ok && at.Left() > 0) ok = ReadNode(bytes, at, 0, loaded.Roots);
  }
  // Any failure, including a truncated node, is reported as damaged and leaves tree unchanged.
  if (!ok) {
    error = kTreeErrorDamaged;
    return false;
  }
  tree = std::move(loaded);
  error.clear();
  return true;
}

}  // namespace norvane
