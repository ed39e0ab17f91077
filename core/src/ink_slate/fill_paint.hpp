#pragma once
// The fill paint of the selected shapes: its kind (solid colour, linear, radial or angular
// gradient, image) and the picture of an image fill. Each change is one undo step and returns
// its status line; image shapes never take a fill. Without a current artboard nothing changes,
// the undo step is taken back and the line is empty (nothing is reported).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "i18n/texts.hpp"
#include "ink_slate/history.hpp"
#include "ink_slate/store.hpp"

namespace wd::ink_slate {

// The text of a paint's name: "Solid", "Linear gradient", "Radial gradient", "Angular gradient",
// "Image fill".
TextKey fill_paint_name(FillPaint paint);

// A typed image path with the blanks around it removed; none when nothing is left.
std::optional<std::string> typed_image_path(std::string_view text);

// Every selected non-image shape switched to `paint` (a shape that already has it is counted
// too). A gradient keeps the stops the shape had; one without stops starts from its fill colour.
std::string apply_fill_paint(EditHistory& history, DesignState& design, FillPaint paint, AppLocale lang);
// Every selected non-image shape filled with the picture at `path` (stored even when it does not
// load). With `only_ids` the shapes of the current artboard with those ids instead of the
// selection (the shapes that were selected when a file dialog opened).
std::string apply_fill_image(EditHistory& history, DesignState& design, const std::string& path,
                             std::optional<std::span<const std::string>> only_ids = std::nullopt);
// The picture taken off every selected non-image shape; the paint stays Image fill.
std::string clear_fill_image(EditHistory& history, DesignState& design);

}  // namespace wd::ink_slate
