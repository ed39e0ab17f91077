// Number and colour texts shared by the SVG writer and reader.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ink_slate/svg.hpp"

namespace wd::ink_slate {

std::string svg_number(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[128];
  // The longest fixed text of a float is far shorter than the buffer, so the error code goes
  // unchecked.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string svg_colour(const Rgba& c) {
  char buf[48];
  if (c[3] >= 250) {
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  } else {
    // Three decimals are enough to restore the byte: 128 is written as 0.502, which
    // parse_svg_color rounds back to 128.
    std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", c[0], c[1], c[2], c[3] / 255.0);
  }
  return buf;
}

std::optional<float> parse_f32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  char c = text.front();
  // from_chars itself accepts "inf" and "nan"; "-inf" still passes this test and is refused by
  // isfinite below.
  if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return std::nullopt;
  float v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // Trailing text fails ("12px"), as does a value beyond float range ("1e50").
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace wd::ink_slate
