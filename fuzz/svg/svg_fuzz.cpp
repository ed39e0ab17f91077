// SVG text as a user imports it: read into shapes the way the import button places them, then
// measured, hit, stored and written back as the panel and the save do, and painted onto a draw
// list as the canvas paints them (without a window: the meshes are built, never drawn). Any
// bytes must end in shapes or a refusal, never a crash, an endless loop or undefined behaviour.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/history.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/store.hpp"
#include "ink_slate/stored_form.hpp"
#include "ink_slate/svg.hpp"
#include "panels/ink_slate/painter.hpp"
#include "wd/mesh_cache.hpp"

namespace ink = wd::ink_slate;
namespace paint = wd::panels::ink;

namespace {

// One toolkit context for the whole run: the default font baked, a display of canvas size.
void make_toolkit() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

// A new user's design, alone and with a board picture (beside which the import scales and places
// the drawing): made once, each input imported into a copy of one of them.
struct NewDesigns {
  ink::DesignStore plain;
  ink::DesignStore with_picture;
};
const NewDesigns* g_designs = nullptr;
NewDesigns* make_designs() {
  auto* d = new NewDesigns;
  ink::build_sample_design(d->plain);
  d->with_picture = d->plain;
  ink::find_current_artboard(d->with_picture)->shapes.push_back(ink::new_image_shape("board", "board.png", 300, 200, 40, 30));
  return d;
}

// Paints the shapes as the canvas does at `zoom` with the design's origin at `offset`: the shapes
// that can show kept in meshes and, when `direct`, each one painted directly as while dragged.
void paint_shapes(const std::vector<ink::ShapeItem>& shapes, float zoom, ImVec2 offset, bool direct) {
  ImGui::NewFrame();
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  const paint::ScreenMap map{zoom, offset};
  const ink::Box visible{-offset.x / zoom, -offset.y / zoom, 1280 / zoom, 800 / zoom};
  std::vector<paint::CanvasShape> kept;
  for (const auto& s : shapes) {
    paint::PaintOptions o;
    o.selected = &s == &shapes.back();
    (void)paint::canvas_paint_margin(s, zoom);
    kept.push_back({&s, o});
    if (direct) paint::paint_shape(draw, s, map, o);
  }
  paint::CanvasMesh mesh;
  mesh.rebuild(draw, 1, visible, zoom, kept);
  mesh.draw(draw, map, visible, [](const ink::ShapeItem&) { return paint::PaintOptions{}; });
  ImGui::EndFrame();
}

// The reader's limits, set low: each input costs a bounded amount of work (everything below runs
// over every shape), and documents past them still take the reader's capped paths.
constexpr ink::SvgLimits kLimits{6, 384};

// The zoom at which the shapes span at most `view` pixels (1 when they are smaller, or when
// their bounds are not finite numbers) and the corner of their bounds: the painter's work
// follows the pixels it covers, so every input is painted onto a small view, as the board
// picture bounds the drawing beside it, whatever the drawing's own size.
struct SmallView {
  float zoom = 1;
  ink::Vec2 corner{0, 0};
  ImVec2 offset(float z, ImVec2 at) const { return ImVec2(at.x - corner.x * z, at.y - corner.y * z); }
};
SmallView small_view(const std::vector<ink::ShapeItem>& shapes, float view) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const auto& s : shapes) {
    const ink::Box b = ink::compute_shape_bounds(s);
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.x + b.w) || !std::isfinite(b.y + b.h)) continue;
    x0 = any ? std::min(x0, b.x) : b.x, y0 = any ? std::min(y0, b.y) : b.y;
    x1 = any ? std::max(x1, b.x + b.w) : b.x + b.w, y1 = any ? std::max(y1, b.y + b.h) : b.y + b.h;
    any = true;
  }
  if (!any) return {};
  const float span = std::max(x1 - x0, y1 - y0);
  const float zoom = std::isfinite(span) && span > view ? view / span : 1.0f;
  return {zoom > 0 ? zoom : 1.0f, {x0, y0}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_toolkit();
  g_designs = make_designs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Path data alone: every ring the reader gives is closed with at least three nodes. Read up to
  // the first "<": past it lies markup, whose paths the import below reads, and splitting a whole
  // document into tokens was most of this step's work.
  bool over_limit = false;
  for (const auto& r : ink::parse_svg_path_data(text.substr(0, text.find('<')), kLimits.max_path_nodes, over_limit))
    if (r.nodes.size() < 3 || !r.closed) __builtin_trap();

  // The import as the panel runs it into a new user's design, and beside a board picture (which
  // scales the drawing to the picture), then everything the panel and the save compute of it.
  // One of the two per input (by its length's parity), so each input costs one import.
  [&](bool beside_picture) {
    const ink::DesignStore& fresh = beside_picture ? g_designs->with_picture : g_designs->plain;
    ink::DesignStore design = fresh;
    ink::EditHistory history;
    auto placed = ink::place_imported_svg(history, design, text, kLimits);
    if (!placed) return;
    const ink::ArtboardItem* board = ink::find_current_artboard(design);
    if (!board) __builtin_trap();  // the import said it placed shapes
    if (placed->count > size || placed->count > kLimits.max_shapes) __builtin_trap();  // the reader's bounds hold
    if (placed->count > board->shapes.size()) __builtin_trap();  // the import placed them on the board
    // The imported shapes are the board's last ones (beside the picture they follow the sample and
    // the picture, the same for every input): they are measured, stored, written and painted, and
    // the picture is painted beside them.
    std::vector<ink::ShapeItem> shapes;
    shapes.reserve(placed->count + 1);
    if (beside_picture) shapes.push_back(board->shapes[board->shapes.size() - placed->count - 1]);
    shapes.insert(shapes.end(), board->shapes.end() - std::ptrdiff_t(placed->count), board->shapes.end());
    const std::span<const ink::ShapeItem> imported(shapes.end() - std::ptrdiff_t(placed->count), shapes.end());
    for (const ink::ShapeItem& s : imported) {
      const ink::Box b = ink::compute_shape_bounds(s);
      (void)ink::compute_shape_area(s);
      (void)ink::compute_shape_perimeter(s);
      (void)ink::compute_shape_outline(s);
      (void)ink::shape_fill_polygons(s, 0.25f);
      (void)ink::shape_hit_test(s, {b.x + b.w / 2, b.y + b.h / 2});
      // The design file keeps what the import made, and reads it back (the text the save writes).
      if (!ink::parse_shape_text(ink::shape_to_json_text(s))) __builtin_trap();
    }
    (void)ink::compute_selection_bounds(*board, false);
    if (size < 4096) (void)ink::write_svg(imported, board->width, board->height);

    // Painted onto a small view or zoomed out from it (by the length's second bit).
    const SmallView view = small_view(shapes, 40);
    if (size & 2)
      paint_shapes(shapes, view.zoom, view.offset(view.zoom, ImVec2(40, 40)), true);
    else
      paint_shapes(shapes, view.zoom * 0.1f, view.offset(view.zoom * 0.1f, ImVec2(600, 400)), false);
    // Undone, the design is the new user's again.
    if (!ink::undo(history, design) || !(design == fresh)) __builtin_trap();
  }(size & 1);
  // The painter's meshes are kept per shape id (no later input has these ids), and the canvas
  // meshes until the next frame draws: what one input leaves there is freed with it, so its
  // mallocs and frees balance and libFuzzer does not run it again to look for a leak.
  paint::clear_mesh_cache();
  wd::mesh::release_recorded_draws();
  return 0;
}
