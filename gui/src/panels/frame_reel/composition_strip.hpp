#pragma once
// The composition strip: one clip per carousel file, each a range of its file, edited one at a
// time with the waveform editor; the clips form the card strip, where a click makes a clip active
// and a drag swaps two. The strip follows the library's selected composition and writes every
// change of a range or of the order back into it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_reel/library.hpp"

namespace wd::frame_reel_gui {

struct ReelState;

struct CompStripClip {
  std::string path;
  std::uint64_t start_ms = 0, end_ms = 0;
  std::uint64_t duration_ms = 0;  // as measured, 0 when unknown
  bool operator==(const CompStripClip&) const = default;
};

struct CompStripState {
  std::vector<CompStripClip> clips;
  std::optional<std::string> bound;  // the composition followed
  std::size_t active = 0;
  std::uint64_t playhead_ms = 0;
  std::uint64_t view_start_ms = 0;
  float zoom = 1.0f;
};

// Follows the selected composition (its spans on the carousel become the clips) and the carousel
// (a clip per file, in carousel order, the active clip kept by path).
void sync_comp_strip(const std::vector<std::string>& carousel, frame_reel::ReelLibraryState& library,
                     CompStripState& state);
// The strip's clips as the selected composition's spans; nothing without one.
void write_strip_spans(frame_reel::ReelLibraryState& library, const std::vector<CompStripClip>& clips);

void show_composition_view(ReelState& s);

}  // namespace wd::frame_reel_gui
