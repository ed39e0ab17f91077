#pragma once
// Boolean operations on selected shapes, and the clean-up operations of polygon outlines.
#include <cstdint>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/records.hpp"

namespace wd::ink_slate {

enum class PathOp : std::uint8_t { Union, Intersect, Subtract, Exclude, Divide };

// The English word of an operation ("Union", "Intersect", ...).
const char* path_op_word(PathOp op);

// Combines the shapes (in selection order) into new path shapes styled like the first one, or
// returns the message for the status line. The given shapes are not changed.
Result<std::vector<ShapeItem>> boolean_path_op(const std::vector<ShapeItem>& shapes, PathOp op);

// ---- clean-up: each returns (points before, points after); non-polygons give (0, 0) ----

std::pair<std::size_t, std::size_t> apply_fill_out(ShapeItem& shape, float strength);
std::pair<std::size_t, std::size_t> apply_densify(ShapeItem& shape, std::uint32_t points_per_edge);
std::pair<std::size_t, std::size_t> apply_remove_jitter(ShapeItem& shape, float strength);
std::pair<std::size_t, std::size_t> apply_simplify(ShapeItem& shape, float tolerance, float angle_limit);

Polyline fill_out_polygon(const Polyline& points, float strength, bool outward);
Polyline catmull_rom_polygon(const Polyline& points, std::uint32_t per_edge);
Polyline remove_jitter_polygon(const Polyline& points, float strength);
Polyline simplify_polygon(const Polyline& points, float tolerance, float angle_limit);
Polyline dedupe_closed_points(const Polyline& points, float spacing);
Polyline laplacian_step(const Polyline& points, float factor);

}  // namespace wd::ink_slate
