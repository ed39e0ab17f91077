#pragma once
// The one JSON reader and writer every store uses.
//
// Reading is strict in the way the stored form requires: a duplicate key in an object is an error,
// a field of the wrong type is an error, an integer field refuses fractions and out-of-range
// values, and a missing field keeps the record's default. Unknown keys are ignored.
// Writing is pretty JSON with a two-space indent and fields in insertion order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace wd::json {

// What a strict reading allows beyond the defaults.
struct StrictOptions {
  // A UTF-8 byte-order mark before the value is refused (the parser would skip it).
  bool refuse_bom = false;
  // The object under this top-level member is a map: there a later duplicate key replaces the
  // earlier one instead of being refused.
  std::string_view map_member;
};

// How deep each kind of JSON the program reads may nest. Copying, comparing and writing out a
// value recurse once per level, so no read is unbounded: each names the bound of its form, set
// well above the deepest value the program writes there and far below what a 1 MB stack takes.
// A module whose stored form nests further declares its own bound beside its reader.
inline constexpr int kStoreDepth = 64;   // a store or settings file of records in lists in records
inline constexpr int kPeerDepth = 128;   // one answer, stream line or event from a peer
inline constexpr int kTypedDepth = 256;  // JSON a person typed or pasted, or a captured body

// Parses `text`; a duplicate key anywhere is refused with an error naming the key, and so is
// nesting of objects and arrays deeper than `max_depth` levels ("nesting too deep").
Result<Json> parse_strict(std::string_view text, int max_depth, const StrictOptions& options = {});
// Whether an error of parse_strict is its refusal of too deep nesting.
bool is_too_deep(std::string_view error);

// Parses `text` as the JSON library does (a later duplicate key replaces the earlier one), but
// refuses nesting deeper than `max_depth`; nothing when the text is not JSON or nests too deep.
std::optional<Json> parse_lenient(std::string_view text, int max_depth);

// Pretty JSON, two blanks per level, no line break after the final brace.
std::string to_pretty(const Json& value);
// Compact JSON without blanks.
std::string to_compact(const Json& value);
// Pretty JSON for the outer `levels` levels of objects and arrays; values nested deeper are
// written compact on one line, so the file grows with the data and not with its depth.
std::string to_pretty_outer(const Json& value, int levels);

// read_value: converts one JSON value into `out`, returning an error text (empty on success).
std::string read_value(const Json& v, bool& out);
std::string read_value(const Json& v, std::string& out);
std::string read_value(const Json& v, double& out);
std::string read_value(const Json& v, float& out);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
std::string read_value(const Json& v, I& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return "integer out of range";
    out = static_cast<I>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0) return "negative value for an unsigned field";
      if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return "integer out of range";
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
        return "integer out of range";
    }
    out = static_cast<I>(s);
    return {};
  }
  if (v.is_number_float()) return "expected an integer, found a fraction";
  return std::string("expected an integer, found ") + v.type_name();
}

template <class T>
std::string read_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (out) inner = *out;
  auto err = read_value(v, inner);
  if (err.empty()) out = std::move(inner);
  return err;
}

template <class T>
std::string read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return std::string("expected a list, found ") + v.type_name();
  std::vector<T> items;
  items.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    auto err = read_value(v[i], item);
    if (!err.empty()) {
      std::string where = "[";
      where += std::to_string(i);
      where += "]: ";
      return where + err;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
std::string read_value(const Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return std::string("expected an object, found ") + v.type_name();
  std::map<std::string, T> items;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    auto err = read_value(it.value(), item);
    if (!err.empty()) return it.key() + ": " + err;
    items.emplace(it.key(), std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads the fields of one JSON object into a record. Missing fields keep the value the record
// already holds (its default); the first error is kept and later reads are skipped.
//
//   Reader r(j, "ConnectionItem");
//   r.field("name", item.name).field("port", item.port);
//   if (!r.ok()) return fail(r.error());
class Reader {
 public:
  Reader(const Json& object, std::string_view record_name);

  template <class T>
  Reader& field(const char* key, T& out) {
    if (!error_.empty() || !object_) return *this;
    auto it = object_->find(key);
    if (it == object_->end()) return *this;
    auto err = read_value(*it, out);
    if (!err.empty()) set_error(key, err);
    return *this;
  }

  // A field that must be present.
  template <class T>
  Reader& required(const char* key, T& out) {
    if (!error_.empty() || !object_) return *this;
    if (object_->find(key) == object_->end()) {
      error_ = record_ + ": missing field `" + key + "`";
      return *this;
    }
    return field(key, out);
  }

  // A field read with a custom converter: fn(const Json&) -> std::string (error text).
  template <class Fn>
  Reader& with(const char* key, Fn&& fn) {
    if (!error_.empty() || !object_) return *this;
    auto it = object_->find(key);
    if (it == object_->end()) return *this;
    std::string err = fn(*it);
    if (!err.empty()) set_error(key, err);
    return *this;
  }

  // A field that must be present, read with a custom converter.
  template <class Fn>
  Reader& required_with(const char* key, Fn&& fn) {
    if (!error_.empty() || !object_) return *this;
    if (object_->find(key) == object_->end()) {
      error_ = record_ + ": missing field `" + key + "`";
      return *this;
    }
    return with(key, std::forward<Fn>(fn));
  }

  // Records an error of the record's own rules (the first error is kept).
  void set_error(std::string error) {
    if (error_.empty()) error_ = std::move(error);
  }

  bool has(const char* key) const { return object_ && object_->find(key) != object_->end(); }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  Status finish() const;

 private:
  void set_error(const char* key, const std::string& err);
  const Json* object_ = nullptr;
  std::string record_;
  std::string error_;
};

// Enumerations stored by variant name.
template <class E>
struct EnumName {
  E value;
  const char* name;
};

template <class E, std::size_t N>
const char* enum_to_name(E value, const EnumName<E> (&table)[N]) {
  for (const auto& e : table)
    if (e.value == value) return e.name;
  return table[0].name;
}

// Reads a variant by its name; also from the one-key object form {"name": null}.
template <class E, std::size_t N>
std::string enum_from_json(const Json& v, E& out, const EnumName<E> (&table)[N]) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = &v.begin().key();
  } else {
    return std::string("expected a variant name, found ") + v.type_name();
  }
  const auto& s = *name;
  for (const auto& e : table) {
    if (s == e.name) {
      out = e.value;
      return {};
    }
  }
  std::string msg = "unknown variant `" + s + "`, expected one of";
  for (std::size_t i = 0; i < N; ++i) msg += std::string(i ? ", `" : " `") + table[i].name + "`";
  return msg;
}

}  // namespace wd::json
