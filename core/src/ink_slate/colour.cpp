/*
 * Converts colours between HSV, RGB and hex text, maps pointer positions on the hue ring and
 * triangle to colours and back, and applies colour, alpha, stroke and gradient edits to the
 * selected shapes. The summary of a selection feeds the panel, and the edit functions write the
 * panel's values back. Edits first fetch the repaired current artboard, visit its selected shapes
 * through one shared helper and mark the design dirty. Of these edits only apply_picked_color
 * records an undo step itself.
 */
#include "ink_slate/colour.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


// Values outside 0 .. 1 are clamped. NaN is handled first because clamp would let it through and
// converting it to an integer is undefined.
std::uint8_t channel_byte(float x) {
  float v = std::round(x * 255.0f);
  if (std::isnan(v)) return 0;
  return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float cross_z(Vec2 m, Vec2 n) { return m.x * n.y - m.y * n.x; }

bool is_gradient_paint(FillPaint p) {
  return p == FillPaint::Linear || p == FillPaint::Radial || p == FillPaint::Angular;
}

std::string hex2(std::uint8_t v) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", unsigned(v));
  return buf;
}

// The selected shapes of the current artboard, visited in the artboard's order.
template <class F>
std::size_t for_each_selected(ArtboardItem& board, F&& f) {
  const std::vector<std::string> ids = board.selected_ids;
  const std::unordered_set<std::string_view> selected(ids.begin(), ids.end());
  std::size_t count = 0;
  board.shapes.update_if([&](const ShapeItem& s) { return selected.count(s.id) != 0; },
                         [&](ShapeItem& s) { count += f(s) ? 1 : 0; });
  return count;
}

}  // namespace

// The hue wraps, so -0.25 is the same as 0.75. With s = v = 1 that gives x = 4.5, sector 4 and f =
// 0.5, hence the bytes 128, 0, 255.
Rgb hsv_to_rgb(float h, float s, float v) {
  float h1 = std::fmod(h, 1.0f);
  if (h1 < 0) h1 += 1;
  const float x = 6 * h1;
  const float fl = std::floor(x);
  int i = 0;
  // Converting an out-of-range or NaN float to int is undefined, so both are dealt with before the
  // cast. A NaN hue lands in sector 0.
  if (!std::isnan(fl))
    i = fl >= 2147483647.0f ? std::numeric_limits<int>::max() : fl <= -2147483648.0f ? std::numeric_limits<int>::min() : int(fl);
  const float f = x - fl;
  // A tiny negative hue can round up to exactly 1 after the wrap, giving x = 6; the modulo brings
  // it back to sector 0.
  int sector = i % 6;
  if (sector < 0) sector += 6;
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return {channel_byte(r), channel_byte(g), channel_byte(b)};
}

// Hue, saturation and value all come out in 0 .. 1. Greys have no hue and get 0, so a caller that
// wants to keep the previous hue has to hold on to it itself.
Hsv rgb_to_hsv(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const float r = r8 / 255.0f, g = g8 / 255.0f, b = b8 / 255.0f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  float h = 0;
  if (d >= 0.000001f) {
    if (std::fabs(mx - r) < 0.000001f) {
      h = std::fmod((g - b) / d, 6.0f);
      // Reds that lean towards blue come out negative: for 255, 0, 128 the quotient is about -0.5,
      // which becomes 5.5 and then a hue of about 0.92.
      if (h < 0) h += 6;
      h /= 6;
    } else if (std::fabs(mx - g) < 0.000001f) {
      h = ((b - r) / d + 2) / 6;
    } else {
      h = ((r - g) / d + 4) / 6;
    }
  }
  const float s = mx < 0.000001f ? 0 : d / mx;
  return {h, s, mx};
}

// Accepts 3, 6 or 8 hex digits after optional blanks and '#' signs; without alpha digits the
// colour is opaque. Any other length or character gives none, empty text included.
std::optional<Rgba> parse_hex_color(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  for (char c : text)
    if (hex_digit(c) < 0) return std::nullopt;
  // Multiplying by 17 doubles the digit: A is 10, and 170 is AA.
  if (text.size() == 3)
    return Rgba{std::uint8_t(hex_digit(text[0]) * 17), std::uint8_t(hex_digit(text[1]) * 17),
                std::uint8_t(hex_digit(text[2]) * 17), 255};
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  Rgba c{0, 0, 0, 255};
  for (std::size_t k = 0; k < text.size() / 2; ++k)
    c[k] = std::uint8_t(hex_digit(text[2 * k]) * 16 + hex_digit(text[2 * k + 1]));
  return c;
}

std::string format_hex_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return "#" + hex2(r) + hex2(g) + hex2(b);
}

// Takes alpha on the 0 .. 255 scale, unlike channel_byte, which expects 0 .. 1.
std::uint8_t alpha_byte(float alpha) {
  float v = std::round(alpha);
  if (std::isnan(v)) return 0;
  return std::uint8_t(std::clamp(v, 0.0f, 255.0f));
}

// ---- picker geometry ----

float hsv_picker_side(float available) { return std::clamp(available, 160.0f, 220.0f); }

// Lays out the ring between radii r and R and an equilateral triangle inside it, all in proportion
// to the side d. For d = 200, R is 96, r about 69 and the triangle's corners lie about 61 from the
// centre. W (white) is at the top, K (black) at the lower right and P (the pure hue) at the lower
// left, with y pointing down.
HsvPickerGeometry hsv_picker_geometry(Vec2 origin, float d) {
  HsvPickerGeometry g;
  g.c = {origin.x + d / 2, origin.y + d / 2};
  g.R = 0.48f * d;
  g.r = 0.72f * g.R;
  g.rt = 0.88f * g.r;
  g.W = g.c + Vec2{0, -g.rt};
  g.K = g.c + Vec2{0.8660254f * g.rt, 0.5f * g.rt};
  g.P = g.c + Vec2{-0.8660254f * g.rt, 0.5f * g.rt};
  return g;
}

// Tests the triangle by barycentric weights: u belongs to K, w to P and the remainder to W. The
// -0.02 allowance widens the triangle a little, and the ring accepts 4 points on either side, so
// near misses still count.
HsvZone hsv_hit_zone(const HsvPickerGeometry& g, Vec2 p) {
  const float dist = distance(p, g.c);
  const float den = cross_z(g.K - g.W, g.P - g.W);
  bool inside = false;
  if (std::fabs(den) >= 0.00000001f) {
    const float u = cross_z(p - g.W, g.P - g.W) / den;
    const float w = cross_z(g.K - g.W, p - g.W) / den;
    inside = u >= -0.02f && w >= -0.02f && 1 - u - w >= -0.02f;
  }
  if (inside) return HsvZone::Triangle;
  if (dist >= g.r - 4 && dist <= g.R + 4) return HsvZone::Ring;
  return HsvZone::None;
}

// Sets only the hue, measured clockwise from the top: a pointer straight to the right gives 0.25,
// straight below 0.5. Within 1 point of the centre the angle is too unstable, so nothing changes
// and the result is false.
bool hsv_apply_ring(const HsvPickerGeometry& g, Vec2 p, Hsv& hsv) {
  const float dx = p.x - g.c.x, dy = p.y - g.c.y;
  if (dx * dx + dy * dy <= 1) return false;
  float a = std::fmod(std::atan2(dy, dx) + kPi / 2, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  hsv.h = a / (2 * kPi);
  return true;
}

bool hsv_apply_triangle(const HsvPickerGeometry& g, Vec2 p, Hsv& hsv) {
  const float den = cross_z(g.K - g.W, g.P - g.W);
  if (std::fabs(den) < 0.00000001f) return false;
  // Negative weights are cut to 0 and the rest rescaled to sum to 1, so a drag that leaves the
  // triangle still picks a colour on its border.
  float u = std::max(cross_z(p - g.W, g.P - g.W) / den, 0.0f);
  float w = std::max(cross_z(g.K - g.W, p - g.W) / den, 0.0f);
  float white = std::max(1 - cross_z(p - g.W, g.P - g.W) / den - cross_z(g.K - g.W, p - g.W) / den, 0.0f);
  const float sum = std::max(u + w + white, 0.00001f);
  w /= sum;
  white /= sum;
  hsv.v = std::clamp(white + w, 0.0f, 1.0f);
  hsv.s = hsv.v < 0.0001f ? 0 : std::clamp(w / hsv.v, 0.0f, 1.0f);
  return true;
}

// The inverse of hsv_apply_triangle: the three weights sum to 1, so for s and v in 0 .. 1 the
// marker stays within the triangle.
Vec2 hsv_sv_marker(const HsvPickerGeometry& g, const Hsv& hsv) {
  return g.W * ((1 - hsv.s) * hsv.v) + g.K * (1 - hsv.v) + g.P * (hsv.s * hsv.v);
}

// The inverse of hsv_apply_ring; the quarter turn subtracted here is the one added there, so the
// two must change together.
Vec2 hsv_hue_marker(const HsvPickerGeometry& g, const Hsv& hsv) {
  const float theta = hsv.h * 2 * kPi - kPi / 2;
  const float mid = (g.r + g.R) / 2;
  return g.c + Vec2{std::cos(theta), std::sin(theta)} * mid;
}

// ---- swatches ----

namespace {

constexpr Swatch kSpectrum[] = {
    {"E53935", "Red"},    {"FB8C00", "Orange"},     {"FDD835", "Yellow"},  {"43A047", "Green"},
    {"00ACC1", "Cyan"},   {"1E88E5", "Blue"},       {"8E24AA", "Purple"},  {"D81B60", "Magenta"},
    {"6D4C41", "Brown"},  {"546E7A", "Blue gray"},  {"FFFFFF", "White"},   {"212121", "Near black"}};
constexpr Swatch kMaterial[] = {
    {"F44336", "Red 500"},     {"E91E63", "Pink 500"},    {"9C27B0", "Purple 500"}, {"673AB7", "Deep purple"},
    {"3F51B5", "Indigo"},      {"2196F3", "Blue 500"},    {"00BCD4", "Cyan 500"},   {"009688", "Teal 500"},
    {"4CAF50", "Green 500"},   {"8BC34A", "Light green"}, {"FFEB3B", "Yellow 500"}, {"FF9800", "Orange 500"},
    {"FF5722", "Deep orange"}, {"795548", "Brown 500"},   {"607D8B", "Blue gray 500"}, {"9E9E9E", "Gray 500"}};
constexpr Swatch kSignal[] = {
    {"FF1744", "Alert red"},   {"FF9100", "Amber"},       {"FFEA00", "Safety yellow"}, {"00E676", "Neon green"},
    {"00E5FF", "Electric cyan"}, {"2979FF", "Signal blue"}, {"D500F9", "Violet"},      {"FF4081", "Hot pink"},
    {"FFFFFF", "White"},       {"000000", "Black"}};
constexpr Swatch kPastel[] = {
    {"EF9A9A", "Rose"}, {"F48FB1", "Pink"},      {"CE93D8", "Lilac"},  {"9FA8DA", "Periwinkle"},
    {"90CAF9", "Sky"},  {"80DEEA", "Aqua"},      {"A5D6A7", "Mint"},   {"E6EE9C", "Lime mist"},
    {"FFE082", "Butter"}, {"FFCC80", "Peach"},   {"BCAAA4", "Taupe"},  {"B0BEC5", "Silver"}};
constexpr Swatch kNeutral[] = {
    {"FAFAFA", "100"}, {"EEEEEE", "200"}, {"BDBDBD", "400"}, {"9E9E9E", "500"}, {"757575", "600"},
    {"616161", "700"}, {"424242", "800"}, {"212121", "900"}, {"000000", "Black"}};
constexpr Swatch kBrand[] = {
    {"48BA9A", "Accent"},     {"2E8B75", "Deep teal"}, {"7ED9C0", "Light teal"}, {"E0E4EA", "Ink light"},
    {"8B93A7", "Muted"},      {"5B8DEF", "Companion blue"}, {"F0A05A", "Companion amber"}};
const SwatchGroup kPalette[] = {
    {kSpectrum, 1175, 1176}, {kMaterial, 1177, 1178}, {kSignal, 1179, 1180},
    {kPastel, 1181, 1182},   {kNeutral, 1183, 1184},  {kBrand, 1185, 1186}};

}  // namespace

std::span<const SwatchGroup> swatch_palette() { return kPalette; }

// Compares red, green and blue only, so a swatch stays marked when the colour is translucent. A
// mixed selection marks no swatch.
bool swatch_is_current(const Swatch& swatch, const Rgba& edit_color, bool mixed) {
  if (mixed) return false;
  const Rgba c = parse_hex_color(swatch.hex).value_or(Rgba{0, 0, 0, 255});
  return c[0] == edit_color[0] && c[1] == edit_color[1] && c[2] == edit_color[2];
}

// ---- selection summary ----

FillSelectionSummary summarize_fill_selection(const ArtboardItem& artboard, std::span<const std::string> selected) {
  FillSelectionSummary out;
  const std::unordered_set<std::string_view> ids(selected.begin(), selected.end());
  const auto is_selected = [&](const ShapeItem& s) { return ids.count(s.id) > 0; };
  std::optional<Rgba> prev_outline, prev_fill;
  std::optional<float> prev_width;
  std::optional<FillPaint> prev_paint;
  const ShapeItem* last_fill_shape = nullptr;
  for (const ShapeItem& s : artboard.shapes) {
    if (!is_selected(s)) continue;
    ++out.selected_count;
    // Negative and NaN widths are shown as 0.
    const float width = s.stroke_width > 0 ? s.stroke_width : 0;
    if (prev_outline && *prev_outline != s.stroke_rgba) out.outlines_mixed = true;
    if (prev_width && std::fabs(*prev_width - width) > 0.05f) out.widths_mixed = true;
    prev_outline = s.stroke_rgba;
    prev_width = width;
    out.outline_color = s.stroke_rgba;
    out.stroke_width_shown = width;
    // Images take part in the outline summary but have no fill, so a selection of images alone
    // leaves has_fills unset.
    if (s.kind == ShapeKind::Image) continue;
    out.has_fills = true;
    if (prev_fill && *prev_fill != s.fill_rgba) out.fills_mixed = true;
    if (prev_paint && *prev_paint != s.fill_paint) out.paints_mixed = true;
    prev_fill = s.fill_rgba;
    prev_paint = s.fill_paint;
    out.fill_color = s.fill_rgba;
    last_fill_shape = &s;
  }
  if (last_fill_shape) {
    out.current_paint = last_fill_shape->fill_paint;
    out.shown_stops = normalized_gradient_stops(*last_fill_shape);
    out.shown_image_path = last_fill_shape->fill_image_path;
  }
  return out;
}

// For a gradient this is the colour of the chosen stop; an index past the stops falls back to the
// plain fill colour.
Rgba fill_side_color(const FillSelectionSummary& summary, std::size_t stop_index) {
  if (is_gradient_paint(summary.current_paint) && stop_index < summary.shown_stops.size())
    return summary.shown_stops[stop_index].rgba;
  return summary.fill_color;
}

// ---- edits ----

ArtboardItem* current_artboard_for_edit(DesignState& design) {
  bool changed = false;
  ArtboardItem* board = repair_current_artboard(design.store, changed);
  if (changed) design.dirty = true;
  if (board) get_primary_selection(*board);
  return board;
}

// A picked colour of 0, 0, 0, 0 means clear; for any other colour the incoming alpha is replaced
// by the slider's. An outline alpha of 0 is raised to 255 and written back through
// `outline_alpha`, so a picked outline becomes visible, while a fill keeps alpha 0.
std::string apply_picked_color(EditHistory& history, DesignState& design, bool target_fill, Rgba c,
                               float fill_alpha, float& outline_alpha, std::size_t stop_index) {
  // Decided before the alpha is filled in; otherwise picking black with the fill alpha at 0 would
  // be taken for a clear.
  const bool cleared = c == Rgba{0, 0, 0, 0};
  if (!cleared) {
    if (target_fill) {
      c[3] = alpha_byte(fill_alpha);
    } else {
      c[3] = alpha_byte(outline_alpha);
      if (c[3] == 0) {
        c[3] = 255;
        outline_alpha = 255;
      }
    }
  }
  // The undo step must be taken before the artboard is fetched, since fetching may already repair
  // it. It is withdrawn when there is no artboard to edit.
  push_undo(history, design.store);
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) {
    pop_undo(history);
    return {};
  }
  const std::size_t n = for_each_selected(*board, [&](ShapeItem& s) {
    if (target_fill) {
      if (s.kind == ShapeKind::Image) return false;
      s.fill_rgba = c;
      if (is_gradient_paint(s.fill_paint)) {
        // Stops have to exist before they can be indexed. Clearing makes all of them transparent,
        // whereas a picked colour changes just the selected stop.
        ensure_gradient_stops(s);
        if (cleared) {
          for (GradientStop& st : s.fill_stops) st.rgba = Rgba{0, 0, 0, 0};
        } else if (stop_index < s.fill_stops.size()) {
          s.fill_stops[stop_index].rgba = c;
        }
      }
    } else {
      s.stroke_rgba = c;
      if (cleared)
        s.stroke_width = 0;
      else if (s.stroke_width < 0.5f)
        s.stroke_width = 1.5f;
    }
    return true;
  });
  design.dirty = true;
  const std::string count = std::to_string(n);
  if (cleared)
    return std::string(target_fill ? "InkSlate: Cleared fill on " : "InkSlate: Cleared outline on ") + count + " shape(s)";
  return std::string(target_fill ? "InkSlate: Fill " : "InkSlate: Outline ") + format_hex_rgb(c[0], c[1], c[2]) +
         " a=" + std::to_string(c[3]) + " on " + count + " shape(s)";
}

// Writes the alpha to the plain fill and, on gradients, to the selected stop only. Images are
// skipped and left out of the reported count.
std::string apply_fill_alpha(DesignState& design, float alpha, std::size_t stop_index) {
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) return {};
  const std::uint8_t a = alpha_byte(alpha);
  const std::size_t n = for_each_selected(*board, [&](ShapeItem& s) {
    if (s.kind == ShapeKind::Image) return false;
    s.fill_rgba[3] = a;
    if (is_gradient_paint(s.fill_paint)) {
      ensure_gradient_stops(s);
      if (stop_index < s.fill_stops.size()) s.fill_stops[stop_index].rgba[3] = a;
    }
    return true;
  });
  design.dirty = true;
  return "InkSlate: Fill alpha → " + std::to_string(a) + " (" + std::to_string(n) + " shape(s))";
}

std::string apply_outline_alpha(DesignState& design, float alpha) {
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) return {};
  const std::uint8_t a = alpha_byte(alpha);
  const std::size_t n = for_each_selected(*board, [&](ShapeItem& s) {
    s.stroke_rgba[3] = a;
    // Making an outline visible also gives a shape with hardly any stroke a width of 1.5; alpha 0
    // leaves the width alone, so it can be brought back.
    if (a != 0 && s.stroke_width < 0.5f) s.stroke_width = 1.5f;
    return true;
  });
  design.dirty = true;
  return "InkSlate: Outline alpha → " + std::to_string(a) + " (" + std::to_string(n) + " shape(s))";
}

std::string apply_stroke_width(DesignState& design, float width, float outline_alpha) {
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) return {};
  const float w = std::isnan(width) ? 0 : std::max(width, 0.0f);
  std::uint8_t restore = alpha_byte(outline_alpha);
  if (restore == 0) restore = 255;
  const std::size_t n = for_each_selected(*board, [&](ShapeItem& s) {
    s.stroke_width = w;
    // A stroke wider than 0.5 on a fully transparent outline would not show, so its alpha is
    // restored from the slider, or to 255 when the slider is at 0.
    if (w > 0.5f && s.stroke_rgba[3] == 0) s.stroke_rgba[3] = restore;
    return true;
  });
  design.dirty = true;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", double(w));
  return std::string("InkSlate: Stroke → ") + buf + "px (" + std::to_string(n) + " shape(s))";
}

// ---- gradient stops ----

namespace {

// The stable sort keeps stops at equal positions in order, which preserves a hard colour edge made
// of two such stops.
void sort_stops(std::vector<GradientStop>& stops) {
  std::stable_sort(stops.begin(), stops.end(), [](const GradientStop& a, const GradientStop& b) { return a.t < b.t; });
}

}  // namespace

// Adds a stop to every selected gradient shape. With stops at 0 and 1 and t = 0.5, the new stop is
// appended and then sorted to index 1. Gradients may differ in their stops, so the returned index
// is that of the last one visited; it is none when no gradient is selected.
std::optional<std::size_t> insert_gradient_stop(DesignState& design, float t) {
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) return std::nullopt;
  t = std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
  std::optional<std::size_t> index;
  for_each_selected(*board, [&](ShapeItem& s) {
    if (!is_gradient_paint(s.fill_paint)) return false;
    ensure_gradient_stops(s);
    // Sampling the gradient before the stop is added gives the new stop the colour already shown
    // at that position.
    const Rgba colour = sample_gradient_stops(normalized_gradient_stops(s), t);
    s.fill_stops.push_back(GradientStop{t, colour});
    sort_stops(s.fill_stops);
    for (std::size_t i = 0; i < s.fill_stops.size(); ++i)
      if (std::fabs(s.fill_stops[i].t - t) < 0.0001f) {
        index = i;
        break;
      }
    return true;
  });
  if (index) design.dirty = true;
  return index;
}

// Moves the stop with the same index in every selected gradient that has one; shapes with fewer
// stops are skipped.
std::optional<std::size_t> move_gradient_stop(DesignState& design, std::size_t index, float t) {
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) return std::nullopt;
  t = std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
  std::optional<std::size_t> moved;
  for_each_selected(*board, [&](ShapeItem& s) {
    if (!is_gradient_paint(s.fill_paint)) return false;
    ensure_gradient_stops(s);
    if (index >= s.fill_stops.size()) return false;
    // Not sorted again: the stop keeps its index for the rest of a drag past a neighbour.
    s.fill_stops[index].t = t;
    moved = index;
    return true;
  });
  if (moved) design.dirty = true;
  return moved;
}

// True when at least one selected gradient lost the stop; gradients that cannot spare it are left
// as they are.
bool remove_gradient_stop(DesignState& design, std::size_t index) {
  ArtboardItem* board = current_artboard_for_edit(design);
  if (!board) return false;
  const std::size_t n = for_each_selected(*board, [&](ShapeItem& s) {
    if (!is_gradient_paint(s.fill_paint)) return false;
    ensure_gradient_stops(s);
    // One test covers two rules: at least 2 stops remain, and the index must exist. With 3 stops
    // index 2 can go, while index 3 is refused; with 2 stops nothing can.
    if (s.fill_stops.size() <= std::max<std::size_t>(index, 2)) return false;
    s.fill_stops.erase(s.fill_stops.begin() + std::ptrdiff_t(index));
    return true;
  });
  if (n > 0) design.dirty = true;
  return n > 0;
}

}  // namespace wd::ink_slate
