#pragma once
// Raster tracing: a picture cut into colour layers and each layer traced by libpotrace into
// filled SVG paths, read back as editable shapes, scaled onto the board image and placed beside
// it. The whole run is one job of the shared runner with progress from the tracer itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/jobs.hpp"
#include "common/result.hpp"
#include "ink_slate/records.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// The settings with the tracing clamps applied (colour precision 1..8, layer difference 0..128,
// corner and splice thresholds 0..180, length threshold 0.5..20, iterations 1..50, path
// precision at most 8).
TraceSettings clamp_trace_settings(TraceSettings s);

// What libpotrace is given for a layer.
struct PotraceParams {
  int turdsize = 2;
  double alphamax = 1.0;
  bool opticurve = true;
  double opttolerance = 0.2;
};
PotraceParams potrace_params(const TraceSettings& clamped);

// One colour layer: its colour and a mask of width x height bytes (1 = inside).
struct TraceLayer {
  Rgba colour{0, 0, 0, 255};
  std::size_t pixels = 0;  // pixels of its own colour
  std::vector<std::uint8_t> mask;
};
// Binary: one black layer of the dark opaque pixels (luminance below 128). Colour: channels cut
// to `color_precision` bits, colours within `layer_difference` merged (most frequent first);
// ordered bottom to top by size. Stacked masks also cover the layers above them (no gaps);
// cutout masks hold only their own pixels. Transparent pixels (alpha below 128) belong to none.
std::vector<TraceLayer> split_trace_layers(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                           std::uint32_t height, const TraceSettings& clamped);

struct TraceResult {
  std::string svg;
  Vec2 image_size{1, 1};
  std::size_t layers = 0;
  std::vector<ShapeItem> shapes;  // "Trace 1", "Trace 2", …
};

// Fraction done (0..1) of the tracing; false stops it (cancelled).
using TraceProgress = std::function<bool(double fraction)>;

// Traces RGBA pixels (rows top to bottom). Path mode None outlines each region along its pixel
// edges instead of handing it to potrace. Errors: "Empty or truncated image", "cancelled", the
// tracer's failure.
Result<TraceResult> trace_image(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                const TraceSettings& settings, const TraceProgress& progress = {});

// Moves and scales traced shapes (image pixels) onto the board box: target |w| x |h| placed at
// (x + |w| + 24, y); without a box they keep their size and place.
void scale_traced_shapes(std::vector<ShapeItem>& shapes, Vec2 image_size, const std::optional<Box>& box);

// ---- the job ----

struct TracePlacement {
  std::vector<ShapeItem> shapes;
  Box box;
  float svg_w = 0, svg_h = 0, scale_x = 1, scale_y = 1;
};

// Progress of a trace job: done of 1000 with the stage text.
inline constexpr std::uint64_t kTraceProgressTotal = 1000;
// Stage texts reported by the job (shown by the dialog through the text table).
enum class TraceStage : std::uint8_t { Reading, Tracing, Scaling, Loading, Done };

// The job body: reads and decodes the file, traces it, scales the SVG to the board box with the
// SVG reader and names the shapes "Trace {}". Errors: "Could not read image", "Invalid image",
// the tracer's, "No paths produced — try different settings", "No on-board image size — select
// the Image shape first", the SVG reader's.
Result<TracePlacement> run_trace(const std::string& path, const std::optional<Box>& box, const TraceSettings& settings,
                                 jobs::JobContext* ctx);
jobs::Job<TracePlacement> start_trace_job(jobs::JobRunner& runner, std::string path, std::optional<Box> box,
                                          TraceSettings settings);

}  // namespace wd::ink_slate
