#pragma once
// The area filter of the shape list: shapes of the current artboard whose area lies within the
// limits, and the two actions on them (select all hits, delete all hits as one undo step).
#include <string>
#include <vector>

#include "ink_slate/arrange.hpp"

namespace wd::ink_slate {

struct AreaFilter {
  float max = 100;            // px²; off while 0 or less
  float min = 0;              // px²
  bool min_on = false;
  bool polygons_only = true;
};

bool area_filter_matches(const AreaFilter& filter, const ShapeItem& shape);
// Ids of the matching shapes, back to front (hidden and locked shapes too).
std::vector<std::string> collect_area_matches(const ShapeList& shapes, const AreaFilter& filter);
// Selects every hit (no undo step). False when nothing matched.
bool select_area_matches(EditContext& ctx, const AreaFilter& filter);
// Deletes every hit as one undo step. True when shapes were removed.
bool delete_area_matches(EditContext& ctx, const AreaFilter& filter);

}  // namespace wd::ink_slate
