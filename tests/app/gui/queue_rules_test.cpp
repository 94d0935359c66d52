// The queue's rules on real folders: name limits, files of 4 GiB and more,
// dot-names, duplicates, ";" in names, renaming, sorting, New Folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/compilation/compilation.h"
#include "app/gui/feed_burner.h"
#include "app/gui/temp_files.h"
#include "engine/data/data_burner.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder and a compilation whose log hook stores every message as one
// string. That lets tests compare message ids and placeholders without any window.
class QueueRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so concurrent runs and different
    // tests never share files. Removing it first clears anything a crashed earlier run left
    // behind.
    Dir = fs::temp_directory_path() / ("nvx-queue-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    TCompilationServices s;
    // Each message becomes its numeric id followed by " key=value" for each placeholder, in the
    // order Items() gives them. For example, id 1 with <#filename> set to x.mpeg becomes "1
    // <#filename>=x.mpeg".
    s.LogMessage = [this](int id, const TPlaceholderList& p) {
      std::string line = std::to_string(id);
      for (const auto& [k, v] : p.Items()) line += " " + k + "=" + v;
      Log.push_back(line);
    };
    // The services are filled before the compilation is built from them. The hook captures this,
    // so Log has to live as long as Queue; both are fixture members, so it does.
    Queue = TCompilation(s);
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Parent folders are created first, so nested names such as "src/sub/b.txt" work. The default
  // text "x" makes a one-byte file.
  std::string File(const std::string& name, const std::string& text = "x") {
    const fs::path p = Dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  // A sparse file of the given size: no disk space used.
  std::string SparseFile(const std::string& name, int64_t size) {
    const fs::path p = Dir / name;
    // ftruncate grows the empty file to the requested size without writing any data. On file
    // systems with sparse file support, this lets sizes above 4 GiB be tested at no real disk
    // cost.
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p.string();
  }
  // Children are returned in their stored order, so one comparison checks both which entries exist
  // and how they are sorted.
  std::vector<std::string> Names(const TCompilationNode* n) const {
    std::vector<std::string> out;
    for (const auto& c : n->Children) out.push_back(c->Item.Name);
    return out;
  }
  fs::path Dir;
  TCompilation Queue;
  std::vector<std::string> Log;
};

// The source name is 150 characters: a 145-character stem plus ".mpeg". The cut takes characters
// from the stem and keeps the extension, so 101 + 5 = 106. Two messages are logged: id 1 with the
// name as found, then id 2 with the name it became.
TEST_F(QueueRules, LongFileNameKeepsItsExtensionAt106Characters) {
  const std::string stem(150 - 5, 'n');
  const std::string path = File(stem + ".mpeg");
  ASSERT_NE(Queue.AddQueueItem(path, nullptr, -1), nullptr);
  const std::string name = Queue.Root()->Children.at(0)->Item.Name;
  EXPECT_EQ(name, std::string(101, 'n') + ".mpeg");
  EXPECT_EQ(name.size(), 106u);
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "1 <#filename>=" + stem + ".mpeg");
  EXPECT_EQ(Log[1], "2 <#filename>=" + name);
}

// A folder name keeps no extension and is cut straight to 106 characters. The folder case logs ids
// 3 and 4 where a file logs 1 and 2, and only those id prefixes are checked here.
TEST_F(QueueRules, LongFolderNameIsCutTo106) {
  const std::string name(120, 'f');
  fs::create_directories(Dir / name);
  Queue.AddQueueItem((Dir / name).string(), nullptr, -1);
  EXPECT_EQ(Queue.Root()->Children.at(0)->Item.Name, std::string(106, 'f'));
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0].substr(0, 2), "3 ");
  EXPECT_EQ(Log[1].substr(0, 2), "4 ");
}

// Files of any size are taken. The first one that needs several ISO 9660
// extents brings a note (and, without the UDF bridge, the tip to turn it
// on); later ones do not, until the queue is emptied or loaded anew.
TEST_F(QueueRules, LargeFilesAreTakenWithANoteOncePerCompilation) {
  // The lambda reads udf each time the compilation asks. Each step sets the flag before its add,
  // so the bridge state can change between files.
  bool udf = false;
  Queue.Services().UdfBridgeOn = [&udf] { return udf; };
  const int64_t single = 0xFFFFF800;  // the largest file of one extent
  struct {
    const char* step;
    int64_t size;  // 0: empty the queue instead
    bool udf;
    std::vector<std::string> log;  // ids logged
  } steps[] = {
      {"one extent", single, false, {}},
      {"two extents", single + 1, false, {"150", "151"}},
      {"4 GiB + 1", 4294967297, false, {}},
      {"emptied", 0, false, {}},
      {"again after emptying, bridge on", (5ll << 30), true, {"150"}},
      {"bridge off now, still noted", (6ll << 30), false, {}},
  };
  // Each sized step gets a new file name from n. Reusing a path would make the add a duplicate
  // rather than a new large file.
  int n = 0;
  // The trace works like this. single fits one extent, so nothing is logged. single+1 is the first
  // file needing two extents, so it logs 150 and, with the bridge off, 151. The 4 GiB + 1 file
  // logs nothing because the note was already given. Clear resets the note. The 5 GiB file logs
  // only 150 because the bridge is on. The 6 GiB file logs nothing even with the bridge off, since
  // the note stands for this compilation.
  for (const auto& c : steps) {
    SCOPED_TRACE(c.step);
    Log.clear();
    udf = c.udf;
    // A size of 0 marks the step that empties the queue instead of adding a file.
    if (c.size == 0) {
      Queue.Clear();
      continue;
    }
    const std::string path = SparseFile("big" + std::to_string(n++), c.size);
    const TCompilationNode* node = Queue.AddQueueItem(path, nullptr, -1);
    ASSERT_NE(node, nullptr);
    // The stored size must hold the full 64-bit value. 4294967297 does not fit in 32 bits.
    EXPECT_EQ(node->Item.Size, c.size);
    std::vector<std::string> ids;
    // Only the id before the first space is kept, so each step compares just which messages
    // appeared.
    for (const auto& line : Log) ids.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(ids, c.log);
    if (!c.log.empty()) {
      EXPECT_EQ(Log[0], "150 <#filename>=" + path);
    }
  }
  // A folder walk takes them too, and a loaded project counts as a new compilation.
  Log.clear();
  // Loading an empty tree starts a new compilation, so the note is due again. udf is still false
  // from the last step, which is why the walk below logs two messages, the first being 150 for the
  // inner file's own path.
  Queue.FromTree(TQueueTree{});
  fs::create_directories(Dir / "walk");
  SparseFile("walk/inner.bin", 4294967297);
  ASSERT_NE(Queue.AddQueueItem((Dir / "walk").string(), nullptr, -1), nullptr);
  ASSERT_EQ(Queue.Root()->Children.size(), 1u);
  ASSERT_EQ(Queue.Root()->Children[0]->Children.size(), 1u);
  EXPECT_EQ(Queue.Root()->Children[0]->Children[0]->Item.Size, 4294967297);
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "150 <#filename>=" + (Dir / "walk/inner.bin").string());
}

// .git and .hidden are skipped along with everything under them. That leaves two files (a.txt,
// b.txt) and two folders (src, sub) counted, and a.txt's size is 5 from "hello".
TEST_F(QueueRules, FolderWalkSkipsDotNamesAndAddingTwiceAddsNothing) {
  File("src/.git/config");
  File("src/.hidden");
  File("src/a.txt", "hello");
  File("src/sub/b.txt");
  const std::string folder = (Dir / "src").string();
  Queue.BeginQueueScan();
  Queue.AddQueueItem(folder, nullptr, -1);
  ASSERT_EQ(Queue.Root()->Children.size(), 1u);
  const TCompilationNode* src = Queue.Root()->Children[0].get();
  EXPECT_TRUE(src->Item.IsFolder);
  EXPECT_EQ(Names(src), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(src->Children[0]->Item.Size, 5);
  EXPECT_EQ(Queue.FilesAdded, 2);
  EXPECT_EQ(Queue.FoldersAdded, 2);

  Log.clear();
  // BeginQueueScan resets the counters. Adding the same folder again returns nullptr, adds nothing
  // and logs nothing. The node count stays at the four entries from the first scan.
  Queue.BeginQueueScan();
  EXPECT_EQ(Queue.AddQueueItem(folder, nullptr, -1), nullptr);
  EXPECT_EQ(Queue.CountQueueNodes(), 4);
  EXPECT_EQ(Queue.FilesAdded + Queue.FoldersAdded, 0);
  EXPECT_TRUE(Log.empty());
}

// The link "again" points back at its own parent. It is added as an entry, but the walk does not
// descend into it, so the test ends instead of recursing.
TEST_F(QueueRules, LinkBackToAnAncestorDoesNotRecurseForEver) {
  File("loop/a.txt");
  fs::create_directory_symlink(Dir / "loop", Dir / "loop" / "again");
  Queue.AddQueueItem((Dir / "loop").string(), nullptr, -1);
  const TCompilationNode* loop = Queue.Root()->Children.at(0).get();
  EXPECT_EQ(Names(loop), (std::vector<std::string>{"a.txt", "again"}));
  EXPECT_TRUE(loop->Children[1]->Children.empty());
}

// The queue name replaces ';' with '_' while SourcePath keeps the real file name. Renaming back to
// the ';' form is accepted, so the replacement applies only when a file is added, not on rename.
TEST_F(QueueRules, SemicolonBecomesUnderscoreAndRenameBackIsAccepted) {
  Queue.AddQueueItem(File("a;b.txt"), nullptr, -1);
  TCompilationNode* node = Queue.Root()->Children.at(0).get();
  EXPECT_EQ(node->Item.Name, "a_b.txt");
  EXPECT_EQ(node->Item.SourcePath, (Dir / "a;b.txt").string());
  std::string shown;
  EXPECT_EQ(Queue.RenameNode(node, "a;b.txt", shown), TNameCheck::ncAccepted);
  EXPECT_EQ(node->Item.Name, "a;b.txt");
}

// The node being renamed is "Readme". "README" is refused as existing because only its case
// differs. "OTHER" clashes with "other" with case ignored. '<' and '|' are refused as invalid.
// Blank text is ignored and leaves shown empty. "what?:" is accepted, so '?' and ':' are allowed.
// In every other case, shown echoes the typed text.
TEST_F(QueueRules, RenameRules) {
  Queue.AddQueueItem(File("Readme"), nullptr, -1);
  Queue.AddQueueItem(File("other"), nullptr, -1);
  TCompilationNode* node = Queue.Root()->Children.at(0).get();
  struct {
    std::string Text;
    TNameCheck Expected;
    std::string Shown;
  } cases[] = {
      {"README", TNameCheck::ncExists, "README"},  // a change of case only is refused
      {"OTHER", TNameCheck::ncExists, "OTHER"},     {"a<b", TNameCheck::ncInvalid, "a<b"},
      {"a|b", TNameCheck::ncInvalid, "a|b"},        {"   ", TNameCheck::ncIgnored, ""},
      {"what?:", TNameCheck::ncAccepted, "what?:"},
  };
  for (const auto& c : cases) {
    std::string shown;
    EXPECT_EQ(Queue.RenameNode(node, c.Text, shown), c.Expected) << c.Text;
    EXPECT_EQ(shown, c.Shown) << c.Text;
  }
  // While a project is loading, a rename is ignored however good the name is.
  Queue.IsLoadingProject = true;
  std::string shown;
  EXPECT_EQ(Queue.RenameNode(node, "fresh", shown), TNameCheck::ncIgnored);
}

// Ascending order puts folders first, then compares names with case ignored. "A" comes before
// "alpha" as its shorter prefix, then "b". Descending reverses the whole order, so the folder ends
// up last.
TEST_F(QueueRules, FoldersSortBeforeFilesThenNamesIgnoringCase) {
  Queue.AddQueueItem(File("b"), nullptr, -1);
  Queue.AddQueueItem(File("alpha"), nullptr, -1);
  Queue.AddQueueItem(File("A"), nullptr, -1);
  fs::create_directories(Dir / "Zeta");
  Queue.AddQueueItem((Dir / "Zeta").string(), nullptr, -1);
  Queue.SortTree(true);
  EXPECT_EQ(Names(Queue.Root()), (std::vector<std::string>{"Zeta", "A", "alpha", "b"}));
  Queue.SortTree(false);
  EXPECT_EQ(Names(Queue.Root()), (std::vector<std::string>{"b", "alpha", "A", "Zeta"}));
}

// The parent of a new folder depends on the focus. A focused file puts it beside the file (in
// box), a focused folder puts it inside that folder, and nullptr puts it in the root. A folder
// made here has only kAttrDirectory and an empty SourcePath. created is an optional out parameter.
TEST_F(QueueRules, NewFolderGoesBesideAFocusedFileAndInsideAFocusedFolder) {
  fs::create_directories(Dir / "box");
  Queue.AddQueueItem((Dir / "box").string(), nullptr, -1);
  TCompilationNode* box = Queue.Root()->Children[0].get();
  TCompilationNode* file = Queue.AddQueueItem(File("f.txt"), box, -1);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Parent, box);
  std::string shown;
  TCompilationNode* created = nullptr;
  EXPECT_EQ(Queue.CreateQueueFolder(file, "New;One", shown, &created), TNameCheck::ncAccepted);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Parent, box);
  EXPECT_EQ(created->Item.Name, "New_One");
  EXPECT_EQ(created->Item.Attributes, kAttrDirectory);
  EXPECT_TRUE(created->Item.SourcePath.empty());
  // The duplicate check ignores case: "new_one" clashes with the "New_One" just made in box.
  EXPECT_EQ(Queue.CreateQueueFolder(file, "new_one", shown), TNameCheck::ncExists);
  EXPECT_EQ(Queue.CreateQueueFolder(box, "inner", shown, &created), TNameCheck::ncAccepted);
  EXPECT_EQ(created->Parent, box);
  EXPECT_EQ(Queue.CreateQueueFolder(nullptr, "top", shown, &created), TNameCheck::ncAccepted);
  EXPECT_EQ(created->Parent, Queue.Root());
  EXPECT_EQ(Queue.CreateQueueFolder(nullptr, "a*b", shown), TNameCheck::ncInvalid);
}

// A path that does not exist still yields a node: an empty folder whose info cannot be resolved.
// "sub/X.TXT" is then refused because "x.txt" already sits in the root and names are compared with
// case ignored.
TEST_F(QueueRules, MissingPathBecomesAnEmptyFolderAndDuplicatesAreSkipped) {
  const std::string missing = (Dir / "gone").string();
  TCompilationNode* node = Queue.AddQueueItem(missing, nullptr, -1);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->Item.IsFolder);
  EXPECT_TRUE(node->Children.empty());
  EXPECT_FALSE(Queue.ResolveItemInfo(node));  // the view deletes it when shown
  Queue.AddQueueItem(File("x.txt"), nullptr, -1);
  EXPECT_EQ(Queue.AddQueueItem(File("sub/X.TXT"), nullptr, -1), nullptr);
}

// Only top-level children are matched. An inner file's path is not found, while the top file's
// path is. "D" matches the folder "d" by name with case ignored. After both removals the root is
// empty.
TEST_F(QueueRules, RemoveQueueChildMatchesPathOrNameAtTheTopLevelOnly) {
  File("d/inner.txt");
  Queue.AddQueueItem((Dir / "d").string(), nullptr, -1);
  const std::string top = File("top.txt");
  Queue.AddQueueItem(top, nullptr, -1);
  EXPECT_FALSE(Queue.RemoveQueueChild((Dir / "d" / "inner.txt").string()));
  EXPECT_TRUE(Queue.RemoveQueueChild(top));
  EXPECT_TRUE(Queue.RemoveQueueChild("D"));
  EXPECT_TRUE(Queue.Root()->Children.empty());
}

// Moving a node into itself is refused. Index 0 inserts at the front, which gives "2", "f", "1".
TEST_F(QueueRules, MovesKeepTheTreeConsistent) {
  fs::create_directories(Dir / "f");
  Queue.AddQueueItem((Dir / "f").string(), nullptr, -1);
  Queue.AddQueueItem(File("1"), nullptr, -1);
  Queue.AddQueueItem(File("2"), nullptr, -1);
  TCompilationNode* folder = Queue.Root()->Children[0].get();
  TCompilationNode* two = Queue.Root()->Children[2].get();
  EXPECT_TRUE(Queue.MoveNode(two, folder, -1));
  EXPECT_EQ(two->Parent, folder);
  EXPECT_FALSE(Queue.MoveNode(folder, folder, -1));  // not into itself
  EXPECT_TRUE(Queue.MoveNode(two, Queue.Root(), 0));
  EXPECT_EQ(Names(Queue.Root()), (std::vector<std::string>{"2", "f", "1"}));
}

// Units are checked one by one. suKB shows 1025 bytes as "2 KB", so a partial kilobyte counts as a
// whole one. suAuto shows 0 as "0 KB" and stays in KB below 1 MB. With 2 as the second argument,
// MB and GB show two decimals.
TEST(QueueTexts, SizesDurationsAttributesAndActions) {
  struct {
    int Unit;
    int64_t Bytes;
    const char* Text;
  } sizes[] = {
      {suBytes, 1234567, "1,234,567 bytes"},
      {suKB, 1025, "2 KB"},
      {suMB, 1048576, "1.00 MB"},
      {suAuto, 1000, "1 KB"},
      {suAuto, 1048577, "1.00 MB"},
      {suAuto, 3LL << 30, "3.00 GB"},
      {suAuto, 0, "0 KB"},
  };
  for (const auto& c : sizes) EXPECT_EQ(FormatSize(c.Unit, 2, c.Bytes), c.Text) << c.Bytes;
  // Trace for 125.5 s: 2 minutes and 5 seconds, 500 ms left over, and a total of 126 seconds, so
  // the half second is rounded up.
  const TSplitDuration d = SplitDuration(125.5);
  EXPECT_EQ(d.Minutes, "2");
  EXPECT_EQ(d.Seconds, "5");
  EXPECT_EQ(d.MSeconds, "500");
  EXPECT_EQ(d.TotalSeconds, "126");
  // The letters come out in the function's own order, not the order the flags were or'ed together.
  EXPECT_EQ(AttributesText(kAttrReadOnly | kAttrDirectory | kAttrArchive), "RAD");
  EXPECT_EQ(FormatDateTime(45356.5, '/'), "05/03/2024 12:00:00");

  // An empty queue leaves only New Folder; Burn Audio follows the audio files.
  TQueueActionState onlyNewFolder;
  // The cases show the roles of the four flags. With the first flag false, only New Folder is set,
  // whatever the others say. The second flag drives Rename and Properties, the third drives
  // DeleteSelected, and the fourth drives BurnAudio.
  onlyNewFolder.NewFolder = true;
  EXPECT_EQ(ComputeQueueActions(false, true, true, true), onlyNewFolder);
  const TQueueActionState focused = ComputeQueueActions(true, true, false, false);
  EXPECT_TRUE(focused.Rename && focused.Properties && !focused.BurnAudio);
  const TQueueActionState unfocused = ComputeQueueActions(true, false, false, true);
  EXPECT_TRUE(!unfocused.Rename && !unfocused.Properties && !unfocused.DeleteSelected && unfocused.BurnAudio);
  EXPECT_TRUE(ComputeQueueActions(true, false, true, false).DeleteSelected);
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// Temporary WAVE files are deleted only from the program's own subfolder of
// the configured folder, which may be the user's music folder.
TEST(TempFiles, OnlyOurOwnWaveFilesAreDeleted) {
  // The WAVE file in the configured folder itself is left alone. Inside the program's subfolder,
  // .wav files are matched with case ignored, so TRACK2.WAV counts. keep.txt stays, and the count
  // returned is 2.
  const fs::path dir = fs::temp_directory_path() / ("nvx-wav-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path own = TempWavWorkFolder(dir.string());
  fs::create_directories(own);
  std::ofstream(dir / "song.wav") << "user";
  std::ofstream(own / "track1.wav") << "ours";
  std::ofstream(own / "TRACK2.WAV") << "ours";
  std::ofstream(own / "keep.txt") << "ours";
  EXPECT_EQ(DeleteTempWavs(dir.string()), 2);
  EXPECT_TRUE(fs::exists(dir / "song.wav"));
  EXPECT_TRUE(fs::exists(own / "keep.txt"));
  EXPECT_FALSE(fs::exists(own / "track1.wav"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

TEST(FeedQueue, FoldersAndFilesReachTheBurnerInTreeOrder) {
  const fs::path dir = fs::temp_directory_path() / ("nvx-feed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Docs" / "Sub");
  std::ofstream(dir / "Docs" / "a.txt") << "a";
  std::ofstream(dir / "Docs" / "Sub" / "b.txt") << "bb";
  std::ofstream(dir / "top.txt") << "t";
  // Docs gets mode 0750 so the test can later check that the mode travels with the folder to the
  // burner.
  fs::permissions(dir / "Docs", fs::perms(0750));
  const std::string longName = std::string(150, 'w') + ".txt";
  std::ofstream(dir / "Docs" / longName) << "w";
  std::ofstream(dir / "Docs" / "semi;colon.txt") << "s";
  TCompilation queue;
  queue.AddQueueItem((dir / "Docs").string(), nullptr, -1);
  queue.AddQueueItem((dir / "top.txt").string(), nullptr, -1);
  std::string shown;
  ASSERT_EQ(queue.CreateQueueFolder(nullptr, "Empty", shown), TNameCheck::ncAccepted);
  std::string renamed;
  ASSERT_EQ(queue.RenameNode(queue.Root()->Children[1].get(), "Top Renamed.txt", renamed),
            TNameCheck::ncAccepted);

  // ClearAll empties the burner before feeding, so every entry counted below comes from this
  // queue.
  data::VAZERidovaDav burner;
  burner.ClearAll();
  int pumps = 0;
  // The files are a.txt, b.txt, the long name, semi;colon.txt and the renamed top file. The
  // folders are Docs, Sub and the queue-made Empty. The callback must have run 3 times.
  const TFeedCounts counts = FeedQueueToBurner(queue, burner, [&pumps] { ++pumps; });
  EXPECT_EQ(counts.Files, 5);
  EXPECT_EQ(counts.Folders, 3);
  EXPECT_EQ(pumps, 3);
  // The component counts folders among its entries.
  std::vector<std::u16string> names;
  std::vector<std::string> sources;
  for (int64_t i = 0; i < burner.FileCount(); ++i) {
    names.push_back(burner.FileDiscName(i));
    sources.push_back(burner.FileSourcePath(i));
  }
  // Sorting makes the comparison independent of the order in which the feed handed the entries
  // over.
  std::sort(names.begin(), names.end());
  // The disc names are the queue's, not the sources'.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Docs", u"Empty", u"Sub", u"Top Renamed.txt", u"a.txt", u"b.txt",
                                                 u"semi_colon.txt",
                                                 std::u16string(102, u'w') + u".txt"}));
  EXPECT_NE(std::find(sources.begin(), sources.end(), (dir / "Docs" / "Sub" / "b.txt").string()),
            sources.end());
  // A folder from disk brings its mode (for Rock Ridge); one made in the
  // queue has none, and the image writer gives it the defaults.
  auto entry = [&](std::u16string_view name) -> const data::TFileEntry* {
    for (const data::TFileEntry* e : burner.Tree().Files)
      if (e->LongName == name) return e;
    return nullptr;
  };
  ASSERT_NE(entry(u"Docs"), nullptr);
  EXPECT_EQ(entry(u"Docs")->Mode & 07777, 0750u);
  ASSERT_NE(entry(u"Empty"), nullptr);
  EXPECT_EQ(entry(u"Empty")->Mode, 0u);
  // The POSIX view keeps a source's own name whole; a renamed item keeps its new name.
  ASSERT_NE(entry(std::u16string(102, u'w') + u".txt"), nullptr);
  // On the disc, the 150-character stem is cut to 102 so the name totals 106, while the POSIX name
  // keeps the source's full name. The ';' file's POSIX name keeps its ';'. The renamed file's
  // POSIX name is empty.
  EXPECT_EQ(entry(std::u16string(102, u'w') + u".txt")->PosixName, longName);
  ASSERT_NE(entry(u"semi_colon.txt"), nullptr);
  EXPECT_EQ(entry(u"semi_colon.txt")->PosixName, "semi;colon.txt");
  ASSERT_NE(entry(u"Top Renamed.txt"), nullptr);
  EXPECT_EQ(entry(u"Top Renamed.txt")->PosixName, "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvane
