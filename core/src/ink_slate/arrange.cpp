/*
 * Carries out the arranging edits on the current artboard: moving, aligning, distributing,
 * mirroring, corner radius, stacking order, duplicates and rotated copies. Edits that keep an undo
 * step call record_undo before their first change to the shapes, fetch the artboard again with
 * settled_current_artboard, change it, then mark the design dirty and finish with report_edit.
 * Aligning and distributing only work out offsets and leave the rest to apply_moves. The canvas
 * state carries the memory of the last duplicate from one call to the next.
 */
#include "ink_slate/arrange.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {

// A move counts as none only when it is below this on both axes.
constexpr float kMoveEpsilon = 0.0001f;


bool negligible(Vec2 v) { return std::fabs(v.x) < kMoveEpsilon && std::fabs(v.y) < kMoveEpsilon; }


// Needs at least one item: with none, the infinite start values would remain as the corner. Width
// and height are at least 1, so a flat or single-point group still has an extent.
Box union_box(const std::vector<MovableItem>& items) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& it : items) {
    x0 = std::fmin(x0, it.box.x), y0 = std::fmin(y0, it.box.y);
    x1 = std::fmax(x1, it.box.x + it.box.w), y1 = std::fmax(y1, it.box.y + it.box.h);
  }
  return {x0, y0, std::fmax(x1 - x0, 1.0f), std::fmax(y1 - y0, 1.0f)};
}

// Shapes whose bounds have no finite corner are left out, and the result is empty when none
// remains. Each shape counts as at least 1 wide and high, so a thin line still gives a usable
// centre.
std::optional<Box> bounds_of(const std::vector<const ShapeItem*>& shapes) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  bool any = false;
  for (const ShapeItem* s : shapes) {
    Box b = compute_shape_bounds(*s);
    if (!std::isfinite(b.x) || !std::isfinite(b.y)) continue;
    x0 = std::fmin(x0, b.x), y0 = std::fmin(y0, b.y);
    x1 = std::fmax(x1, b.x + std::fmax(b.w, 1.0f)), y1 = std::fmax(y1, b.y + std::fmax(b.h, 1.0f));
    any = true;
  }
  if (!any) return std::nullopt;
  return Box{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// With a shape session open, its shape id and saved fill go into the history along with the store.
// Call this before changing any shape; a caller whose edit then comes to nothing takes the entry
// back with pop_undo.
void record_undo(EditContext& ctx) {
  if (ctx.canvas.shape_session)
    push_undo(ctx.history, ctx.design.store, ctx.canvas.shape_session->shape_id, ctx.canvas.shape_session->saved_fill);
  else
    push_undo(ctx.history, ctx.design.store);
}

std::string ink_status(std::string_view text) { return fmt::format("{}: {}", kModule, text); }

void push_recent_capped(CanvasState& c, std::string line) {
  c.activity_log.push_back(std::move(line));
  // Drops the oldest lines from the front until exactly kActivityLogLimit remain.
  if (c.activity_log.size() > kActivityLogLimit)
    c.activity_log.erase(c.activity_log.begin(), c.activity_log.end() - long(kActivityLogLimit));
}

void report_edit(EditContext& ctx, std::string line) {
  // The log gets its copy first, because the next line moves the text away.
  push_recent_capped(ctx.canvas, line);
  ctx.status = std::move(line);
}

// Returns null when there is no artboard to work on. A repair marks the design dirty at once, even
// if the calling edit then does nothing. The result of get_primary_selection is dropped, so that
// call matters only for what it does to the artboard.
ArtboardItem* settled_current_artboard(DesignState& design) {
  bool repaired = false;
  ArtboardItem* ab = repair_current_artboard(design.store, repaired);
  if (repaired) design.dirty = true;
  if (ab) get_primary_selection(*ab);
  return ab;
}

// Selected nodes, marquee base, drag origins and hover marks are cleared together, so none of them
// outlives an edit that changed the shapes they refer to.
void clear_node_selection(CanvasState& c) {
  c.node_selection.clear();
  c.marquee_base.clear();
  c.node_drag_origins.clear();
  c.hover_node.reset();
  c.hover_handle.reset();
}

// ---- moving ----

std::vector<MovableItem> collect_movable_selection(const ArtboardItem& ab) {
  // Hidden and locked shapes are passed over even when selected. Items come in stacking order and
  // hold the id with a copy of the box, so they stay usable after the shape list changes.
  std::vector<MovableItem> out;
  const SelectionLookup selected(ab);
  for (const auto& s : ab.shapes)
    if (s.visible && !s.locked && selected(s)) out.push_back({s.id, normalized_box(s)});
  return out;
}

bool apply_moves(EditContext& ctx, const std::vector<MovableItem>& items, const std::vector<Vec2>& offsets,
                 const std::string& message) {
  // offsets[i] belongs to items[i]; if the lists differ in length, the surplus is ignored.
  const std::size_t n = std::min(items.size(), offsets.size());
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) any |= !negligible(offsets[i]);
  // Checked before record_undo, so a request that moves nothing leaves only a status line and no
  // undo step.
  if (!any) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1559));
    return false;
  }
  record_undo(ctx);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  bool moved = false;
  if (ab)
    for (std::size_t i = 0; i < n; ++i) {
      if (negligible(offsets[i])) continue;
      // Looked up by id because the artboard was fetched again after the undo entry; an id that is
      // gone is skipped. If none is found, the entry is popped below.
      if (ShapeItem* s = find_shape(*ab, items[i].id)) {
        translate_shape(*s, offsets[i].x, offsets[i].y);
        moved = true;
      }
    }
  if (!moved) {
    pop_undo(ctx.history);
    return false;
  }
  clear_node_selection(ctx.canvas);
  ctx.design.dirty = true;
  report_edit(ctx, message);
  return true;
}

// ---- align, distribute, mirror, corner radius ----

bool align_selected(EditContext& ctx, AlignMode mode) {
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1560));
    return false;
  }
  auto items = collect_movable_selection(*ab);
  if (items.empty()) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1561));
    return false;
  }
  // A single shape is aligned to the artboard, several to the box around them all. On an artboard
  // 800 wide, a lone shape at x 100 with width 200 is centred by 400 - 200 = 200. With boxes
  // spanning 10 to 30 and 50 to 90, Right moves the first by 60 and the second by 0.
  const Box r = items.size() == 1 ? Box{0, 0, std::fmax(ab->width, 1.0f), std::fmax(ab->height, 1.0f)} : union_box(items);
  std::vector<Vec2> offsets;
  for (const auto& it : items) {
    const Box& b = it.box;
    // Each mode sets one axis and leaves the other at the default of Vec2.
    Vec2 d;
    switch (mode) {
      case AlignMode::Left: d.x = r.x - b.x; break;
      case AlignMode::HorizontalCenter: d.x = (r.x + r.w / 2) - (b.x + b.w / 2); break;
      case AlignMode::Right: d.x = (r.x + r.w) - (b.x + b.w); break;
      case AlignMode::Top: d.y = r.y - b.y; break;
      case AlignMode::VerticalCenter: d.y = (r.y + r.h / 2) - (b.y + b.h / 2); break;
      case AlignMode::Bottom: d.y = (r.y + r.h) - (b.y + b.h); break;
    }
    offsets.push_back(d);
  }
  // The mode's value is added to the first key number, so these keys must stay consecutive and in
  // the order of AlignMode.
  const auto word = lookup_text(ctx.lang, key(1167 + int(mode)));
  // The count covers all selected movable shapes, including those already in line that will not
  // move.
  std::string message =
      items.size() == 1
          ? tr_prefixed_fmt(ctx.lang, kModule, key(1594), {word})
          : tr_prefixed_fmt(ctx.lang, kModule, key(1595), {std::to_string(items.size()), word});
  return apply_moves(ctx, items, offsets, message);
}

bool distribute_selected(EditContext& ctx, bool horizontal) {
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1562));
    return false;
  }
  auto items = collect_movable_selection(*ab);
  // With two shapes there is no inner one to space out, so at least three are required.
  if (items.size() < 3) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1563));
    return false;
  }
  std::vector<Box> boxes;
  for (const auto& it : items) boxes.push_back(it.box);
  // The boxes are passed in the order of items, since apply_moves pairs offsets and items by
  // index.
  auto offsets = distribute_offsets(boxes, horizontal);
  const auto way = lookup_text(ctx.lang, horizontal ? key(1607) : key(1608));
  return apply_moves(ctx, items, offsets,
                     tr_prefixed_fmt(ctx.lang, kModule, key(1596), {std::to_string(items.size()), way}));
}

void mirror_selected(EditContext& ctx, bool horizontal) {
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  std::vector<MovableItem> targets;
  if (ab) {
    const SelectionLookup selected(*ab);
    // Images are left out here, although they can be aligned and distributed; a selection of
    // images alone ends in the status line below.
    for (const auto& s : std::as_const(ab->shapes))
      if (s.visible && !s.locked && s.kind != ShapeKind::Image && selected(s))
        targets.push_back({s.id, normalized_box(s)});
  }
  if (targets.empty()) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1558));
    return;
  }
  record_undo(ctx);
  ab = settled_current_artboard(ctx.design);
  // The centre is fixed from the boxes taken before any change and shared by all targets, so the
  // group flips as a whole instead of each shape turning over in its own place.
  const Vec2 c = box_center(union_box(targets));
  for (const auto& t : targets)
    if (ShapeItem* s = find_shape(*ab, t.id)) mirror_shape(*s, c, horizontal);
  clear_node_selection(ctx.canvas);
  ctx.design.dirty = true;
  report_edit(ctx, tr_prefixed_fmt(ctx.lang, kModule, key(1605),
                                   {std::to_string(targets.size()),
                                    lookup_text(ctx.lang, horizontal ? key(1173) : key(1174))}));
}

void set_corner_radius_selected(DesignState& design, const CanvasState& canvas, float radius, bool nodes_only) {
  // NaN and negative radii become 0. This function records no undo step and writes no status, so a
  // caller that wants either has to do it.
  const float r = std::isnan(radius) ? 0.0f : std::fmax(radius, 0.0f);
  ArtboardItem* ab = settled_current_artboard(design);
  if (!ab) return;
  if (nodes_only) {
    // Collects each shape once, however many of its nodes are selected, so that its points are
    // rebuilt a single time after all radii are set. Node references whose ring or node index no
    // longer exists are skipped.
    std::vector<ShapeItem*> touched;
    for (const auto& ref : canvas.node_selection) {
      ShapeItem* s = find_shape(*ab, ref.shape_id);
      if (!s) continue;
      if (std::find(touched.begin(), touched.end(), s) == touched.end()) touched.push_back(s);
      if (ref.ring < s->path_rings.size() && ref.node < s->path_rings[ref.ring].nodes.size())
        s->path_rings[ref.ring].nodes[ref.node].corner_radius = r;
    }
    for (ShapeItem* s : touched) sync_points_from_rings(*s);
    return;
  }
  const SelectionLookup selected(*ab);
  const auto eligible = [&](const ShapeItem& s) {
    if (!selected(s)) return false;
    // A polygon qualifies with at least three points or with a ring that has nodes; rectangles and
    // ellipses always do, other kinds never.
    if (s.kind == ShapeKind::Polygon)
      return s.points.size() > 2 ||
             std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& g) { return !g.nodes.empty(); });
    return s.kind == ShapeKind::Rect || s.kind == ShapeKind::Ellipse;
  };
  ab->shapes.update_if(eligible, [&](ShapeItem& s) {
    // The radius is stored per node, so the path nodes must be there before the loop, and the
    // points are brought into line with the rings after it.
    ensure_path_nodes(s);
    for (auto& ring : s.path_rings)
      for (auto& node : ring.nodes) node.corner_radius = r;
    sync_points_from_rings(s);
  });
}

// ---- stacking order and duplicate ----

bool change_z_order(EditContext& ctx, ZOrderMove move) {
  // Read without settling first, so that an empty selection returns before any repair or undo
  // entry.
  const ArtboardItem* current = find_current_artboard(ctx.design.store);
  if (!current || (current->selected_ids.empty() && !current->selected_shape)) return false;
  record_undo(ctx);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab) {
    pop_undo(ctx.history);
    return false;
  }
  std::string label;
  if (ab->selected_shape)
    if (ShapeItem* s = find_shape(*ab, *ab->selected_shape)) label = s->name;
  if (!ab->selected_shape) label = std::string(lookup_text(ctx.lang, key(1611)));
  // Names the primary shape and counts the rest: three selected shapes read as the name followed
  // by (+2).
  if (ab->selected_ids.size() >= 2) label = fmt::format("{} (+{})", label, ab->selected_ids.size() - 1);

  // The old order of ids is kept to tell later whether anything moved; shapes already at the
  // front, for example, make ToFront change nothing.
  std::vector<std::string> before;
  for (const auto& s : std::as_const(ab->shapes)) before.push_back(s.id);
  // Two shapes are the least that can change places, and the check also keeps v.size() - 1 from
  // wrapping on an empty list.
  if (!ab->selected_ids.empty() && ab->shapes.size() >= 2) {
    const std::set<std::string> sel(ab->selected_ids.begin(), ab->selected_ids.end());
    auto in = [&](const ShapeItem& s) { return sel.count(s.id) != 0; };
    auto& v = ab->shapes;
    switch (move) {
      // The end of the list is the front. Unselected shapes go first and both groups keep their
      // inner order, so a, B, c, D with B and D selected becomes a, c, B, D.
      case ZOrderMove::ToFront: std::stable_partition(v.begin(), v.end(), [&](const ShapeItem& s) { return !in(s); }); break;
      case ZOrderMove::ToBack: std::stable_partition(v.begin(), v.end(), in); break;
      case ZOrderMove::Forward:
        // Runs from the front down so that each selected shape advances one place at most. With A
        // and B selected, A, B, c becomes A, c, B and then c, A, B. Going upwards would carry a
        // single shape all the way to the front. Backward mirrors this from the other end.
        for (std::size_t i = v.size() - 1; i >= 1; --i)
          if (in(v[i - 1]) && !in(v[i])) std::swap(v[i - 1], v[i]);
        break;
      case ZOrderMove::Backward:
        for (std::size_t i = 1; i < v.size(); ++i)
          if (in(v[i]) && !in(v[i - 1])) std::swap(v[i - 1], v[i]);
        break;
    }
  }
  bool changed = false;
  for (std::size_t i = 0; i < ab->shapes.size(); ++i) changed |= std::as_const(ab->shapes)[i].id != before[i];
  if (!changed) {
    pop_undo(ctx.history);
    return false;
  }
  ctx.design.dirty = true;
  // Indexed by the move, so the keys must follow the order of ZOrderMove.
  static constexpr TextKey kKeys[] = {key(1601), key(1602), key(1603),
                                      key(1604)};
  report_edit(ctx, tr_prefixed_fmt(ctx.lang, kModule, kKeys[int(move)], {label}));
  return true;
}

void duplicate_selected(EditContext& ctx) {
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab || ab->selected_ids.empty()) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1552));
    return;
  }
  CanvasState& c = ctx.canvas;
  const auto& sel = ab->selected_ids;
  // True when the selection is exactly the set of copies made last time, in any order. The
  // distance they have been moved since then becomes the offset of the next copies. Copies centred
  // at (50, 50) and dragged to (80, 50) give the offset (30, 0), so the next ones appear centred
  // at (110, 50).
  const bool repeat = !c.last_duplicate_ids.empty() && sel.size() == c.last_duplicate_ids.size() &&
                      std::all_of(c.last_duplicate_ids.begin(), c.last_duplicate_ids.end(), [&](const std::string& id) {
                        return std::find(sel.begin(), sel.end(), id) != sel.end();
                      });
  if (repeat) {
    std::vector<const ShapeItem*> picked;
    for (const auto& s : std::as_const(ab->shapes))
      if (std::find(sel.begin(), sel.end(), s.id) != sel.end()) picked.push_back(&s);
    if (auto b = bounds_of(picked)) {
      Vec2 v = box_center(*b) - c.last_duplicate_center;
      // Without a shift of more than half a unit the earlier offset stays, so repeating the
      // command continues the row at equal steps: 110, then 140.
      if (std::fabs(v.x) > 0.5f || std::fabs(v.y) > 0.5f) c.duplicate_offset = v;
    }
  } else {
    // Any other selection starts afresh, and its copies lie exactly on their originals.
    c.duplicate_offset.reset();
  }
  const Vec2 offset = c.duplicate_offset.value_or(Vec2{});

  record_undo(ctx);
  ab = settled_current_artboard(ctx.design);
  std::vector<ShapeItem> copies;
  std::size_t top = 0;
  for (std::size_t i = 0; i < ab->shapes.size(); ++i) {
    const ShapeItem& s = std::as_const(ab->shapes)[i];
    if (std::find(ab->selected_ids.begin(), ab->selected_ids.end(), s.id) == ab->selected_ids.end()) continue;
    ShapeItem copy = clone_shape(s);
    copy.id = new_item_id("shape");
    if (offset.x != 0 || offset.y != 0) translate_shape(copy, offset.x, offset.y);
    copies.push_back(std::move(copy));
    // Remembers the frontmost source. The copies go in together right above it and keep their
    // order: with sources at 1 and 3 they start at index 4.
    top = i;
  }
  // Happens when the selected ids match no shape of the artboard.
  if (copies.empty()) {
    pop_undo(ctx.history);
    return;
  }
  std::vector<std::string> ids;
  for (const auto& s : copies) ids.push_back(s.id);
  ab->shapes.insert(ab->shapes.begin() + long(top + 1), std::make_move_iterator(copies.begin()),
                    std::make_move_iterator(copies.end()));
  ab->selected_ids = ids;
  ab->selected_shape = ids.back();
  // These pointers are taken only after the insert, which may relocate the shapes.
  std::vector<const ShapeItem*> made;
  for (const auto& s : std::as_const(ab->shapes))
    if (std::find(ids.begin(), ids.end(), s.id) != ids.end()) made.push_back(&s);
  // The reference point against which the next call measures how far the copies were moved.
  if (auto b = bounds_of(made)) c.last_duplicate_center = box_center(*b);
  c.last_duplicate_ids = ids;
  clear_node_selection(c);
  ctx.design.dirty = true;
  const bool with_offset = !(offset.x == 0) || !(offset.y == 0);
  report_edit(ctx, tr_prefixed_fmt(ctx.lang, kModule,
                                   with_offset ? key(1600) : key(1599),
                                   {std::to_string(ids.size())}));
}

// ---- rotate copies ----

void apply_rotate_copies(EditContext& ctx) {
  CanvasState& c = ctx.canvas;
  if (!c.copies_preview) return;
  CopiesPreview p = std::move(*c.copies_preview);
  // A count of 0 is treated as 1. The original takes one place on the circle too, so 5 copies make
  // 6 places, 60 degrees apart.
  const std::uint32_t n = p.count == 0 ? 1 : p.count;
  const std::uint32_t total = n + 1;
  const float step = 2 * std::numbers::pi_v<float> / float(total);
  record_undo(ctx);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  std::vector<std::string> new_ids;
  if (ab) {
    // Brings the centre of the group to the given angle and radius around the pivot. With pivot
    // (100, 100), angle 0, radius 50 and group centre (120, 100), the target is (150, 100) and the
    // shift (30, 0).
    const Vec2 d = p.pivot + Vec2{std::cos(p.angle), std::sin(p.angle)} * p.radius - p.group_center;
    std::vector<std::string> first_ids;
    for (const auto& o : p.sources) first_ids.push_back(o.id);
    for (const auto& o : p.sources) {
      ShapeItem* found = find_shape(*ab, o.id);
      if (!found) continue;
      // The placed shape is built from the source held in the preview, not from the live shape,
      // and takes over only the live id and name, so references by id still hold.
      ShapeItem placed = clone_shape(o);
      translate_shape(placed, d.x, d.y);
      rotate_shape_about(placed, p.pivot, 0);
      placed.id = found->id;
      placed.name = found->name;
      *found = std::move(placed);
    }
    // The copies go in right above the frontmost source, or at the end of the list when no source
    // is left on the artboard.
    std::size_t m = ab->shapes.size();
    bool any = false;
    for (std::size_t i = 0; i < ab->shapes.size(); ++i)
      if (std::find(first_ids.begin(), first_ids.end(), std::as_const(ab->shapes)[i].id) != first_ids.end()) m = i + 1, any = true;
    if (!any) m = ab->shapes.size();
    new_ids = first_ids;
    for (std::uint32_t k = 1; k <= n; ++k)
      for (const auto& o : p.sources) {
        // Each copy starts from the unmoved source and turns by k whole steps, so rounding errors
        // do not add up from copy to copy.
        ShapeItem copy = clone_shape(o);
        translate_shape(copy, d.x, d.y);
        rotate_shape_about(copy, p.pivot, float(k) * step);
        copy.id = new_item_id("shape");
        new_ids.push_back(copy.id);
        ab->shapes.insert(ab->shapes.begin() + long(m), std::move(copy));
        // Moves on with each insert, so later copies lie above earlier ones.
        ++m;
      }
    ab->selected_ids.clear();
    // The new selection is the sources and all copies; a source that is gone from the artboard is
    // filtered out here.
    for (const auto& id : new_ids)
      if (find_shape(*ab, id)) ab->selected_ids.push_back(id);
    ab->selected_shape.reset();
    if (!ab->selected_ids.empty()) ab->selected_shape = ab->selected_ids.back();
  }
  // Runs with or without an artboard, so the preview ends either way. Forgetting the last
  // duplicate makes the next duplicate start without an offset.
  c.copies_preview.reset();
  reset_canvas_interaction(c);
  c.last_duplicate_ids.clear();
  c.duplicate_offset.reset();
  clear_node_selection(c);
  if (!ab) {
    pop_undo(ctx.history);
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1556));
    return;
  }
  ctx.design.dirty = true;
  // For 5 copies the second argument reads 60.0° × 6.
  report_edit(ctx, tr_prefixed_fmt(ctx.lang, kModule, key(1598),
                                   {std::to_string(n), fmt::format("{:.1f}° × {}", 360.0 / double(total), total),
                                    std::to_string(new_ids.size())}));
}

// Only the preview and the canvas interaction are dropped; shapes and undo history are not touched
// here.
void cancel_rotate_copies(EditContext& ctx) {
  ctx.canvas.copies_preview.reset();
  reset_canvas_interaction(ctx.canvas);
  ctx.status = tr_prefixed(ctx.lang, kModule, key(1555));
}

}  // namespace wd::ink_slate
