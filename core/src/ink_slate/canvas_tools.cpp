/*
 * Turns a finished gesture into a shape on the current artboard. Sizing, building and committing
 * are separate: tool_drag_box gives the bounds, build_tool_shape makes the shape from them or from
 * the two points, and finish_tool_drag and finish_polygon commit it. Both commits record the undo
 * step just before adding and pop it when the add fails. They share the CanvasState in the
 * EditContext, which also holds the clicks, the badge counter and the live edit. The rest handles
 * the tool switch and the display toggles, which change that state or the label flags of selected
 * shapes and then write a status line.
 */
#include "ink_slate/canvas_tools.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ink_slate/arrange.hpp"
#include "ink_slate/arrange_board.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


constexpr TextKey kAddedArea = key(4000);        // "Added {} A={}"
constexpr TextKey kAddedStar = key(4003);        // "Added {} — drag yellow tip to rotate, Done to fill"
constexpr TextKey kAdded = key(4056);            // "Added {}"

// Tools whose box keeps the drag's own width and height, whichever way it was dragged.
bool is_box_tool(CanvasTool t) {
  return t == CanvasTool::Rect || t == CanvasTool::Ellipse || t == CanvasTool::TextBox;
}
// Tools whose box is squared to the shorter side of the drag.
bool is_square_tool(CanvasTool t) {
  return t == CanvasTool::Tick || t == CanvasTool::Cross || t == CanvasTool::Step;
}

// count_name("Rect", 4) gives "Rect 4". For stars and regular polygons this trailing number is the
// part that regular_shape_name keeps when the count changes.
std::string count_name(std::string_view base, std::size_t n) { return std::string(base) + " " + std::to_string(n); }

}  // namespace

std::optional<Box> tool_drag_box(CanvasTool tool, Vec2 start, Vec2 end, bool preview) {
  const float dx = end.x - start.x, dy = end.y - start.y;
  Box b;
  if (is_box_tool(tool)) {
    b = {std::min(start.x, end.x), std::min(start.y, end.y), std::fabs(dx), std::fabs(dy)};
    // One short side is enough: a 100 × 10 drag also gets the 72 × 168 default around the press,
    // and its end point no longer matters.
    if (!preview && tool == CanvasTool::TextBox && (b.w < 16 || b.h < 16)) b = {start.x - 36, start.y - 84, 72, 168};
  } else if (is_square_tool(tool)) {
    // The shorter side decides, so the square stays inside the drag. From (100, 100) to (70, 150)
    // m is 30, and since dx is negative the box starts at x 70, y 100 with side 30.
    const float m = std::min(std::fabs(dx), std::fabs(dy));
    if (!preview && m < 3) {
      b = {start.x - 20, start.y - 20, 40, 40};
    } else {
      const float side = preview ? m : std::max(m, 16.0f);
      b = {start.x, start.y, side, side};
      if (dx < 0) b.x -= m;
      if (dy < 0) b.y -= m;
    }
  } else {
    return std::nullopt;
  }
  const float least = preview ? 2.0f : 3.0f;
  // Written as a negated >= so that a NaN side is refused too. With finite points and no preview,
  // only Rect and Ellipse can still fail here, as the other tools have been raised to a larger
  // size by now.
  if (!(b.w >= least && b.h >= least)) return std::nullopt;
  return b;
}

// Adds nothing to the design. The one change it can make to `st` is the badge counter, and only
// with `consume`, so a caller that merely wants to show the shape passes false.
std::optional<ToolShape> build_tool_shape(CanvasTool tool, Vec2 start, Vec2 end, CanvasState& st, std::size_t n,
                                          bool snap, bool consume) {
  ToolShape out;
  switch (tool) {
    case CanvasTool::Rect:
    case CanvasTool::Ellipse:
    case CanvasTool::TextBox:
    case CanvasTool::Tick:
    case CanvasTool::Cross:
    case CanvasTool::Step: {
      const auto b = tool_drag_box(tool, start, end);
      if (!b) return std::nullopt;
      if (tool == CanvasTool::Rect) {
        out.shape = new_shape(count_name("Rect", n), b->x, b->y, b->w, b->h);
      } else if (tool == CanvasTool::Ellipse) {
        out.shape = new_shape(count_name("Ellipse", n), b->x, b->y, b->w, b->h);
        out.shape.kind = ShapeKind::Ellipse;
      } else if (tool == CanvasTool::TextBox) {
        out.shape = new_text_box_shape(count_name("Text", n), b->x, b->y, b->w, b->h);
      } else if (tool == CanvasTool::Tick) {
        out.shape = new_tick_shape(count_name("Tick", n), b->x, b->y, b->w, b->h);
      } else if (tool == CanvasTool::Cross) {
        out.shape = new_cross_shape(count_name("Cross", n), b->x, b->y, b->w, b->h);
      } else {
        // The badge is named after its own number and not after n, so "Step 3" carries a 3 however
        // many shapes the artboard holds.
        const std::uint32_t k = st.next_step_number;
        // The counter stops at the largest value instead of wrapping round to 0.
        if (consume && st.next_step_number < std::numeric_limits<std::uint32_t>::max()) ++st.next_step_number;
        out.shape = new_step_badge(count_name("Step", k), b->x, b->y, b->w, k);
      }
      return out;
    }
    case CanvasTool::ArcArrow:
    case CanvasTool::SCurveArrow: {
      // A drag shorter than 8 makes no arrow; the negated form also refuses a NaN distance.
      if (!(distance(start, end) >= 8)) return std::nullopt;
      const bool cubic = tool == CanvasTool::SCurveArrow;
      // The label is looked up in English whatever the interface language, so shape names don't
      // depend on the locale.
      const std::string label(lookup_text(AppLocale::En, cubic ? TextKey::s_curve_arrow : TextKey::arc_arrow));
      out.shape = new_curve_arrow_shape(count_name(label, n), cubic ? ArrowKind::Cubic : ArrowKind::Quadratic, start, end);
      return out;
    }
    case CanvasTool::Star:
    case CanvasTool::Regular: {
      const bool star = tool == CanvasTool::Star;
      auto polar = polar_tool_points(star, start, end, st, snap);
      if (!polar) return std::nullopt;
      // The same minimum of 3 that the vertex functions use, so the name agrees with the outline:
      // a parameter of 2 is named "3-gon" and has three corners.
      const std::uint32_t count = std::max<std::uint32_t>(star ? st.star_points : st.polygon_sides, 3);
      const std::string base = std::to_string(count) + (star ? "-point star" : "-gon");
      out.shape = new_polygon_shape(count_name(base, n), polar->points);
      // Moved only after new_polygon_shape has read the points from it.
      out.polar = std::move(polar);
      return out;
    }
    default: return std::nullopt;
  }
}

bool finish_tool_drag(EditContext& ctx, Vec2 start, Vec2 end, bool snap, bool* text_box) {
  CanvasState& st = ctx.canvas;
  // Kept in a local because st.tool goes back to Select below, while the text box flag and the
  // live edit still need the tool that drew the shape.
  const CanvasTool tool = st.tool;
  const ArtboardItem* cur = find_current_artboard(static_cast<const DesignStore&>(ctx.design.store));
  const std::size_t n = (cur ? cur->shapes.size() : 0) + 1;
  auto made = build_tool_shape(tool, start, end, st, n, snap, true);
  if (!made) return false;
  ShapeItem shape = std::move(made->shape);
  const bool star_like = made->polar.has_value();
  const bool arrow = tool == CanvasTool::ArcArrow || tool == CanvasTool::SCurveArrow;
  // Name, id and area are taken now because the shape is moved into the design before the log, the
  // status and the live edit use them.
  const std::string name = shape.name;
  const std::string id = shape.id;
  const float area = compute_shape_area(shape);
  // The real fill has to be read before the alpha is cleared; the live edit holds it as saved_fill
  // until it ends.
  Rgba kept = shape.fill_rgba;
  if (star_like) {
    // The outline shows without fill while the live edit runs.
    shape.fill_rgba[3] = 0;
    // An earlier live edit ends before the undo step is recorded and before shape_session is
    // overwritten, otherwise its own saved fill would be lost.
    finish_shape_session(st, ctx.design, false);
  }
  record_undo(ctx);
  // On failure the step just recorded is popped, so undo doesn't gain an entry that changes
  // nothing. The tool stays active in that case.
  if (!add_shape_selected(ctx.design, std::move(shape))) {
    pop_undo(ctx.history);
    return false;
  }
  push_recent_capped(st, arrow ? tr_fmt(ctx.lang, kAdded, {name})
                               : tr_fmt(ctx.lang, kAddedArea, {name, format_grouped_number(area, 1)}));
  ctx.status = tr_prefixed_fmt(ctx.lang, kModule, star_like ? kAddedStar : kAdded, {name});
  ctx.design.dirty = true;
  reset_canvas_interaction(st);
  st.tool = CanvasTool::Select;
  if (text_box) *text_box = tool == CanvasTool::TextBox;
  if (star_like) {
    // Set only once the shape is in the design and the gesture is reset. made->polar is still
    // valid here, since only made->shape was moved from.
    st.shape_session = RegularEdit{id, start, made->polar->radius, kept, tool == CanvasTool::Star};
    // Rebuilds work from the tool parameters, so the drawn angle is stored there; without it the
    // first rebuild would turn the shape to an older angle.
    st.shape_rotate_deg = made->polar->rotate_deg;
  }
  return true;
}

bool finish_polygon(EditContext& ctx) {
  CanvasState& st = ctx.canvas;
  // The clicks are taken out first, so they are gone on every return path. The clear() that
  // follows matters because a moved-from vector has no guaranteed content.
  std::vector<Vec2> points = std::move(st.polygon_points);
  st.polygon_points.clear();
  st.tool = CanvasTool::Select;
  // Two clicks end here: no shape and no undo step, but the tool is already back to Select.
  if (points.size() < 3) return false;
  const ArtboardItem* cur = find_current_artboard(static_cast<const DesignStore&>(ctx.design.store));
  ShapeItem shape = new_polygon_shape(count_name("Polygon", (cur ? cur->shapes.size() : 0) + 1), points);
  const std::string name = shape.name;
  const float area = compute_shape_area(shape);
  record_undo(ctx);
  if (!add_shape_selected(ctx.design, std::move(shape))) {
    pop_undo(ctx.history);
    return false;
  }
  push_recent_capped(st, tr_fmt(ctx.lang, kAddedArea, {name, format_grouped_number(area, 1)}));
  ctx.status = tr_prefixed_fmt(ctx.lang, kModule, kAdded, {name});
  ctx.design.dirty = true;
  return true;
}

void choose_tool(EditContext& ctx, CanvasTool tool) {
  CanvasState& st = ctx.canvas;
  st.tool = tool;
  if (tool != CanvasTool::Polygon) st.polygon_points.clear();
  if (tool != CanvasTool::Pen) {
    st.pen_nodes.clear();
    // pen_drag is an index into pen_nodes, so it must not outlive the nodes. Picking Pen again
    // keeps both.
    st.pen_drag.reset();
  }
  st.copies_preview.reset();
  // These three tools leave the live edit adjustable.
  if (tool != CanvasTool::Select && tool != CanvasTool::Star && tool != CanvasTool::Regular)
    finish_shape_session(st, ctx.design, false);
  reset_canvas_interaction(st);
  // The tool labels are consecutive text keys in enum order: Rect is 2 and reads key 1021. A new
  // or reordered tool needs its label at the matching place.
  ctx.status = tr_prefixed_fmt(ctx.lang, kModule, TextKey::tool,
                               {lookup_text(ctx.lang, key(1019 + static_cast<int>(tool)))});
}

// ---- view toggles ----

void toggle_rotate_handle(EditContext& ctx) {
  ctx.canvas.show_rotate_handle = !ctx.canvas.show_rotate_handle;
  ctx.status = tr_prefixed(ctx.lang, kModule, ctx.canvas.show_rotate_handle ? TextKey::rotate_handle_on
                                                                           : TextKey::rotate_handle_off);
}

void toggle_uniform_scale(EditContext& ctx) {
  ctx.canvas.uniform_scale = !ctx.canvas.uniform_scale;
  ctx.status = tr_prefixed(ctx.lang, kModule, ctx.canvas.uniform_scale ? TextKey::uniform_scale_on
                                                                      : TextKey::free_scale_on);
}

void toggle_grid(EditContext& ctx) {
  ctx.canvas.show_grid = !ctx.canvas.show_grid;
  ctx.status = tr_prefixed(ctx.lang, kModule, ctx.canvas.show_grid ? TextKey::grid_on_962 : TextKey::grid_off);
}

// A mixed selection counts as not shown. `empty` lets the caller tell "nothing selected" from
// "some labels hidden", which both return false.
bool selection_labels_shown(const DesignStore& design, bool geometry, bool* empty) {
  const ArtboardItem* ab = find_current_artboard(design);
  bool any = false, all = true;
  if (ab)
    for (const auto& s : ab->shapes)
      if (is_shape_selected(*ab, s.id)) {
        any = true;
        all = all && (geometry ? s.show_geometry : s.show_dims);
      }
  if (empty) *empty = !any;
  return any && all;
}

void toggle_selection_labels(EditContext& ctx, bool geometry) {
  bool empty = true;
  const bool shown = selection_labels_shown(ctx.design.store, geometry, &empty);
  if (empty) {
    ctx.status = tr_prefixed(ctx.lang, kModule,
                             geometry ? TextKey::select_shape_s_for_geometry : TextKey::select_shape_s_for_dimensions);
    return;
  }
  // One value is written to every selected shape instead of flipping each flag. If two of three
  // show labels, the first call shows all three and the next hides all three.
  const bool value = !shown;
  bool repaired = false;
  ArtboardItem* ab = repair_current_artboard(ctx.design.store, repaired);
  if (repaired) ctx.design.dirty = true;
  if (!ab) return;
  get_primary_selection(*ab);
  std::size_t count = 0;
  count = ab->shapes.update_if(
      [&](const ShapeItem& s) {
        return std::find(ab->selected_ids.begin(), ab->selected_ids.end(), s.id) != ab->selected_ids.end();
      },
      [&](ShapeItem& s) { (geometry ? s.show_geometry : s.show_dims) = value; });
  // No shape matched, so neither the dirty flag nor the status is touched from here on.
  if (count == 0) return;
  ctx.design.dirty = true;
  const TextKey k = geometry ? (value ? TextKey::geometry_shown_for_shape_s : TextKey::geometry_hidden_for_shape_s)
                             : (value ? TextKey::dimensions_shown_for_shape_s : TextKey::dimensions_hidden_for_shape_s);
  report_edit(ctx, tr_prefixed_fmt(ctx.lang, kModule, k, {std::to_string(count)}));
}

}  // namespace wd::ink_slate
