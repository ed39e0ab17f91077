/*
 * Maintains a worksheet's sort rules, filter tree and shown fields, and applies them to rows in
 * memory or expresses them as SQL. sync_worksheet_view fits the stored view to the current
 * columns, and the window functions work on edit copies that stay apart from the live view. Tree
 * edits find nodes by id and draw new ids from one shared counter. For rows in memory,
 * filter_sort_rows compiles the tree into a RowFilter and then sorts with a RowOrder; sort_clause
 * walks the same tree to build SQL text and its parameters. Both paths leave out conditions that
 * filter_rule_active calls inactive.
 */
#include "workspace/worksheet_view.hpp"
#include "common/text_compare.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "lists/filter.hpp"

namespace wd::workspace {

using lists::FilterCombine;
using lists::FilterOp;

FilterTree empty_filter_tree() {
  FilterTree t;
  t.id = 1;
  t.combine = FilterCombine::And;
  return t;
}

namespace {

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<WorksheetField> all_fields(const std::vector<std::string>& columns) {
  std::vector<WorksheetField> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back({c, true});
  return out;
}

FilterRule new_rule(std::uint64_t id, const std::string& column) {
  FilterRule r;
  r.id = id;
  r.field = column;
  r.op = FilterOp::Contains;
  return r;
}

}  // namespace

void sync_worksheet_view(WorksheetView& view, std::string_view key,
                         const std::vector<std::string>& columns, bool statement_order) {
  // A new key replaces every member of the view, open windows and their edit copies included.
  if (view.key != key) {
    WorksheetView fresh;
    fresh.key = std::string(key);
    fresh.fields = all_fields(columns);
    if (!columns.empty()) {
      // With statement_order the rule on the first column is present but switched off, so the rows
      // keep the order they arrive in.
      fresh.sort.push_back({columns.front(), !statement_order, false});
      if (!columns.front().empty()) {
        fresh.filter.children.push_back({new_rule(2, columns.front())});
        // The starter rule has taken id 2, so the counter has to move on or the next rule would
        // share that id.
        fresh.next_filter_id = 3;
      }
    }
    view = std::move(fresh);
    return;
  }
  // Columns can be absent for a while under the same key. Going on would drop the user's fields,
  // and columns.front() below needs at least one column.
  if (columns.empty()) return;
  if (view.fields.empty()) {
    view.fields = all_fields(columns);
    return;
  }
  const bool any_known = std::any_of(view.fields.begin(), view.fields.end(),
                                     [&](const WorksheetField& f) { return has_name(columns, f.name); });
  if (any_known) {
    // Columns added since (a recipe's new column) join at the end, shown; fields of columns gone
    // leave. The user's order and hidden fields stay.
    std::erase_if(view.fields, [&](const WorksheetField& f) { return !has_name(columns, f.name); });
    for (const auto& c : columns)
      if (std::none_of(view.fields.begin(), view.fields.end(), [&](const WorksheetField& f) { return f.name == c; }))
        view.fields.push_back({c, true});
    // The sort rules are not touched here, so one may still name a column that has gone; RowOrder
    // skips it.
    return;
  }
  // No old field exists any more, so the field list starts again. Only the first sort rule is
  // pointed at a present column; later ones stay as they are.
  view.fields = all_fields(columns);
  if (view.sort.empty()) view.sort.push_back({columns.front(), !statement_order, false});
  else if (!has_name(columns, view.sort.front().column)) view.sort.front().column = columns.front();
}

void open_worksheet_window(WorksheetView& view, WorksheetWindow which) {
  // At most one of the three windows is open afterwards. The window being opened gets a new copy
  // of the live settings, so edits left unapplied from an earlier opening are lost.
  view.sort_open = which == WorksheetWindow::Sort;
  view.filter_open = which == WorksheetWindow::Filter;
  view.fields_open = which == WorksheetWindow::Fields;
  switch (which) {
    case WorksheetWindow::Sort: view.sort_edit = view.sort; break;
    case WorksheetWindow::Filter: view.filter_edit = view.filter; break;
    case WorksheetWindow::Fields: view.fields_edit = view.fields; break;
  }
}

void apply_fields_edit(WorksheetView& view) {
  const bool any = std::any_of(view.fields_edit.begin(), view.fields_edit.end(),
                               [](const WorksheetField& f) { return f.enabled; });
  // At least one field has to stay shown: with all of them switched off, the first is switched
  // back on.
  if (!view.fields_edit.empty() && !any) view.fields_edit.front().enabled = true;
  view.fields = view.fields_edit;
  view.fields_open = false;
}

// Hands out the counter's value and reserves step ids from it: a counter of 7 with step 2 returns
// 7, keeps 8 for the caller and moves to 9. Near the top the counter stays at the maximum instead
// of wrapping round to small ids; comparing with max - step avoids the overflow in the test
// itself.
std::uint64_t take_filter_id(std::uint64_t& counter, std::uint64_t step) {
  const std::uint64_t id = counter;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  counter = counter > max - step ? max : counter + step;
  return id;
}

namespace {

// Groups and rules share one id space, so a lookup does not need to know which kind it is after.
std::uint64_t node_id(const FilterNode& n) {
  if (const auto* g = std::get_if<FilterTree>(&n.node)) return g->id;
  return std::get<FilterRule>(n.node).id;
}

}  // namespace

// Searches this level first and then the nested groups. Only children are compared, so the group
// passed in can't be removed itself. A nested group that loses its last child stays in the tree,
// where filter_group_active makes the matching code ignore it.
bool remove_filter_node(FilterTree& group, std::uint64_t id) {
  auto& ch = group.children;
  for (auto it = ch.begin(); it != ch.end(); ++it) {
    if (node_id(*it) == id) {
      ch.erase(it);
      // erase invalidates the iterator, so the loop must not go on.
      return true;
    }
  }
  for (auto& child : ch)
    if (auto* g = std::get_if<FilterTree>(&child.node); g && remove_filter_node(*g, id)) return true;
  return false;
}

bool insert_filter_node_after(FilterTree& group, std::uint64_t id, FilterNode node) {
  auto& ch = group.children;
  for (std::size_t i = 0; i < ch.size(); ++i) {
    if (node_id(ch[i]) == id) {
      ch.insert(ch.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(node));
      return true;
    }
  }
  for (auto& child : ch) {
    auto* g = std::get_if<FilterTree>(&child.node);
    // node is copied, not moved: if this subtree lacks the id, the next sibling still needs it
    // intact.
    if (g && insert_filter_node_after(*g, id, node)) return true;
  }
  return false;
}

// Turns a single rule into an And group holding that rule and the new condition, in the same place
// among its siblings. An id that belongs to a group is refused.
bool nest_filter_condition(FilterTree& group, std::uint64_t id, FilterRule condition,
                           std::uint64_t& counter) {
  for (auto& child : group.children) {
    if (node_id(child) != id) continue;
    auto* old = std::get_if<FilterRule>(&child.node);
    if (!old) return false;
    FilterTree nested;
    // Taken only once the rule is found, so a failed search uses up no id for the group.
    nested.id = take_filter_id(counter);
    nested.combine = FilterCombine::And;
    // old points into child.node, so the rule has to be moved out before the assignment below
    // destroys it.
    nested.children.push_back({std::move(*old)});
    nested.children.push_back({std::move(condition)});
    child.node = std::move(nested);
    return true;
  }
  for (auto& child : group.children) {
    auto* g = std::get_if<FilterTree>(&child.node);
    if (g && nest_filter_condition(*g, id, condition, counter)) return true;
  }
  return false;
}

namespace {

// One call reserves two ids, for the group and for its first rule: a counter of 4 gives group 4
// and rule 5, and moves to 6.
FilterNode new_or_group(std::uint64_t& next_filter_id, const std::string& first_column) {
  const std::uint64_t n = take_filter_id(next_filter_id, 2);
  FilterTree g;
  g.id = n;
  g.combine = FilterCombine::Or;
  // At the maximum id, n + 1 would wrap to 0, so the rule takes n.
  g.children.push_back({new_rule(n + 1 == 0 ? n : n + 1, first_column)});
  return {std::move(g)};
}

}  // namespace

// The actions run in a fixed order, each on the tree the one before has left. Removal comes first,
// so an addition aimed at the removed node finds nothing and reports no change, though its id is
// spent.
bool apply_filter_actions(FilterTree& tree, const FilterTreeActions& a, std::uint64_t& next_filter_id,
                          const std::string& first_column) {
  bool changed = false;
  if (a.remove) changed |= remove_filter_node(tree, *a.remove);
  if (a.add_sibling) {
    const std::uint64_t n = take_filter_id(next_filter_id);
    changed |= insert_filter_node_after(tree, *a.add_sibling, {new_rule(n, first_column)});
  }
  if (a.add_group)
    changed |= insert_filter_node_after(tree, *a.add_group, new_or_group(next_filter_id, first_column));
  if (a.nest) {
    // The new rule draws its id before nest_filter_condition draws the group's: with a counter of
    // 8 the rule is 8 and the group around it 9.
    const std::uint64_t n = take_filter_id(next_filter_id);
    changed |= nest_filter_condition(tree, *a.nest, new_rule(n, first_column), next_filter_id);
  }
  return changed;
}

void append_filter_condition(FilterTree& tree, std::uint64_t& next_filter_id,
                             const std::string& first_column) {
  tree.children.push_back({new_rule(take_filter_id(next_filter_id), first_column)});
}

void append_filter_group(FilterTree& tree, std::uint64_t& next_filter_id,
                         const std::string& first_column) {
  tree.children.push_back(new_or_group(next_filter_id, first_column));
}

// Has to stay the inverse of filter_op_at. Both fall back to Contains, index 2, for a value they
// don't know.
std::uint8_t filter_op_index(FilterOp op) {
  switch (op) {
    case FilterOp::IsEmpty: return 0;
    case FilterOp::IsNotEmpty: return 1;
    case FilterOp::Contains: return 2;
    case FilterOp::NotContains: return 3;
    case FilterOp::StartsWith: return 4;
    case FilterOp::EndsWith: return 5;
  }
  return 2;
}

FilterOp filter_op_at(std::uint8_t index) {
  static constexpr FilterOp kOps[] = {FilterOp::IsEmpty,     FilterOp::IsNotEmpty, FilterOp::Contains,
                                      FilterOp::NotContains, FilterOp::StartsWith, FilterOp::EndsWith};
  return index < 6 ? kOps[index] : FilterOp::Contains;
}

bool filter_op_uses_value(FilterOp op) { return op != FilterOp::IsEmpty && op != FilterOp::IsNotEmpty; }

// An operator that needs a value does nothing while the value is blank, so a half-written
// condition hides no rows. The trimming serves only this test; matching uses the value with its
// spaces.
bool filter_rule_active(const FilterRule& rule) {
  return !filter_op_uses_value(rule.op) || !lists::trim_unicode(rule.value).empty();
}

bool filter_group_active(const FilterTree& group) {
  // One active rule at any depth is enough; an empty group, or one with only blank conditions, is
  // inactive.
  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<FilterTree>(&child.node)) {
      if (filter_group_active(*g)) return true;
    } else if (filter_rule_active(std::get<FilterRule>(child.node))) {
      return true;
    }
  }
  return false;
}

namespace {


// `lower_value` is already lower-cased.
bool test_cell(FilterOp op, std::string_view cell, std::string_view lower_value) {
  // The two emptiness tests are settled before the cell is lower-cased. A cell holding only white
  // space counts as empty.
  switch (op) {
    case FilterOp::IsEmpty: return lists::trim_unicode(cell).empty();
    case FilterOp::IsNotEmpty: return !lists::trim_unicode(cell).empty();
    default: break;
  }
  const std::string lower = lists::to_lower_full(cell);
  switch (op) {
    case FilterOp::Contains: return lower.find(lower_value) != std::string::npos;
    case FilterOp::NotContains: return lower.find(lower_value) == std::string::npos;
    // substr stops at the end of the text, so a cell shorter than the value simply compares
    // unequal.
    case FilterOp::StartsWith: return std::string_view(lower).substr(0, lower_value.size()) == lower_value;
    case FilterOp::EndsWith: return ends_with(lower, lower_value);
    default: return true;
  }
}

// A row may be shorter than the column list. Its missing cells read as empty text, so they pass
// IsEmpty and sort as "".
std::string_view row_cell_at(const Row& row, std::size_t column) {
  return column < row.size() ? std::string_view(row[column]) : std::string_view();
}

std::optional<std::size_t> column_index(const std::vector<std::string>& columns, std::string_view name) {
  // With duplicate column names the first one is used.
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

}  // namespace

bool condition_matches_row(const FilterRule& rule, const std::vector<std::string>& columns, const Row& row) {
  if (!filter_rule_active(rule)) return true;
  const auto idx = column_index(columns, rule.field);
  // An absent column fails the condition whatever its operator, NotContains and IsEmpty included.
  if (!idx) return false;
  return test_cell(rule.op, row_cell_at(row, *idx), lists::to_lower_full(rule.value));
}

bool group_matches_row(const FilterTree& group, const std::vector<std::string>& columns, const Row& row) {
  const bool any = group.combine == FilterCombine::Or;
  bool seen = false;
  for (const auto& child : group.children) {
    bool pass;
    if (const auto* g = std::get_if<FilterTree>(&child.node)) {
      // An inactive group must be skipped, not evaluated: it would return true and let every row
      // through an Or group.
      if (!filter_group_active(*g)) continue;
      pass = group_matches_row(*g, columns, row);
    } else {
      const auto& r = std::get<FilterRule>(child.node);
      if (!filter_rule_active(r)) continue;
      pass = condition_matches_row(r, columns, row);
    }
    seen = true;
    if (any && pass) return true;
    if (!any && !pass) return false;
  }
  // Getting here means no child decided the result early. In an And group all of them passed, so
  // the row matches; in an Or group all of them failed, so it does not. With no active child at
  // all the row matches either way.
  return !seen || !any;
}

RowFilter::RowFilter(const FilterTree& tree, const std::vector<std::string>& columns) {
  // groups_ may grow while compiling, so the root is compiled into a slot and moved out.
  groups_.reserve(8);
  // Subgroups are referred to by index, not by pointer, so they stay valid when groups_
  // reallocates.
  const std::size_t at = compile(tree, columns);
  root_ = std::move(groups_[at]);
}

// Looks up column names and lower-cases values once, so that testing a row does neither. A group
// is stored after its subgroups: a root with one subgroup puts the subgroup at 0 and itself at 1.
std::size_t RowFilter::compile(const FilterTree& tree, const std::vector<std::string>& columns) {
  Group g;
  g.any = tree.combine == FilterCombine::Or;
  for (const auto& child : tree.children) {
    Test t;
    if (const auto* sub = std::get_if<FilterTree>(&child.node)) {
      // Inactive children are dropped here, which lets group_passes take an empty child list as
      // "no condition" and accept the row.
      if (!filter_group_active(*sub)) continue;
      t.is_group = true;
      t.group = compile(*sub, columns);
    } else {
      const auto& r = std::get<FilterRule>(child.node);
      if (!filter_rule_active(r)) continue;
      const auto idx = column_index(columns, r.field);
      // The 0 stored for an absent column is a filler; group_passes checks missing first and never
      // reads the cell.
      t.missing = !idx;
      t.column = idx.value_or(0);
      t.op = r.op;
      t.value = lists::to_lower_full(r.value);
    }
    g.children.push_back(std::move(t));
  }
  groups_.push_back(std::move(g));
  return groups_.size() - 1;
}

bool RowFilter::group_passes(const Group& g, const Row& row) const {
  for (const auto& t : g.children) {
    bool pass;
    if (t.is_group) pass = group_passes(groups_[t.group], row);
    else pass = !t.missing && test_cell(t.op, row_cell_at(row, t.column), t.value);
    if (g.any && pass) return true;
    if (!g.any && !pass) return false;
  }
  return g.children.empty() || !g.any;
}

bool RowFilter::passes(const Row& row) const { return group_passes(root_, row); }

// Accepts a cell only when all of it is a number: "12" and "1e3" do, "12 kg" and " 12" don't. out
// is written on success only.
bool read_number(std::string_view cell, double& out) {
  if (cell.empty()) return false;
  std::string_view body = cell;
  bool negative = false;
  // std::from_chars takes no leading plus, so the sign is removed by hand and put back at the end.
  // It would take a minus, which is why a second sign is refused below; otherwise "+-5" would read
  // as -5.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return false;
  if (body.find('(') != std::string_view::npos) return false;  // nan(...) is not a word we take
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // Out of range is let through, since end still marks how far the number reached and the check
  // for trailing text applies to it as well.
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return false;
  if (end != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity, underflow as zero, as strtod would give.
    const bool big = body.find_first_of("eE") != std::string_view::npos &&
                     body.substr(body.find_first_of("eE") + 1).find('-') == std::string_view::npos;
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  }
  // The sign goes on last, so "-1e999" becomes minus infinity.
  out = negative ? -v : v;
  return true;
}

// Keys keep the order of the rules, the first being the main one. Disabled rules and rules on
// absent columns give no key.
RowOrder::RowOrder(const std::vector<SortRule>& rules, const std::vector<std::string>& columns) {
  for (const auto& r : rules) {
    if (!r.enabled) continue;
    if (const auto idx = column_index(columns, r.column)) keys_.push_back({*idx, r.descending});
  }
}

int RowOrder::compare(const Row& a, const Row& b) const {
  for (const auto& k : keys_) {
    const std::string_view x = row_cell_at(a, k.column), y = row_cell_at(b, k.column);
    int c = 0;
    double dx = 0, dy = 0;
    // Numbers are compared only when both cells read as numbers, so "9" comes before "10".
    // Otherwise the bytes are compared, so "B" comes before "a".
    if (read_number(x, dx) && read_number(y, dy)) {
      if (dx < dy) c = -1;
      else if (dx > dy) c = 1;  // NaN compares equal to anything
    } else {
      const int r = x.compare(y);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    // A tie on this key moves on to the next one; descending only flips the sign.
    if (c != 0) return k.descending ? -c : c;
  }
  return 0;
}

Rows filter_sort_rows(const std::vector<std::string>& columns, const Rows& rows, const WorksheetView& view) {
  const RowFilter filter(view.filter, columns);
  Rows out;
  for (const auto& row : rows)
    if (filter.passes(row)) out.push_back(row);
  if (columns.empty() || out.size() < 2) return out;
  const RowOrder order(view.sort, columns);
  // The sort is stable, so rows equal on all keys keep their incoming order.
  if (order.sorts()) std::stable_sort(out.begin(), out.end(), [&](const Row& a, const Row& b) { return order.less(a, b); });
  return out;
}

std::string quote_sqlite_column(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    // A doubled quote keeps the name from ending early: a"b becomes "a""b".
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

namespace {

// Builds the condition for one group and appends its values to params. The placeholders are bound
// by position, so values must be pushed in the order in which their question marks appear in the
// text; nested groups share the same list for that reason. Returns nothing when no condition is
// left.
std::optional<std::string> group_sql(const FilterTree& group, const std::vector<std::string>& known,
                                     std::vector<std::string>& params) {
  std::vector<std::string> pieces;
  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<FilterTree>(&child.node)) {
      if (!filter_group_active(*g)) continue;
      // The brackets are needed because AND binds more tightly than OR. A subgroup that yields no
      // text is left out, so no empty pair of brackets appears.
      if (auto sub = group_sql(*g, known, params)) pieces.push_back("(" + *sub + ")");
      continue;
    }
    const auto& r = std::get<FilterRule>(child.node);
    // A rule on a field not in known adds no condition here, whereas condition_matches_row answers
    // false for an absent column.
    if (!filter_rule_active(r) || known.empty() || !has_name(known, r.field)) continue;
    // NULL is turned into empty text because a comparison with NULL is itself NULL: NotContains
    // would otherwise leave out the rows with a NULL cell. The cast lets numbers be searched as
    // text.
    const std::string x = "COALESCE(CAST(" + quote_sqlite_column(r.field) + " AS TEXT), '')";
    switch (r.op) {
      case FilterOp::IsEmpty: pieces.push_back("(" + x + " = '')"); break;
      case FilterOp::IsNotEmpty: pieces.push_back("(" + x + " <> '')"); break;
      case FilterOp::Contains:
        // instr gives the position counted from 1, or 0 when the text is not found.
        pieces.push_back("instr(lower(" + x + "), lower(?)) > 0");
        params.push_back(r.value);
        break;
      case FilterOp::NotContains:
        pieces.push_back("instr(lower(" + x + "), lower(?)) = 0");
        params.push_back(r.value);
        break;
      case FilterOp::StartsWith:
        // The text has two placeholders, one for the length and one for the comparison, so the
        // value is pushed twice.
        pieces.push_back("substr(lower(" + x + "), 1, length(?)) = lower(?)");
        params.push_back(r.value);
        params.push_back(r.value);
        break;
      case FilterOp::EndsWith:
        // A negative start counts from the end: for the value "ing" it is -3, which takes the last
        // three characters.
        pieces.push_back("substr(lower(" + x + "), -length(?)) = lower(?)");
        params.push_back(r.value);
        params.push_back(r.value);
        break;
    }
  }
  if (pieces.empty()) return std::nullopt;
  const char* join = group.combine == FilterCombine::Or ? " OR " : " AND ";
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += join;
    out += pieces[i];
  }
  return out;
}

void filter_field_names(const FilterTree& group, std::vector<std::string>& out) {
  for (const auto& child : group.children) {
    // Inactive rules are collected too, since only the names matter here.
    if (const auto* g = std::get_if<FilterTree>(&child.node)) filter_field_names(*g, out);
    else if (const auto& f = std::get<FilterRule>(child.node).field; !has_name(out, f)) out.push_back(f);
  }
}

void push_unique(std::vector<std::string>& names, const std::string& name) {
  if (!has_name(names, name)) names.push_back(name);
}

std::string quoted_param(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : v) {
    // Where char is signed, the bytes of non-ASCII text are negative and would be taken for
    // control characters below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace

FilterSortSql sort_clause(const FilterTree& filter, const std::vector<SortRule>& sort,
                          const std::vector<std::string>& known, const std::vector<std::string>& numeric) {
  FilterSortSql out;
  if (auto where = group_sql(filter, known, out.params)) out.where = std::move(*where);
  if (!known.empty()) {
    for (const auto& s : sort) {
      if (!s.enabled || !has_name(known, s.column)) continue;
      // The separator depends on what is already written, not on the loop position, so skipped
      // rules leave no stray comma.
      if (!out.order_by.empty()) out.order_by += ", ";
      const std::string column = quote_sqlite_column(s.column);
      // An empty cell of a column of numbers orders as a missing value, first going up.
      out.order_by += (has_name(numeric, s.column) ? "CAST(NULLIF(" + column + ", '') AS REAL)" : column) +
                      (s.descending ? " DESC" : " ASC");
    }
  }
  return out;
}

std::string build_filter_sort_sql(const WorksheetView& view) {
  std::vector<std::string> known;
  // known gathers names from the fields, the sort and the filter alike, so sort_clause drops no
  // rule for an unknown name.
  for (const auto& f : view.fields) push_unique(known, f.name);
  for (const auto& s : view.sort) push_unique(known, s.column);
  filter_field_names(view.filter, known);
  const FilterSortSql sql = sort_clause(view.filter, view.sort, known);
  std::string params = "[";
  for (std::size_t i = 0; i < sql.params.size(); ++i) {
    if (i) params += ", ";
    params += quoted_param(sql.params[i]);
  }
  params += "]";
  // The condition, its values and the order are joined into one text. A single rule, Name contains
  // "ab", with no sort gives w=instr(lower(COALESCE(CAST("Name" AS TEXT), '')), lower(?)) >
  // 0#p=["ab"]#o= with nothing after the last sign.
  return "w=" + sql.where + "#p=" + params + "#o=" + sql.order_by;
}

}  // namespace wd::workspace
