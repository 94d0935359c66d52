#include "app/gui/feed_burner.h"

#include <algorithm>

#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace norvane {

namespace {

// The POSIX name of a queue item: its source's own name when the queue's
// name is only what the queue made of it on adding (cut to 106 characters,
// ";" replaced), so that the Rock Ridge view keeps it whole; otherwise (a
// renamed item, a folder made in the queue) the queue's name.
std::string FullName(const TQueueItem& item) {
  if (item.SourcePath.empty()) return item.Name;
  std::string_view source = item.SourcePath;
  while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
  const std::string base(source.substr(source.rfind('/') + 1));
  if (base == item.Name || base.empty()) return item.Name;
  std::string made = base;
  if (Utf8Length(made) > kMaxQueueNameLength) {
    const size_t dot = made.rfind('.');
    const std::string ext = item.IsFolder || dot == std::string::npos ? std::string() : made.substr(dot);
    const size_t extLength = Utf8Length(ext);
    made = extLength < kMaxQueueNameLength ? Utf8Left(made, kMaxQueueNameLength - extLength) + ext
                                           : Utf8Left(made, kMaxQueueNameLength);
  }
  std::replace(made.begin(), made.end(), ';', '_');
  return made == item.Name ? base : item.Name;
}

// Linux keeps no 8.3 names, so each folder's ISO 9660 identifiers are made
// here, one generator per folder shared by its files and subfolders, exactly
// as the command line's image builder makes them: unique, upper case and
// valid whatever the long names hold.
void Feed(const TCompilationNode& node, const std::u16string& dest, data::VAZERidovaDav& burner,
          TFeedCounts& counts, const std::function<void()>& processMessages) {
  platform::TShortNameGenerator shortNames;
  for (const auto& child : node.Children) {
    const std::u16string name = platform::ToUtf16(child->Item.Name);
    if (child->Item.IsFolder) {
      const std::string shortName =
          shortNames.Generate(child->Item.Name, platform::TShortNameKind::snkDirectory);
      // The folder's source (none for one made in the queue) gives its modes,
      // owner and dates.
      if (burner.CreateDir(dest, name, shortName, child->Item.SourcePath, FullName(child->Item)) == nullptr)
        continue;
      ++counts.Folders;
      Feed(*child, dest == u"\\" ? dest + name : dest + u"\\" + name, burner, counts, processMessages);
      if (processMessages) processMessages();
    } else {
      const std::string shortName = shortNames.Generate(child->Item.Name, platform::TShortNameKind::snkFile);
      const data::TInsertResult r =
          burner.InsertFile(dest, child->Item.SourcePath, shortName, name, FullName(child->Item));
      if (r.Outcome == data::TInsertOutcome::ioNotFound || r.Outcome == data::TInsertOutcome::ioRejected) {
        // A source that went away (or became a folder) since it was added
        // would be left out of a disc reported good: the job stops here.
        const std::string reason = data::SourceUnreadableReason(child->Item.SourcePath);
        if (!reason.empty()) throw data::TSourceFileError(child->Item.SourcePath, reason);
      }
      ++counts.Files;
    }
  }
}

}  // namespace

TFeedCounts FeedQueueToBurner(const TCompilation& queue, data::VAZERidovaDav& burner,
                              const std::function<void()>& processMessages) {
  TFeedCounts counts;
  Feed(*queue.Root(), u"\\", burner, counts, processMessages);
  return counts;
}

}  // namespace norvane
