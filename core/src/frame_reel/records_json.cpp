#include "frame_reel/records_json.hpp"

namespace wd::frame_reel::records {

Result<Json> parse_document(std::string_view text, int max_depth, std::string_view map_member) {
  return json::parse_strict(text, max_depth, {.refuse_bom = true, .map_member = map_member});
}

store::SaveResult save_data_file(std::string_view name, std::string_view text) {
  auto path = store::store_path(name);
  if (!path) return {};
  return store::write_atomic(*path, text);
}

}  // namespace wd::frame_reel::records
