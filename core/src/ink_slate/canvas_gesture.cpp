/*
 * Turns pointer positions during a canvas drag into edits of the current artboard, and holds the
 * selection and rename helpers around them. Resize, rotate and move rebuild each shape from its
 * copy in `drag_originals`, not from the live shape, so repeated frames of one drag do not add up.
 * The gesture fields must therefore be filled before the first step, and
 * `reset_canvas_interaction` clears them when the gesture ends. Shapes are looked up again by id
 * on each step, so one that has disappeared is passed over. The drag steps record no undo
 * themselves; `rename_shape` does.
 */
#include "ink_slate/canvas_gesture.hpp"

#include <algorithm>
#include <cmath>

#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {

// The kinds whose `rotation` the resize code honours: for these the pointer is turned into the
// shape's own frame first. Other kinds are resized along the artboard axes.
bool rotatable(ShapeKind k) {
  return k == ShapeKind::Rect || k == ShapeKind::Ellipse || k == ShapeKind::Image || k == ShapeKind::Number ||
         k == ShapeKind::TextBox;
}

bool editable(const ShapeItem& s) { return s.visible && !s.locked; }


// Finding the artboard may repair the store. That is a change in itself, so the design becomes
// dirty even if the edit that follows does nothing. Callers must handle null.
ArtboardItem* artboard_for_edit(DesignState& design) {
  bool repaired = false;
  ArtboardItem* ab = repair_current_artboard(design.store, repaired);
  if (repaired) design.dirty = true;
  return ab;
}

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 p) { return finite(p.x) && finite(p.y); }

// Whether a shape's placement came out finite: its box, points and rings. A drag step that would
// write anything else keeps the shape as it was.
bool finite_shape(const ShapeItem& s) {
  if (!finite(s.x) || !finite(s.y) || !finite(s.w) || !finite(s.h) || !finite(s.rotation)) return false;
  for (Vec2 p : s.points)
    if (!finite(p)) return false;
  // Node handles are offsets from `pos`, so a finite position says nothing about them and each is
  // tested on its own.
  for (const auto& r : s.path_rings)
    for (const auto& n : r.nodes)
      if (!finite(n.pos) || !finite(n.hin) || !finite(n.hout)) return false;
  return true;
}

// The shape's box for selection purposes: turned corners for turned box kinds, sides at least 1.
Box selection_box(const ShapeItem& s) { return compute_shape_bounds(s); }

}  // namespace

// ---- gesture state ----

void reset_canvas_interaction(CanvasState& st) {
  st.drag_mode = DragMode::None;
  st.dragged_guide.reset();
  st.guide_armed = false;
  st.guide_is_new = false;
  st.dragged_point.reset();
  st.snapped_guides.clear();
  st.moving_ids.clear();
  st.drag_originals.clear();
  st.marquee_base_ids.clear();
  st.drag_start.reset();
  st.drag_current.reset();
  st.drag_group_box.reset();
  st.rotate_pivot.reset();
  st.rotate_start_angle.reset();
  // `apply_resize_drag` refuses to run while the handle is `kNoHandle`, so this also stops a late
  // resize step.
  st.active_handle = kNoHandle;
  st.handle_grab = {};
  st.hovered_handle = kNoHandle;
  st.rotate_handle_hot = false;
  st.pen_drag.reset();
  st.pen_drag_out = false;
}

std::vector<std::string> selection_ids(const ArtboardItem& ab) {
  std::vector<std::string> ids = ab.selected_ids;
  // `selected_shape` counts only when the list is empty, while `is_shape_selected` accepts either
  // source.
  if (ids.empty() && ab.selected_shape) ids.push_back(*ab.selected_shape);
  std::erase_if(ids, [&](const std::string& id) { return find_shape(ab, id) == nullptr; });
  return ids;
}

std::vector<std::string> editable_selection_ids(const ArtboardItem& ab) {
  std::vector<std::string> ids = selection_ids(ab);
  std::erase_if(ids, [&](const std::string& id) {
    const ShapeItem* s = find_shape(ab, id);
    return !s || !editable(*s);
  });
  return ids;
}

std::vector<std::string> single_editable_id(const ShapeList& shapes, std::string_view id) {
  for (const auto& s : shapes)
    if (s.id == id) return editable(s) ? std::vector<std::string>{std::string(id)} : std::vector<std::string>{};
  return {};
}

// This does not check that the shape exists: a selected id whose shape is gone still gives true.
// Callers that care must look the shape up as well, as `drop_stale_regular_edit` does.
bool is_shape_selected(const ArtboardItem& ab, std::string_view id) {
  if (ab.selected_shape && *ab.selected_shape == id) return true;
  return std::find(ab.selected_ids.begin(), ab.selected_ids.end(), id) != ab.selected_ids.end();
}

// ---- resize, rotate, gradient, guides ----

ResizeFactors resize_factors(ResizeHandle handle, const Box& b, Vec2 p, bool uniform) {
  // Each handle pins the opposite corner, or the middle of the opposite side, as the anchor; `ex`
  // and `ey` are the new extents measured from it. Example: box (0, 0, 100, 50), Right handle, p.x
  // = 150 gives anchor (0, 25), sx = 150 / 100 = 1.5 and sy = 1, or sy = 1.5 when uniform.
  const float right = b.x + b.w, bottom = b.y + b.h, cx = b.x + b.w / 2, cy = b.y + b.h / 2;
  Vec2 anchor;
  float ex = 0, ey = 0;
  std::optional<Vec2> corner;
  switch (handle) {
    case ResizeHandle::TopLeft:
      anchor = {right, bottom}, ex = std::fabs(p.x - right), ey = std::fabs(p.y - bottom), corner = Vec2{b.x, b.y};
      break;
    case ResizeHandle::Top: anchor = {cx, bottom}, ex = std::fabs(b.w), ey = std::fabs(p.y - bottom); break;
    case ResizeHandle::TopRight:
      anchor = {b.x, bottom}, ex = std::fabs(p.x - b.x), ey = std::fabs(p.y - bottom), corner = Vec2{right, b.y};
      break;
    case ResizeHandle::Right: anchor = {b.x, cy}, ex = std::fabs(p.x - b.x), ey = std::fabs(b.h); break;
    case ResizeHandle::BottomRight:
      anchor = {b.x, b.y}, ex = std::fabs(p.x - b.x), ey = std::fabs(p.y - b.y), corner = Vec2{right, bottom};
      break;
    case ResizeHandle::Bottom: anchor = {cx, b.y}, ex = std::fabs(b.w), ey = std::fabs(p.y - b.y); break;
    case ResizeHandle::BottomLeft:
      anchor = {right, b.y}, ex = std::fabs(p.x - right), ey = std::fabs(p.y - b.y), corner = Vec2{b.x, bottom};
      break;
    case ResizeHandle::Left: anchor = {right, cy}, ex = std::fabs(p.x - right), ey = std::fabs(b.h); break;
  }
  ResizeFactors f;
  f.anchor = anchor;
  // The floors of 1 keep the divisor above zero and the factor positive, so a pointer on the
  // anchor shrinks a 100 wide box to 0.01, not to nothing. Because the extents are absolute,
  // dragging past the anchor grows the box again and never mirrors it.
  f.sx = std::max(ex, 1.0f) / std::max(b.w, 1.0f);
  f.sy = std::max(ey, 1.0f) / std::max(b.h, 1.0f);
  const bool horizontal_edge = handle == ResizeHandle::Top || handle == ResizeHandle::Bottom;
  const bool vertical_edge = handle == ResizeHandle::Left || handle == ResizeHandle::Right;
  if (!uniform) {
    // The untouched axis is set to exactly 1 because the quotient above is not 1 for a negative
    // size: w = -50 gives 50 / 1.
    if (horizontal_edge) f.sx = 1;
    if (vertical_edge) f.sy = 1;
    return f;
  }
  if (corner) {
    // Uniform corner drags compare distances from the anchor, so only how far the pointer is
    // matters, not its direction. Box (0, 0, 30, 40) dragged by BottomRight has a diagonal of 50;
    // a pointer at (60, 80) or at (100, 0) is 100 away and gives 2 in both cases.
    float s = distance(p, anchor) / std::max(distance(*corner, anchor), 0.001f);
    s = std::max(s, 0.001f);
    f.sx = f.sy = s;
  } else if (vertical_edge) {
    f.sy = f.sx;
  } else {
    f.sx = f.sy;
  }
  return f;
}

bool apply_resize_drag(DesignState& design, const CanvasState& st, Vec2 pointer, bool uniform) {
  // The cast below needs a real handle, so `kNoHandle` and anything above it is turned away here.
  if (st.active_handle >= kNoHandle || st.drag_originals.empty()) return false;
  ArtboardItem* ab = artboard_for_edit(design);
  if (!ab) return false;
  const auto handle = static_cast<ResizeHandle>(st.active_handle);
  // The single way a resized copy reaches the artboard: a result that is not finite or whose shape
  // is gone is dropped, and the live shape's id is kept.
  auto install = [&](const std::string& id, ShapeItem next) {
    if (!finite_shape(next)) return;
    if (ShapeItem* live = find_shape(*ab, id)) {
      next.id = live->id;
      *live = std::move(next);
    }
  };
  // All shapes of a group share one anchor and one pair of factors taken from the group's starting
  // box, so the gaps between them scale along with them.
  if (st.drag_group_box) {
    const ResizeFactors f = resize_factors(handle, *st.drag_group_box, pointer, uniform);
    for (const auto& [id, original] : st.drag_originals) {
      ShapeItem next = original;
      scale_shape_with_notch(next, f.anchor, f.sx, f.sy);
      install(id, std::move(next));
    }
    return true;
  }
  const auto& [id, original] = st.drag_originals.front();
  if (!find_shape(*ab, id)) return true;
  Vec2 p = pointer;
  // With the pointer turned into the shape's unrotated frame, the box arithmetic below can treat
  // the box as upright.
  if (rotatable(original.kind) && std::fabs(original.rotation) > 1e-6f) p = to_shape_local(original, pointer);
  // Negative sizes are folded into an upright box first: x = 100, w = -30 becomes x0 = 70, W = 30.
  const float x0 = original.w < 0 ? original.x + original.w : original.x;
  const float y0 = original.h < 0 ? original.y + original.h : original.y;
  const float W = std::max(std::fabs(original.w), 1.0f), H = std::max(std::fabs(original.h), 1.0f);
  ShapeItem next = original;
  // Mark shapes keep their proportions whether or not `uniform` is set.
  if (uniform || is_mark_shape(original)) {
    const ResizeFactors f = resize_factors(handle, {x0, y0, W, H}, p, true);
    scale_shape_with_notch(next, f.anchor, f.sx, f.sy);
    install(id, std::move(next));
    return true;
  }
  const float x1 = x0 + W, y1 = y0 + H;
  // `a` and `b` are opposite corners of the new box in either order. `anchor` is used only when
  // the shape is scaled instead of given a new box.
  Vec2 a, b, anchor;
  bool keep_x = false, keep_y = false;
  switch (handle) {
    case ResizeHandle::TopLeft: a = {x1, y1}, b = p, anchor = {x1, y1}; break;
    case ResizeHandle::Top: a = {x1, y1}, b = {x0, p.y}, anchor = {x0 + W / 2, y1}, keep_x = true; break;
    case ResizeHandle::TopRight: a = {p.x, y1}, b = {x0, p.y}, anchor = {x0, y1}; break;
    case ResizeHandle::Right: a = {p.x, y1}, b = {x0, y0}, anchor = {x0, y0 + H / 2}, keep_y = true; break;
    case ResizeHandle::BottomRight: a = p, b = {x0, y0}, anchor = {x0, y0}; break;
    case ResizeHandle::Bottom: a = {x1, p.y}, b = {x0, y0}, anchor = {x0 + W / 2, y0}, keep_x = true; break;
    case ResizeHandle::BottomLeft: a = {x1, p.y}, b = {p.x, y0}, anchor = {x1, y0}; break;
    case ResizeHandle::Left: a = {x1, y1}, b = {p.x, y0}, anchor = {x1, y0 + H / 2}, keep_y = true; break;
  }
  // Taking the minimum as origin lets a box pass over its fixed side. With x0 = 0 and W = 100,
  // Right dragged to p.x = -40 gives nw = 40 and origin.x = -40. The scaled route gets the
  // positive factor 0.4 for the same pointer.
  const float nw = std::max(std::fabs(a.x - b.x), 1.0f), nh = std::max(std::fabs(a.y - b.y), 1.0f);
  const Vec2 origin{std::min(a.x, b.x), std::min(a.y, b.y)};
  const float sx = keep_x ? 1 : nw / W, sy = keep_y ? 1 : nh / H;
  // These shapes hold points besides the box. The other branch writes only x, y, w and h, which
  // would leave the points behind.
  const bool scaled = (original.kind == ShapeKind::TextBox && original.points.size() > 2) ||
                      (original.kind == ShapeKind::Polygon && !original.points.empty());
  if (scaled) {
    scale_shape_with_notch(next, anchor, sx, sy);
  } else {
    next.x = origin.x;
    next.y = origin.y;
    next.w = nw;
    next.h = nh;
    // On an edge drag the other axis is restored exactly, since (x0 + W) - x0 can round away from
    // W.
    if (keep_x) next.x = x0, next.w = W;
    if (keep_y) next.y = y0, next.h = H;
    // A turned box keeps its own frame: the new box's centre moves with the box, turned back.
    if (rotatable(original.kind) && std::fabs(original.rotation) > 1e-6f) {
      // The box turns about its own centre, and resizing moves that centre, so without this shift
      // the pinned side would wander. Example: a 100 by 50 box at (0, 0) turned half a turn and
      // widened by Right to 140 has centres (50, 25) and (70, 25). The second turns to (30, 25),
      // so x moves by -40 and the pinned side stays at world x = 100.
      const Vec2 c0 = box_center({x0, y0, W, H});
      const Vec2 c1 = box_center({next.x, next.y, next.w, next.h});
      const Vec2 turned = rotate_about(c1, c0, original.rotation);
      next.x += turned.x - c1.x;
      next.y += turned.y - c1.y;
    }
  }
  install(id, std::move(next));
  return true;
}

bool apply_rotate_drag(DesignState& design, const CanvasState& st, Vec2 pointer, bool snap) {
  if (!st.rotate_pivot || !st.rotate_start_angle || st.drag_originals.empty()) return false;
  ArtboardItem* ab = artboard_for_edit(design);
  if (!ab) return false;
  const Vec2 pivot = *st.rotate_pivot;
  // The difference can jump by a full turn where atan2 wraps, which is harmless: start 3.0 and
  // pointer -3.0 give -6.0, the same turn as 0.283.
  float angle = std::atan2(pointer.y - pivot.y, pointer.x - pivot.x) - *st.rotate_start_angle;
  // Snapping applies to the turn made by this drag, not to the final rotation: a shape that began
  // at 10° stops at 25°, 40° and so on.
  if (snap) angle = std::round(angle / 0.2617994f) * 0.2617994f;
  if (!std::isfinite(angle)) return true;
  for (const auto& [id, original] : st.drag_originals) {
    ShapeItem next = original;
    rotate_shape_about(next, pivot, angle);
    // Only this shape keeps its state; the rest of the group still turns.
    if (!finite_shape(next)) continue;
    if (ShapeItem* live = find_shape(*ab, id)) *live = std::move(next);
  }
  return true;
}

bool drag_fill_handle(DesignState& design, const CanvasState& st, Vec2 pointer) {
  if (st.drag_originals.empty()) return false;
  ArtboardItem* ab = artboard_for_edit(design);
  if (!ab) return false;
  ShapeItem* live = find_shape(*ab, st.drag_originals.front().first);
  if (!live) return false;
  // The originals supply just the id here. The pointer is converted with the live shape, so the
  // result is relative to its current placement.
  const Vec2 p = world_to_fill_point(*live, pointer);
  if (!finite(p)) return true;
  if (st.drag_mode == DragMode::FillStart) live->fill_from = p;
  else live->fill_to = p;
  return true;
}

bool set_guide_position(DesignState& design, bool active, std::size_t index, Vec2 pointer) {
  if (!active) return false;
  ArtboardItem* ab = artboard_for_edit(design);
  if (!ab) return false;
  // An index past the end moves nothing, and the call still returns true.
  if (index < ab->guides.size()) {
    ArtboardGuide& g = ab->guides[index];
    g.pos = g.axis == GuideAxis::Vertical ? pointer.x : pointer.y;
  }
  return true;
}

bool finish_guide_drag(DesignState& design, CanvasState& st, EditHistory& history, std::optional<Vec2> pointer,
                       const Box& canvas, float rx, float ry) {
  bool removed = false;
  if (st.dragged_guide && pointer) {
    const Vec2 p = *pointer;
    const float right = canvas.x + canvas.w, bottom = canvas.y + canvas.h;
    // `rx` and `ry` are coordinates in the same space as `canvas`, not widths, and each band
    // reaches 4 further: with rx = 20, a drop at x = 24 still counts. Either band removes a guide
    // of either axis.
    const bool in_left = p.x >= canvas.x && p.x <= std::min(right, rx + 4) && p.y >= canvas.y && p.y <= bottom;
    const bool in_top = p.y >= canvas.y && p.y <= std::min(bottom, ry + 4) && p.x >= canvas.x && p.x <= right;
    if (in_left || in_top) {
      if (ArtboardItem* ab = artboard_for_edit(design)) {
        if (*st.dragged_guide < ab->guides.size())
          ab->guides.erase(ab->guides.begin() + static_cast<std::ptrdiff_t>(*st.dragged_guide));
        removed = true;
      }
      // Pulling out a new guide and dropping it back should leave no undo step. A guide that
      // existed before keeps its snapshot, so its removal can be undone.
      if (st.guide_is_new && !history.undo.empty()) pop_undo(history);
    }
  }
  // This clears `dragged_guide` and `guide_is_new`, so it has to come after they are read.
  reset_canvas_interaction(st);
  return removed;
}

// ---- move and control points ----

float snap_threshold(float scale) { return std::clamp(8.0f / std::max(scale, 0.05f), 4.0f, 16.0f); }

bool apply_move_drag(DesignState& design, CanvasState& st, Vec2 pointer, float scale) {
  if (!st.drag_start) return false;
  float dx = pointer.x - st.drag_start->x, dy = pointer.y - st.drag_start->y;
  // Stored before the early returns, so it follows the pointer even when no shape moves.
  st.drag_current = pointer;
  if (st.drag_originals.empty()) {
    st.snapped_guides.clear();
    return false;
  }
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool first = true;
  // The bounds come from the originals, so an earlier snap cannot shift the box that the next
  // frame measures.
  for (const auto& [id, s] : st.drag_originals) {
    const Box b = selection_box(s);
    // The first box seeds the bounds; starting from zeros would pull the artboard origin into the
    // group.
    if (first) x1 = b.x, y1 = b.y, x2 = b.x + b.w, y2 = b.y + b.h, first = false;
    x1 = std::min(x1, b.x), y1 = std::min(y1, b.y), x2 = std::max(x2, b.x + b.w), y2 = std::max(y2, b.y + b.h);
  }
  if (!finite(x1) || !finite(y1) || !finite(x2) || !finite(y2)) {
    st.snapped_guides.clear();
    return false;
  }
  st.snapped_guides.clear();
  if (const ArtboardItem* cur = find_current_artboard(static_cast<const DesignStore&>(design.store))) {
    // The distance follows the zoom only in the middle range: scale 1 gives 8, scale 4 gives 2
    // raised to 4, and scale 0.25 gives 32 cut to 16.
    const float t = snap_threshold(scale);
    std::optional<std::pair<float, std::size_t>> best_x, best_y;
    for (std::size_t i = 0; i < cur->guides.size(); ++i) {
      const ArtboardGuide& g = cur->guides[i];
      const bool vertical = g.axis == GuideAxis::Vertical;
      const float lo = vertical ? x1 + dx : y1 + dy, hi = vertical ? x2 + dx : y2 + dy;
      auto& best = vertical ? best_x : best_y;
      // Both edges and the centre compete for the nearest guide on each axis, and the earlier
      // candidate wins a tie. Example: a group from x = 10 to 50 with dx = 37 has candidates 47,
      // 67 and 87. A guide at 90 is 3 from the last, so dx becomes 40.
      for (float edge : {lo, (lo + hi) / 2, hi}) {
        const float o = g.pos - edge;
        if (std::fabs(o) <= t && (!best || std::fabs(o) < std::fabs(best->first))) best = std::make_pair(o, i);
      }
    }
    if (best_x) dx += best_x->first, st.snapped_guides.push_back(best_x->second);
    if (best_y) dy += best_y->first, st.snapped_guides.push_back(best_y->second);
  }
  ArtboardItem* ab = artboard_for_edit(design);
  if (!ab) return false;
  for (const auto& [id, original] : st.drag_originals) {
    ShapeItem next = original;
    translate_shape(next, dx, dy);
    if (!finite_shape(next)) continue;
    if (ShapeItem* live = find_shape(*ab, id)) *live = std::move(next);
  }
  return true;
}

bool drag_control_point(DesignState& design, const CanvasState& st, Vec2 pointer) {
  if (!st.dragged_point || st.moving_ids.empty()) return false;
  ArtboardItem* ab = artboard_for_edit(design);
  if (!ab) return false;
  ShapeItem* s = find_shape(*ab, st.moving_ids.front());
  const std::size_t i = *st.dragged_point;
  // A missing shape, a point index out of range or a pointer that is not finite changes nothing
  // but still returns true.
  if (!s || i >= s->points.size() || !finite(pointer)) return true;
  if (s->kind == ShapeKind::TextBox) {
    Vec2 local = to_shape_local(*s, pointer);
    // Point 1 of a text box moves freely; the others are held to the edge of the box. Both happen
    // in the unrotated frame and are then turned back to artboard coordinates.
    if (i != 1) local = snap_to_box_edge(normalized_box(*s), local);
    s->points[i] = to_world(*s, local);
  } else if (s->kind == ShapeKind::CurveArrow) {
    s->points[i] = pointer;
    // The arrow's bounds depend on its points, so they are refreshed after each move.
    update_arrow_bounds(*s);
  }
  return true;
}

// ---- shape marquee and pen handles ----

void marquee_select_shapes(ArtboardItem& ab, Vec2 a, Vec2 b, const std::vector<std::string>& base) {
  const Vec2 lo{std::min(a.x, b.x), std::min(a.y, b.y)};
  const Vec2 hi{lo.x + std::fabs(a.x - b.x), lo.y + std::fabs(a.y - b.y)};
  // Starting again from `base` lets shapes the marquee has left drop out, while the ids held at
  // the start remain.
  std::vector<std::string> ids = base;
  for (const auto& s : std::as_const(ab.shapes)) {
    if (!s.visible) continue;
    const Box bx = selection_box(s);
    // A marquee of no size still hits a box it lies inside, while boxes that only touch its edge
    // are not hit. Locked shapes are picked too; `editable_selection_ids` filters them later.
    const bool overlaps = hi.x > bx.x && hi.y > bx.y && lo.x < bx.x + std::max(bx.w, 1.0f) &&
                          lo.y < bx.y + std::max(bx.h, 1.0f);
    if (overlaps && std::find(ids.begin(), ids.end(), s.id) == ids.end()) ids.push_back(s.id);
  }
  set_selection_ids(ab, ids);
}

std::optional<NodeHandleHit> hit_node_handle(const std::vector<PathNode>& nodes, Vec2 p) {
  float best = 12;
  std::optional<NodeHandleHit> hit;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (HandleSide side : {HandleSide::In, HandleSide::Out}) {
      const Vec2 h = side == HandleSide::In ? nodes[i].hin : nodes[i].hout;
      // A retracted handle's tip sits on its node, so it is skipped to avoid being picked in the
      // node's place.
      if (length(h) < 0.5f) continue;
      const float d = distance(nodes[i].pos + h, p);
      if (d <= best) {
        best = d;
        hit = NodeHandleHit{i, side};
      }
    }
  }
  return hit;
}

void drag_node_handle(PathNode& node, Vec2 p, HandleSide side) {
  const Vec2 d = p - node.pos;
  const float len = length(d);
  Vec2& moved = side == HandleSide::Out ? node.hout : node.hin;
  Vec2& other = side == HandleSide::Out ? node.hin : node.hout;
  // Close to the node only the dragged handle retracts and the opposite one stays. The early
  // return also keeps the division by `len` below away from zero.
  if (len < 5) {
    moved = {0, 0};
    return;
  }
  moved = d;
  switch (node.kind) {
    case PathNodeKind::Corner: break;
    case PathNodeKind::Symmetric: other = -d; break;
    // The opposite handle turns to stay in line but keeps its own length: d = (30, 40) with an
    // opposite length of 10 gives (-6, -8).
    case PathNodeKind::Smooth: other = -d * (1.0f / len) * std::max(length(other), 0.001f); break;
  }
}

// ---- committed edits ----

void rename_shape(EditContext& ctx, std::string_view id, std::string_view typed) {
  const auto first = typed.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return;
  const auto last = typed.find_last_not_of(" \t\r\n\f\v");
  const std::string name(typed.substr(first, last - first + 1));
  // The lookup is read-only, so a blank, unchanged or unknown name returns before anything is
  // repaired or recorded.
  const ArtboardItem* cur = find_current_artboard(static_cast<const DesignStore&>(ctx.design.store));
  if (!cur) return;
  const ShapeItem* s = find_shape(*cur, id);
  if (!s || s->name == name) return;
  // The snapshot must precede `artboard_for_edit`, which may already alter the store. If the shape
  // is then not found, the snapshot is taken off again.
  record_undo(ctx);
  ArtboardItem* ab = artboard_for_edit(ctx.design);
  ShapeItem* live = ab ? find_shape(*ab, id) : nullptr;
  if (!live) {
    pop_undo(ctx.history);
    return;
  }
  live->name = name;
  ctx.design.dirty = true;
  ctx.status = "InkSlate: Renamed " + name;
}

void drag_copies_pivot(CopiesPreview& c, Vec2 p) {
  // The tip has to be worked out before the pivot changes, as it is the spot that must stay put.
  // Pivot (0, 0), radius 10, angle 0 puts it at (10, 0); moving the pivot to (10, 10) gives radius
  // 10 and angle -π/2.
  const Vec2 tip = c.pivot + Vec2{std::cos(c.angle), std::sin(c.angle)} * c.radius;
  c.pivot = p;
  c.radius = distance(tip, p);
  if (c.radius > 0.5f) c.angle = std::atan2(tip.y - p.y, tip.x - p.x);
}

void drag_copies_radius(CopiesPreview& c, Vec2 p) {
  c.radius = distance(c.pivot, p);
  // At 0.5 or less the direction is too unsteady to use, so the last angle stays.
  if (c.radius > 0.5f) c.angle = std::atan2(p.y - c.pivot.y, p.x - c.pivot.x);
}

}  // namespace wd::ink_slate
