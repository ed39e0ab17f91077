/*
 * Maps pointer positions to slider values and back, and formats and rounds those values, as pure
 * functions without shared state. slider_value_at and slider_fraction are inverses apart from
 * clamping and rounding, so their linear and logarithmic branches must change together. std::clamp
 * needs lo <= hi; slider_range puts the ends in that order.
 */
#include "common/slider_value.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace wd {

namespace {

// Converting NaN or an out-of-range double to an integer is undefined, so those cases are settled
// before the cast: 1e12 gives 2147483647.
std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

bool log_mapping(const SliderOptions& options, float lo, float hi) {
  return options.logarithmic && lo > 0 && hi > 0;
}

}  // namespace

std::string format_slider_value(float value, float lo, float hi, const SliderOptions& options) {
  char buf[64];
  if (options.decimals && *options.decimals == 0) {
    std::snprintf(buf, sizeof buf, "%d", int(saturate_i32(std::round(double(value)))));
  } else {
    int places = 0;
    if (options.decimals) {
      places = *options.decimals;
    } else {
      // A range of 0 to 1 shows 2 places and 0 to 100 shows 1. The flag alone adds a place, even
      // where the range rules out log mapping.
      places = std::fabs(double(hi) - double(lo)) <= 1.5001 ? 2 : 1;
      if (options.logarithmic) ++places;
    }
    std::snprintf(buf, sizeof buf, "%.*f", places, double(value));
  }
  return std::string(buf) + options.suffix;
}

float slider_row_width(float available) {
  if (available >= 212) return 140;
  return std::max(available - 72, 48.0f);
}

float slider_knob_radius(float height) { return std::clamp(height * 0.38f, 6.0f, 8.0f); }

float slider_value_at(float pointer_x, float left, float right, float radius, float lo, float hi,
                      const SliderOptions& options) {
  const float start = left + radius;
  // The knob's centre travels between start and end; keeping them at least 1 apart avoids dividing
  // by zero on a narrow slider.
  const float end = std::max(right - radius, left + radius + 1);
  // With left 0, right 140 and radius 8, x = 70 gives 62 / 124 = 0.5; on a log range of 1 to 100
  // that is about 10.
  const float t = std::clamp((pointer_x - start) / (end - start), 0.0f, 1.0f);
  float value = 0;
  if (log_mapping(options, lo, hi))
    value = std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * t);
  else
    value = lo + (hi - lo) * t;
  value = std::clamp(value, lo, hi);
  // Rounding can step past a fractional end, so the value is clamped again.
  if (options.decimals && *options.decimals == 0) value = std::clamp(std::round(value), lo, hi);
  return value;
}

float slider_fraction(float value, float lo, float hi, bool logarithmic) {
  if (std::fabs(double(hi) - double(lo)) < 1e-12) return 0;
  float f = 0;
  if (logarithmic && value > 0 && lo > 0 && hi > 0)
    f = (std::log(value) - std::log(lo)) / (std::log(hi) - std::log(lo));
  else
    f = (value - lo) / (hi - lo);
  // std::clamp would pass NaN through.
  if (std::isnan(f)) return 0;
  return std::clamp(f, 0.0f, 1.0f);
}

bool slider_value_moved(float before, float after) { return std::fabs(after - before) > 0.000001f; }

SliderRange slider_range(float a, float b) { return {std::min(a, b), std::max(a, b)}; }

float clamp_slider_value(float value, SliderRange range) {
  if (std::isnan(value)) return range.lo;
  return std::clamp(value, range.lo, range.hi);
}

std::uint32_t slider_u32(float value, std::uint32_t lo, std::uint32_t hi) {
  // Works in double because float cannot hold 4294967295 exactly.
  double v = std::round(double(value));
  if (std::isnan(v)) v = lo;
  v = std::clamp(v, double(std::min(lo, hi)), double(std::max(lo, hi)));
  if (v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return std::uint32_t(v);
}

}  // namespace wd
