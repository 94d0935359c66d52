// Audio fixtures made at test time with Debian's ffmpeg, sox and mpcenc in a
// temporary folder, and small readers for the WAVE files we write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace norvane::test {

// A fresh folder under the system's temporary folder, removed on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return Path_; }
  std::string operator/(const std::string& name) const { return (Path_ / name).string(); }

 private:
  std::filesystem::path Path_;
};

// Runs a shell command with its output thrown away; true on exit code 0.
bool Run(const std::string& command);
std::string Quote(const std::string& s);
// Runs a shell command and returns what it printed on standard output.
std::string Capture(const std::string& command);

// ffmpeg with a lavfi sine source: `ffmpeg -f lavfi -i sine=... <args> out`.
bool MakeSine(const std::string& out, int rate, double seconds, int channels, const std::string& args = "");

struct TWave {
  int Format = 0, Channels = 0, Rate = 0, Bits = 0;
  uint32_t RiffSize = 0, DataSize = 0;
  uint64_t FileSize = 0;
  std::vector<int16_t> Samples;  // only for 16-bit files with the data chunk at 36
};
// Reads a canonical 44-byte-header WAVE file; false when it is not one.
bool ReadWave(const std::string& path, TWave& wave);

// Share of the signal's energy at freq (Goertzel), per channel of an
// interleaved stereo signal, leaving out skipFrames at either end.
double ToneShare(const std::vector<int16_t>& stereo, int channel, int rate, double freq, size_t skipFrames);

}  // namespace norvane::test
