// Filter tree evaluation over the capture views, the element walk and the editor's tree edits.
#include <gtest/gtest.h>

#include "page_lens/lens_filters.hpp"

namespace wd::page_lens {
namespace {

FilterNode cond(std::uint64_t id, std::string field, FilterOp op, std::string value) {
  return FilterNode{FilterCondition{id, std::move(field), op, std::move(value)}};
}
FilterNode group(std::uint64_t id, FilterCombine c, std::vector<FilterNode> kids) {
  return FilterNode{FilterGroup{id, c, std::move(kids)}};
}
// The root has id 1 throughout, the id that remove_by_id refuses at the end of the tree edits.
FilterGroup root(FilterCombine c, std::vector<FilterNode> kids) { return FilterGroup{1, c, std::move(kids)}; }

TEST(LensFilters, ConditionTable) {
  struct Case {
    FilterOp op;
    const char* text;
    const char* value;
    bool holds;
  } cases[] = {
      {FilterOp::Contains, "GET", "get", true},
      {FilterOp::Contains, "äpfel", "Ä", true},  // full Unicode lower-casing
      {FilterOp::Contains, "a word here", " word ", true},
      {FilterOp::Contains, "a wordy", " word ", false},
      {FilterOp::NotContains, "abc", "B", false},
      {FilterOp::StartsWith, "https://x", "HTTPS", true},
      {FilterOp::StartsWith, "ab", "abc", false},
      {FilterOp::EndsWith, "file.JS", ".js", true},
      {FilterOp::IsEmpty, "   ", "ignored", true},
      {FilterOp::IsNotEmpty, "", "", false},
  };
  // The value is not trimmed, so " word " is found in "a word here" but not in "a wordy". The
  // emptiness checks do trim the text, and IsEmpty ignores the value.
  for (const auto& c : cases) EXPECT_EQ(condition_holds(c.op, c.text, c.value), c.holds) << c.text << " / " << c.value;
}

TEST(LensFilters, GroupEvaluationOverViews) {
  TrafficRow ok;
  ok.url = "https://Shop.Example:8443/api?q=1";
  ok.method = "GET";
  ok.status = 204;
  TrafficRow zero = ok;
  // Differs from the first row in its status alone, to show that 0 is matched as the text "0" and
  // not taken for a missing value.
  zero.status = 0;

  // Blank trees let everything through and count nothing.
  FilterGroup blank = root(FilterCombine::And, {cond(2, "url", FilterOp::Contains, "  ")});
  // A value of blanks makes a Contains condition inactive, so the tree has nothing to check and
  // lets the row through.
  EXPECT_TRUE(traffic_row_matches(blank, ok));
  EXPECT_EQ(lists::count_active_conditions(blank), 0u);

  // The status is compared as text: "204" contains "20".
  EXPECT_TRUE(traffic_row_matches(root(FilterCombine::And, {cond(2, "status", FilterOp::Contains, "20")}), ok));
  EXPECT_TRUE(traffic_row_matches(root(FilterCombine::And, {cond(2, "status", FilterOp::StartsWith, "0")}), zero));
  EXPECT_TRUE(traffic_row_matches(root(FilterCombine::And, {cond(2, "host", FilterOp::Contains, "shop.example")}), ok));
  // The host field is the name without its port, so 8443 is not found although the address has it.
  EXPECT_FALSE(traffic_row_matches(root(FilterCombine::And, {cond(2, "host", FilterOp::Contains, "8443")}), ok));
  // A traffic row has no "key"; such a field reads as empty text, so IsEmpty holds for it.
  EXPECT_TRUE(traffic_row_matches(root(FilterCombine::And, {cond(2, "key", FilterOp::IsEmpty, "")}), ok));

  // A blank sub-group takes no part: under Or the other failing child decides; under And it is skipped.
  auto blank_sub = group(3, FilterCombine::And, {cond(4, "url", FilterOp::Contains, "")});
  auto failing = cond(5, "method", FilterOp::Contains, "post");
  // If the blank group counted as true, this Or would pass; if it counted as false, the And below
  // would fail. Leaving it out is what satisfies both.
  EXPECT_FALSE(traffic_row_matches(root(FilterCombine::Or, {blank_sub, failing}), ok));
  EXPECT_TRUE(traffic_row_matches(root(FilterCombine::And, {blank_sub, cond(6, "method", FilterOp::Contains, "get")}), ok));
  EXPECT_TRUE(traffic_row_matches(root(FilterCombine::Or, {failing, cond(6, "method", FilterOp::Contains, "get")}), ok));

  StorageItem cookie{1, StorageKind::Cookie, "https://a.test", "k", "v", false};
  StorageItem local{2, StorageKind::Local, "https://a.test", "k", "v", false};
  // The kind is matched by its text, and the word "storage" occurs in that of a local item but not
  // in that of a cookie.
  auto storage = root(FilterCombine::And, {cond(2, "kind", FilterOp::Contains, "storage")});
  EXPECT_FALSE(storage_row_matches(storage, cookie));
  EXPECT_TRUE(storage_row_matches(storage, local));

  DomNode n{1, "a", {{"title", "say \"hi\""}}, "", {}, "", {}, ""};
  // Attribute values go into the html text without escaping: the title's own closing quote is
  // followed by the attribute's, then by the bracket, which is the text searched for.
  EXPECT_TRUE(element_matches(root(FilterCombine::And, {cond(2, "html", FilterOp::Contains, "\"hi\"\">")}), n, "u"));
  // An element has no host field, so it reads as empty even though the page address given here has
  // a host.
  EXPECT_TRUE(element_matches(root(FilterCombine::And, {cond(2, "host", FilterOp::IsEmpty, "")}), n, "https://x"));
}

TEST(LensFilters, ElementWalkStopsAtDepth24) {
  // A chain of 30 nested divs whose deepest one says "needle".
  DomNode leaf{30, "div", {}, "needle", {}, "", {}, ""};
  DomNode cur = leaf;
  // Wraps from the inside out: the outermost div has id 1 and depth 0, and the leaf with id 30
  // ends up at depth 29, five levels below the limit.
  for (int i = 29; i >= 1; --i) cur = DomNode{static_cast<std::uint64_t>(i), "div", {}, "", {cur}, "", {}, ""};
  auto g = root(FilterCombine::And, {cond(2, "text", FilterOp::Contains, "needle")});
  std::vector<std::pair<const DomNode*, std::uint8_t>> rows;
  // The walk that lists rows ends before it reaches the leaf and so finds nothing, while
  // element_subtree_matches has no such limit and does find it.
  EXPECT_FALSE(collect_element_rows(cur, 0, g, "u", rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(element_subtree_matches(g, "u", cur));

  // Without a condition every node down to depth 24 is listed.
  collect_element_rows(cur, 0, default_filter_group(), "u", rows);
  // Depths 0 to 24 inclusive make 25 rows.
  EXPECT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows.back().second, 24);

  // A shallow match brings its ancestors along, in pre-order.
  DomNode tree{1, "html", {}, "", {DomNode{2, "body", {}, "", {DomNode{3, "p", {}, "needle", {}, "", {}, ""}, DomNode{4, "i", {}, "", {}, "", {}, ""}}, "", {}, ""}}, "", {}, ""};
  // The vector still holds the 25 rows of the chain, which would spoil the count below.
  rows.clear();
  collect_element_rows(tree, 0, g, "u", rows);
  // The rows are html, body and p. The sibling "i" neither matches nor leads to a match, so it is
  // left out.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].first->id, 3u);
  EXPECT_EQ(rows[2].second, 2);
}

TEST(LensFilters, TreeEdits) {
  // Ids in this tree: 1 for the root, 5 for a condition beside group 6, and 9 for the condition
  // inside that group.
  FilterGroup g = root(FilterCombine::And, {cond(5, "url", FilterOp::Contains, "a"),
                                           group(6, FilterCombine::Or, {cond(9, "url", FilterOp::Contains, "b")})});
  // Insert after an id that lives only in the nested group.
  EXPECT_TRUE(insert_after_id(g, 9, cond(10, "url", FilterOp::Contains, "c")));
  const auto& inner = std::get<FilterGroup>(g.children[1].node);
  ASSERT_EQ(inner.children.size(), 2u);
  EXPECT_EQ(std::get<FilterCondition>(inner.children[1].node).id, 10u);
  EXPECT_FALSE(insert_after_id(g, 99, cond(11, "url", FilterOp::Contains, "x")));

  // The new group takes its id from the counter, which then moves on: 8 is used and 9 is left for
  // the next one.
  std::uint64_t counter = 8;
  EXPECT_TRUE(nest_condition(g, 5, FilterCondition{7, "url", FilterOp::Contains, "n"}, counter));
  const auto& nested = std::get<FilterGroup>(g.children[0].node);
  EXPECT_EQ(nested.id, 8u);
  EXPECT_EQ(counter, 9u);
  // The group takes the old condition's place, with that condition first and the added one after
  // it.
  EXPECT_EQ(std::get<FilterCondition>(nested.children[0].node).id, 5u);
  EXPECT_EQ(std::get<FilterCondition>(nested.children[1].node).id, 7u);
  EXPECT_FALSE(nest_condition(g, 6, FilterCondition{12, "url", FilterOp::Contains, ""}, counter));  // a group
  std::uint64_t low = 0;
  EXPECT_TRUE(nest_condition(g, 10, FilterCondition{13, "url", FilterOp::Contains, ""}, low));
  // The counter of 0 is raised to 2, the new group takes 2, and 3 is left. This keeps new ids
  // clear of the root's 1.
  EXPECT_EQ(low, 3u);  // never below 2

  // Removing a group takes everything inside it along; what stays under the root is the group with
  // id 8 made above.
  EXPECT_TRUE(remove_by_id(g, 6));
  EXPECT_EQ(g.children.size(), 1u);
  EXPECT_FALSE(remove_by_id(g, 1));  // the root stays
}

}  // namespace
}  // namespace wd::page_lens
