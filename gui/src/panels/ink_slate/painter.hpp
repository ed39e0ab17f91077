#pragma once
// Painting InkSlate shapes onto an ImGui draw list: fills (solid, patterned, gradient, picture),
// strokes, pictures, badges, speech-bubble text, curve arrows with text along the curve, and the
// dimension and geometry labels. Fill and stroke meshes are kept per shape between frames and
// reused while the shape, the zoom and the pixel density stay the same; a pan only moves them.
// A piece whose build is costly (a stroke or fill of thousands of points) is built by a job when
// a runner is given, and the shape shows without it until it is there.
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ink_slate/geometry.hpp"
#include "panels/ink_slate/paint_primitives.hpp"
#include "wd/mesh_cache.hpp"

namespace wd::jobs {
class JobRunner;
}

namespace wd::panels::ink {

using ink_slate::Box;
using ink_slate::Polyline;
using ink_slate::ShapeItem;

// Where the dimension labels go; packed one switch per byte, first byte lowest.
struct DimLabelPlacement {
  bool width_bottom = false;
  bool height_right = false;
  bool height_clockwise = false;
  bool inside = false;
  static DimLabelPlacement unpack(std::uint32_t packed);
};

struct PaintOptions {
  bool selected = false;
  ImTextureID picture = nullptr;  // the shape's picture (image shapes) or fill picture
  float ppi = 96;
  ink_slate::DisplayUnit unit = ink_slate::DisplayUnit::Px;
  DimLabelPlacement placement;
};

void paint_shape(ImDrawList* draw, const ShapeItem& shape, const ScreenMap& to_screen, const PaintOptions& options);
// Fills an outline with holes (design coordinates) by the shape's fill paint.
void paint_shape_fill(ImDrawList* draw, const ShapeItem& shape, const Polyline& outline,
                      const std::vector<Polyline>& holes, const ScreenMap& to_screen, ImTextureID picture);
void paint_curve_arrow(ImDrawList* draw, const ShapeItem& shape, const ScreenMap& to_screen, bool selected,
                       bool with_text);
void paint_text_on_curve(ImDrawList* draw, const ShapeItem& shape, const Polyline& curve, const ScreenMap& to_screen);
void paint_pattern(ImDrawList* draw, const ShapeItem& shape, const ScreenMap& to_screen, ink_slate::FillPattern pattern,
                   Rgba ink);

// While one lives, costly pieces of shapes are built by jobs of `runner` (without one they are
// built in the frame that paints them). A panel's frame holds one.
class MeshJobScope {
 public:
  explicit MeshJobScope(jobs::JobRunner& runner);
  ~MeshJobScope();
  MeshJobScope(const MeshJobScope&) = delete;
  MeshJobScope& operator=(const MeshJobScope&) = delete;

 private:
  jobs::JobRunner* previous_;
};
// Pieces whose job runs now.
std::size_t mesh_jobs_running();

// ---- a canvas's shapes kept as meshes ----

struct CanvasShape {
  const ShapeItem* shape = nullptr;
  PaintOptions options;
};

// A canvas's shapes painted once, at a zero offset, into meshes kept on the GPU, and drawn again
// each frame moved by the pan: one callback per run of kept shapes, whatever their number. Shapes
// that cannot be kept (pictures, text, labels, several draw commands) are painted directly
// between the runs, so the painting order stays. Runs end at shapes picked by their id (a few
// hundred shapes apart on average), so painting again after an edit gathers only the runs whose
// shapes changed and keeps the others as they are, on the GPU too.
class CanvasMesh {
 public:
  // Whether the meshes were painted for `key` (everything the painting depends on but the pan
  // and the atlas), hold every shape that can show in `visible` (design units) and wait for no
  // piece whose job has ended; with `draw`,
  // also whether runs painted with uvs of their own were painted for its texture and white pixel
  // (runs in flat colours take those of the frame they are drawn in).
  bool current(std::uint64_t key, const Box& visible, const ImDrawList* draw = nullptr) const;
  // Paints `shapes` (in order; those that can show in `region`, design units) at `zoom` into new
  // meshes, with the texture and anti-aliasing settings of `draw`, for `key`. The first `split`
  // shapes and the rest fall in segments of their own (split_segment() is where the rest begins),
  // so the two parts can be drawn apart, with other shapes between them.
  // With a `deadline`, it stops between shapes once the deadline passed and returns false: later
  // calls with the same arguments (the same shapes) paint on where it stopped, and the meshes are
  // current once one returns true. Meanwhile they hold nothing.
  bool rebuild(const ImDrawList* draw, std::uint64_t key, const Box& region, float zoom,
               const std::vector<CanvasShape>& shapes, std::size_t split = SIZE_MAX,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // The region of the painting under way for `key`, if there is one.
  std::optional<Box> building_region(std::uint64_t key) const;
  bool building() const { return building_ != nullptr; }
  // Draws the runs at `to_screen.offset` under the current clip rect, and the direct shapes that
  // show in `visible` with the options `options` gives them now (pictures may arrive late).
  // False when a direct shape was painted without a piece still being built (what was drawn
  // changes once it is there without the mesh being painted again).
  bool draw(ImDrawList* draw, const ScreenMap& to_screen, const Box& visible,
            const std::function<PaintOptions(const ShapeItem&)>& options) const;
  // What draw() draws of the shapes that can show in `region` (design units), in order: the
  // runs' pieces of those shapes only, and the direct shapes there. Drawn under a clip of that
  // region, it paints there what draw() paints, at a cost that follows the shapes there.
  bool draw_within(ImDrawList* draw, const ScreenMap& to_screen, const Box& region,
                   const std::function<PaintOptions(const ShapeItem&)>& options) const;
  // What draw_within() costs: the indices of the runs' pieces it draws and the pixels (at
  // `zoom`) that the shapes it draws cover within the region, each counted by its bounds.
  struct Cost {
    std::size_t indices = 0;
    double pixels = 0;
  };
  Cost cost_within(const Box& region, float zoom) const;
  // Where a drawing made over several frames stands: the segment and, in a run, its index.
  struct Cursor {
    std::size_t segment = 0, index = 0;
    bool whole = true;  // false once a direct shape drawn waited for a piece
    std::size_t drawn = 0;  // the indices the last draw_part() drew
  };
  // Draws on from `at` what draw() draws, until `budget` indices were drawn (runs are cut
  // between triangles, a direct shape counts the indices it wrote); true once all was drawn.
  // Drawn stretch by stretch into one picture, the stretches paint what draw() paints.
  // Segments from `end` on are left for a later call (the part past the split, say).
  bool draw_part(ImDrawList* draw, const ScreenMap& to_screen, const Box& visible,
                 const std::function<PaintOptions(const ShapeItem&)>& options, Cursor& at,
                 std::size_t budget, std::size_t end = SIZE_MAX) const;
  std::size_t split_segment() const { return split_segment_; }
  std::size_t segments() const { return segments_.size(); }
  void clear();
  // Whether a shape was painted without a piece still being built (what the meshes show changes
  // once it is there).
  bool waits() const { return !waiting_.empty(); }
  // Which painting of the meshes this is (a new one at each rebuild).
  std::uint64_t painting() const { return build_id_; }
  // A hash of what the direct shapes that show in `visible` are painted with now (pictures that
  // arrive late, selection).
  std::uint64_t direct_key(const Box& visible, const std::function<PaintOptions(const ShapeItem&)>& options) const;

  // The kept runs and the shapes painted directly.
  std::size_t runs() const;
  std::size_t direct_shapes() const;
  const wd::mesh::MeshData* run_data(std::size_t i) const;

 private:
  struct Segment {
    std::unique_ptr<wd::mesh::CachedMesh> run;  // kept shapes, or
    ShapeItem direct;                           // one shape painted each frame
    Box bounds;                                 // the direct shape's, with its margin
    // The run's kept shapes as painted: which kept mesh and which painting of it.
    std::vector<std::pair<const void*, std::uint64_t>> parts;
    // Per kept shape of the run: its bounds with its margin and where its indices end.
    std::vector<std::pair<Box, std::size_t>> spans;
    bool textured = false;  // the run holds uvs besides the white pixel
    // While a shape of the run waits for a piece, the run's paintings stay on the CPU too: the
    // run is made again once the piece is there, from the others' paintings as they are.
    std::vector<std::shared_ptr<const void>> held;
  };
  std::vector<Segment> segments_;
  std::vector<std::string> waiting_;  // shapes painted without a piece still being built
  std::uint64_t key_ = 0;
  Box region_;
  ImTextureID texture_ = nullptr;  // the atlas the runs were painted with
  ImVec2 white_{0, 0};
  bool valid_ = false;
  std::uint64_t build_id_ = 0;
  std::size_t split_segment_ = 0;
  struct Building;
  std::shared_ptr<Building> building_;
};
// How many times canvas meshes were painted so far (a pan paints none).
std::size_t canvas_mesh_builds();

// Design units around a shape's bounds within which it may still paint (strokes, fringe, labels).
float canvas_paint_margin(const ShapeItem& shape, float zoom);

// Meshes kept between frames; entries unused for a while are dropped.
std::size_t cached_mesh_count();
void clear_mesh_cache();
// How many kept meshes and whole shapes have been built so far (a pan builds none).
std::size_t mesh_builds();

}  // namespace wd::panels::ink
