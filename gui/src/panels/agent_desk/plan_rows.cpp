#include "panels/agent_desk/plan_rows.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "wd/paint.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using ad::PlanStatus;
using K = TextKey;

namespace {

constexpr ImU32 kRowAccent = IM_COL32(72, 186, 154, 255);
constexpr char32_t kIconCheck = 0xE06C;
constexpr char32_t kIconX = 0xE1B2;
constexpr char32_t kIconPlay = 0xE13C;
constexpr char32_t kIconBan = 0xE051;
constexpr char32_t kIconUndo2 = 0xE2A1;

// Each channel times f, plus 0.5, clamped and truncated.
ImU32 times(ImU32 c, float f) {
  auto ch = [&](int shift) {
    const float v = static_cast<float>((c >> shift) & 0xFF) * f + 0.5f;
    return static_cast<ImU32>(std::clamp(v, 0.0f, 255.0f)) << shift;
  };
  return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | ch(IM_COL32_A_SHIFT);
}

bool lit(PlanStatus s) { return s == PlanStatus::in_progress || s == PlanStatus::done; }

std::string_view status_text(PlanStatus s) {
  switch (s) {
    case PlanStatus::pending: return tr(K::pending);
    case PlanStatus::in_progress: return tr(K::in_progress);
    case PlanStatus::done: return tr(K::done_465);
    default: return tr(K::cancelled_466);
  }
}

bool plan_icon_button(const char* id, const ImRect& r, char32_t icon, std::string_view hover, ImU32 colour) {
  ImGui::SetCursorScreenPos(r.Min);
  const bool clicked = ImGui::InvisibleButton(id, r.GetSize());
  const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
  ImU32 c = colour;
  if (held) c = (times(colour | IM_COL32_A_MASK, 0.7f) & ~IM_COL32_A_MASK) | (179u << IM_COL32_A_SHIFT);
  else if (hovered) c = palette::kText;
  paint::icon_centred(ImGui::GetWindowDrawList(), r.GetCenter(), c, icon, 13);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", std::string(hover).c_str());
  }
  return clicked;
}

}  // namespace

std::string plan_step_number(std::size_t index) {
  std::string n = std::to_string(index + 1);
  return n.size() < 2 ? "0" + n : n;
}

void show_plan_rows(float width, const std::vector<ad::PlanItem>& steps, PlanEditState* edit, bool read_only,
                    float pulse, std::vector<PlanRowAction>& actions) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const std::size_t n = steps.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ad::PlanItem& s = steps[i];
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImRect row(at, ImVec2(at.x + std::max(width, 1.0f), at.y + 48));
    ImGui::ItemSize(row);
    if (!ImGui::ItemAdd(row, ImGui::GetID("row")) || !ImGui::IsRectVisible(row.Min, row.Max)) {
      ImGui::PopID();
      continue;
    }
    const bool row_hovered = ImGui::IsMouseHoveringRect(row.Min, row.Max);
    const bool editing = edit && edit->id == s.id;
    const ImU32 border = s.status == PlanStatus::in_progress ? times(kRowAccent, 0.55f + 0.3f * pulse)
                         : s.status == PlanStatus::done      ? IM_COL32(49, 78, 61, 217)
                                                             : IM_COL32(29, 46, 36, 128);
    draw->AddRectFilled(row.Min, row.Max, IM_COL32(16, 26, 22, 255), 8);
    draw->AddRect(row.Min, row.Max, border, 8);
    const ImVec2 node(row.Min.x + 18, row.GetCenter().y);
    const ImU32 bright = times(kRowAccent, 0.55f + 0.25f * pulse), dim = IM_COL32(26, 41, 32, 115);
    if (i > 0) {
      const bool b = lit(s.status);
      draw->AddLine(ImVec2(node.x, row.Min.y - 4), node, b ? bright : dim, b ? 1.8f : 1.2f);
    }
    if (i + 1 < n) {
      const bool b = lit(s.status) && lit(steps[i + 1].status);
      draw->AddLine(node, ImVec2(node.x, row.Max.y + 4), b ? bright : dim, b ? 1.8f : 1.2f);
    }
    switch (s.status) {
      case PlanStatus::pending:
        draw->AddCircleFilled(node, 7, IM_COL32(16, 26, 22, 255));
        draw->AddCircle(node, 7, IM_COL32(58, 92, 72, 255), 0, 1.4f);
        break;
      case PlanStatus::in_progress:
        draw->AddCircle(node, 10 + 1.5f * pulse, times(kRowAccent, 0.25f + 0.45f * pulse), 0, 1.2f);
        draw->AddCircleFilled(node, 7, times(kRowAccent, 0.85f));
        draw->AddCircle(node, 7, kRowAccent, 0, 1.2f);
        break;
      case PlanStatus::done:
        draw->AddCircleFilled(node, 7, kRowAccent);
        paint::icon_centred(draw, node, IM_COL32(10, 28, 24, 255), kIconCheck, 11);
        break;
      case PlanStatus::cancelled:
        draw->AddCircleFilled(node, 7, IM_COL32(16, 26, 22, 255));
        draw->AddCircle(node, 7, IM_COL32(154, 91, 91, 179), 0, 1.2f);
        paint::icon_centred(draw, node, IM_COL32(187, 111, 111, 217), kIconX, 10);
        break;
    }
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The node toggles done.
    ImGui::SetCursorScreenPos(ImVec2(node.x - 11, node.y - 11));
    const bool node_clicked = ImGui::InvisibleButton("node", ImVec2(22, 22));
    if (!read_only && ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", std::string(tr(K::click_to_toggle_done)).c_str());
    }
    if (!read_only && node_clicked) actions.push_back(plan_action::ToggleDone{s.id});

    paint::text_left_centred(draw, row.Min.x + 36, node.y, IM_COL32(111, 119, 132, 217), plan_step_number(i), 11);

    // Status chip at the right end.
    static constexpr ImU32 kChip[4][3] = {
        {IM_COL32(22, 32, 28, 255), IM_COL32(72, 77, 85, 140), IM_COL32(130, 140, 155, 255)},
        {IM_COL32(13, 33, 28, 46), IM_COL32(40, 102, 85, 140), IM_COL32(72, 186, 154, 255)},
        {IM_COL32(9, 22, 18, 31), IM_COL32(30, 77, 64, 105), IM_COL32(54, 140, 116, 191)},
        {IM_COL32(26, 16, 16, 31), IM_COL32(85, 50, 50, 98), IM_COL32(154, 91, 91, 179)}};
    const auto& chip = kChip[static_cast<int>(s.status) & 3];
    const std::string_view label = status_text(s.status);
    const float cw = std::max(paint::text_width(label, 10.5f) + 14, 44.0f);
    const ImRect chip_r(ImVec2(row.Max.x - 8 - cw, node.y - 10), ImVec2(row.Max.x - 8, node.y + 10));
    draw->AddRectFilled(chip_r.Min, chip_r.Max, chip[0], 6);
    draw->AddRect(chip_r.Min, chip_r.Max, chip[1], 6);
    paint::text_centred(draw, chip_r.GetCenter(), chip[2], label, 10.5f);

    const bool buttons = !read_only && row_hovered;
    if (buttons) {
      const ImRect slot_a(ImVec2(chip_r.Min.x - 32 - 9, node.y - 9), ImVec2(chip_r.Min.x - 32 + 9, node.y + 9));
      const ImRect slot_b(ImVec2(chip_r.Min.x - 12 - 9, node.y - 9), ImVec2(chip_r.Min.x - 12 + 9, node.y + 9));
      if (s.status == PlanStatus::pending &&
          plan_icon_button("start", slot_a, kIconPlay, tr(K::start_this_step), IM_COL32(72, 186, 154, 255)))
        actions.push_back(plan_action::SetStatus{s.id, PlanStatus::in_progress});
      if (s.status == PlanStatus::cancelled) {
        if (plan_icon_button("restore", slot_b, kIconUndo2, tr(K::restore_this_step), IM_COL32(130, 140, 155, 255)))
          actions.push_back(plan_action::SetStatus{s.id, PlanStatus::pending});
      } else if (plan_icon_button("cancel", slot_b, kIconBan, tr(K::cancel_this_step), IM_COL32(220, 130, 130, 255))) {
        actions.push_back(plan_action::SetStatus{s.id, PlanStatus::cancelled});
      }
    }
    const float tleft = row.Min.x + 62;
    const float tright = std::max(tleft + 40, buttons ? chip_r.Min.x - 44 : chip_r.Min.x - 8);
    const ImRect title(ImVec2(tleft, row.Min.y + 8), ImVec2(tright, row.Max.y - 8));
    if (!editing) {
      const bool struck = s.status == PlanStatus::done || s.status == PlanStatus::cancelled;
      const ImU32 colour = struck ? palette::kMutedText : palette::kText;
      ImGui::SetCursorScreenPos(title.Min);
      const bool clicked = ImGui::InvisibleButton("title", title.GetSize());
      if (!read_only && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
      ImGui::PushClipRect(title.Min, title.Max, true);
      std::string shown = s.title;
      const float avail = title.GetWidth();
      if (paint::text_width(shown, 13) > avail) {
        while (!shown.empty() && paint::text_width(shown + "\xE2\x80\xA6", 13) > avail) {
          shown.pop_back();
          while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
          if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
        }
        shown += "\xE2\x80\xA6";
      }
      paint::text_left_centred(draw, title.Min.x, title.GetCenter().y, colour, shown, 13);
      if (struck) {
        const float w = paint::text_width(shown, 13);
        draw->AddLine(ImVec2(title.Min.x, title.GetCenter().y), ImVec2(title.Min.x + w, title.GetCenter().y), colour, 1);
      }
      ImGui::PopClipRect();
      if (!read_only && clicked) actions.push_back(plan_action::BeginEdit{s.id, s.title});
    } else {
      ImGui::SetCursorScreenPos(title.Min);
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      ImGui::PushStyleColor(ImGuiCol_Text, palette::kText);
      ImGui::SetNextItemWidth(title.GetWidth());
      if (edit->focus_pending) {
        ImGui::SetKeyboardFocusHere();
        edit->focus_pending = false;
      }
      const std::string input_id = "##agentdesk_plan_title_edit" + s.id;
      char buf[1024];
      const std::size_t len = std::min(edit->text.size(), sizeof buf - 1);
      std::copy_n(edit->text.data(), len, buf);
      buf[len] = '\0';
      if (ImGui::InputTextWithHint(input_id.c_str(), std::string(tr(K::new_step)).c_str(), buf, sizeof buf)) edit->text = buf;
      const bool lost = ImGui::IsItemDeactivated();
      ImGui::PopStyleColor();
      ImGui::PopStyleVar();
      const bool esc = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
      const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
      if (esc) actions.push_back(plan_action::CancelEdit{});
      else if (enter || lost) actions.push_back(plan_action::CommitEdit{});
    }
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

bool apply_plan_actions(std::vector<ad::PlanItem>& steps, std::optional<PlanEditState>& edit,
                        const std::vector<PlanRowAction>& actions) {
  bool changed = false;
  auto find = [&](const std::string& id) -> ad::PlanItem* {
    for (auto& s : steps)
      if (s.id == id) return &s;
    return nullptr;
  };
  for (const auto& a : actions) {
    if (auto* t = std::get_if<plan_action::ToggleDone>(&a)) {
      if (auto* s = find(t->id)) {
        s->status = (s->status == PlanStatus::pending || s->status == PlanStatus::in_progress) ? PlanStatus::done
                                                                                              : PlanStatus::pending;
        changed = true;
      }
    } else if (auto* st = std::get_if<plan_action::SetStatus>(&a)) {
      if (auto* s = find(st->id)) {
        s->status = st->status;
        changed = true;
      }
    } else if (auto* b = std::get_if<plan_action::BeginEdit>(&a)) {
      edit = PlanEditState{b->id, b->title, b->title, true};
    } else if (std::holds_alternative<plan_action::CommitEdit>(a)) {
      if (!edit) continue;
      PlanEditState e = std::move(*edit);
      edit.reset();
      std::string title(trim(e.text));
      if (title.empty()) title = e.old_title;
      if (auto* s = find(e.id); s && s->title != title) {
        s->title = title;
        changed = true;
      }
    } else if (std::holds_alternative<plan_action::CancelEdit>(a)) {
      edit.reset();
    }
  }
  return changed;
}

}  // namespace wd::agent_desk_gui
