// Seven-segment digits of numbered badges, as filled hexagons in artboard coordinates.
#include <algorithm>
#include <cmath>

#include "ink_slate/geometry.hpp"

namespace wd::ink_slate {

namespace {

// Indexed by digit; bit n switches on segment n. The loop below places 0 at the top, 6 in the
// middle, 3 at the bottom, 1 and 2 on the right (upper, lower) and 5 and 4 on the left.
constexpr unsigned kDigitMasks[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};

// Counts Unicode scalar values and keeps, per slot, the digit (or -1).
std::vector<int> label_slots(const std::string& text) {
  std::vector<int> slots;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the character; a stray byte counts as one slot. A sequence
    // cut off at the end steps past the size and ends the loop.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    slots.push_back(c >= '0' && c <= '9' ? c - '0' : -1);
    i += len;
  }
  return slots;
}

}  // namespace

std::vector<std::array<Vec2, 6>> badge_digit_polygons(const ShapeItem& s) {
  std::vector<std::array<Vec2, 6>> out;
  float hw = norm_side(s.w) / 2, hh = norm_side(s.h) / 2;
  // The badge's own minimum of 1 applies only below 1; norm_side already does this.
  float ox = s.w < 0 ? s.x + s.w : s.x, oy = s.h < 0 ? s.y + s.h : s.y;
  float cx = ox + hw, cy = oy + hh;
  auto slots = label_slots(s.label_text);
  float l = static_cast<float>(slots.size());
  if (hh < 2 || hw < 2 || slots.empty()) return out;
  float g = std::max(l - 1, 0.0f);
  // Solves for the digit height at which the corners of the text block lie at 0.9 of the ellipse
  // inscribed in the badge. One digit with both half sides 20 gives m = hypot(0.026, 0.05) =
  // 0.0564 and H = 1.8 / m, about 31.9, under the cap of 37.
  float m = std::hypot((0.08f * g + 0.52f * l) / std::max(hw, 1.0f), 1 / std::max(hh, 1.0f));
  float H = std::min(1.85f * hh, 1.8f / std::max(m, 1e-4f));
  float dw = 0.52f * H;
  float pitch = dw + 0.08f * H;
  float x0 = cx - (0.08f * H * g + l * dw) / 2;
  float top = cy - H / 2;
  float T = std::max(std::min(0.22f * dw, 0.15f * H), 0.07f * H);
  // `e` pulls segment ends back so that neighbours keep a gap, and `a` is the length of their
  // pointed tips.
  float u = T / 2, e = 0.22f * T, a = 0.42f * T;
  float yt = top + u, ym = cy, yb = top + H - u;
  bool turn = std::fabs(s.rotation) > 1e-6f;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    // Other characters draw nothing but keep their width: in "A1" the digit stands in the second
    // slot.
    if (slots[k] < 0) continue;
    unsigned mask = kDigitMasks[slots[k]];
    float x = x0 + static_cast<float>(k) * pitch;
    float xl = x + u, xr = x + dw - u, xa = xl + e, xb = xr - e;
    for (int seg = 0; seg < 7; ++seg) {
      if (!(mask & (1u << seg))) continue;
      std::array<Vec2, 6> poly;
      if (seg == 0 || seg == 3 || seg == 6) {
        float y = seg == 0 ? yt : seg == 6 ? ym : yb;
        poly = {Vec2{xa, y}, Vec2{xa + a, y - u}, Vec2{xb - a, y - u}, Vec2{xb, y}, Vec2{xb - a, y + u},
                Vec2{xa + a, y + u}};
      } else {
        float vx = (seg == 1 || seg == 2) ? xr : xl;
        bool upper = seg == 1 || seg == 5;
        float ys = upper ? yt + e : ym + e, ye = upper ? ym - e : yb - e;
        poly = {Vec2{vx, ys}, Vec2{vx + u, ys + a}, Vec2{vx + u, ye - a}, Vec2{vx, ye}, Vec2{vx - u, ye - a},
                Vec2{vx - u, ys + a}};
      }
      // Digits are laid out upright and turned about the badge centre afterwards.
      if (turn)
        for (auto& p : poly) p = rotate_about(p, {cx, cy}, s.rotation);
      out.push_back(poly);
    }
  }
  return out;
}

}  // namespace wd::ink_slate
