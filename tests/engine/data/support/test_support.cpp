/*
 * Shared helpers for data engine tests: a temporary folder, file makers and readers, shell
 * commands, MD5 digests, and a blocking image save. Each helper stands alone apart from
 * HaveProgram, which uses RunCommand, and SaveImage, which waits for the burner's callback.
 */
#include "tests/engine/data/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "engine/data/md5_stream.h"

namespace norvane::test {

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/norvane-data-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable NUL-terminated buffer rather than
  // the string's data.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TTempDir::~TTempDir() {
  // Only error_code overloads are used, so the destructor never throws; a missing folder or a
  // failed step is ignored.
  std::error_code ec;
  // Give back write permission first so that a test's read-only folders go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are passed over so that a linked folder outside the tree keeps its permissions.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void MakeFile(const std::string& path, uint64_t size, bool sparse, uint8_t seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (sparse) {
    // ftruncate leaves the whole file as a hole, so a large size costs no disk blocks.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate failed");
  } else {
    std::vector<uint8_t> buf(1 << 16);
    uint64_t done = 0;
    // The same seed always gives the same bytes, and different seeds give different files.
    uint32_t x = seed * 2654435761u + 1;
    while (done < size) {
      // Writes in 64 KiB chunks. For example, 70000 bytes are written as 65536 and then 4464.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
      for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the state after one linear congruential step.
        buf[i] = static_cast<uint8_t>(x >> 16);
      }
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write failed");
      done += n;
    }
  }
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t count) {
  std::vector<uint8_t> out(count);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  const ssize_t n = ::pread(fd, out.data(), count, static_cast<off_t>(offset));
  ::close(fd);
  // A short read near the end of the file shrinks the result. A read error or an offset past the
  // end gives an empty vector.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TCommandResult RunCommand(const std::string& commandLine) {
  TCommandResult r;
  // stderr is redirected into the pipe, so Output holds both streams in the order they were
  // written.
  FILE* p = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  const int status = ::pclose(p);
  // A process ended by a signal, like a failed popen, reports -1.
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote, and opens a new one, so it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string VirtualLibraryBeside(const std::string& cliPath) {
  // Two parent_path steps turn <build>/cli/norvane-cli into <build>, and the library sits in
  // <build>/virtual.
  return (std::filesystem::path(cliPath).parent_path().parent_path() / "virtual" /
          "libnorvane_virtual_aspi.so")
      .string();
}

std::string VirtualShimBeside(const std::string& cliPath) {
  return (std::filesystem::path(cliPath).parent_path().parent_path() / "virtual" /
          "libnorvane_virtual_shim.so")
      .string();
}

bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null").ExitCode == 0;
}

std::string Md5OfFile(const std::string& path) {
  TMD5Stream md5;
  const int fd = ::open(path.c_str(), O_RDONLY);
  // This text can never match a hexadecimal digest, so a comparison with an unreadable file fails.
  if (fd < 0) return "unreadable";
  std::vector<uint8_t> buf(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) md5.Write(buf.data(), n);
  ::close(fd);
  return md5.DigestText();
}

std::string Md5OfText(const std::string& text) {
  TMD5Stream md5;
  md5.Write(text.data(), static_cast<int64_t>(text.size()));
  return md5.DigestText();
}

TSaveResult SaveImage(data::VAZERidovaDav& burner, const std::string& isoPath, bool prepare) {
  if (prepare) burner.Prepare();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  TSaveResult result;
  // The callback runs on the worker thread and captures locals by reference. It is cleared before
  // returning so that a later save cannot touch this frame.
  burner.OnWriteDone = [&](void*, uint8_t, bool failed) {
    std::lock_guard lock(m);
    result.Failed = failed;
    done = true;
    cv.notify_all();
  };
  result.Started = burner.SaveISOImage(isoPath);
  if (result.Started) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  // A save that never started counts as failed, and nothing is waited for.
  if (!result.Started) result.Failed = true;
  result.Error = burner.ErrorString();
  burner.OnWriteDone = nullptr;
  return result;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to uint32_t first, because shifting an int byte of 0x80 or more left
  // by 24 would overflow.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

std::map<std::string, T7zEntry> Parse7zListing(const std::string& out) {
  std::map<std::string, T7zEntry> map;
  std::istringstream in(out);
  std::string line, path;
  bool started = false;
  T7zEntry cur;
  auto flush = [&] {
    if (!path.empty()) map[path] = cur;
    path.clear();
    cur = {};
  };
  while (std::getline(in, line)) {
    // Lines before the first dashed separator describe the archive itself, not its entries.
    if (line.rfind("----------", 0) == 0) started = true;
    if (!started) continue;
    if (line.rfind("Path = ", 0) == 0) {
      // Each "Path = " line stores the record collected so far and starts a new one. Records
      // without a path are dropped, and a repeated path keeps its last record.
      flush();
      path = line.substr(7);
    } else if (line.rfind("Folder = +", 0) == 0) {
      cur.Dir = true;
    } else if (line.rfind("Size = ", 0) == 0 && line.size() > 7) {
      cur.Size = std::stoull(line.substr(7));
    }
  }
  flush();
  for (auto& [p, e] : map)
    if (e.Dir) e.Size = 0;
  return map;
}

unsigned ModeBits(const std::string& text) {
  unsigned mode = 0;
  for (size_t i = 0; i < 9 && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-') continue;
    // Positions 2, 5 and 8 give 04000, 02000 and 01000. For "rwxrwsr-t", the 's' at 5 adds 02000
    // and 010, and the 't' at 8 adds 01000 and 01.
    if (c == 'S' || c == 'T' || c == 's' || c == 't') mode |= 04000u >> (i / 3);
    if (c != 'S' && c != 'T') mode |= 1u << (8 - i);
  }
  return mode;
}

}  // namespace norvane::test
