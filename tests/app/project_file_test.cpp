/*
 * Checks the project file format from both ends. ProjectToText and SaveProject write a table
 * stream beginning "TPF0", whose record holds the queue tree. SaveTreeStream writes that tree as a
 * fixed magic, a root count and nested typed chunks for each node. The builders here hand-assemble
 * chunks and records, so the loaders get exact bytes: 8-bit names, version-1 streams, unknown
 * chunks, false counts and over-deep nesting. Any failed load must leave the caller's tree or
 * project as it was.
 */
#include "app/compilation/project_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/compilation/tree_stream.h"
#include "app/shell/text_codec.h"
#include "tests/app/temp_dir.h"

namespace norvane {
namespace {

using namespace std::string_literals;

// Builders for hand-written streams, following the byte layout.
template <typename T>
std::string Le(T v) {
  // Copies the value's bytes as they lie in memory, sizeof(T) of them.
  std::string s(sizeof(T), '\0');
  std::memcpy(s.data(), &v, sizeof(T));
  return s;
}

// Type, body length, then body: Chunk(3, "f\0"s) is 4 + 4 + 2 = 10 bytes.
std::string Chunk(int32_t type, const std::string& body) {
  return Le(type) + Le<int32_t>(body.size()) + body;
}

// A queue record whose names are 8-bit Windows-1252 text.
std::string Record(const std::string& name, const std::string& path, int64_t size, bool folder) {
  // Same order as EncodeQueueRecord: the length-prefixed name and path, then the fixed fields.
  std::string r;
  for (const auto* s : {&name, &path}) r += Le<uint32_t>(s->size()) + *s;
  r += Le<uint32_t>(0);                    // type name
  r += Le<int32_t>(folder ? 0x10 : 0x20);  // attributes
  r += Le<double>(45000.5);                // modified
  r += Le<int32_t>(3) + Le<int32_t>(4);    // icon indexes
  r += Le<int64_t>(size) + Le<double>(folder ? 0.0 : -1.0);
  r += std::string{folder ? '\1' : '\0', '\1', '\1', '\0'};
  return r;
}

// Chunk 1 holds a base chunk 2, then the record as chunk 4. The base chunk 2 carries the child
// count, a fixed 18, the states, three zero bytes, a zero word and the child nodes. Unlike
// SaveTreeStream, no chunk 3 name is written, and the loaders accept that.
std::string Node(const std::string& record, const std::vector<std::string>& children,
                 uint16_t states = 0x81) {
  std::string base =
      Le<uint32_t>(children.size()) + Le<uint32_t>(18) + Le<uint16_t>(states) + "\0\0\0"s + Le<uint32_t>(0);
  for (const auto& c : children) base += c;
  return Chunk(1, Chunk(2, base) + Chunk(4, record));
}

// The 12 bytes every tree stream starts with; bytes 6 and 7 carry the version, which later tests
// set to 1 or 3.
const std::string kMagic = "\x45\x20\x56\x00\x54\x00\x02\x00\x20\x00\x46\x20"s;

TQueueNode File(const std::string& name, int64_t size) {
  TQueueNode n;
  n.Item.Name = name;
  n.Item.SourcePath = "/home/user/" + name;
  n.Item.TypeName = "Document";
  n.Item.Attributes = kAttrArchive;
  n.Item.Modified = 46000.25;
  n.Item.Size = size;
  n.Item.Duration = -1.0;
  n.Item.InfoResolved = true;
  return n;
}

// Sets kNodeHasChildren even for an empty list, as for "empty" below.
TQueueNode Folder(const std::string& name, std::vector<TQueueNode> children) {
  TQueueNode n;
  n.Item.Name = name;
  n.Item.SourcePath = "/src/" + name;
  n.Item.Attributes = kAttrDirectory;
  n.Item.IsFolder = true;
  n.Children = std::move(children);
  n.States |= kNodeHasChildren;
  return n;
}

// blobField is field with the Integer type text swapped for Blob and both one-letter names changed
// from C to A. The second name is found by searching from index 3, past the first. The four bytes
// after the head precede the tree stream's magic.
TEST(ProjectFile, FileBeginsWithTheDocumentedBytes) {
  TProject p;
  p.Queue.Roots.push_back(File("a.txt", 5));
  std::string text, error;
  ASSERT_TRUE(ProjectToText(p, text, error)) << error;
  const std::string field =
      "\x06\x01"
      "C"
      "\x06\x07"
      "Integer"
      "\x02\x00"
      "\x06\x01"
      "C"
      "\x06\x00"
      "\x02\x0A"
      "\x08"
      "\x08"
      "\x06\x04"
      "Data"
      "\x06\x00"s;
  std::string blobField = field;
  blobField.replace(blobField.find("\x06\x07Integer"), 9,
                    "\x06\x04"
                    "Blob");
  blobField[2] = 'A';
  blobField[blobField.find("\x06\x01"
                           "C",
                           3) +
            2] = 'A';
  const std::string head =
      "TPF0"
      "\x03\xFB\x00"
      "\x01"s +
      field + blobField + "\x00"s + "\x01\x00"s +
      "\x01"
      "\x01\x02\x00\x08\x02\x01\x08\x14"s;
  ASSERT_GE(text.size(), head.size());
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Then the tree stream as UTF-8: its magic is plain ASCII, so it starts the payload.
  EXPECT_EQ(text.substr(head.size() + 4, kMagic.size()), kMagic);
}

// A folder with one file: the folder's states are saved as 0xC1 against the leaf's 0x81. Each node
// gains a chunk 3 holding its name and a NUL after the record, and the stream is the magic, root
// count 1, then the nested chunks.
TEST(ProjectFile, TreeStreamBytesFollowTheLayout) {
  TQueueTree tree;
  tree.Roots.push_back(Folder("d", {File("f", 7)}));
  tree.Roots[0].Children[0].Item.SourcePath = "p";
  tree.Roots[0].Item.SourcePath = "";
  std::string bytes;
  ASSERT_TRUE(SaveTreeStream(tree, bytes));
  const TQueueItem& f = tree.Roots[0].Children[0].Item;
  const std::string child = Chunk(
      1, Chunk(2, Le<uint32_t>(0) + Le<uint32_t>(18) + Le<uint16_t>(0x81) + "\0\0\0"s + Le<uint32_t>(0)) +
             Chunk(4, EncodeQueueRecord(f)) + Chunk(3, "f\0"s));
  const std::string parent = Chunk(1, Chunk(2, Le<uint32_t>(1) + Le<uint32_t>(18) + Le<uint16_t>(0xC1) +
                                                   "\0\0\0"s + Le<uint32_t>(0) + child) +
                                          Chunk(4, EncodeQueueRecord(tree.Roots[0].Item)) + Chunk(3, "d\0"s));
  EXPECT_EQ(bytes, kMagic + Le<uint32_t>(1) + parent);
  // The record: three length-prefixed texts, then the fixed fields.
  const std::string record = EncodeQueueRecord(f);
  EXPECT_EQ(record.substr(0, 22),
            "\x01\x00\x00\x00"
            "f"
            "\x01\x00\x00\x00"
            "p"
            "\x08\x00\x00\x00"
            "Document"s);
  // 4+1 name, 4+1 path and 4+8 type name make 22; then come 4 attributes, 8 modified, 4+4 icons, 8
  // size, 8 duration and 4 flag bytes, 62 in all.
  EXPECT_EQ(record.size(), 4u + 1 + 4 + 1 + 4 + 8 + 4 + 8 + 4 + 4 + 8 + 8 + 4);
}

// Eleven bytes are too short for the 12-byte magic, and a changed byte 2 or changed bytes 10 and
// 11 are the wrong format. Version 3 is unknown, and a root count of 1 with no node is damaged.
// Each failure keeps the tree's existing root.
TEST(ProjectFile, TreeStreamHeaderErrors) {
  struct TCase {
    std::string Bytes;
    const char* Error;
  } cases[] = {
      {kMagic.substr(0, 11), kTreeErrorNotEnoughData},
      {"\x45\x20\x57\x00"s + kMagic.substr(4), kTreeErrorWrongFormat},
      {kMagic.substr(0, 10) + "\x47\x20"s, kTreeErrorWrongFormat},
      {kMagic.substr(0, 6) + "\x03\x00"s + kMagic.substr(8), kTreeErrorUnknownVersion},
      {kMagic + Le<uint32_t>(1), kTreeErrorDamaged},
  };
  for (const auto& c : cases) {
    TQueueTree tree;
    tree.Roots.push_back(File("keep", 1));
    std::string error;
    EXPECT_FALSE(LoadTreeStream(c.Bytes, tree, error));
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(tree.Roots.size(), 1u);
  }
  // 16 bytes: the magic and a count of 0 is an empty queue; the blank
  // between version and end mark is not checked.
  TQueueTree tree;
  tree.Roots.push_back(File("old", 1));
  std::string error;
  std::string empty = kMagic + Le<uint32_t>(0);
  empty[8] = 'x';
  // Success replaces the whole tree, so the old root is gone.
  ASSERT_TRUE(LoadTreeStream(empty, tree, error)) << error;
  EXPECT_TRUE(tree.Roots.empty());
}

// Names in several scripts and sizes past 32 bits (5 000 000 000 and 2^32) must survive a file
// round trip, along with an empty folder, an expanded state and an audio duration. Three folders
// and four files make the 7 nodes counted below.
TEST(ProjectFile, NestedInternationalQueueRoundTripsThroughAFile) {
  TProject p;
  p.VolumeName = "Urlaub \u00DCberblick";
  p.Queue.Roots.push_back(Folder(
      "Fotos \u00E9t\u00E9",
      {File("caf\u00E9.jpg", 1234),
       Folder("\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B",
              {File("\u6587\u4EF6.iso", 5'000'000'000LL), File("\u00C3\u00A9 tricky.txt", 4294967296LL)}),
       Folder("empty", {})}));
  p.Queue.Roots.push_back(File("\u20AC.txt", 0));
  p.Queue.Roots[0].Children[1].States |= kNodeExpanded;
  p.Queue.Roots[0].Children[0].Item.IconsResolved = true;
  p.Queue.Roots[0].Children[0].Item.IsAudio = true;
  p.Queue.Roots[0].Children[0].Item.Duration = 183.5;

  test::TTempDir dir;
  std::string error;
  ASSERT_TRUE(SaveProject(dir.File("p.nvx"), p, error)) << error;
  TLoadedProject loaded;
  ASSERT_EQ(LoadProject(dir.File("p.nvx"), loaded, error), TProjectLoad::plLoaded) << error;
  EXPECT_TRUE(loaded.HasQueue);
  EXPECT_TRUE(loaded.HasVolumeName);
  EXPECT_EQ(loaded.Project.VolumeName, p.VolumeName);
  EXPECT_EQ(loaded.Project.Queue.CountNodes(), 7u);
  // Icons are looked up again on this machine; everything else is kept.
  p.Queue.Roots[0].Children[0].Item.IconsResolved = false;
  EXPECT_EQ(loaded.Project.Queue, p.Queue);

  // An empty volume name loads back empty.
  p.VolumeName.clear();
  ASSERT_TRUE(SaveProject(dir.File("p.nvx"), p, error));
  ASSERT_EQ(LoadProject(dir.File("p.nvx"), loaded, error), TProjectLoad::plLoaded);
  EXPECT_EQ(loaded.Project.VolumeName, "");
}

TEST(ProjectFile, Windows1252NamesLoadAsUtf8) {
  // Names in Windows-1252 bytes; the blob goes through the Windows-1252 to
  // UTF-8 conversion (type 0x14) that such bytes call for.
  const std::string tree = kMagic + Le<uint32_t>(2) +
                           Node(Record("R\xE9sum\xE9s", "C:\\Docs\\R\xE9sum\xE9s", 0, true),
                                {Node(Record("\xDC"
                                             "bersicht \x80.doc",
                                             "C:\\Docs\\R\xE9sum\xE9s\\\xDC"
                                             "bersicht \x80.doc",
                                             70000, false),
                                      {})},
                                0xC1) +
                           Node(Record("b.txt", "C:\\b.txt", 3, false), {});
  // The saved table must hold exactly this UTF-8 form after the 0x14 marker and its 4-byte length.
  const std::string utf8Tree = Cp1252ToUtf8(tree);
  TTable table = MakeProjectTable();
  TTableRecord r1, r2, r3;
  r1.Values = {TFieldValue::OfInteger(1), TFieldValue::OfText(tree)};
  r2.Values = {TFieldValue::OfInteger(2), TFieldValue::Null()};
  r3.Values = {TFieldValue::OfInteger(9), TFieldValue::OfText("ignored")};
  // Records out of id order: the tree sits under id 1, and id 2 with a null value still yields
  // HasVolumeName with an empty name. Id 9 feeds neither.
  table.Records = {r3, r1, r2};
  std::string text, error;
  ASSERT_TRUE(SaveTableToText(table, text, error));
  ASSERT_NE(text.find("\x14"s + Le<int32_t>(utf8Tree.size()) + utf8Tree), std::string::npos);

  TLoadedProject loaded;
  ASSERT_TRUE(ProjectFromText(text, loaded, error)) << error;
  const auto& roots = loaded.Project.Queue.Roots;
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].Item.Name, "R\u00E9sum\u00E9s");
  EXPECT_TRUE(roots[0].Item.IsFolder);
  ASSERT_EQ(roots[0].Children.size(), 1u);
  EXPECT_EQ(roots[0].Children[0].Item.Name, "\u00DCbersicht \u20AC.doc");
  EXPECT_EQ(roots[0].Children[0].Item.SourcePath, "C:\\Docs\\R\u00E9sum\u00E9s\\\u00DCbersicht \u20AC.doc");
  EXPECT_EQ(roots[0].Children[0].Item.Size, 70000);
  EXPECT_FALSE(roots[0].Children[0].Item.IconsResolved);
  EXPECT_TRUE(roots[0].Children[0].Item.InfoResolved);
  EXPECT_EQ(roots[1].Item.Name, "b.txt");
  EXPECT_TRUE(loaded.HasVolumeName);
  EXPECT_EQ(loaded.Project.VolumeName, "");
}

TEST(ProjectFile, VersionOneStreamsReadToTheEnd) {
  // Version 1 has no root count after the magic; nodes are read until the bytes run out.
  std::string v1 = kMagic;
  v1[6] = 1;
  v1 += Node(Record("a", "x", 1, false), {}) + Node(Record("b", "y", 2, false), {});
  TQueueTree tree;
  std::string error;
  ASSERT_TRUE(LoadTreeStream(v1, tree, error)) << error;
  ASSERT_EQ(tree.Roots.size(), 2u);
  EXPECT_EQ(tree.Roots[1].Item.Name, "b");
  // Unknown chunks inside a node are skipped.
  std::string withExtra = kMagic + Le<uint32_t>(1);
  const std::string base =
      Chunk(2, Le<uint32_t>(0) + Le<uint32_t>(18) + Le<uint16_t>(1) + "\0\0\0"s + Le<uint32_t>(0));
  // Chunk 77 between base and record is passed over by its length.
  withExtra += Chunk(1, base + Chunk(77, "????") + Chunk(4, Record("c", "z", 3, false)));
  ASSERT_TRUE(LoadTreeStream(withExtra, tree, error)) << error;
  EXPECT_EQ(tree.Roots.at(0).Item.Name, "c");
}

TEST(ProjectFile, DamagedProjectsFailWholeAndChangeNothing) {
  TProject p;
  p.Queue.Roots.push_back(Folder("dir", {File("one", 1), File("two", 2)}));
  p.VolumeName = "vol";
  std::string text, error;
  ASSERT_TRUE(ProjectToText(p, text, error));

  TLoadedProject sentinel;
  sentinel.Project.VolumeName = "untouched";
  sentinel.Project.Queue.Roots.push_back(File("current", 1));
  // Every truncation fails as a whole.
  for (size_t len = 0; len + 1 < text.size(); ++len) {
    TLoadedProject loaded = sentinel;
    EXPECT_FALSE(ProjectFromText(text.substr(0, len), loaded, error)) << len;
    EXPECT_EQ(loaded.Project.VolumeName, "untouched");
    EXPECT_EQ(loaded.Project.Queue.Roots.size(), 1u);
  }
  // A damaged tree inside a sound table is refused too; the file is named by the caller.
  const std::string bad = "\x14"s;
  // The 0x14 marker precedes the tree. Skipping the marker and its 4-byte length is + 5, then + 16
  // passes the 12-byte magic and the root count.
  size_t at = text.find(bad);
  ASSERT_NE(at, std::string::npos);
  std::string corrupt = text;
  corrupt[at + 5 + 16] = '\x09';  // the first node chunk's type
  TLoadedProject loaded = sentinel;
  EXPECT_FALSE(ProjectFromText(corrupt, loaded, error));
  EXPECT_EQ(error, kTreeErrorDamaged);
  EXPECT_EQ(loaded.Project.VolumeName, "untouched");

  test::TTempDir dir;
  // A nonexistent file gives plMissing. A hand-written table laid out unlike the project table
  // gives plFailed and still changes nothing.
  EXPECT_EQ(LoadProject(dir.File("missing.nvx"), loaded, error), TProjectLoad::plMissing);
  dir.Write("settings.nvx",
            "TPF0\x03\xFB\x00\x01\x06\x01"
            "C\x06\x04Memo\x02\x00\x06\x01"
            "C\x06\x00\x02\x0A\x08\x08"
            "\x06\x04"
            "Data\x06\x00\x00\x01\x00\x01\x00"s);
  EXPECT_EQ(LoadProject(dir.File("settings.nvx"), loaded, error), TProjectLoad::plFailed);
  EXPECT_EQ(loaded.Project.VolumeName, "untouched");
}

// A child count of 0xFFFFFFFF or a root count of 0x7FFFFFFF with no bytes behind must fail without
// reserving room. The loop wraps the leaf in kMaxTreeDepth + 1 folders, kMaxTreeDepth + 2 levels
// in all, which the load refuses as damaged.
TEST(ProjectFile, DeepAndHugeCountsAreRefusedWithoutExhaustingMemory) {
  // A child count far beyond what the bytes can hold.
  std::string lying = kMagic + Le<uint32_t>(1) +
                      Chunk(1, Chunk(2, Le<uint32_t>(0xFFFFFFFF) + Le<uint32_t>(18) + Le<uint16_t>(1) +
                                            "\0\0\0"s + Le<uint32_t>(0)));
  TQueueTree tree;
  std::string error;
  EXPECT_FALSE(LoadTreeStream(lying, tree, error));
  EXPECT_FALSE(LoadTreeStream(kMagic + Le<uint32_t>(0x7FFFFFFF), tree, error));
  // Nesting deeper than any path.
  std::string deep = Node(Record("leaf", "", 0, false), {});
  for (int i = 0; i <= kMaxTreeDepth; ++i) deep = Node(Record("d", "", 0, true), {deep});
  EXPECT_FALSE(LoadTreeStream(kMagic + Le<uint32_t>(1) + deep, tree, error));
  EXPECT_EQ(error, kTreeErrorDamaged);
  // And such a tree is never written: a save must always load again.
  TQueueTree tooDeep;
  // Each step appends to the previous node's own Children, so the held pointer stays valid. The
  // result is kMaxTreeDepth + 2 levels deep, which SaveTreeStream must refuse.
  TQueueNode* at = &tooDeep.Roots.emplace_back();
  for (int i = 0; i <= kMaxTreeDepth; ++i) at = &at->Children.emplace_back();
  std::string bytes;
  EXPECT_FALSE(SaveTreeStream(tooDeep, bytes));
}

}  // namespace
}  // namespace norvane
