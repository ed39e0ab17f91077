/*
 * Draws a slider with its value box and turns pointer positions into values. The unsigned row
 * edits a float copy through the float row, which orders and clamps the range and hands over to
 * the body. The body applies input before it paints, so knob and text show the new value in the
 * same frame. The mapping between position, value and text comes from the shared slider helpers.
 */
#include "wd/slider.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "palette.hpp"
#include "wd/paint.hpp"

namespace wd {

namespace {

using namespace palette;

constexpr ImU32 kTrackFill = rgba(16, 18, 22);
constexpr ImU32 kTrackFillDisabled = rgba(18, 20, 24);
constexpr ImU32 kFillDisabled = rgba(72, 186, 154, 102);
constexpr ImU32 kKnob = rgba(236, 240, 244);
constexpr ImU32 kKnobStroke = rgba(18, 20, 24);
constexpr ImU32 kBoxFill = rgba(24, 27, 33);
constexpr ImU32 kBoxStroke = rgba(78, 88, 104, 140);

// Reads the flag that an enclosing disabled area puts on the items submitted inside it.
bool area_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

}  // namespace

SliderResponse slider_body(const char* id, float width, float height, float lo, float hi, float& value,
                           const SliderOptions& options, float box_width) {
  SliderResponse out;
  const bool enabled = area_enabled();
  // The spacing sets the gap between slider and box through SameLine below; the pop at the end
  // must be reached on every path.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // ImGui does not accept an invisible button of zero width, hence the minimum of 4.
  ImGui::InvisibleButton(id, ImVec2(std::max(width, 4.0f), height));
  // These queries describe the last submitted item, so they are read before the value box takes
  // that place.
  out.hovered = ImGui::IsItemHovered();
  out.active = ImGui::IsItemActive();
  out.drag_started = ImGui::IsItemActivated();
  const bool visible = ImGui::IsItemVisible();
  const float left = at.x, right = at.x + std::max(width, 4.0f);
  const float cy = at.y + height * 0.5f;
  const float r = slider_knob_radius(height);
  if (enabled && out.active) {
    const float next = slider_value_at(ImGui::GetIO().MousePos.x, left, right, r, lo, hi, options);
    // Holding the pointer still reports no change, as only a moved value is stored.
    if (slider_value_moved(value, next)) {
      value = next;
      out.changed = true;
      // An invisible button has no value of its own, so ImGui is told of the edit by hand.
      ImGui::MarkItemEdited(ImGui::GetItemID());
    }
  }
  if (visible) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // A logarithmic scale needs both ends above zero; otherwise the knob is placed linearly.
    const float f = slider_fraction(value, lo, hi, options.logarithmic && lo > 0 && hi > 0);
    draw->AddRectFilled(ImVec2(left + 2, cy - 3), ImVec2(right - 2, cy + 3), enabled ? kTrackFill : kTrackFillDisabled, 3);
    // The knob's centre stays one radius inside each end: for a track from 0 to 200 with r = 8 it
    // runs from 8 to 192, and f = 0.5 puts it at 100. On very narrow tracks the end is held 1 px
    // right of the start.
    const float start = left + r;
    const float end = std::max(right - r, left + r + 1);
    const float knob_x = start + (end - start) * f;
    // The minimum width of 4 also keeps the lower bound of this clamp from passing the upper one,
    // which std::clamp requires.
    const float fill_to = std::clamp(knob_x, left + 2, right - 2);
    if (fill_to - (left + 2) > 0.5f)
      draw->AddRectFilled(ImVec2(left + 2, cy - 3), ImVec2(fill_to, cy + 3), enabled ? kAccent : kFillDisabled, 3);
    draw->AddCircleFilled(ImVec2(knob_x, cy), r, enabled ? kKnob : kMutedText);
    draw->AddCircle(ImVec2(knob_x, cy), r, kKnobStroke, 0, 1.25f);
    if (out.hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImGui::SameLine();
  const ImVec2 box = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(box_width, height));
  if (ImGui::IsItemVisible()) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 box_end(box.x + box_width, box.y + height);
    draw->AddRectFilled(box, box_end, kBoxFill, 6);
    draw->AddRect(box, box_end, kBoxStroke, 6, 0, 1);
    const ImRect clip(ImVec2(box.x + 4, box.y + 4), ImVec2(box_end.x - 4, box_end.y - 4));
    paint::text_centred(draw, ImVec2(box.x + box_width * 0.5f, box.y + height * 0.5f), kText,
                        format_slider_value(value, lo, hi, options), 11.5f, &clip);
  }
  ImGui::PopStyleVar();
  return out;
}

SliderResponse slider_row(const char* id, float& value, float a, float b, const SliderOptions& options) {
  const SliderRange range = slider_range(a, b);
  // Clamping writes to the caller's value but does not set `changed`, which reports pointer edits
  // only.
  value = clamp_slider_value(value, range);
  const float height = std::max(ImGui::GetFrameHeight(), 20.0f);
  const float width = slider_row_width(ImGui::GetContentRegionAvail().x);
  return slider_body(id, width, height, range.lo, range.hi, value, options, 64);
}

SliderResponse slider_row_u32(const char* id, std::uint32_t& value, std::uint32_t a, std::uint32_t b) {
  float copy = float(value);
  SliderOptions options;
  options.decimals = 0;
  const SliderResponse out = slider_row(id, copy, float(a), float(b), options);
  // The range ends may come in either order, so they are sorted here as the float row does for
  // itself.
  const std::uint32_t next = slider_u32(copy, std::min(a, b), std::max(a, b));
  if (next != value) value = next;
  return out;
}

}  // namespace wd
