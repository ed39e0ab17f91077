#pragma once
// Helpers the FrameReel record readers and writers share (included by their .cpp files only:
// brings in nlohmann/json).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/store.hpp"

namespace wd::frame_reel::records {

using json::Json;

// Strict document: duplicate keys, nesting deeper than `max_depth`, a byte-order mark and
// anything but white space after the value are errors. The object under the top-level member
// `map_member` is a map: there a later duplicate key replaces the earlier one.
Result<Json> parse_document(std::string_view text, int max_depth, std::string_view map_member = {});

// A single-precision value as the shortest decimal that reads back as the same float; whole
// values keep ".0" (8.0).
Json f32_json(float value);

// Reads an object's members: `member(name, value)` returns an error text, empty on success, or
// `kUnknown` for a name it does not know (skipped). Members of other names are skipped.
inline constexpr const char* kUnknown = "\x01unknown";
std::string read_members(const Json& v, const char* record,
                         const std::function<std::string(const std::string&, const Json&)>& member);

// Loads a record from a file: none when missing, unreadable or invalid (a damaged file is moved
// aside and `report` tells it once).
template <class T>
std::optional<T> load_file(const store::fs::path& path, const std::function<Result<T>(std::string_view)>& read,
                           store::LoadReport* report) {
  store::LoadReport local;
  store::LoadReport& r = report ? *report : local;
  r = store::LoadReport{};
  auto text = store::load_text(path, r);
  if (!text) return std::nullopt;
  auto rec = read(*text);
  if (!rec) {
    store::set_aside_damaged(r, rec.error());
    return std::nullopt;
  }
  r.loaded = true;
  return std::move(*rec);
}

template <class T>
std::optional<T> load_data_file(std::string_view name, const std::function<Result<T>(std::string_view)>& read,
                                store::LoadReport* report) {
  auto path = store::store_path(name);
  if (!path) {
    if (report) *report = store::LoadReport{};
    return std::nullopt;
  }
  return load_file<T>(*path, read, report);
}

// Writes text to a file of the data folder atomically; success without a data folder.
store::SaveResult save_data_file(std::string_view name, std::string_view text);

}  // namespace wd::frame_reel::records
