#include "api_bench/resolve.hpp"

#include <algorithm>

#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

std::string substitute_vars(std::string_view text, const VarMap& vars, std::vector<std::string>* used) {
  // One pass over the text as written: each reference is replaced by its value as it stands, and
  // nothing inside an inserted value is read as a reference again (a value may come from a
  // server's answer through a listen rule).
  std::string out;
  std::size_t from = 0;
  std::size_t pos = text.find("{{");
  if (pos == std::string_view::npos) return std::string(text);
  out.reserve(text.size());
  while (pos != std::string_view::npos) {
    const std::size_t close = text.find("}}", pos + 2);
    if (close == std::string_view::npos) break;
    auto it = vars.find(text.substr(pos + 2, close - pos - 2));
    if (it == vars.end()) {
      // Not a variable: the next reference may start inside it ("{{{a}}}").
      pos = text.find("{{", pos + 1);
      continue;
    }
    out.append(text, from, pos - from);
    out += it->second;
    if (used) used->push_back(it->first);
    from = close + 2;
    pos = text.find("{{", from);
  }
  out.append(text, from, std::string_view::npos);
  return out;
}

std::string unopened_credentials_error() {
  const std::string_view why = wd::seal::unopened_reason();
  if (why.empty()) return "Not sent: the request's credentials do not open here (sealed on another system or altered)";
  return "Not sent: the request's credentials are " + std::string(why);
}

namespace {

void insert_vars(VarMap& map, const std::vector<KvItem>& items) {
  for (const auto& k : items) {
    if (!k.enabled) continue;
    auto name = trim(k.name);
    if (name.empty()) continue;
    map[std::string(name)] = k.value;
  }
}

// The variable scopes of the selected project, in the order a later one wins: the selected
// folder's locals, the project's globals, the selected stage's variables.
template <class Each>
void for_each_scope(const ProjectsStore& store, Each each) {
  if (!store.selected) return;
  const ProjectItem* project = nullptr;
  for (const auto& p : store.items)
    if (p.id == *store.selected) project = &p;
  if (!project) return;
  if (project->selected_folder) {
    for (const auto& f : project->folders)
      if (f.id == *project->selected_folder) {
        each(*project, f.locals);
        break;
      }
  }
  each(*project, project->globals);
  if (project->selected_stage) {
    for (const auto& s : project->stages)
      if (s.id == *project->selected_stage) {
        each(*project, s.vars);
        break;
      }
  }
}

// Substitutes while noting which variables were used.
struct Substituter {
  const VarMap& vars;
  std::vector<std::string> used;
  std::string operator()(std::string_view text) { return substitute_vars(text, vars, &used); }
};

std::vector<NameValueRow> resolve_rows(const std::vector<KvItem>& rows, Substituter& sub) {
  std::vector<NameValueRow> out;
  out.reserve(rows.size());
  for (const auto& k : rows) out.push_back({sub(k.name), sub(k.value), k.enabled});
  return out;
}

}  // namespace

VarMap collect_request_vars(const ProjectsStore& store) {
  VarMap map;
  for_each_scope(store, [&](const ProjectItem&, const std::vector<KvItem>& items) { insert_vars(map, items); });
  return map;
}

SealedVars collect_sealed_vars(const ProjectsStore& store) {
  SealedVars map;
  for_each_scope(store, [&](const ProjectItem& project, const std::vector<KvItem>& items) {
    const std::vector<std::string> keys = key_variable_names(project);
    for (const auto& k : items) {
      if (!k.enabled) continue;
      const std::string name(trim(k.name));
      if (name.empty()) continue;
      const bool sealed = k.sealed || !k.value_unopened.empty() || std::find(keys.begin(), keys.end(), name) != keys.end();
      // A later scope's row replaces the earlier one, sealed or not.
      if (sealed) map[name] = k.value.empty() && !k.value_unopened.empty();
      else map.erase(name);
    }
  });
  return map;
}

ResolvedUrl resolve_url(const RequestItem& r, const VarMap& vars) {
  ResolvedUrl url;
  url.text = substitute_vars(r.url, vars, &url.used);
  return url;
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  return resolve_request(r, vars, resolve_url(r, vars), cookie_header, sealed);
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars, ResolvedUrl url,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  ResolvedRequest out;
  // The URL's variables come first, as when it is substituted here.
  Substituter sub{vars, std::move(url.used)};
  out.method = r.method;
  out.url = std::move(url.text);
  out.headers = resolve_rows(r.headers, sub);
  out.query = resolve_rows(r.query, sub);
  out.body_json = sub(r.body_json);
  out.body_raw = sub(r.body_raw);
  out.form_fields = resolve_rows(r.form_fields, sub);
  for (const auto& f : r.multipart_fields)
    out.multipart_fields.push_back({sub(f.name), sub(f.value), f.file_path, f.is_file, f.enabled});
  out.auth_kind = r.auth_kind;
  out.body_kind = r.body_kind;
  if (cookie_header) out.cookie_header = sub(*cookie_header);
  const bool bearer = r.auth_kind == AuthKind::Bearer, basic = r.auth_kind == AuthKind::Basic;
  const std::size_t before_auth = sub.used.size();
  out.auth_token = sub(r.auth_token);
  out.auth_username = sub(r.auth_username);
  out.auth_password = sub(r.auth_password);
  // The credentials of another kind than the one selected are not sent: their variables do not count.
  if (!bearer && !basic) sub.used.resize(before_auth);
  // The stored token and password are sealed in the file.
  if (bearer && !out.auth_token.empty()) out.secrets.push_back(out.auth_token);
  if (basic && !out.auth_password.empty()) out.secrets.push_back(out.auth_password);
  for (const std::string& name : sub.used) {
    auto it = sealed.find(name);
    if (it == sealed.end()) continue;
    if (it->second) out.credentials_unopened = true;
    auto value = vars.find(name);
    if (value != vars.end() && !value->second.empty() &&
        std::find(out.secrets.begin(), out.secrets.end(), value->second) == out.secrets.end())
      out.secrets.push_back(value->second);
  }
  // A stored secret that cannot be opened here is not sent, neither as the secret nor in part.
  if ((bearer && r.auth_token.empty() && !r.auth_token_unopened.empty()) ||
      (basic && r.auth_password.empty() && !r.auth_password_unopened.empty())) {
    out.auth_kind = AuthKind::None;
    out.credentials_unopened = true;
  }
  return out;
}

}  // namespace wd::api_bench
