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

// ---- fill rule ----

// An outline read under the nonzero fill rule, given as rings the even-odd rule (which every
// shape here is filled by) fills the same. Same: the rings fill alike under both rules and stand
// as they are. Converted: `rings` fill under even-odd what the given rings fill under nonzero;
// rings that cross nowhere are kept node for node (the ones that only bound no change of the
// area drop out), crossing ones are traced again as straight edges. TooComplex: the outline has
// more than kMaxNonzeroPoints points once flattened, more than kMaxNonzeroCrossings crossings
// between its edges, an open ring, or its edges and rings would take more comparisons than
// `allowance` has left (each edge pair compared, ring pair looked at and point tested for
// nesting is taken from it, so one allowance bounds a whole document's work), and is left as
// given.
enum class NonzeroFill : std::uint8_t { Same, Converted, TooComplex };
struct NonzeroRings {
  NonzeroFill fill = NonzeroFill::Same;
  std::vector<PathRing> rings;
};
inline constexpr std::size_t kMaxNonzeroPoints = 4000;
inline constexpr std::size_t kMaxNonzeroCrossings = 2000;
inline constexpr std::size_t kNonzeroDocumentWork = 16'000'000;  // edge comparisons for one document
NonzeroRings rings_filled_nonzero(const std::vector<PathRing>& rings, std::size_t& allowance);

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
