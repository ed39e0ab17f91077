#include "common/json.hpp"

#include <cmath>
#include <set>

namespace wd::json {

namespace {

struct Refused {
  std::string why;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, int max_depth) {
  // One set of seen keys per open object; a key met twice within one object is refused.
  std::vector<std::set<std::string>> seen;
  int depth = 0;
  try {
    Json value = Json::parse(text.begin(), text.end(), [&](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
          seen.emplace_back();
          if (++depth > max_depth) throw Refused{"nesting too deep"};
          break;
        case Json::parse_event_t::array_start:
          if (++depth > max_depth) throw Refused{"nesting too deep"};
          break;
        case Json::parse_event_t::object_end:
          if (!seen.empty()) seen.pop_back();
          --depth;
          break;
        case Json::parse_event_t::array_end:
          --depth;
          break;
        case Json::parse_event_t::key: {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!seen.empty() && !seen.back().insert(key).second) throw Refused{"duplicate field `" + key + "`"};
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

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::string("expected a boolean, found ") + v.type_name();
  out = v.get<bool>();
  return {};
}

std::string read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::string("expected a string, found ") + v.type_name();
  out = v.get<std::string>();
  return {};
}

std::string read_value(const Json& v, double& out) {
  if (!v.is_number()) return std::string("expected a number, found ") + v.type_name();
  out = v.get<double>();
  return {};
}

std::string read_value(const Json& v, float& out) {
  double d = 0;
  auto err = read_value(v, d);
  if (!err.empty()) return err;
  out = static_cast<float>(d);
  return {};
}

Reader::Reader(const Json& object, std::string_view record_name) : record_(record_name) {
  if (object.is_object()) {
    object_ = &object;
  } else {
    error_ = record_ + ": expected an object, found " + object.type_name();
  }
}

void Reader::set_error(const char* key, const std::string& err) {
  error_ = record_ + "." + key + ": " + err;
}

Status Reader::finish() const {
  if (!error_.empty()) return fail(error_);
  return {};
}

}  // namespace wd::json
