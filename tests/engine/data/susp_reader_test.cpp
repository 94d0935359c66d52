// The System Use reader on hand-made areas: each case is the bytes of one
// record's area and of the blocks its continuations point at, and what a
// reader must make of them, including areas that lie about their lengths.
#include "engine/data/susp_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace norvane::data {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Both32(TBytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TBytes Entry(const char* sig, const TBytes& body) {
  TBytes e{static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]), static_cast<uint8_t>(4 + body.size()),
           1};
  return e + body;
}
TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }
TBytes NM(uint8_t flags, const std::string& name) { return Entry("NM", TBytes{flags} + Text(name)); }
TBytes PX(uint32_t mode, uint32_t uid, uint32_t gid, bool serial) {
  TBytes b;
  Both32(b, mode);
  Both32(b, 1);
  Both32(b, uid);
  Both32(b, gid);
  if (serial) Both32(b, 77);
  return Entry("PX", b);
}
TBytes CE(uint32_t block, uint32_t offset, uint32_t length) {
  TBytes b;
  Both32(b, block);
  Both32(b, offset);
  Both32(b, length);
  return Entry("CE", b);
}
TBytes CL(uint32_t block) {
  TBytes b;
  Both32(b, block);
  return Entry("CL", b);
}
// One SL component.
TBytes Comp(uint8_t flags, const std::string& text = {}) {
  return TBytes{flags, static_cast<uint8_t>(text.size())} + Text(text);
}
TBytes SL(uint8_t flags, const TBytes& components) { return Entry("SL", TBytes{flags} + components); }
// 2021-03-04 05:06:07 at UTC+1 (4 units), short and long forms.
const TBytes kShort{121, 3, 4, 5, 6, 7, 4};
const TBytes kShort2{121, 3, 5, 5, 6, 7, 4};
const TBytes kLong = Text("2021030405060750") + TBytes{4};
constexpr int64_t kInstant = 1614830767;  // 2021-03-04 04:06:07 UTC

// A block at `at` holding `area` at `offset`.
std::map<uint32_t, TBytes> Block(uint32_t at, uint32_t offset, const TBytes& area,
                                 std::map<uint32_t, TBytes> more = {}) {
  TBytes b(2048, 0);
  std::copy(area.begin(), area.end(), b.begin() + offset);
  more[at] = b;
  return more;
}

struct TCase {
  const char* Name;
  TBytes Area;
  std::map<uint32_t, TBytes> Blocks;
  std::optional<std::string> PosixName;
  std::optional<std::string> Link;
  uint32_t Mode = 0;  // 0: no PX
  bool Malformed = false;
};

std::vector<TCase> Cases() {
  std::vector<TCase> c;
  {
    // A name in three parts: the record, and two continuation areas, the
    // second named from inside the first.
    const TBytes second = NM(0, "ghi");
    const TBytes first = NM(1, "def") + CE(51, 8, static_cast<uint32_t>(second.size()));
    c.push_back({"NameContinuedOverTwoAreas", NM(1, "abc") + CE(50, 100, static_cast<uint32_t>(first.size())),
                 Block(50, 100, first, Block(51, 8, second)), "abcdefghi", std::nullopt, 0, false});
  }
  c.push_back({"PosixAttributesOldForm",
               NM(0, "f") + PX(0100644, 1000, 100, false),
               {},
               "f",
               std::nullopt,
               0100644,
               false});
  c.push_back(
      {"PosixAttributesNewForm", PX(040700, 0, 0, true) + NM(0, "d"), {}, "d", std::nullopt, 040700, false});
  c.push_back({"RelativeLinkWithParent",
               SL(0, Comp(4) + Comp(0, "dir") + Comp(0, "f")),
               {},
               std::nullopt,
               "../dir/f",
               0,
               false});
  c.push_back({"AbsoluteLink",
               SL(0, Comp(8) + Comp(0, "etc") + Comp(0, "hostname")),
               {},
               std::nullopt,
               "/etc/hostname",
               0,
               false});
  c.push_back({"LinkToTheRoot", SL(0, Comp(8)), {}, std::nullopt, "/", 0, false});
  c.push_back({"LinkToCurrent", SL(0, Comp(2) + Comp(0, "a")), {}, std::nullopt, "./a", 0, false});
  // A component split over two SL entries, the second in a continuation area.
  {
    const TBytes rest = SL(0, Comp(0, "ng") + Comp(0, "x"));
    c.push_back({"LinkComponentSplitOverEntries",
                 SL(1, Comp(0, "a") + Comp(1, "lo")) + CE(60, 0, static_cast<uint32_t>(rest.size())),
                 Block(60, 0, rest), std::nullopt, "a/long/x", 0, false});
  }
  // Entries this system does not use are passed over.
  c.push_back({"UnknownEntriesSkipped",
               Entry("AA", Text("xyz")) + Entry("PN", TBytes(16, 0)) + NM(0, "kept"),
               {},
               "kept",
               std::nullopt,
               0,
               false});
  c.push_back(
      {"TerminatorEndsTheArea", NM(0, "a") + Entry("ST", {}) + NM(0, "b"), {}, "a", std::nullopt, 0, false});

  // Hostile areas: nothing past a length is believed.
  c.push_back({"EntryLongerThanItsArea",
               NM(0, "ok") + TBytes{'N', 'M', 200, 1, 0, 'x'},
               {},
               "ok",
               std::nullopt,
               0,
               true});
  c.push_back({"EntryShorterThanAHeader",
               TBytes{'N', 'M', 2, 1} + NM(0, "late"),
               {},
               std::nullopt,
               std::nullopt,
               0,
               true});
  c.push_back({"NameNeverFinished", NM(1, "half"), {}, std::nullopt, std::nullopt, 0, false});
  c.push_back({"NameOverLimit",
               NM(1, std::string(200, 'a')) + NM(0, std::string(100, 'b')),
               {},
               std::nullopt,
               std::nullopt,
               0,
               false});
  c.push_back({"NameForCurrentIsNoName", NM(2, ""), {}, std::nullopt, std::nullopt, 0, false});
  c.push_back(
      {"PosixAttributesTruncated", Entry("PX", TBytes(20, 0)) + NM(0, "n"), {}, "n", std::nullopt, 0, true});
  c.push_back(
      {"LinkComponentPastItsEntry", SL(0, TBytes{0, 40, 'a', 'b'}), {}, std::nullopt, std::nullopt, 0, true});
  c.push_back({"LinkComponentWithSlash", SL(0, Comp(0, "a/b")), {}, std::nullopt, std::nullopt, 0, false});
  c.push_back({"LinkNeverFinished", SL(1, Comp(0, "a")), {}, std::nullopt, std::nullopt, 0, false});
  // Continuations that point at themselves, off the disc, or past their
  // block are not followed.
  {
    const uint32_t size = static_cast<uint32_t>(NM(1, "x").size() + 28);
    const TBytes loop = NM(1, "x") + CE(70, 0, size);  // names itself
    c.push_back({"ContinuationLoop", NM(1, "x") + CE(70, 0, size), Block(70, 0, loop), std::nullopt,
                 std::nullopt, 0, true});
  }
  c.push_back(
      {"ContinuationOffTheDisc", NM(1, "x") + CE(5000, 0, 10), {}, std::nullopt, std::nullopt, 0, true});
  c.push_back({"ContinuationPastItsBlock", NM(1, "x") + CE(50, 2000, 100), Block(50, 0, TBytes(2048, 'A')),
               std::nullopt, std::nullopt, 0, true});
  c.push_back(
      {"ContinuationUnreadable", NM(1, "x") + CE(99, 0, 10), {}, std::nullopt, std::nullopt, 0, true});
  return c;
}

void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

class SystemUseParse : public ::testing::TestWithParam<TCase> {};

TEST_P(SystemUseParse, ReadsWhatTheEntriesSay) {
  const TCase& c = GetParam();
  std::vector<uint32_t> asked;
  const TBlockRead read = [&](uint32_t lba, uint8_t* dest) {
    asked.push_back(lba);
    const auto it = c.Blocks.find(lba);
    if (it == c.Blocks.end()) return false;
    std::copy(it->second.begin(), it->second.end(), dest);
    return true;
  };
  TSystemUse out;
  ParseSystemUse(c.Area.data(), c.Area.size(), read, 1000, out);
  EXPECT_EQ(out.HasName, c.PosixName.has_value());
  if (c.PosixName) {
    EXPECT_EQ(out.Name, *c.PosixName);
  }
  EXPECT_EQ(out.HasLink, c.Link.has_value());
  if (c.Link) {
    EXPECT_EQ(out.LinkTarget, *c.Link);
  }
  EXPECT_EQ(out.HasAttributes, c.Mode != 0);
  if (c.Mode != 0) {
    EXPECT_EQ(out.Mode, c.Mode);
  }
  EXPECT_EQ(out.Malformed, c.Malformed);
  // Only blocks on the disc are asked for, each at most once.
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_LT(asked[i], 1000u);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(asked[i], asked[j]) << "block read twice";
  }
}

INSTANTIATE_TEST_SUITE_P(Areas, SystemUseParse, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST(SystemUseParse, OwnerAndGroupFromBothForms) {
  for (const bool serial : {false, true}) {
    const TBytes area = PX(0100755, 1234, 56, serial);
    TSystemUse out;
    ParseSystemUse(area.data(), area.size(), {}, 1000, out);
    EXPECT_EQ(out.Uid, 1234u);
    EXPECT_EQ(out.Gid, 56u);
    EXPECT_FALSE(out.Malformed);
  }
}

// TF fields follow their flag bits' order; each form names the same instant.
TEST(SystemUseParse, TimesInFlagOrderShortAndLong) {
  struct TTimeCase {
    uint8_t Flags;
    TBytes Fields;
    bool Created, Modified, Accessed, Changed;
    int64_t ModifiedAt;
  };
  const TTimeCase cases[] = {
      // modification, access, attribute change (short)
      {0x0E, kShort + kShort2 + kShort, false, true, true, true, kInstant},
      // creation first, then modification (long): the second field is the modification
      {0x83, kLong + Text("2021030505060700") + TBytes{4}, true, true, false, false, kInstant + 86400},
      // an unset long-form time ("0000...") is no time
      {0x86, TBytes(16, '0') + TBytes{0} + kLong, false, false, true, false, 0},
  };
  for (const TTimeCase& t : cases) {
    const TBytes area = Entry("TF", TBytes{t.Flags} + t.Fields);
    TSystemUse out;
    ParseSystemUse(area.data(), area.size(), {}, 1000, out);
    EXPECT_FALSE(out.Malformed);
    EXPECT_EQ(out.HasCreated, t.Created) << int{t.Flags};
    EXPECT_EQ(out.HasModified, t.Modified) << int{t.Flags};
    EXPECT_EQ(out.HasAccessed, t.Accessed) << int{t.Flags};
    EXPECT_EQ(out.HasChanged, t.Changed) << int{t.Flags};
    if (t.Modified) {
      EXPECT_EQ(out.Modified.Seconds, t.ModifiedAt) << int{t.Flags};
    }
    if (t.Created) {
      EXPECT_EQ(out.Created.Seconds, kInstant);
      EXPECT_EQ(out.Created.Nanoseconds, 500000000);
    }
    if (t.Accessed && t.Flags == 0x86) {
      EXPECT_EQ(out.Accessed.Seconds, kInstant);
    }
    if (t.Accessed && t.Flags == 0x0E) {
      EXPECT_EQ(out.Accessed.Seconds, kInstant + 86400);
    }
  }
  // Fields that run past the entry: the ones before stay, the rest is refused.
  const TBytes cut = Entry("TF", TBytes{0x06} + kShort + TBytes{1, 2, 3});
  TSystemUse out;
  ParseSystemUse(cut.data(), cut.size(), {}, 1000, out);
  EXPECT_TRUE(out.Malformed);
  EXPECT_TRUE(out.HasModified);
  EXPECT_FALSE(out.HasAccessed);
}

TEST(SystemUseParse, RelocationEntries) {
  const TBytes moved = Entry("RE", {}) + NM(0, "l7");
  TSystemUse out;
  ParseSystemUse(moved.data(), moved.size(), {}, 1000, out);
  EXPECT_TRUE(out.Relocated);
  EXPECT_FALSE(out.HasChildLink);

  const TBytes child = NM(0, "l7") + CL(321);
  ParseSystemUse(child.data(), child.size(), {}, 1000, out);
  EXPECT_FALSE(out.Relocated);
  EXPECT_TRUE(out.HasChildLink);
  EXPECT_EQ(out.ChildLink, 321u);
}

// The root's "." record says where every record's entries start: after
// the skip length SP gives, and after CD-ROM XA's 14 bytes when they are there.
TEST(SystemUseParse, RockRidgeOffsetFromTheRootRecord) {
  auto dot = [](const TBytes& area) {
    TBytes r(34, 0);
    r[32] = 1;
    r = r + area;
    r[0] = static_cast<uint8_t>(r.size());
    return r;
  };
  const TBytes sp = Entry("SP", TBytes{0xBE, 0xEF, 0});
  const TBytes sp3 = Entry("SP", TBytes{0xBE, 0xEF, 3});
  struct {
    TBytes Record;
    int Offset;
  } cases[] = {
      {dot(sp + Entry("ER", TBytes(8, 0))), 0},      {dot(sp3), 3}, {dot(TBytes(14, 'X') + sp), 14},
      {dot(Entry("SP", TBytes{0xBE, 0xEE, 0})), -1},  // wrong check bytes
      {dot(Entry("PX", TBytes(32, 0))), -1},         {dot({}), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(RockRidgeOffset(c.Record.data(), c.Record.size()), c.Offset);
  // A record whose length byte disagrees with the bytes given is not read.
  TBytes lying = dot(sp);
  lying[0] = 200;
  EXPECT_EQ(RockRidgeOffset(lying.data(), lying.size()), -1);
}

}  // namespace
}  // namespace norvane::data
