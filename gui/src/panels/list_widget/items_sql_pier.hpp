#pragma once
// How SqlPier's connections, saved queries and database-browser entries show in the list widget.
#include "i18n.hpp"
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"
#include "sql_pier/list_items.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<sql_pier::ConnectionItem> : BasicItemTraits<sql_pier::ConnectionItem> {
  using C = sql_pier::ConnectionItem;
  static C create(std::string name) { return sql_pier::new_pier_connection(std::move(name)); }
  static C duplicate(const C& s, std::string name) { return sql_pier::duplicate_pier_connection(s, std::move(name)); }
  static RowLook look(const C& c) { return seconds_look(c, glyph::kPlugZap); }
};

// One line per row: the status line (with the bound database and table) is the hover text.
template <>
struct ListItemTraits<sql_pier::QueryItem> : BasicItemTraits<sql_pier::QueryItem> {
  using Q = sql_pier::QueryItem;
  static Q create(std::string name) { return sql_pier::new_pier_query(std::move(name)); }
  static Q duplicate(const Q& s, std::string name) { return sql_pier::duplicate_pier_query(s, std::move(name)); }
  static RowLook look(const Q& q) { return query_run_look(q); }
  static std::optional<std::string> hover(const Q& q) { return sql_pier::pier_status_line(q); }
};

// Entries made in the list take the kind word "item"; a duplicate keeps its source's kind.
template <>
struct ListItemTraits<sql_pier::DbListEntry> : BasicItemTraits<sql_pier::DbListEntry> {
  using E = sql_pier::DbListEntry;
  static E create(std::string name) { return sql_pier::new_db_list_entry("item", std::move(name)); }
  static E duplicate(const E& s, std::string name) {
    E e = sql_pier::new_db_list_entry("item", std::move(name));
    e.kind = s.kind;
    return e;
  }
  static RowLook look(const E& e) {
    std::optional<char32_t> g;
    switch (e.kind) {
      case sql_pier::DbListKind::Database: g = glyph::kDatabase; break;
      case sql_pier::DbListKind::Table: g = glyph::kTable; break;
      case sql_pier::DbListKind::Column: g = glyph::kTable2; break;
      case sql_pier::DbListKind::Other: break;
    }
    RowLook l = seconds_look(e, g);
    if (e.loading) l.marker = RowMarker::Busy;
    if (e.marked) l.extra_glyph = glyph::kCircleSlash;
    return l;
  }
};

// The SqlPier lists, ready for the SqlPier panel; true when the store must be saved.
// Connections are made and edited in the panel's own forms: the widget only raises `new_open`
// and records `edit_index`.
inline bool show_pier_connections_list(std::vector<sql_pier::ConnectionItem>& connections,
                                       std::optional<std::string>& selected, NamedListState& state) {
  bind_named_list_state(state, std::string("connections"));
  NamedListOptions options;
  options.external_new = true;
  options.external_edit = true;
  return show_named_list(connections, selected, state, true, std::nullopt, list_texts(ListKind::PierConnections),
                         options);
}

inline bool show_pier_queries_list(std::vector<sql_pier::QueryItem>& queries, std::optional<std::string>& selected,
                                   NamedListState& state) {
  bind_named_list_state(state, std::string("queries"));
  return show_named_list(queries, selected, state, true, std::nullopt, list_texts(ListKind::PierQueries));
}

// The databases of the open connection (none: off, "Connect a connection first …"), or the tables
// of the selected database (none: off, "Select a database"; while loading the list stays on
// with "Refreshing tables…" as its empty text). Neither list has windows of its own.
inline bool show_pier_databases_list(const std::optional<std::string>& connection_id,
                                     std::vector<sql_pier::DbListEntry>& databases,
                                     std::optional<std::string>& selected, NamedListState& state) {
  bind_named_list_state(state, connection_id);
  std::vector<sql_pier::DbListEntry> none;
  std::optional<std::string> no_selection;
  const bool on = connection_id.has_value();
  bool changed = show_named_list(on ? databases : none, on ? selected : no_selection, state, on,
                                 on ? std::nullopt : std::optional<std::string>(tr(TextKey::connect_a_connection_first_advanced)),
                                 list_texts(ListKind::PierDatabases));
  state.new_open = false;
  state.edit_index.reset();
  return changed;
}

inline bool show_pier_tables_list(const std::optional<std::string>& database_name, bool loading,
                                  std::vector<sql_pier::DbListEntry>& tables, std::optional<std::string>& selected,
                                  NamedListState& state) {
  bind_named_list_state(state, database_name);
  std::vector<sql_pier::DbListEntry> none;
  std::optional<std::string> no_selection;
  const bool on = database_name.has_value();
  bool changed = show_named_list(on ? tables : none, on ? selected : no_selection, state, on,
                                 on ? std::nullopt : std::optional<std::string>(tr(TextKey::select_a_database)),
                                 list_texts(ListKind::PierTables, loading));
  state.new_open = false;
  state.edit_index.reset();
  return changed;
}

}  // namespace wd::lists
