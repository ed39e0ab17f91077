#pragma once
// Strict readers shared by the ApiBench stores (included by .cpp files only).
//
// Every stored record is a JSON object; keys may come in any order, unknown keys are dropped,
// and a missing key either takes a default or rejects the whole file. Enumerations are stored
// as their exact name, and also read from an object whose only key is the name and whose value
// is null.
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace wd::api_bench::detail {

using wd::json::Json;

template <class E>
struct EnumText {
  E value;
  const char* name;
};

template <class E, std::size_t N>
std::string read_enum(const Json& v, E& out, const EnumText<E> (&table)[N]) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = &v.begin().key();
  } else {
    return std::string("expected a variant name, found ") + v.type_name();
  }
  for (const auto& e : table) {
    if (*text == e.name) {
      out = e.value;
      return {};
    }
  }
  return "unknown variant `" + *text + "`";
}

template <class E, std::size_t N>
const char* enum_text(E value, const EnumText<E> (&table)[N]) {
  for (const auto& e : table)
    if (e.value == value) return e.name;
  return table[0].name;
}

// Reads the members of one object field by field. `required` keys that are absent fail.
class ObjectReader {
 public:
  ObjectReader(const Json& v, const char* record) : reader_(v, record), record_(record) {}

  template <class T>
  ObjectReader& opt(const char* key, T& out) {
    reader_.field(key, out);
    return *this;
  }
  template <class T>
  ObjectReader& req(const char* key, T& out) {
    reader_.required(key, out);
    return *this;
  }
  template <class Fn>
  ObjectReader& with(const char* key, Fn&& fn) {
    reader_.with(key, std::forward<Fn>(fn));
    return *this;
  }
  template <class Fn>
  ObjectReader& req_with(const char* key, Fn&& fn) {
    if (reader_.ok() && !reader_.has(key)) {
      extra_error_ = record_ + ": missing field `" + key + "`";
      return *this;
    }
    reader_.with(key, std::forward<Fn>(fn));
    return *this;
  }
  bool has(const char* key) const { return reader_.has(key); }
  void set_error(std::string e) {
    if (extra_error_.empty()) extra_error_ = std::move(e);
  }
  std::string error() const {
    if (!reader_.ok()) return reader_.error();
    return extra_error_;
  }

 private:
  wd::json::Reader reader_;
  std::string record_;
  std::string extra_error_;
};

}  // namespace wd::api_bench::detail
