/*
 * Derives working values from the stored media library preferences: filter condition counts, the
 * next free filter node id and the prefixes to strip. The tree walks recurse into nested groups,
 * and next_filter_node_id builds on the largest id they find. Nothing here changes the preferences
 * passed in.
 */
#include "lists/media_library.hpp"

#include <algorithm>
#include <limits>

#include "lists/filter.hpp"

namespace wd::lists {

using page_lens::FilterCondition;
using page_lens::FilterGroup;
using page_lens::FilterOp;

std::uint64_t count_active_conditions(const FilterGroup& group) {
  std::uint64_t n = 0;
  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<FilterGroup>(&child.node)) {
      n += count_active_conditions(*g);
    } else {
      const auto& c = std::get<FilterCondition>(child.node);
      bool needs_no_value = c.op == FilterOp::IsEmpty || c.op == FilterOp::IsNotEmpty;
      if (needs_no_value || !trim_unicode(c.value).empty()) ++n;
    }
  }
  return n;
}

std::uint64_t max_filter_node_id(const FilterGroup& group) {
  std::uint64_t best = group.id;
  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<FilterGroup>(&child.node)) best = std::max(best, max_filter_node_id(*g));
    else best = std::max(best, std::get<FilterCondition>(child.node).id);
  }
  return best;
}

std::uint64_t next_filter_node_id(const frame_reel::ReelPrefs& prefs) {
  std::uint64_t max_id = max_filter_node_id(prefs.filter_root);
  // At the largest 64-bit value the id stays put, since adding 1 would wrap to 0.
  std::uint64_t after = max_id == std::numeric_limits<std::uint64_t>::max() ? max_id : max_id + 1;
  // The stored counter can only raise the result: with 7 as the largest id, a counter of 5 gives 8
  // and one of 12 gives 12.
  return std::max(prefs.next_filter_id, after);
}

std::vector<std::string> effective_strip_prefixes(const frame_reel::ReelPrefs& prefs) {
  std::vector<std::string> out;
  for (const auto& p : prefs.strip_prefixes) {
    std::string_view t = trim_unicode(p);
    if (!t.empty()) out.emplace_back(t);
  }
  // The single prefix is a fallback, read only when the list holds nothing but blank entries or is
  // empty.
  if (!out.empty()) return out;
  std::string_view old = trim_unicode(prefs.strip_prefix);
  if (!old.empty()) out.emplace_back(old);
  return out;
}

}  // namespace wd::lists
