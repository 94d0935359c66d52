// Feeding the queue to the data burner component: its folders and files
// become the component's file tree, in tree order.
#pragma once

#include <cstdint>
#include <functional>

#include "app/compilation/compilation.h"

namespace norvane {
namespace data {
class VAZERidovaDav;
}

struct TFeedCounts {
  int32_t Files = 0;
  int32_t Folders = 0;
};

// The top level's destination is "\"; a folder's children go below
// destination + "\" + its name. A folder the component refuses is skipped
// with everything below it. processMessages runs after each folder. A file
// whose source can no longer be read throws data::TSourceFileError, naming
// it; so does the component's add handler for a file it cannot open.
TFeedCounts FeedQueueToBurner(const TCompilation& queue, data::VAZERidovaDav& burner,
                              const std::function<void()>& processMessages = {});

}  // namespace norvane
