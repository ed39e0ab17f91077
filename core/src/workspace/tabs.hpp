#pragma once
// Tab strips and pane keys: which tabs fit in a strip, the room kept for the trailing buttons,
// the stored selection, and the scroll treatment of each module pane.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wd::workspace {

inline constexpr float kTabStripHeight = 34.0f;
inline constexpr float kTabHeight = 24.0f;
inline constexpr float kTabGap = 4.0f;
inline constexpr float kTabPadding = 24.0f;   // caption width + 24
inline constexpr float kTabCaptionSize = 12.0f;
inline constexpr float kTrailingSlot = 24.0f;
inline constexpr float kTrailingSlotGap = 2.0f;

// Width kept at the strip's right end for `slots` trailing buttons: 24n + 2(n - 1) when shown
// and n > 0, else 0.
float trailing_reserve(bool shown, float slots);

// Placement of the tabs of one strip. Tabs run from strip left + 2, 4 apart; the first tab whose
// right edge would pass the limit ends the row (it and all after it are not placed).
struct TabPlacement {
  float row_right = 0;  // where the tab row ends (strip right - 2 - reserve)
  float limit = 0;      // max(strip left + 2, row_right)
  std::vector<float> lefts;  // left edge of each placed tab
  std::vector<float> widths; // caption width + 24
  std::size_t placed() const { return lefts.size(); }
};
TabPlacement fit_tabs(float strip_left, float strip_right, float reserve,
                      std::span<const float> caption_widths);

// Every tab of a strip placed, on as many rows of kTabStripHeight as it takes: a strip too
// narrow for its tabs wraps them onto further rows rather than leave any out of reach. The
// trailing buttons stand at the right of the first row while everything fits beside them;
// otherwise the tabs take the full width and the buttons a row of their own below them. A tab
// wider than the whole strip has a row of its own, cut to the strip's width.
struct TabRows {
  std::vector<float> lefts;       // of every tab, in order
  std::vector<float> widths;
  std::vector<std::size_t> rows;  // the row of every tab, from 0
  std::size_t row_count = 1;      // rows of the strip, the trailing buttons' own included
  std::size_t trailing_row = 0;   // the row of the trailing buttons
  float trailing_left = 0;        // their area's left end (strip right - 2 - reserve on its own row)
};
TabRows wrap_tabs(float strip_left, float strip_right, float reserve, bool trailing,
                  std::span<const float> caption_widths);

// A stored selection brought into a list of `count` tabs (0 when there are none).
std::size_t clamp_tab_selection(std::size_t selected, std::size_t count);

// How a pane's body is laid out, chosen by the exact pane key.
enum class PaneTreatment { Tight, Fixed, Scrolled };
PaneTreatment pane_treatment(std::string_view pane_key);

// "<module id>_primary" and "<module id>_secondary".
std::string primary_pane_key(std::string_view module_id);
std::string secondary_pane_key(std::string_view module_id);

// Width of the content of a scrolled pane: max(c - b, 1), b the scroll bar's allotted width.
float scrolled_content_width(float available, float scrollbar_allowance);

// Rail tab row (the left rail's own tabs): label + 20 wide, 4 apart, centred in the row.
struct RailTabRow {
  float left = 0;   // x of the group's left end
  float width = 0;  // sum of widths + 4 per gap
  std::vector<float> lefts;
  std::vector<float> widths;
};
RailTabRow layout_rail_tabs(float row_left, float row_width, std::span<const float> label_widths);

}  // namespace wd::workspace
