/*
 * Edits the current artboard for the canvas: picks and adds shapes, places guides, resizes the
 * tile grid, and works out zoom, text field and capture rectangles. The edits look up the current
 * artboard first and do nothing useful without one. The list of shapes is the stacking order with
 * the topmost last, so hits are searched from its end and new shapes are appended. A selection
 * lives in two fields that must agree: the list of ids and the primary id, which is the last of
 * them. No undo snapshot is taken here, so callers record theirs before calling.
 */
#include "ink_slate/arrange_board.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/image_decode.hpp"
#include "common/text.hpp"
#include "ink_slate/arrange.hpp"
#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {



bool inside(const std::array<float, 4>& b, Vec2 p) { return p.x >= b[0] && p.y >= b[1] && p.x <= b[2] && p.y <= b[3]; }

// Brings counts and tile sizes into range, then derives the artboard size from them: 3 columns of
// 800 give a width of 2400. Width and height are overwritten here, so any change to the counts
// must be followed by another call.
void normalize_grid(ArtboardItem& ab) {
  ab.cols = std::max<std::uint32_t>(ab.cols, 1);
  ab.rows = std::max<std::uint32_t>(ab.rows, 1);
  // The negated test also catches NaN, which a plain comparison with zero would let through.
  if (!(ab.unit_w > 0)) ab.unit_w = 800;
  if (!(ab.unit_h > 0)) ab.unit_h = 600;
  ab.width = float(ab.cols) * ab.unit_w;
  ab.height = float(ab.rows) * ab.unit_h;
}

}  // namespace

bool click_select_at(DesignState& design, Vec2 point, bool toggle) {
  ArtboardItem* ab = current(design);
  if (!ab) return false;
  get_primary_selection(*ab);
  const ShapeItem* hit = nullptr;
  // Walks from the end of the list, so where shapes overlap the upper one wins.
  for (auto it = ab->shapes.crbegin(); it != ab->shapes.crend(); ++it)
    if (it->visible && shape_hit_test(*it, point)) {
      hit = &*it;
      break;
    }
  // Toggling edits the id list directly: with a and b selected, a toggle on b leaves a as the
  // primary. A miss takes the other branch even with toggle on and clears the selection.
  if (hit && toggle) {
    auto& ids = ab->selected_ids;
    if (auto at = std::find(ids.begin(), ids.end(), hit->id); at != ids.end()) ids.erase(at);
    else ids.push_back(hit->id);
    ab->selected_shape.reset();
    if (!ids.empty()) ab->selected_shape = ids.back();
  } else {
    select_single(*ab, hit ? std::optional<std::string>(hit->id) : std::nullopt);
  }
  // True means there was an artboard to work on, not that a shape was hit.
  return true;
}

bool select_only_shape(DesignState& design, const std::string& id) {
  ArtboardItem* ab = current(design);
  if (!ab) return false;
  select_single(*ab, id);
  return true;
}

// Ids that name no shape are dropped, while repeated ids stay repeated. The list is cleared before
// `ids` is read, so `ids` must not be the artboard's own `selected_ids`.
void set_selection_ids(ArtboardItem& ab, const std::vector<std::string>& ids) {
  ab.selected_ids.clear();
  for (const auto& id : ids)
    if (std::any_of(ab.shapes.cbegin(), ab.shapes.cend(), [&](const ShapeItem& s) { return s.id == id; }))
      ab.selected_ids.push_back(id);
  ab.selected_shape.reset();
  if (!ab.selected_ids.empty()) ab.selected_shape = ab.selected_ids.back();
}

// The selected id may differ from that of the added shape; it is passed on without a check.
bool add_shape_select_id(DesignState& design, ShapeItem shape, const std::string& select_id) {
  ArtboardItem* ab = current(design);
  if (!ab) return false;
  ab->shapes.push_back(std::move(shape));
  select_single(*ab, select_id);
  return true;
}

bool add_shape_selected(DesignState& design, ShapeItem shape) {
  // The id is copied out first because the shape is moved away in the next call.
  std::string id = shape.id;
  return add_shape_select_id(design, std::move(shape), id);
}

void set_shape_label_text(DesignState& design, const std::string& id, const std::string& text) {
  ArtboardItem* ab = current(design);
  if (!ab) return;
  // A search without a match gives an index that is not below the size, so an unknown id changes
  // nothing.
  const std::size_t i = ab->shapes.find_index([&](const ShapeItem& s) { return s.id == id; });
  if (i < ab->shapes.size()) ab->shapes[i].label_text = text;
}

bool add_guide_at(DesignState& design, std::uint8_t axis, Vec2 point, std::optional<std::size_t>& dragged) {
  ArtboardItem* ab = current(design);
  if (!ab) return false;
  ArtboardGuide g;
  g.axis = axis == 0 ? GuideAxis::Vertical : GuideAxis::Horizontal;
  g.pos = axis == 0 ? point.x : point.y;
  ab->guides.push_back(g);
  // The new guide is last in the list, which makes its index the size less one.
  dragged = ab->guides.size() - 1;
  return true;
}

std::optional<TileResize> resize_tile_grid(DesignState& design, bool remove, std::uint8_t side, AppLocale lang) {
  ArtboardItem* ab = current(design);
  if (!ab) return std::nullopt;
  // Counts are at least 1 from here on, so the check below keeps the unsigned count from being
  // taken under 1.
  normalize_grid(*ab);
  const bool columns = side <= 1;
  const bool allowed = !remove || (columns ? ab->cols > 1 : ab->rows > 1);
  TileResize out;
  if (allowed) {
    std::uint32_t& count = columns ? ab->cols : ab->rows;
    count = remove ? count - 1 : count + 1;
    const float step = remove ? -1.0f : 1.0f;
    // Only a change at the left or top moves the shapes, since the origin stays at the top left
    // corner. With 800 wide tiles, removing the left column takes a shape from x 900 to 100, and
    // one spanning 100 to 200 to -700 to -600, where the sweep below deletes it.
    if (side == 0)
      for (auto& s : ab->shapes) translate_shape(s, step * ab->unit_w, 0);
    if (side == 2)
      for (auto& s : ab->shapes) translate_shape(s, 0, step * ab->unit_h);
    // The sweep compares against the width and height, so they must be renewed before it runs.
    normalize_grid(*ab);
    const std::size_t before = ab->shapes.size();
    // A shape stays if any part of it overlaps the artboard. Sides under 1 count as 1, so that a
    // flat line is not lost for having no area; touching the edge from outside is not enough. The
    // sweep also runs when a tile was added.
    ab->shapes.erase_if([&](const ShapeItem& s) {
      const Box b = compute_shape_bounds(s);
      const bool stays = b.x + std::fmax(b.w, 1.0f) > 0 && b.y + std::fmax(b.h, 1.0f) > 0 && b.x < ab->width &&
                         b.y < ab->height;
      return !stays;
    });
    out.removed_shapes = before - ab->shapes.size();
    get_primary_selection(*ab);
  }
  static constexpr int kSideWords[] = {1167, 1169, 1170, 1172};
  const std::string size = tr_fmt(lang, key(4067),
                                  {fmt::format("{:.0f}", ab->width), fmt::format("{:.0f}", ab->height),
                                   std::to_string(ab->cols), std::to_string(ab->rows)});
  // The mask keeps the index within the four side words for any value of `side`.
  out.status = tr_prefixed_fmt(lang, kModule, key(remove ? 4066 : 4065), {lookup_text(lang, key(kSideWords[side & 3])), size});
  if (out.removed_shapes > 0) out.status += " · " + tr_fmt(lang, key(4068), {std::to_string(out.removed_shapes)});
  return out;
}

void finish_shape_session(CanvasState& canvas, DesignState& design, bool back_to_select) {
  // Moving from an optional leaves it engaged, so the reset on the next line is what really ends
  // the session. A second call then finds no session and at most switches the tool.
  std::optional<RegularEdit> session = std::move(canvas.shape_session);
  canvas.shape_session.reset();
  if (session) {
    if (ArtboardItem* ab = current(design))
      if (const std::size_t i = ab->shapes.find_index([&](const ShapeItem& s) { return s.id == session->shape_id; });
          i < ab->shapes.size())
        ab->shapes[i].fill_rgba = session->saved_fill;
    design.dirty = true;
    if (canvas.drag_mode == DragMode::RegularTip) reset_canvas_interaction(canvas);
  }
  if (back_to_select) canvas.tool = CanvasTool::Select;
}

TextKey zoom_to_selection(CanvasState& canvas, const DesignState& design) {
  const ArtboardItem* ab = find_current_artboard(design.store);
  std::optional<Box> sel;
  if (ab) sel = compute_selection_bounds(*ab, false);
  const Vec2 view = canvas.view_size;
  // Views smaller than 8 points, or NaN, fall back to the fitted artboard as if nothing were
  // selected.
  if (!ab || !sel || !(view.x >= 8) || !(view.y >= 8)) {
    canvas.zoom = 1;
    canvas.pan = {};
    return key(1114);
  }
  auto at_least_1 = [](float v) { return std::isnan(v) ? 1.0f : std::fmax(v, 1.0f); };
  const float W = at_least_1(ab->width), H = at_least_1(ab->height);
  const float sw = at_least_1(sel->w), sh = at_least_1(sel->h);
  // `fit` is the scale that shows the whole artboard, and the zoom is a multiple of it. View 1000
  // × 800 and artboard 800 × 600 give 1.25; a 200 × 100 selection wants 860 / 200 = 4.3, so the
  // zoom is 4.3 / 1.25 = 3.44.
  const float fit = std::fmax(std::fmin(view.x / W, view.y / H), 0.05f);
  const float target = std::fmax(std::fmin(0.86f * view.x / sw, 0.86f * view.y / sh), 0.01f);
  canvas.zoom = std::clamp(target / fit, 0.15f, 16.0f);
  const Vec2 centre = box_center(*sel);
  // Uses the clamped zoom rather than `target`, so the selection is centred even when the limits
  // changed the scale. In the example a centre at (200, 150) pans by (200, 150) × 4.3 = (860,
  // 645).
  canvas.pan = (Vec2{W / 2, H / 2} - centre) * (fit * canvas.zoom);
  return key(1115);
}

std::optional<Rgba> hover_tint_color(std::uint8_t state) {
  if (state == 0) return std::nullopt;
  if (state == 1) return Rgba{180, 220, 230, 14};
  return Rgba{210, 95, 85, 22};
}

std::uint8_t classify_press_boxes(const std::array<float, 4>& a, const std::array<float, 4>& b,
                                  const std::array<float, 4>& c, Vec2 p) {
  // The order decides overlaps: a point in both C and A gives 2.
  if (inside(c, p)) return 2;
  if (inside(a, p)) return 1;
  if (inside(b, p)) return 0;
  return 2;
}

std::optional<Vec2> read_image_file(const std::string& path) {
  // Through the one picture reader, so the size is the one shown (a JPEG's Exif orientation
  // applied) and the same pictures are refused.
  auto decoded = image::decode_file(path);
  if (!decoded || decoded->width <= 0 || decoded->height <= 0) return std::nullopt;
  return Vec2{float(decoded->width), float(decoded->height)};
}

bool adopt_board_images(DesignState& design) {
  bool changed = false;
  for (auto& layer : design.store.layers)
    for (auto& page : layer.pages)
      for (auto& ab : page.artboards) {
        if (!ab.image_path) continue;
        const std::string path = std::move(*ab.image_path);
        // The field is cleared before the file is tried, so each picture is handled once and an
        // unreadable one is not tried again on a later call.
        ab.image_path.reset();
        changed = true;
        const ShapeList& shapes = ab.shapes;
        if (std::any_of(shapes.begin(), shapes.end(),
                        [&](const ShapeItem& s) { return s.kind == ShapeKind::Image && s.image_path == path; }))
          continue;
        const auto size = read_image_file(path);
        if (!size) continue;
        std::string name = std::filesystem::path(path).filename().string();
        if (name.empty() || !utf8_valid(name)) name = "Image";
        // A picture larger than the artboard starts at 0 instead of a negative offset: on a width
        // of 800, one 400 wide goes to x 200 and one 1000 wide to x 0.
        ShapeItem shape = new_image_shape(std::move(name), path, std::max((ab.width - size->x) / 2, 0.0f),
                                          std::max((ab.height - size->y) / 2, 0.0f), size->x, size->y);
        // The id has to be read before the shape is moved into the list.
        select_single(ab, shape.id);
        ab.shapes.push_back(std::move(shape));
      }
  if (changed) design.dirty = true;
  return changed;
}

// ---- on-canvas text editing and copy-as-image capture ----

TextEditLayout text_edit_layout(const ShapeItem& s, Vec2 origin, float scale) {
  TextEditLayout out;
  const Box b = normalized_box(s);
  out.box = {origin.x + b.x * scale, origin.y + b.y * scale, b.w * scale, b.h * scale};
  out.shown = std::isfinite(out.box.x) && std::isfinite(out.box.y) && std::isfinite(out.box.w) &&
              std::isfinite(out.box.h) && out.box.w >= 24 && out.box.h >= 16;
  const float label = std::isfinite(s.label_size) ? std::fmax(s.label_size, 8.0f) : 8.0f;
  out.font_size = std::clamp(scale * label, 10.0f, 432.0f);
  // `std::clamp` hands NaN back unchanged, so a bad scale is caught here.
  if (!std::isfinite(out.font_size)) out.font_size = 10;
  // The margin is 18% of the shorter side within 2 to 12: a 100 × 50 box gets 9 and so a field of
  // 82 × 32. At font size 12 that holds 32 / 14.4 = 2 rows.
  const float margin = std::clamp(0.18f * std::fmin(out.box.w, out.box.h), 2.0f, 12.0f);
  out.field = {out.box.x + margin, out.box.y + margin, std::fmax(out.box.w - 2 * margin, 8.0f),
               std::fmax(out.box.h - 2 * margin, 8.0f)};
  const float rows = std::fmax(std::floor(out.field.h / (1.2f * out.font_size)), 1.0f);
  out.rows = int(std::clamp(rows, 2.0f, 16.0f));
  out.width = std::fmax(out.field.w, 8.0f);
  // A fully transparent stroke would make the text invisible, so the default colour stays then.
  if (s.stroke_rgba[3] != 0) out.colour = s.stroke_rgba;
  return out;
}

bool begin_copy_capture(CanvasState& canvas, const DesignState& design, Vec2 origin, float scale, const Box& rect,
                        std::string& status, AppLocale lang) {
  const ArtboardItem* ab = find_current_artboard(design.store);
  const std::optional<Box> bounds = ab ? compute_drawn_bounds(selected_visible_shapes(*ab)) : std::nullopt;
  if (!bounds) {
    canvas.copy_requested = false;
    status = tr_prefixed(lang, kModule, key(3614));
    return false;
  }
  // The drawn bounds hold the strokes, mitres, arrow heads and text; a pixel more for the edges.
  const float m = 1.0f / std::fmax(scale, 0.001f);
  // The margin was divided by the scale, so after scaling it is one screen point whatever the
  // zoom. Each edge is then cut to the canvas.
  const float x0 = std::fmax(origin.x + (bounds->x - m) * scale, rect.x);
  const float y0 = std::fmax(origin.y + (bounds->y - m) * scale, rect.y);
  const float x1 = std::fmin(origin.x + (bounds->x + bounds->w + m) * scale, rect.x + rect.w);
  const float y1 = std::fmin(origin.y + (bounds->y + bounds->h + m) * scale, rect.y + rect.h);
  // A selection scrolled out of view gives a negative extent and is refused here; the negated test
  // refuses NaN as well.
  if (!(x1 - x0 >= 1) || !(y1 - y0 >= 1)) {
    canvas.copy_requested = false;
    status = tr_prefixed(lang, kModule, key(4064));
    return false;
  }
  // On success `copy_requested` is left as it was, and only the failures above clear it.
  canvas.capture_rect = Box{x0, y0, x1 - x0, y1 - y0};
  return true;
}

}  // namespace wd::ink_slate
