// The file tree: insertion, replacement, lookup, limits and the orders
// that layout relies on.
#include "engine/data/file_tree.h"

#include <gtest/gtest.h>

#include "engine/data/data_burner.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::data {
namespace {

using test::TTempDir;

// Each test gets a tree cleared in SetUp and its own temporary directory for source files.
class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { tree.ClearAll(); }
  TFileTree tree;
  TTempDir dir;
};

TEST_F(FileTreeTest, ClearAllLeavesOnlyTheRoot) {
  test::WriteFile(dir / "a.txt", "abc");
  ASSERT_TRUE(tree.InsertFile(u"\\", dir / "a.txt", "A.TXT", u"a.txt").Accepted());
  ASSERT_NE(tree.CreateDir(u"\\", u"Sub"), nullptr);
  tree.ClearAll();
  EXPECT_EQ(tree.FileCount(), 0u);
  EXPECT_EQ(tree.DirCount(), 1u);
  EXPECT_EQ(tree.Root->ShortName, "ROOT_DIR");
  EXPECT_EQ(tree.Root->FirstChild, nullptr);
  EXPECT_EQ(tree.FindDir(u"\\Sub"), nullptr);
}

// The two names differ only in case and share a short name, so the second insert finds the first
// entry. With ReplaceFile off it returns ioExisting and keeps 5 bytes from "one". With it on it
// returns ioReplaced, takes 15 bytes from "two" and clears Prepared.
TEST_F(FileTreeTest, SecondNameEqualButForCaseIsIgnoredOrReplaces) {
  test::WriteFile(dir / "one", "first");
  test::WriteFile(dir / "two", "the second file");
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "ReplaceFile on" : "ReplaceFile off");
    tree.ClearAll();
    tree.ReplaceFile = replace;
    const TInsertResult first = tree.InsertFile(u"\\", dir / "one", "README.TXT", u"Readme.txt");
    ASSERT_EQ(first.Outcome, TInsertOutcome::ioAdded);
    // Prepared is set by hand so the test can see a replace clear it.
    tree.Prepared = true;  // as after a layout
    const TInsertResult second = tree.InsertFile(u"\\", dir / "two", "README.TXT", u"README.TXT");
    EXPECT_EQ(second.Entry, first.Entry);
    EXPECT_EQ(tree.FileCount(), 1u);
    // The name given first stays the entry's UDF name (InitialName, or
    // LongName while no replace changed it).
    EXPECT_EQ(first.Entry->InitialName.empty() ? first.Entry->LongName : first.Entry->InitialName,
              u"Readme.txt");
    EXPECT_EQ(first.Entry->LongName, replace ? u"README.TXT" : u"Readme.txt");
    EXPECT_EQ(first.Entry->TableIndex, 0u);
    if (replace) {
      EXPECT_EQ(second.Outcome, TInsertOutcome::ioReplaced);
      EXPECT_FALSE(tree.Prepared) << "a replaced file needs a new layout";
      EXPECT_EQ(first.Entry->Size, 15u);
      EXPECT_EQ(first.Entry->SourcePath, dir / "two");
    } else {
      EXPECT_EQ(second.Outcome, TInsertOutcome::ioExisting);
      EXPECT_EQ(first.Entry->Size, 5u);
      EXPECT_EQ(first.Entry->SourcePath, dir / "one");
    }
  }
}

// A file short name without a dot gains one: "LICENSE" becomes "LICENSE." with length 8. A
// directory short name is kept as given.
TEST_F(FileTreeTest, ShortNamesOfFilesWithoutExtensionGainADot) {
  test::WriteFile(dir / "LICENSE", "x");
  const TInsertResult f = tree.InsertFile(u"\\", dir / "LICENSE", "LICENSE", u"LICENSE");
  ASSERT_TRUE(f.Accepted());
  EXPECT_EQ(f.Entry->ShortName, "LICENSE.");
  EXPECT_EQ(f.Entry->ShortNameLength, 8);
  TDirEntry* d = tree.CreateDir(u"\\", u"LICENSE2");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ShortName, "LICENSE2");
  // Entry is the directory's record in its parent's child list, and it carries the same short
  // name.
  EXPECT_EQ(d->Entry->ShortName, "LICENSE2");
}

// "My Documents" is upper-cased and cut to 11 characters, space included. A second create that
// differs only in case returns the same directory and adds nothing.
TEST_F(FileTreeTest, CreateDirTakesElevenCharactersAndFindsExisting) {
  TDirEntry* d = tree.CreateDir(u"\\", u"My Documents");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ShortName, "MY DOCUMENT");
  EXPECT_EQ(d->ShortNameLength, 11);
  EXPECT_EQ(tree.CreateDir(u"\\", u"my documents"), d);
  EXPECT_EQ(tree.DirCount(), 2u);
  // A caller's generated short name is used as given.
  TDirEntry* e = tree.CreateDir(u"\\", u"Other Stuff", "OTHERS~1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ShortName, "OTHERS~1");
}

// FindDir ignores case and any leading, trailing or doubled backslashes, and it maps an empty path
// or "\" to the root. DirPath always begins and ends with a backslash.
TEST_F(FileTreeTest, DestinationPathsResolveWithAnyBackslashes) {
  TDirEntry* docs = tree.CreateDir(u"\\", u"Docs");
  ASSERT_NE(docs, nullptr);
  for (const std::u16string path : {u"Docs", u"\\Docs", u"Docs\\", u"\\Docs\\", u"\\\\Docs", u"\\DOCS"})
    EXPECT_EQ(tree.FindDir(path), docs) << std::string(path.begin(), path.end());
  EXPECT_EQ(tree.FindDir(u""), tree.Root);
  EXPECT_EQ(tree.FindDir(u"\\"), tree.Root);
  EXPECT_EQ(tree.FindDir(u"\\Nope"), nullptr);
  test::WriteFile(dir / "f", "1");
  ASSERT_TRUE(tree.InsertFile(u"\\Docs", dir / "f", "F.", u"f").Accepted());
  EXPECT_EQ(tree.FindDir(u"\\Docs\\f"), nullptr) << "a file is not a directory";
  // A missing destination directory and a missing source file both give ioNotFound.
  EXPECT_EQ(tree.InsertFile(u"\\Missing", dir / "f", "F.", u"f").Outcome, TInsertOutcome::ioNotFound);
  EXPECT_EQ(tree.InsertFile(u"\\", dir / "absent", "A.", u"a").Outcome, TInsertOutcome::ioNotFound);
  TDirEntry* inner = tree.CreateDir(u"\\Docs", u"Inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(tree.DirPath(inner), u"\\Docs\\Inner\\");
  EXPECT_EQ(tree.DirPath(tree.Root), u"\\");
}

// A long name of 217 UTF-16 units is accepted and 218 is refused, for files and directories alike.
TEST_F(FileTreeTest, LongNameLimitIs217Units) {
  test::WriteFile(dir / "f", "1");
  const std::u16string ok(217, u'a'), tooLong(218, u'b');
  EXPECT_EQ(tree.InsertFile(u"\\", dir / "f", "A.", ok).Outcome, TInsertOutcome::ioAdded);
  EXPECT_EQ(tree.InsertFile(u"\\", dir / "f", "B.", tooLong).Outcome, TInsertOutcome::ioRejected);
  EXPECT_EQ(tree.CreateDir(u"\\", tooLong), nullptr);
  EXPECT_EQ(tree.FileCount(), 1u);
  EXPECT_EQ(tree.DirCount(), 1u) << "a refused directory leaves nothing in the tables";
}

// Even with ReplaceFile on, a file never takes a directory's name and a directory never takes a
// file's name, with names compared ignoring case.
TEST_F(FileTreeTest, FileAndDirectoryNeverReplaceEachOther) {
  test::WriteFile(dir / "f", "1");
  tree.ReplaceFile = true;
  TDirEntry* d = tree.CreateDir(u"\\", u"Name");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(tree.InsertFile(u"\\", dir / "f", "NAME.", u"name").Accepted());
  // The refused insert leaves the directory entry still linked to its directory.
  EXPECT_EQ(d->Entry->Dir, d);
  ASSERT_TRUE(tree.InsertFile(u"\\", dir / "f", "OTHER.", u"Other").Accepted());
  EXPECT_EQ(tree.CreateDir(u"\\", u"other"), nullptr);
  EXPECT_EQ(tree.DirCount(), 2u);
}

// Indexes past the end or below zero give empty strings instead of failing.
TEST_F(FileTreeTest, IndexAccessorsAreBoundsChecked) {
  test::WriteFile(dir / "f", "1");
  ASSERT_TRUE(tree.InsertFile(u"\\", dir / "f", "F.", u"f").Accepted());
  EXPECT_EQ(tree.FileDiscName(0), u"f");
  EXPECT_EQ(tree.FileSourcePath(0), dir / "f");
  EXPECT_EQ(tree.FileDiscName(1), u"");
  EXPECT_EQ(tree.FileSourcePath(-1), "");
}

// OnAddFile runs once per insert and once per CreateDir, which makes 3 calls. Setting skip turns
// the insert into ioRejected, and a changed fd.Size becomes the entry's Size.
TEST_F(FileTreeTest, AddFileHandlerMayChangeOrSkipEntries) {
  test::WriteFile(dir / "f", "12345");
  int calls = 0;
  tree.OnAddFile = [&](void*, const char* path, TFindData& fd, bool& skip) {
    ++calls;
    if (path != nullptr && fd.Name == u"skip") skip = true;
    if (fd.Name == u"big") fd.Size = 1234567;
  };
  EXPECT_EQ(tree.InsertFile(u"\\", dir / "f", "SKIP.", u"skip").Outcome, TInsertOutcome::ioRejected);
  const TInsertResult big = tree.InsertFile(u"\\", dir / "f", "BIG.", u"big");
  ASSERT_TRUE(big.Accepted());
  EXPECT_EQ(big.Entry->Size, 1234567u);
  EXPECT_NE(tree.CreateDir(u"\\", u"d"), nullptr);
  EXPECT_EQ(calls, 3);
}

// SortTree orders PathDirs by parent and then by name ignoring case: root, A, b, y (under A), z
// (under b). Path numbers start at 1 for the root, so A is 2, and y sits at depth 2.
TEST_F(FileTreeTest, PathTableOrderIsByParentThenNameWhileRecordAreasKeepCreationOrder) {
  TDirEntry* b = tree.CreateDir(u"\\", u"b");
  TDirEntry* a = tree.CreateDir(u"\\", u"A");
  TDirEntry* bz = tree.CreateDir(u"\\b", u"z");
  TDirEntry* ay = tree.CreateDir(u"\\A", u"y");
  tree.SortTree();
  ASSERT_EQ(tree.PathDirs.size(), 5u);
  EXPECT_EQ(tree.PathDirs[1], a);
  EXPECT_EQ(tree.PathDirs[2], b);
  EXPECT_EQ(tree.PathDirs[3], ay);
  EXPECT_EQ(tree.PathDirs[4], bz);
  EXPECT_EQ(a->PathNumber, 2);
  EXPECT_EQ(ay->Depth, 2);
  EXPECT_EQ(tree.Dirs[1], b) << "Dirs keeps creation order";
  // Children follow short-name order, ignoring case.
  EXPECT_EQ(tree.Root->FirstChild, a->Entry);
  EXPECT_EQ(tree.Root->FirstChild->Next, b->Entry);
}

// One directory is created per pass below the root, for kMaxDirs − 1 creates. Once full, a refused
// create leaves DirCount unchanged.
TEST_F(FileTreeTest, TablesRefuseEntriesBeyondTheirLimits) {
  // Directories: 65000 including the root.
  for (uint32_t i = 1; i < kMaxDirs; ++i) {
    const std::string n = "d" + std::to_string(i);
    ASSERT_NE(tree.CreateDir(u"\\", std::u16string(n.begin(), n.end())), nullptr) << i;
  }
  EXPECT_EQ(tree.DirCount(), kMaxDirs);
  EXPECT_EQ(tree.CreateDir(u"\\", u"one too many"), nullptr);
  EXPECT_EQ(tree.DirCount(), kMaxDirs);

  // Entries: 200000, directories' entries included.
  test::WriteFile(dir / "f", "1");
  TDirEntry* last = tree.Dirs.back();
  const std::u16string dest = tree.DirPath(last);
  // room is whatever FileCount leaves free under kMaxFiles. The files go into the last-created
  // directory with an empty short name.
  const uint32_t room = kMaxFiles - tree.FileCount();
  for (uint32_t i = 0; i < room; ++i) {
    const std::string n = "f" + std::to_string(i);
    ASSERT_EQ(tree.InsertFile(dest, dir / "f", "", std::u16string(n.begin(), n.end())).Outcome,
              TInsertOutcome::ioAdded)
        << i;
  }
  EXPECT_EQ(tree.FileCount(), kMaxFiles);
  // The first insert past the limit reports ioTableFull and adds nothing.
  EXPECT_EQ(tree.InsertFile(dest, dir / "f", "", u"extra").Outcome, TInsertOutcome::ioTableFull);
  EXPECT_EQ(tree.FileCount(), kMaxFiles);
}

}  // namespace
}  // namespace norvane::data
