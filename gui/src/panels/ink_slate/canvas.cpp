#include "panels/ink_slate/canvas.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/svg.hpp"
#include "panels/ink_slate/canvas_frame.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "panels/ink_slate/painter.hpp"
#include "panels/ink_slate/windows.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

// The file actions that do not fit the title bar, above the canvas; the row wraps where the pane
// is too narrow for it.
void show_import_export_row(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  if (ghost_button(std::string(tr(K::import_image)) + "###ink_file_import", 22)) import_image_file(state, sv);
  same_line_or_wrap(ghost_button_width(tr(K::import_svg), 22));
  if (ghost_button(std::string(tr(K::import_svg)) + "###ink_file_import_svg", 22)) import_svg_file(state, sv);
  same_line_or_wrap(ghost_button_width(tr(K::export_svg), 22));
  if (ghost_button(std::string(tr(K::export_svg)) + "###ink_file_export_svg", 22)) export_svg_file(state, sv, status);
  ImGui::PopStyleVar();
}

}  // namespace

void show_file_actions(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  if (!state.loaded) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  if (ghost_button(std::string(tr(K::trace_image)) + "###ink_file_trace", 22)) begin_trace(state, sv, status);
  ImGui::SameLine();
  if (ghost_button(std::string(tr(K::copy_image)) + "###ink_file_copy", 22))
    copy_selection_image(state, sv, status, state.canvas_fitted, 1, wd::paint::pixels_per_point());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr(K::copy_the_selection_as_an)).c_str());
  ImGui::PopStyleVar();
}

void show_ink_canvas(InkSlatePanelState& state, InkServices& sv, std::string& status, std::size_t tab) {
  if (!state.loaded) return;
  show_import_export_row(state, sv, status);
  dispatch_canvas_mode(state, sv, status, tab);
}

}  // namespace wd::panels::ink
