/*
 * Makes new and copied items for the connection, query, database and table lists, and works out
 * the texts and the default selection for them. Each new or copied item gets its own id and
 * creation time.
 */
#include "sql_pier/list_items.hpp"

#include "lists/filter.hpp"
#include "lists/ids.hpp"
#include "sql_pier/password.hpp"

namespace wd::sql_pier {

QueryItem new_pier_query(std::string name) {
  QueryItem q;
  q.id = lists::kind_id("query");
  q.name = std::move(name);
  q.created = unix_now_secs();
  return q;
}

// Starts from a new query and copies field by field, so the run state is left behind: the copy of
// a running query is Idle. A field added to QueryItem needs a line here to be copied.
QueryItem duplicate_pier_query(const QueryItem& source, std::string name) {
  QueryItem q = new_pier_query(std::move(name));
  q.connection_id = source.connection_id;
  q.database = source.database;
  q.table = source.table;
  q.sql = source.sql;
  return q;
}

ConnectionItem new_pier_connection(std::string name) {
  ConnectionItem c;
  c.id = lists::kind_id("conn");
  c.name = std::move(name);
  c.engine = DbEngine::Mysql;
  c.host = "localhost";
  c.port = 3306;
  auto sealed = encrypt_password("");
  c.password_enc = sealed ? *sealed : std::string();
  c.created = unix_now_secs();
  return c;
}

// Copies the whole item first and then replaces what must be its own, so an added field is carried
// over without a change here.
ConnectionItem duplicate_pier_connection(const ConnectionItem& source, std::string name) {
  ConnectionItem c = source;
  c.id = lists::kind_id("conn");
  c.name = std::move(name);
  c.created = unix_now_secs();
  return c;
}

DbListEntry new_db_list_entry(std::string_view prefix, std::string name) {
  DbListEntry e;
  e.id = lists::kind_id(prefix);
  e.name = std::move(name);
  e.created = unix_now_secs();
  if (prefix == "db") e.kind = DbListKind::Database;
  else if (prefix == "tbl") e.kind = DbListKind::Table;
  else if (prefix == "col") e.kind = DbListKind::Column;
  return e;
}

DbListEntry new_table_list_entry(std::string name, bool marked) {
  DbListEntry e = new_db_list_entry("tbl", std::move(name));
  e.marked = marked;
  return e;
}

std::string pier_query_subtitle(const QueryItem& query) {
  // One filled part is enough: database "shop" with a blank table gives "shop." with the dot.
  if (!lists::trim_unicode(query.database).empty() || !lists::trim_unicode(query.table).empty())
    return query.database + "." + query.table;
  return "No database / table bound";
}

std::string pier_status_line(const QueryItem& query) {
  std::string base = pier_query_subtitle(query);
  switch (query.run_status) {
    case QueryRunStatus::Idle: return base;
    case QueryRunStatus::Running:
      // With the step text "Reading" and two finished steps this gives "Reading · 2/3 ·
      // shop.orders".
      return query.job_text + " \u00b7 " + std::to_string(query.run_steps) + "/3 \u00b7 " + base;
    case QueryRunStatus::Done: return "Ready \u00b7 " + base;
    case QueryRunStatus::Failed: return query.job_text + " \u00b7 " + base;
  }
  return base;
}

std::optional<std::string> pick_preferred_id(const std::vector<DbListEntry>& entries,
                                             const std::vector<std::string>& preferred) {
  // The order of preference wins over the order of the list: for entries a, b and preferred b, a
  // the result is b's id.
  for (const auto& name : preferred) {
    // An unset preference must not pick an entry that has an empty name.
    if (name.empty()) continue;
    for (const auto& e : entries)
      if (e.name == name) return e.id;
  }
  if (entries.empty()) return std::nullopt;
  return entries.front().id;
}

}  // namespace wd::sql_pier
