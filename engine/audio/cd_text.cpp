/*
 * Builds and reads CD-Text packs and converts text between UTF-8 and Latin-1. BuildCdTextPacks
 * joins each text type's strings, disc first and then every track, each ended by NUL. It cuts that
 * stream into 12-byte payloads under a 4-byte header, seals each pack with a CRC and appends three
 * size-information packs. ParseCdTextPacks keeps the first good pack of each sequence number,
 * rejoins each type's payloads and splits them at NULs, moving on one track per string.
 * CdTextLeadInSectors spreads packs into 6-bit sub-channel bytes. ISRC and MCN checks close the
 * file.
 */
#include "engine/audio/cd_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace norvane::audio {

namespace {

// Character code and language written into the size information.
constexpr uint8_t kCharsetLatin1 = 0x00;
constexpr uint8_t kLanguageEnglish = 0x09;
// Text bytes per pack, between the 4-byte header and the 2-byte CRC.
constexpr size_t kPayload = 12;

// Any type other than title or performer maps to songwriter, so callers pass only the three text
// types.
const std::string& Field(const TCdTextTrack& t, uint8_t type) {
  switch (type) {
    case kPackTitle:
      return t.Title;
    case kPackPerformer:
      return t.Performer;
    default:
      return t.Songwriter;
  }
}

std::string& Field(TCdTextTrack& t, uint8_t type) {
  switch (type) {
    case kPackTitle:
      return t.Title;
    case kPackPerformer:
      return t.Performer;
    default:
      return t.Songwriter;
  }
}

const char* FieldName(uint8_t type) {
  switch (type) {
    case kPackTitle:
      return "title";
    case kPackPerformer:
      return "performer";
    default:
      return "songwriter";
  }
}

// The CRC covers bytes 0 to 15 and is stored high byte first in bytes 16 and 17, so the pack must
// be complete before it is sealed.
void SealPack(uint8_t* p) {
  const uint16_t crc = CdTextCrc(p);
  p[16] = static_cast<uint8_t>(crc >> 8);
  p[17] = static_cast<uint8_t>(crc);
}

}  // namespace

// With no tracks, only the disc's three fields decide the result.
bool TCdText::Empty() const {
  auto blank = [](const TCdTextTrack& t) {
    return t.Title.empty() && t.Performer.empty() && t.Songwriter.empty();
  };
  return blank(Disc) && std::all_of(Tracks.begin(), Tracks.end(), blank);
}

// The CRC starts at 0 and takes each byte high bit first; the inversion happens once, at the end.
uint16_t CdTextCrc(const uint8_t* p) {
  uint16_t crc = 0;
  for (size_t i = 0; i < 16; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

bool CdTextPackCrcGood(const uint8_t* p) {
  const uint16_t crc = CdTextCrc(p);
  return p[16] == static_cast<uint8_t>(crc >> 8) && p[17] == static_cast<uint8_t>(crc);
}

// replaced is only ever set to true here, never cleared, so the caller must reset it before each
// call.
std::string ToLatin1(const std::string& utf8, bool& replaced) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    uint32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    }
    // A lead byte of 0xF8 or above, or a continuation byte in lead position, gets len 0 and is
    // invalid. A sequence cut short by the end of the string is invalid too.
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms are not characters of their own.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)))
      valid = false;
    // Only the first byte of a bad sequence is consumed; each stray continuation byte after it
    // becomes its own '?'.
    if (!valid) {
      out += '?';
      replaced = true;
      ++i;
      continue;
    }
    i += len;
    // NUL ends a string in a pack and control characters show as nothing
    // on a player: both become spaces, as does anything beyond Latin-1's
    // printable range that is not a character at all.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      out += ' ';
    } else if (cp <= 0xFF) {
      out += static_cast<char>(cp);
    } else {
      out += '?';
      replaced = true;
    }
  }
  return out;
}

// Bytes 0x80 and above become two bytes; for example, 0xE9 becomes C3 A9.
std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TCdTextPacks BuildCdTextPacks(const TCdText& text) {
  TCdTextPacks result;
  if (text.Empty()) return result;
  const uint8_t first = text.FirstTrack;
  // With no tracks, last equals first.
  const uint8_t last = static_cast<uint8_t>(first + std::max<size_t>(text.Tracks.size(), 1) - 1);
  std::vector<uint8_t> packs;
  // Indexed by the low nibble of the pack type: title 0, performer 1, songwriter 2, size
  // information 15. These counts become bytes 4 to 19 of the size information.
  std::array<uint8_t, 16> counts{};
  uint8_t sequence = 0;
  size_t total = 0;

  // A type with no text anywhere writes no packs and takes no sequence numbers.
  for (const uint8_t type : {kPackTitle, kPackPerformer, kPackSongwriter}) {
    bool any = !Field(text.Disc, type).empty();
    for (const auto& t : text.Tracks) any = any || !Field(t, type).empty();
    if (!any) continue;
    // The strings of this type, disc first, each ended by NUL; which
    // string and which character each byte is, for the pack headers.
    std::string stream;
    std::vector<std::pair<uint8_t, size_t>> owner;  // (track, character position) of each byte
    // Index 0 is the disc. Every track, even an empty one, adds at least its NUL, so the track
    // numbers in the stream stay in step.
    for (size_t i = 0; i <= text.Tracks.size(); ++i) {
      const TCdTextTrack& t = i == 0 ? text.Disc : text.Tracks[i - 1];
      bool replaced = false;
      const std::string latin = ToLatin1(Field(t, type), replaced);
      if (replaced) {
        const std::string where = i == 0 ? std::string("the disc") : "track " + std::to_string(first + i - 1);
        result.Warnings.push_back("CD-Text " + std::string(FieldName(type)) + " of " + where +
                                  ": characters outside ISO 8859-1 were replaced with '?'");
      }
      // Track 0 in a pack header stands for the disc.
      const uint8_t track = static_cast<uint8_t>(i == 0 ? 0 : first + i - 1);
      // k runs up to and including latin.size(), so the NUL also has an owner and owner stays
      // aligned byte for byte with stream.
      for (size_t k = 0; k <= latin.size(); ++k) owner.emplace_back(track, k);
      stream += latin;
      stream += '\0';
    }
    // Example: disc title "AB" and track 1 title "Hello" give the 9-byte stream AB\0Hello\0. That
    // is one pack with track 0 and character position 0, its last 3 payload bytes zero.
    for (size_t at = 0; at < stream.size(); at += kPayload) {
      ++total;
      // The 3 added here keeps room for the size-information packs.
      if (total + 3 > kCdTextMaximumPacks) continue;  // counted on, to say how far over it is
      uint8_t p[kCdTextPackSize] = {};
      p[0] = type;
      p[1] = owner[at].first;
      p[2] = sequence++;
      // The character position is how far into its string the pack starts, capped at 15 for the
      // 4-bit field; the block-number bits stay 0.
      p[3] = static_cast<uint8_t>(std::min<size_t>(owner[at].second, 15));
      const size_t n = std::min(kPayload, stream.size() - at);
      std::copy_n(stream.data() + at, n, p + 4);
      SealPack(p);
      packs.insert(packs.end(), p, p + kCdTextPackSize);
      ++counts[type & 0x0F];
    }
  }
  if (total + 3 > kCdTextMaximumPacks) {
    result.Warnings.push_back("CD-Text needs " + std::to_string(total + 3) + " packs, more than the " +
                              std::to_string(kCdTextMaximumPacks) +
                              " the lead-in's text block holds; the disc is written without CD-Text");
    return result;
  }
  // Size information: character code, tracks, pack counts, last sequence
  // number and language of each block.
  counts[kPackSizeInfo & 0x0F] = 3;
  // 36 bytes fill the three size packs, 12 bytes each.
  uint8_t info[36] = {};
  info[0] = kCharsetLatin1;
  info[1] = first;
  info[2] = last;
  info[3] = 0;  // no copy protection flags
  std::copy(counts.begin(), counts.end(), info + 4);
  // The text packs used sequence numbers 0 to sequence - 1; the three size packs take the next
  // three, so the last is sequence + 2.
  info[20] = static_cast<uint8_t>(sequence + 2);
  info[28] = kLanguageEnglish;
  // Here byte 1 is the size pack's index 0 to 2, not a track. Pack 0's bytes 5 and 6 carry first
  // and last track, which the parser reads.
  for (uint8_t i = 0; i < 3; ++i) {
    uint8_t p[kCdTextPackSize] = {};
    p[0] = kPackSizeInfo;
    p[1] = i;
    p[2] = sequence++;
    p[3] = 0;
    std::copy_n(info + i * kPayload, kPayload, p + 4);
    SealPack(p);
    packs.insert(packs.end(), p, p + kCdTextPackSize);
  }
  result.Packs = std::move(packs);
  return result;
}

bool ParseCdTextPacks(const uint8_t* data, size_t length, TCdText& out) {
  // Block 0's packs by sequence number: a lead-in repeats them, and the
  // first good copy of each is taken.
  std::map<uint8_t, const uint8_t*> bySequence;
  for (size_t at = 0; at + kCdTextPackSize <= length; at += kCdTextPackSize) {
    const uint8_t* p = data + at;
    // Kept packs have a type from 0x80 to 0x8F, a good CRC, block number 0 (bits 4 to 6 of byte 3)
    // and the top bit of byte 3 clear.
    if (p[0] < 0x80 || p[0] > 0x8F || !CdTextPackCrcGood(p) || ((p[3] >> 4) & 0x07) != 0 || (p[3] & 0x80))
      continue;
    // emplace keeps the first pack with each sequence number and ignores later repeats.
    bySequence.emplace(p[2], p);
  }
  if (bySequence.empty()) return false;
  // Text of each type in sequence order, and the track its first byte belongs to.
  std::map<uint8_t, std::pair<uint8_t, std::string>> streams;
  uint8_t first = 0, last = 0;
  bool haveSize = false;
  for (const auto& [sequence, p] : bySequence) {
    const uint8_t type = p[0];
    if (type == kPackSizeInfo) {
      // Only size pack 0 carries the first and last track numbers.
      if (p[1] == 0) {
        first = p[5];
        last = p[6];
        haveSize = true;
      }
      continue;
    }
    if (type != kPackTitle && type != kPackPerformer && type != kPackSongwriter) continue;
    auto& [track, stream] = streams[type];
    // Only the track byte of a type's first pack is used; later packs' track bytes are ignored.
    if (stream.empty()) track = p[1];
    stream.append(reinterpret_cast<const char*>(p + 4), kPayload);
  }
  TCdText text;
  // A first track of 0 keeps the default of 1. The track list is sized only when size information
  // names it.
  if (haveSize && first > 0) text.FirstTrack = first;
  if (haveSize && last >= text.FirstTrack) text.Tracks.resize(last - text.FirstTrack + 1u);
  for (const auto& [type, entry] : streams) {
    uint8_t track = entry.first;
    size_t at = 0;
    const std::string& s = entry.second;
    while (at < s.size()) {
      const size_t end = s.find('\0', at);
      // The last pack's unused bytes are zeros, not empty strings of further tracks.
      if (s.find_first_not_of('\0', at) == std::string::npos) break;
      const std::string piece = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // A track number below FirstTrack, other than 0, is skipped, but it still moves the count
      // on.
      if (track == 0) {
        Field(text.Disc, type) = Latin1ToUtf8(piece);
      } else if (track >= text.FirstTrack) {
        const size_t i = track - text.FirstTrack;
        if (i >= text.Tracks.size()) {
          if (haveSize) break;  // padding after the last track's text
          // Without size information, the track list grows as far as the text reaches.
          text.Tracks.resize(i + 1);
        }
        Field(text.Tracks[i], type) = Latin1ToUtf8(piece);
      }
      if (end == std::string::npos) break;
      at = end + 1;
      // Each NUL moves to the next track. AB\0Hello\0 from track 0 gives disc "AB" and track 1
      // "Hello".
      ++track;
    }
  }
  out = std::move(text);
  return true;
}

std::vector<uint8_t> CdTextLeadInSectors(const std::vector<uint8_t>& packs, size_t sectors) {
  std::vector<uint8_t> out;
  const size_t count = packs.size() / kCdTextPackSize;
  // Bytes that do not make up a whole pack are ignored.
  if (count == 0) return out;
  // Each pack as 24 bytes of six bits, the high two bits of every byte clear.
  std::vector<uint8_t> six(count * 24);
  // Each pack is 18 bytes, a multiple of 3, so it maps to exactly 24. Example: FF 00 FF becomes 3F
  // 30 03 3F.
  for (size_t i = 0, o = 0; i + 2 < count * kCdTextPackSize; i += 3, o += 4) {
    const uint8_t a = packs[i], b = packs[i + 1], c = packs[i + 2];
    six[o] = static_cast<uint8_t>(a >> 2);
    six[o + 1] = static_cast<uint8_t>(((a & 0x03) << 4) | (b >> 4));
    six[o + 2] = static_cast<uint8_t>(((b & 0x0F) << 2) | (c >> 6));
    six[o + 3] = static_cast<uint8_t>(c & 0x3F);
  }
  out.reserve(sectors * kCdTextLeadInSectorBytes);
  size_t next = 0;
  // Four packs go in each sector, cycling from pack 0. With 5 packs and 2 sectors the order is 0
  // to 4, then 0, 1, 2.
  for (size_t s = 0; s < sectors * 4; ++s) {
    out.insert(out.end(), six.begin() + static_cast<std::ptrdiff_t>(next * 24),
               six.begin() + static_cast<std::ptrdiff_t>(next * 24 + 24));
    next = (next + 1) % count;
  }
  return out;
}

// Dashes are dropped wherever they stand. Any other character is kept and then fails the position
// checks.
bool NormalizeIsrc(const std::string& text, std::string& isrc) {
  std::string s;
  for (const char c : text) {
    if (c == '-') continue;
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (s.size() != 12) return false;
  auto alpha = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < 12; ++i) {
    const char c = s[i];
    const bool ok = i < 2 ? alpha(c) : i < 5 ? (alpha(c) || digit(c)) : digit(c);
    if (!ok) return false;
  }
  // On false, isrc is left unchanged.
  isrc = s;
  return true;
}

// Unlike ISRC, nothing is normalised: dashes or spaces make the MCN invalid.
bool ValidMcn(const std::string& text) {
  return text.size() == 13 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace norvane::audio
