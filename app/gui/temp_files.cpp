#include "app/gui/temp_files.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace norvane {

namespace fs = std::filesystem;

std::string TempWavWorkFolder(const std::string& configured) {
  std::string base = configured;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + "norvane-temp-audio/";
}

int DeleteTempWavs(const std::string& configured) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(TempWavWorkFolder(configured), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string ext = it->path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec2;
    if (ext == ".wav" && it->is_regular_file(ec2) && !it->is_symlink(ec2) && fs::remove(it->path(), ec2)) ++n;
  }
  return n;
}

int EmptyFolder(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  if (folder.empty() || fs::is_symlink(folder, ec)) return 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    n += static_cast<int>(fs::remove_all(it->path(), ec2));
  }
  return n;
}

}  // namespace norvane
