/*
 * Maps each settings key to a typed member of TStoredSettings through a table of member pointers.
 * Read and Write then walk that same table, so the order and the rules are shared in both
 * directions. TSettingsTable holds the key/value rows: it reads the file with retries, checks the
 * two text fields, and looks keys up ignoring case. Around these sit the parsing of integers, the
 * resolving of the WAV folder, the placing of the main window on a monitor, and the version
 * checks. Read applies a default or a rule for each key; Write stores every key in table order.
 */
#include "app/shell/settings.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>
#include <variant>

#include "app/shell/app_folders.h"
#include "app/shell/text_codec.h"

#ifndef NORVANE_VERSION
// Used when the build gives no version; ProgramVersionText pads it to four numbers.
#define NORVANE_VERSION "0.0.0"
#endif

namespace norvane {

namespace {

using TIntMember = int32_t TStoredSettings::*;
using TBoolMember = bool TStoredSettings::*;
using TTextMember = std::string TStoredSettings::*;
// An integer member whose current value is kept when the stored text is not a number.
struct TGeometry {
  TIntMember Member;
};
// An integer member raised to kMinCacheSizeMB on read.
struct TCacheSize {
  TIntMember Member;
};
// One flag of one confirmation: Index selects the entry in Confirmations, Member selects the flag.
struct TConfirmationSlot {
  int Index;
  bool TConfirmationSetting::*Member;
};
// One report-layout entry, Index 0 to 69, kept as raw text.
struct TReportSlot {
  int Index;
};
// Key 0.13: Read records the saved version, Write stores the running program's version.
struct TVersion {};
// Key 1.34: its text is only resolved into TempWavFolder after the loop.
struct TWavFolder {};

using TTarget = std::variant<TIntMember, TBoolMember, TTextMember, TGeometry, TCacheSize, TConfirmationSlot,
                             TReportSlot, TVersion, TWavFolder>;

// Key is the stored name; Target chooses the member and the rule that std::visit applies.
struct TKeyEntry {
  std::string Key;
  TTarget Target;
};

using S = TStoredSettings;

// Every key in the order the file is written.
const std::vector<TKeyEntry>& KeyEntries() {
  // Built once, on the first call, and shared by Read, Write and SaveOrder.
  static const std::vector<TKeyEntry> entries = [] {
    std::vector<TKeyEntry> e = {
        {"0.0", TGeometry{&S::WindowTop}},
        {"0.1", TGeometry{&S::WindowLeft}},
        {"0.2", TGeometry{&S::WindowHeight}},
        {"0.3", TGeometry{&S::WindowWidth}},
        {"0.4", &S::LanguageName},
        {"0.5", &S::DataBurnCount},
        {"0.6", &S::AudioBurnCount},
        {"0.7", &S::EraseCount},
        {"0.8", &S::ShowLog},
        {"0.9", &S::ShowFolderSizes},
        {"0.10", &S::PeripheralPrompt},
        {"0.12", &S::ToolbarButtons},
        {"0.13", TVersion{}},
        {"0.14", &S::SponsorPanel},
        {"0.15", &S::AutoUpdate},
        {"0.16", &S::OnlineHelpPanel},
        {"1.0", &S::DataBurnProof},
        {"1.1", &S::Joliet},
        {"1.5", TCacheSize{&S::DataCacheSizeMB}},
        {"1.6", &S::VerifyAfterBurn},
        {"1.7", &S::EjectAfterBurn},
        {"1.11", &S::Unused111},
        {"1.12", &S::QuickErase},
        {"1.13", &S::DataVolumeTemplate},
        {"1.14", &S::DataIncrement},
        {"1.16", &S::AudioBurnProof},
        {"1.17", &S::AudioOPC},
        {"1.20", TCacheSize{&S::AudioCacheSizeMB}},
        {"1.28", &S::AudioVolumeTemplate},
        {"1.29", &S::AudioIncrement},
        {"1.30", &S::CdTextSongWriter},
        {"1.31", &S::CdTextPerformer},
        {"1.32", &S::CdTextCatalog},
        {"1.33", &S::AudioWriteMethod},
        {"1.34", TWavFolder{}},
        {"1.35", &S::InterceptAutoplay},
        {"1.36", &S::PauseBetweenTracksMs},
        {"1.40", &S::HeaderLayout},
        {"1.41", &S::InternalTransportFirst},
        {"1.42", &S::Iso9660v1999},
        {"1.43", &S::UdfBridge},
        {"1.44", &S::DriveIndex},
        {"1.45", &S::RockRidge},
        {"1.46", &S::LinksAsLinks},
        {"1.47", &S::SharedPermissions},
        {"1.48", &S::Checksums},
        {"2.0", &S::AddFilesFolder},
        {"2.1", &S::AddFilesTop},
        {"2.2", &S::AddFilesLeft},
        {"2.3", &S::AddFilesHeight},
        {"2.4", &S::AddFilesWidth},
        {"2.5", &S::AddFilesShowHidden},
    };
    // Three keys per confirmation, numbered 3c to 3c+2: cfDeleteSelected (5) uses 3.15, 3.16 and
    // 3.17.
    for (int c = 0; c < cfCount; ++c) {
      e.push_back({"3." + std::to_string(3 * c), TConfirmationSlot{c, &TConfirmationSetting::DontAsk}});
      e.push_back(
          {"3." + std::to_string(3 * c + 1), TConfirmationSlot{c, &TConfirmationSetting::InitialCheck}});
      e.push_back(
          {"3." + std::to_string(3 * c + 2), TConfirmationSlot{c, &TConfirmationSetting::LastAnswer}});
    }
    e.push_back({"4.0", &S::DropWindowTop});
    e.push_back({"4.1", &S::DropWindowLeft});
    e.push_back({"4.2", &S::DropWindowOpacity});
    e.push_back({"5.1", &S::VolumeNameBox});
    e.push_back({"5.2", &S::WriteSpeed});
    e.push_back({"5.3", &S::CloseDisc});
    e.push_back({"6.0", &S::Unused60});
    e.push_back({"7.2", &S::ReachabilityHosts});
    for (int i = 0; i < 70; ++i) e.push_back({"8." + std::to_string(i), TReportSlot{i}});
    e.push_back({"9.0", &S::ProgressWindowTop});
    e.push_back({"9.1", &S::ProgressWindowLeft});
    e.push_back({"10.0", &S::DriveReportModels});
    return e;
  }();
  return entries;
}

// The one smallest cache the engines accept.
constexpr int32_t kMinCacheSizeMB = 16;

// Edges are half-open, so rectangles that only touch do not intersect, and a zero-size rectangle
// intersects nothing.
bool Intersects(const TScreenRect& a, const TScreenRect& b) {
  return a.Left < b.Left + b.Width && b.Left < a.Left + a.Width && a.Top < b.Top + b.Height &&
         b.Top < a.Top + a.Height;
}

}  // namespace

int ConfirmationCaptionId(TConfirmation c) {
  // Indexed by the enum value, so c must lie in [0, cfCount).
  static constexpr int kIds[cfCount] = {4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 25, 27};
  return kIds[c];
}

TSettingsTable::TSettingsTable() {
  // Fields are added in this order so that "C" is index 0 and "A" is index 1, matching the
  // KeyField_ and ValueField_ defaults.
  Table_.AddField("C", "Memo");
  Table_.AddField("A", "Memo");
}

bool TSettingsTable::ReadSetting(std::string_view key, std::string& value) const {
  for (const auto& rec : Table_.Records) {
    const auto& k = rec.Values[KeyField_];
    // Rows with a null key are skipped. Stored keys are decoded before comparing, and the first
    // match wins.
    if (k.IsNull || !EqualsIgnoreCase(DecodeAnsiText(k.Text), key)) continue;
    const auto& v = rec.Values[ValueField_];
    // A null value still counts as found and reads as empty.
    value = v.IsNull ? std::string() : DecodeAnsiText(v.Text);
    return true;
  }
  return false;
}

void TSettingsTable::WriteSetting(std::string_view key, std::string_view value) {
  for (auto& rec : Table_.Records) {
    const auto& k = rec.Values[KeyField_];
    if (k.IsNull || !EqualsIgnoreCase(DecodeAnsiText(k.Text), key)) continue;
    // An existing row keeps the spelling of its key; only the value changes.
    rec.Values[ValueField_] = TFieldValue::OfText(EncodeAnsiText(value));
    return;
  }
  TTableRecord rec;
  rec.Values.resize(Table_.Fields.size());
  // New keys are stored in capitals; lookups ignore case anyway.
  rec.Values[KeyField_] = TFieldValue::OfText(AsciiUpper(EncodeAnsiText(key)));
  rec.Values[ValueField_] = TFieldValue::OfText(EncodeAnsiText(value));
  Table_.Records.push_back(std::move(rec));
}

TSettingsLoad TSettingsTable::LoadSettingsFile(const std::string& path, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // A missing file is not an error, so the caller gets an empty error text.
    error.clear();
    return TSettingsLoad::slMissing;
  }
  std::string text;
  bool read = false;
  // Attempts 0 to 101 make one read plus up to 101 retries, 50 ms apart.
  for (int attempt = 0; attempt <= 101 && !read; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    read = ReadFileText(path, text);
    // Only a file that another program holds is worth waiting for.
    if (!std::filesystem::is_regular_file(path, ec)) break;
  }
  TTable loaded;
  if (!read) {
    error = "Cannot read " + path;
  } else if (LoadTableFromText(text, loaded, error)) {
    // Indices are taken from the loaded file, since its fields may lie in another order.
    const int key = loaded.FieldIndex("C");
    const int value = loaded.FieldIndex("A");
    if (key < 0 || value < 0 || !loaded.Fields[key].IsText() || !loaded.Fields[value].IsText()) {
      error = "The fields \"C\" and \"A\" are missing";
    } else {
      Table_ = std::move(loaded);
      KeyField_ = key;
      ValueField_ = value;
      return TSettingsLoad::slLoaded;
    }
  }
  *this = TSettingsTable();
  return TSettingsLoad::slDamaged;
}

bool TSettingsTable::SaveSettingsFile(const std::string& path, std::string& error) const {
  std::string text;
  // If the table cannot be turned into text, the file is not touched.
  return SaveTableToText(Table_, text, error) && WriteFileText(path, text, false, error);
}

bool ParseSettingInteger(std::string_view text, int32_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // At most 10 digits keeps the 64-bit sum from overflowing. "-2147483648" has 10 digits and fits;
  // "2147483648" is rejected by the range check below.
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string ResolveTempWavFolder(const std::string& stored, const std::string& defaultFolder) {
  // Only absolute paths: a relative one (or a Windows path from a copied
  // settings file) would create folders wherever the program was started.
  if (!stored.empty() && stored.front() == '/') {
    // The stored path gets a trailing "/" and is used if EnsureFolder succeeds.
    std::string folder = WithTrailingSlash(stored);
    if (EnsureFolder(folder)) return folder;
  }
  std::string folder = WithTrailingSlash(defaultFolder);
  // The default is returned even when creating it fails.
  EnsureFolder(folder);
  return folder;
}

void TStoredSettings::Read(const TSettingsTable& table, const std::string& defaultWavFolder) {
  // Default member values serve as the fallback for each missing or unconvertible key.
  const TStoredSettings defaults;
  std::string storedWav;
  for (const auto& entry : KeyEntries()) {
    std::string text;
    const bool found = table.ReadSetting(entry.Key, text);
    int32_t number = 0;
    const bool isNumber = found && ParseSettingInteger(text, number);
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, TIntMember>) {
            // A missing key and a non-number both give the default.
            this->*t = isNumber ? number : defaults.*t;
          } else if constexpr (std::is_same_v<T, TBoolMember>) {
            // Only the exact text "1" is true; "true" or " 1" read as false.
            this->*t = found ? text == "1" : defaults.*t;
          } else if constexpr (std::is_same_v<T, TTextMember>) {
            this->*t = found ? text : defaults.*t;
          } else if constexpr (std::is_same_v<T, TGeometry>) {
            if (isNumber) this->*(t.Member) = number;
          } else if constexpr (std::is_same_v<T, TCacheSize>) {
            // Example: "8" reads as 16, "64" stays 64, and "abc" gives the default of 32.
            this->*(t.Member) = isNumber ? std::max(number, kMinCacheSizeMB) : defaults.*(t.Member);
          } else if constexpr (std::is_same_v<T, TConfirmationSlot>) {
            Confirmations[t.Index].*(t.Member) =
                found ? text == "1" : defaults.Confirmations[t.Index].*(t.Member);
          } else if constexpr (std::is_same_v<T, TReportSlot>) {
            if (found) {
              ReportLayout[t.Index] = text;
            } else {
              // A missing slot is removed, so the map mirrors the file.
              ReportLayout.erase(t.Index);
            }
          } else if constexpr (std::is_same_v<T, TVersion>) {
            HasSavedVersion = found;
            SavedVersion = found ? text : std::string();
          } else if constexpr (std::is_same_v<T, TWavFolder>) {
            storedWav = found ? text : std::string();
          }
        },
        entry.Target);
  }
  std::string probe;
  // Presence alone counts: a 0.0 whose value does not convert still sets HasWindowGeometry.
  HasWindowGeometry = table.ReadSetting("0.0", probe);
  // Resolved after the loop, since the folder may be created or replaced by the default.
  TempWavFolder = ResolveTempWavFolder(storedWav, defaultWavFolder);
}

void TStoredSettings::Write(TSettingsTable& table, std::string_view programVersion) const {
  for (const auto& entry : KeyEntries()) {
    std::string text;
    std::visit(
        [&](const auto& t) {
          using T = std::decay_t<decltype(t)>;
          if constexpr (std::is_same_v<T, TIntMember>) {
            text = std::to_string(this->*t);
          } else if constexpr (std::is_same_v<T, TBoolMember>) {
            text = this->*t ? "1" : "0";
          } else if constexpr (std::is_same_v<T, TTextMember>) {
            text = this->*t;
          } else if constexpr (std::is_same_v<T, TGeometry> || std::is_same_v<T, TCacheSize>) {
            text = std::to_string(this->*(t.Member));
          } else if constexpr (std::is_same_v<T, TConfirmationSlot>) {
            text = Confirmations[t.Index].*(t.Member) ? "1" : "0";
          } else if constexpr (std::is_same_v<T, TReportSlot>) {
            auto it = ReportLayout.find(t.Index);
            // A slot absent from the map is written as an empty value, which a later Read finds
            // and stores as an empty string.
            if (it != ReportLayout.end()) text = it->second;
          } else if constexpr (std::is_same_v<T, TVersion>) {
            // Stored in lower case; IsNewVersionRun compares ignoring case.
            text = AsciiLower(programVersion);
          } else if constexpr (std::is_same_v<T, TWavFolder>) {
            text = TempWavFolder;
          }
        },
        entry.Target);
    // Every key is written, even with empty text; rows with other keys stay in the table.
    table.WriteSetting(entry.Key, text);
  }
}

bool SaveSettings(const TStoredSettings& settings, TSettingsTable& table, const std::string& path,
                  std::string_view programVersion, std::string& error) {
  settings.Write(table, programVersion);
  return table.SaveSettingsFile(path, error);
}

std::vector<std::string> TStoredSettings::SaveOrder() {
  std::vector<std::string> keys;
  for (const auto& e : KeyEntries()) keys.push_back(e.Key);
  return keys;
}

TScreenRect PlaceMainWindow(const TStoredSettings& s, const std::vector<TScreenRect>& monitors) {
  // Without monitors, a 1024×768 primary at the origin is assumed.
  const TScreenRect primary = monitors.empty() ? TScreenRect{0, 0, 1024, 768} : monitors.front();
  TScreenRect r{s.WindowLeft, s.WindowTop, s.WindowWidth, s.WindowHeight};
  const TScreenRect* on = nullptr;
  for (const auto& m : monitors) {
    if (Intersects(r, m)) {
      on = &m;
      break;
    }
  }
  // Example: a 1920×1080 primary gives a height of 1080 - 162 = 918 and a width of 1920 - 288 =
  // 1632, placed at left 144 and top 81.
  if (!s.HasWindowGeometry || on == nullptr || r.Width <= 0 || r.Height <= 0) {
    r.Height = primary.Height - primary.Height * 15 / 100;
    r.Width = primary.Width - primary.Width * 15 / 100;
    r.Left = primary.Left + (primary.Width - r.Width) / 2;
    r.Top = primary.Top + (primary.Height - r.Height) / 2;
    on = &primary;
  }
  // Only the right and bottom limits are applied; left and top are never raised.
  r.Left = std::min(r.Left, on->Left + on->Width - 120);
  r.Top = std::min(r.Top, on->Top + on->Height - 120);
  return r;
}

bool IsNewVersionRun(const TStoredSettings& s, bool hadSettingsFile, std::string_view programVersion) {
  // Without a saved version, it is a new-version run only if a settings file existed, so a first
  // start returns false.
  if (!s.HasSavedVersion) return hadSettingsFile;
  return !EqualsIgnoreCase(s.SavedVersion, programVersion);
}

std::string ProgramVersionText() {
  std::string v = NORVANE_VERSION;
  int dots = 0;
  for (char c : v) dots += c == '.';
  for (; dots < 3; ++dots) v += ".0";
  return v;
}

}  // namespace norvane
