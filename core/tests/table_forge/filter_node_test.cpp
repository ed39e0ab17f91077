#include "table_forge/filter_node.hpp"

#include <gtest/gtest.h>

namespace wd::table_forge {
namespace {

ForgeFilterNode cond(std::uint64_t id) { return {ForgeFilterCondition{"f", "v", id, 0}}; }
ForgeFilterNode group(std::uint64_t id, std::vector<ForgeFilterNode> children) {
  return {ForgeFilterGroup{std::move(children), id, FilterCombine::Or}};
}

// The ids of a tree in order, groups as "id(children)".
std::string shape(const std::vector<ForgeFilterNode>& nodes) {
  std::string s;
  for (const auto& n : nodes) {
    if (!s.empty()) s += " ";
    s += std::to_string(n.id());
    if (const auto* g = std::get_if<ForgeFilterGroup>(&n.node)) s += "(" + shape(g->children) + ")";
  }
  return s;
}

TEST(InsertFilterNodeAfter, Cases) {
  struct Case {
    std::uint64_t after;
    bool inserted;
    const char* expected;
  };
  // 1 2(3 4(5)) 6 — and 7(5) to check that the top level is searched before any group.
  const Case cases[] = {
      {6, true, "1 2(3 4(5)) 6 99 7(8)"},
      {1, true, "1 99 2(3 4(5)) 6 7(8)"},
      {2, true, "1 2(3 4(5)) 99 6 7(8)"},   // a group gets a sibling, not a child
      {5, true, "1 2(3 4(5 99)) 6 7(8)"},   // last of a nested list: appended there
      {8, true, "1 2(3 4(5)) 6 7(8 99)"},
      {42, false, "1 2(3 4(5)) 6 7(8)"},
  };
  for (const auto& c : cases) {
    std::vector<ForgeFilterNode> tree;
    tree.push_back(cond(1));
    tree.push_back(group(2, {cond(3), group(4, {cond(5)})}));
    tree.push_back(cond(6));
    tree.push_back(group(7, {cond(8)}));
    EXPECT_EQ(insert_filter_node_after(tree, c.after, cond(99)), c.inserted) << c.after;
    EXPECT_EQ(shape(tree), c.expected) << c.after;
  }
  std::vector<ForgeFilterNode> empty;
  EXPECT_FALSE(insert_filter_node_after(empty, 1, cond(2)));
  EXPECT_TRUE(empty.empty());
}

TEST(InsertFilterNodeAfter, TopLevelBeforeDeeperAndFirstGroupFirst) {
  // The id 5 exists on the top level and inside a group: the top-level one wins.
  std::vector<ForgeFilterNode> tree;
  tree.push_back(group(1, {cond(5)}));
  tree.push_back(cond(5));
  ASSERT_TRUE(insert_filter_node_after(tree, 5, cond(99)));
  EXPECT_EQ(shape(tree), "1(5) 5 99");
  // Two groups holding the same id: the first group is searched to its bottom first.
  std::vector<ForgeFilterNode> two;
  two.push_back(group(1, {group(2, {cond(7)})}));
  two.push_back(group(3, {cond(7)}));
  ASSERT_TRUE(insert_filter_node_after(two, 7, cond(99)));
  EXPECT_EQ(shape(two), "1(2(7 99)) 3(7)");
}

}  // namespace
}  // namespace wd::table_forge
