// Colour glyph pictures: layers composed over the union of their bounds, coverage as deltas, and
// the system emoji font read into pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "paper_turn/emoji.hpp"
#include "panels/paper_turn/color_glyphs.hpp"
#include "support/read_threads.hpp"
#include "support/wait.hpp"

namespace pg = wd::paper_turn_gui;

namespace {

// A layer of one colour and even coverage. The colour holds red in its lowest byte and alpha in
// its highest, so 0xFF0000FF is opaque red. The last argument is the pitch, equal to the width
// here as the rows have no padding.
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

// Four bytes per pixel, row after row, with no bounds check: callers assert the size first, and
// the pointer is valid only while the image lives.
const std::uint8_t* pixel(const pg::RgbaImage& img, int x, int y) { return img.pixels.data() + 4 * (y * img.width + x); }

}  // namespace

TEST(ColorGlyphs, LayersPaintInOrderOverTheirUnion) {
  // The first layer spans x -1 to 1 and y -3 to -1, the second x 1 to 2 and y -2 to -1. Their
  // union is 3 x 2 from (-1, -3), which puts the blue pixel at (2, 1).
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
  // Alpha is not multiplied into the colour: green stays 255 while alpha alone carries the
  // coverage.
  EXPECT_EQ(pixel(half, 0, 0)[1], 255);
  EXPECT_EQ(pixel(half, 0, 0)[3], 128);
  // No layers give an empty image rather than a failure.
  EXPECT_EQ(pg::compose_color_layers({}).width, 0);
}

TEST(ColorGlyphs, CoverageDeltasSumBack) {
  const std::uint8_t cov[] = {0, 255, 128, 9, /* pitch padding */ 77, 255, 0, 64, 1, 77};
  // Four pixels per row at a pitch of 5: the fifth byte of each row is skipped, leaving 8 deltas.
  const auto d = pg::coverage_to_deltas(cov, 4, 2, 5);
  ASSERT_EQ(d.size(), 8u);
  float sum = 0;
  const std::uint8_t want[] = {0, 255, 128, 9, 255, 0, 64, 1};
  for (std::size_t i = 0; i < d.size(); ++i) {
    // The sum runs on over the row end without a reset. The second row starts at 255 after a 9, so
    // its first delta is 246 / 255.
    sum += d[i];
    EXPECT_NEAR(sum, want[i] / 255.f, 1e-5) << i;
  }
}

// The system's emoji font is opened by a job (the frames draw the text fonts' forms until it
// lands), and gives colour pictures.
TEST(ColorGlyphs, SystemEmojiFontIsOpenedByAJobAndGivesColourPictures) {
  // The loaded font is shared by the whole process, so an earlier test may have settled it. This
  // has to be asked before loading starts.
  const bool fresh = !pg::system_color_glyphs_settled();
  wd::testsupport::ReadThreads reads("paper_turn emoji font");
  {
    wd::jobs::JobRunner runner;
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      // Called again on each poll until settled, and once even when the font was settled before,
      // so repeated calls must do no harm.
      pg::load_system_color_glyphs(runner);
      return pg::system_color_glyphs_settled();
    }));
  }
  const auto threads = reads.taken();
  // A font settled earlier is not read again, so a reading thread is expected only on a fresh
  // start.
  if (fresh) {
    EXPECT_FALSE(threads.empty());
  }
  for (const auto& t : threads) EXPECT_NE(t, std::this_thread::get_id()) << "the font was read on the calling thread";
  // Settled means the attempt is over, not that a font was found; null is the normal answer on a
  // system without one.
  auto* r = pg::system_color_glyphs();
  if (!r) GTEST_SKIP() << "no colour emoji font";
  ASSERT_TRUE(r->has_glyph(0x1F680));
  const auto rocket = r->render(0x1F680, 64);
  ASSERT_TRUE(rocket);
  EXPECT_GT(rocket->width, 16);
  bool coloured = false;
  for (std::size_t i = 0; i + 3 < rocket->pixels.size(); i += 4) {
    const auto* p = rocket->pixels.data() + i;
    // Only fully opaque pixels count, and one with unequal channels is enough: a plain grey or
    // white rendering has all three equal.
    if (p[3] == 255 && (p[0] != p[1] || p[1] != p[2])) coloured = true;
  }
  EXPECT_TRUE(coloured);
}

// A layered colour font built by fontTools at test time: U+2764 is a red square with a blue
// quarter over its lower right corner (two layers, one palette).
TEST(ColorGlyphs, LayeredFontPaintsItsPaletteAndKeepsTheLimit) {
  // The process id keeps test runs at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("paper_turn_colr_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto font = dir / "layers.ttf";
  const std::string script = R"PY(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.colorLib.builder import buildCOLR, buildCPAL
def rect(x0, y0, x1, y1):
    p = TTGlyphPen(None)
    p.moveTo((x0, y0)); p.lineTo((x0, y1)); p.lineTo((x1, y1)); p.lineTo((x1, y0)); p.closePath()
    return p.glyph()
names = [".notdef", "heart", "big", "small"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x2764: "heart", 0x1F600: "heart"})
fb.setupGlyf({".notdef": rect(0, 0, 500, 700), "heart": rect(0, 0, 800, 800), "big": rect(0, 0, 800, 800),
              "small": rect(400, 0, 800, 400)})
fb.setupHorizontalMetrics({".notdef": (1000, 0), "heart": (1000, 0), "big": (1000, 0), "small": (1000, 400)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "LayerTest", "styleName": "Regular"})
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
fb.setupPost()
fb.font["COLR"] = buildCOLR({"heart": [("big", 0), ("small", 1)]}, version=0)
fb.font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]])
fb.save(sys.argv[1])
)PY";
  const auto py = dir / "make_font.py";
  { std::ofstream(py) << script; }
  // The system's Python, where the Debian package installs fontTools.
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string cmd = python + " '" + py.string() + "' '" + font.string() + "' 2>/dev/null";
  // A failed script and a missing output both count as no fontTools. The directory is removed
  // first because the skip leaves the test at once.
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(font)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "python3-fonttools missing";
  }
  auto r = pg::ColorGlyphRenderer::open(font.string());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_glyph(0x2764));
  EXPECT_FALSE(r->has_glyph(0x231A));
  const auto has = [&](char32_t c) { return r->has_glyph(c); };
  // Having the glyph is not enough: U+2764 is text by default and turns into a colour emoji only
  // with the selector U+FE0F, while U+1F600 is one by itself.
  EXPECT_FALSE(wd::paper_turn::is_colour_emoji(0x2764, std::nullopt, has));
  EXPECT_TRUE(wd::paper_turn::is_colour_emoji(0x2764, 0xFE0F, has));
  EXPECT_TRUE(wd::paper_turn::is_colour_emoji(0x1F600, std::nullopt, has));

  const auto img = r->render(0x2764, 100);
  ASSERT_TRUE(img);
  ASSERT_GT(img->width, 40);
  ASSERT_GT(img->height, 40);
  // Samples the middles of opposite quarters, clear of the blurred edges. In an 80 x 80 image
  // these are (20, 20), red only, and (60, 60), where blue lies over red.
  const std::uint8_t* red = pixel(*img, img->width / 4, img->height / 4);
  const std::uint8_t* blue = pixel(*img, img->width * 3 / 4, img->height * 3 / 4);
  EXPECT_EQ(std::vector<int>(red, red + 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<int>(blue, blue + 4), (std::vector<int>{0, 0, 255, 255}));
  // Beyond 320 pixels each way nothing is drawn.
  EXPECT_FALSE(r->render(0x2764, 500));
  std::filesystem::remove_all(dir);
}
