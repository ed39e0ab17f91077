#include "api_bench/resolve.hpp"

#include "common/text.hpp"

namespace wd::api_bench {

std::string substitute_vars(std::string_view text, const VarMap& vars) {
  std::string current(text);
  if (current.find("{{") == std::string::npos) return current;
  for (const auto& [name, value] : vars) {
    std::string pattern = "{{" + name + "}}";
    std::size_t pos = current.find(pattern);
    if (pos == std::string::npos) continue;
    std::string next;
    next.reserve(current.size());
    std::size_t from = 0;
    while (pos != std::string::npos) {
      next.append(current, from, pos - from);
      next += value;
      from = pos + pattern.size();
      pos = current.find(pattern, from);
    }
    next.append(current, from, std::string::npos);
    current = std::move(next);
  }
  return current;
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

NameValueRow resolve_row(const KvItem& k, const VarMap& vars) {
  return {substitute_vars(k.name, vars), substitute_vars(k.value, vars), k.enabled};
}

std::vector<NameValueRow> resolve_rows(const std::vector<KvItem>& rows, const VarMap& vars) {
  std::vector<NameValueRow> out;
  out.reserve(rows.size());
  for (const auto& k : rows) out.push_back(resolve_row(k, vars));
  return out;
}

}  // namespace

VarMap collect_request_vars(const ProjectsStore& store) {
  VarMap map;
  if (!store.selected) return map;
  const ProjectItem* project = nullptr;
  for (const auto& p : store.items)
    if (p.id == *store.selected) project = &p;
  if (!project) return map;
  if (project->selected_folder) {
    for (const auto& f : project->folders)
      if (f.id == *project->selected_folder) {
        insert_vars(map, f.locals);
        break;
      }
  }
  insert_vars(map, project->globals);
  if (project->selected_stage) {
    for (const auto& s : project->stages)
      if (s.id == *project->selected_stage) {
        insert_vars(map, s.vars);
        break;
      }
  }
  return map;
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars,
                                const std::optional<std::string>& cookie_header) {
  ResolvedRequest out;
  out.method = r.method;
  out.url = substitute_vars(r.url, vars);
  out.headers = resolve_rows(r.headers, vars);
  out.query = resolve_rows(r.query, vars);
  out.body_json = substitute_vars(r.body_json, vars);
  out.body_raw = substitute_vars(r.body_raw, vars);
  out.form_fields = resolve_rows(r.form_fields, vars);
  for (const auto& f : r.multipart_fields)
    out.multipart_fields.push_back(
        {substitute_vars(f.name, vars), substitute_vars(f.value, vars), f.file_path, f.is_file, f.enabled});
  out.auth_token = substitute_vars(r.auth_token, vars);
  out.auth_username = substitute_vars(r.auth_username, vars);
  out.auth_password = substitute_vars(r.auth_password, vars);
  if (cookie_header) out.cookie_header = substitute_vars(*cookie_header, vars);
  out.auth_kind = r.auth_kind;
  // A stored secret that cannot be opened here is not sent, neither as the secret nor in part.
  if ((r.auth_kind == AuthKind::Bearer && r.auth_token.empty() && !r.auth_token_unopened.empty()) ||
      (r.auth_kind == AuthKind::Basic && r.auth_password.empty() && !r.auth_password_unopened.empty()))
    out.auth_kind = AuthKind::None;
  out.body_kind = r.body_kind;
  return out;
}

}  // namespace wd::api_bench
