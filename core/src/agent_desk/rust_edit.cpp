// Function edits on Rust source through our own tokenizer: strings, raw strings, byte and C
// strings, char literals against lifetimes, and nested comments are read as Rust reads them, so
// a name inside a string or comment is never taken for code; fn items are found by brace matching.
#include <algorithm>

#include "agent_desk/tools.hpp"

namespace wd::agent_desk {

namespace {

enum class Tok { ident, punct, literal, lifetime };
struct Token {
  Tok kind;
  std::size_t begin;
  std::size_t end;
};

bool ident_start(unsigned char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

Result<std::vector<Token>> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto at = [&](std::size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  // A quoted literal from the opening quote at `q`; escapes skipped. Returns the end.
  auto quoted = [&](std::size_t q, char quote) -> Result<std::size_t> {
    std::size_t k = q + 1;
    while (k < n && s[k] != quote) k += s[k] == '\\' ? 2 : 1;
    if (k >= n) return fail(std::string("unterminated ") + (quote == '"' ? "string" : "char") + " literal");
    return k + 1;
  };
  // A raw string from the "r" at `r` (hashes, quote, text, quote, hashes).
  auto raw = [&](std::size_t r) -> Result<std::size_t> {
    std::size_t k = r + 1, hashes = 0;
    while (at(k) == '#') ++hashes, ++k;
    if (at(k) != '"') return fail("bad raw string");
    const std::string close = "\"" + std::string(hashes, '#');
    std::size_t e = s.find(close, k + 1);
    if (e == std::string_view::npos) return fail("unterminated raw string");
    return e + close.size();
  };
  std::vector<char> stack;
  while (i < n) {
    const unsigned char c = at(i);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '/' && at(i + 1) == '/') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && at(i + 1) == '*') {
      int depth = 0;
      do {
        if (at(i) == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (at(i) == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else if (i >= n) {
          return fail("unterminated block comment");
        } else {
          ++i;
        }
      } while (depth > 0);
    } else if (c == '"') {
      auto e = quoted(i, '"');
      if (!e) return fail(e.error());
      out.push_back({Tok::literal, i, *e});
      i = *e;
    } else if (c == '\'') {
      // A char literal ('x', '\n', '\u{..}') or a lifetime ('a, 'static).
      std::size_t k = i + 1;
      if (at(k) == '\\') {
        auto e = quoted(i, '\'');
        if (!e) return fail(e.error());
        out.push_back({Tok::literal, i, *e});
        i = *e;
        continue;
      }
      std::size_t one = k + 1;
      while (one < n && (at(one) & 0xC0) == 0x80) ++one;
      if (at(one) == '\'') {
        out.push_back({Tok::literal, i, one + 1});
        i = one + 1;
        continue;
      }
      if (!ident_start(at(k))) return fail("stray quote");
      while (k < n && ident_char(at(k))) ++k;
      out.push_back({Tok::lifetime, i, k});
      i = k;
    } else if (ident_start(c)) {
      std::size_t k = i;
      while (k < n && ident_char(at(k))) ++k;
      const std::string_view word = s.substr(i, k - i);
      const unsigned char next = at(k);
      if ((word == "r" || word == "br" || word == "cr") && (next == '"' || (next == '#' && (at(k + 1) == '"' || at(k + 1) == '#')))) {
        auto e = raw(k - 1);
        if (!e) return fail(e.error());
        out.push_back({Tok::literal, i, *e});
        i = *e;
      } else if ((word == "b" || word == "c") && next == '"') {
        auto e = quoted(k, '"');
        if (!e) return fail(e.error());
        out.push_back({Tok::literal, i, *e});
        i = *e;
      } else if (word == "b" && next == '\'') {
        auto e = quoted(k, '\'');
        if (!e) return fail(e.error());
        out.push_back({Tok::literal, i, *e});
        i = *e;
      } else if (word == "r" && next == '#' && ident_start(at(k + 1))) {
        std::size_t e = k + 1;
        while (e < n && ident_char(at(e))) ++e;
        out.push_back({Tok::ident, i, e});  // a raw identifier r#name
        i = e;
      } else {
        out.push_back({Tok::ident, i, k});
        i = k;
      }
    } else if (c >= '0' && c <= '9') {
      std::size_t k = i;
      while (k < n && (ident_char(at(k)) || (at(k) == '.' && at(k + 1) >= '0' && at(k + 1) <= '9'))) ++k;
      out.push_back({Tok::literal, i, k});
      i = k;
    } else {
      if (c == '(' || c == '[' || c == '{') stack.push_back(static_cast<char>(c));
      if (c == ')' || c == ']' || c == '}') {
        const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
        if (stack.empty() || stack.back() != want) return fail("unbalanced `" + std::string(1, static_cast<char>(c)) + "`");
        stack.pop_back();
      }
      out.push_back({Tok::punct, i, i + 1});
      ++i;
    }
  }
  if (!stack.empty()) return fail("unclosed `" + std::string(1, stack.back()) + "`");
  return out;
}

bool is_identifier(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "as",   "break", "const", "continue", "crate", "else",   "enum",  "extern", "false", "fn",    "for",
      "if",   "impl",  "in",    "let",      "loop",  "match",  "mod",   "move",   "mut",   "pub",   "ref",
      "return", "self", "Self", "static",   "struct", "super", "trait", "true",   "type",  "unsafe", "use",
      "where", "while", "async", "await",   "dyn",   "abstract", "become", "box", "do", "final", "macro",
      "override", "priv", "typeof", "unsized", "virtual", "yield", "try", "_"};
  if (name.empty() || !ident_start(static_cast<unsigned char>(name[0]))) return false;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return ident_char(static_cast<unsigned char>(c)); })) return false;
  return std::find(std::begin(kKeywords), std::end(kKeywords), name) == std::end(kKeywords);
}

std::string_view text_of(std::string_view s, const Token& t) { return s.substr(t.begin, t.end - t.begin); }

// Index of the name token of each `fn <name>` item.
std::vector<std::size_t> fn_items(std::string_view s, const std::vector<Token>& toks, std::string_view name) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i + 1 < toks.size(); ++i)
    if (toks[i].kind == Tok::ident && text_of(s, toks[i]) == "fn" && toks[i + 1].kind == Tok::ident &&
        text_of(s, toks[i + 1]) == name)
      out.push_back(i + 1);
  return out;
}

}  // namespace

Result<std::string> ast_rename_fn(std::string_view source, std::string_view old_name, std::string_view new_name) {
  auto toks = tokenize(source);
  if (!toks) return fail("parse: " + toks.error());
  if (!is_identifier(new_name)) return fail("name: `" + std::string(new_name) + "` is not a valid identifier");
  if (fn_items(source, *toks, old_name).empty()) return fail("function `" + std::string(old_name) + "` not found");
  std::string out;
  std::size_t last = 0;
  for (const auto& t : *toks) {
    if (t.kind != Tok::ident) continue;
    const std::string_view word = text_of(source, t);
    const bool raw_form = word.size() > 2 && word.substr(0, 2) == "r#" && word.substr(2) == old_name;
    if (word != old_name && !raw_form) continue;
    out.append(source.substr(last, t.begin - last)).append(new_name);
    last = t.end;
  }
  out.append(source.substr(last));
  return out;
}

Result<std::string> ast_replace_fn_body(std::string_view source, std::string_view name, std::string_view body) {
  auto toks = tokenize(source);
  if (!toks) return fail("parse: " + toks.error());
  // The new body with its braces; bare statements get them.
  std::string block(body);
  {
    auto btoks = tokenize(block);
    if (!btoks) return fail("new body parse: " + btoks.error());
    const bool braced = !btoks->empty() && text_of(block, btoks->front()) == "{" && text_of(block, btoks->back()) == "}";
    bool whole = false;
    if (braced) {
      int depth = 0;
      whole = true;
      for (std::size_t i = 0; i < btoks->size(); ++i) {
        const auto t = text_of(block, (*btoks)[i]);
        if ((*btoks)[i].kind != Tok::punct) continue;
        if (t == "{") ++depth;
        if (t == "}" && --depth == 0 && i + 1 != btoks->size()) whole = false;
      }
    }
    if (!whole) block = "{\n" + block + "\n}";
    std::size_t b = block.find('{'), e = block.rfind('}');
    block = block.substr(b, e - b + 1);
  }
  for (std::size_t at : fn_items(source, *toks, name)) {
    std::size_t i = at + 1;
    for (; i < toks->size(); ++i) {
      const auto t = text_of(source, (*toks)[i]);
      if ((*toks)[i].kind == Tok::punct && (t == "{" || t == ";")) break;
    }
    if (i >= toks->size() || text_of(source, (*toks)[i]) == ";") continue;  // a declaration without a body
    int depth = 0;
    std::size_t j = i;
    for (; j < toks->size(); ++j) {
      const auto t = text_of(source, (*toks)[j]);
      if ((*toks)[j].kind != Tok::punct) continue;
      if (t == "{") ++depth;
      if (t == "}" && --depth == 0) break;
    }
    std::string out(source.substr(0, (*toks)[i].begin));
    out += block;
    out.append(source.substr((*toks)[j].end));
    return out;
  }
  return fail("function `" + std::string(name) + "` not found");
}

}  // namespace wd::agent_desk
