#include "app/gui/feed_burner.h"

#include "engine/data/data_burner.h"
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
      (void)burner.InsertFile(dest, child->Item.SourcePath, {}, name);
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
