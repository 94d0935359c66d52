#include "app/shell/app_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace norvane {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
std::string XdgOr(const std::string& value, const std::string& home, const char* fallback) {
  if (!value.empty() && value.front() == '/') return WithTrailingSlash(value);
  return WithTrailingSlash(home) + fallback;
}

}  // namespace

TEnvironment TEnvironment::FromProcess() {
  return {Env("HOME"), Env("XDG_CONFIG_HOME"), Env("XDG_DATA_HOME"), Env("XDG_CACHE_HOME")};
}

std::string WithTrailingSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool EnsureFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
}

TAppFolders TAppFolders::Resolve(const std::string& programFolder, const TEnvironment& env,
                                 bool programFolderWritable) {
  TAppFolders f;
  f.ProgramFolder = WithTrailingSlash(programFolder);
  const std::string home = env.Home.empty() ? std::string("/tmp") : env.Home;
  f.UserConfigFolder = XdgOr(env.XdgConfigHome, home, ".config/") + "Norvane/";
  f.UserDataFolder = XdgOr(env.XdgDataHome, home, ".local/share/") + "Norvane/";
  if (programFolderWritable) {
    f.ConfigFolder = f.ProgramFolder;
    f.LanguagesFolder = f.ProgramFolder + "languages/";
    f.TempFolder = f.ProgramFolder + "temp/";
    f.QueueFolder = f.ProgramFolder + "queue/";
    f.WavFolder = f.ProgramFolder + "wav/";
  } else {
    const std::string data = XdgOr(env.XdgDataHome, home, ".local/share/") + "Norvane/";
    const std::string cache = XdgOr(env.XdgCacheHome, home, ".cache/") + "Norvane/";
    f.ConfigFolder = f.UserConfigFolder;
    f.LanguagesFolder = data + "languages/";
    f.QueueFolder = data + "queue/";
    f.TempFolder = cache + "temp/";
    f.WavFolder = cache + "wav/";
  }
  return f;
}

TAppFolders TAppFolders::Resolve(const std::string& programFolder, const TEnvironment& env) {
  return Resolve(programFolder, env, access(programFolder.c_str(), W_OK) == 0);
}

TAppFolders TAppFolders::ForRunningProgram() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string folder = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
  return Resolve(folder, TEnvironment::FromProcess());
}

bool TAppFolders::CreateFolders() const {
  bool ok = true;
  for (const auto* p : {&ConfigFolder, &LanguagesFolder, &TempFolder, &QueueFolder, &UserConfigFolder}) {
    ok = EnsureFolder(*p) && ok;
  }
  return ok;
}

}  // namespace norvane
