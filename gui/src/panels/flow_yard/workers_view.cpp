// FlowYard's workers view: the hub address (and its token for another PC's hub), the hub row with
// Start hub / Stop hub / Refresh, this PC's registration row and its worker setup window, the
// token card of a hub started here, and one card per worker. Nothing here waits on the hub: every
// request is a job of the engine and its answer comes back as a note for the status line.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "common/clock.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "palette.hpp"
#include "repaint.hpp"
#include "panels/flow_yard/panel.hpp"
#include "wd/buttons.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"
#include "wd/window_keys.hpp"
#include "workspace/age.hpp"
#include "flow_yard/schedule.hpp"
#include "yard_station/hub_client.hpp"

namespace wd::flow_yard_gui {

using K = TextKey;
using palette::rgba;

namespace {

// A worker not seen by the hub for this long is shown stale.
constexpr std::uint64_t kOnlineSecs = 46;

constexpr ImU32 kWorkerGreen = rgba(140, 200, 140);
constexpr ImU32 kWorkerOrange = rgba(220, 160, 90);
constexpr ImU32 kYellow = rgba(240, 190, 100);
constexpr ImU32 kWorkerAccent = rgba(72, 186, 154);

std::string tf(TextKey key, std::initializer_list<std::string> args) {
  return tr_fmt(current_lang(), key, std::vector<std::string>(args));
}

void small(std::string_view text, float size, ImU32 colour) { paint::label(text, size, colour); }

void tooltip_on_hover(const std::string& text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

// The width a ghost or accent button of this height takes for `label`.
float button_width(std::string_view label, float height) {
  const ButtonClass cls = ghost_button_class(height);
  ImFont* font = paint::text_font(cls.text_size);
  return font->CalcTextSizeA(cls.text_size, FLT_MAX, 0.0f, label.data(), label.data() + label.size()).x +
         2.0f * cls.padding;
}

// "····abcd": never more of a stored token than its last four characters.
std::string token_tail(const std::string& token) {
  return tf(K::saved_token, {token.size() > 4 ? token.substr(token.size() - 4) : std::string()});
}

// The row label sitting in a fixed box, as the card's name and labels rows draw it.
void row_label(TextKey key) {
  const float x = ImGui::GetCursorScreenPos().x;
  small(tr(key), 11, palette::kMutedText);
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(std::max(at.x, x + 44), at.y));
}

void show_hub_url_row(YardState& s) {
  auto& panel = *s.panel;
  auto& store = panel.store;
  ImGui::AlignTextToFramePadding();
  small(tr(K::hub), 11, palette::kMutedText);
  ImGui::SameLine();
  ImGui::PushFont(paint::text_font(12));
  // At most what the line has left beside the label (a label of another language is wider).
  ImGui::SetNextItemWidth(std::min(180.0f, std::max(60.0f, ImGui::GetContentRegionAvail().x)));
  if (ImGui::InputTextWithHint("##hub_url", fy::kDefaultHubUrl, &store.hub_url)) panel.dirty = true;
  // The hub's token: kept in memory and stored (sealed) only with this PC's registration. A hub on
  // this machine may belong to another user or data folder, so the field is there for it too.
  {
    const float field_w = 140;
    const float line_end = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (line_end - ImGui::GetItemRectMax().x - ImGui::GetStyle().ItemSpacing.x >= field_w) ImGui::SameLine();
    ImGui::SetNextItemWidth(std::min(field_w, std::max(60.0f, ImGui::GetContentRegionAvail().x)));
    ImGui::InputTextWithHint("##hub_token", std::string(tr(K::hub_token)).c_str(), &panel.hub_token,
                             ImGuiInputTextFlags_Password);
    const auto& id = fy::worker_identity(panel);
    if (panel.hub_token.empty() && id && !id->token.empty() &&
        yard::normalize_hub_url(id->hub_url) == yard::normalize_hub_url(fy::hub_url_or_default(store.hub_url))) {
      // Beside the field when the tail fits there, else on the next line.
      const std::string tail = token_tail(id->token);
      if (line_end - ImGui::GetItemRectMax().x - ImGui::GetStyle().ItemSpacing.x >= paint::text_width(tail, 10.5f))
        ImGui::SameLine();
      ImGui::AlignTextToFramePadding();
      small(tail, 10.5f, palette::kMutedText);
    }
  }
  ImGui::PopFont();
}

void show_hub_section(YardState& s) {
  auto& panel = *s.panel;
  const bool online = fy::hub_online(panel);
  const bool here = panel.hub_job.running();
  ImGui::AlignTextToFramePadding();
  if (online && here) {
    small(tr(K::running_1003), 10.5f, kWorkerGreen);
    tooltip_on_hover(panel.hub_listen_addr && !panel.hub_listen_addr->empty() ? *panel.hub_listen_addr
                                                                               : panel.store.hub_url);
  } else if (online) {
    small(tr(K::online), 10.5f, kWorkerGreen);
    tooltip_on_hover(panel.store.hub_url);
  } else {
    small(tr(K::hub_offline), 10.5f, kWorkerOrange);
    if (yard::is_local_hub_url(panel.store.hub_url)) {
      ImGui::SameLine();
      if (ghost_button(tr(K::start_hub), 20)) {
        if (auto started = fy::start_embedded_hub(panel); !started) set_status(s, started.error());
      }
    }
  }
  if (here) {
    ImGui::SameLine();
    if (ghost_button(tr(K::stop_hub), 20)) {
      fy::stop_embedded_hub(panel);
    }
  }
  ImGui::SameLine();
  if (ghost_button(tr(K::refresh), 20)) {
    panel.last_status_poll = 0;
    panel.status_retry_after = 0;
    panel.status_refresh_requested = true;
    fy::refresh_hub_status(panel);
    set_status(s, std::string(tr(K::refreshing_workers_from_hub)));
  }
  if (panel.status_job.running()) {
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(16, 20));
    paint_spinner(ImGui::GetWindowDrawList(), ImVec2(p.x + 8, p.y + 10), 14, palette::kMutedText);
  }
}

// The token of the hub started here, in full until the card is closed; then its tail.
void show_token_card(YardState& s) {
  auto& panel = *s.panel;
  if (!panel.hub_job.running() || !panel.hub_info) return;
  std::string token;
  {
    std::lock_guard lock(panel.hub_info->mu);
    token = panel.hub_info->token;
  }
  if (token.empty()) return;
  // Shown in full once per token: a later start, or a later run of the program, shows its tail.
  const std::string mark = std::to_string(std::hash<std::string>{}(token));
  if (s.token_card_mark != mark) {
    s.token_card_mark = mark;
    auto& memory = mem::memory();
    const ImGuiID key = mem::make_id("flow_yard_hub_token_shown");
    s.token_card_closed = memory.persisted_text(key) == mark;
    if (!s.token_card_closed) memory.set_persisted_text(key, mark);
  }
  if (s.token_card_closed) {
    small(token_tail(token), 10.5f, palette::kMutedText);
    return;
  }
  paint::CardStyle style;
  style.margin_left = style.margin_right = style.margin_top = style.margin_bottom = 10;
  style.rounding = 6;
  style.fill = palette::kCard;
  style.stroke = kWorkerAccent;
  style.width = ImGui::GetContentRegionAvail().x;
  paint::begin_card(style);
  small(tr(K::hub_token_shown_once), 12, palette::kText);
  paint::wrapped_label(tr(K::workers_on_other_pcs_register), 11, palette::kMutedText,
                       std::max(style.width - 24, 80.0f));
  // In lines of 16 characters, so the whole token fits the rail.
  ImGui::PushFont(paint::text_font(11));
  for (std::size_t at = 0; at < token.size(); at += 16) ImGui::TextUnformatted(token.substr(at, 16).c_str());
  ImGui::PopFont();
  if (ghost_button(tr(K::copy), 20)) clipboard::set_text(token);
  ImGui::SameLine();
  if (ghost_button(tr(K::done_465), 20)) s.token_card_closed = true;
  paint::end_card();
}

void show_worker_setup_row(YardState& s, bool registered) {
  auto& panel = *s.panel;
  if (ghost_button(tr(registered ? K::worker_setup : K::register_this_pc_1215), 20)) s.setup_open = true;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  if (registered) {
    const auto& id = fy::worker_identity(panel);
    if (!id) return;
    small(tr(K::heartbeat_on), 10.5f, kWorkerGreen);
    tooltip_on_hover(std::string(tr(K::this_pc)) + " \xc2\xb7 " + id->worker_id);
  } else {
    small(tr(K::not_registered), 10.5f, palette::kMutedText);
  }
}

void show_cpu_gpu_row(bool& cpu, bool& gpu, bool& dirty) {
  if (ImGui::Checkbox("cpu", &cpu)) dirty = true;
  ImGui::SameLine();
  if (ImGui::Checkbox("gpu", &gpu)) dirty = true;
}

void show_worker_setup_window(YardState& s, bool registered) {
  auto& panel = *s.panel;
  auto& store = panel.store;
  const std::string title = std::string(tr(registered ? K::this_pc_worker_setup : K::register_this_pc_1217)) +
                            "###flow_yard_worker_setup_window";
  ImGui::SetNextWindowSize(ImVec2(320, 0), ImGuiCond_FirstUseEver);
  bool open = true;
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
    paint::drag_only_title_strip();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    paint::wrapped_label(tr(K::register_so_this_machine_can), 11, palette::kMutedText, 300);
    ImGui::AlignTextToFramePadding();
    row_label(K::name_1551);
    // A blank name registers under the machine's name, shown in its place.
    std::string name = store.local_register_name.empty() ? yard::machine_name() : store.local_register_name;
    ImGui::SetNextItemWidth(200);
    window_keys::first_field();
    if (ImGui::InputText("##register_name", &name)) {
      store.local_register_name = name;
      panel.dirty = true;
    }
    ImGui::AlignTextToFramePadding();
    row_label(K::labels);
    ImGui::SetNextItemWidth(200);
    if (ImGui::InputTextWithHint("##register_labels", std::string(tr(K::local_batch)).c_str(),
                                 &store.local_register_labels))
      panel.dirty = true;
    show_cpu_gpu_row(store.local_register_cpu, store.local_register_gpu, panel.dirty);
    const bool busy = panel.register_job.running();
    if (busy) ImGui::BeginDisabled();
    if (accent_button(tr(registered ? K::update_registration : K::register_text), 28)) {
      fy::register_this_pc(panel);
      s.close_setup_on_register = true;
    }
    if (busy) ImGui::EndDisabled();
    ImGui::SameLine();
    if (cancel_button(tr(K::cancel), 28)) {
      open = false;
      s.close_setup_on_register = false;
    }
    ImGui::PopStyleVar();
  }
  ImGui::End();
  if (!open) s.setup_open = false;
}

std::string os_label(yard::WorkerOs os) {
  switch (os) {
    case yard::WorkerOs::Macos: return "macOS";
    case yard::WorkerOs::Linux: return "Linux";
    case yard::WorkerOs::Other: return std::string(tr(K::other));
    default: return "Windows";
  }
}

struct CardFlags {
  bool this_pc = false;
  bool online = false;
  bool edited = false;
  bool hub_offline = false;  // the hub cannot be reached: nothing is known of the worker but its last sight
};

void show_worker_card_buttons(YardState& s, const std::string& id, const CardFlags& f, float right) {
  auto& panel = *s.panel;
  // Right to left: "Unregister" furthest right, then "Discard", then "Update".
  std::vector<std::pair<std::string, int>> buttons;
  if (f.online && f.edited) {
    buttons.emplace_back(std::string(tr(K::update)), 2);
    buttons.emplace_back(std::string(tr(K::discard)), 1);
  }
  if (f.this_pc && f.online) buttons.emplace_back(std::string(tr(K::unregister)), 0);
  if (buttons.empty()) return;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float total = 0;
  for (const auto& b : buttons) total += button_width(b.first, 20) + spacing;
  // At the head row's right end; on a row of their own when the rail is too narrow for both.
  const float line_start = ImGui::GetCursorScreenPos().x;
  ImGui::SameLine();
  ImVec2 at = ImGui::GetCursorScreenPos();
  if (at.x + total - spacing > right) {
    ImGui::NewLine();
    at = ImGui::GetCursorScreenPos();
    at.x = line_start;
  }
  ImGui::SetCursorScreenPos(ImVec2(std::max(right - total + spacing, at.x), at.y));
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (i) ImGui::SameLine();
    const auto& [text, which] = buttons[i];
    const bool clicked = which == 2 ? accent_button(text, 20) : ghost_button(text, 20);
    if (!clicked) continue;
    if (which == 0) {
      if (auto st = fy::unregister_this_pc(panel); !st) set_status(s, st.error());
    } else if (which == 1) {
      fy::discard_worker_edit(panel, id);
    } else if (auto st = fy::update_worker(panel, id, false); !st) {
      set_status(s, tf(K::hub_update_failed, {st.error()}));
    }
  }
}

// A keystroke in a card's field. Another worker's card is now unsaved; this PC's own card is sent
// when the field is left, and until its answer a status poll keeps what was typed.
void typed(YardState& s, const std::string& id, bool this_pc) {
  if (this_pc) s.panel->pushing_worker_ids.insert(id);
  else fy::commit_worker_edit(*s.panel, id, false);
}

// One worker's card; the row may be edited in place.
void show_worker_card(YardState& s, fy::WorkerRow& row, const CardFlags& f, std::uint64_t now, float right) {
  auto& panel = *s.panel;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImGui::AlignTextToFramePadding();
  small(tr(f.this_pc ? K::this_pc : K::worker), 10.5f, f.this_pc ? kWorkerAccent : palette::kMutedText);
  ImGui::SameLine();
  if (f.hub_offline)
    // The hub is gone: what is known is when it last saw the worker, not whether it runs.
    small(tf(K::last_seen_hub_offline, {worker_seen_clock(row, now)}), 10.5f, kWorkerOrange);
  else
    small(tr(f.online ? K::online : K::stale), 10.5f, f.online ? kWorkerGreen : kWorkerOrange);
  if (f.edited) {
    ImGui::SameLine();
    small(tr(K::unsaved), 10.5f, kYellow);
  }
  const std::string id = row.id;
  show_worker_card_buttons(s, id, f, right);
  // The row may have been replaced by a Discard refresh; look it up again.
  fy::WorkerRow* live = nullptr;
  for (auto& w : panel.store.workers)
    if (w.id == id) {
      live = &w;
      break;
    }
  if (!live) {
    ImGui::PopStyleVar();
    return;
  }
  // This PC's own card goes to the hub when an edit ends (field left, checkbox clicked); another
  // worker's card keeps its edits until "Update" or "Discard".
  // The fields are 168 wide where the card has the room, and end at its margin where it has not.
  const auto field_width = [right] { return std::max(40.0f, std::min(168.0f, right - ImGui::GetCursorScreenPos().x)); };
  ImGui::AlignTextToFramePadding();
  row_label(K::name_1551);
  ImGui::SetNextItemWidth(field_width());
  if (ImGui::InputText("##worker_name", &live->name)) typed(s, id, f.this_pc);
  if (f.this_pc && ImGui::IsItemDeactivatedAfterEdit()) fy::commit_worker_edit(panel, id, true);

  ImGui::AlignTextToFramePadding();
  row_label(K::labels);
  std::string joined;
  for (const auto& l : live->labels) joined += (joined.empty() ? "" : ", ") + l;
  ImGui::SetNextItemWidth(field_width());
  // While the field is being typed in, it keeps its own text; the row takes the parsed labels.
  if (ImGui::InputTextWithHint("##worker_labels", std::string(tr(K::local_gpu)).c_str(), &joined)) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (start <= joined.size()) {
      const std::size_t comma = std::min(joined.find(',', start), joined.size());
      const std::string_view piece = trim(std::string_view(joined).substr(start, comma - start));
      if (!piece.empty()) labels.emplace_back(piece);
      start = comma + 1;
    }
    live->labels = std::move(labels);
    typed(s, id, f.this_pc);
  }
  if (f.this_pc && ImGui::IsItemDeactivatedAfterEdit()) fy::commit_worker_edit(panel, id, true);

  ImGui::AlignTextToFramePadding();
  small(tf(K::os, {os_label(live->os)}), 10.5f, palette::kMutedText);
  ImGui::SameLine();
  if (ImGui::Checkbox("cpu", &live->cpu)) fy::commit_worker_edit(panel, id, f.this_pc);
  ImGui::SameLine();
  if (ImGui::Checkbox("gpu", &live->gpu)) fy::commit_worker_edit(panel, id, f.this_pc);
  small(tf(K::id_seen, {id, worker_seen_age(*live, now)}), 10, palette::kMutedText);
  ImGui::PopStyleVar();
}

}  // namespace

bool worker_online(const fy::WorkerRow& w, std::uint64_t now) {
  // A last sight ahead of this PC's clock counts from then.
  return (now >= w.last_seen ? now - w.last_seen : 0) < kOnlineSecs;
}

std::string worker_seen_clock(const fy::WorkerRow& w, std::uint64_t now) {
  // The time of day for a sight of today, the date too for an older one.
  const std::string seen = fy::local_time_text(static_cast<std::int64_t>(w.last_seen));
  const std::string today = fy::local_time_text(static_cast<std::int64_t>(now));
  if (seen.size() == 19 && today.size() == 19 && seen.compare(0, 10, today, 0, 10) == 0) return seen.substr(11);
  return seen;
}

std::string worker_seen_age(const fy::WorkerRow& w, std::uint64_t now) {
  return workspace::format_age_seconds(now >= w.last_seen ? now - w.last_seen : 0, current_lang());
}

namespace {

void show_worker_cards(YardState& s) {
  auto& panel = *s.panel;
  auto& workers = panel.store.workers;
  if (workers.empty()) {
    card_frame(tr(K::no_workers_on_hub), tr(K::start_hub_then_use_register));
    return;
  }
  const std::uint64_t now = unix_now_secs();
  const bool hub_up = fy::hub_online(panel);
  std::vector<std::string> ids;
  for (const auto& w : workers) ids.push_back(w.id);
  std::stable_sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const float width = ImGui::GetContentRegionAvail().x;
  for (const auto& id : ids) {
    auto it = std::find_if(workers.begin(), workers.end(), [&](const fy::WorkerRow& w) { return w.id == id; });
    if (it == workers.end()) continue;  // gone after a click on an earlier card
    CardFlags f;
    f.this_pc = it->is_this_pc;
    // Turning stale, and the age growing, are changes the background step sees (workers_shown):
    // the card asks for no frame of its own, which a newer sight would make one for nothing.
    f.hub_offline = !hub_up;
    f.online = hub_up && worker_online(*it, now);
    f.edited = panel.edited_worker_ids.count(id) > 0;
    paint::CardStyle style;
    style.margin_left = style.margin_right = style.margin_top = style.margin_bottom = 10;
    style.rounding = 6;
    style.width = width;
    if (f.this_pc) {
      style.stroke = kWorkerAccent;
      style.stroke_width = 1.5f;
      style.fill = rgba(72, 186, 154, 20);
    } else if (f.online) {
      style.stroke = rgba(88, 108, 138);
      style.fill = rgba(36, 42, 52);
    } else {
      style.stroke = rgba(110, 88, 62);
      style.fill = rgba(34, 30, 26);
    }
    ImGui::PushID(id.c_str());
    // The card's content ends at its right margin, measured before the card moves the cursor in.
    const float content_right = ImGui::GetCursorScreenPos().x + width - style.margin_right;
    paint::begin_card(style);
    show_worker_card(s, *it, f, now, content_right);
    paint::end_card();
    ImGui::PopID();
  }
}

}  // namespace

bool show_workers_view(YardState& s) {
  auto& panel = *s.panel;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  show_hub_url_row(s);
  show_hub_section(s);
  const bool registered = fy::registered_here(panel, panel.store.hub_url);
  show_worker_setup_row(s, registered);
  if (s.setup_open) show_worker_setup_window(s, registered);
  show_token_card(s);
  show_worker_cards(s);
  ImGui::PopStyleVar();
  return true;
}

void apply_hub_notes(YardState& s) {
  auto& panel = *s.panel;
  if (panel.register_succeeded) {
    panel.register_succeeded = false;
    if (s.close_setup_on_register) s.setup_open = false;
    s.close_setup_on_register = false;
  }
  for (const auto& n : fy::take_hub_notes(panel)) {
    switch (n.kind) {
      case fy::HubNote::Kind::Registered:
        set_status(s, tf(K::registered_labels_heartbeat_on, {n.a, n.b}));
        break;
      case fy::HubNote::Kind::Unregistered: set_status(s, tf(K::unregistered, {n.a})); break;
      case fy::HubNote::Kind::Updated: set_status(s, tf(K::updated_worker_on_hub, {n.a})); break;
      case fy::HubNote::Kind::UpdateFailed: set_status(s, tf(K::hub_update_failed, {n.a})); break;
      case fy::HubNote::Kind::SaveFailed: set_status(s, tf(K::save_failed, {n.a})); break;
      case fy::HubNote::Kind::HubStopped: set_status(s, std::string(tr(K::hub_stopped))); break;
      case fy::HubNote::Kind::RegisterFailed:
      case fy::HubNote::Kind::HubMessage: set_status(s, n.a); break;
    }
  }
}

}  // namespace wd::flow_yard_gui
