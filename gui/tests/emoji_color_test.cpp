#include "emoji_color.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace wd {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

constexpr std::uint32_t colour(int r, int g, int b, int a) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}

// One cell of coverage painted over one pixel.
TEST(BlendGlyphLayer, OneCellOverOnePixel) {
  struct Case {
    const char* what;
    float delta;
    Pixel before;
    std::uint32_t layer;
    Pixel after;
  };
  const Case cases[] = {
      {"full cover, opaque, over transparent", 1.0f, {0, 0, 0, 0}, colour(10, 200, 30, 255), {10, 200, 30, 255}},
      {"coverage above 1 is capped", 3.5f, {0, 0, 0, 0}, colour(10, 200, 30, 255), {10, 200, 30, 255}},
      {"half cover: alpha round(127.5)", 0.5f, {0, 0, 0, 0}, colour(10, 200, 30, 255), {10, 200, 30, 128}},
      {"negative winding covers too", -0.5f, {0, 0, 0, 0}, colour(10, 200, 30, 255), {10, 200, 30, 128}},
      {"layer alpha 0 changes nothing", 1.0f, {1, 2, 3, 4}, colour(255, 255, 255, 0), {1, 2, 3, 4}},
      {"zero coverage changes nothing", 0.0f, {1, 2, 3, 4}, colour(255, 255, 255, 255), {1, 2, 3, 4}},
      // t = 128/255, d = 1: red = 200 * (1 - t) = 99.6; w = 1.
      {"half-transparent black over opaque", 1.0f, {200, 100, 50, 255}, colour(0, 0, 0, 128),
       {100, 50, 25, 255}},
      // t = d = 128/255: w = 0.75196 (alpha 191.75); red = (100*d*(1-t) + t*255)/w = 203.47
      {"over half-transparent", 1.0f, {100, 0, 0, 128}, colour(255, 0, 0, 128),
       {203, 0, 0, 192}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pixels(c.before.begin(), c.before.end());
    const float deltas[] = {c.delta};
    blend_glyph_layer(deltas, 1, 1, 0, 0, 0, 0, 1, 1, pixels, c.layer);
    EXPECT_EQ((Pixel{pixels[0], pixels[1], pixels[2], pixels[3]}), c.after) << c.what;
  }
}

TEST(BlendGlyphLayer, RunningSumAndPlacement) {
  // A 3 x 2 grid of deltas; running sums 1, 1, 0 (skipped) | -1, -1, 0.5.
  const float deltas[] = {1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.5f};
  // The layer starts one pixel right of and one above the union: cell (x, y) -> pixel (x+1, y-1).
  std::vector<std::uint8_t> pixels(4 * 3 * 2, 0);
  blend_glyph_layer(deltas, 3, 2, 1.0f, -1.0f, 0.0f, 0.0f, 3, 2, pixels, colour(9, 8, 7, 255));
  auto alpha = [&](int x, int y) { return pixels[static_cast<std::size_t>((y * 3 + x) * 4 + 3)]; };
  // Row 0 of the grid lands above the image (ignored); row 1 lands on image row 0, shifted right:
  // cell (0,1) -> (1,0) and cell (1,1) -> (2,0) with coverage |-1|; cell (2,1) -> (3,0) is off.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(1, 0), 255);
  EXPECT_EQ(alpha(2, 0), 255);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(alpha(x, 1), 0) << x;
}

TEST(BlendGlyphLayer, PlacementRoundsHalfAwayFromZero) {
  const float deltas[] = {1.0f};
  std::vector<std::uint8_t> pixels(4 * 3, 0);
  // 0 + 1.5 - 0 = 1.5 -> column 2.
  blend_glyph_layer(deltas, 1, 1, 1.5f, 0, 0, 0, 3, 1, pixels, colour(1, 1, 1, 255));
  EXPECT_EQ(pixels[2 * 4 + 3], 255);
  EXPECT_EQ(pixels[1 * 4 + 3], 0);
  // -0.5 rounds to -1: off the image.
  std::vector<std::uint8_t> left(4, 0);
  blend_glyph_layer(deltas, 1, 1, -0.5f, 0, 0, 0, 1, 1, left, colour(1, 1, 1, 255));
  EXPECT_EQ(left[3], 0);
}

TEST(BlendGlyphLayer, LaterLayersCoverEarlierOnes) {
  const float deltas[] = {1.0f};
  std::vector<std::uint8_t> pixels(4, 0);
  blend_glyph_layer(deltas, 1, 1, 0, 0, 0, 0, 1, 1, pixels, colour(255, 0, 0, 255));
  blend_glyph_layer(deltas, 1, 1, 0, 0, 0, 0, 1, 1, pixels, colour(0, 0, 255, 255));
  EXPECT_EQ((Pixel{pixels[0], pixels[1], pixels[2], pixels[3]}), (Pixel{0, 0, 255, 255}));
}

TEST(BlendGlyphLayer, NeverWritesPastShortBuffers) {
  // A grid that claims more cells than given, and an image buffer shorter than its size says.
  const float deltas[] = {1.0f, 0.0f};
  std::vector<std::uint8_t> pixels(4 * 2 + 3, 0);  // two pixels and a stray byte
  blend_glyph_layer(deltas, 4, 4, 0, 0, 0, 0, 4, 4, pixels, colour(1, 2, 3, 255));
  EXPECT_EQ(pixels[3], 255);
  EXPECT_EQ(pixels[7], 255);
  EXPECT_EQ(pixels[8], 0);
  blend_glyph_layer({}, 0, 0, 0, 0, 0, 0, 4, 4, pixels, colour(1, 2, 3, 255));  // empty grid
}

}  // namespace
}  // namespace wd
