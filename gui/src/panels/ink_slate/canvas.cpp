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

namespace wd::panels::ink {

using namespace wd::ink_slate;
using K = TextKey;

namespace {

// The command row: the file actions and the history buttons.
void show_command_row(InkSlatePanelState& state, InkServices& sv, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  if (ghost_button(tr(K::undo), 22)) undo_command(state, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::redo), 22)) redo_command(state, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::import_image), 22)) import_image_file(state, sv);
  ImGui::SameLine();
  if (ghost_button(tr(K::import_svg), 22)) import_svg_file(state, sv);
  ImGui::SameLine();
  if (ghost_button(tr(K::export_svg), 22)) export_svg_file(state, sv, status);
  ImGui::SameLine();
  if (ghost_button(tr(K::copy_image), 22))
    copy_selection_image(state, sv, status, state.canvas_fitted, 1, wd::paint::pixels_per_point());
  ImGui::SameLine();
  if (ghost_button(tr(K::trace_image), 22)) begin_trace(state, sv, status);
  ImGui::PopStyleVar();
}

}  // namespace

void show_ink_canvas(InkSlatePanelState& state, InkServices& sv, std::string& status, std::size_t tab) {
  if (!state.loaded) return;
  show_command_row(state, sv, status);
  dispatch_canvas_mode(state, sv, status, tab);
}

}  // namespace wd::panels::ink
