/*
 * Turns given paths into list items, derives display and table names from them, and decides
 * whether a path is one of the program's own replicas. Name questions are answered from the text
 * of the last path component; the disk is read where a name does not settle the matter, chiefly to
 * sniff a SQLite header. Intake filters the paths first, and merging then adds the survivors to
 * the caller's list and moves its selection.
 */
#include "table_forge/files.hpp"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "common/blocking_read.hpp"
#include "common/store.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "lists/filter.hpp"

namespace wd::table_forge {

namespace fs = std::filesystem;

namespace {


// The last component of a path written with "/" or "\" separators.
std::string_view last_component(std::string_view p) {
  // Both separators count on every platform. A path ending in one has an empty last component,
  // which callers have to handle.
  std::size_t cut = p.find_last_of("/\\");
  return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar". A leading dot starts a name, not an extension,
// so ".csv" stays whole.
std::string_view stem_of(std::string_view component) {
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return component;
  return component.substr(0, dot);
}

// "A.CSV" gives "csv", while ".csv" and "a." give none.
std::optional<std::string> extension_of(std::string_view component) {
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= component.size()) return std::nullopt;
  return ascii_lower(std::string(component.substr(dot + 1)));
}

bool accepted_extension(const std::optional<std::string>& ext) {
  if (!ext) return false;
  for (const char* e : {"db", "csv", "tsv", "xls", "xlsx", "xlsm", "json", "sqlite", "sqlite3"})
    if (*ext == e) return true;
  return false;
}

}  // namespace

fs::path replicas_folder(const fs::path& data_dir) { return data_dir / kReplicaFolder; }

fs::path replica_path(const fs::path& data_dir, const std::string& name) {
  // The suffix is appended, not swapped in, so "sales.v2" becomes "sales.v2.sqlite" and keeps its
  // dot.
  return replicas_folder(data_dir) / (name + ".sqlite");
}

bool named_in_replica_folder(const fs::path& data_dir, const std::string& path) {
  if (path.empty() || data_dir.empty()) return false;
  const fs::path given = fs::absolute(fs::path(path)).lexically_normal();
  const fs::path folder = fs::absolute(replicas_folder(data_dir)).lexically_normal();
  // The parent must be the folder itself, so files in its subfolders do not count. A path ending
  // in a slash, "forge_replicas/", also has that parent, and has_filename is what turns it down.
  return given.parent_path() == folder && given.has_filename();
}

bool is_replica_path(const fs::path& data_dir, const std::string& path) {
  // Written into the folder by name: a path that only reaches it through a link is the user's.
  if (!named_in_replica_folder(data_dir, path)) return false;
  const fs::path given = fs::absolute(fs::path(path)).lexically_normal();
  const fs::path folder = fs::absolute(replicas_folder(data_dir)).lexically_normal();
  // And lying there once links are followed: a link the folder holds points at someone's file.
  std::error_code ec;
  // weakly_canonical accepts a file that does not exist yet, so a replica about to be created
  // passes too.
  const fs::path real = fs::weakly_canonical(given, ec);
  if (ec) return false;
  // The folder is resolved as well, because the data folder may itself be reached through a link.
  // Comparing a resolved path with an unresolved one would then fail for real replicas.
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  return real.parent_path() == real_folder;
}

bool is_sqlite_file(const fs::path& path) {
  blocking_read::note_blocking_read("table_forge sqlite sniff");
  // Opened the guarded way: a FIFO or a device under the name is no SQLite file and never waited on.
  auto head = store::read_file_start(path, 16);
  // The size is tested first, so a shorter file never reaches the 16-byte comparison. The zero
  // byte is part of the signature: 15 characters and the zero make 16.
  return head && head->size() == 16 && std::memcmp(head->data(), "SQLite format 3\0", 16) == 0;
}

std::optional<std::string> file_extension_lower(const FileItem& item) {
  return extension_of(last_component(item.path.empty() ? item.name : item.path));
}

bool is_sqlite_item(const FileItem& item) {
  auto ext = file_extension_lower(item);
  // A known extension settles it without touching the disk, whatever the file holds. Other items
  // with a path are sniffed.
  if (ext && (*ext == "db" || *ext == "sqlite" || *ext == "sqlite3")) return true;
  return !item.path.empty() && is_sqlite_file(item.path);
}

std::string file_stem_name(const FileItem& item) {
  std::string_view stem;
  if (!item.path.empty()) stem = stem_of(last_component(item.path));
  if (stem.empty()) stem = stem_of(last_component(item.name));
  // A name such as "dir/" has an empty last component, so the whole name is used rather than
  // nothing.
  if (stem.empty()) stem = item.name;
  std::string out(lists::trim_unicode(stem));
  return out.empty() ? std::string("Untitled") : out;
}

std::string file_base_name(const FileItem& item) {
  std::string_view stem = stem_of(last_component(lists::trim_unicode(item.name)));
  if (!lists::trim_unicode(stem).empty()) return std::string(stem);
  return file_stem_name(item);
}

std::string default_table_name(const FileItem& item) {
  // Asked first because contents outrank the extension here: a SQLite database named "x.csv" gets
  // "main", not "x".
  if (is_sqlite_item(item)) return "main";
  auto ext = file_extension_lower(item);
  if (ext && (*ext == "xls" || *ext == "xlsx" || *ext == "xlsm")) return "Sheet1";
  if (ext && *ext == "json") return "document";
  return file_base_name(item);
}

bool unsupported_spreadsheet_extension(std::string_view ext) {
  return ext == "ods" || ext == "ots" || ext == "fods" || ext == "xlsb";
}

FileIntake file_items_from_paths(const std::vector<std::string>& paths) {
  blocking_read::note_blocking_read("table_forge file intake");
  FileIntake out;
  for (const std::string& p : paths) {
    std::string name(last_component(p));
    if (name.empty()) name = "Untitled";
    // Only a regular file (links followed) is taken: a folder, a FIFO or a device is not, nor a
    // file gone since it was given.
    std::error_code ec;
    const bool regular = fs::status(fs::path(p), ec).type() == fs::file_type::regular && !ec;
    // The order spares disk reads: a path that is not a regular file is never sniffed, and an
    // accepted extension is taken without a look at the header.
    if (!regular || !(accepted_extension(extension_of(name)) || is_sqlite_file(p))) {
      ++out.rejected;
      // "budget.ods" is counted as rejected and also listed by kind; "notes.txt" is only counted.
      // Two .ods files list "ods" twice.
      if (const auto ext = extension_of(name); ext && unsupported_spreadsheet_extension(*ext) && regular)
        out.unsupported.push_back(*ext);
      continue;
    }
    FileItem item = new_forge_file_item(name);
    item.path = p;
    out.items.push_back(std::move(item));
  }
  return out;
}

// Paths are compared as text. Each added item joins the list before the next is checked, so a path
// given twice in one batch is added once. Items without a path are always added.
bool merge_file_items(std::vector<FileItem>& files, std::optional<std::string>& selected, std::vector<FileItem> items) {
  bool added = false;
  for (FileItem& item : items) {
    bool known = false;
    if (!item.path.empty())
      for (const FileItem& f : files)
        if (f.path == item.path) known = true;
    if (known) continue;
    // The id is copied before the item is moved from. With nothing added, the selection stays as
    // it was.
    selected = item.id;
    files.push_back(std::move(item));
    added = true;
  }
  return added;
}

}  // namespace wd::table_forge
