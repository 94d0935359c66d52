/*
 * Checks the last session of a disc or image against the checksum list in its root, without
 * needing the source files. CheckAgainstList imports the session tree through the source's Read,
 * then reads and parses the list file. It maps every regular, non-link file by its Rock Ridge path
 * and groups the listed files by extent, so HashExtent reads each extent once and keeps a digest
 * at every size asked for there. Each list line gets a verdict through onItem, followed by the
 * files no line named. DriveCheckSource and ImageCheckSource build sources over a drive or an
 * image file descriptor.
 */
#include "engine/data/disc_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/data/checksum_list.h"
#include "engine/data/md5_stream.h"
#include "engine/drive/drive_replies.h"

namespace norvane::data {

namespace {

constexpr uint32_t kReadSectors = kBlockSize / kSectorSize;

struct THashed {
  bool Read = false;  // false: some sector of the data could not be read
  TDigest Digest{};
};

// Hashes the data at one extent once, up to the largest of sizes, keeping
// the digest at each of the sizes: any number of entries (or list lines)
// sharing an extent cost one read of it, however a disc lists them.
void HashExtent(const TCheckSource& source, uint32_t extent, const std::set<uint64_t>& sizes,
                TCheckProgress& progress, std::vector<uint8_t>& buffer, std::map<uint64_t, THashed>& out) {
  TMD5Stream md5;
  auto it = sizes.begin();
  uint64_t done = 0;
  // Records the digest at each size just reached by finishing a copy, so the running stream keeps
  // going. A size shared by several entries is kept once, since sizes is a set.
  auto keep = [&] {
    for (; it != sizes.end() && *it == done; ++it) {
      TMD5Stream copy = md5;
      uint8_t raw[16];
      copy.Finish(raw);
      THashed& h = out[*it];
      h.Read = true;
      std::copy(std::begin(raw), std::end(raw), h.Digest.begin());
    }
  };
  keep();  // empty files
  // Reads cover whole sectors up to the largest size; the smaller sizes finish on the way.
  const uint64_t sectors = sizes.empty() ? 0 : Sectors(*sizes.rbegin());
  uint64_t lba = extent;
  while (it != sizes.end()) {
    if (progress.Abort.load()) return;
    // Nothing at or past DiscBlocks is read. When lba is already there, n becomes 0 and the rest
    // counts as unreadable.
    const uint64_t room = lba < source.DiscBlocks ? source.DiscBlocks - lba : 0;
    const uint32_t n =
        static_cast<uint32_t>(std::min<uint64_t>({kReadSectors, extent + sectors - lba, room}));
    if (n == 0 || !source.Read(static_cast<uint32_t>(lba), n, buffer.data())) {
      // What lies at or past this sector cannot be read: the sizes that
      // reach it are unreadable.
      progress.BlocksDone += extent + sectors - lba;
      for (; it != sizes.end(); ++it) out[*it].Read = false;
      return;
    }
    // Only bytes up to the largest size are hashed, so sector padding is left out. Example: with
    // sizes {3000, 5000} and a read giving 4096 bytes, a 3000-byte piece stops at the first size,
    // where keep records it. Then 1096 more bytes bring done to 4096 for the next read.
    const uint64_t available = std::min<uint64_t>(uint64_t{n} * kSectorSize, *sizes.rbegin() - done);
    for (uint64_t at = 0; at < available && it != sizes.end();) {
      const uint64_t piece = std::min<uint64_t>(available - at, *it - done);
      md5.Write(buffer.data() + at, static_cast<int64_t>(piece));
      at += piece;
      done += piece;
      keep();
    }
    // This counts per sector read, as the failure path does, so BlocksDone ends equal to the
    // sectors BlocksTotal planned for this extent.
    progress.BlocksDone += n;
    lba += n;
  }
}

}  // namespace

TCheckResult CheckAgainstList(const TCheckSource& source, TCheckProgress& progress,
                              const std::function<void(const TCheckItem&)>& onItem) {
  TCheckResult result;
  TFileTree tree;
  tree.ClearAll();
  // A source with no Read function is reported as having no file system.
  if (!source.Read || !ImportTree(tree, source.Read, source.SessionStart, source.DiscBlocks, tree.Root)) {
    result.Outcome = TCheckOutcome::coNoFileSystem;
    return result;
  }
  const TFileEntry* list = tree.FindChild(tree.Root, kChecksumListName);
  if (list == nullptr || list->IsDirectory()) {
    result.Outcome = TCheckOutcome::coNoList;
    return result;
  }
  // Every early return below reports the list as unreadable.
  result.Outcome = TCheckOutcome::coBadList;
  if (list->Size > kMaxChecksumListBytes) return result;
  std::vector<uint8_t> buffer(kBlockSize);
  std::string text;
  {
    const uint64_t sectors = Sectors(list->Size);
    // The sum is done in 64 bits, so an extent near the top cannot wrap past the check.
    if (uint64_t{list->Extent} + sectors > source.DiscBlocks) return result;
    // Reads fill whole sectors, so the text is sized to them first and trimmed to the file's size
    // afterwards.
    text.resize(static_cast<size_t>(sectors * kSectorSize));
    for (uint64_t s = 0; s < sectors; s += kReadSectors) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kReadSectors, sectors - s));
      if (!source.Read(list->Extent + static_cast<uint32_t>(s), n,
                       reinterpret_cast<uint8_t*>(text.data()) + s * kSectorSize))
        return result;
    }
    text.resize(static_cast<size_t>(list->Size));
  }
  size_t bad = 0;
  const std::vector<TChecksumLine> lines = ParseChecksumList(text, bad);
  result.BadLines = static_cast<uint32_t>(bad);
  // An empty list is the list of a session without files; text without a
  // single line is no list at all.
  if (lines.empty() && !text.empty()) return result;

  // Every file of the session by its path in the disc's view.
  std::unordered_map<std::string, const TFileEntry*> byPath;
  TImageOptions view;
  view.RockRidge = true;  // the richest name the session import gives
  const TDiscNames names(view, TImageLayout{});
  // The list itself, directories and entries with a LinkTarget are neither checked nor reported.
  // For a path given twice, emplace keeps the first entry.
  for (const TFileEntry* e : tree.Files)
    if (!e->IsDirectory() && e != list && e->LinkTarget.empty()) byPath.emplace(names.Path(e), e);

  // A disc's list may name one file on any number of lines, and its
  // directory may give one extent to any number of entries: each extent is
  // read once, and every line is judged by the digests found then.
  std::map<uint32_t, std::set<uint64_t>> wanted;  // extent -> the sizes lines ask for there
  // Lines naming no file add nothing here; they are reported missing below.
  for (const TChecksumLine& line : lines)
    if (auto it = byPath.find(line.Path); it != byPath.end())
      wanted[it->second->Extent].insert(it->second->Size);
  uint64_t total = 0;
  // Each extent counts the sectors of its largest size, the same amount HashExtent adds to
  // BlocksDone for it.
  for (const auto& [extent, sizes] : wanted) total += Sectors(*sizes.rbegin());
  progress.BlocksTotal = total;
  progress.BlocksDone = 0;
  std::map<uint32_t, std::map<uint64_t, THashed>> hashed;

  std::unordered_map<const TFileEntry*, bool> seen;
  auto report = [&](const std::string& path, TCheckVerdict verdict) {
    if (verdict == TCheckVerdict::cvMatch) {
      ++result.Matched;
    } else {
      ++result.Problems;
    }
    if (onItem) onItem(TCheckItem{path, verdict});
  };
  for (const TChecksumLine& line : lines) {
    // Every line counts, so a path listed twice is judged and counted twice.
    ++result.Listed;
    const auto it = byPath.find(line.Path);
    if (it == byPath.end()) {
      report(line.Path, TCheckVerdict::cvMissing);
      continue;
    }
    const TFileEntry& entry = *it->second;
    seen[&entry] = true;
    // The first line for an extent hashes it for every size wanted there; later lines reuse those
    // digests.
    auto [known, first] = hashed.try_emplace(entry.Extent);
    if (first) {
      HashExtent(source, entry.Extent, wanted[entry.Extent], progress, buffer, known->second);
      if (progress.Abort.load()) {
        result.Outcome = TCheckOutcome::coAborted;
        return result;
      }
    }
    // This size is always present: it was added to wanted for this extent, and HashExtent marks
    // every size as read or unreadable unless aborted, which returned above.
    const THashed& h = known->second[entry.Size];
    report(line.Path, !h.Read                   ? TCheckVerdict::cvUnreadable
                      : h.Digest == line.Digest ? TCheckVerdict::cvMatch
                                                : TCheckVerdict::cvMismatch);
  }
  for (const TFileEntry* e : tree.Files) {
    if (e->IsDirectory() || e == list || !e->LinkTarget.empty() || seen.count(e) != 0) continue;
    report(names.Path(e), TCheckVerdict::cvExtra);
  }
  // Missing, changed, unreadable and unlisted files all count as problems.
  result.Outcome = result.Problems == 0 ? TCheckOutcome::coPassed : TCheckOutcome::coFailed;
  return result;
}

bool DriveCheckSource(TSCSIDevice& device, TCheckSource& source) {
  const uint32_t session = device.SessionCount();
  // The session count is used as the track number whose start becomes the session start. A count
  // of 0 means there is nothing to check.
  if (session == 0 || !device.ReadTrackInformation(static_cast<uint8_t>(session))) return false;
  source.SessionStart = device.TrackInfo().TrackStart;
  source.DiscBlocks = 0;
  if (device.ReadDiscInformation(64)) {
    // Byte 6 is the one LastSessionHoldsWrittenTrack reads as the last track in the session. The
    // end is that track's start plus its size or its free blocks, whichever is larger.
    const uint8_t last = device.DiscInfo()[6];
    if (device.ReadTrackInformation(last)) {
      const TTrackInfo& t = device.TrackInfo();
      source.DiscBlocks = t.TrackStart + std::max(t.TrackSize, t.FreeBlocks);
    }
  }
  // When no end could be found, DiscBlocks puts no limit on the reads.
  if (source.DiscBlocks == 0) source.DiscBlocks = 0xFFFFFFFFu;
  // The device is captured by reference, so it must outlive the source.
  source.Read = [&device](uint32_t lba, uint32_t count, uint8_t* dest) {
    return device.Read10(lba, static_cast<uint16_t>(count), dest);
  };
  return true;
}

// The descriptor is neither duplicated nor closed here, so it must stay open while the source is
// in use.
TCheckSource ImageCheckSource(int fd, uint64_t bytes) {
  TCheckSource source;
  source.SessionStart = 0;
  // The division rounds down, so a trailing partial sector is never read.
  source.DiscBlocks = static_cast<uint32_t>(std::min<uint64_t>(bytes / kSectorSize, 0xFFFFFFFFu));
  source.Read = [fd](uint32_t lba, uint32_t count, uint8_t* dest) {
    const size_t want = size_t{count} * kSectorSize;
    size_t got = 0;
    // A short read continues where it stopped and an interrupted call is retried. End of file or
    // an error fails the whole read.
    while (got < want) {
      const ssize_t r =
          ::pread(fd, dest + got, want - got, static_cast<off_t>(uint64_t{lba} * kSectorSize + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  return source;
}

const char* CheckVerdictText(TCheckVerdict verdict) {
  switch (verdict) {
    case TCheckVerdict::cvMatch:
      return "OK";
    case TCheckVerdict::cvMismatch:
      return "CHANGED";
    case TCheckVerdict::cvUnreadable:
      return "UNREADABLE";
    case TCheckVerdict::cvMissing:
      return "MISSING";
    case TCheckVerdict::cvExtra:
      return "NOT LISTED";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string CheckOutcomeText(const TCheckResult& r) {
  switch (r.Outcome) {
    case TCheckOutcome::coPassed:
      return "every file matches the disc's checksum list (" + std::to_string(r.Matched) + " files)";
    case TCheckOutcome::coFailed:
      return std::to_string(r.Problems) + " of the files do not match the disc's checksum list (" +
             std::to_string(r.Matched) + " match)";
    case TCheckOutcome::coNoFileSystem:
      return "no ISO 9660 file system on this disc or image (in its last session)";
    case TCheckOutcome::coNoList:
      return "no checksum list on this disc (it was written without MD5SUMS in its root)";
    case TCheckOutcome::coBadList:
      return "the checksum list MD5SUMS cannot be read or holds no checksum line";
    case TCheckOutcome::coAborted:
      return "the check was stopped";
  }
  return {};
}

}  // namespace norvane::data
