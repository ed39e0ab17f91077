#pragma once
// The view settings of one worksheet: which columns it shows (fields), how its rows are ordered
// (sort rules) and which rows pass (a tree of filter conditions), with the working copies that
// the Sort, Filter and Fields windows edit. SqlPier and TableForge each keep one. This file also
// holds the rules that read a view: in-memory filtering and sorting, the SQLite WHERE and ORDER BY
// text, and the fingerprint that tells two views apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/filter_tree.hpp"
#include "workspace/worksheet.hpp"

namespace wd::workspace {

struct SortRule {
  std::string column;
  bool enabled = true;
  bool descending = false;
  friend bool operator==(const SortRule&, const SortRule&) = default;
};

struct WorksheetField {
  std::string name;
  bool enabled = true;
  friend bool operator==(const WorksheetField&, const WorksheetField&) = default;
};

using FilterTree = lists::FilterGroup;
using FilterRule = lists::FilterCondition;
using FilterNode = lists::FilterNode;

// An empty And group with id 1: the root of a filter that filters nothing.
FilterTree empty_filter_tree();

struct WorksheetView {
  std::string key;  // the table the settings belong to
  std::vector<SortRule> sort;
  FilterTree filter = empty_filter_tree();
  std::vector<WorksheetField> fields;  // display order
  std::vector<SortRule> sort_edit;
  FilterTree filter_edit = empty_filter_tree();
  std::vector<WorksheetField> fields_edit;
  std::uint64_t next_filter_id = 2;
  bool sort_open = false;
  bool filter_open = false;
  bool fields_open = false;
  friend bool operator==(const WorksheetView&, const WorksheetView&) = default;
};

// Keeps a view in step with the table shown: another key starts a fresh view (every column shown,
// an ascending sort on the first column, an empty "Contains" rule on it); the same key brings the
// field list in line with the columns (new ones appended shown, vanished ones dropped, order and
// hidden flags kept) and, when none of its names is among the columns any more (the table was
// rebuilt), starts it over from the columns. The result of a statement keeps the statement's own
// order until the user sorts: with `statement_order` the fresh view's sort rule is there to edit
// but not enabled.
void sync_worksheet_view(WorksheetView& view, std::string_view key,
                         const std::vector<std::string>& columns, bool statement_order = false);

// The toolbar's Sort, Filter and Fields buttons: the window opens with its working copy taken
// from the applied settings, and the other two close.
enum class WorksheetWindow : std::uint8_t { Sort, Filter, Fields };
void open_worksheet_window(WorksheetView& view, WorksheetWindow which);
// The Fields window's Apply: with fields but none enabled the first is enabled; the working copy
// becomes the applied list and the window closes.
void apply_fields_edit(WorksheetView& view);

// The next node id, advancing the counter by `step` with saturation at the largest value.
std::uint64_t take_filter_id(std::uint64_t& counter, std::uint64_t step = 1);

// Tree edits. Each looks at a group's own children before descending into its nested groups, in
// order, and answers whether it found the id (the tree is unchanged otherwise).
bool remove_filter_node(FilterTree& group, std::uint64_t id);
bool insert_filter_node_after(FilterTree& group, std::uint64_t id, FilterNode node);
// Turns the condition `id` into an And group (id from `counter`) holding it and then `condition`,
// in its place. A group id changes nothing.
bool nest_filter_condition(FilterTree& group, std::uint64_t id, FilterRule condition,
                           std::uint64_t& counter);

// What the filter editor asked for in one frame; applied after the whole tree was drawn.
struct FilterTreeActions {
  std::optional<std::uint64_t> remove;
  std::optional<std::uint64_t> add_sibling;
  std::optional<std::uint64_t> add_group;
  std::optional<std::uint64_t> nest;
};
// Applies the actions in that order; new conditions are "Contains" on `first_column` with an
// empty value, a new group is an Or group holding one. True when the tree changed.
bool apply_filter_actions(FilterTree& tree, const FilterTreeActions& actions,
                          std::uint64_t& next_filter_id, const std::string& first_column);
// "Add condition" and "Add group" at the end of the root.
void append_filter_condition(FilterTree& tree, std::uint64_t& next_filter_id,
                             const std::string& first_column);
void append_filter_group(FilterTree& tree, std::uint64_t& next_filter_id,
                         const std::string& first_column);

// The operations in the editor's order ("Is empty", "Is not empty", "Contains", "Does not
// contain", "Starts with", "Ends with"): the position of an operation, and back.
std::uint8_t filter_op_index(lists::FilterOp op);
lists::FilterOp filter_op_at(std::uint8_t index);
bool filter_op_uses_value(lists::FilterOp op);

// A condition takes part when it needs no value or its value is not blank; a group when any
// condition below it does.
bool filter_rule_active(const FilterRule& rule);
bool filter_group_active(const FilterTree& group);

// In-memory rules. A cell is the row's text at the first column of the condition's name (empty
// past a short row); a condition naming no column fails. Empty tests trim Unicode white space;
// the value tests compare Unicode lower case of the whole cell and value.
bool condition_matches_row(const FilterRule& rule, const std::vector<std::string>& columns,
                           const Row& row);
bool group_matches_row(const FilterTree& group, const std::vector<std::string>& columns,
                       const Row& row);

// The same rules prepared once for a column list, for reading many rows.
class RowFilter {
 public:
  RowFilter(const FilterTree& tree, const std::vector<std::string>& columns);
  bool passes(const Row& row) const;
  bool filters() const { return !root_.children.empty(); }

 private:
  struct Test {
    std::size_t group = 0;    // index into groups_ when is_group
    bool is_group = false;
    bool missing = false;     // the column does not exist: fails
    std::size_t column = 0;
    lists::FilterOp op = lists::FilterOp::Contains;
    std::string value;        // lower-cased
  };
  struct Group {
    bool any = false;  // Or
    std::vector<Test> children;
  };
  bool group_passes(const Group& g, const Row& row) const;
  std::size_t compile(const FilterTree& tree, const std::vector<std::string>& columns);
  Group root_;
  std::vector<Group> groups_;
};

// The order of the enabled sort rules naming a column: numbers (both cells read as numbers)
// compare as numbers, other cells by bytes; a descending rule reverses.
class RowOrder {
 public:
  RowOrder(const std::vector<SortRule>& rules, const std::vector<std::string>& columns);
  bool sorts() const { return !keys_.empty(); }
  // -1, 0 or 1.
  int compare(const Row& a, const Row& b) const;
  bool less(const Row& a, const Row& b) const { return compare(a, b) < 0; }

 private:
  struct Key {
    std::size_t column;
    bool descending;
  };
  std::vector<Key> keys_;
};

// Whether a whole cell reads as a 64-bit float (sign, digits, point, exponent, inf, infinity,
// nan; no white space).
bool read_number(std::string_view cell, double& out);

// The rows that pass the view's filter, stably sorted by its enabled sort rules.
Rows filter_sort_rows(const std::vector<std::string>& columns, const Rows& rows,
                      const WorksheetView& view);

// SQLite text of a view: a WHERE text with "?" placeholders and their values in order, and an
// ORDER BY text; conditions and sort rules naming none of `known` are left out.
struct FilterSortSql {
  std::string where;
  std::vector<std::string> params;
  std::string order_by;
};
std::string quote_sqlite_column(std::string_view name);
// Sort columns named in `numeric` (columns whose every cell reads as a number) order by their
// value as a number, the others by their text.
FilterSortSql sort_clause(const FilterTree& filter, const std::vector<SortRule>& sort,
                          const std::vector<std::string>& known, const std::vector<std::string>& numeric = {});
// "w={}#p={}#o={}": equal for two views exactly when their SQL would be.
std::string build_filter_sort_sql(const WorksheetView& view);

}  // namespace wd::workspace
