#pragma once
// Questions the FrameReel media library's toolbar, clip sort and filtered-list cache ask of its
// settings: where filter node numbering continues, and which name prefixes are stripped.
#include <cstdint>
#include <string>
#include <vector>

#include "frame_reel/list_items.hpp"

namespace wd::frame_reel {

// The id the filter editor gives its next new node: the larger of the stored next id and one
// more than the tree's largest id (which stays at the largest value rather than wrapping).
std::uint64_t next_filter_node_id(const ReelPrefs& prefs);
// The trimmed non-blank entries of `strip_prefixes`, else the trimmed older `strip_prefix` when
// not blank, else none.
std::vector<std::string> effective_strip_prefixes(const ReelPrefs& prefs);

}  // namespace wd::frame_reel
