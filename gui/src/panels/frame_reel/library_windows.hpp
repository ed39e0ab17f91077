#pragma once
// The Sort and Filter windows of the library listing and their toolbar buttons. Each window edits
// a copy (the prefixes stripped before sorting, or the filter tree); Apply stores it in the
// library's prefs, Cancel drops it. Opening one window closes the others (Types included).
#include <string>
#include <vector>

namespace wd::frame_reel_gui {

struct ReelState;

// The Sort, Filter and Types chips, wrapping where the row is too narrow: Sort and Filter are
// selected while their window is open or their pref is active, Types while its window is open.
void show_library_toolbar(ReelState& s);
// Opens the Sort window on the current prefixes (its check box set when there are some).
void open_sort_window(ReelState& s);
void open_filter_window(ReelState& s);
// The Sort window's copy.
struct SortBuffer {
  std::vector<std::string> prefixes;
  bool enabled = false;
};
SortBuffer& sort_buffer();
// Apply of the Sort window: the prefixes (when enabled) become the library's, the window closes.
void apply_sort_window(ReelState& s);

void show_library_windows(ReelState& s);

}  // namespace wd::frame_reel_gui
