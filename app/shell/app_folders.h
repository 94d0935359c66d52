// Where the program keeps its files. The folders "beside the program"
// (Norvane.cfg, languages, temp, queue, wav) are the program's own folder
// when it is writable (a build tree, a portable unpack); otherwise the XDG
// folders of the user. Every path ends with "/".
#pragma once

#include <string>

namespace norvane {

struct TEnvironment {
  std::string Home;
  std::string XdgConfigHome;
  std::string XdgDataHome;
  std::string XdgCacheHome;

  static TEnvironment FromProcess();
};

struct TAppFolders {
  std::string ProgramFolder;
  std::string ConfigFolder;      // holds "Norvane.cfg"
  std::string LanguagesFolder;   // "languages/"
  std::string TempFolder;        // "temp/"
  std::string QueueFolder;       // "queue/"
  std::string WavFolder;         // default temporary WAV folder, "wav/"
  std::string UserConfigFolder;  // the user's own configuration folder (user keys)
  std::string UserDataFolder;    // the user's own data folder (files made for the user to keep)

  std::string SettingsFile() const { return ConfigFolder + "Norvane.cfg"; }
  std::string UserKeysFile() const { return UserConfigFolder + "Norvane.keys"; }

  // programFolderWritable decides between beside-the-program and XDG.
  static TAppFolders Resolve(const std::string& programFolder, const TEnvironment& env,
                             bool programFolderWritable);
  // Same, testing whether programFolder is writable.
  static TAppFolders Resolve(const std::string& programFolder, const TEnvironment& env);
  // For the running program: the folder of /proc/self/exe and the process
  // environment.
  static TAppFolders ForRunningProgram();

  // Creates the folders that the program expects to exist; false when one
  // could not be created.
  bool CreateFolders() const;
};

// path with a trailing "/" (unchanged when it has one or is empty).
std::string WithTrailingSlash(std::string path);

// Creates the folder (and its parents) when missing; true when it exists.
bool EnsureFolder(const std::string& path);

}  // namespace norvane
