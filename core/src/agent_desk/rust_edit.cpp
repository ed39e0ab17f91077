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

bool is_punct(std::string_view s, const std::vector<Token>& toks, std::size_t i, char c) {
  return i < toks.size() && toks[i].kind == Tok::punct && s[toks[i].begin] == c;
}

// For each token, whether its innermost enclosing block is the body of an `impl` or `trait` item:
// a `fn` there is a method (or an associated function), not a free function.
std::vector<bool> in_impl_blocks(std::string_view s, const std::vector<Token>& toks) {
  std::vector<bool> out(toks.size(), false);
  std::vector<bool> stack;  // true: an impl or trait body
  bool pending = false;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    out[i] = !stack.empty() && stack.back();
    const Token& t = toks[i];
    const std::string_view word = text_of(s, t);
    if (t.kind == Tok::ident && (word == "impl" || word == "trait")) {
      // Only as an item keyword: `impl Trait` in a type position follows `:`, `->`, `(`, `<` or `,`.
      const bool item = i == 0 || (toks[i - 1].kind == Tok::punct && (s[toks[i - 1].begin] == ';' || s[toks[i - 1].begin] == '}' ||
                                                                       s[toks[i - 1].begin] == '{' || s[toks[i - 1].begin] == ']' ||
                                                                       s[toks[i - 1].begin] == ')')) ||
                        (toks[i - 1].kind == Tok::ident &&
                         (text_of(s, toks[i - 1]) == "pub" || text_of(s, toks[i - 1]) == "unsafe" ||
                          text_of(s, toks[i - 1]) == "default" || text_of(s, toks[i - 1]) == "auto"));
      if (item) pending = true;
    } else if (t.kind == Tok::punct && word == "{") {
      stack.push_back(pending);
      pending = false;
    } else if (t.kind == Tok::punct && word == "}") {
      if (!stack.empty()) stack.pop_back();
    } else if (t.kind == Tok::punct && word == ";") {
      pending = false;
    }
  }
  return out;
}

bool type_like(std::string_view word) { return word == "Self" || (!word.empty() && word[0] >= 'A' && word[0] <= 'Z'); }

}  // namespace

Result<std::string> ast_rename_fn(std::string_view source, std::string_view old_name, std::string_view new_name) {
  auto parsed = tokenize(source);
  if (!parsed) return fail("parse: " + parsed.error());
  if (!is_identifier(new_name)) return fail("name: `" + std::string(new_name) + "` is not a valid identifier");
  const std::vector<Token>& toks = *parsed;
  const auto items = fn_items(source, toks, old_name);
  if (items.empty()) return fail("function `" + std::string(old_name) + "` not found");
  const std::vector<bool> in_impl = in_impl_blocks(source, toks);
  // The function named is the free one when there is one; a method of that name is renamed only
  // when no free function has it. Either way only that kind of item and its calls change.
  const bool free_mode = std::any_of(items.begin(), items.end(), [&](std::size_t i) { return !in_impl[i]; });
  auto names_it = [&](const Token& t) {
    const std::string_view word = text_of(source, t);
    return word == old_name || (word.size() > 2 && word.substr(0, 2) == "r#" && word.substr(2) == old_name);
  };
  // A call: the name, an optional turbofish, then "(".
  auto called = [&](std::size_t i) {
    std::size_t k = i + 1;
    if (is_punct(source, toks, k, ':') && is_punct(source, toks, k + 1, ':') && is_punct(source, toks, k + 2, '<')) {
      int depth = 0;
      for (k += 2; k < toks.size(); ++k) {
        if (is_punct(source, toks, k, '<')) ++depth;
        if (is_punct(source, toks, k, '>') && --depth == 0) break;
      }
      ++k;
    }
    return is_punct(source, toks, k, '(');
  };
  // The function named as a value (`let f = add;`, `&add`, `map(add)`): the name alone after an
  // assignment, an opening or a separator and before a closing or separator. Unless a variable of that name is bound
  // somewhere in the file (`let add`, a parameter `add:`, a closure's `|add|`), whose uses look the same.
  auto punct_at = [&](std::size_t k, std::string_view set) {
    return k < toks.size() && toks[k].kind == Tok::punct && set.find(source[toks[k].begin]) != std::string_view::npos;
  };
  const bool bound_as_variable = [&] {
    for (std::size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind != Tok::ident || !names_it(toks[i])) continue;
      const std::string_view before = i > 0 ? text_of(source, toks[i - 1]) : "";
      const bool param = is_punct(source, toks, i + 1, ':') && !is_punct(source, toks, i + 2, ':') &&
                         !(i > 0 && is_punct(source, toks, i - 1, ':'));
      const bool closure_param = (is_punct(source, toks, i - 1, '|') && punct_at(i + 1, "|,:")) ||
                                 (is_punct(source, toks, i + 1, '|') && punct_at(i - 1, "|,"));
      if (before == "let" || before == "mut" || before == "ref" || param || closure_param) return true;
    }
    return false;
  }();
  auto as_value = [&](std::size_t i) {
    if (bound_as_variable || i == 0) return false;
    const bool opened = punct_at(i - 1, "=(,&[") || text_of(source, toks[i - 1]) == "return" ||
                        (is_punct(source, toks, i - 1, ':') && is_punct(source, toks, i - 2, ':'));
    return opened && punct_at(i + 1, ";,)]}");
  };
  std::vector<std::size_t> renamed;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind != Tok::ident || !names_it(toks[i])) continue;
    const bool after_fn = i > 0 && text_of(source, toks[i - 1]) == "fn";
    if (after_fn) {
      if (in_impl[i] != free_mode) renamed.push_back(i);
      continue;
    }
    const bool after_dot = is_punct(source, toks, i - 1, '.') && i > 0;
    const bool after_path = i >= 2 && is_punct(source, toks, i - 1, ':') && is_punct(source, toks, i - 2, ':');
    const std::string_view segment = i >= 3 && toks[i - 3].kind == Tok::ident ? text_of(source, toks[i - 3]) : "";
    const bool type_path = after_path && (type_like(segment) || is_punct(source, toks, i - 3, '>'));
    const bool in_use = [&] {
      for (std::size_t k = i; k-- > 0;) {
        if (toks[k].kind == Tok::punct && (source[toks[k].begin] == ';' || source[toks[k].begin] == '{' ||
                                            source[toks[k].begin] == '}')) {
          if (source[toks[k].begin] != '{') return false;
          continue;  // `use a::{b, c}` groups
        }
        if (toks[k].kind == Tok::ident && text_of(source, toks[k]) == "use") return true;
      }
      return false;
    }();
    if (free_mode) {
      if (after_dot || type_path) continue;
      if (called(i) || (in_use && after_path) || as_value(i)) renamed.push_back(i);
    } else {
      if ((after_dot && called(i)) || (type_path && (called(i) || in_use))) renamed.push_back(i);
    }
  }
  std::string out;
  std::size_t last = 0;
  for (std::size_t i : renamed) {
    out.append(source.substr(last, toks[i].begin - last)).append(new_name);
    last = toks[i].end;
  }
  out.append(source.substr(last));
  return out;
}

namespace {

// The white space that starts the line holding `pos`.
std::string line_indent(std::string_view s, std::size_t pos) {
  std::size_t start = s.rfind('\n', pos == 0 ? 0 : pos - 1);
  start = start == std::string_view::npos || pos == 0 ? 0 : start + 1;
  std::size_t end = start;
  while (end < s.size() && (s[end] == ' ' || s[end] == '\t')) ++end;
  return std::string(s.substr(start, end - start));
}

// The lines of `text` moved to `indent`: their common leading white space taken off, blank lines
// at both ends dropped, and lines that begin inside a string literal left as they are.
std::string reindent(std::string_view text, const std::string& indent) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // multi-line literals
  if (auto toks = tokenize(text))
    for (const auto& t : *toks)
      if (t.kind == Tok::literal && text.substr(t.begin, t.end - t.begin).find('\n') != std::string_view::npos)
        spans.push_back({t.begin, t.end});
  struct Line {
    std::string_view text;
    bool literal;
  };
  std::vector<Line> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const bool inside = std::any_of(spans.begin(), spans.end(), [&](const auto& sp) { return start > sp.first && start < sp.second; });
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, inside});
    start = nl + 1;
  }
  auto blank = [](const Line& l) { return !l.literal && l.text.find_first_not_of(" \t") == std::string_view::npos; };
  while (!lines.empty() && blank(lines.front())) lines.erase(lines.begin());
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  // The margin is that of the lines after the first, which often starts right after the quote
  // that opened it; the first line loses its own leading white space.
  std::size_t common = std::string_view::npos;
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (!lines[k].literal && !blank(lines[k])) common = std::min(common, lines[k].text.find_first_not_of(" \t"));
  if (common == std::string_view::npos) common = 0;
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    if (l.literal) out += std::string(l.text);
    else if (!blank(l)) out += indent + std::string(l.text.substr(k == 0 ? l.text.find_first_not_of(" \t") : common));
    out += '\n';
  }
  return out;
}

}  // namespace

Result<std::string> ast_replace_fn_body(std::string_view source, std::string_view name, std::string_view body) {
  auto toks = tokenize(source);
  if (!toks) return fail("parse: " + toks.error());
  // The new body's statements; braces around the whole of it are taken off.
  std::string inner(body);
  bool one_line_block = false;
  {
    auto btoks = tokenize(inner);
    if (!btoks) return fail("new body parse: " + btoks.error());
    const bool braced = !btoks->empty() && text_of(inner, btoks->front()) == "{" && text_of(inner, btoks->back()) == "}";
    bool whole = false;
    if (braced) {
      int depth = 0;
      whole = true;
      for (std::size_t i = 0; i < btoks->size(); ++i) {
        const auto t = text_of(inner, (*btoks)[i]);
        if ((*btoks)[i].kind != Tok::punct) continue;
        if (t == "{") ++depth;
        if (t == "}" && --depth == 0 && i + 1 != btoks->size()) whole = false;
      }
    }
    if (whole) {
      const std::size_t b = btoks->front().begin, e = btoks->back().begin;
      one_line_block = inner.substr(b, e - b).find('\n') == std::string::npos;
      inner = one_line_block ? inner.substr(b, e - b + 1) : inner.substr(b + 1, e - b - 1);
    }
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
    std::string block;
    if (one_line_block) {
      block = inner;
    } else {
      // The body sits one step in from the function's line; the step is the one the old body used.
      const std::string outer = line_indent(source, (*toks)[at - 1].begin);
      std::string step = "    ";
      if (i + 1 < j) {
        const std::string first = line_indent(source, (*toks)[i + 1].begin);
        if (source.substr((*toks)[i].end, (*toks)[i + 1].begin - (*toks)[i].end).find('\n') != std::string_view::npos &&
            first.size() > outer.size() && first.starts_with(outer))
          step = first.substr(outer.size());
      }
      block = "{\n" + reindent(inner, outer + step) + outer + "}";
    }
    std::string out(source.substr(0, (*toks)[i].begin));
    out += block;
    out.append(source.substr((*toks)[j].end));
    return out;
  }
  return fail("function `" + std::string(name) + "` not found");
}

}  // namespace wd::agent_desk
