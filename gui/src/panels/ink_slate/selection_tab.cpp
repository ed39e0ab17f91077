// The Selection tab: the inspector of the selected shapes (inspector.cpp) and its boolean
// operations row.
#include <imgui.h>

#include <string>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/path_tools.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/inspector_rows.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::PathCommandOutcome;
using ink_slate::PathOp;

std::string text(TextKey key) { return std::string(lookup_text(current_lang(), key)); }

// The order here is the order of the buttons. The text serves both as the button's label and as
// the operation's name in the status line.
constexpr std::pair<PathOp, TextKey> kOps[] = {{PathOp::Union, TextKey::union_text},
                                               {PathOp::Intersect, TextKey::intersect},
                                               {PathOp::Subtract, TextKey::subtract},
                                               {PathOp::Exclude, TextKey::exclude},
                                               {PathOp::Divide, TextKey::divide}};

}  // namespace

// Draws one button per operation, wrapping to a new line when the pane is too narrow, and runs the
// clicked one at once.
void show_path_operations_row(InkSlatePanelState& state, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  // Taken before the first button, while the cursor is at the row's start, and used as the fixed
  // right limit for all of them.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  bool first = true;
  for (const auto& [op, key] : kOps) {
    const std::string label = text(key);
    if (!first) {
      ImGui::SameLine();
      // Estimates the button as its text width plus 20. With the limit at 260, a cursor at 200 and
      // a text of 50 give 270, so the button moves to the next line.
      if (ImGui::GetCursorScreenPos().x + paint::text_width(label, 12) + 20 > right) ImGui::NewLine();
    }
    first = false;
    // All the buttons share one suffix, so it is the label in front that keeps their ids distinct.
    if (!ghost_button(label + "##ink_path_op", 20)) continue;
    const ink_slate::PathCommandResult r = ink_slate::run_path_operation(state.commands.history, state.design, op);
    const AppLocale lang = current_lang();
    // The breaks leave only the switch. The loop goes on, so the remaining buttons are still drawn
    // in the frame of the click and the style pop below is reached.
    switch (r.outcome) {
      case PathCommandOutcome::NoArtboard: status = tr_prefixed(lang, "InkSlate", TextKey::no_artboard); break;
      case PathCommandOutcome::TooFewInputs: status = tr_prefixed(lang, "InkSlate", TextKey::select_at_least_two_unlocked); break;
      case PathCommandOutcome::Failed: status = "InkSlate: " + r.error; break;
      default:
        // Node selections point into the paths as they were before the operation, so they are
        // dropped once it succeeds; the other outcomes leave them alone.
        ink_slate::clear_node_selection(state.canvas);
        status = tr_prefixed_fmt(lang, "InkSlate", TextKey::path_s, {label, std::to_string(r.shapes)});
        break;
    }
  }
  ImGui::PopStyleVar();
}

void show_selection_tab(InkSlatePanelState& state, InkServices& services, std::string& status) {
  show_inspector_panel(state, services, status);
}

}  // namespace wd::panels::ink
