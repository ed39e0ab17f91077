#pragma once
// Small drawing routines every InkSlate canvas painter shares: the one colour conversion to the
// toolkit, plain polylines, stroked polylines with joins and caps, meshes with a one-pixel fringe,
// picture meshes, turned text and the label plate of the overlays.
#include <imgui.h>

#include <string_view>
#include <vector>

#include "ink_slate/geometry.hpp"

namespace wd::panels::ink {

using ink_slate::FillMesh;
using ink_slate::Rgba;
using ink_slate::Vec2;

// Design to screen: a uniform scale by `zoom` plus an offset.
struct ScreenMap {
  float zoom = 1;
  ImVec2 offset{0, 0};
  ImVec2 operator()(Vec2 p) const { return {p.x * zoom + offset.x, p.y * zoom + offset.y}; }
};
// The thumbnail mapping: p -> (p - origin) × scale + offset.
ScreenMap thumbnail_to_screen(Vec2 origin, float scale, ImVec2 offset);

// The one way a colour reaches the toolkit. Its backend blends straight alpha, so colours stay
// straight; mesh colours built premultiplied in linear light are turned back first.
ImU32 imgui_colour(Rgba straight);
ImU32 imgui_colour_from_mesh(Rgba premultiplied);
Rgba with_alpha(Rgba c, std::uint8_t a);

// One open or closed path stroked by the toolkit (no joins or caps); nothing for fewer than two
// points or a width <= 0; closed only with more than two points.
void paint_polyline(ImDrawList* draw, const std::vector<ImVec2>& points, bool closed, float width, ImU32 colour);
// The fringe width of one physical pixel, in points.
float fringe_width();
// Adds a mesh in screen points with plain (white-texture) colours; `premultiplied` tells how the
// vertex colours were built. `feather` adds the one-pixel fringe first.
void add_mesh(ImDrawList* draw, FillMesh mesh, bool premultiplied, bool feather);
void add_feathered_mesh(ImDrawList* draw, FillMesh mesh, bool premultiplied = false);
// A white mesh on a picture's texture, its vertex uv taken as they are.
void add_textured_mesh(ImDrawList* draw, const FillMesh& mesh, ImTextureID texture);
// The same for a kept mesh, moved by `offset` while its vertices are written (the mesh is not copied).
void add_mesh_at(ImDrawList* draw, const FillMesh& mesh, ImVec2 offset, bool premultiplied);
void add_textured_mesh_at(ImDrawList* draw, const FillMesh& mesh, ImVec2 offset, ImTextureID texture);
// Design-space mesh to screen points.
FillMesh map_mesh(FillMesh mesh, const ScreenMap& to_screen);

enum class Align { Start, Centre, End };
// The label plate: 11-point text in (255, 210, 64) on a (12, 14, 18, 210) plate, placed by anchor.
void paint_overlay_label(ImDrawList* draw, ImVec2 anchor, Align x, Align y, std::string_view text);
// Text drawn at `top_left` and then turned by `angle` about `pivot`.
void add_turned_text(ImDrawList* draw, ImFont* font, float size, ImVec2 top_left, ImU32 colour, std::string_view text,
                     float angle, ImVec2 pivot);

// The backdrop of previews and swatches: a (36, 40, 48) fill with the corner radius (nearest whole,
// 0 .. 255), then (58, 64, 74) squares of 6 x 6 points laid from the top-left corner where row plus
// column is odd, cut at the right and bottom edges.
void paint_preview_backdrop(ImDrawList* draw, ImVec2 min, ImVec2 max, float radius);

std::vector<ImVec2> to_screen_points(const std::vector<Vec2>& points, const ScreenMap& to_screen);

}  // namespace wd::panels::ink
