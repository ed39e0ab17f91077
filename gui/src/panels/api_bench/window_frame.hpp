#pragma once
// The frame of ApiBench's windows: a titled window above the panels, not collapsible, first
// placed at the screen centre moved left and up by the given offset, moved only by its title
// strip.
#include <string_view>

namespace wd::api_bench_ui {

// Begins the window (always pair with end_window). `width` 0: sized to its content.
void begin_window(std::string_view title, std::string_view window_id, float left, float up, float width = 0,
                  bool resizable = false);
void end_window();
// A row of buttons laid out from the right edge of `width`: call with their widths; returns the
// x where the first (leftmost) button starts.
float right_aligned_start(float width, float total_buttons_width);

}  // namespace wd::api_bench_ui
