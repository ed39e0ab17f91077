#include "frame_reel/records_json.hpp"

#include <charconv>
#include <cstdlib>

namespace wd::frame_reel::records {

Result<Json> parse_document(std::string_view text, int max_depth, std::string_view map_member) {
  return json::parse_strict(text, max_depth, {.refuse_bom = true, .map_member = map_member});
}

Json f32_json(float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  *res.ptr = '\0';
  // The shortest float text read as a double prints back as the same digits.
  return Json(std::strtod(buf, nullptr));
}

std::string read_members(const Json& v, const char* record,
                         const std::function<std::string(const std::string&, const Json&)>& member) {
  if (!v.is_object()) return std::string(record) + ": expected an object, found " + v.type_name();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string err = member(it.key(), it.value());
    if (err == kUnknown) continue;
    if (!err.empty()) return std::string(record) + "." + it.key() + ": " + err;
  }
  return {};
}

store::SaveResult save_data_file(std::string_view name, std::string_view text) {
  auto path = store::store_path(name);
  if (!path) return {};
  return store::write_atomic(*path, text);
}

}  // namespace wd::frame_reel::records
