/*
 * Turns the tool calls of a chat turn into plain data that a view can draw: positions, colours,
 * labels and ribbon quads. Trace entries become steps, analyze_trace condenses the steps into
 * counts and transitions, layout_board places zones and chips, and build_wires joins the last two
 * into wires with pins. ribbon_pieces then cuts a polyline into quads, while the strip functions
 * lay the same steps out as wrapped rows. The functions keep no state between calls beyond
 * constant tables, so a layout and an analysis must be made before the wires that depend on them.
 */
#include "agent_desk/circuit.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "agent_desk/panel_state.hpp"
#include "agent_desk/store.hpp"
#include "agent_desk/tools.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace {

// The order within a table is the order of the chips in the zone's grid, filled row by row. Names
// must be in canonical form, since they are compared after normalize_tool_name has run.
constexpr std::string_view kLocate[] = {"list_files", "path_info", "grep", "rag_search", "codebase_search"};
constexpr std::string_view kRead[] = {"read_file", "read_skill", "memory_read", "plan_get"};
constexpr std::string_view kEdit[] = {"apply_patch", "write_file",  "translate_file", "ast_replace_fn_body",
                                      "ast_rename_fn", "create_dir", "move_path",      "delete_path"};
constexpr std::string_view kRun[] = {"run_command", "git_status", "git_diff", "git_commit", "scaffold_project"};
constexpr std::string_view kReach[] = {"web_search", "lookup_ip", "mcp_list_tools", "mcp_call"};
constexpr std::string_view kPlan[] = {"plan_create", "plan_update", "memory_write", "list_skills"};

// If the bounds cross, lo wins; std::clamp would be undefined there.
float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// The sRGB transfer curve and its inverse, on values from 0 to 1. Scaling by opacity happens
// between the two, on linear values.
double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linear_to_srgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
// Clamps before the cast, because a value rounded past 255 would otherwise wrap around.
std::uint8_t to_byte(double unit) { return static_cast<std::uint8_t>(std::clamp(std::lround(unit * 255.0), 0L, 255L)); }

std::string_view strip_trailing_marks(std::string_view w) {
  // Passes repeat until one removes nothing, so marks may be stacked in whatever order. "grep:✗×"
  // loses × and ✗ in the first pass and the colon in the second.
  for (bool again = true; again && !w.empty();) {
    again = false;
    for (std::string_view mark : {std::string_view(":"), std::string_view("\xC3\x97"), std::string_view("\xE2\x9C\x97")}) {
      if (w.size() >= mark.size() && w.substr(w.size() - mark.size()) == mark) {
        w.remove_suffix(mark.size());
        again = true;
      }
    }
  }
  return w;
}

// Tests the characters directly: std::isspace depends on the locale and is undefined for the
// negative char values that UTF-8 bytes can have.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// ---- steps ----

std::optional<std::string> circuit_tool_of_summary(std::string_view summary) {
  std::string_view s = trim(summary);
  // At most one prefix is removed, and the text is trimmed again because a space may follow the
  // colon.
  for (std::string_view prefix : {std::string_view("auto:"), std::string_view("auto\xEF\xBC\x9A")}) {
    if (s.substr(0, prefix.size()) == prefix) {
      s = trim(s.substr(prefix.size()));
      break;
    }
  }
  std::size_t end = 0;
  // Walks byte by byte. substr shortens its length at the end of the text, so the multi-byte
  // comparisons cannot read past it.
  while (end < s.size() && !is_ascii_space(s[end])) {
    // U+3000 and U+00A0 end a word too.
    if (s.substr(end, 3) == "\xE3\x80\x80" || s.substr(end, 2) == "\xC2\xA0") break;
    ++end;
  }
  std::string_view word = strip_trailing_marks(s.substr(0, end));
  // Reached by an empty summary and by one made of marks alone, such as ":".
  if (word.empty()) return std::nullopt;
  // Normalising comes before the board test, because the zone tables hold canonical names only.
  std::string name = normalize_tool_name(word);
  if (!is_board_tool(name)) return std::nullopt;
  return name;
}

std::vector<CircuitStep> circuit_steps_of(const std::vector<AgentDeskToolTraceEntry>& trace) {
  std::vector<CircuitStep> out;
  for (const auto& e : trace) {
    auto tool = circuit_tool_of_summary(e.summary);
    // A skipped entry leaves no gap: the calls before and after it become neighbours, and
    // analyze_trace counts a transition between them.
    if (!tool) continue;
    out.push_back({std::move(*tool), e.ok ? (*e.ok ? kStepOk : kStepFailed) : kStepRunning});
  }
  return out;
}

bool turn_runs_in_selected_chat(const AgentUiState& ui, const AgentDeskStore& store) {
  // Project and chat must both match; a turn running in another chat does not count.
  return ui.running && store.selected_project == ui.turn_project && store.selected_chat == ui.turn_chat;
}

std::vector<CircuitStep> circuit_steps_for_chat(const AgentUiState& ui, const AgentDeskStore& store) {
  // The turn that runs is the chat's current one, also before its first call: the calls of the
  // turn before are not shown as if it had made them.
  if (turn_runs_in_selected_chat(ui, store)) return circuit_steps_of(ui.live_trace);
  if (const auto* messages = selected_chat_messages(store)) {
    for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
      if (it->role != MessageRole::assistant || it->tool_trace.empty()) continue;
      auto steps = circuit_steps_of(it->tool_trace);
      // A message whose trace names no board tool is passed over, and the search goes on to older
      // messages.
      if (!steps.empty()) return steps;
    }
  }
  // While a turn runs in another chat the result is empty instead, so last_trace is not shown
  // here.
  if (!ui.running) return circuit_steps_of(ui.last_trace);
  return {};
}

// ---- geometry and colours ----

Rect rect_union(const Rect& a, const Rect& b) {
  // A default Rect is not neutral here: it stretches the union to the origin.
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)}, {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

Rgba times(Rgba c, float f) {
  auto ch = [f](std::uint8_t v) {
    // Alpha is scaled along with the colour, which keeps the result premultiplied. Half of the
    // accent (72, 186, 154, 255) is (36, 93, 77, 128).
    return static_cast<std::uint8_t>(clampf(static_cast<float>(v) * f + 0.5f, 0.0f, 255.0f));
  };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

Rgba at_alpha(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255) return {r, g, b, 255};
  const double k = a / 255.0;
  // The opacity is applied to linear light, not to the sRGB bytes: white at alpha 128 gives 188
  // per channel, not 128.
  auto ch = [k](std::uint8_t v) { return to_byte(linear_to_srgb(srgb_to_linear(v / 255.0) * k)); };
  return {ch(r), ch(g), ch(b), a};
}

Rgba mix_color(Rgba a, Rgba b, float t) {
  t = clampf(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
  auto m = [t](std::uint8_t x, std::uint8_t y) {
    const float v = std::round(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t);
    return static_cast<std::uint8_t>(clampf(v, 0.0f, 255.0f));
  };
  // With a mixed alpha of 255 the interpolated bytes come back unscaled. Below that at_alpha
  // scales them by the mixed alpha, so even at t = 0 the result can differ from a.
  return at_alpha(m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a));
}

Rgba straight_srgb(Rgba c) {
  if (c.a == 0) return {0, 0, 0, 0};
  if (c.a == 255) return c;
  const double k = 255.0 / c.a;
  // The cap at 1 is needed because bytes are rounded: 188 at alpha 128 comes out near 1.002 in
  // linear light and must end as 255.
  auto ch = [k](std::uint8_t v) { return to_byte(linear_to_srgb(std::min(srgb_to_linear(v / 255.0) * k, 1.0))); };
  return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

float circuit_pulse(double t, bool animate) {
  // A still board gets the peak value of the pulse, so it is drawn at full strength.
  if (!animate) return 1.0f;
  return static_cast<float>(0.5 + 0.5 * std::sin(4.2 * t));
}

// ---- board ----

const std::array<CircuitZone, 6>& circuit_zones() {
  // The index in this array is the zone number that kCircuitBusPairs and BoardChip::zone use, so
  // reordering the entries would redirect the bus links. After the title come column, row and row
  // span: four single zones on the left, two of double height on the right.
  static const std::array<CircuitZone, 6> zones{{
      {TextKey::locate, 0, 0, 1, kLocate},
      {TextKey::read, 0, 1, 1, kRead},
      {TextKey::edit_454, 0, 2, 1, kEdit},
      {TextKey::run_455, 0, 3, 1, kRun},
      {TextKey::reach, 1, 0, 2, kReach},
      {TextKey::plan_457, 1, 2, 2, kPlan},
  }};
  return zones;
}

bool is_board_tool(std::string_view tool) {
  for (const auto& z : circuit_zones())
    if (std::find(z.tools.begin(), z.tools.end(), tool) != z.tools.end()) return true;
  return false;
}

std::string_view circuit_chip_label(std::string_view tool) {
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"translate_file", "translate"}, {"codebase_search", "symbols"}, {"mcp_list_tools", "mcp_list"},
      {"scaffold_project", "scaffold"}, {"ast_rename_fn", "ast_rename"}, {"ast_replace_fn_body", "ast_body"}};
  for (const auto& [name, label] : kShort)
    if (name == tool) return label;
  // The view returned here is the caller's own, so it lives no longer than the argument's text.
  return tool;
}

std::string count_badge_text(std::uint64_t count) {
  // The literal is split because a hex escape takes every hex digit that follows: without the
  // split, the 9 would become part of \x97. A count of 9 gives "×9" and 10 gives "×9+".
  return count >= 10 ? "\xC3\x97" "9+" : "\xC3\x97" + std::to_string(count);
}

std::uint8_t TraceAnalysis::status_of(std::string_view tool) const {
  // The maps compare with std::less<>, so a string_view is looked up without building a string.
  // Using find also avoids adding an entry for a tool that was not called.
  auto it = last_status.find(tool);
  return it == last_status.end() ? kStepNotCalled : it->second;
}

std::uint64_t TraceAnalysis::calls_of(std::string_view tool) const {
  auto it = calls.find(tool);
  return it == calls.end() ? 0 : it->second;
}

bool TraceAnalysis::zone_lit(int zone) const {
  // One call is enough to light a zone, whatever its outcome. The index is not checked: zone must
  // be 0 to 5.
  for (std::string_view t : circuit_zones()[static_cast<std::size_t>(zone)].tools)
    if (last_status.find(t) != last_status.end()) return true;
  return false;
}

TraceAnalysis analyze_trace(std::span<const CircuitStep> steps) {
  TraceAnalysis a;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const CircuitStep& s = steps[i];
    // Later calls overwrite earlier ones, so a chip shows the outcome of its latest call.
    a.last_status[s.tool] = s.status;
    ++a.calls[s.tool];
    if (i == 0) continue;
    const CircuitStep& prev = steps[i - 1];
    // The same tool twice in a row is a repeat, not a transition. For grep, grep, read_file, grep
    // this yields three grep calls, one grep repeat, and one transition each way between grep and
    // read_file.
    if (prev.tool == s.tool) {
      ++a.repeats[s.tool];
      continue;
    }
    // Direction matters, so A to B and B to A are separate entries. They stay in order of first
    // appearance, which build_wires uses to break ties between pins.
    auto it = std::find_if(a.transitions.begin(), a.transitions.end(),
                           [&](const CircuitTransition& t) { return t.from == prev.tool && t.to == s.tool; });
    if (it == a.transitions.end()) {
      a.transitions.push_back({prev.tool, s.tool, 1, s.status == kStepFailed});
    } else {
      ++it->count;
      // A failure sticks: later successful calls over the same transition do not clear it.
      if (s.status == kStepFailed) it->failed = true;
    }
  }
  return a;
}

int chip_grid_columns(float width, std::size_t tools) {
  const int cols = width < 170 ? 1 : width < 280 ? 2 : 3;
  // No more columns than tools, and at least one even for an empty zone, since layout_board
  // divides by the result.
  return std::max(1, std::min(cols, static_cast<int>(std::max<std::size_t>(tools, 1))));
}

const BoardChip* BoardLayout::chip(std::string_view tool) const {
  // The pointer refers into chips, so it is valid only while that vector is alive and unchanged.
  for (const auto& c : chips)
    if (c.tool == tool) return &c;
  return nullptr;
}

BoardLayout layout_board(const Rect& rect, const std::function<float(std::string_view)>& label_width) {
  BoardLayout b;
  b.inner = rect.grown(-10);
  // Four rows are separated by three gaps of 18, hence 54. For a rect 400 high, inner is 380, h is
  // 81.5 and pitch is 99.5.
  const float h = (b.inner.height() - 54) / 4, pitch = h + 18;
  const float wp = b.inner.width() - 18;
  const float left_w = 0.62f * wp;
  const auto& zones = circuit_zones();
  for (std::size_t z = 0; z < zones.size(); ++z) {
    const CircuitZone& zone = zones[z];
    const float x0 = zone.column == 0 ? b.inner.min.x : b.inner.min.x + left_w + 18;
    const float w = zone.column == 0 ? left_w : wp - left_w;
    const float y0 = b.inner.min.y + static_cast<float>(zone.row) * pitch;
    // A zone spanning two rows also covers the gap between them: 2 * 81.5 + 18 = 181. The floor of
    // 36 can push zones into each other on a very low board, which board_fits detects.
    const float zh = std::max(static_cast<float>(zone.span) * h + static_cast<float>(zone.span - 1) * 18, 36.0f);
    const Rect zr{{x0, y0}, {x0 + w, y0 + zh}};
    b.zones[z] = zr;

    const std::size_t n = std::max<std::size_t>(zone.tools.size(), 1);
    // Leaves 22 above the chips and 8 on the other sides.
    const Vec2 area0{zr.min.x + 8, zr.min.y + 22};
    const float gw = (zr.max.x - 8) - area0.x, gh = (zr.max.y - 8) - area0.y;
    const int cols = chip_grid_columns(gw, n);
    // Division rounded up: 8 tools in 3 columns need 3 rows.
    const int rows = static_cast<int>((n + static_cast<std::size_t>(cols) - 1) / static_cast<std::size_t>(cols));
    float widest = 0;
    // Chips of one zone share a width, taken from the widest label.
    for (std::string_view t : zone.tools) widest = std::max(widest, label_width(circuit_chip_label(t)));
    const float desired = std::max(widest + 16, 48.0f);
    // At most 48, while desired is at least 48, so the bounds of the clamp below cannot cross.
    const float lower = clampf(gw, 1, 48);
    const float fc = static_cast<float>(cols), fr = static_cast<float>(rows);
    const float cw = cols == 1 ? std::min(gw, desired) : clampf((gw - 8 * (fc - 1)) / fc, lower, desired);
    // What the chips leave over goes into the gaps, up to 18. The single-column case is separate
    // because fc - 1 would be a zero divisor.
    const float col_gap = cols == 1 ? 0 : clampf((gw - fc * cw) / (fc - 1), 0, 18);
    const float ch = rows == 1 ? std::min(gh, 20.0f) : clampf((gh - 8 * (fr - 1)) / fr, 16, 20);
    const float row_gap = rows == 1 ? 0 : clampf((gh - fr * ch) / (fr - 1), 0, 18);
    const float grid_w = fc * cw + (fc - 1) * col_gap, grid_h = fr * ch + (fr - 1) * row_gap;
    // Centres the grid in its area. A grid larger than the area starts at the top left corner, so
    // it spills to the right or downwards and not up into the space above.
    const Vec2 origin{area0.x + std::max(gw - grid_w, 0.0f) / 2, area0.y + std::max(gh - grid_h, 0.0f) / 2};
    for (std::size_t i = 0; i < zone.tools.size(); ++i) {
      const float cx = origin.x + static_cast<float>(i % static_cast<std::size_t>(cols)) * (cw + col_gap);
      const float cy = origin.y + static_cast<float>(i / static_cast<std::size_t>(cols)) * (ch + row_gap);
      b.chips.push_back({zone.tools[i], static_cast<int>(z), {{cx, cy}, {cx + cw, cy + ch}}});
    }
  }
  return b;
}

namespace {

bool inside(const Rect& inner, const Rect& r) {
  // Tolerance for float rounding, so a chip lying exactly on its zone's border still counts as
  // inside.
  constexpr float e = 0.01f;
  return r.min.x >= inner.min.x - e && r.min.y >= inner.min.y - e && r.max.x <= inner.max.x + e &&
         r.max.y <= inner.max.y + e;
}

bool overlap(const Rect& a, const Rect& b) {
  // Strict comparisons: rectangles that merely touch do not overlap.
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

bool board_fits(const BoardLayout& b) {
  for (std::size_t i = 0; i < b.zones.size(); ++i) {
    if (!inside(b.inner, b.zones[i])) return false;
    for (std::size_t j = i + 1; j < b.zones.size(); ++j)
      if (overlap(b.zones[i], b.zones[j])) return false;
  }
  // Chips are tested against their own zone only, not against each other.
  for (const BoardChip& c : b.chips)
    if (!inside(b.zones[static_cast<std::size_t>(c.zone)], c.rect)) return false;
  return true;
}

}  // namespace

float board_min_height(float width, const std::function<float(std::string_view)>& label_width) {
  // Tries heights in steps of 4, laying the board out anew each time; 2000 ends the search whether
  // or not the board fits. At width 300 the edit zone has one column of 8 chips at least 16 high,
  // 128 in all below the top 22, so a row needs 150 and the result is 676.
  float h = 160;
  while (h < 2000 && !board_fits(layout_board({{0, 0}, {width, h}}, label_width))) h += 4;
  return h;
}

// ---- wires and pins ----

std::pair<PinSide, PinSide> wire_sides(const Rect& a, const Rect& b) {
  // Whether the horizontal extents of the two rectangles share a stretch; oy is the same for the
  // vertical ones.
  const bool ox = std::max(a.min.x, b.min.x) < std::min(a.max.x, b.max.x);
  const bool oy = std::max(a.min.y, b.min.y) < std::min(a.max.y, b.max.y);
  // Sharing only a vertical stretch means side by side, sharing only a horizontal one means
  // stacked. Diagonal or overlapping rectangles are decided by the height difference of their
  // centres: two chips 20 high count as side by side if it is under 9.
  bool side_by_side;
  if (oy && !ox) side_by_side = true;
  else if (ox && !oy) side_by_side = false;
  else
    side_by_side = std::fabs(a.centre().y - b.centre().y) < std::max(0.45f * std::max(a.height(), b.height()), 8.0f);
  if (side_by_side)
    return b.centre().x >= a.centre().x ? std::pair{PinSide::right, PinSide::left} : std::pair{PinSide::left, PinSide::right};
  return b.centre().y >= a.centre().y ? std::pair{PinSide::bottom, PinSide::top} : std::pair{PinSide::top, PinSide::bottom};
}

Vec2 pin_point(const Rect& r, PinSide side, std::size_t slot, std::size_t count) {
  const bool vertical_side = side == PinSide::left || side == PinSide::right;
  const float len = vertical_side ? r.height() : r.width();
  // Keeps pins away from the corners. Three pins on a side 100 long use the 92 between the insets
  // and sit at 27, 50 and 73; a single pin sits in the middle.
  const float inset = std::min(0.25f * len, 4.0f);
  const float f = count < 2 ? 0.5f
                            : std::min(static_cast<float>(slot + 1) / static_cast<float>(count + 1), 1.0f);
  const float along = (vertical_side ? r.min.y : r.min.x) + inset + f * std::max(len - 2 * inset, 1.0f);
  switch (side) {
    case PinSide::left: return {r.min.x, along};
    case PinSide::right: return {r.max.x, along};
    case PinSide::top: return {along, r.min.y};
    default: return {along, r.max.y};
  }
}

Vec2 pin_stub(Vec2 p, PinSide side) {
  // Moves 8 outwards from the rectangle; y grows downwards, so the top side subtracts.
  switch (side) {
    case PinSide::left: return {p.x - 8, p.y};
    case PinSide::right: return {p.x + 8, p.y};
    case PinSide::top: return {p.x, p.y - 8};
    default: return {p.x, p.y + 8};
  }
}

namespace {

float along_side(const Rect& other, PinSide side) {
  // Position of the other end measured along this side. Sorting pins by it puts them in the same
  // order as their targets, which keeps wires from crossing right at the side.
  return side == PinSide::top || side == PinSide::bottom ? other.centre().x : other.centre().y;
}

// One wire end asking for a pin on a side of a zone (-1 - index) or chip (index).
struct Claim {
  // An index and not a pointer, because the wire is appended after its claims are made and the
  // vector may reallocate.
  std::size_t wire;
  bool start;
  float key;
  // Tie-breakers for equal keys: the index of the bus pair or transition, then the lane within a
  // transition.
  std::size_t order, lane;
};

}  // namespace

std::vector<CircuitWire> build_wires(const BoardLayout& board, const TraceAnalysis& analysis, float df) {
  std::vector<CircuitWire> wires;
  // (owner, side) → claims; owners: zones 0..5, chips 6 + index.
  std::map<std::pair<std::size_t, int>, std::vector<Claim>> claims;
  std::vector<std::pair<std::size_t, std::size_t>> owners;  // per wire: start owner, end owner
  // Must follow the owner numbering, zones first and then chips, since the pin pass looks
  // rectangles up by owner number.
  std::vector<Rect> owner_rects(board.zones.begin(), board.zones.end());
  for (const auto& c : board.chips) owner_rects.push_back(c.rect);

  for (std::size_t p = 0; p < kCircuitBusPairs.size(); ++p) {
    const auto [za, zb] = kCircuitBusPairs[p];
    const Rect& a = board.zones[static_cast<std::size_t>(za)];
    const Rect& b = board.zones[static_cast<std::size_t>(zb)];
    CircuitWire w;
    std::tie(w.start_side, w.end_side) = wire_sides(a, b);
    // Both zones need a call for the link to light up; otherwise it gets fixed colours that do not
    // vary with df.
    if (analysis.zone_lit(za) && analysis.zone_lit(zb)) {
      w.width = 2.0f;
      w.start_colour = accent_times(0.12f * df + 0.28f);
      w.end_colour = accent_times(0.9f + 0.1f * df);
    } else {
      w.width = 1.6f;
      w.start_colour = {20, 32, 25, 89};
      w.end_colour = {49, 78, 61, 217};
    }
    const std::size_t i = wires.size();
    // Each end is filed under its own zone and side, but its sort key comes from the opposite
    // rectangle.
    claims[{static_cast<std::size_t>(za), static_cast<int>(w.start_side)}].push_back({i, true, along_side(b, w.start_side), p, 0});
    claims[{static_cast<std::size_t>(zb), static_cast<int>(w.end_side)}].push_back({i, false, along_side(a, w.end_side), p, 0});
    owners.emplace_back(static_cast<std::size_t>(za), static_cast<std::size_t>(zb));
    wires.push_back(std::move(w));
  }

  auto chip_owner = [&](std::string_view tool) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < board.chips.size(); ++i)
      if (board.chips[i].tool == tool) return 6 + i;
    return std::nullopt;
  };
  for (std::size_t ti = 0; ti < analysis.transitions.size(); ++ti) {
    const CircuitTransition& t = analysis.transitions[ti];
    const auto fo = chip_owner(t.from), to = chip_owner(t.to);
    // A transition whose tool has no chip in this layout gets no wire.
    if (!fo || !to) continue;
    const Rect& a = owner_rects[*fo];
    const Rect& b = owner_rects[*to];
    const auto [ss, es] = wire_sides(a, b);
    // Up to three parallel tracks: a transition made five times has three lanes, while its badge
    // count stays 5.
    const std::size_t lanes = static_cast<std::size_t>(std::min<std::uint64_t>(t.count, 3));
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      CircuitWire w;
      w.start_side = ss;
      w.end_side = es;
      w.own_chips = {a, b};
      w.width = 2.2f;
      if (t.failed) {
        w.start_colour = {62, 36, 36, 71};
        w.end_colour = {220, 130, 130, 255};
        w.badge_colour = {220, 130, 130, 255};
      } else {
        w.start_colour = accent_times(0.1f * df + 0.22f);
        w.end_colour = {68, 177, 146, 242};
        w.badge_colour = kCircuitAccent;
      }
      // One lane carries the badge: with two or three lanes it is lane 1. A transition made once
      // has none.
      w.badge = lane == lanes / 2 && t.count >= 2;
      w.count = t.count;
      const std::size_t i = wires.size();
      // Nudges the sort key so that the lanes of a transition keep the same order at both ends.
      const float lk = 0.01f * static_cast<float>(lane);
      claims[{*fo, static_cast<int>(ss)}].push_back({i, true, along_side(b, ss) + lk, ti, lane});
      claims[{*to, static_cast<int>(es)}].push_back({i, false, along_side(a, es) + lk, ti, lane});
      owners.emplace_back(*fo, *to);
      wires.push_back(std::move(w));
    }
  }

  // Pins are placed in a second pass because their spacing depends on how many wires share a side,
  // which is known only once every wire has claimed. Zones receive bus links only and chips
  // receive transitions only, so the order numbers of the two kinds are never compared.
  for (auto& [key, list] : claims) {
    std::stable_sort(list.begin(), list.end(), [](const Claim& x, const Claim& y) {
      if (x.key != y.key) return x.key < y.key;
      if (x.order != y.order) return x.order < y.order;
      return x.lane < y.lane;
    });
    const Rect& r = owner_rects[key.first];
    const auto side = static_cast<PinSide>(key.second);
    for (std::size_t slot = 0; slot < list.size(); ++slot) {
      const Claim& c = list[slot];
      const Vec2 p = pin_point(r, side, slot, list.size());
      (c.start ? wires[c.wire].start : wires[c.wire].end) = p;
    }
  }
  return wires;
}

// ---- ribbons ----

std::vector<RibbonPiece> ribbon_pieces(std::span<const Vec2> pts, std::span<const float> given_t, float width) {
  std::vector<RibbonPiece> out;
  if (pts.size() < 2) return out;
  auto dist = [](Vec2 a, Vec2 b) { return std::hypot(b.x - a.x, b.y - a.y); };
  float total = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) total += dist(pts[i - 1], pts[i]);
  // Also guards the division by total further down.
  if (total < 0.5f) return out;
  std::vector<Vec2> p;
  std::vector<float> t;
  float run = 0;
  p.push_back(pts[0]);
  // A given_t that is not empty must hold a value for every point, because it is indexed like pts.
  t.push_back(given_t.empty() ? 0.0f : given_t[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    run += dist(pts[i - 1], pts[i]);
    // Drops points that nearly coincide with the last kept one. run has already been advanced, so
    // the parameters of later points still match their true distance.
    if (dist(p.back(), pts[i]) < 0.01f) continue;
    p.push_back(pts[i]);
    t.push_back(given_t.empty() ? std::min(run / total, 1.0f) : given_t[i]);
  }
  const std::size_t n = p.size();
  if (n < 2) return out;
  // Half the width, but at least 0.6, so thin ribbons are still 1.2 wide.
  const float h = std::max(width * 0.5f, 0.6f);
  std::vector<Vec2> dir(n - 1);
  std::vector<float> len(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    len[k] = dist(p[k], p[k + 1]);
    // Very short segments get a zero direction, which excludes them from corner detection and from
    // drawing.
    dir[k] = len[k] < 0.2f ? Vec2{0, 0} : Vec2{(p[k + 1].x - p[k].x) / len[k], (p[k + 1].y - p[k].y) / len[k]};
  }
  auto sq = [](Vec2 d) { return d.x * d.x + d.y * d.y; };
  std::vector<bool> sharp(n, false);  // at interior point k (between segments k-1 and k)
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const Vec2 a = dir[k - 1], b = dir[k];
    // A dot product of unit vectors under 0.5 means a turn of more than 60 degrees.
    sharp[k] = sq(a) >= 0.0001f && sq(b) >= 0.0001f && a.x * b.x + a.y * b.y < 0.5f;
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (dir[k].x == 0 && dir[k].y == 0) continue;
    // Shortens a segment at a sharp corner to make room for the square joint. The limit of 45%
    // leaves a tenth of the segment even when both ends are cut.
    const float cut = std::min(0.45f * len[k], h);
    // The first and last point of the path are never marked sharp, so the ribbon reaches its full
    // length there.
    const float c0 = sharp[k] ? cut : 0, c1 = sharp[k + 1] ? cut : 0;
    if (len[k] - c0 - c1 < 0.2f) continue;
    const Vec2 a{p[k].x + dir[k].x * c0, p[k].y + dir[k].y * c0};
    const Vec2 b{p[k + 1].x - dir[k].x * c1, p[k + 1].y - dir[k].y * c1};
    const float sl = dist(a, b);
    const Vec2 nrm = sl < 0.01f ? Vec2{0, 1} : Vec2{-(b.y - a.y) / sl, (b.x - a.x) / sl};
    out.push_back({{Vec2{a.x + nrm.x * h, a.y + nrm.y * h}, Vec2{b.x + nrm.x * h, b.y + nrm.y * h},
                    Vec2{b.x - nrm.x * h, b.y - nrm.y * h}, Vec2{a.x - nrm.x * h, a.y - nrm.y * h}},
                   t[k], t[k + 1]});
  }
  for (std::size_t k = 1; k + 1 < n; ++k) {
    if (!sharp[k]) continue;
    const Vec2 c = p[k];
    // With h = 1.1, the path (0,0), (10,0), (10,10) gives a quad up to x = 8.9, another from y =
    // 1.1, and a joint from 8.9 to 11.1 across. The pieces meet without covering the corner twice.
    // Joints follow all the quads in the list.
    out.push_back({{Vec2{c.x - h, c.y - h}, Vec2{c.x + h, c.y - h}, Vec2{c.x + h, c.y + h}, Vec2{c.x - h, c.y + h}}, t[k], t[k]});
  }
  return out;
}

std::array<Vec2, 19> repeat_loop_points(const Rect& chip) {
  std::array<Vec2, 19> pts;
  const Vec2 c{chip.max.x - 3, chip.min.y + 0.4f * chip.height()};
  constexpr double kPi = 3.14159265358979323846;
  for (int k = 0; k <= 18; ++k) {
    // Runs from 30 to 330 degrees in 18 steps, leaving a gap of 60 degrees open on the right.
    // Since y grows downwards, subtracting the sine makes the loop start at the upper right and
    // pass over the top.
    const double a = (30.0 + 300.0 * k / 18.0) * kPi / 180.0;
    pts[static_cast<std::size_t>(k)] = {c.x + 8 * static_cast<float>(std::cos(a)), c.y - 7 * static_cast<float>(std::sin(a))};
  }
  return pts;
}

Vec2 path_midpoint(std::span<const Vec2> path) {
  if (path.empty()) return {};
  float total = 0;
  for (std::size_t i = 1; i < path.size(); ++i) total += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
  if (total < 0.5f) return path[0];
  // Half of the length, not the middle point: for (0,0), (10,0), (10,30) it is 20, of which 10
  // remain after the first segment, giving (10,10).
  float want = total / 2;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const float l = std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    if (l <= 0.01f) continue;
    if (want <= l) {
      const float f = want / l;
      return {path[i - 1].x + (path[i].x - path[i - 1].x) * f, path[i - 1].y + (path[i].y - path[i - 1].y) * f};
    }
    want -= l;
  }
  // Reached only if rounding or skipped tiny segments leave some distance over.
  return path.back();
}

// ---- the strip ----

std::string strip_label(std::size_t index, std::string_view tool) {
  return std::to_string(index + 1) + "  " + std::string(circuit_chip_label(tool));
}

std::size_t strip_rows(std::span<const float> widths, float limit) {
  std::size_t rows = 1;
  float c = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // The test for c > 0 keeps a chip wider than the limit on a row of its own instead of opening
    // an empty row before it.
    if (c > 0 && c + widths[i] > limit) {
      ++rows;
      c = 0;
    }
    // Every chip but the last is followed by another 18 besides the gap of 8. Three chips of 100
    // at limit 240 take two rows: the second ends at 226, the third would end at 352.
    c += widths[i] + 8 + (i + 1 < widths.size() ? 18 : 0);
  }
  return rows;
}

CircuitPaneHeights circuit_pane_heights(float available_height, std::size_t rows, float board_min) {
  const float h0 = clampf(available_height * 0.42f, 72, 260);
  const float r = static_cast<float>(rows);
  CircuitPaneHeights out;
  // 26 per row, 8 between rows, and 40 for the insets of 32 and 8 in strip_chip_rects. With 600
  // available and 3 rows the strip gets 134 and the board 462.
  out.strip = clampf(r * 26 + (r - 1) * 8 + 40, 72, h0);
  // When the minimum wins, strip and board together exceed the available height.
  out.board = std::max(available_height - (out.strip + 4), std::max(board_min, 160.0f));
  return out;
}

std::vector<Rect> strip_chip_rects(const Rect& strip, std::span<const float> widths) {
  std::vector<Rect> out;
  const float left = strip.min.x + 8, top = strip.min.y + 32, right = strip.max.x - 8, bottom = strip.max.y - 8;
  const std::size_t rows = strip_rows(widths, right - left);
  const float fr = static_cast<float>(rows);
  // Rows shrink from 26 to no less than 18 to fit the strip; below that they run past its bottom.
  const float m = rows >= 2 ? clampf((bottom - top - (fr - 1) * 8) / fr, 18, 26) : clampf(bottom - top, 18, 26);
  float x = left, y = top;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const float w = widths[i];
    // Wraps as strip_rows does, with half a unit of tolerance for rounding. A chip already at the
    // left edge stays there however wide it is.
    if (x > left && x + w > right + 0.5f) {
      x = left;
      y += m + 8;
    }
    out.push_back({{x, y}, {x + w, y + m}});
    x += w + 8 + (i + 1 < widths.size() ? 18 : 0);
  }
  return out;
}

}  // namespace wd::agent_desk
