// CD-Text as a disc carries it in the lead-in's R-W sub-channel: 18-byte
// packs (type, track, sequence number, block and character position, 12
// bytes of text, CRC-16), one block of ISO 8859-1 text in English, closed by
// the three size-information packs. Also the disc's catalogue number (MCN)
// and the tracks' ISRCs, which go into the cue sheet rather than the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::audio {

constexpr size_t kCdTextPackSize = 18;
// Pack types written and read here.
constexpr uint8_t kPackTitle = 0x80;
constexpr uint8_t kPackPerformer = 0x81;
constexpr uint8_t kPackSongwriter = 0x82;
constexpr uint8_t kPackSizeInfo = 0x8F;
// A block numbers its packs 0 to 255; three of them are the size information.
constexpr size_t kCdTextMaximumPacks = 256;
// One sector of the lead-in carries four packs, each spread over 24 bytes
// of six bits (R to W).
constexpr size_t kCdTextLeadInSectorBytes = 96;

// The texts of one disc; empty strings are not written.
struct TCdTextTrack {
  std::string Title, Performer, Songwriter;  // UTF-8
  bool operator==(const TCdTextTrack&) const = default;
};
struct TCdText {
  TCdTextTrack Disc;
  std::vector<TCdTextTrack> Tracks;  // track 1 first
  uint8_t FirstTrack = 1;
  bool Empty() const;
  bool operator==(const TCdText&) const = default;
};

// CRC-16 of a pack (x^16 + x^12 + x^5 + 1, stored inverted, high byte first).
uint16_t CdTextCrc(const uint8_t* pack16);
bool CdTextPackCrcGood(const uint8_t* pack18);

struct TCdTextPacks {
  std::vector<uint8_t> Packs;         // 18 bytes each; empty when there is no text or it did not fit
  std::vector<std::string> Warnings;  // characters replaced, text left out
};
// Packs of the texts. Characters outside ISO 8859-1 become '?', each field
// where that happened named in a warning. Text beyond what one block holds
// is refused as a whole (no packs, a warning): a disc with half its titles
// would be worse than one without.
TCdTextPacks BuildCdTextPacks(const TCdText& text);

// ISO 8859-1 bytes of a UTF-8 text; `replaced` is set when a character had
// to be replaced with '?' (or an invalid byte sequence was met).
std::string ToLatin1(const std::string& utf8, bool& replaced);
std::string Latin1ToUtf8(const std::string& latin1);

// Texts from packs as READ TOC format 5 returns them (after its 4-byte
// header) or as a lead-in holds them. Packs with a bad CRC are skipped;
// only block 0 is read. False when no usable pack was found.
bool ParseCdTextPacks(const uint8_t* data, size_t length, TCdText& out);

// The lead-in's sub-channel form of the packs: every 3 bytes become four
// 6-bit bytes, so 4 packs fill one 96-byte sector. `sectors` sectors are
// made, repeating the packs from the first when they run out.
std::vector<uint8_t> CdTextLeadInSectors(const std::vector<uint8_t>& packs, size_t sectors);

// Validation of the codes the cue sheet carries.
// ISRC: 12 characters: country (2 letters), owner (3 letters or digits),
// year (2 digits), serial (5 digits). Lower case is accepted and raised;
// the dashes of the printed form (CC-XXX-YY-NNNNN) are dropped.
bool NormalizeIsrc(const std::string& text, std::string& isrc);
// MCN (UPC/EAN): 13 digits.
bool ValidMcn(const std::string& text);

}  // namespace norvane::audio
