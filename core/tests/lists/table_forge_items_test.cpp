#include "table_forge/list_items.hpp"

#include <gtest/gtest.h>

namespace wd::table_forge {
namespace {

ForgeFilterNode cond(std::uint8_t op, std::string value) {
  return {ForgeFilterCondition{"col", std::move(value), 1, op}};
}

TEST(TableForgeListItems, CountTreeLeaves) {
  ForgeFilterGroup root;
  root.children.push_back(cond(2, "   "));  // contains blanks: not active
  EXPECT_EQ(count_tree_leaves(root), 0u);
  root.children.push_back(cond(0, " "));  // is empty needs no value
  ForgeFilterGroup inner;
  inner.children = {cond(1, ""), cond(4, "a")};
  root.children.push_back({inner});
  EXPECT_EQ(count_tree_leaves(root), 3u);
}

TEST(TableForgeListItems, ConstructorsAndStatusLine) {
  DatabaseItem db = new_forge_database_item("Sales");
  EXPECT_TRUE(db.id.starts_with("db_"));
  db.source_path = "/data/sales.csv";
  db.tables.push_back(new_forge_table_item("t"));
  DatabaseItem copy = duplicate_forge_database_item(db, "Sales copy");
  EXPECT_NE(copy.id, db.id);
  // The copy's tables are the source's under fresh ids.
  ASSERT_EQ(copy.tables.size(), db.tables.size());
  EXPECT_EQ(copy.tables[0].name, db.tables[0].name);
  EXPECT_NE(copy.tables[0].id, db.tables[0].id);
  EXPECT_EQ(copy.source_path, db.source_path);

  QueryItem q = new_forge_query_item("Q");
  EXPECT_EQ(forge_status_line(q), "No database / table bound");
  q.database = "main";
  q.table = "t";
  q.run_status = QueryRunStatus::Failed;
  q.job_text = "no such table";
  EXPECT_EQ(forge_status_line(q), "no such table \u00b7 main.t");
}

}  // namespace
}  // namespace wd::table_forge
