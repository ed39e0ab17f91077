/*
 * A split's bounds are computed from its region's length, and the functions taking them fit a
 * stored, default or remaining size to those limits; the last two round to the physical pixel grid
 * instead.
 */
#include "workspace/split.hpp"

#include <algorithm>
#include <cmath>

namespace wd::workspace {

SplitBounds split_bounds(float region_length) {
  SplitBounds b;
  b.available = std::max(region_length - kSashThickness, 1.0f);
  // Half the space, held between 80 and 240: a region of 304 leaves 300 and makes minimum and
  // maximum 150, while one of 104 leaves 100 and makes both 80.
  b.minimum = std::max(kPaneMinLow, std::min(kPaneMinHigh, b.available / 2));
  b.maximum = std::max(b.available - b.minimum, b.minimum);
  b.second_minimum = b.minimum;
  return b;
}

float clamp_first(float stored, const SplitBounds& b) {
  // std::clamp would pass a NaN through, as comparisons with it are false.
  if (std::isnan(stored)) return b.minimum;
  return std::clamp(stored, b.minimum, b.maximum);
}

float second_size(float first, const SplitBounds& b) {
  const float rest = b.available - first;
  if (std::isnan(rest)) return b.second_minimum;
  return std::max(rest, b.second_minimum);
}

float regions_default_width(float area_width) {
  return std::max((area_width - kSashThickness) * 0.5f, kPaneMinHigh);
}

float regions_default_height(const SplitBounds& b) {
  return std::min(b.maximum, std::max(b.minimum, b.available * 0.5f));
}

SplitBounds stacked_bounds(float region_length, float first_minimum) {
  SplitBounds b = split_bounds(region_length);
  // A region of 604 has bounds 240 and 360, so a first minimum of 300 holds, but 500 is cut to
  // 360.
  if (!std::isnan(first_minimum)) b.minimum = std::min(std::max(b.minimum, first_minimum), b.maximum);
  return b;
}

float stacked_default_height(const SplitBounds& b, float share) {
  const float wanted = std::isnan(share) ? b.available * 0.5f : b.available * share;
  return std::clamp(wanted, b.minimum, b.maximum);
}

float snap_to_pixel_centre(float c, float pixels_per_point) {
  const float p = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  return (std::round(c * p - 0.5f) + 0.5f) / p;
}

float align_to_pixels(float h, float pixels_per_point) {
  const float p = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  return std::round(h * p) / p;
}

}  // namespace wd::workspace
