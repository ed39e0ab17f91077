/*
 * Derives two values from the FrameReel settings: the next free filter node id and the list of
 * name prefixes to strip.
 */
#include "frame_reel/media_library.hpp"

#include <algorithm>
#include <limits>

#include "lists/filter.hpp"
#include "lists/filter_tree.hpp"

namespace wd::frame_reel {

std::uint64_t next_filter_node_id(const ReelPrefs& prefs) {
  std::uint64_t max_id = lists::max_filter_node_id(prefs.filter_root);
  // Adding one to the largest 64-bit value would wrap to 0, so that value is kept. With 7 as the
  // tree's largest id, this gives 8.
  std::uint64_t after = max_id == std::numeric_limits<std::uint64_t>::max() ? max_id : max_id + 1;
  // A stored id of 5 loses to 8, which avoids reusing an id in the tree; a stored 12 wins.
  return std::max(prefs.next_filter_id, after);
}

std::vector<std::string> effective_strip_prefixes(const ReelPrefs& prefs) {
  std::vector<std::string> out;
  for (const auto& p : prefs.strip_prefixes) {
    std::string_view t = lists::trim_unicode(p);
    if (!t.empty()) out.emplace_back(t);
  }
  // The older single prefix counts only when the list holds nothing but blanks; the two are not
  // merged.
  if (!out.empty()) return out;
  std::string_view old = lists::trim_unicode(prefs.strip_prefix);
  if (!old.empty()) out.emplace_back(old);
  return out;
}

}  // namespace wd::frame_reel
