#pragma once
// The circuit view of a turn's tool calls, without drawing: the call list taken from a chat's
// trace, colours (premultiplied in linear light, turned into straight-alpha sRGB for drawing in
// one place), the analysis of the calls, the fixed board of six zones and thirty tool chips, the
// "This turn" strip's layout, the wires with their pins, and the ribbon geometry of a wire.
// Routing of the wires is in circuit_route.hpp.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_desk/records.hpp"
#include "i18n/texts.hpp"

namespace wd::agent_desk {

struct AgentUiState;

// One tool call: the canonical tool name and 0 failed, 1 succeeded, 2 no outcome yet (running).
// 3 is used inside the board for a tool no call names.
struct CircuitStep {
  std::string tool;
  std::uint8_t status = 2;
  bool operator==(const CircuitStep&) const = default;
};
inline constexpr std::uint8_t kStepFailed = 0, kStepOk = 1, kStepRunning = 2, kStepNotCalled = 3;

// The board tool a trace summary names: trimmed, a leading "auto:" (ASCII or full-width colon)
// removed, the first word without trailing ":", "×" and "✗", mapped to its canonical name; none
// when that is not one of the thirty board tools.
std::optional<std::string> circuit_tool_of_summary(std::string_view summary);
std::vector<CircuitStep> circuit_steps_of(const std::vector<AgentDeskToolTraceEntry>& trace);
// Whether a turn runs and was sent from the chat selected now.
bool turn_runs_in_selected_chat(const AgentUiState& ui, const AgentDeskStore& store);
// The calls the circuit shows for the selected chat: while its turn runs, that turn's calls (none
// yet while it waits for the first); else the newest assistant message of the chat with kept
// calls, else (no turn running) the last finished turn's.
std::vector<CircuitStep> circuit_steps_for_chat(const AgentUiState& ui, const AgentDeskStore& store);

// ---- geometry ----
struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};
struct Rect {
  Vec2 min, max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  Rect grown(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
  bool operator==(const Rect&) const = default;
};
Rect rect_union(const Rect& a, const Rect& b);
using Path = std::vector<Vec2>;

// ---- colours ----
// Premultiplied RGBA, one byte a channel.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba kCircuitAccent{72, 186, 154, 255};
// Each of the four channels times f, plus 0.5, clamped and truncated (a premultiplied fade).
Rgba times(Rgba c, float f);
inline Rgba accent_times(float f) { return times(kCircuitAccent, f); }
// (r, g, b) at opacity a, premultiplied in linear light.
Rgba at_alpha(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
// The four channels interpolated (t clamped to 0..1, rounded), taken as (r, g, b) at the mixed
// alpha.
Rgba mix_color(Rgba a, Rgba b, float t);
// The straight-alpha sRGB form the toolkit draws with (channels r, g, b, a): the linear-light
// premultiplication undone. The one conversion every circuit colour goes through.
Rgba straight_srgb(Rgba premultiplied);

// The pulse: 0.5 + 0.5 sin(4.2 t) while a turn runs, else 1.
float circuit_pulse(double t, bool animate);

// ---- board ----
struct CircuitZone {
  TextKey title;
  int column = 0, row = 0, span = 1;
  std::span<const std::string_view> tools;
};
const std::array<CircuitZone, 6>& circuit_zones();
inline constexpr std::array<std::pair<int, int>, 5> kCircuitBusPairs{{{0, 1}, {1, 2}, {2, 3}, {0, 4}, {2, 5}}};
bool is_board_tool(std::string_view tool);
// The chip label: the tool name, shortened for six tools.
std::string_view circuit_chip_label(std::string_view tool);
// "×N" up to 9, "×9+" beyond.
std::string count_badge_text(std::uint64_t count);

struct CircuitTransition {
  std::string from, to;
  std::uint64_t count = 0;
  bool failed = false;
  bool operator==(const CircuitTransition&) const = default;
};
struct TraceAnalysis {
  std::map<std::string, std::uint8_t, std::less<>> last_status;
  std::map<std::string, std::uint64_t, std::less<>> calls;
  std::map<std::string, std::uint64_t, std::less<>> repeats;
  std::vector<CircuitTransition> transitions;
  std::uint8_t status_of(std::string_view tool) const;
  std::uint64_t calls_of(std::string_view tool) const;
  bool zone_lit(int zone) const;
};
TraceAnalysis analyze_trace(std::span<const CircuitStep> steps);

// Columns of a zone's chip grid `width` wide holding `tools` chips.
int chip_grid_columns(float width, std::size_t tools);

struct BoardChip {
  std::string_view tool;
  int zone = 0;
  Rect rect;
};
struct BoardLayout {
  Rect inner;
  std::array<Rect, 6> zones;
  std::vector<BoardChip> chips;  // zone by zone, tools in table order
  const BoardChip* chip(std::string_view tool) const;
};
// The board's zones and chips in `rect`; `label_width` measures a chip label at its text size.
BoardLayout layout_board(const Rect& rect, const std::function<float(std::string_view)>& label_width);
// The least height of a board `width` wide on which every zone lies inside the board, apart from
// the others, with all its chips inside it (at least 160).
float board_min_height(float width, const std::function<float(std::string_view)>& label_width);

// ---- wires ----
enum class PinSide : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3 };
struct CircuitWire {
  bool badge = false;
  std::uint64_t count = 0;
  std::vector<Rect> own_chips;  // empty for a bus link; [from, to] for a transition track
  Vec2 start, end;
  Rgba start_colour, end_colour;
  float width = 2.0f;
  Rgba badge_colour;
  PinSide start_side = PinSide::right, end_side = PinSide::left;
};
// The sides a wire leaves `a` and enters `b` by.
std::pair<PinSide, PinSide> wire_sides(const Rect& a, const Rect& b);
// A pin `slot` of `count` on the side of `r`.
Vec2 pin_point(const Rect& r, PinSide side, std::size_t slot, std::size_t count);
Vec2 pin_stub(Vec2 pin, PinSide side);
// The five bus links, then the tracks of each transition (one to three lanes), with their pins.
std::vector<CircuitWire> build_wires(const BoardLayout& board, const TraceAnalysis& analysis, float df);

// ---- ribbons ----
// One drawn piece of a ribbon: a quad (corners in order) with the gradient parameters of its
// two ends, or a square joint at a sharp corner (t_start = t_end).
struct RibbonPiece {
  std::array<Vec2, 4> corners;
  float t_start = 0, t_end = 0;
};
// The ribbon of a polyline `width` wide; `ts` gives each point's gradient parameter, or is empty
// for the parameter along the length. Nothing for fewer than two points or a length under 0.5.
std::vector<RibbonPiece> ribbon_pieces(std::span<const Vec2> points, std::span<const float> ts, float width);
// The points of the loop mark of a chip called several times in a row (19 points).
std::array<Vec2, 19> repeat_loop_points(const Rect& chip);
// The point halfway along a path.
Vec2 path_midpoint(std::span<const Vec2> path);

// ---- the strip ----
// "N  label".
std::string strip_label(std::size_t index, std::string_view tool);
// Rows of chips `widths` wide wrapped at `limit`.
std::size_t strip_rows(std::span<const float> widths, float limit);
// Board and strip heights of the pane for the available height and the strip's estimated rows;
// the board is never lower than `board_min` (its chips need that height; the pane scrolls).
struct CircuitPaneHeights {
  float board = 160, strip = 72;
};
CircuitPaneHeights circuit_pane_heights(float available_height, std::size_t rows, float board_min = 160);
// The chip rectangles of the strip painted into `strip` (widths already limited).
std::vector<Rect> strip_chip_rects(const Rect& strip, std::span<const float> widths);

}  // namespace wd::agent_desk
