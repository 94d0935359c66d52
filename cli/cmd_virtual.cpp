// norvane-cli virtual: create virtual discs, put them into the virtual drives
// of a configuration file, take them out, show and export them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/script_output.h"
#include "virtual/disc_media.h"
#include "virtual/drive_config.h"
#include "virtual/media_profile.h"

namespace norvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace norvane::virt;

// Returns 1, not ecUsage; usage errors found during parsing return ecUsage from Run.
int Fail(const std::string& text) {
  std::fprintf(stderr, "norvane-cli virtual: %s\n", text.c_str());
  return 1;
}

// Drive 0 is the first drive. Track 0 means no particular track was asked for.
struct TArgs {
  std::string Verb;
  std::vector<std::string> Positional;
  std::string Template, Config, Output;
  int Drive = 0;
  int Track = 0;
  bool LastSession = false;
};

// The first argument is always the verb; options and positional words may follow in any order.
// Config falls back to NORVANE_VIRTUAL_CONFIG only when --config is not given.
bool ParseArgs(const std::vector<std::string>& args, TArgs& a, std::string& error) {
  if (args.empty()) {
    error = "which action? create, insert, eject, show or export";
    return false;
  }
  a.Verb = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = w + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (w == "--template" || w == "-t") {
      if (!value(a.Template)) return false;
    } else if (w == "--config") {
      if (!value(a.Config)) return false;
    } else if (w == "-o" || w == "--output") {
      if (!value(a.Output)) return false;
    } else if (w == "--drive") {
      if (!value(v)) return false;
      a.Drive = std::atoi(v.c_str());
    } else if (w == "--track") {
      if (!value(v)) return false;
      a.Track = std::atoi(v.c_str());
    } else if (w == "--last-session") {
      a.LastSession = true;
    } else if (!w.empty() && w[0] == '-') {
      error = "unknown option " + w;
      return false;
    } else {
      a.Positional.push_back(w);
    }
  }
  if (a.Config.empty()) {
    if (const char* c = std::getenv("NORVANE_VIRTUAL_CONFIG")) a.Config = c;
  }
  return true;
}

// Reads the whole file into a string. A file that cannot be opened gives empty text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Edits the drive's `disc` line in the configuration file (created with one
// drive when missing) and replaces the file only when the result parses.
bool EditDriveDisc(const std::string& config, int drive, const std::string& folder, std::string& previous,
                   std::string& error) {
  // A missing configuration starts as a single "[drive]" section, so drive 0 can be set in a new
  // file.
  std::string text = fs::exists(config) ? ReadText(config) : std::string("[drive]\n");
  // SetDriveDisc changes only the text in memory and reports the disc that was there. On failure
  // the file on disk is untouched.
  if (!SetDriveDisc(text, drive, folder, previous, error)) {
    error = config + ": " + error;
    return false;
  }
  // Writes everything to config plus ".tmp" first, then renames it over the configuration. A
  // failed write therefore leaves the old file as it was.
  const std::string tmp = config + ".tmp";
  {
    std::ofstream out(tmp);
    out << text;
    if (!out) {
      error = tmp + ": cannot write";
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, config, ec);
  if (ec) {
    error = config + ": " + ec.message();
    return false;
  }
  return true;
}

// Needs exactly one folder and a template. The message lists template names, including ROM forms
// that take an image file.
int Create(const TArgs& a) {
  if (a.Positional.size() != 1 || a.Template.empty())
    return Fail(
        "create needs --template NAME and one folder (templates: cd-r-80, cd-rw, dvd-r, dvd-rw, dvd-ram, "
        "dvd+r, dvd+rw, dvd+r-dl, bd-r-25, bd-re-25, dvd-rom:FILE.iso, cd-rom:AUDIO.cue ...)");
  std::string error;
  auto disc = TDiscMedia::CreateInFolder(a.Positional[0], a.Template, error);
  if (!disc) return Fail(error);
  // A ROM disc reports its track count with a plural: 1 gives "of 1 track" and 3 gives "of 3
  // tracks". Writable templates are reported as blank.
  if (disc->State.IsRom())  // a pressed disc holds its image's tracks
    std::printf("%s: %s of %zu track%s created\n", a.Positional[0].c_str(), disc->State.Info().Name,
                disc->State.Tracks.size(), disc->State.Tracks.size() == 1 ? "" : "s");
  else
    std::printf("%s: blank %s created\n", a.Positional[0].c_str(), disc->State.Info().Name);
  return 0;
}

int Insert(const TArgs& a) {
  if (a.Positional.size() != 1) return Fail("insert needs the disc folder");
  if (a.Config.empty()) return Fail("insert needs --config FILE (or NORVANE_VIRTUAL_CONFIG)");
  // Made absolute so the path written into the configuration does not depend on the current
  // directory.
  const std::string folder = fs::absolute(a.Positional[0]).string();
  std::string error;
  auto disc = TDiscMedia::OpenFolder(folder, error);  // refuses a folder without a disc, or one in use
  if (!disc) return Fail(error);
  std::string previous;
  if (!EditDriveDisc(a.Config, a.Drive, folder, previous, error)) return Fail(error);
  // A displaced disc is reported only when it was a different folder; inserting the same folder
  // again prints just the "in drive" line.
  if (!previous.empty() && previous != folder)
    std::printf("%s: taken out of drive %d\n", previous.c_str(), a.Drive);
  std::printf("%s: in drive %d of %s\n", folder.c_str(), a.Drive, a.Config.c_str());
  return 0;
}

int Eject(const TArgs& a) {
  if (a.Config.empty()) return Fail("eject needs --config FILE (or NORVANE_VIRTUAL_CONFIG)");
  std::string error, previous;
  // Ejecting writes an empty disc path for the drive; previous tells whether anything was there.
  if (!EditDriveDisc(a.Config, a.Drive, "", previous, error)) return Fail(error);
  if (previous.empty()) {
    std::printf("drive %d was already empty\n", a.Drive);
  } else {
    std::printf("%s: ejected from drive %d\n", previous.c_str(), a.Drive);
  }
  return 0;
}

// With folders given, describes each disc and stops at the first one that cannot be opened.
// Otherwise it lists the drives from --config, or from the environment when no file is named.
int Show(const TArgs& a) {
  std::string error;
  if (!a.Positional.empty()) {
    for (const auto& folder : a.Positional) {
      auto disc = TDiscMedia::OpenFolder(folder, error);
      if (!disc) return Fail(error);
      std::printf("%s\n%s", folder.c_str(), DescribeDisc(disc->State).c_str());
    }
    return 0;
  }
  std::vector<TDriveConfig> drives;
  if (a.Config.empty()) {
    if (!DriveConfigFromEnvironment(drives, error)) return Fail(error);
  } else if (!LoadDriveConfigFile(a.Config, drives, error)) {
    return Fail(error);
  }
  for (size_t i = 0; i < drives.size(); ++i) {
    const auto& d = drives[i];
    // With a node: "drive 0: 1:0:0, letter E, node /dev/sr1: /discs/a". Without one, both %s
    // fields print nothing: "drive 0: 1:0:0, letter E: empty".
    std::printf("drive %zu: %u:%u:%u, letter %c%s%s: %s\n", i, d.HaId, d.Target, d.Lun, d.Letter,
                d.Node.empty() ? "" : ", node ", d.Node.c_str(), d.Disc.empty() ? "empty" : d.Disc.c_str());
  }
  return 0;
}

int Export(const TArgs& a) {
  if (a.Positional.size() != 1) return Fail("export needs the disc folder");
  std::string error;
  auto disc = TDiscMedia::OpenFolder(a.Positional[0], error);
  if (!disc) return Fail(error);
  const auto& st = disc->State;
  // A positive --track exports only that track. Without -o the name is built from the number, so
  // track 3 becomes t03.iso in the disc folder.
  if (a.Track > 0) {
    char name[16];
    std::snprintf(name, sizeof name, "t%02d.iso", a.Track);
    const std::string out = a.Output.empty() ? a.Positional[0] + "/" + name : a.Output;
    if (!disc->ExportTrack(static_cast<uint32_t>(a.Track), out, error)) return Fail(error);
    std::printf("%s\n", out.c_str());
    return 0;
  }
  // The last session is exported when asked, when the disc is random-access or when it has at most
  // one session. Otherwise every data track is written to its own file below.
  if (a.LastSession || st.IsRandom() || st.Sessions.size() <= 1) {
    const std::string out = a.Output.empty() ? a.Positional[0] + "/last-session.iso" : a.Output;
    if (!disc->ExportLastSession(out, error)) return Fail(error);
    std::printf("%s\n", out.c_str());
    // On a multi-session disc, prints the start LBA of the last session's first track, or 0 when
    // that track is not found.
    if (st.Sessions.size() > 1) {
      const TTrack* t = st.TrackByNumber(st.Sessions.back().FirstTrack);
      std::printf(
          "note: the session starts at LBA %d; its file system may refer to earlier sessions: read "
          "%s/disc.img with sbsector=%d instead\n",
          t ? t->Start : 0, a.Positional[0].c_str(), t ? t->Start : 0);
    }
    return 0;
  }
  // Every data track of a multi-session disc.
  for (const auto& t : st.Tracks) {
    if (t.Audio) continue;
    char name[16];
    std::snprintf(name, sizeof name, "/t%02u.iso", t.Number);
    if (!disc->ExportTrack(t.Number, a.Positional[0] + name, error)) return Fail(error);
    std::printf("%s%s\n", a.Positional[0].c_str(), name);
  }
  return 0;
}

// Parse errors return ecUsage, as does an unknown verb. Each action returns its own code.
int Run(const std::vector<std::string>& args) {
  TArgs a;
  std::string error;
  if (!ParseArgs(args, a, error)) {
    Fail(error);
    return ecUsage;
  }
  if (a.Verb == "create") return Create(a);
  if (a.Verb == "insert") return Insert(a);
  if (a.Verb == "eject") return Eject(a);
  if (a.Verb == "show") return Show(a);
  if (a.Verb == "export") return Export(a);
  Fail("unknown action '" + a.Verb + "': create, insert, eject, show or export");
  return ecUsage;
}

const TCliRegistrar kRegistrar({
    "virtual",
    "virtual create --template NAME DIR | insert [--config F] [--drive N] DIR | eject [--config F] [--drive "
    "N] | "
    "show [--config F | DIR...] | export DIR [--track N | --last-session] [-o OUT]",
    "manage virtual recorder drives and discs",
    &Run,
});

}  // namespace
}  // namespace norvane::cli
