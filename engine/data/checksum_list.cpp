/*
 * Builds the checksum list file in the md5sum line form, one "<digest>  <path>" line per listed
 * file. It also reads back a previous session's list. PlanChecksumEntry runs first: it creates,
 * keeps or drops the list's entry in the root and moves it to the last file-table slot.
 * PlanChecksumSize then sizes the list from placeholder lines and installs an OnReadData callback.
 * That callback makes TChecksumList::Read produce lines on demand from digests that SetDigest
 * stored while earlier files were written. CarryImportedChecksums fills tree.ImportedDigests from
 * an older list, so imported files keep their lines.
 */
#include "engine/data/checksum_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/data/md5_stream.h"
#include "platform/text.h"

namespace norvane::data {

namespace {

// The MD5 of no bytes at all: the digest of every empty file.
constexpr TDigest kEmptyDigest = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

// Accepts both letter cases and gives -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TDigest Finish(TMD5Stream& md5) {
  uint8_t raw[16];
  md5.Finish(raw);
  TDigest digest;
  std::copy(std::begin(raw), std::end(raw), digest.begin());
  return digest;
}

// Linux shows a plain ISO 9660 name in lower case, without its version and
// without the dot of a name that has no extension.
std::string PlainIsoName(const std::string& identifier) {
  // Worked example: "README.TXT;1" becomes "readme.txt", and "MAKEFILE.;1" becomes "makefile".
  std::string name = identifier.substr(0, identifier.find(';'));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

std::string DigestHex(const TDigest& digest) {
  static const char kHex[] = "0123456789abcdef";
  // High nibble first, in lower case, so a byte 0xA3 is written as "a3".
  std::string text(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

bool ParseDigestHex(std::string_view hex, TDigest& digest) {
  // Anything but exactly 32 characters is refused. On a bad character, false is returned with the
  // digest already partly overwritten.
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    digest[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string ChecksumLine(std::string_view hex, std::string_view path) {
  // Escaping is used only when the path holds a backslash, newline or carriage return. The line
  // then starts with a backslash, and those three characters are written as \\, \n and \r. The two
  // spaces mark text mode.
  const bool escape = path.find_first_of("\\\n\r") != std::string_view::npos;
  std::string line;
  line.reserve(hex.size() + path.size() + 4);
  if (escape) line += '\\';
  line += hex;
  line += "  ";
  for (const char c : path) {
    if (escape && c == '\\') {
      line += "\\\\";
    } else if (escape && c == '\n') {
      line += "\\n";
    } else if (escape && c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

std::vector<TChecksumLine> ParseChecksumList(std::string_view text, size_t& badLines) {
  std::vector<TChecksumLine> lines;
  badLines = 0;
  // A final line with no newline is still parsed. Empty lines are skipped without being counted as
  // bad.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    const bool escaped = line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    TChecksumLine out;
    // "<32 hex> <space or *><name>"
    if (line.size() < 35 || !ParseDigestHex(line.substr(0, 32), out.Digest) || line[32] != ' ' ||
        (line[33] != ' ' && line[33] != '*')) {
      ++badLines;
      continue;
    }
    const std::string_view name = line.substr(34);
    bool ok = true;
    // Unescaped lines keep backslashes literally. In escaped lines only \\, \n and \r are decoded;
    // any other sequence, or a trailing backslash, rejects the line.
    for (size_t i = 0; i < name.size(); ++i) {
      if (!escaped || name[i] != '\\') {
        out.Path += name[i];
        continue;
      }
      if (i + 1 < name.size() && name[i + 1] == '\\') {
        out.Path += '\\';
      } else if (i + 1 < name.size() && name[i + 1] == 'n') {
        out.Path += '\n';
      } else if (i + 1 < name.size() && name[i + 1] == 'r') {
        out.Path += '\r';
      } else {
        ok = false;
        break;
      }
      ++i;
    }
    if (!ok || out.Path.empty()) {
      ++badLines;
      continue;
    }
    lines.push_back(std::move(out));
  }
  return lines;
}

// --- names ---------------------------------------------------------------------

TDiscNames::TDiscNames(const TImageOptions& options, const TImageLayout& layout)
    : rockRidge_(options.RockRidge), longNames_(options.JolietFileSystem || options.ISO9660v1999FS) {
  // Rock Ridge names come straight from the entries, so no rename table is built. Otherwise the
  // table holds the Joliet names as UTF-8, or the ISO 9660:1999 names.
  if (rockRidge_) return;
  if (options.JolietFileSystem) {
    for (const auto& [entry, name] : layout.JolietNames) renamed_.emplace(entry, platform::ToUtf8(name));
  } else if (options.ISO9660v1999FS) {
    renamed_.insert(layout.Iso1999Names.begin(), layout.Iso1999Names.end());
  }
}

std::string TDiscNames::Name(const TFileEntry* entry) const {
  // Names are taken in this order: the POSIX name under Rock Ridge, then a renamed name, then the
  // long name, then the plain ISO name.
  if (rockRidge_) return entry->PosixName.empty() ? platform::ToUtf8(entry->LongName) : entry->PosixName;
  if (auto it = renamed_.find(entry); it != renamed_.end()) return it->second;
  if (longNames_) return platform::ToUtf8(entry->LongName);
  return PlainIsoName(entry->ShortName);
}

std::string TDiscNames::Path(const TFileEntry* entry) const {
  std::vector<const TFileEntry*> chain;
  // Walks up the parents and stops at the directory that is its own parent. The root's name is
  // therefore never part of the path, and paths are relative to the root.
  for (const TFileEntry* e = entry; e != nullptr;) {
    chain.push_back(e);
    const TDirEntry* parent = e->Parent;
    e = parent != nullptr && parent->Parent != parent ? parent->Entry : nullptr;
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += Name(*it);
  }
  return path;
}

// --- the list ------------------------------------------------------------------

TChecksumList::TChecksumList(const TFileTree& tree, TFileEntry* entry, TDiscNames names)
    : tree_(tree), entry_(entry), names_(std::move(names)) {
  // One slot per file-table entry, indexed by TableIndex. The table must not be reordered after
  // this point.
  digests_.resize(tree.Files.size());
  hashed_.assign(tree.Files.size(), false);
}

bool TChecksumList::Listed(const TFileEntry& e) const {
  // The list itself, directories and links never get a line. A reference is judged by the entry it
  // points to.
  if (&e == entry_ || e.IsDirectory() || !e.LinkTarget.empty()) return false;
  const TFileEntry& data = e.Reference != nullptr ? *e.Reference : e;
  // An imported file is listed only with the digest its own session's list gave.
  if (data.Imported) return tree_.ImportedDigests.count(&data) != 0;
  return true;
}

bool TChecksumList::Wants(const TFileEntry& e) const {
  // Only files whose bytes this session writes need hashing. Empty files are not hashed because
  // DigestOf gives them the fixed empty digest.
  return &e != entry_ && !e.Imported && e.Reference == nullptr && e.Size > 0 && Listed(e);
}

void TChecksumList::SetDigest(const TFileEntry& e, TMD5Stream& md5) {
  // The stream is finished before the guard runs, so it is consumed even for an entry that is out
  // of range or no longer in its slot.
  const TDigest digest = Finish(md5);
  if (e.TableIndex >= digests_.size() || tree_.Files[e.TableIndex] != &e) return;
  digests_[e.TableIndex] = digest;
  hashed_[e.TableIndex] = true;
}

bool TChecksumList::DigestOf(const TFileEntry& e, TDigest& digest) const {
  // Imported files use the carried digest, empty files the constant, and all others the digest
  // stored by SetDigest.
  const TFileEntry& data = e.Reference != nullptr ? *e.Reference : e;
  if (data.Imported) {
    const auto it = tree_.ImportedDigests.find(&data);
    if (it == tree_.ImportedDigests.end()) return false;
    digest = it->second;
    return true;
  }
  if (data.Size == 0) {
    digest = kEmptyDigest;
    return true;
  }
  if (data.TableIndex >= hashed_.size() || !hashed_[data.TableIndex]) return false;
  digest = digests_[data.TableIndex];
  return true;
}

bool TChecksumList::NextLine() {
  for (; fileCursor_ < tree_.Files.size(); ++fileCursor_) {
    const TFileEntry& e = *tree_.Files[fileCursor_];
    if (!Listed(e)) continue;
    TDigest digest;
    // A listed file without a digest yet ends the read with false instead of writing a wrong line.
    if (!DigestOf(e, digest)) return false;
    line_ = ChecksumLine(DigestHex(digest), names_.Path(&e));
    // Advanced past the emitted file so that the next call goes on with the one after it.
    ++fileCursor_;
    return true;
  }
  return false;
}

bool TChecksumList::Read(uint64_t offset, uint32_t count, uint8_t* dest) {
  // size_ is fixed by PlanChecksumSize, so a read past it fails.
  if (offset + count > size_) return false;
  // A backward read starts again from the first line. line_ holds the one line that begins at
  // lineStart_.
  if (offset < lineStart_) {
    fileCursor_ = 0;
    lineStart_ = 0;
    line_.clear();
  }
  while (count > 0) {
    // Worked example with lines of 40 and 50 bytes: a read at offset 60 skips the first line
    // (0–39) and lands 20 bytes into the second, so at = 20 and up to 30 bytes come from it.
    while (offset >= lineStart_ + line_.size()) {
      lineStart_ += line_.size();
      line_.clear();
      if (!NextLine()) return false;
    }
    const size_t at = static_cast<size_t>(offset - lineStart_);
    const size_t n = std::min<size_t>(count, line_.size() - at);
    std::memcpy(dest, line_.data() + at, n);
    dest += n;
    offset += n;
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

// --- layout --------------------------------------------------------------------

void PlanChecksumEntry(TFileTree& tree, const TImageOptions& options, TImageLayout& layout) {
  // An earlier list entry is kept only while it is still the root's entry of that name.
  TFileEntry* found = tree.FindChild(tree.Root, kChecksumListName);
  TFileEntry* ours = tree.ChecksumEntry;
  if (ours != nullptr && ours != found) ours = nullptr;
  // Replaced by a file of the user's since it was planned: it is theirs now.
  if (ours != nullptr && !ours->SourcePath.empty()) {
    ours->OnReadData = nullptr;
    ours = nullptr;
  }
  tree.ChecksumEntry = ours;
  // A file of the user's with the list's name stays. The note is set only when checksums were
  // asked for.
  if (found != nullptr && ours == nullptr) {
    if (options.Checksums)
      layout.ChecksumNote = "the compilation holds its own " + platform::ToUtf8(found->LongName) +
                            " in the root: it is kept, and no checksum list is written";
    return;
  }
  if (!options.Checksums) {
    // A previous session's list that was never taken over stays as it is.
    if (ours != nullptr && !ours->Imported) tree.RemoveFile(ours);
    return;
  }
  if (ours == nullptr) {
    TFindData fd;
    fd.Name = kChecksumListName;
    fd.AlternateName = kChecksumListName;
    fd.Attributes = platform::kAttrArchive;
    // The entry is read-only and regular, with every time set to now, and gets its data through
    // OnReadData rather than from a source path.
    fd.Mode = S_IFREG | 0444;
    fd.LastWriteTime = {static_cast<int64_t>(std::time(nullptr)), 0};
    fd.CreationTime = fd.LastAccessTime = fd.LastWriteTime;
    // The list is the engine's own: no add handler hears of it.
    const TAddFileEvent handler = std::move(tree.OnAddFile);
    tree.OnAddFile = nullptr;
    ours = tree.AddEntry(tree.Root, fd, 0, nullptr).Entry;
    tree.OnAddFile = handler;
    if (ours == nullptr) return;  // the table is full
  } else if (ours->Imported) {
    // A previous session's list: the new one takes its place and carries
    // its lines for the files still imported.
    tree.ImportedDigests.erase(ours);
    // The old list stops being imported. Its carried digest is dropped and its extent cleared, so
    // it is written anew with a fresh time.
    ours->Imported = 0;
    ours->Extent = 0;
    ours->Time = ToLocalTime({static_cast<int64_t>(std::time(nullptr)), 0}, tree.TimeZoneOffset);
  }
  tree.ChecksumEntry = ours;
  // Its data goes after all other file data: the last slot of the table.
  auto& files = tree.Files;
  // The move is needed only when the entry is not already last. Every TableIndex is renumbered
  // because all later entries shift down by one.
  if (ours->TableIndex + 1 < files.size() && files[ours->TableIndex] == ours) {
    files.erase(files.begin() + ours->TableIndex);
    files.push_back(ours);
    for (size_t i = 0; i < files.size(); ++i) files[i]->TableIndex = static_cast<uint32_t>(i);
  }
}

void PlanChecksumSize(TFileTree& tree, const TImageOptions& options, TImageLayout& layout) {
  TFileEntry* entry = tree.ChecksumEntry;
  // Nothing is planned for a list that the user's file replaced or that stays imported.
  if (!options.Checksums || entry == nullptr || entry->Imported || !entry->SourcePath.empty()) return;
  auto list = std::make_shared<TChecksumList>(tree, entry, TDiscNames(options, layout));
  // Every digest is 32 hex characters, so lines built with a placeholder have their final lengths.
  // The size is known before any file is hashed.
  const std::string placeholder(32, '0');
  uint64_t size = 0;
  for (const TFileEntry* e : tree.Files)
    if (list->Listed(*e)) size += ChecksumLine(placeholder, list->names_.Path(e)).size();
  list->size_ = size;
  entry->Size = size;
  // The callback holds a share of the list, keeping it alive as long as the entry can be read. The
  // layout keeps a share as well.
  entry->OnReadData = [list](const TFileEntry&, uint32_t count, uint8_t* dest, uint64_t offset) {
    return list->Read(offset, count, dest);
  };
  layout.Checksums = std::move(list);
}

// --- a previous session's list -------------------------------------------------------

size_t CarryImportedChecksums(TFileTree& tree, const TSectorRead& read, uint32_t discBlocks,
                              TDirEntry* dest) {
  // Returns the number of files given a carried digest. It returns 0 when there is no imported
  // list, the list is too large, it extends past the disc, a read fails, or no line parses.
  if (dest == nullptr) dest = tree.Root;
  TFileEntry* list = dest != nullptr ? tree.FindChild(dest, kChecksumListName) : nullptr;
  if (list == nullptr || !list->Imported || list->IsDirectory() || list->Size > kMaxChecksumListBytes)
    return 0;
  const uint32_t sectors = static_cast<uint32_t>(Sectors(list->Size));
  if (uint64_t{list->Extent} + sectors > discBlocks) return 0;
  // The buffer is sized to whole sectors for the reads and cut to the file size afterwards.
  std::string text(static_cast<size_t>(sectors) * kSectorSize, '\0');
  constexpr uint32_t kChunk = kBlockSize / kSectorSize;
  for (uint32_t s = 0; s < sectors; s += kChunk) {
    const uint32_t n = std::min(kChunk, sectors - s);
    if (!read(list->Extent + s, n, reinterpret_cast<uint8_t*>(text.data()) + size_t{s} * kSectorSize))
      return 0;
  }
  text.resize(static_cast<size_t>(list->Size));
  size_t bad = 0;
  const std::vector<TChecksumLine> lines = ParseChecksumList(text, bad);
  // A list with some bad lines is still used for the lines that parse.
  if (lines.empty()) return 0;  // not a checksum list: a file like any other

  // The paths are relative to the folder the list is in; the session's
  // entries were imported under dest, with the names their records gave.
  std::unordered_map<std::string, TFileEntry*> byPath;
  {
    // A Rock Ridge view yields each imported entry's own POSIX or long name, matching the names
    // the old list was written with.
    TImageOptions view;
    view.RockRidge = true;
    const TDiscNames names(view, TImageLayout{});
    std::vector<std::pair<const TDirEntry*, std::string>> pending{{dest, std::string()}};
    while (!pending.empty()) {
      auto [dir, prefix] = pending.back();
      pending.pop_back();
      // An explicit stack replaces recursion. Directories go onto it with their path and a "/"
      // prefix, and a repeated path keeps its first entry.
      for (TFileEntry* e = dir->FirstChild; e != nullptr; e = e->Next) {
        const std::string path = prefix + names.Name(e);
        if (e->Dir != nullptr) {
          pending.emplace_back(e->Dir, path + "/");
        } else if (e->Imported && e != list) {
          byPath.emplace(path, e);
        }
      }
    }
  }
  size_t carried = 0;
  for (const TChecksumLine& line : lines) {
    const auto it = byPath.find(line.Path);
    if (it == byPath.end()) continue;
    // When the list names the same file twice, the later line's digest wins.
    tree.ImportedDigests[it->second] = line.Digest;
    ++carried;
  }
  if (dest == tree.Root) {
    // In the root, the old list becomes the checksum entry, which PlanChecksumEntry then takes
    // over.
    tree.ChecksumEntry = list;
  } else {
    // Out of the root, the old list stays a file of the session like any
    // other, and the new list vouches for it with its own digest.
    TMD5Stream md5;
    // The digest covers the list's text cut to its real size, the bytes the file holds on the
    // disc.
    md5.Write(text.data(), static_cast<int64_t>(text.size()));
    tree.ImportedDigests[list] = Finish(md5);
  }
  return carried;
}

}  // namespace norvane::data
