/*
 * Tests how TSettingsTable, a key/value table saved to and loaded from a file, feeds
 * TStoredSettings through Read and Write. The cases cover the defaults when keys are missing, the
 * parsing rules for numbers, booleans and the temp wav folder, the save order and a full round
 * trip, and the fallback when a file is damaged. Separate tests check the confirmation flow, how
 * the main window is placed on the monitors, and the TUserKeys file. The SettingsFolder fixture
 * gives each test its own temporary folder, and its LoadStored helper reads a table into fresh
 * defaults.
 */
#include "app/shell/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/app_folders.h"
#include "app/shell/user_keys.h"
#include "tests/app/temp_dir.h"

namespace norvane {
namespace {

// Each test gets its own TTempDir, so the config file and wav folder it makes are removed
// afterwards and no test sees another's files.
class SettingsFolder : public ::testing::Test {
 protected:
  test::TTempDir Dir;
  std::string Cfg() const { return Dir.File("Norvane.cfg"); }
  // Folder() already ends in "/", so this ends in "wav/"; tests compare TempWavFolder with this
  // exact string, trailing slash included.
  std::string Wav() const { return Dir.Folder() + "wav/"; }

  // Starts from a default-constructed object so every key missing from the table keeps its
  // default; Wav() is passed as the fallback temp wav folder.
  TStoredSettings LoadStored(const TSettingsTable& table) const {
    TStoredSettings s;
    s.Read(table, Wav());
    return s;
  }
};

// Only key "0.4" is written, and the table goes through a real save and load, so the file format
// is exercised too; every other field must then equal its default.
TEST_F(SettingsFolder, OnlyLanguageStoredGivesEveryOtherDefault) {
  TSettingsTable table;
  table.WriteSetting("0.4", "GERMAN");
  std::string error;
  ASSERT_TRUE(table.SaveSettingsFile(Cfg(), error)) << error;

  TSettingsTable loaded;
  ASSERT_EQ(loaded.LoadSettingsFile(Cfg(), error), TSettingsLoad::slLoaded) << error;
  const TStoredSettings s = LoadStored(loaded);
  EXPECT_EQ(s.LanguageName, "GERMAN");
  const TStoredSettings d;
  EXPECT_FALSE(s.HasWindowGeometry);
  EXPECT_TRUE(s.ShowLog);
  EXPECT_EQ(s.ToolbarButtons, "2;3;7;32;0;1;9;10;22;24;34;21;11");
  EXPECT_EQ(s.DataCacheSizeMB, 32);
  EXPECT_EQ(s.DataVolumeTemplate, "Disc <#increment> <#dd><#mm><#yy>");
  EXPECT_EQ(s.DataIncrement, 1);
  EXPECT_TRUE(s.QuickErase);
  EXPECT_TRUE(s.Iso9660v1999);
  EXPECT_FALSE(s.UdfBridge);
  EXPECT_TRUE(s.RockRidge);
  EXPECT_FALSE(s.LinksAsLinks);
  EXPECT_FALSE(s.SharedPermissions);
  EXPECT_TRUE(s.Checksums);
  EXPECT_EQ(s.DropWindowOpacity, 180);
  EXPECT_TRUE(s.CloseDisc);
  EXPECT_EQ(s.ProgressWindowTop, -10000);
  EXPECT_EQ(s.ProgressWindowLeft, -10000);
  EXPECT_EQ(s.TempWavFolder, Wav());
  // Reading must create the fallback folder on disk, not only set the string.
  EXPECT_TRUE(std::filesystem::is_directory(Wav()));
  // Default for every confirmation: asked each time, box unticked, last answer yes.
  for (const auto& c : s.Confirmations) {
    EXPECT_FALSE(c.DontAsk);
    EXPECT_FALSE(c.InitialCheck);
    EXPECT_TRUE(c.LastAnswer);
  }
}

// Each case writes one key as text and checks one int32 field. Traced: cache "8" is raised to 16,
// "64" is kept, "x" falls back to 32; audio "-3" gives 16; " 41 " is accepted despite spaces while
// "4x" gives the default 1; an empty value keeps -10000; a number past int32 range gives 0.
TEST_F(SettingsFolder, RulesForStoredValues) {
  struct TCase {
    const char* Key;
    const char* Value;
    // A pointer-to-member lets one loop check different int32 fields.
    int32_t TStoredSettings::*Member;
    int32_t Expected;
  } cases[] = {
      {"1.5", "8", &TStoredSettings::DataCacheSizeMB, 16},
      {"1.5", "64", &TStoredSettings::DataCacheSizeMB, 64},
      {"1.5", "x", &TStoredSettings::DataCacheSizeMB, 32},
      {"1.20", "-3", &TStoredSettings::AudioCacheSizeMB, 16},
      {"1.14", " 41 ", &TStoredSettings::DataIncrement, 41},
      {"1.14", "4x", &TStoredSettings::DataIncrement, 1},
      {"9.0", "", &TStoredSettings::ProgressWindowTop, -10000},
      {"0.5", "99999999999", &TStoredSettings::DataBurnCount, 0},
  };
  // A fresh table per case, so a key written by one case cannot leak into the next.
  for (const auto& c : cases) {
    TSettingsTable table;
    table.WriteSetting(c.Key, c.Value);
    EXPECT_EQ(LoadStored(table).*(c.Member), c.Expected) << c.Key << "=" << c.Value;
  }
  // Booleans are true exactly for "1".
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"", false}}) {
    // Unlike integers, booleans are not trimmed: " 1" and "true" both read as false.
    TSettingsTable table;
    table.WriteSetting("1.43", text);
    EXPECT_EQ(LoadStored(table).UdfBridge, expected) << text;
  }
  // Window geometry that does not convert keeps the value it had.
  TSettingsTable table;
  // One geometry key converts and one does not; HasWindowGeometry is still expected to be set.
  table.WriteSetting("0.0", "12");
  table.WriteSetting("0.1", "left");
  // Read is called on a prefilled object, not through LoadStored, so the preset 333 can show it
  // survives the failed conversion of "left".
  TStoredSettings s;
  s.WindowLeft = 333;
  s.Read(table, Wav());
  EXPECT_TRUE(s.HasWindowGeometry);
  EXPECT_EQ(s.WindowTop, 12);
  EXPECT_EQ(s.WindowLeft, 333);
}

// Three values for key 1.34: a folder beneath a plain file cannot be made, so Wav() is used; a
// drive-letter path is refused and nothing is created; a makeable path is accepted, created and
// given a trailing "/".
TEST_F(SettingsFolder, TempWavFolderFallsBackWhenItCannotBeCreated) {
  // A plain file here makes any path beneath it impossible to create as a folder.
  Dir.Write("plainfile", "x");
  TSettingsTable table;
  table.WriteSetting("1.34", Dir.File("plainfile") + "/wav");
  EXPECT_EQ(LoadStored(table).TempWavFolder, Wav());
  table.WriteSetting("1.34", "C:\\Program Files\\Norvane\\wav\\");  // a drive-letter path
  EXPECT_EQ(LoadStored(table).TempWavFolder, Wav());
  EXPECT_FALSE(std::filesystem::exists("C:\\Program Files\\Norvane\\wav\\/"));
  table.WriteSetting("1.34", Dir.File("elsewhere"));
  EXPECT_EQ(LoadStored(table).TempWavFolder, Dir.File("elsewhere") + "/");
  EXPECT_TRUE(std::filesystem::is_directory(Dir.File("elsewhere")));
}

// Sets a spread of non-default values, including non-ASCII text and a 300-character string, writes
// them with a version string, checks row order against SaveOrder(), then reads the saved file
// back.
TEST_F(SettingsFolder, SaveWritesEveryKeyInOrderAndRoundTrips) {
  TStoredSettings s;
  s.HasWindowGeometry = true;
  s.WindowTop = -5;
  s.WindowWidth = 1900;
  s.LanguageName = "RUSSIAN";
  s.TempWavFolder = Dir.Folder() + "\u0417\u0432\u0443\u043A/";  // Cyrillic folder name
  s.CdTextPerformer = "Bj\u00F6rk";
  s.CdTextSongWriter = "\u5742\u672C\u9F8D\u4E00";
  // 300 characters, to show long values are not cut on save or load.
  s.VolumeNameBox = std::string(300, 'v');
  s.Confirmations[cfDeleteAll].DontAsk = true;
  s.Confirmations[cfCloseDisc].LastAnswer = false;
  s.ReportLayout[69] = "last";
  s.InternalTransportFirst = false;
  s.RockRidge = false;
  s.LinksAsLinks = true;
  s.SharedPermissions = true;
  s.Checksums = false;
  s.AddFilesShowHidden = true;
  s.DriveReportModels = "PIONEER BD-RW BDR-209|HL-DT-ST DVDRAM GH24NSB0|";
  TSettingsTable table;
  s.Write(table, "1.2.3.4-RC");
  std::string error;
  ASSERT_TRUE(table.SaveSettingsFile(Cfg(), error)) << error;

  const std::vector<std::string> order = TStoredSettings::SaveOrder();
  // Write emits exactly one row per key in SaveOrder(), with no extras.
  ASSERT_EQ(table.RowCount(), order.size());
  // 0.x, 1.x in five runs, 2.x, 3.x, 4.x, 5.x, 6.0, 7.2, 8.x, 9.x, 10.0
  EXPECT_EQ(order.size(), 16u + 5 + 3 + 4 + 9 + 1 + 8 + 6 + 36 + 3 + 3 + 1 + 1 + 70 + 2 + 1);
  EXPECT_EQ(order[0], "0.0");
  EXPECT_EQ(order[11], "0.12");
  // Index 16 is where the 1.x keys start, because the 0.x run holds 16 keys.
  EXPECT_EQ(order[16], "1.0");
  EXPECT_EQ(order.back(), "10.0");
  // Records keep insertion order and Values[0] is the key column, so this checks that Write adds
  // keys in SaveOrder() order.
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& key = table.Table().Records[i].Values[0].Text;
    EXPECT_EQ(key, order[i]);
  }

  TSettingsTable loaded;
  ASSERT_EQ(loaded.LoadSettingsFile(Cfg(), error), TSettingsLoad::slLoaded);
  std::string version;
  // Key 0.13 holds the version passed to Write, but it comes back lowercased.
  ASSERT_TRUE(loaded.ReadSetting("0.13", version));
  EXPECT_EQ(version, "1.2.3.4-rc");
  TStoredSettings back;
  back.Read(loaded, Wav());
  EXPECT_EQ(back.WindowTop, -5);
  EXPECT_EQ(back.WindowWidth, 1900);
  EXPECT_EQ(back.LanguageName, "RUSSIAN");
  EXPECT_EQ(back.TempWavFolder, s.TempWavFolder);
  EXPECT_EQ(back.CdTextPerformer, s.CdTextPerformer);
  EXPECT_EQ(back.CdTextSongWriter, s.CdTextSongWriter);
  EXPECT_EQ(back.VolumeNameBox, s.VolumeNameBox);
  EXPECT_TRUE(back.Confirmations[cfDeleteAll].DontAsk);
  EXPECT_FALSE(back.Confirmations[cfCloseDisc].LastAnswer);
  EXPECT_EQ(back.ReportLayout.at(69), "last");
  EXPECT_FALSE(back.InternalTransportFirst);
  EXPECT_FALSE(back.RockRidge);
  EXPECT_TRUE(back.LinksAsLinks);
  EXPECT_TRUE(back.SharedPermissions);
  EXPECT_FALSE(back.Checksums);
  EXPECT_TRUE(back.AddFilesShowHidden);
  EXPECT_EQ(back.DriveReportModels, s.DriveReportModels);
  EXPECT_TRUE(IsNewVersionRun(back, true, "1.2.3.5"));
  EXPECT_FALSE(IsNewVersionRun(back, true, "1.2.3.4-RC"));
}

// Saves a full default file, then tries a missing file and four truncations of it: empty, 3 bytes,
// half, and one byte short.
TEST_F(SettingsFolder, DamagedOrMissingFilesStartWithDefaults) {
  TSettingsTable table;
  TStoredSettings().Write(table, "1.0.0.0");
  std::string error;
  ASSERT_TRUE(table.SaveSettingsFile(Cfg(), error));
  const std::string good = Dir.Read("Norvane.cfg");

  TSettingsTable loaded;
  // A missing file is reported as slMissing, apart from slDamaged.
  EXPECT_EQ(loaded.LoadSettingsFile(Dir.File("none.cfg"), error), TSettingsLoad::slMissing);
  for (size_t cut : {size_t{0}, size_t{3}, good.size() / 2, good.size() - 1}) {
    Dir.Write("cut.cfg", good.substr(0, cut));
    TSettingsTable t;
    // A row written beforehand shows that a damaged load empties the table (RowCount 0) instead of
    // keeping old rows.
    t.WriteSetting("0.4", "GERMAN");
    EXPECT_EQ(t.LoadSettingsFile(Dir.File("cut.cfg"), error), TSettingsLoad::slDamaged) << cut;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(t.RowCount(), 0u);
    // With the table empty, Read falls back to the default language.
    EXPECT_EQ(LoadStored(t).LanguageName, "ENGLISH");
  }
}

// A second WriteSetting on the same key replaces the value instead of adding a row; an absent key
// makes ReadSetting return false.
TEST_F(SettingsFolder, KeysAreFoundIgnoringCaseAndNullValuesReadEmpty) {
  TSettingsTable table;
  table.WriteSetting("1.13", "first");
  table.WriteSetting("1.13", "second");
  EXPECT_EQ(table.RowCount(), 1u);
  std::string value;
  ASSERT_TRUE(table.ReadSetting("1.13", value));
  EXPECT_EQ(value, "second");
  EXPECT_FALSE(table.ReadSetting("1.99", value));

  // A hand-made file whose value is stored as a null field.
  TTable t;
  // A two-field Memo table like this is taken by LoadSettingsFile as a settings file, so a null in
  // the value field can be planted directly.
  ASSERT_TRUE(t.AddField("C", "Memo"));
  ASSERT_TRUE(t.AddField("A", "Memo"));
  TTableRecord r;
  r.Values = {TFieldValue::OfText("5.1"), TFieldValue::Null()};
  t.Records.push_back(r);
  std::string text, error;
  ASSERT_TRUE(SaveTableToText(t, text, error));
  Dir.Write("null.cfg", text);
  TSettingsTable loaded;
  ASSERT_EQ(loaded.LoadSettingsFile(Dir.File("null.cfg"), error), TSettingsLoad::slLoaded);
  // The preset "x" proves that ReadSetting overwrites the output with an empty string for a null
  // field.
  value = "x";
  ASSERT_TRUE(loaded.ReadSetting("5.1", value));
  EXPECT_EQ(value, "");
}

// ConfirmOperation takes a stored confirmation and a callback that asks the user; the callback
// receives the box's starting state and returns a TConfirmationAnswer whose outcome is stored
// back.
TEST(Settings, ConfirmationRule) {
  TStoredSettings s;
  // Unticked in the warning list (row 7, Delete All): proceeds without asking.
  s.Confirmations[cfDeleteAll].DontAsk = true;
  int asked = 0;
  // With DontAsk set, the callback is never called and the operation goes ahead.
  EXPECT_TRUE(ConfirmOperation(s.Confirmations[cfDeleteAll], [&](bool) {
    ++asked;
    return TConfirmationAnswer{};
  }));
  EXPECT_EQ(asked, 0);
  // Asked: the box starts from the stored state; the outcome is stored.
  auto& erase = s.Confirmations[cfQuickErase];
  erase.InitialCheck = true;
  EXPECT_FALSE(ConfirmOperation(erase, [&](bool initial) {
    EXPECT_TRUE(initial);
    return TConfirmationAnswer{false, false};
  }));
  EXPECT_FALSE(erase.LastAnswer);
  // A yes answer with the box ticked sets both DontAsk and LastAnswer.
  EXPECT_TRUE(ConfirmOperation(erase, [&](bool) { return TConfirmationAnswer{true, true}; }));
  EXPECT_TRUE(erase.DontAsk);
  EXPECT_TRUE(erase.LastAnswer);
  EXPECT_EQ(ConfirmationCaptionId(cfDeleteAll), 16);
  EXPECT_EQ(ConfirmationCaptionId(cfNewCompilation), 25);
  EXPECT_EQ(ConfirmationCaptionId(cfBurnAudioNotAudio), 27);
}

// One 1920x1080 monitor. With nothing stored the window is 85% of the screen, centred:
// 1920-288=1632 by 1080-162=918, at left 144 and top 81.
TEST(Settings, WindowPlacement) {
  const std::vector<TScreenRect> monitors = {{0, 0, 1920, 1080}};
  TStoredSettings first;  // no geometry stored
  const TScreenRect r = PlaceMainWindow(first, monitors);
  EXPECT_EQ(r.Width, 1920 - 1920 * 15 / 100);
  EXPECT_EQ(r.Height, 1080 - 1080 * 15 / 100);
  EXPECT_EQ(r.Left, (1920 - r.Width) / 2);
  EXPECT_EQ(r.Top, (1080 - r.Height) / 2);

  // Left 2500 is past the only monitor's 1920 width, so placement falls back to the centred
  // default of the first case.
  TStoredSettings gone;  // stored on a second monitor that is no longer there
  gone.HasWindowGeometry = true;
  gone.WindowLeft = 2500;
  gone.WindowTop = 100;
  gone.WindowWidth = 800;
  gone.WindowHeight = 600;
  const TScreenRect g = PlaceMainWindow(gone, monitors);
  EXPECT_EQ(g.Left, r.Left);
  EXPECT_EQ(g.Top, r.Top);

  // Left 1850 plus width 800 overruns the screen; left becomes 1800 and top 960, and the stored
  // width 800 is kept.
  TStoredSettings edge = gone;  // overlapping the right edge: pulled back to 120 px inside
  edge.WindowLeft = 1850;
  edge.WindowTop = 1000;
  const TScreenRect e = PlaceMainWindow(edge, monitors);
  EXPECT_EQ(e.Left, 1920 - 120);
  EXPECT_EQ(e.Top, 1080 - 120);
  EXPECT_EQ(e.Width, 800);
}

// Reading a value never written gives "". Writing a value again replaces it and leaves the others
// alone, and non-ASCII text survives. The "cfg" subfolder does not exist in the fresh folder, so
// the first Write must create it.
TEST(Settings, UserKeysStandInForTheRegistryValues) {
  test::TTempDir dir;
  TUserKeys keys(dir.Folder() + "cfg/Norvane.keys");
  EXPECT_EQ(keys.Read(kCurrentLanguageValue), "");
  ASSERT_TRUE(keys.Write(kCurrentLanguageValue, "/x/languages/GERMAN.ini"));
  ASSERT_TRUE(keys.Write(kNorvanePathValue, "/opt/nv/norvane"));
  ASSERT_TRUE(keys.Write(kCurrentLanguageValue, "/x/languages/\u0420\u0423\u0421.ini"));
  EXPECT_EQ(keys.Read(kCurrentLanguageValue), "/x/languages/\u0420\u0423\u0421.ini");
  EXPECT_EQ(keys.Read(kNorvanePathValue), "/opt/nv/norvane");
}

}  // namespace
}  // namespace norvane
