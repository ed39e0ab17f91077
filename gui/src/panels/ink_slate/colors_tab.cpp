// The Colors tab: the fill and outline colours of the selected shapes, their gradient stops, the
// colour wheel, alpha and stroke width, and the swatch palette.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "i18n.hpp"
#include "i18n/texts.hpp"
#include "id_memory.hpp"
#include "ink_slate/colour.hpp"
#include "ink_slate/geometry.hpp"
#include "palette.hpp"
#include "panels/ink_slate/colour_picker.hpp"
#include "panels/ink_slate/fill_paint.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/side_cache.hpp"
#include "panels/ink_slate/side_tabs.hpp"
#include "wd/buttons.hpp"
#include "wd/paint.hpp"
#include "wd/widgets.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::FillPaint;
using ink_slate::FillSelectionSummary;
using ink_slate::Hsv;
using ink_slate::Rgba;

constexpr ImU32 kMuted = palette::kMutedText;
constexpr ImU32 kText = palette::kText;

// The context the picker's triple and the alphas were last loaded for.
struct PickerSync {
  // Ids, target, colour and stop are compared as a whole with the last loaded context: a
  // difference in any of them reloads the picker's triple and both alphas from the design.
  std::uint64_t ids = 0;  // fingerprint of the selected ids, in order
  bool target_fill = false;
  Rgba colour{};
  // Stays 0 while the outline is the target, so moving between gradient stops there causes no
  // reload.
  std::size_t stop = 0;
  friend bool operator==(const PickerSync&, const PickerSync&) = default;
};

// The panel's memory between frames (kept in the context's per-id memory).
struct ColorsPanelMemory {
  // What the user last chose, kept even when the selection has no fills. Drawing and edits use it
  // together with `has_fills`, so the choice takes effect again once shapes with fills are
  // selected.
  bool target_fill = false;
  // Indexed by the target flag itself: false is slot 0, true is slot 1.
  std::optional<Hsv> hsv[2];  // outline, fill
  std::optional<float> fill_alpha;
  std::optional<float> outline_alpha;
  std::optional<PickerSync> sync;
  // Index into the shown stops, shared by the bar, the fill colour and alpha edits and the stop
  // removal. It is clamped at the start of a frame that has stops.
  std::size_t stop_index = 0;
  // Position from 0 to 1 where a new stop was asked for. The bar sets it while drawing; the end of
  // the same frame consumes it.
  std::optional<float> pending_insert;
  // Stop index and its requested position from 0 to 1, consumed like the insert.
  std::optional<std::pair<std::size_t, float>> pending_drag;
  // True from a press on a knob until the bar is no longer the active item. It keeps the release
  // that ends a knob drag from counting as a click on the bar.
  bool stop_dragging = false;
  std::uint64_t ids_revision = 0;  // the selected ids' revision `ids_key` was made from
  std::uint64_t ids_key = 0;
};

// Requests raised by the rows of one frame, applied after drawing.
struct FrameRequests {
  // All four bytes zero stands for clearing the colour.
  std::optional<Rgba> picked;
  bool clear = false;
  bool reverse = false;
  bool rotate = false;
  bool remove_stop = false;
};

bool is_gradient(FillPaint p) { return p == FillPaint::Linear || p == FillPaint::Radial || p == FillPaint::Angular; }

std::string colour_text(TextKey key) { return std::string(lookup_text(current_lang(), key)); }

ImU32 im_colour(const Rgba& c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

void tooltip(const std::string& tip) {
  // The flag lets disabled items explain themselves too. The text goes through "%s", so a percent
  // sign in a translation is not read as a format.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip.c_str());
}

// ---- target switch ----

void show_target_switch(ColorsPanelMemory& m, Hsv& hsv, float& fill_alpha, float& outline_alpha,
                        const FillSelectionSummary& sum, const Rgba& fill_side, bool& clear_requested) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  const std::string stroke = colour_text(TextKey::stroke);
  // A click changes the target at once and loads the new side's triple and alpha into the caller's
  // working values. The caller notices the switch by comparing the target before and after this
  // call, and stores the triple in the new side's slot.
  if (ghost_button((!m.target_fill ? "● " + stroke : stroke) + "##ink_target_outline", 20)) {
    m.target_fill = false;
    hsv = ink_slate::rgb_to_hsv(sum.outline_color);
    outline_alpha = sum.outline_color[3];
  }
  ImGui::SameLine();
  if (sum.has_fills) {
    const std::string fill = colour_text(TextKey::fill_822);
    if (ghost_button((m.target_fill ? "● " + fill : fill) + "##ink_target_fill", 20)) {
      m.target_fill = true;
      hsv = ink_slate::rgb_to_hsv(fill_side);
      fill_alpha = fill_side[3];
    }
  } else {
    // Without fills the button keeps its place in the row, but its result is ignored and the
    // tooltip gives the reason.
    ghost_button(colour_text(TextKey::fill_n_a) + "##ink_target_fill", 20);
    tooltip(colour_text(TextKey::images_have_no_fill_color));
  }
  ImGui::SameLine();
  // Clear needs something to clear: a side with alpha 0 that is the same on all shapes disables
  // it, while a mixed side enables it even if the summary's colour has alpha 0. The target is read
  // after the two buttons above, so a switch already counts in this frame.
  const bool enabled = m.target_fill ? sum.has_fills && (sum.fill_color[3] != 0 || sum.fills_mixed)
                                     : (sum.outline_color[3] != 0 || sum.outlines_mixed);
  ImGui::BeginDisabled(!enabled);
  if (ghost_button(colour_text(TextKey::clear) + "##ink_target_clear", 20)) clear_requested = true;
  ImGui::EndDisabled();
  if (enabled && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", colour_text(m.target_fill ? TextKey::clear_fill_on_the_selection : TextKey::clear_outline_on_the_selection).c_str());
  ImGui::PopStyleVar();
}

// ---- gradient stop bar ----

// The bar of the shown stops: a click on a knob selects it, a drag moves it, a click on the bar
// away from the knobs asks for a new stop there.
void show_stop_bar(ColorsPanelMemory& m, const std::vector<ink_slate::GradientStop>& stops) {
  // The 48 is the room for the two buttons after the bar in the gradient row: twice 20 wide with a
  // gap of 4 before each. A pane with less than 128 available still gets a bar of 80.
  const float width = std::clamp(ImGui::GetContentRegionAvail().x - 48, 80.0f, 220.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect r(at, ImVec2(at.x + width, at.y + 22));
  const ImRect inner(ImVec2(r.Min.x + 1, r.Min.y + 1), ImVec2(r.Max.x - 1, r.Max.y - 1));
  // Knob centres run on a track inset by 8 at both ends, so the knobs at 0 and 1 stay on the bar.
  // At the full width of 220 the inner box is 218 and the track 202; t = 0.5 then lies 8 + 101 =
  // 109 from the inner left edge, its middle.
  const float track = std::max(inner.GetWidth() - 16, 1.0f);
  const auto x_of = [&](float t) { return inner.Min.x + 8 + std::clamp(t, 0.0f, 1.0f) * track; };
  // The inverse of `x_of` on the track. Positions beyond either end clamp to 0 or 1, so a drag
  // past the bar holds the stop at the end.
  const auto t_of = [&](float x) { return std::clamp((x - inner.Min.x - 8) / track, 0.0f, 1.0f); };
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The gradient in slices over the bar's whole width.
  constexpr int kSlices = 48;
  for (int i = 0; i < kSlices; ++i) {
    const float x0 = inner.Min.x + inner.GetWidth() * float(i) / kSlices;
    const float x1 = inner.Min.x + inner.GetWidth() * float(i + 1) / kSlices;
    const Rgba a = ink_slate::sample_gradient_stops(stops, float(i) / kSlices);
    const Rgba b = ink_slate::sample_gradient_stops(stops, float(i + 1) / kSlices);
    // The corners go clockwise from the top left, so a, b, b, a blends from left to right.
    // Neighbouring slices share the sample at their common edge, which leaves no step between
    // them.
    draw->AddRectFilledMultiColor(ImVec2(x0, inner.Min.y), ImVec2(x1, inner.Max.y), im_colour(a), im_colour(b), im_colour(b), im_colour(a));
  }
  // One item takes the mouse for the whole bar, and the knobs are told apart by hand below.
  // Drawing into the list has not moved the layout cursor, so the button lies exactly over the
  // slices.
  ImGui::InvisibleButton("ink_fill_stop_bar", r.GetSize());
  // Must be read before `stop_dragging` is reset at the end of this function; otherwise letting go
  // of a knob would look like a click on the bar and could ask for a new stop.
  const bool bar_released = ImGui::IsItemDeactivated() && !m.stop_dragging;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Knobs: hit squares, painted later ones over earlier ones.
  bool knob_hit = false;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const float rad = i == m.stop_index ? 6.0f : 5.0f;
    const ImVec2 c(x_of(stops[i].t), inner.GetCenter().y);
    // The square reaches 4 beyond the knob's radius: 10 from the centre for the selected stop, 9
    // for the others.
    const ImRect hit(ImVec2(c.x - rad - 4, c.y - rad - 4), ImVec2(c.x + rad + 4, c.y + rad + 4));
    if (i == m.stop_index) draw->AddCircleFilled(c, 9.2f, IM_COL32(255, 210, 48, 255));
    draw->AddCircleFilled(c, rad + (i == m.stop_index ? 2.05f : 2.15f), IM_COL32(18, 20, 26, 255));
    draw->AddCircleFilled(c, rad + 1.05f, IM_COL32(245, 248, 252, 255));
    draw->AddCircleFilled(c, rad, IM_COL32(48, 52, 62, 255));
    // A fully transparent stop keeps the dark disc painted just before.
    if (stops[i].rgba[3] > 0) draw->AddCircleFilled(c, rad, im_colour(stops[i].rgba));
    // Tests where the button went down, in the frame the bar becomes active. Where squares
    // overlap, the later stop overwrites the earlier one, matching the knob painted on top.
    if (ImGui::IsItemActivated() && hit.Contains(ImGui::GetIO().MouseClickedPos[0])) {
      m.stop_index = i;
      m.stop_dragging = true;
      knob_hit = true;
    }
  }
  const bool active = ImGui::IsItemActive();
  // With a threshold of 0 ImGui reports a drag for as long as the button is held, so a request is
  // raised in each such frame, starting with the press itself.
  if (active && m.stop_dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0) && ImGui::IsMousePosValid(&mouse))
    m.pending_drag = std::make_pair(m.stop_index, t_of(mouse.x));
  // The place of the release decides, not that of the press; letting go outside the bar does
  // nothing.
  if (bar_released && !knob_hit && ImGui::IsMousePosValid(&mouse) && r.Contains(mouse)) {
    const float t = t_of(mouse.x);
    std::optional<std::size_t> near;
    // The first stop closer than 0.04 is selected instead of adding another almost on top of it.
    // With stops at 0, 0.5 and 1, a release at 0.47 is 0.03 away and selects index 1, while one at
    // 0.4 asks for a new stop.
    for (std::size_t i = 0; i < stops.size() && !near; ++i)
      if (std::fabs(stops[i].t - t) < 0.04f) near = i;
    if (near)
      m.stop_index = *near;
    else
      m.pending_insert = t;
  }
  if (!active) m.stop_dragging = false;
  draw->AddRect(r.Min, r.Max, active ? palette::kAccent : kMuted, 8, 0, 1);
}

void show_gradient_row(ColorsPanelMemory& m, const FillSelectionSummary& sum, FrameRequests& req) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  show_stop_bar(m, sum.shown_stops);
  ImGui::SameLine();
  if (icon_button(0xE24A, colour_text(TextKey::reverse), 20, 20)) req.reverse = true;
  ImGui::SameLine();
  if (icon_button(0xE149, colour_text(TextKey::rotate_90), 20, 20)) req.rotate = true;
  ImGui::PopStyleVar();
  // Offered from three stops on, so a removal leaves at least two. It has no SameLine before it
  // and starts a line of its own under the bar.
  if (sum.shown_stops.size() >= 3 && ghost_button(colour_text(TextKey::remove_stop) + "##ink_remove_stop", 20)) req.remove_stop = true;
}

// ---- value row ----

void show_value_row(InkSlatePanelState& state, const Hsv& hsv, bool target_fill, float& fill_alpha,
                    float& outline_alpha, std::size_t stop_index, const FillSelectionSummary& sum, std::string& status) {
  // The sample and the hex text show the working triple, so they follow the picker in the frame it
  // moves, before the design has the colour.
  const ink_slate::Rgb rgb = ink_slate::hsv_to_rgb(hsv);
  const std::uint8_t a = ink_slate::alpha_byte(target_fill ? fill_alpha : outline_alpha);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(28, 20));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + 28, at.y + 20), IM_COL32(rgb[0], rgb[1], rgb[2], a), 3);
  draw->AddRect(ImVec2(at.x - 1, at.y - 1), ImVec2(at.x + 29, at.y + 21), palette::kStroke, 3, 0, 1);
  ImGui::SameLine();
  paint::label(ink_slate::format_hex_rgb(rgb[0], rgb[1], rgb[2]), 12, kMuted);
  // One undo step per drag or typing session, taken at its first change (before the change is
  // applied), so a press that changes nothing leaves the history and redo alone; a change made
  // while the field is not active is a step of its own.
  const auto edited = [&](float& v, float lo, float hi, float speed, const char* id, const char* fmt) {
    ImGuiStorage* memory = ImGui::GetStateStorage();
    // The flag lives in the window's storage under the id after the field's own. Activation resets
    // it and the first change sets it, so dragging alpha from 255 to 200 over many frames pushes
    // one snapshot, holding 255.
    const ImGuiID recorded = ImGui::GetID(id) + 1;  // "this activation has its undo step"
    ImGui::SetNextItemWidth(64);
    // AlwaysClamp covers typed values as well: 300 entered as an alpha becomes 255.
    const bool changed = ImGui::DragFloat(id, &v, speed, lo, hi, fmt, ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemActivated()) memory->SetBool(recorded, false);
    if (changed && !memory->GetBool(recorded, false)) {
      ink_slate::push_undo(state.commands.history, state.design.store);
      // Stores whether the field is active rather than plain true, so a change from an inactive
      // field leaves the flag off and the next change records its own step.
      memory->SetBool(recorded, ImGui::IsItemActive());
    }
    return changed;
  };
  ImGui::SameLine();
  paint::label(colour_text(TextKey::alpha), 11, kMuted);
  ImGui::SameLine();
  if (target_fill) {
    if (edited(fill_alpha, 0, 255, 1, "##ink_fill_alpha", "%.0f")) {
      std::string line = ink_slate::apply_fill_alpha(state.design, fill_alpha, stop_index);
      if (!line.empty()) status = std::move(line);
    }
    // The stroke width belongs to the outline target, so the fill's row ends here.
    return;
  }
  if (edited(outline_alpha, 0, 255, 1, "##ink_outline_alpha", "%.0f")) {
    std::string line = ink_slate::apply_outline_alpha(state.design, outline_alpha);
    if (!line.empty()) status = std::move(line);
  }
  // The stroke label and its field go under the outline's in a narrow pane.
  same_line_or_wrap(paint::text_width(colour_text(TextKey::stroke), 11) + ImGui::GetStyle().ItemSpacing.x + 64);
  paint::label(colour_text(TextKey::stroke), 11, kMuted);
  ImGui::SameLine();
  // A local copy: shapes with mixed widths keep them until the field really changes.
  float width = sum.stroke_width_shown;
  if (edited(width, 0, 48, 0.1f, "##ink_stroke_width", "%.1f px")) {
    std::string line = ink_slate::apply_stroke_width(state.design, width, outline_alpha);
    if (!line.empty()) status = std::move(line);
  }
  // Refers to the last item drawn, so it has to follow the width field directly.
  if (sum.widths_mixed) tooltip(colour_text(TextKey::mixed_widths_editing_sets_the));
}

// ---- swatches ----

void show_swatch_row(const ink_slate::SwatchGroup& group, bool mixed, const Rgba& edit_color, bool target_fill,
                     float fill_alpha, float outline_alpha, std::optional<Rgba>& picked, Hsv& hsv) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  bool first = true;
  for (const ink_slate::Swatch& s : group.swatches) {
    if (!first) {
      ImGui::SameLine();
      // NewLine takes back the SameLine when the next swatch would cross the right edge. With 112
      // available, swatches start at 0, 30, 60 and 90; the fourth ends exactly at 112 and fits,
      // the fifth wraps.
      if (ImGui::GetCursorScreenPos().x + 22 > right) ImGui::NewLine();
    }
    first = false;
    // A hex text that does not parse is shown, and picked, as opaque black.
    const Rgba c = ink_slate::parse_hex_color(s.hex).value_or(Rgba{0, 0, 0, 255});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Hex and name together form the id, so two swatches of one colour with different names stay
    // separate items. Passing begin and end means the texts need no terminator.
    ImGui::PushID(s.hex.data(), s.hex.data() + s.hex.size());
    ImGui::PushID(s.name.data(), s.name.data() + s.name.size());
    const bool clicked = ImGui::InvisibleButton("swatch", ImVec2(22, 22));
    ImGui::PopID();
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a(at.x + 1, at.y + 1), b(at.x + 21, at.y + 21);
    draw->AddRectFilled(a, b, im_colour(c), 3);
    if (ink_slate::swatch_is_current(s, edit_color, mixed))
      draw->AddRect(ImVec2(a.x - 1, a.y - 1), ImVec2(b.x + 1, b.y + 1), palette::kAccent, 3, 0, 2);
    else
      draw->AddRect(ImVec2(a.x - 0.5f, a.y - 0.5f), ImVec2(b.x + 0.5f, b.y + 0.5f), hovered ? kText : palette::kStroke, 3, 0, 1);
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%.*s", int(s.name.size()), s.name.data());
    }
    if (clicked) {
      // A swatch replaces the colour but carries the alpha now shown for the target.
      picked = Rgba{c[0], c[1], c[2], ink_slate::alpha_byte(target_fill ? fill_alpha : outline_alpha)};
      hsv = ink_slate::rgb_to_hsv(c);
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace

void show_colors_tab(InkSlatePanelState& state, InkServices& services, std::string& status) {
  ColorsPanelMemory& m = mem::memory().get_or_insert<ColorsPanelMemory>(mem::make_id("ink_slate", "colors_panel"));
  ink_slate::ArtboardItem* board = ink_slate::current_artboard_for_edit(state.design);
  // This path leaves the panel's memory as it is, so the target and stop choice outlast an empty
  // selection.
  if (!board || board->selected_ids.empty()) {
    paint::label(colour_text(TextKey::nothing_selected), 13, kText);
    paint::label(colour_text(TextKey::select_shapes_to_set_fill), 12, kMuted);
    apply_fill_image_requests(state, services, FillPaintRequests{}, status);  // a file dialog still open
    return;
  }
  // The fingerprint of the ids is worked out again only when the list changed.
  if (m.ids_revision != board->selected_ids.revision() || m.ids_revision == 0) {
    m.ids_revision = board->selected_ids.revision();
    m.ids_key = 1469598103934665603ull;
    // Multiplying after each xor makes the order count: the same ids selected in another order
    // generally give another key and reload the picker.
    for (const std::string& id : board->selected_ids) m.ids_key = (m.ids_key ^ std::hash<std::string>{}(id)) * 1099511628211ull;
  }
  const std::uint64_t ids_key = m.ids_key;
  // Held by value, so edits made while the rows are drawn do not change what the rest of this
  // frame shows.
  const FillSelectionSummary sum = side_pane_cache().fill(*board);
  // A shorter gradient pulls the index back, for example from 3 to 1 when two stops remain. The
  // empty check keeps `size() - 1` from wrapping around, and the clamp has to come before the fill
  // colour is looked up by index.
  if (!sum.shown_stops.empty()) m.stop_index = std::min(m.stop_index, sum.shown_stops.size() - 1);
  Rgba fill_side = ink_slate::fill_side_color(sum, m.stop_index);
  bool target_fill = m.target_fill && sum.has_fills;
  Rgba edit_color = target_fill ? fill_side : sum.outline_color;
  // These three fallbacks fill whatever is still unset, so that the dereferences below are valid
  // on the first frame.
  if (!m.hsv[target_fill]) m.hsv[target_fill] = ink_slate::rgb_to_hsv(edit_color);
  if (!m.fill_alpha) m.fill_alpha = float(fill_side[3]);
  if (!m.outline_alpha) m.outline_alpha = float(sum.outline_color[3]);
  float fill_alpha = *m.fill_alpha, outline_alpha = *m.outline_alpha;
  Hsv hsv = *m.hsv[target_fill];
  FrameRequests req;
  FillPaintRequests paint_req;

  // Header and target switch.
  paint::label(sum.selected_count == 1 ? colour_text(TextKey::color_1_shape)
                                       : tr_fmt(current_lang(), TextKey::color_shapes, {std::to_string(sum.selected_count)}),
               13, kText);
  show_target_switch(m, hsv, fill_alpha, outline_alpha, sum, fill_side, req.clear);
  // Compares the effective targets, so it must run before `target_fill` is updated on the next
  // line.
  const bool switched = (m.target_fill && sum.has_fills) != target_fill;
  target_fill = m.target_fill && sum.has_fills;
  edit_color = target_fill ? fill_side : sum.outline_color;
  if (switched) m.hsv[target_fill] = hsv;

  // A new selection, target, stop or colour reloads the triple and the alphas.
  const PickerSync now{ids_key, target_fill, edit_color, target_fill ? m.stop_index : 0};
  // This also catches changes made elsewhere: when an undo alters the shown colour, the triple and
  // alphas follow it. While nothing differs, the values kept from the last frame stay.
  if (!m.sync || *m.sync != now) {
    hsv = ink_slate::rgb_to_hsv(edit_color);
    fill_alpha = fill_side[3];
    outline_alpha = sum.outline_color[3];
    m.sync = now;
  }
  if (target_fill ? sum.fills_mixed : sum.outlines_mixed)
    paint::label(colour_text(target_fill ? TextKey::selection_has_mixed_fills_pick : TextKey::selection_has_mixed_outlines_pick), 11, kMuted);
  if (target_fill && sum.paints_mixed) paint::label(colour_text(TextKey::selection_has_mixed_fill_types), 11, kMuted);
  if (target_fill && sum.has_fills) {
    ImGui::PushID("ink_fill_paint");
    show_fill_paint_section(sum, paint_req);
    if (is_gradient(sum.current_paint)) show_gradient_row(m, sum, req);
    ImGui::PopID();
  }
  // Clear travels through the same path as a picked colour. It is applied outside the block below,
  // so it works for image fills, whose picker, values and swatches are hidden.
  if (req.clear) req.picked = Rgba{0, 0, 0, 0};
  const bool image_fill = target_fill && sum.current_paint == FillPaint::Image;
  if (!image_fill) {
    if (show_hsv_picker("ink_color_hsv", hsv)) {
      const ink_slate::Rgb rgb = ink_slate::hsv_to_rgb(hsv);
      req.picked = Rgba{rgb[0], rgb[1], rgb[2], 255};
    }
    show_value_row(state, hsv, target_fill, fill_alpha, outline_alpha, m.stop_index, sum, status);
    for (const ink_slate::SwatchGroup& group : ink_slate::swatch_palette()) {
      paint::label(colour_text(TextKey(group.heading_key)), 12, kText);
      paint::label(colour_text(TextKey(group.subtitle_key)), 11, kMuted);
      show_swatch_row(group, target_fill ? sum.fills_mixed : sum.outlines_mixed, edit_color, target_fill, fill_alpha,
                      outline_alpha, req.picked, hsv);
    }
  }

  // Apply the picked colour, then the stop requests.
  if (req.picked) {
    // Picks from the colour picker have alpha 255 and so cannot equal the clear value.
    const bool cleared = *req.picked == Rgba{0, 0, 0, 0};
    // The history is handed over here, so there is no push_undo around this call as there is for
    // the gradient edits below.
    std::string line = ink_slate::apply_picked_color(state.commands.history, state.design, target_fill, *req.picked,
                                                     fill_alpha, outline_alpha, m.stop_index);
    if (!cleared) {
      Rgba c = *req.picked;
      hsv = ink_slate::rgb_to_hsv(c);
    }
    if (!line.empty()) status = std::move(line);
  }
  apply_fill_paint_request(state, paint_req, status);
  const auto gradient_edit = [&](auto&& edit, const char* line) {
    // The snapshot has to be taken before the shapes change. If no selected shape has a gradient,
    // it is popped again and neither the dirty flag nor the status is touched.
    ink_slate::push_undo(state.commands.history, state.design.store);
    bool any = false;
    if (ink_slate::ArtboardItem* b = ink_slate::current_artboard_for_edit(state.design)) {
      // The set views the id strings of the selection without copying them, so the selection must
      // not change while the set is in use.
      const std::unordered_set<std::string_view> selected(b->selected_ids.begin(), b->selected_ids.end());
      // In a mixed selection only the gradient shapes are edited; one linear and one solid shape
      // give a count of 1, which keeps the undo step.
      any = b->shapes.update_if(
                [&](const ink_slate::ShapeItem& s) { return selected.count(s.id) && is_gradient(s.fill_paint); },
                [&](ink_slate::ShapeItem& s) { edit(s); }) > 0;
    }
    if (!any) {
      ink_slate::pop_undo(state.commands.history);
      return;
    }
    state.design.dirty = true;
    status = line;
  };
  if (req.reverse) gradient_edit([](ink_slate::ShapeItem& s) { ink_slate::reverse_gradient(s); }, "InkSlate: Reversed gradient");
  if (req.rotate)
    gradient_edit([](ink_slate::ShapeItem& s) { ink_slate::rotate_gradient_quarter(s); }, "InkSlate: Rotated gradient 90°");
  if (req.remove_stop && sum.shown_stops.size() > 2) {
    ink_slate::push_undo(state.commands.history, state.design.store);
    if (ink_slate::remove_gradient_stop(state.design, m.stop_index)) {
      // Selects the stop to the left of the removed one: after removing index 2 it is 1, after
      // removing index 0 it stays 0.
      m.stop_index = m.stop_index > 0 ? m.stop_index - 1 : 0;
      status = "InkSlate: Removed gradient stop";
    } else {
      ink_slate::pop_undo(state.commands.history);
    }
  }
  apply_fill_image_requests(state, services, paint_req, status);
  if (m.pending_insert) {
    const float t = *m.pending_insert;
    // Emptied before the attempt, so an insert that fails is not tried again next frame. Success
    // selects the new stop; failure drops the undo step.
    m.pending_insert.reset();
    ink_slate::push_undo(state.commands.history, state.design.store);
    if (auto at = ink_slate::insert_gradient_stop(state.design, t))
      m.stop_index = *at;
    else
      ink_slate::pop_undo(state.commands.history);
  }
  if (m.pending_drag) {
    // The pair is copied out, so the reset on the next line does not affect `i` and `t`.
    const auto [i, t] = *m.pending_drag;
    m.pending_drag.reset();
    // A drag's first move records the undo step; later moves of the same drag add none.
    if (ink_slate::move_gradient_stop(state.design, i, t)) m.stop_index = i;
  }
  // The working copies go back last, after the edits above had their chance to change them. Only
  // the current target's triple is stored; the other side keeps its own.
  m.fill_alpha = fill_alpha;
  m.outline_alpha = outline_alpha;
  m.hsv[target_fill] = hsv;
}

}  // namespace wd::panels::ink
