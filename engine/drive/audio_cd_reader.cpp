/*
 * Reads audio CDs through a TSCSIDevice: the table of contents with READ TOC, the CD-Text packs,
 * catalog and ISRC codes, and the sound with READ CD. Sound is read in chunks. A chunk that fails,
 * or a sector whose C2 error pointers are set, is reread one sector at a time, up to the
 * configured number of tries. A sector that never reads clean is zero-filled and listed in the
 * caller's report. ExtractTrackToWave wraps a track's sound in a 44-byte WAV header and removes
 * the file when anything goes wrong. ParseTrackList turns text such as 1,4-6 into an ascending
 * list of track numbers.
 */
#include "engine/drive/audio_cd_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/drive/scsi_texts.h"

namespace norvane {

namespace {

// 294 is 2352 / 8: one C2 bit for each byte of a 2352-byte sector. A chunk of 24 sectors therefore
// takes 24 × 2646 = 63504 bytes, which stays under 65536.
constexpr uint32_t kC2Bytes = 294;
// 24 sectors with their C2 pointers stay within 64 KiB, the largest transfer
// every SG_IO queue takes.
constexpr uint32_t kChunkSectors = 24;

// Returns a zeroed data-in request; the caller fills in the opcode and its fields.
TCommandBlock Block(uint8_t cdbLength, uint8_t* buffer, uint32_t length) {
  TCommandBlock b;
  std::memset(&b, 0, sizeof b);
  b.Flags = SRB_EVENT_NOTIFY | SRB_DIR_IN;
  b.CDBLength = cdbLength;
  b.DataBuffer = buffer;
  b.DataLength = length;
  b.Event = -1;
  return b;
}

}  // namespace

const TCdTrack* TCdToc::Track(uint8_t number) const {
  for (const auto& t : Tracks)
    if (t.Number == number) return &t;
  return nullptr;
}

// Whether the drive's capability page offers C2 pointers decides, for the reader's whole life, the
// per-sector stride and whether READ CD asks for the pointers.
TAudioCdReader::TAudioCdReader(TSCSIDevice& device, int retries) : Device_(device), Retries_(retries) {
  C2_ = (Device_.CapabilityPage()[5] & 0x10) != 0;
}

// The reply buffer holds a 4-byte header plus 100 eight-byte descriptors, enough for 99 tracks and
// the lead-out. With CDB byte 1 left at zero, addresses come back as LBAs.
bool TAudioCdReader::ReadToc(TCdToc& toc) {
  toc = {};
  std::vector<uint8_t> reply(4 + 100 * 8);
  TCommandBlock b = Block(10, reply.data(), static_cast<uint32_t>(reply.size()));
  b.CDB[0] = 0x43;
  PutBigEndian16(b.CDB + 7, static_cast<uint16_t>(reply.size()));
  if (Device_.ExecuteCommand(b) != SS_COMP) {
    bool busy = false;
    Error_ = "the disc has no table of contents (" + LastErrorText(b, busy) + ")";
    return false;
  }
  // The first two bytes of the reply count the bytes after themselves, so the data ends at 2 plus
  // that count, clipped to the buffer.
  const size_t end = std::min<size_t>(reply.size(), 2u + BigEndian16(reply.data()));
  for (size_t at = 4; at + 8 <= end; at += 8) {
    const uint8_t number = reply[at + 2];
    const uint32_t lba = BigEndian32(&reply[at + 4]);
    if (number == 0xAA) {
      toc.LeadOut = lba;
      continue;
    }
    // Any entry that is neither the lead-out nor a track number from 1 to 99 is skipped.
    if (number < 1 || number > 99) continue;
    TCdTrack t;
    t.Number = number;
    t.Start = lba;
    t.Control = reply[at + 1] & 0x0F;
    toc.Tracks.push_back(t);
  }
  // Each track's length runs up to the next track's start, and the last track's up to the
  // lead-out. For example, a track at 150 followed by one at 20000 is 19850 sectors long. A start
  // that does not increase gives a length of 0.
  for (size_t i = 0; i < toc.Tracks.size(); ++i) {
    const uint32_t next = i + 1 < toc.Tracks.size() ? toc.Tracks[i + 1].Start : toc.LeadOut;
    toc.Tracks[i].Length = next > toc.Tracks[i].Start ? next - toc.Tracks[i].Start : 0;
  }
  if (toc.Tracks.empty() || toc.LeadOut == 0) {
    Error_ = "the disc's table of contents lists no tracks";
    return false;
  }
  return true;
}

std::vector<uint8_t> TAudioCdReader::ReadCdTextPacks() {
  // The header gives the length of what follows; then all of it.
  uint8_t header[4] = {};
  if (!Device_.ReadTOC(5, 0, false, header, sizeof header)) return {};
  // The allocation length is a 16-bit field, so the size is capped at 0xFFFF. A reply of 4 bytes
  // or fewer holds only the header and no packs.
  const size_t length = std::min<size_t>(2u + BigEndian16(header), 0xFFFF);
  if (length <= 4) return {};
  std::vector<uint8_t> reply(length);
  if (!Device_.ReadTOC(5, 0, false, reply.data(), static_cast<uint16_t>(length))) return {};
  // The returned packs leave out the 4-byte header; an empty result means no CD-Text, or a refused
  // command.
  const size_t end = std::min(reply.size(), 2u + size_t{BigEndian16(reply.data())});
  return end > 4 ? std::vector<uint8_t>(reply.begin() + 4, reply.begin() + static_cast<ptrdiff_t>(end))
                 : std::vector<uint8_t>{};
}

// Returns an empty string when the drive refuses the subchannel read.
std::string TAudioCdReader::ReadMcn() {
  uint8_t reply[24] = {};
  return Device_.ReadSubChannel(2, 0, reply, sizeof reply) ? SubChannelCode(reply, sizeof reply, 2) : "";
}

std::string TAudioCdReader::ReadIsrc(uint8_t track) {
  uint8_t reply[24] = {};
  return Device_.ReadSubChannel(3, track, reply, sizeof reply) ? SubChannelCode(reply, sizeof reply, 3) : "";
}

// The sector count fills the 24-bit transfer length in CDB bytes 6 to 8. The result sorts failures
// into sector faults (MediumError), which are worth a reread, and everything else (Failed), which
// ends the read.
TAudioCdReader::TAttempt TAudioCdReader::ReadCd(uint32_t lba, uint32_t count, uint8_t* buffer,
                                                uint32_t bytes) {
  TCommandBlock b = Block(12, buffer, bytes);
  b.CDB[0] = 0xBE;
  b.CDB[1] = 0x04;  // expected sector type: CD-DA
  PutBigEndian32(b.CDB + 2, lba);
  b.CDB[6] = static_cast<uint8_t>(count >> 16);
  b.CDB[7] = static_cast<uint8_t>(count >> 8);
  b.CDB[8] = static_cast<uint8_t>(count);
  b.CDB[9] = static_cast<uint8_t>(0x10 | (C2_ ? 0x02 : 0));  // user data (2352 bytes), C2 pointers
  if (Device_.ExecuteCommand(b) == SS_COMP) return TAttempt::Good;
  // Taken from the low nibble of sense byte 2.
  const uint8_t key = static_cast<uint8_t>(Device_.SenseData()[2] & 0x0F);
  bool busy = false;
  Error_ = LastErrorText(b, busy);
  // Medium and hardware errors belong to sectors; anything else to the drive or the command.
  return key == 0x03 || key == 0x04 ? TAttempt::MediumError : TAttempt::Failed;
}

// Any nonzero C2 byte marks the sector. Without C2 support no sector is ever flagged.
bool TAudioCdReader::SectorFlagged(const uint8_t* sector) const {
  if (!C2_) return false;
  const uint8_t* c2 = sector + kCdAudioSectorBytes;
  return std::any_of(c2, c2 + kC2Bytes, [](uint8_t v) { return v != 0; });
}

// Returns false only when a command fails outright. After Retries_ unsuccessful tries, or at once
// when Retries_ is zero or less, the sector is zero-filled, its LBA is recorded and true is
// returned with readable false. Every try counts as a reread.
bool TAudioCdReader::ReadOne(uint32_t lba, uint8_t* out, TCdReadReport& report, bool& readable) {
  const uint32_t stride = kCdAudioSectorBytes + (C2_ ? kC2Bytes : 0);
  uint8_t sector[kCdAudioSectorBytes + kC2Bytes];
  readable = false;
  for (int attempt = 0; attempt < Retries_; ++attempt) {
    ++report.Rereads;
    const TAttempt a = ReadCd(lba, 1, sector, stride);
    if (a == TAttempt::Failed) return false;
    if (a == TAttempt::MediumError) continue;
    if (SectorFlagged(sector)) continue;
    std::memcpy(out, sector, kCdAudioSectorBytes);
    readable = true;
    return true;
  }
  std::memset(out, 0, kCdAudioSectorBytes);
  report.Unreadable.push_back(lba);
  return true;
}

// Reads count sectors in chunks of at most 24 and writes only the 2352 audio bytes of each into
// out; for example, 300 sectors take 12 full chunks and one of 12. The internal buffer also holds
// the C2 bytes of each sector.
bool TAudioCdReader::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out, TCdReadReport& report) {
  const uint32_t stride = kCdAudioSectorBytes + (C2_ ? kC2Bytes : 0);
  Buffer_.resize(static_cast<size_t>(kChunkSectors) * stride);
  while (count > 0) {
    const uint32_t n = std::min(count, kChunkSectors);
    const TAttempt a = ReadCd(lba, n, Buffer_.data(), n * stride);
    if (a == TAttempt::Failed) return false;
    // After a MediumError every sector of the chunk is reread on its own; after a good read only
    // the flagged ones are.
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* dst = out + static_cast<size_t>(i) * kCdAudioSectorBytes;
      const uint8_t* src = Buffer_.data() + static_cast<size_t>(i) * stride;
      // A failed chunk is read a sector at a time to find which of them fail.
      const bool flagged = a == TAttempt::Good && SectorFlagged(src);
      if (a == TAttempt::Good && !flagged) {
        std::memcpy(dst, src, kCdAudioSectorBytes);
        continue;
      }
      // Counts sectors flagged in the chunk read, whatever their rereads later show.
      if (flagged) ++report.C2Flagged;
      bool readable = false;
      if (!ReadOne(lba + i, dst, report, readable)) return false;
    }
    lba += n;
    count -= n;
    out += static_cast<size_t>(n) * kCdAudioSectorBytes;
  }
  return true;
}

// Hands the sound to sink 300 sectors at a time; for example, a 1000-sector track goes as 300,
// 300, 300 and 100. A sink returning false stops the read with "stopped". A zero-length track
// returns true without calling sink.
bool TAudioCdReader::ReadTrack(const TCdTrack& track, const std::function<bool(const uint8_t*, size_t)>& sink,
                               const std::function<void(double)>& progress, TCdReadReport& report) {
  if (!track.Audio()) {
    Error_ = "track " + std::to_string(track.Number) + " is a data track";
    return false;
  }
  constexpr uint32_t kStep = 75 * 4;  // four seconds of sound per hand-over
  std::vector<uint8_t> chunk(static_cast<size_t>(kStep) * kCdAudioSectorBytes);
  const size_t before = report.Unreadable.size();
  for (uint32_t done = 0; done < track.Length;) {
    const uint32_t n = std::min(kStep, track.Length - done);
    if (!ReadSectors(track.Start + done, n, chunk.data(), report)) return false;
    done += n;
    // Once a sector is lost the sound is not handed on, but the rest is still
    // read so that the report names every bad sector of the track.
    if (report.Unreadable.size() == before &&
        !sink(chunk.data(), static_cast<size_t>(n) * kCdAudioSectorBytes)) {
      Error_ = "stopped";
      return false;
    }
    if (progress) progress(static_cast<double>(done) / track.Length);
  }
  // The message counts only the sectors lost in this track, since the report may already hold
  // earlier tracks' losses.
  if (report.Unreadable.size() != before) {
    Error_ = std::to_string(report.Unreadable.size() - before) + " unreadable sector" +
             (report.Unreadable.size() - before == 1 ? "" : "s");
    return false;
  }
  return true;
}

// Produces names such as Track03.wav without doubling a trailing slash; an empty folder gives the
// bare name.
std::string TrackWavePath(const std::string& folder, const TCdTrack& track) {
  char name[32];
  std::snprintf(name, sizeof name, "Track%02u.wav", track.Number);
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool ExtractTrackToWave(TAudioCdReader& reader, const TCdTrack& track, const std::string& path,
                        const std::function<void(double)>& progress, TCdReadReport& report,
                        std::string& error, const std::function<bool()>& stopped) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // 2352 bytes per sector; for example, 19850 sectors give 46,687,200 bytes of sound.
  const uint32_t data = track.Length * kCdAudioSectorBytes;
  // A PCM WAV header: a 16-byte fmt chunk, format 1, two channels, then the rate, byte rate, block
  // alignment, sample size and data chunk filled in below.
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                   'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   2,   0};
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus the
  // sound.
  le32(4, 36 + data);
  le32(24, 44100);
  le32(28, 44100 * 4);
  h[32] = 4;
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  le32(40, data);
  bool written = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  bool stop = false;
  const bool read = reader.ReadTrack(
      track,
      [&](const uint8_t* p, size_t n) {
        // Checked before each chunk is written; returning false makes ReadTrack end with
        // "stopped".
        if (stopped && stopped()) {
          stop = true;
          return false;
        }
        // Once a write fails, written stays false and the sink keeps returning false, so reading
        // ends.
        return written = written && std::fwrite(p, 1, n, f) == n;
      },
      progress, report);
  // The result of fclose is included so that a failure to flush buffered data also counts as a
  // failed write.
  written = std::fclose(f) == 0 && written;
  if (read && written && !stop) return true;
  // The header already claims the whole track: a part of it must not stay
  // behind looking complete.
  std::remove(path.c_str());
  // The stop is reported first, then a write failure, then the reader's own error.
  error = stop ? "stopped" : !written ? "cannot write " + path : reader.LastError();
  return false;
}

// Accepts comma-separated numbers and ranges from 1 to 99 that ascend without repeats; for
// example, "1,4-6" gives 1, 4, 5 and 6. Empty text, a trailing comma or any other character fails,
// and on failure out is cleared and error is set.
bool ParseTrackList(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  size_t at = 0;
  auto number = [&](int& v) {
    size_t digits = 0;
    v = 0;
    // No more than three digits are read, so "100" is read whole and then fails the range check.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      v = v * 10 + (text[at++] - '0');
      ++digits;
    }
    return digits > 0 && v >= 1 && v <= 99;
  };
  while (at < text.size()) {
    int first = 0, last = 0;
    if (!number(first)) break;
    last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!number(last) || last < first) break;
    }
    for (int t = first; t <= last; ++t) {
      if (!out.empty() && t <= out.back()) {
        error = "'" + text + "': tracks must be given in ascending order without repeats";
        out.clear();
        return false;
      }
      out.push_back(static_cast<uint8_t>(t));
    }
    // Success comes only when the text ends right after a number or a range.
    if (at == text.size()) return true;
    if (text[at] != ',') break;
    ++at;
  }
  error = "'" + text + "' is not a track list such as 3 or 1,4-6 (tracks 1 to 99)";
  out.clear();
  return false;
}

}  // namespace norvane
