/*
 * Works out the side pane's summaries on demand and keeps them. Each summary method first calls
 * check, which empties all slots when the artboard differs from the stored key; the method then
 * fills its own slot if that is empty, counts the build and answers from it. The artboard is read
 * through const access, so asking for a summary leaves the revisions in the key as they were. A
 * returned reference holds until a later call drops or rebuilds its slot.
 */
#include "ink_slate/side_pane_cache.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

namespace {

float side(float v) {
  const float a = std::fabs(v);
  return std::isnan(a) ? 1.0f : std::max(a, 1.0f);
}

}  // namespace

std::vector<MeasureRow> measure_selection(const ArtboardItem& ab, bool geometry) {
  std::vector<MeasureRow> rows;
  std::unordered_map<std::string_view, const ShapeItem*> by_id;
  by_id.reserve(ab.shapes.size());
  // When two shapes share an id, emplace keeps the first. Keys and pointers borrow from ab.shapes,
  // so the map must not outlive this call.
  for (const ShapeItem& s : ab.shapes) by_id.emplace(s.id, &s);
  rows.reserve(ab.selected_ids.size());
  for (const std::string& id : ab.selected_ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    const ShapeItem& s = *it->second;
    if (geometry) rows.push_back({s.name, compute_shape_area(s), compute_shape_perimeter(s)});
    else rows.push_back({s.name, side(s.w), side(s.h)});
  }
  return rows;
}

void SidePaneCache::check(const ArtboardItem& ab) {
  const std::uint64_t shapes = ab.shapes.revision();
  const bool same = key_ && key_->artboard == ab.id && key_->shapes == shapes &&
                    key_->ids == ab.selected_ids.revision() && key_->primary == ab.selected_shape;
  if (same) return;
  key_ = Key{ab.id, shapes, ab.selected_ids.revision(), ab.selected_shape};
  ids_.clear();
  selected_.reset();
  arrange_.reset();
  fill_.reset();
  inspector_.reset();
  // Must go together with inspector_: a rebuild sets the index only when it finds a primary, so an
  // old one would otherwise remain.
  primary_index_.reset();
  measures_[0].reset();
  measures_[1].reset();
  matches_.reset();
}

const std::unordered_set<std::string_view>& SidePaneCache::selected(const ArtboardItem& ab) {
  check(ab);
  if (!selected_) {
    ++builds_;
    // ids_ must be complete before views are taken, since a later push_back could move the
    // strings. A primary shape already among the ids collapses in the set.
    ids_ = ab.selected_ids.ids();
    if (ab.selected_shape) ids_.push_back(*ab.selected_shape);
    selected_.emplace();
    selected_->reserve(ids_.size());
    for (const std::string& id : ids_) selected_->insert(id);
  }
  return *selected_;
}

const ArrangeAvailability& SidePaneCache::arrange(const ArtboardItem& ab) {
  check(ab);
  if (!arrange_) {
    ++builds_;
    arrange_ = arrange_availability(ab);
  }
  return *arrange_;
}

const FillSelectionSummary& SidePaneCache::fill(const ArtboardItem& ab) {
  check(ab);
  if (!fill_) {
    ++builds_;
    fill_ = summarize_fill_selection(ab, ab.selected_ids);
  }
  return *fill_;
}

SelectionSummary SidePaneCache::inspector(const ArtboardItem& ab) {
  check(ab);
  if (!inspector_) {
    ++builds_;
    inspector_ = summarize_selection(ab);
    // Kept as a place in the list: the summary outlives the artboard it was read from.
    if (inspector_->primary)
      for (std::size_t i = 0; i < ab.shapes.size(); ++i)
        if (&ab.shapes[i] == inspector_->primary) {
          primary_index_ = i;
          break;
        }
    inspector_->primary = nullptr;
  }
  // Only this copy gets a pointer, taken from the artboard passed in; the cached summary keeps
  // null.
  SelectionSummary out = *inspector_;
  if (primary_index_ && *primary_index_ < ab.shapes.size()) out.primary = &ab.shapes[*primary_index_];
  return out;
}

const MeasureList& SidePaneCache::measures(const ArtboardItem& ab, bool geometry) {
  check(ab);
  std::optional<MeasureList>& m = measures_[geometry ? 1 : 0];
  if (!m) {
    ++builds_;
    m.emplace();
    m->rows = measure_selection(ab, geometry);
    for (const MeasureRow& r : m->rows) m->total_a += r.a, m->total_b += r.b;
  }
  return *m;
}

const AreaMatches& SidePaneCache::area_matches(const ArtboardItem& ab, const AreaFilter& filter) {
  check(ab);
  // The filter is not part of the key, so it is compared here; a new filter rebuilds the matches
  // and leaves the other summaries in place.
  const bool same_filter = matches_filter_.max == filter.max && matches_filter_.min == filter.min &&
                           matches_filter_.min_on == filter.min_on &&
                           matches_filter_.polygons_only == filter.polygons_only;
  if (!matches_ || !same_filter) {
    ++builds_;
    matches_filter_ = filter;
    matches_.emplace();
    matches_->ids = collect_area_matches(ab.shapes, filter);
    matches_->set.reserve(matches_->ids.size());
    for (const std::string& id : matches_->ids) matches_->set.insert(id);
  }
  return *matches_;
}

}  // namespace wd::ink_slate
