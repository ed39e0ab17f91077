#pragma once
// The shared value slider: a track with a round knob and, to its right, a box with the value's
// text. `slider_body` lays out both at a given size; `slider_row` picks the sizes from the
// available width and keeps the value inside its range before anything is drawn;
// `slider_row_u32` edits an unsigned whole-number setting through it.
#include <cstdint>

#include "common/slider_value.hpp"

namespace wd {

struct SliderResponse {
  bool changed = false;       // a press or drag moved the value this frame
  bool drag_started = false;  // the slider became active this frame (take an undo snapshot)
  bool active = false;        // pressed or dragged
  bool hovered = false;
};

// A slider `width` x `height` and a value box `box_width` wide, 8 apart. With the pointer pressed
// on the slider (area enabled) the value follows the pointer. `id` makes the slider's id.
SliderResponse slider_body(const char* id, float width, float height, float lo, float hi, float& value,
                           const SliderOptions& options, float box_width = 64);
// The row: range ends in any order, the value clamped into them and stored at once; height the
// larger of the frame height and 20; slider 140 wide (less on narrow panes, at least 48).
SliderResponse slider_row(const char* id, float& value, float a, float b, const SliderOptions& options = {});
// An unsigned setting on a whole-number row; stored back only when it changed.
SliderResponse slider_row_u32(const char* id, std::uint32_t& value, std::uint32_t a, std::uint32_t b);

}  // namespace wd
