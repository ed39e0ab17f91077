/*
 * Makes new entries for the query, database, table, file and column lists and copies existing
 * ones, each stamped with a new id and the current time. A database copy is built from table
 * copies, which give their columns new ids, so a selection held as an id has to be carried over to
 * the new one at both levels. The remaining functions only read entries: they word a query's
 * status, count a filter tree's active conditions and refuse a table name already taken.
 */
#include "table_forge/list_items.hpp"

#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "lists/filter.hpp"
#include "lists/ids.hpp"

namespace wd::table_forge {

namespace {
template <class T>
T fresh(std::string_view word, std::string name) {
  T item{};
  item.id = lists::kind_id(word);
  item.name = std::move(name);
  item.created = unix_now_secs();
  return item;
}
// Only the top-level id, name and time are replaced. Nested tables, columns and selected ids still
// equal the source's, so callers whose items have children must renew them.
template <class T>
T copy_as(const T& source, std::string_view word, std::string name) {
  T item = source;
  item.id = lists::kind_id(word);
  item.name = std::move(name);
  item.created = unix_now_secs();
  return item;
}
}  // namespace

QueryItem new_forge_query_item(std::string name) { return fresh<QueryItem>("query", std::move(name)); }
DatabaseItem new_forge_database_item(std::string name) { return fresh<DatabaseItem>("db", std::move(name)); }
TableItem new_forge_table_item(std::string name) { return fresh<TableItem>("tbl", std::move(name)); }
FileItem new_forge_file_item(std::string name) { return fresh<FileItem>("file", std::move(name)); }
ColumnItem new_forge_column_item(std::string name) { return fresh<ColumnItem>("col", std::move(name)); }

QueryItem duplicate_forge_query_item(const QueryItem& source, std::string name) {
  return copy_as(source, "query", std::move(name));
}
TableItem duplicate_forge_table_item(const TableItem& source, std::string name) {
  TableItem item = copy_as(source, "tbl", std::move(name));
  // Every column gets an id of its own; the selection follows its copy (else the first column).
  std::optional<std::string> selected;
  for (std::size_t i = 0; i < item.columns.size(); ++i) {
    std::string fresh_id = lists::kind_id("col");
    if (source.selected_column && source.columns[i].id == *source.selected_column) selected = fresh_id;
    item.columns[i].id = std::move(fresh_id);
    item.columns[i].created = unix_now_secs();
  }
  // A selection that matched no source column falls back to the first copied column. A source
  // without a selection stays without one, and a table without columns ends with none.
  if (source.selected_column && !selected && !item.columns.empty()) selected = item.columns.front().id;
  item.selected_column = source.selected_column ? selected : std::nullopt;
  item.busy = false;
  item.marker = false;
  // A copy is a list entry: the file holds no table of its name.
  item.in_file = false;
  item.cloned_from = source.name;
  return item;
}
// Each table goes through duplicate_forge_table_item for its new ids. That call also clears
// `in_file` and sets `cloned_from`, as suits a single cloned table, so both are put right
// afterwards.
DatabaseItem duplicate_forge_database_item(const DatabaseItem& source, std::string name) {
  DatabaseItem item = copy_as(source, "db", std::move(name));
  std::optional<std::string> selected;
  for (std::size_t i = 0; i < item.tables.size(); ++i) {
    TableItem copy = duplicate_forge_table_item(source.tables[i], source.tables[i].name);
    // The copied database names the same file, whose tables these entries still are.
    copy.in_file = source.tables[i].in_file;
    copy.cloned_from.reset();
    if (source.selected_table && source.tables[i].id == *source.selected_table) selected = copy.id;
    // Overwrites the plain copy made by copy_as, whose table still carried the source's ids.
    item.tables[i] = std::move(copy);
  }
  if (source.selected_table && !selected && !item.tables.empty()) selected = item.tables.front().id;
  item.selected_table = source.selected_table ? selected : std::nullopt;
  item.busy = false;
  return item;
}
FileItem duplicate_forge_file_item(const FileItem& source, std::string name) {
  return copy_as(source, "file", std::move(name));
}

// The base text is "database.table", and the "No database" wording appears only when both names
// are blank. A running query with job text "Reading" at step 2 on main.orders gives "Reading · 2/3
// · main.orders".
std::string forge_status_line(const QueryItem& query) {
  std::string base = lists::trim_unicode(query.database).empty() && lists::trim_unicode(query.table).empty()
                         ? std::string("No database / table bound")
                         : query.database + "." + query.table;
  switch (query.run_status) {
    case QueryRunStatus::Idle: return base;
    case QueryRunStatus::Running:
      return query.job_text + " \u00b7 " + std::to_string(query.run_steps) + "/3 \u00b7 " + base;
    case QueryRunStatus::Done: return "Ready \u00b7 " + base;
    case QueryRunStatus::Failed: return query.job_text + " \u00b7 " + base;
  }
  return base;
}

// A group itself adds nothing, so an empty one counts 0. Example: an operation 0 with no value, an
// operation 2 with a blank value and a nested group holding an operation 2 with "x" count 1 + 0 +
// 1 = 2.
std::uint64_t count_tree_leaves(const ForgeFilterGroup& group) {
  std::uint64_t n = 0;
  for (const ForgeFilterNode& child : group.children) {
    if (const auto* g = std::get_if<ForgeFilterGroup>(&child.node)) {
      n += count_tree_leaves(*g);
    } else {
      const auto& c = std::get<ForgeFilterCondition>(child.node);
      if (c.op <= 1 || !lists::trim_unicode(c.value).empty()) ++n;
    }
  }
  return n;
}

std::optional<std::string> table_name_refusal(const DatabaseItem& db, AppLocale lang, std::string_view name,
                                              std::string_view id) {
  // Without a file, duplicate names are allowed, so the comparison is skipped.
  if (db.source_path.empty()) return std::nullopt;
  // The new name is trimmed before comparing, so " Orders " collides with an entry "orders"; the
  // message shows it trimmed but in its typed case. Skipping the entry's own id lets it keep its
  // name or change only its letter case.
  const std::string wanted(trim(name));
  const std::string key = ascii_lower(wanted);
  for (const TableItem& t : db.tables)
    if (t.id != id && ascii_lower(t.name) == key) return tr_fmt(lang, TextKey::a_table_named_is_already, {wanted});
  return std::nullopt;
}

}  // namespace wd::table_forge
