#pragma once
// The file that keeps the toolkit's key-value storage (the "app" value, window geometry, the
// panels' persisted per-id values) in the data folder.
#include <map>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace wd::shell {

inline constexpr std::string_view kStorageFile = "workdeck_storage.json";

using StorageEntries = std::map<std::string, std::string, std::less<>>;

// The stored entries; empty when the file is missing, or unreadable (then set aside).
StorageEntries load_storage_file();
// Writes the entries atomically; with no data folder nothing is written.
[[nodiscard]] Status save_storage_file(const StorageEntries& entries);

}  // namespace wd::shell
