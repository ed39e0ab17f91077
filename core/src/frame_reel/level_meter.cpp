/*
 * Computes a bar level meter: target heights from stored peaks, their movement over time, and the
 * layout and colours to draw them with. meter_targets supplies the heights that update_meter_state
 * approaches, and the caller keeps the MeterState between calls.
 */
#include "frame_reel/level_meter.hpp"

#include <algorithm>
#include <cmath>

namespace wd::frame_reel {

std::array<float, kMeterBars> meter_targets(const std::vector<float>* peaks, std::uint64_t playhead_ms,
                                            std::uint64_t length_ms, bool playing) {
  std::array<float, kMeterBars> t{};
  if (!playing || !peaks || peaks->empty() || length_ms == 0) return t;
  const std::size_t n = peaks->size();
  // The bars share a window of a third of the peaks, at least 32, which slides along with the
  // playhead. With 3000 peaks at half time, the window is 1000 long and starts at 1000, so bar 0
  // takes the maximum of peaks 1000 to 1030.
  const std::size_t e = std::max<std::size_t>(32, n / 3);
  // Staying below 1 also covers a playhead past the length.
  const float frac = std::min(0.999f, static_cast<float>(playhead_ms) / static_cast<float>(length_ms));
  const std::size_t o = static_cast<std::size_t>(static_cast<float>(n < e ? 0 : n - e) * frac);
  for (int j = 0; j < kMeterBars; ++j) {
    std::size_t from = o + (static_cast<std::size_t>(j) * e) / 32;
    std::size_t to = std::min(n, o + (static_cast<std::size_t>(j + 1) * e) / 32);
    // Happens with fewer than 32 peaks: of 10, bar 12 would start past the end, so it repeats the
    // last peak.
    if (from >= to) {
      from = std::min(from, n - 1);
      to = n;
    }
    float v = 0.0f;
    for (std::size_t i = from; i < to; ++i) v = std::max(v, (*peaks)[i]);
    // Lifts the left bars most: 1.25 times at bar 0, 1.125 at bar 16.
    const float boost = 1.0f + 0.25f * (1.0f - static_cast<float>(j) / 32.0f);
    t[static_cast<std::size_t>(j)] = std::clamp(boost * v, 0.0f, 1.0f);
  }
  return t;
}

bool update_meter_state(MeterState& s, const std::string& path, const std::array<float, kMeterBars>& targets,
                        double now, bool playing) {
  if (s.path != path || s.levels.size() != kMeterBars) {
    s.path = path;
    s.levels.assign(kMeterBars, 0.0f);
    s.peaks.assign(kMeterBars, 0.0f);
    s.holds.assign(kMeterBars, 0.0f);
    s.last = now;
  }
  // A long pause between calls counts as a 30th of a second, so a level drops by at most 0.08 per
  // call; a clock running backwards counts as zero.
  const float dt = static_cast<float>(std::clamp(now - s.last, 0.0, 1.0 / 30.0));
  s.last = now;
  bool moving = false;
  for (std::size_t i = 0; i < kMeterBars; ++i) {
    // Rises at once, falls by 2.4 per second.
    s.levels[i] = std::max(targets[i], s.levels[i] - 2.4f * dt);
    bool held = false;
    if (playing) {
      if (s.levels[i] >= s.peaks[i]) {
        s.peaks[i] = s.levels[i];
        s.holds[i] = 0.18f;
        held = true;
      } else {
        s.holds[i] -= dt;
      }
    } else {
      s.holds[i] = 0.0f;
    }
    if (!held && s.holds[i] <= 0.0f) {
      // A peak mark waits 0.18 s before sinking while playing; otherwise it sinks at once and
      // faster, but not below its level.
      const float r = playing ? 0.42f : 0.9f;
      s.peaks[i] = std::max(s.levels[i], s.peaks[i] - r * dt);
    }
    if (s.peaks[i] > 0.002f || s.levels[i] > 0.002f) moving = true;
  }
  return moving;
}

std::optional<MeterLayout> meter_layout(float width, float height) {
  if (height < 24.0f) return std::nullopt;
  const float w = std::max(1.0f, std::floor(width)) - 8.0f, h = height - 8.0f;
  MeterLayout l;
  // Too narrow gives a default layout, unlike the empty result for too low.
  if (w < 8.0f || h < 8.0f) return l;
  // For 326 by 100: 22 segments, bars 8 wide.
  l.segments = std::max(1, static_cast<int>(std::floor((h - 3.0f) / 4.0f)));
  l.bar_width = std::max(2.0f, (w - 62.0f) / 32.0f);
  return l;
}

int lit_segments(float level, int segments) {
  // Rounding up lights one segment for the faintest level and none for zero.
  return std::min(segments, static_cast<int>(std::ceil(level * static_cast<float>(segments))));
}

std::array<std::uint8_t, 3> meter_segment_colour(int k, int segments) {
  // A single segment takes the top colour and avoids dividing by zero.
  const float o = segments < 2 ? 1.0f : std::min(1.0f, static_cast<float>(k) / static_cast<float>(segments - 1));
  float r, g, b;
  if (o < 0.45f) {
    const float t = std::clamp(o / 0.45f, 0.0f, 1.0f);
    r = 46 + 186 * t, g = 204 + 10 * t, b = 112 - 48 * t;
  } else if (o < 0.75f) {
    const float t = std::clamp((o - 0.45f) / 0.3f, 0.0f, 1.0f);
    r = 232 + 8 * t, g = 214 - 74 * t, b = 64 - 16 * t;
  } else {
    const float t = std::clamp((o - 0.75f) * 4.0f, 0.0f, 1.0f);
    r = 240 - 8 * t, g = 140 - 68 * t, b = 48 + 16 * t;
  }
  auto c = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
  return {c(r), c(g), c(b)};
}

}  // namespace wd::frame_reel
