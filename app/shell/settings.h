// User settings: the settings table ("Norvane.cfg", a table stream of text
// key/value rows, fields "C" = key and "A" = value, both Memo) and the typed
// values the program works with, with every key's default and rule.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/table_stream.h"

namespace norvane {

inline constexpr const char* kSettingsFileName = "Norvane.cfg";

// Keys whose value the program reads by name elsewhere.
inline constexpr const char* kKeyLanguage = "0.4";
inline constexpr const char* kKeyProgramVersion = "0.13";
inline constexpr const char* kKeyDataCacheSize = "1.5";
inline constexpr const char* kKeyAudioCacheSize = "1.20";
inline constexpr const char* kKeyTempWavFolder = "1.34";

enum class TSettingsLoad { slLoaded, slMissing, slDamaged };

class TSettingsTable {
 public:
  TSettingsTable();  // empty, with the fields "C" and "A"

  // First row whose key equals key (ignoring case); false when none.
  [[nodiscard]] bool ReadSetting(std::string_view key, std::string& value) const;
  // Overwrites the row's value or appends a row. Values are UTF-8.
  void WriteSetting(std::string_view key, std::string_view value);

  // Reads the file into the table. A file that exists but cannot be read is
  // retried (101 times, 50 ms apart) since another program may hold it. A
  // damaged file leaves the table empty and says why in error.
  TSettingsLoad LoadSettingsFile(const std::string& path, std::string& error);
  [[nodiscard]] bool SaveSettingsFile(const std::string& path, std::string& error) const;

  const TTable& Table() const { return Table_; }
  size_t RowCount() const { return Table_.Records.size(); }

 private:
  TTable Table_;
  int KeyField_ = 0;
  int ValueField_ = 1;
};

// The three settings of one confirmation dialog.
struct TConfirmationSetting {
  bool DontAsk = false;       // ticked "Don't display": proceed without asking
  bool InitialCheck = false;  // the check box's state when the dialog opens
  bool LastAnswer = true;     // 1 = Yes
};

// The twelve confirmations, in the order of their keys (3.0 onward) and of
// the settings window's list.
enum TConfirmation {
  cfBurnData,
  cfBurnAudio,
  cfQuickErase,
  cfNormalErase,
  cfSendBurnerInfo,
  cfDeleteSelected,
  cfDeleteAll,
  cfCloseDisc,
  cfBurnIsoImage,
  cfSessionsFound,
  cfNewCompilation,
  cfBurnAudioNotAudio,
  cfCount
};

// Catalogue ids (section 17) of a confirmation's caption; its text is the
// next id.
int ConfirmationCaptionId(TConfirmation c);

// What the confirmation dialog returns: the check box when it closed, and
// whether Yes was pressed.
struct TConfirmationAnswer {
  bool DontAsk = false;
  bool Yes = false;
};

// The rule every caller follows: with don't-ask set, go ahead without
// asking; otherwise ask (the box starts as InitialCheck), store don't-ask
// and the answer, and go ahead only on Yes.
template <typename TAsk>
bool ConfirmOperation(TConfirmationSetting& setting, TAsk&& ask) {
  if (setting.DontAsk) return true;
  const TConfirmationAnswer answer = ask(setting.InitialCheck);
  setting.DontAsk = answer.DontAsk;
  setting.LastAnswer = answer.Yes;
  return answer.Yes;
}

struct TScreenRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

struct TStoredSettings {
  // 0.x: main window and counters
  int32_t WindowTop = 0, WindowLeft = 0, WindowHeight = 0, WindowWidth = 0;
  bool HasWindowGeometry = false;  // key 0.0 was present
  std::string LanguageName = "ENGLISH";
  int32_t DataBurnCount = 0;
  int32_t AudioBurnCount = 0;
  int32_t EraseCount = 0;
  bool ShowLog = true;
  bool ShowFolderSizes = false;
  bool PeripheralPrompt = false;  // 0.10
  std::string ToolbarButtons = "2;3;7;32;0;1;9;10;22;24;34;21;11";
  std::string SavedVersion;  // 0.13 as found; empty when missing
  bool HasSavedVersion = false;
  int32_t SponsorPanel = 0;     // 0.14
  bool AutoUpdate = false;      // 0.15: the answer at first start
  bool OnlineHelpPanel = true;  // 0.16

  // 1.x: data, audio, transports
  bool DataBurnProof = true;
  bool Joliet = true;
  int32_t DataCacheSizeMB = 32;
  bool VerifyAfterBurn = false;
  bool EjectAfterBurn = false;
  int32_t Unused111 = 0;
  bool QuickErase = true;
  std::string DataVolumeTemplate = "Disc <#increment> <#dd><#mm><#yy>";
  int32_t DataIncrement = 1;
  bool AudioBurnProof = true;
  bool AudioOPC = true;
  int32_t AudioCacheSizeMB = 32;
  std::string AudioVolumeTemplate = "Disc <#increment> <#dd><#mm><#yy>";
  int32_t AudioIncrement = 1;
  std::string CdTextSongWriter, CdTextPerformer, CdTextCatalog;
  int32_t AudioWriteMethod = 0;  // 0 disc-at-once, 1 track-at-once
  std::string TempWavFolder;     // with trailing "/", see ResolveTempWavFolder
  bool InterceptAutoplay = true;
  int32_t PauseBetweenTracksMs = 0;
  std::string HeaderLayout;  // 1.40, Base64
  // Later systems (and every Linux) prefer the built-in transport.
  bool InternalTransportFirst = true;
  bool Iso9660v1999 = true;
  bool UdfBridge = false;
  int32_t DriveIndex = 0;
  // Data discs as Linux reads them: Rock Ridge, symbolic links written as
  // links (off: the queue follows them, as it always has), the permissions
  // and owners for discs to share, and the checksum list.
  bool RockRidge = true;
  bool LinksAsLinks = false;
  bool SharedPermissions = false;
  bool Checksums = true;

  // 2.x: add-files window
  std::string AddFilesFolder;
  int32_t AddFilesTop = 0, AddFilesLeft = 0, AddFilesHeight = 0, AddFilesWidth = 0;
  bool AddFilesShowHidden = false;  // 2.5: list "." files and folders too

  // 3.x
  std::array<TConfirmationSetting, cfCount> Confirmations{};

  // 4.x: floating drop window
  int32_t DropWindowTop = 0, DropWindowLeft = 0;
  int32_t DropWindowOpacity = 180;

  // 5.x: command panel
  std::string VolumeNameBox;
  int32_t WriteSpeed = 0;  // "X" factor, 0 = maximum
  bool CloseDisc = true;

  std::string Unused60;                     // 6.0
  std::string ReachabilityHosts;            // 7.2
  std::map<int, std::string> ReportLayout;  // 8.0 .. 8.69 as stored

  // 9.x: progress window position, -10000 = not set
  int32_t ProgressWindowTop = -10000;
  int32_t ProgressWindowLeft = -10000;

  // 10.x: the drive models the drive report was already asked for, each
  // ended by "|" (vendor and product as the drive names itself).
  std::string DriveReportModels;

  // Reads every key (defaults for missing ones, the rules applied). The
  // window geometry keeps this object's values where a stored number does
  // not convert. defaultWavFolder is the "wav" folder beside the program.
  void Read(const TSettingsTable& table, const std::string& defaultWavFolder);
  // Writes every key in the file's order; programVersion goes to 0.13.
  void Write(TSettingsTable& table, std::string_view programVersion) const;

  // The keys in the order they are saved.
  static std::vector<std::string> SaveOrder();
};

// Writes every key into the table and the table to the file (replacing it
// as a whole). Failures are returned, not shown: the caller may log them.
[[nodiscard]] bool SaveSettings(const TStoredSettings& settings, TSettingsTable& table,
                                const std::string& path, std::string_view programVersion, std::string& error);

// Decimal text to integer (blanks around allowed); false when it does not
// convert or does not fit 32 bits.
bool ParseSettingInteger(std::string_view text, int32_t& value);

// The temporary WAV folder: the stored one (an absolute path, given a
// trailing "/") when it exists or can be created, else the default, which
// is then created.
std::string ResolveTempWavFolder(const std::string& stored, const std::string& defaultFolder);

// The main window's rectangle: the stored one, or, without stored geometry
// or when it lies on no monitor, the screen less 15 % each way, centred on
// the primary monitor; then pulled back so its left and top edges lie at
// least 120 pixels inside the right and bottom edges of its monitor.
TScreenRect PlaceMainWindow(const TStoredSettings& s, const std::vector<TScreenRect>& monitors);

// True when the saved file came from another version (0.13 differs,
// ignoring case) or had no version although a settings file existed.
bool IsNewVersionRun(const TStoredSettings& s, bool hadSettingsFile, std::string_view programVersion);

// The running program's version: four numbers joined by ".".
std::string ProgramVersionText();

}  // namespace norvane
