#pragma once
// Painting one colour layer of a layered colour glyph into a small RGBA image.
#include <cstdint>
#include <span>

namespace wd {

// Paints a layer over the image in place (source-over, straight alpha).
// `coverage_deltas`: grid_width x grid_height area deltas in row-major order; their running sum,
// taken absolute and capped at 1, is each cell's coverage. The cell (x, y) lands on the image
// pixel (round(x + layer_min_x - union_min_x), round(y + layer_min_y - union_min_y)); cells off
// the image are skipped. `pixels` holds image_width x image_height RGBA pixels, straight alpha.
// `colour`: red in the lowest byte, then green, blue, alpha.
// The spans must be at least as large as the sizes say; shorter ones are cut to whole rows/pixels.
void blend_glyph_layer(std::span<const float> coverage_deltas, int grid_width, int grid_height,
                       float layer_min_x, float layer_min_y, float union_min_x, float union_min_y,
                       int image_width, int image_height, std::span<std::uint8_t> pixels,
                       std::uint32_t colour);

}  // namespace wd
