#pragma once
// A small reader and writer of RON text (the notation of the toolkit's stored values):
// structs "(a:1,b:[x,y])" with or without a name in front, lists "[...]", maps "{k:v}", texts,
// numbers, booleans, identifiers (also raw ones, "r#zh-Hans"), Some(..)/None and unit "()".
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace wd::ron {

struct Value {
  enum class Kind { Unit, Bool, Number, Text, Ident, List, Map, Struct, Option };

  // Defined where Value is complete (ron.cpp): the members hold Values themselves, and a pair of
  // an incomplete type must not be instantiated in the class body (clang refuses it).
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();
  Kind kind = Kind::Unit;
  bool boolean = false;
  std::string text;  // number literal, text content, identifier or struct name
  std::vector<Value> items;                          // list items; Option: zero or one item
  std::vector<std::pair<Value, Value>> entries;      // map entries
  std::vector<std::pair<std::string, Value>> fields; // struct fields in order

  const Value* field(std::string_view name) const;
};

Result<Value> parse(std::string_view text);

// Writers of the compact form.
std::string write_ident(std::string_view name);  // plain identifier, or r#name when it is not one
std::string write_text(std::string_view text);   // quoted and escaped

}  // namespace wd::ron
