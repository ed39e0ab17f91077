#pragma once
// Colours of InkSlate's colour controls: the HSV triple and its conversions, hexadecimal colour
// text, the geometry and pointer mapping of the hue-ring-and-triangle picker, the swatch palette,
// and the colour edits of the fill panel applied to the selected shapes of the current artboard.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ink_slate/history.hpp"
#include "ink_slate/records.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// Hue as a fraction of a turn (0 red, 1/3 green, 2/3 blue; wrapped), saturation and value 0 to 1.
struct Hsv {
  float h = 0;
  float s = 0;
  float v = 0;
  friend bool operator==(const Hsv&, const Hsv&) = default;
};

using Rgb = std::array<std::uint8_t, 3>;

Rgb hsv_to_rgb(float h, float s, float v);
inline Rgb hsv_to_rgb(const Hsv& c) { return hsv_to_rgb(c.h, c.s, c.v); }
Hsv rgb_to_hsv(std::uint8_t r, std::uint8_t g, std::uint8_t b);
inline Hsv rgb_to_hsv(const Rgba& c) { return rgb_to_hsv(c[0], c[1], c[2]); }
// "#RGB", "RRGGBB" or "RRGGBBAA" with any number of leading '#' and blanks around; else none.
std::optional<Rgba> parse_hex_color(std::string_view text);
// "#RRGGBB" in upper case; the alpha is never written.
std::string format_hex_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// An alpha value 0 to 255 as a byte: nearest, halves away from zero, clamped.
std::uint8_t alpha_byte(float alpha);

// ---- the picker's geometry ----

struct HsvPickerGeometry {
  Vec2 c;         // centre
  float R = 0;    // outer ring radius
  float r = 0;    // inner ring radius
  float rt = 0;   // triangle circumradius
  Vec2 W, K, P;   // white (top), black (bottom right), pure hue (bottom left) corners
};
enum class HsvZone : std::uint8_t { Ring = 0, Triangle = 1, None = 2 };

// The picker's side for an available width: clamped to 160 ... 220.
float hsv_picker_side(float available);
// The geometry of a picker square with top-left `origin` and side `d`.
HsvPickerGeometry hsv_picker_geometry(Vec2 origin, float d);
HsvZone hsv_hit_zone(const HsvPickerGeometry& g, Vec2 p);
// The pointer applied to the ring (hue) or the triangle (saturation, value): false when the
// point gives nothing (the centre, a flat triangle), the triple then unchanged.
bool hsv_apply_ring(const HsvPickerGeometry& g, Vec2 p, Hsv& hsv);
bool hsv_apply_triangle(const HsvPickerGeometry& g, Vec2 p, Hsv& hsv);
// Where the saturation/value marker and the hue marker stand.
Vec2 hsv_sv_marker(const HsvPickerGeometry& g, const Hsv& hsv);
Vec2 hsv_hue_marker(const HsvPickerGeometry& g, const Hsv& hsv);

// ---- the swatch palette ----

struct Swatch {
  std::string_view hex;   // six digits, no sign
  std::string_view name;  // the tooltip, not translated
};
struct SwatchGroup {
  std::span<const Swatch> swatches;
  std::uint16_t heading_key;   // text number of the heading
  std::uint16_t subtitle_key;  // text number of the subtitle
};
std::span<const SwatchGroup> swatch_palette();
// Whether a swatch is ringed as the current colour: same red, green and blue, not mixed.
bool swatch_is_current(const Swatch& swatch, const Rgba& edit_color, bool mixed);

// ---- what the fill panel shows for a selection ----

struct FillSelectionSummary {
  std::size_t selected_count = 0;
  Rgba outline_color{72, 186, 154, 255};
  Rgba fill_color{72, 186, 154, 90};
  float stroke_width_shown = 1.5f;
  bool outlines_mixed = false;
  bool fills_mixed = false;
  bool widths_mixed = false;
  bool has_fills = false;
  FillPaint current_paint = FillPaint::Solid;
  bool paints_mixed = false;
  std::vector<GradientStop> shown_stops;
  std::optional<std::string> shown_image_path;
};
// The selection's values in the artboard's order (`selected` holds the ids), the last shape
// winning; neighbours compared for the mixed flags (widths differ when by more than 0.05).
FillSelectionSummary summarize_fill_selection(const ArtboardItem& artboard, std::span<const std::string> selected);
// The colour the fill target edits: the selected stop's colour for a gradient, else the fill.
Rgba fill_side_color(const FillSelectionSummary& summary, std::size_t stop_index);

// ---- colour edits of the selected shapes ----

// The current artboard with its page and artboard selection repaired (`dirty` set on a repair)
// and its shape selection settled; null when a layer, page or artboard is missing.
ArtboardItem* current_artboard_for_edit(DesignState& design);

// A picked colour applied to the target of every selected shape, after one undo snapshot.
// `color` (0, 0, 0, 0) clears; otherwise its alpha becomes the target's alpha (an outline alpha
// of 0 becomes 255 and is written back). Returns the status line.
std::string apply_picked_color(EditHistory& history, DesignState& design, bool target_fill, Rgba color,
                               float fill_alpha, float& outline_alpha, std::size_t stop_index);
// The alpha and width edits of the value row (the caller takes the undo snapshot). Each returns
// the status line; without an artboard nothing changes, `dirty` is left alone and the line is
// empty.
std::string apply_fill_alpha(DesignState& design, float alpha, std::size_t stop_index);
std::string apply_outline_alpha(DesignState& design, float alpha);
std::string apply_stroke_width(DesignState& design, float width, float outline_alpha);

// ---- gradient stops ----

// A stop inserted at `t` (clamped 0 ... 1) into every selected gradient shape, coloured as the
// gradient at that point; the new stop's index in the last shape, or none.
std::optional<std::size_t> insert_gradient_stop(DesignState& design, float t);
// Stop `index` of every selected gradient shape moved to `t` (clamped) in place, the list left
// unsorted so a drag keeps addressing the same stop; the index, or none when no shape has it.
std::optional<std::size_t> move_gradient_stop(DesignState& design, std::size_t index, float t);
// Stop `index` removed from every selected gradient shape that keeps at least two; true when
// any shape lost one.
bool remove_gradient_stop(DesignState& design, std::size_t index);

}  // namespace wd::ink_slate
