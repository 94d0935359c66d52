#include "app/compilation/command_handoff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/shell/text_codec.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool HasExtension(std::string_view path, std::string_view ext) {
  if (path.size() < ext.size()) return false;
  return Upper(std::string(path.substr(path.size() - ext.size()))) == Upper(std::string(ext));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A playlist written under Windows names "music\a.mp3"; such a path is read
// with "/" when the text as written names nothing.
std::string ExpandEntry(const std::string& entry, const fs::path& folder) {
  auto expand = [&folder](const std::string& e) {
    fs::path p(e);
    return (p.is_absolute() ? p : folder / p).lexically_normal().string();
  };
  std::string full = expand(entry);
  if (!Exists(full) && entry.find('\\') != std::string::npos) {
    std::string slashed = entry;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string other = expand(slashed);
    if (Exists(other)) full = other;
  }
  return full;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

std::vector<std::string> ReadLines(const std::string& path, bool& ok) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// No path is longer than this; a longer "line" is not a path.
constexpr size_t kMaxListLineBytes = 4096;

// Bytes no text of paths holds: NUL and the C0 controls other than
// tab, line feed, vertical tab, form feed and carriage return.
bool IsBinaryByte(unsigned char c) { return c < 0x20 && (c < 0x09 || c > 0x0D); }

// The five bytes Windows-1252 leaves unassigned.
bool IsUnassignedCp1252(unsigned char c) {
  return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// The lines of a file that reads as text: no binary bytes, no line longer
// than a path can be, and valid UTF-8 or else Windows-1252. False for
// anything else, or when the file cannot be read. Reading stops at the
// first sign of a binary file, so a large image or recording is not read
// whole.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string content;
  char buffer[65536];
  size_t lineLength = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) {
      const auto c = static_cast<unsigned char>(buffer[i]);
      if (IsBinaryByte(c)) return false;
      lineLength = c == '\n' ? 0 : lineLength + 1;
      if (lineLength > kMaxListLineBytes) return false;
    }
    content.append(buffer, got);
  }
  if (in.bad()) return false;
  if (!IsValidUtf8(content) && std::any_of(content.begin(), content.end(), [](char c) {
        return IsUnassignedCp1252(static_cast<unsigned char>(c));
      }))
    return false;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

bool IsCommandWord(const std::string& word) {
  static const char* const kWords[] = {"R", "E", "I", "C", "B", "AB", "A", "RB", "FLY", "BISO", "DUDA"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&word](const char* w) { return word == w; });
}

}  // namespace

bool IsPlaylistPath(std::string_view path) {
  return HasExtension(path, ".m3u") || HasExtension(path, ".asx");
}

std::vector<std::string> ReadPlaylist(const std::string& playlistPath) {
  std::vector<std::string> out;
  if (playlistPath.size() <= 2) return out;
  struct stat st {};
  if (stat(playlistPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  const fs::path folder = fs::absolute(fs::path(playlistPath)).parent_path();
  bool ok = false;
  const auto lines = ReadLines(playlistPath, ok);
  const bool asx = HasExtension(playlistPath, ".asx");
  for (const auto& raw : lines) {
    if (!asx) {
      const std::string line = Trim(raw);
      if (line.size() < 2 || line[0] == '#') continue;
      out.push_back(ExpandEntry(line, folder));
      continue;
    }
    const auto ref = raw.find("<REF href=");
    if (ref == std::string::npos) continue;
    const size_t start = ref + 11;  // past the opening quote
    if (start > raw.size()) continue;
    size_t end = raw.find('"', start);
    if (end == std::string::npos) end = raw.find('\'', start);
    if (end == std::string::npos) continue;
    std::string entry = raw.substr(start, end - start);
    ReplaceAll(entry, "&lt;", "<");
    ReplaceAll(entry, "&gt;", ">");
    ReplaceAll(entry, "&quot;", "\"");
    ReplaceAll(entry, "&apos;", "'");
    ReplaceAll(entry, "&amp;", "&");
    out.push_back(ExpandEntry(entry, folder));
  }
  return out;
}

TListFilePolicy TListFilePolicy::ForProcess() {
  TListFilePolicy p;
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v == '/') p.DeletableFolders.emplace_back(v);
  }
  p.DeletableFolders.emplace_back("/tmp");
  p.DeletableFolders.emplace_back("/var/tmp");
  return p;
}

bool TListFilePolicy::MayDelete(const std::string& path) const {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return false;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  const fs::path file(resolved);
  for (const auto& folder : DeletableFolders) {
    char folderResolved[PATH_MAX];
    if (realpath(folder.c_str(), folderResolved) == nullptr) continue;
    const std::string base = std::string(folderResolved) == "/" ? "/" : std::string(folderResolved) + "/";
    if (file.string().rfind(base, 0) == 0) return true;
  }
  return false;
}

TCommandHandler::TCommandHandler(TCommandActions actions, TListFilePolicy policy)
    : Actions_(std::move(actions)), Policy_(std::move(policy)) {}

void TCommandHandler::SplitCommand(std::string_view text, std::string& word, std::string& listPath) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0) {
    word = Upper(Trim(text));
    listPath.clear();
    return;
  }
  word = Upper(Trim(text.substr(0, blank)));
  listPath = Trim(text.substr(blank + 1));
}

std::vector<std::string> TCommandHandler::ShellOrder(std::vector<std::string> lines) {
  lines.erase(
      std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return Trim(l).empty(); }),
      lines.end());
  if (lines.size() > 1) std::rotate(lines.begin(), lines.begin() + 1, lines.end());
  return lines;
}

std::string TextForLog(std::string_view text) {
  if (text.size() <= kShownTextBytes) return std::string(text);
  // Cut points moved back to the start of a UTF-8 character.
  auto start = [&text](size_t at) {
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  const size_t head = start(kShownTextBytes * 2 / 3);
  const size_t tail = start(text.size() - kShownTextBytes / 3);
  return std::string(text.substr(0, head)) + " \xE2\x80\xA6 " + std::string(text.substr(tail)) + " (" +
         std::to_string(text.size()) + " bytes)";
}

bool TCommandHandler::HandleArguments(const std::vector<std::string>& arguments) {
  const std::string text = JoinCommandLine(arguments);
  if (text.empty()) return true;
  if (JobRunning) {
    if (Actions_.Refused) Actions_.Refused(TextForLog(text));
    return true;
  }
  if (std::all_of(arguments.begin(), arguments.end(), Exists)) {
    if (arguments.size() == 1 && HasExtension(arguments[0], ".nvx")) {
      if (Actions_.LoadProject) Actions_.LoadProject(arguments[0]);
    } else if (Actions_.AddPaths) {
      Actions_.AddPaths(arguments, true);
    }
    return true;
  }
  return HandleCommandLine(text);
}

bool TCommandHandler::HandleCommandLine(std::string_view rawText) {
  const std::string text = Trim(rawText);
  if (text.empty()) return true;
  if (JobRunning) {
    if (Actions_.Refused) Actions_.Refused(TextForLog(text));
    return true;
  }

  std::string word;
  std::string listPath;
  SplitCommand(text, word, listPath);

  // A text that is neither a command word nor a word with a list file was
  // meant as paths, and they are not there: said, not silently skipped.
  if (listPath.empty() && !IsCommandWord(word) && Actions_.PathNotFound)
    Actions_.PathNotFound(TextForLog(text));

  bool burnStarted = false;
  if (!listPath.empty()) {
    HandleListFile(word, listPath);
    if (Actions_.RefreshQueueState) Actions_.RefreshQueueState();
  }

  auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  if (word == "AB" || word == "B" || word == "RB") {
    call(Actions_.Burn);
    burnStarted = true;
  } else if (word == "R") {
    call(Actions_.RestoreAndFront);
  } else if (word == "C") {
    call(Actions_.RestoreAndFront);
    call(Actions_.DeleteAll);
  } else if (word == "E") {
    call(Actions_.RestoreAndFront);
    call(Actions_.EraseDisc);
  } else if (word == "I") {
    call(Actions_.RestoreAndFront);
    call(Actions_.DiscInfo);
  } else if (word == "FLY") {
    call(Actions_.ShowDropWindow);
  }
  return !burnStarted;
}

// A list file is a text whose lines name paths; anything else handed over
// in its place (a recording, an image, a text of notes) was never meant as
// one. It is neither used nor deleted, only named in the log: deleting it
// after reading would lose a file of the user's.
void TCommandHandler::HandleListFile(const std::string& word, const std::string& listPath) {
  struct stat st {};
  if (listPath.size() >= PATH_MAX || stat(listPath.c_str(), &st) != 0) {
    if (Actions_.PathNotFound) Actions_.PathNotFound(TextForLog(listPath));
    return;
  }
  auto notAList = [this, &listPath] {
    if (Actions_.NotAListFile) Actions_.NotAListFile(TextForLog(listPath));
  };
  if (!S_ISREG(st.st_mode)) return notAList();

  if (Actions_.BusyCursor) Actions_.BusyCursor(true);
  std::vector<std::string> lines;
  const bool text = ReadTextLines(listPath, lines);
  if (Actions_.BusyCursor) Actions_.BusyCursor(false);
  if (!text) return notAList();
  for (auto& l : lines) l = Trim(l);
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());

  bool isList = std::any_of(lines.begin(), lines.end(), Exists);
  if (word == "R" || word == "RB") {
    // Removing names queue items, whose files may be gone by now: a line
    // that removed one makes the file a list as much as one that exists.
    for (const auto& l : lines)
      if (Actions_.RemoveTopLevel && Actions_.RemoveTopLevel(l)) isList = true;
    if (!isList) return notAList();
    if (Policy_.MayDelete(listPath)) ::unlink(listPath.c_str());
    return;
  }
  if (!isList) return notAList();
  if (Policy_.MayDelete(listPath)) ::unlink(listPath.c_str());
  if (word == "BISO") {
    struct stat iso {};
    if (lines.size() == 1 && HasExtension(lines[0], ".iso") && stat(lines[0].c_str(), &iso) == 0 &&
        S_ISREG(iso.st_mode) && Actions_.BurnIso)
      Actions_.BurnIso(lines[0]);
  } else if (Actions_.AddPaths) {
    Actions_.AddPaths(ShellOrder(lines), true);
  }
}

std::vector<std::string> ImageArgumentsAsCommand(const std::vector<std::string>& arguments,
                                                 const std::string& listFolder) {
  struct stat st {};
  if (arguments.size() != 1 || !HasExtension(arguments[0], ".iso") || stat(arguments[0].c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || listFolder.empty())
    return arguments;
  std::string name = listFolder;
  if (name.back() != '/') name += '/';
  name += "norvane-image-XXXXXX.lst";
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return arguments;
  const std::string line = arguments[0] + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0 || !written) {
    ::unlink(name.c_str());
    return arguments;
  }
  return {"BISO", name};
}

std::vector<std::string> ResolveArguments(const std::vector<std::string>& arguments,
                                          const std::string& workingFolder) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const std::string& a : arguments) {
    if (a.empty() || a[0] == '/' || workingFolder.empty()) {
      out.push_back(a);
      continue;
    }
    std::string full = (fs::path(workingFolder) / a).lexically_normal().string();
    // "." or "sub/" name the folder itself, whose name the queue item takes.
    if (full.size() > 1 && full.back() == '/') full.pop_back();
    out.push_back(Exists(full) ? full : a);
  }
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return Trim(text);
}

}  // namespace norvane
