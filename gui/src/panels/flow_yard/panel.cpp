// FlowYard's frame driver: the engine's bookkeeping, the pane frame with the rail lists, the
// view toolbar and the save at the end of the frame.
#include "panels/flow_yard/panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/list_widget/items_flow_yard.hpp"
#include "panels/workspace/pane_bars.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "platform/platform.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "wd/buttons.hpp"

namespace wd::flow_yard_gui {

using K = TextKey;

namespace {

constexpr std::string_view kModule = "flow_yard";

constexpr panels::RailPanel kPlaybookPanels[] = {
    {"workflows", K::workflows, K::no_workflows, K::select_a_project_then_add},
    {"projects", K::projects, K::no_projects, K::create_a_project_to_hold},
};
constexpr panels::RailPanel kWatchPanels[] = {
    {"workers", K::workers, K::no_workers, K::start_hub_then_register_this},
    {"queue", K::queue, K::queue_empty_553, K::pending_file_drops_wait_here},
};
constexpr panels::RailTab kRailTabs[] = {
    {"playbooks", kPlaybookPanels, K::playbooks},
    {"watch", kWatchPanels, K::watch},
};
constexpr panels::PaneTab kPrimaryTabs[] = {{"graph", K::graph}, {"runs", K::runs}, {"monitor", K::monitor}};
constexpr panels::PaneTab kSecondaryTabs[] = {{"node", K::node}, {"triggers", K::triggers}, {"env", K::env}};

template <class T>
bool ensure_selected_id(const std::vector<T>& items, std::optional<std::string>& selected) {
  if (items.empty()) {
    const bool changed = selected.has_value();
    selected.reset();
    return changed;
  }
  if (selected && std::any_of(items.begin(), items.end(), [&](const T& i) { return i.id == *selected; }))
    return false;
  selected = items.front().id;
  return true;
}

void ensure_panel(YardState& s) {
  if (s.panel) return;
  const std::optional<std::filesystem::path> dir = s.data_dir ? *s.data_dir : platform::data_dir();
  s.panel = std::make_unique<fy::YardPanel>(fy::make_yard_panel(*s.runner, dir));
  s.hub_url_edit = s.panel->store.hub_url;
}

// The items of a list by id, name and order (a rename, a move, an addition or a removal changes
// it; a selection does not).
template <class Items>
std::uint64_t list_print(const Items& items) {
  std::uint64_t h = 1469598103934665603ull;
  auto add = [&h](std::string_view text) {
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ 0xffu) * 1099511628211ull;
  };
  for (const auto& item : items) {
    add(item.id);
    add(item.name);
  }
  return h;
}

std::uint64_t workflows_print(const fy::Project* project) {
  return project ? list_print(project->workflows) : 0;
}

bool show_projects(YardState& s) {
  auto& store = s.panel->store;
  const auto before = store.selected_project;
  const std::uint64_t listed = list_print(store.projects);
  const bool changed = lists::show_yard_projects_list(store.projects, store.selected_project, s.projects_list,
                                                      fy::run_in_progress(*s.panel) ? s.panel->run_project_id : "");
  if (changed) {
    normalize_selection(store);
    s.panel->dirty = true;
    // A project picked in the list changed no project.
    if (list_print(store.projects) != listed) set_status(s, std::string(tr(K::projects_updated)));
  }
  if (store.selected_project != before) {
    store.selected_node.reset();
    s.link_from.reset();
    s.fit_graph = true;
  }
  return true;
}

// The workflow of the selected project a run is under way for; empty: none.
std::string running_workflow_here(const fy::YardPanel& panel) {
  if (!fy::run_in_progress(panel) || panel.store.selected_project != panel.run_project_id) return {};
  return panel.run_workflow_id;
}

bool show_workflows(YardState& s) {
  auto& store = s.panel->store;
  const auto before = store.selected_workflow;
  const std::uint64_t listed = workflows_print(selected_project_mut(store));
  const bool changed = lists::show_yard_workflows_list(selected_project_mut(store), store.selected_workflow,
                                                       s.workflows_list, running_workflow_here(*s.panel));
  if (changed && selected_project_mut(store)) {
    normalize_selection(store);
    store.selected_node.reset();
    s.panel->dirty = true;
    // A workflow picked in the list changed no workflow.
    if (workflows_print(selected_project_mut(store)) != listed) set_status(s, std::string(tr(K::workflows_updated)));
  }
  if (store.selected_workflow != before) {
    store.selected_node.reset();
    s.link_from.reset();
    s.fit_graph = true;
  }
  return true;
}

bool graph_box(const YardState& s, ImVec2& lo, ImVec2& hi) {
  const fy::Workflow* w = selected_workflow_mut(s.panel->store);
  if (!w || w->nodes.empty()) return false;
  lo = ImVec2(INFINITY, INFINITY);
  hi = ImVec2(-INFINITY, -INFINITY);
  for (const auto& n : w->nodes) {
    lo.x = std::min(lo.x, n.pos[0]);
    lo.y = std::min(lo.y, n.pos[1]);
    hi.x = std::max(hi.x, n.pos[0] + kNodeW);
    hi.y = std::max(hi.y, n.pos[1] + kNodeH);
  }
  return true;
}

void zoom_step(YardState& s, float factor) {
  const float z = std::clamp(s.graph_zoom, 0.2f, 4.0f);
  const float n = std::clamp(z * factor, 0.2f, 4.0f);
  if (std::fabs(n - z) >= 1.0f / 8388608.0f) s.graph_zoom = n;
}

void show_view_toolbar(YardState& s) {
  const float w = std::max(s.graph_size.x, 200.0f);
  const float h = std::max(s.graph_size.y, 160.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  if (ghost_button(tr(K::reset), 20)) reset_graph_view(s, w, h);
  ImGui::SameLine();
  if (ghost_button(tr(K::fit), 20)) fit_graph_view(s, w, h);
  ImGui::SameLine();
  // Plus and minus from the icon font: a text minus sign is missing from some interface
  // languages' fonts, which left the button blank.
  constexpr char32_t kPlus = 0xE13D, kMinus = 0xE11C;
  if (icon_button(kPlus, "", 20, 20)) zoom_step(s, 1.15f);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(palette::kMutedText));
  ImGui::Text("%d%%", static_cast<int>(std::lround(s.graph_zoom * 100.0f)));
  ImGui::PopStyleColor();
  ImGui::SameLine();
  if (icon_button(kMinus, "", 20, 20)) zoom_step(s, 0.86956525f);
  ImGui::PopStyleVar();
}

std::string project_workflow_line(const fy::YardStore& store) {
  std::string p = std::string(tr(K::no_project));
  std::string w = std::string(tr(K::no_workflow));
  for (const auto& proj : store.projects) {
    if (!store.selected_project || proj.id != *store.selected_project) continue;
    p = proj.name;
    for (const auto& wf : proj.workflows)
      if (store.selected_workflow && wf.id == *store.selected_workflow) w = wf.name;
    break;
  }
  return p + " \xc2\xb7 " + w;
}

}  // namespace

fy::Project* selected_project_mut(fy::YardStore& store) {
  if (!store.selected_project) return nullptr;
  for (auto& p : store.projects)
    if (p.id == *store.selected_project) return &p;
  return nullptr;
}

fy::Workflow* selected_workflow_mut(fy::YardStore& store) {
  fy::Project* p = selected_project_mut(store);
  if (!p || !store.selected_workflow) return nullptr;
  for (auto& w : p->workflows)
    if (w.id == *store.selected_workflow) return &w;
  return nullptr;
}

void normalize_selection(fy::YardStore& store) {
  if (ensure_selected_id(store.projects, store.selected_project)) {
    store.selected_workflow.reset();
    store.selected_node.reset();
  }
  if (!store.selected_project) {
    store.selected_workflow.reset();
    store.selected_node.reset();
    return;
  }
  if (fy::Project* p = selected_project_mut(store)) {
    if (ensure_selected_id(p->workflows, store.selected_workflow)) store.selected_node.reset();
    return;
  }
  store.selected_workflow.reset();
  store.selected_node.reset();
}

void set_status(YardState& s, std::string message) {
  s.status = "FlowYard: " + std::move(message);
  s.status_changed = true;
}

void reset_graph_view(YardState& s, float w, float h) {
  s.graph_zoom = 1.0f;
  ImVec2 lo, hi;
  if (!graph_box(s, lo, hi)) {
    s.graph_pan = ImVec2(0, 0);
    return;
  }
  s.graph_pan = ImVec2(w / 2 - 12 - (lo.x + hi.x) / 2, h / 2 - 12 - (lo.y + hi.y) / 2);
}

void fit_graph_view(YardState& s, float w, float h) {
  if (!selected_workflow_mut(s.panel->store)) return;
  ImVec2 lo, hi;
  if (!graph_box(s, lo, hi)) {
    s.graph_zoom = 1.0f;
    s.graph_pan = ImVec2(0, 0);
    return;
  }
  const ImVec2 size(std::max(hi.x - lo.x, 1.0f), std::max(hi.y - lo.y, 1.0f));
  const float z = std::clamp(std::min(std::max(w - 80, 1.0f) / size.x, std::max(h - 80, 1.0f) / size.y), 0.2f, 2.5f);
  s.graph_zoom = z;
  s.graph_pan = ImVec2((w - size.x * z) / 2 - 12 - lo.x * z, (h - size.y * z) / 2 - 12 - lo.y * z);
}

namespace {

// What the workers view shows of the hub's workers at `now`: a new listing that changes none of
// it (a newer last sight of a worker whose card still reads "online · just now") asks for no
// frame, and a card turning stale or its age moving on does, listing or not.
std::string workers_shown(const fy::YardPanel& panel, std::uint64_t now) {
  std::string out = fy::hub_online(panel) ? "online\n" : "offline\n";
  out += panel.store.this_worker_id.value_or("-") + "\n";
  for (const auto& w : panel.store.workers) {
    out += fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f", w.id, w.name, static_cast<int>(w.os), w.cpu, w.gpu,
                       worker_online(w, now), worker_seen_age(w, now));
    for (const auto& l : w.labels) out += l + "\x1e";
    out += w.is_this_pc ? "\x1fme\n" : "\n";
  }
  return out;
}

// Files of zone drops that could not be copied, the names of each reason together.
std::string copy_failures_text(const std::vector<std::pair<std::string, std::string>>& failures) {
  std::vector<std::pair<std::string, std::string>> by_reason;  // why, names
  for (const auto& [name, why] : failures) {
    auto it = std::find_if(by_reason.begin(), by_reason.end(), [&](const auto& g) { return g.first == why; });
    if (it == by_reason.end()) by_reason.emplace_back(why, name);
    else it->second += ", " + name;
  }
  std::string out;
  for (const auto& [why, names] : by_reason)
    out += (out.empty() ? "" : "; ") + tr_fmt(current_lang(), K::could_not_be_copied_into, {names, why});
  return out;
}

// The engine's bookkeeping in its order: heartbeat, finished run, drop queue, hub jobs, triggers,
// finished hub requests, then the save of a changed store. The status line tells what started or
// ended; true when something the panel shows changed. `shown`: FlowYard is on screen, and the
// hub's worker list it shows is kept current.
bool bookkeeping(YardState& s, bool shown) {
  auto& panel = *s.panel;
  const bool status_before = s.status_changed;
  const std::size_t log_before = panel.log_lines.size();
  const std::size_t runs_before = panel.store.run_log.size();
  s.status_changed = false;
  fy::refresh_workers(panel);
  // A PC registered with the hub takes jobs whether or not a frame ran: its own worker row (its
  // labels) comes with the hub's worker list, asked for here until it is there.
  // Asked for unseen: a list that lacks our row (the hub forgot it, or is down) wakes no window;
  // the row's arrival is a change the workers view shows.
  // The listing shown in the workers view is asked for between frames as well, unseen: a hub
  // that answers slowly keeps no frames coming while it is waited for, and an answer that changes
  // nothing shown draws none.
  const bool own_known = fy::own_worker_entry(panel).has_value();
  if (shown || (!own_known && fy::registered_here(panel, panel.store.hub_url)))
    (void)fy::refresh_hub_status(panel, false);
  const bool own_found = !own_known && fy::own_worker_entry(panel).has_value();
  std::string workers = workers_shown(panel, unix_now_secs());
  const bool workers_changed = workers != s.seen_workers;
  s.seen_workers = std::move(workers);
  if (auto outcome = fy::take_run_outcome(panel))
    set_status(s, outcome->ok ? std::string(tr(K::run_ok)) : outcome->error.value_or("run failed"));
  // Zone drops copied into their folder by a job: each file is queued once it is whole there.
  const fy::ZoneCopyNews copies = fy::collect_zone_copies(panel);
  const auto copying = fy::zone_copy_progress(panel);
  s.copy_failures.insert(s.copy_failures.end(), copies.failed.begin(), copies.failed.end());
  s.copies_queued += copies.drop_queued;
  if (copies.ended && panel.zone_copies.empty()) {
    // The last copy ended: what all of them did, each failed file with its own reason.
    std::string text;
    if (s.copies_queued > 0) text = tr_fmt(current_lang(), K::queued_file_s_copied_into, {std::to_string(s.copies_queued)});
    if (!s.copy_failures.empty()) text += (text.empty() ? "" : " \xc2\xb7 ") + copy_failures_text(s.copy_failures);
    if (!text.empty()) set_status(s, std::move(text));
    s.copies_queued = 0;
    s.copy_failures.clear();
  } else if (!copies.failed.empty()) {
    set_status(s, copy_failures_text(s.copy_failures));
  } else if (copying && copying != s.seen_copy_progress) {
    set_status(s, tr_fmt(current_lang(), K::copying_into_the_folder, {copying->first, std::to_string(copying->second)}));
  }
  s.seen_copy_progress = copying;
  const bool from_drop = fy::handle_drop_file(panel);
  const bool from_hub = fy::poll_hub_jobs(panel);
  if (from_drop || from_hub) {
    const std::size_t n = panel.drop_queue.size();
    set_status(s, n > 0 ? tr_fmt(current_lang(), K::next_queued_file_started_left, {std::to_string(n)})
                        : std::string(tr(K::next_queued_file_started)));
  }
  if (const int fired = fy::tick_triggers(panel); fired > 0) {
    const std::size_t n = panel.drop_queue.size();
    set_status(s, n > 0 ? tr_fmt(current_lang(), K::trigger_fired_file_s_queued, {std::to_string(n)})
                        : tr_fmt(current_lang(), K::trigger_fired, {std::to_string(fired)}));
  }
  // The folder watch follows the armed triggers' folders.
  (void)fy::trigger_wake_in(panel);
  fy::collect_hub_requests(panel);
  apply_hub_notes(s);
  // Handed to the store writer right after the change; a save refused now, or one the writer
  // could not write (it waits for the retry), is shown.
  if (panel.dirty) {
    if (auto saved = fy::save_if_dirty(panel); !saved && s.last_save_error != saved.error()) {
      s.last_save_error = saved.error();
      set_status(s, tr_fmt(current_lang(), K::saving_flow_yard_json_failed, {saved.error()}));
    } else if (saved) {
      s.last_save_error.clear();
    }
  }
  if (auto failed = fy::take_save_failure(panel); !failed && s.last_save_error != failed.error()) {
    s.last_save_error = failed.error();
    set_status(s, tr_fmt(current_lang(), K::saving_flow_yard_json_failed, {failed.error()}));
  }
  // A node that started or ended: the graph and the monitor show it.
  std::uint64_t run_changes = 0;
  if (panel.run_slot) {
    std::lock_guard lock(panel.run_slot->mu);
    run_changes = panel.run_slot->changes;
  }
  const bool run_changed = panel.run_slot.get() != s.seen_run_slot || run_changes != s.seen_run_changes;
  s.seen_run_slot = panel.run_slot.get();
  s.seen_run_changes = run_changes;
  const bool changed = run_changed || s.status_changed || panel.log_lines.size() != log_before ||
                       panel.store.run_log.size() != runs_before || from_drop || from_hub || own_found ||
                       workers_changed || copies.queued > 0;
  s.status_changed = s.status_changed || status_before;  // told in the next frame
  return changed;
}

}  // namespace

void flow_yard_background(YardState& s, bool shown) {
  if (!s.runner) return;
  ensure_panel(s);
  // What changed shows in a frame of FlowYard's; a hidden FlowYard keeps it for its next frame.
  if (bookkeeping(s, shown) && shown) request_repaint();
}

void show_flow_yard(YardState& s, shell::ModulePanelArgs& args) {
  ensure_panel(s);
  auto& panel = *s.panel;

  (void)bookkeeping(s, true);
  if (s.hub_url_edit.empty()) s.hub_url_edit = panel.store.hub_url;

  const panels::RailDescription rail{kModule, kRailTabs, [&](std::string_view group, std::string_view item) {
                                       if (group == "playbooks" && item == "projects") return show_projects(s);
                                       if (group == "playbooks" && item == "workflows") return show_workflows(s);
                                       if (group == "watch" && item == "queue") return show_drop_queue(s);
                                       if (group == "watch" && item == "workers") return show_workers_view(s);
                                       return false;
                                     }};
  panels::PaneArgs primary;
  primary.tabs = kPrimaryTabs;
  primary.title_bar = [&] {
    panels::bar_title("FlowYard");
    panels::bar_right_aligned([&] { show_view_toolbar(s); });
  };
  // Each tab scrolls on its own (Graph keeps its toolbar in view after Monitor was scrolled),
  // and the canvas takes the height the tab has.
  primary.content = [&](std::size_t tab) {
    panels::show_secondary_scroll(tab == 1 ? "flow_yard_runs" : tab == 2 ? "flow_yard_monitor" : "flow_yard_graph", [&] {
      if (tab == 1) show_runs_tab(s);
      else if (tab == 2) show_run_history(s);
      else show_graph_canvas(s);
    });
  };
  primary.status_bar = [&] { panels::bar_status_text(project_workflow_line(panel.store)); };
  panels::PaneArgs secondary;
  secondary.tabs = kSecondaryTabs;
  secondary.title_bar = [] { panels::bar_title(tr(K::inspect)); };
  secondary.content = [&](std::size_t tab) {
    if (tab == 1) show_workflow_pane(s, args.dialogs);
    else if (tab == 2) show_env_pane(s);
    else show_node_inspector(s);
  };
  panels::show_workspace_left_rail(rail, primary, secondary);

  // Handed to the store writer at the end of the frame; a refused save is shown and the store
  // stays unsaved (the next frame tries again).
  if (panel.dirty) {
    if (auto saved = fy::save_if_dirty(panel); !saved) {
      set_status(s, tr_fmt(current_lang(), K::saving_flow_yard_json_failed, {saved.error()}));
    }
  }
  if (s.status_changed) args.status = s.status;
  s.status_changed = false;

  // Nothing here asks for frames of its own: the triggers, the hub's answers, a run's and a
  // copy's progress are taken between frames (flow_yard_background), which asks for a frame when
  // they change what is shown; a job's end and a dialog's answer wake the window themselves, and
  // the queue view's countdown asks for its next second while it is shown.
}

void flush_flow_yard(YardState& s) {
  if (!s.panel) return;
  // At exit there is no status line left to show a failure: it goes to the error stream.
  if (auto saved = fy::save_if_dirty(*s.panel); !saved)
    std::fprintf(stderr, "workdeck: saving flow_yard.json failed: %s\n", saved.error().c_str());
}

}  // namespace wd::flow_yard_gui
