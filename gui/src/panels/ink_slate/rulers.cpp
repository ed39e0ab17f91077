/*
 * Handles the canvas's rulers, guides and artboard edge buttons in screen space, redrawn each
 * frame. Artboard positions become screen positions as origin plus position times scale, for ticks
 * and guides alike. One band test serves both the choice of a new guide's axis and the hover tint,
 * so the two agree on where a ruler is. The edge buttons are the part that changes the design:
 * they keep the pressed side in the canvas state between frames and act on the release.
 */
#include "panels/ink_slate/rulers.hpp"

#include <algorithm>
#include <cmath>

#include "i18n.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "wd/cursors.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;

namespace {

constexpr char32_t kIconBase = 0xE000;
// Indexed by the side number, 0 to 3. Entries are offsets added to kIconBase, so side 0 draws
// 0xE000 + 0x19E = 0xE19E.
constexpr char32_t kSideGlyphs[4] = {0x19E, 0x1A1, 0x1A4, 0x199};
constexpr char32_t kMinusGlyph = 0x4E0;

bool inside(float x, float y, float x0, float y0, float x1, float y1) { return x >= x0 && y >= y0 && x <= x1 && y <= y1; }

}  // namespace

// A band of 1 or less counts as no ruler at all. paint_rulers uses the same limit, so a band that
// is not drawn cannot be hit either. Borders belong to the band, as inside() includes its edges.
bool in_ruler_band(const CanvasLayout& l, Vec2 p) {
  const Box& r = l.rect;
  if (l.band <= 1) return false;
  const bool top = inside(p.x, p.y, r.x, r.y, r.x + r.w, r.y + l.band);
  const bool left = inside(p.x, p.y, r.x, r.y, r.x + l.band, r.y + r.h);
  return top || left;
}

std::optional<std::uint8_t> ruler_axis_at(const CanvasLayout& l, Vec2 p) {
  const Box& r = l.rect;
  const std::array<float, 4> top{r.x, r.y, r.x + r.w, r.y + l.band};
  const std::array<float, 4> left{r.x, r.y, r.x + l.band, r.y + r.h};
  const std::array<float, 4> corner{r.x, r.y, r.x + l.band, r.y + l.band};
  // This test has to come first, because below it any class other than 2 is returned as an axis.
  // With the canvas at 0,0 and a band of 16, the point (100, 5) gives 1, (5, 100) gives 0 and the
  // corner point (5, 5) gives none.
  if (!in_ruler_band(l, p)) return std::nullopt;
  const std::uint8_t c = classify_press_boxes(top, left, corner, p);
  if (c == 2) return std::nullopt;
  return c;  // 1 top band: horizontal guide; 0 left band: vertical guide
}

// Paints in layers: fill, hover tint, border lines, then ticks, so that the tint never covers the
// ticks.
void paint_rulers(ImDrawList* draw, const CanvasLayout& l, const CanvasView& view, const ArtboardItem& ab,
                  const CanvasState& st, std::optional<Vec2> pointer) {
  if (l.band <= 1) return;
  const Box& r = l.rect;
  const ImU32 fill = IM_COL32(36, 40, 48, 235);
  const ImVec2 o(r.x, r.y);
  draw->AddRectFilled(o, ImVec2(r.x + r.w, r.y + l.band), fill);
  // The left band starts below the top one. The fill is translucent, and an overlap would make the
  // corner square look denser than the rest.
  draw->AddRectFilled(ImVec2(r.x, r.y + l.band), ImVec2(r.x + l.band, r.y + r.h), fill);
  if (pointer && in_ruler_band(l, *pointer)) {
    const bool removing = st.drag_mode == DragMode::Guide && st.guide_armed;
    if (auto tint = hover_tint_color(removing ? 2 : 1)) {
      // The corner square lies in both bands and is treated as top here, so only one of them is
      // tinted.
      const bool top = pointer->y <= r.y + l.band;
      if (top) draw->AddRectFilled(o, ImVec2(r.x + r.w, r.y + l.band), imgui_colour(*tint));
      else draw->AddRectFilled(ImVec2(r.x, r.y + l.band), ImVec2(r.x + l.band, r.y + r.h), imgui_colour(*tint));
      using wd::cursors::Cursor;
      wd::cursors::request(removing ? Cursor::NotAllowed : top ? Cursor::ResizeNS : Cursor::ResizeEW);
    }
  }
  const ImU32 line = IM_COL32(150, 158, 172, 170);
  draw->AddLine(ImVec2(r.x, r.y + l.band), ImVec2(r.x + r.w, r.y + l.band), line, 1);
  draw->AddLine(ImVec2(r.x + l.band, r.y), ImVec2(r.x + l.band, r.y + r.h), line, 1);
  const ImU32 tick = IM_COL32(150, 158, 172, 170);
  for (const RulerTick& t : ruler_ticks(view.scale, ab.width)) {
    // With an origin of 40 and a scale of 2, a tick at 50 lands on x = 140.
    const float x = view.origin.x + t.pos * view.scale;
    // Ticks that fall beside the canvas or in the corner square are skipped; half a point of slack
    // keeps those right on the border.
    if (x < r.x + l.band - 0.5f || x > r.x + r.w + 0.5f) continue;
    // A major tick is 8 long but never longer than the band: a band of 16 gives 8 and 6.4, a band
    // of 6 gives 6 and 2.4.
    const float len = t.major ? std::min(l.band, 8.0f) : 0.4f * l.band;
    draw->AddLine(ImVec2(x, r.y + l.band), ImVec2(x, r.y + l.band - len), tick, t.major ? 1.2f : 0.8f);
  }
  for (const RulerTick& t : ruler_ticks(view.scale, ab.height)) {
    const float y = view.origin.y + t.pos * view.scale;
    if (y < r.y + l.band - 0.5f || y > r.y + r.h + 0.5f) continue;
    const float len = t.major ? std::min(l.band, 8.0f) : 0.4f * l.band;
    draw->AddLine(ImVec2(r.x + l.band, y), ImVec2(r.x + l.band - len, y), tick, t.major ? 1.2f : 0.8f);
  }
}

void paint_guides(ImDrawList* draw, const Box& area, const CanvasView& view, const std::vector<ArtboardGuide>& guides,
                  std::optional<std::size_t> active, std::optional<std::size_t> hovered,
                  const std::vector<std::size_t>& selected) {
  for (std::size_t i = 0; i < guides.size(); ++i) {
    const ArtboardGuide& g = guides[i];
    const bool vertical = g.axis == GuideAxis::Vertical;
    // A vertical guide stores an x position and a horizontal one a y position, so axis, origin and
    // limits must be switched together.
    const float c = vertical ? g.pos * view.scale + view.origin.x : g.pos * view.scale + view.origin.y;
    const float lo = vertical ? area.x : area.y, hi = vertical ? area.x + area.w : area.y + area.h;
    if (c < lo - 2 || c > hi + 2) continue;
    // An active or selected guide keeps its strong colour even while hovered. The indexes refer to
    // places in the guides vector, so they hold only for this same list.
    const bool strong = (active && *active == i) ||
                        std::find(selected.begin(), selected.end(), i) != selected.end();
    const bool hover = hovered && *hovered == i;
    const ImU32 colour = strong ? IM_COL32(255, 196, 64, 230) : hover ? IM_COL32(120, 220, 255, 230)
                                                                     : IM_COL32(80, 180, 255, 170);
    const float width = strong || hover ? 1.5f : 1.0f;
    if (vertical) draw->AddLine(ImVec2(c, area.y), ImVec2(c, area.y + area.h), colour, width);
    else draw->AddLine(ImVec2(area.x, c), ImVec2(area.x + area.w, c), colour, width);
  }
}

// Runs once per frame: finds the side near the pointer, draws its button, notes a press and acts
// on a release. A side is looked up only when the caller allows it, so otherwise nothing is drawn
// and the result is false.
bool run_edge_buttons(ImDrawList* draw, const EdgeButtonInput& in, EditContext& ctx) {
  CanvasState& cs = ctx.canvas;
  const bool released = ImGui::IsMouseReleased(0);
  std::optional<std::uint8_t> side;
  if (in.allowed) side = edge_button_side(in.artboard_screen, in.layout.rect, in.pointer);
  bool on_button = false;
  if (side) {
    const ArtboardItem* ab = find_current_artboard(static_cast<const DesignStore&>(ctx.design.store));
    if (ab) {
      const Vec2 c = edge_button_centre(in.artboard_screen, *side);
      // The hit area is a square of 40 by 40 around the centre, larger than the drawn circle of
      // radius 14.
      on_button = std::fabs(in.pointer.x - c.x) <= 20 && std::fabs(in.pointer.y - c.y) <= 20;
      const bool removes = edge_button_removes(*ab, *side, in.shift);
      const ImU32 fill = !on_button ? IM_COL32(40, 120, 100, 160)
                                    : removes ? IM_COL32(180, 70, 70, 240) : IM_COL32(40, 140, 110, 240);
      draw->AddCircleFilled(ImVec2(c.x, c.y), 14, fill, 32);
      draw->AddCircle(ImVec2(c.x, c.y), 14, IM_COL32(255, 255, 255, 90), 32, 1);
      wd::paint::icon_centred(draw, ImVec2(c.x, c.y), IM_COL32(255, 255, 255, 255),
                              kIconBase + (removes ? kMinusGlyph : kSideGlyphs[*side]), 14);
      if (on_button) {
        wd::cursors::request(wd::cursors::Cursor::Hand);
        ImGui::PushID(*side);
        ImGui::BeginTooltipEx(ImGuiWindowFlags_None, ImGuiTooltipFlags_OverridePreviousTooltip);
        wd::paint::label(edge_button_tip(ctx.lang, *ab, *side, in.shift), 13, IM_COL32(224, 228, 234, 255));
        ImGui::EndTooltip();
        ImGui::PopID();
        // The release arrives in a later frame, so the pressed side is kept in the canvas state.
        if (ImGui::IsMouseClicked(0)) cs.edge_press_side = *side;
      }
      // Press and release must meet on the same side; sliding off the button before letting go
      // cancels the click. Whether a tile is added or removed follows Shift at the release, not at
      // the press.
      if (released && on_button && cs.edge_press_side == *side) {
        // Recorded before the resize, while the design still holds the old grid.
        record_undo(ctx);
        const auto result = resize_tile_grid(ctx.design, removes, *side, ctx.lang);
        ctx.status = result ? result->status : tr_prefixed(ctx.lang, "InkSlate", TextKey::no_artboard);
        ctx.design.dirty = true;
      }
    }
  }
  // Sides run from 0 to 3, so 4 means none. The reset follows the check above, which still needs
  // the value, and happens on releases away from the buttons too, so an old press cannot pair with
  // a later release.
  if (released) cs.edge_press_side = 4;
  return side.has_value();
}

}  // namespace wd::panels::ink
