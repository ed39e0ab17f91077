// The right pane of FlowYard: the node inspector, the trigger editor with its cron presets and
// drop zones, and the environment pane. Every edit goes straight into the store and marks it for
// the save at the end of the frame.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "flow_yard/engine.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/flow_yard/panel.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/widgets.hpp"
#include "wd/drops.hpp"
#include "wd/record_scope.hpp"

namespace wd::flow_yard_gui {

using K = TextKey;
using palette::rgba;

namespace {

constexpr char32_t kTrash = 0xE18E;
// The inspector's variable list is tinted with these three: sky for the stdin name of an upstream
// Share node, orange for other names that begin with SHARE_, green for the rest.
constexpr ImU32 kSky = rgba(120, 200, 230);
constexpr ImU32 kOrange = rgba(240, 190, 100);
constexpr ImU32 kGreen = rgba(150, 190, 150);

// A trigger is matched to a preset by exact text, so a cron string typed with an extra space shows
// as custom even though it has the same fields. Keep the five fields separated by single spaces
// here.
constexpr CronPreset kCronPresets[] = {
    {"* * * * *", K::every_minute},          {"*/5 * * * *", K::every_5_minutes},
    {"*/15 * * * *", K::every_15_minutes},   {"*/30 * * * *", K::every_30_minutes},
    {"0 * * * *", K::every_hour_at_00},      {"0 */2 * * *", K::every_2_hours},
    {"0 9 * * *", K::daily_at_09_00},        {"0 2 * * *", K::daily_at_02_00},
    {"0 0 * * *", K::daily_at_midnight},     {"0 9 * * 1-5", K::weekdays_at_09_00_mon},
    {"0 9 * * 0", K::sundays_at_09_00},      {"0 9 * * 6", K::saturdays_at_09_00},
    {"30 8 * * 1", K::mondays_at_08_30},     {"0 0 1 * *", K::n1st_of_month_at_midnight},
    {"0 12 1,15 * *", K::n1st_15th_at_noon},
};

// Both positions are inclusive, hence the + 1: for " ab " the first kept character is at 1 and the
// last at 2, which gives a length of 2. Text of nothing but blanks returns empty before the second
// search.
std::string trim_field_copy(std::string_view v) {
  const auto b = v.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = v.find_last_not_of(" \t\r\n");
  return std::string(v.substr(b, e - b + 1));
}

// The text is passed as a begin and end pointer, so it needs no terminating zero, and a percent
// sign in a node or variable name is drawn as it is.
void label(std::string_view text, ImU32 colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}
void muted(std::string_view text) { label(text, palette::kMutedText); }

// The hint of an empty multi-line field (the toolkit draws hints on single-line fields only).
void field_hint(const std::string& text, std::string_view hint) {
  // This asks about the last submitted item, so the call has to come directly after its input
  // field. The hint also goes away as soon as the field is being edited, before the first
  // character is typed.
  if (!text.empty() || ImGui::IsItemActive()) return;
  const ImVec2 at = ImGui::GetItemRectMin() + ImGui::GetStyle().FramePadding;
  ImGui::GetWindowDrawList()->AddText(at, palette::kMutedText, hint.data(), hint.data() + hint.size());
}

// The explicit size keeps the item as wide as its text. Without it a Selectable takes the rest of
// the line and the next choice placed with SameLine would have no room.
bool selectable_pick(std::string_view text, bool on) {
  const std::string t(text);
  return ImGui::Selectable(t.c_str(), on, 0, ImGui::CalcTextSize(t.c_str()));
}

// Accepts a null workflow, so a caller can pass the selection on unchecked. The result points into
// the node vector and is good only until nodes are added or erased.
fy::GraphNode* find_node(fy::Workflow* w, const std::string& id) {
  if (!w) return nullptr;
  for (auto& n : w->nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// An edge whose end matches no node is still listed, under the raw id.
std::string node_display_name(fy::Workflow& w, const std::string& id) {
  for (const auto& n : w.nodes)
    if (n.id == id) return n.name;
  return id;
}

// The inspector uses this set to pick out stdin names among the accessible variables. A Share node
// counts only when it lies upstream of the given node.
std::set<std::string> share_stdin_names(const fy::Workflow& w, const std::string& node_id) {
  const auto up = fy::upstream_nodes(w.edges, node_id);
  std::set<std::string> out;
  for (const auto& n : w.nodes)
    if (n.kind == fy::NodeKind::Share && up.count(n.id)) out.insert(fy::share_env_name(n.name));
  return out;
}

// ---- environment ----

std::vector<fy::EnvVar>* env_list(YardState& s, bool project) {
  // Callers fetch the list again for each write instead of keeping the pointer, and a null result
  // means that nothing is selected at that level.
  if (project) {
    fy::Project* p = selected_project_mut(s.panel->store);
    return p ? &p->env : nullptr;
  }
  fy::Workflow* w = selected_workflow_mut(s.panel->store);
  return w ? &w->env : nullptr;
}

// The ids of the record whose variables env_list gives, from the project down (workflow ids are
// unique within their project only: a duplicated project keeps them).
std::pair<std::string, std::string> env_owner_ids(YardState& s, bool project) {
  const fy::Project* p = selected_project_mut(s.panel->store);
  // For project variables the workflow part stays empty, so those fields keep their identity when
  // another workflow of the same project is selected.
  const fy::Workflow* w = project ? nullptr : selected_workflow_mut(s.panel->store);
  return {p ? p->id : std::string(), w ? w->id : std::string()};
}

// Draws the rows from a copy and writes edits back by index into the live list, with a bounds
// check each time. Structural changes happen outside the row loop: adding before the copy is
// taken, removing after the last row.
void show_env_rows(YardState& s, bool project) {
  if (!env_list(s, project)) {
    muted(tr(project ? K::select_a_project_670 : K::select_a_workflow));
    return;
  }
  // The fields carry their record's id: a field being typed in never writes into another
  // project's or workflow's variables, whatever is shown next.
  const auto [project_id, workflow_id] = env_owner_ids(s, project);
  const RecordScope scope{project ? "project_env" : "workflow_env", project_id, workflow_id};
  if (ghost_button(tr(K::add_variable), 20)) {
    // No check for an existing name is made, so two presses give two entries called KEY, told
    // apart by their row index.
    env_list(s, project)->push_back({"KEY", ""});
    s.panel->dirty = true;
    set_status(s, std::string(tr(K::added_env_var)));
  }
  // Taken after the add button, so a new variable has its row in the same frame. The input fields
  // work on strings copied from here, not on the stored ones.
  const std::vector<fy::EnvVar> snapshot = *env_list(s, project);
  // Erasing inside the loop would shift the later rows against the indexes of the copy, so the
  // request is kept until the rows are done.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
    std::string key = snapshot[i].key, value = snapshot[i].value;
    ImGui::SetNextItemWidth(100);
    if (ImGui::InputTextWithHint("##key", "KEY", &key)) {
      if (auto* l = env_list(s, project); l && i < l->size()) {
        (*l)[i].key = key;
        s.panel->dirty = true;
      }
    }
    ImGui::SameLine();
    // Leaves 48 for the gap and the remove icon: 200 available gives a field of 152, while 60
    // available gives the minimum of 40.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 48, 40.0f));
    if (ImGui::InputTextWithHint("##value", std::string(tr(K::value_1550)).c_str(), &value)) {
      if (auto* l = env_list(s, project); l && i < l->size()) {
        (*l)[i].key = snapshot[i].key;
        (*l)[i].value = value;
        s.panel->dirty = true;
      }
    }
    ImGui::SameLine();
    if (icon_button(kTrash, tr(K::remove_variable), 20, 20)) remove = i;
    ImGui::PopStyleVar();
    ImGui::PopID();
  }
  if (remove) {
    if (auto* l = env_list(s, project); l && *remove < l->size()) {
      l->erase(l->begin() + static_cast<std::ptrdiff_t>(*remove));
      s.panel->dirty = true;
    }
  }
  // The live list is read again here, so the warning already counts a key that was cleared or a
  // row that was removed in this frame.
  if (const auto* l = env_list(s, project)) {
    if (const std::size_t unnamed = fy::unnamed_env_entries(*l)) {
      ImGui::PushTextWrapPos(0);
      label(tr_fmt(current_lang(), K::entries_without_a_name_are, {std::to_string(unnamed)}), palette::kWarning);
      ImGui::PopTextWrapPos();
    }
  }
}

// ---- triggers ----

struct DropZone {
  // The trigger's id, which goes along with the dropped paths when they are queued.
  std::string id;
  // The folder as stored after this frame's edits, not the text the card was drawn from.
  std::string watch_dir;
  // Corners of the whole trigger card in screen coordinates, so a drop on its header or fields
  // counts as well as one on the drop box.
  ImVec2 min, max;
};

// The index comes from the copied trigger list that the cards are drawn from. It matches the store
// because removal waits until the cards are drawn; a stale index gives null and the edit is
// skipped.
fy::TriggerRule* stored_trigger(YardState& s, std::size_t i) {
  fy::Workflow* w = selected_workflow_mut(s.panel->store);
  return w && i < w->triggers.size() ? &w->triggers[i] : nullptr;
}

// Turns the number of accepted files into the status line, for picked files and for dropped ones.
// The last two keys are the texts for files queued without a folder and for none accepted.
void report_queued(YardState& s, std::size_t n, const std::string& watch_dir, TextKey no_folder, TextKey none) {
  if (n == 0) {
    set_status(s, std::string(tr(none)));
    return;
  }
  // With a folder the files are being copied by a job; the status follows its progress.
  const TextKey key = trim_field_copy(watch_dir).empty() ? no_folder : K::copying_file_s_into_the;
  set_status(s, tr_fmt(current_lang(), key, {std::to_string(n)}));
}

// The trigger passed in is a copy, so the rows read from it and write through stored_trigger. A
// chosen preset or typed text therefore shows in the button label from the next frame on.
void show_cron_rows(YardState& s, const fy::TriggerRule& t, std::size_t i) {
  std::string current;
  for (const auto& p : kCronPresets)
    if (t.cron == p.expr) current = std::string(tr(p.label));
  // Reached with an empty label when no preset matched: "7 9 * * *" shows as custom, while a blank
  // field invites a choice.
  if (current.empty()) current = std::string(tr(trim_field_copy(t.cron).empty() ? K::choose : K::custom));
  ImGui::AlignTextToFramePadding();
  muted(tr(K::preset_688));
  ImGui::SameLine();
  // The trigger's id is part of the name, so the popup belongs to one card. Opening and beginning
  // it must happen at the same level of the ID stack, because the name is hashed together with
  // that stack.
  const std::string popup = "yard_cron_preset" + t.id;
  if (ghost_button(current + "  \xe2\x96\xbe", 20)) ImGui::OpenPopup(popup.c_str());
  // Applies to the next window begun, which is the popup. It has to stay directly before
  // BeginPopup; beyond a height of 240 the preset list scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(268, 0), ImVec2(FLT_MAX, 240));
  if (ImGui::BeginPopup(popup.c_str())) {
    for (const auto& p : kCronPresets) {
      const std::string row = std::string(tr(p.label)) + "  (" + p.expr + ")";
      if (ImGui::Selectable(row.c_str(), t.cron == p.expr)) {
        if (auto* st = stored_trigger(s, i)) {
          st->cron = p.expr;
          s.panel->dirty = true;
        }
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndPopup();
  }
  ImGui::AlignTextToFramePadding();
  muted("cron");
  ImGui::SameLine();
  // The field edits this copy, and the store is touched only in a frame where the text changed.
  std::string cron = t.cron;
  ImGui::SetNextItemWidth(180);
  if (ImGui::InputTextWithHint("##cron", std::string(tr(K::min_hour_day_month_weekday)).c_str(), &cron)) {
    if (auto* st = stored_trigger(s, i)) {
      st->cron = cron;
      s.panel->dirty = true;
    }
  }
  ImGui::PushTextWrapPos(0);
  muted(tr(K::n5_fields_minute_hour_day));
  ImGui::PopTextWrapPos();
}

// Reserves the space with a Dummy, then paints over it through the draw list. The box itself takes
// no input: drops are matched later against the card's rectangle by route_window_drop, and the
// button below opens a file dialog.
void show_drop_box(YardState& s, const fy::TriggerRule& t, bool highlight, dialogs::DialogService& dialogs) {
  const float w = std::max(ImGui::GetContentRegionAvail().x, 80.0f);
  const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1 = p0 + ImVec2(w, 72);
  ImGui::Dummy(ImVec2(w, 72));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 line = highlight ? rgba(160, 200, 120) : palette::kMutedText;
  dl->AddRectFilled(p0, p1, highlight ? rgba(48, 58, 42) : palette::kCard, 8);
  dl->AddRect(p0, p1, highlight ? rgba(160, 200, 120) : palette::kStroke, 8);
  // Draws an L-shaped mark in each corner. The low bit of c picks right over left and the high bit
  // bottom over top: c = 1 is the top right corner, with its arms going 8 to the left and 8 down.
  for (int c = 0; c < 4; ++c) {
    const float x = c % 2 ? p1.x - 4 : p0.x + 4, y = c / 2 ? p1.y - 4 : p0.y + 4;
    const float dx = c % 2 ? -8 : 8, dy = c / 2 ? -8 : 8;
    dl->AddLine(ImVec2(x, y + dy), ImVec2(x, y), line);
    dl->AddLine(ImVec2(x, y), ImVec2(x + dx, y), line);
  }
  const bool folder = !trim_field_copy(t.watch_dir).empty();
  const TextKey key = highlight ? (folder ? K::release_to_copy_run : K::release_to_run_no_folder)
                                : (folder ? K::drop_a_file_here_copy : K::drop_a_file_here_to);
  const std::string_view text = tr(key);
  ImFont* font = ImGui::GetFont();
  const ImVec2 ts = font->CalcTextSizeA(12, FLT_MAX, 0, text.data(), text.data() + text.size());
  dl->AddText(font, 12, (p0 + p1) * 0.5f - ts * 0.5f, highlight ? rgba(200, 230, 170) : palette::kMutedText,
              text.data(), text.data() + text.size());
  // A press is ignored while another file pick is pending. The request keeps the trigger's id and
  // folder because the answer arrives in a later frame, through poll_pickers.
  if (ghost_button(tr(K::pick_file), 20) && !s.file_pick) {
    dialogs::DialogRequest req;
    req.kind = dialogs::DialogKind::OpenFile;
    s.file_pick = PendingFilePick{t.id, t.watch_dir, dialogs.open(req)};
  }
}

// Collects the answers of the folder and file dialogs without blocking. An empty poll means the
// dialog is still open; after that there is a path, a cancellation that is dropped silently, or an
// error that goes to the status line.
void poll_pickers(YardState& s) {
  if (s.folder_pick && s.folder_pick->dialog) {
    if (auto r = s.folder_pick->dialog->poll()) {
      if (*r && !(*r)->cancelled()) {
        // The trigger is looked up by id, not by index, since the list may have changed while the
        // dialog was open. With no match the chosen folder is dropped.
        if (fy::Workflow* w = selected_workflow_mut(s.panel->store))
          for (auto& t : w->triggers)
            if (t.id == s.folder_pick->trigger_id) {
              t.watch_dir = (*r)->paths.front().string();
              s.panel->dirty = true;
            }
      } else if (!*r) {
        set_status(s, r->error());
      }
      // Cleared for each kind of answer, cancellation and error included, but not while the dialog
      // is open. Until then the browse button starts no second dialog.
      s.folder_pick.reset();
    }
  }
  if (s.file_pick && s.file_pick->dialog) {
    if (auto r = s.file_pick->dialog->poll()) {
      if (*r && !(*r)->cancelled()) {
        const auto n =
            fy::accept_zone_drop(*s.panel, {(*r)->paths.front()}, s.file_pick->watch_dir, s.file_pick->trigger_id);
        report_queued(s, n, s.file_pick->watch_dir, K::queued_file_s, K::could_not_queue_files_copy);
      } else if (!*r) {
        set_status(s, r->error());
      }
      s.file_pick.reset();
    }
  }
}

// Hands the files dropped on the window to a trigger of the selected workflow. The zones must come
// from the cards laid out in this same frame, because they are compared with the drop position as
// screen rectangles.
void route_window_drop(YardState& s, const std::vector<DropZone>& zones) {
  const int frame = ImGui::GetFrameCount();
  const ImVec2 win_pos = ImGui::GetMainViewport()->Pos;
  for (const auto& d : drops::queue().take(frame)) {
    // Drop positions are relative to the application window and the zones are in screen
    // coordinates, so the window's origin is added first.
    const ImVec2 at = d.pos + win_pos;
    const DropZone* zone = nullptr;
    for (const auto& z : zones)
      if (at.x >= z.min.x && at.y >= z.min.y && at.x <= z.max.x && at.y <= z.max.y) {
        zone = &z;
        break;
      }
    // With a single file-drop card there is no doubt about the target, so a drop anywhere in the
    // window goes to it. With two or more cards a drop between them is refused with a status
    // message.
    if (!zone && zones.size() == 1) zone = &zones.front();
    if (!zone) {
      set_status(s, std::string(tr(K::drop_ignored_release_on_a)));
      continue;
    }
    // Entries without a path are left out. If nothing remains the user is told so, and nothing is
    // queued.
    std::vector<std::filesystem::path> paths;
    for (const auto& p : d.paths)
      if (!p.empty()) paths.emplace_back(p);
    if (paths.empty()) {
      set_status(s, std::string(tr(K::drop_had_no_file_path)));
      continue;
    }
    const auto n = fy::accept_zone_drop(*s.panel, paths, zone->watch_dir, zone->id);
    report_queued(s, n, zone->watch_dir, K::queued_file_s_from_drop, K::drop_panel_could_not_queue);
  }
}

// Declared here because the public functions below call them before their definitions. The later
// unnamed namespace blocks are the same namespace within this source file, so the definitions
// match.
void show_node_fields(YardState& s, fy::Workflow& wf, fy::GraphNode& node_ref);
void show_workflow_fields(YardState& s, fy::Workflow& wf, dialogs::DialogService& dialogs);

}  // namespace

// The span points at a constant array of static lifetime, so callers may keep it.
std::span<const CronPreset> cron_presets() { return kCronPresets; }

// Lists the variable names a node can see: those of the project, of the workflow, and those
// published by upstream Share nodes. Names come back unique, with the SHARE_ ones last and both
// groups sorted, so PATH, SHARE_A and HOME end up as HOME, PATH, SHARE_A.
std::vector<std::string> accessible_var_names(const fy::Project& p, const fy::Workflow& w, const std::string& node_id) {
  std::vector<std::string> names;
  // A name defined at both project and workflow level is listed once, and unnamed entries are
  // skipped.
  auto add = [&](const std::string& n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  for (const auto& v : p.env) add(v.key);
  for (const auto& v : w.env) add(v.key);
  const auto up = fy::upstream_nodes(w.edges, node_id);
  for (const auto& n : w.nodes)
    if (n.kind == fy::NodeKind::Share && up.count(n.id))
      for (const auto& name : share_env_names(n)) add(name);
  // The partition returns the first SHARE_ name, which is the border for the two sorts that
  // follow. One plain sort would mix the SHARE_ names in with the others.
  auto split = std::stable_partition(names.begin(), names.end(), [](const std::string& n) { return n.rfind("SHARE_", 0) != 0; });
  std::sort(names.begin(), split);
  std::sort(split, names.end());
  return names;
}

void show_node_inspector(YardState& s) {
  auto& store = s.panel->store;
  if (!store.selected_node) {
    card_frame(tr(K::no_node_selected), tr(K::click_a_node_on_the));
    return;
  }
  // Copied because deleting the node resets the stored selection while the fields are still being
  // drawn.
  const std::string node_id = *store.selected_node;
  fy::Workflow* w = selected_workflow_mut(store);
  // A missing workflow also yields no node, so the one check below covers both and the workflow
  // pointer can be used after it.
  fy::GraphNode* node = find_node(w, node_id);
  if (!node) {
    card_frame(tr(K::node_missing), tr(K::selection_no_longer_exists_on));
    return;
  }
  // The fields carry the project's, the workflow's and the node's ids (a duplicated project keeps
  // its workflows' ids, a duplicated workflow its nodes').
  const fy::Project* p = selected_project_mut(store);
  const RecordScope scope{p ? std::string_view(p->id) : std::string_view(), w->id, node_id};
  show_node_fields(s, *w, *node);
}

namespace {

// Unlike the trigger cards, these fields edit the stored node in place. The node pointer stays
// good only until the node list changes, which here happens in the delete branch alone, and that
// branch returns at once.
void show_node_fields(YardState& s, fy::Workflow& wf, fy::GraphNode& node_ref) {
  auto& store = s.panel->store;
  fy::Workflow* w = &wf;
  fy::GraphNode* node = &node_ref;
  // Must be a copy: the delete branch compares against it while the node that owns the original
  // string is being moved or destroyed.
  const std::string node_id = node->id;
  bool& dirty = s.panel->dirty;
  muted(tr(K::name_678));
  ImGui::SetNextItemWidth(-FLT_MIN);
  if (ImGui::InputText("##node_name", &node->name)) dirty = true;

  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 4));
  ImGui::AlignTextToFramePadding();
  muted(tr(K::kind));
  // The position in this list is cast to and from NodeKind, so its order has to follow the
  // enumerator values.
  static constexpr TextKey kKinds[] = {K::program, K::split, K::merge, K::share};
  for (int k = 0; k < 4; ++k) {
    ImGui::SameLine();
    ImGui::PushID(k);
    if (selectable_pick(tr(kKinds[k]), static_cast<int>(node->kind) == k)) {
      node->kind = static_cast<fy::NodeKind>(k);
      dirty = true;
    }
    ImGui::PopID();
  }
  ImGui::AlignTextToFramePadding();
  muted(tr(K::exec));
  ImGui::SameLine();
  if (selectable_pick(tr(K::sync_1547), node->exec == fy::NodeExec::Sync)) {
    node->exec = fy::NodeExec::Sync;
    dirty = true;
  }
  ImGui::SameLine();
  if (selectable_pick(tr(K::async), node->exec == fy::NodeExec::Async)) {
    node->exec = fy::NodeExec::Async;
    dirty = true;
  }
  ImGui::PopStyleVar();

  // The kind is read after the choices above, so a switch to or from Share changes the fields in
  // the same frame. The command text is kept, as both branches edit the same member.
  if (node->kind == fy::NodeKind::Share) {
    label(tr(K::share_keys_panel), palette::kText);
    muted(tr_fmt(current_lang(), K::publishes_stdin_plus_name_field, {fy::share_env_name(node->name)}));
    // The rows hold references into the vector, so an erase has to wait until the loop is over.
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < node->share_vars.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      auto& v = node->share_vars[i];
      // Key, "=", value and the remove icon share the row's width exactly, so the icon stays whole.
      const float gap = ImGui::GetStyle().ItemSpacing.x;
      // Width that does not stretch: the equals sign, the icon of 20 and the three gaps between
      // the four items.
      const float fixed = ImGui::CalcTextSize("=").x + 20 + 3 * gap;
      const float a = std::max(ImGui::GetContentRegionAvail().x - fixed, 2.0f);
      // The key gets 35 percent of the rest, within limits, and the value takes what remains. With
      // 198 to share the key is 69.3 and the value 128.7; with 400 the key stops at 88; with 60
      // the lower limit is half, so both get 30.
      const float kw = std::clamp(0.35f * a, std::min(56.0f, a / 2), 88.0f), vw = std::max(a - kw, 1.0f);
      ImGui::SetNextItemWidth(kw);
      if (ImGui::InputTextWithHint("##k", "KEY", &v.key)) dirty = true;
      ImGui::SameLine();
      ImGui::TextUnformatted("=");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(vw);
      if (ImGui::InputTextWithHint("##v", std::string(tr(K::value_1550)).c_str(), &v.value)) dirty = true;
      ImGui::SameLine();
      if (icon_button(kTrash, tr(K::remove_this_key), 20, 20)) remove = i;
      // Shows the name under which the value will be published, once the key holds more than
      // blanks.
      if (!trim_field_copy(v.key).empty()) label("\xe2\x86\x92 $" + fy::share_var_env_name(node->name, v.key), kOrange);
      ImGui::PopID();
    }
    if (remove) {
      node->share_vars.erase(node->share_vars.begin() + static_cast<std::ptrdiff_t>(*remove));
      dirty = true;
    }
    if (ghost_button(tr(K::add_key), 20)) {
      node->share_vars.push_back({});
      dirty = true;
    }
    muted(tr(K::optional_stdin_note_also_stored));
    if (ImGui::InputTextMultiline("##command", &node->command, ImVec2(-FLT_MIN, ImGui::GetTextLineHeight() * 2 + 8)))
      dirty = true;
    field_hint(node->command, tr(K::unused_for_share_body_comes));
  } else {
    muted(tr(K::command_container));
    if (ImGui::InputTextMultiline("##command", &node->command, ImVec2(-FLT_MIN, ImGui::GetTextLineHeight() * 4 + 8)))
      dirty = true;
    field_hint(node->command, tr(K::program_args_env_from_project));
  }

  fy::Project* p = selected_project_mut(store);
  std::vector<std::string> names;
  // Filled after the fields above, so renamed nodes and keys appear in the list in the same frame.
  std::set<std::string> stdin_names;
  if (p && w) {
    names = accessible_var_names(*p, *w, node_id);
    stdin_names = share_stdin_names(*w, node_id);
  }
  label(tr(K::accessible_variables), palette::kText);
  muted(tr(K::env_green_share_stdin_body));
  if (names.empty()) muted(tr(K::none_yet_connect_ancestor_shares));
  // Membership in the stdin set is tested first, so a stdin name that also begins with SHARE_ is
  // drawn in sky and not in orange.
  for (const auto& n : names)
    label("$" + n, stdin_names.count(n) ? kSky : n.rfind("SHARE_", 0) == 0 ? kOrange : kGreen);

  if (ghost_button(tr(K::link_from_here), 20)) {
    s.link_from = node_id;
    set_status(s, std::string(tr(K::click_a_target_node_on)));
  }
  ImGui::SameLine();
  if (icon_button(kTrash, tr(K::delete_node), 20, 20)) {
    // The node and the edges at either end of it go together, so no remaining edge refers to it.
    // The selection and a link that was being drawn are dropped too.
    std::erase_if(w->nodes, [&](const fy::GraphNode& n) { return n.id == node_id; });
    std::erase_if(w->edges, [&](const fy::GraphEdge& e) { return e.from == node_id || e.to == node_id; });
    store.selected_node.reset();
    s.link_from.reset();
    dirty = true;
    set_status(s, std::string(tr(K::deleted_node)));
    // The node pointer no longer refers to this node after the erase, so nothing below may run in
    // this frame.
    return;
  }

  label(tr(K::connected_edges), palette::kText);
  std::vector<fy::GraphEdge> touching;
  for (const auto& e : w->edges)
    if (e.from == node_id || e.to == node_id) touching.push_back(e);
  if (touching.empty()) muted(tr(K::no_edges_use_link_from));
  std::optional<fy::GraphEdge> remove_edge;
  for (std::size_t i = 0; i < touching.size(); ++i) {
    const auto& e = touching[i];
    ImGui::PushID(static_cast<int>(i));
    // The arrow is seen from the inspected node: for an edge from A to B, A lists an arrow to B
    // and B lists an arrow from A.
    const std::string text = e.from == node_id ? "\xe2\x86\x92 " + node_display_name(*w, e.to)
                                               : "\xe2\x86\x90 " + node_display_name(*w, e.from);
    ImGui::AlignTextToFramePadding();
    label(text, palette::kText);
    ImGui::SameLine();
    if (icon_button(kTrash, tr(K::remove_edge), 20, 20)) remove_edge = e;
    ImGui::PopID();
  }
  if (remove_edge) {
    // Edges are matched by their two ends, so duplicates between the same nodes in the same
    // direction disappear together.
    std::erase_if(w->edges, [&](const fy::GraphEdge& e) { return e.from == remove_edge->from && e.to == remove_edge->to; });
    dirty = true;
  }
}

}  // namespace

// Both halves run the same row code with the same widget names; the different scope names in
// show_env_rows keep their fields apart.
void show_env_pane(YardState& s) {
  label(tr(K::project_env), palette::kText);
  show_env_rows(s, true);
  label(tr(K::workflow_env), palette::kText);
  show_env_rows(s, false);
  ImGui::PushTextWrapPos(0);
  muted(tr(K::workflow_vars_override_project_vars));
  ImGui::PopTextWrapPos();
}

void show_workflow_pane(YardState& s, dialogs::DialogService& dialogs) {
  // Polled before the workflow is looked up, so a finished dialog is dealt with even when no
  // workflow is selected, and a new folder is already in the card drawn below.
  poll_pickers(s);
  fy::Workflow* w = selected_workflow_mut(s.panel->store);
  if (!w) {
    card_frame(tr(K::no_workflow), tr(K::select_a_workflow_to_attach));
    return;
  }
  // The fields carry the project's and the workflow's ids: its labels or a trigger's text being
  // typed never reach another workflow (duplicates keep their source's workflow and trigger ids).
  const fy::Project* p = selected_project_mut(s.panel->store);
  const RecordScope scope{p ? std::string_view(p->id) : std::string_view(), w->id};
  show_workflow_fields(s, *w, dialogs);
}

namespace {

// Draws the labels, the add buttons and one card per trigger, then routes drops and carries out a
// removal. That order matters: the cards need a list that stays unchanged, and routing needs their
// final rectangles.
void show_workflow_fields(YardState& s, fy::Workflow& wf, dialogs::DialogService& dialogs) {
  fy::Workflow* w = &wf;
  bool& dirty = s.panel->dirty;
  // Required worker labels.
  ImGui::AlignTextToFramePadding();
  muted(tr(K::require_labels));
  same_line_or_wrap(180);  // the field goes under its label in a narrow pane
  // The field's text is rebuilt from the list in each frame. While the field is being edited ImGui
  // works on its own buffer, so rejoining the labels does not disturb the typing.
  std::string labels;
  for (const auto& l : w->worker_labels) labels += (labels.empty() ? "" : ", ") + l;
  ImGui::SetNextItemWidth(std::min(180.0f, std::max(ImGui::GetContentRegionAvail().x, 60.0f)));
  if (ImGui::InputTextWithHint("##labels", std::string(tr(K::empty_any_e_g_local)).c_str(), &labels)) {
    std::vector<std::string> parsed;
    std::string piece;
    // The added comma closes the last label, which would otherwise be left in piece. Typing
    // "local; gpu," gives the labels local and gpu; blank pieces are dropped.
    for (char c : labels + ",") {
      if (c == ',' || c == ';') {
        if (auto t = trim_field_copy(piece); !t.empty()) parsed.push_back(t);
        piece.clear();
      } else {
        piece += c;
      }
    }
    w->worker_labels = std::move(parsed);
    dirty = true;
  }
  ImGui::PushTextWrapPos(0);
  muted(tr(K::queued_drops_for_this_workflow));
  ImGui::PopTextWrapPos();

  auto add_trigger = [&](fy::TriggerKind kind) {
    fy::TriggerRule t;
    // The id ties together the card's widgets, its preset popup, its pending dialogs and its
    // removal, so a new trigger needs one of its own.
    t.id = fy::make_yard_id();
    t.kind = kind;
    t.enabled = true;
    if (kind == fy::TriggerKind::Cron) {
      t.cron = "0 * * * *";
    } else {
      t.name_tag = "TAG";
      t.suffix = ".ready";
    }
    w->triggers.push_back(std::move(t));
    dirty = true;
    set_status(s, std::string(tr(kind == fy::TriggerKind::Cron ? K::added_cron_trigger : K::added_file_drop_trigger)));
  };
  if (ghost_button(tr(K::add_cron), 20)) add_trigger(fy::TriggerKind::Cron);
  ImGui::SameLine();
  if (ghost_button(tr(K::add_file_drop), 20)) add_trigger(fy::TriggerKind::FileDrop);

  // Copied after the add buttons, so a new trigger gets its card at once. From here until the
  // removal at the end, index i means the same trigger in the copy and in the store.
  const std::vector<fy::TriggerRule> triggers = w->triggers;
  std::vector<DropZone> zones;
  std::optional<std::string> remove;
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    const auto& t = triggers[i];
    // Keyed by id and not by position, so the fields of later cards keep their identity when an
    // earlier card is removed.
    ImGui::PushID(t.id.c_str());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The card's height is known only after its contents are laid out. The contents therefore go
    // to channel 1 first, the background to channel 0 afterwards, and the merge puts the
    // background underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 c0 = ImGui::GetCursorScreenPos();
    // Takes off 12 on each side: 300 available leaves 276 inside, and the card is 300 wide again
    // once the 24 are added back.
    const float inner_w = std::max(ImGui::GetContentRegionAvail().x - 24, 120.0f);
    ImGui::SetCursorScreenPos(c0 + ImVec2(12, 8));
    // Grouping makes the whole contents one item, so that its rectangle gives the lower edge of
    // the card.
    ImGui::BeginGroup();
    ImGui::PushItemWidth(inner_w);
    // Header.
    ImGui::AlignTextToFramePadding();
    label(t.kind == fy::TriggerKind::Cron ? std::string_view("cron") : tr(K::file_drop),
          t.enabled ? palette::kText : palette::kMutedText);
    ImGui::SameLine();
    bool enabled = t.enabled;
    if (ImGui::Checkbox(std::string(tr(t.enabled ? K::on_1248 : K::off)).c_str(), &enabled)) {
      if (auto* st = stored_trigger(s, i)) {
        st->enabled = enabled;
        dirty = true;
      }
    }
    ImGui::SameLine();
    if (icon_button(kTrash, tr(K::remove_trigger), 20, 20)) remove = t.id;
    if (t.kind == fy::TriggerKind::Cron) {
      show_cron_rows(s, t, i);
    } else {
      ImGui::AlignTextToFramePadding();
      muted(tr(K::folder));
      ImGui::SameLine();
      std::string dir = t.watch_dir;
      ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x - 88, 64.0f, 280.0f));
      if (ImGui::InputTextWithHint("##watch", std::string(tr(K::desktop_tag_or_userprofile_desktop)).c_str(), &dir)) {
        if (auto* st = stored_trigger(s, i)) {
          st->watch_dir = dir;
          dirty = true;
        }
      }
      ImGui::SameLine();
      if (ghost_button(tr(K::browse), 20) && !s.folder_pick) {
        dialogs::DialogRequest req;
        req.kind = dialogs::DialogKind::Folder;
        s.folder_pick = PendingFolderPick{t.id, dialogs.open(req)};
      }
      ImGui::AlignTextToFramePadding();
      muted(tr(K::name_tag));
      ImGui::SameLine();
      std::string tag = t.name_tag, suffix = t.suffix;
      ImGui::SetNextItemWidth(100);
      if (ImGui::InputText("##tag", &tag))
        if (auto* st = stored_trigger(s, i)) {
          st->name_tag = tag;
          dirty = true;
        }
      ImGui::SameLine();
      muted(tr(K::suffix));
      ImGui::SameLine();
      ImGui::SetNextItemWidth(80);
      if (ImGui::InputText("##suffix", &suffix))
        if (auto* st = stored_trigger(s, i)) {
          st->suffix = suffix;
          dirty = true;
        }
      const std::string tt = trim_field_copy(t.name_tag), ts = trim_field_copy(t.suffix);
      // A blank folder is called out first, since the file name pattern applies to the disk watch,
      // which is off without a folder.
      if (trim_field_copy(t.watch_dir).empty()) label(tr(K::folder_empty_disk_watch_off), rgba(220, 160, 90));
      else if (!tt.empty() || !ts.empty()) muted(tr_fmt(current_lang(), K::disk_watch_filenames, {tt, ts}));
      show_drop_box(s, t, false, dialogs);  // GLFW 3.3 reports no drag hover
    }
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    const ImVec2 g1 = ImGui::GetItemRectMax();
    const ImVec2 c1(c0.x + inner_w + 24, g1.y + 8);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(c0, c1, t.enabled ? rgba(22, 30, 26) : rgba(20, 22, 26), 6);
    dl->AddRect(c0, c1, t.enabled ? rgba(52, 88, 68) : rgba(46, 50, 56), 6);
    dl->ChannelsMerge();
    // Drawn after the merge, so this narrow stripe lies on top of the card's background.
    dl->AddRectFilled(ImVec2(c0.x + 2, c0.y + 6), ImVec2(c0.x + 5, c1.y - 6), t.enabled ? rgba(96, 186, 132) : rgba(68, 72, 80), 2);
    ImGui::SetCursorScreenPos(ImVec2(c0.x, c1.y + 6));
    // Moving the cursor alone does not enlarge the window's content area. This empty item makes
    // the space below the card count for scrolling.
    ImGui::Dummy(ImVec2(0, 0));
    if (t.kind == fy::TriggerKind::FileDrop) {
      // The folder may have been edited earlier in this frame, and the copy still has the old
      // text, so the stored value is preferred for the drop zone.
      std::string dir = t.watch_dir;
      if (w) for (const auto& st : w->triggers) if (st.id == t.id) dir = st.watch_dir;
      zones.push_back({t.id, dir, c0, c1});
    }
    ImGui::PopID();
  }
  // Without a file-drop card the drop queue is not taken from here at all.
  if (!zones.empty()) route_window_drop(s, zones);
  // Done last because the cards address the store by index. The match is by id, so the position of
  // the trigger does not matter.
  if (remove) {
    if (fy::Workflow* wf = selected_workflow_mut(s.panel->store)) {
      std::erase_if(wf->triggers, [&](const fy::TriggerRule& t) { return t.id == *remove; });
      dirty = true;
      set_status(s, std::string(tr(K::removed_trigger)));
    }
  }
}

}  // namespace

}  // namespace wd::flow_yard_gui
