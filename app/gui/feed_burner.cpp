#include "app/gui/feed_burner.h"

#include "engine/data/data_burner.h"
#include "engine/data/source_check.h"
#include "platform/text.h"

namespace norvane {

namespace {

void Feed(const TCompilationNode& node, const std::u16string& dest, data::VAZERidovaDav& burner,
          TFeedCounts& counts, const std::function<void()>& processMessages) {
  for (const auto& child : node.Children) {
    const std::u16string name = platform::ToUtf16(child->Item.Name);
    if (child->Item.IsFolder) {
      if (burner.CreateDir(dest, name) == nullptr) continue;
      ++counts.Folders;
      Feed(*child, dest == u"\\" ? dest + name : dest + u"\\" + name, burner, counts, processMessages);
      if (processMessages) processMessages();
    } else {
      // Linux keeps no 8.3 names: the engine makes the short name itself.
      const data::TInsertResult r = burner.InsertFile(dest, child->Item.SourcePath, {}, name);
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
