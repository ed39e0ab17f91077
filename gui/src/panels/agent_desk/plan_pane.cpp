#include "panels/agent_desk/plan_pane.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "i18n.hpp"
#include "palette.hpp"
#include "panels/agent_desk/circuit_pane.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/agent_desk/plan_rows.hpp"
#include "repaint.hpp"
#include "runner.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
namespace act = ad::plan_pane_action;
using K = TextKey;

namespace {

constexpr ImU32 kAccent = palette::kAccent;
constexpr ImU32 kTrack = IM_COL32(58, 92, 72, 115);  // (58, 92, 72) at 45 %

ImU32 accent_at(float opacity) {
  return IM_COL32(72, 186, 154, static_cast<int>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f));
}

ad::PlanAction to_pane_action(const PlanRowAction& a) {
  return std::visit(
      [](const auto& x) -> ad::PlanAction {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, plan_action::ToggleDone>) return act::ToggleDone{x.id};
        else if constexpr (std::is_same_v<T, plan_action::SetStatus>) return act::SetStatus{x.id, x.status};
        else if constexpr (std::is_same_v<T, plan_action::BeginEdit>) return act::BeginEdit{x.id, x.title};
        else if constexpr (std::is_same_v<T, plan_action::CommitEdit>) return act::CommitEdit{};
        else return act::CancelEdit{};
      },
      a);
}

void progress_bar(ImDrawList* draw, const ImRect& r, const ad::PlanProgress& p, float pulse) {
  const float cy = r.GetCenter().y;
  const ImRect bar(ImVec2(r.Min.x, cy - 2.5f), ImVec2(r.Max.x, cy + 2.5f));
  draw->AddRectFilled(bar.Min, bar.Max, kTrack, 2);
  const float w = bar.GetWidth();
  float fill = 0;
  if (p.done > 0 && p.total > 0) {
    fill = std::max(w * static_cast<float>(p.done) / static_cast<float>(p.total), 3.0f);
    fill = std::min(fill, w);
    draw->AddRectFilled(bar.Min, ImVec2(bar.Min.x + fill, bar.Max.y), kAccent, 2);
  }
  if (p.in_progress && p.total > 0) {
    const float unit = std::min(28.0f, std::max(6.0f, w / static_cast<float>(p.total)));
    const float x0 = bar.Min.x + fill;
    const float x1 = std::min(x0 + (0.45f + 0.55f * pulse) * unit, bar.Max.x);
    if (x1 - x0 > 0.5f) draw->AddRectFilled(ImVec2(x0, bar.Min.y), ImVec2(x1, bar.Max.y), accent_at(0.35f + 0.4f * pulse), 2);
  }
}

// The three faint rows and the invitation of an empty plan; true when "Add step" was clicked.
bool empty_plan(ImDrawList* draw, const ImRect& content, bool running) {
  float y = content.Min.y;
  const float w = content.GetWidth();
  if (content.GetHeight() > 232) {
    constexpr float kShare[3] = {0.42f, 0.54f, 0.66f};
    for (int i = 0; i < 3; ++i) {
      const ImRect row(ImVec2(content.Min.x, y + 56.0f * static_cast<float>(i)),
                       ImVec2(content.Max.x, y + 56.0f * static_cast<float>(i) + 48));
      draw->AddRectFilled(row.Min, row.Max, IM_COL32(16, 26, 22, 120), 8);
      draw->AddCircle(ImVec2(row.Min.x + 18, row.GetCenter().y), 7, IM_COL32(58, 92, 72, 90), 0, 1.2f);
      float bw = std::min(w * kShare[i], w - 84);
      if (i == 2) bw = std::max(bw, 48.0f);
      if (bw > 0)
        draw->AddRectFilled(ImVec2(row.Min.x + 64, row.GetCenter().y - 4), ImVec2(row.Min.x + 64 + bw, row.GetCenter().y + 4),
                            IM_COL32(24, 40, 32, 140), 4);
    }
    y += 56 * 2 + 48 + 16;
  }
  const std::string_view head = tr(K::no_plan_yet), hint = tr(K::agentdesk_writes_steps_here_while);
  const float hw = paint::text_width(head, 15);
  ImGui::SetCursorScreenPos(ImVec2(content.Min.x + std::max((w - hw) / 2, 0.0f), y));
  paint::label(head, 15, palette::kText);
  const float wrap = std::max(w, 40.0f);
  const float hint_w = std::min(paint::text_width(hint, 13), wrap);
  ImGui::SetCursorScreenPos(ImVec2(content.Min.x + std::max((w - hint_w) / 2, 0.0f), ImGui::GetCursorScreenPos().y + 8));
  paint::wrapped_label(hint, 13, palette::kMutedText, hint_w + 1);
  const std::string_view add = tr(K::add_step);
  const float bw = paint::text_width(add, accent_button_class(20).text_size) + accent_button_class(20).padding;
  ImGui::SetCursorScreenPos(ImVec2(content.Min.x + std::max((w - bw) / 2, 0.0f), ImGui::GetCursorScreenPos().y + 8));
  ImGui::BeginDisabled(running);
  const bool clicked = accent_button(std::string(add) + "##agentdesk_plan_add_empty", 20);
  ImGui::EndDisabled();
  return clicked;
}

}  // namespace

void show_plan_pane(PlanPaneState& pane, ad::AgentDeskState& state, bool running, textures::TextureCache* textures) {
  const ad::AgentDeskProject* project = ad::selected_project(state.store);
  if (!project) {
    card_frame(tr(K::plan_458), tr(K::select_a_project_first));
    return;
  }
  const ad::AgentDeskChat* chat = nullptr;
  if (state.store.selected_chat)
    for (const auto& c : project->chats)
      if (c.id == *state.store.selected_chat) chat = &c;
  if (!chat) {
    card_frame(tr(K::plan_458), tr(K::select_a_chat_to_see_469));
    return;
  }
  const std::vector<ad::PlanItem> steps = chat->plan;
  if (pane.edit && std::none_of(steps.begin(), steps.end(), [&](const ad::PlanItem& s) { return s.id == pane.edit->item_id; }))
    pane.edit.reset();

  ImGui::PushID("agentdesk_plan_pane");
  std::vector<ad::PlanAction> actions;
  const ad::PlanProgress progress = ad::plan_progress(steps);
  // The step in progress pulses while a turn runs, a step a second as the turn's other waiting
  // indicators (what the turn sends wakes the window at once); with no turn it stands still.
  const float pulse = running ? static_cast<float>(0.5 + 0.5 * std::sin(4.2 * indicator_clock(kWaitingStepSeconds))) : 0.5f;
  ImDrawList* draw = ImGui::GetWindowDrawList();

  // Header: progress on the left, the buttons on the right.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const float full_w = std::max(avail.x, 1.0f);
  const std::string count = tr_fmt(current_lang(), K::text_467, {std::to_string(progress.done), std::to_string(progress.total)});
  const float count_w = paint::text_width(count, 12);
  const std::string_view add = tr(K::add_step), clear = tr(K::clear_finished);
  const float add_w = paint::text_width(add, accent_button_class(20).text_size) + accent_button_class(20).padding;
  const float clear_w = paint::text_width(clear, ghost_button_class(20).text_size) + 2 * ghost_button_class(20).padding;
  const float buttons_w = add_w + (progress.finished ? 6 + clear_w : 0);
  paint::text_left_centred(draw, at.x, at.y + 10, palette::kMutedText, count, 12);
  const float bar_x0 = at.x + count_w + 8;
  const float bar_w = std::max(at.x + full_w - buttons_w - 10 - bar_x0, 24.0f);
  progress_bar(draw, ImRect(ImVec2(bar_x0, at.y + 3.5f), ImVec2(bar_x0 + bar_w, at.y + 16.5f)), progress, pulse);
  ImGui::SetCursorScreenPos(ImVec2(std::max(at.x + full_w - buttons_w, bar_x0 + bar_w + 8), at.y));
  ImGui::BeginDisabled(running);
  if (accent_button(add, 20)) actions.push_back(act::AddStep{});
  if (progress.finished) {
    ImGui::SameLine(0, 6);
    if (ghost_button(clear, 20)) actions.push_back(act::ClearFinished{});
  }
  ImGui::EndDisabled();

  // The board.
  const float top = at.y + 20 + 4;
  const ImRect board(ImVec2(at.x, top), ImVec2(at.x + full_w, top + std::max(avail.y - 24, 160.0f)));
  ImGui::SetCursorScreenPos(board.Min);
  ImGui::Dummy(board.GetSize());
  draw->AddRectFilled(board.Min, board.Max, IM_COL32(10, 16, 14, 255), 8);
  draw->AddRect(board.Min, board.Max, IM_COL32(58, 92, 72, 140), 8, 0, 1.0f);
  draw->PushClipRect(board.Min, board.Max, true);
  paint_dot_grid(draw, board, textures);
  draw->PopClipRect();
  const ImRect content(ImVec2(board.Min.x + 12, board.Min.y + 12), ImVec2(board.Max.x - 12, board.Max.y - 12));

  if (steps.empty()) {
    draw->PushClipRect(content.Min, content.Max, true);
    if (empty_plan(draw, content, running)) actions.push_back(act::AddStep{});
    draw->PopClipRect();
  } else {
    if (running) request_indicator_step(kWaitingStepSeconds);
    ImGui::SetCursorScreenPos(content.Min);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    if (ImGui::BeginChild("agentdesk_plan_steps", ImVec2(std::max(content.GetWidth(), 1.0f), std::max(content.GetHeight(), 1.0f)),
                          false, ImGuiWindowFlags_NoBackground)) {
      std::optional<PlanEditState> edit;
      if (pane.edit) edit = PlanEditState{pane.edit->item_id, pane.edit->text, pane.edit->initial_text, pane.edit->focus_pending};
      std::vector<PlanRowAction> rows;
      show_plan_rows(ImGui::GetContentRegionAvail().x, steps, edit ? &*edit : nullptr, running, pulse, rows);
      if (pane.edit && edit) {
        pane.edit->text = edit->text;
        pane.edit->focus_pending = edit->focus_pending;
      }
      for (const auto& r : rows) actions.push_back(to_pane_action(r));
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
  }
  ImGui::SetCursorScreenPos(ImVec2(board.Min.x, board.Max.y));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();

  if (ad::apply_plan_pane_actions(state.store, pane.edit, std::move(actions), running, tr(K::new_step))) state.dirty = true;
}

void commit_open_plan_edit(PlanPaneState& pane, ad::AgentDeskState& state, bool turn_running) {
  if (!pane.edit) return;
  if (ad::apply_plan_pane_actions(state.store, pane.edit, {ad::plan_pane_action::CommitEdit{}}, turn_running, tr(K::new_step)))
    state.dirty = true;
  pane.edit.reset();
}

}  // namespace wd::agent_desk_gui
