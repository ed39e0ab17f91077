/*
 * Checks how a list of column choices turns a table into the columns and rows shown, and how a
 * grid's stored choices follow their source. Choices match by name and set the output order. When
 * no enabled choice names a known column, the full table is shown.
 */
#include "workspace/projection.hpp"

#include <gtest/gtest.h>

namespace wd::workspace {
namespace {

TEST(Projection, ColumnChoices) {
  const std::vector<std::string> cols = {"a", "b", "c"};
  // The second row has one cell. Missing cells come out as empty strings, so c then a gives an
  // empty cell followed by 4.
  const Rows rows = {{"1", "2", "3"}, {"4"}};
  struct Case {
    const char* name;
    std::vector<ColumnChoice> choice;
    std::vector<std::string> columns;
    Rows rows;
  };
  const Case cases[] = {
      {"reordered, hidden left out", {{"c", true}, {"a", true}, {"b", false}}, {"c", "a"},
       {{"3", "1"}, {"", "4"}}},
      {"no choice", {}, cols, {{"1", "2", "3"}, {"4", "", ""}}},
      {"all hidden shows all", {{"a", false}, {"b", false}}, cols, {{"1", "2", "3"}, {"4", "", ""}}},
      {"unknown names show all", {{"zz", true}}, cols, {{"1", "2", "3"}, {"4", "", ""}}},
      {"twice", {{"b", true}, {"b", true}}, {"b", "b"}, {{"2", "2"}, {"", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = project_columns(cols, rows, c.choice);
    EXPECT_EQ(p.columns, c.columns);
    EXPECT_EQ(p.rows, c.rows);
  }
}

TEST(Projection, GridStateFollowsTheSource) {
  WorksheetGridState g;
  sync_worksheet_view(g, "q1", {"a", "b"});
  g.fields[0].enabled = false;
  sync_worksheet_view(g, "q1", {"a", "b", "c"});  // same source: kept
  EXPECT_FALSE(g.fields[0].enabled);
  sync_worksheet_view(g, "q2", {"x"});
  // The new source replaces the whole list and its fields start enabled.
  EXPECT_EQ(g.fields, (std::vector<ColumnChoice>{{"x", true}}));
}

}  // namespace
}  // namespace wd::workspace
