// Command lines that reach the queue: the program's own parameters at start
// and the command words a second instance hands over ("A", "RB", "BISO" ...
// with a list file), and playlists. The decisions live here; the window
// supplies what each step does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Entries of a playlist as full paths, in file order: ".ASX" (any case) by
// its "<REF href=" lines, anything else as M3U. Relative entries are taken
// against the playlist's folder. Empty when the file cannot be read or its
// path has 2 characters or fewer.
std::vector<std::string> ReadPlaylist(const std::string& playlistPath);
bool IsPlaylistPath(std::string_view path);

// What the window does for each step of a command.
struct TCommandActions {
  // Adds the paths to the top level in the order given (playlists expanded
  // when every path is one), inside one queue scan.
  std::function<void(const std::vector<std::string>& paths, bool scrollToEnd)> AddPaths;
  std::function<void(const std::string& path)> LoadProject;
  // RemoveQueueChild at the top level: true when an item was removed.
  std::function<bool(const std::string& text)> RemoveTopLevel;
  std::function<void()> RefreshQueueState;  // not quiet
  std::function<void()> Burn;               // the burn path: data, or the mode window when audio is queued
  std::function<void(const std::string& isoPath)> BurnIso;
  std::function<void()> RestoreAndFront;
  std::function<void()> DeleteAll;  // with its confirmation
  std::function<void()> EraseDisc;
  std::function<void()> DiscInfo;
  std::function<void()> ShowDropWindow;
  std::function<void(bool busy)> BusyCursor;
  // A command line dropped because a job runs (the text as received).
  std::function<void(const std::string& commandLine)> Refused;
  // A path the command line names that does not exist: a list file, or a
  // parameter that is no command word.
  std::function<void(const std::string& path)> PathNotFound;
  // A file handed over as a list file that is none: not text, or no line
  // names an existing file or folder (for "R"/"RB": nor an item removed
  // from the queue). It was neither used nor deleted.
  std::function<void(const std::string& path)> NotAListFile;
};

// Which list files the receiver may delete after reading them: only regular
// files of this user inside one of these folders (the user's temporary and
// runtime folders by default), so that a command cannot make the program
// delete other files.
struct TListFilePolicy {
  std::vector<std::string> DeletableFolders;
  static TListFilePolicy ForProcess();
  bool MayDelete(const std::string& path) const;
};

class TCommandHandler {
 public:
  TCommandHandler(TCommandActions actions, TListFilePolicy policy);

  // A job runs: every command is dropped, and said to be (Refused).
  bool JobRunning = false;

  // A command line as its parameters, from this program's start or handed
  // over by a second start: when every parameter names an existing file or
  // folder they are paths (a single ".nvx" is loaded as a project);
  // otherwise the parameters joined by blanks are a command. False when the
  // command started a burn, true otherwise.
  bool HandleArguments(const std::vector<std::string>& arguments);
  // A command text: a command word, or a command word and a list file.
  // A list file path longer than PATH_MAX names nothing and is reported
  // (PathNotFound) without asking the file system. Every text passed to
  // Refused, PathNotFound and NotAListFile is cut by TextForLog.
  // A list file is a text file (valid UTF-8 or Windows-1252, no binary
  // bytes, no line longer than a path) of which at least one line names an
  // existing file or folder; it is deleted after reading when the policy
  // allows. Any other file is left alone and reported (NotAListFile).
  bool HandleCommandLine(std::string_view text);

  // "WORD rest": the word up to the first blank (the whole text when there
  // is none or it is the first character), trimmed and upper-cased; the
  // rest trimmed.
  static void SplitCommand(std::string_view text, std::string& word, std::string& listPath);
  // Every line of a list file, first line last (the shell's order of a
  // multi-selection), empty lines left out.
  static std::vector<std::string> ShellOrder(std::vector<std::string> lines);

 private:
  // Reads, uses and (when allowed) deletes the list file of a command.
  void HandleListFile(const std::string& word, const std::string& listPath);

  TCommandActions Actions_;
  TListFilePolicy Policy_;
};

// A lone ISO image as the parameters (an image opened from a file manager)
// is meant to be burnt, not added to the data compilation: it becomes the
// image-burn command, "BISO" and a new list file in listFolder naming it.
// Any other parameters, and an image whose list file cannot be written,
// stay as given.
std::vector<std::string> ImageArgumentsAsCommand(const std::vector<std::string>& arguments,
                                                 const std::string& listFolder);

// What a log line shows of a path or command text handed over: the whole
// of it up to kShownTextBytes, else its start and its end around " … "
// and the full length in bytes, cut between characters. A hand-off may
// carry anything, and one long word would otherwise be laid out whole.
inline constexpr size_t kShownTextBytes = 300;
std::string TextForLog(std::string_view text);

// All parameters joined by blanks and trimmed.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

// The parameters as a program running elsewhere must read them: each one
// that names an existing file or folder relative to workingFolder becomes
// its full path; command words, full paths and names of nothing stay as
// given. A second start resolves its parameters before handing them over.
std::vector<std::string> ResolveArguments(const std::vector<std::string>& arguments,
                                          const std::string& workingFolder);

}  // namespace norvane
