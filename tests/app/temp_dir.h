// A fresh folder per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace norvane::test {

class TTempDir {
 public:
  // mkdtemp fills in the XXXXXX in place in the template's buffer, so the path is read from that
  // buffer.
  TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-app-XXXXXX").string();
    Path_ = mkdtemp(tmpl.data());
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(Path_, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // The folder with a trailing "/".
  std::string Folder() const { return Path_.string() + "/"; }
  // Joins with no trailing "/".
  std::string File(std::string_view name) const { return (Path_ / name).string(); }

  void Write(std::string_view name, std::string_view bytes) const {
    // Binary mode writes the bytes unchanged; failures are not reported.
    std::ofstream(File(name), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Read(std::string_view name) const {
    // A missing file reads as an empty string.
    std::ifstream in(File(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path Path_;
};

}  // namespace norvane::test
