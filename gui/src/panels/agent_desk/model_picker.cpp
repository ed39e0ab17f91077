// The "Choose model" tab: the current model, Refresh, the typed model id, and the provider's
// models as rows that pick a model on a click and reorder the cached list when dragged.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/provider_choice.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "lists/drag.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/agent_desk/provider_dialog.hpp"
#include "panels/list_widget/list_parts.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"
#include "palette.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using K = TextKey;

namespace {

constexpr ImU32 kText = palette::kText;
constexpr ImU32 kMuted = palette::kMutedText;
constexpr ImU32 kStroke = palette::kStroke;
constexpr ImU32 kAccent = palette::kAccent;
constexpr ImU32 kVision = IM_COL32(214, 158, 52, 255);
constexpr ImU32 kWarning = IM_COL32(220, 120, 120, 255);
constexpr float kRowHeight = 28;
constexpr float kRowGap = 2;
constexpr float kPitch = kRowHeight + kRowGap;

// The rows; a drop that moves a row answers (dragged row, slot).
std::optional<lists::DropMove> show_model_rows(AgentDeskPanel& p, const std::vector<std::string>& names) {
  ProviderDialogState& d = p.provider_dialog;
  lists::DragListState& drag = d.model_drag;
  const ImGuiIO& io = ImGui::GetIO();
  const std::size_t n = names.size();
  auto id_at = [&](std::size_t i) { return names[i]; };
  lists::follow_dragged_item(drag, n, id_at);
  const bool released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  if (drag.dragging && !ImGui::IsMouseDown(ImGuiMouseButton_Left) && !released) drag = lists::DragListState{};

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float x = window->DC.CursorPos.x;
  const float top = window->DC.CursorPos.y;
  const float threshold = io.MouseDragThreshold;
  const bool moved_while_pressed = io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  std::optional<std::string> picked;
  std::vector<std::pair<ImRect, bool>> rows;  // rect, hovered
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ImRect rect(x, top + static_cast<float>(i) * kPitch, x + width, top + static_cast<float>(i) * kPitch + kRowHeight);
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::PushID(static_cast<int>(i));
    const ImGuiID id = window->GetID(names[i].c_str());
    ImGui::PopID();
    ImGui::ItemSize(ImVec2(width, kRowHeight));
    bool hovered = false, held = false;
    if (ImGui::ItemAdd(rect, id)) {
      const bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_PressedOnClickRelease);
      if (held && !drag.dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        drag.dragging = i;
        drag.dragging_id = names[i];
      }
      if (hovered) ImGui::SetMouseCursor(drag.dragging ? ImGuiMouseCursor_ResizeAll : ImGuiMouseCursor_Hand);
      if (pressed && !moved_while_pressed && !drag.dragging) picked = names[i];
    }
    rows.emplace_back(rect, hovered);
  }
  ImGui::SetCursorScreenPos(ImVec2(x, top + static_cast<float>(n) * kPitch));
  ImGui::Dummy(ImVec2(width, drag.dragging ? 8.0f : 0.0f));

  if (!drag.dragging) {
    drag.drop_slot.reset();
  } else {
    std::optional<float> pointer_y;
    if (ImGui::IsMousePosValid(&io.MousePos)) pointer_y = io.MousePos.y;
    drag.drop_slot = lists::next_drop_slot(lists::VisibleRows::all(n), lists::RowGeometry{top, kPitch, kRowHeight}, n,
                                           pointer_y, drag.drop_slot);
  }

  if (picked) {
    ad::choose_model(p.state, *picked);
    d.editor.model_text = *picked;
  }

  ImDrawList* draw = window->DrawList;
  for (std::size_t i = 0; i < n; ++i) {
    const ImRect& rect = rows[i].first;
    const bool dragged = drag.dragging == i;
    const bool selected = names[i] == d.editor.model_text;
    lists::paint_named_list_row(rect, dragged, selected, drag.drop_slot == i, drag.dragging.has_value());
    const ImU32 colour = ad::is_chat_model(names[i]) ? kVision : selected || dragged ? kText : kMuted;
    paint::text_left_centred(draw, rect.Min.x + 10, (rect.Min.y + rect.Max.y) / 2, colour, names[i], 12);
  }
  if (n > 0 && drag.drop_slot == n) {
    const float bottom = top + static_cast<float>(n - 1) * kPitch + kRowHeight;
    draw->AddLine(ImVec2(x + 4, bottom + 3), ImVec2(x + width - 4, bottom + 3), kAccent, 2.0f);
  }
  if (released && (drag.dragging || drag.drop_slot)) return lists::take_drop(drag, n, id_at);
  return std::nullopt;
}

void show_model_list(AgentDeskPanel& p, const std::string& key, std::vector<std::string> names, bool fetching) {
  const ProviderDialogState& d = p.provider_dialog;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, kRowGap));
  if (names.empty()) {
    if (!fetching && !d.models.fetch_slow_for(key)) paint::label(tr(K::no_models_press_refresh), 12, kMuted);
  } else if (auto move = show_model_rows(p, names)) {
    if (lists::move_item(names, move->from, move->slot)) p.provider_dialog.models.store_cached_models(key, std::move(names));
  }
  ImGui::PopStyleVar();
}

}  // namespace

void show_model_picker(AgentDeskPanel& p, jobs::JobRunner& runner) {
  ProviderDialogState& d = p.provider_dialog;
  ad::ProviderEditor& e = d.editor;
  const std::string current = ad::current_model(p.state.store);
  const std::string key = ad::provider_cache_key(p.state.store);
  const bool fetching = d.models.fetch_running_for(key);
  const float width = std::max(ImGui::GetContentRegionAvail().x - 4, 1.0f);

  // The field follows the store while nobody types in it.
  if (!d.model_field_active && e.model_text != current) e.model_text = current;

  const std::string& shown = e.model_text.empty() ? current : e.model_text;
  if (shown.empty()) paint::label(tr(K::no_model_selected), 12, kMuted);
  else paint::label(tr_fmt(current_lang(), K::current, {shown}), 12, ad::is_chat_model(shown) ? kVision : kMuted);

  paint::label(ad::provider_full_label(e.provider), 11.5f, kMuted);
  ImGui::SameLine();
  if (ghost_button(tr(K::refresh), 28) && !fetching) start_model_fetch(p, runner);
  if (fetching) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    paint_spinner(ImGui::GetWindowDrawList(), ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), 16, kAccent);
    request_repaint_after(0.033);
  }

  paint::label(tr(K::model_id), 11.5f, kMuted);
  ImGui::SetNextItemWidth(width);
  {
    // The field carries its provider: a model id being typed for one is never chosen for another.
    const RecordScope scope(std::to_string(static_cast<int>(e.provider)));
    if (ImGui::InputTextWithHint("##agentdesk_model_id", "gpt-oss:120b", &e.model_text))
      ad::choose_model(p.state, e.model_text);
    d.model_field_active = ImGui::IsItemActive();
  }

  // Only what the server offers: the current or a typed model it does not list shows in the
  // current line above, never as a row the count would take for one of the server's.
  auto names = d.models.cached_models(key);
  paint::label(tr_fmt(current_lang(), K::models_available, {std::to_string(names.size())}), 11.5f, kMuted);

  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 240));
  const ImVec2 end = ImGui::GetCursorScreenPos();
  if (ImGui::IsItemVisible())
    ImGui::GetWindowDrawList()->AddRect(at, ImVec2(at.x + width, at.y + 240), kStroke, 8, 0, 1);
  ImGui::SetCursorScreenPos(ImVec2(at.x + 4, at.y + 4));
  ImGui::BeginChild("##agentdesk_model_list", ImVec2(width - 8, 232), false);
  show_model_list(p, key, std::move(names), fetching);
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(end);

  if (fetching) {
    paint::label(tr_fmt(current_lang(), K::loading_models, {d.models.state().label}), 12, kMuted);
  } else if (auto slow = d.models.fetch_slow_for(key)) {
    paint::label(tr_fmt(current_lang(), K::is_slow_not_recommended, {*slow}), 12, kWarning);
  }
}

}  // namespace wd::agent_desk_gui
