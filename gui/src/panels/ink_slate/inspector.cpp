// The inspector (the side pane's Selection tab): what the primary shape is, its caption and style
// pickers, the overlay toggles and dimension placement, the corner radius, the boolean path
// operations, the path edit tools, rotate copies, duplicate and delete.
#include <imgui.h>

#include <optional>
#include <string>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/inspector.hpp"
#include "ink_slate/model.hpp"
#include "palette.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/inspector_rows.hpp"
#include "panels/ink_slate/side_cache.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/slider.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::ShapeKind;
using ink_slate::StylePicker;

constexpr char32_t kCopyGlyph = 0xE09E;   // lucide "copy"
constexpr char32_t kTrashGlyph = 0xE18E;  // lucide "trash-2"

using ink_slate::key;
// Returns an owned string, so a caller can append an ImGui id suffix such as "##0" and pass on
// c_str().
std::string text(int n) { return std::string(tr(key(n))); }

// Wraps at the width left in the content region at the moment of the call, so it has to run where
// the line is to appear.
void hint(std::string_view line) {
  paint::wrapped_label(line, 11, palette::kMutedText, ImGui::GetContentRegionAvail().x);
}
void hint(int n) { hint(text(n)); }

// What the rows need of the primary shape, copied: the rows edit the design while they draw.
struct Primary {
  ShapeKind kind = ShapeKind::Rect;
  std::optional<std::string> image_path;
  // Read once before the rows draw. They feed the pickers as `current`, so a style changed by one
  // row shows up here with the next frame.
  std::uint8_t pattern = 0, join = 0, cap = 0;
};

// Also what a missing current artboard leads to, as its summary is default constructed and has no
// primary shape.
void nothing_selected() {
  paint::label(text(533), 13, palette::kText);
  paint::wrapped_label(text(1092), 12, palette::kMutedText, ImGui::GetContentRegionAvail().x);
  hint(1093);
}

// The first switch adds what is special to a kind, and the pickers below it are shared. A Rect
// gets Pattern, Join and Cap; a Number gets its hint, a caption editor, Join and Cap; an Image
// returns early and gets no picker.
void kind_block(InkSlatePanelState& state, std::string& status, const Primary& p) {
  switch (p.kind) {
    case ShapeKind::CurveArrow:
      hint(1095);
      paint::label(text(846), 12, palette::kMutedText);
      hint(1096);
      show_caption_editor(state, status, true);
      break;
    case ShapeKind::Number:
      hint(1034);
      show_caption_editor(state, status, false);
      break;
    case ShapeKind::TextBox:
      hint(1033);
      show_caption_editor(state, status, true);
      break;
    case ShapeKind::Image:
      if (p.image_path && !p.image_path->empty()) hint(*p.image_path);
      hint(1094);
      return;
    default: break;
  }
  if (p.kind == ShapeKind::Rect || p.kind == ShapeKind::Ellipse || p.kind == ShapeKind::Polygon)
    show_style_picker(state, status, StylePicker::Pattern, p.pattern);
  show_style_picker(state, status, StylePicker::Join, p.join);
  show_style_picker(state, status, StylePicker::Cap, p.cap);
}

// Checkbox writes into the bool it is given, so each flag goes through a local copy. The summary
// keeps the values it had when the frame began, and the change reaches the design only through
// set_overlay_flag.
void overlay_toggles(ink_slate::EditContext& ctx, const ink_slate::SelectionSummary& summary) {
  bool dims = summary.all_dims;
  // ImGui does not draw the text from "##" on, but it counts towards the widget's id.
  if (ImGui::Checkbox((text(1097) + "##ink_show_dims").c_str(), &dims))
    ink_slate::set_overlay_flag(ctx, ink_slate::OverlayFlag::Dimensions, dims);
  bool geometry = summary.all_geometry;
  if (ImGui::Checkbox((text(1098) + "##ink_show_geometry").c_str(), &geometry))
    ink_slate::set_overlay_flag(ctx, ink_slate::OverlayFlag::Geometry, geometry);
}

// One row of two radio buttons on a flag; `label` 0 for none.
void radio_row(int label, int first, int second, bool& flag, const char* id) {
  // The pushed id keeps the rows apart: the buttons end in the same "##0" and "##1" in each row,
  // so two rows with equal texts would otherwise share an id and react to each other.
  ImGui::PushID(id);
  if (label) {
    paint::label(text(label), 12, palette::kMutedText);
    ImGui::SameLine();
  }
  // False stands for the first choice and true for the second. RadioButton draws the state it is
  // passed and only reports the click, so the mark moves to the other button with the next frame.
  if (ImGui::RadioButton((text(first) + "##0").c_str(), !flag)) flag = false;
  ImGui::SameLine();
  if (ImGui::RadioButton((text(second) + "##1").c_str(), flag)) flag = true;
  ImGui::PopID();
}

// Writes straight into the canvas's view flags, without an edit context, so no undo step is
// recorded here. The third row has no label because it continues the height row above it.
void dimension_placement(ink_slate::ViewFlags& f) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  radio_row(978, 980, 981, f.width_bottom, "ink_dim_width");
  radio_row(979, 982, 983, f.height_right, "ink_dim_height");
  radio_row(0, 987, 988, f.height_clockwise, "ink_dim_turn");
  radio_row(984, 985, 986, f.inside, "ink_dim_place");
  ImGui::PopStyleVar();
}

// Shows the radius of the targets and applies an edit in the same frame. Without a current
// artboard the row is left out.
void corner_radius_row(InkSlatePanelState& state, ink_slate::EditContext& ctx,
                       const ink_slate::SelectionSummary& summary) {
  // The same flag goes to corner_radius_view and to apply_corner_radius, so the radius shown and
  // the radius written concern the same targets. Changing it for one call only would split the
  // two.
  const bool node_mode = stored_tab_selection("ink_slate_primary") == 1;
  const ink_slate::ArtboardItem* ab = ink_slate::find_current_artboard(state.design.store);
  if (!ab) return;
  const ink_slate::CornerRadiusView v = ink_slate::corner_radius_view(*ab, summary, state.canvas, node_mode);
  paint::label(text(1081), 12, palette::kText);
  hint(node_mode ? (v.has_targets ? 1153 : 1154) : 1155);
  float radius = v.first;
  // Without targets the slider stays visible but takes no input, which keeps the layout steady
  // while the selection changes.
  ImGui::BeginDisabled(!v.has_targets);
  const SliderResponse r = slider_row("##ink_corner_radius", radius, 0, v.max, {" px", std::nullopt, false});
  ImGui::EndDisabled();
  // One undo step per drag (taken when it starts), or per change made without a drag.
  if (r.drag_started || (r.changed && !r.active)) ink_slate::record_undo(ctx);
  // Comes after record_undo, so the undo step holds the design from before the change. Later
  // frames of a drag land here again without taking another step.
  if (r.changed) ink_slate::apply_corner_radius(ctx, radius, node_mode);
  if (v.has_targets && v.mixed) hint(1082);
}

// Clicks are collected first and acted on after both buttons are drawn and the style is restored,
// so an edit cannot interrupt the row. If both were reported, duplicate would win.
void edit_buttons(InkSlatePanelState& state, ink_slate::EditContext& ctx, std::string& status) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const bool duplicate = icon_button(kCopyGlyph, tr(key(1142)), 20, 20);
  ImGui::SameLine();
  const bool remove = icon_button(kTrashGlyph, tr(key(1143)), 20, 20);
  ImGui::PopStyleVar();
  if (duplicate) ink_slate::duplicate_selected(ctx);
  else if (remove) delete_command(state, status);
  hint(1113);
}

}  // namespace

// The summary is taken once, before any row runs, and the primary shape is copied out of it. The
// order of the sections is the order on screen.
void show_inspector_panel(InkSlatePanelState& state, InkServices&, std::string& status) {
  ink_slate::EditContext ctx{state.canvas, state.commands.history, state.design, status, current_lang()};
  const ink_slate::ArtboardItem* ab = ink_slate::settled_current_artboard(state.design);
  // A default summary stands in when there is no artboard, so the one test on `primary` below
  // covers both cases.
  const ink_slate::SelectionSummary summary = ab ? side_pane_cache().inspector(*ab) : ink_slate::SelectionSummary{};
  if (!summary.primary) {
    nothing_selected();
    return;
  }
  Primary p;
  p.kind = summary.primary->kind;
  p.image_path = summary.primary->image_path;
  p.pattern = ink_slate::style_value(*summary.primary, StylePicker::Pattern);
  p.join = ink_slate::style_value(*summary.primary, StylePicker::Join);
  p.cap = ink_slate::style_value(*summary.primary, StylePicker::Cap);

  kind_block(state, status, p);
  paint::space(6);
  overlay_toggles(ctx, summary);
  dimension_placement(state.canvas.view_flags);
  // The counts come from the summary taken at the start, so an edit by a row above changes which
  // sections appear only in the next frame. With one such shape the radius row shows alone; with
  // two the path operations follow.
  if (summary.round_able > 0) {
    paint::space(6);
    corner_radius_row(state, ctx, summary);
  }
  if (summary.round_able >= 2) {
    paint::space(6);
    paint::label(text(1099), 12, palette::kText);
    hint(1100);
    show_path_operations_row(state, status);
  }
  if (summary.polygons > 0) {
    paint::space(6);
    show_path_edit_section(state, status);
  }
  paint::space(6);
  show_rotate_copies_section(state, status);
  paint::space(6);
  edit_buttons(state, ctx, status);
}

}  // namespace wd::panels::ink
