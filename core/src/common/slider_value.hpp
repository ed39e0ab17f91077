#pragma once
// The numbers behind the shared value slider: the value text of its box, the slider width of a
// row, the pointer-to-value mapping (linear or logarithmic), the knob's fraction and the
// unsigned-integer rounding of a slider over whole numbers. No drawing here.
#include <cstdint>
#include <optional>
#include <string>

namespace wd {

struct SliderOptions {
  std::string suffix;                    // appended to the value text, e.g. " px"
  std::optional<std::uint8_t> decimals;  // fixed decimals; 0 also snaps to whole numbers
  bool logarithmic = false;              // log mapping when both range ends are above 0
};

// The value box text: fixed decimals when given (0: a whole number, saturating, NaN as 0);
// otherwise 2 decimals for a span of at most 1.5001, else 1 (one more with the log flag).
std::string format_slider_value(float value, float lo, float hi, const SliderOptions& options);

// The slider width of a row: 140 when at least 212 are available, else the width less 72,
// never below 48.
float slider_row_width(float available);
// The knob radius of a slider `height` high: 0.38 x height kept within 6 to 8.
float slider_knob_radius(float height);

// The value at pointer x over a slider from `left` to `right` (knob radius `radius`): the
// pointer's position mapped onto lo to hi, clamped, snapped to whole numbers with 0 decimals.
float slider_value_at(float pointer_x, float left, float right, float radius, float lo, float hi,
                      const SliderOptions& options);
// Where the knob stands for `value`: 0 to 1 (0 for an empty range).
float slider_fraction(float value, float lo, float hi, bool logarithmic);
// Whether a new value counts as a change (moves by more than 0.000001).
bool slider_value_moved(float before, float after);

// The smaller and larger end of a range given in any order.
struct SliderRange {
  float lo = 0;
  float hi = 0;
};
SliderRange slider_range(float a, float b);
// A value kept within the range (NaN becomes lo).
float clamp_slider_value(float value, SliderRange range);
// The unsigned setting behind a whole-number slider: the float rounded, clamped into lo to hi,
// negative as 0 and beyond 4294967295 as 4294967295.
std::uint32_t slider_u32(float value, std::uint32_t lo, std::uint32_t hi);

}  // namespace wd
