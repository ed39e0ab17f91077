/*
 * Tests shapes against area limits and selects or deletes the hits. Both actions first gather the
 * ids of the hits from the current artboard and stop with a status line if there are none. Only
 * then do they fetch the artboard again through settled_current_artboard and change it by those
 * ids.
 */
#include "ink_slate/area_filter.hpp"

#include <set>

#include "ink_slate/arrange_board.hpp"
#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/edit_helpers.hpp"

namespace wd::ink_slate {

namespace {

// Widens both limits: with min 10 and max 100, areas from about 9.95 to 100.05 pass.
constexpr float kSlack = 0.05f;

}  // namespace

bool area_filter_matches(const AreaFilter& f, const ShapeItem& s) {
  // The negated comparisons, here and for the area below, also turn away NaN.
  if (!(f.max > 0)) return false;
  if (f.polygons_only && s.kind != ShapeKind::Polygon) return false;
  const float area = compute_shape_area(s);
  if (!(area <= f.max + kSlack)) return false;
  return !f.min_on || area >= f.min - kSlack;
}

std::vector<std::string> collect_area_matches(const ShapeList& shapes, const AreaFilter& f) {
  std::vector<std::string> out;
  for (const auto& s : shapes)
    if (area_filter_matches(f, s)) out.push_back(s.id);
  return out;
}

bool select_area_matches(EditContext& ctx, const AreaFilter& f) {
  const ArtboardItem* ab = find_current_artboard(ctx.design.store);
  std::vector<std::string> hits;
  if (ab) hits = collect_area_matches(ab->shapes, f);
  if (hits.empty()) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1557));
    return false;
  }
  ArtboardItem* live = settled_current_artboard(ctx.design);
  set_selection_ids(*live, hits);
  // The selection belongs to the artboard, so changing it marks the design dirty.
  ctx.design.dirty = true;
  ctx.status = tr_prefixed_fmt(ctx.lang, kModule, key(1567), {std::to_string(hits.size())});
  return true;
}

bool delete_area_matches(EditContext& ctx, const AreaFilter& f) {
  const ArtboardItem* ab = find_current_artboard(ctx.design.store);
  std::vector<std::string> hits;
  if (ab) hits = collect_area_matches(ab->shapes, f);
  if (hits.empty()) {
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1557));
    return false;
  }
  const std::set<std::string> ids(hits.begin(), hits.end());
  // The undo entry must come before the erase; it is popped again if nothing was removed, so no
  // empty step stays in the history.
  record_undo(ctx);
  ArtboardItem* live = settled_current_artboard(ctx.design);
  std::size_t removed = 0;
  if (live) {
    removed = live->shapes.erase_if([&](const ShapeItem& s) { return ids.count(s.id) != 0; });
    set_selection_ids(*live, live->selected_ids);
  }
  if (removed == 0) {
    pop_undo(ctx.history);
    ctx.status = tr_prefixed(ctx.lang, kModule, key(1585));
    return false;
  }
  ctx.design.dirty = true;
  report_edit(ctx, tr_prefixed_fmt(ctx.lang, kModule, key(1584), {std::to_string(removed), std::to_string(ids.size())}));
  return true;
}

}  // namespace wd::ink_slate
