#pragma once
// Small shared widgets: the toolbar button with an optional icon and a label, the selectable
// pill, the busy spinner and the relative age label. Each allocates its own rectangle at the
// layout cursor and returns whether it was clicked (primary click or keyboard activation).
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"

namespace wd {

// (label width + 48 with an icon, + 28 without) x 28. Accent look while pressed, hovered or
// `active`; muted otherwise; `busy` dims the label, paints the spinner and keeps repainting.
// Senses clicks only when `enabled` and the area is enabled.
bool icon_text_button(std::optional<char32_t> icon, std::string_view label, bool enabled = true,
                      bool busy = false, bool active = false);

// The width icon_text_button gives the label (with or without an icon).
float icon_text_button_width(std::string_view label, bool with_icon = false);

// Between two items of a row that may not fit its pane: the next item, `next_width` wide, goes on
// this line when the room left holds it, and starts the next line otherwise.
void same_line_or_wrap(float next_width, float spacing = -1.0f);

// Called right after a window's Begin: moves the window back inside the display where it grew or
// was left past an edge (the top-left corner wins when it is larger than the display).
void keep_window_on_display();
// Called right before the End of a window sized to its content: the toolkit sizes it by what it
// held in the frame before, so while that changes (an answer shown or gone) the frame that draws
// it at its new size is asked for, and the window rests on its settled size.
void settle_window_size();
// Called right before the End of a child area whose size can change between frames: the toolkit
// decides its scroll bar by the size it had in the frame before, so while the bar shown is not
// the one its current size and content need, the frame that puts it right is asked for.
void settle_scroll_bar();

// A pill (label width + 24) x max(interactive height, 20); the caller flips its own state.
bool toggle_chip(std::string_view label, bool selected);
// The width toggle_chip gives the label.
float toggle_chip_width(std::string_view label);

// One frame of the busy spinner at `centre`: a 270-degree arc of radius 0.42 x size turning once
// a second. Allocates nothing and asks for no repaint.
void paint_spinner(ImDrawList* draw, ImVec2 centre, float size, ImU32 colour);
// The stroke width of a spinner: 0.14 x size kept within 1.6 to 2.8.
float spinner_stroke_width(float size);

// A muted 12-pixel label with the age of stored Unix seconds ("5m ago"), kept current (shown_age).
void age_text(std::uint64_t unix_seconds);

// The text of an age shown in this frame ("5m ago"; long_scale: months and years too, as
// workspace::format_age_long). The window is asked for a frame for the moment the text would
// change, so that an age shown in a window at rest does not freeze.
std::string shown_age(std::uint64_t age_seconds, AppLocale lang, bool long_scale = false);

}  // namespace wd
