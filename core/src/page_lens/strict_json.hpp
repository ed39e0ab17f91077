#pragma once
// The JSON discipline of PageLens's records: one value per input, a key twice in one object and
// nesting beyond 127 levels refused, records read from objects (and, where a record allows it,
// from an array of its values in field order). Only .cpp files of this folder include it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace wd::page_lens::sj {

using Json = nlohmann::ordered_json;

inline constexpr int kMaxDepth = 127;

// Parses exactly one value; white space around it only.
Result<Json> parse(std::string_view text, int max_depth = kMaxDepth);

// Readers of one value kind; false when the value has another kind.
bool text(const Json& v, std::string& out);
bool opt_text(const Json& v, std::optional<std::string>& out);
bool flag(const Json& v, bool& out);
bool u64(const Json& v, std::uint64_t& out);
bool i64(const Json& v, std::int64_t& out);
bool opt_i64(const Json& v, std::optional<std::int64_t>& out);

template <class T, class Fn>
bool list(const Json& v, std::vector<T>& out, Fn&& read_one) {
  if (!v.is_array()) return false;
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (!read_one(e, item)) return false;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return true;
}

struct Field {
  const char* key;
  std::function<bool(const Json&)> read;
  bool required = false;        // a missing key refuses the record
  bool array_required = false;  // the array form must reach this field
};

// Reads a record from an object (keys in any order, unknown keys skipped) or, when `array_form`,
// from an array of its values in field order (missing trailing values keep their defaults).
bool record(const Json& v, const std::vector<Field>& fields, bool array_form);

// A list of two-text arrays.
bool pairs(const Json& v, std::vector<std::pair<std::string, std::string>>& out);

}  // namespace wd::page_lens::sj
