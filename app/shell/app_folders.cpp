/*
 * Resolves the program's folders from the program folder and the HOME and XDG environment,
 * choosing portable mode when a marker file is present. It creates those folders and moves
 * settings and language files that an older layout left in the program folder. ForRunningProgram
 * feeds Resolve with the binary's folder and the process environment, and CreateFolders and
 * MoveOldProgramFolderFiles then work on the resolved paths. Filesystem errors are caught through
 * error_code and come back as return values, not exceptions.
 */
#include "app/shell/app_folders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace norvane {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives an empty string, which XdgOr treats as absent.
  return v ? std::string(v) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgOr(const std::string& value, const std::string& home, const char* fallback) {
  // Example: "/x/cfg" gives "/x/cfg/"; "rel/cfg" or "" with home "/home/u" gives
  // "/home/u/.config/".
  if (!value.empty() && value.front() == '/') return WithTrailingSlash(value);
  return WithTrailingSlash(home) + fallback;
}

}  // namespace

TEnvironment TEnvironment::FromProcess() {
  return {Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME"), Env("XDG_CACHE_HOME")};
}

std::string WithTrailingSlash(std::string path) {
  // An empty path stays empty, so callers can still test for absence; "/a" becomes "/a/".
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Success is judged by is_directory, so a folder that already existed counts and a plain file of
  // that name does not.
  return std::filesystem::is_directory(path, ec);
}

TAppFolders TAppFolders::Resolve(const std::string& programFolder, const TEnvironment& env, bool portable) {
  TAppFolders f;
  f.ProgramFolder = WithTrailingSlash(programFolder);
  f.Portable = portable;
  // Without HOME the paths fall back under /tmp, so they stay absolute.
  const std::string home = env.Home.empty() ? std::string("/tmp") : env.Home;
  // The user folders are set in both modes, so user keys stay in the user's own folder even in
  // portable mode.
  f.UserConfigFolder = XdgOr(env.XdgConfigHome, home, ".config/") + "Norvane/";
  f.UserDataFolder = XdgOr(env.XdgDataHome, home, ".local/share/") + "Norvane/";
  if (portable) {
    f.ConfigFolder = f.ProgramFolder;
    f.LanguagesFolder = f.ProgramFolder + "languages/";
    f.TempFolder = f.ProgramFolder + "temp/";
    f.QueueFolder = f.ProgramFolder + "queue/";
    f.WavFolder = f.ProgramFolder + "wav/";
    f.CacheFolder = f.ProgramFolder;
  } else {
    // Data and cache folders are only resolved outside portable mode.
    const std::string data = XdgOr(env.XdgDataHome, home, ".local/share/") + "Norvane/";
    const std::string cache = XdgOr(env.XdgCacheHome, home, ".cache/") + "Norvane/";
    f.ConfigFolder = f.UserConfigFolder;
    f.LanguagesFolder = data + "languages/";
    f.QueueFolder = data + "queue/";
    f.TempFolder = cache + "temp/";
    f.WavFolder = cache + "wav/";
    f.CacheFolder = cache;
  }
  return f;
}

TAppFolders TAppFolders::Resolve(const std::string& programFolder, const TEnvironment& env) {
  std::error_code ec;
  const bool marked = !programFolder.empty() &&
                      std::filesystem::exists(WithTrailingSlash(programFolder) + kPortableMarker, ec);
  return Resolve(programFolder, env, marked);
}

TAppFolders TAppFolders::ForRunningProgram() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current working directory stands in as the program folder.
  const std::string folder = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
  return Resolve(folder, TEnvironment::FromProcess());
}

bool TAppFolders::CreateFolders() const {
  bool ok = true;
  // WavFolder and UserDataFolder are not in this list, so they are not created here.
  for (const auto* p :
       {&ConfigFolder, &LanguagesFolder, &TempFolder, &QueueFolder, &UserConfigFolder, &CacheFolder}) {
    // EnsureFolder runs before the && so one failure does not skip the remaining folders.
    ok = EnsureFolder(*p) && ok;
  }
  return ok;
}

namespace {

// rename(), or a copy and a removal when the two folders lie on different
// file systems. A source that cannot be removed (a read-only program
// folder) stays; the copy counts.
bool MoveFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string& error) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  // A plain rename succeeds when both paths are on the same file system.
  if (!ec) return true;
  // The copy goes to a ".part" name first, so the target name appears only once the copy is
  // complete.
  const std::string partial = to.string() + ".part";
  std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(partial, to, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    error = ec.message();
    return false;
  }
  // An error removing the source is ignored.
  std::filesystem::remove(from, ec);
  return true;
}

}  // namespace

std::vector<TFolderMove> MoveOldProgramFolderFiles(const TAppFolders& folders) {
  namespace fs = std::filesystem;
  std::vector<TFolderMove> done;
  // When the program folder is the configuration folder, the file is already in place.
  if (folders.Portable || folders.ProgramFolder.empty() || folders.ProgramFolder == folders.ConfigFolder)
    return done;
  std::error_code ec;
  const fs::path oldSettings = folders.ProgramFolder + "Norvane.cfg";
  // Runs only while the old file exists and the new one does not, so once the move succeeds a
  // later start does nothing.
  if (!fs::is_regular_file(oldSettings, ec) || fs::exists(folders.SettingsFile(), ec)) return done;
  std::string error;
  if (!EnsureFolder(folders.ConfigFolder) || !MoveFile(oldSettings, folders.SettingsFile(), error)) {
    done.push_back({TFolderMove::fmFailed, oldSettings.string(), folders.SettingsFile(),
                    error.empty() ? "cannot create " + folders.ConfigFolder : error});
    return done;
  }
  done.push_back({TFolderMove::fmSettings, oldSettings.string(), folders.SettingsFile(), {}});

  // The language files that went with those settings (the chosen language
  // is stored by name and looked up in the languages folder).
  const fs::path oldLanguages = folders.ProgramFolder + "languages";
  int moved = 0;
  // A missing old languages folder sets ec and ends the loop at once.
  for (fs::directory_iterator it(oldLanguages, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path target = fs::path(folders.LanguagesFolder) / it->path().filename();
    if (fs::exists(target, ec)) continue;
    if (!EnsureFolder(folders.LanguagesFolder) || !MoveFile(it->path(), target, error)) {
      done.push_back({TFolderMove::fmFailed, it->path().string(), target.string(),
                      error.empty() ? "cannot create " + folders.LanguagesFolder : error});
      // A failed file is reported and the remaining files are still tried.
      continue;
    }
    ++moved;
  }
  if (moved > 0)
    done.push_back({TFolderMove::fmLanguages, oldLanguages.string() + "/", folders.LanguagesFolder, {}});
  // The old folders go when nothing is left in them; temporary files left in
  // them are not carried over.
  for (const char* sub : {"languages", "queue"}) fs::remove(fs::path(folders.ProgramFolder) / sub, ec);
  return done;
}

}  // namespace norvane
