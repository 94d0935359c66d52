// Small helpers for the data engine's tests: temporary folders, files,
// running outside programs, MD5 of files, and a synchronous image save.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/data/data_burner.h"

namespace norvane::test {

// A fresh folder under $TMPDIR, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
// Creates path (and its folders) as a file of `size` bytes: pattern bytes,
// or a hole when sparse.
void MakeFile(const std::string& path, uint64_t size, bool sparse = false, uint8_t seed = 1);
std::string ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t count);

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};
// Runs a shell command line.
TCommandResult RunCommand(const std::string& commandLine);
std::string Quote(const std::string& text);
bool HaveProgram(const std::string& name);
// The permission bits of an ls-style "rwxrwsr-t", with set-user-ID,
// set-group-ID and sticky in the execute places (lower case when execute
// is set too).
unsigned ModeBits(const std::string& text);
// The virtual recorder's library and its preload shim, as built beside the
// norvane-cli at cliPath (<build>/cli/norvane-cli).
std::string VirtualLibraryBeside(const std::string& cliPath);
std::string VirtualShimBeside(const std::string& cliPath);

// One record of a `7z l -slt` listing, keyed by its path.
struct T7zEntry {
  bool Dir = false;
  uint64_t Size = 0;  // 0 for folders
};
std::map<std::string, T7zEntry> Parse7zListing(const std::string& out);

// Upper-case hexadecimal MD5 of a file's content.
std::string Md5OfFile(const std::string& path);
std::string Md5OfText(const std::string& text);

struct TSaveResult {
  bool Started = false;
  bool Failed = true;
  std::string Error;  // ErrorString after the save
};
// Prepares and saves, waiting for OnWriteDone (which runs on the worker thread).
TSaveResult SaveImage(data::VAZERidovaDav& burner, const std::string& isoPath, bool prepare = true);

// 16-bit and 32-bit fields of an image sector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at);
uint32_t Be32(const std::vector<uint8_t>& b, size_t at);
uint16_t Le16(const std::vector<uint8_t>& b, size_t at);
uint16_t Be16(const std::vector<uint8_t>& b, size_t at);

}  // namespace norvane::test
