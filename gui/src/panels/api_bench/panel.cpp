/*
 * Draws the ApiBench module and moves its background work along, all on one ApiBenchState. A shown
 * frame first collects finished loads, sends and saves, then repairs the selection, then lets the
 * shared workspace frame call back for the rail, the request and the response, then draws the
 * floating windows and last asks for the projects to be saved. Drawing code reports edits through
 * bools that end in the model's dirty flag, and messages go to the status line. While the panel is
 * hidden, api_bench_background does part of the polling and keeps the latest message in
 * hidden_status until the next shown frame.
 */
#include "panels/api_bench/panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "api_bench/body_view.hpp"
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
#include "panels/workspace/left_rail.hpp"
#include "panels/list_widget/named_list.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/fold_panel.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"
#include "wd/window_keys.hpp"

namespace wd::api_bench_ui {

using namespace api_bench;

namespace {

constexpr const char* kModule = "ApiBench";

using K = TextKey;
// The first string of each entry is the item name that show_rail_item compares against, and the
// tab ids in kRailTabs are the group names. The same strings appear again in
// api_bench_rail_summaries, so a renamed id has to change in all of these places.
constexpr panels::RailPanel kCollectionItems[] = {
    {"requests", K::requests, K::no_collections_yet, K::group_requests_here_later},
    {"folders", K::folders_488, K::no_folders_557, K::organize_endpoints_by_folder},
    {"projects", K::projects, K::no_projects_yet, K::group_collections_by_project_here}};
constexpr panels::RailPanel kEnvItems[] = {
    {"locals", K::locals, K::no_locals, K::folder_scoped_variables_overlaid_by},
    {"globals", K::globals, K::no_globals, K::shared_variables_placeholder},
    {"stages", K::stages, K::no_stages, K::dev_uat_prod_overlays_for},
    {"algorithms", K::algorithms, K::no_algorithms, K::built_in_and_custom_field}};
constexpr panels::RailTab kRailTabs[] = {{"collections", kCollectionItems, K::collections}, {"env", kEnvItems, K::env}};
// Positions matter: show_request_tab_body switches on the index, so headers is 0, body 1, auth 2,
// query 3, listen 4 and encrypt 5. A tab inserted in the middle shifts those behind it and needs
// the switch changed too.
constexpr panels::PaneTab kRequestTabs[] = {{"headers", K::headers}, {"body", K::body}, {"auth", K::auth},
                                            {"query", K::query},     {"listen", K::listen}, {"encrypt", K::encrypt}};
// show_response_area tests these by position as well: preview is 0, headers 1 and timeline 2.
constexpr panels::PaneTab kResponseTabs[] = {{"preview", K::preview_496}, {"headers", K::headers}, {"timeline", K::timeline}};

// Builds a status text from words used as they stand: "Stopped" becomes "ApiBench: Stopped". The
// overload below takes a key and looks up the translation.
std::string prefixed(std::string_view text) { return std::string(kModule) + ": " + std::string(text); }
std::string prefixed(TextKey key) { return tr_prefixed(nullptr, kModule, key); }

// The core speaks English; the texts that have a key are shown in the interface language.
std::string localized_status(const std::string& status) {
  // The whole text is compared, prefix included. If the wording in the core changes, the
  // comparison no longer matches and the English text is shown through the last return.
  if (status == prefixed("Stopped")) return prefixed(TextKey::stopped_944);
  if (status == prefixed("Select a request first.")) return prefixed(TextKey::select_a_request_first);
  if (status == prefixed("Sending\xE2\x80\xA6")) return prefixed(TextKey::sending_735);
  if (auto refused = localized_credentials_refusal(status)) return *refused;
  return status;
}

// Gives an empty string for None and for any value without a case. Callers test for None before
// assigning, otherwise a successful step would blank the status line.
std::string prepare_error_status(PrepareError e) {
  switch (e) {
    case PrepareError::SelectRequestFirst: return prefixed(TextKey::select_a_request_first);
    case PrepareError::SelectProjectFirst: return prefixed(TextKey::select_a_project_first);
    case PrepareError::SelectStageFirst: return prefixed(TextKey::select_a_stage_first);
    case PrepareError::NoGlobalsYet: return prefixed(TextKey::no_project_globals_yet);
    default: return {};
  }
}

// Collects the labels of one list in the current language and derives its ids from `id`:
// "projects" gives "api_bench_projects", "api_bench_projects_new" and "api_bench_projects_edit".
// Each list therefore needs an `id` of its own. The new-window title repeats the button label, and
// the edit title repeats the name label.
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
  // Keeps a reference to the project's own vector, which must outlive the model. show_rail_item
  // builds a model for each drawing and drops it afterwards.
  explicit AlgorithmListModel(std::vector<AlgorithmItem>& items) : inner_(items), items_(items) {}
  std::size_t size() const override { return inner_.size(); }
  std::string_view id(std::size_t i) const override { return inner_.id(i); }
  std::string_view name(std::size_t i) const override { return inner_.name(i); }
  lists::RowLook look(std::size_t i) const override { return inner_.look(i); }
  std::optional<std::string> hover(std::size_t i) const override { return inner_.hover(i); }
  bool move(std::size_t from, std::size_t slot) override { return inner_.move(from, slot); }
  std::string create(std::string name, bool front) override {
    AlgorithmItem a = new_custom_algorithm(unique_algorithm_name(name, items_), "");
    // The id is copied before the item is moved into the list, because a moved-from item can no
    // longer be relied on to hold it.
    std::string id = a.id;
    items_.insert(front ? items_.begin() : items_.end(), std::move(a));
    return id;
  }
  // The proposed name is not used: clone_algorithm_with_new_id picks one against the full list.
  // The clone goes directly behind its source, so copying index 2 puts it at index 3.
  std::string duplicate(std::size_t i, std::string) override {
    AlgorithmItem a = clone_algorithm_with_new_id(items_[i], items_);
    std::string id = a.id;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(a));
    return id;
  }
  void remove(std::size_t i) override { inner_.remove(i); }
  // The item is left out of the names compared against. Otherwise confirming an unchanged name
  // would clash with the item itself and the name would be altered.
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

// Each list in a box of its own: in a fold panel of the rail it fills the panel's height (less
// `below` for what follows it); in the stacked pane `height` alone, so that one long list leaves
// room for the others. Filling, it is never taller than its panel (its last row would lie below
// the panel, reached only by the panel's own bar), and only a panel too short for a few rows
// makes it taller.
template <class F>
bool list_box(const char* id, float height, bool fill, float below, F draw) {
  constexpr float kFewRows = 72.0f;
  bool changed = false;
  // Takes what the panel has left after `below`, but not less than the smaller of `height` and 72.
  // With 300 available, 34 below and a height of 110 the box is 266 tall; with only 50 available
  // it is 72, and the panel has to scroll.
  if (fill) height = std::max(ImGui::GetContentRegionAvail().y - below, std::min(height, kFewRows));
  // In a fold panel the box tells the panel how tall the list in it needs to be, so a short
  // list leaves the room it does not need to the others.
  const bool fits = fill && in_fold_panel_body();
  ImGui::BeginChild(id, ImVec2(0, height), false);
  float natural = 0;
  bool told = false;
  {
    // The area must span the draw call and be read before its scope ends, and the measuring has to
    // happen before EndChild, while the box is still the current window. The natural height is the
    // extent of the contents plus the padding at top and bottom and the difference the area
    // reports.
    const FittingArea area(fits);
    changed = draw();
    const ImGuiWindow* box = ImGui::GetCurrentWindow();
    natural = box->DC.CursorMaxPos.y - box->DC.CursorStartPos.y + 2 * box->WindowPadding.y + area.difference();
    told = area.told();
  }
  ImGui::EndChild();
  // Reported after EndChild, when the surrounding panel is the current window again, and only if
  // something in the list told the area about its height.
  if (told) report_natural_height(natural, height);
  return changed;
}

}  // namespace

// ---- projects pane ----

namespace {

// The value of the selected variable, edited under its list (sealed values that did not open
// say so and stay as stored until a new value is typed).
bool selected_value_field(const char* id, std::vector<KvItem>& items, const std::optional<std::string>& selected) {
  // Finds the selected item by id and draws one field for it. With nothing selected, or an id that
  // is no longer in the list, no field is drawn and the result is false.
  for (KvItem& k : items) {
    if (!selected || k.id != *selected) continue;
    const RecordScope scope{id, k.id};  // the variable's own: a value being typed never reaches another
    ImGui::SetNextItemWidth(-1);
    // A hint shows only while the field is empty, so the sealed notice disappears as soon as a new
    // value is typed.
    const std::string hint(k.value_unopened.empty() ? tr(TextKey::value_525)
                                                    : tr(TextKey::sealed_value_that_cannot_be));
    return ImGui::InputTextWithHint("##value", hint.c_str(), &k.value);
  }
  return false;
}

// The variable lists create and edit their items in the name/value windows.
lists::NamedListOptions own_windows() {
  // With both flags set, the list leaves creating and editing to windows drawn by the caller.
  // Whoever passes these options must also call show_kv_windows or show_algorithm_windows with the
  // same list state.
  lists::NamedListOptions o;
  o.external_new = true;
  o.external_edit = true;
  return o;
}

// The window ids include `id`: "local" gives "api_bench_new_local_kv_window". Locals, globals and
// stage variables each pass a different one, which keeps their windows apart.
KvWindowTexts kv_window_texts(TextKey new_title, TextKey edit_title, TextKey delete_label, const char* id) {
  KvWindowTexts t;
  t.new_title = std::string(tr(new_title));
  t.edit_title = std::string(tr(edit_title));
  t.delete_label = std::string(tr(delete_label));
  t.new_window_id = std::string("api_bench_new_") + id + "_kv_window";
  t.edit_window_id = std::string("api_bench_edit_") + id + "_kv_window";
  return t;
}

}  // namespace

// Draws one list of the rail, chosen by group and item. The result says whether something was
// drawn, not whether something changed: it is false for an unknown name and also when the project
// or folder the list belongs to is not selected. Changes go to the model's dirty flag.
bool show_rail_item(ApiBenchState& state, std::string_view group, std::string_view item, std::string& status,
                    dialogs::DialogService* dialogs, bool fill) {
  (void)status;
  // Room for the value field under a variable list. It is passed as `below`, so that a filling
  // list box does not push the field out of the panel. Lists without such a field pass 0.
  const float value_row = ImGui::GetFrameHeightWithSpacing() + 8;
  ApiBenchModel& m = state.model;
  bool changed = false;
  bool drawn = true;
  // Both pointers lead into the store's containers. Drawing the projects or folders list can add,
  // move or remove the very elements they point at, so those two branches do not use the affected
  // pointer after their list is drawn.
  ProjectItem* project = selected_project(m.store);
  FolderItem* folder = project ? selected_folder(*project) : nullptr;
  if (group == "collections" && item == "projects") {
    // The list state is bound to the id of the record that owns the rows: the project for folders,
    // globals and algorithms, the folder for requests and locals, the stage for its variables.
    // Projects have no owner and use a fixed word.
    lists::bind_named_list_state(state.projects, std::string("projects"));
    changed = list_box("api_bench_projects_box", 130.0f, fill, 0, [&] {
      return lists::show_named_list(m.store.items, m.store.selected, state.projects, true, std::nullopt,
                                    texts(TextKey::filter_projects, TextKey::new_project, TextKey::no_projects_yet, "projects",
                                          TextKey::project_name, TextKey::delete_project));
    });
    // Runs after the list, since deleting a project there can leave the selection pointing at
    // nothing. A repair counts as a change and is saved.
    if (repair_selection(m.store)) changed = true;
  } else if (group == "collections" && item == "folders" && project) {
    lists::bind_named_list_state(state.folders, project->id);
    changed = list_box("api_bench_folders_box", 130.0f, fill, 0, [&] {
      return lists::show_named_list(project->folders, project->selected_folder, state.folders, true, std::nullopt,
                                    texts(TextKey::filter_folders, TextKey::new_folder, TextKey::no_folders_557, "folders",
                                          TextKey::folder_name, TextKey::delete_folder));
    });
  } else if (group == "collections" && item == "requests" && folder) {
    lists::bind_named_list_state(state.requests, folder->id);
    changed = list_box("api_bench_requests_box", 200.0f, fill, 0, [&] {
      return lists::show_named_list(folder->requests, folder->selected_request, state.requests, true, std::nullopt,
                                    texts(TextKey::filter_requests, TextKey::new_request, TextKey::no_requests_yet,
                                          "requests", TextKey::request_name, TextKey::delete_request));
    });
  } else if (group == "env" && item == "locals" && folder) {
    lists::bind_named_list_state(state.locals, folder->id);
    changed = list_box("api_bench_locals_box", 110.0f, fill, value_row, [&] {
      return lists::show_named_list(folder->locals, folder->selected_local, state.locals, true, std::nullopt,
                                    texts(TextKey::filter_locals, TextKey::new_local, TextKey::no_locals, "locals",
                                          TextKey::name_678, TextKey::delete_local),
                                    own_windows());
    });
    // Drawn after the list, so a row clicked in this frame already shows its own value here.
    if (selected_value_field("local_value", folder->locals, folder->selected_local)) changed = true;
    if (show_kv_windows(folder->locals, folder->selected_local, folder->id, state.locals, state.locals_window,
                        kv_window_texts(TextKey::new_local, TextKey::edit_local, TextKey::delete_local, "local")))
      changed = true;
  } else if (group == "env" && item == "globals" && project) {
    lists::bind_named_list_state(state.globals, project->id);
    changed = list_box("api_bench_globals_box", 110.0f, fill, value_row, [&] {
      return lists::show_named_list(project->globals, project->selected_global, state.globals, true, std::nullopt,
                                    texts(TextKey::filter_globals, TextKey::new_global, TextKey::no_globals, "globals",
                                          TextKey::name_678, TextKey::delete_global),
                                    own_windows());
    });
    if (selected_value_field("global_value", project->globals, project->selected_global)) changed = true;
    if (show_kv_windows(project->globals, project->selected_global, project->id, state.globals, state.globals_window,
                        kv_window_texts(TextKey::new_global, TextKey::edit_global, TextKey::delete_global, "global")))
      changed = true;
  } else if (group == "env" && item == "stages" && project) {
    // Must come before the loops below, which hold references into the stages while this call may
    // change them.
    if (ensure_default_stages(*project)) changed = true;
    bool first = true;
    for (const StageItem& st : project->stages) {
      if (!first) ImGui::SameLine();
      first = false;
      if (toggle_chip(st.name, project->selected_stage == st.id)) {
        // The second loop compares against this field, so the variables of the clicked stage show
        // in the same frame.
        project->selected_stage = st.id;
        changed = true;
      }
    }
    for (StageItem& st : project->stages) {
      if (project->selected_stage != st.id) continue;
      lists::bind_named_list_state(state.stage_vars, st.id);
      // Sets `changed` only on true instead of assigning the result, because a clicked chip or
      // newly made default stages may already have set it.
      if (list_box("api_bench_stage_vars_box", 110.0f, fill, value_row, [&] {
            return lists::show_named_list(st.vars, st.selected_var, state.stage_vars, true, std::nullopt,
                                          texts(TextKey::filter_stage_vars, TextKey::new_stage_variable, TextKey::no_stages,
                                                "stage_vars", TextKey::name_678, TextKey::delete_variable),
                                          own_windows());
          }))
        changed = true;
      if (selected_value_field("stage_value", st.vars, st.selected_var)) changed = true;
      if (show_kv_windows(st.vars, st.selected_var, st.id, state.stage_vars, state.stage_vars_window,
                          kv_window_texts(TextKey::new_stage_variable, TextKey::edit_stage_variable,
                                          TextKey::delete_variable, "stage")))
        changed = true;
      // Only the selected stage's variables are shown. If no stage matches the selection, the
      // chips stand alone.
      break;
    }
  } else if (group == "env" && item == "algorithms" && project) {
    lists::bind_named_list_state(state.algorithms, project->id);
    // Used in place of the generic vector model so that creating, duplicating and renaming keep
    // algorithm names unique within the project.
    AlgorithmListModel algs(project->algorithms);
    changed = list_box("api_bench_algorithms_box", 110.0f, fill, 0, [&] {
      return lists::show_named_list_model(algs, project->selected_algorithm, state.algorithms, true, std::nullopt,
                                          texts(TextKey::filter, TextKey::add, TextKey::no_algorithms, "algorithms",
                                                TextKey::name_678, TextKey::delete_algorithm),
                                          own_windows());
    });
    if (show_algorithm_windows(*project, state.algorithms, state.algorithm_window, state.file_pick, dialogs))
      changed = true;
  } else {
    drawn = false;
  }
  // The one place where the branches' changes reach the model, so a new branch only has to set
  // `changed`.
  if (changed) m.dirty = true;
  return drawn;
}

// Shows the lists stacked in one column through show_rail_item, with `fill` off, so that each box
// keeps its fixed height. The project and folder are looked up again for every section, because
// the section drawn just before may have changed the selection or moved the records.
void show_projects_pane(ApiBenchState& state, std::string& status, dialogs::DialogService* dialogs) {
  static const std::pair<const char*, TextKey> kSections[] = {
      {"projects", TextKey::projects}, {"folders", TextKey::folders_488}, {"requests", TextKey::requests},
      {"locals", TextKey::locals},     {"globals", TextKey::globals},     {"stages", TextKey::stages},
      {"algorithms", TextKey::algorithms}};
  for (const auto& [item, title] : kSections) {
    const std::string_view group =
        std::string_view(item) == "projects" || std::string_view(item) == "folders" || std::string_view(item) == "requests"
            ? "collections"
            : "env";
    // A section shows only when its project (and folder) is selected.
    ProjectItem* project = selected_project(state.model.store);
    if (std::string_view(item) != "projects" && !project) continue;
    // selected_folder needs a project: for every item but "projects" the line above has already
    // skipped the section when there is none, and "projects" does not reach the call.
    if ((std::string_view(item) == "requests" || std::string_view(item) == "locals") && !selected_folder(*project)) continue;
    section_title(tr(title));
    show_rail_item(state, group, item, status, dialogs, false);
  }
}

// ---- rail summaries ----

std::vector<RailSummaryRow> api_bench_rail_summaries(const ProjectsStore& store) {
  // Gives "1 request" for one and "0 requests" or "5 requests" otherwise.
  auto counted = [](std::size_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
  };
  // The code below fills the rows by index: 0 stages, 1 locals, 2 globals, 3 requests, 4 folders,
  // 5 projects. Without a selected project they are returned with empty texts, and publishing them
  // replaces the notes of the project shown before.
  std::vector<RailSummaryRow> rows = {{"env", "stages", {}, {}},        {"env", "locals", {}, {}},
                                      {"env", "globals", {}, {}},       {"collections", "requests", {}, {}},
                                      {"collections", "folders", {}, {}}, {"collections", "projects", {}, {}}};
  const ProjectItem* project = selected_project(store);
  if (!project) return rows;
  const FolderItem* folder = selected_folder(*project);
  // A stage whose name is only spaces leaves its row empty; any other name is shown untrimmed.
  for (const StageItem& st : project->stages)
    if (project->selected_stage == st.id && !trim(st.name).empty()) rows[0].text = st.name;
  if (folder) {
    rows[1].text = std::to_string(folder->locals.size());
    rows[1].detail = counted(folder->locals.size(), "local", "locals");
    rows[3].text = std::to_string(folder->requests.size());
    rows[3].detail = counted(folder->requests.size(), "request", "requests");
  }
  rows[2].text = std::to_string(project->globals.size());
  rows[2].detail = counted(project->globals.size(), "global", "globals");
  rows[4].text = std::to_string(project->folders.size());
  // The projects row counts the requests in all folders of the selected project. Two folders with
  // 2 and 3 requests give "5" and "5 requests", while the requests row counts only the selected
  // folder.
  std::size_t total = 0;
  for (const FolderItem& f : project->folders) total += f.requests.size();
  rows[5].text = std::to_string(total);
  rows[5].detail = counted(total, "request", "requests");
  return rows;
}

void publish_rail_summaries(const ProjectsStore& store) {
  for (const RailSummaryRow& row : api_bench_rail_summaries(store))
    panels::set_rail_panel_note(kRailModule, row.group, row.item, row.text, row.detail);
}

// ---- origin tools ----

void show_variable_tools(ApiBenchState& state, std::string& status) {
  ApiBenchModel& m = state.model;
  if (icon_text_button(std::nullopt, tr(TextKey::cookies))) {
    // Cookies belong to a project, so without one the click only explains itself on the status
    // line and the window stays closed.
    if (!selected_project(m.store)) status = prefixed(TextKey::select_a_project_to_manage_1463);
    else state.cookies.open = true;
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(TextKey::manage_project_cookies_pairs_or)).c_str());
  // The row wraps where the pane is too narrow for it.
  for (const bool referer : {false, true}) {
    same_line_or_wrap(icon_text_button_width(tr(referer ? TextKey::referer : TextKey::domain), true));
    if (icon_text_button(icon::kHammer, tr(referer ? TextKey::referer : TextKey::domain))) {
      // The call is handed the window state to prepare. Only a refusal writes to the status line;
      // on None the message already there is kept.
      const PrepareError e = prepare_apply_variable(m.store, referer, state.apply_var);
      if (e != PrepareError::None) status = prepare_error_status(e);
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", std::string(tr(referer ? TextKey::extract_this_referer_or_replace
                                                      : TextKey::extract_this_urls_domain_or)).c_str());
  }
  same_line_or_wrap(icon_text_button_width(tr(TextKey::stage), true));
  if (icon_text_button(icon::kHammer, tr(TextKey::stage))) {
    // Takes the dirty flag as well as the store, because preparing this window may itself change
    // the project.
    const PrepareError e = prepare_apply_stage(m.store, m.dirty, state.apply_stage);
    if (e != PrepareError::None) status = prepare_error_status(e);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(TextKey::copy_selected_globals_into_the)).c_str());
}

// ---- request and response ----

namespace {

void show_request_url_bar(ApiBenchState& state, shell::ModulePanelArgs& args) {
  ApiBenchModel& m = state.model;
  // Remembers the send that was waiting before the bar is drawn, so that one started by the bar
  // can be told apart below. Holding the pointer also keeps the old slot alive, which means a new
  // slot cannot get the same address and pass for the old one.
  const std::shared_ptr<SendSlot> before = m.runtime.pending_send;
  UrlBarContext ctx{m.store, m.runtime, args.jobs, m.dirty, args.status};
  // Set before the bar is drawn, because the bar has to leave this much room for the copy button
  // that follows it on the same line.
  ctx.trailing_width = copy_command_button_width(ctx);
  show_url_bar(ctx);
  if (ctx.trailing_fits) ImGui::SameLine(0, 4);  // the bar's own spacing, which its room counts
  show_copy_command_button(ctx, state.copy_command);
  poll_copy_command(state.copy_command, args.status);
  // A send started by the URL bar: the intake needs to know where it came from and went.
  if (m.runtime.pending_send && m.runtime.pending_send != before)
    m.pending_context = send_context_for_selection(m.store, m.runtime.pending_send->url);
}

// The selected request tab's body (the pane frame draws the tab strip).
void show_request_tab_body(ApiBenchState& state, std::string& status, dialogs::DialogService* dialogs) {
  bool dirty = false;
  // The tabs' fields carry the request's id: a field being typed in never reaches another request.
  const api_bench::RequestItem* request = api_bench::selected_request(state.model.store);
  const RecordScope scope(request ? std::string_view(request->id) : std::string_view());
  // The numbers are positions in kRequestTabs. Headers and query share one function, told apart by
  // 0 and 1, and the default case shows the headers for 0 and for any number without a case.
  switch (state.request_tab) {
    case 2: show_auth_tab(state.model.store, dirty); break;
    case 3: show_params_headers_tab(state.model.store, 1, dirty); break;
    case 4: show_listen_tab(state.model.store, state.model.runtime.current_response, dirty, status); break;
    case 5: show_encrypt_tab(state.model.store, collect_request_vars(state.model.store), dirty); break;
    case 1: show_body_tab(state.model.store, dirty, status, &state.file_pick, dialogs, &state.model.runtime); break;
    default: show_params_headers_tab(state.model.store, 0, dirty); break;
  }
  // The tabs report into a local flag, and the model's flag is only ever raised here, so a tab
  // without edits cannot clear a change that still waits to be saved.
  if (dirty) state.model.dirty = true;
}

// The response's status line with the History and Stop buttons, in the response pane's bar.
void show_response_status_bar(ApiBenchState& state, const std::optional<std::string>& request_id, bool ws,
                              std::string& status) {
  ApiBenchModel& m = state.model;
  // The line is centred in the bar and cut to the room the buttons after it leave.
  const auto line = response_strip_text(m.runtime, BodyViewSelection{request_id, ws});
  // The text gets what remains after the History and Stop buttons and a gap of 8. The button width
  // is asked for each time because it depends on the runtime and the request.
  panels::bar_label_fitted(line.text, 12.5f, line.colour, history_stop_buttons_width(m.runtime, request_id) + 8.0f);
  show_history_stop_buttons(m.runtime, request_id, status);
}

// The right end of the response pane's bottom bar: Copy (a textual body) and Save as… of the
// response on display; the outcome goes to the status line.
void show_response_actions(ApiBenchState& state, shell::ModulePanelArgs& args) {
  ApiBenchModel& m = state.model;
  const BodyViewServices services{&args.dialogs, &args.textures, &args.jobs};
  // The polls stand before the early return below, so a save, copy or browser launch that finishes
  // later is still reported when the response on display has since become empty or an error.
  poll_save_body(state.body_view.save, services, args.status);
  poll_copy_body(state.body_view.copy, args.status);
  // Also while another response tab shows (the Body tab polls it too).
  poll_open_in_browser(state.body_view.open_in_browser, args.status);
  const HttpResponseView& r = m.runtime.current_response;
  // No buttons for an error or for a response that holds nothing at all. A response with a status
  // but no body, such as a 204, keeps them.
  if (r.error || (r.status == 0 && r.body_bytes == 0 && r.body_text().empty() && r.raw().empty())) return;
  ResponseToolbarClick click = ResponseToolbarClick::None;
  // The click is only noted while the bar is being laid out; the save or copy starts after the
  // buttons are drawn.
  panels::bar_right_aligned([&] { click = show_save_copy_buttons(response_copyable(r)); });
  if (click == ResponseToolbarClick::SaveAs) start_save_body(r, state.body_view.save, services);
  else if (click == ResponseToolbarClick::Copy) start_copy_body(r, state.body_view.copy, &args.jobs, args.status);
}

// The selected response tab's body.
void show_response_area(ApiBenchState& state, shell::ModulePanelArgs& args, const std::optional<std::string>& request_id,
                        bool ws, std::string& status) {
  ApiBenchModel& m = state.model;
  const BodyViewSelection selection{request_id, ws};
  // Only the first tab differs for a WebSocket request; headers and timeline are shared with plain
  // requests. The last branch can therefore pass false for the session flag.
  if (ws && state.response_tab == 0) {
    // The session's messages; the composer is the request's Body tab.
    show_response_body(m.runtime, BodyViewSelection{request_id, true}, state.body_view,
                       BodyViewServices{&args.dialogs, &args.textures, &args.jobs}, status);
  } else if (state.response_tab == 1) {
    show_response_headers(m.runtime);
  } else if (state.response_tab == 2) {
    show_response_timeline(m.runtime, selection);
  } else {
    show_response_body(m.runtime, BodyViewSelection{request_id, false}, state.body_view,
                       BodyViewServices{&args.dialogs, &args.textures, &args.jobs}, status);
    if (state.body_view.response_changed) {
      // The flag is taken once and cleared. The cache holds a copy for each request, so without
      // this update, coming back to the request would bring the earlier state of its response.
      state.body_view.response_changed = false;
      if (request_id) m.response_cache[*request_id] = m.runtime.current_response;
    }
  }
}

}  // namespace

// ---- windows ----

void show_apply_var_window(ApiBenchState& state, std::string& status) {
  // Offers to put a project variable in place of the domain or referer of one or more requests.
  // The clicks are collected while drawing and acted on after end_window, when the candidate
  // pointers are no longer needed.
  ApplyVarWindowState& w = state.apply_var;
  if (!w.open) return;
  ApiBenchModel& m = state.model;
  const ProjectItem* project = selected_project(m.store);
  std::size_t folder_requests = 0, project_requests = 0;
  if (project) {
    for (const FolderItem& f : project->folders) project_requests += f.requests.size();
    if (const FolderItem* f = selected_folder(*project)) folder_requests = f->requests.size();
  }
  const auto url_vars = origin_var_names(m.store, false), ref_vars = origin_var_names(m.store, true);
  // These point into the project's globals and hold only until that list changes. Extract, which
  // can add a global, therefore runs at the very end.
  std::vector<const KvItem*> candidates;
  if (project)
    for (const KvItem& g : project->globals)
      if (is_apply_candidate(g, w.referer, url_vars, ref_vars)) candidates.push_back(&g);

  begin_window(tr(w.referer ? TextKey::apply_referer : TextKey::apply_domain),
               w.referer ? "api_bench_apply_referer_window" : "api_bench_apply_base_url_window", 160, 80, 320);
  const std::string extract_tip(tr(w.referer ? TextKey::save_this_referer_as_a : TextKey::save_this_urls_domain_as));
  paint::label(extract_tip, 13.0f, palette::kText);
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 280.0f));
  window_keys::first_field();
  const bool entered = ImGui::InputTextWithHint(
      "##name", std::string(tr(w.referer ? TextKey::variable_name_e_g_referer : TextKey::variable_name_e_g_baseurl)).c_str(),
      &w.name, ImGuiInputTextFlags_EnterReturnsTrue);
  paint::label(w.value + w.rest, 12.0f, palette::kMutedText);
  paint::label(tr(w.referer ? TextKey::choose_a_project_variable_to_3021 : TextKey::choose_a_project_variable_to_3022),
               12.0f, palette::kMutedText);
  const std::string trimmed(trim(w.name));
  // Apply needs a name that matches a candidate, with spaces at the ends ignored: " host " matches
  // a global called "host". Both `trimmed` and `known` are worked out before the rows react, so a
  // candidate clicked in this frame counts from the next one.
  bool known = false;
  // The variable choices and the "Apply to" options are stops of Tab, in the order shown.
  ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
  for (const KvItem* g : candidates) {
    if (trim(g->name) == trimmed) known = true;
    if (ImGui::Selectable(g->name.c_str(), g->name == w.name)) w.name = g->name;
  }
  paint::label(tr(TextKey::apply_to), 11.0f, palette::kMutedText);
  // RadioButton works on an int while the window keeps a byte, hence the copy here and the cast
  // back after the buttons. 0 is this request, 1 the folder and 2 the project.
  int scope = w.scope;
  ImGui::RadioButton(std::string(tr(TextKey::this_request)).c_str(), &scope, 0);
  ImGui::RadioButton(tr_fmt(current_lang(), TextKey::all_requests_in_this_folder, {std::to_string(folder_requests)}).c_str(), &scope, 1);
  ImGui::RadioButton(tr_fmt(current_lang(), TextKey::all_requests_in_this_project, {std::to_string(project_requests)}).c_str(), &scope,
                     2);
  ImGui::PopItemFlag();
  w.scope = static_cast<std::uint8_t>(scope);
  // 1 applies, 2 cancels and 3 extracts. If several are set in one frame the last assignment wins.
  int action = 0;
  ImGui::BeginDisabled(w.value.empty());
  if (ghost_button_28(tr(TextKey::extract_702))) action = 3;
  ImGui::EndDisabled();
  // Disabled items normally do not count as hovered; the flag keeps the tooltip available while
  // there is no value to extract.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", extract_tip.c_str());
  ImGui::SameLine();
  if (cancel_button(tr(TextKey::cancel))) action = 2;
  ImGui::SameLine();
  const bool can_apply = !trimmed.empty() && known;
  ImGui::BeginDisabled(!can_apply);
  // Enter in the name field acts like the button, but it is reported apart from it, so the
  // disabled state does not cover it and can_apply has to be tested again.
  if (accent_button_28(tr(TextKey::apply)) || (entered && can_apply)) action = 1;
  ImGui::EndDisabled();
  end_window();
  if (action == 1) {
    // The count is the number of places changed. With 0 the model is not marked for saving, but
    // the status still reports the outcome and the window closes.
    const std::size_t c = apply_origin_variable(m.store, w.name, w.referer, w.scope);
    if (c) m.dirty = true;
    status = prefixed(apply_origin_status(w.referer, w.name, c));
    w.open = false;
  } else if (action == 2) {
    w.open = false;
  } else if (action == 3) {
    // The window stays open after extracting, and the field takes the name the global was saved
    // under, so the new variable can be applied next.
    if (auto name = extract_origin_variable(m.store, w)) {
      m.dirty = true;
      w.name = *name;
      status = tr_prefixed_fmt(nullptr, kModule, K::saved_global, {*name, w.value});
    }
  }
}

void show_apply_stage_window(ApiBenchState& state, std::string& status) {
  ApplyStageWindowState& w = state.apply_stage;
  if (!w.open) return;
  ApiBenchModel& m = state.model;
  ProjectItem* p = selected_project(m.store);
  // The project can disappear while the window is open; it then closes itself. This return stands
  // before begin_window and the style push, so nothing is left unbalanced.
  if (!p) {
    w.open = false;
    return;
  }
  begin_window(tr(TextKey::apply_stage), "api_bench_apply_stage_window", 160, 170, 320);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  paint::label(tr(TextKey::stage), 11.0f, palette::kMutedText);
  // Runs before the candidates are worked out, so they already belong to a stage chosen in this
  // frame.
  const bool stage_changed = show_stage_chooser(*p, state.stage_windows);
  if (stage_changed) m.dirty = true;

  // Candidates: enabled named globals the selected stage has no variable for.
  std::string stage_name = "stage";
  std::set<std::string> stage_names;
  for (const StageItem& st : p->stages) {
    if (!p->selected_stage || st.id != *p->selected_stage) continue;
    stage_name = st.name;
    for (const KvItem& v : st.vars)
      if (!trim(v.name).empty()) stage_names.insert(std::string(trim(v.name)));
  }
  std::vector<std::pair<std::string, std::string>> candidates;
  // Names are compared trimmed. With the globals "host", "token" and a disabled "debug", and a
  // stage that already has "token", only "host" is offered. The candidates are copies, so they do
  // not depend on the lists afterwards.
  for (const KvItem& g : p->globals) {
    const std::string n(trim(g.name));
    if (g.enabled && !n.empty() && !stage_names.count(n)) candidates.emplace_back(n, g.value);
  }
  // A newly chosen stage starts with every candidate ticked. Otherwise the ticks are kept, less
  // those whose global is no longer a candidate, for example after it was renamed or disabled; a
  // leftover name would keep Apply enabled with nothing to show for it.
  if (stage_changed) {
    w.selected.clear();
    for (const auto& c : candidates) w.selected.insert(c.first);
  } else {
    std::set<std::string> kept;
    for (const auto& c : candidates)
      if (w.selected.count(c.first)) kept.insert(c.first);
    w.selected = std::move(kept);
  }

  paint::label(tr(TextKey::globals), 11.0f, palette::kMutedText);
  ImGui::SameLine();
  ImGui::BeginDisabled(candidates.empty());
  if (ghost_button_28(tr(TextKey::all_698)))
    for (const auto& c : candidates) w.selected.insert(c.first);
  ImGui::SameLine();
  if (ghost_button_28(tr(TextKey::none))) w.selected.clear();
  ImGui::EndDisabled();

  // Leaves 42 for the button line below and is at least 80 tall: 300 available gives 258, while
  // 100 gives 80.
  ImGui::BeginChild("api_bench_apply_stage_rows", ImVec2(304, std::max(ImGui::GetContentRegionAvail().y - 42, 80.0f)),
                    false);
  if (candidates.empty()) {
    paint::space(8);
    paint::label(tr_fmt(current_lang(), TextKey::all_globals_are_already_in, {stage_name}), 12.0f,
                 palette::kMutedText);
  }
  for (const auto& [name, value] : candidates) {
    // Read before the click is handled, so a toggled row is painted in its old state for this
    // frame and in the new one from the next.
    const bool ticked = w.selected.count(name) > 0;
    ImGui::PushID(name.c_str());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float row_w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The invisible button catches the click over the full row of 52, and the background, tick and
    // two lines of text are painted over it by hand. Every button is called "row", which is why
    // the name is pushed as an id first.
    if (ImGui::InvisibleButton("row", ImVec2(row_w, 52))) {
      if (ticked) w.selected.erase(name);
      else w.selected.insert(name);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(pos.x + row_w, pos.y + 52);
    if (ticked) draw->AddRectFilled(pos, end, IM_COL32(31, 38, 43, 230), 8.0f);
    else if (ImGui::IsItemHovered()) draw->AddRectFilled(pos, end, IM_COL32(15, 19, 22, 115), 8.0f);
    if (ticked) paint::text_left_centred(draw, pos.x + 10, pos.y + 26, palette::kAccent, "\xE2\x9C\x93", 13);
    paint::text(draw, ImVec2(pos.x + 28, pos.y + 8), ticked ? palette::kAccent : palette::kText, name, 12.5f);
    paint::text(draw, ImVec2(pos.x + 28, pos.y + 28), palette::kMutedText, value, 11);
    ImGui::PopID();
  }
  ImGui::EndChild();

  DialogAction action = DialogAction::None;
  if (cancel_button(tr(TextKey::cancel))) action = DialogAction::Cancel;
  ImGui::SameLine();
  apply_stage_button(!w.selected.empty(), action);
  ImGui::PopStyleVar();
  end_window();
  if (action == DialogAction::Primary) {
    // Runs after the window is finished and raises the dirty flag itself, since the flag is passed
    // in. The ticks are cleared afterwards so that they do not carry over.
    const StageApplyCount c = apply_globals_to_stage(*p, w.selected, m.dirty);
    status = prefixed(apply_stage_status(c, stage_name));
    w.open = false;
    w.selected.clear();
  } else if (action == DialogAction::Cancel) {
    w.open = false;
  }
}

void show_stage_item_windows(ApiBenchState& state) {
  ProjectItem* p = selected_project(state.model.store);
  if (!p) return;
  // Uses the same stage_windows state that the chooser in the apply window gets, so windows opened
  // from there are drawn here, outside that window.
  if (show_stage_windows(*p, state.stage_windows)) state.model.dirty = true;
}

// The Value text applied; a cookie that names no host is refused on the status line.
void apply_cookie_text(ProjectItem& p, const std::string& text, std::string& status) {
  // Returns the names of the cookies that were not taken. They are joined for the message, so "a"
  // and "b" read "a, b"; if all were taken the status line is left alone.
  const std::vector<std::string> refused = replace_project_cookies(p, text);
  if (refused.empty()) return;
  std::string names;
  for (const std::string& n : refused) names += (names.empty() ? "" : ", ") + n;
  status = tr_prefixed_fmt(nullptr, kModule, TextKey::cookie_not_added_it_names, {names});
}

namespace {

// The project of the given id, if it is still there.
ProjectItem* project_by_id(ProjectsStore& store, const std::string& id) {
  // Looked up by id because a pointer or index kept from an earlier frame may no longer lead to
  // the same project. A null result means it was deleted.
  for (ProjectItem& p : store.items)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

void show_cookies_window(ApiBenchState& state, std::string& status) {
  CookiesWindowState& w = state.cookies;
  if (!w.open) return;
  ApiBenchModel& m = state.model;
  if (repair_selection(m.store)) m.dirty = true;
  ProjectItem* p = selected_project(m.store);
  // The Value text goes into the project it was read from: typed edits are committed there when
  // the tab changes, the window closes or another project is shown, and never into the next one.
  const auto commit_text = [&] {
    if (!w.text_dirty) return;
    if (ProjectItem* owner = project_by_id(m.store, w.text_project)) {
      apply_cookie_text(*owner, w.text, status);
      m.dirty = true;
    }
    // Cleared even if the owning project is gone; the typed text then has nowhere to go and is
    // dropped.
    w.text_dirty = false;
  };
  // True while the text on display belongs to a project other than the selected one. Having no
  // project counts as an empty id, so losing the selection also triggers the commit.
  const bool other_project = w.prev_tab == 1 && w.text_project != (p ? p->id : std::string());
  // The commit must come before the reload below, which overwrites the text. With edits typed for
  // project A and project B now selected, the text is first written to A and then replaced by B's
  // cookies.
  if ((w.tab != 1 && w.prev_tab == 1) || other_project) commit_text();
  if (w.tab == 1 && (w.prev_tab != 1 || other_project)) {
    w.text = p ? cookies_value_text(*p) : std::string();
    w.text_project = p ? p->id : std::string();
    w.text_dirty = false;
  }
  // Recorded before the chips are drawn, so a tab clicked in this frame is seen as a change in the
  // next one and goes through the commit and reload above.
  w.prev_tab = w.tab;
  begin_window(tr(TextKey::cookies), "api_bench_cookies_window", 240, 220, 480);
  if (toggle_chip(tr(TextKey::pairs), w.tab == 0)) w.tab = 0;
  ImGui::SameLine();
  if (toggle_chip(tr(TextKey::value_525), w.tab == 1)) w.tab = 1;
  bool changed = false, close = false, clear = false;
  if (p) {
    const RecordScope scope(p->id);  // the fields carry the project whose cookies they edit
    if (w.tab == 1) {
      if (ImGui::InputTextMultiline("##cookie_text", &w.text, ImVec2(std::max(ImGui::GetContentRegionAvail().x, 440.0f), 200)))
        w.text_dirty = true;
    } else {
      show_kv_toolbar(p->cookies, "name", changed, false);
      // Rows only note which one is to be deleted. The removal waits until the loop is over, so
      // the indexes and the row being drawn stay valid.
      std::optional<std::size_t> del;
      std::vector<ImRect> rects;
      for (std::size_t i = 0; i < p->cookies.size(); ++i) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        show_kv_row("cookies_dialog", i, w.drag, p->cookies, del, changed, tr(K::name_1551), tr(K::value_1550));
        // Measured before the host line is drawn, so the rectangle covers the row itself and not
        // the label under it. One rectangle per cookie, in order, is what the drop step expects.
        rects.emplace_back(at, ImVec2(at.x + 440, ImGui::GetItemRectMax().y));
        const KvItem& c = p->cookies[i];
        // A cookie with a host shows it; a named one without a host gets the warning that it is
        // not sent. A row without a name shows neither.
        if (!c.host.empty()) paint::label(c.host, 11.0f, palette::kMutedText);
        else if (!trim(c.name).empty()) paint::label(tr(TextKey::no_host_not_sent), 11.0f, palette::kWarning);
      }
      apply_field_drop(w.drag, rects, p->cookies, changed);
      apply_field_delete(del, w.drag, p->cookies, changed);
    }
  }
  if (ghost_button_28(tr(TextKey::clear_all))) clear = true;
  ImGui::SameLine();
  if (cancel_button(tr(TextKey::close))) close = true;
  end_window();
  // Empties the list and the text together and drops the pending edit. This stands before the
  // close step, whose commit would otherwise write the typed cookies back.
  if (clear && p) {
    p->cookies.clear();
    p->selected_cookie.reset();
    w.text.clear();
    w.text_dirty = false;
    changed = true;
  }
  if (close) {
    commit_text();
    w.open = false;
  }
  if (changed) m.dirty = true;
}

void show_recent_sends_window(ApiBenchState& state, shell::ModulePanelArgs& args) {
  ApiBenchModel& m = state.model;
  auto& rt = m.runtime;
  if (!rt.history_open) return;
  begin_window(tr(TextKey::recent_sends), "api_bench_recent_sends", 220, 220, 440);
  const std::size_t n = rt.history.size();
  paint::label(n ? tr_fmt(current_lang(), TextKey::recent_click_a_row_to, {std::to_string(n)})
                 : std::string(tr(TextKey::no_requests_sent_yet)),
               12.0f, palette::kMutedText);
  std::optional<std::size_t> restore;
  // Taken once, so that all rows measure their age from the same moment.
  const auto now = static_cast<std::int64_t>(unix_now_secs());
  // The cards in a framed box of fixed height; the list scrolls inside it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::rgba(10, 11, 13, 140));
  ImGui::PushStyleColor(ImGuiCol_Border, palette::rgba(78, 88, 104));
  const float box_w = std::max(ImGui::GetContentRegionAvail().x, 400.0f);
  ImGui::BeginChild("api_bench_recent_sends_box", ImVec2(box_w, 380 + 16), true,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // BeginChild has already used these colours and sizes, so they are dropped before the contents
  // are drawn. Three of the four pushed variables go here; the item spacing stays until after
  // EndChild.
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (n > 0) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 6));
    // The outer box does not scroll, this inner one does. The box is 396 tall with a padding of 8
    // at each edge, which leaves 380, so the cap of 376 applies.
    ImGui::BeginChild("api_bench_recent_sends_rows", ImVec2(0, std::min(376.0f, ImGui::GetContentRegionAvail().y)), false);
    for (std::size_t i = 0; i < n; ++i) {
      ImGui::PushID(static_cast<int>(i));
      // The row is drawn first and `restore` tested second. The other way round, the rows after a
      // clicked one would be missing for that frame. Only the first click counts.
      if (show_history_row(rt.history[i], now) && !restore) restore = i;
      ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
  } else {
    // The empty trail: the history glyph and the hint, centred.
    const float w = ImGui::GetContentRegionAvail().x;
    ImVec2 top = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The icon is 28 tall, so its centre lies 14 below its top edge at 133. The hint starts at the
    // icon's lower edge plus a gap of 8.
    const float glyph_y = top.y + 133 + 14;
    paint::icon_centred(draw, ImVec2(top.x + w * 0.5f, glyph_y), palette::rgba(91, 98, 109, 179), icon::kHistory, 28.0f);
    const std::string hint(tr(TextKey::send_a_request_to_start));
    const ImVec2 hs = paint::text_size(hint, 12.5f);
    paint::text(draw, ImVec2(top.x + (w - hs.x) * 0.5f, glyph_y + 14 + 8), palette::kMutedText, hint, 12.5f);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  bool close = false, clear = false;
  // Clear all and Close from the right edge.
  const std::string clear_label(tr(TextKey::clear_all)), close_label(tr(TextKey::close));
  // The width of each button is estimated as its text plus 24 so that the pair, with a gap of 8,
  // can end at the right edge of the box.
  const float clear_w = paint::text_width(clear_label, 12.5f) + 24.0f;
  const float close_w = paint::text_width(close_label, 12.5f) + 24.0f;
  ImGui::SetCursorScreenPos(ImVec2(right_aligned_start(box_w, clear_w + 8 + close_w), ImGui::GetCursorScreenPos().y + 2));
  // Clear all waits for the history file: it would bring back what was cleared.
  ImGui::BeginDisabled(n == 0 || rt.history_load.valid());
  if (ghost_button_28(clear_label)) clear = true;
  ImGui::EndDisabled();
  ImGui::SameLine(0, 8);
  if (cancel_button(close_label)) close = true;
  end_window();
  // Done after the rows are drawn, and the emptied history is saved at once. Clearing does not
  // touch the response on display.
  if (clear) {
    rt.history.clear();
    save_history_async(rt, args.jobs);
    args.status = prefixed(TextKey::send_history_cleared);
  }
  if (close) rt.history_open = false;
  // The index is tested again because the history may have been cleared since the row was drawn.
  if (restore && *restore < rt.history.size()) {
    const HttpResponseView v = rt.history[*restore].response;
    args.status = v.error ? tr_prefixed_fmt(nullptr, kModule, TextKey::restored_error, {*v.error})
                          : tr_prefixed_fmt(nullptr, kModule, TextKey::restored_ms,
                                            {std::to_string(v.status), v.status_text, std::to_string(v.elapsed_ms)});
    // Replaces the message above when the stored body was cut and no file holds the rest, so the
    // status line says how much was kept of how much.
    if (!v.error && api_bench::body_is_cut(v) && !v.body_file)
      args.status = tr_prefixed_fmt(nullptr, "ApiBench", TextKey::restored_only_of_kept,
                                    {api_bench::format_bytes(v.body_text().size()), api_bench::format_bytes(v.body_bytes)});
    // With a current request the response takes the usual delivery path. Without one it is put on
    // display directly, and the generation has to be raised here by hand.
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
  // The model is loaded on the first shown frame only; `loaded` also tells the background and
  // flush functions that there is something to work on.
  if (!state.loaded) {
    m = load_model(&args.jobs);
    state.loaded = true;
  }
  // Kept because api_bench_background gets no panel arguments and needs the runner for its
  // polling.
  state.runner = &args.jobs;
  // Taken and emptied in one step, so a message from the hidden time shows once. It goes first,
  // which lets any newer result below replace it.
  if (!state.hidden_status.empty()) args.status = std::exchange(state.hidden_status, {});
  poll_history_load(m.runtime, &args.jobs);
  if (auto status = take_send_result(m, args.jobs, current_lang())) args.status = localized_status(*status);
  // A waiting send shows its time in whole seconds: one frame when the next second is reached.
  if (m.runtime.pending_send && !m.runtime.pending_send->response) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          m.runtime.pending_send->started)
                        .count();
    // Waits for the rest of the current second and 1 ms more, so that the next one has been
    // reached: after 2300 ms that is 700 ms, asked for as 0.701.
    request_repaint_after(static_cast<double>(1000 - ms % 1000) / 1000.0 + 0.001);
  }
  // Shown: the session's events ask for frames (leave_api_bench stops that while hidden).
  ws_set_window_wakes(m.runtime.ws_session, true);
  // A session wakes the window on each of its events (the job's wake): nothing to draw between.
  if (auto event = ws_new_status(m.runtime.ws_session, m.runtime.ws_status_seen)) {
    // Connected and Disconnected have translations, and texts starting with "Connecting to " are
    // left out of the status line. Anything else is shown as the session wrote it.
    if (*event == "Connected") args.status = tr_prefixed_fmt(nullptr, "ApiBench", TextKey::connected_msgs, {"0"});
    else if (*event == "Disconnected") args.status = prefixed(TextKey::disconnected);
    else if (event->rfind("Connecting to ", 0) != 0) args.status = prefixed(*event);
  }
  if (auto err = poll_history_save(m.runtime, args.jobs)) args.status = prefixed(*err);
  release_kept_bodies(m);
  {
    // The cache entry of the current request, or null, is passed along with the runtime, which
    // holds the response on display. The pointer is used only inside this block.
    HttpResponseView* cached = nullptr;
    if (m.runtime.current_request_id)
      if (auto it = m.response_cache.find(*m.runtime.current_request_id); it != m.response_cache.end()) cached = &it->second;
    if (auto err = poll_history_body(m.runtime, args.jobs, cached, current_lang())) args.status = prefixed(*err);
  }
  if (auto err = poll_projects_save(m, args.jobs)) args.status = prefixed(*err);
  sync_shown_response(m);
  // Selection and default stages are put in order before the summaries and the panes read them, so
  // the code below works on a settled store. Either repair is saved like an edit.
  if (repair_selection(m.store)) m.dirty = true;
  if (ProjectItem* p = selected_project(m.store); p && ensure_default_stages(*p)) m.dirty = true;
  publish_rail_summaries(m.store);

  // The shared frame: the rail of lists on the left, the request beside (or above) the response.
  const panels::RailDescription rail{kRailModule, kRailTabs,
                                     [&](std::string_view group, std::string_view item) {
                                       return show_rail_item(state, group, item, args.status, &args.dialogs);
                                     }};
  RequestItem* request = selected_request(m.store);
  // The id is a copy, and the response side uses it to find the cached response and the session
  // that belong to the request.
  const std::optional<std::string> request_id = request ? std::optional<std::string>(request->id) : std::nullopt;
  // Spaces and letter case do not matter, so " ws " counts as a WebSocket request too.
  const bool ws = request && ascii_iequals(trim(request->method), "WS");
  panels::PaneArgs primary;
  primary.tabs = kRequestTabs;
  primary.title_bar = [&] { panels::bar_title(request ? std::string_view(request->name) : tr(TextKey::requests)); };
  primary.content = [&](std::size_t tab) {
    if (!request) return paint::label(tr(TextKey::select_a_request_first), 13.0f, palette::kMutedText);
    // Stored before the body is drawn, because show_request_tab_body reads the tab from the state
    // and not from a parameter.
    state.request_tab = int(tab);
    show_request_url_bar(state, args);
    show_variable_tools(state, args.status);
    paint::space(4);
    show_request_tab_body(state, args.status, &args.dialogs);
  };
  panels::PaneArgs secondary;
  secondary.tabs = kResponseTabs;
  secondary.title_bar = [&] {
    if (request) show_response_status_bar(state, request_id, ws, args.status);
  };
  secondary.status_bar = [&] {
    // Copy and Save act on a single response body, so they are left out for WebSocket requests.
    if (request && !ws) show_response_actions(state, args);
  };
  secondary.content = [&](std::size_t tab) {
    if (!request) return;
    state.response_tab = int(tab);
    show_response_area(state, args, request_id, ws, args.status);
  };
  // The callbacks capture this function's locals by reference, so they may run only during this
  // call and must not be kept.
  panels::show_workspace_left_rail(rail, primary, secondary);

  // Windows, in their fixed order.
  show_apply_var_window(state, args.status);
  show_apply_stage_window(state, args.status);
  show_stage_item_windows(state);
  show_cookies_window(state, args.status);
  show_recent_sends_window(state, args);
  // The open file dialog (it draws here when it is the in-app picker).
  if (auto picked = poll_file_pick(state.file_pick); picked && !picked->error.empty()) {
    // A failed pick only reports its error. A good one is offered both to the request's multipart
    // rows and to the algorithm window; of the two only the first marks the model as changed here.
    args.status = picked->error;
  } else if (picked) {
    if (apply_multipart_pick(m.store, *picked)) m.dirty = true;
    apply_algorithm_pick(state.algorithm_window, *picked);
  }

  // Stands last so that the edits made by the panes, the windows and the file pick of this frame
  // are included.
  save_projects_async(m, args.jobs);
}

void api_bench_background(ApiBenchState& state, bool shown) {
  // A shown panel does its own polling. Before its first frame there is no model to work on and no
  // runner, since show_api_bench sets both.
  if (shown || !state.loaded || !state.runner) return;
  ApiBenchModel& m = state.model;
  jobs::JobRunner& runner = *state.runner;
  poll_history_load(m.runtime, &runner);
  // Each result overwrites the message before it, so only the latest one is left for
  // show_api_bench to display. Without this polling, a send that ends while the panel is hidden
  // would not be taken in until it is shown again.
  if (auto status = take_send_result(m, runner, current_lang())) state.hidden_status = localized_status(*status);
  if (auto err = poll_history_save(m.runtime, runner)) state.hidden_status = prefixed(*err);
  if (auto err = poll_projects_save(m, runner)) state.hidden_status = prefixed(*err);
  // A large body prepared meanwhile is kept for when the response shows again.
  take_prepared_large_body(state.body_view.large);
  // Edits still waiting when the panel was hidden are saved from here.
  save_projects_async(m, runner);
}

// To be called when the panel is hidden. The next show_api_bench switches the wake-ups on again,
// and the session itself is not closed.
void leave_api_bench(ApiBenchState& state) { ws_set_window_wakes(state.model.runtime.ws_session, false); }

// The test keeps a model that was never loaded, and so holds none of the stored projects, from
// being flushed.
void flush_api_bench(ApiBenchState& state) {
  if (state.loaded) flush_model(state.model);
}

}  // namespace wd::api_bench_ui
