/*
 * Reads typed values and records out of parsed JSON without converting between kinds, so "5" or
 * 5.0 is refused where an integer is due. parse yields the value, then record passes its members
 * to the read callbacks of a field table. A value reader that returns false leaves its output
 * unchanged, but record may have filled earlier fields by then, so its target is usable only after
 * true.
 */
#include "page_lens/strict_json.hpp"

#include "common/json.hpp"

namespace wd::page_lens::sj {

Result<Json> parse(std::string_view text, int max_depth) { return json::parse_strict(text, max_depth); }

bool text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool opt_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::string s;
  if (!text(v, s)) return false;
  out = std::move(s);
  return true;
}

bool flag(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool u64(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if (s < 0) return false;
    out = static_cast<std::uint64_t>(s);
    return true;
  }
  return false;
}

bool i64(const Json& v, std::int64_t& out) {
  // Tested first because is_number_integer also holds for unsigned values, and reading
  // 9223372036854775808 as signed would make it negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool opt_i64(const Json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::int64_t n = 0;
  if (!i64(v, n)) return false;
  out = n;
  return true;
}

bool record(const Json& v, const std::vector<Field>& fields, bool array_form) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (it.key() == fields[i].key) {
          if (!fields[i].read(it.value())) return false;
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return false;
    return true;
  }
  if (array_form && v.is_array()) {
    if (v.size() > fields.size()) return false;
    // Walks the fields rather than the values, so missing trailing ones are noticed: with three
    // fields and a one-value array, the last two must both be optional.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < v.size()) {
        if (!fields[i].read(v[i])) return false;
      } else if (fields[i].required || fields[i].array_required) {
        return false;
      }
    }
    return true;
  }
  return false;
}

bool pairs(const Json& v, std::vector<std::pair<std::string, std::string>>& out) {
  // The size test comes before e[0] and e[1] because indexing a const array past its end is
  // undefined.
  return list(v, out, [](const Json& e, std::pair<std::string, std::string>& p) {
    return e.is_array() && e.size() == 2 && text(e[0], p.first) && text(e[1], p.second);
  });
}

}  // namespace wd::page_lens::sj
