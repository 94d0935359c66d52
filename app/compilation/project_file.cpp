/*
 * Converts a project, meaning its queue tree and volume name, to and from the text form of a
 * two-field table, and reads or writes that text on disk. Saving encodes the queue as a tree
 * stream and the volume name as ANSI bytes, each in its own record tagged by an integer kind.
 * Loading reads the table and checks its fields. It then decodes the records into a separate
 * result that reaches the caller only if every record was read.
 */
#include "app/compilation/project_file.h"

#include <filesystem>
#include <system_error>

#include "app/compilation/tree_stream.h"
#include "app/shell/text_codec.h"

namespace norvane {

namespace {

// Kinds stored in field "C". Records of any other kind are skipped on load.
constexpr int32_t kQueueRecord = 1;
constexpr int32_t kVolumeNameRecord = 2;

// Values follow the field order of MakeProjectTable: the kind first, then the blob stored as text.
TTableRecord MakeRecord(int32_t kind, std::string blob) {
  TTableRecord rec;
  rec.Values = {TFieldValue::OfInteger(kind), TFieldValue::OfText(std::move(blob))};
  return rec;
}

}  // namespace

TTable MakeProjectTable() {
  TTable table;
  table.AddField("C", "Integer");
  table.AddField("A", "Blob");
  return table;
}

// Fails before any table text is made when the tree stream refuses the queue. That happens when
// the tree is deeper than kMaxTreeDepth or a node chunk exceeds the int32 range.
bool ProjectToText(const TProject& project, std::string& text, std::string& error) {
  TTable table = MakeProjectTable();
  std::string tree;
  if (!SaveTreeStream(project.Queue, tree)) {
    error = "The compilation is too large or too deeply nested for a project file NUMBER : 0";
    return false;
  }
  table.Records.push_back(MakeRecord(kQueueRecord, std::move(tree)));
  table.Records.push_back(MakeRecord(kVolumeNameRecord, EncodeAnsiText(project.VolumeName)));
  return SaveTableToText(table, text, error);
}

bool ProjectFromText(std::string_view text, TLoadedProject& loaded, std::string& error) {
  // Loading starts from the expected table, and the checks below still make sure "C" is an integer
  // field and "A" a text field.
  TTable table = MakeProjectTable();
  if (!LoadTableFromText(text, table, error)) return false;
  const int kindField = table.FieldIndex("C");
  const int blobField = table.FieldIndex("A");
  if (kindField < 0 || blobField < 0 || !table.Fields[kindField].IsInteger() ||
      !table.Fields[blobField].IsText()) {
    error = "This is not a project file";
    return false;
  }
  TLoadedProject result;
  for (const auto& rec : table.Records) {
    const auto& kind = rec.Values[kindField];
    const auto& blob = rec.Values[blobField];
    // A null blob becomes empty bytes, so a queue record without a blob fails as too short for the
    // 12-byte magic.
    if (kind.IsNull) continue;
    const std::string_view bytes = blob.IsNull ? std::string_view() : std::string_view(blob.Text);
    if (kind.Integer == kQueueRecord) {
      // When several records share a kind, the last one wins.
      result.Project.Queue = {};
      if (!LoadTreeStream(bytes, result.Project.Queue, error)) return false;
      result.HasQueue = true;
    } else if (kind.Integer == kVolumeNameRecord) {
      result.Project.VolumeName = DecodeAnsiText(bytes);
      result.HasVolumeName = true;
    }
  }
  // Assigned only here, so after any failure the caller's object is left as it was.
  loaded = std::move(result);
  error.clear();
  return true;
}

bool SaveProject(const std::string& path, const TProject& project, std::string& error) {
  std::string text;
  // Short-circuits: nothing is written when the conversion fails.
  return ProjectToText(project, text, error) && WriteFileText(path, text, false, error);
}

TProjectLoad LoadProject(const std::string& path, TLoadedProject& loaded, std::string& error) {
  std::error_code ec;
  // If exists() fails it sets ec and returns false, so an unreadable location counts as missing
  // and error is left untouched.
  if (!std::filesystem::exists(path, ec)) return TProjectLoad::plMissing;
  std::string text;
  if (!ReadFileText(path, text)) {
    error = "Cannot read " + path;
    return TProjectLoad::plFailed;
  }
  return ProjectFromText(text, loaded, error) ? TProjectLoad::plLoaded : TProjectLoad::plFailed;
}

}  // namespace norvane
