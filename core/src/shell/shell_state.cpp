#include "shell/shell_state.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/ron.hpp"
#include "common/store.hpp"
#include "platform/platform.hpp"

namespace wd::shell {

namespace {

using json::Json;

ModuleList known_only(const std::vector<ActiveView>& list) {
  ModuleList out;
  for (auto m : list)
    if (m != ActiveView::Unknown) out.push_back(m);
  return out;
}

ActiveView known_or_ink(ActiveView v) { return v == ActiveView::Unknown ? ActiveView::InkSlate : v; }

Json modules_json(const ModuleList& list) {
  Json arr = Json::array();
  for (auto m : list) arr.push_back(std::string(module_id(m)));
  return arr;
}

std::string read_modules(const Json& j, ModuleList& out) {
  if (!j.is_array()) return std::string("expected a list of module ids, found ") + j.type_name();
  ModuleList list;
  for (const auto& item : j) {
    std::string err;
    auto m = read_module_id(item, &err);
    if (!err.empty()) return err;
    list.push_back(m);
  }
  out = known_only(list);
  return {};
}

}  // namespace

ActiveView read_module_id(const Json& j, std::string* error) {
  if (j.is_string()) return module_from_id(j.get_ref<const std::string&>());
  if (j.is_object() && j.size() == 1 && j.begin().value().is_null()) return module_from_id(j.begin().key());
  if (error) *error = std::string("expected a module id, found ") + j.type_name();
  return ActiveView::Unknown;
}

std::string serialize_app(const AppStored& app) {
  std::string s = "(active:" + ron::write_ident(module_id(known_or_ink(app.active))) +
                  ",sidebar_visible:" + (app.sidebar_visible ? "true" : "false") + ",nav_modules:[";
  bool first = true;
  for (auto m : app.nav_modules) {
    if (m == ActiveView::Unknown) continue;
    if (!first) s += ",";
    s += ron::write_ident(module_id(m));
    first = false;
  }
  s += "],locale:" + ron::write_ident(lang_code(app.locale)) + ")";
  return s;
}

Result<AppStored> deserialize_app(std::string_view text) {
  auto v = ron::parse(text);
  if (!v) return fail(v.error());
  if (v->kind != ron::Value::Kind::Struct || !(v->text.empty() || v->text == "WorkdeckApp"))
    return fail("expected struct WorkdeckApp");
  AppStored app;
  app.nav_modules = default_nav_modules();
  auto as_module = [](const ron::Value& val) -> Result<ActiveView> {
    if (val.kind == ron::Value::Kind::Ident || val.kind == ron::Value::Kind::Text) return module_from_id(val.text);
    return fail("expected a module id");
  };
  if (const auto* a = v->field("active")) {
    auto m = as_module(*a);
    if (!m) return fail(m.error());
    app.active = known_or_ink(*m);
  }
  if (const auto* sv = v->field("sidebar_visible")) {
    if (sv->kind != ron::Value::Kind::Bool) return fail("sidebar_visible: expected a boolean");
    app.sidebar_visible = sv->boolean;
  }
  if (const auto* nm = v->field("nav_modules")) {
    if (nm->kind != ron::Value::Kind::List) return fail("nav_modules: expected a list");
    ModuleList list;
    for (const auto& item : nm->items) {
      auto m = as_module(item);
      if (!m) return fail(m.error());
      if (*m != ActiveView::Unknown) list.push_back(*m);
    }
    app.nav_modules = list;
  }
  if (const auto* loc = v->field("locale")) {
    if (loc->kind != ron::Value::Kind::Ident && loc->kind != ron::Value::Kind::Text)
      return fail("locale: expected a language code");
    auto l = parse_lang_code(loc->text);
    if (!l) return fail(l.error());
    app.locale = *l;
  }
  return app;
}

Json shell_persist_json(const ShellPersist& s) {
  Json j = Json::object();
  j["active"] = std::string(module_id(known_or_ink(s.active)));
  j["sidebar_visible"] = s.sidebar_visible;
  j["nav_modules"] = modules_json(s.nav_modules);
  return j;
}

Result<ShellPersist> deserialize_shell_persist(const Json& j) {
  ShellPersist s;
  s.nav_modules = default_nav_modules();
  const Json* active = nullptr;
  const Json* sidebar = nullptr;
  const Json* nav = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("active"); it != j.end()) active = &*it;
    if (auto it = j.find("sidebar_visible"); it != j.end()) sidebar = &*it;
    if (auto it = j.find("nav_modules"); it != j.end()) nav = &*it;
  } else if (j.is_array()) {
    if (j.size() > 3) return fail("invalid length, expected struct ShellPersist with 3 elements");
    if (j.size() > 0) active = &j[0];
    if (j.size() > 1) sidebar = &j[1];
    if (j.size() > 2) nav = &j[2];
  } else {
    return fail("expected struct ShellPersist");
  }
  if (!active) return fail("missing field `active`");
  if (!sidebar) return fail("missing field `sidebar_visible`");
  std::string err;
  s.active = known_or_ink(read_module_id(*active, &err));
  if (!err.empty()) return fail("active: " + err);
  if (!sidebar->is_boolean()) return fail("sidebar_visible: expected a boolean");
  s.sidebar_visible = sidebar->get<bool>();
  if (nav) {
    err = read_modules(*nav, s.nav_modules);
    if (!err.empty()) return fail("nav_modules: " + err);
  }
  return s;
}

Json nav_chain_json(const ShellState& state) {
  Json ids = Json::array();
  std::vector<std::string> written;
  for (auto m : state.app.nav_modules) {
    if (m == ActiveView::Unknown) continue;
    written.emplace_back(module_id(m));
    ids.push_back(written.back());
  }
  for (const auto& u : state.unknown_rail_ids) {
    if (std::find(written.begin(), written.end(), u) != written.end()) continue;
    written.push_back(u);
    ids.push_back(u);
  }
  Json j = Json::object();
  j["modules"] = ids;
  return j;
}

Result<NavChainPersist> deserialize_nav_chain(const Json& j) {
  const Json* modules = nullptr;
  if (j.is_object()) {
    if (auto it = j.find("modules"); it != j.end()) modules = &*it;
  } else if (j.is_array()) {
    if (j.size() > 1) return fail("invalid length, expected struct NavChainPersist with 1 element");
    if (j.size() == 1) modules = &j[0];
  } else {
    return fail("expected struct NavChainPersist");
  }
  if (!modules) return fail("missing field `modules`");
  NavChainPersist n;
  auto err = json::read_value(*modules, n.modules);
  if (!err.empty()) return fail("modules: " + err);
  return n;
}

void keep_active_in_rail(AppStored& app) {
  if (app.nav_modules.empty()) return;
  if (std::find(app.nav_modules.begin(), app.nav_modules.end(), app.active) == app.nav_modules.end())
    app.active = app.nav_modules.front();
}

ShellState restore_shell_state(const std::optional<std::string>& app_text, std::vector<store::LoadReport>* reports) {
  ShellState state;
  if (app_text) {
    if (auto app = deserialize_app(*app_text)) state.app = *app;
  }
  std::optional<ModuleList> candidate;
  store::LoadReport shell_report, chain_report;
  auto shell = store::load_store<ShellPersist>(kShellFile, deserialize_shell_persist, &shell_report);
  auto chain = store::load_store<NavChainPersist>(kNavChainFile, deserialize_nav_chain, &chain_report);
  if (reports) {
    reports->push_back(std::move(shell_report));
    reports->push_back(std::move(chain_report));
  }
  if (shell) {
    state.app.active = shell->active;
    state.app.sidebar_visible = shell->sidebar_visible;
    candidate = shell->nav_modules;
  }
  if (chain) {
    ModuleList rail;
    for (const auto& id : chain->modules) {
      auto m = module_from_id(id);
      if (m == ActiveView::Unknown) {
        if (std::find(state.unknown_rail_ids.begin(), state.unknown_rail_ids.end(), id) ==
            state.unknown_rail_ids.end())
          state.unknown_rail_ids.push_back(id);
      } else if (std::find(rail.begin(), rail.end(), m) == rail.end()) {
        rail.push_back(m);
      }
    }
    state.app.nav_modules = rail;
  } else if (candidate) {
    state.app.nav_modules = *candidate;
  }
  state.app.nav_modules = normalize_nav_modules(state.app.nav_modules);
  keep_active_in_rail(state.app);
  return state;
}

namespace {

Status save_shell_files(const ShellState& state, store::SaveResult (*save)(std::string_view, const json::Json&)) {
  ShellPersist s{state.app.active, state.app.sidebar_visible, state.app.nav_modules};
  auto first = save(kShellFile, shell_persist_json(s));
  auto second = save(kNavChainFile, nav_chain_json(state));
  if (!first) return first;
  return second;
}

}  // namespace

Status save_shell_state(const ShellState& state) { return save_shell_files(state, &store::save_store_queued); }

Status save_shell_state_if_changed(const ShellState& state) {
  return save_shell_files(state, &store::save_store_if_changed);
}

void remove_legacy_files() {
  auto dir = platform::data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::remove(*dir / "spool_rack_models.json", ec);
  std::filesystem::remove_all(*dir / "spool_rack_models", ec);
}

namespace {

std::optional<WdFoldState> fold_from_value(const ron::Value& v) {
  if (v.kind != ron::Value::Kind::Struct) return std::nullopt;
  WdFoldState f;
  if (const auto* c = v.field("collapsed")) {
    if (c->kind != ron::Value::Kind::List) return std::nullopt;
    for (const auto& item : c->items) {
      if (item.kind != ron::Value::Kind::Bool) return std::nullopt;
      f.collapsed.push_back(item.boolean);
    }
  }
  if (const auto* w = v.field("weights")) {
    if (w->kind != ron::Value::Kind::List) return std::nullopt;
    for (const auto& item : w->items) {
      if (item.kind != ron::Value::Kind::Number) return std::nullopt;
      try {
        f.weights.push_back(std::stof(item.text));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return f;
}

std::string number_text(float x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(x));
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos &&
      s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

}  // namespace

std::optional<WdFoldState> fold_state_from_ron(std::string_view text) {
  auto v = ron::parse(text);
  if (!v) return std::nullopt;
  return fold_from_value(*v);
}

std::string fold_state_to_ron(const WdFoldState& f) {
  std::string s = "(collapsed:[";
  for (std::size_t i = 0; i < f.collapsed.size(); ++i) {
    if (i) s += ',';
    s += f.collapsed[i] ? "true" : "false";
  }
  s += "],weights:[";
  for (std::size_t i = 0; i < f.weights.size(); ++i) {
    if (i) s += ',';
    s += number_text(f.weights[i]);
  }
  return s + "])";
}

std::optional<RailPersist> rail_persist_from_ron(std::string_view text) {
  auto v = ron::parse(text);
  if (!v || v->kind != ron::Value::Kind::Struct) {
    std::fprintf(stderr, "warning: dropping unreadable RailPersist\n");
    return std::nullopt;
  }
  RailPersist r;
  if (const auto* a = v->field("active_tab_id")) {
    if (a->kind != ron::Value::Kind::Text) return std::nullopt;
    r.active_tab_id = a->text;
  }
  if (const auto* t = v->field("tabs")) {
    if (t->kind != ron::Value::Kind::Map) return std::nullopt;
    for (const auto& [k, val] : t->entries) {
      if (k.kind != ron::Value::Kind::Text) return std::nullopt;
      auto f = fold_from_value(val);
      if (!f) {
        std::fprintf(stderr, "warning: dropping unreadable RailPersist\n");
        return std::nullopt;
      }
      r.tabs[k.text] = *f;
    }
  }
  return r;
}

std::string rail_persist_to_ron(const RailPersist& r) {
  std::string s = "(active_tab_id:" + ron::write_text(r.active_tab_id) + ",tabs:{";
  bool first = true;
  for (const auto& [k, f] : r.tabs) {
    if (!first) s += ",";
    s += ron::write_text(k) + ":" + fold_state_to_ron(f);
    first = false;
  }
  return s + "})";
}

}  // namespace wd::shell
