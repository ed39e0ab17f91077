// The Selection tab: the inspector of the selected shapes — the boolean operations row and the
// Simplify tool of the path edit section.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "id_memory.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/colour.hpp"
#include "ink_slate/path_tools.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/slider.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::PathCommandOutcome;
using ink_slate::PathOp;

// The path tool settings kept between frames.
struct InspectorMemory {
  float simplify_tolerance = 1.5f;
  float simplify_spike_deg = 28;
};

std::string text(TextKey key) { return std::string(lookup_text(current_lang(), key)); }

constexpr std::pair<PathOp, TextKey> kOps[] = {{PathOp::Union, TextKey::union_text},
                                               {PathOp::Intersect, TextKey::intersect},
                                               {PathOp::Subtract, TextKey::subtract},
                                               {PathOp::Exclude, TextKey::exclude},
                                               {PathOp::Divide, TextKey::divide}};

void show_path_operations(InkSlatePanelState& state, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  bool first = true;
  for (const auto& [op, key] : kOps) {
    const std::string label = text(key);
    if (!first) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + paint::text_width(label, 12) + 20 > right) ImGui::NewLine();
    }
    first = false;
    if (!ghost_button(label + "##ink_path_op", 20)) continue;
    const ink_slate::PathCommandResult r = ink_slate::run_path_operation(state.commands.history, state.design, op);
    const AppLocale lang = current_lang();
    switch (r.outcome) {
      case PathCommandOutcome::NoArtboard: status = tr_prefixed(lang, "InkSlate", TextKey::no_artboard); break;
      case PathCommandOutcome::TooFewInputs: status = tr_prefixed(lang, "InkSlate", TextKey::select_at_least_two_unlocked); break;
      case PathCommandOutcome::Failed: status = "InkSlate: " + r.error; break;
      default:
        ink_slate::clear_node_selection(state.canvas);
        status = tr_prefixed_fmt(lang, "InkSlate", TextKey::path_s, {label, std::to_string(r.shapes)});
        break;
    }
  }
  ImGui::PopStyleVar();
}

void show_simplify(InkSlatePanelState& state, InspectorMemory& m, std::string& status) {
  paint::label(text(TextKey::path_edit), 12, palette::kText);
  paint::label(text(TextKey::simplify_polygon), 12, palette::kText);
  paint::label(text(TextKey::tolerance), 12, palette::kMutedText);
  slider_row("##ink_simplify_tolerance", m.simplify_tolerance, 0.2f, 12, {" px", 2, true});
  paint::label(text(TextKey::spike_filter), 12, palette::kMutedText);
  slider_row("##ink_simplify_spike", m.simplify_spike_deg, 0, 60, {"°", 0, false});
  if (!ghost_button(text(TextKey::simplify_selected) + "##ink_simplify", 20)) return;
  const ink_slate::PathCommandResult r =
      ink_slate::run_simplify(state.commands.history, state.design, m.simplify_tolerance, m.simplify_spike_deg);
  const AppLocale lang = current_lang();
  if (r.outcome == PathCommandOutcome::NoArtboard) {
    status = tr_prefixed(lang, "InkSlate", TextKey::no_artboard);
  } else if (r.outcome == PathCommandOutcome::Unchanged) {
    status = tr_prefixed(lang, "InkSlate", TextKey::path_already_simple_at_this);
  } else {
    ink_slate::clear_node_selection(state.canvas);
    status = tr_prefixed_fmt(lang, "InkSlate", TextKey::simplified_path_s_nodes,
                             {std::to_string(r.shapes), std::to_string(r.before), std::to_string(r.after)});
  }
}

}  // namespace

void show_selection_tab(InkSlatePanelState& state, InkServices&, std::string& status) {
  InspectorMemory& m = mem::memory().get_or_insert<InspectorMemory>(mem::make_id("ink_slate", "inspector"));
  ink_slate::ArtboardItem* board = ink_slate::current_artboard_for_edit(state.design);
  if (!board || board->selected_ids.empty()) {
    paint::label(text(TextKey::nothing_selected), 13, palette::kText);
    return;
  }
  const ink_slate::PathSelectionInfo info = ink_slate::path_selection_info(*board);
  if (info.candidates >= 2) show_path_operations(state, status);
  if (info.any_polygon) show_simplify(state, m, status);
}

}  // namespace wd::panels::ink
