#include "common/json.hpp"

#include <cmath>
#include <set>

namespace wd::json {

namespace {

struct Refused {
  std::string why;
};

constexpr std::string_view kTooDeep = "nesting too deep";

}  // namespace

bool is_too_deep(std::string_view error) { return error == kTooDeep; }

Result<Json> parse_strict(std::string_view text, int max_depth, const StrictOptions& options) {
  if (options.refuse_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("the file starts with a byte-order mark");
  // One frame per open object or array; a key met twice within one object is refused, except in
  // the map object named by the options.
  struct Frame {
    bool object = false;
    bool map = false;
    std::string key;  // the key just read, in an object
    std::set<std::string> seen;
  };
  std::vector<Frame> stack;
  try {
    Json value = Json::parse(text.begin(), text.end(), [&](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start: {
          Frame f;
          f.object = event == Json::parse_event_t::object_start;
          f.map = f.object && !options.map_member.empty() && stack.size() == 1 && stack[0].object &&
                  stack[0].key == options.map_member;
          stack.push_back(std::move(f));
          if (static_cast<int>(stack.size()) > max_depth) throw Refused{std::string(kTooDeep)};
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

std::optional<Json> parse_lenient(std::string_view text, int max_depth) {
  try {
    Json value = Json::parse(text.begin(), text.end(), [&](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= max_depth)
        throw Refused{std::string(kTooDeep)};
      return true;
    });
    return value;
  } catch (const Refused&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

void write_outer(std::string& out, const Json& value, int levels, int indent) {
  const bool container = value.is_object() || value.is_array();
  if (!container || levels <= 0 || value.empty()) {
    out += to_compact(value);
    return;
  }
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  out += value.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    if (value.is_object()) {
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
    }
    write_outer(out, *it, levels - 1, indent + 2);
  }
  out += '\n';
  out.append(static_cast<std::size_t>(indent), ' ');
  out += value.is_object() ? '}' : ']';
}

}  // namespace

std::string to_pretty_outer(const Json& value, int levels) {
  std::string out;
  write_outer(out, value, levels, 0);
  return out;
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
