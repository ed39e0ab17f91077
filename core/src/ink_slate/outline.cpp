/*
 * Applies one frame of outline requests to the current artboard and works out what its selection
 * allows. Toggles report through their return value, while renames, drops and clicks are detected
 * through the design's dirty flag, which is cleared for that purpose and merged back afterwards. A
 * drop is first computed as a list of ids, and the shapes are then moved to match it.
 */
#include "ink_slate/outline.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ink_slate/canvas_gesture.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {


std::string shape_label(ArtboardItem& ab, const std::string& id) {
  const ShapeItem* s = find_shape(ab, id);
  return s ? s->name : id;
}

// Flips a flag of one shape as an undo step; the status names the shape and the new state.
bool toggle_flag(EditContext& ctx, const std::string& id, bool ShapeItem::*flag, const char* on, const char* off) {
  // The snapshot has to precede the flip. Artboard and shape are looked up after it, and if either
  // is missing the step just pushed is popped again.
  push_undo(ctx.history, ctx.design.store);
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  ShapeItem* s = ab ? find_shape(*ab, id) : nullptr;
  if (!s) {
    pop_undo(ctx.history);
    return false;
  }
  s->*flag = !(s->*flag);
  ctx.design.dirty = true;
  ctx.status = ink_status(s->name + " " + (s->*flag ? on : off));
  return true;
}

bool drop_shape(EditContext& ctx, const OutlineDrop& drop) {
  if (drop.dragged == drop.target) return false;
  ArtboardItem* ab = settled_current_artboard(ctx.design);
  if (!ab) return false;
  const auto order = reordered_ids(ab->shapes, drop);
  if (!order) return false;
  std::vector<std::string> old_order;
  old_order.reserve(ab->shapes.size());
  for (const auto& s : std::as_const(ab->shapes)) old_order.push_back(s.id);
  // Everything up to here only compares ids, so a drop that changes nothing returns before an undo
  // step is pushed.
  if (*order == old_order) return false;
  // Taken before the shapes are moved out of the list below.
  const std::string label = shape_label(*ab, drop.dragged);
  push_undo(ctx.history, ctx.design.store);
  ab = settled_current_artboard(ctx.design);
  std::unordered_map<std::string, ShapeItem> by_id;
  by_id.reserve(ab->shapes.size());
  for (auto& s : ab->shapes) by_id.emplace(s.id, std::move(s));
  std::vector<ShapeItem> rebuilt;
  rebuilt.reserve(by_id.size());
  for (const auto& id : *order) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    rebuilt.push_back(std::move(it->second));
    by_id.erase(it);
  }
  ab->shapes = std::move(rebuilt);
  ctx.design.dirty = true;
  const std::string line = "Moved " + label + " in Outline";
  ctx.status = ink_status(line);
  push_recent_capped(ctx.canvas, line);
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> reordered_ids(const ShapeList& shapes, const OutlineDrop& drop) {
  if (shapes.size() < 2 || drop.dragged == drop.target) return std::nullopt;
  std::vector<std::string> display;  // front first
  display.reserve(shapes.size());
  for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) display.push_back(it->id);
  auto d = std::find(display.begin(), display.end(), drop.dragged);
  if (d == display.end()) return std::nullopt;
  // The target is looked up only after this, because erasing shifts positions and invalidates
  // iterators.
  display.erase(d);
  auto t = std::find(display.begin(), display.end(), drop.target);
  if (t == display.end()) return std::nullopt;
  // Stored a, b, c is listed as c, b, a; dropping a before c gives a, c, b, stored as b, c, a.
  // With `before` false it gives c, a, b, stored as b, a, c.
  display.insert(drop.before ? t : t + 1, drop.dragged);
  std::reverse(display.begin(), display.end());  // back first, as stored
  return display;
}

bool apply_outline_requests(EditContext& ctx, OutlineRenameState& rename, OutlineRequests req) {
  bool changed = false;
  if (req.toggle_visible) changed |= toggle_flag(ctx, *req.toggle_visible, &ShapeItem::visible, "visible", "hidden");
  if (req.toggle_locked) changed |= toggle_flag(ctx, *req.toggle_locked, &ShapeItem::locked, "locked", "unlocked");
  const bool was_dirty = ctx.design.dirty;
  // Cleared so that the flag tells whether the steps below changed something; `was_dirty`, which
  // already includes the toggles, is merged back at the end.
  ctx.design.dirty = false;
  if (req.rename_commit) rename_shape(ctx, req.rename_commit->id, req.rename_commit->name);
  if (req.drop_reorder) drop_shape(ctx, *req.drop_reorder);
  if (req.row_click && !req.drop_reorder) {
    const std::string& id = *req.row_click;
    // Clicking the row being renamed leaves its rename running. For another row, id and text are
    // taken out and the state is reset before the rename is applied.
    if (rename.renaming_id && *rename.renaming_id != id) {
      const std::string old = *rename.renaming_id;
      std::string text = std::move(rename.buffer);
      rename.buffer.clear();
      rename.renaming_id.reset();
      rename_shape(ctx, old, text);
    }
    if (ArtboardItem* ab = settled_current_artboard(ctx.design)) {
      const std::string label = shape_label(*ab, id);
      select_single(*ab, id);
      ctx.design.dirty = true;
      ctx.status = ink_status("Selected " + label);
    }
  }
  changed |= ctx.design.dirty;
  ctx.design.dirty = ctx.design.dirty || was_dirty;
  return changed;
}

ArrangeAvailability arrange_availability(const ArtboardItem& ab) {
  ArrangeAvailability out;
  const std::unordered_set<std::string_view> ids(ab.selected_ids.begin(), ab.selected_ids.end());
  bool any_selected = false;
  for (const ShapeItem& s : ab.shapes) {
    if (!ids.count(s.id) && !(ab.selected_shape && *ab.selected_shape == s.id)) continue;
    // Set before the hidden and locked test: with two shapes and only a locked one selected,
    // `order` is true while `active` stays 0.
    any_selected = true;
    if (!s.visible || s.locked) continue;
    ++out.active;
    if (s.kind != ShapeKind::Image) out.mirror = true;
  }
  out.order = ab.shapes.size() >= 2 && any_selected;
  return out;
}

// A selected id that matches no shape also gives none and leaves the filter untouched.
std::optional<std::string> area_max_from_selection(AreaFilter& filter, const ArtboardItem& ab, AppLocale lang) {
  if (!ab.selected_shape) return std::nullopt;
  for (const ShapeItem& s : ab.shapes)
    if (s.id == *ab.selected_shape) {
      filter.max = compute_shape_area(s);
      return tr_prefixed_fmt(lang, "InkSlate", static_cast<TextKey>(1583), {format_number_trimmed(filter.max, 1)});
    }
  return std::nullopt;
}

}  // namespace wd::ink_slate
