#pragma once
// The pane frame every module panel is laid out in: the left rail beside the work area (a split
// with a draggable sash), the primary and secondary panes side by side or stacked, each pane a
// card with a title bar, a tab strip over its scrolled body, and a status bar.
//
// All functions draw into the current window at its layout cursor and keep their state in the
// context's per-id memory (selected tabs, the secondary-pane flag) or its persisted values (the
// split sizes, shared by every module).
#include <imgui.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"
#include "panels/workspace/left_rail.hpp"

namespace wd::panels {

// One tab of a strip: an interaction id (unique in its strip, never shown) and its caption.
struct PaneTab {
  const char* id;
  TextKey label;
};

// The optional area at the right end of a tab strip for `slots` 24-pixel buttons. The callback
// draws into it left to right (ImGui::SameLine between items), 2 pixels apart.
struct TrailingArea {
  bool shown = false;
  float slots = 0;
  std::function<void()> draw;
};

using PaneBody = std::function<void(std::size_t selected_tab)>;
using BarContent = std::function<void()>;

// What a module hands over for one pane.
struct PaneArgs {
  std::span<const PaneTab> tabs;
  TrailingArea trailing;
  BarContent title_bar;   // draws into the 32-pixel title bar
  PaneBody content;       // the selected tab's content
  BarContent status_bar;  // draws into the 32-pixel status bar
};

// Ids shared with the shell's top bar: whether the secondary pane is shown (true until toggled),
// and whether the work area is wide enough to show it beside the primary one.
ImGuiID secondary_pane_visible_id();
ImGuiID regions_wide_id();
bool secondary_pane_visible();
void set_secondary_pane_visible(bool visible);
// Ids of the stored split sizes.
ImGuiID rail_width_id();
ImGuiID regions_width_id();
ImGuiID regions_height_id();
// The stored top height of a module that keeps its own stacked split (see StackedSplit).
ImGuiID regions_height_id(std::string_view module_key);

// A module whose stacked panes should not follow the split every module shares keeps its own:
// the primary pane's default share of the height, and the least height a drag leaves it (as far
// as the secondary pane's minimum allows).
struct StackedSplit {
  float primary_share = 0.5f;
  float primary_minimum = 0;
};

// The strip id of a pane's content tabs, and the tab stored under it (0 when none).
ImGuiID content_tabs_id(std::string_view pane_key);
std::size_t stored_tab_selection(std::string_view pane_key);

// A 34-pixel strip of text tabs over the available width; a click sets `selection`.
void show_tab_strip(ImGuiID strip_id, std::span<const PaneTab> tabs, std::size_t& selection,
                    const TrailingArea& trailing);
// The tabbed pane: the strip (selection kept under the strip id), 4 pixels, then the pane's
// scroll area with the selected tab's content. Returns the selected index.
std::size_t show_pane_mid(ImGuiID strip_id, std::span<const PaneTab> tabs,
                          const TrailingArea& trailing, std::string_view pane_key,
                          const PaneBody& body);
// The same head over a body of fixed height: a child area at most 392 pixels high in which
// `body` draws the selected tab. Returns the selected index.
std::size_t show_fixed_tab_page(ImGuiID strip_id, std::span<const PaneTab> tabs,
                                const TrailingArea& trailing, const PaneBody& body);
// The body region of a pane: exactly `height` high, laid out by the pane key's treatment.
void show_pane_scroll(float height, std::string_view pane_key, const std::function<void()>& body);

// One pane card in the available rectangle.
void show_content_tabs(ImU32 fill, std::string_view pane_key, const PaneArgs& args);

// Left pane, 4-pixel sash, right pane. The sash drag clamps the width to [minimum, maximum] and
// stores it (persisted) under `width_id`. The panes use the widths given for this frame.
void show_h_split_row(float& left_width, float height, const std::function<void()>& left,
                      float sash_width, std::string_view key, float minimum, float maximum,
                      ImGuiID width_id, float right_width, const std::function<void()>& right);
// Top pane, sash across, bottom pane; the drag stores the top height under `height_id`.
void show_v_split(float width, float& top_height, const std::function<void()>& top,
                  float sash, std::string_view key, float minimum, float maximum,
                  ImGuiID height_id, float bottom_height, const std::function<void()>& bottom);

// The work area: the primary pane alone, or both panes side by side (960 pixels and wider) or
// stacked (by the shared split, or the module's own when `own` is given).
void show_workspace_regions(std::string_view module_key, bool secondary_visible,
                            const PaneArgs& primary, const PaneArgs& secondary, float area_width,
                            const StackedSplit* own = nullptr);
// A module panel's whole frame: its rail on the left, the work area on the right.
void show_workspace_left_rail(const RailDescription& rail, const PaneArgs& primary,
                              const PaneArgs& secondary, const StackedSplit* own = nullptr);

// Bar contents. A bar is a row of items 4 pixels apart, centred vertically.
void bar_title(std::string_view text, ImU32 colour = 0);         // 13 px, text colour
void bar_status_text(std::string_view text, bool truncated = false);  // 12 px, muted
void bar_label(std::string_view text, float size, ImU32 colour);
// A label cut with an ellipsis to the bar's room left of `reserve_right` pixels at its right end.
void bar_label_fitted(std::string_view text, float size, ImU32 colour, float reserve_right);
// Moves the cursor so that an item `height` high is centred in the bar.
void bar_centre_next(float height);
// Draws `controls` right to left from the bar's right end (the first sits at the right end).
// Each control is given the room left of the ones before it.
void bar_right_aligned(const std::function<void()>& controls);
// The width of the current bar's right-aligned group as the last frame measured it (0: none), for
// what comes before it to leave it room.
float bar_right_width();

}  // namespace wd::panels
