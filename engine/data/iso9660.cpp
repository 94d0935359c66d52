/*
 * Plans and writes the metadata of an ISO 9660 image, with optional Joliet, ISO 9660:1999, Rock
 * Ridge, El Torito and UDF bridge parts. PrepareLayout must run first. It shortens identifiers
 * that are too long and relocates directories that are too deep for Rock Ridge. It then walks
 * sector by sector, placing path tables, directory areas, continuation areas, boot catalog,
 * padding and file extents, and stores the results in TImageLayout and the tree's entries.
 * BuildMetadata writes the descriptors, path tables and directories into layout.MetadataBuffer in
 * the same order, reading those positions back. The ISO 9660 directories come from one routine,
 * LayIsoDirectory, run once to measure and once to write, so sizes and continuation sectors agree;
 * if they differ, BuildMetadata fails and clears the buffer.
 */
#include "engine/data/iso9660.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/data/checksum_list.h"
#include "platform/text.h"

namespace norvane::data {

namespace {

// --- identifiers -----------------------------------------------------------

std::string UpperAscii(std::string text) {
  // Only the ASCII letters a-z are raised; every other byte, including bytes of UTF-8 sequences,
  // passes through unchanged.
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

bool IsHiddenOnDisc(uint32_t attributes) { return (attributes & ~platform::kAttrHidden) == 0; }

// Cuts name so that measure(result) <= limit, keeping the extension (from
// the last ".", when short) and making the result unique among taken
// (case-folded names). measure counts what the record's length byte counts.
template <typename Measure>
std::u16string ShortenName(const std::u16string& name, size_t limit,
                           const std::unordered_set<std::u16string>& taken, Measure measure) {
  std::u16string ext;
  // The extension counts only when the dot is not the first character and dot plus extension span
  // at most 16 units. A longer tail after a dot is treated as part of the base and can be cut.
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && dot > 0 && name.size() - dot <= 16) ext = name.substr(dot);
  std::u16string base = name.substr(0, name.size() - ext.size());
  // Trims base from its end until base + tail + ext fits. With Utf16Units and limit 8,
  // "abcdef.txt" splits into base "abcdef" and ext ".txt"; the base is cut to "abcd", giving
  // "abcd.txt".
  auto fit = [&](const std::u16string& tail) {
    std::u16string b = base;
    while (!b.empty() && measure(b + tail + ext) > limit) {
      b.pop_back();
      // Never leave half a surrogate pair behind.
      if (!b.empty() && b.back() >= 0xD800 && b.back() <= 0xDBFF) b.pop_back();
    }
    return b + tail + ext;
  };
  std::u16string candidate = fit(u"");
  // The plain cut is tried first. On a case-folded clash it retries with ~1, ~2 and so on, each
  // cut again so the number fits: if "abcd.txt" is taken, the result is "ab~1.txt". Attempts stop
  // before 100000.
  for (unsigned n = 1; taken.count(platform::FoldCase(candidate)) != 0 && n < 100000; ++n) {
    const std::string tail = "~" + std::to_string(n);
    candidate = fit(std::u16string(tail.begin(), tail.end()));
  }
  return candidate;
}

// These measures match the two limits: Joliet lengths in UTF-16 units and ISO 9660:1999 lengths in
// UTF-8 bytes, the units each record's identifier-length byte counts.
size_t Utf16Units(const std::u16string& s) { return s.size(); }
size_t Utf8Bytes(const std::u16string& s) { return platform::ToUtf8(s).size(); }

// Picks the identifier each view writes for an entry: the shortened name PrepareLayout stored in
// the layout's maps, else the entry's own name. It holds references, so the options and layout it
// is built from must outlive it.
struct TNames {
  const TImageOptions& Options;
  const TImageLayout& Layout;

  std::u16string_view Joliet(const TFileEntry* e) const {
    if (auto it = Layout.JolietNames.find(e); it != Layout.JolietNames.end()) return it->second;
    return e->LongName;
  }
  // The ISO 9660 identifier bytes of a child record.
  std::string Iso(const TFileEntry* e) const {
    // With ISO 9660:1999 the long name keeps its case and is written as UTF-8; otherwise the short
    // name is upper-cased.
    if (Options.ISO9660v1999FS) {
      if (auto it = Layout.Iso1999Names.find(e); it != Layout.Iso1999Names.end()) return it->second;
      return platform::ToUtf8(e->LongName);
    }
    return UpperAscii(e->ShortName);
  }
  // The identifier a directory has in the ISO path table: the same as in its record.
  std::string IsoPath(const TDirEntry* d) const {
    // A directory without an Entry falls back to its own ShortName, as the relocation folder does.
    if (Options.ISO9660v1999FS && d->Entry != nullptr) return Iso(d->Entry);
    return UpperAscii(d->ShortName);
  }
};

// Bytes 0 to 32 are the fixed part. One pad byte follows an identifier of even length so the
// record length stays even: a 12-byte identifier gives 46, a 1-byte identifier gives 34.
uint32_t IsoRecordLength(size_t idLength) {
  return static_cast<uint32_t>(33 + idLength + ((idLength % 2 == 0) ? 1 : 0));
}
// Joliet identifiers take two bytes per unit, so 33 + 2·units is always odd and one pad byte is
// always added: 5 units give 44.
uint32_t JolietRecordLength(size_t units) { return static_cast<uint32_t>(34 + 2 * units); }

// Sectors a directory's records take: "." and "..", then each child's
// record(s); a record that does not fit what is left of a sector starts the
// next one.
template <typename RecordLength>
uint32_t DirectorySectors(const TDirEntry* dir, RecordLength recordLength) {
  // Must follow the same packing rule as WriteDirectory's loop, or the sectors reserved there
  // would not match. pos starts at 68, the two 34-byte "." and ".." records.
  uint32_t sectors = 1;
  uint32_t pos = 68;
  for (const TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
    const uint32_t len = recordLength(e);
    // A file larger than one extent takes one record per extent, each counted on its own; a
    // directory takes one.
    const uint32_t count = e->Dir != nullptr ? 1 : ExtentCount(e->Size);
    for (uint32_t i = 0; i < count; ++i) {
      // When pos + len passes kSectorSize, the record starts a new sector at offset 0 and the
      // unused tail of the old one stays zero.
      if (pos + len > kSectorSize) {
        ++sectors;
        pos = 0;
      }
      pos += len;
    }
  }
  return sectors;
}

// --- byte writers ------------------------------------------------------------

void Le16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Be16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<uint8_t>(v >> (8 * i));
}
// ECMA-119 stores many numbers in both byte orders, little-endian first, so Both16 fills 4 bytes
// and Both32 fills 8.
void Both16(uint8_t* p, uint32_t v) {
  Le16(p, v);
  Be16(p + 2, v);
}
void Both32(uint8_t* p, uint32_t v) {
  Le32(p, v);
  Be32(p + 4, v);
}

// Appends zero-filled sectors to a byte buffer owned by the caller. The pointer NewSectors returns
// points into the vector and stays valid only until the vector next reallocates, so callers write
// through it before asking for more.
class TSectorWriter {
 public:
  explicit TSectorWriter(std::vector<uint8_t>& buffer) : buf_(buffer) {}
  uint8_t* NewSectors(uint32_t count) {
    const size_t at = buf_.size();
    buf_.resize(at + static_cast<size_t>(count) * kSectorSize, 0);
    return buf_.data() + at;
  }
  size_t Size() const { return buf_.size(); }

 private:
  std::vector<uint8_t>& buf_;
};

struct TRecordDate {
  uint8_t Bytes[7] = {};
};

TRecordDate RecordDate(const TSystemTime& t, int32_t zone) {
  TRecordDate d;
  d.Bytes[0] = static_cast<uint8_t>(t.Year >= 1900 ? std::min(t.Year - 1900, 255) : 0);
  d.Bytes[1] = static_cast<uint8_t>(t.Month);
  d.Bytes[2] = static_cast<uint8_t>(t.Day);
  d.Bytes[3] = static_cast<uint8_t>(t.Hour);
  d.Bytes[4] = static_cast<uint8_t>(t.Minute);
  d.Bytes[5] = static_cast<uint8_t>(t.Second);
  d.Bytes[6] = static_cast<uint8_t>(zone & 0xFF);
  return d;
}

// A directory's own date for its "." record (and its children's ".."): the
// root is as new as the volume.
TRecordDate DirDate(const TDirEntry* d, const TSystemTime& created, int32_t zone) {
  return RecordDate(d->Entry != nullptr ? d->Entry->Time : created, zone);
}

// A volume descriptor date: 16 digits (year to hundredths) and the zone
// offset byte. A null time writes "not specified": digits 0 and offset 0.
void WriteVolumeDate(uint8_t* p, const TSystemTime* t, int32_t zone) {
  // snprintf writes 16 digits plus a terminator into the 17-byte buffer, and only the 16 digits
  // are copied. The year is clamped to 9999, the other fields are taken modulo 100, and hundredths
  // are Milliseconds / 10, so 987 ms writes 98.
  char digits[17] = "0000000000000000";
  if (t != nullptr)
    std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u%02u", std::min<unsigned>(t->Year, 9999),
                  t->Month % 100u, t->Day % 100u, t->Hour % 100u, t->Minute % 100u, t->Second % 100u,
                  (t->Milliseconds / 10u) % 100u);
  std::memcpy(p, digits, 16);
  p[16] = t != nullptr ? static_cast<uint8_t>(zone & 0xFF) : 0;
}

// One directory record at p; returns its length.
uint32_t WriteRecord(uint8_t* p, uint32_t length, uint32_t extent, uint32_t dataLength,
                     const TRecordDate* date, uint8_t flags, const uint8_t* id, size_t idLength) {
  // Layout: length at 0, extent at 2 and data length at 10 (both byte orders), date at 18, flags
  // at 25, volume sequence number 1 at 28, identifier length at 32, identifier at 33. length is
  // stored as passed, so it may include system-use bytes the caller adds after the identifier.
  // Bytes not written here, such as the pad byte, keep what p held, so callers pass zeroed
  // sectors.
  p[0] = static_cast<uint8_t>(length);
  Both32(p + 2, extent);
  Both32(p + 10, dataLength);
  if (date != nullptr) std::memcpy(p + 18, date->Bytes, 7);
  p[25] = flags;
  Both16(p + 28, 1);
  p[32] = static_cast<uint8_t>(idLength);
  std::memcpy(p + 33, id, idLength);
  return length;
}

enum class THierarchy { hIso, hJoliet };

// Bundles what every writer reads: the tree, the options, the finished layout and the name picker.
struct TWriteContext {
  const TFileTree& Tree;
  const TImageOptions& Options;
  const TImageLayout& Layout;
  TNames Names;
};

// Absolute sector of a directory's extent: the start of its area, plus its offset within that area
// in sectors, plus the session start.
uint32_t DirExtent(const TWriteContext& c, const TDirEntry* d, THierarchy h) {
  return h == THierarchy::hIso ? c.Layout.ISODirArea + d->ISOOffset + c.Layout.SessionStart
                               : c.Layout.JolietDirArea + d->JolietOffset + c.Layout.SessionStart;
}
// A byte size that is always a whole number of sectors, as PrepareLayout sets it.
uint32_t DirBytes(const TDirEntry* d, THierarchy h) {
  return h == THierarchy::hIso ? d->ISOSize : d->JolietSize;
}

// A file sharing data with another uses that entry's placement. An empty file (judged by its own
// Size) gets extent 0, imported data keeps the absolute Extent it came with, and all other extents
// are relative to FileArea.
uint32_t FileExtent(const TWriteContext& c, const TFileEntry* e) {
  const TFileEntry* data = e->Reference != nullptr ? e->Reference : e;
  if (e->Size == 0) return 0;
  if (data->Imported) return data->Extent;
  return c.Layout.FileArea + data->Extent + c.Layout.SessionStart;
}

// One record per extent; every one but the last carries the multi-extent
// flag (ECMA-119 9.1.6, bit 7), so readers join them.
template <typename Record>
void ForEachExtent(const TWriteContext& c, const TFileEntry* e, uint8_t flags, Record record) {
  // Example: Size = kMaxExtentBytes + 100 gives two records. The first covers kMaxExtentBytes with
  // 0x80 set; the second covers 100 bytes without it and starts kMaxExtentBytes / kSectorSize
  // sectors later. An empty file still gets one record of length 0.
  const uint32_t count = ExtentCount(e->Size);
  uint64_t remaining = e->Size;
  uint32_t extent = FileExtent(c, e);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(remaining, kMaxExtentBytes));
    record(extent, part, static_cast<uint8_t>(flags | (i + 1 < count ? 0x80 : 0)));
    remaining -= part;
    extent += static_cast<uint32_t>(kMaxExtentBytes / kSectorSize);
  }
}

// --- the ISO 9660 hierarchy and its Rock Ridge entries ------------------------

// A directory's parent in the ISO 9660 hierarchy: a moved directory hangs
// under the relocation folder there.
const TDirEntry* IsoParent(const TImageLayout& l, const TDirEntry* d) {
  // These maps stay empty unless Relocate ran, and then the plain tree fields answer.
  if (!l.RR.IsoParents.empty())
    if (auto it = l.RR.IsoParents.find(d); it != l.RR.IsoParents.end()) return it->second;
  return d->Parent;
}
const std::vector<TDirEntry*>& IsoPathDirs(const TFileTree& t, const TImageLayout& l) {
  // Returns Relocate's breadth-first order, which includes the relocation folder, when it ran;
  // otherwise the tree's own path order.
  return l.RR.IsoPathDirs.empty() ? t.PathDirs : l.RR.IsoPathDirs;
}
// The order of the ISO 9660 directory area. With moved directories, that of
// the path table, so that a reader going through the image once meets each
// moved directory (RE) before the place it was moved from (CL).
const std::vector<TDirEntry*>& IsoDirOrder(const TFileTree& t, const TImageLayout& l) {
  return l.RR.MovedDir ? l.RR.IsoPathDirs : t.Dirs;
}
// Path table numbers are 1-based and come from Relocate when it ran.
uint16_t IsoPathNumber(const TImageLayout& l, const TDirEntry* d) {
  if (!l.RR.IsoPathNumbers.empty())
    if (auto it = l.RR.IsoPathNumbers.find(d); it != l.RR.IsoPathNumbers.end()) return it->second;
  return d->PathNumber;
}
// Moved directories and the relocation folder use the unique identifiers Relocate gave them; every
// other directory uses the same identifier as its record.
std::string IsoPathName(const TNames& names, const TImageLayout& l, const TDirEntry* d) {
  if (!l.RR.MovedNames.empty())
    if (auto it = l.RR.MovedNames.find(d); it != l.RR.MovedNames.end()) return it->second;
  return names.IsoPath(d);
}

rr::TDate ToRrDate(const TRecordDate& d) {
  rr::TDate out;
  std::memcpy(out.Bytes, d.Bytes, 7);
  return out;
}

// What the POSIX view says of each record.
struct TPosixView {
  // On mirrors layout.RR.Active; when it is off, no Rock Ridge entries are added. Normalize is
  // passed to the mode helpers and also suppresses the owner ids.
  bool On = false;
  bool Normalize = false;
  int32_t Zone = 0;
  rr::TDate Now;
  const TFileTree* Tree = nullptr;
  const TRockRidgeLayout* RR = nullptr;

  // Turns a nanosecond count into a record date in the volume's zone; 0 means unknown and returns
  // fallback. Negative counts are floored: -1 ns becomes seconds -1 and rest 999999999, not
  // seconds 0 and rest -1.
  rr::TDate Stamp(int64_t ns, const rr::TDate& fallback) const {
    if (ns == 0) return fallback;
    int64_t seconds = ns / 1000000000, rest = ns % 1000000000;
    if (rest < 0) {
      --seconds;
      rest += 1000000000;
    }
    const platform::TFileStamp stamp{seconds, static_cast<int32_t>(rest)};
    return ToRrDate(RecordDate(ToLocalTime(stamp, Zone), Zone));
  }
  // Access and change times fall back to the modification time when they are unset.
  void Times(const TFileEntry& e, rr::TPosix& p) const {
    p.Modified = ToRrDate(RecordDate(e.Time, Zone));
    p.Accessed = Stamp(e.Accessed, p.Modified);
    p.Changed = Stamp(e.Changed, p.Modified);
  }
  void Owner(const TFileEntry& e, rr::TPosix& p) const {
    // With Normalize set or a zero Mode, Uid and Gid stay at TPosix's defaults.
    if (Normalize || e.Mode == 0) return;
    p.Uid = e.Uid;
    p.Gid = e.Gid;
  }
  rr::TPosix Dir(const TDirEntry* d) const {
    rr::TPosix p;
    // The relocation folder's link count is 2 for its "." and ".." plus one per moved directory,
    // and its serial is Files.size() + 2. Entries use TableIndex + 2 and the root uses 1.
    if (d == RR->MovedDir.get()) {
      p.Mode = rr::DirMode(nullptr, Normalize);
      p.Links = 2 + static_cast<uint32_t>(RR->Moved.size());
      p.Serial = static_cast<uint32_t>(Tree->Files.size() + 2);
      p.Modified = p.Accessed = p.Changed = Now;
      return p;
    }
    // Two links for "." and "..", plus the subdirectory count PrepareLayout tallied under this
    // path number; a path number out of range adds none.
    p.Links = 2 + (d->PathNumber < RR->Subdirs.size() ? RR->Subdirs[d->PathNumber] : 0);
    // The root, and any directory without an entry, dates from the volume and takes serial 1.
    if (d == Tree->Root || d->Entry == nullptr) {
      p.Mode = rr::DirMode(nullptr, Normalize);
      p.Serial = 1;
      p.Modified = p.Accessed = p.Changed = Now;
      return p;
    }
    p.Mode = rr::DirMode(d->Entry, Normalize);
    p.Serial = d->Entry->TableIndex + 2;
    Owner(*d->Entry, p);
    Times(*d->Entry, p);
    return p;
  }
  rr::TPosix File(const TFileEntry* e) const {
    rr::TPosix p;
    p.Mode = rr::FileMode(*e, Normalize);
    p.Serial = e->TableIndex + 2;
    Owner(*e, p);
    Times(*e, p);
    return p;
  }
  // The name in full, byte for byte.
  static void Name(const TFileEntry* e, std::string& out) {
    if (!e->PosixName.empty())
      out = e->PosixName;
    else
      out = platform::ToUtf8(e->LongName);
  }
};

// Both passes must build this view the same way, or the Rock Ridge entry sizes measured in
// PrepareLayout would differ from those written in BuildMetadata.
TPosixView MakePosixView(const TFileTree& tree, const TImageOptions& options, const TImageLayout& layout) {
  TPosixView v;
  v.On = layout.RR.Active;
  v.Normalize = options.RockRidgeNormalize;
  v.Zone = tree.TimeZoneOffset;
  v.Tree = &tree;
  v.RR = &layout.RR;
  // The root and the relocation folder are as new as the volume.
  if (v.On) v.Now = ToRrDate(RecordDate(layout.Created, v.Zone));
  return v;
}

// Lays out one directory of the ISO 9660 hierarchy: with base, writes its
// records there; without, only measures, handing out the same continuation
// areas. Returns the bytes up to the end of its last record.
uint32_t LayIsoDirectory(const TWriteContext& c, const TPosixView& v, const TDirEntry* dir, uint8_t* base,
                         rr::TContinuation& cont, rr::TSystemUse& su, std::string& name) {
  const TRockRidgeLayout& rl = c.Layout.RR;
  const TDirEntry* root = c.Tree.Root;
  const TDirEntry* moved = rl.MovedDir.get();
  // Receives the system-use bytes Place keeps inside the record. It is not written to when only
  // measuring.
  uint8_t suBytes[256];
  uint32_t pos = 0;
  // Returns how many system-use bytes stay in the record: 0 when there are no entries, else what
  // rr::Place fits in kMaxRecord minus the fixed part, with the rest going to the continuation
  // area. Measuring passes nullptr, but cont still advances, so both passes hand out the same
  // continuation space.
  auto place = [&](size_t idLength) -> uint32_t {
    if (su.Empty()) return 0;
    return rr::Place(su, kMaxRecord - IsoRecordLength(idLength), cont, base != nullptr ? suBytes : nullptr);
  };
  // The record length is the fixed part plus system use, rounded up to even. A record that would
  // cross a sector boundary starts at the next sector: with 10 bytes left in the sector, a 40-byte
  // record moves to the next sector start, and the skipped bytes stay zero.
  auto emit = [&](uint32_t extent, uint32_t dataLength, const TRecordDate* date, uint8_t flags,
                  const uint8_t* id, size_t idLength, uint32_t suLength) {
    const uint32_t head = IsoRecordLength(idLength);
    uint32_t length = head + suLength;
    length += length & 1;
    if ((pos % kSectorSize) + length > kSectorSize) pos = (pos / kSectorSize + 1) * kSectorSize;
    if (base != nullptr) {
      WriteRecord(base + pos, length, extent, dataLength, date, flags, id, idLength);
      std::memcpy(base + pos + head, suBytes, suLength);
    }
    pos += length;
  };
  auto posixEntries = [&](const rr::TPosix& p) {
    su.PX(p);
    su.TF(p);
  };

  // Identifiers 0 and 1 are the one-byte names ECMA-119 uses for "." and "..".
  const uint8_t dot = 0, dotdot = 1;
  su.Clear();
  // On the root's "." record, SP comes before the POSIX entries and ER after them.
  if (v.On) {
    if (dir == root) su.SP();
    posixEntries(v.Dir(dir));
    if (dir == root) su.ER();
  }
  const int32_t zone = c.Tree.TimeZoneOffset;
  // The root and the relocation folder have no entry: they date from the volume.
  const TRecordDate dotDate = DirDate(dir, c.Layout.Created, zone);
  emit(DirExtent(c, dir, THierarchy::hIso), DirBytes(dir, THierarchy::hIso), &dotDate, 2, &dot, 1, place(1));

  // The ".." record points to the ISO parent, which for a moved directory is the relocation
  // folder.
  const TDirEntry* parent = IsoParent(c.Layout, dir);
  su.Clear();
  if (v.On) {
    // The POSIX view's parent: a moved directory's own, named by PL.
    const TDirEntry* posixParent = dir == moved ? root : dir->Parent;
    posixEntries(v.Dir(posixParent));
    // PL is added only where the two parents differ, which happens for the directories listed in
    // the relocation folder.
    if (parent != posixParent) su.PL(DirExtent(c, posixParent, THierarchy::hIso));
  }
  const TRecordDate dotdotDate = DirDate(parent, c.Layout.Created, zone);
  emit(DirExtent(c, parent, THierarchy::hIso), DirBytes(parent, THierarchy::hIso), &dotdotDate, 2, &dotdot, 1,
       place(1));

  // The relocation folder's own record in the root carries RE and its Rock Ridge name in NM, and
  // it dates from the volume.
  auto emitMovedDir = [&] {
    su.Clear();
    posixEntries(v.Dir(moved));
    su.RE();
    su.NM(kMovedDirName);
    const std::string& id = rl.MovedNames.at(moved);
    const TRecordDate date = RecordDate(c.Layout.Created, zone);
    emit(DirExtent(c, moved, THierarchy::hIso), DirBytes(moved, THierarchy::hIso), &date, 2,
         reinterpret_cast<const uint8_t*>(id.data()), id.size(), place(id.size()));
  };

  // Inside the relocation folder only the moved directories are listed, in Relocate's sorted
  // order, each under its unique identifier and with its real name in NM.
  if (dir == moved) {
    for (const TDirEntry* m : rl.Moved) {
      const TFileEntry* e = m->Entry;
      const std::string& id = rl.MovedNames.at(m);
      su.Clear();
      posixEntries(v.Dir(m));
      TPosixView::Name(e, name);
      su.NM(name);
      su.RE();  // hidden here: the POSIX view finds it through the CL where it came from
      const TRecordDate date = RecordDate(e->Time, c.Tree.TimeZoneOffset);
      const uint8_t flags = static_cast<uint8_t>(2 | (IsHiddenOnDisc(e->Attributes) ? 1 : 0));
      emit(DirExtent(c, m, THierarchy::hIso), DirBytes(m, THierarchy::hIso), &date, flags,
           reinterpret_cast<const uint8_t*>(id.data()), id.size(), place(id.size()));
    }
    return pos;
  }

  // In the root, the relocation folder's record is slipped in before the first child whose
  // upper-cased identifier sorts after its own, which keeps records in identifier order. In every
  // other directory movedWritten starts true.
  static const std::string kNoId;
  bool movedWritten = dir != root || moved == nullptr;
  const std::string& movedId = movedWritten ? kNoId : rl.MovedNames.at(moved);
  for (const TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
    const std::string id = c.Names.Iso(e);
    if (!movedWritten && UpperAscii(id) > movedId) {
      emitMovedDir();
      movedWritten = true;
    }
    const TRecordDate date = RecordDate(e->Time, c.Tree.TimeZoneOffset);
    uint8_t flags = IsHiddenOnDisc(e->Attributes) ? 1 : 0;
    const auto* idBytes = reinterpret_cast<const uint8_t*>(id.data());
    su.Clear();
    if (e->Dir != nullptr) {
      // A directory found in IsoParents was moved, so its record here is only a placeholder.
      const bool relocated = !rl.IsoParents.empty() && rl.IsoParents.count(e->Dir) != 0;
      if (v.On) {
        posixEntries(v.Dir(e->Dir));
        TPosixView::Name(e, name);
        su.NM(name);
        // CL gives the extent where the directory now lives.
        if (relocated) su.CL(DirExtent(c, e->Dir, THierarchy::hIso));
      }
      // A moved directory leaves an empty file record with CL behind.
      if (!relocated) flags |= 2;
      emit(DirExtent(c, e->Dir, THierarchy::hIso), relocated ? 0 : DirBytes(e->Dir, THierarchy::hIso), &date,
           flags, idBytes, id.size(), place(id.size()));
      continue;
    }
    // A link counts as one only with Rock Ridge on; without it, the link's record goes down the
    // normal data path.
    const bool link = v.On && !e->LinkTarget.empty();
    if (v.On) {
      posixEntries(v.File(e));
      TPosixView::Name(e, name);
      su.NM(name);
      if (link) su.SL(e->LinkTarget);
    }
    // Placed once per file, so every extent record of a multi-extent file repeats the same
    // system-use bytes and length.
    const uint32_t suLength = place(id.size());
    if (link) {
      // A link has no data in this view: readers follow SL.
      emit(0, 0, &date, flags, idBytes, id.size(), suLength);
      continue;
    }
    ForEachExtent(c, e, flags, [&](uint32_t extent, uint32_t part, uint8_t partFlags) {
      emit(extent, part, &date, partFlags, idBytes, id.size(), suLength);
    });
  }
  // When all of the root's children sort before the relocation folder, its record goes last.
  if (!movedWritten) emitMovedDir();
  return pos;
}

// Moves directories deeper than ISO 9660's eight levels under a root
// folder of the ISO 9660 view, and orders that view's path table.
void Relocate(TFileTree& tree, const TNames& names, TRockRidgeLayout& rl) {
  // Levels count the root as 1. The lookup of level[d->Parent] relies on PathDirs listing each
  // parent before its children.
  std::unordered_map<const TDirEntry*, uint16_t> level;
  level[tree.Root] = 1;
  for (TDirEntry* d : tree.PathDirs) {
    if (d == tree.Root) continue;
    uint16_t lv = static_cast<uint16_t>(level[d->Parent] + 1);
    // A directory past kMaxIsoLevels is moved and then counts as level 3, so its subtree is
    // measured afresh: its children are at level 4 and are moved only once they in turn pass the
    // limit.
    if (lv > kMaxIsoLevels) {
      rl.Moved.push_back(d);
      lv = 3;  // root, relocation folder, the moved directory
    }
    level[d] = lv;
  }
  // With nothing deep enough there is no relocation folder, and the RR maps stay empty.
  if (rl.Moved.empty()) return;

  // The relocation folder exists only in this layout, is owned by rl.MovedDir and has no Entry.
  auto moved = std::make_shared<TDirEntry>();
  moved->Parent = tree.Root;
  moved->LongName = platform::ToUtf16(kMovedDirName);
  std::unordered_set<std::string> rootIds;
  for (const TFileEntry* e = tree.Root->FirstChild; e != nullptr; e = e->Next)
    rootIds.insert(UpperAscii(names.Iso(e)));
  // Avoids clashing with a child of the root by trying kMovedDirIso, then kMovedDirIso_1, _2 and
  // so on, compared upper-cased.
  std::string movedId = kMovedDirIso;
  for (unsigned n = 1; rootIds.count(movedId) != 0; ++n)
    movedId = std::string(kMovedDirIso) + "_" + std::to_string(n);
  moved->ShortName = movedId;
  moved->ShortNameLength = static_cast<uint8_t>(movedId.size());
  moved->Depth = 1;
  rl.MovedNames.emplace(moved.get(), movedId);

  // Identifiers inside the folder: each directory's own, made unique.
  std::vector<std::pair<std::string, TDirEntry*>> ids;
  ids.reserve(rl.Moved.size());
  // Sorted by upper-cased identifier. stable_sort keeps path order among equal identifiers, so the
  // suffix numbering stays the same from run to run.
  for (TDirEntry* d : rl.Moved) ids.emplace_back(UpperAscii(names.Iso(d->Entry)), d);
  std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_set<std::string> taken;
  rl.Moved.clear();
  for (auto& [id, d] : ids) {
    // A number after the identifier, cutting it where the record would
    // lose its room for the Rock Ridge entries.
    std::string unique = id;
    // Example: two moved directories both named DATA become DATA and DATA_1.
    for (unsigned n = 1; taken.count(unique) != 0; ++n) {
      const std::string tail = "_" + std::to_string(n);
      unique = id.substr(0, std::min(id.size(), kMaxIso1999NameRockRidge - tail.size())) + tail;
    }
    taken.insert(unique);
    rl.MovedNames.emplace(d, unique);
    rl.IsoParents.emplace(d, moved.get());
    rl.Moved.push_back(d);
  }

  // The ISO 9660 path table: breadth first over the moved view.
  std::unordered_map<const TDirEntry*, std::vector<TDirEntry*>> children;
  for (TDirEntry* d : tree.PathDirs)
    if (d != tree.Root && rl.IsoParents.count(d) == 0) children[d->Parent].push_back(d);
  children[tree.Root].push_back(moved.get());
  children[moved.get()] = rl.Moved;
  rl.IsoPathDirs.assign(1, tree.Root);
  // The vector grows while it is walked; indexing by slot rather than by iterator keeps this
  // valid. Each directory's path number is its slot plus one.
  for (size_t slot = 0; slot < rl.IsoPathDirs.size(); ++slot) {
    TDirEntry* d = rl.IsoPathDirs[slot];
    rl.IsoPathNumbers[d] = static_cast<uint16_t>(slot + 1);
    if (auto it = children.find(d); it != children.end())
      rl.IsoPathDirs.insert(rl.IsoPathDirs.end(), it->second.begin(), it->second.end());
  }
  rl.MovedDir = std::move(moved);
}

// Writes one directory of a hierarchy as plain records with no system use; BuildMetadata uses it
// for Joliet. The sector count comes from the size set with DirectorySectors, and the packing here
// must follow the same rule.
void WriteDirectory(const TWriteContext& c, const TDirEntry* dir, THierarchy h, TSectorWriter& out) {
  const uint32_t sectors = DirBytes(dir, h) / kSectorSize;
  uint8_t* base = out.NewSectors(sectors);
  uint32_t pos = 0;
  const uint8_t dot = 0, dotdot = 1;
  const TRecordDate dotDate = DirDate(dir, c.Layout.Created, c.Tree.TimeZoneOffset);
  const TRecordDate dotdotDate = DirDate(dir->Parent, c.Layout.Created, c.Tree.TimeZoneOffset);
  // "." and ".." take 34 bytes each, which is why DirectorySectors starts at 68.
  pos += WriteRecord(base + pos, 34, DirExtent(c, dir, h), DirBytes(dir, h), &dotDate, 2, &dot, 1);
  pos += WriteRecord(base + pos, 34, DirExtent(c, dir->Parent, h), DirBytes(dir->Parent, h), &dotdotDate, 2,
                     &dotdot, 1);
  std::vector<uint8_t> id;
  for (const TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
    uint32_t length;
    if (h == THierarchy::hIso) {
      const std::string name = c.Names.Iso(e);
      id.assign(name.begin(), name.end());
      length = IsoRecordLength(id.size());
    } else {
      const std::u16string_view name = c.Names.Joliet(e);
      // Joliet identifiers are UTF-16 big-endian, two bytes per unit.
      id.resize(name.size() * 2);
      for (size_t i = 0; i < name.size(); ++i) Be16(id.data() + 2 * i, name[i]);
      length = JolietRecordLength(name.size());
    }
    const TRecordDate date = RecordDate(e->Time, c.Tree.TimeZoneOffset);
    uint8_t flags = IsHiddenOnDisc(e->Attributes) ? 1 : 0;
    if (e->Dir != nullptr) {
      flags |= 2;
      if ((pos % kSectorSize) + length > kSectorSize) pos = (pos / kSectorSize + 1) * kSectorSize;
      pos += WriteRecord(base + pos, length, DirExtent(c, e->Dir, h), DirBytes(e->Dir, h), &date, flags,
                         id.data(), id.size());
      continue;
    }
    // Every extent record uses the same identifier and length, and each one may move to a new
    // sector on its own.
    ForEachExtent(c, e, flags, [&](uint32_t extent, uint32_t part, uint8_t partFlags) {
      if ((pos % kSectorSize) + length > kSectorSize) pos = (pos / kSectorSize + 1) * kSectorSize;
      pos += WriteRecord(base + pos, length, extent, part, &date, partFlags, id.data(), id.size());
    });
  }
}

// Writes one path table, little-endian (L) or big-endian (M), for the ISO or the Joliet view.
// Entries follow the same directory order and sizes PrepareLayout summed, so the table fits in the
// sectors reserved for it.
void WritePathTable(const TWriteContext& c, THierarchy h, bool bigEndian, TSectorWriter& out) {
  const uint32_t size = h == THierarchy::hIso ? c.Layout.ISOPathTableSize : c.Layout.JolietPathTableSize;
  uint8_t* p = out.NewSectors(static_cast<uint32_t>(Sectors(size)));
  const bool iso = h == THierarchy::hIso;
  for (const TDirEntry* d : iso ? IsoPathDirs(c.Tree, c.Layout) : c.Tree.PathDirs) {
    std::vector<uint8_t> id;
    // The root's identifier is one zero byte and its parent number is 1, so its entry takes 8 + 1
    // + 1 pad = 10 bytes, the starting value of the table sizes.
    if (d == c.Tree.Root) {
      id.assign(1, 0);
    } else if (iso) {
      const std::string name = IsoPathName(c.Names, c.Layout, d);
      id.assign(name.begin(), name.end());
    } else {
      const std::u16string_view name = d->Entry != nullptr ? c.Names.Joliet(d->Entry) : d->LongName;
      id.resize(name.size() * 2);
      for (size_t i = 0; i < name.size(); ++i) Be16(id.data() + 2 * i, name[i]);
    }
    // Each entry is: identifier length, extended attribute length 0, extent, parent number,
    // identifier, then one pad byte when the length is odd. "DOCS" and "ABC" both take 12 bytes.
    p[0] = static_cast<uint8_t>(id.size());
    p[1] = 0;
    const uint32_t extent = DirExtent(c, d, h);
    const uint32_t parent = d == c.Tree.Root ? 1
                            : iso            ? IsoPathNumber(c.Layout, IsoParent(c.Layout, d))
                                             : d->Parent->PathNumber;
    if (bigEndian) {
      Be32(p + 2, extent);
      Be16(p + 6, parent);
    } else {
      Le32(p + 2, extent);
      Le16(p + 6, parent);
    }
    std::memcpy(p + 8, id.data(), id.size());
    p += 8 + id.size() + (id.size() % 2);
  }
}

// Fills a zeroed sector as a primary descriptor (type 1), an enhanced one (type 2, version 2) or a
// Joliet supplementary one (type 2, version 1). Fields sit at fixed ECMA-119 offsets: volume id at
// 40, space size at 80, block size at 128, path table size and L/M locations from 132, root record
// at 156, dates from 813.
void WriteVolumeDescriptor(const TWriteContext& c, uint8_t* p, uint8_t type, uint8_t version, THierarchy h) {
  const TImageLayout& l = c.Layout;
  p[0] = type;
  std::memcpy(p + 1, "CD001", 5);
  p[6] = version;
  if (h == THierarchy::hIso) {
    // At most 32 bytes of upper-cased ASCII; any unused bytes stay zero.
    const std::string label = UpperAscii(c.Options.VolumeIDAnsi.substr(0, 32));
    std::memcpy(p + 40, label.data(), label.size());
  } else {
    // 16 UTF-16 units fill the same 32 bytes.
    const std::u16string_view label = std::u16string_view(c.Options.VolumeIDWide).substr(0, 16);
    for (size_t i = 0; i < label.size(); ++i) Be16(p + 40 + 2 * i, label[i]);
    p[88] = 0x25;
    p[89] = 0x2F;
    p[90] = 0x40;
  }
  // The space size counts from the volume base, while the table and directory locations below
  // count from the session start.
  Both32(p + 80, l.ImageSectors + l.VolumeBase);
  Both16(p + 120, 1);
  Both16(p + 124, 1);
  Both16(p + 128, kSectorSize);
  const bool iso = h == THierarchy::hIso;
  Both32(p + 132, iso ? l.ISOPathTableSize : l.JolietPathTableSize);
  Le32(p + 140, (iso ? l.ISOPathTableL : l.JolietPathTableL) + l.SessionStart);
  Be32(p + 148, (iso ? l.ISOPathTableM : l.JolietPathTableM) + l.SessionStart);
  const uint8_t rootId = 0;
  const TRecordDate rootDate = DirDate(c.Tree.Root, l.Created, c.Tree.TimeZoneOffset);
  WriteRecord(p + 156, 34, DirExtent(c, c.Tree.Root, h), DirBytes(c.Tree.Root, h), &rootDate, 2, &rootId, 1);
  WriteVolumeDate(p + 813, &l.Created, c.Tree.TimeZoneOffset);  // creation
  WriteVolumeDate(p + 830, &l.Created, c.Tree.TimeZoneOffset);  // modification
  WriteVolumeDate(p + 847, nullptr, 0);                         // expiration
  WriteVolumeDate(p + 864, nullptr, 0);                         // effective
  // The enhanced descriptor declares file structure version 2; the others declare 1.
  p[881] = version == 2 ? 2 : 1;
}

}  // namespace

bool JolietForbidden(char16_t c) {
  return c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\';
}

// BuildMetadata gives each of the three larger sizes its own media byte in the boot entry; every
// other size, 2048 included, gets 0.
bool IsValidBootImageSize(uint64_t size) {
  return size == 2048 || size == 1228800 || size == 1474560 || size == 2949120;
}

// An empty file still takes one record. Otherwise the size is divided by kMaxExtentBytes and
// rounded up, so 2·kMaxExtentBytes + 1 bytes need 3 extents.
uint32_t ExtentCount(uint64_t size) {
  if (size == 0) return 1;
  return static_cast<uint32_t>((size + kMaxExtentBytes - 1) / kMaxExtentBytes);
}

// Returns the sectors the image uses before block rounding. It returns 0 when the rounded image
// plus VolumeBase or SessionStart would not fit 32 bits, and then tree.Prepared stays false. Only
// SessionStart and VolumeBase survive the reset; every other layout field is recomputed.
uint32_t PrepareLayout(TFileTree& tree, const TImageOptions& options, TImageLayout& layout, std::time_t now) {
  const uint32_t sessionStart = layout.SessionStart, volumeBase = layout.VolumeBase;
  layout = TImageLayout{};
  layout.SessionStart = sessionStart;
  layout.VolumeBase = volumeBase;
  tree.Prepared = false;
  if (tree.Root == nullptr) tree.ClearAll();
  // The volume's creation time, taken from now in the tree's zone; the root and the relocation
  // folder take their dates from it.
  layout.Created = ToLocalTime({static_cast<int64_t>(now), 0}, tree.TimeZoneOffset);
  // The checksum entry is planned before sorting so it lands in its sorted place; its size is
  // planned later, once the names are settled.
  PlanChecksumEntry(tree, options, layout);
  tree.SortTree();

  // Identifiers that would overflow a record's length byte are shortened
  // here, once, so that sizes and the written records agree.
  const size_t iso1999Limit = options.RockRidge ? kMaxIso1999NameRockRidge : kMaxIso1999Name;
  for (const TDirEntry* dir : tree.Dirs) {
    std::unordered_set<std::u16string> joliet, iso;
    bool collected = false;
    // Sibling names are collected, case-folded, only when some entry needs a change. Both sets
    // start with every sibling's full long name, and each cut is added so that later cuts avoid
    // it.
    auto collect = [&] {
      if (collected) return;
      collected = true;
      for (const TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
        joliet.insert(platform::FoldCase(e->LongName));
        iso.insert(platform::FoldCase(e->LongName));
      }
    };
    for (const TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
      // Characters Joliet cannot hold are written as '_' there (the other
      // views keep them), never merged with a sibling's name.
      const bool unfit = options.JolietFileSystem &&
                         std::any_of(e->LongName.begin(), e->LongName.end(), JolietForbidden);
      // Example: "a:b" gets the Joliet name "a_b" even though it is short, while a name over
      // kMaxJolietName units is also cut by ShortenName. Each change is logged in ShortenedNames.
      if (options.JolietFileSystem && (unfit || e->LongName.size() > kMaxJolietName)) {
        collect();
        std::u16string held = e->LongName;
        for (char16_t& c : held)
          if (JolietForbidden(c)) c = u'_';
        std::u16string cut = ShortenName(held, kMaxJolietName, joliet, Utf16Units);
        joliet.insert(platform::FoldCase(cut));
        layout.ShortenedNames.push_back("Joliet name " + platform::ToUtf8(e->LongName) +
                                        (unfit ? " written as " : " shortened to ") + platform::ToUtf8(cut));
        layout.JolietNames.emplace(e, std::move(cut));
      }
      // The byte limit depends on whether Rock Ridge entries must also fit in the same record.
      if (options.ISO9660v1999FS && Utf8Bytes(e->LongName) > iso1999Limit) {
        collect();
        std::u16string cut = ShortenName(e->LongName, iso1999Limit, iso, Utf8Bytes);
        iso.insert(platform::FoldCase(cut));
        layout.ShortenedNames.push_back("ISO 9660:1999 name " + platform::ToUtf8(e->LongName) +
                                        " shortened to " + platform::ToUtf8(cut));
        layout.Iso1999Names.emplace(e, platform::ToUtf8(cut));
      }
    }
  }
  // Reads the name maps that were just filled.
  const TNames names{options, layout};
  PlanChecksumSize(tree, options, layout);

  // The POSIX view: link counts, and the relocation of deep directories.
  if (options.RockRidge) {
    layout.RR.Active = true;
    // Subdirectory counts per path number, used for the Rock Ridge link counts; it has one slot
    // more than PathDirs so numbers up to PathDirs.size() fit.
    layout.RR.Subdirs.assign(tree.PathDirs.size() + 1, 0);
    bool deep = false;
    for (const TDirEntry* d : tree.Dirs) {
      if (d != tree.Root && d->PathNumber < layout.RR.Subdirs.size())
        ++layout.RR.Subdirs[d->Parent->PathNumber];
      // Any directory at depth kMaxIsoLevels or more triggers Relocate, which decides by its own
      // level count which directories to move.
      deep = deep || d->Depth >= kMaxIsoLevels;
    }
    if (deep) Relocate(tree, names, layout.RR);
  }

  // Descriptors start at sector 16, after the system area, one sector each. With only the primary,
  // Joliet and terminator descriptors, cursor ends at 19.
  uint64_t cursor = 16;
  cursor += 1;                                  // primary descriptor
  if (options.ISO9660v1999FS) cursor += 1;      // enhanced descriptor
  if (!options.BootImage.empty()) cursor += 1;  // El Torito boot record
  if (options.JolietFileSystem) cursor += 1;    // supplementary descriptor
  cursor += 1;                                  // terminator
  // The bridge's volume structures start here and fill up to sector 258.
  if (options.UDFBridge) {
    UDFLayoutStart(layout.UDF, static_cast<uint32_t>(cursor), options.VolumeIDWide, now);
    cursor = 259;
  }

  // Both table sizes start at 10, the root's entry. Every other directory adds 8 plus its
  // identifier bytes, rounded up to even for ISO; Joliet identifiers are always even.
  uint64_t isoTable = 10, jolietTable = 10;
  for (const TDirEntry* d : IsoPathDirs(tree, layout)) {
    if (d == tree.Root) continue;
    const size_t l = IsoPathName(names, layout, d).size();
    isoTable += 8 + l + (l % 2);
  }
  for (const TDirEntry* d : tree.PathDirs) {
    if (d == tree.Root) continue;
    const size_t j = d->Entry != nullptr ? names.Joliet(d->Entry).size() : d->LongName.size();
    jolietTable += 8 + 2 * j;
  }
  layout.ISOPathTableSize = static_cast<uint32_t>(isoTable);
  // Each table is written twice, L then M, each on whole sectors.
  layout.ISOPathTableL = static_cast<uint32_t>(cursor);
  cursor += Sectors(isoTable);
  layout.ISOPathTableM = static_cast<uint32_t>(cursor);
  cursor += Sectors(isoTable);
  if (options.JolietFileSystem) {
    layout.JolietPathTableSize = static_cast<uint32_t>(jolietTable);
    layout.JolietPathTableL = static_cast<uint32_t>(cursor);
    cursor += Sectors(jolietTable);
    layout.JolietPathTableM = static_cast<uint32_t>(cursor);
    cursor += Sectors(jolietTable);
  }

  layout.ISODirArea = static_cast<uint32_t>(cursor);
  uint64_t total = 0;
  {
    // Measuring pass: LayIsoDirectory with no buffer gives each directory's byte length, rounded
    // up to sectors with a minimum of one. Directories are measured in the order BuildMetadata
    // writes them, and cont counts the continuation sectors handed out.
    const TWriteContext c{tree, options, layout, names};
    const TPosixView view = MakePosixView(tree, options, layout);
    rr::TSystemUse su;
    rr::TContinuation cont;
    std::string scratch;
    auto measure = [&](TDirEntry* d) {
      const uint32_t s = std::max<uint32_t>(
          1, static_cast<uint32_t>(Sectors(LayIsoDirectory(c, view, d, nullptr, cont, su, scratch))));
      d->ISOOffset = static_cast<uint32_t>(total);
      d->ISOSize = s * kSectorSize;
      total += s;
    };
    for (TDirEntry* d : IsoDirOrder(tree, layout)) measure(d);
    layout.RR.ContSectors = cont.Sectors();
  }
  layout.ISODirSectors = static_cast<uint32_t>(total);
  cursor += total;
  // Rock Ridge continuation areas follow the directories they serve.
  layout.RR.ContArea = static_cast<uint32_t>(cursor);
  cursor += layout.RR.ContSectors;
  if (options.JolietFileSystem) {
    layout.JolietDirArea = static_cast<uint32_t>(cursor);
    total = 0;
    // Joliet directories carry no system use, so DirectorySectors' arithmetic is enough.
    for (TDirEntry* d : tree.Dirs) {
      const uint32_t s = DirectorySectors(
          d, [&](const TFileEntry* e) { return JolietRecordLength(names.Joliet(e).size()); });
      d->JolietOffset = static_cast<uint32_t>(total);
      d->JolietSize = s * kSectorSize;
      total += s;
    }
    layout.JolietDirSectors = static_cast<uint32_t>(total);
    cursor += total;
  }
  if (!options.BootImage.empty()) {
    layout.BootCatalogSector = static_cast<uint32_t>(cursor);
    cursor += 1;
  }
  // PadSectors fills the gap up to kFirstDataSector. It is negative when the metadata runs past
  // that sector, and then no padding is written and data starts at cursor.
  layout.PadSectors =
      static_cast<int32_t>(static_cast<int64_t>(kFirstDataSector) - static_cast<int64_t>(cursor));
  if (cursor < kFirstDataSector) cursor = kFirstDataSector;

  uint64_t running = 0;
  // File extents are sector offsets inside the file area, packed in Files order, each
  // Sectors(Size) after the previous one. Empty files, references and imported data take no space
  // here.
  for (TFileEntry* e : tree.Files) {
    if (e->Dir != nullptr) continue;
    if (e->Size == 0) {
      e->Extent = 0;
      continue;
    }
    if (e->Reference != nullptr || e->Imported) continue;
    e->Extent = static_cast<uint32_t>(running);
    running += Sectors(e->Size);
  }
  // A reference copies the extent of the entry whose data it shares; this runs after the first
  // loop so that entry is already placed.
  for (TFileEntry* e : tree.Files)
    if (e->Reference != nullptr) e->Extent = e->Reference->Extent;
  if (!options.BootImage.empty()) {
    layout.BootImageSize = options.BootImageSize;
    // The boot image sits after the padding and before the file area.
    layout.BootImageSector = static_cast<uint32_t>(cursor);
    cursor += Sectors(options.BootImageSize);
  }
  // The bridge's file area (file entries and identifiers) goes here.
  if (options.UDFBridge) cursor += UDFLayoutFiles(layout.UDF, tree, static_cast<uint32_t>(cursor));
  // FileArea is where file data begins; FileExtent adds it to each relative extent.
  layout.FileArea = static_cast<uint32_t>(cursor);
  // With the bridge, one more sector, so that the closing anchor always has
  // a sector of its own after the data.
  const uint64_t used = cursor + running + (options.UDFBridge ? 1 : 0);
  // The image is rounded up to whole kSectorsPerBlock blocks, while the returned count stays
  // unrounded.
  uint64_t image = (used + kSectorsPerBlock - 1) / kSectorsPerBlock * kSectorsPerBlock;
  // Absolute sector numbers must fit 32 bits, counted both from the volume base and from the
  // session start.
  if (image + volumeBase > std::numeric_limits<uint32_t>::max() ||
      sessionStart + image > std::numeric_limits<uint32_t>::max())
    return 0;
  layout.FileSectors = static_cast<uint32_t>(running);
  layout.ImageSectors = static_cast<uint32_t>(image);
  if (options.UDFBridge) UDFLayoutEnd(layout.UDF, layout.FileArea, layout.ImageSectors - 1, cursor + running);
  tree.Prepared = true;
  return static_cast<uint32_t>(used);
}

// Writes every metadata sector, from sector 0 up to the boot image or file data, into
// layout.MetadataBuffer using PrepareLayout's plan. It fails, leaving an empty buffer and
// MetadataLength 0, when the tree is not prepared, when the continuation sectors differ from the
// measuring pass, or when the output size differs from the plan.
bool BuildMetadata(const TFileTree& tree, const TImageOptions& options, TImageLayout& layout) {
  layout.MetadataBuffer.clear();
  layout.MetadataLength = 0;
  if (!tree.Prepared || tree.Root == nullptr) return false;
  const TWriteContext c{tree, options, layout, TNames{options, layout}};
  const bool boot = !options.BootImage.empty();
  // The boot image and the bridge's file area follow in the stream, not here.
  const uint32_t metadataSectors =
      static_cast<uint32_t>(layout.FileArea - (boot ? Sectors(layout.BootImageSize) : 0) -
                            (options.UDFBridge ? layout.UDF.FileAreaSectors : 0));
  // Reserving the full size up front keeps the pointers NewSectors returns from moving, as long as
  // the output stays within the plan.
  layout.MetadataBuffer.reserve(static_cast<size_t>(metadataSectors) * kSectorSize);
  TSectorWriter out(layout.MetadataBuffer);

  out.NewSectors(16);  // system area
  WriteVolumeDescriptor(c, out.NewSectors(1), 1, 1, THierarchy::hIso);
  // Boot record descriptor: type 0, the boot system identifier at 7, and the absolute boot catalog
  // sector at 71.
  if (boot) {
    uint8_t* p = out.NewSectors(1);
    p[0] = 0;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    std::memcpy(p + 7, kElToritoSystemId, sizeof kElToritoSystemId - 1);
    Le32(p + 71, layout.BootCatalogSector + layout.SessionStart);
  }
  // The descriptor order here differs from the one listed in PrepareLayout; only the count has to
  // match the sectors reserved there.
  if (options.ISO9660v1999FS) WriteVolumeDescriptor(c, out.NewSectors(1), 2, 2, THierarchy::hIso);
  if (options.JolietFileSystem) WriteVolumeDescriptor(c, out.NewSectors(1), 2, 1, THierarchy::hJoliet);
  {
    uint8_t* p = out.NewSectors(1);
    // Type 255 ends the descriptor set.
    p[0] = 255;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
  }
  // The bridge: recognition sequence, descriptor sequences, integrity
  // sequence, anchor and file set descriptor (up to sector 258).
  if (options.UDFBridge) BuildVolumeStructures(layout.UDF, tree, layout.MetadataBuffer);

  // Same order as PrepareLayout placed them: ISO L, ISO M, then Joliet L and M.
  WritePathTable(c, THierarchy::hIso, false, out);
  WritePathTable(c, THierarchy::hIso, true, out);
  if (options.JolietFileSystem) {
    WritePathTable(c, THierarchy::hJoliet, false, out);
    WritePathTable(c, THierarchy::hJoliet, true, out);
  }
  {
    const TPosixView view = MakePosixView(tree, options, layout);
    rr::TSystemUse su;
    std::string scratch;
    // Continuation entries are collected in a separate zeroed area because their sectors come
    // after all ISO directories; cont hands out space in it with absolute sector numbers.
    std::vector<uint8_t> area(static_cast<size_t>(layout.RR.ContSectors) * kSectorSize, 0);
    rr::TContinuation cont;
    cont.AbsoluteArea = layout.RR.ContArea + layout.SessionStart;
    cont.Area = area.data();
    auto write = [&](const TDirEntry* d) {
      // Each directory gets exactly the sectors measured for it. The same order and view as the
      // measuring pass give the same records.
      LayIsoDirectory(c, view, d, out.NewSectors(d->ISOSize / kSectorSize), cont, su, scratch);
    };
    for (const TDirEntry* d : IsoDirOrder(tree, layout)) write(d);
    // A different continuation count would shift everything placed after it.
    if (cont.Sectors() != layout.RR.ContSectors) {
      layout.MetadataBuffer.clear();
      return false;
    }
    if (!area.empty()) std::memcpy(out.NewSectors(layout.RR.ContSectors), area.data(), area.size());
  }
  if (options.JolietFileSystem)
    for (const TDirEntry* d : tree.Dirs) WriteDirectory(c, d, THierarchy::hJoliet, out);

  // Boot catalog: a 32-byte validation entry (header 1, the ID string, key bytes 0x55 0xAA and a
  // checksum), then the default entry at 32 with boot indicator 0x88, media type, sector count and
  // load sector.
  if (boot) {
    uint8_t* p = out.NewSectors(1);
    p[0] = 1;
    p[1] = 0;
    static const char kId[] = "Razez IZ/IDI Viriro";
    std::memcpy(p + 4, kId, sizeof(kId) - 1);
    p[30] = 0x55;
    p[31] = 0xAA;
    uint16_t sum = 0;
    // The 16-bit little-endian words of the validation entry are summed while the checksum field
    // is still zero. Storing 0x10000 - sum makes the words add to zero modulo 0x10000, and a sum
    // of 0 stores 0.
    for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + (p[i] | (p[i + 1] << 8)));
    Le16(p + 28, static_cast<uint16_t>(0x10000 - sum));
    p[32] = 0x88;
    uint8_t media = 0;
    // Sizes without a media code of their own get 0, and such an image is given a sector count of
    // 4 instead of 1.
    switch (layout.BootImageSize) {
      case 1228800:
        media = 1;
        break;
      case 1474560:
        media = 2;
        break;
      case 2949120:
        media = 3;
        break;
      default:
        media = 0;
        break;
    }
    p[33] = media;
    Le16(p + 38, media == 0 ? 4 : 1);
    Le32(p + 40, layout.BootImageSector + layout.SessionStart);
  }
  // Padding brings the data start to kFirstDataSector.
  if (layout.PadSectors > 0) out.NewSectors(static_cast<uint32_t>(layout.PadSectors));
  // The plan check: the metadata must end exactly where the layout put the
  // boot image or the file data, or every address written above is wrong.
  if (out.Size() != static_cast<size_t>(metadataSectors) * kSectorSize) {
    layout.MetadataBuffer.clear();
    return false;
  }
  layout.MetadataLength = out.Size();
  return true;
}

}  // namespace norvane::data
