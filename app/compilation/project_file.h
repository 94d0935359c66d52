// Project files (".nvx"): a table stream with the fields "C" (Integer) and
// "A" (Blob) and two records: C = 1 holds the queue's tree stream, C = 2 the
// text of the volume name box.
#pragma once

#include <string>
#include <string_view>

#include "app/compilation/queue_item.h"
#include "app/shell/table_stream.h"

namespace norvane {

struct TProject {
  TQueueTree Queue;
  std::string VolumeName;  // UTF-8
};

// What a loaded file held: records of other kinds are ignored, and a file
// may lack either record.
struct TLoadedProject {
  TProject Project;
  bool HasQueue = false;       // a C = 1 record was read (the queue is replaced)
  bool HasVolumeName = false;  // a C = 2 record was read
};

enum class TProjectLoad { plLoaded, plMissing, plFailed };

// The empty project table: "C" Integer and "A" Blob, width 10, kind "Data".
TTable MakeProjectTable();

[[nodiscard]] bool ProjectToText(const TProject& project, std::string& text, std::string& error);
// Reads every record before anything is handed back, so a damaged file
// never yields a partial queue.
[[nodiscard]] bool ProjectFromText(std::string_view text, TLoadedProject& loaded, std::string& error);

// Writes through a temporary file renamed over the old one: a failed save
// leaves the previous file as it was.
[[nodiscard]] bool SaveProject(const std::string& path, const TProject& project, std::string& error);
// plMissing when the file does not exist (the load does nothing);
// plFailed with an error text when it cannot be read or is damaged.
TProjectLoad LoadProject(const std::string& path, TLoadedProject& loaded, std::string& error);

}  // namespace norvane
