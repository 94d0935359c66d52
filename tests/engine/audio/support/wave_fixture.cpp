/*
 * Builds WAVE byte images from a TWaveRecipe, fills them with seeded audio, and moves files to and
 * from a temporary folder; RunShell captures a command's output and exit code. MakeWave lays out
 * RIFF, the optional chunks, fmt, more optional chunks, data and then the audio. It patches the
 * RIFF size once the total length is known.
 */
#include "tests/engine/audio/support/wave_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace norvane::audio::testing {

namespace {
// Little-endian appends, the byte order RIFF uses.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// The payload is a repeating 0xA0 to 0xAF pattern. An odd size gets one pad byte, not counted in
// the size field, which keeps the next chunk on an even offset.
void PutChunk(std::vector<uint8_t>& v, const std::string& id, uint32_t size) {
  v.insert(v.end(), id.begin(), id.end());
  Put32(v, size);
  for (uint32_t i = 0; i < size; ++i) v.push_back(static_cast<uint8_t>(0xA0 + i % 16));
  if (size & 1) v.push_back(0);
}
}  // namespace

std::vector<uint8_t> TestAudio(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  // The seed is multiplied by an odd constant, so distinct seeds start from distinct states. Each
  // byte is the top of the running generator state.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < bytes; ++i) {
    x = x * 1664525u + 1013904223u;
    // Never zero, so padding with silence can be told from audio.
    out[i] = static_cast<uint8_t>((x >> 24) | 1);
  }
  return out;
}

std::vector<uint8_t> MakeWave(const TWaveRecipe& r, const std::vector<uint8_t>& audio) {
  std::vector<uint8_t> v;
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  Put32(v, 0);  // patched below
  v.insert(v.end(), {'W', 'A', 'V', 'E'});
  for (const auto& [id, size] : r.ChunksBeforeFormat) PutChunk(v, id, size);
  v.insert(v.end(), {'f', 'm', 't', ' '});
  Put32(v, r.FmtSize);
  Put16(v, r.FormatTag);
  Put16(v, r.Channels);
  Put32(v, r.SampleRate);
  // Block align and byte rate follow the recipe: 2 channels of 16 bits give 4 and 44100 * 4 =
  // 176400.
  const uint16_t align = static_cast<uint16_t>(r.Channels * r.BitsPerSample / 8);
  Put32(v, r.SampleRate * align);
  Put16(v, align);
  Put16(v, r.BitsPerSample);
  // An FmtSize above 16 pads with zeros. Below 16, all 16 format bytes are still written, so the
  // size field disagrees with them.
  for (uint32_t i = 16; i < r.FmtSize; ++i) v.push_back(0);
  for (const auto& [id, size] : r.ChunksBeforeData) PutChunk(v, id, size);
  if (r.WriteData) {
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    // Any negative DataSizeField writes the real audio length. The audio is appended even when no
    // data header is written.
    Put32(v, r.DataSizeField >= 0 ? static_cast<uint32_t>(r.DataSizeField) : static_cast<uint32_t>(audio.size()));
  }
  v.insert(v.end(), audio.begin(), audio.end());
  // The RIFF size counts everything after its own 8-byte header.
  const uint32_t riff = static_cast<uint32_t>(v.size() - 8);
  for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return v;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Throws rather than leave a test with a short fixture.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvane-audiocd-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  // The error_code form keeps the destructor from throwing.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TRun RunShell(const std::string& command) {
  TRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  // If popen fails, the result keeps Exit -1 and no output.
  if (!pipe) return run;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.Output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  // A command ended by a signal reports -1.
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace norvane::audio::testing
