#pragma once
// The range of numbers a design holds. Whatever the SVG reader, the design file or an edit brings
// in is brought into this range before geometry or painting sees it: coordinates and sizes lie
// within ±kMaxCoordinate artboard pixels, so sums, doubled radii and zoomed screen positions stay
// finite, and a number that is not finite never reaches a shape.
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

// One million pixels either way: a thousand times the largest artboard anyone draws, and at the
// canvas's largest zoom still far inside what 32-bit screen positions hold.
inline constexpr float kMaxCoordinate = 1.0e6f;
// The widest stroke and the largest label a shape keeps.
inline constexpr float kMaxStrokeWidth = 10000.0f;
inline constexpr float kMaxLabelSize = 10000.0f;

// `v` clamped to ±kMaxCoordinate; NaN gives `fallback`.
float clamp_coordinate(float v, float fallback = 0);

// Whether every number of the shape is finite.
bool shape_numbers_finite(const ShapeItem& shape);
// Whether every number of the shape already lies in the range (and is finite).
bool shape_numbers_in_range(const ShapeItem& shape);
// Brings every number of the shape into the range: coordinates, sizes, handles and radii clamped
// to ±kMaxCoordinate, stroke width and label size to their own ranges, gradient offsets to 0..1;
// NaN becomes the field's default. True when something changed.
bool clamp_shape_numbers(ShapeItem& shape);

// Clamps the out-of-range shapes of every artboard, touching only those; the count clamped.
std::size_t clamp_design_numbers(DesignStore& store);
std::size_t clamp_artboard_numbers(ArtboardItem& artboard);

}  // namespace wd::ink_slate
