/*
 * Finds, chooses and empties the folders for temporary files using std::filesystem and POSIX
 * calls. ChooseTempWavFolder reads free space and candidate roots only through a TTempSpace, so
 * the choice works with made-up sizes as well as with the ones SystemTempSpace reads from statvfs
 * and the mount table.
 */
#include "app/gui/temp_files.h"

#include <mntent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

namespace norvane {

namespace fs = std::filesystem;

std::string TempWavWorkFolder(const std::string& configured) {
  std::string base = configured;
  // "/music" gives "/music/norvane-temp-audio/"; an empty setting gives a relative folder.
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
    // is_regular_file follows links, so the extra link check keeps a linked file from being
    // deleted. Only successful removals are counted.
    if (ext == ".wav" && it->is_regular_file(ec2) && !it->is_symlink(ec2) && fs::remove(it->path(), ec2)) ++n;
  }
  return n;
}

TTempSpace SystemTempSpace() {
  TTempSpace space;
  space.FreeBytes = [](const std::string& path) {
    // The folder may not exist yet: ask the nearest existing parent.
    fs::path p(path);
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) != 0) return 0.0;
    // Blocks free to unprivileged users times the fragment size. A failed query gives 0, which
    // counts as no room.
    return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
  };
  if (FILE* mounts = ::setmntent("/proc/self/mounts", "r")) {
    while (const mntent* m = ::getmntent(mounts)) {
      // Local disks only: no RAM-backed, network or pseudo file systems.
      if (std::string(m->mnt_fsname).rfind("/dev/", 0) != 0) continue;
      if (::access(m->mnt_dir, W_OK) != 0) continue;
      space.Roots.emplace_back(m->mnt_dir);
    }
    ::endmntent(mounts);
  }
  return space;
}

std::string ChooseTempWavFolder(const std::string& configured, double needed, const TTempSpace& space) {
  if (space.FreeBytes(TempWavWorkFolder(configured)) >= needed) return configured;
  for (const std::string& root : space.Roots) {
    if (space.FreeBytes(root) < needed) continue;
    std::string folder = root;
    if (folder.empty() || folder.back() != '/') folder += '/';
    // Root "/mnt/data" gives "/mnt/data/NorvaneTempAudio/".
    return folder + "NorvaneTempAudio/";
  }
  return {};
}

int EmptyFolder(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  if (folder.empty() || fs::is_symlink(folder, ec)) return 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    // remove_all counts nested entries too, so a subfolder holding two files adds 3.
    n += static_cast<int>(fs::remove_all(it->path(), ec2));
  }
  return n;
}

}  // namespace norvane
