/*
 * Draws the current artboard as a canvas for editing path nodes and turns pointer and keys into
 * node edits. Each frame works in a fixed order: prepare the selection, copy the artboard, derive
 * one view from fit, zoom and pan, paint, find the pointer's target, then apply zoom, pan, keys
 * and drags or clicks. Painting comes before the input, so an edit shows in the next frame.
 * CanvasState carries zoom, pan, hover and the drag mode between frames.
 */
#include "panels/ink_slate/node_edit.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "i18n.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "panels/ink_slate/frame.hpp"
#include "panels/ink_slate/painter.hpp"
#include "wd/cursors.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::panels::ink {

using namespace wd::ink_slate;

namespace {

using ink_slate::key;
constexpr ImU32 kAccent = IM_COL32(72, 186, 154, 255);
// The two ambers mark selected nodes and hot handles. They swap roles: a handle is filled with
// kHot and outlined with kHotTip, a node the other way round.
constexpr ImU32 kHot = IM_COL32(220, 150, 20, 255);
constexpr ImU32 kHotTip = IM_COL32(255, 210, 48, 255);

// The view of the last frame that had an artboard; a frame without one leaves it unchanged.
NodeView g_last_view;

ImVec2 im(Vec2 p) { return {p.x, p.y}; }
Vec2 vec(ImVec2 p) { return {p.x, p.y}; }

// The drag modes this canvas handles itself. Any other mode found on entry is reset, so a new node
// gesture has to be added here or it is cancelled in the next frame.
bool node_gesture(DragMode m) {
  return m == DragMode::NodeMove || m == DragMode::NodeHandleIn || m == DragMode::NodeHandleOut ||
         m == DragMode::NodeMarquee;
}

// Clamped before the cast, which drops the fraction: 255 at 0.35 is 89.25 and becomes 89.
std::uint8_t scaled(std::uint8_t a, float k) { return std::uint8_t(std::clamp(float(a) * k, 0.0f, 255.0f)); }

// Works on its own copy, so the artboard's shape keeps its alpha.
ShapeItem dimmed(ShapeItem s) {
  s.fill_rgba[3] = scaled(s.fill_rgba[3], 0.35f);
  s.stroke_rgba[3] = scaled(s.stroke_rgba[3], 0.4f);
  for (auto& stop : s.fill_stops) stop.rgba[3] = scaled(stop.rgba[3], 0.35f);
  return s;
}

// Paints from back to front: canvas, artboard, grid, shapes, guides. Everything after the canvas
// ground is clipped to it, since a zoomed artboard can be far larger.
void paint_view(ImDrawList* draw, const ArtboardItem& ab, const CanvasState& cs, const NodeView& v, ImVec2 r0, ImVec2 r1) {
  draw->AddRectFilled(r0, r1, IM_COL32(28, 32, 38, 255), 4);
  const Vec2 size{std::fmax(ab.width, 1.0f), std::fmax(ab.height, 1.0f)};
  const ImVec2 a0 = im(v.to_screen({0, 0})), a1 = im(v.to_screen(size));
  draw->PushClipRect(r0, r1, true);
  draw->AddRectFilled(a0, a1, imgui_colour(ab.bg_rgba));
  // One pixel outside the artboard, so the frame does not cover the art.
  draw->AddRect(ImVec2(a0.x - 1, a0.y - 1), ImVec2(a1.x + 1, a1.y + 1), IM_COL32(78, 88, 104, 255));
  if (cs.show_grid) {
    const Rgba bg = ab.bg_rgba;
    // Weighted brightness of the background, from 0 to 1, picks a grid that contrasts with it.
    // White gives 1 and dark lines; a grey of 128 gives about 0.50, under the limit, and light
    // lines.
    const bool light = (0.2126f * bg[0] + 0.7152f * bg[1] + 0.0722f * bg[2]) / 255.0f >= 0.55f;
    const ImU32 grid = light ? imgui_colour({48, 56, 68, 36}) : imgui_colour({80, 90, 110, 50});
    // A line every 40 artboard units, so the spacing grows with the zoom. The 0.1 of slack keeps
    // the line on the far edge: a width of 400 gives lines from 0 to 400.
    for (float x = 0; x <= size.x + 0.1f; x += 40) draw->AddLine(im(v.to_screen({x, 0})), im(v.to_screen({x, size.y})), grid);
    for (float y = 0; y <= size.y + 0.1f; y += 40) draw->AddLine(im(v.to_screen({0, y})), im(v.to_screen({size.x, y})), grid);
  }
  const ScreenMap map{v.scale, im(v.origin)};
  const SelectionLookup selected(ab);
  for (const auto& s : ab.shapes) {
    if (!s.visible) continue;
    PaintOptions o;
    o.ppi = std::clamp(cs.units_ppi, 36.0f, 600.0f);
    o.unit = cs.display_unit;
    paint_shape(draw, selected(s) ? s : dimmed(s), map, o);
  }
  for (const auto& g : ab.guides) {
    const bool vertical = g.axis == GuideAxis::Vertical;
    // The view's mapping on one axis: a guide at 100 with scale 2 and origin 50 lands at 250.
    // Guides span the canvas, not just the artboard, and stop 16 short of its edges.
    const float c = vertical ? g.pos * v.scale + v.origin.x : g.pos * v.scale + v.origin.y;
    if (vertical) draw->AddLine(ImVec2(c, r0.y + 16), ImVec2(c, r1.y - 16), IM_COL32(40, 190, 210, 255));
    else draw->AddLine(ImVec2(r0.x + 16, c), ImVec2(r1.x - 16, c), IM_COL32(40, 190, 210, 255));
  }
  draw->PopClipRect();
}

void paint_overlays(ImDrawList* draw, const ArtboardItem& ab, const CanvasState& cs, const NodeView& v,
                    const std::optional<HandleRef>& hot_handle) {
  // Flattening works in artboard units, so about 0.4 of a screen pixel is divided by the scale:
  // 0.4 at scale 1, 0.025 at 16. At scale 0.1 it would be 4 and is held at 1.25.
  const float tol = std::clamp(0.4f / std::fmax(v.scale, 0.001f), 0.02f, 1.25f);
  const SelectionLookup selected(ab);
  const NodeRefSet selected_nodes(cs.node_selection);
  // Marks are drawn only where they show: inside the clip rectangle (with a mark's reach beyond
  // its node), and one of each kind per cell of two by two pixels, where another would look the
  // same under it (a long path seen small has many nodes a pixel, each mark some seventy vertices
  // for the rasterizer).
  const ImVec2 clip0 = draw->GetClipRectMin(), clip1 = draw->GetClipRectMax();
  constexpr float kReach = 8;  // a mark's radius and its outline, with room
  auto shows = [&](Vec2 lo, Vec2 hi) {
    return hi.x >= clip0.x - kReach && lo.x <= clip1.x + kReach && hi.y >= clip0.y - kReach && lo.y <= clip1.y + kReach;
  };
  std::unordered_set<std::uint64_t> marked[2];  // plain, selected: the cells that have one
  auto first_in_cell = [&](Vec2 at, bool sel) {
    // floor rather than a plain cast, so the cells either side of zero do not merge into one. A
    // node at (101.3, 40.9) falls in cell (50, 20).
    const auto px = std::int64_t(std::floor(at.x / 2)), py = std::int64_t(std::floor(at.y / 2));
    // The two cell numbers share one 64-bit key, and insert reports true only for the first mark
    // in a cell. Selected nodes have a set of their own, so a plain mark drawn earlier cannot
    // suppress a selected one.
    return marked[sel ? 1 : 0].insert((std::uint64_t(std::uint32_t(px)) << 32) | std::uint32_t(py)).second;
  };
  for (const auto& s : ab.shapes) {
    if (!s.visible || s.locked || s.kind != ShapeKind::Polygon || !selected(s)) continue;
    for (std::size_t r = 0; r < s.path_rings.size(); ++r) {
      const PathRing& ring = s.path_rings[r];
      Polyline line = flatten_ring(ring, tol);
      if (line.size() >= 2) {
        std::vector<ImVec2> pts;
        for (Vec2 p : line) pts.push_back(im(v.to_screen(p)));
        paint_polyline(draw, pts, ring.closed, 1.5f, kAccent);
      }
      for (std::size_t n = 0; n < ring.nodes.size(); ++n) {
        const PathNode& node = ring.nodes[n];
        const NodeRef ref{s.id, r, n};
        // Within this loop the name means the node's state and hides the shape lookup used above.
        const bool selected = selected_nodes.contains(ref);
        const Vec2 at = v.to_screen(node.pos);
        for (HandleSide side : {HandleSide::In, HandleSide::Out}) {
          const Vec2 h = side == HandleSide::In ? node.hin : node.hout;
          // Measured in artboard units, so whether a handle is drawn does not depend on the zoom.
          if (length(h) < 1.0f) continue;
          const bool hot = selected || (hot_handle && *hot_handle == HandleRef{ref, side});
          const Vec2 tip = v.to_screen(node.pos + h);
          // Tests the box around node and tip, so a handle line stays when both ends lie outside
          // but it may cross the view.
          if (!shows({std::fmin(at.x, tip.x), std::fmin(at.y, tip.y)}, {std::fmax(at.x, tip.x), std::fmax(at.y, tip.y)}))
            continue;
          draw->AddLine(im(at), im(tip), hot ? kHot : IM_COL32(160, 170, 190, 255), 1);
          const float k = hot ? 5.5f : 4.5f;
          Vec2 u = tip - at;
          // Unit direction from node to tip. If the two meet on screen it falls back to the x axis
          // instead of dividing by zero.
          u = length_sq(u) > 1e-8f ? u * (1.0f / length(u)) : Vec2{1, 0};
          const Vec2 w{-u.y, u.x};
          // Ahead, side, back, other side: this order walks round the diamond, as the convex fill
          // needs.
          const ImVec2 d[4] = {im(tip + u * k), im(tip + w * k), im(tip - u * k), im(tip - w * k)};
          draw->AddConvexPolyFilled(d, 4, hot ? kHot : IM_COL32(120, 130, 155, 255));
          draw->AddPolyline(d, 4, hot ? kHotTip : IM_COL32(200, 210, 230, 255), ImDrawFlags_Closed, 1.2f);
        }
        // Drawn after the handles, so the mark covers where their lines start. Only node marks are
        // thinned out by cell, not handles.
        if (!shows(at, at) || !first_in_cell(at, selected)) continue;
        if (selected) {
          draw->AddCircleFilled(im(at), 5.5f, kHotTip);
          draw->AddCircle(im(at), 5.5f, kHot, 0, 1.2f);
        } else {
          draw->AddCircleFilled(im(at), 4.5f, IM_COL32(245, 248, 252, 255));
          draw->AddCircle(im(at), 4.5f, kAccent, 0, 1.2f);
        }
      }
    }
  }
  // The corners are kept in artboard units and mapped here. Taking the smaller and larger values
  // allows a drag in any direction.
  if (cs.drag_mode == DragMode::NodeMarquee && cs.drag_start && cs.drag_current) {
    const Vec2 a = v.to_screen(*cs.drag_start), b = v.to_screen(*cs.drag_current);
    const ImVec2 lo(std::fmin(a.x, b.x), std::fmin(a.y, b.y)), hi(std::fmax(a.x, b.x), std::fmax(a.y, b.y));
    draw->AddRectFilled(lo, hi, imgui_colour({80, 140, 255, 40}));
    draw->AddRect(ImVec2(lo.x - 1, lo.y - 1), ImVec2(hi.x + 1, hi.y + 1), IM_COL32(80, 140, 255, 255));
  }
}

}  // namespace

NodeView last_node_view() { return g_last_view; }

void edit_path_nodes(InkSlatePanelState& state, InkServices& services, std::string& status) {
  (void)services;
  CanvasState& cs = state.canvas;
  // A foreign mode would otherwise block this canvas: the click branch below needs DragMode::None.
  if (cs.drag_mode != DragMode::None && !node_gesture(cs.drag_mode)) reset_canvas_interaction(cs);  // left by the drawing canvas
  EditContext ctx{cs, state.commands.history, state.design, status, current_lang()};
  // Runs before the artboard is looked up, as it works on the design through the context.
  prepare_node_editing(ctx);
  const ArtboardItem* current = find_current_artboard(state.design.store);
  if (!current) {
    ImGui::SetWindowFontScale(12.0f / ImGui::GetFontSize());
    ImGui::TextColored(ImVec4(130 / 255.f, 140 / 255.f, 155 / 255.f, 1), "%s", std::string(tr(key(1086))).c_str());
    ImGui::SetWindowFontScale(1);
    return;
  }
  // A copy, so painting and picking below do not depend on the design while edits change it.
  const ArtboardItem ab = clone_artboard(*current);

  // The canvas and its view.
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 r0 = ImGui::GetCursorScreenPos();
  // The height stays between 280 and 720 even if the pane offers less: with 200 available the
  // canvas is 280 high.
  const ImVec2 size(std::fmax(avail.x, 1.0f), std::clamp(avail.y, 280.0f, 720.0f));
  ImGui::InvisibleButton("##ink_path_canvas", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  const ImVec2 r1(r0.x + size.x, r0.y + size.y);
  const Box inner{r0.x + 16, r0.y + 16, std::fmax(size.x - 32, 1.0f), std::fmax(size.y - 32, 1.0f)};
  const Vec2 art{std::fmax(ab.width, 1.0f), std::fmax(ab.height, 1.0f)};
  // The smaller ratio shows the whole artboard: 800 by 600 inside the margins and art of 400 by
  // 400 give min(2, 1.5) = 1.5.
  const float fit = std::fmin(inner.w / art.x, inner.h / art.y);
  NodeView view;
  view.scale = std::fmax(std::isnan(fit) ? inner.h / art.y : fit, 0.05f) * cs.zoom;
  // Screen position of the artboard's (0, 0), with its middle at the canvas centre plus the pan.
  // In the same example with the canvas centre at (400, 300), zoom 1 and no pan, half the art is
  // 300 and the origin is (100, 0).
  view.origin = Vec2{inner.x + inner.w / 2, inner.y + inner.h / 2} + cs.pan - art * (view.scale / 2);
  g_last_view = view;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  paint_view(draw, ab, cs, view, r0, r1);

  // Pointer targets.
  const ImGuiIO& io = ImGui::GetIO();
  const Vec2 mouse = vec(io.MousePos);
  const bool mouse_known = ImGui::IsMousePosValid();
  std::optional<PathTarget> hit;
  if (mouse_known && (hovered || active)) hit = pick_path_target(ab, view, mouse);
  std::optional<NodeRef> node_target;
  std::optional<HandleRef> handle_target;
  if (hit) {
    // Hovering a node clears the hovered handle and the reverse, so at most one of them is a
    // target.
    if (auto* n = std::get_if<NodeRef>(&*hit)) cs.hover_node = *n, cs.hover_handle.reset();
    else cs.hover_handle = std::get<HandleRef>(*hit), cs.hover_node.reset();
    node_target = cs.hover_node, handle_target = cs.hover_handle;
    wd::cursors::request(wd::cursors::Cursor::Grab);  // the open hand over a node or handle
  } else if (ImGui::IsAnyMouseDown()) {
    // With a button held and nothing under the pointer, the last hovered target is kept, and the
    // press code below can fall back on it.
    node_target = cs.hover_node, handle_target = cs.hover_handle;
  } else {
    cs.hover_node.reset(), cs.hover_handle.reset();
  }
  paint_overlays(draw, ab, cs, view, handle_target);

  // Zoom and pan.
  if (hovered && std::fabs(io.MouseWheel) > 0.0f) {
    const float dy = io.MouseWheel * 40;  // wheel notches in points
    const float old = cs.zoom;
    // One notch up multiplies the zoom by 1.06, one down by 0.94.
    cs.zoom = std::clamp(cs.zoom * (1 + 0.0015f * dy), 0.15f, 16.0f);
    // At either limit the zoom no longer changes, and the pan must not move then.
    if (std::fabs(cs.zoom - old) > 1e-6f) {
      const float f = cs.zoom / old;
      const Vec2 centre{inner.x + inner.w / 2, inner.y + inner.h / 2};
      // Keeps the point under the pointer in place. With f = 2, no pan and the pointer 100 right
      // of the centre, the pan becomes -100: the point moves out to 200 and back to 100.
      cs.pan = cs.pan * f + (mouse - centre) * (1 - f);
    }
  }
  const bool panning = active && (ImGui::IsMouseDown(ImGuiMouseButton_Middle) || io.KeyAlt) &&
                       (ImGui::IsMouseDragging(ImGuiMouseButton_Middle, 0) || ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0));
  // The pan is in screen units, so the pointer's movement is added unscaled.
  if (panning) cs.pan = cs.pan + vec(io.MouseDelta);

  // Keys, while no field has the keyboard.
  if (!io.WantTextInput) {
    auto pressed = [](int k) { return ImGui::IsKeyPressed(k, true); };
    if (pressed(ImGui::GetKeyIndex(ImGuiKey_Delete)) || pressed(ImGui::GetKeyIndex(ImGuiKey_Backspace)))
      delete_selected_nodes(ctx);
    if (pressed('M')) merge_selected_nodes(ctx);
    if (pressed('1')) set_selected_node_kind(ctx, PathNodeKind::Corner);
    else if (pressed('2')) set_selected_node_kind(ctx, PathNodeKind::Smooth);
    else if (pressed('3')) set_selected_node_kind(ctx, PathNodeKind::Symmetric);
  }

  if (!panning) {
    // The drag in progress, then a drag starting this frame.
    const Vec2 p = view.to_artboard(mouse);
    if (node_gesture(cs.drag_mode)) {
      // Continue before end, so the position at release still counts. With no valid pointer
      // position the move is skipped, but a released button ends the drag all the same.
      if (mouse_known) continue_node_drag(ctx, p);
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) end_node_drag(ctx);
    } else if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !io.KeyAlt) {
      // A drag is recognised only after the pointer has moved some way, perhaps off the node, so
      // the target is sought where the button went down.
      const Vec2 press = vec(io.MouseClickedPos[0]);
      std::optional<PathTarget> target = pick_path_target(ab, view, press);
      if (!target && handle_target) target = *handle_target;
      if (!target && node_target) target = *node_target;
      begin_node_drag(ctx, target, view.to_artboard(press), io.KeyShift);
      // Applies the distance already covered since the press, in the same frame.
      continue_node_drag(ctx, p);
    } else if (cs.drag_mode == DragMode::None && hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
               ImGui::IsItemDeactivated()) {
      // A click: a press released without becoming a drag.
      std::optional<PathTarget> target = pick_path_target(ab, view, mouse);
      if (!target && handle_target) target = *handle_target;
      if (!target && node_target) target = *node_target;
      // Static, so it lasts between frames. Starting at -10 keeps the first click after launch
      // from passing as a double click.
      static double last_click = -10;
      const bool twice = ImGui::GetTime() - last_click <= io.MouseDoubleClickTime;
      last_click = ImGui::GetTime();
      // Alt with a single click passes the same flag as a double click.
      click_nodes(ctx, view, target, mouse, io.KeyShift, twice || io.KeyAlt);
    }
  }
}

}  // namespace wd::panels::ink
