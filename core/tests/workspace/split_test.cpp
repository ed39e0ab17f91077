#include "workspace/split.hpp"

#include <gtest/gtest.h>

namespace wd::workspace {
namespace {

struct BoundsCase {
  float region;
  float available, minimum, maximum;
};

TEST(SplitBounds, FormulaAcrossRegionSizes) {
  const BoundsCase cases[] = {
      {1000, 996, 240, 756},  // wide: minimum 240, the rest the maximum
      {484, 480, 240, 240},   // the point where min and max meet at 240
      {300, 296, 148, 148},   // between 160 and 480: both are half
      {100, 96, 80, 80},      // narrow: both 80, the row overflows
      {2, 1, 80, 80},         // available never below 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    const SplitBounds b = split_bounds(c.region);
    EXPECT_FLOAT_EQ(b.available, c.available);
    EXPECT_FLOAT_EQ(b.minimum, c.minimum);
    EXPECT_FLOAT_EQ(b.maximum, c.maximum);
    EXPECT_LE(b.minimum, b.maximum);
  }
}

TEST(SplitBounds, StoredWidthIsClampedAndSecondPaneFollows) {
  struct Case {
    float region, stored, first, second;
  };
  const Case cases[] = {
      {1000, 240, 240, 756},   // first start
      {1000, 1000, 756, 240},  // stored beyond the maximum
      {1304, 1000, 1000, 300}, // the same stored width fits a wider window again
      {300, 20, 148, 148},     // any stored width in a mid-size region
      {100, 500, 80, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    const auto b = split_bounds(c.region);
    const float first = clamp_first(c.stored, b);
    EXPECT_FLOAT_EQ(first, c.first);
    EXPECT_FLOAT_EQ(second_size(first, b), c.second);
  }
  EXPECT_FLOAT_EQ(clamp_first(std::numeric_limits<float>::quiet_NaN(), split_bounds(1000)), 240);
}

TEST(SplitBounds, RegionsDefaults) {
  EXPECT_FLOAT_EQ(regions_default_width(1000), 498);
  EXPECT_FLOAT_EQ(regions_default_width(2000), 998);
  EXPECT_FLOAT_EQ(regions_default_width(300), 240);  // not clamped to the bounds
  EXPECT_FLOAT_EQ(regions_default_height(split_bounds(600)), 298);
  EXPECT_FLOAT_EQ(regions_default_height(split_bounds(150)), 80);
}

// A module's own stacked split: its top pane's minimum holds while the bottom pane keeps its own,
// and its default share lies within those bounds; the two panes at their least and at the
// default fill the region and no more.
TEST(SplitBounds, OwnStackedSplit) {
  struct Case {
    float region, first_minimum, share;
    float minimum, maximum, default_height;
  };
  const Case cases[] = {
      {700, 340, 0.7f, 340, 456, 456},  // the share beyond the maximum: the bottom keeps 240
      {1000, 340, 0.6f, 340, 756, 597.6f},
      {1000, 100, 0.2f, 240, 756, 240},  // never below the usual minimum
      {500, 340, 0.7f, 256, 256, 256},   // too low for both: the bottom's minimum wins
      {688, 352, 0.68f, 352, 444, 444},  // the top's minimum above half the region
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    const SplitBounds b = stacked_bounds(c.region, c.first_minimum);
    EXPECT_FLOAT_EQ(b.minimum, c.minimum);
    EXPECT_FLOAT_EQ(b.maximum, c.maximum);
    EXPECT_FLOAT_EQ(stacked_default_height(b, c.share), c.default_height);
    EXPECT_FLOAT_EQ(clamp_first(0, b), c.minimum);
    for (const float first : {clamp_first(0, b), clamp_first(stacked_default_height(b, c.share), b)})
      EXPECT_FLOAT_EQ(first + second_size(first, b) + kSashThickness, c.region) << "top " << first;
  }
}

TEST(SplitBounds, PixelSnapping) {
  EXPECT_NEAR(snap_to_pixel_centre(100, 1.5f), 100.3333f, 1e-3);
  EXPECT_FLOAT_EQ(snap_to_pixel_centre(100, 1.0f), 100.5f);
  EXPECT_FLOAT_EQ(snap_to_pixel_centre(10.2f, 2.0f), 10.25f);
  EXPECT_FLOAT_EQ(align_to_pixels(26.3f, 1.0f), 26.0f);
  EXPECT_FLOAT_EQ(align_to_pixels(26.3f, 2.0f), 26.5f);
}

}  // namespace
}  // namespace wd::workspace
