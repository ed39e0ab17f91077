#include "panels/ink_slate/canvas_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "i18n.hpp"
#include "ink_slate/canvas_tools.hpp"
#include "panels/ink_slate/frame.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

constexpr char32_t icon(int n) { return 0xE000 + static_cast<char32_t>(n); }

}  // namespace

bool view_toggle_button(char32_t glyph, std::string_view hover, bool active) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(24, 24);
  ImGui::PushID(static_cast<int>(glyph));
  const bool clicked = ImGui::InvisibleButton("view_toggle", size);
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const bool pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(0);
  if (!ImGui::IsRectVisible(pos, ImVec2(pos.x + size.x, pos.y + size.y))) return clicked;
  ImU32 fill, outline, ink;
  if (pressed) {
    fill = IM_COL32(34, 42, 48, 255), outline = IM_COL32(78, 88, 104, 255);
    ink = active || hovered ? IM_COL32(72, 186, 154, 255) : IM_COL32(130, 140, 155, 255);
  } else if (active) {
    fill = IM_COL32(29, 36, 41, 217), outline = IM_COL32(54, 140, 116, 191), ink = IM_COL32(72, 186, 154, 255);
  } else if (hovered) {
    fill = IM_COL32(24, 29, 34, 179), outline = IM_COL32(78, 88, 104, 255), ink = IM_COL32(72, 186, 154, 255);
  } else {
    fill = IM_COL32(18, 20, 24, 255), outline = IM_COL32(78, 88, 104, 255), ink = IM_COL32(130, 140, 155, 255);
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 max(pos.x + size.x, pos.y + size.y);
  draw->AddRectFilled(pos, max, fill, 8);
  draw->AddRect(pos, max, outline, 8, 0, 1);
  wd::paint::icon_centred(draw, ImVec2(pos.x + 12, pos.y + 12), ink, glyph, 14);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  }
  return clicked;
}

bool undo_button(bool enabled, InkSlatePanelState& state, std::string& status) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = icon_button(0xE2A1, tr(K::undo_ctrl_z), 24, 24);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled && undo_command(state, status);
}

bool redo_button(bool enabled, InkSlatePanelState& state, std::string& status) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = icon_button(0xE2A0, tr(K::redo_ctrl_y), 24, 24);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled && redo_command(state, status);
}

void toggle_canvas_view_options(InkSlatePanelState& state, std::string& status) {
  if (!state.loaded) return;
  CanvasState& cs = state.canvas;
  EditContext ctx{cs, state.commands.history, state.design, status, current_lang()};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 0));
  if (view_toggle_button(icon(1541), tr(cs.show_rotate_handle ? K::hide_rotate_handle_r_shift : K::show_rotate_handle_r),
                         cs.show_rotate_handle))
    toggle_rotate_handle(ctx);
  ImGui::SameLine();
  for (const bool geometry : {false, true}) {
    bool empty = true;
    const bool shown = selection_labels_shown(state.design.store, geometry, &empty);
    const K hover = geometry ? (empty ? K::show_geometry_a_p_select
                                      : shown ? K::hide_area_perimeter_on_selection : K::show_area_perimeter_on_selection)
                             : (empty ? K::show_dimensions_w_h_select
                                      : shown ? K::hide_width_height_on_selection : K::show_width_height_on_selection);
    if (view_toggle_button(icon(geometry ? 664 : 1554), tr(hover), shown)) toggle_selection_labels(ctx, geometry);
    ImGui::SameLine();
  }
  if (view_toggle_button(icon(cs.uniform_scale ? 1491 : 1190),
                         tr(cs.uniform_scale ? K::uniform_scale_on_u_shift : K::free_scale_on_u_shift), cs.uniform_scale))
    toggle_uniform_scale(ctx);
  ImGui::SameLine();
  if (view_toggle_button(icon(947), tr(cs.show_grid ? K::grid_on_962 : K::grid_off), cs.show_grid)) toggle_grid(ctx);
  ImGui::SameLine();
  undo_button(!state.commands.history.undo.empty(), state, status);
  ImGui::SameLine();
  redo_button(!state.commands.history.redo.empty(), state, status);
  ImGui::PopStyleVar();
}

}  // namespace wd::panels::ink
