/*
 * Finds where the CD audio of a WAVE source starts and how long it is, reading the header through
 * TByteSource. TFileSource serves this for files and TMemorySource for buffers. ParseWaveLayout
 * checks the signature, then steps chunk by chunk, taking the first "fmt " chunk and stopping at
 * the first "data" chunk. ReadWaveLayout, CheckWaveFile and WaveDataSectors wrap it for a path.
 * WaveDataSectors also turns the byte length into whole sectors.
 */
#include "engine/audio/wave_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/audio/audio_units.h"

namespace norvane::audio {

namespace {

// Little-endian reads, the byte order of RIFF fields.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// A WAVE file with more chunks than this before its audio is not one a
// converter or editor wrote; stop instead of walking a hostile file.
constexpr int kMaximumChunks = 4096;

class TFileSource final : public TByteSource {
 public:
  // Anything that is not a regular file is closed again at once. IsOpen is then false, and
  // ReadWaveLayout returns a default layout whose problem is wpUnreadable.
  explicit TFileSource(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
    else if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TFileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileSource(const TFileSource&) = delete;
  TFileSource& operator=(const TFileSource&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t Size() const override { return size_; }
  // pread may return fewer bytes than asked, so the loop continues from where it stopped. An
  // interrupted call is retried. End of file or an error ends the loop with a short count, which
  // callers compare against the size they asked for.
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) const override {
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, static_cast<uint8_t*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

size_t TMemorySource::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  // Clamps to the end of the buffer. With size 10, offset 8 and n 4, two bytes are copied and 2 is
  // returned.
  if (offset >= size_) return 0;
  size_t count = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  std::memcpy(buffer, data_ + offset, count);
  return count;
}

TWaveLayout ParseWaveLayout(const TByteSource& source) {
  TWaveLayout layout;
  const uint64_t size = source.Size();
  if (size < kMinimumWaveFileSize) {
    layout.Problem = TWaveProblem::wpTooShort;
    return layout;
  }
  uint8_t head[12];
  if (source.ReadAt(0, head, sizeof head) != sizeof head) {
    layout.Problem = TWaveProblem::wpUnreadable;
    return layout;
  }
  // The RIFF size field is not trusted: writers that stream to a pipe leave
  // it at 0 or FFFFFFFFh. The file's real size bounds the walk.
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    layout.Problem = TWaveProblem::wpNotRiffWave;
    return layout;
  }
  bool haveFormat = false;
  uint64_t pos = 12;
  // The condition pos + 8 <= size keeps every chunk header inside the file. It also keeps body at
  // or below size, so size - body below cannot wrap.
  for (int chunk = 0; chunk < kMaximumChunks && pos + 8 <= size; ++chunk) {
    uint8_t header[8];
    if (source.ReadAt(pos, header, sizeof header) != sizeof header) break;
    const uint32_t chunkSize = Le32(header + 4);
    const uint64_t body = pos + 8;
    // Only the first "fmt " chunk is read. A later one falls through to the skip at the end of the
    // loop like any unknown chunk.
    if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
      uint8_t fmt[16];
      // The 16 bytes read hold tag, channels, rate, byte rate, block align and bits. A shorter
      // declared chunk is treated as having no format.
      if (chunkSize < sizeof fmt || source.ReadAt(body, fmt, sizeof fmt) != sizeof fmt) {
        layout.Problem = TWaveProblem::wpNoFormat;
        return layout;
      }
      layout.FormatTag = Le16(fmt);
      layout.Channels = Le16(fmt + 2);
      layout.SampleRate = Le32(fmt + 4);
      layout.BitsPerSample = Le16(fmt + 14);
      haveFormat = true;
      if (layout.Channels != 2 || layout.SampleRate != 44100 || layout.BitsPerSample != 16) {
        layout.Problem = TWaveProblem::wpNotCdAudio;
        return layout;
      }
    } else if (std::memcmp(header, "data", 4) == 0) {
      // A "data" chunk before any "fmt " chunk ends the walk as wpNoFormat.
      if (!haveFormat) {
        layout.Problem = TWaveProblem::wpNoFormat;
        return layout;
      }
      // A data size beyond the end of the file (a truncated file, or a
      // streaming writer's placeholder) means "up to the end".
      const uint64_t available = size - body;
      layout.DataOffset = static_cast<int64_t>(body);
      // Worked example: in a 1000-byte file whose data header sits at 36, body is 44. A size field
      // of FFFFFFFFh then yields 956 bytes.
      layout.DataLength = static_cast<int64_t>(std::min<uint64_t>(chunkSize, available));
      layout.Problem = TWaveProblem::wpNone;
      return layout;
    }
    // Worked example: a 7-byte chunk at pos 12 moves pos to 20 + 7 + 1 = 28.
    pos = body + chunkSize + (chunkSize & 1);  // chunks are padded to even length
  }
  // Reached after 4096 chunks or at the end of the file without a "data" chunk.
  layout.Problem = haveFormat ? TWaveProblem::wpNoData : TWaveProblem::wpNoFormat;
  return layout;
}

TWaveLayout ReadWaveLayout(const std::string& path) {
  TFileSource file(path);
  if (!file.IsOpen()) return TWaveLayout{};
  return ParseWaveLayout(file);
}

bool CheckWaveFile(const std::string& path) { return ReadWaveLayout(path).Accepted(); }

bool WaveDataSectors(const std::string& path, TWaveSectors& out) {
  const TWaveLayout layout = ReadWaveLayout(path);
  if (!layout.Accepted()) return false;
  out.DataOffset = layout.DataOffset;
  // Rounded up: 2353 audio bytes give 2 sectors. DataLength keeps the exact count, so the reader
  // knows where the padding starts.
  out.Sectors = (layout.DataLength + kAudioSectorSize - 1) / kAudioSectorSize;
  out.DataLength = layout.DataLength;
  return true;
}

// Gives an empty text for wpNone and for any value outside the listed cases.
const char* WaveProblemText(TWaveProblem problem) {
  switch (problem) {
    case TWaveProblem::wpNone: return "";
    case TWaveProblem::wpUnreadable: return "cannot be opened or read";
    case TWaveProblem::wpTooShort: return "too short for a WAVE file";
    case TWaveProblem::wpNotRiffWave: return "not a RIFF WAVE file";
    case TWaveProblem::wpNoFormat: return "no \"fmt \" chunk before the audio";
    case TWaveProblem::wpNotCdAudio: return "not 44100 Hz, 16-bit, stereo";
    case TWaveProblem::wpNoData: return "no \"data\" chunk";
  }
  return "";
}

}  // namespace norvane::audio
