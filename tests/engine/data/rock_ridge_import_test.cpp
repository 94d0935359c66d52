// Session import of trees written with Rock Ridge by programs we did not
// write (xorriso, genisoimage), read through ImportTree over the image file: every name
// in full, modes, owners, times, links, and deep folders whether xorriso
// relocated them or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "engine/data/session_import.h"
#include "platform/text.h"
#include "tests/engine/data/support/rock_ridge_tree.h"
#include "tests/engine/data/support/test_support.h"

namespace norvane::test {
namespace {

// The path of an entry as its POSIX names spell it.
std::string PosixPath(const data::TFileEntry* e) {
  std::string path;
  for (; e != nullptr; e = e->Parent != nullptr ? e->Parent->Entry : nullptr) {
    const std::string name = e->PosixName.empty() ? platform::ToUtf8(e->LongName) : e->PosixName;
    path = path.empty() ? name : name + "/" + path;
  }
  return path;
}

struct TWriteCase {
  const char* Name;
  const char* Program;
  const char* Command;  // IMAGE and SOURCE stand for the paths
};
void PrintTo(const TWriteCase& c, std::ostream* os) { *os << c.Name; }

class RockRidgeImport : public ::testing::TestWithParam<TWriteCase> {
 protected:
  void SetUp() override {
    if (!HaveProgram(GetParam().Program)) GTEST_SKIP() << GetParam().Program << " is not installed";
    MakeRockRidgeTree(source_);
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown((source_ + "/m700").c_str(), 1234, 567), 0);
    }
    std::string command = GetParam().Command;
    command.replace(command.find("IMAGE"), 5, Quote(image_));
    command.replace(command.find("SOURCE"), 6, Quote(source_));
    const auto r = RunCommand(command);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    fd_ = ::open(image_.c_str(), O_RDONLY);
    ASSERT_GE(fd_, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd_, &st), 0);
    blocks_ = static_cast<uint32_t>(st.st_size / 2048);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Read(uint32_t lba, uint32_t count, uint8_t* dest) const {
    const size_t bytes = size_t{count} * 2048;
    return ::pread(fd_, dest, bytes, off_t{lba} * 2048) == static_cast<ssize_t>(bytes);
  }
  std::string DataOf(const data::TFileEntry* e) const {
    std::string bytes(e->Size, '\0');
    if (e->Size > 0) {
      EXPECT_EQ(::pread(fd_, bytes.data(), e->Size, off_t{e->Extent} * 2048), off_t(e->Size));
    }
    return bytes;
  }

  TTempDir temp_;
  std::string source_ = temp_ / "src";
  std::string image_ = temp_ / "rr.iso";
  int fd_ = -1;
  uint32_t blocks_ = 0;
};

TEST_P(RockRidgeImport, ReadsThePosixTreeAsWritten) {
  data::TFileTree tree;
  tree.ClearAll();
  const data::TSectorRead read = [this](uint32_t lba, uint32_t count, uint8_t* dest) {
    return Read(lba, count, dest);
  };
  ASSERT_TRUE(data::ImportTree(tree, read, 0, blocks_, tree.Root));

  std::map<std::string, const data::TFileEntry*> byPath;
  for (const data::TFileEntry* e : tree.Files)
    EXPECT_TRUE(byPath.emplace(PosixPath(e), e).second) << PosixPath(e);

  // Exactly the source's items: no relocation folder, no relocated copy.
  std::map<std::string, TRockRidgeItem> expected;
  for (const TRockRidgeItem& item : RockRidgeItems()) expected.emplace(item.Path, item);
  for (const auto& [path, e] : byPath) EXPECT_EQ(expected.count(path), 1u) << "not in the source: " << path;

  for (const auto& [path, item] : expected) {
    const auto it = byPath.find(path);
    ASSERT_NE(it, byPath.end()) << "lost: " << path;
    const data::TFileEntry* e = it->second;
    EXPECT_EQ(e->Mode, item.Mode) << path;
    EXPECT_EQ(e->IsDirectory(), S_ISDIR(item.Mode)) << path;
    EXPECT_EQ(e->LinkTarget, item.Link) << path;
    // The disc name is one Joliet can hold, within the tree's limit.
    EXPECT_LE(e->LongName.size(), data::kMaxLongName) << path;
    for (const char16_t c : std::u16string(u"*/:;?\\"))
      EXPECT_EQ(e->LongName.find(c), std::u16string::npos) << path;
    if (S_ISREG(item.Mode)) {
      EXPECT_EQ(e->Imported, 1) << path;
      EXPECT_EQ(DataOf(e), item.Content) << path;
    }
    if (S_ISLNK(item.Mode)) {
      EXPECT_EQ(e->Size, 0u) << path;
      EXPECT_EQ(e->Extent, 0u) << path;
    }
  }

  // Names that differ only in case both stay, under disc names that differ
  // ignoring case.
  const auto* lower = byPath["Readme"];
  const auto* upper = byPath["README"];
  ASSERT_TRUE(lower && upper);
  EXPECT_FALSE(platform::EqualNoCase(lower->LongName, upper->LongName));
  EXPECT_EQ(platform::ToUtf8(byPath["semi;colon.txt"]->LongName), "semi_colon.txt");
  EXPECT_EQ(platform::ToUtf8(byPath["back\\slash.txt"]->LongName), "back_slash.txt");
  const auto* longName = byPath[RockLongName()];
  ASSERT_NE(longName, nullptr);
  EXPECT_EQ(longName->PosixName, RockLongName());
  EXPECT_EQ(platform::ToUtf8(longName->LongName.substr(longName->LongName.size() - 4)), ".txt");

  // Owner and times as the source had them.
  if (::geteuid() == 0) {
    EXPECT_EQ(byPath["m700"]->Uid, 1234u);
    EXPECT_EQ(byPath["m700"]->Gid, 567u);
  }
  const auto* dated = byPath["m644"];
  EXPECT_EQ(dated->Accessed, kRockAccessed * 1000000000);
  EXPECT_NE(dated->Changed, 0);
  std::tm tm{};
  tm.tm_year = dated->Time.Year - 1900;
  tm.tm_mon = dated->Time.Month - 1;
  tm.tm_mday = dated->Time.Day;
  tm.tm_hour = dated->Time.Hour;
  tm.tm_min = dated->Time.Minute;
  tm.tm_sec = dated->Time.Second;
  EXPECT_EQ(::timegm(&tm) - int64_t{tree.TimeZoneOffset} * 900, kRockModified);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, RockRidgeImport,
    ::testing::Values(
        TWriteCase{"XorrisoDeepPathsKept", "xorriso", "xorriso -outdev stdio:IMAGE -map SOURCE / -commit"},
        TWriteCase{"XorrisoRelocatedToTheRoot", "xorriso",
                   "xorriso -outdev stdio:IMAGE -compliance deep_paths_off -map SOURCE / -commit"},
        // xorriso marks rr_moved itself as relocated; genisoimage does not,
        // and its rr_moved must be left out because it held only moved folders.
        TWriteCase{"XorrisoRelocatedIntoRrMovedBesideJoliet", "xorriso",
                   "xorriso -outdev stdio:IMAGE -compliance deep_paths_off -rr_reloc_dir rr_moved -joliet on "
                   "-map SOURCE / -commit"},
        TWriteCase{"GenisoimageRelocatedIntoRrMoved", "genisoimage",
                   "genisoimage -quiet -R -J -o IMAGE SOURCE"}),
    [](const ::testing::TestParamInfo<TWriteCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace norvane::test
