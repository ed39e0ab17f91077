/*
 * Each handler takes the representation just edited as the source and rewrites the others from it,
 * leaving the hex text alone while it has focus.
 */
#include "ink_slate/icon_colour.hpp"

#include <cmath>

#include "common/text.hpp"

namespace wd::ink_slate {

bool icon_hex_typed(std::string_view text, Rgba& colour, Rgba& kept, Hsv& hsv) {
  const std::optional<Rgba> parsed = parse_hex_color(text);
  if (!parsed) return false;
  // The '#' must not count as a digit: "#11223344" has eight and so brings its own alpha.
  std::string_view digits = trim(text);
  while (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  Rgba c = *parsed;
  if (digits.size() != 8) c[3] = colour[3] == 0 ? 255 : colour[3];  // three or six digits keep the alpha
  colour = c;
  kept = c;
  hsv = rgb_to_hsv(c);
  return true;
}

void icon_rgb_changed(Rgba& colour, Rgba& kept, std::string& hex, Hsv& hsv, bool hex_focused) {
  if (colour[3] == 0) colour[3] = 255;
  kept = colour;
  hsv = rgb_to_hsv(colour);
  if (!hex_focused) hex = format_hex_rgb(colour[0], colour[1], colour[2]);
}

// The triple is not recomputed from the rounded bytes, so the wheel keeps its hue when the colour
// turns grey.
void icon_hsv_changed(const Hsv& hsv, Rgba& colour, Rgba& kept, std::string& hex, bool hex_focused) {
  const Rgb rgb = hsv_to_rgb(hsv);
  colour = Rgba{rgb[0], rgb[1], rgb[2], colour[3] == 0 ? std::uint8_t{255} : colour[3]};
  kept = colour;
  if (!hex_focused) hex = format_hex_rgb(rgb[0], rgb[1], rgb[2]);
}

int alpha_percent(std::uint8_t alpha) { return static_cast<int>(std::lround(alpha / 255.0 * 100.0)); }

}  // namespace wd::ink_slate
