// Command words and list files, the list file deletion policy and
// playlists, with the window's steps recorded.
#include "app/compilation/command_handoff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class CommandHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("nvx-cmd-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    TCommandActions a;
    a.AddPaths = [this](const std::vector<std::string>& paths, bool) {
      std::string s = "add";
      for (const auto& p : paths) s += " " + fs::path(p).filename().string();
      Steps.push_back(s);
    };
    a.LoadProject = [this](const std::string& p) {
      Steps.push_back("load " + fs::path(p).filename().string());
    };
    a.RemoveTopLevel = [this](const std::string& p) {
      Steps.push_back("remove " + p);
      return Queued.erase(p) > 0;
    };
    a.RefreshQueueState = [this] { Steps.push_back("refresh"); };
    a.Burn = [this] { Steps.push_back("burn"); };
    a.BurnIso = [this](const std::string& p) {
      Steps.push_back("burn-iso " + fs::path(p).filename().string());
    };
    a.RestoreAndFront = [this] { Steps.push_back("front"); };
    a.DeleteAll = [this] { Steps.push_back("delete-all"); };
    a.EraseDisc = [this] { Steps.push_back("erase"); };
    a.DiscInfo = [this] { Steps.push_back("disc-info"); };
    a.ShowDropWindow = [this] { Steps.push_back("drop-window"); };
    a.Refused = [this](const std::string& text) { Steps.push_back("refused " + text); };
    a.PathNotFound = [this](const std::string& p) { Steps.push_back("not-found " + p); };
    a.NotAListFile = [this](const std::string& p) { Steps.push_back("not-a-list " + p); };
    TListFilePolicy policy;
    policy.DeletableFolders = {(Dir / "tmp").string()};
    Handler = std::make_unique<TCommandHandler>(a, policy);
    fs::create_directories(Dir / "tmp");
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }
  fs::path Dir;
  std::unique_ptr<TCommandHandler> Handler;
  std::vector<std::string> Steps;
  std::set<std::string> Queued;  // top-level items RemoveTopLevel finds
};

TEST_F(CommandHandoff, CommandWordsFromATable) {
  const std::string a = Write(Dir / "a.txt", "a");
  const std::string b = Write(Dir / "b.txt", "b");
  const std::string c = Write(Dir / "c.txt", "c");
  struct {
    const char* Word;
    std::vector<std::string> Expected;
    bool Result;
  } cases[] = {
      {"A", {"add b.txt c.txt a.txt", "refresh"}, true},
      {"ab", {"add b.txt c.txt a.txt", "refresh", "burn"}, false},
      {"B", {"add b.txt c.txt a.txt", "refresh", "burn"}, false},
      {"R", {"remove " + a, "remove " + b, "remove " + c, "refresh", "front"}, true},
      {"RB", {"remove " + a, "remove " + b, "remove " + c, "refresh", "burn"}, false},
      {"C", {"add b.txt c.txt a.txt", "refresh", "front", "delete-all"}, true},
      {"E", {"add b.txt c.txt a.txt", "refresh", "front", "erase"}, true},
      {"I", {"add b.txt c.txt a.txt", "refresh", "front", "disc-info"}, true},
      {"FLY", {"add b.txt c.txt a.txt", "refresh", "drop-window"}, true},
      {"DUDA", {"add b.txt c.txt a.txt", "refresh"}, true},
      {"BISO", {"refresh"}, true},  // three lines: no ISO burn
  };
  for (const auto& k : cases) {
    Steps.clear();
    const std::string list = Write(Dir / "tmp" / "list.txt", a + "\n" + b + "\r\n" + c + "\n");
    EXPECT_EQ(Handler->HandleCommandLine(std::string(k.Word) + " " + list), k.Result) << k.Word;
    EXPECT_EQ(Steps, k.Expected) << k.Word;
    EXPECT_FALSE(fs::exists(list)) << k.Word;
  }
}

TEST_F(CommandHandoff, BisoNeedsExactlyOneExistingIsoFile) {
  const std::string iso = Write(Dir / "disc.ISO", "iso");
  const std::string other = Write(Dir / "other.iso", "iso");
  struct {
    std::string Lines;
    std::vector<std::string> Expected;
  } cases[] = {
      {iso + "\n", {"burn-iso disc.ISO", "refresh"}},
      {iso + "\n" + other + "\n", {"refresh"}},
      // Naming nothing, it is no list file: kept, and said so.
      {(Dir / "missing.iso").string() + "\n",
       {"not-a-list " + (Dir / "tmp" / "iso.lst").string(), "refresh"}},
      {Write(Dir / "x.img", "x") + "\n", {"refresh"}},
  };
  for (const auto& k : cases) {
    Steps.clear();
    const std::string list = Write(Dir / "tmp" / "iso.lst", k.Lines);
    EXPECT_TRUE(Handler->HandleCommandLine("BISO " + list));
    EXPECT_EQ(Steps, k.Expected) << k.Lines;
  }
}

TEST_F(CommandHandoff, ListFilesOutsideTheTemporaryFoldersAreReadButNotDeleted) {
  const std::string a = Write(Dir / "a.txt", "a");
  const std::string kept = Write(Dir / "home" / "list.txt", a + "\n");
  Handler->HandleCommandLine("A " + kept);
  EXPECT_EQ(Steps, (std::vector<std::string>{"add a.txt", "refresh"}));
  EXPECT_TRUE(fs::exists(kept));
  // A link in the temporary folder to a file elsewhere is not deleted either.
  const fs::path link = Dir / "tmp" / "link.txt";
  fs::create_symlink(kept, link);
  Handler->HandleCommandLine("A " + link.string());
  EXPECT_TRUE(fs::exists(kept));
}

// Only a text naming something is a list file: a recording, an image or
// a note handed over in its place is neither read into the queue nor
// deleted, and is named in the log.
TEST_F(CommandHandoff, OnlyTextsNamingPathsAreListFiles) {
  const std::string a = Write(Dir / "a.txt", "a");
  const std::string b = Write(Dir / "b.txt", "b");
  // Printable but for its NUL bytes.
  std::string binary = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(3000, 'x');
  binary += "\n" + a + "\n";  // a path among the bytes does not make it a list
  std::string noNul(200, 'x');
  noNul[17] = '\x01';
  noNul += "\n" + a + "\n";
  const std::string cp1252 = "caf\xE9 \x80 notes\n" + b + "\n";  // not UTF-8, yet text
  const std::string longLine = std::string(5000, 'y') + "\n" + a + "\n";
  struct {
    const char* File;  // under Dir; "tmp" is the temporary folder
    std::string Content;
    const char* Word;
    std::vector<std::string> Expected;  // "<list>" stands for the file's path
    bool Kept;
  } cases[] = {
      {"tmp/song.flac", binary, "A", {"not-a-list <list>", "refresh"}, true},
      {"tmp/x.iso", binary, "B", {"not-a-list <list>", "refresh", "burn"}, true},
      {"tmp/pic.bmp", noNul, "A", {"not-a-list <list>", "refresh"}, true},
      {"tmp/dump.txt", longLine, "A", {"not-a-list <list>", "refresh"}, true},
      {"tmp/notes.txt", "buy milk\n\ncall /nowhere/at/all\n", "A", {"not-a-list <list>", "refresh"}, true},
      {"tmp/empty.txt", "", "A", {"not-a-list <list>", "refresh"}, true},
      {"tmp/notes-r.txt",
       "buy milk\n",
       "R",
       {"remove buy milk", "not-a-list <list>", "refresh", "front"},
       true},
      {"tmp/list.txt",
       a + "\n" + (Dir / "gone.txt").string() + "\n",
       "A",
       {"add gone.txt a.txt", "refresh"},
       false},
      {"tmp/cp1252.txt", cp1252, "A", {"add b.txt caf\xE9 \x80 notes", "refresh"}, false},
      {"home/list.txt", a + "\n", "A", {"add a.txt", "refresh"}, true},
      // Removing from the queue needs no file: an item whose file is gone
      // is removed, and the list goes as any other.
      {"tmp/removal.txt",
       "/gone/one.wav\n/gone/two.wav\n",
       "R",
       {"remove /gone/one.wav", "remove /gone/two.wav", "refresh", "front"},
       false},
  };
  for (const auto& k : cases) {
    Steps.clear();
    Queued = {"/gone/two.wav"};
    const std::string list = Write(Dir / k.File, k.Content);
    std::vector<std::string> expected;
    for (std::string step : k.Expected) {
      if (const auto at = step.find("<list>"); at != std::string::npos) step.replace(at, 6, list);
      expected.push_back(step);
    }
    Handler->HandleCommandLine(std::string(k.Word) + " " + list);
    EXPECT_EQ(Steps, expected) << k.File;
    EXPECT_EQ(fs::exists(list), k.Kept) << k.File;
    if (k.Kept) {
      std::ifstream in(list, std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == k.Content) << k.File;
    }
    fs::remove(list);
  }
  // A folder is no list file either.
  Steps.clear();
  Handler->HandleCommandLine("A " + (Dir / "tmp").string());
  EXPECT_EQ(Steps, (std::vector<std::string>{"not-a-list " + (Dir / "tmp").string(), "refresh"}));
  EXPECT_TRUE(fs::is_directory(Dir / "tmp"));
}

TEST_F(CommandHandoff, ArgumentsArePathsOnlyWhenAllExist) {
  const std::string a = Write(Dir / "a.txt", "a");
  const std::string project = Write(Dir / "p.NVX", "x");
  EXPECT_TRUE(Handler->HandleArguments({a, (Dir).string()}));
  EXPECT_TRUE(Handler->HandleArguments({project}));
  // One missing path: the whole line is a command word and a list that is
  // not there, which does nothing but say so.
  EXPECT_TRUE(Handler->HandleArguments({a, (Dir / "missing").string()}));
  EXPECT_TRUE(Handler->HandleArguments({}));
  EXPECT_EQ(Steps, (std::vector<std::string>{"add a.txt " + Dir.filename().string(), "load p.NVX",
                                             "not-found " + (Dir / "missing").string(), "refresh"}));
  // While a job runs every command is refused, and said to be.
  Steps.clear();
  Handler->JobRunning = true;
  EXPECT_TRUE(Handler->HandleArguments({a}));
  EXPECT_TRUE(Handler->HandleCommandLine("B"));
  EXPECT_TRUE(Handler->HandleCommandLine("  "));
  EXPECT_EQ(Steps, (std::vector<std::string>{"refused " + a, "refused B"}));
}

// What names nothing is said, whether a parameter meant as a path or a
// list file; command words and lists that exist say nothing.
TEST_F(CommandHandoff, PathsThatDoNotExistAreReported) {
  const std::string list = Write(Dir / "tmp" / "list.txt", Write(Dir / "a.txt", "a") + "\n");
  struct {
    std::vector<std::string> Arguments;
    std::vector<std::string> Expected;
  } cases[] = {
      {{"photo.jpg"}, {"not-found photo.jpg"}},
      {{"A", (Dir / "gone.lst").string()}, {"not-found " + (Dir / "gone.lst").string(), "refresh"}},
      {{"E"}, {"front", "erase"}},
      {{"Fly"}, {"drop-window"}},
      {{"A", list}, {"add a.txt", "refresh"}},
  };
  for (const auto& k : cases) {
    Steps.clear();
    Handler->HandleArguments(k.Arguments);
    EXPECT_EQ(Steps, k.Expected) << k.Arguments[0];
  }
}

// A hand-off of one enormous word, or with a list path past PATH_MAX, is
// reported with a text cut to a sane length (its start, its end and how
// long it was), never laid out whole in the log; a cut never splits a
// character.
TEST_F(CommandHandoff, HugeTextsAreReportedCut) {
  const std::string word(31u << 20, 'x');
  const std::string accented = std::string("A ") + "/tmp/" + [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "\xC3\xA9";  // é, two bytes each
    return s;
  }();
  struct {
    const char* Name;
    std::string Text;
    bool JobRunning;
    std::string Step;  // what the report starts with
    size_t Bytes;      // the length it names
  } cases[] = {
      {"one long word", word, false, "not-found xxx", word.size()},
      {"list path past PATH_MAX", accented, false, "not-found /tmp/\xC3\xA9", accented.size() - 2},
      {"refused while a job runs", word, true, "refused xxx", word.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Steps.clear();
    Handler->JobRunning = c.JobRunning;
    Handler->HandleCommandLine(c.Text);
    ASSERT_FALSE(Steps.empty());
    const std::string& step = Steps.front();
    EXPECT_EQ(step.rfind(c.Step, 0), 0u) << step.substr(0, 40);
    EXPECT_LT(step.size(), 2 * kShownTextBytes);
    EXPECT_NE(step.find("\xE2\x80\xA6"), std::string::npos);
    EXPECT_NE(step.find("(" + std::to_string(c.Bytes) + " bytes)"), std::string::npos) << step;
    // Every byte sequence is whole UTF-8.
    EXPECT_EQ(QString::fromUtf8(step.data(), static_cast<int>(step.size())).toUtf8().toStdString(), step);
  }
  Handler->JobRunning = false;
  // Short texts stay whole.
  EXPECT_EQ(TextForLog("photo.jpg"), "photo.jpg");
}

// A second start resolves relative paths against its own working folder
// before it hands them over; the running program works elsewhere.
TEST_F(CommandHandoff, RelativeArgumentsAreResolvedAgainstTheSendersFolder) {
  Write(Dir / "work" / "a.txt", "a");
  Write(Dir / "work" / "sub" / "b.txt", "b");
  Write(Dir / "work" / "list.txt", "x");
  const std::string work = (Dir / "work").string();
  struct {
    std::vector<std::string> Arguments;
    std::vector<std::string> Expected;
  } cases[] = {
      {{"a.txt", "sub/b.txt"}, {work + "/a.txt", work + "/sub/b.txt"}},
      {{"./sub/../a.txt"}, {work + "/a.txt"}},
      {{"sub/", "."}, {work + "/sub", work}},
      {{"A", "list.txt"}, {"A", work + "/list.txt"}},    // the command word names nothing there
      {{"missing.txt"}, {"missing.txt"}},                // left for the receiver to report
      {{"/etc/hostname", "B"}, {"/etc/hostname", "B"}},  // full paths and words as given
  };
  for (const auto& k : cases) EXPECT_EQ(ResolveArguments(k.Arguments, work), k.Expected) << k.Arguments[0];
}

TEST_F(CommandHandoff, SplitCommand) {
  struct {
    const char* Text;
    const char* Word;
    const char* List;
  } cases[] = {{"rb  /tmp/x y ", "RB", "/tmp/x y"}, {" FLY", "FLY", ""}, {"E", "E", ""}};
  for (const auto& c : cases) {
    std::string word, list;
    TCommandHandler::SplitCommand(c.Text, word, list);
    EXPECT_EQ(word, c.Word);
    EXPECT_EQ(list, c.List);
  }
}

TEST_F(CommandHandoff, Playlists) {
  Write(Dir / "music" / "a.mp3", "a");
  Write(Dir / "c & d.wma", "c");
  const std::string m3u =
      Write(Dir / "list.m3u", "#EXTM3U\n#EXTINF:12,Artist\nmusic\\a.mp3\n  music/b.mp3  \nx\n\n" +
                                  (Dir / "abs.mp3").string() + "\n");
  EXPECT_EQ(ReadPlaylist(m3u),
            (std::vector<std::string>{(Dir / "music/a.mp3").string(), (Dir / "music/b.mp3").string(),
                                      (Dir / "abs.mp3").string()}));
  const std::string asx =
      Write(Dir / "list.ASX",
            "<ASX version=\"3.0\">\n<Entry><REF href=\"c &amp; d.wma\"/></Entry>\n"
            "<Entry><REF href='music/a.mp3'/></Entry>\n<Entry><REF href=unquoted/></Entry>\n"
            "<entry><ref href=\"lower.wma\"/></entry>\n</ASX>\n");
  EXPECT_EQ(ReadPlaylist(asx),
            (std::vector<std::string>{(Dir / "c & d.wma").string(), (Dir / "music/a.mp3").string()}));
  EXPECT_TRUE(ReadPlaylist((Dir / "none.m3u").string()).empty());
  EXPECT_TRUE(IsPlaylistPath("X.M3U") && IsPlaylistPath("y.asx") && !IsPlaylistPath("z.mp3"));
}

}  // namespace
}  // namespace norvane
