#include "api_bench/panel_actions.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <curl/curl.h>

#include "api_bench/constructors.hpp"
#include "api_bench/store.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "common/text_compare.hpp"
#include "lists/ids.hpp"

namespace wd::api_bench {

namespace {

template <class T>
T* find_by_id(std::vector<T>& items, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (T& i : items)
    if (i.id == *id) return &i;
  return nullptr;
}
template <class T>
const T* find_by_id(const std::vector<T>& items, const std::optional<std::string>& id) {
  return find_by_id(const_cast<std::vector<T>&>(items), id);
}

std::string lower(std::string_view s) { return ascii_lower(s); }


// "{{name}}" at the start with a non-blank name: the name and the length of the reference.
std::optional<std::pair<std::string, std::size_t>> leading_reference(std::string_view text) {
  if (text.rfind("{{", 0) != 0) return std::nullopt;
  const auto close = text.find("}}", 2);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim(text.substr(2, close - 2));
  if (name.empty()) return std::nullopt;
  return std::make_pair(std::string(name), close + 2);
}

template <class F>
void for_scope_requests(ProjectsStore& store, std::uint8_t scope, F f) {
  ProjectItem* p = selected_project(store);
  if (!p) return;
  if (scope == 2) {
    for (FolderItem& folder : p->folders)
      for (RequestItem& r : folder.requests) f(r);
    return;
  }
  FolderItem* folder = selected_folder(*p);
  if (!folder) return;
  if (scope == 1) {
    for (RequestItem& r : folder->requests) f(r);
    return;
  }
  if (RequestItem* r = selected_request(*folder)) f(*r);
}

}  // namespace

// ---- selection ----

ProjectItem* selected_project(ProjectsStore& store) { return find_by_id(store.items, store.selected); }
const ProjectItem* selected_project(const ProjectsStore& store) { return find_by_id(store.items, store.selected); }
FolderItem* selected_folder(ProjectItem& project) { return find_by_id(project.folders, project.selected_folder); }
const FolderItem* selected_folder(const ProjectItem& project) {
  return find_by_id(project.folders, project.selected_folder);
}
RequestItem* selected_request(FolderItem& folder) { return find_by_id(folder.requests, folder.selected_request); }
const RequestItem* selected_request(const FolderItem& folder) {
  return find_by_id(folder.requests, folder.selected_request);
}
RequestItem* selected_request(ProjectsStore& store) {
  ProjectItem* p = selected_project(store);
  FolderItem* f = p ? selected_folder(*p) : nullptr;
  return f ? selected_request(*f) : nullptr;
}
std::optional<std::string> selected_request_id(const ProjectsStore& store) {
  const ProjectItem* p = selected_project(store);
  const FolderItem* f = p ? selected_folder(*p) : nullptr;
  const RequestItem* r = f ? selected_request(*f) : nullptr;
  if (!r) return std::nullopt;
  return r->id;
}

// ---- origins ----

std::optional<OriginSplit> split_url_origin(std::string_view text) {
  if (auto ref = leading_reference(text)) {
    return OriginSplit{"{{" + ref->first + "}}", std::string(text.substr(ref->second)), ref->first};
  }
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  for (char c : text.substr(0, scheme_end))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  const std::size_t host_start = scheme_end + 3;
  const std::size_t host_end = std::min(text.find_first_of("/?#", host_start), text.size());
  if (host_end == host_start) return std::nullopt;
  return OriginSplit{std::string(text.substr(0, host_end)), std::string(text.substr(host_end)), std::nullopt};
}

bool is_referer_name(std::string_view name) { return ascii_iequals(trim(name), "referer"); }

std::string var_origin_text(std::string_view name, std::string_view rest) {
  return "{{" + std::string(trim(name)) + "}}" + std::string(rest);
}

bool replace_origin_with_var(std::string& field, std::string_view name) {
  auto split = split_url_origin(field);
  if (!split) return false;
  std::string text = var_origin_text(name, split->rest);
  if (text == field) return false;
  field = std::move(text);
  return true;
}

std::set<std::string> origin_var_names(const ProjectsStore& store, bool referer) {
  std::set<std::string> out;
  const ProjectItem* p = selected_project(store);
  if (!p) return out;
  auto take = [&](std::string_view text) {
    if (auto ref = leading_reference(text)) out.insert(ref->first);
  };
  for (const FolderItem& f : p->folders)
    for (const RequestItem& r : f.requests) {
      if (!referer) {
        take(r.url);
        continue;
      }
      for (const KvItem& h : r.headers)
        if (is_referer_name(h.name) && !trim(h.value).empty()) take(trim(h.value));
    }
  return out;
}

bool is_apply_candidate(const KvItem& g, bool referer, const std::set<std::string>& url_vars,
                        const std::set<std::string>& referer_vars) {
  if (!g.enabled || trim(g.name).empty()) return false;
  if (referer) return looks_like_referer_name(g.name) || referer_vars.count(g.name) > 0;
  if (url_vars.count(g.name)) return true;
  return !(looks_like_referer_name(g.name) || referer_vars.count(g.name));
}

PrepareError prepare_apply_variable(const ProjectsStore& store, bool referer, ApplyVarWindowState& window) {
  const VarMap vars = collect_request_vars(store);
  const ProjectItem* p = selected_project(store);
  const FolderItem* f = p ? selected_folder(*p) : nullptr;
  const RequestItem* r = f ? selected_request(*f) : nullptr;
  if (!r) return PrepareError::SelectRequestFirst;
  std::optional<OriginSplit> split;
  if (referer) {
    for (const KvItem& h : r->headers) {
      if (!is_referer_name(h.name)) continue;
      const std::string_view v = trim(h.value);
      if (!v.empty()) {
        split = split_url_origin(v);
        if (!split) split = OriginSplit{std::string(v), "", std::nullopt};
      }
      break;
    }
  } else {
    split = split_url_origin(r->url);
  }
  ApplyVarWindowState w;
  if (split) {
    auto known = split->var ? vars.find(*split->var) : vars.end();
    w.value = known != vars.end() ? known->second : split->origin;
    w.rest = split->rest;
  }
  std::optional<std::string> name;
  if (split && split->var) {
    const std::string& v = *split->var;
    const bool fits = referer ? (looks_like_referer_name(v) || !looks_like_base_url_name(v)) : !looks_like_referer_name(v);
    if (fits) name = v;
  }
  const char* fixed = referer ? "referer" : "baseUrl";
  if (!name)
    for (const KvItem& g : p->globals)
      if (g.name == fixed) {
        name = g.name;
        break;
      }
  if (!name)
    for (const KvItem& g : p->globals) {
      if (!g.enabled) continue;
      const bool fits = referer ? looks_like_referer_name(g.name)
                                : (!trim(g.name).empty() && !looks_like_referer_name(g.name));
      if (fits) {
        name = g.name;
        break;
      }
    }
  w.name = default_var_name(name ? *name : std::string(fixed), referer);
  w.open = true;
  w.referer = referer;
  w.scope = 0;
  window = std::move(w);
  return PrepareError::None;
}

std::size_t apply_origin_variable(ProjectsStore& store, std::string_view name, bool referer, std::uint8_t scope) {
  const std::string n(trim(name));
  std::size_t count = 0;
  for_scope_requests(store, scope, [&](RequestItem& r) {
    if (!referer) {
      if (replace_origin_with_var(r.url, n)) ++count;
      return;
    }
    bool changed = false;
    for (KvItem& h : r.headers) {
      if (!is_referer_name(h.name)) continue;
      if (replace_origin_with_var(h.value, n)) {
        changed = true;
      } else if (!trim(h.value).empty()) {
        const std::string bare = "{{" + n + "}}";
        if (h.value != bare) {
          h.value = bare;
          changed = true;
        }
      }
    }
    if (changed) ++count;
  });
  return count;
}

std::optional<std::string> extract_origin_variable(ProjectsStore& store, const ApplyVarWindowState& window) {
  const std::string name = default_var_name(window.name, window.referer);
  ProjectItem* p = selected_project(store);
  if (!p || window.value.empty()) return std::nullopt;
  if (!trim(name).empty()) {
    auto it = std::find_if(p->globals.begin(), p->globals.end(), [&](const KvItem& g) { return g.name == name; });
    if (it != p->globals.end()) {
      it->value = window.value;
      it->value_unopened.clear();
      it->enabled = true;
    } else {
      p->globals.push_back(new_kv_item(name, window.value));
    }
  }
  FolderItem* f = selected_folder(*p);
  if (RequestItem* r = f ? selected_request(*f) : nullptr) {
    if (!window.referer) r->url = var_origin_text(name, window.rest);
    else
      for (KvItem& h : r->headers)
        if (is_referer_name(h.name)) h.value = var_origin_text(name, window.rest);
  }
  return name;
}

std::string apply_origin_status(bool referer, std::string_view name, std::size_t count) {
  const std::string ref = "{{" + std::string(trim(name)) + "}}";
  if (!referer) {
    if (count == 0) return "No URLs with a replaceable domain.";
    if (count == 1) return "URL domain \xE2\x86\x92 " + ref;
    return "Applied " + ref + " to " + std::to_string(count) + " requests";
  }
  if (count == 0) return "No Referer headers with a replaceable origin.";
  if (count == 1) return "Referer \xE2\x86\x92 " + ref;
  return "Applied Referer " + ref + " to " + std::to_string(count) + " requests";
}

// ---- stages ----

PrepareError prepare_apply_stage(ProjectsStore& store, bool& dirty, ApplyStageWindowState& window) {
  ProjectItem* p = selected_project(store);
  if (!p) return PrepareError::SelectProjectFirst;
  if (ensure_default_stages(*p)) dirty = true;
  if (!p->selected_stage) return PrepareError::SelectStageFirst;
  std::vector<std::string> candidates;
  for (const KvItem& g : p->globals)
    if (g.enabled && !trim(g.name).empty()) candidates.emplace_back(trim(g.name));
  if (candidates.empty()) return PrepareError::NoGlobalsYet;
  std::set<std::string> existing;
  if (const StageItem* s = find_by_id(p->stages, p->selected_stage))
    for (const KvItem& v : s->vars)
      if (!trim(v.name).empty()) existing.emplace(trim(v.name));
  ApplyStageWindowState w;
  for (const std::string& c : candidates)
    if (!existing.count(c)) w.selected.insert(c);
  w.open = true;
  window = std::move(w);
  return PrepareError::None;
}

StageApplyCount apply_globals_to_stage(ProjectItem& project, const std::set<std::string>& names, bool& dirty) {
  StageApplyCount count;
  if (ensure_default_stages(project)) dirty = true;
  StageItem* stage = find_by_id(project.stages, project.selected_stage);
  if (!stage) return count;
  // In the globals' order; a later global of the same name gives the value.
  std::vector<std::string> order;
  std::map<std::string, std::string> values;
  for (const KvItem& g : project.globals) {
    const std::string n(trim(g.name));
    if (!g.enabled || n.empty()) continue;
    if (!values.count(n)) order.push_back(n);
    values[n] = g.value;
  }
  for (const std::string& n : order) {
    if (!names.count(n)) continue;
    const bool has = std::any_of(stage->vars.begin(), stage->vars.end(), [&](const KvItem& v) { return trim(v.name) == n; });
    if (has) {
      ++count.skipped;
      continue;
    }
    stage->vars.push_back(new_kv_item(n, values[n]));
    ++count.added;
  }
  if (count.added) dirty = true;
  return count;
}

std::string apply_stage_status(const StageApplyCount& c, std::string_view t) {
  const std::string stage(t);
  if (c.added && c.skipped)
    return "Copied " + std::to_string(c.added) + " into " + stage + " \xC2\xB7 " + std::to_string(c.skipped) + " already there";
  if (c.added) return "Copied " + std::to_string(c.added) + " globals into " + stage;
  if (c.skipped) return "All " + std::to_string(c.skipped) + " already in " + stage;
  return "No globals applied.";
}

std::string unique_stage_name(std::string_view name, const std::vector<StageItem>& stages,
                              std::optional<std::size_t> exclude) {
  const std::string t(trim_unicode(name));
  auto others = [&](auto pred) {
    for (std::size_t i = 0; i < stages.size(); ++i)
      if ((!exclude || i != *exclude) && pred(stages[i])) return true;
    return false;
  };
  if (!t.empty() && !others([&](const StageItem& s) { return ascii_iequals(trim_unicode(s.name), t); })) return t;
  const std::string base = t.empty() ? std::string("stage") : t;
  auto taken = [&](const std::string& c) { return others([&](const StageItem& s) { return s.name == c; }); };
  if (!taken(base + " copy")) return base + " copy";
  for (int n = 2; n <= 9999; ++n) {
    std::string c = base + " copy " + std::to_string(n);
    if (!taken(c)) return c;
  }
  return base + " copy " + std::to_string(unix_now_secs());
}

StageItem duplicate_stage(const StageItem& stage) {
  StageItem s = stage;
  s.id = lists::kind_id("stage");
  s.created = unix_now_secs();
  std::tie(s.vars, s.selected_var) = renumber_kv_list(stage.vars, stage.selected_var);
  return s;
}

// ---- cookies ----

std::string url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // The authority runs to the first '/', '?' or '#'; user information ends at its last '@'.
  static constexpr auto kind = [] {
    std::array<unsigned char, 256> k{};
    k['/'] = k['?'] = k['#'] = 1;
    k['@'] = 2;
    return k;
  }();
  std::size_t start = 0, end = 0;
  for (; end < url.size(); ++end) {
    const unsigned char k = kind[static_cast<unsigned char>(url[end])];
    if (k == 0) continue;
    if (k == 1) break;
    start = end + 1;
  }
  std::string_view host(url.data() + start, end - start);
  if (!host.empty() && host.front() == '[') {
    if (const auto close = host.find(']'); close != std::string_view::npos) host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    host = std::string_view(host.data(), colon);
  }
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool upsert_cookie(std::vector<KvItem>& cookies, std::string_view name, std::string_view value, std::string_view host,
                   std::optional<bool> secure) {
  for (KvItem& c : cookies) {
    if (c.name != name || c.host != host) continue;
    const bool changed = c.value != value || !c.enabled || !c.value_unopened.empty() || (secure && c.secure != *secure);
    c.value = std::string(value);
    c.value_unopened.clear();
    c.enabled = true;
    if (secure) c.secure = *secure;
    return changed;
  }
  KvItem k = new_kv_item(std::string(name), std::string(value));
  k.host = std::string(host);
  k.secure = secure.value_or(false);
  cookies.push_back(std::move(k));
  return true;
}

namespace {

// What a Set-Cookie value's attributes ask for.
struct CookieAttributes {
  bool secure = false;
  bool expired = false;  // Max-Age <= 0, or an Expires in the past without Max-Age
};

CookieAttributes read_cookie_attributes(std::string_view set_cookie) {
  CookieAttributes out;
  std::optional<bool> max_age_expired;
  std::optional<bool> expires_past;
  std::size_t from = set_cookie.find(';');
  while (from != std::string_view::npos) {
    const std::size_t next = set_cookie.find(';', from + 1);
    std::string_view piece = set_cookie.substr(from + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                       : next - from - 1);
    from = next;
    const auto eq = piece.find('=');
    const std::string_view name = trim(piece.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(piece.substr(eq + 1));
    if (ascii_iequals(name, "secure")) {
      out.secure = true;
    } else if (ascii_iequals(name, "max-age")) {
      // A number, optionally negative; anything else leaves the attribute unread.
      std::string_view digits = value;
      const bool negative = !digits.empty() && digits.front() == '-';
      if (negative) digits.remove_prefix(1);
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      max_age_expired = negative || std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
    } else if (ascii_iequals(name, "expires")) {
      const std::string date(value);
      const time_t at = curl_getdate(date.c_str(), nullptr);
      if (at == -1) continue;
      expires_past = at <= static_cast<time_t>(unix_now_secs());
    }
  }
  // Max-Age wins over Expires.
  out.expired = max_age_expired ? *max_age_expired : expires_past.value_or(false);
  return out;
}

}  // namespace

std::size_t import_set_cookies(ProjectItem& project, const std::vector<std::string>& set_cookies,
                               std::string_view host, bool over_https) {
  std::size_t taken = 0;
  for (const std::string& sc : set_cookies) {
    std::string_view pair = sc;
    pair = pair.substr(0, std::min(pair.find(';'), pair.size()));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(pair.substr(0, eq));
    if (name.empty()) continue;
    const CookieAttributes attributes = read_cookie_attributes(sc);
    if (!over_https) {
      if (attributes.secure) continue;
      if (std::any_of(project.cookies.begin(), project.cookies.end(),
                      [&](const KvItem& c) { return c.secure && c.name == name && c.host == host; }))
        continue;
    }
    if (attributes.expired) {
      const auto before = project.cookies.size();
      std::erase_if(project.cookies, [&](const KvItem& c) { return c.name == name && c.host == host; });
      if (project.cookies.size() != before) {
        ++taken;
        if (project.selected_cookie &&
            std::none_of(project.cookies.begin(), project.cookies.end(),
                         [&](const KvItem& c) { return c.id == *project.selected_cookie; }))
          project.selected_cookie.reset();
      }
      continue;
    }
    upsert_cookie(project.cookies, name, trim(pair.substr(eq + 1)), host, attributes.secure);
    ++taken;
  }
  return taken;
}

std::optional<std::string> cookie_header_for_host(const ProjectItem& project, std::string_view host, bool https) {
  return join_cookies(project, host, https);
}

std::vector<std::string> hostless_cookie_names(const ProjectItem& project) {
  std::vector<std::string> out;
  for (const KvItem& c : project.cookies) {
    const std::string_view name = trim(c.name);
    if (!c.enabled || !c.host.empty() || name.empty()) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
  }
  return out;
}

bool url_is_https(std::string_view url) { return ascii_iequals(trim(url).substr(0, 8), "https://"); }

bool cookies_unopened_for_host(const ProjectItem& project, std::string_view host, bool https) {
  return std::any_of(project.cookies.begin(), project.cookies.end(), [&](const KvItem& c) {
    return c.enabled && !c.value_unopened.empty() && !c.host.empty() && c.host == host && (!c.secure || https) &&
           !trim(c.name).empty();
  });
}

bool merge_request_cookie_headers(ProjectItem& project, const RequestItem& request, std::string_view host) {
  bool changed = false;
  for (const KvItem& h : request.headers) {
    if (!h.enabled || !ascii_iequals(trim(h.name), "cookie")) continue;
    for (const auto& [name, value] : parse_cookie_header(h.value))
      if (!trim(name).empty()) changed |= upsert_cookie(project.cookies, trim(name), value, host);
  }
  return changed;
}

namespace {

struct HostCookie {
  std::string host;
  std::string name;
  std::string value;
};

// The Value text's cookies, each with the host of the "[host]" line above it (none above the first).
// The host a [line] of the Value text names, as a send's URL gives it (url_host): a port,
// scheme, path or user part is left out, a bare IPv6 address gets its brackets and a leading dot
// (a Domain attribute's form) goes, so the cookie reaches the host the line names.
std::string typed_cookie_host(std::string_view typed) {
  const std::string_view t = trim(typed);
  if (t.find("://") == std::string_view::npos && !t.empty() && t.front() != '[' &&
      std::count(t.begin(), t.end(), ':') > 1)
    return url_host("[" + std::string(t) + "]");
  std::string host = url_host(t);
  const std::size_t dots = host.find_first_not_of('.');
  host.erase(0, dots == std::string::npos ? host.size() : dots);
  return host;
}

std::vector<HostCookie> parse_cookie_value_text(std::string_view text) {
  std::vector<HostCookie> out;
  std::string host;
  std::string section;
  auto flush = [&] {
    for (auto& [name, value] : parse_kv_lines(section)) out.push_back({host, std::move(name), std::move(value)});
    section.clear();
  };
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t lf = text.find('\n', from);
    const std::string_view raw = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    from = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    const std::string_view line = trim(raw);
    if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
      flush();
      host = typed_cookie_host(line.substr(1, line.size() - 2));
      continue;
    }
    section.append(raw);
    section += '\n';
  }
  flush();
  return out;
}

}  // namespace

std::vector<std::string> replace_project_cookies(ProjectItem& project, std::string_view text) {
  std::vector<std::string> refused;
  std::vector<KvItem> out;
  std::vector<HostCookie> lines = parse_cookie_value_text(text);
  std::vector<const KvItem*> moved;
  auto named_for = [&](const KvItem& k) {
    return std::any_of(lines.begin(), lines.end(), [&](const HostCookie& c) { return c.name == k.name && c.host == k.host; });
  };
  for (HostCookie& c : lines) {
    if (trim(c.name).empty()) continue;
    const KvItem* old = nullptr;
    for (const KvItem& k : project.cookies)
      if (k.enabled && k.name == c.name && k.host == c.host) {
        old = &k;
        break;
      }
    // A cookie moved below another host's line is the same cookie there (its sealed value goes
    // with it; a Secure flag that host's answer set does not).
    if (!old && !c.host.empty())
      for (const KvItem& k : project.cookies)
        if (k.enabled && k.name == c.name && !named_for(k) && std::find(moved.begin(), moved.end(), &k) == moved.end()) {
          old = &k;
          moved.push_back(&k);
          break;
        }
    if (c.host.empty() && !old) {
      refused.push_back(c.name);
      continue;
    }
    KvItem k = old ? *old : new_kv_item(c.name, c.value);
    // A sealed value that could not be opened shows empty: an empty line keeps it sealed.
    if (!(old && c.value.empty() && old->value.empty() && !old->value_unopened.empty())) {
      k.value = std::move(c.value);
      k.value_unopened.clear();
    }
    if (old && old->host != c.host) k.secure = false;
    k.host = std::move(c.host);
    // One cookie per name and host: a later line of the same host replaces an earlier one.
    auto same = std::find_if(out.begin(), out.end(), [&](const KvItem& o) { return o.name == k.name && o.host == k.host; });
    if (same != out.end()) *same = std::move(k);
    else out.push_back(std::move(k));
  }
  // The text lists only enabled cookies: disabled ones stay unless the text names them for their host.
  for (const KvItem& old : project.cookies) {
    if (old.enabled) continue;
    const bool named = std::any_of(out.begin(), out.end(), [&](const KvItem& k) { return k.name == old.name && k.host == old.host; });
    if (!named) out.push_back(old);
  }
  const bool keep_selection =
      project.selected_cookie &&
      std::any_of(out.begin(), out.end(), [&](const KvItem& k) { return k.id == *project.selected_cookie; });
  if (!keep_selection) project.selected_cookie = out.empty() ? std::nullopt : std::optional<std::string>(out.front().id);
  project.cookies = std::move(out);
  return refused;
}

std::string cookies_value_text(const ProjectItem& project) {
  std::vector<std::string> hosts{""};
  for (const KvItem& c : project.cookies)
    if (std::find(hosts.begin(), hosts.end(), c.host) == hosts.end()) hosts.push_back(c.host);
  std::string out;
  for (const std::string& host : hosts) {
    std::vector<CookiePair> pairs;
    for (const KvItem& c : project.cookies)
      if (c.enabled && c.host == host && !trim(c.name).empty()) pairs.emplace_back(std::string(trim(c.name)), c.value);
    if (pairs.empty()) continue;
    if (!out.empty()) out += '\n';
    if (!host.empty()) out += "[" + host + "]\n";
    out += format_kv_lines(pairs);
  }
  return out;
}

bool looks_unauthorized(std::string_view body, std::string_view content_type) {
  const std::string b = lower(body), ct = lower(content_type);
  static const char* const kPhrases[] = {"unauthorized user", "\xE7\x94\xA8\xE6\x88\xB7\xE6\x9C\xAA\xE8\xAE\xA4\xE8\xAF\x81",
                                         "\xE6\x9C\xAA\xE8\xAE\xA4\xE8\xAF\x81", "not authenticated",
                                         "authentication required", "please log in", "please login"};
  for (const char* p : kPhrases)
    if (contains(b, p)) return true;
  return contains(ct, "text/html") && (contains(b, "unauthorized") || contains(b, "login") || contains(b, "sign in"));
}

}  // namespace wd::api_bench
