/*
 * Turns points, meshes, colours and text into draw-list geometry for the canvas painters. Points
 * and meshes are mapped from design space to the screen first, then optionally feathered, and the
 * mesh functions all end in one writer that copies vertices and indices into the draw list. That
 * writer and the polyline function split long input so that 16-bit indices suffice. Nothing is
 * kept between calls; the state that matters is the draw list's own texture, clip and vertex
 * counter.
 */
#include "panels/ink_slate/paint_primitives.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ink_slate/paint_mesh.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {

// Folds the origin into the offset: origin x 70, scale 0.1 and offset x 500 give 500 - 7 = 493,
// and a point at x 70 maps to 7 + 493 = 500.
ScreenMap thumbnail_to_screen(Vec2 origin, float scale, ImVec2 offset) {
  return ScreenMap{scale, ImVec2(offset.x - origin.x * scale, offset.y - origin.y * scale)};
}

ImU32 imgui_colour(Rgba c) { return IM_COL32(c[0], c[1], c[2], c[3]); }
ImU32 imgui_colour_from_mesh(Rgba premultiplied) { return imgui_colour(ink_slate::unpremultiply_linear(premultiplied)); }
Rgba with_alpha(Rgba c, std::uint8_t a) { return {c[0], c[1], c[2], a}; }

std::vector<ImVec2> to_screen_points(const std::vector<Vec2>& points, const ScreenMap& to_screen) {
  std::vector<ImVec2> out;
  out.reserve(points.size());
  for (Vec2 p : points) out.push_back(to_screen(p));
  return out;
}

void paint_polyline(ImDrawList* draw, const std::vector<ImVec2>& points, bool closed, float width, ImU32 colour) {
  // Written as !(width > 0) so that a NaN width is turned away too.
  if (points.size() < 2 || !(width > 0)) return;
  // The toolkit writes a polyline's vertices (up to four a point) in one go, addressed by 16-bit
  // indices from where that go starts: past 65,536 vertices the indices wrap and the rest of the
  // line is drawn over its start. A long line goes in runs that each fit, a run starting on the
  // point where the one before ended (a closed line's last run ends back on its first point).
  constexpr std::size_t kRunPoints = 16000;
  if (points.size() <= kRunPoints) {
    draw->AddPolyline(points.data(), int(points.size()), colour, closed && points.size() > 2 ? ImDrawFlags_Closed : 0,
                      width);
    return;
  }
  std::vector<ImVec2> run;
  run.reserve(kRunPoints + 1);
  const std::size_t n = points.size(), end = closed ? n : n - 1;  // index of the last point a run reaches
  // Stepping one less than a run's length makes neighbours share a point: 40,000 open points go as
  // 0 to 15999, 15999 to 31998 and 31998 to 39999. For a closed line the last index is n, which i
  // % n turns into point 0.
  for (std::size_t start = 0; start < end; start += kRunPoints - 1) {
    run.clear();
    const std::size_t last = std::min(start + kRunPoints - 1, end);
    for (std::size_t i = start; i <= last; ++i) run.push_back(points[i % n]);
    draw->AddPolyline(run.data(), int(run.size()), colour, 0, width);
  }
}

float fringe_width() {
  float ppp = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  // A framebuffer scale of 2 gives 0.5 points; the floor of 0.5 limits the fringe to 2 points.
  return 1.0f / std::max(ppp, 0.5f);
}

namespace {

// Writes triangles into the draw list; meshes beyond the 16-bit index range go in pieces.
void write_mesh(ImDrawList* draw, const FillMesh& mesh, bool premultiplied, bool textured, ImVec2 offset = {0, 0}) {
  const ImVec2 white = draw->_Data->TexUvWhitePixel;
  const std::size_t nv = mesh.vertices.size();
  // Drops a trailing partial triangle: 7 indices count as 6.
  const std::size_t ni = mesh.indices.size() / 3 * 3;
  if (ni == 0) return;
  auto colour = [&](const ink_slate::MeshVertex& v) {
    return premultiplied ? imgui_colour_from_mesh(v.color) : imgui_colour(v.color);
  };
  auto uv = [&](const ink_slate::MeshVertex& v) { return textured ? ImVec2(v.uv.x, v.uv.y) : white; };
  constexpr std::size_t kMaxVertices = 60000;
  if (nv <= kMaxVertices) {
    // Checked before reserving, because reserved space has to be filled. One index out of range
    // drops the whole mesh here, while the branch for large meshes clamps it to the last vertex.
    for (std::size_t i = 0; i < ni; ++i)
      if (mesh.indices[i] >= nv) return;
    draw->PrimReserve(int(ni), int(nv));
    // Read after PrimReserve, which may restart the vertex counter, and before the writes that
    // advance it.
    const auto base = draw->_VtxCurrentIdx;
    for (const auto& v : mesh.vertices) draw->PrimWriteVtx(ImVec2(v.pos.x + offset.x, v.pos.y + offset.y), uv(v), colour(v));
    for (std::size_t i = 0; i < ni; ++i) draw->PrimWriteIdx(ImDrawIdx(base + mesh.indices[i]));
    return;
  }
  // Each index gets a vertex of its own here, so a piece needs no vertices from another. 60,000 is
  // a multiple of 3, so no triangle is split: 150,000 indices go as 60,000, 60,000 and 30,000.
  for (std::size_t start = 0; start < ni; start += kMaxVertices) {
    std::size_t count = std::min(kMaxVertices, ni - start);
    draw->PrimReserve(int(count), int(count));
    for (std::size_t i = start; i < start + count; ++i) {
      const auto& v = mesh.vertices[std::min<std::size_t>(mesh.indices[i], nv - 1)];
      // The index goes first, because PrimWriteVtx advances the counter it is taken from.
      draw->PrimWriteIdx(ImDrawIdx(draw->_VtxCurrentIdx));
      draw->PrimWriteVtx(ImVec2(v.pos.x + offset.x, v.pos.y + offset.y), uv(v), colour(v));
    }
  }
}

}  // namespace

void add_mesh(ImDrawList* draw, FillMesh mesh, bool premultiplied, bool feather) {
  // The fringe is measured in screen points, so the mesh has to be mapped before this; mapping
  // afterwards would scale the fringe with the zoom.
  if (feather) ink_slate::feather_mesh_edges(mesh, fringe_width());
  write_mesh(draw, mesh, premultiplied, false);
}

void add_feathered_mesh(ImDrawList* draw, FillMesh mesh, bool premultiplied) {
  add_mesh(draw, std::move(mesh), premultiplied, true);
}

void add_textured_mesh(ImDrawList* draw, const FillMesh& mesh, ImTextureID texture) {
  draw->PushTextureID(texture);
  write_mesh(draw, mesh, false, true);
  draw->PopTextureID();
}

void add_mesh_at(ImDrawList* draw, const FillMesh& mesh, ImVec2 offset, bool premultiplied) {
  write_mesh(draw, mesh, premultiplied, false, offset);
}

void add_textured_mesh_at(ImDrawList* draw, const FillMesh& mesh, ImVec2 offset, ImTextureID texture) {
  draw->PushTextureID(texture);
  write_mesh(draw, mesh, false, true, offset);
  draw->PopTextureID();
}

FillMesh map_mesh(FillMesh mesh, const ScreenMap& to_screen) {
  for (auto& v : mesh.vertices) {
    ImVec2 p = to_screen(v.pos);
    v.pos = {p.x, p.y};
  }
  return mesh;
}

void paint_overlay_label(ImDrawList* draw, ImVec2 anchor, Align x, Align y, std::string_view text) {
  const float size = 11;
  ImVec2 g = wd::paint::text_size(text, size);
  ImVec2 plate(g.x + 8, g.y + 3);
  auto place = [](float a, float extent, Align al) {
    // With an anchor at 100 and an extent of 40, the plate starts at 100, 80 or 60.
    return al == Align::Start ? a : al == Align::Centre ? a - extent / 2 : a - extent;
  };
  ImVec2 min(place(anchor.x, plate.x, x), place(anchor.y, plate.y, y));
  draw->AddRectFilled(min, ImVec2(min.x + plate.x, min.y + plate.y), imgui_colour({12, 14, 18, 210}), 3);
  wd::paint::text_centred(draw, ImVec2(min.x + plate.x / 2, min.y + plate.y / 2), imgui_colour({255, 210, 64, 255}),
                          text, size);
}

void add_turned_text(ImDrawList* draw, ImFont* font, float size, ImVec2 top_left, ImU32 colour, std::string_view text,
                     float angle, ImVec2 pivot) {
  // Marks where this text's vertices begin, so that the loop turns them and leaves earlier
  // geometry alone. With y pointing down, a positive angle turns clockwise.
  const int start = draw->VtxBuffer.Size;
  draw->AddText(font, size, top_left, colour, text.data(), text.data() + text.size());
  const float c = std::cos(angle), s = std::sin(angle);
  for (int i = start; i < draw->VtxBuffer.Size; ++i) {
    ImVec2& p = draw->VtxBuffer[i].pos;
    float dx = p.x - pivot.x, dy = p.y - pivot.y;
    p = ImVec2(pivot.x + c * dx - s * dy, pivot.y + s * dx + c * dy);
  }
}

void paint_preview_backdrop(ImDrawList* draw, ImVec2 a, ImVec2 b, float radius) {
  draw->AddRectFilled(a, b, IM_COL32(36, 40, 48, 255), std::isnan(radius) ? 0 : std::clamp(std::round(radius), 0.0f, 255.0f));
  int i = 0;
  // Stopping half a point early avoids sliver squares: a width of 44 ends in a column 2 wide, a
  // width of 42.3 gets none for the last 0.3.
  for (float y = a.y; y < b.y - 0.5f; y += 6, ++i) {
    int j = 0;
    for (float x = a.x; x < b.x - 0.5f; x += 6, ++j)
      if ((i + j) % 2 == 1)
        draw->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + 6, b.x), std::min(y + 6, b.y)), IM_COL32(58, 64, 74, 255));
  }
}

}  // namespace wd::panels::ink
