#pragma once
// Listen rules: values copied out of a JSON response into variables. Also the lenient reading of
// a response body as JSON and the small path language ("data.items[0]['content-type']") that the
// encrypt rules share.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_bench/records.hpp"
#include "common/json_fwd.hpp"

namespace wd::api_bench {

// One step of a JSON path: a member name or an array index.
struct JsonPathSegment {
  JsonPathSegment(std::string key) : key_(std::move(key)) {}
  JsonPathSegment(std::size_t index) : index_(index), is_key_(false) {}
  bool is_key() const { return is_key_; }
  const std::string& key() const { return key_; }
  std::size_t index() const { return index_; }
  bool operator==(const JsonPathSegment&) const = default;

 private:
  std::string key_;
  std::size_t index_ = 0;
  bool is_key_ = true;
};
using JsonPath = std::vector<JsonPathSegment>;

// Steps separated by blanks or dots: names (letters, digits, "$", "-", "_", any non-ASCII
// character that is not white space), "[n]" indexes and "['name']" / ["name"] keys taken up to
// the next same quote. Any other character, a broken bracket or no step at all: none.
std::optional<JsonPath> parse_json_path(std::string_view text);

// A path as written by the user: trimmed, then a leading "$.", "$" and "." removed (each once),
// trimmed again.
std::string_view strip_path_prefix(std::string_view text);

// The body as JSON: byte-order marks and blanks around it dropped; when the whole text does not
// parse, the text from its first "[" or "{" is tried. With `unwrap_string`, a JSON string whose
// content is itself JSON gives that inner value (a double-encoded body).
std::optional<json::Json> parse_json_lenient(std::string_view text, bool unwrap_string = true);

// Depth-first search for the first object member named `key`: an object's own member first, then
// its member values in order; array elements in order. Works on bodies of any depth.
const json::Json* find_key_recursive(const json::Json& root, std::string_view key);
json::Json* find_key_recursive_mut(json::Json& root, std::string_view key);

// The node at the path; when the walk fails, the first member named like the path's last key
// found anywhere (see find_key_recursive). An empty path is the root.
const json::Json* locate_json(const json::Json& root, const JsonPath& path);
json::Json* locate_json_mut(json::Json& root, const JsonPath& path);

// The value at a path of the body, as text: strings without quotes, numbers in JSON form, arrays
// and objects as compact JSON; null, a miss and the empty text give none.
std::optional<std::string> extract_json_value(std::string_view body, std::string_view path);

// The first variable whose trimmed name equals `name` gets the value and is enabled; otherwise a
// new one is appended.
void set_variable(std::vector<KvItem>& vars, std::string_view name, std::string_view value);

struct ListenOutcome {
  std::vector<std::string> applied;  // variable names set, in rule order
  std::optional<std::string> message;
  bool changed = false;              // the store was changed (save it)
};

// Applies (variable name, path) pairs to the body: into the locals of the folder `folder_id` of
// project `project_id`, or into the project's globals. The messages are the same English texts
// in every language.
ListenOutcome apply_listen_rules(ProjectsStore& store, std::string_view project_id, std::string_view folder_id,
                                 ListenTarget target, const std::vector<std::pair<std::string, std::string>>& rules,
                                 std::string_view body);

// The status line after a send with listen rules: " · Listen a, b" or " · <message>" appended.
std::string listen_status_suffix(const ListenOutcome& outcome);

}  // namespace wd::api_bench
