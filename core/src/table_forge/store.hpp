#pragma once
// TableForge's store files in the data folder: source files, the replica schema and saved
// queries (the export history is the shared workspace one). A missing or unreadable file gives the empty store (a damaged
// one is set aside by the shared store rules); saves answer with an error text for the status line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "common/store.hpp"
#include "table_forge/list_items.hpp"

namespace wd::table_forge {

inline constexpr std::string_view kFilesStore = "table_forge_files.json";
inline constexpr std::string_view kSchemaStore = "table_forge_schema.json";
inline constexpr std::string_view kQueriesStore = "table_forge_queries.json";

struct FilesStore {
  std::vector<FileItem> files;
  std::optional<std::string> selected_file;
};
struct SchemaStore {
  std::vector<DatabaseItem> databases;
  std::optional<std::string> selected_database;
};
struct QueriesStore {
  std::vector<QueryItem> queries;
  std::optional<std::string> selected;
};

// The stored forms (strict: missing required keys, wrong types, negative or fractional numbers
// and repeated keys make the whole file unreadable).
Result<FilesStore> files_from_json(const json::Json& j);
Result<SchemaStore> schema_from_json(const json::Json& j);
Result<QueriesStore> queries_from_json(const json::Json& j);
json::Json to_json(const FilesStore& s);
json::Json to_json(const SchemaStore& s);
json::Json to_json(const QueriesStore& s);

// Loads from the data folder (empty store when missing or unreadable; `report` tells which).
FilesStore load_files_store(store::LoadReport* report = nullptr);
SchemaStore load_schema_store(store::LoadReport* report = nullptr);
QueriesStore load_queries_store(store::LoadReport* report = nullptr);
[[nodiscard]] store::SaveResult save_files_store(const FilesStore& s);
[[nodiscard]] store::SaveResult save_schema_store(const SchemaStore& s);
[[nodiscard]] store::SaveResult save_queries_store(const QueriesStore& s);

}  // namespace wd::table_forge
