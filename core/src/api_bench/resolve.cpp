#include "api_bench/resolve.hpp"

#include <algorithm>

#include "common/seal.hpp"
#include "common/text.hpp"

namespace wd::api_bench {

namespace {

// One pass over the text as written: `on_value` gets each variable referenced (its map entry),
// `on_kept` each stretch of text between references; nothing inside an inserted value is read as
// a reference again (a value may come from a server's answer through a listen rule). Returns
// false, calling neither, when the text has no reference to a variable.
template <class Kept, class Value>
bool scan_references(std::string_view text, const VarMap& vars, Kept on_kept, Value on_value) {
  std::size_t pos = text.find("{{");
  if (pos == std::string_view::npos || vars.empty()) return false;
  std::size_t from = 0;
  bool any = false;
  while (pos != std::string_view::npos) {
    const std::size_t close = text.find("}}", pos + 2);
    if (close == std::string_view::npos) break;
    auto it = vars.find(text.substr(pos + 2, close - pos - 2));
    if (it == vars.end()) {
      // Not a variable: the next reference may start inside it ("{{{a}}}").
      pos = text.find("{{", pos + 1);
      continue;
    }
    any = true;
    on_kept(text.substr(from, pos - from), text.size() - close - 2, it->second.size());
    on_value(*it);
    from = close + 2;
    pos = text.find("{{", from);
  }
  if (any) on_kept(text.substr(from), 0, 0);
  return any;
}

// The text with its references replaced; `on_value` is told of each variable inserted.
template <class Value>
std::string substitute(std::string_view text, const VarMap& vars, Value on_value) {
  std::string out;
  const auto kept = [&](std::string_view piece, std::size_t rest, std::size_t value) {
    // Room for this piece, the value after it and the rest of the text as written: a text with
    // one reference is written into one allocation.
    const std::size_t need = out.size() + piece.size() + value + rest;
    if (need > out.capacity()) out.reserve(need);
    out.append(piece);
  };
  const auto inserted = [&](const VarMap::value_type& var) {
    out += var.second;
    on_value(var);
  };
  if (!scan_references(text, vars, kept, inserted)) return std::string(text);
  return out;
}

}  // namespace

std::string substitute_vars(std::string_view text, const VarMap& vars, std::vector<std::string>* used) {
  return substitute(text, vars, [&](const VarMap::value_type& var) {
    if (used) used->push_back(var.first);
  });
}

std::string unopened_credentials_error() {
  const std::string_view why = wd::seal::unopened_reason();
  if (why.empty()) return "Not sent: the request's credentials do not open here (sealed on another system or altered)";
  return "Not sent: the request's credentials could not be opened: they were " + std::string(why);
}

std::string unopened_credentials_error(AppLocale lang) {
  return std::string(lookup_text(lang, wd::seal::unopened_reason().empty() ? TextKey::not_sent_the_requests_credentials_9301
                                                                          : TextKey::not_sent_the_requests_credentials_9300));
}

namespace {

void insert_vars(VarMap& map, const std::vector<KvItem>& items) {
  for (const auto& k : items) {
    if (!k.enabled) continue;
    auto name = trim(k.name);
    if (name.empty()) continue;
    // Looked up by the trimmed name as it stands: a name met again (a later scope's) is only
    // given its new value.
    auto it = map.lower_bound(name);
    if (it != map.end() && it->first == name) it->second = k.value;
    else map.emplace_hint(it, name, k.value);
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

// Substitutes while noting, where the request has sealed variables to look for, which variables
// were used (their entries of the map, in the order of use).
struct Substituter {
  const VarMap& vars;
  std::vector<const VarMap::value_type*>* used;
  std::string operator()(const std::string& text) const {
    if (text.size() < 4) return text;  // too short for a reference
    return substitute(text, vars, [this](const VarMap::value_type& var) {
      if (used) used->push_back(&var);
    });
  }
};

std::vector<NameValueRow> resolve_rows(const std::vector<KvItem>& rows, const Substituter& sub) {
  std::vector<NameValueRow> out;
  out.reserve(rows.size());
  for (const auto& k : rows) out.push_back({sub(k.name), sub(k.value), k.enabled});
  return out;
}

std::vector<MultipartRow> resolve_multipart(const std::vector<MultipartField>& fields, const Substituter& sub) {
  std::vector<MultipartRow> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back({sub(f.name), sub(f.value), f.file_path, f.is_file, f.enabled});
  return out;
}

ResolvedRequest resolve_rest(const RequestItem& r, const VarMap& vars, std::string url,
                             const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  std::vector<const VarMap::value_type*> used;
  const Substituter sub{vars, sealed.empty() ? nullptr : &used};
  // The URL's variables come first, as it was substituted first.
  if (sub.used) scan_references(r.url, vars, [](std::string_view, std::size_t, std::size_t) {},
                                [&](const VarMap::value_type& var) { used.push_back(&var); });
  // Each field is made in place, in the order of the record (the order its variables are noted
  // in) up to the multipart fields; fields left empty in the request stay as the record starts
  // them. The method and URL are taken as they are (the default method is not made first).
  ResolvedRequest out{.method = r.method,
                      .url = std::move(url),
                      .headers = r.headers.empty() ? std::vector<NameValueRow>() : resolve_rows(r.headers, sub),
                      .query = r.query.empty() ? std::vector<NameValueRow>() : resolve_rows(r.query, sub),
                      .body_json = r.body_json.empty() ? std::string() : sub(r.body_json),
                      .body_raw = r.body_raw.empty() ? std::string() : sub(r.body_raw),
                      .form_fields = r.form_fields.empty() ? std::vector<NameValueRow>() : resolve_rows(r.form_fields, sub),
                      .multipart_fields = r.multipart_fields.empty() ? std::vector<MultipartRow>()
                                                                     : resolve_multipart(r.multipart_fields, sub),
                      .auth_token = {},
                      .auth_username = {},
                      .auth_password = {},
                      .cookie_header = {},
                      .auth_kind = r.auth_kind,
                      .body_kind = r.body_kind,
                      .secrets = {}};
  if (cookie_header) out.cookie_header = sub(*cookie_header);
  const bool bearer = r.auth_kind == AuthKind::Bearer, basic = r.auth_kind == AuthKind::Basic;
  const std::size_t before_auth = used.size();
  if (!r.auth_token.empty()) out.auth_token = sub(r.auth_token);
  if (!r.auth_username.empty()) out.auth_username = sub(r.auth_username);
  if (!r.auth_password.empty()) out.auth_password = sub(r.auth_password);
  // The credentials of another kind than the one selected are not sent: their variables do not count.
  if (!bearer && !basic) used.resize(before_auth);
  // The stored token and password are sealed in the file.
  if (bearer && !out.auth_token.empty()) out.secrets.push_back(out.auth_token);
  if (basic && !out.auth_password.empty()) out.secrets.push_back(out.auth_password);
  for (const VarMap::value_type* var : used) {
    auto it = sealed.find(var->first);
    if (it == sealed.end()) continue;
    if (it->second) out.credentials_unopened = true;
    if (!var->second.empty() && std::find(out.secrets.begin(), out.secrets.end(), var->second) == out.secrets.end())
      out.secrets.push_back(var->second);
  }
  // A stored secret that cannot be opened here is not sent, neither as the secret nor in part.
  if ((bearer && r.auth_token.empty() && !r.auth_token_unopened.empty()) ||
      (basic && r.auth_password.empty() && !r.auth_password_unopened.empty())) {
    out.auth_kind = AuthKind::None;
    out.credentials_unopened = true;
  }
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
  // Every scope is of the one selected project: its key names are read once.
  std::vector<std::string> keys;
  const ProjectItem* keys_of = nullptr;
  for_each_scope(store, [&](const ProjectItem& project, const std::vector<KvItem>& items) {
    if (keys_of != &project) keys = key_variable_names(project), keys_of = &project;
    for (const auto& k : items) {
      if (!k.enabled) continue;
      const std::string_view name = trim(k.name);
      if (name.empty()) continue;
      const bool sealed = k.sealed || !k.value_unopened.empty() || std::find(keys.begin(), keys.end(), name) != keys.end();
      // A later scope's row replaces the earlier one, sealed or not.
      if (sealed) {
        const bool unopened = k.value.empty() && !k.value_unopened.empty();
        if (auto it = map.find(name); it != map.end()) it->second = unopened;
        else map.emplace(name, unopened);
      } else if (auto it = map.find(name); it != map.end()) {
        map.erase(it);
      }
    }
  });
  return map;
}

ResolvedUrl resolve_url(const RequestItem& r, const VarMap& vars) {
  return {substitute(r.url, vars, [](const VarMap::value_type&) {})};
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  return resolve_rest(r, vars, resolve_url(r, vars).text, cookie_header, sealed);
}

ResolvedRequest resolve_request(const RequestItem& r, const VarMap& vars, ResolvedUrl url,
                                const std::optional<std::string>& cookie_header, const SealedVars& sealed) {
  return resolve_rest(r, vars, std::move(url.text), cookie_header, sealed);
}

}  // namespace wd::api_bench
