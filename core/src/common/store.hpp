#pragma once
// Stores: one record type per file in the data folder, written as pretty JSON.
//
// Saving writes a temporary file beside the store, flushes it and renames it over the old one,
// so a crash in the middle never leaves a torn store. A failed save returns an error text the
// caller shows; its data stays in memory and its next save tries again.
// Loading gives nothing for a missing file (the caller uses its default). A file that exists but
// cannot be read or parsed is first renamed aside to "<name>.unreadable-<unix seconds>" so that
// the next save cannot destroy what the user had; the caller then uses its default as well.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace wd::store {

namespace fs = std::filesystem;

// Writes `bytes` to `path` atomically, creating missing parent folders.
Status write_atomic(const fs::path& path, std::string_view bytes);

// Reads a whole file.
Result<std::string> read_file(const fs::path& path);

// The path of a store file in the data folder; none when the data folder is unknown.
std::optional<fs::path> store_path(std::string_view file_name);

struct LoadReport {
  bool existed = false;
  bool loaded = false;
  // Where an unreadable file was moved, when it was.
  std::optional<fs::path> set_aside;
  std::string error;
};

// Moves an unreadable store aside; returns the new path.
std::optional<fs::path> set_aside_unreadable(const fs::path& path);

// Loads a JSON record from `path` through `parse`. Returns the record, or none for a missing,
// unreadable or unparsable file (moved aside in the last two cases; `report` says which).
template <class T>
std::optional<T> load_json(const fs::path& path,
                           const std::function<Result<T>(const json::Json&)>& parse,
                           LoadReport* report = nullptr) {
  LoadReport local;
  LoadReport& r = report ? *report : local;
  r = LoadReport{};
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  r.existed = true;
  auto text = read_file(path);
  if (!text) {
    r.error = text.error();
    r.set_aside = set_aside_unreadable(path);
    return std::nullopt;
  }
  auto doc = json::parse_strict(*text);
  if (!doc) {
    r.error = doc.error();
    r.set_aside = set_aside_unreadable(path);
    return std::nullopt;
  }
  auto rec = parse(*doc);
  if (!rec) {
    r.error = rec.error();
    r.set_aside = set_aside_unreadable(path);
    return std::nullopt;
  }
  r.loaded = true;
  return std::move(*rec);
}

// Same, for a store named by its file name in the data folder.
template <class T>
std::optional<T> load_store(std::string_view file_name,
                            const std::function<Result<T>(const json::Json&)>& parse,
                            LoadReport* report = nullptr) {
  auto path = store_path(file_name);
  if (!path) return std::nullopt;
  return load_json<T>(*path, parse, report);
}

// Writes `value` as pretty JSON to `path` atomically.
Status save_json(const fs::path& path, const json::Json& value);

// Same, for a store named by its file name in the data folder. With no data folder nothing is
// written and the result is success: the program runs on in memory.
Status save_store(std::string_view file_name, const json::Json& value);

}  // namespace wd::store
