/*
 * Paints a hue ring with a saturation/value triangle inside it and turns pointer presses into
 * edits of an HSV triple. The geometry, hit test, markers and colour maths come from the ink_slate
 * functions; the code here draws with them and tracks the press. An invisible button catches the
 * pointer, and the part hit at the press is kept in the id memory until the release. Each visible
 * frame applies the edit first and paints afterwards, so the markers show the new values without a
 * frame of lag.
 */
#include "panels/ink_slate/colour_picker.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "id_memory.hpp"
#include "palette.hpp"

namespace wd::panels::ink {

namespace {

using ink_slate::HsvPickerGeometry;
using ink_slate::HsvZone;
using ink_slate::Vec2;

constexpr float kPi = 3.14159265358979323846f;
constexpr ImU32 kLine = palette::kStroke;

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }
ImU32 colour_of(float h, float s, float v) {
  const ink_slate::Rgb c = ink_slate::hsv_to_rgb(h, s, v);
  return IM_COL32(c[0], c[1], c[2], 255);
}

// A point of the triangle by its corner weights, each counted at least 0.
Vec2 at_weights(const HsvPickerGeometry& g, float ww, float wk, float wp) {
  // Rounding can leave a weight just below 0, which would put the point outside the triangle.
  // Dividing by the sum then lets weights that do not add up to 1 still work.
  ww = std::max(ww, 0.0f), wk = std::max(wk, 0.0f), wp = std::max(wp, 0.0f);
  const float sum = std::max(ww + wk + wp, 0.00001f);
  return (g.W * ww + g.K * wk + g.P * wp) * (1 / sum);
}

// The colour shown at a point given by its corner weights.
ImU32 colour_at_weights(float hue, float cw, float ck, float cp) {
  const float n = std::max(cw + ck + cp, 0.00001f);
  // Value is the share of white plus pure hue, and saturation is the pure part of that. Weights
  // 0.25, 0.5, 0.25 give value 0.5 and saturation 0.25 / 0.5 = 0.5. Near black the division has no
  // useful result, so saturation is 0.
  const float value = std::clamp((cw + cp) / n, 0.0f, 1.0f);
  const float sat = value < 0.0001f ? 0 : std::clamp((cp / n) / value, 0.0f, 1.0f);
  return colour_of(hue, sat, value);
}

void paint_picker(ImDrawList* draw, const HsvPickerGeometry& g, const ink_slate::Hsv& hsv) {
  for (int i = 0; i < 72; ++i) {
    // Each of the 72 slices spans 5 degrees. The quarter turn taken off puts hue 0 at the top, and
    // since y grows downwards the hues run clockwise: slice 18 starts at the right with hue 0.25.
    const float a0 = float(i) / 72 * 2 * kPi - kPi / 2, a1 = float(i + 1) / 72 * 2 * kPi - kPi / 2;
    const ImVec2 quad[4] = {iv(g.c + Vec2{std::cos(a0), std::sin(a0)} * g.r), iv(g.c + Vec2{std::cos(a0), std::sin(a0)} * g.R),
                            iv(g.c + Vec2{std::cos(a1), std::sin(a1)} * g.R), iv(g.c + Vec2{std::cos(a1), std::sin(a1)} * g.r)};
    draw->AddConvexPolyFilled(quad, 4, colour_of(float(i) / 72, 1, 1));
  }
  draw->AddCircle(iv(g.c), g.R, kLine, 0, 1);
  draw->AddCircle(iv(g.c), g.r, kLine, 0, 1);
  // The triangle as a grid of 14 steps: the cells pointing one way, then the ones between them,
  // each in the colour at its centroid.
  constexpr int n = 14;
  // a and b are the white weights at a row's two edges, e and l the black weights at a cell's two
  // edges; the hue corner gets the rest.
  for (int j = 0; j < n; ++j) {
    const float a = float(j) / n, b = std::min(float(j + 1) / n, 1.0f);
    for (int k = 0; k < n - j; ++k) {
      const float e = float(k) / n, l = std::min(float(k + 1) / n, 1.0f);
      // In a row's last cell 1 - b - e should be exactly 0 but may round to slightly less; the
      // tolerance keeps that cell from dropping out.
      if (1 - b - e >= -0.001f && 1 - a - l >= -0.001f) {
        const ImU32 c = colour_at_weights(hsv.h, (2 * a + b) / 3, (2 * e + l) / 3,
                                          (std::max(1 - a - e, 0.0f) + std::max(1 - b - e, 0.0f) + std::max(1 - a - l, 0.0f)) / 3);
        draw->AddTriangleFilled(iv(at_weights(g, a, e, 1 - a - e)), iv(at_weights(g, b, e, 1 - b - e)),
                                iv(at_weights(g, a, l, 1 - a - l)), c);
      }
      if (k < n - j - 1 && 1 - b - l >= -0.001f) {
        const ImU32 c = colour_at_weights(hsv.h, (a + 2 * b) / 3, (e + 2 * l) / 3,
                                          (std::max(1 - b - e, 0.0f) + std::max(1 - b - l, 0.0f) + std::max(1 - a - l, 0.0f)) / 3);
        draw->AddTriangleFilled(iv(at_weights(g, b, e, 1 - b - e)), iv(at_weights(g, b, l, 1 - b - l)),
                                iv(at_weights(g, a, l, 1 - a - l)), c);
      }
    }
  }
  const ImVec2 tri[3] = {iv(g.W), iv(g.K), iv(g.P)};
  draw->AddPolyline(tri, 3, kLine, ImDrawFlags_Closed, 1);
  const ImVec2 sv = iv(ink_slate::hsv_sv_marker(g, hsv));
  draw->AddCircleFilled(sv, 4, IM_COL32_WHITE);
  draw->AddCircle(sv, 4, IM_COL32_BLACK, 0, 1.5f);
  const ImVec2 hue = iv(ink_slate::hsv_hue_marker(g, hsv));
  draw->AddCircleFilled(hue, 5, IM_COL32_WHITE);
  draw->AddCircle(hue, 5, IM_COL32_BLACK, 0, 1.5f);
}

// Takes the zone stored at the press, not the one under the pointer, so a drag begun on the ring
// keeps turning the hue when it strays over the triangle.
bool apply_zone(const HsvPickerGeometry& g, HsvZone zone, Vec2 p, ink_slate::Hsv& hsv) {
  if (zone == HsvZone::Ring) return ink_slate::hsv_apply_ring(g, p, hsv);
  if (zone == HsvZone::Triangle) return ink_slate::hsv_apply_triangle(g, p, hsv);
  return false;
}

}  // namespace

bool show_hsv_picker(const char* id, ink_slate::Hsv& hsv) {
  const float d = ink_slate::hsv_picker_side(ImGui::GetContentRegionAvail().x);
  // Read before the button, which moves the cursor past itself.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(id);
  // Made inside the pushed id, so pickers with different ids keep separate zones.
  const ImGuiID zone_key = ImGui::GetID("hsv_zone");
  ImGui::InvisibleButton("area", ImVec2(d, d));
  // These queries describe the last submitted item, so they must directly follow the button.
  const bool visible = ImGui::IsItemVisible();
  const bool activated = ImGui::IsItemActivated();
  const bool active = ImGui::IsItemActive();
  const bool deactivated = ImGui::IsItemDeactivated();
  ImGui::PopID();
  if (!visible) return false;
  const HsvPickerGeometry g = ink_slate::hsv_picker_geometry({at.x, at.y}, d);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool has_pointer = ImGui::IsMousePosValid(&mouse);
  const Vec2 p{mouse.x, mouse.y};
  auto& memory = mem::memory();
  bool applied = false;
  bool finished = false;
  // A press stores the zone under it; every frame of the press applies the pointer to that zone,
  // and the release (a click, or the end of a drag) finishes the edit.
  if (activated) memory.insert<std::uint8_t>(zone_key, std::uint8_t(has_pointer ? ink_slate::hsv_hit_zone(g, p) : HsvZone::None));
  // On the release frame the button is no longer active, so that frame is let in by name to apply
  // the final position.
  if (active || deactivated) {
    const std::uint8_t* zone = memory.find<std::uint8_t>(zone_key);
    if (zone && *zone != std::uint8_t(HsvZone::None) && has_pointer) applied = apply_zone(g, HsvZone(*zone), p, hsv);
    if (deactivated) {
      // A press that began outside both zones applies nothing, so its release reports no edit.
      finished = applied;
      memory.remove(zone_key);
    }
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(at, ImVec2(at.x + d, at.y + d), true);
  paint_picker(draw, g, hsv);
  draw->PopClipRect();
  return finished;
}

}  // namespace wd::panels::ink
