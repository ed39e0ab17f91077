#include "panels/api_bench/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>

#include "api_bench/constructors.hpp"
#include "api_bench/panel_actions.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/text_forms.hpp"
#include "common/clock.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/api_bench/dialog_buttons.hpp"
#include "panels/api_bench/kv_rows.hpp"
#include "panels/api_bench/list_items.hpp"
#include "panels/api_bench/request_tabs.hpp"
#include "panels/api_bench/response_view.hpp"
#include "panels/api_bench/response_pieces.hpp"
#include "panels/api_bench/row_icons.hpp"
#include "panels/api_bench/url_pieces.hpp"
#include "panels/api_bench/window_frame.hpp"
#include "panels/list_widget/named_list.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::api_bench_ui {

using namespace api_bench;

namespace {

constexpr const char* kModule = "ApiBench";

std::string prefixed(std::string_view text) { return std::string(kModule) + ": " + std::string(text); }
std::string prefixed(TextKey key) { return tr_prefixed(nullptr, kModule, key); }

// The core speaks English; the texts that have a key are shown in the interface language.
std::string localized_status(const std::string& status) {
  if (status == prefixed("Stopped")) return prefixed(TextKey::stopped_944);
  if (status == prefixed("Select a request first.")) return prefixed(TextKey::select_a_request_first);
  if (status == prefixed("Sending\xE2\x80\xA6")) return prefixed(TextKey::sending_735);
  return status;
}

std::string prepare_error_status(PrepareError e) {
  switch (e) {
    case PrepareError::SelectRequestFirst: return prefixed(TextKey::select_a_request_first);
    case PrepareError::SelectProjectFirst: return prefixed(TextKey::select_a_project_first);
    case PrepareError::SelectStageFirst: return prefixed(TextKey::select_a_stage_first);
    case PrepareError::NoGlobalsYet: return prefixed(TextKey::no_project_globals_yet);
    default: return {};
  }
}

lists::NamedListTexts texts(TextKey filter, TextKey new_label, TextKey empty, const char* id, TextKey name_label,
                            TextKey delete_label) {
  lists::NamedListTexts t;
  t.filter_hint = std::string(tr(filter));
  t.new_label = std::string(tr(new_label));
  t.empty_text = std::string(tr(empty));
  t.list_id = std::string("api_bench_") + id;
  t.new_title = t.new_label;
  t.edit_title = std::string(tr(name_label));
  t.name_label = std::string(tr(name_label));
  t.delete_label = std::string(tr(delete_label));
  t.new_window_id = t.list_id + "_new";
  t.edit_window_id = t.list_id + "_edit";
  return t;
}

// The algorithms list: a clone is named against every algorithm of the project.
class AlgorithmListModel final : public lists::ListModel {
 public:
  explicit AlgorithmListModel(std::vector<AlgorithmItem>& items) : inner_(items), items_(items) {}
  std::size_t size() const override { return inner_.size(); }
  std::string_view id(std::size_t i) const override { return inner_.id(i); }
  std::string_view name(std::size_t i) const override { return inner_.name(i); }
  lists::RowLook look(std::size_t i) const override { return inner_.look(i); }
  std::optional<std::string> hover(std::size_t i) const override { return inner_.hover(i); }
  bool move(std::size_t from, std::size_t slot) override { return inner_.move(from, slot); }
  std::string create(std::string name, bool front) override {
    AlgorithmItem a = new_custom_algorithm(unique_algorithm_name(name, items_), "");
    std::string id = a.id;
    items_.insert(front ? items_.begin() : items_.end(), std::move(a));
    return id;
  }
  std::string duplicate(std::size_t i, std::string) override {
    AlgorithmItem a = clone_algorithm_with_new_id(items_[i], items_);
    std::string id = a.id;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(a));
    return id;
  }
  void remove(std::size_t i) override { inner_.remove(i); }
  void rename(std::size_t i, std::string name) override {
    std::vector<AlgorithmItem> others = items_;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
    items_[i].name = unique_algorithm_name(name, others);
  }

 private:
  lists::VectorListModel<AlgorithmItem> inner_;
  std::vector<AlgorithmItem>& items_;
};

void section_title(std::string_view text) {
  paint::space(4);
  paint::label(text, 12.0f, palette::kMutedText);
}

// Each list of the pane in a box of its own height, so that one long list leaves room for the
// others.
template <class F>
bool list_box(const char* id, float height, F draw) {
  bool changed = false;
  ImGui::BeginChild(id, ImVec2(0, height), false);
  changed = draw();
  ImGui::EndChild();
  return changed;
}

}  // namespace

// ---- projects pane ----

namespace {

// The value of the selected variable, edited under its list (sealed values that did not open
// say so and stay as stored until a new value is typed).
bool selected_value_field(const char* id, std::vector<KvItem>& items, const std::optional<std::string>& selected) {
  for (KvItem& k : items) {
    if (!selected || k.id != *selected) continue;
    ImGui::PushID(id);
    ImGui::SetNextItemWidth(-1);
    const char* hint = k.value_unopened.empty() ? "value" : "sealed value that cannot be opened here";
    const bool changed = ImGui::InputTextWithHint("##value", hint, &k.value);
    ImGui::PopID();
    return changed;
  }
  return false;
}

// The selected algorithm's key variable (built-in) or program path (custom).
bool algorithm_fields(ProjectItem& project) {
  for (AlgorithmItem& a : project.algorithms) {
    if (!project.selected_algorithm || a.id != *project.selected_algorithm) continue;
    ImGui::SetNextItemWidth(-1);
    if (a.builtin) return ImGui::InputTextWithHint("##alg_key", "key variable", &a.key_var);
    return ImGui::InputTextWithHint("##alg_program", "program path", &a.program_path);
  }
  return false;
}

}  // namespace

void show_projects_pane(ApiBenchState& state, std::string& status) {
  ApiBenchModel& m = state.model;
  bool changed = false;
  lists::bind_named_list_state(state.projects, std::string("projects"));
  section_title(tr(TextKey::projects));
  if (list_box("api_bench_projects_box", 130.0f, [&] { return lists::show_named_list(m.store.items, m.store.selected, state.projects, true, std::nullopt,
                             texts(TextKey::filter_projects, TextKey::new_project, TextKey::no_projects, "projects",
                                   TextKey::project_name, TextKey::delete_project)); }))
    changed = true;
  if (repair_selection(m.store)) changed = true;
  ProjectItem* project = selected_project(m.store);
  if (project) {
    lists::bind_named_list_state(state.folders, project->id);
    section_title(tr(TextKey::folders_488));
    if (list_box("api_bench_folders_box", 130.0f, [&] { return lists::show_named_list(project->folders, project->selected_folder, state.folders, true, std::nullopt,
                               texts(TextKey::filter_folders, TextKey::new_folder, TextKey::no_folders_557, "folders",
                                     TextKey::folder_name, TextKey::delete_folder)); }))
    changed = true;
    if (FolderItem* folder = selected_folder(*project)) {
      lists::bind_named_list_state(state.requests, folder->id);
      section_title(tr(TextKey::requests));
      if (list_box("api_bench_requests_box", 200.0f, [&] { return lists::show_named_list(folder->requests, folder->selected_request, state.requests, true, std::nullopt,
                                 texts(TextKey::filter_projects, TextKey::new_request, TextKey::no_projects,
                                       "requests", TextKey::name_678, TextKey::delete_folder)); }))
    changed = true;
      lists::bind_named_list_state(state.locals, folder->id);
      section_title(tr(TextKey::locals));
      if (list_box("api_bench_locals_box", 110.0f, [&] { return lists::show_named_list(folder->locals, folder->selected_local, state.locals, true, std::nullopt,
                                 texts(TextKey::filter_locals, TextKey::add, TextKey::no_locals, "locals",
                                       TextKey::name_678, TextKey::delete_folder)); }))
        changed = true;
      if (selected_value_field("local_value", folder->locals, folder->selected_local)) changed = true;
    }
    lists::bind_named_list_state(state.globals, project->id);
    section_title(tr(TextKey::globals));
    if (list_box("api_bench_globals_box", 110.0f, [&] { return lists::show_named_list(project->globals, project->selected_global, state.globals, true, std::nullopt,
                               texts(TextKey::filter_globals, TextKey::add, TextKey::no_globals, "globals",
                                     TextKey::name_678, TextKey::delete_folder)); }))
      changed = true;
    if (selected_value_field("global_value", project->globals, project->selected_global)) changed = true;
    if (ensure_default_stages(*project)) changed = true;
    section_title(tr(TextKey::stages));
    for (const StageItem& st : project->stages) {
      ImGui::SameLine();
      if (toggle_chip(st.name, project->selected_stage == st.id)) {
        project->selected_stage = st.id;
        changed = true;
      }
    }
    for (StageItem& st : project->stages) {
      if (project->selected_stage != st.id) continue;
      lists::bind_named_list_state(state.stage_vars, st.id);
      if (list_box("api_bench_stage_vars_box", 110.0f, [&] { return lists::show_named_list(st.vars, st.selected_var, state.stage_vars, true, std::nullopt,
                                 texts(TextKey::filter_stage_vars, TextKey::add, TextKey::no_stages, "stage_vars",
                                       TextKey::name_678, TextKey::delete_folder)); }))
        changed = true;
      if (selected_value_field("stage_value", st.vars, st.selected_var)) changed = true;
    }
    lists::bind_named_list_state(state.algorithms, project->id);
    section_title(tr(TextKey::algorithms));
    AlgorithmListModel algs(project->algorithms);
    if (list_box("api_bench_algorithms_box", 110.0f, [&] { return lists::show_named_list_model(algs, project->selected_algorithm, state.algorithms, true, std::nullopt,
                                     texts(TextKey::filter, TextKey::add, TextKey::no_algorithms, "algorithms",
                                           TextKey::name_678, TextKey::delete_folder)); }))
      changed = true;
    if (algorithm_fields(*project)) changed = true;
  }
  if (changed) m.dirty = true;
  (void)status;
}

// ---- origin tools ----

void show_variable_tools(ApiBenchState& state, std::string& status) {
  ApiBenchModel& m = state.model;
  if (icon_text_button(std::nullopt, tr(TextKey::cookies))) {
    if (!selected_project(m.store)) status = prefixed(TextKey::select_a_project_to_manage_1463);
    else state.cookies.open = true;
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(TextKey::manage_project_cookies_pairs_or)).c_str());
  ImGui::SameLine();
  for (const bool referer : {false, true}) {
    if (icon_text_button(icon::kHammer, referer ? "Referer" : "Domain")) {
      const PrepareError e = prepare_apply_variable(m.store, referer, state.apply_var);
      if (e != PrepareError::None) status = prepare_error_status(e);
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", std::string(tr(referer ? TextKey::extract_this_referer_or_replace
                                                      : TextKey::extract_this_urls_domain_or)).c_str());
    ImGui::SameLine();
  }
  if (icon_text_button(icon::kHammer, "Stage")) {
    const PrepareError e = prepare_apply_stage(m.store, m.dirty, state.apply_stage);
    if (e != PrepareError::None) status = prepare_error_status(e);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy selected globals into the active stage so you can override them");
}

// ---- request and response ----

namespace {

void show_request_url_bar(ApiBenchState& state, shell::ModulePanelArgs& args) {
  ApiBenchModel& m = state.model;
  const std::shared_ptr<SendSlot> before = m.runtime.pending_send;
  UrlBarContext ctx{m.store, m.runtime, args.jobs, m.dirty, args.status};
  show_url_bar(ctx);
  ImGui::SameLine();
  show_copy_command_button(ctx, state.copy_command);
  poll_copy_command(state.copy_command, args.status);
  // A send started by the URL bar: the intake needs to know where it came from and went.
  if (m.runtime.pending_send && m.runtime.pending_send != before)
    m.pending_context = send_context_for_selection(m.store, m.runtime.pending_send->url);
}

void show_request_tabs(ApiBenchState& state, std::string& status) {
  static const TextKey kTabs[] = {TextKey::headers, TextKey::body, TextKey::auth, TextKey::query, TextKey::listen, TextKey::encrypt};
  bool dirty = false;
  for (int i = 0; i < 6; ++i) {
    if (i) ImGui::SameLine();
    if (toggle_chip(tr(kTabs[i]), state.request_tab == i)) state.request_tab = i;
  }
  ImGui::BeginChild("api_bench_request_tab", ImVec2(0, 0), false);
  switch (state.request_tab) {
    case 2: show_auth_tab(state.model.store, dirty); break;
    case 3: show_params_headers_tab(state.model.store, 1, dirty); break;
    case 4: show_listen_tab(state.model.store, state.model.runtime.current_response, dirty, status); break;
    case 5: show_encrypt_tab(state.model.store, collect_request_vars(state.model.store), dirty); break;
    case 1:  // TODO(request editors): the Body tab (body kind, JSON/raw editors, form and multipart), once it lands
      paint::label("\xE2\x80\xA6", 12.0f, palette::kMutedText);
      break;
    default: show_params_headers_tab(state.model.store, 0, dirty); break;
  }
  ImGui::EndChild();
  if (dirty) state.model.dirty = true;
}

void show_response_area(ApiBenchState& state, shell::ModulePanelArgs& args, const std::optional<std::string>& request_id,
                        bool ws, std::string& status) {
  ApiBenchModel& m = state.model;
  // Status line.
  const BodyViewSelection selection{request_id, ws};
  show_response_status(m.runtime, selection);
  ImGui::SameLine();
  show_history_stop_buttons(m.runtime, request_id, status);
  static const TextKey kTabs[] = {TextKey::preview_496, TextKey::headers, TextKey::timeline};
  for (int i = 0; i < 3; ++i) {
    if (i) ImGui::SameLine();
    if (toggle_chip(tr(kTabs[i]), state.response_tab == i)) state.response_tab = i;
  }
  ImGui::BeginChild("api_bench_response_tab", ImVec2(0, 0), false);
  if (ws && state.response_tab != 1) {
    const WsState s = ws_snapshot(m.runtime.ws_session);
    if (state.response_tab == 2) {
      std::vector<WsLogEntry> st;
      for (const auto& e : s.log)
        if (e.kind == WsLogKind::Status) st.push_back(e);
      if (st.empty()) paint::label(tr(TextKey::connect_to_see_websocket_events), 12.0f, palette::kMutedText);
      else show_ws_status_rows(st);
    } else {
      ImGui::InputTextMultiline("##ws_msg", &state.ws_message, ImVec2(-1, 60));
      show_ws_send_button(s.connected, m.runtime.ws_session, state.ws_message);
      show_response_body(m.runtime, BodyViewSelection{request_id, true}, state.body_view,
                         BodyViewServices{&args.dialogs, &args.textures, &args.jobs}, status);
    }
  } else if (state.response_tab == 1) {
    show_response_headers(m.runtime);
  } else if (state.response_tab == 2) {
    show_response_timeline(m.runtime, selection);
  } else {
    show_response_body(m.runtime, BodyViewSelection{request_id, false}, state.body_view,
                       BodyViewServices{&args.dialogs, &args.textures, &args.jobs}, status);
    if (state.body_view.response_changed) {
      state.body_view.response_changed = false;
      if (request_id) m.response_cache[*request_id] = m.runtime.current_response;
    }
  }
  ImGui::EndChild();
}

}  // namespace

// ---- windows ----

void show_apply_var_window(ApiBenchState& state, std::string& status) {
  ApplyVarWindowState& w = state.apply_var;
  if (!w.open) return;
  ApiBenchModel& m = state.model;
  begin_window(w.referer ? "Apply referer" : "Apply domain",
               w.referer ? "api_bench_apply_referer_window" : "api_bench_apply_base_url_window", 160, 80, 320);
  paint::label(w.referer ? "Save this Referer as a project variable" : "Save this URL's domain as a project variable", 13.0f,
               palette::kText);
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 280.0f));
  ImGui::InputTextWithHint("##name", w.referer ? "Variable name, e.g. referer" : "Variable name, e.g. baseUrl", &w.name);
  paint::label(w.value + w.rest, 12.0f, palette::kMutedText);
  const auto url_vars = origin_var_names(m.store, false), ref_vars = origin_var_names(m.store, true);
  paint::label(w.referer ? "Choose a project variable to replace the Referer header"
                         : "Choose a project variable to replace the URL domain",
               12.0f, palette::kMutedText);
  if (const ProjectItem* p = selected_project(m.store))
    for (const KvItem& g : p->globals)
      if (is_apply_candidate(g, w.referer, url_vars, ref_vars) && ImGui::Selectable(g.name.c_str(), g.name == w.name))
        w.name = g.name;
  int scope = w.scope;
  ImGui::RadioButton("this request", &scope, 0);
  ImGui::SameLine();
  ImGui::RadioButton("folder", &scope, 1);
  ImGui::SameLine();
  ImGui::RadioButton("project", &scope, 2);
  w.scope = static_cast<std::uint8_t>(scope);
  int action = 0;
  if (ghost_button_28("Extract")) action = 3;
  ImGui::SameLine();
  if (ghost_button_28(tr(TextKey::cancel))) action = 2;
  ImGui::SameLine();
  if (accent_button_28(tr(TextKey::apply))) action = 1;
  end_window();
  if (action == 1) {
    const std::size_t c = apply_origin_variable(m.store, w.name, w.referer, w.scope);
    if (c) m.dirty = true;
    status = prefixed(apply_origin_status(w.referer, w.name, c));
    w.open = false;
  } else if (action == 2) {
    w.open = false;
  } else if (action == 3) {
    if (auto name = extract_origin_variable(m.store, w)) {
      m.dirty = true;
      w.name = *name;
      status = prefixed("saved global `" + *name + "` = " + w.value);
    }
  }
}

void show_apply_stage_window(ApiBenchState& state, std::string& status) {
  ApplyStageWindowState& w = state.apply_stage;
  if (!w.open) return;
  ApiBenchModel& m = state.model;
  ProjectItem* p = selected_project(m.store);
  if (!p) {
    w.open = false;
    return;
  }
  begin_window(tr(TextKey::apply_stage), "api_bench_apply_stage_window", 160, 170, 320);
  std::string stage_name = "stage";
  for (const StageItem& st : p->stages) {
    if (toggle_chip(st.name, p->selected_stage == st.id)) {
      p->selected_stage = st.id;
      m.dirty = true;
    }
    ImGui::SameLine();
    if (p->selected_stage == st.id) stage_name = st.name;
  }
  ImGui::NewLine();
  for (const KvItem& g : p->globals) {
    const std::string n(trim(g.name));
    if (!g.enabled || n.empty()) continue;
    bool ticked = w.selected.count(n) > 0;
    if (ImGui::Checkbox(n.c_str(), &ticked)) {
      if (ticked) w.selected.insert(n);
      else w.selected.erase(n);
    }
  }
  DialogAction action = DialogAction::None;
  apply_stage_button(!w.selected.empty(), action);
  ImGui::SameLine();
  if (ghost_button_28(tr(TextKey::cancel))) action = DialogAction::Cancel;
  end_window();
  if (action == DialogAction::Primary) {
    const StageApplyCount c = apply_globals_to_stage(*p, w.selected, m.dirty);
    status = prefixed(apply_stage_status(c, stage_name));
    w.open = false;
    w.selected.clear();
  } else if (action == DialogAction::Cancel) {
    w.open = false;
  }
}

void show_cookies_window(ApiBenchState& state) {
  CookiesWindowState& w = state.cookies;
  if (!w.open) return;
  ApiBenchModel& m = state.model;
  if (repair_selection(m.store)) m.dirty = true;
  ProjectItem* p = selected_project(m.store);
  // Tab changes commit or refresh the Value text.
  if (w.tab != 1 && w.prev_tab == 1 && w.text_dirty && p) {
    replace_project_cookies(*p, parse_kv_lines(w.text));
    m.dirty = true;
    w.text_dirty = false;
  }
  if (w.tab == 1 && w.prev_tab != 1) {
    w.text = p ? cookies_value_text(*p) : std::string();
    w.text_dirty = false;
  }
  w.prev_tab = w.tab;
  begin_window(tr(TextKey::cookies), "api_bench_cookies_window", 240, 220, 480);
  if (toggle_chip("Pairs", w.tab == 0)) w.tab = 0;
  ImGui::SameLine();
  if (toggle_chip("Value", w.tab == 1)) w.tab = 1;
  bool changed = false, close = false, clear = false;
  if (p) {
    if (w.tab == 1) {
      if (ImGui::InputTextMultiline("##cookie_text", &w.text, ImVec2(std::max(ImGui::GetContentRegionAvail().x, 440.0f), 200)))
        w.text_dirty = true;
    } else {
      show_kv_toolbar(p->cookies, "name", changed, false);
      std::optional<std::size_t> del;
      std::vector<ImRect> rects;
      for (std::size_t i = 0; i < p->cookies.size(); ++i) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        show_kv_row("cookies_dialog", i, w.drag, p->cookies, del, changed, "name", "value");
        rects.emplace_back(at, ImVec2(at.x + 440, ImGui::GetItemRectMax().y));
        if (!p->cookies[i].host.empty()) paint::label(p->cookies[i].host, 11.0f, palette::kMutedText);
      }
      apply_field_drop(w.drag, rects, p->cookies, changed);
      apply_field_delete(del, w.drag, p->cookies, changed);
    }
  }
  if (ghost_button_28("Clear all")) clear = true;
  ImGui::SameLine();
  if (ghost_button_28(tr(TextKey::close))) close = true;
  end_window();
  if (clear && p) {
    p->cookies.clear();
    p->selected_cookie.reset();
    w.text.clear();
    w.text_dirty = false;
    changed = true;
  }
  if (close) {
    if (w.text_dirty && p) {
      replace_project_cookies(*p, parse_kv_lines(w.text));
      changed = true;
    }
    w.open = false;
    w.text_dirty = false;
  }
  if (changed) m.dirty = true;
}

void show_recent_sends_window(ApiBenchState& state, shell::ModulePanelArgs& args) {
  ApiBenchModel& m = state.model;
  auto& rt = m.runtime;
  if (!rt.history_open) return;
  begin_window("Recent sends", "api_bench_recent_sends", 260, 200, 520);
  const std::size_t n = rt.history.size();
  paint::label(n ? std::to_string(n) + " recent \xC2\xB7 click a row to restore preview" : "No requests sent yet", 12.0f,
               palette::kMutedText);
  std::optional<std::size_t> restore;
  const auto now = static_cast<std::int64_t>(unix_now_secs());
  if (n == 0) paint::label("Send a request to start a trail", 12.0f, palette::kMutedText);
  for (std::size_t i = 0; i < n; ++i) {
    const SendHistoryEntry& e = rt.history[i];
    const std::string line = e.method + "  " + e.url + "  " + (e.error ? *e.error : std::to_string(e.status)) + "  " +
                             format_time_ago(static_cast<std::int64_t>(e.at), now);
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(line.c_str())) restore = i;
    ImGui::PopID();
  }
  bool close = false, clear = false;
  if (ghost_button_28("Clear all")) clear = true;
  ImGui::SameLine();
  if (ghost_button_28(tr(TextKey::close))) close = true;
  end_window();
  if (clear) {
    rt.history.clear();
    save_history_async(rt, args.jobs);
    args.status = prefixed("Send history cleared");
  }
  if (close) rt.history_open = false;
  if (restore && *restore < rt.history.size()) {
    const HttpResponseView v = rt.history[*restore].response;
    args.status = v.error ? prefixed("Restored \xC2\xB7 Error \xC2\xB7 " + *v.error)
                          : prefixed("Restored \xC2\xB7 " + std::to_string(v.status) + " " + v.status_text + " \xC2\xB7 " +
                                     std::to_string(v.elapsed_ms) + " ms");
    if (rt.current_request_id) deliver_response(m, *rt.current_request_id, v);
    else {
      rt.current_response = v;
      ++m.shown_generation;
    }
    rt.history_open = false;
  }
}

// ---- the frame ----

void show_api_bench(ApiBenchState& state, shell::ModulePanelArgs& args) {
  ApiBenchModel& m = state.model;
  if (!state.loaded) {
    m = load_model();
    state.loaded = true;
  }
  if (auto status = take_send_result(m, args.jobs)) args.status = localized_status(*status);
  if (m.runtime.pending_send && !m.runtime.pending_send->response) request_repaint_after(0.05);
  if (ws_is_active(m.runtime.ws_session)) request_repaint_after(0.05);
  if (auto err = poll_history_save(m.runtime, args.jobs)) args.status = prefixed(*err);
  if (auto err = poll_projects_save(m, args.jobs)) args.status = prefixed(*err);
  sync_shown_response(m);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float left_w = std::clamp(avail.x * 0.28f, 220.0f, 360.0f);
  ImGui::BeginChild("api_bench_projects_pane", ImVec2(left_w, 0), true);
  show_projects_pane(state, args.status);
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("api_bench_work_area", ImVec2(0, 0), false);
  RequestItem* request = selected_request(m.store);
  if (request) {
    show_request_url_bar(state, args);
    show_variable_tools(state, args.status);
    const float top = std::max(ImGui::GetContentRegionAvail().y * 0.45f, 120.0f);
    ImGui::BeginChild("api_bench_request_area", ImVec2(0, top), false);
    show_request_tabs(state, args.status);
    ImGui::EndChild();
    const bool ws = ascii_iequals(trim(request->method), "WS");
    show_response_area(state, args, request->id, ws, args.status);
  } else {
    paint::label(tr(TextKey::select_a_request_first), 13.0f, palette::kMutedText);
  }
  ImGui::EndChild();

  // Windows, in their fixed order.
  show_apply_var_window(state, args.status);
  show_apply_stage_window(state, args.status);
  show_cookies_window(state);
  show_recent_sends_window(state, args);

  save_projects_async(m, args.jobs);
}

void flush_api_bench(ApiBenchState& state) {
  if (state.loaded) flush_model(state.model);
}

}  // namespace wd::api_bench_ui
