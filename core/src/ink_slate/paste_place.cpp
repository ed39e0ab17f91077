/*
 * Scales a picture by the tighter of its two axis ratios, then sets the box at the anchor or in
 * the centre.
 */
#include "ink_slate/paste_place.hpp"

#include <algorithm>
#include <cmath>

namespace wd::ink_slate {

Box pasted_picture_box(Vec2 board, Vec2 image, std::optional<Vec2> anchor) {
  // An 800 by 600 board and a 1600 by 600 image give 0.5 and 1, so the box is 800 by 300, centred
  // at y 150.
  float s = board.x / image.x;
  const float sy = board.y / image.y;
  s = std::isnan(s) ? sy : std::min(s, sy);
  // Negated so that a NaN ratio also becomes 1.
  if (!(s <= 1)) s = 1;  // never enlarged
  const float w = std::max(image.x * s, 1.0f), h = std::max(image.y * s, 1.0f);
  Box b{0, 0, w, h};
  if (anchor) {
    b.x = std::clamp(anchor->x, 0.0f, std::max(board.x - w, 0.0f));
    b.y = std::clamp(anchor->y, 0.0f, std::max(board.y - h, 0.0f));
  } else {
    b.x = std::max((board.x - w) / 2, 0.0f);
    b.y = std::max((board.y - h) / 2, 0.0f);
  }
  return b;
}

std::string pasted_picture_name(const ArtboardItem& artboard) {
  const auto images = std::count_if(artboard.shapes.begin(), artboard.shapes.end(),
                                    [](const ShapeItem& s) { return s.kind == ShapeKind::Image; });
  return "Paste " + std::to_string(images + 1);
}

}  // namespace wd::ink_slate
