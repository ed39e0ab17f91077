#include "panels/agent_desk/theme_picker.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "agent_desk/highlight.hpp"
#include "panels/agent_desk/code_highlight.hpp"
#include "wd/buttons.hpp"

namespace wd::agent_desk_gui {
namespace {

constexpr ImU32 kText = IM_COL32(224, 228, 234, 255);
constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kStroke = IM_COL32(78, 88, 104, 255);
constexpr ImU32 kGold = IM_COL32(224, 175, 104, 255);
constexpr ImU32 kFill = IM_COL32(24, 27, 33, 255);
constexpr ImU32 kFillSelected = IM_COL32(32, 30, 26, 255);
constexpr ImU32 kHover = IM_COL32(91, 98, 109, 179);

void text_at_size(std::string_view text, float size, ImU32 colour, float wrap = 0) {
  ImFont* f = ImGui::GetFont();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 box = f->CalcTextSizeA(size, FLT_MAX, wrap, b, e);
  ImGui::GetWindowDrawList()->AddText(f, size, at, colour, b, e, wrap);
  ImGui::Dummy(ImVec2(std::max(box.x, 1.0f), box.y));
}

void theme_tile(const std::string& id, float width, std::string_view current, std::optional<std::string>& pick) {
  ImGui::PushID(id.c_str());
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 size(width, 40);
  const bool clicked = tile_button("tile", size);  // a stop of Tab with the focus ring
  const bool hovered = ImGui::IsItemHovered();
  const bool selected = id == current;
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ImGui::IsItemVisible()) {
    dl->AddRectFilled(p0, p1, selected ? kFillSelected : kFill, 12);
    dl->AddRect(p0, p1, selected ? kGold : hovered ? kHover : kStroke, 12, 0, 1);
    const auto sw = hl::code_theme_swatches(id);
    const float top = p0.y + size.y / 2 - 9;
    const float left = p0.x + 12;
    const ImDrawFlags corners[4] = {ImDrawFlags_RoundCornersTopLeft, ImDrawFlags_RoundCornersTopRight,
                                    ImDrawFlags_RoundCornersBottomLeft, ImDrawFlags_RoundCornersBottomRight};
    for (int i = 0; i < 4; ++i) {
      const ImVec2 a(left + (i % 2) * 9, top + (i / 2) * 9);
      dl->AddRectFilled(a, ImVec2(a.x + 9, a.y + 9), to_imu32(sw[i]), 3, corners[i]);
    }
    const std::string label(hl::picker_theme_label(id));
    ImFont* f = ImGui::GetFont();
    const float wrap = std::max(width - 40 - (selected ? 28 : 12), 1.0f);
    const ImVec2 box = f->CalcTextSizeA(13, FLT_MAX, wrap, label.c_str());
    dl->AddText(f, 13, ImVec2(p0.x + 40, p0.y + (size.y - box.y) / 2), kText, label.c_str(), nullptr, wrap);
    if (selected) {
      // The check mark drawn as two strokes, its right edge 10 points inside the tile.
      const float cx = p1.x - 10 - 14, cy = p0.y + size.y / 2;
      dl->AddLine(ImVec2(cx + 2, cy), ImVec2(cx + 6, cy + 4), kGold, 2);
      dl->AddLine(ImVec2(cx + 6, cy + 4), ImVec2(cx + 13, cy - 4), kGold, 2);
    }
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked && !selected) pick = id;
  ImGui::PopID();
}

}  // namespace

void show_theme_picker(AppLocale lang, std::string_view current, std::optional<std::string>& pick) {
  const std::string_view shown = current.empty() ? hl::kDefaultTheme : current;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  text_at_size(lookup_text(lang, TextKey::appearance), 12, kGold);
  text_at_size(lookup_text(lang, TextKey::syntax_highlight_theme_780), 20, kText);
  ImGui::Dummy(ImVec2(1, 2));
  text_at_size(lookup_text(lang, TextKey::applies_to_code_blocks_in), 12, kMuted, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(1, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  const float tile_w = std::max(std::floor((ImGui::GetContentRegionAvail().x - 6) / 2), 1.0f);
  const auto& themes = hl::picker_theme_names();
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t i = row * 2 + k;
      if (k) ImGui::SameLine();
      if (i < themes.size()) theme_tile(themes[i], tile_w, shown, pick);
      else ImGui::Dummy(ImVec2(tile_w, 40));
    }
  }
  ImGui::PopStyleVar(2);
  ImGui::Dummy(ImVec2(1, 10));
}

}  // namespace wd::agent_desk_gui
