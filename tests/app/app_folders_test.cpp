/*
 * Tests how TAppFolders::Resolve places the settings, languages, queue, temp, wav and log
 * locations, and how MoveOldProgramFolderFiles brings settings left beside the program into the
 * per-user folders. Each test builds its tree in a TTempDir, and expected paths are built from
 * that folder. Portable mode follows a marker file beside the program. Otherwise XDG variables
 * count only when absolute, and an empty home falls back to /tmp. The moving tests check the
 * reported moves and what the files on both sides hold afterwards.
 */
#include "app/shell/app_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/app/temp_dir.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // Creates any missing parent folders first, so a test can write a deep path such as
  // languages/GERMAN.ini in one call.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Where each file goes, decided by the marker file alone: a writable program
// folder (a build tree, or /usr/bin for root) is not portable.
TEST(AppFolders, PortableOnlyWithTheMarkerBesideTheBinary) {
  struct TCase {
    const char* Name;
    bool Marker;
    bool ReadOnlyProgramFolder;
    bool Portable;
  };
  const TCase cases[] = {
      {"writable folder without marker", false, false, false},
      {"read-only folder without marker", false, true, false},
      {"marker in a writable folder", true, false, true},
      {"marker in a read-only folder", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir dir;
    const std::string program = dir.Folder() + "bin/";
    fs::create_directories(program);
    if (c.Marker) WriteFile(program + kPortableMarker, "");
    // Made read-only after the marker is written, and restored right after Resolve and before
    // CreateFolders, which in portable mode must create folders inside it.
    if (c.ReadOnlyProgramFolder) ::chmod(program.c_str(), 0555);
    // The three empty fields leave the XDG defaults under home in force, as the second test's
    // cases show.
    const TEnvironment env{dir.Folder() + "home", "", "", ""};
    const TAppFolders f = TAppFolders::Resolve(program, env);
    ::chmod(program.c_str(), 0755);

    EXPECT_EQ(f.Portable, c.Portable);
    const std::string home = dir.Folder() + "home/";
    // Portable puts the settings file directly in the program folder, not in a subfolder of it.
    const std::string config = c.Portable ? program : home + ".config/Norvane/";
    EXPECT_EQ(f.SettingsFile(), config + "Norvane.cfg");
    EXPECT_EQ(f.LanguagesFolder,
              c.Portable ? program + "languages/" : home + ".local/share/Norvane/languages/");
    EXPECT_EQ(f.QueueFolder, c.Portable ? program + "queue/" : home + ".local/share/Norvane/queue/");
    EXPECT_EQ(f.TempFolder, c.Portable ? program + "temp/" : home + ".cache/Norvane/temp/");
    EXPECT_EQ(f.WavFolder, c.Portable ? program + "wav/" : home + ".cache/Norvane/wav/");
    EXPECT_EQ(f.CommandLogFile(), c.Portable ? program + "ravod.elg" : home + ".cache/Norvane/ravod.elg");
    // The user's own keys stand in for per-user registry values: never beside the program.
    EXPECT_EQ(f.UserKeysFile(), home + ".config/Norvane/Norvane.keys");

    ASSERT_TRUE(f.CreateFolders());
    for (const auto* folder : {&f.ConfigFolder, &f.LanguagesFolder, &f.TempFolder, &f.QueueFolder})
      EXPECT_TRUE(fs::is_directory(*folder)) << *folder;
    // Outside portable mode nothing is created in the program's folder.
    if (!c.Portable) {
      // The program folder itself must stay empty, so CreateFolders may not make languages/ or
      // temp/ there.
      EXPECT_TRUE(fs::is_empty(program));
    }
  }
}

TEST(AppFolders, XdgVariablesCountOnlyAsAbsolutePaths) {
  struct TCase {
    TEnvironment Env;
    const char* Settings;
    const char* Languages;
    const char* Temp;
  };
  // Cases: defaults under home; absolute XDG values used as given, with or without a trailing
  // slash; relative values ignored; and with no home, /tmp stands in.
  const TCase cases[] = {
      {{"/home/u", "", "", ""},
       "/home/u/.config/Norvane/Norvane.cfg",
       "/home/u/.local/share/Norvane/languages/",
       "/home/u/.cache/Norvane/temp/"},
      {{"/home/u", "/cfg", "/data/", "/cache"},
       "/cfg/Norvane/Norvane.cfg",
       "/data/Norvane/languages/",
       "/cache/Norvane/temp/"},
      {{"/home/u", "cfg", "relative/data", "relative/cache"},
       "/home/u/.config/Norvane/Norvane.cfg",
       "/home/u/.local/share/Norvane/languages/",
       "/home/u/.cache/Norvane/temp/"},
      {{"", "", "", ""},
       "/tmp/.config/Norvane/Norvane.cfg",
       "/tmp/.local/share/Norvane/languages/",
       "/tmp/.cache/Norvane/temp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Settings);
    // The third argument turns portable off, so the program folder /usr/bin plays no part.
    const TAppFolders f = TAppFolders::Resolve("/usr/bin", c.Env, false);
    EXPECT_EQ(f.SettingsFile(), c.Settings);
    EXPECT_EQ(f.LanguagesFolder, c.Languages);
    EXPECT_EQ(f.TempFolder, c.Temp);
  }
}

// Settings an older version left in the program's folder.
class OldProgramFolder : public ::testing::Test {
 protected:
  // Lays out an old install: settings, two language files whose extensions differ in case, and an
  // empty queue folder.
  void SetUp() override {
    Program = Dir.Folder() + "bin/";
    WriteFile(Program + "Norvane.cfg", "old settings");
    WriteFile(Program + "languages/GERMAN.ini", "[0]\n0=old german\n");
    WriteFile(Program + "languages/ENGLISH.INI", "[0]\n0=old english\n");
    fs::create_directories(Program + "queue");
  }
  TAppFolders Folders(bool portable) const {
    return TAppFolders::Resolve(Program, {Dir.File("home"), "", "", ""}, portable);
  }
  test::TTempDir Dir;
  std::string Program;
};

TEST_F(OldProgramFolder, MovedOnceToTheXdgFolders) {
  const TAppFolders f = Folders(false);
  // A newer English file already sits at the target, to show that the move does not overwrite it.
  WriteFile(f.LanguagesFolder + "ENGLISH.INI", "[0]\n0=current english\n");

  const auto moves = MoveOldProgramFolderFiles(f);
  // Two moves are reported, settings first and then languages; the queue folder is not among them,
  // yet it is removed.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].Kind, TFolderMove::fmSettings);
  EXPECT_EQ(moves[0].From, Program + "Norvane.cfg");
  EXPECT_EQ(moves[0].To, f.SettingsFile());
  EXPECT_EQ(moves[1].Kind, TFolderMove::fmLanguages);
  EXPECT_EQ(moves[1].To, f.LanguagesFolder);

  EXPECT_EQ(ReadAll(f.SettingsFile()), "old settings");
  EXPECT_FALSE(fs::exists(Program + "Norvane.cfg"));
  EXPECT_EQ(ReadAll(f.LanguagesFolder + "GERMAN.ini"), "[0]\n0=old german\n");
  // A file already at the target is the newer one: it stays, and so does the old copy.
  EXPECT_EQ(ReadAll(f.LanguagesFolder + "ENGLISH.INI"), "[0]\n0=current english\n");
  EXPECT_TRUE(fs::exists(Program + "languages/ENGLISH.INI"));
  EXPECT_FALSE(fs::exists(Program + "queue"));

  // Once only: settings left in the old place later are not taken over
  // the ones in use.
  WriteFile(Program + "Norvane.cfg", "stale");
  EXPECT_TRUE(MoveOldProgramFolderFiles(f).empty());
  EXPECT_EQ(ReadAll(f.SettingsFile()), "old settings");
}

TEST_F(OldProgramFolder, LeftAloneWhenPortableOrAlreadyMoved) {
  // Portable: the program's folder is the settings' own place.
  EXPECT_TRUE(MoveOldProgramFolderFiles(Folders(true)).empty());
  EXPECT_EQ(ReadAll(Program + "Norvane.cfg"), "old settings");

  // The user's folder has settings already: neither side changes.
  const TAppFolders f = Folders(false);
  WriteFile(f.SettingsFile(), "current");
  EXPECT_TRUE(MoveOldProgramFolderFiles(f).empty());
  EXPECT_EQ(ReadAll(f.SettingsFile()), "current");
  EXPECT_EQ(ReadAll(Program + "Norvane.cfg"), "old settings");
  // Languages are not moved either once the user's folder already has settings.
  EXPECT_FALSE(fs::exists(f.LanguagesFolder + "GERMAN.ini"));
}

TEST_F(OldProgramFolder, ReadOnlyProgramFolderIsCopiedFrom) {
  // Root ignores folder permissions, so the read-only case cannot be set up.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const TAppFolders f = Folders(false);
  ::chmod(Program.c_str(), 0555);
  // With the folder read-only the old settings cannot be removed, yet they still arrive in the
  // user folder, and a second call still reports nothing.
  const auto moves = MoveOldProgramFolderFiles(f);
  ::chmod(Program.c_str(), 0755);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0].Kind, TFolderMove::fmSettings);
  EXPECT_EQ(ReadAll(f.SettingsFile()), "old settings");
  EXPECT_TRUE(MoveOldProgramFolderFiles(f).empty());
}

TEST_F(OldProgramFolder, ConfigurationFolderThatCannotBeMadeIsReported) {
  // A file where the configuration folder should be.
  WriteFile(Dir.File("home/.config"), "not a folder");
  const TAppFolders f = Folders(false);
  const auto moves = MoveOldProgramFolderFiles(f);
  // A single entry of kind fmFailed names the old settings and carries an error text. The old file
  // stays untouched and no languages move is reported.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].Kind, TFolderMove::fmFailed);
  EXPECT_EQ(moves[0].From, Program + "Norvane.cfg");
  EXPECT_FALSE(moves[0].Error.empty());
  EXPECT_EQ(ReadAll(Program + "Norvane.cfg"), "old settings");
}

}  // namespace
}  // namespace norvane
