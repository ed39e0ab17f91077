#pragma once
// Helpers the FrameReel record readers and writers share (included by their .cpp files only:
// brings in nlohmann/json).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "common/store.hpp"

namespace wd::frame_reel::records {

using json::Json;

// Strict document: duplicate keys, nesting deeper than `max_depth`, a byte-order mark and
// anything but white space after the value are errors. The object under the top-level member
// `map_member` is a map: there a later duplicate key replaces the earlier one.
Result<Json> parse_document(std::string_view text, int max_depth, std::string_view map_member = {});

// A whole document read as the record `desc` describes (common/json_record.hpp), all or
// nothing; and the record written as pretty JSON in the description's key order.
template <class R, class Desc>
Result<R> read_document(std::string_view text, int max_depth, const Desc& desc, std::string_view map_member = {}) {
  auto doc = parse_document(text, max_depth, map_member);
  if (!doc) return fail(doc.error());
  return json::read_new_record(desc, *doc);
}
template <class Desc, class R>
std::string write_document(const Desc& desc, const R& rec) {
  return json::to_pretty(json::write_record(desc, rec));
}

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

// Hands text for a file of the data folder to the store writer (written atomically, not in the
// caller); success without a data folder. The answer is a refusal; a write that fails later is
// taken with take_data_file_failure and retried by the store.
store::SaveResult save_data_file(std::string_view name, std::string_view text);
// The error of a failed write of one of these data files, taken once.
std::optional<std::string> take_data_file_failure(std::initializer_list<std::string_view> names);

}  // namespace wd::frame_reel::records
