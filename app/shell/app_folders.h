// Where the program keeps its files. The folders "beside the program"
// (Norvane.cfg, languages, temp, queue, wav) are the user's XDG folders;
// only a portable unpack, marked by a file "norvane-portable" next to the
// binary, keeps them in the program's own folder. A writable program folder
// is no such mark: a build tree is writable, and so is /usr/bin for root.
// Every path ends with "/".
#pragma once

#include <string>
#include <vector>

namespace norvane {

// The file whose presence beside the binary asks for portable mode.
inline constexpr char kPortableMarker[] = "norvane-portable";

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
  std::string CacheFolder;       // the command log and the command line's temporary audio
  bool Portable = false;

  std::string SettingsFile() const { return ConfigFolder + "Norvane.cfg"; }
  std::string UserKeysFile() const { return UserConfigFolder + "Norvane.keys"; }
  std::string CommandLogFile() const { return CacheFolder + "ravod.elg"; }

  // portable keeps everything in programFolder; otherwise the XDG folders.
  static TAppFolders Resolve(const std::string& programFolder, const TEnvironment& env, bool portable);
  // Same, portable when the marker file sits in programFolder.
  static TAppFolders Resolve(const std::string& programFolder, const TEnvironment& env);
  // For the running program: the folder of /proc/self/exe and the process
  // environment.
  static TAppFolders ForRunningProgram();

  // Creates the folders that the program expects to exist; false when one
  // could not be created.
  bool CreateFolders() const;
};

// What moving the files of an older version out of the program's folder did.
struct TFolderMove {
  enum TKind { fmSettings, fmLanguages, fmFailed };
  TKind Kind;
  std::string From;
  std::string To;
  std::string Error;  // fmFailed only
};

// Earlier versions kept their settings in the program's folder whenever it
// was writable. Outside portable mode, a "Norvane.cfg" found there is moved
// to the configuration folder, and its language files to the languages
// folder, once: only while the configuration folder has no settings file of
// its own. Files that exist at the target are left where they are. Nothing
// happens in portable mode.
std::vector<TFolderMove> MoveOldProgramFolderFiles(const TAppFolders& folders);

// path with a trailing "/" (unchanged when it has one or is empty).
std::string WithTrailingSlash(std::string path);

// Creates the folder (and its parents) when missing; true when it exists.
bool EnsureFolder(const std::string& path);

}  // namespace norvane
