#pragma once
// Painting InkSlate shapes onto an ImGui draw list: fills (solid, patterned, gradient, picture),
// strokes, pictures, badges, speech-bubble text, curve arrows with text along the curve, and the
// dimension and geometry labels. Fill and stroke meshes are kept per shape between frames and
// reused while the shape, the zoom and the pixel density stay the same; a pan only moves them.
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "ink_slate/geometry.hpp"
#include "panels/ink_slate/paint_primitives.hpp"

namespace wd::panels::ink {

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

// Meshes kept between frames; entries unused for a while are dropped.
std::size_t cached_mesh_count();
void clear_mesh_cache();
// How many kept meshes and whole shapes have been built so far (a pan builds none).
std::size_t mesh_builds();

}  // namespace wd::panels::ink
