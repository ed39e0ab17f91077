#include "panels/workspace/pane_bars.hpp"

#include <imgui_internal.h>

#include <filesystem>
#include <memory>

#include "i18n.hpp"
#include "id_memory.hpp"
#include "lists/media_kinds.hpp"
#include "palette.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/workspace/worksheet_windows.hpp"
#include "runner.hpp"
#include "wd/widgets.hpp"

namespace wd::panels {

using namespace palette;
namespace ws = workspace;

ImGuiID pier_grid_state_id() { return pier_worksheet_view_id(); }
ImGuiID forge_grid_state_id() { return forge_worksheet_view_id(); }

void show_worksheet_count_status(const ws::WorksheetResult& result, ImGuiID grid_id,
                                 const GridControls& controls) {
  auto& memory = mem::memory();
  ws::WorksheetGridState grid = memory.get_or<ws::WorksheetGridState>(grid_id, {});
  bar_status_text(ws::worksheet_count_text(current_lang(), result, grid));
  if (controls) bar_right_aligned([&] { controls(grid, result.column_names); });
  memory.insert<ws::WorksheetGridState>(grid_id, std::move(grid));
}

void show_ink_primary_status(float zoom, const std::optional<ws::ArtboardSummary>& artboard,
                             const std::function<void()>& fit_control) {
  bar_status_text(ws::canvas_status_text(current_lang(), zoom, artboard));
  if (fit_control) bar_right_aligned(fit_control);
}

void show_ink_secondary_status(ImGuiID view_id,
                               const std::function<void(ink_slate::DisplayUnit&)>& units_control) {
  auto& memory = mem::memory();
  ink_slate::InkViewState view = memory.get_or<ink_slate::InkViewState>(view_id, {});
  bar_status_text(ws::units_text(static_cast<std::uint8_t>(view.unit), view.pixels_per_inch, current_lang()));
  if (units_control) bar_right_aligned([&] { units_control(view.unit); });
  memory.insert<ink_slate::InkViewState>(view_id, view);
}

void show_yard_primary_status(flow_yard::SharedYardStore& shared,
                              const std::function<void()>& workflow_buttons) {
  std::string text;
  {
    std::lock_guard lock(shared.lock);  // held only while two names are looked up and copied
    const auto& store = shared.store;
    std::vector<ws::NamedProject> projects;
    for (const auto& p : store.projects) {
      if (!store.selected_project || p.id != *store.selected_project) continue;
      ws::NamedProject named{p.id, p.name, {}};
      for (const auto& w : p.workflows)
        if (store.selected_workflow && w.id == *store.selected_workflow) named.workflows.push_back({w.id, w.name});
      projects.push_back(std::move(named));
      break;
    }
    text = ws::project_workflow_text(current_lang(), projects, store.selected_project.value_or(""),
                                     store.selected_workflow.value_or(""));
  }
  bar_status_text(text);
  if (workflow_buttons) bar_right_aligned(workflow_buttons);
}

void show_agent_primary_status(const agent_desk::AgentChatState& chat,
                               const std::function<void(bool, float)>& turn_status,
                               const std::function<void()>& new_chat_button) {
  const bool running = chat.running != 0;
  const float seconds = ws::elapsed_seconds(chat.turn_started, std::chrono::steady_clock::now());
  if (turn_status) turn_status(running, seconds);
  if (new_chat_button) bar_right_aligned(new_chat_button);
}

VoiceSource reel_voice_source(const std::optional<std::string>& selected_path) {
  VoiceSource v;
  if (!selected_path) return v;
  std::error_code ec;
  if (!std::filesystem::exists(*selected_path, ec) || ec) return v;
  v.path = *selected_path;
  const auto kind = lists::media_kind_of_path(*selected_path);
  v.playable = kind == lists::MediaKind::Audio || kind == lists::MediaKind::Video;
  return v;
}

void show_reel_secondary_status(const std::optional<std::string>& selected_path,
                                const std::function<void(const VoiceSource&)>& voice_action,
                                const std::function<void()>& history_toolbar) {
  if (voice_action) voice_action(reel_voice_source(selected_path));
  if (history_toolbar) bar_right_aligned(history_toolbar);
}

ImGuiID reel_clear_history_confirm_id() { return mem::make_id("frame_reel_clear_history_confirm"); }

void show_reel_clear_history_button(bool has_entries, bool confirm_open) {
  ImGui::BeginDisabled(!has_entries);
  const bool enabled = has_entries && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  const bool clicked = icon_text_button(std::nullopt, lookup_text(current_lang(), TextKey::clear_history),
                                        enabled, false, confirm_open);
  ImGui::EndDisabled();
  if (clicked && has_entries) mem::memory().insert<bool>(reel_clear_history_confirm_id(), true);
}

void show_paper_turn_primary_title() {
  const TextKey key = stored_tab_selection("paper_turn_primary") == 1 ? TextKey::edit_172 : TextKey::preview_171;
  bar_title(lookup_text(current_lang(), key));
}

ImU32 status_tone_colour(ws::StatusTone tone) {
  switch (tone) {
    case ws::StatusTone::Accent: return kAccent;
    case ws::StatusTone::Warning: return kWarning;
    case ws::StatusTone::Error: return kError;
    case ws::StatusTone::Muted: break;
  }
  return kMutedText;
}

void show_lens_primary_title(const LensPrimaryBars& bars) {
  bar_title("PageLens");
  if (bars.capturing)
    bar_status_text(lookup_text(current_lang(), TextKey::capturing));
  else if (bars.run_started)
    bar_status_text(*bars.run_started);
  if (bars.capture_controls) bar_right_aligned(bars.capture_controls);
}

void show_lens_primary_status(const LensPrimaryBars& bars) {
  bar_status_text(ws::lens_primary_status_text(current_lang(), bars.capturing, bars.proxy_port,
                                               bars.entry_count));
  if (bars.primary_controls) bar_right_aligned(bars.primary_controls);
}

void show_lens_secondary_title(const LensSecondaryBars& bars) {
  const AppLocale lang = current_lang();
  auto hint = [&](TextKey key, ImU32 colour) { bar_label(lookup_text(lang, key), 13.0f, colour); };
  switch (bars.primary_tab) {
    case ws::LensTab::Console:
      if (bars.console) bar_label(ws::cut_to_chars(bars.console->message, 64), 13.0f, kText);
      else hint(TextKey::select_a_log_line_to, kText);
      return;
    case ws::LensTab::Storage:
      if (bars.storage) {
        static constexpr ImU32 kKindColours[] = {kMutedText, kAccent, kWarning};
        const ImU32 colour = bars.storage->kind < 3 ? kKindColours[bars.storage->kind] : kMutedText;
        bar_label(ws::storage_detail_text(bars.storage->kind, bars.storage->key, bars.storage->value),
                  13.0f, colour);
      } else {
        hint(TextKey::select_an_item_to_see, kMutedText);
      }
      return;
    case ws::LensTab::Elements:
      if (bars.element) bar_label(ws::cut_to_chars(*bars.element, 64), 13.0f, kText);
      else hint(TextKey::select_or_pick_an_element, kText);
      return;
    case ws::LensTab::Dynamic:
      if (bars.dynamic)
        bar_label(ws::dynamic_entry_text(lang, bars.dynamic->description, bars.dynamic->gone), 13.0f,
                  bars.dynamic->gone ? kMutedText : kText);
      else
        hint(TextKey::select_an_entry_to_see, kText);
      return;
    case ws::LensTab::Traffic:
      break;
  }
  if (stored_tab_selection("page_lens_secondary") == 2) {
    if (bars.run_started) bar_label(*bars.run_started, 13.0f, kText);
    else hint(TextKey::this_session_has_no_har, kText);
    return;
  }
  if (!bars.traffic) {
    bar_label(lookup_text(lang, TextKey::select_a_request_to_inspect), 12.5f, kMutedText);
    return;
  }
  const auto& t = *bars.traffic;
  std::optional<std::string> size;
  if (t.body_size >= 0 && bars.format_bytes) size = bars.format_bytes(t.body_size);
  bar_label(ws::traffic_status_line(t.status, t.elapsed_ms, size), 12.5f,
            status_tone_colour(ws::http_status_tone(t.status)));
  if (bars.request_actions) bar_right_aligned([&] { bars.request_actions(t); });
}

void show_lens_secondary_status(const LensSecondaryBars& bars) {
  if (bars.clear_log) bars.clear_log(bars.list_has_entries);
  if (bars.primary_tab == ws::LensTab::Traffic && stored_tab_selection("page_lens_secondary") == 2 &&
      bars.copy_url)
    bar_right_aligned(bars.copy_url);
}

namespace {

void scroll_area(std::string_view tab_key, const std::function<void()>& content) {
  const float w = ImGui::GetContentRegionAvail().x;
  const float allowance = ImGui::GetStyle().ScrollbarSize;
  const ImGuiID id = ImHashStr(std::string(tab_key).c_str(), 0,
                               ImGui::GetCurrentWindow()->GetID("secondary_scroll"));
  ImGui::BeginChild(id, ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  ImGuiWindow* child = ImGui::GetCurrentWindow();
  const float right = child->Pos.x + std::max(w - allowance, 1.0f);
  child->WorkRect.Max.x = std::min(child->WorkRect.Max.x, right);
  child->ContentRegionRect.Max.x = std::min(child->ContentRegionRect.Max.x, right);
  if (content) content();
  ImGui::EndChild();
}

}  // namespace

void show_secondary_scroll(std::string_view tab_key, const std::function<void()>& content) {
  scroll_area(tab_key, content);
}

void show_scripts_scroll(bool live, const std::function<void(bool)>& content) {
  scroll_area("scripts", [&] {
    if (content) content(live);
  });
}

}  // namespace wd::panels
