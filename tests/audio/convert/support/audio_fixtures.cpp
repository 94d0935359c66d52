/*
 * Helpers shared by the conversion tests. TTempDir makes a fresh folder and removes it when it
 * goes out of scope. Run and Capture hand a command to the shell, and MakeSine builds an ffmpeg
 * command on Run with its output path passed through Quote. ReadWave accepts only a 44-byte
 * header, and ToneShare measures how much of a stereo channel's energy lies at one frequency.
 */
#include "tests/audio/convert/support/audio_fixtures.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>

namespace norvane::test {

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvane-convert-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the buffer must be writable and afterwards holds the
  // created path. A failure aborts rather than leaving Path_ empty.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  Path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(Path_, ec);
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Each single quote becomes '\'', which closes the quote, adds an escaped quote and reopens it;
  // for example, it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Capture(const std::string& command) {
  std::string out;
  // Standard error is discarded, and a failed popen gives an empty string.
  std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool MakeSine(const std::string& out, int rate, double seconds, int channels, const std::string& args) {
  char source[160];
  std::snprintf(source, sizeof source, "sine=frequency=1000:sample_rate=%d:duration=%.6f", rate, seconds);
  return Run("ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(source) + " -ac " +
             std::to_string(channels) + " " + args + " " + Quote(out));
}

namespace {
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

bool ReadWave(const std::string& path, TWave& wave) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The data tag must sit at byte 36, so any chunk before the data makes this return false.
  if (all.size() < 44 || std::memcmp(all.data(), "RIFF", 4) != 0 || std::memcmp(&all[8], "WAVE", 4) != 0 ||
      std::memcmp(&all[36], "data", 4) != 0)
    return false;
  wave.FileSize = all.size();
  wave.RiffSize = Get32(&all[4]);
  wave.Format = Get16(&all[20]);
  wave.Channels = Get16(&all[22]);
  wave.Rate = static_cast<int>(Get32(&all[24]));
  wave.Bits = Get16(&all[34]);
  wave.DataSize = Get32(&all[40]);
  // The sample count comes from the bytes after the header, halved, ignoring DataSize and Bits; an
  // odd trailing byte is dropped.
  wave.Samples.assign((all.size() - 44) / 2, 0);
  std::memcpy(wave.Samples.data(), &all[44], wave.Samples.size() * 2);
  return true;
}

double ToneShare(const std::vector<int16_t>& stereo, int channel, int rate, double freq, size_t skipFrames) {
  // After trimming skipFrames at both ends, at least two frames remain; otherwise the result is 0.
  if (stereo.size() / 2 <= 2 * skipFrames + 1) return 0.0;
  // This is the end index of the window, not its length.
  const size_t frames = stereo.size() / 2 - skipFrames;
  const double w = 2 * std::numbers::pi * freq / rate;
  double re = 0, im = 0, energy = 0;
  for (size_t i = skipFrames; i < frames; ++i) {
    const double x = stereo[2 * i + channel];
    re += x * std::cos(w * static_cast<double>(i));
    im -= x * std::sin(w * static_cast<double>(i));
    energy += x * x;
  }
  const double n = static_cast<double>(frames - skipFrames);
  // A pure tone of amplitude A gives |X|^2 = (A n / 2)^2 and energy A^2 n / 2.
  return energy > 0 ? (re * re + im * im) * 2.0 / n / energy : 0.0;
}

}  // namespace norvane::test
