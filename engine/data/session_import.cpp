#include "engine/data/session_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "engine/data/iso9660.h"
#include "engine/data/susp_reader.h"
#include "engine/data/write_process.h"
#include "engine/drive/drive_replies.h"
#include "platform/file_attributes.h"
#include "platform/text.h"

namespace norvane::data {

namespace {

uint32_t Le32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Which tree of the session is read, and how its names are taken.
enum class TTreeKind { tkIso, tkJoliet, tkRockRidge };

class TImporter {
 public:
  TImporter(TFileTree& tree, const TSectorRead& read, TTreeKind kind, uint32_t rockOffset,
            uint32_t discBlocks)
      : tree_(tree), read_(read), kind_(kind), rockOffset_(rockOffset), discBlocks_(discBlocks) {}

  void Import(uint32_t extent, uint32_t length, TDirEntry* into) {
    top_ = into;
    // Depth first in record order, without recursion: a session may nest
    // folders as deep as its own size allows, and every level is carried.
    std::vector<TFrame> stack(1);
    stack.back().Into = into;
    Collect(extent, length, stack.back().Listing, "/");
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      if (frame.Into == nullptr || frame.Next >= frame.Listing.Records.size()) {
        stack.pop_back();
        continue;
      }
      TRecord& rec = frame.Listing.Records[frame.Next++];
      TFrame sub;
      sub.Depth = frame.Depth + 1;
      if (Place(rec, frame.Into, frame.Given, sub)) stack.push_back(std::move(sub));  // frame is stale now
    }
  }

 private:
  struct TRecord {
    std::string Id;         // the identifier as recorded, to join a multi-extent file's parts
    std::u16string Name;    // the name read from the identifier (ISO 9660 or Joliet)
    std::string PosixName;  // Rock Ridge: the name in full
    uint32_t Extent = 0;
    uint64_t Size = 0;
    uint8_t Flags = 0;
    platform::TFileStamp Stamp;
    TSystemUse Rock;
    // A file recorded in several parts: where the last one ends (in
    // bytes from the start of the disc), whether each part follows the
    // one before without a gap, and whether any lies outside the session.
    uint64_t PartEnd = 0;
    bool Scattered = false;
    bool PartOutside = false;
  };
  struct TListing {
    std::vector<TRecord> Records;
    uint32_t Relocated = 0;  // directories whose real place is elsewhere, left out
  };
  // One folder being placed: its records, the next one to place, and the
  // folded names this import gave in it.
  struct TFrame {
    TListing Listing;
    TDirEntry* Into = nullptr;
    size_t Next = 0;
    uint32_t Depth = 0;  // the import's top is 0
    std::set<std::u16string> Given;
  };

  bool Rock() const { return kind_ == TTreeKind::tkRockRidge; }

  // where: the folder's path in the session, for what is said of it.
  void Collect(uint32_t extent, uint32_t length, TListing& out, const std::string& where) {
    // A directory met again (a loop through its own ancestor, or two names
    // for one extent) is not read twice.
    if (!visited_.insert(extent).second) return;
    const uint32_t sectors = static_cast<uint32_t>(Sectors(length));
    if (extent == 0 || uint64_t{extent} + sectors > discBlocks_) {
      Failed(where, "its directory lies outside the session's recorded area");
      return;
    }

    // Records are collected first so that a multi-extent file's parts join
    // into one entry.
    std::vector<TRecord>& records = out.Records;
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t s = 0; s < sectors; ++s) {
      if (!read_(extent + s, 1, sector.data())) {
        // What the rest of the folder held is unknown: a session built on
        // it would hide those files.
        Failed(where, "sector " + std::to_string(extent + s) + " of its directory cannot be read");
        continue;
      }
      uint32_t offset = 0;
      if (s == 0) {
        // "." and "..".
        for (int skip = 0; skip < 2 && offset < kSectorSize && sector[offset] != 0; ++skip)
          offset += sector[offset];
      }
      while (offset < kSectorSize - 33 && sector[offset] != 0) {
        const uint8_t* r = sector.data() + offset;
        const uint32_t len = r[0];
        const uint32_t idLen = r[32];
        if (len < 34 || offset + len > kSectorSize || 33 + idLen > len) break;  // malformed: rest of sector
        offset += len;
        if (++records_ > kMaxImportRecords) {
          if (records_ == kMaxImportRecords + 1)
            Failed(where, "the session holds more than " + std::to_string(kMaxImportRecords) +
                              " entries; those from here on are not read");
          return;
        }
        TRecord rec;
        rec.Id.assign(reinterpret_cast<const char*>(r + 33), idLen);
        rec.Name = Identifier(r + 33, idLen);
        rec.Extent = Le32At(r + 2);
        rec.Size = Le32At(r + 10);
        rec.Flags = r[25];
        rec.Stamp = ShortFormTime(r + 18);
        rec.PartEnd = uint64_t{rec.Extent} * kSectorSize + rec.Size;
        rec.PartOutside = rec.Size > 0 && uint64_t{rec.Extent} + Sectors(rec.Size) > discBlocks_;
        if (!records.empty() && (records.back().Flags & 0x80) != 0 && records.back().Id == rec.Id) {
          // The next part of a file: the new session points at the first
          // part and the whole size, so the data must run on without a gap.
          TRecord& file = records.back();
          if (rec.Size > 0) {
            file.Scattered = file.Scattered || uint64_t{rec.Extent} * kSectorSize != file.PartEnd;
            file.PartEnd = rec.PartEnd;
          }
          file.PartOutside = file.PartOutside || rec.PartOutside;
          file.Size += rec.Size;
          file.Flags = rec.Flags;
          continue;
        }
        if (Rock()) {
          size_t at = 0, size = 0;
          if (SystemUseArea(r, len, rockOffset_, at, size))
            ParseSystemUse(r + at, size, block_, discBlocks_, rec.Rock);
          if (rec.Rock.Relocated) {
            ++out.Relocated;  // read where its CL record stands
            continue;
          }
          if (rec.Rock.HasName && ValidPosixName(rec.Rock.Name)) {
            rec.PosixName = std::move(rec.Rock.Name);
          } else if (!rec.Name.empty()) {
            rec.PosixName = platform::ToUtf8(rec.Name);
          }
          if (rec.PosixName.empty()) continue;
        } else if (rec.Name.empty()) {
          continue;
        }
        records.push_back(std::move(rec));
      }
    }
  }

  // Adds one record to the folder into. A folder's records are read into
  // sub (whose Depth is the caller's), which is then to be placed in turn:
  // true when there is one.
  bool Place(TRecord& rec, TDirEntry* into, std::set<std::u16string>& given, TFrame& sub) {
    TFindData fd;
    fd.LastWriteTime = rec.Stamp;
    fd.CreationTime = fd.LastAccessTime = rec.Stamp;
    bool isDir = (rec.Flags & 0x02) != 0;
    uint32_t dirExtent = rec.Extent, dirLength = static_cast<uint32_t>(rec.Size);
    if (Rock()) {
      const TSystemUse& rr = rec.Rock;
      if (rr.HasChildLink) {
        // A directory moved away to keep the ISO 9660 tree shallow: its
        // content is read where it was moved, and it stays here.
        isDir = true;
        dirExtent = rr.ChildLink;
        dirLength = DirectoryLength(rr.ChildLink);
      }
      if (!RockAttributes(rec, isDir, fd)) {
        LeftOut(into, rec.PosixName);
        return false;
      }
      fd.Name = DiscName(rec.PosixName, into, given);
      fd.PosixName = rec.PosixName;
    } else {
      // The name as the session shows it stays the entry's full name;
      // the disc name only differs where Joliet cannot hold it, or where
      // names differ only in case.
      fd.PosixName = platform::ToUtf8(rec.Name);
      fd.Name = DiscName(fd.PosixName, into, given);
    }
    // Built only when needed: in a deep tree a path is long.
    auto path = [&] { return PathOf(into) + fd.PosixName; };
    if (fd.Name.empty()) {
      Failed(path(), "no name is left for it in its folder");
      return false;
    }
    if (isDir) {
      if (sub.Depth > kMaxImportDepth) {
        Failed(path() + "/", "it lies deeper than " + std::to_string(kMaxImportDepth) +
                                 " folders, more than this program imports");
        return false;
      }
      Collect(dirExtent, dirLength, sub.Listing, path() + "/");
      // A folder that only held relocated directories (rr_moved) is not
      // part of the tree readers show.
      if (Rock() && sub.Listing.Records.empty() && sub.Listing.Relocated > 0) return false;
      fd.Attributes = platform::kAttrDirectory;
      sub.Into = tree_.AddDir(into, fd);
      if (sub.Into != nullptr) {
        given.insert(platform::FoldCase(fd.Name));
      } else if (tree_.DirCount() >= kMaxDirs) {
        Failed(path() + "/", "an image holds at most " + std::to_string(kMaxDirs) + " folders");
      }
      return sub.Into != nullptr;
    }
    fd.Attributes = platform::kAttrNormal;
    if (!fd.LinkTarget.empty()) {
      // A symbolic link has no data of its own.
      if (tree_.AddEntry(into, fd, 0, nullptr).Accepted()) given.insert(platform::FoldCase(fd.Name));
      return false;
    }
    if (rec.PartOutside) {
      // Data the session never wrote (a burn that failed part way): a
      // new session pointing there would show garbage as the file.
      Failed(path(), "its data lie outside the session's recorded area");
      return false;
    }
    if (rec.Scattered) {
      Failed(path(), "its parts lie apart on the disc, and the new session can only point at data in one piece");
      return false;
    }
    fd.Size = rec.Size;
    if (tree_.AddEntry(into, fd, rec.Size == 0 ? 0 : rec.Extent, nullptr).Accepted())
      given.insert(platform::FoldCase(fd.Name));
    return false;
  }

  // Modes, owners, times and link target from the record's Rock Ridge
  // entries. False for what the new session cannot carry: device files,
  // pipes and sockets, a link without its target, and compressed data that
  // would be written as if it were the file's content.
  static bool RockAttributes(const TRecord& rec, bool isDir, TFindData& fd) {
    const TSystemUse& rr = rec.Rock;
    if (rr.Compressed && !isDir) return false;
    // A link whose target cannot be read is no file: as a file it would
    // show up empty in the new session.
    if (rr.LinkUnreadable && !isDir) return false;
    uint32_t kind = isDir ? S_IFDIR : S_IFREG;
    if (!isDir && rr.HasLink) {
      kind = S_IFLNK;
      fd.LinkTarget = rr.LinkTarget;
    }
    if (rr.HasAttributes) {
      const uint32_t type = rr.Mode & S_IFMT;
      if (!isDir && type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK) return false;
      if (!isDir && type == S_IFLNK && !rr.HasLink) return false;
      fd.Mode = kind | (rr.Mode & 07777);
      fd.Uid = rr.Uid;
      fd.Gid = rr.Gid;
    }
    if (rr.HasModified) fd.LastWriteTime = rr.Modified;
    // Times the disc does not give are left for the modification time to
    // stand in for.
    fd.LastAccessTime = rr.HasAccessed ? rr.Accessed : platform::TFileStamp{};
    fd.CreationTime = rr.HasChanged ? rr.Changed : platform::TFileStamp{};
    return true;
  }

  // The path of a folder of the import, from the import's own top,
  // slash-separated and ending in a slash.
  std::string PathOf(const TDirEntry* into) const {
    std::vector<std::string> names;
    for (const TDirEntry* d = into; d != nullptr && d != top_ && d != tree_.Root && d->Entry != nullptr;
         d = d->Parent) {
      const TFileEntry* e = d->Entry;
      names.push_back(e->PosixName.empty() ? platform::ToUtf8(e->LongName) : e->PosixName);
    }
    std::string path = "/";
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += *it + "/";
    return path;
  }

  void LeftOut(const TDirEntry* into, const std::string& name) {
    tree_.ImportLeftOut.push_back(PathOf(into).substr(1) + name);
  }

  void Failed(const std::string& path, const std::string& why) {
    tree_.ImportFailures.push_back("'" + path + "': " + why);
  }

  static bool ValidPosixName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
  }

  // The disc name of a Rock Ridge name: what Joliet can hold, within the
  // tree's length, and unique ignoring case among the names this import
  // gave in the folder, so that names differing only in case all stay. A
  // name equal to an entry the tree had before keeps it, so the import
  // merges into it as a plain import does.
  std::u16string DiscName(const std::string& posix, const TDirEntry* into,
                          const std::set<std::u16string>& given) {
    std::u16string name = platform::ToUtf16(posix);
    for (char16_t& c : name)
      if (JolietForbidden(c)) c = u'_';
    return NumberedName(name, kMaxLongName, [&](const std::u16string& n) {
      if (given.count(platform::FoldCase(n)) != 0) return true;
      // The record's own name may meet an entry the tree had before (the
      // import merges into it); a cut or numbered one must not.
      return n != name && tree_.FindChild(into, n) != nullptr;
    });
  }

  // The length of the directory at extent, from its own "." record.
  uint32_t DirectoryLength(uint32_t extent) {
    if (extent == 0 || extent >= discBlocks_) return 0;
    std::vector<uint8_t> sector(kSectorSize);
    if (!read_(extent, 1, sector.data())) return 0;
    if (sector[0] < 34 || sector[32] != 1 || sector[33] != 0 || Le32At(sector.data() + 2) != extent) return 0;
    return Le32At(sector.data() + 10);
  }

  std::u16string Identifier(const uint8_t* p, uint32_t len) {
    std::u16string name;
    if (kind_ == TTreeKind::tkJoliet) {
      for (uint32_t i = 0; i + 1 < len; i += 2) name.push_back(static_cast<char16_t>(p[i] << 8 | p[i + 1]));
    } else {
      name = platform::ToUtf16(std::string_view(reinterpret_cast<const char*>(p), len));
    }
    // Only a version number at the end (";1") is not part of the name:
    // Joliet names may hold ';' themselves.
    if (const size_t semi = name.rfind(u';');
        semi != std::u16string::npos && semi + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(semi) + 1, name.end(),
                    [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
      name.resize(semi);
      // "README.;1": the dot ISO 9660 requires is not part of the name.
      if (kind_ != TTreeKind::tkJoliet && !name.empty() && name.back() == u'.') name.pop_back();
    }
    // Names that are not names here: "." and "..", the one-byte self and
    // parent identifiers, and anything that could leave its folder.
    if (name.size() == 1 && (name[0] == 0 || name[0] == 1)) return {};
    if (name == u"." || name == u"..") return {};
    // A folder separator or NUL can be in no name here: it would leave its
    // folder. The rest of the name stays.
    for (char16_t& c : name)
      if (c == u'/' || c == 0) c = u'_';
    return name;
  }

  TFileTree& tree_;
  const TSectorRead& read_;
  TTreeKind kind_;
  uint32_t rockOffset_;
  uint32_t discBlocks_;
  uint32_t records_ = 0;
  const TDirEntry* top_ = nullptr;
  std::set<uint32_t> visited_;
  const TBlockRead block_ = [this](uint32_t lba, uint8_t* dest) { return read_(lba, 1, dest); };
};

}  // namespace

bool ImportTree(TFileTree& tree, const TSectorRead& Read, uint32_t SessionStart, uint32_t DiscBlocks,
                TDirEntry* Dest) {
  if (tree.Root == nullptr) tree.ClearAll();
  if (Dest == nullptr) Dest = tree.Root;
  // The volume descriptors, up to the terminator. One that cannot be read
  // may be the one that tells where the tree with the full names is: what
  // the import finds without it is not known to be the session's tree.
  std::vector<uint8_t> sector(kSectorSize), primary, supplementary;
  bool joliet = false;
  for (uint32_t lba = SessionStart + 16; lba <= SessionStart + 31 && lba < DiscBlocks; ++lba) {
    if (!Read(lba, 1, sector.data())) {
      tree.ImportFailures.push_back("'/': sector " + std::to_string(lba) +
                                    ", a volume descriptor of the session, cannot be read");
      continue;
    }
    if (std::memcmp(sector.data() + 1, "CD001", 5) != 0) continue;
    if (sector[0] == 255) break;  // terminator
    if (sector[0] == 1 && primary.empty()) primary = sector;
    if (sector[0] == 2 && supplementary.empty()) {
      supplementary = sector;
      // A Joliet descriptor carries its UCS-2 escape sequence; the ISO
      // 9660:1999 one (version 2) has 8-bit names.
      joliet = sector[6] == 1 && sector[88] == 0x25 && sector[89] == 0x2F;
    }
  }
  // The primary tree is read when it carries Rock Ridge: its names are the
  // full POSIX ones, with modes, owners, times and links.
  if (!primary.empty()) {
    const uint32_t rootExtent = Le32At(primary.data() + 158);
    const uint32_t rootLength = Le32At(primary.data() + 166);
    std::vector<uint8_t> root(kSectorSize);
    if (rootExtent != 0 && rootExtent < DiscBlocks && Read(rootExtent, 1, root.data()) && root[0] >= 34) {
      const int offset = RockRidgeOffset(root.data(), root[0]);
      if (offset >= 0) {
        TImporter importer(tree, Read, TTreeKind::tkRockRidge, static_cast<uint32_t>(offset), DiscBlocks);
        importer.Import(rootExtent, rootLength, Dest);
        return true;
      }
    } else if (!supplementary.empty()) {
      // Whether that tree has Rock Ridge is unknown: the other tree is
      // only a fallback, and what it loses is said.
      tree.ImportFailures.push_back(
          "'/': sector " + std::to_string(rootExtent) +
          ", the root folder of the session's main tree, cannot be read; without it the full names, "
          "modes, owners and symbolic links (Rock Ridge) are lost, and the " +
          (joliet ? std::string("Joliet") : std::string("secondary")) +
          " tree is read instead (names cut or changed, links as plain files)");
    }
  }
  const std::vector<uint8_t>& chosen = !supplementary.empty() ? supplementary : primary;
  if (chosen.empty()) return false;
  const uint32_t rootExtent = Le32At(chosen.data() + 158);
  const uint32_t rootLength = Le32At(chosen.data() + 166);
  TImporter importer(tree, Read, !supplementary.empty() && joliet ? TTreeKind::tkJoliet : TTreeKind::tkIso, 0,
                     DiscBlocks);
  importer.Import(rootExtent, rootLength, Dest);
  return true;
}

namespace {

// Where what the disc recorded ends, up to the end of session: the files
// of that session lie before it. A track still open (a burn that stopped
// part way) ends at its next writable address, not at its reserved size.
uint32_t RecordedEnd(TSCSIDevice& device, uint32_t session) {
  if (!device.ReadDiscInformation(64)) return 0xFFFFFFFFu;
  const uint8_t last = device.DiscInfo()[6];
  if (IsOverwritable(device.DiscType())) {
    // One volume grows in place over the whole formatted space.
    if (!device.ReadTrackInformation(last)) return 0xFFFFFFFFu;
    const TTrackInfo& t = device.TrackInfo();
    return t.TrackStart + std::max(t.TrackSize, t.FreeBlocks);
  }
  uint32_t end = 0;
  for (uint32_t track = 1; track <= last; ++track) {
    if (!device.ReadTrackInformation(static_cast<uint8_t>(track))) continue;
    const TTrackInfo& t = device.TrackInfo();
    if (t.SessionNumber > session) break;
    if (t.Blank()) continue;
    end = std::max(end, (t.ValidBits & 0x01) != 0 ? t.NextWritable : t.TrackStart + t.TrackSize);
  }
  return end == 0 ? 0xFFFFFFFFu : end;
}

}  // namespace

uint32_t ImportSession(TFileTree& tree, TSCSIDevice& device, uint8_t SessionNo,
                       std::u16string_view DestPath) {
  const uint32_t sessions = device.SessionCount();
  const uint32_t session = SessionNo != 0 ? SessionNo : sessions;
  if (tree.Root == nullptr) tree.ClearAll();
  TDirEntry* dest = tree.FindDir(DestPath);
  if (dest == nullptr) dest = tree.Root;
  // A session the disc does not have imports nothing, and says so.
  if (session == 0 || session > sessions || !device.ReadTrackInformation(static_cast<uint8_t>(session)))
    return 0;
  const uint32_t start = device.TrackInfo().TrackStart;
  const uint32_t discBlocks = RecordedEnd(device, session);

  const TSectorRead read = [&device](uint32_t lba, uint32_t count, uint8_t* dest) {
    return device.Read10(lba, count, dest);
  };
  if (!ImportTree(tree, read, start, discBlocks, dest))
    tree.ImportFailures.push_back("session " + std::to_string(session) +
                                  ": no ISO 9660 file system this program reads");
  return session;
}

}  // namespace norvane::data
