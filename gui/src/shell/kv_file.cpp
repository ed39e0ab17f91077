/*
 * Turns the key-value entries into a flat JSON object of strings and back, leaving the file access
 * to the common store functions.
 */
#include "shell/kv_file.hpp"

#include "common/json.hpp"
#include "common/store.hpp"

namespace wd::shell {

namespace {

Result<StorageEntries> parse_entries(const json::Json& j) {
  if (!j.is_object()) return fail("expected a map of texts");
  StorageEntries out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // One entry of another type rejects the whole file, and load_storage_file then returns an
    // empty map.
    if (!it.value().is_string()) return fail("entry `" + it.key() + "`: expected a text");
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

}  // namespace

StorageEntries load_storage_file() {
  auto entries = store::load_store<StorageEntries>(kStorageFile, parse_entries);
  return entries ? std::move(*entries) : StorageEntries{};
}

Status save_storage_file(const StorageEntries& entries) {
  // Starts as an object so that an empty map is still written as one, which parse_entries
  // requires.
  json::Json j = json::Json::object();
  for (const auto& [key, value] : entries) j[key] = value;
  return store::save_store_queued(kStorageFile, j);
}

}  // namespace wd::shell
