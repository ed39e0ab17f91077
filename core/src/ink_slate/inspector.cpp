/*
 * Reads the current artboard's selection into plain view values, and writes a panel's choices back
 * into the selected shapes. The reading functions take const data and leave the design untouched.
 * Most edits share one path: take an undo snapshot, find the artboard, write only the shapes that
 * would really differ, then either mark the design dirty or pop the snapshot. Overlay flags and
 * the corner radius take no snapshot here, and starting rotated copies only fills the canvas
 * preview. Status text is set last, once the outcome is known.
 */
#include "ink_slate/inspector.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/path_ops.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


// The selected ids of an artboard (with `selected_shape`), looked up in constant time.
struct SelectedIds {
  // Views into the strings of the artboard's selection, not copies: this object must be gone
  // before `selected_ids` or `selected_shape` changes.
  std::unordered_set<std::string_view> ids;
  explicit SelectedIds(const ArtboardItem& a) : ids(a.selected_ids.begin(), a.selected_ids.end()) {
    // The primary shape counts as selected even when the id list lacks it; when the list already
    // has it, the insert does nothing.
    if (a.selected_shape) ids.insert(*a.selected_shape);
  }
  bool has(const ShapeItem& s) const { return ids.count(s.id) > 0; }
};


ShapeItem* primary_shape(ArtboardItem& ab) { return ab.selected_shape ? find_shape(ab, *ab.selected_shape) : nullptr; }

std::string count_text(std::size_t n) { return std::to_string(n); }

// Each value is the number stored in the shape's enum field, and the first entry of a table also
// supplies the text for values it does not list.
constexpr StyleChoice kCaps[] = {{0, key(1066)}, {1, key(1064)}, {2, key(1067)}};
constexpr StyleChoice kJoins[] = {{0, key(1063)}, {1, key(1064)}, {2, key(1065)}};
constexpr StyleChoice kPatterns[] = {{0, key(1041)}, {1, key(1054)}, {2, key(1055)}, {3, key(1056)},
                                     {4, key(1057)}, {5, key(1058)}, {6, key(90)},   {7, key(1059)},
                                     {8, key(1060)}, {9, key(1061)}, {10, key(1062)}};
// Indexed by the number of the StylePicker, so the order must stay Cap, Join, Pattern.
constexpr TextKey kStyleTemplates[] = {key(1674), key(1673), key(1675)};

// Pattern leaves the switch and shares the last return, so a picker outside the enum reads the
// fill pattern too, while `set_style` writes nothing for one.
std::uint8_t get_style(const ShapeItem& s, StylePicker picker) {
  switch (picker) {
    case StylePicker::Cap: return static_cast<std::uint8_t>(s.stroke_cap);
    case StylePicker::Join: return static_cast<std::uint8_t>(s.stroke_join);
    case StylePicker::Pattern: break;
  }
  return static_cast<std::uint8_t>(s.fill_pattern);
}

void set_style(ShapeItem& s, StylePicker picker, std::uint8_t value) {
  switch (picker) {
    case StylePicker::Cap: s.stroke_cap = static_cast<StrokeCap>(value); return;
    case StylePicker::Join: s.stroke_join = static_cast<StrokeJoin>(value); return;
    case StylePicker::Pattern: s.fill_pattern = static_cast<FillPattern>(value); return;
  }
}

}  // namespace

// ---- what the selection offers ----

bool is_round_able(const ShapeItem& s) {
  if (s.kind == ShapeKind::Rect || s.kind == ShapeKind::Ellipse) return true;
  if (s.kind != ShapeKind::Polygon) return false;
  // Either form of the outline is enough: a polygon with two points still qualifies when one of
  // its rings has a node.
  return s.points.size() > 2 ||
         std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return !r.nodes.empty(); });
}

// The result's `primary` points into `ab.shapes`, so it holds only until that list changes. If two
// shapes share the primary id, the first in the list is taken.
SelectionSummary summarize_selection(const ArtboardItem& ab) {
  SelectionSummary out;
  const SelectedIds selected(ab);
  bool dims = true, geometry = true, any_radius = false;
  BoundsBuilder bounds;
  for (const ShapeItem& s : ab.shapes) {
    if (!out.primary && ab.selected_shape && s.id == *ab.selected_shape) out.primary = &s;
    if (!selected.has(s)) continue;
    ++out.selected;
    out.polygons += s.kind == ShapeKind::Polygon;
    dims = dims && s.show_dims;
    geometry = geometry && s.show_geometry;
    // Hidden shapes count in the totals, the flags and the radii, but do not widen the bounds.
    if (s.visible) bounds.add(s);
    if (!is_round_able(s)) continue;
    ++out.round_able;
    for (const PathRing& r : s.path_rings)
      for (const PathNode& n : r.nodes) {
        // Each radius is compared with the first one found, not with its neighbour: 4.00, 4.04,
        // 4.08 is mixed because the last is 0.08 from the first, while 4.00, 3.96, 4.04 is not.
        if (!any_radius) out.radius_first = n.corner_radius, any_radius = true;
        else if (std::fabs(n.corner_radius - out.radius_first) > 0.05f) out.radius_mixed = true;
      }
  }
  // Both flags start true and are only ever cleared, so without the count an empty selection would
  // report that all its shapes show them.
  out.all_dims = out.selected > 0 && dims;
  out.all_geometry = out.selected > 0 && geometry;
  out.bounds = bounds.box();
  return out;
}

// ---- overlays ----

bool set_overlay_flag(EditContext& ctx, OverlayFlag flag, bool on) {
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab) return false;
  const std::unordered_set<std::string_view> ids(ab->selected_ids.begin(), ab->selected_ids.end());
  const auto field = [&](const ShapeItem& s) { return flag == OverlayFlag::Dimensions ? s.show_dims : s.show_geometry; };
  // Only shapes whose flag differs are written, so repeating the same choice does not mark the
  // design dirty. The status below is set either way.
  if (ab->shapes.update_if([&](const ShapeItem& s) { return ids.count(s.id) && field(s) != on; },
                           [&](ShapeItem& s) { (flag == OverlayFlag::Dimensions ? s.show_dims : s.show_geometry) = on; }))
    ctx.design.dirty = true;
  const TextKey text = flag == OverlayFlag::Dimensions ? (on ? key(1576) : key(1577)) : (on ? key(1578) : key(1579));
  ctx.status = tr_prefixed(ctx.lang, kModule, text);
  return true;
}

// ---- corner radius ----

CornerRadiusView corner_radius_view(const ArtboardItem& ab, const SelectionSummary& summary, const CanvasState& canvas,
                                    bool node_mode) {
  CornerRadiusView v;
  v.first = summary.radius_first;
  v.mixed = summary.radius_mixed;
  // Node editing replaces both summary values, since the summary covers whole shapes rather than
  // the picked nodes.
  if (node_mode) {
    std::vector<float> radii;
    for (const NodeRef& ref : canvas.node_selection) {
      const ShapeItem* s = find_shape(ab, ref.shape_id);
      // A reference may outlive its shape, ring or node. The tests run in this order because each
      // one makes the next lookup valid.
      if (!s || ref.ring >= s->path_rings.size() || ref.node >= s->path_rings[ref.ring].nodes.size()) continue;
      radii.push_back(s->path_rings[ref.ring].nodes[ref.node].corner_radius);
    }
    v.first = radii.empty() ? 0.0f : radii.front();
    // The lambda reads `v.first`, so it must be set before this line. With no radii left, nothing
    // is mixed.
    v.mixed = std::any_of(radii.begin(), radii.end(), [&](float r) { return std::fabs(r - v.first) > 0.05f; });
  }
  float bound = summary.bounds ? std::min(summary.bounds->w, summary.bounds->h) / 2 : 64.0f;
  // NaN is replaced before the clamp, which would let it through. A 300 by 100 selection gives 50
  // and a 10 by 10 one gives 5, raised to 8. If the first radius is 60 and the bound 50, the
  // slider ends at 61.
  bound = std::clamp(std::isnan(bound) ? 64.0f : bound, 8.0f, 256.0f);
  v.max = std::max(v.first + 1, bound);
  v.has_targets = !node_mode || !canvas.node_selection.empty();
  return v;
}

// Marks the design dirty without checking whether a radius differed. Rounding affects only the
// message: 7.6 is applied as given and reported as 8.
void apply_corner_radius(EditContext& ctx, float radius, bool node_mode) {
  set_corner_radius_selected(ctx.design, ctx.canvas, radius, node_mode);
  ctx.design.dirty = true;
  const std::string value = fmt::format("{:.0f}", radius);
  ctx.status = node_mode ? tr_prefixed_fmt(ctx.lang, kModule, key(1587), {value, count_text(ctx.canvas.node_selection.size())})
                         : tr_prefixed_fmt(ctx.lang, kModule, key(1588), {value});
}

// ---- path edit tools ----

PathToolRun run_path_tool(EditContext& ctx, PathTool tool, const InspectorSettings& settings) {
  PathToolRun run;
  // From here on, each return that leaves the design as it was has to pop this snapshot, or undo
  // would gain a step that does nothing.
  record_undo(ctx);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab) {
    pop_undo(ctx.history);
    return run;
  }
  // The targets with their shapes as they were, to tell whether the run changed anything.
  std::vector<std::pair<ShapeItem*, ShapeItem>> targets;
  {
    const SelectedIds selected(*ab);
    // The second callback changes nothing yet; it gathers each shape's address with a copy. The
    // tools then work through those addresses, so no shape may be added to or removed from the
    // list until the function returns.
    ab->shapes.update_if([&](const ShapeItem& s) { return selected.has(s) && s.kind == ShapeKind::Polygon; },
                         [&](ShapeItem& s) { targets.emplace_back(&s, s); });
  }
  for (auto& [shape, original] : targets) {
    // First is the point count before the tool, second the count after; both are summed over the
    // shapes for the report.
    std::pair<std::size_t, std::size_t> counts;
    switch (tool) {
      case PathTool::RemoveJitter: counts = apply_remove_jitter(*shape, settings.jitter_strength); break;
      case PathTool::FillOut: counts = apply_fill_out(*shape, settings.fill_out_amount); break;
      case PathTool::Simplify:
        counts = apply_simplify(*shape, settings.simplify_tolerance, settings.simplify_spike_deg);
        break;
      case PathTool::Smooth: counts = apply_densify(*shape, settings.smooth_steps); break;
    }
    run.before += counts.first;
    run.after += counts.second;
    ++run.shapes;
    // Whole shapes are compared, because a tool can move points while their number stays equal.
    run.changed = run.changed || !(*shape == original);
  }
  // No polygon was selected: the node selection and the status are left alone.
  if (run.shapes == 0) {
    pop_undo(ctx.history);
    return run;
  }
  // Node references hold ring and node indices, which a tool may renumber. They are dropped even
  // when the run turns out to change nothing.
  clear_node_selection(ctx.canvas);
  const std::string n = count_text(run.shapes), before = count_text(run.before), after = count_text(run.after);
  // Simplify that removes no point is no edit: the outlines go back as they were (rebuilding the
  // rings would otherwise drop curve handles without an undo step).
  if (tool == PathTool::Simplify && run.before == run.after) {
    // The saved copies are moved out here, so `targets` must not be read afterwards.
    for (auto& [shape, original] : targets) *shape = std::move(original);
    run.changed = false;
    pop_undo(ctx.history);
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1593));
    return run;
  }
  std::string line;
  switch (tool) {
    case PathTool::RemoveJitter:
      // The before and after counts are given only when they differ; otherwise the message names
      // just the number of shapes.
      line = run.before == run.after ? tr_prefixed_fmt(ctx.lang, kModule, key(1591), {n})
                                     : tr_prefixed_fmt(ctx.lang, kModule, key(1590), {n, before, after});
      break;
    case PathTool::FillOut: line = tr_prefixed_fmt(ctx.lang, kModule, key(1589), {n}); break;
    case PathTool::Simplify: line = tr_prefixed_fmt(ctx.lang, kModule, key(1592), {n, before, after}); break;
    case PathTool::Smooth: line = fmt::format("Smoothed {} path(s): {} → {} nodes", n, before, after); break;
  }
  // The message still becomes the status, so the run is answered, but it goes to no log. Only the
  // Smooth line needs `ink_status`, as the others were built with the prefix.
  if (!run.changed) {
    pop_undo(ctx.history);
    ctx.status = tool == PathTool::Smooth ? ink_status(line) : line;
    return run;
  }
  ctx.design.dirty = true;
  if (tool == PathTool::Smooth) {
    // The Smooth line is kept in the log without the module's prefix.
    push_recent_capped(ctx.canvas, line);
    ctx.status = ink_status(line);
  } else {
    report_edit(ctx, line);
  }
  return run;
}

// ---- style pickers ----

std::span<const StyleChoice> style_choices(StylePicker picker) {
  // The spans refer to constant tables that live as long as the program, so callers may keep them.
  switch (picker) {
    case StylePicker::Cap: return kCaps;
    case StylePicker::Join: return kJoins;
    case StylePicker::Pattern: break;
  }
  return kPatterns;
}

TextKey style_choice_text(StylePicker picker, std::uint8_t value) {
  const auto choices = style_choices(picker);
  for (const StyleChoice& c : choices)
    if (c.value == value) return c.text;
  return choices.front().text;
}

std::uint8_t style_value(const ShapeItem& shape, StylePicker picker) {
  return get_style(shape, picker);
}

bool apply_style_pick(EditContext& ctx, StylePicker picker, std::uint8_t value) {
  const auto choices = style_choices(picker);
  // Unknown values are refused before the snapshot, so there is nothing to pop, and `set_style`
  // casts only numbers that its table lists.
  if (std::none_of(choices.begin(), choices.end(), [&](const StyleChoice& c) { return c.value == value; })) return false;
  record_undo(ctx);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  bool changed = false;
  if (ab) {
    const std::unordered_set<std::string> ids(ab->selected_ids.begin(), ab->selected_ids.end());
    changed = ab->shapes.update_if(
                  [&](const ShapeItem& s) {
                    // Shapes that already hold the value are skipped, so `changed` reports a real
                    // difference: with two of three shapes already on the value, one is written.
                    return s.kind != ShapeKind::Image && ids.count(s.id) && !(get_style(s, picker) == value);
                  },
                  [&](ShapeItem& s) { set_style(s, picker, value); }) > 0;
  }
  if (changed) ctx.design.dirty = true;
  else pop_undo(ctx.history);
  // A pick that changed nothing is still reported; only a missing artboard leaves the status as it
  // was.
  if (ab)
    ctx.status = tr_prefixed_fmt(ctx.lang, kModule, kStyleTemplates[static_cast<int>(picker)],
                                 {lookup_text(ctx.lang, style_choice_text(picker, value))});
  return changed;
}

// ---- caption ----

CaptionView caption_view(const DesignStore& design) {
  CaptionView v;
  v.hint = key(1032);
  const ArtboardItem* ab = find_current_artboard(design);
  const ShapeItem* s = ab && ab->selected_shape ? find_shape(*ab, *ab->selected_shape) : nullptr;
  // Without a shape the view keeps its default size and the first hint, with an empty id and text.
  if (!s) return v;
  v.shape_id = s->id;
  v.text = s->label_text;
  v.size = s->label_size;
  // A number badge still returns its text and size; only the hint and the size row are withheld.
  if (s->kind == ShapeKind::Number) {
    v.hint.reset();
    v.size_row = false;
  } else if (s->kind != ShapeKind::TextBox) {
    v.hint = key(874);
  }
  return v;
}

namespace {

// One caption edit of the primary shape: a snapshot first, taken back when the shape is gone or
// already holds the value.
template <class Write>
bool edit_primary(EditContext& ctx, Write&& write) {
  record_undo(ctx);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  ShapeItem* s = ab ? primary_shape(*ab) : nullptr;
  // `write` runs only on an existing shape. When it returns false it must have left the shape
  // untouched, because this path does not mark the design dirty.
  if (!s || !write(*s)) {
    pop_undo(ctx.history);
    return false;
  }
  ctx.design.dirty = true;
  return true;
}

}  // namespace

bool set_caption_text(EditContext& ctx, const std::string& text) {
  const bool done = edit_primary(ctx, [&](ShapeItem& s) {
    if (s.label_text == text) return false;
    s.label_text = text;
    return true;
  });
  if (done) ctx.status = tr_prefixed(ctx.lang, kModule, key(4063));
  return done;
}

bool set_caption_size(EditContext& ctx, float size) {
  // NaN never equals itself, so the comparison below would take every call as a change and keep an
  // undo step for it.
  if (std::isnan(size)) return false;
  const bool done = edit_primary(ctx, [&](ShapeItem& s) {
    if (s.label_size == size) return false;
    s.label_size = size;
    return true;
  });
  if (done) ctx.status = tr_prefixed_fmt(ctx.lang, kModule, key(5700), {fmt::format("{}", size)});
  return done;
}

// ---- rotate copies ----

RotateCopiesStep rotate_copies_step(std::uint32_t count) {
  RotateCopiesStep s;
  // The original takes one place on the wheel beside its copies: 5 copies make 6 items at 60
  // degrees. Zero is shown like one copy, 2 items at 180 degrees.
  s.items = count > 0 ? count + 1 : 2;
  s.step_deg = 360.0f / static_cast<float>(s.items);
  return s;
}

std::string rotate_copies_step_text(std::uint32_t count) {
  const RotateCopiesStep s = rotate_copies_step(count);
  return fmt::format("{:.1f}°  ·  {} items", s.step_deg, s.items);
}

bool start_rotate_copies(EditContext& ctx, std::uint32_t& count) {
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  std::vector<ShapeItem> sources;
  if (ab) {
    const SelectedIds selected(*ab);
    // Iterating through a const view keeps this walk from counting as a change of the shapes. The
    // sources are copies, so later edits to the artboard do not reach the preview.
    for (const ShapeItem& s : std::as_const(ab->shapes))
      if (selected.has(s) && s.visible && !s.locked) sources.push_back(s);
  }
  // On this return the count and the canvas are untouched, so a preview already pending stays.
  if (sources.empty()) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1553));
    return false;
  }
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const ShapeItem& s : sources) {
    const Box b = compute_shape_bounds(s);
    // `fmin` and `fmax` ignore a NaN operand, so a shape with NaN bounds does not spoil the
    // others. If none gives usable bounds, the limits stay infinite and the centre falls back to
    // the default point. Shapes spanning x 10 to 30 and 50 to 90 give a centre x of 50.
    x0 = std::fmin(x0, b.x), y0 = std::fmin(y0, b.y);
    x1 = std::fmax(x1, b.x + b.w), y1 = std::fmax(y1, b.y + b.h);
  }
  const Vec2 center = std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)
                          ? Vec2{(x0 + x1) / 2, (y0 + y1) / 2}
                          : Vec2{};
  // Clamped before use, so the preview, the status and the caller's value agree: 0 becomes 1 and
  // 100 becomes 72.
  count = std::clamp<std::uint32_t>(count, 1, 72);
  // Comes before the preview is stored, so that nothing it resets can be the new preview.
  reset_canvas_interaction(ctx.canvas);
  // The group starts on the wheel's centre: applying without a drag keeps the originals in place
  // and turns the copies about their own middle.
  ctx.canvas.copies_preview = CopiesPreview{std::move(sources), center, center, count, 0, 0};
  ctx.status = tr_prefixed_fmt(ctx.lang, kModule, key(1597), {std::to_string(count)});
  return true;
}

}  // namespace wd::ink_slate
