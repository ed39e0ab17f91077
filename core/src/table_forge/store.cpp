/*
 * Maps the three stores to JSON and back through field tables, and hands the JSON to the shared
 * store functions. One table serves both directions: reading passes it to `read_new_record` and
 * writing to `write_record`, so a key changed there changes for both. A load joins a store name
 * with its parser and falls back to an empty store; a save builds the JSON first and then queues
 * it.
 */
#include "table_forge/store.hpp"

#include "common/json_record.hpp"

namespace wd::table_forge {

using json::Json;

const auto kColumnFields = json::record<ColumnItem>("ColumnItem", json::required("id", &ColumnItem::id),
                                                   json::required("name", &ColumnItem::name),
                                                   json::required("created", &ColumnItem::created));
// The pointer has no name and is never read; its type alone picks the overload, which leads from
// an item type to its field table.
const auto& stored_record(const ColumnItem*) { return kColumnFields; }

// A table nests its columns, so reading one table also reads a list of `ColumnItem` records, each
// with its own required keys.
const auto kTableFields = json::record<TableItem>(
    "TableItem", json::required("id", &TableItem::id), json::required("name", &TableItem::name),
    json::required("created", &TableItem::created), json::field("columns", &TableItem::columns),
    json::field("selected_column", &TableItem::selected_column));
const auto& stored_record(const TableItem*) { return kTableFields; }

const auto kDatabaseFields = json::record<DatabaseItem>(
    "DatabaseItem", json::required("id", &DatabaseItem::id), json::required("name", &DatabaseItem::name),
    json::required("created", &DatabaseItem::created),
    json::field("source_path", &DatabaseItem::source_path, json::null_when_empty),
    json::field("tables", &DatabaseItem::tables), json::field("selected_table", &DatabaseItem::selected_table));
const auto& stored_record(const DatabaseItem*) { return kDatabaseFields; }

const auto kFileFields = json::record<FileItem>("FileItem", json::required("id", &FileItem::id),
                                               json::required("name", &FileItem::name),
                                               json::required("created", &FileItem::created),
                                               json::field("path", &FileItem::path, json::null_when_empty));
const auto& stored_record(const FileItem*) { return kFileFields; }

const auto kQueryFields = json::record<QueryItem>(
    "QueryItem", json::required("id", &QueryItem::id), json::required("name", &QueryItem::name),
    json::required("created", &QueryItem::created), json::field("database", &QueryItem::database),
    json::field("table", &QueryItem::table), json::field("sql", &QueryItem::sql));
const auto& stored_record(const QueryItem*) { return kQueryFields; }

// The list is required and the selection is not: `{}` is refused, while `{"files":[]}` reads as an
// empty store with nothing selected.
const auto kFilesStoreFields =
    json::record<FilesStore>("FilesStore", json::required("files", &FilesStore::files),
                             json::field("selected_file", &FilesStore::selected_file));
const auto kSchemaStoreFields =
    json::record<SchemaStore>("SchemaStore", json::required("databases", &SchemaStore::databases),
                              json::field("selected_database", &SchemaStore::selected_database));
const auto kQueriesStoreFields =
    json::record<QueriesStore>("QueriesStore", json::required("queries", &QueriesStore::queries),
                               json::field("selected", &QueriesStore::selected));

namespace {

// `T` is deduced from the parser's return type. The empty store looks the same for a missing and
// an unreadable file, so a caller that needs the difference must pass `report`.
template <class T>
T load_or_empty(std::string_view name, Result<T> (*parse)(const Json&), store::LoadReport* report) {
  auto v = store::load_store<T>(name, [parse](const Json& j) { return parse(j); }, report);
  return v ? std::move(*v) : T{};
}

}  // namespace

Result<FilesStore> files_from_json(const Json& j) { return json::read_new_record(kFilesStoreFields, j); }
Result<SchemaStore> schema_from_json(const Json& j) { return json::read_new_record(kSchemaStoreFields, j); }
Result<QueriesStore> queries_from_json(const Json& j) { return json::read_new_record(kQueriesStoreFields, j); }

Json to_json(const FilesStore& s) { return json::write_record(kFilesStoreFields, s); }
Json to_json(const SchemaStore& s) { return json::write_record(kSchemaStoreFields, s); }
Json to_json(const QueriesStore& s) { return json::write_record(kQueriesStoreFields, s); }

// The store's name and its parser must belong together: the type comes from the parser alone, so a
// mismatched name would still compile.
FilesStore load_files_store(store::LoadReport* report) { return load_or_empty(kFilesStore, &files_from_json, report); }
SchemaStore load_schema_store(store::LoadReport* report) { return load_or_empty(kSchemaStore, &schema_from_json, report); }
QueriesStore load_queries_store(store::LoadReport* report) {
  return load_or_empty(kQueriesStore, &queries_from_json, report);
}

// `to_json` finishes before the save is queued, so the queued JSON is a snapshot and later changes
// to `s` do not reach it.
store::SaveResult save_files_store(const FilesStore& s) { return store::save_store_queued(kFilesStore, to_json(s)); }
store::SaveResult save_schema_store(const SchemaStore& s) { return store::save_store_queued(kSchemaStore, to_json(s)); }
store::SaveResult save_queries_store(const QueriesStore& s) { return store::save_store_queued(kQueriesStore, to_json(s)); }

}  // namespace wd::table_forge
