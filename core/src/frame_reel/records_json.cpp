#include "frame_reel/records_json.hpp"

#include <charconv>
#include <cstdlib>
#include <set>
#include <vector>

namespace wd::frame_reel::records {

Result<Json> parse_document(std::string_view text, int max_depth, std::string_view map_member) {
  // The reader underneath skips a byte-order mark; the stored form allows only white space
  // around the value.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("the file starts with a byte-order mark");
  struct Frame {
    bool object = false;
    bool map = false;  // a later duplicate key replaces the earlier entry
    std::string key;   // the key just read, in an object
    std::set<std::string> seen;
  };
  struct Refused {
    std::string why;
  };
  std::vector<Frame> stack;
  try {
    Json value = Json::parse(text.begin(), text.end(), [&](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start: {
          Frame f;
          f.object = event == Json::parse_event_t::object_start;
          f.map = f.object && !map_member.empty() && stack.size() == 1 && stack[0].object &&
                  stack[0].key == map_member;
          stack.push_back(std::move(f));
          if (static_cast<int>(stack.size()) > max_depth) throw Refused{"nesting too deep"};
          break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
          if (!stack.empty()) stack.pop_back();
          break;
        case Json::parse_event_t::key: {
          if (stack.empty()) break;
          Frame& f = stack.back();
          f.key = parsed.get<std::string>();
          if (!f.map && !f.seen.insert(f.key).second) throw Refused{"duplicate field `" + f.key + "`"};
          break;
        }
        default:
          break;
      }
      return true;
    });
    return value;
  } catch (const Refused& r) {
    return fail(r.why);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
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
