#include "style.hpp"

#include <imgui.h>

#include "palette.hpp"

namespace wd {

namespace {

ImVec4 colour(ImU32 c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

}  // namespace

const TextStyles& text_styles() {
  static const TextStyles styles;
  return styles;
}

void install_style(ImGuiStyle& style) {
  using namespace palette;
  ImGui::StyleColorsDark(&style);

  style.ItemSpacing = ImVec2(8.0f, 6.0f);
  style.WindowRounding = 12.0f;
  style.WindowBorderSize = 1.0f;
  style.ChildRounding = 6.0f;
  style.PopupRounding = 8.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameRounding = 6.0f;
  style.FrameBorderSize = 1.0f;
  style.GrabRounding = 6.0f;
  style.TabRounding = 6.0f;
  style.ScrollbarRounding = 6.0f;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour(kText);
  c[ImGuiCol_TextDisabled] = colour(kMutedText);
  c[ImGuiCol_WindowBg] = colour(kCard);
  c[ImGuiCol_PopupBg] = colour(kCard);
  c[ImGuiCol_Border] = colour(kStroke);
  c[ImGuiCol_Separator] = colour(kStroke);
  c[ImGuiCol_SeparatorHovered] = colour(kMutedText);
  c[ImGuiCol_SeparatorActive] = colour(kAccent);
  // Fields and other framed widgets: idle and hovered fills of the palette. The pressed fill and
  // the weak fills behind plain buttons are the neutral greys of a dark toolkit theme (Dear
  // ImGui's own defaults here are blue, which the palette has no place for).
  c[ImGuiCol_FrameBg] = colour(kCard);
  c[ImGuiCol_FrameBgHovered] = colour(kSelectedRow);
  c[ImGuiCol_FrameBgActive] = colour(rgba(55, 55, 55));
  c[ImGuiCol_Button] = colour(rgba(60, 60, 60));
  c[ImGuiCol_ButtonHovered] = colour(rgba(70, 70, 70));
  c[ImGuiCol_ButtonActive] = colour(rgba(55, 55, 55));
  c[ImGuiCol_TitleBg] = colour(kCard);
  c[ImGuiCol_TitleBgActive] = colour(kCard);
  c[ImGuiCol_TitleBgCollapsed] = colour(kCard);
  c[ImGuiCol_MenuBarBg] = colour(kCard);
  // Rows that switch something: selected-row fill, a translucent hover fill.
  c[ImGuiCol_Header] = colour(kSelectedRow);
  c[ImGuiCol_HeaderHovered] = colour(with_alpha(kSelectedRow, 140));
  c[ImGuiCol_HeaderActive] = colour(kSelectedRow);
  c[ImGuiCol_Tab] = colour(kCard);
  c[ImGuiCol_TabHovered] = colour(kSelectedRow);
  c[ImGuiCol_TabActive] = colour(kSelectedRow);
  c[ImGuiCol_TabUnfocused] = colour(kCard);
  c[ImGuiCol_TabUnfocusedActive] = colour(kSelectedRow);
  // Active (pressed, dragged) parts in the accent; idle marks in the text colour.
  c[ImGuiCol_CheckMark] = colour(kText);
  c[ImGuiCol_SliderGrab] = colour(kText);
  c[ImGuiCol_SliderGrabActive] = colour(kAccent);
  c[ImGuiCol_ResizeGrip] = colour(with_alpha(kStroke, 100));
  c[ImGuiCol_ResizeGripHovered] = colour(kMutedText);
  c[ImGuiCol_ResizeGripActive] = colour(kAccent);
  c[ImGuiCol_DragDropTarget] = colour(kAccent);
  c[ImGuiCol_TextSelectedBg] = colour(with_alpha(kAccent, 89));  // accent at 35 %
  c[ImGuiCol_NavHighlight] = colour(kAccent);
}

}  // namespace wd
