/*
 * Checks how stored library preferences become working values: how many filter conditions take
 * effect, which id a new filter node gets, and which name prefixes are stripped. Two small helpers
 * build the nested filter trees, and everything runs in memory without files.
 */
#include "frame_reel/media_library.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wd::frame_reel {
namespace {

using lists::count_active_conditions;
using lists::max_filter_node_id;

using lists::FilterCondition;
using lists::FilterGroup;
using lists::FilterNode;
using lists::FilterOp;

FilterNode cond(std::uint64_t id, FilterOp op, std::string value) {
  return FilterNode{FilterCondition{id, "name", op, std::move(value)}};
}
FilterNode group(std::uint64_t id, std::vector<FilterNode> children,
                 lists::FilterCombine combine = lists::FilterCombine::And) {
  return FilterNode{FilterGroup{id, combine, std::move(children)}};
}

TEST(MediaLibraryFilter, CountsConditionsThatFilter) {
  // Contains with a blank value filters nothing and is not counted, while IsEmpty needs no value
  // and is: 1.
  FilterGroup root{1, lists::FilterCombine::Or,
                   {cond(2, FilterOp::Contains, "  "), cond(3, FilterOp::IsEmpty, "")}};
  EXPECT_EQ(count_active_conditions(root), 1u);

  root.children.push_back(group(4, {cond(5, FilterOp::StartsWith, "a"), cond(6, FilterOp::EndsWith, "b"),
                                    cond(7, FilterOp::NotContains, "c")},
                                lists::FilterCombine::Or));
  root.children.push_back(cond(8, FilterOp::IsNotEmpty, " "));
  // The earlier 1, three conditions in the nested group and IsNotEmpty make 5. The group itself
  // does not count.
  EXPECT_EQ(count_active_conditions(root), 5u);
  EXPECT_EQ(count_active_conditions(FilterGroup{}), 0u);
}

TEST(MediaLibraryFilter, LargestNodeIdAndTheNextOne) {
  FilterGroup root{7, lists::FilterCombine::And,
                   {cond(3, FilterOp::Contains, "x"), group(2, {cond(12, FilterOp::IsEmpty, "")})}};
  // The largest id sits in a nested group, so the search must go down the tree. Without children
  // the root's own id is the answer.
  EXPECT_EQ(max_filter_node_id(root), 12u);
  EXPECT_EQ(max_filter_node_id(FilterGroup{7, lists::FilterCombine::And, {}}), 7u);

  frame_reel::ReelPrefs prefs;
  prefs.filter_root = root;
  prefs.next_filter_id = 5;
  // The stored counter 5 lags behind the tree, so the result is 12 + 1. A counter of 40 is already
  // ahead and is used as it stands.
  EXPECT_EQ(next_filter_node_id(prefs), 13u);
  prefs.next_filter_id = 40;
  EXPECT_EQ(next_filter_node_id(prefs), 40u);
  prefs.filter_root.id = std::numeric_limits<std::uint64_t>::max();
  // Adding one to the largest value would wrap round to 0, so the id stays at the maximum.
  EXPECT_EQ(next_filter_node_id(prefs), std::numeric_limits<std::uint64_t>::max());
}

TEST(MediaLibraryPrefixes, EffectivePrefixes) {
  struct Case {
    std::vector<std::string> prefixes;
    std::string old_prefix;
    std::vector<std::string> expected;
  };
  // Entries are trimmed and blank ones dropped. The older single prefix counts when no usable
  // entry is left in the list.
  const Case cases[] = {
      {{" ", ""}, "  IMG_ ", {"IMG_"}},                       // only blanks: the older prefix
      {{"DSC", "  "}, "IMG_", {"DSC"}},                       // one usable entry hides it
      {{" b ", "a", "b"}, "", {"b", "a", "b"}},               // order kept, no de-duplication
      {{}, " \t", {}},
  };
  for (const Case& c : cases) {
    frame_reel::ReelPrefs prefs;
    prefs.strip_prefixes = c.prefixes;
    prefs.strip_prefix = c.old_prefix;
    EXPECT_EQ(effective_strip_prefixes(prefs), c.expected);
  }
}

}  // namespace
}  // namespace wd::frame_reel
