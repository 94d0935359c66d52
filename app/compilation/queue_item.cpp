/*
 * Counts a tree's nodes: each level's size plus the recursive counts of its children.
 */
#include "app/compilation/queue_item.h"

namespace norvane {

namespace {

size_t Count(const std::vector<TQueueNode>& nodes) {
  size_t n = nodes.size();
  for (const auto& node : nodes) n += Count(node.Children);
  return n;
}

}  // namespace

size_t TQueueTree::CountNodes() const { return Count(Roots); }

}  // namespace norvane
