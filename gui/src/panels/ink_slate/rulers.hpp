#pragma once
// The canvas's rulers along the top and the left (guides are pulled out of them), the guides,
// and the round artboard edge buttons that add or remove a column or row of tiles.
#include <imgui.h>

#include <optional>
#include <vector>

#include "ink_slate/arrange.hpp"
#include "ink_slate/canvas_view.hpp"

namespace wd::panels::ink {

// Whether the point lies in the top or the left ruler band (the corner square included).
bool in_ruler_band(const ink_slate::CanvasLayout& layout, ink_slate::Vec2 p);
// The axis a press there gives a new guide: 1 (horizontal) in the top band, 0 (vertical) in the
// left band; none in the corner square or outside.
std::optional<std::uint8_t> ruler_axis_at(const ink_slate::CanvasLayout& layout, ink_slate::Vec2 p);

// The bands with their ticks; a band under the pointer is tinted (the removal tint while an armed
// guide is over it).
void paint_rulers(ImDrawList* draw, const ink_slate::CanvasLayout& layout, const ink_slate::CanvasView& view,
                  const ink_slate::ArtboardItem& artboard, const ink_slate::CanvasState& state,
                  std::optional<ink_slate::Vec2> pointer);
// One line per guide within the area (2 points of slack); the dragged, hovered and snapped ones
// highlighted.
void paint_guides(ImDrawList* draw, const ink_slate::Box& area, const ink_slate::CanvasView& view,
                  const std::vector<ink_slate::ArtboardGuide>& guides, std::optional<std::size_t> active,
                  std::optional<std::size_t> hovered, const std::vector<std::size_t>& selected);

struct EdgeButtonInput {
  ink_slate::CanvasLayout layout;
  ink_slate::Box artboard_screen;
  ink_slate::Vec2 pointer;
  bool shift = false;
  bool allowed = false;  // Select tool, no gesture, nothing hot, pointer over no shape or ruler
};
// Shows the edge button near the pointer; a press and a release on the same side's button add or
// remove a tile as one undo step. True when the pointer is on or near a button (tools stay off).
bool run_edge_buttons(ImDrawList* draw, const EdgeButtonInput& input, ink_slate::EditContext& ctx);

}  // namespace wd::panels::ink
