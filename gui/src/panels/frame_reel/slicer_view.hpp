#pragma once
// The Slicer page: one media file (a carousel file or the selected clip's) with its range edited
// on the waveform, the level meter, and the strip of carousel cards.
#include <optional>
#include <string>
#include <vector>

namespace wd::frame_reel_gui {

struct ReelState;
struct SlicerState;

// The listed files of the selected folder that are in the carousel selection, in listing order;
// none while the listing is being made.
std::optional<std::vector<std::string>> selected_carousel_files(ReelState& s);
// Binds a file: playback stops, the range, playhead, zoom and view start afresh.
void bind_slicer_file(SlicerState& st, const std::string& path);
// Rebinds when the library's selected clip is not the bound one.
void sync_slicer_with_clip(ReelState& s);
// The slicer keeps to the carousel while no clip is bound.
void follow_carousel(SlicerState& st, const std::vector<std::string>& carousel);

void show_slicer_view(ReelState& s);

}  // namespace wd::frame_reel_gui
