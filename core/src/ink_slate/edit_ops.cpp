/*
 * Reads and edits the current artboard of a design: which shapes are selected and how far they
 * reach, deleting them, putting pictures, SVG shapes or ready shapes on the board, and planning
 * the picture made for a copy. Selection lives in two places, a single id and a list of ids, and
 * readers here honour both. The placing functions share one order: make sure an artboard exists,
 * take the undo snapshot, look the artboard up again, add the shapes, select the last one.
 * Failures return before the snapshot, so they leave no undo step behind.
 */
#include "ink_slate/edit_ops.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_set>

#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/paste_place.hpp"
#include "ink_slate/svg.hpp"
#include "lists/identity.hpp"

namespace wd::ink_slate {

namespace {

bool turns_with_box(ShapeKind k) {
  return k == ShapeKind::Rect || k == ShapeKind::Ellipse || k == ShapeKind::Image || k == ShapeKind::Number ||
         k == ShapeKind::TextBox;
}

// Canonical form needs the file to exist; when it can't be had, the text comes back unchanged and
// `resolved` tells the caller not to trust it as a real location.
std::string comparable_path(const std::string& p, bool& resolved) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  resolved = !ec;
  return ec ? p : c.string();
}

// Two files that both exist are compared by real location, so links and relative spellings match.
// If either can't be resolved, the spellings decide, with slashes unified and ASCII letters
// lowered: "C:\Pics\A.png" equals "c:/pics/a.png".
bool same_file(const std::string& a, const std::string& b) {
  bool ra = false, rb = false;
  std::string ca = comparable_path(a, ra), cb = comparable_path(b, rb);
  if (ra && rb) return ca == cb;
  auto fold = [](std::string s) {
    for (char& c : s) {
      if (c == '\\') c = '/';
      else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
  };
  return fold(a) == fold(b);
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// ---- selection ----

bool is_selected(const ArtboardItem& ab, const ShapeItem& s) {
  if (ab.selected_shape && *ab.selected_shape == s.id) return true;
  return std::find(ab.selected_ids.begin(), ab.selected_ids.end(), s.id) != ab.selected_ids.end();
}

// Gathers both selection places once, so a pass over many shapes needs no list search per shape.
// Selection changes made afterwards are not seen; build a new lookup for them.
SelectionLookup::SelectionLookup(const ArtboardItem& ab) : ids_(ab.selected_ids.begin(), ab.selected_ids.end()) {
  if (ab.selected_shape) ids_.insert(*ab.selected_shape);
}

// Clones in the artboard's order. Hidden shapes are left out even when selected, locked ones are
// kept.
std::vector<ShapeItem> selected_visible_shapes(const ArtboardItem& ab) {
  std::vector<ShapeItem> out;
  const SelectionLookup selected(ab);
  for (const auto& s : ab.shapes)
    if (s.visible && selected(s)) out.push_back(clone_shape(s));
  return out;
}

void BoundsBuilder::take(Vec2 p) {
  // One NaN or infinite coordinate would spoil the whole box, so such a point is dropped and does
  // not count towards `any_`.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  x0_ = std::min(x0_, p.x), y0_ = std::min(y0_, p.y), x1_ = std::max(x1_, p.x), y1_ = std::max(y1_, p.y);
  any_ = true;
}

void BoundsBuilder::add(const ShapeItem& s) {
  // Has to come before the corner case below, which would also accept a text box and miss its
  // notch.
  if (s.kind == ShapeKind::TextBox && s.points.size() >= 3) {
    const Box b = compute_shape_bounds(s);  // the speech bubble's notch included
    take({b.x, b.y});
    take({b.x + b.w, b.y + b.h});
  } else if (turns_with_box(s.kind)) {
    for (Vec2 c : compute_shape_corners(s)) take(c);
  } else {
    Box b = normalized_box(s);
    take({b.x, b.y});
    take({b.x + b.w, b.y + b.h});
  }
}

std::optional<Box> BoundsBuilder::box() const {
  if (!any_) return std::nullopt;
  // At least 1 by 1, so a level line of height 0 still gives a box that can be divided by; the
  // origin stays put.
  return Box{x0_, y0_, std::max(x1_ - x0_, 1.0f), std::max(y1_ - y0_, 1.0f)};
}

std::optional<Box> compute_selection_bounds(const ArtboardItem& ab, bool skip_locked) {
  const SelectionLookup selected(ab);
  BoundsBuilder bounds;
  for (const auto& s : ab.shapes)
    if (s.visible && selected(s) && !(skip_locked && s.locked)) bounds.add(s);
  return bounds.box();
}

// ---- history ----

ArtboardItem* repair_current_artboard(DesignStore& design, bool& changed) {
  // Only the page and artboard choices are repaired. A layer choice that is unset or matches no
  // layer gives null. `changed` is or-ed, so a true value the caller brings in survives.
  for (auto& layer : design.layers) {
    if (!design.selected_layer || layer.id != *design.selected_layer) continue;
    changed |= lists::ensure_selected_id(layer.pages, layer.selected_page);
    for (auto& page : layer.pages) {
      if (!layer.selected_page || page.id != *layer.selected_page) continue;
      changed |= lists::ensure_selected_id(page.artboards, page.selected_artboard);
      for (auto& ab : page.artboards)
        if (page.selected_artboard && ab.id == *page.selected_artboard) return &ab;
    }
  }
  return nullptr;
}

DeleteOutcome delete_selected(EditHistory& h, DesignStore& design) {
  DeleteOutcome out;
  ArtboardItem* ab = find_current_artboard(design);
  // Nothing selected means no snapshot, so an idle delete adds no undo step.
  if (!ab || (ab->selected_ids.empty() && !ab->selected_shape)) return out;
  push_undo(h, design);
  out.recorded = true;
  ab = repair_current_artboard(design, out.changed);
  if (!ab) return out;
  // Called for its effect on the artboard, the result being dropped. The ids to delete are then
  // read from `selected_ids` alone, so the primary shape goes only if it is listed there by now.
  get_primary_selection(*ab);
  std::set<std::string> ids(ab->selected_ids.begin(), ab->selected_ids.end());
  const std::size_t before = ab->shapes.size();
  // Matching is by id only: locked and hidden shapes go too, and ids without a shape add nothing
  // to `removed`.
  ab->shapes.erase_if([&](const ShapeItem& s) { return ids.count(s.id) != 0; });
  out.removed = before - ab->shapes.size();
  ab->selected_ids.clear();
  ab->selected_shape.reset();
  // `changed` may already be true from the repair, so it can be set while `removed` is 0.
  if (out.removed > 0) out.changed = true;
  return out;
}

// ---- board image ----

std::optional<Box> find_board_image_box(const DesignStore& design, const std::string& path) {
  // Preference runs from the selected image, through the last listed image showing the same file,
  // to the last listed image of any kind. The box is the raw position and size: rotation is
  // ignored and signs are kept, so callers must expect negative sizes.
  const ArtboardItem* ab = find_current_artboard(design);
  if (!ab) return std::nullopt;
  auto box = [](const ShapeItem& s) { return Box{s.x, s.y, s.w, s.h}; };
  if (ab->selected_shape)
    for (const auto& s : ab->shapes)
      if (s.id == *ab->selected_shape && s.kind == ShapeKind::Image) return box(s);
  if (!path.empty())
    for (auto it = ab->shapes.rbegin(); it != ab->shapes.rend(); ++it)
      if (it->kind == ShapeKind::Image && it->image_path && same_file(*it->image_path, path)) return box(*it);
  for (auto it = ab->shapes.rbegin(); it != ab->shapes.rend(); ++it)
    if (it->kind == ShapeKind::Image) return box(*it);
  return std::nullopt;
}

// ---- placing ----

tl::expected<std::string, PlaceError> place_imported_image(EditHistory& h, DesignStore& design,
                                                           const std::string& path, float w, float hgt) {
  bool repaired = false;
  // Checked ahead of the snapshot, which is also why the second look-up below is used without a
  // null test.
  if (!repair_current_artboard(design, repaired)) return tl::unexpected(PlaceError::NoArtboard);
  push_undo(h, design);
  ArtboardItem* ab = repair_current_artboard(design, repaired);
  if (ab->cols == 0) ab->cols = 1;
  if (ab->rows == 0) ab->rows = 1;
  // Written as a negation so that NaN is replaced along with zero and negative sizes.
  if (!(ab->unit_w > 0)) ab->unit_w = 800;
  if (!(ab->unit_h > 0)) ab->unit_h = 600;
  ab->width = ab->unit_w * float(ab->cols);
  ab->height = ab->unit_h * float(ab->rows);
  ab->image_path.reset();
  std::string name = std::filesystem::path(path).stem().string();
  if (name.empty()) name = "Image";
  // Centred, but never starting left of or above the artboard: a picture 1000 wide on a board of
  // 800 would start at -100 and is put at 0, running over the right edge.
  float x = std::max(0.0f, (ab->width - w) / 2), y = std::max(0.0f, (ab->height - hgt) / 2);
  ShapeItem s = new_image_shape(name, path, x, y, w, hgt);
  std::string id = s.id;
  ab->shapes.push_back(std::move(s));
  select_single(*ab, id);
  return id;
}

tl::expected<SvgImport, SvgImportFailure> place_imported_svg(EditHistory& h, DesignStore& design,
                                                             std::string_view svg_text, const SvgLimits& limits) {
  SvgImport out;
  std::vector<ShapeItem> shapes;
  // A picture on the board decides the mode: with one, the SVG is scaled to its size and added
  // beside it; without one, the shapes keep their read size and replace everything on the
  // artboard.
  if (auto box = find_board_image_box(design, "")) {
    const float W = std::max(std::fabs(finite_or(box->w, 1)), 1.0f), H = std::max(std::fabs(finite_or(box->h, 1)), 1.0f);
    auto root = read_svg_root(svg_text, W, H);
    if (!root) return tl::unexpected(SvgImportFailure{SvgImportError::ScaleFailed, root.error(), {}});
    SvgShapes read = parse_svg_shapes(root->document, limits);
    shapes = std::move(read.shapes);
    out.left_out = read.left_out;
    std::size_t n = 0;
    for (auto& s : shapes) {
      s.name = "SVG " + std::to_string(++n);
      // Leaves a gap of 24 to the picture: for a box at x 100 and 200 wide, the shapes move right
      // by 324.
      translate_shape(s, box->x + W + 24, box->y);
    }
    out.scaled = true;
    out.box = Box{box->x, box->y, W, H};
    out.svg_w = root->vb_w, out.svg_h = root->vb_h, out.scale_x = root->scale_x, out.scale_y = root->scale_y;
  } else {
    SvgShapes read = parse_svg_shapes(svg_text, limits);
    shapes = std::move(read.shapes);
    out.left_out = read.left_out;
  }
  if (shapes.empty()) return tl::unexpected(SvgImportFailure{SvgImportError::NoShapes, {}, out.left_out});
  bool repaired = false;
  if (!repair_current_artboard(design, repaired))
    return tl::unexpected(SvgImportFailure{SvgImportError::NoArtboard, {}, {}});
  push_undo(h, design);
  ArtboardItem* ab = repair_current_artboard(design, repaired);
  out.count = shapes.size();
  // Names and the last id are collected while `shapes` still owns its items; below they are moved
  // out.
  if (!out.left_out.even_odd_ids.empty()) {
    const std::set<std::string> ids(out.left_out.even_odd_ids.begin(), out.left_out.even_odd_ids.end());
    for (const ShapeItem& s : shapes)
      if (ids.count(s.id)) out.left_out.even_odd_names.push_back(s.name);
  }
  std::string last = shapes.back().id;
  if (out.scaled) {
    for (auto& s : shapes) ab->shapes.push_back(std::move(s));
  } else {
    // Counted before the assignment drops the earlier shapes.
    out.replaced = ab->shapes.size();
    ab->shapes = std::move(shapes);
  }
  select_single(*ab, last);
  return out;
}

tl::expected<std::string, PlaceError> place_pasted_image(EditHistory& h, DesignStore& design, const std::string& path,
                                                         float w, float hgt, std::optional<Vec2> anchor) {
  bool repaired = false;
  if (!repair_current_artboard(design, repaired)) return tl::unexpected(PlaceError::NoArtboard);
  push_undo(h, design);
  ArtboardItem* ab = repair_current_artboard(design, repaired);
  ab->cols = std::max(ab->cols, 1u);
  ab->rows = std::max(ab->rows, 1u);
  if (!(ab->unit_w > 0)) ab->unit_w = 800;
  if (!(ab->unit_h > 0)) ab->unit_h = 600;
  ab->width = ab->unit_w * static_cast<float>(ab->cols);
  ab->height = ab->unit_h * static_cast<float>(ab->rows);
  // NaN, infinite or smaller sizes become 1 before the box is worked out from them.
  w = std::max(finite_or(w, 1), 1.0f), hgt = std::max(finite_or(hgt, 1), 1.0f);
  const Box box = pasted_picture_box({ab->width, ab->height}, {w, hgt}, anchor);
  ShapeItem s = new_image_shape(pasted_picture_name(*ab), path, box.x, box.y, box.w, box.h);
  std::string id = s.id;
  ab->shapes.push_back(std::move(s));
  select_single(*ab, id);
  return id;
}

// Shapes keep the ids they come with. An empty list still records an undo step, returns 0 and
// leaves the selection alone.
tl::expected<std::size_t, PlaceError> place_shapes(EditHistory& h, DesignStore& design, std::vector<ShapeItem> shapes) {
  bool repaired = false;
  if (!repair_current_artboard(design, repaired)) return tl::unexpected(PlaceError::NoArtboard);
  push_undo(h, design);
  ArtboardItem* ab = repair_current_artboard(design, repaired);
  std::optional<std::string> last;
  if (!shapes.empty()) last = shapes.back().id;
  const std::size_t n = shapes.size();
  for (auto& s : shapes) ab->shapes.push_back(std::move(s));
  if (last) select_single(*ab, last);
  return n;
}

// ---- copies ----

CopyPlan plan_copy_image(const std::vector<ShapeItem>& shapes, const Box& bounds, const ArtboardItem& ab,
                         Vec2 fitted, float zoom, float ppp) {
  CopyPlan p;
  float widest = 0;
  for (const auto& s : shapes) widest = std::max(widest, std::isfinite(s.stroke_width) ? s.stroke_width : 0.0f);
  // Half the widest stroke plus 2 spare: a stroke of 4 gives a margin of 4, so bounds 100 wide
  // become 108.
  p.margin = widest / 2 + 2;
  p.source = {bounds.x - p.margin, bounds.y - p.margin, std::max(bounds.w + 2 * p.margin, 1.0f),
              std::max(bounds.h + 2 * p.margin, 1.0f)};
  // Mitres, arrow heads and text reach past the half width: the picture holds all that is drawn.
  if (auto drawn = compute_drawn_bounds(shapes)) {
    // The union with the drawn box can only enlarge the source, never cut into the margin.
    const float x0 = std::min(p.source.x, drawn->x - 2), y0 = std::min(p.source.y, drawn->y - 2);
    const float x1 = std::max(p.source.x + p.source.w, drawn->x + drawn->w + 2);
    const float y1 = std::max(p.source.y + p.source.h, drawn->y + drawn->h + 2);
    p.source = {x0, y0, x1 - x0, y1 - y0};
  }
  float base = 1;
  if (ab.width > 1 && ab.height > 1 && fitted.x > 1)
    base = std::max(std::min(fitted.x / ab.width, fitted.y / ab.height), 0.05f);
  // The fallback is applied first because a clamp lets NaN through. A fit of 0.5 at zoom 1 and 2
  // pixels per point gives 1, raised to 2.
  float scale = std::clamp(finite_or(base * zoom * ppp, 2), 2.0f, 8.0f);
  double w = double(p.source.w) * scale, h = double(p.source.h) * scale;
  if (w > 4096 || h > 4096) {
    // One factor for both sides keeps the proportions: 6000 by 2000 becomes 4096 by 1365.
    double k = std::min(4096 / w, 4096 / h);
    w *= k, h *= k;
  }
  // A very thin source can round to 0 after shrinking, as 2 by 40000 does (0.2 wide), so each side
  // is held to at least 1 pixel.
  p.width = std::uint32_t(std::clamp(std::round(w), 1.0, 4096.0));
  p.height = std::uint32_t(std::clamp(std::round(h), 1.0, 4096.0));
  return p;
}

}  // namespace wd::ink_slate
