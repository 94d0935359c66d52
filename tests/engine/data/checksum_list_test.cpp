// The checksum list a session carries and the check that reads a session
// back against it: lines exactly as md5sum prints them, the list planned
// with its size and laid out last, and each fault the check must name.
#include "engine/data/checksum_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/data/disc_check.h"
#include "platform/text.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

namespace fs = std::filesystem;
using data::TCheckOutcome;
using data::TCheckVerdict;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Names md5sum writes as they are, and names it escapes.
TEST(ChecksumList, LinesAreWhatMd5sumPrintsAndReadBack) {
  if (!HaveProgram("md5sum")) GTEST_SKIP() << "md5sum is not installed";
  const std::vector<std::string> names = {"plain.txt",   "with space.txt", "back\\slash", "new\nline",
                                          "carriage\rx", "ünï €.txt",      "\\lead",      "-dash"};
  TTempDir dir;
  std::string expected, ours;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string content = "content " + std::to_string(i);
    WriteFile(dir / names[i], content);
    const TCommandResult r = RunCommand("cd " + Quote(dir.Path()) + " && md5sum -- " + Quote(names[i]));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    expected += r.Output;
    ours += data::ChecksumLine(Lower(Md5OfText(content)), names[i]);
  }
  EXPECT_EQ(ours, expected);

  // md5sum -c accepts our lines, and our reader gets every name back.
  WriteFile(dir / "SUMS", ours);
  const TCommandResult check = RunCommand("cd " + Quote(dir.Path()) + " && md5sum -c --quiet SUMS 2>&1");
  EXPECT_EQ(check.ExitCode, 0) << check.Output;
  size_t bad = 0;
  const auto lines = data::ParseChecksumList(ours + "not a line\n", bad);
  EXPECT_EQ(bad, 1u);
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(lines[i].Path, names[i]);
    EXPECT_EQ(data::DigestHex(lines[i].Digest), Lower(Md5OfText("content " + std::to_string(i))));
  }
}

// A small compilation saved as an image with the list on.
class ChecksumImage : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "src/a.txt", "alpha\n");
    MakeFile(dir_ / "src/b.bin", 70000, false, 7);
    WriteFile(dir_ / "src/empty", "");
    burner_.SetChecksums(true);
    burner_.ClearAll();
    ASSERT_NE(burner_.CreateDir(u"\\", u"sub"), nullptr);
    Insert(u"\\", "a.txt", u"a.txt");
    Insert(u"\\sub\\", "b.bin", u"b.bin");
    Insert(u"\\sub\\", "empty", u"empty");
  }
  void Insert(std::u16string_view dest, const std::string& source, std::u16string_view name) {
    ASSERT_TRUE(burner_.InsertFile(dest, dir_ / ("src/" + source), "", name).Accepted()) << source;
  }
  const data::TFileEntry* List() const { return burner_.Tree().FindChild(burner_.Tree().Root, u"MD5SUMS"); }
  std::vector<uint8_t> ListBytes(const std::string& iso) const {
    const data::TFileEntry* list = List();
    return ReadBytes(iso, uint64_t{burner_.Layout().FileArea + list->Extent} * 2048, list->Size);
  }
  std::string Line(const std::string& source, const std::string& path) const {
    return data::ChecksumLine(Lower(Md5OfFile(dir_ / ("src/" + source))), path);
  }

  TTempDir dir_;
  data::VAZERidovaDav burner_;
};

TEST_F(ChecksumImage, ListIsPlannedLastAndHoldsEverySourcesDigest) {
  ASSERT_GT(burner_.Prepare(), 0u);
  // A file added after a first plan still comes before the list.
  WriteFile(dir_ / "src/late.txt", "added later\n");
  Insert(u"\\", "late.txt", u"late.txt");
  const std::string iso = dir_ / "out.iso";
  const TSaveResult saved = SaveImage(burner_, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;

  const data::TFileEntry* list = List();
  ASSERT_NE(list, nullptr);
  for (const data::TFileEntry* e : burner_.Tree().Files) {
    if (e == list || e->Size == 0) continue;
    EXPECT_LT(e->Extent, list->Extent) << platform::ToUtf8(e->LongName);
  }
  const std::string expected = Line("a.txt", "a.txt") + Line("b.bin", "sub/b.bin") +
                               Line("empty", "sub/empty") + Line("late.txt", "late.txt");
  EXPECT_EQ(list->Size, expected.size());
  const std::vector<uint8_t> bytes = ListBytes(iso);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

// Far more data than the hashing thread's ring holds, in pieces of every
// size (files that end inside a chunk, files that span several): each
// digest still lands on its own file.
TEST_F(ChecksumImage, EveryDigestLandsOnItsFileWhenTheRingWrapsManyTimes) {
  ASSERT_NE(burner_.CreateDir(u"\\", u"many"), nullptr);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    MakeFile(dir_ / ("src/" + name), i % 3 == 0 ? 150001 + i : 17 * i + 1, false, static_cast<uint8_t>(i));
    Insert(u"\\many\\", name, platform::ToUtf16(name));
  }
  const std::string iso = dir_ / "many.iso";
  const TSaveResult saved = SaveImage(burner_, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;
  // The list follows the table: the fixture's files, then these.
  std::string expected = Line("a.txt", "a.txt") + Line("b.bin", "sub/b.bin") + Line("empty", "sub/empty");
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    expected += Line(name, "many/" + name);
  }
  const std::vector<uint8_t> bytes = ListBytes(iso);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST_F(ChecksumImage, OwnRootListIsKeptAndSwitchingOffRemovesOurs) {
  ASSERT_GT(burner_.Prepare(), 0u);
  ASSERT_NE(List(), nullptr);
  const uint32_t withList = burner_.FileCount();
  burner_.SetChecksums(false);
  ASSERT_GT(burner_.Prepare(), 0u);
  EXPECT_EQ(List(), nullptr);
  EXPECT_EQ(burner_.FileCount(), withList - 1);
  EXPECT_TRUE(burner_.Layout().ChecksumNote.empty());

  // A root "md5sums" of the user's own (names ignore case) wins.
  burner_.SetChecksums(true);
  WriteFile(dir_ / "src/own", "my own list\n");
  Insert(u"\\", "own", u"md5sums");
  const std::string iso = dir_ / "own.iso";
  const TSaveResult saved = SaveImage(burner_, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;
  EXPECT_NE(burner_.Layout().ChecksumNote.find("md5sums"), std::string::npos)
      << burner_.Layout().ChecksumNote;
  const std::vector<uint8_t> bytes = ListBytes(iso);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "my own list\n");
}

struct TCheckCase {
  const char* Name;
  // Changes the image; returns false when it cannot.
  std::function<bool(std::vector<uint8_t>& image, const std::map<std::string, uint64_t>& at)> Damage;
  TCheckOutcome Outcome;
  std::map<std::string, TCheckVerdict> Named;  // every file not matching
};

class ChecksumCheck : public ChecksumImage, public ::testing::WithParamInterface<TCheckCase> {};

TEST_P(ChecksumCheck, NamesExactlyWhatDiffers) {
  const TCheckCase& c = GetParam();
  const std::string iso = dir_ / "out.iso";
  const TSaveResult saved = SaveImage(burner_, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;
  // Where each file's data starts in the image.
  std::map<std::string, uint64_t> at;
  for (const data::TFileEntry* e : burner_.Tree().Files)
    at[platform::ToUtf8(e->LongName)] = uint64_t{burner_.Layout().FileArea + e->Extent} * 2048;
  std::vector<uint8_t> image = ReadBytes(iso, 0, static_cast<size_t>(fs::file_size(iso)));
  ASSERT_TRUE(c.Damage(image, at));
  const std::string damaged = dir_ / "damaged.iso";
  WriteFile(damaged, std::string(image.begin(), image.end()));

  const int fd = ::open(damaged.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  data::TCheckProgress progress;
  std::map<std::string, TCheckVerdict> named;
  uint32_t items = 0;
  const data::TCheckResult r = data::CheckAgainstList(data::ImageCheckSource(fd, image.size()), progress,
                                                      [&](const data::TCheckItem& item) {
                                                        ++items;
                                                        if (item.Verdict != TCheckVerdict::cvMatch)
                                                          named[item.Path] = item.Verdict;
                                                      });
  ::close(fd);
  EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(c.Outcome));
  EXPECT_EQ(named, c.Named);
  if (c.Outcome == TCheckOutcome::coPassed || c.Outcome == TCheckOutcome::coFailed) {
    EXPECT_EQ(r.Matched + r.Problems, items);
    EXPECT_EQ(progress.BlocksDone.load(), progress.BlocksTotal.load());
  }
}

// Replaces the first `from` after offset `start` with `to` (same length).
bool Replace(std::vector<uint8_t>& image, uint64_t start, const std::string& from, const std::string& to) {
  const auto it =
      std::search(image.begin() + static_cast<ptrdiff_t>(start), image.end(), from.begin(), from.end());
  if (it == image.end() || from.size() != to.size()) return false;
  std::copy(to.begin(), to.end(), it);
  return true;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumCheck,
    ::testing::Values(
        TCheckCase{"Clean", [](auto&, const auto&) { return true; }, TCheckOutcome::coPassed, {}},
        TCheckCase{"ChangedBlockInOneFile",
                   [](std::vector<uint8_t>& image, const std::map<std::string, uint64_t>& at) {
                     image[at.at("b.bin") + 40000] ^= 0x5A;  // the 20th sector of b.bin
                     return true;
                   },
                   TCheckOutcome::coFailed,
                   {{"sub/b.bin", TCheckVerdict::cvMismatch}}},
        // A list line naming a file the disc lacks, and so the file it named
        // before is no longer listed.
        TCheckCase{"MissingAndExtra",
                   [](std::vector<uint8_t>& image, const std::map<std::string, uint64_t>& at) {
                     return Replace(image, at.at("MD5SUMS"), "  a.txt\n", "  q.txt\n");
                   },
                   TCheckOutcome::coFailed,
                   {{"q.txt", TCheckVerdict::cvMissing}, {"a.txt", TCheckVerdict::cvExtra}}},
        // Not one line of the list parses.
        TCheckCase{"ListWithoutLines",
                   [](std::vector<uint8_t>& image, const std::map<std::string, uint64_t>& at) {
                     std::fill_n(image.begin() + static_cast<ptrdiff_t>(at.at("MD5SUMS")), 2048, 'x');
                     return true;
                   },
                   TCheckOutcome::coBadList,
                   {}},
        TCheckCase{"NoFileSystem",
                   [](std::vector<uint8_t>& image, const std::map<std::string, uint64_t>&) {
                     std::fill_n(image.begin() + 16 * 2048, 8 * 2048, 0);
                     return true;
                   },
                   TCheckOutcome::coNoFileSystem,
                   {}}),
    [](const ::testing::TestParamInfo<TCheckCase>& info) { return std::string(info.param.Name); });

// A session of folders only carries an empty list, and checks clean.
TEST(ChecksumList, SessionWithoutFilesChecksClean) {
  TTempDir dir;
  data::VAZERidovaDav burner;
  burner.SetChecksums(true);
  burner.ClearAll();
  ASSERT_NE(burner.CreateDir(u"\\", u"only folders"), nullptr);
  const std::string iso = dir / "folders.iso";
  const TSaveResult saved = SaveImage(burner, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;
  const data::TFileEntry* list = burner.Tree().FindChild(burner.Tree().Root, u"MD5SUMS");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Size, 0u);
  const int fd = ::open(iso.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  data::TCheckProgress progress;
  const data::TCheckResult r =
      data::CheckAgainstList(data::ImageCheckSource(fd, fs::file_size(iso)), progress, nullptr);
  ::close(fd);
  EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCheckOutcome::coPassed));
  EXPECT_EQ(r.Matched, 0u);
}

// A hostile list naming one file on thousands of lines: the file is read
// once, yet every line is still judged (a wrong digest on one of them too).
TEST(ChecksumList, AFileListedOnManyLinesIsReadOnce) {
  TTempDir dir;
  MakeFile(dir / "data.bin", 64 * 1024, false, 5);
  const std::string good = data::ChecksumLine(Lower(Md5OfFile(dir / "data.bin")), "data.bin");
  std::string list;
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i) list += good;
  list += data::ChecksumLine(std::string(32, '0'), "data.bin");
  WriteFile(dir / "list", list);
  data::VAZERidovaDav burner;
  burner.SetChecksums(true);
  burner.ClearAll();
  ASSERT_TRUE(burner.InsertFile(u"\\", dir / "data.bin", "", u"data.bin").Accepted());
  ASSERT_TRUE(burner.InsertFile(u"\\", dir / "list", "", u"MD5SUMS").Accepted());
  const std::string iso = dir / "repeated.iso";
  const TSaveResult saved = SaveImage(burner, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;

  const int fd = ::open(iso.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  data::TCheckSource source = data::ImageCheckSource(fd, fs::file_size(iso));
  uint64_t sectorsRead = 0;
  source.Read = [&sectorsRead, read = source.Read](uint32_t lba, uint32_t count, uint8_t* dest) {
    sectorsRead += count;
    return read(lba, count, dest);
  };
  data::TCheckProgress progress;
  uint32_t changed = 0;
  const data::TCheckResult r = data::CheckAgainstList(source, progress, [&](const data::TCheckItem& item) {
    if (item.Verdict == TCheckVerdict::cvMismatch) ++changed;
  });
  ::close(fd);
  EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCheckOutcome::coFailed));
  EXPECT_EQ(r.Matched, uint32_t{kLines});
  EXPECT_EQ(changed, 1u);
  // The whole image is far smaller than the file read once per line.
  EXPECT_LE(sectorsRead, fs::file_size(iso) / 2048) << "the file was read more than once";
  EXPECT_EQ(progress.BlocksTotal.load(), 32u);
  EXPECT_EQ(progress.BlocksDone.load(), progress.BlocksTotal.load());
}

// A hostile directory giving one extent to many entries, each with another
// size (its own digest): the extent is read once, and each entry is judged
// by the digest of its own length of it.
TEST(ChecksumList, AnExtentSharedByManyEntriesIsReadOnce) {
  TTempDir dir;
  const std::string data = [] {
    std::string s(64 * 1024, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31 + (i >> 11));
    return s;
  }();
  WriteFile(dir / "a.bin", data);
  data::VAZERidovaDav burner;
  burner.SetChecksums(true);
  burner.ClearAll();
  ASSERT_TRUE(burner.InsertFile(u"\\", dir / "a.bin", "", u"a.bin").Accepted());
  // Each bNN is a byte of its own on the disc; its record is then given
  // a.bin's extent and a length of (NN - 10) * 2000 + 1, which its list line
  // gives the digest of.
  constexpr int kAliases = 30;
  std::string list = data::ChecksumLine(Lower(Md5OfText(data)), "a.bin");
  for (int k = 0; k < kAliases; ++k) {
    const std::string name = "b" + std::to_string(10 + k);
    const std::string part = data.substr(0, static_cast<size_t>(k) * 2000 + 1);
    WriteFile(dir / name, "x");
    ASSERT_TRUE(burner.InsertFile(u"\\", dir / name, "", platform::ToUtf16(name)).Accepted());
    list += data::ChecksumLine(Lower(Md5OfText(part)), name);
  }
  WriteFile(dir / "list", list);
  ASSERT_TRUE(burner.InsertFile(u"\\", dir / "list", "", u"MD5SUMS").Accepted());
  const std::string iso = dir / "shared.iso";
  const TSaveResult saved = SaveImage(burner, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;

  // Every directory record of a bNN (each tree has one) is pointed at
  // a.bin's data: extent and length, each in both byte orders.
  std::vector<uint8_t> image = ReadBytes(iso, 0, static_cast<size_t>(fs::file_size(iso)));
  auto both = [](uint32_t v) {
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 4; ++i) b[i] = b[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  uint32_t aExtent = 0;
  std::map<uint32_t, uint32_t> alias;  // extent of a bNN -> the size it is given
  for (const data::TFileEntry* e : burner.Tree().Files) {
    const std::string name = platform::ToUtf8(e->LongName);
    const uint32_t extent = burner.Layout().FileArea + e->Extent;
    if (name == "a.bin") aExtent = extent;
    if (name[0] == 'b') alias[extent] = static_cast<uint32_t>(std::stoi(name.substr(1)) - 10) * 2000 + 1;
  }
  ASSERT_NE(aExtent, 0u);
  ASSERT_EQ(alias.size(), size_t{kAliases});
  int patched = 0;
  for (const auto& [extent, size] : alias) {
    const std::vector<uint8_t> from = both(extent);
    for (auto it = image.begin(); (it = std::search(it, image.end(), from.begin(), from.end())) != image.end();
         it += 8) {
      const std::vector<uint8_t> to = both(aExtent), length = both(size);
      std::copy(to.begin(), to.end(), it);
      std::copy(length.begin(), length.end(), it + 8);
      ++patched;
    }
  }
  ASSERT_GE(patched, kAliases);
  const std::string hostile = dir / "hostile.iso";
  WriteFile(hostile, std::string(image.begin(), image.end()));

  const int fd = ::open(hostile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  data::TCheckSource source = data::ImageCheckSource(fd, image.size());
  uint64_t sectorsRead = 0;
  source.Read = [&sectorsRead, read = source.Read](uint32_t lba, uint32_t count, uint8_t* dest) {
    sectorsRead += count;
    return read(lba, count, dest);
  };
  data::TCheckProgress progress;
  std::vector<std::string> problems;
  const data::TCheckResult r = data::CheckAgainstList(source, progress, [&](const data::TCheckItem& item) {
    if (item.Verdict != TCheckVerdict::cvMatch) problems.push_back(item.Path);
  });
  ::close(fd);
  EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCheckOutcome::coPassed));
  EXPECT_EQ(r.Matched, uint32_t{kAliases} + 1);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(progress.BlocksTotal.load(), 32u);
  EXPECT_EQ(progress.BlocksDone.load(), 32u);
  EXPECT_LE(sectorsRead, image.size() / 2048) << "a.bin's extent was read more than once";
}

TEST_F(ChecksumImage, ImageWithoutListSaysSo) {
  burner_.SetChecksums(false);
  const std::string iso = dir_ / "plain.iso";
  const TSaveResult saved = SaveImage(burner_, iso);
  ASSERT_FALSE(saved.Failed) << saved.Error;
  const int fd = ::open(iso.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  data::TCheckProgress progress;
  uint32_t items = 0;
  const data::TCheckResult r = data::CheckAgainstList(data::ImageCheckSource(fd, fs::file_size(iso)),
                                                      progress, [&](const data::TCheckItem&) { ++items; });
  ::close(fd);
  EXPECT_EQ(static_cast<int>(r.Outcome), static_cast<int>(TCheckOutcome::coNoList));
  EXPECT_EQ(items, 0u);
  EXPECT_NE(data::CheckOutcomeText(r).find("no checksum list"), std::string::npos);
}

}  // namespace
}  // namespace norvane::test
