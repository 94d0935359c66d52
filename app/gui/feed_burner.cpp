#include "app/gui/feed_burner.h"

#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "platform/short_name.h"
#include "platform/text.h"

namespace norvane {

namespace {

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
      // owner and dates; the queue's name is the name in full.
      if (burner.CreateDir(dest, name, shortName, child->Item.SourcePath, child->Item.Name) == nullptr)
        continue;
      ++counts.Folders;
      Feed(*child, dest == u"\\" ? dest + name : dest + u"\\" + name, burner, counts, processMessages);
      if (processMessages) processMessages();
    } else {
      const std::string shortName = shortNames.Generate(child->Item.Name, platform::TShortNameKind::snkFile);
      const data::TInsertResult r =
          burner.InsertFile(dest, child->Item.SourcePath, shortName, name, child->Item.Name);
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
