#pragma once
// The Circuit tab: the turn's tool calls on a board of thirty tool chips in six zones joined by
// routed wires, above the "This turn" strip of numbered call chips. The drawing primitives the
// board shares with the strip (gradient wires, end pads, count badges) are here too.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <span>
#include <vector>

#include "agent_desk/circuit.hpp"
#include "agent_desk/circuit_route.hpp"

namespace wd::textures {
class TextureCache;
}

namespace wd::agent_desk_gui {

// What the pane keeps between frames: the routed wires of the last board.
struct CircuitPaneState {
  agent_desk::RouteCache routes;
};

// The whole pane in the available area; `animate` while the turn runs (lit parts pulse and the
// pane repaints every 33 ms). With `textures` the board's dot grid is drawn from one texture
// tile (a few quads even on a 4K board) instead of one small square a dot.
void show_circuit_pane(CircuitPaneState& pane, const std::vector<agent_desk::CircuitStep>& steps, bool animate,
                       textures::TextureCache* textures = nullptr);
// The board alone, painted into `rect`.
void paint_circuit(CircuitPaneState& pane, const ImRect& rect, const std::vector<agent_desk::CircuitStep>& steps,
                   bool animate, textures::TextureCache* textures = nullptr);

// The boards' grid of small dots 8 pixels apart over `r`, from one texture tile when `textures`
// can make it (a few quads however large the board), else one square a dot, only where the draw
// list's clip rectangle shows them.
void paint_dot_grid(ImDrawList* draw, const ImRect& r, textures::TextureCache* textures);
// The toolkit colour of a circuit colour (premultiplied in linear light).
ImU32 circuit_colour(agent_desk::Rgba premultiplied);
// A polyline as a ribbon whose colour runs from `start` to `end`, with the end pad.
void draw_wire(ImDrawList* draw, std::span<const agent_desk::Vec2> points, agent_desk::Rgba start, agent_desk::Rgba end,
               float width);
void draw_wire_end(ImDrawList* draw, agent_desk::Vec2 point, agent_desk::Rgba colour);
// "×N" on a small rounded label centred on `centre`.
void draw_count_badge(ImDrawList* draw, ImVec2 centre, std::uint64_t count, agent_desk::Rgba fill);

}  // namespace wd::agent_desk_gui
