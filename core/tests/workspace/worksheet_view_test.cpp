#include "workspace/worksheet_view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wd::workspace {
namespace {

using lists::FilterCombine;
using lists::FilterOp;

FilterRule rule(std::uint64_t id, std::string field, FilterOp op, std::string value = {}) {
  FilterRule r;
  r.id = id;
  r.field = std::move(field);
  r.op = op;
  r.value = std::move(value);
  return r;
}

FilterTree group(std::uint64_t id, FilterCombine combine, std::vector<FilterNode> children) {
  FilterTree g;
  g.id = id;
  g.combine = combine;
  g.children = std::move(children);
  return g;
}

// The ids of a tree in depth-first order, groups written as "(id: ...)".
std::string shape(const FilterTree& g) {
  std::string out = "(" + std::to_string(g.id) + (g.combine == FilterCombine::Or ? "|" : "&") + ":";
  for (const auto& c : g.children) {
    out += " ";
    if (const auto* sub = std::get_if<FilterTree>(&c.node)) out += shape(*sub);
    else out += std::to_string(std::get<FilterRule>(c.node).id);
  }
  return out + ")";
}

TEST(WorksheetViewSync, FirstSyncGivesDefaults) {
  WorksheetView v;
  sync_worksheet_view(v, "c|db|t", {"a", "b", "c"});
  EXPECT_EQ(v.key, "c|db|t");
  EXPECT_EQ(v.fields, (std::vector<WorksheetField>{{"a", true}, {"b", true}, {"c", true}}));
  EXPECT_EQ(v.sort, (std::vector<SortRule>{{"a", true, false}}));
  ASSERT_EQ(v.filter.children.size(), 1u);
  const auto& r = std::get<FilterRule>(v.filter.children[0].node);
  EXPECT_EQ(r.id, 2u);
  EXPECT_EQ(r.field, "a");
  EXPECT_EQ(r.op, FilterOp::Contains);
  EXPECT_EQ(v.next_filter_id, 3u);
  // The empty rule filters nothing and adds no SQL.
  EXPECT_EQ(filter_sort_rows({"a", "b", "c"}, {{"2"}, {"1"}}, v), (Rows{{"1"}, {"2"}}));
  EXPECT_EQ(build_filter_sort_sql(v), "w=#p=[]#o=\"a\" ASC");
}

TEST(WorksheetViewSync, SameKeyKeepsOrRepairs) {
  WorksheetView v;
  sync_worksheet_view(v, "k", {"a", "b"});
  for (auto& f : v.fields) f.enabled = false;
  v.sort_open = true;
  const WorksheetView before = v;
  sync_worksheet_view(v, "k", {"a", "b"});
  EXPECT_EQ(v, before);
  sync_worksheet_view(v, "k", {});  // no columns: nothing changes
  EXPECT_EQ(v, before);

  // The table was altered: every field name vanished. Fields rebuilt, the first sort rule moves
  // to the first column keeping its flags, the filter (on a vanished column) stays.
  v.sort[0].descending = true;
  sync_worksheet_view(v, "k", {"x", "y"});
  EXPECT_EQ(v.fields, (std::vector<WorksheetField>{{"x", true}, {"y", true}}));
  EXPECT_EQ(v.sort, (std::vector<SortRule>{{"x", true, true}}));
  EXPECT_EQ(v.filter, before.filter);
  EXPECT_TRUE(v.sort_open);

  // An empty sort list gets one rule; an empty field list is filled without touching the sort.
  v.sort.clear();
  v.fields = {{"gone", true}};
  sync_worksheet_view(v, "k", {"p"});
  EXPECT_EQ(v.sort, (std::vector<SortRule>{{"p", true, false}}));
  v.fields.clear();
  v.sort.clear();
  sync_worksheet_view(v, "k", {"q"});
  EXPECT_EQ(v.fields, (std::vector<WorksheetField>{{"q", true}}));
  EXPECT_TRUE(v.sort.empty());
}

// The same table with a column added or dropped (a recipe's new column, a column removed): the
// field list follows the columns, keeping the user's order and hidden fields.
TEST(WorksheetViewSync, SameKeyFollowsAddedAndDroppedColumns) {
  WorksheetView v;
  sync_worksheet_view(v, "k", {"a", "b", "c"});
  v.fields = {{"c", true}, {"a", false}, {"b", true}};
  v.sort = {{"b", true, true}};
  sync_worksheet_view(v, "k", {"a", "b", "c", "d"});
  EXPECT_EQ(v.fields, (std::vector<WorksheetField>{{"c", true}, {"a", false}, {"b", true}, {"d", true}}));
  sync_worksheet_view(v, "k", {"a", "d", "b"});
  EXPECT_EQ(v.fields, (std::vector<WorksheetField>{{"a", false}, {"b", true}, {"d", true}}));
  EXPECT_EQ(v.sort, (std::vector<SortRule>{{"b", true, true}}));
}

TEST(WorksheetViewSync, EmptyFirstColumnNameGivesNoFilterRule) {
  WorksheetView v;
  sync_worksheet_view(v, "k", {"", "b"});
  EXPECT_TRUE(v.filter.children.empty());
  EXPECT_EQ(v.next_filter_id, 2u);
  EXPECT_EQ(v.sort.size(), 1u);
  WorksheetView none;
  sync_worksheet_view(none, "k", {});
  EXPECT_TRUE(none.sort.empty());
  EXPECT_TRUE(none.filter.children.empty());
}

TEST(FilterTreeEdits, InsertRemoveNest) {
  FilterTree t = group(1, FilterCombine::And,
                       {{rule(2, "a", FilterOp::Contains)},
                        {group(3, FilterCombine::Or, {{rule(4, "a", FilterOp::Contains)}})},
                        {rule(5, "a", FilterOp::Contains)}});
  std::uint64_t next = 6;
  // Nest on a condition in the middle of a nested group keeps its place.
  FilterTree nested = t;
  ASSERT_TRUE(nest_filter_condition(nested, 4, rule(7, "a", FilterOp::Contains), next));
  EXPECT_EQ(shape(nested), "(1&: 2 (3|: (6&: 4 7)) 5)");
  EXPECT_EQ(next, 7u);
  // Nest on a group id, or on an unknown id, changes nothing.
  FilterTree same = t;
  EXPECT_FALSE(nest_filter_condition(same, 3, rule(8, "a", FilterOp::Contains), next));
  EXPECT_FALSE(nest_filter_condition(same, 99, rule(8, "a", FilterOp::Contains), next));
  EXPECT_EQ(same, t);
  EXPECT_EQ(next, 7u);

  FilterTree ins = t;
  EXPECT_TRUE(insert_filter_node_after(ins, 4, {rule(9, "a", FilterOp::Contains)}));
  EXPECT_TRUE(insert_filter_node_after(ins, 2, {rule(10, "a", FilterOp::Contains)}));
  EXPECT_FALSE(insert_filter_node_after(ins, 77, {rule(11, "a", FilterOp::Contains)}));
  EXPECT_EQ(shape(ins), "(1&: 2 10 (3|: 4 9) 5)");

  FilterTree rem = t;
  EXPECT_TRUE(remove_filter_node(rem, 3));  // a group goes with its descendants
  EXPECT_FALSE(remove_filter_node(rem, 4));
  EXPECT_EQ(shape(rem), "(1&: 2 5)");
}

TEST(FilterTreeEdits, EditorActionsAndCounter) {
  FilterTree t = empty_filter_tree();
  std::uint64_t next = 2;
  append_filter_group(t, next, "a");  // on an empty root: an Or group with one condition
  EXPECT_EQ(shape(t), "(1&: (2|: 3))");
  EXPECT_EQ(next, 4u);
  append_filter_condition(t, next, "a");
  FilterTreeActions acts;
  acts.add_sibling = 3;
  acts.add_group = 4;
  acts.nest = 4;
  EXPECT_TRUE(apply_filter_actions(t, acts, next, "a"));
  // sibling 5 after 3; group 6 (7) after 4; then 4 nested into group 9 with the new condition 8.
  EXPECT_EQ(shape(t), "(1&: (2|: 3 5) (9&: 4 8) (6|: 7))");
  const auto& added = std::get<FilterRule>(std::get<FilterTree>(t.children[0].node).children[1].node);
  EXPECT_EQ(added.field, "a");
  EXPECT_EQ(added.op, FilterOp::Contains);
  EXPECT_TRUE(added.value.empty());

  std::uint64_t top = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(take_filter_id(top, 2), std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(top, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(take_filter_id(top), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(top, std::numeric_limits<std::uint64_t>::max());
}

TEST(WorksheetFilter, ConditionsInMemory) {
  const std::vector<std::string> cols = {"name", "note"};
  struct Case {
    const char* label;
    FilterRule rule;
    Row row;
    bool pass;
  };
  const Case cases[] = {
      {"contains ignores case", rule(2, "name", FilterOp::Contains, "Ab"), {"xaBy"}, true},
      {"contains, Unicode case", rule(2, "name", FilterOp::Contains, "straße"), {"GROSSE STRAẞE"}, true},
      {"does not contain", rule(2, "name", FilterOp::NotContains, "ab"), {"xaBy"}, false},
      {"starts with", rule(2, "name", FilterOp::StartsWith, "ÉT"), {"été"}, true},
      {"ends with untrimmed value", rule(2, "name", FilterOp::EndsWith, "y "), {"xaBy"}, false},
      {"is empty trims blanks", rule(2, "note", FilterOp::IsEmpty), {"a", "   "}, true},
      {"short row reads empty", rule(2, "note", FilterOp::IsEmpty), {"a"}, true},
      {"is not empty", rule(2, "note", FilterOp::IsNotEmpty), {"a", "\t"}, false},
      {"blank value is inactive", rule(2, "name", FilterOp::Contains, "   "), {"zzz"}, true},
      {"unknown column fails", rule(2, "other", FilterOp::IsEmpty), {"a", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(condition_matches_row(c.rule, cols, c.row), c.pass);
    const FilterTree t = group(1, FilterCombine::And, {{c.rule}});
    EXPECT_EQ(RowFilter(t, cols).passes(c.row), c.pass);
    EXPECT_EQ(group_matches_row(t, cols, c.row), c.pass);
  }
}

TEST(WorksheetFilter, GroupsCombine) {
  const std::vector<std::string> cols = {"a", "b"};
  // a contains x AND (b starts with 1 OR b ends with 9); an inactive rule in the Or group.
  const FilterTree t = group(1, FilterCombine::And,
                             {{rule(2, "a", FilterOp::Contains, "x")},
                              {group(3, FilterCombine::Or,
                                     {{rule(4, "b", FilterOp::StartsWith, "1")},
                                      {rule(5, "b", FilterOp::EndsWith, "9")},
                                      {rule(6, "b", FilterOp::Contains, "")}})}});
  const Rows rows = {{"x", "10"}, {"x", "29"}, {"x", "22"}, {"y", "10"}, {"X", "9"}};
  WorksheetView v;
  v.filter = t;
  EXPECT_EQ(filter_sort_rows(cols, rows, v), (Rows{{"x", "10"}, {"x", "29"}, {"X", "9"}}));
  const RowFilter f(t, cols);
  for (const auto& r : rows) EXPECT_EQ(f.passes(r), group_matches_row(t, cols, r));
  // A group of inactive rules lets every row through.
  const FilterTree idle = group(1, FilterCombine::Or, {{rule(2, "a", FilterOp::Contains, " ")}});
  EXPECT_TRUE(RowFilter(idle, cols).passes({"q"}));
  EXPECT_FALSE(RowFilter(idle, cols).filters());
  // With no columns an active condition fails.
  EXPECT_FALSE(RowFilter(t, {}).passes({"x", "10"}));
}

TEST(WorksheetSort, NumbersThenBytesStable) {
  const std::vector<std::string> cols = {"n", "tag"};
  const Rows rows = {{"10", "a"}, {"x", "b"}, {"9", "c"}, {"-1e1", "d"}, {"9", "e"}, {"", "f"}, {"+5", "g"}};
  WorksheetView v;
  v.sort = {{"n", true, false}, {"missing", true, false}, {"tag", false, true}};
  const Rows asc = filter_sort_rows(cols, rows, v);
  std::string order;
  for (const auto& r : asc) order += r[1];
  // Numbers by value: -10 < 5 < 9 = 9 (kept in order) < 10; "" and "x" by bytes against any.
  EXPECT_EQ(order, "fdgceab");
  v.sort[0].descending = true;
  v.sort[2].enabled = true;  // ties on n now break by tag descending
  order.clear();
  for (const auto& r : filter_sort_rows(cols, rows, v)) order += r[1];
  EXPECT_EQ(order, "baecgdf");

  double d = 0;
  for (const char* yes : {"1", "-2.5", ".5", "5.", "1e3", "INF", "-infinity", "NaN", "+7"})
    EXPECT_TRUE(read_number(yes, d)) << yes;
  for (const char* no : {"", " 1", "1 ", "1,5", "0x10", "+-1", "nan(1)", "1e", "abc"})
    EXPECT_FALSE(read_number(no, d)) << no;
}

TEST(WorksheetSql, WhereParamsOrderAndFingerprint) {
  const std::vector<std::string> known = {"a", "b", "c\"q"};
  const FilterTree t = group(1, FilterCombine::And,
                             {{rule(5, "a", FilterOp::Contains, "3")},
                              {group(2, FilterCombine::Or,
                                     {{rule(3, "b", FilterOp::StartsWith, "Ab")},
                                      {rule(4, "c\"q", FilterOp::EndsWith, "z")}})},
                              {rule(6, "nope", FilterOp::IsEmpty)},
                              {rule(7, "a", FilterOp::IsNotEmpty)}});
  const auto sql = sort_clause(t, {{"b", true, true}, {"a", false, false}, {"c\"q", true, false}}, known);
  EXPECT_EQ(sql.where,
            "instr(lower(COALESCE(CAST(\"a\" AS TEXT), '')), lower(?)) > 0 AND "
            "(substr(lower(COALESCE(CAST(\"b\" AS TEXT), '')), 1, length(?)) = lower(?) OR "
            "substr(lower(COALESCE(CAST(\"c\"\"q\" AS TEXT), '')), -length(?)) = lower(?)) AND "
            "(COALESCE(CAST(\"a\" AS TEXT), '') <> '')");
  EXPECT_EQ(sql.params, (std::vector<std::string>{"3", "Ab", "Ab", "z", "z"}));
  EXPECT_EQ(sql.order_by, "\"b\" DESC, \"c\"\"q\" ASC");
  EXPECT_TRUE(sort_clause(t, {{"a", true, false}}, {}).where.empty());

  WorksheetView v;
  v.filter = group(1, FilterCombine::And, {{rule(2, "a", FilterOp::Contains, "say \"hi\"\\")}});
  v.sort = {{"a", true, false}};
  EXPECT_EQ(build_filter_sort_sql(v),
            "w=instr(lower(COALESCE(CAST(\"a\" AS TEXT), '')), lower(?)) > 0"
            "#p=[\"say \\\"hi\\\"\\\\\"]#o=\"a\" ASC");
  // Hiding a field does not change the fingerprint; changing a value does.
  WorksheetView w = v;
  w.fields = {{"a", false}};
  EXPECT_EQ(build_filter_sort_sql(w), build_filter_sort_sql(v));
  std::get<FilterRule>(w.filter.children[0].node).value = "other";
  EXPECT_NE(build_filter_sort_sql(w), build_filter_sort_sql(v));
}

}  // namespace
}  // namespace wd::workspace
