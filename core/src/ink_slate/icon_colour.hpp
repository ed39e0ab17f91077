#pragma once
// The rows under the colour wheel of the icon export's colour window keep one colour, a second
// copy of it that the window remembers, the hexadecimal text and the wheel's HSV triple in step,
// so that an edit in any one of them shows at once in the others.
#include <cstdint>
#include <string>
#include <string_view>

#include "ink_slate/colour.hpp"

namespace wd::ink_slate {

// A colour picked while the colour had no alpha at all (the export background starts fully
// transparent) is made opaque, so the pick shows; any other alpha stays as it was.
// The hex field's text changed to `text`. When it reads as a colour, red, green and blue come
// from it, the alpha only when the text has eight digits; `colour`, `kept` and `hsv` follow.
// False (and nothing changed) while the text is no colour.
bool icon_hex_typed(std::string_view text, Rgba& colour, Rgba& kept, Hsv& hsv);
// `colour` changed through its red, green or blue value: `kept` and `hsv` follow, and the hex
// text too unless the user is typing in it.
void icon_rgb_changed(Rgba& colour, Rgba& kept, std::string& hex, Hsv& hsv, bool hex_focused);
// The wheel moved `hsv`: `colour` and `kept` take its red, green and blue with the colour's
// alpha, and the hex text follows unless the user is typing in it.
void icon_hsv_changed(const Hsv& hsv, Rgba& colour, Rgba& kept, std::string& hex, bool hex_focused);
// An alpha byte as a whole percentage (halves away from zero).
int alpha_percent(std::uint8_t alpha);

}  // namespace wd::ink_slate
