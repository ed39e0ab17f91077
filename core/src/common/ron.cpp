/*
 * Reads RON text into a tree of Values by recursive descent, and writes names and texts back in a
 * form the reader accepts. parse() runs a Parser over the whole input: value() looks at the next
 * character, picks the kind, and calls itself for nested lists, maps, options and structs. The
 * methods share one position that moves forward, except where struct_body() steps back over a
 * name. The first error ends the parse and is passed up unchanged with its offset.
 */
#include "common/ron.hpp"

#include <cctype>

#include "common/text.hpp"

namespace wd::ron {

// A Value holds further Values in its own containers, so its special members are defined here,
// where the type is complete.
Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Searches named struct fields only, not map entries, and returns the first of any duplicates. The
// pointer is valid while this Value and its fields stay unchanged.
const Value* Value::field(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return &v;
  return nullptr;
}

namespace {

// The cast matters: std::isalpha is undefined for negative values, which bytes of UTF-8 text are
// where char is signed.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Value> parse_document() {
    auto v = value();
    if (!v) return v;
    skip();
    // A document is exactly one value; only blanks and comments may follow it.
    if (pos_ != s_.size()) return error("trailing characters");
    return v;
  }

 private:
  tl::unexpected<std::string> error(const std::string& what) const {
    return fail("RON: " + what + " at offset " + std::to_string(pos_));
  }

  void skip() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (s_.substr(pos_, 2) == "//") {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_, 2) == "/*") {
        auto end = s_.find("*/", pos_ + 2);
        // An unclosed comment swallows the rest of the input.
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Skips blanks and comments even when the character does not match, so a failed eat() can still
  // move the position, though never past a token.
  bool eat(char c) {
    skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Returns an empty string when no name starts here, which callers test for. The prefix is
  // dropped: "r#my-key" gives "my-key".
  std::string ident() {
    skip();
    std::size_t start = pos_;
    if (s_.substr(pos_, 2) == "r#") {
      pos_ += 2;
      start = pos_;
      // Raw identifiers may hold '-', '.', '+' as well.
      while (pos_ < s_.size() && (ident_char(s_[pos_]) || s_[pos_] == '-' || s_[pos_] == '.' || s_[pos_] == '+')) ++pos_;
      return std::string(s_.substr(start, pos_ - start));
    }
    if (pos_ < s_.size() && ident_start(s_[pos_])) {
      while (pos_ < s_.size() && ident_char(s_[pos_])) ++pos_;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  // Called with the position on the opening quote. Bytes other than a backslash or quote are kept
  // as they are, so UTF-8 and line breaks pass through.
  Result<Value> text_value() {
    ++pos_;  // opening quote
    Value v;
    v.kind = Value::Kind::Text;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        v.text += c;
        continue;
      }
      if (pos_ >= s_.size()) return error("unterminated escape");
      char e = s_[pos_++];
      switch (e) {
        case 'n': v.text += '\n'; break;
        case 't': v.text += '\t'; break;
        case 'r': v.text += '\r'; break;
        case '0': v.text += '\0'; break;
        case '\\': v.text += '\\'; break;
        case '"': v.text += '"'; break;
        case '\'': v.text += '\''; break;
        case 'u': {
          if (pos_ >= s_.size() || s_[pos_] != '{') return error("bad unicode escape");
          auto end = s_.find('}', pos_);
          if (end == std::string_view::npos) return error("bad unicode escape");
          unsigned long cp = std::stoul(std::string(s_.substr(pos_ + 1, end - pos_ - 1)), nullptr, 16);
          utf8_append(v.text, static_cast<char32_t>(cp));
          pos_ = end + 1;
          break;
        }
        default: return error("unknown escape");
      }
    }
    if (pos_ >= s_.size()) return error("unterminated text");
    ++pos_;
    return v;
  }

  // Called just after the '('. Named fields go to fields and the others to items, and one body may
  // mix them.
  Result<Value> struct_body(std::string name) {
    // After '(' : fields "name: value", or a tuple of values.
    Value v;
    v.kind = Value::Kind::Struct;
    v.text = std::move(name);
    skip();
    if (eat(')')) return v;
    while (true) {
      skip();
      // A name may be a key or the start of a value, and only the ':' after it tells. In
      // "(Foo(1))" the name Foo is read, no ':' follows, and the position returns here so that
      // value() reads Foo(1) whole.
      std::size_t save = pos_;
      std::string key = ident();
      if (!key.empty() && eat(':')) {
        auto fv = value();
        if (!fv) return fv;
        v.fields.emplace_back(std::move(key), std::move(*fv));
      } else {
        pos_ = save;
        auto item = value();
        if (!item) return item;
        v.items.push_back(std::move(*item));
      }
      if (eat(',')) {
        // A comma directly before the closing bracket is allowed; lists and maps do the same.
        if (eat(')')) return v;
        continue;
      }
      if (eat(')')) return v;
      return error("expected ',' or ')'");
    }
  }

  Result<Value> value() {
    skip();
    if (pos_ >= s_.size()) return error("unexpected end");
    char c = s_[pos_];
    if (c == '"') return text_value();
    if (c == '(') {
      ++pos_;
      return struct_body("");
    }
    if (c == '[') {
      ++pos_;
      Value v;
      v.kind = Value::Kind::List;
      if (eat(']')) return v;
      while (true) {
        auto item = value();
        if (!item) return item;
        v.items.push_back(std::move(*item));
        if (eat(',')) {
          if (eat(']')) return v;
          continue;
        }
        if (eat(']')) return v;
        return error("expected ',' or ']'");
      }
    }
    if (c == '{') {
      ++pos_;
      Value v;
      v.kind = Value::Kind::Map;
      if (eat('}')) return v;
      while (true) {
        auto k = value();
        if (!k) return k;
        if (!eat(':')) return error("expected ':'");
        auto val = value();
        if (!val) return val;
        v.entries.emplace_back(std::move(*k), std::move(*val));
        if (eat(',')) {
          if (eat('}')) return v;
          continue;
        }
        if (eat('}')) return v;
        return error("expected ',' or '}'");
      }
    }
    if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t start = pos_++;
      // Takes in signs and letters so that "1e-5" or "0xff" stays one token. The spelling is kept
      // as text and not checked or converted here.
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                  s_[pos_] == '_' || s_[pos_] == '-' || s_[pos_] == '+'))
        ++pos_;
      Value v;
      v.kind = Value::Kind::Number;
      v.text = std::string(s_.substr(start, pos_ - start));
      return v;
    }
    std::string id = ident();
    if (id.empty()) return error("unexpected character");
    if (id == "true" || id == "false") {
      Value v;
      v.kind = Value::Kind::Bool;
      v.boolean = id == "true";
      return v;
    }
    if (id == "None") {
      Value v;
      v.kind = Value::Kind::Option;
      return v;
    }
    // Without a '(' the word Some falls through and becomes a plain Ident.
    if (id == "Some" && eat('(')) {
      auto inner = value();
      if (!inner) return inner;
      if (!eat(')')) return error("expected ')'");
      Value v;
      v.kind = Value::Kind::Option;
      v.items.push_back(std::move(*inner));
      return v;
    }
    skip();
    if (pos_ < s_.size() && s_[pos_] == '(') {
      ++pos_;
      // The name ends up in the struct's text; an unnamed "(...)" has an empty one.
      return struct_body(id);
    }
    Value v;
    v.kind = Value::Kind::Ident;
    v.text = std::move(id);
    return v;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).parse_document(); }

// Adds the raw prefix when a name is not plain: "my-key" becomes "r#my-key", while "key_1" stays.
// Besides letters, digits and '_', ident() reads back only '-', '.' and '+'.
std::string write_ident(std::string_view name) {
  bool plain = !name.empty() && ident_start(name[0]);
  for (char c : name) plain = plain && ident_char(c);
  return plain ? std::string(name) : "r#" + std::string(name);
}

// Escapes just what is listed and copies other bytes, which text_value() takes unescaped, so a
// text reads back byte for byte.
std::string write_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace wd::ron
