#pragma once
// Questions the FrameReel media library's toolbar, clip sort and filtered-list cache ask of its
// settings: how many filter conditions are in effect, where filter node numbering continues, and
// which name prefixes are stripped.
#include <cstdint>
#include <string>
#include <vector>

#include "frame_reel/list_items.hpp"
#include "page_lens/list_items.hpp"

namespace wd::lists {

// Conditions that filter, wherever they sit in the tree: is-empty and is-not-empty always, the
// others when their value is not blank.
std::uint64_t count_active_conditions(const page_lens::FilterGroup& group);
// The largest node id of the tree, the root's included.
std::uint64_t max_filter_node_id(const page_lens::FilterGroup& group);
// The id the filter editor gives its next new node: the larger of the stored next id and one
// more than the tree's largest id (which stays at the largest value rather than wrapping).
std::uint64_t next_filter_node_id(const frame_reel::ReelPrefs& prefs);
// The trimmed non-blank entries of `strip_prefixes`, else the trimmed older `strip_prefix` when
// not blank, else none.
std::vector<std::string> effective_strip_prefixes(const frame_reel::ReelPrefs& prefs);

}  // namespace wd::lists
