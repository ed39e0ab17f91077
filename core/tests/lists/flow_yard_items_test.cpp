/*
 * Checks that project and workflow ids draw on one shared counter, and that a copied workflow gets
 * a new id but keeps its nodes and worker labels.
 */
#include "flow_yard/list_items.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace wd::flow_yard {
namespace {

TEST(FlowYardListItems, CountedIdsDiffer) {
  Project p = new_yard_project("P");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(p.id, m, std::regex("yd-([0-9]+)-([0-9]+)")));
  std::uint64_t first = std::stoull(m[2]);
  std::set<std::string> ids{p.id};
  for (int i = 0; i < 50; ++i) ids.insert(new_yard_workflow("w").id);
  EXPECT_EQ(ids.size(), 51u);  // the counter keeps ids of one second apart
  // The project took `first` and the fifty workflows the next fifty numbers: if `first` is 7, they
  // hold 8 to 57 and this call returns 58.
  EXPECT_EQ(next_yard_counter(), first + 51);

  Workflow w = new_yard_workflow("W");
  GraphNode node;
  node.id = "n1";
  w.nodes.push_back(node);
  w.worker_labels = {"gpu"};
  Workflow copy = duplicate_yard_workflow(w, "W copy");
  EXPECT_NE(copy.id, w.id);
  EXPECT_EQ(copy.nodes, w.nodes);
  EXPECT_EQ(copy.worker_labels, w.worker_labels);
}

}  // namespace
}  // namespace wd::flow_yard
