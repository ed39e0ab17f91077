#pragma once
// A drop-down button: a rounded box with the selected text and a chevron; a click opens a list
// of rows under it (as wide as the button, at least `min_width`), which closes on the next click
// or on Escape. The caller draws the rows inside the list and says whether one was chosen.
#include <imgui.h>

#include <functional>
#include <string_view>

namespace wd {

// True in the frame in which `rows` reported a choice.
bool dropdown_button(std::string_view id, std::string_view selected_text, ImU32 text_colour, float width,
                     float height, const std::function<bool()>& rows, float min_width = 0);

}  // namespace wd
