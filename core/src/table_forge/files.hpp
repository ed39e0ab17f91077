#pragma once
// Source files and where replicas live: accepted files, SQLite headers, name stems, the replica
// folder and the test whether a path lies in it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "table_forge/list_items.hpp"

namespace wd::table_forge {

inline constexpr const char* kReplicaFolder = "forge_replicas";

// The replica folder inside a data folder, and a replica path "{name}.sqlite" in it.
std::filesystem::path replicas_folder(const std::filesystem::path& data_dir);
std::filesystem::path replica_path(const std::filesystem::path& data_dir, const std::string& name);
// Whether the path names a file of the data folder's own replica folder: written there by name and
// lying there once links are resolved. A file the user bound anywhere else (a folder of the same
// name elsewhere, a link into the replica folder, a link in it pointing out) is not a replica.
bool is_replica_path(const std::filesystem::path& data_dir, const std::string& path);
// The name-only half of that check (the file written into the folder by name); it
// touches no disk, so a frame may ask it before a job asks is_replica_path.
bool named_in_replica_folder(const std::filesystem::path& data_dir, const std::string& path);

// The first 16 bytes are "SQLite format 3" and a zero byte.
bool is_sqlite_file(const std::filesystem::path& path);

// The extension of the item's path (of its name without a path), ASCII-lowered; none without one.
std::optional<std::string> file_extension_lower(const FileItem& item);
bool is_sqlite_item(const FileItem& item);

// The stem of the path (else of the name), trimmed; "Untitled" when nothing is left.
std::string file_stem_name(const FileItem& item);
// The stem of the trimmed name; `file_stem_name` when that is blank.
std::string file_base_name(const FileItem& item);
// "main" for SQLite, "Sheet1" for workbooks, "document" for JSON, else the base name.
std::string default_table_name(const FileItem& item);

// Accepted extensions: db csv tsv xls xlsx xlsm json sqlite sqlite3; others only with a SQLite
// header. Returns the new items (path order) and the number of rejected paths.
struct FileIntake {
  std::vector<FileItem> items;
  std::size_t rejected = 0;
  // Lower-cased extensions of refused spreadsheets of a kind the importer does not read (ods,
  // xlsb ...), in path order: the refusal names the kind.
  std::vector<std::string> unsupported;
};
// Whether the lower-cased extension names a spreadsheet kind that is refused by name.
bool unsupported_spreadsheet_extension(std::string_view ext);
// Items for the accepted paths; it looks at the disk (folders, a SQLite file's first bytes): a
// job's work.
FileIntake file_items_from_paths(const std::vector<std::string>& paths);
// Appends the items whose path is not listed yet and selects the last one; true when any was added.
bool merge_file_items(std::vector<FileItem>& files, std::optional<std::string>& selected,
                      std::vector<FileItem> items);

}  // namespace wd::table_forge
