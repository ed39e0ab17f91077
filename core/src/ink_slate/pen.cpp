/*
 * Runs the Pen tool as a state machine whose state stays in the canvas between frames: the anchors
 * so far, the drag mode and the handle being dragged. Each frame is tested in a fixed order:
 * Escape, finish, a drag already running, then a new press. A press grabs a handle, closes the
 * path or adds an anchor, and the first and last of these start a drag that later frames carry on.
 */
#include "ink_slate/pen.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ink_slate/arrange_board.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


void drop_path(CanvasState& c) {
  c.pen_nodes.clear();
  c.pen_drag.reset();
  c.drag_mode = DragMode::None;
}

void cancel_to_select(EditContext& ctx) {
  drop_path(ctx.canvas);
  ctx.canvas.tool = CanvasTool::Select;
  ctx.status = tr_prefixed(ctx.lang, kModule, key(4050));
}

bool drag_over(const PenInput& in) { return in.drag_stopped || !in.primary_down; }

}  // namespace

bool finish_pen_path(EditContext& ctx, bool closed) {
  CanvasState& c = ctx.canvas;
  // A closed path needs three anchors and an open one two; with fewer, the path is dropped and the
  // tool returns to Select.
  if (c.pen_nodes.size() < (closed ? 3u : 2u)) {
    cancel_to_select(ctx);
    return false;
  }
  // Taken out first, because drop_path clears the canvas's list.
  std::vector<PathNode> nodes = std::move(c.pen_nodes);
  drop_path(c);
  const ArtboardItem* ab = find_current_artboard(ctx.design.store);
  const std::string name = fmt::format("Path {}", ab ? ab->shapes.size() + 1 : 1);
  PathRing ring;
  ring.nodes = std::move(nodes);
  ring.closed = closed;
  ShapeItem shape = new_path_shape(name, {std::move(ring)});
  // An open path gets a fully transparent fill.
  if (!closed) shape.fill_rgba[3] = 0;
  const std::string line =
      tr_prefixed_fmt(ctx.lang, kModule, key(4053), {name, lookup_text(ctx.lang, key(closed ? 4054 : 4055))});
  record_undo(ctx);
  const bool added = add_shape_selected(ctx.design, std::move(shape));
  c.tool = CanvasTool::Select;
  if (!added) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1586));
    return false;
  }
  ctx.design.dirty = true;
  push_recent_capped(c, tr_fmt(ctx.lang, key(4056), {name}));
  ctx.status = line;
  return true;
}

bool run_pen_step(EditContext& ctx, const PenInput& in) {
  CanvasState& c = ctx.canvas;
  // Unlike a cancelled finish, Escape leaves the Pen tool active.
  if (in.escape) {
    drop_path(c);
    ctx.status = tr_prefixed(ctx.lang, kModule, key(4050));
    return false;
  }
  if (in.finish) {
    if (c.pen_nodes.size() >= 2) return finish_pen_path(ctx, false);
    cancel_to_select(ctx);
    return false;
  }
  if (c.drag_mode == DragMode::PenNode) {
    if (in.pointer && !c.pen_nodes.empty()) {
      PathNode& last = c.pen_nodes.back();
      const Vec2 d = *in.pointer - last.pos;
      // Dragging from (10, 10) to (16, 18) gives d = (6, 8), length 10, so the handles become (6,
      // 8) and (-6, -8). Moving back under the limit makes the anchor a corner again.
      if (length(d) >= kPenRetract) {
        last.kind = PathNodeKind::Symmetric, last.hin = -d, last.hout = d;
      } else {
        last.kind = PathNodeKind::Corner, last.hin = {}, last.hout = {};
      }
      c.drag_current = in.pointer;
    }
    // A released button ends the drag even when no stop was reported.
    if (drag_over(in)) c.drag_mode = DragMode::None;
    return false;
  }
  if (c.drag_mode == DragMode::PenHandle) {
    if (in.pointer && c.pen_drag && *c.pen_drag < c.pen_nodes.size()) {
      drag_node_handle(c.pen_nodes[*c.pen_drag], *in.pointer, c.pen_drag_out ? HandleSide::Out : HandleSide::In);
      c.drag_current = in.pointer;
    }
    if (drag_over(in)) {
      c.drag_mode = DragMode::None;
      c.pen_drag.reset();
    }
    return false;
  }
  if (!in.drag_press || !in.primary_down) return false;
  const Vec2 p = *in.drag_press;
  // Handles come before closing, so a handle lying near the first anchor is grabbed instead of
  // ending the path.
  if (auto hit = hit_node_handle(c.pen_nodes, p)) {
    const std::size_t i = hit->node;
    // Only the newest anchor gives up its symmetry here; earlier ones keep their kind.
    if (i + 1 == c.pen_nodes.size()) c.pen_nodes[i].kind = PathNodeKind::Corner;
    c.pen_drag = i;
    c.pen_drag_out = hit->side == HandleSide::Out;
    c.drag_mode = DragMode::PenHandle;
    c.drag_start = c.drag_current = p;
    drag_node_handle(c.pen_nodes[i], p, hit->side);
    return false;
  }
  // Returns before a node is added, so the closing press leaves no duplicate of the first anchor.
  if (c.pen_nodes.size() >= 3 && distance(p, c.pen_nodes.front().pos) <= kPenCloseReach) return finish_pen_path(ctx, true);
  PathNode node;
  node.pos = p;
  c.pen_nodes.push_back(node);
  c.drag_mode = DragMode::PenNode;
  c.drag_start = c.drag_current = p;
  ctx.status = c.pen_nodes.size() == 1
                   ? tr_prefixed(ctx.lang, kModule, key(4051))
                   : tr_prefixed_fmt(ctx.lang, kModule, key(4052), {std::to_string(c.pen_nodes.size())});
  return false;
}

}  // namespace wd::ink_slate
