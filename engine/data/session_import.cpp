#include "engine/data/session_import.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "engine/data/iso9660.h"
#include "engine/drive/drive_replies.h"
#include "platform/file_attributes.h"
#include "platform/text.h"

namespace norvane::data {

namespace {

uint32_t Le32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class TImporter {
 public:
  TImporter(TFileTree& tree, const TSectorRead& read, bool joliet, uint32_t discBlocks)
      : tree_(tree), read_(read), joliet_(joliet), discBlocks_(discBlocks) {}

  void ReadDirectory(uint32_t extent, uint32_t length, TDirEntry* into, uint32_t depth) {
    // A directory met again (a loop through its own ancestor, or two names
    // for one extent) is not read twice.
    if (depth > kMaxImportDepth || into == nullptr || !visited_.insert(extent).second) return;
    const uint32_t sectors = static_cast<uint32_t>(Sectors(length));
    if (extent == 0 || uint64_t{extent} + sectors > discBlocks_) return;

    // Records are collected first so that a multi-extent file's parts join
    // into one entry.
    struct TRecord {
      std::u16string Name;
      uint32_t Extent;
      uint64_t Size;
      uint8_t Flags;
      platform::TFileStamp Stamp;
    };
    std::vector<TRecord> records;
    std::vector<uint8_t> sector(kSectorSize);
    for (uint32_t s = 0; s < sectors; ++s) {
      if (!read_(extent + s, 1, sector.data())) continue;  // an unreadable sector is skipped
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
        if (++records_ > kMaxImportRecords) return;
        TRecord rec;
        rec.Name = Identifier(r + 33, idLen);
        rec.Extent = Le32At(r + 2);
        rec.Size = Le32At(r + 10);
        rec.Flags = r[25];
        rec.Stamp = Stamp(r + 18);
        if (rec.Name.empty()) continue;
        if (!records.empty() && (records.back().Flags & 0x80) != 0 && records.back().Name == rec.Name) {
          records.back().Size += rec.Size;
          records.back().Flags = rec.Flags;
          continue;
        }
        records.push_back(std::move(rec));
      }
    }

    for (TRecord& rec : records) {
      TFindData fd;
      fd.Name = rec.Name;
      fd.LastWriteTime = rec.Stamp;
      fd.CreationTime = fd.LastAccessTime = rec.Stamp;
      if ((rec.Flags & 0x02) != 0) {
        fd.Attributes = platform::kAttrDirectory;
        TDirEntry* sub = tree_.AddDir(into, fd);
        ReadDirectory(rec.Extent, static_cast<uint32_t>(rec.Size), sub, depth + 1);
        continue;
      }
      if (rec.Size > 0 && (uint64_t{rec.Extent} + Sectors(rec.Size) > discBlocks_))
        continue;  // data off the disc
      fd.Attributes = platform::kAttrNormal;
      fd.Size = rec.Size;
      (void)tree_.AddEntry(into, fd, rec.Size == 0 ? 0 : rec.Extent, nullptr);
    }
  }

 private:
  std::u16string Identifier(const uint8_t* p, uint32_t len) {
    std::u16string name;
    if (joliet_) {
      for (uint32_t i = 0; i + 1 < len; i += 2) name.push_back(static_cast<char16_t>(p[i] << 8 | p[i + 1]));
    } else {
      name = platform::ToUtf16(std::string_view(reinterpret_cast<const char*>(p), len));
    }
    if (const size_t semi = name.find(u';'); semi != std::u16string::npos) name.resize(semi);
    // Names that are not names here: "." and "..", the one-byte self and
    // parent identifiers, and anything that could leave its folder.
    if (name.size() == 1 && (name[0] == 0 || name[0] == 1)) return {};
    if (name == u"." || name == u".." || name.find(u'\\') != std::u16string::npos ||
        name.find(u'/') != std::u16string::npos || name.find(u'\0') != std::u16string::npos)
      return {};
    return name;
  }

  // The record's date stays the instant it was: its fields are local time
  // at the record's own offset from UTC (15-minute units).
  static platform::TFileStamp Stamp(const uint8_t* d) {
    std::tm tm{};
    tm.tm_year = d[0];
    tm.tm_mon = d[1] > 0 ? d[1] - 1 : 0;
    tm.tm_mday = d[2] > 0 ? d[2] : 1;
    tm.tm_hour = d[3];
    tm.tm_min = d[4];
    tm.tm_sec = d[5];
    const int8_t offset = static_cast<int8_t>(d[6]);
    platform::TFileStamp stamp;
    stamp.Seconds = static_cast<int64_t>(::timegm(&tm)) - int64_t{offset} * 15 * 60;
    return stamp;
  }

  TFileTree& tree_;
  const TSectorRead& read_;
  bool joliet_;
  uint32_t discBlocks_;
  uint32_t records_ = 0;
  std::set<uint32_t> visited_;
};

}  // namespace

bool ImportTree(TFileTree& tree, const TSectorRead& Read, uint32_t SessionStart, uint32_t DiscBlocks,
                TDirEntry* Dest) {
  if (tree.Root == nullptr) tree.ClearAll();
  if (Dest == nullptr) Dest = tree.Root;
  std::vector<uint8_t> sector(kSectorSize);
  auto find = [&](uint8_t type, bool& joliet) -> bool {
    for (uint32_t lba = SessionStart + 16; lba <= SessionStart + 31; ++lba) {
      if (lba >= DiscBlocks || !Read(lba, 1, sector.data())) continue;
      if (sector[0] == 255 && std::memcmp(sector.data() + 1, "CD001", 5) == 0) break;  // terminator
      if (sector[0] == type && std::memcmp(sector.data() + 1, "CD001", 5) == 0) {
        // A Joliet descriptor carries its UCS-2 escape sequence; the ISO
        // 9660:1999 one (version 2) has 8-bit names.
        joliet = type == 2 && sector[6] == 1 && sector[88] == 0x25 && sector[89] == 0x2F;
        return true;
      }
    }
    return false;
  };
  bool joliet = false;
  if (!find(2, joliet) && !find(1, joliet)) return false;
  const uint32_t rootExtent = Le32At(sector.data() + 158);
  const uint32_t rootLength = Le32At(sector.data() + 166);
  TImporter importer(tree, Read, joliet, DiscBlocks);
  importer.ReadDirectory(rootExtent, rootLength, Dest, 0);
  return true;
}

uint32_t ImportSession(TFileTree& tree, TSCSIDevice& device, uint8_t SessionNo,
                       std::u16string_view DestPath) {
  const uint32_t session = SessionNo != 0 ? SessionNo : device.SessionCount();
  if (tree.Root == nullptr) tree.ClearAll();
  TDirEntry* dest = tree.FindDir(DestPath);
  if (dest == nullptr) dest = tree.Root;
  if (session == 0 || session > 255 || !device.ReadTrackInformation(static_cast<uint8_t>(session)))
    return session;
  const uint32_t start = device.TrackInfo().TrackStart;
  // Addresses past the end of the written disc are refused.
  uint32_t discBlocks = 0;
  if (device.ReadDiscInformation(64)) {
    const uint8_t last = device.DiscInfo()[6];
    if (device.ReadTrackInformation(last)) {
      const TTrackInfo& t = device.TrackInfo();
      discBlocks = t.TrackStart + std::max(t.TrackSize, t.FreeBlocks);
    }
  }
  if (discBlocks == 0) discBlocks = 0xFFFFFFFFu;

  const TSectorRead read = [&device](uint32_t lba, uint32_t count, uint8_t* dest) {
    return device.Read10(lba, count, dest);
  };
  (void)ImportTree(tree, read, start, discBlocks, dest);
  return session;
}

}  // namespace norvane::data
