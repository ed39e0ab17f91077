#pragma once
// The fill paint section of the Colors tab: the paint drop-down (solid, linear, radial or angular
// gradient, image fill) and, for an image fill, the picture's path field with "Choose image".
// The section only raises requests; the Colors tab applies them after drawing, in its order.
#include <optional>
#include <string>

#include "ink_slate/colour.hpp"
#include "panels/ink_slate/commands.hpp"

namespace wd::panels::ink {

struct InkSlatePanelState;

struct FillPaintRequests {
  std::optional<ink_slate::FillPaint> paint;  // a paint chosen in the drop-down (the current one too)
  std::optional<std::string> typed_path;      // Enter in the path field, trimmed, not empty
  bool choose_image = false;                  // "Choose image"
  bool clear_image = false;                   // "Load image from path" unticked
};

// Draws the drop-down, and the image controls while the shown paint is an image fill.
void show_fill_paint_section(const ink_slate::FillSelectionSummary& summary, FillPaintRequests& requests);

// A chosen paint applied to the selected shapes (one undo step and its status line).
void apply_fill_paint_request(InkSlatePanelState& state, const FillPaintRequests& requests, std::string& status);
// The image requests, in order: a typed path, a file chosen in the dialog (opened by a request of
// an earlier frame and polled here each frame; it goes to the shapes selected when it opened),
// then clearing the picture. A request to choose opens the dialog.
void apply_fill_image_requests(InkSlatePanelState& state, InkServices& services, const FillPaintRequests& requests,
                               std::string& status);

}  // namespace wd::panels::ink
