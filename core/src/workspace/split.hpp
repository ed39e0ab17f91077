#pragma once
// Sizes of the two-pane splits: the left rail beside the work area, and the primary pane beside
// or above the secondary one. Pure arithmetic, shared by the panels and their tests.
namespace wd::workspace {

inline constexpr float kSashThickness = 4.0f;
inline constexpr float kPaneMinLow = 80.0f;    // a pane's minimum is never below this
inline constexpr float kPaneMinHigh = 240.0f;  // ... and never above this
inline constexpr float kRailDefaultWidth = 240.0f;
inline constexpr float kRegionsWideThreshold = 960.0f;

// Bounds of the first pane of a split whose region is `region_length` long (sash included).
struct SplitBounds {
  float available = 1;  // the length left for both panes: max(region - sash, 1)
  float minimum = kPaneMinLow;
  float maximum = kPaneMinLow;  // never below minimum
  float second_minimum = kPaneMinLow;  // the second pane's least length
};
SplitBounds split_bounds(float region_length);

// The stored size clamped into the bounds (the stored value itself is left alone by callers).
float clamp_first(float stored, const SplitBounds& b);
// The second pane: max(available - first, second minimum); that minimum when it is not a number.
float second_size(float first, const SplitBounds& b);

// Default of the side-by-side regions split: max((area width - 4) / 2, 240), not clamped.
float regions_default_width(float area_width);
// Default of the stacked regions split: half the available height, clamped to the bounds.
float regions_default_height(const SplitBounds& b);

// Bounds of a module's own stacked split: the first (top) pane keeps at least `first_minimum`
// as far as the second pane's minimum allows (the maximum and the second pane's minimum are
// those of `split_bounds`), so the two panes never take more than the region.
SplitBounds stacked_bounds(float region_length, float first_minimum);
// Default of such a split: `share` of the available height, clamped to the bounds.
float stacked_default_height(const SplitBounds& b, float share);

// A coordinate snapped to the centre of a physical pixel: (round(c * p - 0.5) + 0.5) / p, with
// halves rounded away from zero.
float snap_to_pixel_centre(float c, float pixels_per_point);
// A length rounded to whole physical pixels: round(h * p) / p.
float align_to_pixels(float h, float pixels_per_point);

}  // namespace wd::workspace
