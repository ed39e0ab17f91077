#include "lists/drag.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace wd::lists {

std::optional<std::size_t> next_drop_slot(const VisibleRows& visible, const RowGeometry& rows,
                                          std::size_t item_count, std::optional<float> pointer_y,
                                          std::optional<std::size_t> current) {
  if (!pointer_y) return current;
  if (visible.empty()) return std::size_t{0};
  const float y = *pointer_y;
  const std::size_t m = visible.size();
  auto top_of = [&](std::size_t p) { return rows.first_top + static_cast<float>(p) * rows.pitch; };

  // The distance to the row tops is smallest at the row nearest to y; look at that row and its
  // neighbours in order, so that the strict comparison lets the upper of two equal rows win.
  double guess = rows.pitch > 0 ? std::floor((y - rows.first_top) / rows.pitch + 0.5) : 0.0;
  guess = std::clamp(guess, 0.0, static_cast<double>(m - 1));
  auto centre = static_cast<std::size_t>(guess);
  float best = FLT_MAX;
  std::size_t best_slot = 0;
  std::size_t lo = centre > 0 ? centre - 1 : 0;
  std::size_t hi = std::min(centre + 1, m - 1);
  for (std::size_t p = lo; p <= hi; ++p) {
    float d = std::fabs(y - top_of(p));
    if (d < best) {
      best = d;
      best_slot = visible[p];
    }
  }
  const float end_distance = std::fabs(y - (top_of(m - 1) + rows.row_height));
  if (best > end_distance) best_slot = item_count;

  if (current) {
    std::optional<float> current_distance;
    if (*current == item_count) {
      current_distance = end_distance;
    } else {
      if (auto p = visible.position_of(*current)) current_distance = std::fabs(y - top_of(*p));
    }
    if (current_distance && *current_distance <= std::min(best, end_distance) + kDropSlotHysteresis)
      return current;
  }
  return best_slot;
}

}  // namespace wd::lists
