/*
 * Pulls values out of a JSON response by path and stores them as variables of a project or of one
 * of its folders. apply_listen_rules picks the variable list, then has extract_json_value parse
 * the body, split the path into steps and follow them for each rule. A value that is not a string
 * is then located a second time in the raw text, so that it keeps the form it was written in. The
 * walkers over the text must therefore choose the same value as the walkers over the parsed
 * document. Nothing is kept between calls except what is written to the store.
 */
#include "api_bench/listen.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "api_bench/text_forms.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

using json::Json;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Deeper bodies are not read: every walk over a value (search, writing it out) would recurse
// once per level.
constexpr std::size_t kMaxNesting = 512;

bool nesting_within_limit(std::string_view text) {
  // Objects and arrays share one depth: 512 open at once pass, the 513th fails. This runs before
  // the parser and leaves unbalanced brackets for it to reject.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped byte, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// The text with each number past the range of a double (1e400) written as a string of its digits;
// none when it has no such number. The JSON reader stops at one, which would leave every other
// value of the body unread.
std::optional<std::string> with_huge_numbers_as_text(std::string_view text) {
  std::string out;
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;  // text before this is in `out`
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    // The token is gathered greedily and may not be a number at all, such as 1-2. strtod then
    // stops early and the token stays as it is.
    std::size_t end = i + 1;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-'))
      ++end;
    // strtod needs a terminated string, which a view into the body does not give.
    const std::string token(text.substr(i, end - i));
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    // Only overflow counts: 1e400 becomes infinity and is quoted, while 1e-400 goes towards zero
    // and is left alone. So {"a":1e400,"b":2} turns into {"a":"1e400","b":2}.
    if (stop == token.c_str() + token.size() && std::isinf(value)) {
      if (!changed) out.reserve(text.size() + 16);
      out.append(text.substr(copied, i - copied)).append("\"").append(token).append("\"");
      copied = end;
      changed = true;
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<Json> parse_whole(std::string_view text) {
  if (!nesting_within_limit(text)) return std::nullopt;
  // With exceptions turned off, a failed parse comes back as a discarded value. The rewritten copy
  // is made only after such a failure, so ordinary bodies are parsed once.
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!v.is_discarded()) return v;
  // A number out of range is read as the text it is written as; the rest of the body as it is.
  if (auto readable = with_huge_numbers_as_text(text)) {
    v = Json::parse(readable->begin(), readable->end(), nullptr, false);
    if (!v.is_discarded()) return v;
  }
  return std::nullopt;
}

bool is_name_char(char32_t c) {
  // A dot and the square brackets are not name characters, which is what lets them end a name in
  // parse_json_path. A hyphen is one, so user-id is a single step.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '-' ||
           c == '_';
  }
  // Letters and digits of every script; other non-ASCII symbols are rare enough in member names
  // to be taken along.
  return !is_white_space(c);
}

template <class J>
J* find_key_impl(J& root, std::string_view key) {
  // Explicit stack: pushed in reverse so that values are visited in document order.
  const std::string name(key);
  std::vector<J*> stack{&root};
  while (!stack.empty()) {
    J* node = stack.back();
    stack.pop_back();
    if (node->is_object()) {
      auto it = node->find(name);
      // An object's own members are checked before anything nested in them: in
      // {"a":{"id":1},"id":2} a search for id gives 2.
      if (it != node->end()) return &*it;
      for (auto m = node->rbegin(); m != node->rend(); ++m) stack.push_back(&*m);
    } else if (node->is_array()) {
      for (auto e = node->rbegin(); e != node->rend(); ++e) stack.push_back(&*e);
    }
  }
  return nullptr;
}

// Follows the path step by step from the root. When a step does not fit, it falls back to
// searching the whole document for the last key of the path: data.token still finds the value in
// {"result":{"token":"x"}}.
template <class J>
J* locate_impl(J& root, const JsonPath& path) {
  J* node = &root;
  for (const auto& seg : path) {
    if (seg.is_key()) {
      if (!node->is_object()) { node = nullptr; break; }
      auto it = node->find(seg.key());
      if (it == node->end()) { node = nullptr; break; }
      node = &*it;
    } else {
      if (!node->is_array() || seg.index() >= node->size()) { node = nullptr; break; }
      node = &(*node)[seg.index()];
    }
  }
  if (node) return node;
  // Only the last key is tried; if it is nowhere in the document, the earlier ones are not
  // searched. A path made of indexes alone has no fallback.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it->is_key()) return find_key_impl(root, it->key());
  }
  return nullptr;
}

// ---- the value as it stands in the body ----
// A number read into the document comes back rewritten (12345678901234567890123 as
// 1.2345678901234568e+22, 1e2 as 100.0): a value other than a string is copied from the body's
// text instead, found by the same path over the text the document was read from.

void skip_ws(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Takes i from the opening quote to just after the closing one. In an unterminated string ending
// in a backslash, i can finish one past the size, so callers test with >= and not with equality.
void skip_string(std::string_view s, std::size_t& i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') {
      ++i;
      return;
    }
  }
}

// From the first byte of a value to just after it.
void skip_value(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Both bracket kinds share one counter and are not matched against each other. That is enough
    // because extract_json_value parses the document before it walks the text.
    std::size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      // Strings are skipped whole, so a bracket inside one does not change the depth.
      if (c == '"') {
        skip_string(s, i);
        continue;
      }
      ++i;
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && --depth == 0) return;
    }
    return;
  }
  while (i < s.size() && std::string_view(",]} \t\r\n").find(s[i]) == std::string_view::npos) ++i;
}

// Byte offsets into the text being walked, with `to` just past the last byte.
struct Span {
  std::size_t from = 0, to = 0;
};

// Calls each(key, value span) for the members of the object at `i`, in order; stops when it
// returns true.
template <class Each>
void for_each_member(std::string_view s, std::size_t i, Each each) {
  if (i >= s.size() || s[i] != '{') return;
  ++i;
  while (true) {
    skip_ws(s, i);
    if (i >= s.size() || s[i] != '"') return;
    const std::size_t key_from = i;
    skip_string(s, i);
    const Json key = Json::parse(s.substr(key_from, i - key_from), nullptr, false);
    skip_ws(s, i);
    if (i >= s.size() || s[i] != ':') return;
    ++i;
    skip_ws(s, i);
    const std::size_t value_from = i;
    skip_value(s, i);
    if (key.is_string() && each(key.get_ref<const std::string&>(), Span{value_from, i})) return;
    skip_ws(s, i);
    if (i >= s.size() || s[i] != ',') return;
    ++i;
  }
}

template <class Each>
void for_each_element(std::string_view s, std::size_t i, Each each) {
  if (i >= s.size() || s[i] != '[') return;
  ++i;
  while (true) {
    skip_ws(s, i);
    // Covers the empty array too, for which `each` is not called.
    if (i >= s.size() || s[i] == ']') return;
    const std::size_t from = i;
    skip_value(s, i);
    if (each(Span{from, i})) return;
    skip_ws(s, i);
    if (i >= s.size() || s[i] != ',') return;
    ++i;
  }
}

// A key's value in the object at `at` (the last of equal keys, as the document keeps it).
std::optional<Span> member_span(std::string_view s, std::size_t at, const std::string& name) {
  std::optional<Span> found;
  for_each_member(s, at, [&](const std::string& key, Span v) {
    if (key == name) found = v;
    // Going on after a hit is what makes the last duplicate win: {"a":1,"a":2} gives the span of
    // 2.
    return false;
  });
  return found;
}

// The first value under `name` in document order, searched as find_key_impl searches.
std::optional<Span> find_key_span(std::string_view s, std::size_t root, const std::string& name) {
  std::vector<std::size_t> stack{root};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    std::vector<std::size_t> children;
    if (at < s.size() && s[at] == '{') {
      if (auto v = member_span(s, at, name)) return v;
      for_each_member(s, at, [&](const std::string&, Span v) {
        children.push_back(v.from);
        return false;
      });
    } else if (at < s.size() && s[at] == '[') {
      for_each_element(s, at, [&](Span v) {
        children.push_back(v.from);
        return false;
      });
    }
    // Pushed in reverse so that the first child is on top of the stack and is visited next.
    // Another order could pick a different value than find_key_impl does.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return std::nullopt;
}

std::optional<Span> locate_span(std::string_view s, std::size_t root, const JsonPath& path) {
  // Only `from` matters for the starting node. An empty path would return this empty span, so
  // extract_json_value handles that case itself.
  std::optional<Span> node = Span{root, root};
  for (const auto& seg : path) {
    std::size_t at = node->from;
    if (seg.is_key()) {
      node = member_span(s, at, seg.key());
    } else {
      std::optional<Span> hit;
      std::size_t n = 0;
      for_each_element(s, at, [&](Span v) {
        // n counts elements from zero, and the walk ends at the wanted one. An index past the end
        // leaves `hit` empty, which leads to the key search below.
        if (n++ == seg.index()) hit = v;
        return hit.has_value();
      });
      node = hit;
    }
    if (!node) break;
  }
  if (node) return node;
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    if (it->is_key()) return find_key_span(s, root, it->key());
  return std::nullopt;
}

// The text parse_json_lenient reads the document from, when the document is that text itself
// (not a JSON string holding the document).
std::optional<std::string_view> lenient_document_text(std::string_view text) {
  // The trimming and the jump to the first bracket repeat the steps of parse_json_lenient. If the
  // two differed, spans would be taken from a text other than the one that was parsed.
  text = trim_ws(text);
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  text = trim_ws(text);
  if (text.empty()) return std::nullopt;
  if (auto whole = parse_whole(text)) {
    // Offsets in this outer text would point at escaped characters of the inner document, so no
    // text is offered and the caller writes the value out from the parsed document.
    if (whole->is_string()) return std::nullopt;
    return text;
  }
  auto first = text.find_first_of("[{");
  if (first == std::string_view::npos) return std::nullopt;
  return text.substr(first);
}

}  // namespace

// Splits a path into keys and indexes: data.items[0]["a.b"] gives data, items, 0 and a.b. Dots and
// white space only separate, so a..b reads as a.b. A malformed step rejects the whole path, and a
// path without steps gives none.
std::optional<JsonPath> parse_json_path(std::string_view text) {
  JsonPath out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = utf8_next(text, pos);
    if (c == '.' || is_white_space(c)) continue;
    if (c == '[') {
      if (pos >= text.size()) return std::nullopt;
      char open = text[pos];
      if (open == '"' || open == '\'') {
        // The quote that opened the key closes it, and there are no escapes. A key holding one
        // kind of quote can be written inside the other kind.
        auto close = text.find(open, pos + 1);
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ']')
          return std::nullopt;
        out.push_back({std::string(text.substr(pos + 1, close - pos - 1))});
        pos = close + 2;
        continue;
      }
      std::size_t digits_end = pos;
      while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
      // Only plain digits directly followed by the bracket are accepted, so [], [-1] and [ 1 ] are
      // rejected.
      if (digits_end == pos || digits_end >= text.size() || text[digits_end] != ']') return std::nullopt;
      std::size_t index = 0;
      auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + digits_end, index);
      // An index too large for size_t ends here as an error instead of wrapping to a small one.
      if (ec != std::errc() || ptr != text.data() + digits_end) return std::nullopt;
      out.push_back({index});
      pos = digits_end + 1;
      continue;
    }
    if (!is_name_char(c)) return std::nullopt;
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      char32_t d = utf8_next(text, next);
      if (!is_name_char(d)) break;
      // `end` moves only past accepted characters, so the one that stopped the name is read again
      // by the outer loop as a separator or a bracket.
      end = next;
    }
    out.push_back({std::string(text.substr(start, end - start))});
    pos = end;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Drops the root marker: $.data.id becomes data.id, and $[0] becomes [0]. A lone $ becomes empty,
// which extract_json_value takes as the whole document.
std::string_view strip_path_prefix(std::string_view text) {
  text = trim_ws(text);
  if (text.starts_with("$.")) text.remove_prefix(2);
  if (text.starts_with("$")) text.remove_prefix(1);
  if (text.starts_with(".")) text.remove_prefix(1);
  return trim_ws(text);
}

std::optional<Json> parse_json_lenient(std::string_view text, bool unwrap_string) {
  text = trim_ws(text);
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  // Trimmed a second time because white space may also follow the byte order mark.
  text = trim_ws(text);
  if (text.empty()) return std::nullopt;
  auto v = parse_whole(text);
  if (!v) {
    // Allows for text in front of the document, as in data: {"a":1}. Text after it still makes the
    // parse fail.
    auto first = text.find_first_of("[{");
    if (first == std::string_view::npos) return std::nullopt;
    v = parse_whole(text.substr(first));
    if (!v) return std::nullopt;
  }
  if (unwrap_string && v->is_string()) {
    // Unwraps one level: a body that is the string "{\"a\":1}" gives the object. If the content
    // does not parse, the string itself is returned.
    if (auto inner = parse_whole(v->get_ref<const std::string&>())) return inner;
  }
  return v;
}

// The const and mutable pairs share one template each, so reading and editing find the same node.
const Json* find_key_recursive(const Json& root, std::string_view key) { return find_key_impl(root, key); }
Json* find_key_recursive_mut(Json& root, std::string_view key) { return find_key_impl(root, key); }
const Json* locate_json(const Json& root, const JsonPath& path) { return locate_impl(root, path); }
Json* locate_json_mut(Json& root, const JsonPath& path) { return locate_impl(root, path); }

std::optional<std::string> extract_json_value(std::string_view body, std::string_view path_text) {
  std::string_view path = strip_path_prefix(path_text);
  auto doc = parse_json_lenient(body);
  if (!doc) return std::nullopt;
  // Points into `doc`, which has to stay alive and unchanged for as long as the node is used.
  const Json* node = &*doc;
  if (!path.empty()) {
    auto steps = parse_json_path(path);
    if (!steps) return std::nullopt;
    node = locate_json(*doc, *steps);
    if (!node) return std::nullopt;
  }
  std::string out;
  if (node->is_null()) return std::nullopt;
  if (node->is_string()) {
    out = node->get<std::string>();
  } else {
    // As the body wrote it, where the body is the document itself.
    std::optional<Span> span;
    // The span is cut from the body and not from the rewritten copy of parse_whole, so an array
    // holding 1e400 keeps it unquoted.
    const auto text = lenient_document_text(body);
    if (text) {
      std::size_t root = 0;
      skip_ws(*text, root);
      if (path.empty()) {
        span = Span{root, root};
        skip_value(*text, span->to);
      } else if (auto steps = parse_json_path(path)) {
        span = locate_span(*text, root, *steps);
      }
    }
    if (span && span->to > span->from) out = std::string(text->substr(span->from, span->to - span->from));
    else out = node->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // Null and the empty string both count as no match, so a rule does not blank a variable that
  // already has a value.
  if (out.empty()) return std::nullopt;
  return out;
}

// Updates the first variable whose trimmed name equals `name`, or appends a new one. An existing
// variable that was switched off is enabled again.
void set_variable(std::vector<KvItem>& vars, std::string_view name, std::string_view value) {
  for (auto& v : vars) {
    if (trim_ws(v.name) == name) {
      v.value = std::string(value);
      v.enabled = true;
      return;
    }
  }
  vars.push_back(new_kv_item(std::string(name), std::string(value)));
}

ListenOutcome apply_listen_rules(ProjectsStore& store, std::string_view project_id, std::string_view folder_id,
                                 ListenTarget target, const std::vector<std::pair<std::string, std::string>>& rules,
                                 std::string_view body) {
  ListenOutcome out;
  if (rules.empty()) return out;
  if (project_id.empty()) {
    out.message = "Listen: no project selected";
    return out;
  }
  // Parsed here only to tell a body that is not JSON from paths that match nothing. It comes
  // before any change, so the store is untouched on this exit.
  if (!parse_json_lenient(body)) {
    out.message = "Listen: response body is not JSON";
    return out;
  }
  ProjectItem* project = nullptr;
  for (auto& p : store.items)
    if (p.id == project_id) project = &p;
  if (!project) {
    out.message = "Listen: project not found";
    return out;
  }
  // These point at the list itself and not at its elements, so they stay valid when set_variable
  // makes it grow.
  std::vector<KvItem>* vars = &project->globals;
  std::optional<std::string>* selected = &project->selected_global;
  if (target == ListenTarget::Locals) {
    FolderItem* folder = nullptr;
    for (auto& f : project->folders)
      if (!folder_id.empty() && f.id == folder_id) folder = &f;
    if (!folder) {
      out.message = "Listen: Locals needs a folder";
      return out;
    }
    vars = &folder->locals;
    selected = &folder->selected_local;
  }
  // Rules are independent and run in order: one without a match does not stop the rest, and of two
  // rules with the same name the later value stays.
  std::vector<std::string> failed;
  for (const auto& [name, path] : rules) {
    if (auto value = extract_json_value(body, path)) {
      set_variable(*vars, name, *value);
      out.applied.push_back(name);
    } else {
      failed.push_back(path);
    }
  }
  // With nothing selected, the first variable becomes the selected one. This happens even when no
  // rule matched, so `changed` can be set together with a message.
  if (!*selected && !vars->empty()) {
    *selected = vars->front().id;
    out.changed = true;
  }
  // One applied rule is enough for success, and the paths that failed are then not reported.
  if (!out.applied.empty()) {
    out.changed = true;
    return out;
  }
  std::string joined;
  for (const auto& f : failed) joined += (joined.empty() ? "" : ", ") + f;
  out.message = "Listen: no match for " + joined;
  return out;
}

// A message takes precedence over names. Names a and b give " · Listen a, b", and an outcome with
// neither gives an empty string, so appending it changes nothing.
std::string listen_status_suffix(const ListenOutcome& outcome) {
  if (outcome.message) return " \xC2\xB7 " + *outcome.message;
  if (outcome.applied.empty()) return {};
  std::string names;
  for (const auto& n : outcome.applied) names += (names.empty() ? "" : ", ") + n;
  return " \xC2\xB7 Listen " + names;
}

}  // namespace wd::api_bench
