// The level meter's model: window targets, fall times, peak hold and reset on another file.
#include <gtest/gtest.h>

#include "frame_reel/level_meter.hpp"

namespace wd::frame_reel {
namespace {

// Steps of 1/60 s until nothing moves; the time it took.
double time_to_rest(MeterState& s, bool playing, double start) {
  std::array<float, kMeterBars> zero{};
  double now = start;
  while (update_meter_state(s, s.path, zero, now, playing)) {
    now += 1.0 / 60.0;
    if (now - start > 10) break;
  }
  return now - start;
}

TEST(LevelMeter, FullBarsFallInAboutFortyTwoHundredthsOfASecond) {
  MeterState s;
  std::array<float, kMeterBars> full;
  full.fill(1.0f);
  update_meter_state(s, "/m/a.wav", full, 0.0, true);
  EXPECT_FLOAT_EQ(s.levels[0], 1.0f);
  EXPECT_FLOAT_EQ(s.peaks[0], 1.0f);
  // Stopped: levels fall at 2.4 per second, markers at 0.9 per second without hold.
  std::array<float, kMeterBars> zero{};
  double now = 0.0;
  while (s.levels[5] > 0.002f && now < 2) update_meter_state(s, "/m/a.wav", zero, now += 1.0 / 60.0, false);
  EXPECT_NEAR(now, 1.0 / 2.4, 0.03);
  EXPECT_NEAR(s.peaks[5], 1.0f - 0.9f * static_cast<float>(now), 0.03f);
  EXPECT_NEAR(time_to_rest(s, false, now) + now, 1.0 / 0.9, 0.05);
}

TEST(LevelMeter, PeakHoldsWhilePlayingAndStepsAreCapped) {
  MeterState s;
  std::array<float, kMeterBars> t{};
  t[3] = 0.8f;
  update_meter_state(s, "/m/a.wav", t, 0.0, true);
  t[3] = 0.0f;
  // Held for 0.18 s, then falling at 0.42 per second.
  update_meter_state(s, "/m/a.wav", t, 0.1, true);
  EXPECT_FLOAT_EQ(s.peaks[3], 0.8f);
  double now = 0.1;
  for (int i = 0; i < 30; ++i) update_meter_state(s, "/m/a.wav", t, now += 1.0 / 30.0, true);
  EXPECT_LT(s.peaks[3], 0.8f);
  EXPECT_GT(s.peaks[3], 0.8f - 0.42f * 1.0f);
  // A long stall counts as one thirtieth of a second.
  MeterState j;
  std::array<float, kMeterBars> full;
  full.fill(1.0f);
  update_meter_state(j, "/m/a.wav", full, 0.0, false);
  update_meter_state(j, "/m/a.wav", {}, 5.0, false);
  EXPECT_NEAR(j.levels[0], 1.0f - 2.4f / 30.0f, 1e-5f);
  // Another file resets everything at once.
  update_meter_state(j, "/m/b.wav", {}, 5.1, false);
  EXPECT_FLOAT_EQ(j.levels[0], 0.0f);
  EXPECT_FLOAT_EQ(j.peaks[0], 0.0f);
}

TEST(LevelMeter, TargetsFromTheWindowAroundThePlayhead) {
  std::vector<float> ten{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.4f};
  auto t = meter_targets(&ten, 0, 1000, true);
  // Window of 32: bars past the list repeat the last value, boosted by 1 + 0.25 (1 - j/32).
  EXPECT_NEAR(t[31], 0.4f * (1.0f + 0.25f / 32.0f), 1e-5f);
  EXPECT_NEAR(t[10], 0.4f * (1.0f + 0.25f * (22.0f / 32.0f)), 1e-5f);
  EXPECT_NEAR(t[0], 0.125f, 1e-5f);
  EXPECT_EQ(meter_targets(&ten, 0, 0, true), (std::array<float, kMeterBars>{}));
  EXPECT_EQ(meter_targets(nullptr, 0, 1000, true), (std::array<float, kMeterBars>{}));
  EXPECT_EQ(meter_targets(&ten, 0, 1000, false), (std::array<float, kMeterBars>{}));
  std::vector<float> loud(3000, 0.0f);
  loud[2990] = 0.9f;  // the window at 0.999 covers 1998..2997
  EXPECT_FLOAT_EQ(meter_targets(&loud, 999, 1000, true)[31], std::min(1.0f, 0.9f * (1.0f + 0.25f / 32.0f)));
  EXPECT_FLOAT_EQ(meter_targets(&loud, 0, 1000, true)[31], 0.0f);
}

TEST(LevelMeter, Geometry) {
  EXPECT_FALSE(meter_layout(300, 23));
  auto l = meter_layout(300, 24);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->segments, 3);  // inner height 16
  EXPECT_EQ(lit_segments(0.34f, 3), 2);
  EXPECT_EQ(meter_segment_colour(0, 10), (std::array<std::uint8_t, 3>{46, 204, 112}));
  EXPECT_EQ(meter_segment_colour(9, 10), (std::array<std::uint8_t, 3>{232, 72, 64}));
}

}  // namespace
}  // namespace wd::frame_reel
