#pragma once
// The level meter under FrameReel's players: 32 bars that follow the waveform peaks around the
// playhead, falling at a fixed rate with a held peak marker. The model; the panel draws it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wd::frame_reel {

inline constexpr int kMeterBars = 32;

struct MeterState {
  std::string path;
  std::vector<float> levels, peaks, holds;  // 32 each once used
  double last = 0.0;                        // input clock at the last update, seconds
};

// The bar targets: all 0 unless playing with peaks and a length; then bar j shows the loudest
// peak of the j-th 32nd of a window sliding with the playhead, boosted up to 25 % on the left.
std::array<float, kMeterBars> meter_targets(const std::vector<float>* peaks, std::uint64_t playhead_ms,
                                            std::uint64_t length_ms, bool playing);
// One step of the bars; true while any bar or marker is above 0.002.
bool update_meter_state(MeterState& state, const std::string& path, const std::array<float, kMeterBars>& targets,
                        double now, bool playing);

// Drawing geometry of one frame (none below 24 pixels of height).
struct MeterLayout {
  int segments = 0;   // per bar
  float bar_width = 0;
};
std::optional<MeterLayout> meter_layout(float width, float height);
// The lit segments of a bar and the segment colour at a height fraction (RGB).
int lit_segments(float level, int segments);
std::array<std::uint8_t, 3> meter_segment_colour(int k, int segments);

}  // namespace wd::frame_reel
