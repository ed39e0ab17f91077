/*
 * Reads a filter node's id whichever kind it holds, and inserts nodes by searching nested groups
 * recursively.
 */
#include "table_forge/filter_node.hpp"

namespace wd::table_forge {

std::uint64_t ForgeFilterNode::id() const {
  return std::visit([](const auto& n) { return n.id; }, node);
}

bool insert_filter_node_after(std::vector<ForgeFilterNode>& nodes, std::uint64_t after, ForgeFilterNode&& node) {
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (nodes[k].id() == after) {
      nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(k + 1), std::move(node));
      return true;
    }
  }
  for (auto& n : nodes) {
    // std::move is only a cast here: a group without the id leaves `node` intact for the next.
    if (auto* g = n.group(); g && insert_filter_node_after(g->children, after, std::move(node))) return true;
  }
  return false;
}

}  // namespace wd::table_forge
