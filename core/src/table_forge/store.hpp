#pragma once
// TableForge's four store files in the data folder: source files, the replica schema, saved
// queries and the export history. A missing or unreadable file gives the empty store (a damaged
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
inline constexpr std::string_view kExportHistoryStore = "table_forge_export_history.json";
inline constexpr std::size_t kExportHistoryLimit = 100;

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
struct ExportHistoryEntry {
  std::string id;  // "exp_<nanoseconds>"
  std::string path;
  std::string file_name;
  std::uint64_t row_count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t exported_at = 0;
  bool operator==(const ExportHistoryEntry&) const = default;
};
struct ExportHistoryStore {
  std::vector<ExportHistoryEntry> entries;
};

// The stored forms (strict: missing required keys, wrong types, negative or fractional numbers
// and repeated keys make the whole file unreadable).
Result<FilesStore> files_from_json(const json::Json& j);
Result<SchemaStore> schema_from_json(const json::Json& j);
Result<QueriesStore> queries_from_json(const json::Json& j);
Result<ExportHistoryStore> export_history_from_json(const json::Json& j);
json::Json to_json(const FilesStore& s);
json::Json to_json(const SchemaStore& s);
json::Json to_json(const QueriesStore& s);
json::Json to_json(const ExportHistoryStore& s);

// Loads from the data folder (empty store when missing or unreadable; `report` tells which).
FilesStore load_files_store(store::LoadReport* report = nullptr);
SchemaStore load_schema_store(store::LoadReport* report = nullptr);
QueriesStore load_queries_store(store::LoadReport* report = nullptr);
ExportHistoryStore load_export_history(store::LoadReport* report = nullptr);
[[nodiscard]] store::SaveResult save_files_store(const FilesStore& s);
[[nodiscard]] store::SaveResult save_schema_store(const SchemaStore& s);
[[nodiscard]] store::SaveResult save_queries_store(const QueriesStore& s);
[[nodiscard]] store::SaveResult save_export_history(const ExportHistoryStore& s);

}  // namespace wd::table_forge
