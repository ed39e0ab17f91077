#pragma once
// The level meter under the slicer's and the composition strip's waveform: 32 segmented bars that
// follow the waveform peaks around the playhead while playback runs and fall when it stops; and
// the subtitle lane under it listing the cues of the subtitle file beside the media file.
#include <cstdint>
#include <optional>
#include <string>

#include "frame_reel/level_meter.hpp"
#include "frame_reel/peaks.hpp"
#include "frame_reel/playback.hpp"
#include "frame_reel/subtitles.hpp"

namespace wd::frame_reel_gui {

// How long after a frame a moving meter asks for the next one: the pace of the views that play.
inline constexpr double kMeterFrameSeconds = frame_reel::kPlaybackFrameSeconds;

// Draws nothing below 24 points of height; asks for frames while bars still move.
void show_level_meter(frame_reel::MeterState& state, const std::string& path, const frame_reel::Peaks* peaks,
                      std::uint64_t playhead_ms, std::uint64_t length_ms, float height, bool playing);

// The heights of the meter and of the subtitle lane under it for the room left above the card
// strip, which keeps 160 points: the meter 72, the lane the rest but at least three cue rows.
struct MeterAndLane {
  float meter = 0;
  float lane = 0;
};
MeterAndLane meter_and_lane_heights(float available_height);

// The lane's cues (read again only when the subtitle file or its stamp changes) and the cue last
// scrolled into view while playing, per media file.
struct CueLaneState {
  frame_reel::SidecarCueCache cache;
  std::optional<std::pair<std::string, std::size_t>> followed;
};

// The subtitle lane of the given height (nothing below 1 point): the cue rows with their start
// times, the one under the playhead highlighted and kept in view while playing, or a hint when
// the media file has no subtitle file with cues. A click on a row returns that cue's start.
std::optional<std::uint64_t> show_cue_lane(CueLaneState& state, const std::string& media_path,
                                           std::uint64_t playhead_ms, bool playing, float height);

}  // namespace wd::frame_reel_gui
