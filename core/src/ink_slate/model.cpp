// Item ids, the design tree's builders, duplicators and selection, and shape constructors.
#include "common/clock.hpp"
#include "ink_slate/model.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <atomic>
#include <chrono>
#include <cmath>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

namespace {

// Shared by every kind of item and restarted with the process; the clock reading in the id tells
// one run's ids from another's.
std::atomic<std::uint64_t> g_item_counter{1};
std::atomic<std::uint64_t> g_last_shape_ns{0};


// Copies the shapes first, giving each a new id and noting the old and new pair, because the
// selection can only be carried over through those pairs. The source is left unchanged.
ArtboardItem duplicate_artboard_impl(const ArtboardItem& src, std::string name) {
  ArtboardItem out;
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(src.shapes.size());
  out.shapes.reserve(src.shapes.size());
  for (const auto& s : src.shapes) {
    ShapeItem copy = clone_shape(s);
    copy.id = new_item_id("shape");
    pairs.emplace_back(s.id, copy.id);
    out.shapes.push_back(std::move(copy));
  }
  // The returned pointer refers into `pairs`, which must not grow once this is in use. An id with
  // no shape in the source gives null.
  auto mapped = [&](const std::string& old) -> const std::string* {
    for (const auto& p : pairs)
      if (p.first == old) return &p.second;
    return nullptr;
  };
  // Selected ids that name no shape are dropped here, so the copy's list holds only its own
  // shapes.
  for (const auto& id : src.selected_ids)
    if (const auto* n = mapped(id)) out.selected_ids.push_back(*n);
  // The primary falls back in steps: the copy of the source's primary, then the last selected id,
  // then the first shape. A copy of an artboard with nothing selected thus gets a primary but an
  // empty id list, which `get_primary_selection` later fills from it.
  const std::string* primary = src.selected_shape ? mapped(*src.selected_shape) : nullptr;
  if (primary) {
    out.selected_shape = *primary;
  } else if (!out.selected_ids.empty()) {
    out.selected_shape = out.selected_ids.back();
  } else if (!out.shapes.empty()) {
    out.selected_shape = out.shapes.front().id;
  }
  out.id = new_item_id("ab");
  out.name = std::move(name);
  out.created = unix_now_secs();
  out.image_path = src.image_path;
  out.bg_rgba = src.bg_rgba;
  out.guides = src.guides;
  // Unusable tile sizes and counts are replaced in the copy only, and the full size is derived
  // afterwards: 2 columns of 800 give a width of 1600.
  out.unit_w = src.unit_w <= 0 ? 800 : src.unit_w;
  out.unit_h = src.unit_h <= 0 ? 600 : src.unit_h;
  out.cols = src.cols == 0 ? 1 : src.cols;
  out.rows = src.rows == 0 ? 1 : src.rows;
  out.width = static_cast<float>(out.cols) * out.unit_w;
  out.height = static_cast<float>(out.rows) * out.unit_h;
  return out;
}

// Finds the copy of the selected item. No selection stays none, while a selection that names no
// copied item moves to the first item, if there is one.
template <class Item>
std::optional<std::string> map_selected(const std::optional<std::string>& sel,
                                        const std::vector<std::pair<std::string, std::string>>& pairs,
                                        const std::vector<Item>& items) {
  if (!sel) return std::nullopt;
  for (const auto& p : pairs)
    if (p.first == *sel) return p.second;
  if (!items.empty()) return items.front().id;
  return std::nullopt;
}

// Splits one oversized tile into a grid when its side is within 1 of a whole multiple, two or
// more, of the base. With base 800, a side of 2400.4 becomes 3 tiles of 800, while 1300 rounds to
// 2 but is 300 away and stays. An axis with more than one tile is left alone.
void repair_grid_axis(float& unit, std::uint32_t& count, float threshold, float base) {
  if (count == 1 && unit > threshold) {
    double n = std::round(static_cast<double>(unit) / base);
    if (n >= 2 && std::fabs(static_cast<double>(unit) - n * base) < 1) {
      unit = base;
      // Converting a double beyond the 32-bit range is undefined, so the count is capped first.
      count = n >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(n);
    }
  }
}

}  // namespace


// The counter separates ids made within the same clock reading, so they differ even when the clock
// does not advance.
std::string new_item_id(std::string_view prefix) {
  std::uint64_t n = g_item_counter.fetch_add(1);
  return std::string(prefix) + "_" + std::to_string(unix_now_nanos()) + "_" + std::to_string(n);
}

std::string new_shape_id() {
  std::uint64_t now = unix_now_nanos();
  std::uint64_t last = g_last_shape_ns.load();
  std::uint64_t next;
  do {
    // Each stamp is larger than the last one issued, even when the clock stalls or goes back:
    // after 100, readings of 100 and then 90 give 101 and 102.
    next = now > last ? now : last + 1;
  } while (!g_last_shape_ns.compare_exchange_weak(last, next));
  return "shape_" + std::to_string(next);
}

ShapeItem new_shape(std::string name, float x, float y, float w, float h) {
  ShapeItem s;
  s.id = new_shape_id();
  s.name = std::move(name);
  s.kind = ShapeKind::Rect;
  s.x = x;
  s.y = y;
  s.w = norm_side(w);
  s.h = norm_side(h);
  return s;
}

LayerItem new_layer_item(std::string name) {
  LayerItem l;
  l.id = new_item_id("layer");
  l.name = std::move(name);
  l.created = unix_now_secs();
  return l;
}

PageItem new_page_item(std::string name) {
  PageItem p;
  p.id = new_item_id("page");
  p.name = std::move(name);
  p.created = unix_now_secs();
  return p;
}

ArtboardItem new_artboard_item(std::string name) {
  ArtboardItem a;
  a.id = new_item_id("ab");
  a.name = std::move(name);
  a.created = unix_now_secs();
  return a;
}

ArtboardItem duplicate_artboard_item(const ArtboardItem& source, std::string name) {
  return duplicate_artboard_impl(source, std::move(name));
}

// Only the page takes the new name; its artboards keep theirs. The selection is mapped after the
// loop, since it needs the copied artboards and their id pairs.
PageItem duplicate_page_item(const PageItem& source, std::string name) {
  PageItem out;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& a : source.artboards) {
    out.artboards.push_back(duplicate_artboard_impl(a, a.name));
    pairs.emplace_back(a.id, out.artboards.back().id);
  }
  out.selected_artboard = map_selected(source.selected_artboard, pairs, out.artboards);
  out.id = new_item_id("page");
  out.name = std::move(name);
  out.created = unix_now_secs();
  return out;
}

// Repeats the page scheme one level up. Every level below makes its own new ids, so the copy can
// sit beside its source in one design.
LayerItem duplicate_layer_item(const LayerItem& source, std::string name) {
  LayerItem out;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& p : source.pages) {
    out.pages.push_back(duplicate_page_item(p, p.name));
    pairs.emplace_back(p.id, out.pages.back().id);
  }
  out.selected_page = map_selected(source.selected_page, pairs, out.pages);
  out.id = new_item_id("layer");
  out.name = std::move(name);
  out.created = unix_now_secs();
  return out;
}

// Follows the selected ids from layer to page to artboard and gives null at the first one that is
// unset or names nothing. It repairs no selection on the way.
const ArtboardItem* find_current_artboard(const DesignStore& store) {
  if (!store.selected_layer) return nullptr;
  auto li = std::find_if(store.layers.begin(), store.layers.end(),
                         [&](const LayerItem& l) { return l.id == *store.selected_layer; });
  if (li == store.layers.end() || !li->selected_page) return nullptr;
  auto pi = std::find_if(li->pages.begin(), li->pages.end(),
                         [&](const PageItem& p) { return p.id == *li->selected_page; });
  if (pi == li->pages.end() || !pi->selected_artboard) return nullptr;
  auto ai = std::find_if(pi->artboards.begin(), pi->artboards.end(),
                         [&](const ArtboardItem& a) { return a.id == *pi->selected_artboard; });
  return ai == pi->artboards.end() ? nullptr : &*ai;
}

ArtboardItem* find_current_artboard(DesignStore& store) {
  // The cast removes only the const added for this call; the caller's store was not const.
  return const_cast<ArtboardItem*>(find_current_artboard(static_cast<const DesignStore&>(store)));
}

// Afterwards either nothing is selected, or every listed id names a shape and `selected_shape` is
// the last of them. Shapes themselves are never changed.
void get_primary_selection(ArtboardItem& ab) {
  // Read only: a mutable access would count as a change of the shapes.
  const ShapeList& shapes = ab.shapes;
  // The last selection found settled, by the revisions of its shapes and its ids: it stays
  // settled while neither changes, and panels settle the selection several times per frame.
  thread_local std::pair<std::uint64_t, std::uint64_t> settled{0, 0};
  // The list must not be empty, because default lists could match the starting pair of zeros and
  // an empty list still needs the steps below. One pair is kept per thread, so alternating between
  // artboards only repeats the full check.
  if (!ab.selected_ids.empty() && settled == std::pair{shapes.revision(), ab.selected_ids.revision()}) {
    // Neither revision covers the primary, so it is set right even on the short path.
    if (ab.selected_shape != ab.selected_ids.back()) ab.selected_shape = ab.selected_ids.back();
    return;
  }
  auto exists = [&](const std::string& id) {
    return std::any_of(shapes.begin(), shapes.end(), [&](const ShapeItem& s) { return s.id == id; });
  };
  if (ab.selected_ids.size() > 8) {
    // A large selection: one pass over the shapes instead of one per selected id.
    std::unordered_set<std::string_view> ids;
    // The views point into the shapes' own ids, which stay put because the shapes are only read
    // here.
    ids.reserve(shapes.size());
    for (const auto& s : shapes) ids.insert(s.id);
    ab.selected_ids.erase_if([&](const std::string& id) { return !ids.count(id); });
  } else {
    ab.selected_ids.erase_if([&](const std::string& id) { return !exists(id); });
  }
  if (!ab.selected_ids.empty()) {
    ab.selected_shape = ab.selected_ids.back();
    // Stored after the removal, which takes a new revision when it drops an id; a pair noted
    // earlier would then not match on the next call.
    settled = {shapes.revision(), ab.selected_ids.revision()};
    return;
  }
  // The list is empty by now. A primary that still exists becomes a selection of one, and one that
  // names no shape is cleared.
  if (!ab.selected_shape) return;
  if (exists(*ab.selected_shape))
    ab.selected_ids = {*ab.selected_shape};
  else
    ab.selected_shape.reset();
}

// Keeps the list and the primary in step but does not check that the id exists;
// `get_primary_selection` removes one that names no shape.
void select_single(ArtboardItem& ab, const std::optional<std::string>& id) {
  ab.selected_ids.clear();
  if (id) {
    ab.selected_ids.push_back(*id);
    ab.selected_shape = *id;
  } else {
    ab.selected_shape.reset();
  }
}

void normalize_design_grids(DesignStore& store) {
  for (auto& l : store.layers)
    for (auto& p : l.pages)
      for (auto& a : p.artboards) {
        // The repair sees the stored values before zeros are replaced, and the full size is worked
        // out last from the final tiles. One column of 1600 becomes two of 800 with the width
        // still 1600, and a second run finds nothing to split.
        repair_grid_axis(a.unit_w, a.cols, 800.5f, 800);
        repair_grid_axis(a.unit_h, a.rows, 600.5f, 600);
        if (a.cols == 0) a.cols = 1;
        if (a.rows == 0) a.rows = 1;
        if (a.unit_w <= 0) a.unit_w = 800;
        if (a.unit_h <= 0) a.unit_h = 600;
        a.width = a.unit_w * static_cast<float>(a.cols);
        a.height = a.unit_h * static_cast<float>(a.rows);
      }
}

// ---- constructors ----

ShapeItem new_image_shape(std::string name, std::string image_path, float x, float y, float w, float h) {
  ShapeItem s = new_shape(std::move(name), x, y, w, h);
  s.kind = ShapeKind::Image;
  s.image_path = std::move(image_path);
  s.fill_rgba = {0, 0, 0, 0};
  s.stroke_rgba = {120, 140, 160, 180};
  s.stroke_width = 1.0f;
  return s;
}

ShapeItem new_polygon_shape(std::string name, const std::vector<Vec2>& points) {
  ShapeItem s = new_shape(std::move(name), 0, 0, 1, 1);
  s.kind = ShapeKind::Polygon;
  if (!points.empty()) {
    float x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (Vec2 p : points) {
      x0 = fminf_(x0, p.x);
      y0 = fminf_(y0, p.y);
      x1 = fmaxf_(x1, p.x);
      y1 = fmaxf_(y1, p.y);
    }
    s.x = x0;
    s.y = y0;
    // A flat outline still gets a box with some extent: points (10, 5) and (40, 5) give a width of
    // 30 and a height of 1. With no points the 1 by 1 box at the origin stays.
    s.w = fmaxf_(x1 - x0, 1);
    s.h = fmaxf_(y1 - y0, 1);
  }
  s.path_rings = {build_ring_from_points(points, true)};
  // The plain points are taken from the rings, so this must follow each change of `path_rings`.
  sync_points_from_rings(s);
  return s;
}

ShapeItem new_path_shape(std::string name, std::vector<PathRing> rings) {
  ShapeItem s = new_shape(std::move(name), 0, 0, 1, 1);
  s.kind = ShapeKind::Polygon;
  s.path_rings = std::move(rings);
  sync_points_from_rings(s);
  return s;
}

namespace {

ShapeItem mark_figure(std::string name, float x, float y, float w, float h, bool cross) {
  // The mark is drawn in a square with the larger side, so it keeps its proportions in a stretched
  // box. With s 100 and the corner at the origin, the tick runs through (16, 52), (40, 80) and
  // (86, 20).
  float s = fmaxf_(norm_side(w), norm_side(h));
  // A negative side means the box was drawn leftwards or upwards: x 50 with w -30 starts at 20.
  Vec2 m{fminf_(x, x + w), fminf_(y, y + h)};
  auto at = [&](float fx, float fy) { return Vec2{m.x + s * fx, m.y + s * fy}; };
  std::vector<Vec2> pts = cross ? std::vector<Vec2>{at(0.16f, 0.16f), at(0.84f, 0.84f), at(0.84f, 0.16f), at(0.16f, 0.84f)}
                                : std::vector<Vec2>{at(0.16f, 0.52f), at(0.40f, 0.80f), at(0.86f, 0.20f)};
  ShapeItem shape = new_polygon_shape(std::move(name), pts);
  if (cross) {
    // The four points become two separate strokes; as one ring they would be joined in a zigzag.
    // The box was already set from all the points by `new_polygon_shape`.
    shape.path_rings = {build_ring_from_points({pts[0], pts[1]}, false), build_ring_from_points({pts[2], pts[3]}, false)};
  } else {
    shape.path_rings = {build_ring_from_points(pts, false)};
  }
  shape.fill_rgba = {0, 0, 0, 0};
  shape.stroke_width = clampf(0.14f * s, 2, 14);
  shape.stroke_join = StrokeJoin::Miter;
  shape.stroke_cap = StrokeCap::Round;
  sync_points_from_rings(shape);
  return shape;
}

}  // namespace

ShapeItem new_tick_shape(std::string name, float x, float y, float w, float h) {
  return mark_figure(std::move(name), x, y, w, h, false);
}

ShapeItem new_cross_shape(std::string name, float x, float y, float w, float h) {
  return mark_figure(std::move(name), x, y, w, h, true);
}

ShapeItem new_step_badge(std::string name, float x, float y, float size, std::uint32_t number) {
  // The sign of the size is dropped and 16 is the smallest badge. A size of 40 gives a stroke of
  // 3.2 and a label of 24.8.
  float s = fmaxf_(std::fabs(size), 16);
  ShapeItem shape = new_shape(std::move(name), x, y, s, s);
  shape.kind = ShapeKind::Number;
  shape.fill_rgba = {0, 0, 0, 0};
  shape.stroke_rgba = {72, 186, 154, 255};
  shape.stroke_width = clampf(0.08f * s, 1.5f, 8);
  std::string digits = std::to_string(number);
  // Pads to two digits: 7 becomes 07, while 12 and 123 stay as they are. The test also keeps the
  // subtraction from wrapping below zero.
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  shape.label_text = digits;
  shape.label_size = clampf(0.62f * s, 12, 96);
  return shape;
}

// Places the notch under the lower left of the box, as left base, tip and right base. With the box
// at the origin and normalised sides of 200 and 100, the notch is 40 wide and 22 deep: (12, 100),
// (26, 122) and (52, 100).
std::array<Vec2, 3> text_box_notch_points(float x, float y, float w, float h) {
  float left = fminf_(x, x + w);
  float W = norm_side(w);
  // In a box under 2 wide the right limit would fall left of the left one, so it is raised to `lo`
  // to keep the range for the clamps valid.
  float lo = left + 1, hi = fmaxf_(lo, left + W - 1);
  float nw = clampf(0.2f * W, 2, 40);
  nw = fminf_(nw, fmaxf_(std::fabs(w), 2));
  float c = clampf(left + fminf_(0.08f * W, 12) + 0.35f * nw, lo, hi);
  float r = clampf(c + 0.65f * nw, lo, hi);
  float l = clampf(r - nw, lo, fmaxf_(lo, r - 1));
  float bottom = fminf_(y, y + h) + norm_side(h);
  float t = clampf(0.22f * norm_side(h), 2, 32);
  // When the limits meet, both base points land on the same x; the right one is then moved so that
  // the base is at least 1 wide.
  return {Vec2{l, bottom}, Vec2{l + 0.35f * fmaxf_(r - l, 1), bottom + t}, Vec2{fmaxf_(l + 1, r), bottom}};
}

ShapeItem new_text_box_shape(std::string name, float x, float y, float w, float h) {
  ShapeItem s = new_shape(std::move(name), x, y, w, h);
  s.kind = ShapeKind::TextBox;
  s.fill_rgba = {18, 22, 28, 220};
  s.stroke_width = 1.5f;
  s.label_text.clear();
  s.label_size = 16;
  // Uses the sides as stored in the shape, not the arguments, so the notch fits the box that is
  // kept.
  auto n = text_box_notch_points(s.x, s.y, s.w, s.h);
  s.points.assign(n.begin(), n.end());
  return s;
}

std::vector<Vec2> arrow_control_points(ArrowKind kind, Vec2 start, Vec2 end) {
  Vec2 d = end - start;
  // The floor of 1 avoids dividing by zero when start and end coincide; the normal is then zero
  // and all the points fall together.
  float L = fmaxf_(length(d), 1);
  float k = clampf(0.22f * L, 12, 80);
  Vec2 n{-d.y / L, d.x / L};
  // One point pushed to one side makes a simple bow; the other kind pushes two points to opposite
  // sides for an S. From (0, 0) to (100, 0) the bend is 22, giving (50, 22) for the bow, or (33,
  // 22) and (66, -18.7) for the S.
  if (kind == ArrowKind::Quadratic) return {start, (start + end) * 0.5f + n * k, end};
  return {start, start + d * 0.33f + n * k, start + d * 0.66f - n * (0.85f * k), end};
}

ShapeItem new_curve_arrow_shape(std::string name, ArrowKind kind, Vec2 start, Vec2 end) {
  ShapeItem s = new_shape(std::move(name), 0, 0, 1, 1);
  s.points = arrow_control_points(kind, start, end);
  s.kind = ShapeKind::CurveArrow;
  s.arrow_kind = kind;
  s.fill_rgba = {0, 0, 0, 0};
  s.stroke_rgba = {72, 186, 154, 255};
  s.stroke_width = 2;
  s.stroke_join = StrokeJoin::Round;
  s.stroke_cap = StrokeCap::Round;
  s.label_size = 14;
  // Runs after the points and the kind are set, as the shape was made with a placeholder box of 1
  // by 1.
  update_arrow_bounds(s);
  return s;
}

}  // namespace wd::ink_slate
