/*
 * Draws the tool buttons as a wrapping row and passes a click on to the tool switch together with
 * the canvas, undo history, design and status. Nothing is drawn until the panel's state is loaded.
 */
#include "panels/ink_slate/tools_row.hpp"

#include <imgui.h>

#include "i18n.hpp"
#include "ink_slate/canvas_star.hpp"
#include "ink_slate/canvas_tools.hpp"
#include "panels/ink_slate/frame.hpp"
#include "wd/buttons.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;

void show_tool_picker(InkSlatePanelState& state, std::string& status) {
  if (!state.loaded) return;
  CanvasState& cs = state.canvas;
  drop_stale_regular_edit(cs, state.design);
  EditContext ctx{cs, state.commands.history, state.design, status, current_lang()};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (std::uint8_t i = 0; i < kCanvasToolCount; ++i) {
    const auto tool = static_cast<CanvasTool>(i);
    // Names are found by arithmetic, so the text keys from 1019 on must follow the tool order
    // without gaps.
    const std::string_view name = tr(static_cast<TextKey>(1019 + i));
    std::string label = tool == cs.tool ? "\xE2\x97\x8F " + std::string(name) : std::string(name);
    label += "##tool" + std::to_string(i);
    if (ghost_button(label, 28)) choose_tool(ctx, tool);
    // Wrap: the next button goes on this row while it fits.
    if (i + 1 < kCanvasToolCount) {
      const std::string_view next = tr(static_cast<TextKey>(1020 + i));
      // The 40 stands for the button's width beyond its text: a name 60 wide needs 8 + 100 = 108
      // free after the previous button, else it starts a new row.
      const float next_w = ImGui::CalcTextSize(next.data(), next.data() + next.size()).x + 40;
      if (ImGui::GetItemRectMax().x + 8 + next_w <= right) ImGui::SameLine();
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace wd::panels::ink
