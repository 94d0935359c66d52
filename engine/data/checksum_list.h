// The checksum list a data session carries: "MD5SUMS" in its root, one line
// per file whose data the session writes, in the form `md5sum -c` reads.
// The list is a real entry of the tree, planned with a fixed size and laid
// out after all other file data; the producer hashes every file as its
// bytes pass and then streams the list from those digests, so no file is
// read twice and nothing is assembled on disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/data/file_tree.h"
#include "engine/data/iso9660.h"
#include "engine/data/session_import.h"

namespace norvane {
class TMD5Stream;
}

namespace norvane::data {

inline constexpr char16_t kChecksumListName[] = u"MD5SUMS";
// A previous session's list larger than this is not read back.
inline constexpr uint64_t kMaxChecksumListBytes = 256ull << 20;

using TDigest = std::array<uint8_t, 16>;

// Lower-case hexadecimal, as md5sum prints it.
std::string DigestHex(const TDigest& digest);
bool ParseDigestHex(std::string_view hex, TDigest& digest);

// One line of a list: "<digest>  <path>\n", or when the path holds "\\", a
// line feed or a carriage return, "\\" first and those escaped as md5sum
// (coreutils 9) escapes them.
std::string ChecksumLine(std::string_view hex, std::string_view path);

struct TChecksumLine {
  std::string Path;  // unescaped, relative to the list's folder
  TDigest Digest{};
};
// Reads a list in md5sum's form (text or binary marker, escaped names).
// Lines that do not parse are counted in badLines and skipped.
std::vector<TChecksumLine> ParseChecksumList(std::string_view text, size_t& badLines);

// The naming of one view of the disc, for the paths in the list: the Rock
// Ridge name, else the Joliet (or ISO 9660:1999) name as layout wrote it,
// else the plain ISO 9660 name as Linux shows it.
class TDiscNames {
 public:
  TDiscNames() = default;
  TDiscNames(const TImageOptions& options, const TImageLayout& layout);
  std::string Name(const TFileEntry* entry) const;
  // Slash-separated, from the root, without a leading "./".
  std::string Path(const TFileEntry* entry) const;

 private:
  bool rockRidge_ = true;
  bool longNames_ = true;
  std::unordered_map<const TFileEntry*, std::string> renamed_;
};

class TChecksumList {
 public:
  TChecksumList(const TFileTree& tree, TFileEntry* entry, TDiscNames names);

  // Whether the producer hashes this entry's bytes while it streams them.
  bool Wants(const TFileEntry& entry) const;
  // The producer finished hashing entry's data (md5 is reset).
  void SetDigest(const TFileEntry& entry, TMD5Stream& md5);
  // Fills dest with count bytes of the list from offset. Reads go forward;
  // a read before the last one starts over. False when a listed file has no
  // digest yet (the list would not describe the disc) or past the end.
  bool Read(uint64_t offset, uint32_t count, uint8_t* dest);

  uint64_t Size() const { return size_; }
  const TFileEntry* Entry() const { return entry_; }
  bool Listed(const TFileEntry& entry) const;

 private:
  friend void PlanChecksumSize(TFileTree&, const TImageOptions&, TImageLayout&);
  bool NextLine();
  bool DigestOf(const TFileEntry& entry, TDigest& digest) const;

  const TFileTree& tree_;
  TFileEntry* entry_;
  TDiscNames names_;
  uint64_t size_ = 0;
  std::vector<TDigest> digests_;  // by table index
  std::vector<bool> hashed_;
  // Streaming cursor.
  size_t fileCursor_ = 0;
  uint64_t lineStart_ = 0;
  std::string line_;
};

// Layout steps. Before the tree is sorted: the root entry of the list is
// made (or taken over from a previous session's list), or taken out when
// options.Checksums is off; a compilation that holds its own root "MD5SUMS"
// keeps it and layout.ChecksumNote says so.
void PlanChecksumEntry(TFileTree& tree, const TImageOptions& options, TImageLayout& layout);
// Once names are final: the list's size, and layout.Checksums for the producer.
void PlanChecksumSize(TFileTree& tree, const TImageOptions& options, TImageLayout& layout);

// After a session was imported into dest: when dest holds a previous
// session's list, the digests of the imported files it names are kept
// (tree.ImportedDigests) and, in the root, the entry becomes the one the
// next list replaces. Returns the number of files carried.
size_t CarryImportedChecksums(TFileTree& tree, const TSectorRead& read, uint32_t discBlocks, TDirEntry* dest);

}  // namespace norvane::data
