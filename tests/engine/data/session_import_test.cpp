// Session import from a disc that lies: a hand-made session served by a
// scripted drive, with records that loop, leave the disc or the tree, end
// early, and a file spread over two extents.
#include "engine/data/session_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/drive/scripted_transport.h"
#include "engine/drive/scsi_device.h"
#include "platform/text.h"

namespace norvane {
namespace {

constexpr uint32_t kDiscBlocks = 100;

class TFakeSession {
 public:
  explicit TFakeSession(uint32_t blocks = kDiscBlocks) : blocks_(blocks), image_(blocks * 2048, 0) {}

  uint8_t* Sector(uint32_t lba) { return image_.data() + lba * 2048; }

  // Appends a directory record at *offset of sector lba.
  // systemUse: the record's System Use area (Rock Ridge entries).
  void Record(uint32_t lba, uint32_t& offset, const std::string& id, uint32_t extent, uint32_t size,
              uint8_t flags, const uint8_t date[7] = nullptr, const std::string& systemUse = {}) {
    uint8_t* r = Sector(lba) + offset;
    const uint32_t base = 33 + static_cast<uint32_t>(id.size()) + (id.size() % 2 == 0 ? 1 : 0);
    std::memcpy(r + base, systemUse.data(), systemUse.size());
    const uint32_t len = base + static_cast<uint32_t>(systemUse.size());
    r[0] = static_cast<uint8_t>(len);
    Both32(r + 2, extent);
    Both32(r + 10, size);
    if (date) std::memcpy(r + 18, date, 7);
    r[25] = flags;
    r[32] = static_cast<uint8_t>(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    offset += len;
  }
  void Dots(uint32_t lba, uint32_t& offset, uint32_t self, uint32_t parent) {
    Record(lba, offset, std::string(1, '\0'), self, 2048, 2);
    Record(lba, offset, std::string(1, '\1'), parent, 2048, 2);
  }
  void Primary(uint32_t rootExtent, uint32_t rootLength) {
    uint8_t* p = Sector(16);
    p[0] = 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    Both32(p + 158, rootExtent);
    Both32(p + 166, rootLength);
    uint8_t* t = Sector(17);
    t[0] = 255;
    std::memcpy(t + 1, "CD001", 5);
  }

  TScriptedReply Answer(const TScriptedCommand& c) {
    switch (c.Opcode()) {
      case 0x51: {  // READ DISC INFORMATION: complete disc, one session, one track
        std::vector<uint8_t> d(34, 0);
        d[1] = 32;
        d[2] = 0x0E;
        d[3] = d[4] = d[5] = d[6] = 1;
        return TScriptedReply::Good(d);
      }
      case 0x52: {  // READ TRACK INFORMATION: track 1 from 0, kDiscBlocks long
        if (c.Cdb[5] != 1) return TScriptedReply::Check(5, 0x24, 0);
        std::vector<uint8_t> d(36, 0);
        d[1] = 34;
        d[2] = d[3] = 1;
        if (NextWritable != 0) {  // still open: written up to there
          d[7] = 1;
          d[12] = static_cast<uint8_t>(NextWritable >> 24);
          d[13] = static_cast<uint8_t>(NextWritable >> 16);
          d[14] = static_cast<uint8_t>(NextWritable >> 8);
          d[15] = static_cast<uint8_t>(NextWritable);
        }
        d[24] = static_cast<uint8_t>(blocks_ >> 24);
        d[25] = static_cast<uint8_t>(blocks_ >> 16);
        d[26] = static_cast<uint8_t>(blocks_ >> 8);
        d[27] = static_cast<uint8_t>(blocks_);
        return TScriptedReply::Good(d);
      }
      case 0x28: {  // READ (10)
        const uint32_t lba =
            uint32_t{c.Cdb[2]} << 24 | uint32_t{c.Cdb[3]} << 16 | uint32_t{c.Cdb[4]} << 8 | c.Cdb[5];
        const uint32_t count = uint32_t{c.Cdb[7]} << 8 | c.Cdb[8];
        ++reads_;
        if (uint64_t{lba} + count > blocks_) return TScriptedReply::Check(5, 0x21, 0);
        for (uint32_t s = lba; s < lba + count; ++s)
          if (Unreadable.count(s) != 0) return TScriptedReply::Check(3, 0x11, 0);  // unrecovered read error
        return TScriptedReply::Good(
            std::vector<uint8_t>(image_.begin() + lba * 2048, image_.begin() + (lba + count) * 2048));
      }
      default:
        return TScriptedReply::Good();
    }
  }
  int Reads() const { return reads_; }

  std::set<uint32_t> Unreadable;  // sectors whose READ fails
  uint32_t NextWritable = 0;      // not 0: track 1 is open, written up to here

 private:
  static void Both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<uint8_t>(v >> (8 * i));
      p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  uint32_t blocks_;
  std::vector<uint8_t> image_;
  int reads_ = 0;
};

class SessionImport : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_shared<TScriptedDrive>();
    drive_->Address = {1, 0, 0, 0};
    drive_->Handler = [this](const TScriptedCommand& c) { return session_.Answer(c); };
    auto passThrough = std::make_shared<TScriptedPassThrough>();
    passThrough->Drives['C'] = drive_;
    TDriveEnvironment env;
    env.PassThrough = passThrough;
    device_ = std::make_unique<TSCSIDevice>(env);
    ASSERT_TRUE(device_->InitializeDevices(false, "", ""));
    ASSERT_TRUE(device_->SelectDevice(0));
    tree_.ClearAll();
  }
  const data::TFileEntry* Child(const data::TDirEntry* dir, std::u16string_view name) {
    return dir ? tree_.FindChild(dir, name) : nullptr;
  }

  TFakeSession session_;
  std::shared_ptr<TScriptedDrive> drive_;
  std::unique_ptr<TSCSIDevice> device_;
  data::TFileTree tree_;
};

TEST_F(SessionImport, ImportsWhatIsSoundAndSkipsWhatIsNot) {
  // Root at 20 (two sectors), SUB at 22.
  session_.Primary(20, 4096);
  uint32_t at = 0;
  session_.Dots(20, at, 20, 20);
  const uint8_t date[7] = {120, 5, 6, 7, 8, 9, 8};  // 2020-05-06 07:08:09 at UTC+2
  session_.Record(20, at, "GOOD.TXT;1", 30, 100, 0, date);
  session_.Record(20, at, "LOOP", 20, 2048, 2);            // the root again
  session_.Record(20, at, "A\\B;1", 31, 10, 0);            // would leave its folder
  session_.Record(20, at, "FAR.BIN;1", 9999999, 4096, 0);  // beyond the disc
  session_.Record(20, at, "BIG.DAT;1", 40, 4096, 0x80);    // first of two extents
  session_.Record(20, at, "BIG.DAT;1", 42, 1000, 0);
  session_.Record(20, at, "SUB", 22, 2048, 2);
  // A zero length byte ends this sector; the records behind it are not read.
  at += 1;
  session_.Record(20, at, "HIDDEN.TXT;1", 33, 5, 0);
  uint32_t at2 = 0;
  session_.Record(21, at2, "SECOND.TXT;1", 34, 7, 0);
  uint32_t sub = 0;
  session_.Dots(22, sub, 22, 20);
  session_.Record(22, sub, "INNER.TXT;1", 35, 9, 0);
  session_.Record(22, sub, "UP", 20, 2048, 2);  // its own ancestor

  EXPECT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);

  const auto* good = Child(tree_.Root, u"GOOD.TXT");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Imported, 1);
  EXPECT_EQ(good->Extent, 30u);
  EXPECT_EQ(good->Size, 100u);
  EXPECT_TRUE(good->SourcePath.empty());
  // The recorded instant is kept: 05:08:09 UTC, whatever this machine's zone.
  std::tm tm{};
  tm.tm_year = good->Time.Year - 1900;
  tm.tm_mon = good->Time.Month - 1;
  tm.tm_mday = good->Time.Day;
  tm.tm_hour = good->Time.Hour;
  tm.tm_min = good->Time.Minute;
  tm.tm_sec = good->Time.Second;
  EXPECT_EQ(::timegm(&tm) - int64_t{tree_.TimeZoneOffset} * 900, 1588741689);

  const auto* big = Child(tree_.Root, u"BIG.DAT");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Size, 5096u);
  EXPECT_EQ(big->Extent, 40u);

  EXPECT_EQ(Child(tree_.Root, u"FAR.BIN"), nullptr);
  EXPECT_EQ(Child(tree_.Root, u"HIDDEN.TXT"), nullptr);
  EXPECT_NE(Child(tree_.Root, u"SECOND.TXT"), nullptr);
  // A backslash is a character of the name, never a folder: the full name
  // keeps it, the disc name (Joliet cannot hold it) does not.
  for (const auto* f : tree_.Files) EXPECT_EQ(f->LongName.find(u'\\'), std::u16string::npos);
  const auto* slash = Child(tree_.Root, u"A_B");
  ASSERT_NE(slash, nullptr);
  EXPECT_EQ(slash->PosixName, "A\\B");
  // Data the session never wrote is a failure, named, not a quiet gap.
  EXPECT_EQ(tree_.ImportFailures,
            (std::vector<std::string>{"'/FAR.BIN': its data lie outside the session's recorded area"}));

  const auto* loop = Child(tree_.Root, u"LOOP");
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->Dir, nullptr);
  EXPECT_EQ(loop->Dir->FirstChild, nullptr);  // the root is not read into itself
  const auto* subDir = Child(tree_.Root, u"SUB");
  ASSERT_NE(subDir, nullptr);
  EXPECT_NE(Child(subDir->Dir, u"INNER.TXT"), nullptr);
  const auto* up = Child(subDir->Dir, u"UP");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->Dir->FirstChild, nullptr);
  // Every directory sector was read once: 16 and 17, root's two, SUB's one.
  EXPECT_LE(session_.Reads(), 8);
}

TEST_F(SessionImport, NoDescriptorIsAFailureAndASessionTheDiscLacksIsRefused) {
  EXPECT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  EXPECT_EQ(tree_.FileCount(), 0u);
  EXPECT_EQ(tree_.ImportFailures.size(), 1u);
  // A session the disc does not have: nothing is read, and 0 says so.
  const int reads = session_.Reads();
  EXPECT_EQ(data::ImportSession(tree_, *device_, 2, u"\\"), 0u);
  EXPECT_EQ(data::ImportSession(tree_, *device_, 7, u"\\"), 0u);
  EXPECT_EQ(tree_.FileCount(), 0u);
  EXPECT_EQ(session_.Reads(), reads);
}

// A Joliet volume beside the ISO 9660 one, as peers write it without
// Rock Ridge: the Joliet names are the ones kept.
class SessionImportJoliet : public SessionImport {
 protected:
  void Joliet(uint32_t rootExtent) {
    uint8_t* p = session_.Sector(17);
    p[0] = 2;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    p[88] = 0x25;
    p[89] = 0x2F;
    p[90] = 0x45;
    for (int i = 0; i < 4; ++i) {
      p[158 + i] = p[165 - i] = static_cast<uint8_t>(rootExtent >> (8 * i));
      p[166 + i] = p[173 - i] = static_cast<uint8_t>(2048u >> (8 * i));
    }
    uint8_t* t = session_.Sector(18);
    t[0] = 255;
    std::memcpy(t + 1, "CD001", 5);
  }
  static std::string Ucs2(std::u16string_view name) {
    std::string id;
    for (const char16_t c : name) {
      id.push_back(static_cast<char>(c >> 8));
      id.push_back(static_cast<char>(c & 0xFF));
    }
    return id;
  }
  // The POSIX names of the root's entries, sorted.
  std::vector<std::string> RootNames() {
    std::vector<std::string> names;
    for (const data::TFileEntry* e = tree_.Root->FirstChild; e != nullptr; e = e->Next)
      names.push_back(e->PosixName.empty() ? platform::ToUtf8(e->LongName) : e->PosixName);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SessionImportJoliet, EveryNameIsKeptWholeAndApart) {
  session_.Primary(20, 2048);  // the ISO 9660 tree at 20 stays empty
  Joliet(21);
  uint32_t at = 0;
  session_.Dots(20, at, 20, 20);
  at = 0;
  session_.Dots(21, at, 21, 21);
  session_.Record(21, at, Ucs2(u"a;b.txt"), 30, 1, 0);  // ';' inside a name, no version
  session_.Record(21, at, Ucs2(u"x.txt;1"), 31, 1, 0);  // a version
  session_.Record(21, at, Ucs2(u"back\\slash"), 32, 1, 0);
  session_.Record(21, at, Ucs2(u"Readme"), 33, 1, 0);
  session_.Record(21, at, Ucs2(u"README"), 34, 1, 0);
  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"README", "Readme", "a;b.txt", "back\\slash", "x.txt"}));
  // The disc names stay distinct ignoring case and hold no character
  // Joliet cannot.
  std::set<std::u16string> folded;
  for (const data::TFileEntry* e = tree_.Root->FirstChild; e != nullptr; e = e->Next) {
    EXPECT_TRUE(folded.insert(platform::FoldCase(e->LongName)).second) << platform::ToUtf8(e->LongName);
    EXPECT_EQ(e->LongName.find_first_of(u";\\"), std::u16string::npos) << platform::ToUtf8(e->LongName);
    EXPECT_EQ(e->Imported, 1);
  }
  EXPECT_TRUE(tree_.ImportFailures.empty());
}

TEST_F(SessionImport, AnUnreadableFolderAndDataPastTheWrittenEndAreNamed) {
  session_.Primary(20, 2048);
  uint32_t at = 0;
  session_.Dots(20, at, 20, 20);
  session_.Record(20, at, "SUB", 22, 2048, 2);
  session_.Record(20, at, "EARLY.BIN;1", 30, 2048, 0);
  session_.Record(20, at, "LATE.BIN;1", 60, 4096, 0);
  session_.Unreadable.insert(22);
  // A burn that stopped part way: the track is open, written up to 50.
  session_.NextWritable = 50;
  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  EXPECT_EQ(tree_.ImportFailures,
            (std::vector<std::string>{"'/SUB/': sector 22 of its directory cannot be read",
                                      "'/LATE.BIN': its data lie outside the session's recorded area"}));
  EXPECT_NE(Child(tree_.Root, u"EARLY.BIN"), nullptr);
  EXPECT_EQ(Child(tree_.Root, u"LATE.BIN"), nullptr);
}

TEST_F(SessionImport, ADestinationFolderThatExistsIsMergedInto) {
  session_.Primary(20, 2048);
  uint32_t at = 0;
  session_.Dots(20, at, 20, 20);
  session_.Record(20, at, "OLD.TXT;1", 30, 100, 0);
  tree_.CreateDir(u"\\", u"backup");
  EXPECT_EQ(data::ImportSession(tree_, *device_, 1, u"\\backup"), 1u);
  const auto* backup = Child(tree_.Root, u"backup");
  ASSERT_NE(backup, nullptr);
  EXPECT_NE(Child(backup->Dir, u"OLD.TXT"), nullptr);
  EXPECT_EQ(tree_.DirCount(), 2u);
}

// Rock Ridge System Use entries, as bytes.
std::string Both32(uint32_t v) {
  std::string b(8, '\0');
  for (int i = 0; i < 4; ++i) b[i] = b[7 - i] = static_cast<char>(v >> (8 * i));
  return b;
}
std::string Su(const char* sig, const std::string& body) {
  return std::string(sig, 2) + static_cast<char>(4 + body.size()) + '\1' + body;
}
std::string NM(const std::string& name, char flags = 0) { return Su("NM", flags + name); }
std::string PX(uint32_t mode) { return Su("PX", Both32(mode) + Both32(1) + Both32(0) + Both32(0)); }
std::string CL(uint32_t block) { return Su("CL", Both32(block)); }
std::string CE(uint32_t block, uint32_t offset, uint32_t length) {
  return Su("CE", Both32(block) + Both32(offset) + Both32(length));
}

// A session with Rock Ridge (SP in the root's "." record) whose records
// test what the import falls back on, leaves out, and makes unique.
TEST_F(SessionImport, RockRidgeNamesFallBacksAndLeftOuts) {
  session_.Primary(20, 2048);
  uint32_t at = 0;
  session_.Record(20, at, std::string(1, '\0'), 20, 2048, 2, nullptr,
                  Su("SP", std::string("\xBE\xEF\0", 3)) + std::string(1, '\0'));
  session_.Record(20, at, std::string(1, '\1'), 20, 2048, 2);
  // No NM: the ISO 9660 name, without its version and the dot before it.
  session_.Record(20, at, "FILE.TXT;1", 30, 10, 0, nullptr, PX(0100600));
  session_.Record(20, at, "NOEXT.;1", 31, 10, 0);
  session_.Record(20, at, "SLASH.;1", 32, 10, 0, nullptr, NM("a/b"));  // not a name: the ISO one stands
  // What a new session cannot carry: a device, compressed data.
  session_.Record(20, at, "DEV.;1", 0, 0, 0, nullptr, NM("tty0") + PX(020620));
  session_.Record(20, at, "ZIP.;1", 33, 10, 0, nullptr, NM("packed") + Su("ZF", std::string(12, '\0')));
  // Names equal ignoring case, and two names that are equal once cut to
  // the tree's length (their NM continues in a continuation area at 25).
  session_.Record(20, at, "A.;1", 34, 1, 0, nullptr, NM("twin"));
  session_.Record(20, at, "B.;1", 35, 1, 0, nullptr, NM("TWIN"));
  const std::string head(150, 'n');
  session_.Record(20, at, "C.;1", 36, 1, 0, nullptr, NM(head, 1) + CE(25, 0, 90));
  session_.Record(20, at, "D.;1", 37, 1, 0, nullptr, NM(head, 1) + CE(25, 100, 90));
  const std::string tail1 = NM(std::string(80, 'n') + "1.txt"), tail2 = NM(std::string(80, 'n') + "2.txt");
  std::memcpy(session_.Sector(25), tail1.data(), tail1.size());
  std::memcpy(session_.Sector(25) + 100, tail2.data(), tail2.size());
  // Directories: one pointing (CL) at the root it is in, one off the disc;
  // a moved one (RE) and the folder that held only it; a folder holding a
  // moved one and a file of its own.
  session_.Record(20, at, "LOOP.;1", 0, 0, 0, nullptr, NM("loop") + CL(20));
  session_.Record(20, at, "FAR.;1", 0, 0, 0, nullptr, NM("far") + CL(9999999));
  session_.Record(20, at, "MOVED", 22, 2048, 2, nullptr, NM("moved") + Su("RE", ""));
  session_.Record(20, at, "RR_MOVED", 23, 2048, 2, nullptr, NM("rr_moved"));
  session_.Record(20, at, "KEEP", 24, 2048, 2, nullptr, NM("keep"));
  uint32_t in = 0;
  session_.Dots(23, in, 23, 20);
  session_.Record(23, in, "X", 26, 2048, 2, nullptr, NM("x") + Su("RE", ""));
  in = 0;
  session_.Dots(24, in, 24, 20);
  session_.Record(24, in, "Y", 26, 2048, 2, nullptr, NM("y") + Su("RE", ""));
  session_.Record(24, in, "OWN.;1", 38, 3, 0, nullptr, NM("own"));

  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  std::map<std::string, const data::TFileEntry*> names;
  for (const data::TFileEntry* e = tree_.Root->FirstChild; e != nullptr; e = e->Next)
    names[platform::ToUtf8(e->LongName)] = e;
  std::vector<std::string> listed;
  for (const auto& [name, e] : names) listed.push_back(name.size() > 20 ? name.substr(190) : name);
  const std::string n = std::string(23, 'n');
  EXPECT_EQ(listed, (std::vector<std::string>{"FILE.TXT", "NOEXT", "SLASH", "TWIN~1", "far", "keep", "loop",
                                              n + ".txt", n.substr(2) + "~1.txt", "twin"}));
  // What was left out is named, so that the new session does not hide it silently.
  EXPECT_EQ(tree_.ImportLeftOut, (std::vector<std::string>{"tty0", "packed"}));
  // A folder whose content lies off the disc is named as a failure.
  EXPECT_EQ(tree_.ImportFailures,
            (std::vector<std::string>{"'/far/': its directory lies outside the session's recorded area"}));
  EXPECT_EQ(names["FILE.TXT"]->Mode, 0100600u);
  EXPECT_EQ(names["NOEXT"]->Mode, 0u);  // nothing known
  EXPECT_EQ(names["TWIN~1"]->PosixName, "TWIN");
  for (const auto& [name, e] : names) {
    if (name.size() > 200) {
      EXPECT_EQ(e->LongName.size(), data::kMaxLongName);
      EXPECT_EQ(e->PosixName.size(), 235u);
    }
  }
  ASSERT_TRUE(names["loop"]->IsDirectory());
  EXPECT_EQ(names["loop"]->Dir->FirstChild, nullptr);
  ASSERT_TRUE(names["far"]->IsDirectory());
  EXPECT_EQ(names["far"]->Dir->FirstChild, nullptr);
  const data::TDirEntry* keep = names["keep"]->Dir;
  ASSERT_NE(keep, nullptr);
  ASSERT_NE(keep->FirstChild, nullptr);
  EXPECT_EQ(keep->FirstChild->LongName, u"own");
  EXPECT_EQ(keep->FirstChild->Next, nullptr);
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// A chain of folders far deeper than 64 comes in whole, the file at the
// bottom with it; past the bound on depth, the first folder left out is
// named as a failure, never dropped without a word.
TEST_F(SessionImport, FoldersComeInToTheSessionsDepthAndPastTheBoundAreNamed) {
  for (const uint32_t levels : {75u, data::kMaxImportDepth + 1}) {
    SCOPED_TRACE(levels);
    // Root at 20, a folder per sector after it, the file's data after them.
    session_ = TFakeSession(levels + 24);
    tree_.ClearAll();
    session_.Primary(20, 2048);
    for (uint32_t level = 0; level < levels; ++level) {
      const uint32_t self = 20 + level;
      uint32_t at = 0;
      session_.Dots(self, at, self, level == 0 ? self : self - 1);
      session_.Record(self, at, "D" + std::to_string(level + 1), self + 1, 2048, 2);
    }
    uint32_t at = 0;
    session_.Dots(20 + levels, at, 20 + levels, 20 + levels - 1);
    session_.Record(20 + levels, at, "BOTTOM.TXT;1", 21 + levels, 5, 0);

    ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
    const uint32_t carried = std::min(levels, data::kMaxImportDepth);
    const data::TDirEntry* dir = tree_.Root;
    std::string path = "/";
    for (uint32_t level = 1; level <= carried; ++level) {
      const auto* child = Child(dir, platform::ToUtf16("D" + std::to_string(level)));
      ASSERT_NE(child, nullptr) << "level " << level;
      dir = child->Dir;
      path += "D" + std::to_string(level) + "/";
    }
    if (levels <= data::kMaxImportDepth) {
      const auto* bottom = Child(dir, u"BOTTOM.TXT");
      ASSERT_NE(bottom, nullptr);
      EXPECT_EQ(bottom->Extent, 21 + levels);
      EXPECT_TRUE(tree_.ImportFailures.empty());
    } else {
      EXPECT_EQ(dir->FirstChild, nullptr);
      EXPECT_EQ(tree_.ImportFailures,
                (std::vector<std::string>{"'" + path + "D" + std::to_string(levels) +
                                          "/': it lies deeper than 1000 folders, more than this program imports"}));
    }
  }
}

// A file recorded in parts is carried only when every part lies in the
// session and each follows the one before without a gap: the new session
// can only point at its first part and its whole size.
TEST_F(SessionImport, EveryPartOfAFileInPartsIsChecked) {
  struct TPart {
    uint32_t Extent, Size;
  };
  struct TCase {
    const char* Name;
    std::vector<TPart> Parts;
    const char* Failure;  // null: carried whole
  };
  const std::string apart = "its parts lie apart on the disc, and the new session can only point at data in one piece";
  const std::string outside = "its data lie outside the session's recorded area";
  const TCase cases[] = {
      {"InOnePiece", {{40, 4096}, {42, 4096}, {44, 10}}, nullptr},
      {"LastPartFarAway", {{40, 2048}, {0xFFFFFF00u, 2048}}, outside.c_str()},
      {"MiddlePartPastTheEnd", {{40, 2048}, {99, 4096}, {41, 10}}, outside.c_str()},
      {"GapBetweenParts", {{40, 2048}, {50, 1000}}, apart.c_str()},
      {"PartsInReverse", {{50, 2048}, {49, 2048}}, apart.c_str()},
      {"FirstPartNotWholeSectors", {{40, 1000}, {41, 1000}}, apart.c_str()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSession session;
    session_ = session;
    tree_.ClearAll();
    session_.Primary(20, 2048);
    uint32_t at = 0;
    session_.Dots(20, at, 20, 20);
    uint64_t total = 0;
    for (size_t i = 0; i < c.Parts.size(); ++i) {
      session_.Record(20, at, "PARTS.BIN;1", c.Parts[i].Extent, c.Parts[i].Size,
                      i + 1 < c.Parts.size() ? 0x80 : 0);
      total += c.Parts[i].Size;
    }
    ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
    const auto* file = Child(tree_.Root, u"PARTS.BIN");
    if (c.Failure == nullptr) {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->Size, total);
      EXPECT_EQ(file->Extent, c.Parts[0].Extent);
      EXPECT_TRUE(tree_.ImportFailures.empty());
    } else {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(tree_.ImportFailures, (std::vector<std::string>{"'/PARTS.BIN': " + std::string(c.Failure)}));
    }
  }
}

// Symbolic links whose SL entries do not make a target are left out and
// named, as device files are, never carried as empty files.
TEST_F(SessionImport, LinksWhoseTargetCannotBeReadAreLeftOutByName) {
  session_.Primary(20, 2048);
  uint32_t at = 0;
  session_.Record(20, at, std::string(1, '\0'), 20, 2048, 2, nullptr,
                  Su("SP", std::string("\xBE\xEF\0", 3)) + std::string(1, '\0'));
  session_.Record(20, at, std::string(1, '\1'), 20, 2048, 2);
  // A component longer than the entry; one naming the host's root; one
  // continued into an entry that never comes; a sound one beside them.
  session_.Record(20, at, "A.;1", 0, 0, 0, nullptr, NM("cut") + Su("SL", std::string("\0\0\x10" "ab", 5)));
  session_.Record(20, at, "B.;1", 0, 0, 0, nullptr, NM("host") + Su("SL", std::string("\0\x20\0", 3)));
  session_.Record(20, at, "C.;1", 0, 0, 0, nullptr, NM("open") + Su("SL", std::string("\x01\0\3abc", 6)));
  session_.Record(20, at, "D.;1", 0, 0, 0, nullptr,
                  NM("typed") + PX(0100644) + Su("SL", std::string("\0\0\x10" "ab", 5)));
  session_.Record(20, at, "E.;1", 0, 0, 0, nullptr, NM("good") + Su("SL", std::string("\0\0\3abc", 6)));
  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  EXPECT_EQ(tree_.ImportLeftOut, (std::vector<std::string>{"cut", "host", "open", "typed"}));
  for (const char16_t* name : {u"cut", u"host", u"open", u"typed"}) EXPECT_EQ(Child(tree_.Root, name), nullptr);
  const auto* good = Child(tree_.Root, u"good");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->LinkTarget, "abc");
}

// The tree with the full names is only left for the Joliet one when it can
// be read: an unreadable root or volume descriptor is a failure, named.
TEST_F(SessionImportJoliet, AnUnreadableMainTreeOrDescriptorIsAFailure) {
  session_.Primary(20, 2048);
  Joliet(21);
  uint32_t at = 0;
  session_.Record(20, at, std::string(1, '\0'), 20, 2048, 2, nullptr,
                  Su("SP", std::string("\xBE\xEF\0", 3)) + std::string(1, '\0'));
  session_.Record(20, at, std::string(1, '\1'), 20, 2048, 2);
  session_.Record(20, at, "ISO.;1", 30, 1, 0, nullptr, NM("ISO;1") + PX(0100755));
  at = 0;
  session_.Dots(21, at, 21, 21);
  session_.Record(21, at, Ucs2(u"ISO_1"), 30, 1, 0);

  session_.Unreadable = {20};
  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  ASSERT_EQ(tree_.ImportFailures.size(), 1u);
  EXPECT_EQ(tree_.ImportFailures[0].rfind("'/': sector 20, the root folder of the session's main tree, cannot be "
                                          "read; without it the full names, modes, owners and symbolic links "
                                          "(Rock Ridge) are lost, and the Joliet tree is read instead",
                                          0),
            0u)
      << tree_.ImportFailures[0];
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"ISO_1"}));  // what going on would carry

  tree_.ClearAll();
  session_.Unreadable = {17};
  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  EXPECT_EQ(tree_.ImportFailures,
            (std::vector<std::string>{"'/': sector 17, a volume descriptor of the session, cannot be read"}));

  tree_.ClearAll();
  session_.Unreadable.clear();
  ASSERT_EQ(data::ImportSession(tree_, *device_, 1, u"\\"), 1u);
  EXPECT_TRUE(tree_.ImportFailures.empty());
  EXPECT_EQ(RootNames(), (std::vector<std::string>{"ISO;1"}));
  EXPECT_EQ(tree_.Root->FirstChild->Mode, 0100755u);
}

}  // namespace
}  // namespace norvane
