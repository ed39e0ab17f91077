#include "api_bench/url_bar.hpp"

#include "api_bench/text_forms.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

bool is_websocket_method(std::string_view method) { return method.size() == 2 && ascii_iequals(method, "ws"); }

std::optional<CommandKind> apply_pasted_command(RequestItem& request, std::string_view text) {
  auto parsed = parse_curl_command(text);
  if (!parsed) return std::nullopt;
  auto rows = [](const std::vector<NameValueRow>& from) {
    std::vector<KvItem> out;
    for (const auto& r : from) {
      auto name = trim_ws(r.name);
      if (r.enabled && !name.empty()) out.push_back(new_kv_item(std::string(name), r.value));
    }
    return out;
  };
  request.method = parsed->method;
  request.url = parsed->url;
  request.headers = rows(parsed->headers);
  request.query = rows(parsed->query);
  request.form_fields = rows(parsed->form_fields);
  request.multipart_fields.clear();
  for (const auto& m : parsed->multipart_fields) {
    if (!m.enabled || trim_ws(m.name).empty()) continue;
    MultipartField f = new_multipart_field(m.name, m.value);
    f.file_path = m.file_path;
    f.is_file = m.is_file;
    request.multipart_fields.push_back(std::move(f));
  }
  request.body_kind = parsed->body_kind;
  request.auth_kind = parsed->auth_kind;
  request.auth_token = parsed->auth_token;
  request.auth_username = parsed->auth_username;
  request.auth_password = parsed->auth_password;
  request.auth_token_unopened.clear();
  request.auth_password_unopened.clear();
  if (!parsed->body_json.empty()) request.body_json = parsed->body_json;
  if (!parsed->body_raw.empty()) request.body_raw = parsed->body_raw;
  return is_websocket_method(parsed->method) ? CommandKind::Wscat : CommandKind::Curl;
}

WebSocketTarget websocket_target(const RequestItem& request, const VarMap& vars) {
  WebSocketTarget t;
  ResolvedRequest address;
  address.url = substitute_vars(request.url, vars);
  for (const auto& q : request.query)
    address.query.push_back({substitute_vars(q.name, vars), substitute_vars(q.value, vars), q.enabled});
  t.url = build_url_with_query(address);
  for (const auto& h : request.headers)
    if (h.enabled && !trim_ws(h.name).empty())
      t.headers.emplace_back(substitute_vars(h.name, vars), substitute_vars(h.value, vars));
  if (request.auth_kind == AuthKind::Basic) {
    t.headers.emplace_back("Authorization", "Basic " + base64_encode(substitute_vars(request.auth_username, vars) + ":" +
                                                                     substitute_vars(request.auth_password, vars)));
  } else if (request.auth_kind == AuthKind::Bearer) {
    auto token = substitute_vars(request.auth_token, vars);
    if (!token.empty()) t.headers.emplace_back("Authorization", "Bearer " + token);
  }
  return t;
}

RequestSnapshot snapshot_request(const RequestItem& request, const ProjectItem& project, const VarMap& vars,
                                 const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  return snapshot_request(request, project, vars, resolve_url(request, vars), cookie_header, sealed);
}

RequestSnapshot snapshot_request(const RequestItem& request, const ProjectItem& project, VarMap vars,
                                 ResolvedUrl url, const std::optional<std::string>& cookie_header,
                                 const SealedVars& sealed) {
  RequestSnapshot s;
  s.request = resolve_request(request, vars, std::move(url), cookie_header, sealed);
  s.websocket = is_websocket_method(request.method);
  s.encrypt_target = request.encrypt_target;
  s.encrypt_rules = collect_encrypt_rules(request.encrypt);
  s.algorithms = project.algorithms;
  ensure_builtin_algorithms(s.algorithms);
  s.vars = std::move(vars);
  for (const auto& l : request.listen) {
    auto name = trim_ws(l.name), path = trim_ws(l.value);
    if (l.enabled && !name.empty() && !path.empty()) s.listen_rules.emplace_back(std::string(name), std::string(path));
  }
  s.listen_target = request.listen_target;
  return s;
}

Result<std::string> build_copy_command(RequestSnapshot s) {
  if (s.request.credentials_unopened) return fail(unopened_credentials_error());
  if (s.websocket) return build_wscat_command(s.request);
  if (auto st = apply_encrypt_rules(s.request, s.encrypt_target, s.encrypt_rules, s.algorithms, s.vars); !st)
    return fail(st.error());
  return build_curl_command(s.request);
}

}  // namespace wd::api_bench
