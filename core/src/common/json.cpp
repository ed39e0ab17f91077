/*
 * Turns text into JSON values and back, and reads scalar values into typed fields. Both parsers go
 * over the text twice: a SAX pass that builds nothing checks syntax and nesting, plus duplicate
 * keys when strict, and only text that passes is parsed into a value. The writers share one dump
 * setting for bad UTF-8 and differ in layout. The scalar converters return an error text, empty on
 * success, which the record reader prefixes with record and key.
 */
#include "common/json.hpp"

#include <cmath>
#include <set>

namespace wd::json {

namespace {

constexpr std::string_view kTooDeep = "nesting too deep";

}  // namespace

// Compares the whole text, so it holds only while parse_strict hands the refusal on without a
// prefix.
bool is_too_deep(std::string_view error) { return error == kTooDeep; }

namespace {

// The checks of the readers, made over the text before it is parsed: nesting depth and, for the
// strict reading, keys met twice. A separate pass, because the library's parse with a callback
// looks through the whole enclosing array at the end of every object in it (a list of 20,000
// records took seconds); the plain parse after it is linear.
class CheckingSax : public nlohmann::json_sax<Json> {
 public:
  // With `strict` null only depth is checked, and no keys are stored.
  CheckingSax(int max_depth, const StrictOptions* strict) : max_depth_(max_depth), strict_(strict) {}
  std::string refused;  // empty while the text passes

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (!strict_ || stack_.empty()) return true;
    Frame& f = stack_.back();
    // Kept even in a map object, and before the value arrives: open() reads the root's key to
    // learn which member the new object belongs to.
    f.key = k;
    if (!f.map && !f.seen.insert(k).second) {
      refused = "duplicate field `" + k + "`";
      // Returning false from a callback ends the SAX parse, so the first refusal is the one
      // reported.
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    refused = e.what();
    return false;
  }

 private:
  // One frame per open object or array; a key met twice within one object is refused, except in
  // the map object named by the options.
  struct Frame {
    bool object = false;
    bool map = false;
    std::string key;  // the key just read, in an object
    std::set<std::string> seen;
  };
  bool open(bool object) {
    Frame f;
    f.object = object;
    // Evaluated before the push, so a stack of one means the new object is a direct child of the
    // root. With map_member "a", {"a":{"x":1,"x":2}} passes, while {"b":{"a":{"x":1,"x":2}}} is
    // refused. Objects inside the map are checked as usual.
    f.map = strict_ && object && !strict_->map_member.empty() && stack_.size() == 1 && stack_[0].object &&
            stack_[0].key == strict_->map_member;
    stack_.push_back(std::move(f));
    // Counts the container just opened: with a limit of 2, [[1]] passes and [[[1]]] is refused.
    // Scalars add no level.
    if (static_cast<int>(stack_.size()) > max_depth_) {
      refused = std::string(kTooDeep);
      return false;
    }
    return true;
  }
  bool close() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }
  int max_depth_;
  const StrictOptions* strict_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, int max_depth, const StrictOptions& options) {
  if (options.refuse_bom && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("the file starts with a byte-order mark");
  try {
    CheckingSax check(max_depth, &options);
    if (!Json::sax_parse(text.begin(), text.end(), &check)) return fail(check.refused.empty() ? "not JSON" : check.refused);
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::optional<Json> parse_lenient(std::string_view text, int max_depth) {
  try {
    // Null options let duplicate keys through to the parse below.
    CheckingSax check(max_depth, nullptr);
    if (!Json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string to_pretty(const Json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

void write_outer(std::string& out, const Json& value, int levels, int indent) {
  const bool container = value.is_object() || value.is_array();
  // Empty containers also go this way, giving {} or [] instead of brackets on separate lines.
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
      // Dumped as a JSON string so that quotes and control characters in the key are escaped.
      out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
    }
    // With levels 1, {"a":[1,2]} puts "a": [1,2] on its own line: the list arrives here with 0
    // levels left and is written compact.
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
  // On a mismatch `out` keeps its value, so a record's default survives a failed read.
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
  // Integers count as numbers too: 3 reads as 3.0.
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
    // Only the address is kept, so the JSON object must outlive the Reader. For a non-object it
    // stays null and the error set below makes the field reads skip.
    object_ = &object;
  } else {
    error_ = record_ + ": expected an object, found " + object.type_name();
  }
}

void Reader::set_error(const char* key, const std::string& err) {
  // Overwrites without a check; the field readers return early once an error is set, which keeps
  // the first one.
  error_ = record_ + "." + key + ": " + err;
}

Status Reader::finish() const {
  if (!error_.empty()) return fail(error_);
  return {};
}

}  // namespace wd::json
