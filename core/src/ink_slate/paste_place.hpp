#pragma once
// Where a pasted picture goes on an artboard: scaled down to fit (never enlarged), its top-left
// corner at the paste anchor kept inside the artboard, or centred without one; and its name,
// "Paste n" with n one more than the image shapes already there.
#include <optional>
#include <string>

#include "ink_slate/records.hpp"

namespace wd::ink_slate {

// The box of a picture of `image` pixels on an artboard of `board` units.
Box pasted_picture_box(Vec2 board, Vec2 image, std::optional<Vec2> anchor);
std::string pasted_picture_name(const ArtboardItem& artboard);

}  // namespace wd::ink_slate
