// Colour glyph pictures: layers composed over the union of their bounds, coverage as deltas, and
// the system emoji font read into pictures.
#include <gtest/gtest.h>

#include "panels/paper_turn/color_glyphs.hpp"

namespace pg = wd::paper_turn_gui;

namespace {

pg::GlyphLayer solid(int w, int h, float x, float y, std::uint32_t colour, float cover = 1.f) {
  pg::GlyphLayer l;
  l.width = w;
  l.height = h;
  l.min_x = x;
  l.min_y = y;
  l.colour = colour;
  std::vector<std::uint8_t> cov(static_cast<std::size_t>(w * h), static_cast<std::uint8_t>(cover * 255));
  l.deltas = pg::coverage_to_deltas(cov.data(), w, h, w);
  return l;
}

const std::uint8_t* pixel(const pg::RgbaImage& img, int x, int y) { return img.pixels.data() + 4 * (y * img.width + x); }

}  // namespace

TEST(ColorGlyphs, LayersPaintInOrderOverTheirUnion) {
  const auto img = pg::compose_color_layers({solid(2, 2, -1, -3, 0xFF0000FF), solid(1, 1, 1, -2, 0xFFFF0000)});
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  const auto* red = pixel(img, 0, 0);
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[3], 255);
  const auto* blue = pixel(img, 2, 1);
  EXPECT_EQ(blue[2], 255);
  EXPECT_EQ(blue[0], 0);
  EXPECT_EQ(pixel(img, 2, 0)[3], 0);  // outside both layers stays transparent

  // Half coverage of an opaque colour over nothing: the colour at alpha 128.
  const auto half = pg::compose_color_layers({solid(1, 1, 0, 0, 0xFF00FF00, 128.f / 255)});
  EXPECT_EQ(pixel(half, 0, 0)[1], 255);
  EXPECT_EQ(pixel(half, 0, 0)[3], 128);
  EXPECT_EQ(pg::compose_color_layers({}).width, 0);
}

TEST(ColorGlyphs, CoverageDeltasSumBack) {
  const std::uint8_t cov[] = {0, 255, 128, 9, /* pitch padding */ 77, 255, 0, 64, 1, 77};
  const auto d = pg::coverage_to_deltas(cov, 4, 2, 5);
  ASSERT_EQ(d.size(), 8u);
  float sum = 0;
  const std::uint8_t want[] = {0, 255, 128, 9, 255, 0, 64, 1};
  for (std::size_t i = 0; i < d.size(); ++i) {
    sum += d[i];
    EXPECT_NEAR(sum, want[i] / 255.f, 1e-5) << i;
  }
}

TEST(ColorGlyphs, SystemEmojiFontGivesColourPictures) {
  auto* r = pg::system_color_glyphs();
  if (!r) GTEST_SKIP() << "no colour emoji font";
  ASSERT_TRUE(r->has_glyph(0x1F680));
  const auto rocket = r->render(0x1F680, 64);
  ASSERT_TRUE(rocket);
  EXPECT_GT(rocket->width, 16);
  bool coloured = false;
  for (std::size_t i = 0; i + 3 < rocket->pixels.size(); i += 4) {
    const auto* p = rocket->pixels.data() + i;
    if (p[3] == 255 && (p[0] != p[1] || p[1] != p[2])) coloured = true;
  }
  EXPECT_TRUE(coloured);
}
