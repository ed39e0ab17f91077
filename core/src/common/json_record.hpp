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
//                   std::vector, std::map<std::string, T>, and any record that has a description
//                   found through `stored_record(const T*)` (nested records and lists of them);
//   spelt_by(table) an enumeration by its variant names;
//   null_when_empty a text kept empty in memory and stored as null;
//   spelling{read, write}  a hand-written form for one member.
// Members whose stored form is irregular are read and written beside the description.
#include <cstddef>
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
// write(const M&) -> Json.
template <class Read, class Write>
struct Spelling {
  Read read;
  Write write;
};
template <class Read, class Write>
constexpr Spelling<Read, Write> spelling(Read read, Write write) {
  return Spelling<Read, Write>{read, write};
}

template <class R, class M, class How>
struct FieldDesc {
  const char* key;
  M R::*member;
  How how;
  bool required;
};

template <class R, class M, class How = Plain>
constexpr FieldDesc<R, M, How> field(const char* key, M R::*member, How how = {}) {
  return FieldDesc<R, M, How>{key, member, how, false};
}
template <class R, class M, class How = Plain>
constexpr FieldDesc<R, M, How> required(const char* key, M R::*member, How how = {}) {
  return FieldDesc<R, M, How>{key, member, how, true};
}

template <class R, class... Fields>
struct RecordDesc {
  using record_type = R;
  const char* name;
  std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr RecordDesc<R, Fields...> record(const char* name, Fields... fields) {
  return RecordDesc<R, Fields...>{name, std::tuple<Fields...>(fields...)};
}

namespace record_detail {

template <class T, class = void>
struct has_description : std::false_type {};
template <class T>
struct has_description<T, std::void_t<decltype(stored_record(static_cast<const T*>(nullptr)))>>
    : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace record_detail

template <class R, class... Fields>
Json write_record(const RecordDesc<R, Fields...>& desc, const R& rec);
template <class R, class... Fields>
std::string read_record_fields(const RecordDesc<R, Fields...>& desc, const Json& j, R& rec);

// The plain spelling of one value.
template <class T>
Json write_plain(const T& v) {
  using namespace record_detail;
  if constexpr (has_description<T>::value) {
    return write_record(stored_record(static_cast<const T*>(nullptr)), v);
  } else if constexpr (is_optional<T>::value) {
    return v ? write_plain(*v) : Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Json list = Json::array();
    for (const auto& item : v) list.push_back(write_plain(item));
    return list;
  } else if constexpr (is_string_map<T>::value) {
    Json object = Json::object();
    for (const auto& [key, item] : v) object[key] = write_plain(item);
    return object;
  } else {
    return Json(v);
  }
}

template <class T>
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
    auto err = read_plain(v, inner);
    if (err.empty()) out = std::move(inner);
    return err;
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return std::string("expected a list, found ") + v.type_name();
    T items;
    items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      typename T::value_type item{};
      auto err = read_plain(v[i], item);
      if (!err.empty()) return "[" + std::to_string(i) + "]: " + err;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return std::string("expected an object, found ") + v.type_name();
    T items;
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type item{};
      auto err = read_plain(it.value(), item);
      if (!err.empty()) return it.key() + ": " + err;
      items.emplace(it.key(), std::move(item));
    }
    out = std::move(items);
    return {};
  } else {
    return read_value(v, out);
  }
}

namespace record_detail {

template <class M>
Json write_member(const M& v, const Plain&) {
  return write_plain(v);
}
template <class M, class E, std::size_t N>
Json write_member(const M& v, const EnumSpelling<E, N>& how) {
  if constexpr (is_optional<M>::value) {
    return v ? Json(enum_to_name(*v, *how.table)) : Json(nullptr);
  } else {
    return Json(enum_to_name(v, *how.table));
  }
}
inline Json write_member(const std::string& v, const NullWhenEmpty&) { return v.empty() ? Json(nullptr) : Json(v); }
template <class M, class Read, class Write>
Json write_member(const M& v, const Spelling<Read, Write>& how) {
  return how.write(v);
}

template <class M>
std::string read_member(const Json& j, M& out, const Plain&) {
  return read_plain(j, out);
}
template <class M, class E, std::size_t N>
std::string read_member(const Json& j, M& out, const EnumSpelling<E, N>& how) {
  if constexpr (is_optional<M>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    E value{};
    auto err = enum_from_json(j, value, *how.table);
    if (err.empty()) out = value;
    return err;
  } else {
    return enum_from_json(j, out, *how.table);
  }
}
inline std::string read_member(const Json& j, std::string& out, const NullWhenEmpty&) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  return read_value(j, out);
}
template <class M, class Read, class Write>
std::string read_member(const Json& j, M& out, const Spelling<Read, Write>& how) {
  return how.read(j, out);
}

}  // namespace record_detail

// Adds the record's fields to `object` (an object), in the order of the description.
template <class R, class... Fields>
void write_fields(const RecordDesc<R, Fields...>& desc, const R& rec, Json& object) {
  std::apply(
      [&](const auto&... f) {
        ((object[f.key] = record_detail::write_member(rec.*(f.member), f.how)), ...);
      },
      desc.fields);
}

// The record as a JSON object, keys in the order of the description.
template <class R, class... Fields>
Json write_record(const RecordDesc<R, Fields...>& desc, const R& rec) {
  Json object = Json::object();
  write_fields(desc, rec, object);
  return object;
}

// Reads the described fields of `j` into `rec`; the error text names the record and the key
// (empty on success). Members not described are left as they are.
template <class R, class... Fields>
std::string read_record_fields(const RecordDesc<R, Fields...>& desc, const Json& j, R& rec) {
  if (!j.is_object()) return std::string(desc.name) + ": expected an object, found " + j.type_name();
  std::string error;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!error.empty()) return;
              auto it = j.find(f.key);
              if (it == j.end()) {
                if (f.required) error = std::string(desc.name) + ": missing field `" + f.key + "`";
                return;
              }
              std::string err = record_detail::read_member(*it, rec.*(f.member), f.how);
              if (!err.empty()) error = std::string(desc.name) + "." + f.key + ": " + err;
            }(),
            ...);
      },
      desc.fields);
  return error;
}

template <class R, class... Fields>
Status read_record(const RecordDesc<R, Fields...>& desc, const Json& j, R& rec) {
  std::string error = read_record_fields(desc, j, rec);
  if (!error.empty()) return fail(std::move(error));
  return {};
}

// A new record read from `j`: the members not described, and those missing, keep their defaults.
template <class R, class... Fields>
Result<R> read_new_record(const RecordDesc<R, Fields...>& desc, const Json& j) {
  R rec{};
  std::string error = read_record_fields(desc, j, rec);
  if (!error.empty()) return fail(std::move(error));
  return rec;
}

}  // namespace wd::json
