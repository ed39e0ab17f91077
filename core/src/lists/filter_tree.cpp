/*
 * Walks a filter tree recursively, going down into each nested group and handling every other
 * child as a condition, the only other type a node can hold.
 */
#include "lists/filter_tree.hpp"

#include <algorithm>

#include "lists/filter.hpp"

namespace wd::lists {

std::uint64_t count_active_conditions(const FilterGroup& group) {
  std::uint64_t n = 0;
  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<FilterGroup>(&child.node)) {
      n += count_active_conditions(*g);
    } else {
      const auto& c = std::get<FilterCondition>(child.node);
      bool needs_no_value = c.op == FilterOp::IsEmpty || c.op == FilterOp::IsNotEmpty;
      // The value is only tested here; a condition counts even when its field is empty.
      if (needs_no_value || !trim_unicode(c.value).empty()) ++n;
    }
  }
  return n;
}

std::uint64_t max_filter_node_id(const FilterGroup& group) {
  // Starting from the group's own id gives a group without children a result too.
  std::uint64_t best = group.id;
  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<FilterGroup>(&child.node)) best = std::max(best, max_filter_node_id(*g));
    else best = std::max(best, std::get<FilterCondition>(child.node).id);
  }
  return best;
}

}  // namespace wd::lists
