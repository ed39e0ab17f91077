#pragma once
// The level meter under the slicer's and the composition strip's waveform: 32 segmented bars that
// follow the waveform peaks around the playhead while playback runs and fall when it stops.
#include <cstdint>
#include <string>

#include "frame_reel/level_meter.hpp"
#include "frame_reel/peaks.hpp"

namespace wd::frame_reel_gui {

// Draws nothing below 24 points of height; asks for frames while bars still move.
void show_level_meter(frame_reel::MeterState& state, const std::string& path, const frame_reel::Peaks* peaks,
                      std::uint64_t playhead_ms, std::uint64_t length_ms, float height, bool playing);

// The meter's height for the room left above the card strip (0: no meter).
float meter_height_for(float available_height);

}  // namespace wd::frame_reel_gui
