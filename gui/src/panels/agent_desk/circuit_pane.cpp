/*
 * Paints a board of tool chips grouped in zones and joined by wires, and below it a strip with the
 * steps in their order. show_circuit_pane splits the height between the two and calls
 * paint_circuit and paint_strip, which draw straight into the window's draw list and register
 * their chips as items for the tooltips. Layout, wire routes and the trace analysis come from the
 * agent_desk functions, and their Rgba colours pass through circuit_colour before drawing. The
 * pulse follows the indicator clock, and the routes stay in the caller's pane state between
 * frames.
 */
#include "panels/agent_desk/circuit_pane.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "i18n.hpp"
#include "repaint.hpp"
#include "runner.hpp"
#include "wd/paint.hpp"
#include "wd/textures.hpp"

namespace wd::agent_desk_gui {

namespace ad = wd::agent_desk;
using ad::Rgba;
using ad::Vec2;
using K = TextKey;

namespace {

constexpr Rgba kText{224, 228, 234, 255};
constexpr Rgba kMuted{130, 140, 155, 255};
constexpr Rgba kRed{220, 130, 130, 255};
// Ribbon colours of the strip's links and the loop marks: a failed step runs from kFailStart to
// kRed, the others end in kOkEnd.
constexpr Rgba kFailStart{62, 36, 36, 71};
constexpr Rgba kOkEnd{68, 177, 146, 242};

ImVec2 iv(Vec2 v) { return ImVec2(v.x, v.y); }
ImRect ir(const ad::Rect& r) { return ImRect(iv(r.min), iv(r.max)); }
ad::Rect ar(const ImRect& r) { return {{r.Min.x, r.Min.y}, {r.Max.x, r.Max.y}}; }

// Wraps at 35 font sizes, 490 pixels with a 14-pixel font. TextUnformatted shows a percent sign in
// the text as it stands.
void tooltip(const std::string& text) {
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A rounded box filled and stroked inside its edge.
void box(ImDrawList* draw, const ImRect& r, float rounding, Rgba fill, float stroke_w, Rgba stroke) {
  draw->AddRectFilled(r.Min, r.Max, circuit_colour(fill), rounding);
  paint::stroke_inside(draw, r, circuit_colour(stroke), rounding, stroke_w);
}

// Small dots every 8 pixels, each a square as large as a dot of radius 0.55, written straight
// into the draw list: only the rows and columns inside the clip rectangle, and none when they
// would not fit the draw list's 16-bit vertex index (a 4K board holds about a hundred thousand;
// the texture tile is the way to draw those).
void dot_grid(ImDrawList* draw, const ImRect& r, ImU32 colour) {
  // The atlas's solid white pixel: quads that sample it show their vertex colour unchanged.
  const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
  // Half the side of a square with the dot's area: 0.975 squared is 0.951, and pi times 0.55
  // squared is 0.950.
  constexpr float kHalf = 0.4875f;
  const ImVec2 clip_min = draw->GetClipRectMin(), clip_max = draw->GetClipRectMax();
  // The first dot at or after `from` on the grid that starts 6 in from `origin`.
  auto first = [](float origin, float from) { return origin + 6 + 8 * std::max(0.0f, std::ceil((from - kHalf - origin - 6) / 8)); };
  // With r.Min.x at 0 and a clip that starts at 100, first gives 6 + 8 * 12 = 102: the dot before
  // it, at 94, ends at 94.4875 and would not show.
  const float x0 = first(r.Min.x, clip_min.x), y0 = first(r.Min.y, clip_min.y);
  const float x_end = std::min(r.Max.x - 4, clip_max.x + kHalf), y_end = std::min(r.Max.y - 4, clip_max.y + kHalf);
  int per_row = 0, rows = 0;
  // Counted with the same additions as the drawing loops below, so PrimReserve gets exactly the
  // number of quads written; a division could round to one more or one less.
  for (float x = x0; x < x_end; x += 8) ++per_row;
  for (float y = y0; y < y_end; y += 8) ++rows;
  if (per_row == 0 || rows == 0) return;
  // Four vertices a dot: 128 by 128 dots make 65,536 and are refused even in an empty list, while
  // 127 by 128 make 65,024 and fit when the list holds fewer than 512.
  if (draw->_VtxCurrentIdx + static_cast<unsigned>(per_row) * static_cast<unsigned>(rows) * 4 >= (1u << 16)) return;
  for (float y = y0; y < y_end; y += 8) {
    draw->PrimReserve(per_row * 6, per_row * 4);
    for (float x = x0; x < x_end; x += 8)
      draw->PrimRectUV(ImVec2(x - kHalf, y - kHalf), ImVec2(x + kHalf, y + kHalf), uv, uv, colour);
  }
}

// A 512-pixel tile of the dot grid: dots 8 apart, the first 6 in from the corner, each pixel's
// opacity the share of it a dot of radius 0.55 covers (the centres lie on pixel corners).
constexpr int kTile = 512;

// The tile is built on the first call and kept for the rest of the run.
const textures::RgbaImage& dot_tile_image() {
  static const textures::RgbaImage tile = [] {
    textures::RgbaImage img;
    img.width = img.height = kTile;
    img.pixels.assign(static_cast<std::size_t>(kTile) * kTile * 4, 0);
    // Coverage of the four pixels around a dot centre, by 16 x 16 samples.
    int covered = 0;
    for (int sy = 0; sy < 16; ++sy)
      for (int sx = 0; sx < 16; ++sx) {
        const float dx = (static_cast<float>(sx) + 0.5f) / 16.0f, dy = (static_cast<float>(sy) + 0.5f) / 16.0f;
        if (dx * dx + dy * dy <= 0.55f * 0.55f) ++covered;
      }
    // 62 of the 256 samples lie within the radius, which rounds to an opacity of 62. The four
    // pixels around a centre mirror one another, so one count serves them all.
    const auto alpha = static_cast<std::uint8_t>(std::lround(255.0 * covered / 256.0));
    // The last dot lies at 510 and the first of the next tile at 512 + 6 = 518, so the step of 8
    // carries on across tiles.
    for (int cy = 6; cy < kTile; cy += 8)
      for (int cx = 6; cx < kTile; cx += 8)
        for (int py : {cy - 1, cy})
          for (int px : {cx - 1, cx}) {
            std::uint8_t* d = &img.pixels[(static_cast<std::size_t>(py) * kTile + static_cast<std::size_t>(px)) * 4];
            d[0] = 24, d[1] = 40, d[2] = 32, d[3] = alpha;
          }
    return img;
  }();
  return tile;
}

// The dot grid from the tile: its quads end halfway after the last dot that lies more than 4
// pixels inside the right and bottom edges.
bool tiled_dot_grid(ImDrawList* draw, const ImRect& r, textures::TextureCache& cache) {
  // A static copy in the optional handed to the cache, so the megabyte of pixels is not copied
  // every frame.
  static const std::optional<textures::RgbaImage> image = dot_tile_image();
  const auto tex = cache.pixels("agentdesk_circuit_dot_tile", image);
  // False makes paint_dot_grid draw the dots as squares instead.
  if (!tex) return false;
  // A side of 100 has its last dot at 94, the last one below 96, so the quads end at 98. A side of
  // 10 or less has no room for a dot, and its 0 leaves the loops below empty.
  auto extent = [](float size) {
    if (size - 4 <= 6) return 0.0f;
    const float last = 6 + 8 * std::ceil((size - 4 - 6) / 8 - 1);
    return last + 4;
  };
  const float w = extent(r.GetWidth()), h = extent(r.GetHeight());
  for (float y = 0; y < h; y += kTile)
    for (float x = 0; x < w; x += kTile) {
      // The last quad of a row or column is cut, not squeezed: 98 remaining pixels show the tile
      // up to 98 / 512 of its width.
      const float x1 = std::min(x + kTile, w), y1 = std::min(y + kTile, h);
      draw->AddImage(tex->id, ImVec2(r.Min.x + x, r.Min.y + y), ImVec2(r.Min.x + x1, r.Min.y + y1), ImVec2(0, 0),
                     ImVec2((x1 - x) / kTile, (y1 - y) / kTile));
    }
  return true;
}

// Writes the pieces that ad::ribbon_pieces cuts the line into as quads. Corner colours are mixed
// at the t of a piece's two ends, so the gradient from start to end runs on from piece to piece.
// Wires pass an empty ts, loop marks pass kLoopT.
void draw_ribbon(ImDrawList* draw, std::span<const Vec2> points, std::span<const float> ts, Rgba start, Rgba end,
                 float width) {
  const auto pieces = ad::ribbon_pieces(points, ts, width);
  if (pieces.empty()) return;
  const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
  // PrimReserve has to match what the loop writes, six indices and four vertices a piece; with
  // another count the draw list would hold unwritten entries or be written past its end.
  draw->PrimReserve(static_cast<int>(pieces.size()) * 6, static_cast<int>(pieces.size()) * 4);
  for (const auto& p : pieces) {
    const ImU32 c0 = circuit_colour(ad::mix_color(start, end, p.t_start));
    const ImU32 c1 = p.t_end == p.t_start ? c0 : circuit_colour(ad::mix_color(start, end, p.t_end));
    // Taken before the vertices are written, because PrimWriteVtx moves _VtxCurrentIdx on.
    const auto base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
    // Corners 0 and 3 carry the colour of the piece's start, 1 and 2 that of its end; the two
    // triangles share the diagonal from 0 to 2.
    draw->PrimWriteVtx(iv(p.corners[0]), uv, c0);
    draw->PrimWriteVtx(iv(p.corners[1]), uv, c1);
    draw->PrimWriteVtx(iv(p.corners[2]), uv, c1);
    draw->PrimWriteVtx(iv(p.corners[3]), uv, c0);
    for (int k : {0, 1, 2, 0, 2, 3}) draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
  }
}

struct ChipLook {
  Rgba text, fill;
  float stroke_w;
  Rgba stroke;
};

// The pulse df reaches the look of a running chip while animating: at 0.5 its fill is the accent
// times 0.32 and its stroke the accent times 0.85. A running chip without animation looks like a
// finished one, and a status not named here gets the muted look.
ChipLook chip_look(std::uint8_t status, bool animate, float df) {
  switch (status) {
    case ad::kStepRunning:
      if (animate) return {kText, ad::accent_times(0.2f * df + 0.22f), 1.2f, ad::accent_times(0.3f * df + 0.7f)};
      return {kText, {13, 33, 28, 46}, 1.2f, {61, 158, 131, 217}};
    case ad::kStepOk: return {kText, {13, 33, 28, 46}, 1.2f, {61, 158, 131, 217}};
    case ad::kStepFailed: return {kRed, {48, 28, 28, 255}, 1.2f, kRed};
    default: return {kMuted, {22, 32, 28, 255}, 1.0f, {32, 51, 40, 140}};
  }
}

void paint_strip(const ImRect& r, const std::vector<ad::CircuitStep>& steps, bool animate, float df) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(r.Min, r.Max, true);
  box(draw, r, 8, {24, 27, 33, 255}, 1.0f, {78, 88, 104, 255});
  paint::text(draw, ImVec2(r.Min.x + 8, r.Min.y + 8), circuit_colour(kMuted), tr(K::this_turn_450), 12);
  const float left = r.Min.x + 8, top = r.Min.y + 32, right = r.Max.x - 8;
  if (steps.empty()) {
    const std::string_view text = tr(K::when_agentdesk_works_used_functions);
    ImFont* font = paint::text_font(12);
    draw->AddText(font, 12, ImVec2(left, top), circuit_colour(kMuted), text.data(), text.data() + text.size(),
                  std::max(right - left, 40.0f));
    // The clip rectangle pushed above has to come off on this early way out too.
    draw->PopClipRect();
    return;
  }
  std::vector<std::string> labels;
  std::vector<float> widths;
  labels.reserve(steps.size());
  widths.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    labels.push_back(ad::strip_label(i, steps[i].tool));
    // Label plus 8 pixels on both sides, at least 36 and at most the inner width: in a strip 300
    // wide, a 10-pixel label gives 36 and a 500-pixel one 284.
    widths.push_back(std::min(std::max(paint::text_width(labels.back(), 12) + 16, 36.0f), std::max(right - left, 36.0f)));
  }
  const auto rects = ad::strip_chip_rects(ar(r), widths);
  const Rgba pulse = ad::accent_times(animate ? 0.22f + 0.1f * df : 0.32f);
  // Chips below the strip's bottom are cut off: not painted.
  const float bottom = r.Max.y;
  // Links are painted before the chips, so a chip's box lies over the end mark that reaches into
  // it: on one row the mark sits 2 pixels before the chip and has a radius of 3.6.
  for (std::size_t j = 0; j + 1 < rects.size(); ++j) {
    const ad::Rect &a = rects[j], &b = rects[j + 1];
    // Stopping here relies on later chips never lying higher than this one.
    if (a.min.y >= bottom) break;
    std::array<Vec2, 2> pts;
    // Tops less than a pixel apart mean one row, and the link runs from right edge to left edge;
    // otherwise it runs from the bottom of one chip to the top of the next, on a later row.
    if (std::fabs(a.min.y - b.min.y) < 1) pts = {Vec2{a.max.x + 2, a.centre().y}, Vec2{b.min.x - 2, b.centre().y}};
    else pts = {Vec2{a.centre().x, a.max.y + 1}, Vec2{b.centre().x, b.min.y - 1}};
    // The step a link leads to decides its colours, not the step it leaves.
    const bool failed = steps[j + 1].status == ad::kStepFailed;
    draw_wire(draw, pts, failed ? kFailStart : pulse, failed ? kRed : kOkEnd, 2.0f);
  }
  for (std::size_t i = 0; i < rects.size() && rects[i].min.y < bottom; ++i) {
    const ImRect cr = ir(rects[i]);
    const std::uint8_t s = steps[i].status;
    const Rgba fill = s == ad::kStepFailed ? Rgba{48, 28, 28, 255}
                      : s == ad::kStepRunning && animate ? ad::accent_times(0.25f)
                                                         : ad::accent_times(0.16f);
    box(draw, cr, 4, fill, 1.0f, {40, 102, 85, 140});
    paint::text_centred(draw, cr.GetCenter(), circuit_colour(s == ad::kStepFailed ? kRed : kText), labels[i], 12, &cr);
    // The index goes into the id because one tool can stand in several steps.
    const ImGuiID id = ImGui::GetID(("agentdesk_circuit_flow" + std::to_string(i)).c_str());
    // ItemAdd without ItemSize makes the chip hoverable and leaves the layout cursor where the
    // pane put it.
    if (ImGui::ItemAdd(cr, id) && ImGui::ItemHoverable(cr, id)) tooltip(steps[i].tool);
  }
  draw->PopClipRect();
}

}  // namespace

void paint_dot_grid(ImDrawList* draw, const ImRect& r, textures::TextureCache* textures) {
  if (!textures || !tiled_dot_grid(draw, r, *textures)) dot_grid(draw, r, IM_COL32(24, 40, 32, 255));
}

// Dear ImGui blends straight alpha, so an Rgba has to take this way into a draw list; packed
// directly with IM_COL32 it would miss the conversion.
ImU32 circuit_colour(Rgba c) {
  const Rgba s = ad::straight_srgb(c);
  return IM_COL32(s.r, s.g, s.b, s.a);
}

void draw_wire(ImDrawList* draw, std::span<const Vec2> points, Rgba start, Rgba end, float width) {
  if (points.size() < 2) return;
  float total = 0;
  for (std::size_t i = 1; i < points.size(); ++i)
    total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  // A wire shorter than half a pixel in all is dropped whole, so no end mark stands alone.
  if (total < 0.5f) return;
  draw_ribbon(draw, points, {}, start, end, width);
  draw_wire_end(draw, points.back(), end);
}

// From the outside in: a faint disc, a thin ring and a small core in the wire's own end colour.
void draw_wire_end(ImDrawList* draw, Vec2 p, Rgba c) {
  draw->AddCircleFilled(iv(p), 3.6f, circuit_colour(ad::at_alpha(c.r, c.g, c.b, 36)), 12);
  draw->AddCircle(iv(p), 3.0f, circuit_colour(ad::at_alpha(c.r, c.g, c.b, 90)), 12, 1.0f);
  draw->AddCircleFilled(iv(p), 1.7f, circuit_colour(c), 8);
}

void draw_count_badge(ImDrawList* draw, ImVec2 centre, std::uint64_t count, Rgba fill) {
  const std::string text = ad::count_badge_text(count);
  // Text plus 4 pixels on both sides, never narrower than 16: a 6-pixel digit gives 16, a 20-pixel
  // text 28.
  const float w = std::max(paint::text_width(text, 10) + 8, 16.0f);
  const ImRect r(ImVec2(centre.x - w / 2, centre.y - 7), ImVec2(centre.x + w / 2, centre.y + 7));
  draw->AddRectFilled(r.Min, r.Max, circuit_colour(fill), 3);
  paint::text_centred(draw, centre, IM_COL32(10, 28, 24, 255), text, 10);
}

// Paints back to front: board, zones with their chips, wires, then loop marks, so wires pass over
// the chips. Analysis, layout and wires are worked out anew on every visible call, while
// pane.routes is handed to ad::route_wires again each time.
void paint_circuit(CircuitPaneState& pane, const ImRect& rect, const std::vector<ad::CircuitStep>& steps, bool animate,
                   textures::TextureCache* textures) {
  if (!ImGui::IsRectVisible(rect.Min, rect.Max)) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect(rect.Min, rect.Max, true);
  box(draw, rect, 8, {10, 16, 14, 255}, 1.0f, {32, 51, 40, 140});
  paint_dot_grid(draw, rect, textures);

  const ad::TraceAnalysis analysis = ad::analyze_trace(steps);
  const float df = ad::circuit_pulse(indicator_clock(), animate);
  // The size of 10.5 has to agree with the one the chip labels are drawn in below and the one
  // show_circuit_pane measures the minimum height with, or labels and chips no longer fit each
  // other.
  const ad::BoardLayout board = ad::layout_board(ar(rect), [](std::string_view s) { return paint::text_width(s, 10.5f); });

  const auto& zones = ad::circuit_zones();
  // Runs on across the zones without a reset: board.chips has to hold the chips zone by zone, in
  // the order of the zones' tools.
  std::size_t chip_index = 0;
  for (std::size_t z = 0; z < zones.size(); ++z) {
    const ImRect zr = ir(board.zones[z]);
    const bool lit = analysis.zone_lit(static_cast<int>(z));
    box(draw, zr, 8, {16, 26, 22, 255}, 1.0f, lit ? ad::accent_times(0.25f * df + 0.55f) : Rgba{41, 64, 50, 179});
    paint::text(draw, ImVec2(zr.Min.x + 8, zr.Min.y + 6), circuit_colour(lit ? ad::kCircuitAccent : kMuted), tr(zones[z].title), 11,
                &zr);
    for (std::size_t t = 0; t < zones[z].tools.size(); ++t, ++chip_index) {
      const ad::BoardChip& chip = board.chips[chip_index];
      const ImRect cr = ir(chip.rect);
      const std::uint8_t s = analysis.status_of(chip.tool);
      const std::uint64_t calls = analysis.calls_of(chip.tool);
      const ChipLook look = chip_look(s, animate, df);
      box(draw, cr, 4, look.fill, look.stroke_w, look.stroke);
      paint::text_centred(draw, cr.GetCenter(), circuit_colour(look.text), ad::circuit_chip_label(chip.tool), 10.5f, &cr);
      std::string hover(chip.tool);
      if (calls >= 2) {
        draw_count_badge(draw, ImVec2(cr.Max.x - 1, cr.Min.y + 1), calls, ad::kCircuitAccent);
        // The two bytes are the multiplication sign in UTF-8; the count appears from the second
        // call on, in the badge and in the tooltip alike.
        hover += "  \xC3\x97" + std::to_string(calls);
      }
      // The tool's name tells the chips apart here, so a name standing on the board twice would
      // give two chips one id.
      const ImGuiID id = ImGui::GetID(("agentdesk_circuit_chip" + std::string(chip.tool)).c_str());
      if (ImGui::ItemAdd(cr, id) && ImGui::ItemHoverable(cr, id)) tooltip(hover);
    }
  }

  const std::vector<ad::CircuitWire> wires = ad::build_wires(board, analysis, df);
  const std::vector<ad::Path>& paths = ad::route_wires(pane.routes, board, wires);
  // Hover: the wire of the last segment under the pointer.
  std::optional<std::size_t> hovered;
  // The flag keeps the hover alive while another item is held down. The check against rect is
  // needed because the same window also holds the strip.
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && rect.Contains(ImGui::GetIO().MousePos)) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    for (std::size_t w = 0; w < paths.size(); ++w)
      for (std::size_t s = 1; s < paths[w].size(); ++s) {
        const Vec2 a = paths[w][s - 1], b = paths[w][s];
        // The segment's bounding box grown by 4 pixels: a level segment gets a band 8 high to
        // point at. A later match replaces an earlier one, and later wires are also painted on
        // top.
        const ImRect bb(ImVec2(std::min(a.x, b.x) - 4, std::min(a.y, b.y) - 4), ImVec2(std::max(a.x, b.x) + 4, std::max(a.y, b.y) + 4));
        if (bb.Contains(m)) hovered = w;
      }
  }
  // wires and paths run in step: paths[w] is the route of wires[w], and hovered is an index into
  // both.
  for (std::size_t w = 0; w < wires.size(); ++w) {
    const ad::CircuitWire& wire = wires[w];
    Rgba c0 = wire.start_colour, c1 = wire.end_colour;
    float width = wire.width;
    if (hovered && *hovered == w) {
      c0 = ad::mix_color(wire.start_colour, wire.end_colour, 0.35f);
      // Summed as int and capped before the cast: 230 + 40 becomes 255, where the cast alone would
      // wrap to 14. The hovered wire's end also turns fully opaque.
      c1 = {static_cast<std::uint8_t>(std::min(255, wire.end_colour.r + 40)),
            static_cast<std::uint8_t>(std::min(255, wire.end_colour.g + 40)),
            static_cast<std::uint8_t>(std::min(255, wire.end_colour.b + 20)), 255};
      width += 1.4f;
    } else if (hovered) {
      // While one wire is hovered the others fade, the start more than the end, so the hovered one
      // stands out.
      c0 = ad::times(c0, 0.55f);
      c1 = ad::times(c1, 0.7f);
    }
    draw_wire(draw, paths[w], c0, c1, width);
    if (wire.badge) {
      const Vec2 mid = ad::path_midpoint(paths[w]);
      draw_count_badge(draw, iv(mid), wire.count, wire.badge_colour);
    }
  }

  // Loop marks on chips called several times in a row.
  static const std::array<float, 19> kLoopT = [] {
    // Nineteen evenly spaced values, 0 at k = 0, 0.5 at k = 9 and exactly 1 at k = 18, so the
    // loop's gradient ends in its full end colour.
    std::array<float, 19> t{};
    for (int k = 0; k <= 18; ++k) t[static_cast<std::size_t>(k)] = static_cast<float>(k) / 18.0f;
    return t;
  }();
  for (const ad::BoardChip& chip : board.chips) {
    if (analysis.repeats.find(chip.tool) == analysis.repeats.end()) continue;
    const bool failed = analysis.status_of(chip.tool) == ad::kStepFailed;
    const Rgba c0 = failed ? kFailStart : ad::accent_times(0.1f * df + 0.22f);
    const Rgba c1 = failed ? kRed : kOkEnd;
    const auto pts = ad::repeat_loop_points(chip.rect);
    draw_ribbon(draw, pts, kLoopT, c0, c1, 2.0f);
    draw_wire_end(draw, pts.back(), c1);
  }
  draw->PopClipRect();
}

void show_circuit_pane(CircuitPaneState& pane, const std::vector<ad::CircuitStep>& steps, bool animate,
                       textures::TextureCache* textures) {
  ImGui::PushID("agentdesk_circuit_pane");
  // Without item spacing the board, the 4-pixel gap and the strip take just the heights given to
  // them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImVec2 avail = ImGui::GetContentRegionAvail();
  // A height without a real limit cannot be split, so the visible rest stands in for it: a clip
  // edge at 700 and a cursor at 100 give 600.
  if (!std::isfinite(avail.y) || avail.y >= 1'000'000.0f)
    avail.y = ImGui::GetCurrentWindow()->ClipRect.Max.y - ImGui::GetCursorScreenPos().y;
  // The pane does not scroll: the board and strip lie in a region of their own that does once
  // the board needs more height than the pane has.
  ImGui::BeginChild("##agentdesk_circuit_scroll", ImVec2(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)), false,
                    ImGuiWindowFlags_NoBackground);
  // Measured again inside the child, where a scrollbar may take part of the width. The height
  // stays the one measured outside.
  avail.x = ImGui::GetContentRegionAvail().x;
  const float w = std::max(avail.x, 1.0f);
  std::vector<float> est;
  est.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    est.push_back(std::max(paint::text_width(ad::strip_label(i, steps[i].tool), 12) + 16, 36.0f));
  // These widths serve to count rows, with the same label, padding and minimum as in paint_strip;
  // 16 is its two side margins. A strip without steps counts as one row, for its hint text.
  const std::size_t rows = steps.empty() ? 1 : ad::strip_rows(est, std::max(w - 16, 80.0f));
  const float h = avail.y;
  // The board keeps the height its chips need; below that the pane scrolls to the rest.
  const float board_min = ad::board_min_height(w, [](std::string_view s) { return paint::text_width(s, 10.5f); });
  const ad::CircuitPaneHeights heights = ad::circuit_pane_heights(h, rows, board_min);
  const float df = ad::circuit_pulse(indicator_clock(), animate);

  ImVec2 at = ImGui::GetCursorScreenPos();
  const ImRect board(at, ImVec2(at.x + w, at.y + heights.board));
  // The board and the strip are painted regions, not items: their chips are the items (each
  // with its tooltip) and the wires' hover is found from the pointer.
  ImGui::ItemSize(board);
  // ItemSize has already moved the cursor on, so the scroll range holds even when the region is
  // out of sight; ItemAdd then skips the painting.
  if (ImGui::ItemAdd(board, 0)) paint_circuit(pane, board, steps, animate, textures);
  ImGui::Dummy(ImVec2(0, 4));
  at = ImGui::GetCursorScreenPos();
  const ImRect strip(at, ImVec2(at.x + w, at.y + heights.strip));
  ImGui::ItemSize(strip);
  if (ImGui::ItemAdd(strip, 0)) paint_strip(strip, steps, animate, df);
  // Dear ImGui wants EndChild after every BeginChild, whatever that returned, and the style and id
  // pushed before the child come off after it.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopID();
  // The pulse moves in the steps of the waiting indicator: a running turn draws a few frames a
  // second on this tab as on the conversation, not every frame.
  if (animate) request_indicator_step();
}

}  // namespace wd::agent_desk_gui
