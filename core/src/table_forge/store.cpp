#include "table_forge/store.hpp"

#include "common/json.hpp"

namespace wd::table_forge {

using json::Json;

namespace {

// Optional text stored as null; in memory an empty text.
std::string read_optional_text(const Json& v, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  return json::read_value(v, out);
}
Json optional_text(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

template <class T, class F>
std::string read_list(const Json& v, std::vector<T>& out, F&& read_one) {
  if (!v.is_array()) return std::string("expected a list, found ") + v.type_name();
  std::vector<T> items;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto item = read_one(v[i]);
    if (!item) return "[" + std::to_string(i) + "]: " + item.error();
    items.push_back(std::move(*item));
  }
  out = std::move(items);
  return {};
}

Result<ColumnItem> column_from_json(const Json& j) {
  ColumnItem c;
  json::Reader r(j, "ColumnItem");
  r.required("id", c.id).required("name", c.name).required("created", c.created);
  if (auto s = r.finish(); !s) return tl::unexpected(s.error());
  return c;
}

Result<TableItem> table_from_json(const Json& j) {
  TableItem t;
  json::Reader r(j, "TableItem");
  r.required("id", t.id).required("name", t.name).required("created", t.created);
  r.with("columns", [&](const Json& v) { return read_list(v, t.columns, column_from_json); });
  r.field("selected_column", t.selected_column);
  if (auto s = r.finish(); !s) return tl::unexpected(s.error());
  return t;
}

Result<DatabaseItem> database_from_json(const Json& j) {
  DatabaseItem d;
  json::Reader r(j, "DatabaseItem");
  r.required("id", d.id).required("name", d.name).required("created", d.created);
  r.with("source_path", [&](const Json& v) { return read_optional_text(v, d.source_path); });
  r.with("tables", [&](const Json& v) { return read_list(v, d.tables, table_from_json); });
  r.field("selected_table", d.selected_table);
  if (auto s = r.finish(); !s) return tl::unexpected(s.error());
  return d;
}

Result<FileItem> file_from_json(const Json& j) {
  FileItem f;
  json::Reader r(j, "FileItem");
  r.required("id", f.id).required("name", f.name).required("created", f.created);
  r.with("path", [&](const Json& v) { return read_optional_text(v, f.path); });
  if (auto s = r.finish(); !s) return tl::unexpected(s.error());
  return f;
}

Result<QueryItem> query_from_json(const Json& j) {
  QueryItem q;
  json::Reader r(j, "QueryItem");
  r.required("id", q.id).required("name", q.name).required("created", q.created);
  r.field("database", q.database).field("table", q.table).field("sql", q.sql);
  if (auto s = r.finish(); !s) return tl::unexpected(s.error());
  return q;
}

Json column_json(const ColumnItem& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["created"] = c.created;
  return j;
}

Json table_json(const TableItem& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["created"] = t.created;
  Json cols = Json::array();
  for (const ColumnItem& c : t.columns) cols.push_back(column_json(c));
  j["columns"] = std::move(cols);
  j["selected_column"] = optional_text(t.selected_column);
  return j;
}

template <class T>
T load_or_empty(std::string_view name, Result<T> (*parse)(const Json&), store::LoadReport* report) {
  auto v = store::load_store<T>(name, [parse](const Json& j) { return parse(j); }, report);
  return v ? std::move(*v) : T{};
}

}  // namespace

Result<FilesStore> files_from_json(const Json& j) {
  FilesStore s;
  json::Reader r(j, "FilesStore");
  r.required_with("files", [&](const Json& v) { return read_list(v, s.files, file_from_json); });
  r.field("selected_file", s.selected_file);
  if (auto st = r.finish(); !st) return tl::unexpected(st.error());
  return s;
}

Result<SchemaStore> schema_from_json(const Json& j) {
  SchemaStore s;
  json::Reader r(j, "SchemaStore");
  r.required_with("databases", [&](const Json& v) { return read_list(v, s.databases, database_from_json); });
  r.field("selected_database", s.selected_database);
  if (auto st = r.finish(); !st) return tl::unexpected(st.error());
  return s;
}

Result<QueriesStore> queries_from_json(const Json& j) {
  QueriesStore s;
  json::Reader r(j, "QueriesStore");
  r.required_with("queries", [&](const Json& v) { return read_list(v, s.queries, query_from_json); });
  r.field("selected", s.selected);
  if (auto st = r.finish(); !st) return tl::unexpected(st.error());
  return s;
}

Json to_json(const FilesStore& s) {
  Json j = Json::object();
  Json files = Json::array();
  for (const FileItem& f : s.files) {
    Json o = Json::object();
    o["id"] = f.id;
    o["name"] = f.name;
    o["created"] = f.created;
    o["path"] = optional_text(f.path);
    files.push_back(std::move(o));
  }
  j["files"] = std::move(files);
  j["selected_file"] = optional_text(s.selected_file);
  return j;
}

Json to_json(const SchemaStore& s) {
  Json j = Json::object();
  Json dbs = Json::array();
  for (const DatabaseItem& d : s.databases) {
    Json o = Json::object();
    o["id"] = d.id;
    o["name"] = d.name;
    o["created"] = d.created;
    o["source_path"] = optional_text(d.source_path);
    Json tables = Json::array();
    for (const TableItem& t : d.tables) tables.push_back(table_json(t));
    o["tables"] = std::move(tables);
    o["selected_table"] = optional_text(d.selected_table);
    dbs.push_back(std::move(o));
  }
  j["databases"] = std::move(dbs);
  j["selected_database"] = optional_text(s.selected_database);
  return j;
}

Json to_json(const QueriesStore& s) {
  Json j = Json::object();
  Json qs = Json::array();
  for (const QueryItem& q : s.queries) {
    Json o = Json::object();
    o["id"] = q.id;
    o["name"] = q.name;
    o["created"] = q.created;
    o["database"] = q.database;
    o["table"] = q.table;
    o["sql"] = q.sql;
    qs.push_back(std::move(o));
  }
  j["queries"] = std::move(qs);
  j["selected"] = optional_text(s.selected);
  return j;
}

FilesStore load_files_store(store::LoadReport* report) { return load_or_empty(kFilesStore, &files_from_json, report); }
SchemaStore load_schema_store(store::LoadReport* report) { return load_or_empty(kSchemaStore, &schema_from_json, report); }
QueriesStore load_queries_store(store::LoadReport* report) {
  return load_or_empty(kQueriesStore, &queries_from_json, report);
}

store::SaveResult save_files_store(const FilesStore& s) { return store::save_store(kFilesStore, to_json(s)); }
store::SaveResult save_schema_store(const SchemaStore& s) { return store::save_store(kSchemaStore, to_json(s)); }
store::SaveResult save_queries_store(const QueriesStore& s) { return store::save_store(kQueriesStore, to_json(s)); }

}  // namespace wd::table_forge
