/*
 * Turns the area deltas of one glyph layer into coverage and blends the layer's single colour into
 * the caller's RGBA pixels. No state is kept between calls: each call blends over what the buffer
 * already holds, so layers must be painted from bottom to top.
 */
#include "emoji_color.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wd {

namespace {

// Round half away from zero in single precision, then to int with saturation; NaN gives 0.
std::int32_t round_to_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  // 2^31 is exact in float while the largest int32 is not, hence the >= test; casting a value
  // outside the range would be undefined.
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

void blend_glyph_layer(std::span<const float> coverage_deltas, int grid_width, int grid_height,
                       float layer_min_x, float layer_min_y, float union_min_x, float union_min_y,
                       int image_width, int image_height, std::span<std::uint8_t> pixels,
                       std::uint32_t colour) {
  if (grid_width <= 0 || grid_height <= 0 || image_width <= 0 || image_height <= 0) return;
  const std::size_t cells = std::min(coverage_deltas.size(),
                                     static_cast<std::size_t>(grid_width) * static_cast<std::size_t>(grid_height));
  // Never write past the buffer the caller gave, even when its sizes disagree.
  const std::size_t pixel_count = pixels.size() / 4;

  const float red = static_cast<float>(colour & 0xFF);
  const float green = static_cast<float>((colour >> 8) & 0xFF);
  const float blue = static_cast<float>((colour >> 16) & 0xFF);
  const float alpha = static_cast<float>((colour >> 24) & 0xFF);

  float sum = 0.0f;
  for (std::size_t i = 0; i < cells; ++i) {
    // Added before any skip, and carried across row ends: a cell off the image still counts for
    // those after it. Deltas 0.5, 0, -0.5 give coverage 0.5, 0.5, 0.
    sum += coverage_deltas[i];
    if (sum == 0.0f) continue;
    const float x = static_cast<float>(i % static_cast<std::size_t>(grid_width));
    const float y = static_cast<float>(i / static_cast<std::size_t>(grid_width));
    const std::int32_t tx = round_to_i32(x + layer_min_x - union_min_x);
    const std::int32_t ty = round_to_i32(y + layer_min_y - union_min_y);
    if (tx < 0 || ty < 0 || tx >= image_width || ty >= image_height) continue;
    const std::size_t p = static_cast<std::size_t>(ty) * static_cast<std::size_t>(image_width) +
                          static_cast<std::size_t>(tx);
    if (p >= pixel_count) continue;

    // The sum's sign depends on the outline's direction, and overlapping outlines can pass 1.
    const float c = std::min(std::fabs(sum), 1.0f);
    const float t = (alpha * c) / 255.0f;
    if (t <= 0.0f) continue;
    std::uint8_t* px = &pixels[p * 4];
    const float d = static_cast<float>(px[3]) / 255.0f;
    const float u = 1.0f - t;
    // Opaque red at half coverage over an empty pixel: t = 0.5, d = 0, w = 0.5. Dividing by w
    // restores red to 255, and alpha becomes 128.
    const float w = u * d + t;
    if (w <= 0.0f) {
      px[0] = px[1] = px[2] = px[3] = 0;
      continue;
    }
    px[0] = to_byte((static_cast<float>(px[0]) * d * u + t * red) / w);
    px[1] = to_byte((static_cast<float>(px[1]) * d * u + t * green) / w);
    px[2] = to_byte((static_cast<float>(px[2]) * d * u + t * blue) / w);
    px[3] = to_byte(w * 255.0f);
  }
}

}  // namespace wd
