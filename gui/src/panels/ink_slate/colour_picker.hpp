#pragma once
// InkSlate's colour wheel: a hue ring around a saturation/value triangle, edited with the pointer.
#include "ink_slate/colour.hpp"

namespace wd::panels::ink {

// Draws the picker in a square as wide as the available width (160 to 220) and edits `hsv` in
// place while it is clicked or dragged. True in the frame of a click, or when a drag that began on
// the ring or the triangle ends; a drag under way updates the triple and returns false.
bool show_hsv_picker(const char* id, ink_slate::Hsv& hsv);

}  // namespace wd::panels::ink
