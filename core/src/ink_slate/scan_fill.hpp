#pragma once
// Filling outlines by scanlines: the coverage of every pixel of an image by a set of rings under a
// winding rule, in work that follows the rows times the edges each row meets (never the crossings
// of the edges among themselves, which a self-crossing outline has by the million). The software
// renderer fills every outline through it; the canvas keeps the tessellator's meshes and covers
// an outline the tessellator refuses (`fill_crossings_within`) with `scanline_fill_mesh`.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ink_slate/paint_mesh.hpp"

namespace wd::ink_slate {

enum class FillRule { EvenOdd, NonZero };

// Sample rows per pixel row; across a row the coverage is exact. Painters that paint once at the
// size written (no reduction from a larger picture) take kScanFineSubRows.
inline constexpr int kScanSubRows = 4;
inline constexpr int kScanFineSubRows = 16;

// One pixel row of coverage: cover[i] (0..1) is that of pixel x0 + i, for x0 <= x < x1.
using CoverageRow = std::function<void(std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* cover)>;

// Calls `row` for each row of a width × height image that the rings (closed, in pixels; the first
// the outline and the others its holes, all under `rule`) cover, top to bottom. Rings of fewer
// than 3 points are passed over; any coordinate that is not finite fills nothing. `sub_rows`
// (1 .. 64) sample rows are taken per pixel row.
void scan_coverage(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule, std::uint32_t width,
                   std::uint32_t height, const CoverageRow& row, int sub_rows = kScanSubRows);

// As above for any rings all under `rule` (rings of fewer than 3 points are passed over), for the
// image rows from `y_begin` up to `y_end` only, sampled `sub_rows` times per row (1 to 64). Once
// `stop` (when given) is set, no further row is taken.
void scan_rings_coverage(const std::vector<const Polyline*>& rings, FillRule rule, std::uint32_t width,
                         std::uint32_t height, const CoverageRow& row, std::uint32_t y_begin = 0,
                         std::uint32_t y_end = std::uint32_t(-1), int sub_rows = kScanSubRows,
                         const std::atomic<bool>* stop = nullptr);

// `colour` laid over the image with each pixel's coverage.
void fill_coverage(RgbaImage& image, const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule,
                   Rgba colour, int sub_rows = kScanSubRows);

// The most pixels on a side a fill's coverage mesh covers whole in cells of one pixel.
inline constexpr float kFillMostPixels = 4096;
// The most pixels on a side a stroke's coverage mesh covers in cells of one pixel, and any
// coverage mesh limited to a part of its rings (ScanPart::within).
inline constexpr float kStrokeMostPixels = 16384;

// Which part of a coverage mesh is built: the rows of its cells are split into `bands` equal
// bands and only band `band` is built (the meshes of all bands laid together are the whole, each
// point covered once); with `within`, only what lies inside that rectangle (in the rings' pixels:
// a painter gives the area it shows, with a margin).
struct ScanPart {
  std::uint32_t band = 0, bands = 1;
  std::optional<Box> within;
  float least_cell = 1;  // the fewest pixels a cell spans on a side
};

// Outline minus holes (in pixels) as a mesh of one quad per run of pixels along a row that share a
// coverage (in 32 steps), each taking `colour` with its alpha scaled by that coverage: for outlines
// the tessellator refuses. What is covered spans cells of one pixel up to kFillMostPixels on a
// side (kStrokeMostPixels limited `within` a part), and past that cells of as many pixels as keep
// it within that many cells: a painter of a larger fill limits it `within` what it shows. Absent
// when nothing is covered in the part, and when `stop` (a job's cancel flag, when given) was set
// before all its rows were covered.
std::optional<FillMesh> scanline_fill_mesh(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule,
                                           Rgba colour, const std::atomic<bool>* stop = nullptr,
                                           const ScanPart& part = {});

// As above with a colour that changes across the outline (a gradient): each quad's corner takes
// `colour_at` of its position (a straight colour) with its alpha scaled by the run's coverage, and
// runs are cut every `most_run` pixels (at least one) so the colours between corners stay close.
using PointColour = std::function<Rgba(Vec2)>;
std::optional<FillMesh> scanline_fill_mesh(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule,
                                           const PointColour& colour_at, float most_run,
                                           const std::atomic<bool>* stop = nullptr, const ScanPart& part = {});

// About how many edge crossings of sample rows covering the outline takes (the pixel rows each
// edge reaches across, those within `within` when given): what a caller splits the work into
// bands by.
std::size_t fill_coverage_work(const Polyline& outline, const std::vector<Polyline>& holes,
                               const std::optional<Box>& within = std::nullopt);

// ---- strokes as one area ----
// A stroke covers the union of its pieces (`stroke_pieces`: segment quads, joins, caps), so where
// it overlaps itself, at its joins and caps and where the line crosses itself, it is blended once
// at its colour's alpha: the pieces are one area under the nonzero rule, covered by scanlines.

// The stroke of `points` (in pixels) laid over the image once, sampled `sub_rows` times per row
// (a line thinner than 4 pixels at least kScanFineSubRows); false when it has no pieces.
bool fill_stroke_coverage(RgbaImage& image, const Polyline& points, bool closed, float width, Rgba colour,
                          StrokeJoin join, StrokeCap cap, int sub_rows = kScanSubRows);

// About how many edge crossings of sample rows covering the stroke takes (its work, which follows
// the pixel rows each piece reaches across, those within `within` when given): what a caller
// splits the work into bands by.
std::size_t stroke_coverage_work(const Polyline& points, float width, const std::optional<Box>& within = std::nullopt);

// The stroke (in pixels) as one coverage: quads of runs of pixels along the rows, as
// `scanline_fill_mesh` makes them. The rows of the stroke's cells are split into `bands` equal
// bands, and only band `band` is built: the meshes of all bands laid together are the whole
// stroke, each point covered once. With `within`, only the stroke's part inside that rectangle is
// covered (a painter gives the area it shows, with a margin). What is covered spans cells of one
// pixel up to kStrokeMostPixels on a side, and past that cells of as many pixels as keep it within
// that many cells: a painter of a larger stroke limits it `within` what it shows. Absent when
// nothing is covered in that band.
std::optional<FillMesh> stroke_coverage_mesh(const Polyline& points, bool closed, float width, Rgba colour,
                                             StrokeJoin join, StrokeCap cap, std::uint32_t band = 0,
                                             std::uint32_t bands = 1,
                                             const std::optional<Box>& within = std::nullopt);

// Whether the edges of the rings cross each other at most `limit` times. The tessellator's work
// grows much faster than the crossings it has to turn into vertices, so past a bound its callers
// refuse the outline instead; this counts them with work that follows the edges and the pairs
// that lie near each other, and stops as soon as the limit is passed.
bool fill_crossings_within(const Polyline& outline, const std::vector<Polyline>& holes, std::size_t limit);

}  // namespace wd::ink_slate
