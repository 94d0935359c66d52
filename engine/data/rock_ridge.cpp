#include "engine/data/rock_ridge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace norvane::data::rr {

namespace {

void Both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The extension's identification and its two fixed texts, byte for byte as
// every Rock Ridge writer records them and readers match them.
constexpr std::string_view kErId = "RRIP_1991A";
constexpr std::string_view kErDescriptor =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr std::string_view kErSource =
    "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN PRIMARY "
    "VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kMaxEntry = 255;  // an entry's length is one byte
constexpr uint8_t kContinue = 1;
constexpr uint8_t kCurrent = 2, kParent = 4, kRoot = 8;

}  // namespace

uint8_t* TSystemUse::Add(const char* signature, uint32_t length) {
  const size_t at = bytes_.size();
  bytes_.resize(at + length, 0);
  uint8_t* p = bytes_.data() + at;
  p[0] = static_cast<uint8_t>(signature[0]);
  p[1] = static_cast<uint8_t>(signature[1]);
  p[2] = static_cast<uint8_t>(length);
  p[3] = 1;  // entry version
  ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  return p;
}

void TSystemUse::SP() {
  uint8_t* p = Add("SP", 7);
  p[4] = 0xBE;
  p[5] = 0xEF;
  p[6] = 0;  // no bytes skipped before the entries
}

void TSystemUse::ER() {
  const uint32_t length = static_cast<uint32_t>(8 + kErId.size() + kErDescriptor.size() + kErSource.size());
  uint8_t* p = Add("ER", length);
  p[4] = static_cast<uint8_t>(kErId.size());
  p[5] = static_cast<uint8_t>(kErDescriptor.size());
  p[6] = static_cast<uint8_t>(kErSource.size());
  p[7] = 1;  // extension version
  uint8_t* q = p + 8;
  for (std::string_view s : {kErId, kErDescriptor, kErSource}) {
    std::memcpy(q, s.data(), s.size());
    q += s.size();
  }
}

void TSystemUse::PX(const TPosix& x) {
  // The RRIP 1.12 form with the file serial number.
  uint8_t* p = Add("PX", 44);
  Both32(p + 4, x.Mode);
  Both32(p + 12, x.Links);
  Both32(p + 20, x.Uid);
  Both32(p + 28, x.Gid);
  Both32(p + 36, x.Serial);
}

void TSystemUse::TF(const TPosix& x) {
  uint8_t* p = Add("TF", 5 + 3 * 7);
  p[4] = 0x0E;  // modification, access, attribute change; short dates
  std::memcpy(p + 5, x.Modified.Bytes, 7);
  std::memcpy(p + 12, x.Accessed.Bytes, 7);
  std::memcpy(p + 19, x.Changed.Bytes, 7);
}

void TSystemUse::NM(std::string_view name) {
  // A long name goes in several entries, each but the last marked to continue.
  constexpr size_t kPiece = kMaxEntry - 5;
  do {
    const size_t n = std::min(name.size(), kPiece);
    uint8_t* p = Add("NM", static_cast<uint32_t>(5 + n));
    p[4] = n < name.size() ? kContinue : 0;
    std::memcpy(p + 5, name.data(), n);
    name.remove_prefix(n);
  } while (!name.empty());
}

void TSystemUse::SL(std::string_view target) {
  // Components: "/" at the start is the root, "." and ".." are flags; the
  // empty component between doubled slashes is written as a root too,
  // which readers turn back into "//"; a trailing slash is dropped (as
  // peers write it). Each SL entry holds what fits of the components; a
  // component cut between entries carries the continue flag in its part,
  // an entry followed by more carries it too.
  struct TComponent {
    uint8_t Flags;
    std::string_view Text;
  };
  std::vector<TComponent> parts;
  std::string_view rest = target;
  if (!rest.empty() && rest.front() == '/') {
    parts.push_back({kRoot, {}});
    rest.remove_prefix(1);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view c = rest.substr(0, end);
    if (c == ".")
      parts.push_back({kCurrent, {}});
    else if (c == "..")
      parts.push_back({kParent, {}});
    else
      parts.push_back({static_cast<uint8_t>(c.empty() ? kRoot : 0), c});
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) parts.push_back({kRoot, {}});  // "a//": "a", then an empty component
  }
  if (parts.empty()) parts.push_back({kCurrent, {}});

  constexpr size_t kRoom = kMaxEntry - 5;
  std::vector<uint8_t> body;    // every component record, entry after entry
  std::vector<size_t> cuts{0};  // where each SL entry's records start in body
  size_t last = 0;              // where the last component record starts in body
  for (const TComponent& c : parts) {
    std::string_view text = c.Text;
    do {
      const size_t used = body.size() - cuts.back();
      if (used + 2 + (text.empty() ? 0 : 1) > kRoom) {
        // Some readers join the first component of an SL entry to the
        // last one before it without a "/", so an entry should end inside
        // a component: the last byte of a whole one moves to the next.
        const uint8_t lastLength = body[last + 1];
        if (body[last] == 0 && lastLength >= 2) {  // the end of a named component
          const uint8_t moved = body.back();
          body.pop_back();
          body[last] = kContinue;
          body[last + 1] = static_cast<uint8_t>(lastLength - 1);
          cuts.push_back(body.size());
          last = body.size();
          body.insert(body.end(), {0, 1, moved});
        } else {
          cuts.push_back(body.size());
        }
      }
      last = body.size();
      const size_t room = kRoom - (body.size() - cuts.back()) - 2;
      const size_t n = std::min(text.size(), room);
      body.push_back(static_cast<uint8_t>(c.Flags | (n < text.size() ? kContinue : 0)));
      body.push_back(static_cast<uint8_t>(n));
      body.insert(body.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
      text.remove_prefix(n);
    } while (!text.empty());
  }
  cuts.push_back(body.size());
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const size_t length = cuts[i + 1] - cuts[i];
    uint8_t* p = Add("SL", static_cast<uint32_t>(5 + length));
    p[4] = i + 2 < cuts.size() ? kContinue : 0;
    std::memcpy(p + 5, body.data() + cuts[i], length);
  }
}

void TSystemUse::CL(uint32_t extent) { Both32(Add("CL", 12) + 4, extent); }
void TSystemUse::PL(uint32_t extent) { Both32(Add("PL", 12) + 4, extent); }
void TSystemUse::RE() { Add("RE", 4); }

namespace {

void WriteCE(uint8_t* p, uint32_t sector, uint32_t offset, uint32_t length) {
  p[0] = 'C';
  p[1] = 'E';
  p[2] = kContinuationEntry;
  p[3] = 1;
  Both32(p + 4, sector);
  Both32(p + 12, offset);
  Both32(p + 20, length);
}

}  // namespace

uint32_t Place(const TSystemUse& su, uint32_t room, TContinuation& cont, uint8_t* out) {
  const std::vector<uint8_t>& bytes = su.Bytes();
  const std::vector<uint32_t>& ends = su.Ends();
  const size_t n = ends.size();
  if (n == 0) return 0;
  auto start = [&](size_t i) { return i == 0 ? 0u : ends[i - 1]; };
  if (bytes.size() <= room) {
    if (out != nullptr) std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<uint32_t>(bytes.size());
  }
  // What the record keeps: whole entries, leaving room for the CE.
  size_t kept = 0;
  while (kept < n && ends[kept] + kContinuationEntry <= room) ++kept;

  // The rest in pieces of at most a sector each (a continuation area never
  // crosses a sector), each but the last ending in a CE to the next.
  struct TPiece {
    size_t First, Last;  // entries [First, Last)
    uint32_t Length, Sector, Offset;
  };
  TPiece pieces[64];
  size_t count = 0;
  for (size_t first = kept; first < n && count < std::size(pieces);) {
    size_t last = first;
    uint32_t length = 0;
    const uint32_t rest = ends[n - 1] - start(first);
    if (rest <= kSectorBytes) {
      last = n;
      length = rest;
    } else {
      while (last < n && ends[last] - start(first) + kContinuationEntry <= kSectorBytes) ++last;
      length = ends[last - 1] - start(first) + kContinuationEntry;
    }
    if (cont.Offset + length > kSectorBytes) {
      ++cont.Sector;
      cont.Offset = 0;
    }
    pieces[count++] = {first, last, length, cont.Sector, cont.Offset};
    cont.Offset += length;
    first = last;
  }
  if (out != nullptr) {
    const uint32_t keptBytes = kept == 0 ? 0 : ends[kept - 1];
    std::memcpy(out, bytes.data(), keptBytes);
    WriteCE(out + keptBytes, cont.AbsoluteArea + pieces[0].Sector, pieces[0].Offset, pieces[0].Length);
    if (cont.Area != nullptr) {
      for (size_t i = 0; i < count; ++i) {
        const TPiece& p = pieces[i];
        uint8_t* at = cont.Area + static_cast<size_t>(p.Sector) * kSectorBytes + p.Offset;
        const uint32_t from = start(p.First), to = ends[p.Last - 1];
        std::memcpy(at, bytes.data() + from, to - from);
        if (i + 1 < count)
          WriteCE(at + (to - from), cont.AbsoluteArea + pieces[i + 1].Sector, pieces[i + 1].Offset,
                  pieces[i + 1].Length);
      }
    }
  }
  return (kept == 0 ? 0 : ends[kept - 1]) + kContinuationEntry;
}

uint32_t FileMode(const TFileEntry& e, bool normalize) {
  const bool link = !e.LinkTarget.empty();
  const uint32_t type = link ? S_IFLNK : S_IFREG;
  if (link) return type | (normalize || e.Mode == 0 ? 0777 : (e.Mode & 07777));
  if (normalize) return type | ((e.Mode & 0111) != 0 ? 0555 : 0444);
  if (e.Mode == 0) return type | 0444;
  return type | (e.Mode & 07777);
}

uint32_t DirMode(const TFileEntry* e, bool normalize) {
  if (normalize) return S_IFDIR | 0555;
  // A folder made in the compilation, or one whose source is unknown, is
  // open to read and enter for everyone, as peers make them.
  if (e == nullptr || e->Mode == 0) return S_IFDIR | 0755;
  return S_IFDIR | (e->Mode & 07777);
}

}  // namespace norvane::data::rr
