/*
 * Holds the geometry of the canvas view: how an artboard is fitted, zoomed and panned, and where
 * the rulers and the edge buttons around it lie. Most functions compute a result from their
 * arguments alone; apply_zoom_scroll changes the zoom and pan of the canvas state, and
 * normalize_current_grid changes the current artboard. The zoom step relies on compute_canvas_view
 * centring the artboard and scaling it in proportion to the zoom, so the two must change together.
 */
#include "ink_slate/canvas_view.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ink_slate/model.hpp"

namespace wd::ink_slate {

namespace {

// Keeps the divisors in compute_canvas_view at 1 or more: 0, negative sizes and NaN all give 1.
float side_or_one(float v) { return std::isnan(v) ? 1.0f : std::max(v, 1.0f); }

std::string no_decimals(float v) { return std::to_string(static_cast<long long>(std::llround(v))); }

}  // namespace

// The tighter axis decides the fit. An 800 × 400 artboard in a 400 × 400 area at zoom 1 without
// pan gets scale 0.5 and origin (0, 100) relative to the area.
CanvasView compute_canvas_view(Vec2 size, const Box& inner, float zoom, Vec2 pan) {
  const float w = side_or_one(size.x), h = side_or_one(size.y);
  float fit_x = inner.w / w, fit_y = inner.h / h;
  float fit = std::isnan(fit_x) ? fit_y : std::min(fit_x, fit_y);
  CanvasView v;
  // The minimum applies to the fit before the zoom, so the scale stays proportional to the zoom,
  // which apply_zoom_scroll needs.
  v.scale = std::max(fit, 0.05f) * zoom;
  v.origin = {inner.x + inner.w / 2 + pan.x - w * v.scale / 2, inner.y + inner.h / 2 + pan.y - h * v.scale / 2};
  return v;
}

float canvas_height(float available) {
  return std::isnan(available) ? kMinCanvasHeight : std::max(std::floor(available), kMinCanvasHeight);
}

CanvasLayout canvas_layout(Vec2 corner, Vec2 size) {
  CanvasLayout l;
  l.rect = {corner.x, corner.y, size.x, size.y};
  // Each axis picks the first layout that leaves at least 8: full margins, the ruler band alone,
  // then margins of 10 with the length cut at 0. A length of 42 just keeps the full margins (42 -
  // 24 - 10 = 8); a length of 15 ends with 0.
  auto axis = [](float lo, float len, float& out_lo, float& out_len) {
    const float hi = lo + len;
    if (hi - 10 - (lo + 24) >= 8) {
      out_lo = lo + 24, out_len = hi - 10 - out_lo;
    } else if (hi - (lo + kRulerBand) >= 8) {
      out_lo = lo + kRulerBand, out_len = hi - out_lo;
    } else {
      out_lo = lo + 10, out_len = std::max(hi - 10 - out_lo, 0.0f);
    }
  };
  axis(corner.x, size.x, l.inner.x, l.inner.w);
  axis(corner.y, size.y, l.inner.y, l.inner.h);
  return l;
}

bool apply_zoom_scroll(CanvasState& st, float scroll, std::optional<Vec2> pointer, Vec2 c) {
  if (!(std::fabs(scroll) > 0.1f)) return false;
  const float old_zoom = st.zoom;
  // The clamp also catches a factor below zero: a scroll of -1000 gives -0.5 and ends at kMinZoom.
  st.zoom = std::clamp(old_zoom * (1 + 0.0015f * scroll), kMinZoom, kMaxZoom);
  // At a zoom limit nothing changes, so the pan stays put and the caller gets false.
  if (!(std::fabs(st.zoom - old_zoom) > 1e-6f)) return false;
  if (pointer && old_zoom > 0) {
    const float r = st.zoom / old_zoom;
    // Keeps the artboard point under the pointer in place, with `c` as the centre the view is laid
    // out around. Going from zoom 1 to 1.15 with the pointer 100 to the right of c moves a zero
    // pan to -15.
    st.pan = {st.pan.x * r + (pointer->x - c.x) * (1 - r), st.pan.y * r + (pointer->y - c.y) * (1 - r)};
  }
  return true;
}

Rgba grid_stroke_color(Rgba bg) {
  // Weighted brightness from 0 to 1, ignoring alpha. Grey 140 gives about 0.549 and the lighter
  // line, grey 141 about 0.553 and the darker one.
  const float l = (0.2126f * bg[0] + 0.7152f * bg[1] + 0.0722f * bg[2]) / 255.0f;
  return l >= 0.55f ? Rgba{48, 56, 68, 36} : Rgba{80, 90, 110, 50};
}

Rgba tile_line_color(Rgba bg) {
  const float l = (0.2126f * bg[0] + 0.7152f * bg[1] + 0.0722f * bg[2]) / 255.0f;
  return l >= 0.55f ? Rgba{60, 70, 88, 70} : Rgba{120, 140, 160, 90};
}

std::vector<RulerTick> ruler_ticks(float scale, float extent) {
  std::vector<RulerTick> out;
  const int step = scale < 0.35f ? 100 : 50;
  if (!std::isfinite(extent)) return out;
  // The 0.1 slack keeps the last tick when rounding leaves the extent just short: 199.95 still
  // gets one at 200. The size limit bounds the list for huge extents.
  for (int i = 0; static_cast<float>(i) <= extent + 0.1f && out.size() < 100000; i += step)
    out.push_back({static_cast<float>(i), i % 100 == 0});
  return out;
}

std::optional<std::uint8_t> edge_button_side(const Box& a, const Box& canvas, Vec2 p) {
  if (p.x < canvas.x || p.y < canvas.y || p.x > canvas.x + canvas.w || p.y > canvas.y + canvas.h) return std::nullopt;
  const float right = a.x + a.w, bottom = a.y + a.h;
  const bool within_y = p.y >= a.y && p.y <= bottom;
  const bool within_x = p.x >= a.x && p.x <= right;
  std::optional<std::uint8_t> side;
  float best = 36;
  auto offer = [&](bool along, float d, std::uint8_t s) {
    // Negative distances drop points inside the artboard, and `along` drops those diagonally off a
    // corner. On a tie the later offer wins, so the exact top-left corner gives top (2), not left
    // (0).
    if (along && d >= 0 && d <= best) best = d, side = s;
  };
  offer(within_y, a.x - p.x, 0);
  offer(within_y, p.x - right, 1);
  offer(within_x, a.y - p.y, 2);
  offer(within_x, p.y - bottom, 3);
  return side;
}

Vec2 edge_button_centre(const Box& a, std::uint8_t side) {
  switch (side) {
    case 0: return {a.x - 18, a.y + a.h / 2};
    case 1: return {a.x + a.w + 18, a.y + a.h / 2};
    case 2: return {a.x + a.w / 2, a.y - 18};
    default: return {a.x + a.w / 2, a.y + a.h + 18};
  }
}

// Needs two columns or rows, so the last one can't be removed; with Shift on a single column the
// tip falls back to the adding text.
bool edge_button_removes(const ArtboardItem& ab, std::uint8_t side, bool shift) {
  return shift && (side <= 1 ? ab.cols >= 2 : ab.rows >= 2);
}

std::string_view side_word(AppLocale lang, std::uint8_t side) {
  static constexpr int keys[] = {1167, 1169, 1170, 1172};
  return lookup_text(lang, static_cast<TextKey>(keys[std::min<std::uint8_t>(side, 3)]));
}

std::string edge_button_tip(AppLocale lang, const ArtboardItem& ab, std::uint8_t side, bool shift) {
  const std::string word(side_word(lang, side));
  if (edge_button_removes(ab, side, shift)) return tr_fmt(lang, static_cast<TextKey>(4008), {word});
  const bool single = side <= 1 ? ab.cols <= 1 : ab.rows <= 1;
  return tr_fmt(lang, static_cast<TextKey>(single ? 4006 : 4007), {word, no_decimals(ab.unit_w), no_decimals(ab.unit_h)});
}

bool normalize_current_grid(DesignState& design) {
  ArtboardItem* ab = find_current_artboard(design.store);
  if (!ab) return false;
  const std::array<float, 6> before{ab->unit_w, ab->unit_h, static_cast<float>(ab->cols), static_cast<float>(ab->rows),
                                    ab->width, ab->height};
  // The whole-design repair touches only grid fields; every other artboard is already repaired.
  DesignStore one;
  LayerItem layer;
  PageItem page;
  ArtboardItem grid;
  // Only the four grid inputs go into the scratch design; width and height are taken from the
  // repaired copy afterwards.
  grid.unit_w = ab->unit_w, grid.unit_h = ab->unit_h, grid.cols = ab->cols, grid.rows = ab->rows;
  page.artboards.push_back(std::move(grid));
  layer.pages.push_back(std::move(page));
  one.layers.push_back(std::move(layer));
  normalize_design_grids(one);
  const ArtboardItem& fixed = one.layers[0].pages[0].artboards[0];
  ab->unit_w = fixed.unit_w, ab->unit_h = fixed.unit_h, ab->cols = fixed.cols, ab->rows = fixed.rows;
  ab->width = fixed.width, ab->height = fixed.height;
  // Compared field by field so that the design is marked dirty only when the repair altered a
  // value.
  const bool changed = before[0] != ab->unit_w || before[1] != ab->unit_h || before[2] != static_cast<float>(ab->cols) ||
                       before[3] != static_cast<float>(ab->rows) || before[4] != ab->width || before[5] != ab->height;
  if (changed) design.dirty = true;
  return changed;
}

}  // namespace wd::ink_slate
