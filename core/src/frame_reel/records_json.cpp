/*
 * Binds the record readers and writers to the strict JSON parser and to the store's write queue,
 * where a failed write surfaces only in a later call.
 */
#include "frame_reel/records_json.hpp"

namespace wd::frame_reel::records {

Result<Json> parse_document(std::string_view text, int max_depth, std::string_view map_member) {
  return json::parse_strict(text, max_depth, {.refuse_bom = true, .map_member = map_member});
}

store::SaveResult save_data_file(std::string_view name, std::string_view text) {
  auto path = store::store_path(name);
  if (!path) return {};
  return store::write_queued(*path, std::string(text));
}

std::optional<std::string> take_data_file_failure(std::initializer_list<std::string_view> names) {
  // The first failure found ends the search, so names after it wait for another call.
  for (std::string_view name : names)
    if (auto path = store::store_path(name))
      if (auto error = store::take_queued_failure(*path)) return error;
  return std::nullopt;
}

}  // namespace wd::frame_reel::records
