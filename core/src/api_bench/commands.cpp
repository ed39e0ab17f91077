#include "api_bench/commands.hpp"

#include <algorithm>

#include "api_bench/preview.hpp"
#include "api_bench/text_forms.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

// ---- tokenizer ---------------------------------------------------------------------------------

namespace {

struct Scalar {
  char32_t c;
  std::size_t next;
};

Scalar scalar_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  char32_t c = utf8_next(s, next);
  return {c, next};
}

bool ws_at(std::string_view s, std::size_t pos) { return pos < s.size() && is_white_space(scalar_at(s, pos).c); }

// A backslash or caret that ends the text or stands before white space.
bool continuation_at(std::string_view s, std::size_t pos) {
  return (s[pos] == '\\' || s[pos] == '^') && (pos + 1 >= s.size() || ws_at(s, pos + 1));
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && ws_at(s, i)) i = scalar_at(s, i).next;
    if (i >= s.size()) return tokens;
    if (continuation_at(s, i)) {
      ++i;
      continue;
    }
    std::string token;
    while (i < s.size()) {
      auto sc = scalar_at(s, i);
      if (is_white_space(sc.c)) break;
      if (sc.c == '"') {
        i = sc.next;
        while (i < s.size()) {
          auto in = scalar_at(s, i);
          if (in.c == '\\') {
            if (in.next >= s.size()) {
              token += '\\';
              i = in.next;
            } else {
              auto esc = scalar_at(s, in.next);
              token.append(s.substr(in.next, esc.next - in.next));
              i = esc.next;
            }
          } else if (in.c == '"') {
            i = in.next;
            break;
          } else {
            token.append(s.substr(i, in.next - i));
            i = in.next;
          }
        }
      } else if (sc.c == '\'') {
        i = sc.next;
        auto close = s.find('\'', i);
        if (close == std::string_view::npos) {
          token.append(s.substr(i));
          i = s.size();
        } else {
          token.append(s.substr(i, close - i));
          i = close + 1;
        }
      } else if (continuation_at(s, i)) {
        ++i;
        break;
      } else {
        token.append(s.substr(i, sc.next - i));
        i = sc.next;
      }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
  }
}

std::optional<std::string> take_option_value(const std::vector<std::string>& args, std::size_t& index,
                                             const std::optional<std::string>& inline_value) {
  if (inline_value) return inline_value;
  if (index + 1 < args.size()) {
    const auto& next = args[index + 1];
    if (next.empty() || next.front() != '-' || looks_like_url_arg(next)) {
      ++index;
      return next;
    }
  }
  return std::nullopt;
}

bool looks_like_url_arg(std::string_view arg) {
  auto t = trim_ws(arg);
  return t.substr(0, 2) == "{{" || t.find("://") != std::string_view::npos;
}

bool is_flag_option(std::string_view o) {
  static const char* flags[] = {"-s", "-S", "-k", "-L", "-v", "-i", "-g", "-#", "-4", "-6", "-O",
                                "--silent", "--show-error", "--insecure", "--location",
                                "--location-trusted", "--verbose", "--include", "--globoff",
                                "--progress-bar", "--remote-name", "--fail", "--fail-early",
                                "--compressed", "--no-progress-meter", "--http1.0", "--http1.1",
                                "--http2", "--http3"};
  return std::any_of(std::begin(flags), std::end(flags), [&](const char* f) { return o == f; });
}

bool is_value_option(std::string_view o) {
  static const char* opts[] = {"-o", "-m", "-x", "-A", "-e", "--key", "--cert", "--retry", "--proxy",
                               "--output", "--cacert", "--referer", "--resolve", "--max-time",
                               "--user-agent", "--connect-to", "--retry-delay", "--unix-socket",
                               "--connect-timeout"};
  return std::any_of(std::begin(opts), std::end(opts), [&](const char* f) { return o == f; });
}

void push_header_line(std::vector<NameValueRow>& rows, std::string_view line) {
  line = trim_ws(line);
  if (line.empty()) return;
  auto colon = line.find(':');
  if (colon == std::string_view::npos) {
    rows.push_back({std::string(line), "", true});
    return;
  }
  auto name = trim_ws(line.substr(0, colon));
  if (name.empty()) return;
  rows.push_back({std::string(name), std::string(trim_ws(line.substr(colon + 1))), true});
}

std::vector<NameValueRow> parse_form_pairs(std::string_view text) {
  std::vector<NameValueRow> rows;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto amp = text.find('&', from);
    auto piece = text.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string_view name = piece, value;
      if (eq != std::string_view::npos) name = piece.substr(0, eq), value = piece.substr(eq + 1);
      rows.push_back({percent_decode_form(name), percent_decode_form(value), true});
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return rows;
}

bool has_content_type_header(const std::vector<NameValueRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const NameValueRow& r) {
    return r.enabled && ascii_iequals(trim_ws(r.name), "content-type");
  });
}

// ---- import --------------------------------------------------------------------------------------

namespace {

std::string command_name(std::string_view arg) {
  while (!arg.empty() && arg.front() == '$') arg.remove_prefix(1);
  auto strip = [&](std::string_view suffix) {
    while (arg.size() >= suffix.size() && arg.substr(arg.size() - suffix.size()) == suffix)
      arg.remove_suffix(suffix.size());
  };
  strip(".exe");
  strip(".cmd");
  return ascii_lower(arg);
}

bool is_skip_word(const std::string& name) {
  static const char* words[] = {"sudo", "npx", "npm", "pnpm", "yarn", "bunx", "dlx", "--yes", "-y"};
  if (name.empty() || name.front() == '@') return true;
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return name == w; });
}

void split_user(std::string_view value, ResolvedRequest& r) {
  r.auth_kind = AuthKind::Basic;
  auto colon = value.find(':');
  r.auth_username = std::string(value.substr(0, colon));
  r.auth_password = colon == std::string_view::npos ? std::string() : std::string(value.substr(colon + 1));
}

void finish_query(ResolvedRequest& r) {
  auto [url, rows] = split_url_query(r.url);
  r.url = std::move(url);
  for (auto& row : rows) r.query.push_back(std::move(row));
}

std::optional<ResolvedRequest> import_curl(const std::vector<std::string>& args, std::size_t start) {
  ResolvedRequest r;
  r.method = "GET";
  std::vector<std::string> data;
  bool json_flag = false, get_flag = false, method_given = false, has_url = false;
  for (std::size_t i = start; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    auto value = [&] { return take_option_value(args, i, inline_value); };
    if (name == "-X" || name == "--request") {
      if (auto v = value()) r.method = ascii_upper(trim_ws(*v)), method_given = true;
    } else if (name.size() >= 5 && name.rfind("-X", 0) == 0 && name.rfind("--", 0) != 0) {
      r.method = ascii_upper(name.substr(2));
      method_given = true;
    } else if (name == "--url") {
      if (auto v = value()) r.url = *v, has_url = true;
    } else if (name == "-H" || name == "--header") {
      if (auto v = value()) push_header_line(r.headers, *v);
    } else if (name == "-d" || name == "--data" || name == "--data-raw" || name == "--data-ascii" ||
               name == "--data-binary") {
      if (auto v = value()) data.push_back(*v);
    } else if (name == "--json") {
      json_flag = true;
      if (auto v = value()) data.push_back(*v);
    } else if (name == "-F" || name == "--form" || name == "--form-string") {
      if (auto v = value())
        if (auto row = parse_form_field(*v)) r.multipart_fields.push_back(std::move(*row));
    } else if (name == "-b" || name == "--cookie") {
      if (auto v = value())
        if (v->empty() || v->front() != '@') push_header_line(r.headers, "Cookie: " + *v);
    } else if (name == "-A" || name == "--user-agent") {
      if (auto v = value()) push_header_line(r.headers, "User-Agent: " + *v);
    } else if (name == "-e" || name == "--referer") {
      if (auto v = value()) push_header_line(r.headers, "Referer: " + *v);
    } else if (name == "-u" || name == "--user") {
      if (auto v = value()) split_user(*v, r);
    } else if (name == "--oauth2-bearer") {
      if (auto v = value()) r.auth_kind = AuthKind::Bearer, r.auth_token = *v;
    } else if (name == "-I" || name == "--head") {
      r.method = "HEAD";
      method_given = true;
    } else if (name == "-G" || name == "--get") {
      get_flag = true;
    } else if (is_flag_option(name)) {
      // no value
    } else if (is_value_option(name)) {
      value();
    } else if (looks_like_url_arg(arg)) {
      r.url = arg;
      has_url = true;
    }
  }
  if (!has_url) return std::nullopt;
  if (json_flag && !has_content_type_header(r.headers)) push_header_line(r.headers, "Content-Type: application/json");
  if (!r.multipart_fields.empty()) {
    r.body_kind = BodyKind::Multipart;
    if (!method_given) r.method = "POST";
  } else if (!data.empty()) {
    std::string joined;
    for (std::size_t k = 0; k < data.size(); ++k) joined += (k ? "&" : "") + data[k];
    if (get_flag) {
      for (auto& row : parse_form_pairs(joined)) r.query.push_back(std::move(row));
    } else {
      if (!method_given) r.method = "POST";
      std::string ct;
      for (const auto& h : r.headers)
        if (ascii_iequals(trim_ws(h.name), "content-type")) {
          ct = ascii_lower(h.value);
          break;
        }
      if (json_flag || ct.find("json") != std::string::npos || looks_like_json_body(joined)) {
        r.body_kind = BodyKind::Json;
        r.body_json = parse_json_value(joined).value_or(joined);
      } else if (ct.find("x-www-form-urlencoded") != std::string::npos || looks_like_form_body(joined)) {
        r.body_kind = BodyKind::Form;
        r.form_fields = parse_form_pairs(joined);
      } else {
        r.body_kind = BodyKind::Raw;
        r.body_raw = joined;
      }
    }
  }
  finish_query(r);
  take_auth_header(r);
  if (r.url.rfind("ws://", 0) == 0 || r.url.rfind("wss://", 0) == 0) r.method = "WS";
  return r;
}

std::optional<ResolvedRequest> import_wscat(const std::vector<std::string>& args, std::size_t start) {
  ResolvedRequest r;
  r.method = "WS";
  bool has_url = false;
  for (std::size_t i = start; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      auto eq = arg.find('=');
      if (eq != std::string::npos) name = arg.substr(0, eq), inline_value = arg.substr(eq + 1);
    }
    auto value = [&] { return take_option_value(args, i, inline_value); };
    if (name == "-c" || name == "--connect") {
      if (auto v = value()) r.url = *v, has_url = true;
    } else if (name == "-H" || name == "--header") {
      if (auto v = value()) push_header_line(r.headers, *v);
    } else if (name == "-o" || name == "--origin") {
      if (auto v = value()) push_header_line(r.headers, "Origin: " + *v);
    } else if (name == "-s" || name == "--subprotocol") {
      if (auto v = value()) push_header_line(r.headers, "Sec-WebSocket-Protocol: " + *v);
    } else if (name == "--auth") {
      if (auto v = value()) split_user(*v, r);
    } else if (name == "-n" || name == "--slash" || name == "--no-color") {
      // no value
    } else if (looks_like_url_arg(arg)) {
      r.url = arg;
      has_url = true;
    }
  }
  if (!has_url) return std::nullopt;
  finish_query(r);
  take_auth_header(r);
  r.method = "WS";
  return r;
}

}  // namespace

CommandKind detect_command_kind(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    auto name = command_name(a);
    if (is_skip_word(name)) continue;
    if (name == "curl") return CommandKind::Curl;
    if (name == "wscat") return CommandKind::Wscat;
    return CommandKind::None;
  }
  return CommandKind::None;
}

bool looks_like_command(std::string_view text) { return detect_command_kind(split_command_line(text)) != CommandKind::None; }

std::optional<ResolvedRequest> parse_curl_command(std::string_view text) {
  auto args = split_command_line(text);
  auto kind = detect_command_kind(args);
  if (kind == CommandKind::None) return std::nullopt;
  const char* word = kind == CommandKind::Curl ? "curl" : "wscat";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (command_name(args[i]) != word) continue;
    return kind == CommandKind::Curl ? import_curl(args, i + 1) : import_wscat(args, i + 1);
  }
  return std::nullopt;
}

bool looks_like_json_body(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty() || (t.front() != '{' && t.front() != '[')) return false;
  return parse_json_value(t).has_value();
}

bool looks_like_form_body(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty() || t.find('\n') != std::string_view::npos || t.find('=') == std::string_view::npos) return false;
  std::size_t from = 0;
  while (true) {
    auto amp = t.find('&', from);
    auto piece = t.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
    auto name = piece.substr(0, piece.find('='));
    if (name.empty() || name.find(' ') != std::string_view::npos || name.front() == '{') return false;
    if (amp == std::string_view::npos) return true;
    from = amp + 1;
  }
}

std::optional<MultipartRow> parse_form_field(std::string_view value) {
  auto eq = value.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto name = trim_ws(value.substr(0, eq));
  if (name.empty()) return std::nullopt;
  auto v = trim_ws(value.substr(eq + 1));
  MultipartRow row;
  row.name = std::string(name);
  if (!v.empty() && v.front() == '@') {
    row.is_file = true;
    row.file_path = std::string(v.substr(1));
  } else {
    row.value = std::string(v);
  }
  return row;
}

void take_auth_header(ResolvedRequest& r) {
  for (auto it = r.headers.begin(); it != r.headers.end(); ++it) {
    if (!it->enabled || !ascii_iequals(trim_ws(it->name), "authorization")) continue;
    auto v = trim_ws(it->value);
    if (v.size() > 6 && (v.rfind("Bearer ", 0) == 0 || v.rfind("bearer ", 0) == 0)) {
      r.auth_kind = AuthKind::Bearer;
      r.auth_token = std::string(trim_ws(v.substr(7)));
      r.headers.erase(it);
    } else if (v.size() >= 6 && (v.rfind("Basic ", 0) == 0 || v.rfind("basic ", 0) == 0)) {
      auto decoded = base64_decode(trim_ws(v.substr(6)));
      if (!decoded) return;
      std::string text(decoded->begin(), decoded->end());
      if (!is_valid_utf8(text)) return;
      split_user(text, r);
      r.headers.erase(it);
    }
    return;
  }
}

// ---- export --------------------------------------------------------------------------------------

std::string single_quote_arg(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string double_quote_arg(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

bool usable(const NameValueRow& r) { return r.enabled && !trim_ws(r.name).empty(); }
bool named(const NameValueRow& r, std::string_view name) { return ascii_iequals(trim_ws(r.name), name); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += " \\\n";
    out += lines[i];
  }
  return out;
}

std::string basic_value(const ResolvedRequest& r) { return "Basic " + base64_encode(r.auth_username + ":" + r.auth_password); }

}  // namespace

std::string build_curl_command(const ResolvedRequest& r) {
  std::vector<std::string> lines;
  // The method is quoted too: a pasted command must never run more than curl.
  lines.push_back("curl --request " + single_quote_arg(ascii_upper(trim_ws(r.method))));
  lines.push_back("  --url " + single_quote_arg(build_url_with_query(r)));
  std::vector<std::string> cookies;
  for (const auto& h : r.headers) {
    if (!usable(h)) continue;
    if (named(h, "cookie")) {
      cookies.push_back(h.value);
      continue;
    }
    lines.push_back("  --header " + single_quote_arg(std::string(trim_ws(h.name)) + ": " + h.value));
  }
  if (r.auth_kind == AuthKind::Basic) {
    lines.push_back("  --header " + single_quote_arg("Authorization: " + basic_value(r)));
  } else if (r.auth_kind == AuthKind::Bearer && !r.auth_token.empty()) {
    lines.push_back("  --header " + single_quote_arg("Authorization: Bearer " + r.auth_token));
  }
  if (auto cookie = merge_cookie_headers(r.cookie_header, cookies))
    lines.push_back("  --header " + single_quote_arg("Cookie: " + *cookie));
  switch (r.body_kind) {
    case BodyKind::None:
      break;
    case BodyKind::Json:
      if (!has_content_type_header(r.headers))
        lines.push_back("  --header " + single_quote_arg("Content-Type: application/json"));
      if (!r.body_json.empty()) lines.push_back("  --data " + single_quote_arg(r.body_json));
      break;
    case BodyKind::Form: {
      if (!has_content_type_header(r.headers))
        lines.push_back("  --header " + single_quote_arg("Content-Type: application/x-www-form-urlencoded"));
      std::string body;
      for (const auto& f : r.form_fields) {
        if (!usable(f)) continue;
        if (!body.empty()) body += '&';
        body += form_encode_component(f.name) + "=" + form_encode_component(f.value);
      }
      if (!body.empty()) lines.push_back("  --data " + single_quote_arg(body));
      break;
    }
    case BodyKind::Multipart:
      for (const auto& f : r.multipart_fields) {
        if (!f.enabled || trim_ws(f.name).empty()) continue;
        lines.push_back("  --form " + single_quote_arg(f.is_file ? f.name + "=@" + f.file_path : f.name + "=" + f.value));
      }
      break;
    case BodyKind::Raw:
      // curl would label the data as a form; the sender sends a raw body without a type.
      if (!has_content_type_header(r.headers)) lines.push_back("  --header " + single_quote_arg("Content-Type:"));
      if (!r.body_raw.empty()) lines.push_back("  --data " + single_quote_arg(r.body_raw));
      break;
  }
  return join_lines(lines);
}

std::string build_wscat_command(const ResolvedRequest& r) {
  std::optional<std::string> origin;
  std::vector<std::string> cookies, protocols;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : r.headers) {
    if (!usable(h)) continue;
    if (named(h, "origin")) {
      auto v = trim_ws(h.value);
      if (!v.empty()) origin = std::string(v);
    } else if (named(h, "cookie")) {
      cookies.push_back(h.value);
    } else if (named(h, "sec-websocket-protocol")) {
      std::size_t from = 0;
      while (true) {
        auto comma = h.value.find(',', from);
        auto piece = trim_ws(std::string_view(h.value).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!piece.empty()) protocols.emplace_back(piece);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    } else {
      headers.emplace_back(std::string(trim_ws(h.name)), h.value);
    }
  }
  if (r.auth_kind == AuthKind::Basic) headers.emplace_back("Authorization", basic_value(r));
  else if (r.auth_kind == AuthKind::Bearer && !r.auth_token.empty())
    headers.emplace_back("Authorization", "Bearer " + r.auth_token);
  if (auto cookie = merge_cookie_headers(r.cookie_header, cookies)) headers.emplace_back("Cookie", *cookie);
  std::vector<std::string> lines{"wscat", "  -c " + double_quote_arg(build_url_with_query(r))};
  for (const auto& [n, v] : headers) lines.push_back("  -H " + double_quote_arg(n + ": " + v));
  if (origin) lines.push_back("  -o " + double_quote_arg(*origin));
  for (const auto& p : protocols) lines.push_back("  -s " + double_quote_arg(p));
  return join_lines(lines);
}

}  // namespace wd::api_bench
