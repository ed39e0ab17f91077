#include "table_forge/list_items.hpp"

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

QueryItem duplicate_forge_query_item(const QueryItem& source, std::string name) {
  return copy_as(source, "query", std::move(name));
}
DatabaseItem duplicate_forge_database_item(const DatabaseItem& source, std::string name) {
  return copy_as(source, "db", std::move(name));
}
TableItem duplicate_forge_table_item(const TableItem& source, std::string name) {
  return copy_as(source, "tbl", std::move(name));
}
FileItem duplicate_forge_file_item(const FileItem& source, std::string name) {
  return copy_as(source, "file", std::move(name));
}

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

}  // namespace wd::table_forge
