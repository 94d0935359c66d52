// Small WAVE and raw files made in a temporary folder, so every fixture is
// built from its recipe in the test instead of being checked in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace norvane::audio::testing {

struct TWaveRecipe {
  uint16_t FormatTag = 1;
  uint16_t Channels = 2;
  uint32_t SampleRate = 44100;
  uint16_t BitsPerSample = 16;
  uint32_t FmtSize = 16;  // 18 adds cbSize, larger sizes add zero bytes
  // Chunks written between "fmt " and "data" (id, payload size), and before "fmt ".
  std::vector<std::pair<std::string, uint32_t>> ChunksBeforeData;
  std::vector<std::pair<std::string, uint32_t>> ChunksBeforeFormat;
  bool WriteData = true;
  // Data chunk size field; by default the real length.
  int64_t DataSizeField = -1;
};

// Deterministic audio bytes: position-dependent so any shift shows.
std::vector<uint8_t> TestAudio(size_t bytes, uint32_t seed = 1);

// Header bytes followed by `audio`; returns the whole file.
std::vector<uint8_t> MakeWave(const TWaveRecipe& recipe, const std::vector<uint8_t>& audio);

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// What a shell command printed (standard output; the command redirects
// what else it wants) and its exit code, -1 when it did not exit normally.
struct TRun {
  int Exit = -1;
  std::string Output;
};
TRun RunShell(const std::string& command);

}  // namespace norvane::audio::testing
