#pragma once
// A stored record's fields, declared once: key, member and how the value is spelt. The one reader
// and the one writer walk the same list, so a field cannot be added on one side only and a key
// cannot be spelt two ways.
//
//   constexpr auto kConnectionFields = json::record<ConnectionItem>("ConnectionItem",
//       json::required("id", &ConnectionItem::id),
//       json::required("engine", &ConnectionItem::engine, json::spelt_by(kEngineNames)),
//       json::field("last_table", &ConnectionItem::last_table));
//
//   Json j = json::write_record(kConnectionFields, item);
//   Status st = json::read_record(kConnectionFields, j, item);
//
// Reading keeps the strict rules of json::Reader (wrong types refused, integers checked for
// range and fraction, a missing key keeps the member's default, a missing required key refused,
// unknown keys ignored); duplicate keys and depth are refused by parse_strict before. Writing
// puts the keys in the order of the list, each member spelt as its spelling says.
//
// A member's spelling:
//   (none)          plain: bool, integers, floating point, strings, std::optional (null when empty),
//                   std::vector and std::deque, std::map<std::string, T>, a JSON value kept as
//                   it is, and any record that has a description
//                   found through `stored_record(const T*)` (nested records and lists of them);
//   spelt_by(table) an enumeration by its variant names;
//   null_when_empty a text kept empty in memory and stored as null;
//   spelling{read, write}  a hand-written form for one member;
//   fresh_record(desc, make)  a nested record read over make() instead of the member's value;
//   shortest_float  a float written as the shortest decimal that reads back as the same float
//                   (0.1, not 0.10000000149011612); shortest_float_or(v) writes v for a value
//                   that is not finite.
//   omitted_when_empty  plain, but the key is left out while the member is empty (an empty
//                   optional, text or list, or false): keys added later leave older files as
//                   they were.
// A spelling's write may give Result<Json> (a secret that is sealed, see json_sealed.hpp); such
// a record is written through try_write_record, which gives the first failure and no record.
// A field declared with read_only() is read (an older file's member) but no longer written; one
// declared `field(...).also_read_as("old")` is read from its older key as well (both given is
// refused).
// Members whose stored form is irregular are read and written beside the description.
//
// How errors are worded is the description's Words: PlainWords ("Tree.port: integer out of
// range") or TypedWords ("invalid type: integer `-1`, expected u64", the form peers of the
// workflow hub read). `also_as_list()` lets a record come as an array of its field values in
// declared order as well; fields left off at its end take their defaults, and it must reach the
// last required field.
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace wd::json {

// The plain spelling (see above).
struct Plain {};

// Plain, with the key left out while the member is empty.
struct OmitWhenEmpty {};
inline constexpr OmitWhenEmpty omitted_when_empty{};

// An enumeration spelt by its variant names.
template <class E, std::size_t N>
struct EnumSpelling {
  const EnumName<E> (*table)[N];
};
template <class E, std::size_t N>
constexpr EnumSpelling<E, N> spelt_by(const EnumName<E> (&table)[N]) {
  return EnumSpelling<E, N>{&table};
}

// A text stored as null when it is empty, and read back empty from null.
struct NullWhenEmpty {};
inline constexpr NullWhenEmpty null_when_empty{};

// A hand-written spelling: read(const Json&, M&) -> error text (empty on success), and
// write(const M&) -> Json, or Result<Json> where writing can fail.
template <class Read, class Write>
struct Spelling {
  Read read;
  Write write;
};
template <class Read, class Write>
constexpr Spelling<Read, Write> spelling(Read read, Write write) {
  return Spelling<Read, Write>{read, write};
}

// A float as the shortest decimal that reads back as the same float.
struct ShortestFloat {
  bool has_fallback = false;
  float fallback = 0;
};
inline constexpr ShortestFloat shortest_float{};
constexpr ShortestFloat shortest_float_or(float fallback) { return ShortestFloat{true, fallback}; }

// The double whose shortest text is the float's shortest text, so that the JSON writer prints
// the float's digits.
inline Json shortest_float_json(float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  *res.ptr = '\0';
  return Json(std::strtod(buf, nullptr));
}

// A nested record read over a fresh value from `make()` rather than over the member as it
// stands: for a member whose defaults differ when it is missing and when it is present.
template <class Desc, class Make>
struct FreshRecord {
  const Desc* desc;
  Make make;
};
template <class Desc, class Make>
constexpr FreshRecord<Desc, Make> fresh_record(const Desc& desc, Make make) {
  return FreshRecord<Desc, Make>{&desc, make};
}

template <class R, class M, class How>
struct FieldDesc {
  const char* key;
  M R::*member;
  How how;
  bool required;
  bool written = true;
  // An older key the value is also read from; nullptr when there is none.
  const char* old_key = nullptr;

  constexpr FieldDesc also_read_as(const char* older) const {
    FieldDesc f = *this;
    f.old_key = older;
    return f;
  }
};

template <class R, class M, class How = Plain>
constexpr FieldDesc<R, M, How> field(const char* key, M R::*member, How how = {}) {
  return FieldDesc<R, M, How>{key, member, how, false, true};
}
template <class R, class M, class How = Plain>
constexpr FieldDesc<R, M, How> required(const char* key, M R::*member, How how = {}) {
  return FieldDesc<R, M, How>{key, member, how, true, true};
}
// Read when present, never written: a member older files carry.
template <class R, class M, class How = Plain>
constexpr FieldDesc<R, M, How> read_only(const char* key, M R::*member, How how = {}) {
  return FieldDesc<R, M, How>{key, member, how, false, false};
}

// The words of the store files: each error names the record and the key.
struct PlainWords {
  template <class T>
  static std::string scalar(const Json& v, T& out) {
    return read_value(v, out);
  }
  static std::string not_list(const Json& v) { return std::string("expected a list, found ") + v.type_name(); }
  static std::string in_item(std::size_t i, const std::string& err) { return "[" + std::to_string(i) + "]: " + err; }
  static std::string not_map(const Json& v) { return std::string("expected an object, found ") + v.type_name(); }
  static std::string in_map(const std::string& key, const std::string& err) { return key + ": " + err; }
  static std::string tuple_length(const Json& v, std::size_t n) {
    if (!v.is_array()) return std::string("expected a list of ") + std::to_string(n) + " values, found " + v.type_name();
    return "expected a list of " + std::to_string(n) + " values, found " + std::to_string(v.size());
  }
  static std::string not_record(const char* name, const Json& v) {
    return std::string(name) + ": expected an object, found " + v.type_name();
  }
  static std::string missing(const char* name, const char* key) {
    return std::string(name) + ": missing field `" + key + "`";
  }
  static std::string in_field(const char* name, const char* key, const std::string& err) {
    return std::string(name) + "." + key + ": " + err;
  }
  // A record in list form with `found` values where it has `fields` and needs `least`.
  static std::string list_length(const char* name, std::size_t found, std::size_t fields, const char* first_missing) {
    if (found > fields) return std::string(name) + ": more than " + std::to_string(fields) + " values";
    return missing(name, first_missing);
  }
  template <class E, std::size_t N>
  static std::string variant(const Json& v, E& out, const EnumName<E> (&table)[N]) {
    return enum_from_json(v, out, table);
  }
};

// The words of the workflow records, which the hub and its peers exchange as well: "invalid
// type: {found}, expected {what}", "missing field `{key}`", "invalid length {n}, expected {what}",
// "unknown variant `{name}`, expected `a`, `b` or `c`"; no record names before them.
struct TypedWords {
  static std::string found(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: return "null";
      case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      case Json::value_t::string: return "string \"" + v.get_ref<const std::string&>() + "\"";
      case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
      case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
      case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
      case Json::value_t::array: return "sequence";
      case Json::value_t::object: return "map";
      default: return v.type_name();
    }
  }
  static std::string invalid_type(const Json& v, const std::string& expected) {
    return "invalid type: " + found(v) + ", expected " + expected;
  }

  static std::string scalar(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
  }
  static std::string scalar(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
  }
  template <class F>
    requires std::is_floating_point_v<F>
  static std::string scalar(const Json& v, F& out) {
    if (!v.is_number()) return invalid_type(v, sizeof(F) == 4 ? "f32" : "f64");
    out = v.get<F>();
    return {};
  }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  static std::string scalar(const Json& v, I& out) {
    const std::string expected = (std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
    I value{};
    if (v.is_number_float() || !read_value(v, value).empty()) return invalid_type(v, expected);
    out = value;
    return {};
  }

  static std::string not_list(const Json& v) { return invalid_type(v, "a sequence"); }
  static std::string in_item(std::size_t, const std::string& err) { return err; }
  static std::string not_map(const Json& v) { return invalid_type(v, "a map"); }
  static std::string in_map(const std::string&, const std::string& err) { return err; }
  static std::string tuple_length(const Json& v, std::size_t n) {
    const std::string what = "a tuple of size " + std::to_string(n);
    if (!v.is_array()) return invalid_type(v, what);
    return "invalid length " + std::to_string(v.size()) + ", expected " + what;
  }
  static std::string not_record(const char* name, const Json& v) { return invalid_type(v, std::string("struct ") + name); }
  static std::string missing(const char*, const char* key) { return std::string("missing field `") + key + "`"; }
  static std::string in_field(const char*, const char*, const std::string& err) { return err; }
  static std::string list_length(const char* name, std::size_t found, std::size_t fields, const char*) {
    return "invalid length " + std::to_string(found) + ", expected struct " + name + " with " +
           std::to_string(fields) + " elements";
  }
  template <class E, std::size_t N>
  static std::string variant(const Json& v, E& out, const EnumName<E> (&table)[N]) {
    if (!v.is_string()) return invalid_type(v, "variant identifier");
    const auto& s = v.get_ref<const std::string&>();
    for (const auto& e : table)
      if (s == e.name) {
        out = e.value;
        return {};
      }
    std::string msg = "unknown variant `" + s + "`, expected ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i) msg += (i + 1 == N) ? " or " : ", ";
      msg += std::string("`") + table[i].name + "`";
    }
    return msg;
  }
};

template <class R, class W, class... Fields>
struct RecordDesc {
  using record_type = R;
  using words = W;
  const char* name;
  std::tuple<Fields...> fields;
  bool list_form = false;
  // The values the list form must hold at the least; 0: up to the last required field.
  std::size_t list_least = 0;

  // The same record, read from a list of its field values as well (of `least` values at the
  // least, when that is more than the required fields).
  constexpr RecordDesc also_as_list(std::size_t least = 0) const {
    RecordDesc d = *this;
    d.list_form = true;
    d.list_least = least;
    return d;
  }
};

template <class R, class W = PlainWords, class... Fields>
constexpr RecordDesc<R, W, Fields...> record(const char* name, Fields... fields) {
  return RecordDesc<R, W, Fields...>{name, std::tuple<Fields...>(fields...)};
}

// The first failure of a write whose spellings can fail.
struct WriteErrors {
  std::string first;
  void add(const std::string& error) {
    if (first.empty()) first = error;
  }
};

namespace record_detail {

template <class T, class = void>
struct has_description : std::false_type {};
template <class T>
struct has_description<T, std::void_t<decltype(stored_record(static_cast<const T*>(nullptr)))>>
    : std::true_type {};

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct is_vector<std::deque<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace record_detail

// Whether T is a record with a description (found through `stored_record(const T*)`).
template <class T>
inline constexpr bool has_stored_record = record_detail::has_description<T>::value;

template <class R, class W, class... Fields>
Json write_record(const RecordDesc<R, W, Fields...>& desc, const R& rec, WriteErrors& errors);
template <class R, class W, class... Fields>
std::string read_record_fields(const RecordDesc<R, W, Fields...>& desc, const Json& j, R& rec);

// The plain spelling of one value.
template <class T>
Json write_plain(const T& v, WriteErrors& errors) {
  using namespace record_detail;
  if constexpr (has_description<T>::value) {
    return write_record(stored_record(static_cast<const T*>(nullptr)), v, errors);
  } else if constexpr (is_optional<T>::value) {
    return v ? write_plain(*v, errors) : Json(nullptr);
  } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
    Json list = Json::array();
    for (const auto& item : v) list.push_back(write_plain(item, errors));
    return list;
  } else if constexpr (is_string_map<T>::value) {
    Json object = Json::object();
    for (const auto& [key, item] : v) object[key] = write_plain(item, errors);
    return object;
  } else {
    return Json(v);
  }
}
template <class T>
Json write_plain(const T& v) {
  WriteErrors errors;
  return write_plain(v, errors);
}

// Reads one value of the plain spelling, worded as W says.
template <class W = PlainWords, class T>
std::string read_plain(const Json& v, T& out) {
  using namespace record_detail;
  if constexpr (has_description<T>::value) {
    return read_record_fields(stored_record(static_cast<const T*>(nullptr)), v, out);
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (out) inner = *out;
    auto err = read_plain<W>(v, inner);
    if (err.empty()) out = std::move(inner);
    return err;
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return W::not_list(v);
    T items;
    if constexpr (requires { items.reserve(v.size()); }) items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      auto err = read_plain<W>(v[i], item);
      if (!err.empty()) return W::in_item(i, err);
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (is_std_array<T>::value) {
    if (!v.is_array() || v.size() != out.size()) return W::tuple_length(v, out.size());
    T items{};
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto err = read_plain<W>(v[i], items[i]);
      if (!err.empty()) return W::in_item(i, err);
    }
    out = items;
    return {};
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return W::not_map(v);
    T items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type item{};
      auto err = read_plain<W>(it.value(), item);
      if (!err.empty()) return W::in_map(it.key(), err);
      items.emplace(it.key(), std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (std::is_same_v<T, Json>) {
    out = v;  // kept as it was stored
    return {};
  } else {
    return W::scalar(v, out);
  }
}

namespace record_detail {

template <class M>
Json write_member(const M& v, const Plain&, WriteErrors& errors) {
  return write_plain(v, errors);
}
template <class M>
Json write_member(const M& v, const OmitWhenEmpty&, WriteErrors& errors) {
  return write_plain(v, errors);
}
template <class M, class E, std::size_t N>
Json write_member(const M& v, const EnumSpelling<E, N>& how, WriteErrors&) {
  if constexpr (is_optional<M>::value) {
    return v ? Json(enum_to_name(*v, *how.table)) : Json(nullptr);
  } else {
    return Json(enum_to_name(v, *how.table));
  }
}
inline Json write_member(const std::string& v, const NullWhenEmpty&, WriteErrors&) {
  return v.empty() ? Json(nullptr) : Json(v);
}
inline Json write_member(float v, const ShortestFloat& how, WriteErrors&) {
  return shortest_float_json(how.has_fallback && !std::isfinite(v) ? how.fallback : v);
}
template <class M, class Read, class Write>
Json write_member(const M& v, const Spelling<Read, Write>& how, WriteErrors& errors) {
  if constexpr (std::is_same_v<std::decay_t<decltype(how.write(v))>, Result<Json>>) {
    auto written = how.write(v);
    if (written) return std::move(*written);
    errors.add(written.error());
    return Json(nullptr);  // never the value the spelling could not write
  } else {
    return how.write(v);
  }
}
template <class M, class Desc, class Make>
Json write_member(const M& v, const FreshRecord<Desc, Make>& how, WriteErrors& errors) {
  return write_record(*how.desc, v, errors);
}

// Whether the key is left out of the written record.
template <class M, class How>
bool left_out(const M&, const How&) {
  return false;
}
template <class M>
bool left_out(const M& v, const OmitWhenEmpty&) {
  if constexpr (is_optional<M>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else {
    return v.empty();
  }
}

template <class W, class M>
std::string read_member(const Json& j, M& out, const Plain&) {
  return read_plain<W>(j, out);
}
template <class W, class M>
std::string read_member(const Json& j, M& out, const OmitWhenEmpty&) {
  return read_plain<W>(j, out);
}
template <class W, class M, class E, std::size_t N>
std::string read_member(const Json& j, M& out, const EnumSpelling<E, N>& how) {
  if constexpr (is_optional<M>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    E value{};
    auto err = W::variant(j, value, *how.table);
    if (err.empty()) out = value;
    return err;
  } else {
    return W::variant(j, out, *how.table);
  }
}
template <class W>
std::string read_member(const Json& j, std::string& out, const NullWhenEmpty&) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  return W::scalar(j, out);
}
template <class W>
std::string read_member(const Json& j, float& out, const ShortestFloat&) {
  return W::scalar(j, out);
}
template <class W, class M, class Read, class Write>
std::string read_member(const Json& j, M& out, const Spelling<Read, Write>& how) {
  return how.read(j, out);
}
template <class W, class M, class Desc, class Make>
std::string read_member(const Json& j, M& out, const FreshRecord<Desc, Make>& how) {
  M fresh = how.make();
  auto err = read_record_fields(*how.desc, j, fresh);
  if (err.empty()) out = std::move(fresh);
  return err;
}

// The number of leading fields a record's list form must hold: up to the last required one,
// or more where the description asks for more.
template <class R, class W, class... Fields>
constexpr std::size_t least_list_length(const RecordDesc<R, W, Fields...>& desc) {
  std::size_t least = 0, i = 0;
  std::apply([&](const auto&... f) { ((++i, least = f.required ? i : least), ...); }, desc.fields);
  return desc.list_least > least ? desc.list_least : least;
}

// One field of a record: its member spelt as the field says. A spelling that needs more of the
// record than its member (a sealed secret and the text kept when it did not open) overloads
// write_field and read_field for its own field type, in namespace wd::json.
template <class R, class M, class How>
Json write_field(const R& rec, const FieldDesc<R, M, How>& f, WriteErrors& errors) {
  return write_member(rec.*(f.member), f.how, errors);
}
template <class R, class M, class How>
bool field_left_out(const R& rec, const FieldDesc<R, M, How>& f) {
  return !f.written || left_out(rec.*(f.member), f.how);
}
template <class W, class R, class M, class How>
std::string read_field(const Json& j, R& rec, const FieldDesc<R, M, How>& f) {
  return read_member<W>(j, rec.*(f.member), f.how);
}

}  // namespace record_detail

// Adds the record's fields to `object` (an object), in the order of the description.
template <class R, class W, class... Fields>
void write_fields(const RecordDesc<R, W, Fields...>& desc, const R& rec, Json& object, WriteErrors& errors) {
  using record_detail::field_left_out;
  using record_detail::write_field;
  std::apply(
      [&](const auto&... f) {
        ((field_left_out(rec, f) ? void() : void(object[f.key] = write_field(rec, f, errors))), ...);
      },
      desc.fields);
}
template <class R, class W, class... Fields>
void write_fields(const RecordDesc<R, W, Fields...>& desc, const R& rec, Json& object) {
  WriteErrors errors;
  write_fields(desc, rec, object, errors);
}

// The record as a JSON object, keys in the order of the description.
template <class R, class W, class... Fields>
Json write_record(const RecordDesc<R, W, Fields...>& desc, const R& rec, WriteErrors& errors) {
  Json object = Json::object();
  write_fields(desc, rec, object, errors);
  return object;
}
template <class R, class W, class... Fields>
Json write_record(const RecordDesc<R, W, Fields...>& desc, const R& rec) {
  WriteErrors errors;
  return write_record(desc, rec, errors);
}

// The record as a JSON object, or the first failure of a spelling that could not write its
// member (nothing of the record is given then).
template <class R, class W, class... Fields>
Result<Json> try_write_record(const RecordDesc<R, W, Fields...>& desc, const R& rec) {
  WriteErrors errors;
  Json object = write_record(desc, rec, errors);
  if (!errors.first.empty()) return fail(std::move(errors.first));
  return object;
}

// Reads the described fields of `j` into `rec`; the error text names the record and the key
// (empty on success). Members not described are left as they are.
template <class R, class W, class... Fields>
std::string read_record_fields(const RecordDesc<R, W, Fields...>& desc, const Json& j, R& rec) {
  const Json* object = &j;
  Json from_list;
  if (desc.list_form && j.is_array()) {
    // The list form: the values by position, read as the object they stand for.
    constexpr std::size_t count = sizeof...(Fields);
    const std::size_t least = record_detail::least_list_length(desc);
    if (j.size() < least || j.size() > count) {
      const char* first_missing = "";
      std::size_t i = 0;
      std::apply([&](const auto&... f) { ((first_missing = i++ == j.size() ? f.key : first_missing), ...); },
                 desc.fields);
      return W::list_length(desc.name, j.size(), count, first_missing);
    }
    from_list = Json::object();
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((i < j.size() ? void(from_list[f.key] = j[i]) : void(), ++i), ...);
        },
        desc.fields);
    object = &from_list;
  } else if (!j.is_object()) {
    return W::not_record(desc.name, j);
  }
  using record_detail::read_field;
  std::string error;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!error.empty()) return;
              const char* key = f.key;
              auto it = object->find(key);
              if (f.old_key) {
                auto old = object->find(f.old_key);
                if (it != object->end() && old != object->end()) {
                  error = std::string(desc.name) + ": `" + key + "` given twice (as `" + key + "` and `" +
                          f.old_key + "`)";
                  return;
                }
                if (old != object->end()) it = old, key = f.old_key;
              }
              if (it == object->end()) {
                if (f.required) error = W::missing(desc.name, f.key);
                return;
              }
              std::string err = read_field<W>(*it, rec, f);
              if (!err.empty()) error = W::in_field(desc.name, key, err);
            }(),
            ...);
      },
      desc.fields);
  return error;
}

template <class R, class W, class... Fields>
Status read_record(const RecordDesc<R, W, Fields...>& desc, const Json& j, R& rec) {
  std::string error = read_record_fields(desc, j, rec);
  if (!error.empty()) return fail(std::move(error));
  return {};
}

// A new record read from `j`: the members not described, and those missing, keep their defaults.
template <class R, class W, class... Fields>
Result<R> read_new_record(const RecordDesc<R, W, Fields...>& desc, const Json& j) {
  R rec{};
  std::string error = read_record_fields(desc, j, rec);
  if (!error.empty()) return fail(std::move(error));
  return rec;
}

}  // namespace wd::json
