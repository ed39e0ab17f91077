/*
 * Draws the rail's heading, a row for each visible module and a footer in small text. A click
 * writes the new active module, the changed flag and a status message through the references in
 * NavRailState. The flag is set here but not cleared.
 */
#include "shell/nav_rail.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "palette.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::shell {

void show_nav_rail(NavRailState state) {
  using namespace palette;
  ImGui::PushID("nav_rail");
  // Zeroed until PopStyleVar, so ImGui adds no vertical gap of its own to those asked for with
  // paint::space.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  paint::label(lookup_text(state.lang, TextKey::modules_58), 11.0f, kMutedText);
  paint::space(10.0f);

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float width = ImGui::GetContentRegionAvail().x;
  for (ActiveView m : visible_rail_modules(state.nav_modules)) {
    // The ID comes from the module and not from the row number, so a row keeps it when the rail is
    // reordered.
    ImGui::PushID(module_index(m));
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImRect row(pos, ImVec2(pos.x + width, pos.y + 52.0f));
    bool clicked = tile_button("row", ImVec2(width, 52.0f));
    bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemVisible()) {
      bool active = m == state.active;
      if (active) draw->AddRectFilled(row.Min, row.Max, kSelectedRow, 8.0f);
      else if (hovered) draw->AddRectFilled(row.Min, row.Max, with_alpha(kSelectedRow, 140), 8.0f);
      float cy = (row.Min.y + row.Max.y) * 0.5f;
      paint::icon_centred(draw, ImVec2(row.Min.x + 22.0f, cy), active ? kAccent : kMutedText, module_icon_codepoint(m), 18.0f);
      paint::text_left_centred(draw, row.Min.x + 40.0f, cy, active ? kAccent : kText, module_display_name(m), 14.0f);
      if (active)
        draw->AddRectFilled(ImVec2(row.Min.x + 2.0f, row.Min.y + 8.0f), ImVec2(row.Min.x + 3.0f, row.Max.y - 8.0f),
                            kAccent);
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked) {
      state.active = m;
      state.changed = true;
      state.status = tr_fmt(state.lang, TextKey::switched_to, {module_display_name(m)});
    }
    ImGui::PopID();
    paint::space(6.0f);
  }

  // The footer sits on the panel's bottom edge, whatever the rows took, wrapped at the rail's
  // width (a language with longer words takes another line rather than losing its end).
  std::string_view footer = lookup_text(state.lang, TextKey::cli_gui_agentdesk_share_one);
  ImFont* font = paint::text_font(11.0f);
  // ImGui takes a wrap width of 0 as no wrapping, so a rail with no width left still wraps, at 40
  // px.
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  ImVec2 size = font->CalcTextSizeA(11.0f, FLT_MAX, wrap, footer.data(), footer.data() + footer.size());
  float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y;
  // The rows win when space is short: with bottom at 700 and a footer 30 px high the text starts
  // at 670, but if the rows end at 690 it starts there, below them.
  float top = std::max(bottom - size.y, ImGui::GetCursorScreenPos().y);
  // Drawn straight into the draw list, the footer takes no layout space and does not lengthen the
  // window's scroll range.
  draw->AddText(font, 11.0f, ImVec2(ImGui::GetCursorScreenPos().x, top), kMutedText, footer.data(),
                footer.data() + footer.size(), wrap);
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace wd::shell
