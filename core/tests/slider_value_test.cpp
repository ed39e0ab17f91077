/*
 * Fixes the numbers behind a slider: the text of its value, its sizes, the way from pointer
 * position to value, the fraction along the track, and clamping. The functions are called with
 * plain numbers and keep no state between the cases shown.
 */
#include "common/slider_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wd {
namespace {

TEST(SliderValue, TextFollowsDecimalsSpanAndSuffix) {
  struct Case {
    float value, lo, hi;
    SliderOptions options;
    const char* text;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Without given decimals, the count depends on the range: 0 to 1.5 shows two places and 0.5 to
  // 12 shows one, while the logarithmic 0 to 1 shows three. With 0 decimals, -2.5 rounds away from
  // zero to -3, 5e10 stops at the largest 32-bit int and NaN shows as 0.
  const Case cases[] = {
      {0.4512f, 0, 1, {}, "0.45"},
      {33.3f, 0, 60, {"°", 0, false}, "33°"},
      {12, 0.5f, 12, {" px", std::nullopt, false}, "12.0 px"},
      {1.5f, 0, 1.5f, {}, "1.50"},
      {2.5f, 0.1f, 100, {"", std::nullopt, true}, "2.50"},
      {0.25f, 0, 1, {"", std::nullopt, true}, "0.250"},
      {1.23456f, 0, 10, {"", 3, false}, "1.235"},
      {-2.5f, -10, 10, {"", 0, false}, "-3"},
      {5e10f, 0, 1e11f, {"", 0, false}, "2147483647"},
      {nan, 0, 10, {"", 0, false}, "0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_slider_value(c.value, c.lo, c.hi, c.options), c.text) << c.text;
}

TEST(SliderValue, RowWidthAndKnob) {
  // These widths fit the given width less 72, held between 48 and 140: 150 gives 78, and 100 gives
  // 48 instead of 28.
  EXPECT_FLOAT_EQ(slider_row_width(300), 140);
  EXPECT_FLOAT_EQ(slider_row_width(212), 140);
  EXPECT_FLOAT_EQ(slider_row_width(150), 78);
  EXPECT_FLOAT_EQ(slider_row_width(100), 48);
  EXPECT_FLOAT_EQ(slider_knob_radius(20), 7.6f);
  EXPECT_FLOAT_EQ(slider_knob_radius(10), 6);
  EXPECT_FLOAT_EQ(slider_knob_radius(40), 8);
}

TEST(SliderValue, PointerMapsLinearlyLogarithmicallyAndSnaps) {
  // Track from 0 to 108 with knob radius 4: the pointer runs over 4 ... 104.
  const SliderOptions linear;
  // (54 - 4) / 100 is half the way, so 5 of 10.
  EXPECT_FLOAT_EQ(slider_value_at(54, 0, 108, 4, 0, 10, linear), 5);
  EXPECT_FLOAT_EQ(slider_value_at(-50, 0, 108, 4, 0, 10, linear), 0);
  EXPECT_FLOAT_EQ(slider_value_at(500, 0, 108, 4, 0, 10, linear), 10);
  const SliderOptions log{"", std::nullopt, true};
  // Half the way on a log scale is the geometric mean: the root of 1 * 100 is 10.
  EXPECT_NEAR(slider_value_at(54, 0, 108, 4, 1, 100, log), 10, 1e-4);
  // A log slider whose low end is 0 maps linearly.
  EXPECT_FLOAT_EQ(slider_value_at(54, 0, 108, 4, 0, 100, log), 50);
  // Whole numbers only with 0 decimals; decimals > 0 keep the fraction.
  EXPECT_FLOAT_EQ(slider_value_at(30, 0, 108, 4, 0, 10, {"", 0, false}), 3);
  // (30 - 4) / 100 is 0.26, so 2.6 before any snapping.
  EXPECT_NEAR(slider_value_at(30, 0, 108, 4, 0, 10, {"", 2, false}), 2.6f, 1e-5);
  // An empty range leaves the value at its end.
  EXPECT_FLOAT_EQ(slider_value_at(90, 0, 108, 4, 3, 3, linear), 3);
}

TEST(SliderValue, FractionAndChangeThreshold) {
  // Equal ends give 0 instead of a division by zero.
  EXPECT_FLOAT_EQ(slider_fraction(3, 3, 3, false), 0);
  EXPECT_FLOAT_EQ(slider_fraction(5, 0, 10, false), 0.5f);
  EXPECT_NEAR(slider_fraction(10, 1, 100, true), 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(slider_fraction(50, 0, 100, true), 0.5f);  // low end 0: linear
  EXPECT_FLOAT_EQ(slider_fraction(-5, 0, 10, false), 0);
  EXPECT_FALSE(slider_value_moved(1.0f, 1.0000005f));
  EXPECT_TRUE(slider_value_moved(1.0f, 1.00001f));
}

TEST(SliderValue, RangesClampAndUnsignedRounding) {
  // Ends given the wrong way round are swapped.
  const SliderRange r = slider_range(1, 0);
  EXPECT_FLOAT_EQ(r.lo, 0);
  EXPECT_FLOAT_EQ(r.hi, 1);
  EXPECT_FLOAT_EQ(clamp_slider_value(50, slider_range(0.5f, 12)), 12);
  EXPECT_FLOAT_EQ(clamp_slider_value(std::nanf(""), slider_range(2, 12)), 2);
  struct Case {
    float value;
    std::uint32_t lo, hi, out;
  };
  // Halves round up, and 5e9 is held at the largest 32-bit value.
  const Case cases[] = {{13, 2, 12, 12}, {6.5f, 2, 12, 7}, {6.49f, 2, 12, 6}, {-4, 0, 12, 0},
                        {1, 2, 12, 2},   {5e9f, 0, 4294967295u, 4294967295u}};
  for (const Case& c : cases) EXPECT_EQ(slider_u32(c.value, c.lo, c.hi), c.out) << c.value;
}

}  // namespace
}  // namespace wd
