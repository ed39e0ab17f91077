/*
 * Turns key commands and pointer gestures into edits of path nodes on the current artboard.
 * prepare_node_editing runs every frame, gives selected shapes their nodes and keeps the node
 * selection in step with the editable shapes; pick_path_target then names what lies under the
 * pointer, and the drag or click functions act on it. The running state sits in CanvasState: drag
 * mode, node selection, drag origins and marquee base. Nodes are referred to by shape id, ring and
 * index, so a reference can outlive what it names and is resolved again at each use. An edit
 * normalizes the rings, changes them, then syncs the shape's points.
 */
#include "ink_slate/node_edit.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {




// Lets prepare_node_editing end a node gesture without touching drags of other kinds that share
// drag_mode.
bool node_gesture(DragMode m) {
  return m == DragMode::NodeMove || m == DragMode::NodeHandleIn || m == DragMode::NodeHandleOut ||
         m == DragMode::NodeMarquee;
}

bool has_nodes(const ShapeItem& s) {
  return std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return !r.nodes.empty(); });
}

// A node of a ring in the design, or nullptr when the reference no longer resolves.
PathNode* resolve(ShapeItem& s, const NodeRef& ref) {
  // Indices go stale when nodes are deleted or merged, so both are tested on each call.
  if (ref.ring >= s.path_rings.size() || ref.node >= s.path_rings[ref.ring].nodes.size()) return nullptr;
  return &s.path_rings[ref.ring].nodes[ref.node];
}

void select_node(CanvasState& c, const NodeRef& ref, bool shift) {
  auto& sel = c.node_selection;
  if (!shift) {
    sel = {ref};
    return;
  }
  // Shift toggles and a node added again goes to the end: with A, B selected, two shift clicks on
  // A leave B, A.
  if (auto it = std::find(sel.begin(), sel.end(), ref); it != sel.end()) sel.erase(it);
  else sel.push_back(ref);
}

// A visible, unlocked path with nodes, whatever the selection.
bool editable_path_shape(const ShapeItem& s) {
  return s.visible && !s.locked && s.kind == ShapeKind::Polygon && has_nodes(s);
}

// Whether normalize_polygon_rings would change the shape: a polygon whose rings hold no node
// has them dropped and, with three points or more, built again from its points.
bool rings_need_rebuild(const ShapeItem& s) {
  if (s.kind != ShapeKind::Polygon) return false;
  // One ring with a node is enough to leave the shape alone. With no such ring, two points and no
  // rings need nothing, three points and no rings need a build, and an empty ring needs dropping
  // whatever the points.
  for (const auto& r : s.path_rings)
    if (!r.nodes.empty()) return false;
  return !s.path_rings.empty() || s.points.size() >= 3;
}

}  // namespace

bool is_editable_path(const ArtboardItem& ab, const ShapeItem& s) {
  return editable_path_shape(s) && is_selected(ab, s);
}

std::vector<std::pair<NodeRef, Vec2>> snapshot_node_positions(const std::vector<NodeRef>& refs,
                                                               const ShapeList& shapes) {
  std::vector<std::pair<NodeRef, Vec2>> out;
  for (const auto& ref : refs)
    for (const auto& s : shapes)
      if (s.id == ref.shape_id) {
        // References that do not resolve are left out, so the result can be shorter than the
        // input; each position therefore travels with its own reference.
        if (ref.ring < s.path_rings.size() && ref.node < s.path_rings[ref.ring].nodes.size())
          out.emplace_back(ref, s.path_rings[ref.ring].nodes[ref.node].pos);
        break;
      }
  return out;
}

std::vector<NodeRef> collect_marquee_nodes(const ArtboardItem& ab, Vec2 a, Vec2 b, std::vector<NodeRef> base) {
  // The drag may run in any direction: from (50, 10) to (20, 40) gives lo (20, 10) and hi (50,
  // 40).
  const Vec2 lo{std::fmin(a.x, b.x), std::fmin(a.y, b.y)}, hi{std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
  const SelectionLookup selected(ab);
  // Each node is met once below, so only the base can hold it already: looked up in a set, as a
  // marquee over a path of 20,000 nodes would otherwise compare every node with all taken before.
  const NodeRefSet in_base(base);
  for (const auto& s : ab.shapes) {
    if (s.kind != ShapeKind::Polygon || !selected(s)) continue;
    for (std::size_t r = 0; r < s.path_rings.size(); ++r)
      for (std::size_t n = 0; n < s.path_rings[r].nodes.size(); ++n) {
        const Vec2 p = s.path_rings[r].nodes[n].pos;
        if (p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y) continue;
        NodeRef ref{s.id, r, n};
        if (!in_base.contains(ref)) base.push_back(std::move(ref));
      }
  }
  return base;
}

void prepare_node_editing(EditContext& ctx) {
  CanvasState& c = ctx.canvas;
  ArtboardItem* ab = current(ctx.design);
  if (!ab) return;
  // Has to come before the SelectionLookups below, which are built from the selection settled
  // here.
  get_primary_selection(*ab);
  // This runs every frame of the Path tab: the shapes are read through a const view and only
  // the ones that really change are written, since a write counts as a change of the artboard
  // (caches are rebuilt, blocks shared with undo snapshots are copied).
  std::vector<std::string> converting;
  {
    const SelectionLookup selected(*ab);
    for (const ShapeItem& s : std::as_const(ab->shapes)) {
      if (!selected(s) || (s.kind != ShapeKind::Rect && s.kind != ShapeKind::Ellipse)) continue;
      ShapeItem trial = s;  // only a conversion that happens is recorded
      if (ensure_path_nodes(trial)) converting.push_back(s.id);
    }
  }
  // One undo step covers all conversions of this frame and must be taken before the first of them,
  // hence the separate pass that only collects ids. The artboard is looked up again after the
  // snapshot.
  if (!converting.empty()) {
    record_undo(ctx);
    ab = current(ctx.design);
  }
  for (const auto& id : converting)
    if (ShapeItem* s = find_shape(*ab, id))
      if (ensure_path_nodes(*s)) ctx.design.dirty = true;
  const SelectionLookup selected(*ab);
  // Covers unselected shapes too, but only a selected path that gains nodes marks the design
  // dirty.
  for (std::size_t i = 0; i < std::as_const(ab->shapes).size(); ++i) {
    const ShapeItem& s = std::as_const(ab->shapes)[i];
    if (!rings_need_rebuild(s)) continue;
    // Read before the write access below: that access may copy a block shared with an undo
    // snapshot, so s is not used after it.
    const bool mine = selected(s);  // a selected path given its nodes is a change of the design
    ShapeItem& w = ab->shapes[i];
    normalize_polygon_rings(w);
    if (mine && has_nodes(w)) ctx.design.dirty = true;
  }

  std::vector<std::string> editable;
  for (const ShapeItem& s : std::as_const(ab->shapes))
    if (selected(s) && editable_path_shape(s)) editable.push_back(s.id);
  // Sorting makes the comparison ignore stacking order, so raising a shape does not drop the node
  // selection. The binary search below relies on it as well.
  std::sort(editable.begin(), editable.end());
  if (editable != c.edit_shape_ids) {
    c.edit_shape_ids = std::move(editable);
    c.node_selection.clear(), c.node_drag_origins.clear(), c.marquee_base.clear();
    if (node_gesture(c.drag_mode)) {
      c.drag_mode = DragMode::None;
      c.drag_start.reset(), c.drag_current.reset();
    }
  } else {
    // Clicks and the marquee pick nodes by selection and shape kind alone, so nodes of hidden or
    // locked paths can enter the list; they leave it here. Only the shape id is tested, not the
    // ring and node indices.
    std::erase_if(c.node_selection, [&](const NodeRef& r) {
      return !std::binary_search(c.edit_shape_ids.begin(), c.edit_shape_ids.end(), r.shape_id);
    });
  }
}

std::optional<PathTarget> pick_path_target(const ArtboardItem& ab, const NodeView& view, Vec2 pointer) {
  std::optional<PathTarget> best;
  float best_d = 0;
  auto offer = [&](Vec2 artboard_point, PathTarget t) {
    // Measured on screen, so the reach looks the same at any zoom: 12 pixels are 6 artboard units
    // at scale 2.
    const float d = distance(view.to_screen(artboard_point), pointer);
    // The strict comparison lets the earlier offer win a tie, so the order of the offers below is
    // the priority. Stacking decides ties only: a node 3 pixels away on a lower shape beats one 5
    // pixels away on the top shape.
    if (d <= kNodeReach && (!best || d < best_d)) best = std::move(t), best_d = d;
  };
  const SelectionLookup selected(ab);
  for (auto it = ab.shapes.rbegin(); it != ab.shapes.rend(); ++it) {
    const ShapeItem& s = *it;
    if (!editable_path_shape(s) || !selected(s)) continue;
    for (std::size_t r = 0; r < s.path_rings.size(); ++r)
      for (std::size_t n = 0; n < s.path_rings[r].nodes.size(); ++n) {
        const PathNode& node = s.path_rings[r].nodes[n];
        NodeRef ref{s.id, r, n};
        offer(node.pos, ref);
        // Handles are stored relative to their node: a node at (100, 50) with hin (-12, 0) has its
        // tip at (88, 50).
        if (length(node.hin) > 1.0f) offer(node.pos + node.hin, HandleRef{ref, HandleSide::In});
        if (length(node.hout) > 1.0f) offer(node.pos + node.hout, HandleRef{ref, HandleSide::Out});
      }
  }
  return best;
}

MergeOutcome merge_nodes_on_current_artboard(DesignState& design, const std::string& shape_id, std::size_t ring,
                                             std::size_t a, std::size_t b) {
  ArtboardItem* ab = current(design);
  // The default outcome is NoArtboard, which keeps this case apart from a refused merge.
  if (!ab) return {};
  ShapeItem* s = find_shape(*ab, shape_id);
  if (!s) return {MergeResult::NotMerged, 0};
  // Normalizing can drop or rebuild rings, so the ring index is tested only afterwards.
  normalize_polygon_rings(*s);
  if (ring >= s->path_rings.size()) return {MergeResult::NotMerged, 0};
  auto [ok, survivor] = merge_adjacent_nodes(s->path_rings[ring], a, b);
  if (!ok) return {MergeResult::NotMerged, 0};
  sync_points_from_rings(*s);
  return {MergeResult::Merged, survivor};
}

bool set_node_handle_on_current_artboard(DesignState& design, bool out, const NodeRef& ref, Vec2 tip) {
  ArtboardItem* ab = current(design);
  if (!ab) return false;
  ShapeItem* s = find_shape(*ab, ref.shape_id);
  // The result speaks of the artboard only: a missing shape or a stale node reference still gives
  // true.
  if (!s) return true;
  normalize_polygon_rings(*s);
  if (PathNode* node = resolve(*s, ref)) {
    if (out) set_node_handle_out(*node, tip);
    else set_node_handle_in(*node, tip);
  }
  sync_points_from_rings(*s);
  return true;
}

// ---- keyboard commands ----

void delete_selected_nodes(EditContext& ctx) {
  CanvasState& c = ctx.canvas;
  if (c.node_selection.empty()) return;
  record_undo(ctx);
  ArtboardItem* ab = current(ctx.design);
  std::vector<NodeRef> order = c.node_selection;
  // Highest index first, so each removal leaves the remaining references valid. Deleting nodes 1
  // and 4 in rising order would move old node 4 to index 3, and the second removal would hit old
  // node 5.
  std::sort(order.begin(), order.end(), [](const NodeRef& x, const NodeRef& y) {
    return std::tie(x.shape_id, x.ring, x.node) > std::tie(y.shape_id, y.ring, y.node);
  });
  bool removed = false;
  if (ab)
    for (const auto& ref : order) {
      ShapeItem* s = find_shape(*ab, ref.shape_id);
      if (!s) continue;
      normalize_polygon_rings(*s);
      if (ref.ring < s->path_rings.size()) removed |= delete_ring_node(s->path_rings[ref.ring], ref.node);
      sync_points_from_rings(*s);
    }
  if (!removed) {  // nothing could go: no step, no message
    pop_undo(ctx.history);
    return;
  }
  // The indices of the nodes left over have shifted, so no old reference may stay.
  c.node_selection.clear();
  ctx.design.dirty = true;
  ctx.status = tr_prefixed(ctx.lang, kModule, key(4057));
}

void merge_selected_nodes(EditContext& ctx) {
  CanvasState& c = ctx.canvas;
  // Anything but two nodes of one ring is ignored silently; a pair that merge_adjacent_nodes
  // refuses gets a message instead.
  if (c.node_selection.size() != 2) return;
  const NodeRef a = c.node_selection[0], b = c.node_selection[1];
  if (a.shape_id != b.shape_id || a.ring != b.ring) return;
  record_undo(ctx);
  const MergeOutcome m = merge_nodes_on_current_artboard(ctx.design, a.shape_id, a.ring, a.node, b.node);
  if (m.result != MergeResult::Merged) {
    pop_undo(ctx.history);
    ctx.status = tr_prefixed(ctx.lang, kModule, key(4059));
    return;
  }
  // The survivor's index counts in the ring after the merge, where the old indices no longer hold.
  c.node_selection = {NodeRef{a.shape_id, a.ring, m.survivor}};
  ctx.design.dirty = true;
  ctx.status = tr_prefixed(ctx.lang, kModule, key(4058));
}

void set_selected_node_kind(EditContext& ctx, PathNodeKind kind) {
  CanvasState& c = ctx.canvas;
  if (c.node_selection.empty()) return;
  record_undo(ctx);
  ArtboardItem* ab = current(ctx.design);
  if (ab)
    for (const auto& ref : c.node_selection) {
      ShapeItem* s = find_shape(*ab, ref.shape_id);
      if (!s) continue;
      normalize_polygon_rings(*s);
      if (ref.ring >= s->path_rings.size() || ref.node >= s->path_rings[ref.ring].nodes.size()) continue;
      auto& nodes = s->path_rings[ref.ring].nodes;
      PathNode& node = nodes[ref.node];
      // A node turned into a non-corner gets handles if both are shorter than 1 unit, since
      // pick_path_target offers no handle that short and there would be nothing to drag.
      if (kind != PathNodeKind::Corner && length_sq(node.hin) < 1 && length_sq(node.hout) < 1) {
        const std::size_t n = nodes.size(), i = ref.node;
        if (n == 1) {
          node.hin = {-12, 0}, node.hout = {12, 0};
        } else {
          // Neighbours wrap around the ring: with 4 nodes, node 0 has 3 before it and 1 after it.
          // Adding n first keeps the unsigned index from going below zero.
          const Vec2 prev = nodes[(i + n - 1) % n].pos, next = nodes[(i + 1) % n].pos;
          const Vec2 chord = next - prev;
          // The lower bound of 1 avoids a division by zero when both neighbours share a position;
          // the direction is then zero.
          const Vec2 dir = chord * (1.0f / std::fmax(length(chord), 1.0f));
          // With neighbours at (0, 0) and (200, 0) and the node at (100, 0), the length is 0.15 ×
          // 200 = 30, giving hout (30, 0) and hin (-30, 0). Distance sums below 40 end at 6, those
          // above 320 at 48.
          const float len = std::clamp(0.15f * (distance(node.pos, prev) + distance(next, node.pos)), 6.0f, 48.0f);
          node.hout = dir * len, node.hin = -(dir * len);
        }
      }
      set_node_kind(node, kind);
      sync_points_from_rings(*s);
    }
  if (ab) ctx.design.dirty = true;
  // Indexed by the numeric value of the kind, so the entries must follow the order of
  // PathNodeKind, and a new kind needs an entry here.
  static constexpr int kNames[] = {842, 1068, 1069};
  ctx.status = tr_prefixed_fmt(ctx.lang, kModule, key(1676), {lookup_text(AppLocale::En, key(kNames[int(kind)]))});
}

// ---- gestures ----

void begin_node_drag(EditContext& ctx, const std::optional<PathTarget>& target, Vec2 p, bool shift) {
  CanvasState& c = ctx.canvas;
  if (target && std::holds_alternative<HandleRef>(*target)) {
    const HandleRef& h = std::get<HandleRef>(*target);
    // The only undo step of the whole drag; continue_node_drag records none. The grabbed handle's
    // node becomes the sole selection because later frames read the node from there.
    record_undo(ctx);
    c.node_selection = {h.node};
    c.drag_mode = h.side == HandleSide::In ? DragMode::NodeHandleIn : DragMode::NodeHandleOut;
    return;
  }
  if (target) {
    const NodeRef& ref = std::get<NodeRef>(*target);
    record_undo(ctx);
    auto& sel = c.node_selection;
    // Grabbing a node that is already selected keeps the selection, so the group moves together.
    // Unlike a click, shift here never removes a node.
    if (std::find(sel.begin(), sel.end(), ref) == sel.end()) {
      if (shift) sel.push_back(ref);
      else sel = {ref};
    }
    c.drag_mode = DragMode::NodeMove;
    c.drag_start = c.drag_current = p;
    const ArtboardItem* ab = find_current_artboard(ctx.design.store);
    // Taken once the selection is final, since only nodes with an origin move.
    c.node_drag_origins = ab ? snapshot_node_positions(sel, ab->shapes) : decltype(c.node_drag_origins){};
    return;
  }
  c.drag_mode = DragMode::NodeMarquee;
  c.drag_start = c.drag_current = p;
  if (shift) {
    // The selection is rebuilt from this base on each frame, so nodes are released again when the
    // rectangle shrinks away from them.
    c.marquee_base = c.node_selection;
  } else {
    c.marquee_base.clear();
    c.node_selection.clear();
  }
}

void continue_node_drag(EditContext& ctx, Vec2 p) {
  CanvasState& c = ctx.canvas;
  switch (c.drag_mode) {
    case DragMode::NodeMove: {
      c.drag_current = p;
      if (!c.drag_start) return;
      // The offset counts from the start of the drag, not from the last frame, so rounding does
      // not add up. Start (100, 100) and pointer (130, 90) move a node from (10, 10) to (40, 0).
      const Vec2 d = p - *c.drag_start;
      ArtboardItem* ab = current(ctx.design);
      if (!ab) return;
      std::vector<ShapeItem*> touched;
      for (const auto& [ref, origin] : c.node_drag_origins) {
        ShapeItem* s = find_shape(*ab, ref.shape_id);
        if (!s) continue;
        normalize_polygon_rings(*s);
        if (PathNode* node = resolve(*s, ref)) node->pos = origin + d;
        if (std::find(touched.begin(), touched.end(), s) == touched.end()) touched.push_back(s);
      }
      // Done after all nodes have moved, once per shape, however many of its nodes are dragged.
      for (ShapeItem* s : touched) sync_points_from_rings(*s);
      ctx.design.dirty = true;
      return;
    }
    case DragMode::NodeHandleIn:
    case DragMode::NodeHandleOut:
      if (!c.node_selection.empty() &&
          set_node_handle_on_current_artboard(ctx.design, c.drag_mode == DragMode::NodeHandleOut, c.node_selection.back(), p))
        ctx.design.dirty = true;
      return;
    case DragMode::NodeMarquee:
      c.drag_current = p;
      if (!c.drag_start) return;
      if (const ArtboardItem* ab = find_current_artboard(ctx.design.store))
        c.node_selection = collect_marquee_nodes(*ab, *c.drag_start, p, c.marquee_base);
      return;
    default:
      return;
  }
}

void end_node_drag(EditContext& ctx) {
  CanvasState& c = ctx.canvas;
  switch (c.drag_mode) {
    case DragMode::NodeMove:
      c.drag_start.reset(), c.drag_current.reset();
      c.node_drag_origins.clear();
      // Handle drags set neither start point nor origins, so they need only the mode reset that
      // follows.
      [[fallthrough]];
    case DragMode::NodeHandleIn:
    case DragMode::NodeHandleOut:
      c.drag_mode = DragMode::None;
      return;
    case DragMode::NodeMarquee:
      ctx.status = c.node_selection.empty()
                       ? tr_prefixed(ctx.lang, kModule, key(4062))
                       : tr_prefixed_fmt(ctx.lang, kModule, key(4061), {std::to_string(c.node_selection.size())});
      c.drag_mode = DragMode::None;
      c.drag_start.reset(), c.drag_current.reset();
      c.marquee_base.clear();
      return;
    default:
      return;
  }
}

void click_nodes(EditContext& ctx, const NodeView& view, const std::optional<PathTarget>& target, Vec2 q, bool shift,
                 bool insert) {
  CanvasState& c = ctx.canvas;
  if (target) {
    // A click on a handle tip changes nothing, yet still ends here, so it neither inserts a node
    // nor clears the selection.
    if (std::holds_alternative<NodeRef>(*target)) select_node(c, std::get<NodeRef>(*target), shift);
    return;
  }
  ArtboardItem* ab = find_current_artboard(ctx.design.store);
  if (!ab) return;
  const Vec2 p = view.to_artboard(q);
  // Ids rather than pointers, because inserting takes an undo snapshot and edits shapes while this
  // list is in use.
  std::vector<std::string> order;  // selected polygons, topmost first
  const SelectionLookup selected(*ab);
  const ShapeList& shapes = ab->shapes;
  for (auto it = shapes.rbegin(); it != shapes.rend(); ++it)
    if (it->kind == ShapeKind::Polygon && selected(*it)) order.push_back(it->id);

  if (insert)
    for (const auto& id : order) {
      const ShapeItem* s = find_shape(*ab, id);
      for (std::size_t r = 0; s && r < s->path_rings.size(); ++r) {
        const NearestSegmentHit hit = find_nearest_segment(s->path_rings[r], p);
        // The hit distance is in artboard units: 4 units at scale 3 are 12 pixels and out of
        // reach, at scale 2 they are 8 and count. The first ring within reach is taken, even if a
        // later one is nearer.
        if (!hit.found || hit.distance * view.scale > kInsertReach) continue;
        record_undo(ctx);
        ArtboardItem* live = current(ctx.design);
        ShapeItem* target_shape = live ? find_shape(*live, id) : nullptr;
        bool inserted = false;
        std::size_t index = 0;
        if (target_shape) {
          normalize_polygon_rings(*target_shape);
          if (r < target_shape->path_rings.size())
            std::tie(inserted, index) = insert_node_on_segment(target_shape->path_rings[r], hit.segment, hit.t);
        }
        if (inserted) {
          sync_points_from_rings(*target_shape);
          c.node_selection = {NodeRef{id, r, index}};
          ctx.status = tr_prefixed(ctx.lang, kModule, key(4060));
          ctx.design.dirty = true;
          return;
        }
        // A refused insert takes its undo step back. s was found before that step, so its
        // remaining rings are skipped and the artboard is looked up again; if no shape accepts a
        // node, the click goes on to select one.
        pop_undo(ctx.history);
        ab = find_current_artboard(ctx.design.store);
        break;  // on to the next shape
      }
    }

  std::optional<NodeRef> nearest;
  float best = 0;
  for (const auto& id : order) {
    const ShapeItem* s = find_shape(*ab, id);
    for (std::size_t r = 0; r < s->path_rings.size(); ++r)
      for (std::size_t n = 0; n < s->path_rings[r].nodes.size(); ++n) {
        const float d = distance(view.to_screen(s->path_rings[r].nodes[n].pos), q);
        // Compares across all selected polygons; on a tie the topmost keeps the hit.
        if (!nearest || d < best) nearest = NodeRef{id, r, n}, best = d;
      }
  }
  if (nearest && best <= kNearestNodeReach) {
    select_node(c, *nearest, shift);
    return;
  }
  for (const auto& id : order) {
    const ShapeItem* s = find_shape(*ab, id);
    // Inside a path, its nearest node is taken at any distance and replaces the selection, shift
    // or not. Only the topmost path hit counts; if it has no nodes, the selection stays as it was.
    if (!shape_hit_test(*s, p)) continue;
    std::optional<NodeRef> own;
    float own_d = 0;
    for (std::size_t r = 0; r < s->path_rings.size(); ++r)
      for (std::size_t n = 0; n < s->path_rings[r].nodes.size(); ++n) {
        const float d = distance(view.to_screen(s->path_rings[r].nodes[n].pos), q);
        if (!own || d < own_d) own = NodeRef{id, r, n}, own_d = d;
      }
    if (own) c.node_selection = {*own};
    return;
  }
  // A click that reaches nothing clears the selection, even with shift held.
  c.node_selection.clear();
}

}  // namespace wd::ink_slate
