// Names come from file systems and users: any bytes, any length. This target
// builds trees from arbitrary names and sizes, lays them out and re-reads
// the written metadata the way a reader does: no record may cross a sector
// or overflow its length byte, every child must have its records, and the
// path tables must hold exactly their stated size.
//
// Input: one option byte, then repeated [length][kind][name bytes].
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "engine/data/iso9660.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace {

using namespace norvane::data;

// The message goes to stderr before std::abort, so a crash report from the fuzzer names the check
// that failed.
[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "layout fault: %s\n", what);
  std::abort();
}

// One empty temporary file is created on first use and shared by every inserted file. OnAddFile
// supplies the sizes, so no real data is ever read.
const std::string& SourceFile() {
  static const std::string path = [] {
    char name[] = "/tmp/norvane_fuzz_layout_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) Fault("cannot create the source file");
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

// The top byte is cast before the 24-bit shift because uint8_t promotes to int. The lower three
// bytes cannot reach the sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Walks a directory's bytes the way a reader does, one record at a time. A record must be at least
// 34 bytes, must fit within its sector, and must hold its identifier, whose length is at byte 32.
// The record count must equal wantRecords.
void CheckDirectory(const std::vector<uint8_t>& image, uint32_t sector, uint32_t bytes, size_t wantRecords) {
  const size_t base = static_cast<size_t>(sector) * kSectorSize;
  if (base + bytes > image.size()) Fault("directory beyond the metadata");
  size_t pos = 0, records = 0;
  while (pos < bytes) {
    const uint8_t len = image[base + pos];
    if (len == 0) {
      // A zero length byte is padding up to the next sector: from pos 2100 this jumps to (2100 /
      // 2048 + 1) * 2048 = 4096.
      pos = (pos / kSectorSize + 1) * kSectorSize;
      continue;
    }
    if (len < 34) Fault("record shorter than its fixed part");
    if (pos % kSectorSize + len > kSectorSize) Fault("record crosses a sector");
    if (33u + image[base + pos + 32] > len) Fault("identifier overflows its record");
    ++records;
    pos += len;
  }
  if (records != wantRecords) Fault("record count differs from the children");
}

// Each path table record is 8 bytes plus its identifier, plus one pad byte when the identifier
// length is odd: an identifier of length 3 takes 12 bytes. The records must end exactly at size.
void CheckPathTable(const std::vector<uint8_t>& image, uint32_t sector, uint32_t size, size_t dirs) {
  const size_t base = static_cast<size_t>(sector) * kSectorSize;
  size_t pos = 0, records = 0;
  while (pos < size) {
    const uint8_t len = image[base + pos];
    if (len == 0) Fault("empty path table identifier");
    pos += 8 + len + (len % 2);
    ++records;
  }
  if (pos != size) Fault("path table size differs from its records");
  if (records != dirs) Fault("path table record count differs from the directories");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TImageOptions options;
  // Bit 0 clear turns Joliet on, and bit 1 set turns on ISO 9660:1999.
  options.JolietFileSystem = (data[0] & 1) == 0;
  options.ISO9660v1999FS = (data[0] & 2) != 0;
  TFileTree tree;
  tree.ClearAll();
  uint64_t nextSize = 0;
  // Only files get the size chosen for the current input record; directories keep theirs.
  tree.OnAddFile = [&](void*, const char*, TFindData& fd, bool&) {
    if ((fd.Attributes & norvane::platform::kAttrDirectory) == 0) fd.Size = nextSize;
  };
  std::vector<std::u16string> dirPaths{u"\\"};
  std::vector<norvane::platform::TShortNameGenerator> generators(1);
  size_t at = 1;
  while (at + 2 <= size) {
    const size_t len = data[at];
    const uint8_t kind = data[at + 1];
    at += 2;
    // A length byte that runs past the input is clipped to the bytes that are left.
    const std::string name(reinterpret_cast<const char*>(data + at), std::min(len, size - at));
    at += name.size();
    const std::u16string wide = norvane::platform::ToUtf16(name);
    // The kind byte picks the parent among the directories made so far, and bit 7 makes a
    // directory.
    const size_t into = kind % dirPaths.size();
    if (kind & 0x80) {
      const std::string shortName =
          generators[into].Generate(name, norvane::platform::TShortNameKind::snkDirectory);
      if (wide.find(u'\\') != std::u16string::npos) continue;  // the separator of destination paths
      // A directory becomes a later parent only if it was created and can be found by its joined
      // path, with at most 64 parents. Each parent gets its own short-name generator, kept at the
      // same index as its path.
      if (tree.CreateDir(dirPaths[into], wide, shortName) != nullptr &&
          tree.FindDir(dirPaths[into] + wide) != nullptr && dirPaths.size() < 64) {
        dirPaths.push_back(dirPaths[into] + wide + u"\\");
        generators.emplace_back();
      }
    } else {
      // Sizes up to 5 GiB (multi-extent records) without any real data.
      nextSize = (kind & 0x40) ? (5ull << 30) + kind : kind * 1000ull;
      const std::string shortName =
          generators[into].Generate(name, norvane::platform::TShortNameKind::snkFile);
      (void)tree.InsertFile(dirPaths[into], SourceFile(), shortName, wide);
    }
  }

  TImageLayout layout;
  // A tree whose layout yields 0 is skipped.
  if (PrepareLayout(tree, options, layout) == 0) return 0;
  if (!BuildMetadata(tree, options, layout)) Fault("metadata of a prepared tree refused");
  const std::vector<uint8_t>& image = layout.MetadataBuffer;
  for (const TDirEntry* d : tree.Dirs) {
    size_t children = 2;
    for (const TFileEntry* e = d->FirstChild; e != nullptr; e = e->Next)
      children += e->Dir != nullptr ? 1 : ExtentCount(e->Size);
    CheckDirectory(image, layout.ISODirArea + d->ISOOffset, d->ISOSize, children);
    if (options.JolietFileSystem)
      CheckDirectory(image, layout.JolietDirArea + d->JolietOffset, d->JolietSize, children);
  }
  CheckPathTable(image, layout.ISOPathTableL, layout.ISOPathTableSize, tree.DirCount());
  if (options.JolietFileSystem)
    CheckPathTable(image, layout.JolietPathTableL, layout.JolietPathTableSize, tree.DirCount());
  // The primary volume descriptor sits at sector 16, and its volume space size is stored
  // little-endian at byte 80. That field must equal the laid-out sector count.
  if (Le32(image, 16 * kSectorSize + 80) != layout.ImageSectors) Fault("volume size");
  return 0;
}
