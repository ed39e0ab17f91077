// The inspector's path edit section: Remove jitter, Fill out, Simplify and Smooth on the selected
// polygons, each with its settings row and button.
#include <imgui.h>

#include <string>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "ink_slate/inspector.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/inspector_rows.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/slider.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::PathTool;

using ink_slate::key;
// These texts are looked up by number through key() in the current language on each call, so a
// language switch shows in the next frame.
std::string path_text(int n) { return std::string(lookup_text(current_lang(), key(n))); }

void path_hint(int n) { paint::wrapped_label(path_text(n), 11, palette::kMutedText, ImGui::GetContentRegionAvail().x); }

// Builds the edit context at the click, so the tool gets the language and the whole set of
// inspector settings as they stand in that frame.
void run(InkSlatePanelState& state, std::string& status, PathTool tool) {
  ink_slate::EditContext ctx{state.canvas, state.commands.history, state.design, status, current_lang()};
  ink_slate::run_path_tool(ctx, tool, state.inspector);
}

}  // namespace

// The sliders write straight into state.inspector, and each button comes after its sliders. A
// value dragged in this frame is therefore already the one that run() passes on.
void show_path_edit_section(InkSlatePanelState& state, std::string& status) {
  ink_slate::InspectorSettings& s = state.inspector;
  paint::label(path_text(1101), 12, palette::kText);
  path_hint(1102);

  paint::label(path_text(811), 12, palette::kText);
  path_hint(1083);
  slider_row("##ink_jitter_strength", s.jitter_strength, 0, 1);
  // ImGui hides what follows "##" but hashes the whole string, so the id holds the translated
  // label as well as the suffix. The suffix keeps two buttons with equal text apart.
  if (ghost_button(path_text(811) + "##ink_remove_jitter", 20)) run(state, status, PathTool::RemoveJitter);

  paint::label(path_text(1084), 12, palette::kText);
  path_hint(1085);
  slider_row("##ink_fill_out_amount", s.fill_out_amount, 0, 1);
  if (ghost_button(path_text(810) + "##ink_fill_out", 20)) run(state, status, PathTool::FillOut);

  paint::label(path_text(1103), 12, palette::kText);
  paint::label(path_text(1156), 12, palette::kMutedText);
  slider_row("##ink_simplify_tolerance", s.simplify_tolerance, 0.2f, 12, {" px", 2, true});
  paint::label(path_text(1157), 12, palette::kMutedText);
  slider_row("##ink_simplify_spike", s.simplify_spike_deg, 0, 60, {"°", 0, false});
  // Both settings above, the tolerance and the spike angle, feed this one run.
  if (ghost_button(path_text(812) + "##ink_simplify", 20)) run(state, status, PathTool::Simplify);

  paint::label(path_text(1104), 12, palette::kText);
  paint::label(path_text(1158), 12, palette::kMutedText);
  // The step count is a whole number from 2 to 12, hence the u32 row in place of the float one.
  slider_row_u32("##ink_smooth_steps", s.smooth_steps, 2, 12);
  path_hint(1105);
  if (ghost_button(path_text(813) + "##ink_smooth", 20)) run(state, status, PathTool::Smooth);
}

}  // namespace wd::panels::ink
