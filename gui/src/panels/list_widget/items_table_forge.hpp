#pragma once
// How TableForge's saved queries, replica databases, replica tables and source files show in the
// list widget.
#include "i18n.hpp"
#include "panels/list_widget/item_traits.hpp"
#include "panels/list_widget/list_texts.hpp"
#include "panels/list_widget/named_list.hpp"
#include "table_forge/list_items.hpp"

namespace wd::lists {

template <>
struct ListItemTraits<table_forge::QueryItem> : BasicItemTraits<table_forge::QueryItem> {
  using Q = table_forge::QueryItem;
  static Q create(std::string name) { return table_forge::new_forge_query_item(std::move(name)); }
  static Q duplicate(const Q& s, std::string name) { return table_forge::duplicate_forge_query_item(s, std::move(name)); }
  static RowLook look(const Q& q) { return query_run_look(q); }
  static std::optional<std::string> hover(const Q& q) { return table_forge::forge_status_line(q); }
};

template <>
struct ListItemTraits<table_forge::DatabaseItem> : BasicItemTraits<table_forge::DatabaseItem> {
  using D = table_forge::DatabaseItem;
  static D create(std::string name) { return table_forge::new_forge_database_item(std::move(name)); }
  static D duplicate(const D& s, std::string name) { return table_forge::duplicate_forge_database_item(s, std::move(name)); }
  static RowLook look(const D& d) {
    RowLook l = seconds_look(d, glyph::kDatabase);
    if (d.busy) l.marker = RowMarker::Busy;
    return l;
  }
};

template <>
struct ListItemTraits<table_forge::TableItem> : BasicItemTraits<table_forge::TableItem> {
  using T = table_forge::TableItem;
  static T create(std::string name) { return table_forge::new_forge_table_item(std::move(name)); }
  static T duplicate(const T& s, std::string name) { return table_forge::duplicate_forge_table_item(s, std::move(name)); }
  static RowLook look(const T& t) {
    RowLook l = seconds_look(t, glyph::kTable);
    if (t.busy) l.marker = RowMarker::Busy;
    if (t.marker) l.extra_glyph = glyph::kCircleSlash;
    return l;
  }
};

template <>
struct ListItemTraits<table_forge::FileItem> : BasicItemTraits<table_forge::FileItem> {
  using F = table_forge::FileItem;
  static F create(std::string name) { return table_forge::new_forge_file_item(std::move(name)); }
  static F duplicate(const F& s, std::string name) { return table_forge::duplicate_forge_file_item(s, std::move(name)); }
  static RowLook look(const F& f) { return seconds_look(f, glyph::kFileSpreadsheet); }
};

// The four TableForge lists, ready for the TableForge panel; true when the store must be saved.
inline bool show_forge_files_list(std::vector<table_forge::FileItem>& files, std::optional<std::string>& selected,
                                  NamedListState& state) {
  bind_named_list_state(state, std::string("files"));
  NamedListOptions options;
  options.external_new = true;  // "Upload file" picks a file in the panel
  options.extra_action_label = std::string(tr(TextKey::as_database));
  return show_named_list(files, selected, state, true, std::nullopt, list_texts(ListKind::ForgeFiles), options);
}

inline bool show_forge_queries_list(std::vector<table_forge::QueryItem>& queries, std::optional<std::string>& selected,
                                    NamedListState& state) {
  bind_named_list_state(state, std::string("queries"));
  return show_named_list(queries, selected, state, true, std::nullopt, list_texts(ListKind::ForgeQueries));
}

inline bool show_forge_databases_list(std::vector<table_forge::DatabaseItem>& databases,
                                      std::optional<std::string>& selected, NamedListState& state) {
  bind_named_list_state(state, std::string("databases"));
  return show_named_list(databases, selected, state, true, std::nullopt, list_texts(ListKind::ForgeDatabases));
}

// The tables of the selected database: off with "Select a database" without one, and with
// "Refreshing tables…" while they are refreshed.
inline bool show_forge_tables_list(table_forge::DatabaseItem* database, bool refreshing, NamedListState& state) {
  bind_named_list_state(state, database ? std::optional<std::string>(database->id) : std::nullopt);
  if (!database || refreshing) {
    std::vector<table_forge::TableItem> none;
    std::optional<std::string> no_selection;
    return show_named_list(none, no_selection, state, false,
                           std::string(tr(database ? TextKey::refreshing_tables : TextKey::select_a_database)),
                           list_texts(ListKind::ForgeTables));
  }
  // A name another entry bears is refused in the window, which keeps the name typed.
  NamedListOptions options;
  options.refuse_name = [database](std::string_view name, std::string_view id) {
    return table_forge::table_name_refusal(*database, current_lang(), name, id);
  };
  return show_named_list(database->tables, database->selected_table, state, true, std::nullopt,
                         list_texts(ListKind::ForgeTables), options);
}

}  // namespace wd::lists
