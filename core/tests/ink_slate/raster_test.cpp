// The software renderer: image size and background, the transform, fills of every paint,
// pictures, strokes, the corner mask, and a comparison with rsvg-convert's rendering of our SVG.
#include "ink_slate/raster.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>

#include "ink_slate/canvas_star.hpp"
#include "ink_slate/edit_ops.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/paint_mesh.hpp"
#include "ink_slate/path_ops.hpp"
#include "ink_slate/scan_fill.hpp"
#include "ink_slate/svg.hpp"
#include "ink_test_files.hpp"
#include "support/thread_time.hpp"

namespace wd::ink_slate {
namespace {

PathNode corner_node(Vec2 p) {
  PathNode n;
  n.pos = p;
  return n;
}

using namespace testing;

ShapeItem rect(float x, float y, float w, float h, Rgba fill, Rgba stroke = {0, 0, 0, 0}, float sw = 0) {
  ShapeItem s = new_shape("r", x, y, w, h);
  s.fill_rgba = fill;
  s.stroke_rgba = stroke;
  s.stroke_width = sw;
  return s;
}

PathNode node(Vec2 p) {
  PathNode n;
  n.pos = p;
  return n;
}

IconRenderOptions plain(float w, float h) {
  IconRenderOptions o;
  o.size = {w, h};
  return o;
}

std::size_t count_alpha(const RgbaImage& img, std::uint8_t at_least) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) n += img.pixels[i] >= at_least;
  return n;
}

TEST(InkRaster, ImageSizeIsRoundedAndClamped) {
  struct Case {
    Vec2 size;
    std::uint32_t w, h;
  } cases[] = {{{0, 0}, 1, 1}, {{10000, 10000}, 4096, 4096}, {{99.6f, 20.4f}, 100, 20}, {{NAN, 3}, 1, 3}};
  for (const auto& c : cases) {
    RgbaImage img = rasterize_shapes({}, Box{0, 0, 10, 10}, plain(c.size.x, c.size.y), false);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.pixels.size(), std::size_t(c.w) * c.h * 4);
  }
}

TEST(InkRaster, BackgroundOnlyWhenItHasAlpha) {
  auto o = plain(8, 8);
  o.background = {200, 10, 10, 0};
  RgbaImage clear = rasterize_shapes({}, Box{0, 0, 1, 1}, o, false);
  EXPECT_EQ(count_alpha(clear, 1), 0u);
  EXPECT_EQ(pixel(clear, 3, 3), (Rgba{0, 0, 0, 0}));
  o.background = {200, 10, 10, 255};
  RgbaImage filled = rasterize_shapes({}, Box{0, 0, 1, 1}, o, false);
  EXPECT_EQ(pixel(filled, 7, 7), (Rgba{200, 10, 10, 255}));
}

TEST(InkRaster, TranslucentFillKeepsItsColourOverTransparency) {
  std::vector<ShapeItem> shapes{rect(0, 0, 100, 100, {40, 120, 200, 128})};
  RgbaImage img = rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true);
  EXPECT_EQ(pixel(img, 50, 50), (Rgba{40, 120, 200, 128}));
}

TEST(InkRaster, FitsBoundsIntoThePaddedAreaCentred) {
  // A 100 x 50 design box into 200 x 200 with 20 padding: scale 1.6, content 160 x 80 at (20, 60).
  std::vector<ShapeItem> shapes{rect(0, 0, 100, 50, {255, 0, 0, 255})};
  auto o = plain(200, 200);
  o.padding = {20, 20};
  RgbaImage img = rasterize_shapes(shapes, Box{0, 0, 100, 50}, o, false);
  EXPECT_EQ(pixel(img, 100, 100)[3], 255);
  EXPECT_EQ(pixel(img, 21, 61)[3], 255);
  EXPECT_EQ(pixel(img, 100, 58)[3], 0);
  EXPECT_EQ(pixel(img, 100, 141)[3], 0);
  EXPECT_EQ(pixel(img, 18, 100)[3], 0);
  // Zoom 2 about the content centre (320 x 160 from x -60), then a pan of 150 px to the left.
  o.zoom = 2;
  o.offset = {-150, 0};
  RgbaImage zoomed = rasterize_shapes(shapes, Box{0, 0, 100, 50}, o, false);
  EXPECT_EQ(pixel(zoomed, 105, 100)[3], 255);
  EXPECT_EQ(pixel(zoomed, 115, 100)[3], 0);
  EXPECT_EQ(pixel(zoomed, 5, 25)[3], 255);  // 160 high now: 20..180
  EXPECT_EQ(pixel(zoomed, 5, 15)[3], 0);
}

TEST(InkRaster, RotatedRectangleTurnsWithItsStroke) {
  ShapeItem s = rect(25, 40, 50, 20, {0, 0, 255, 255}, {255, 255, 0, 255}, 2);
  s.rotation = std::numbers::pi_v<float> / 2;  // now 20 wide, 50 high about (50, 50)
  std::vector<ShapeItem> shapes{s};
  RgbaImage img = rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true);
  EXPECT_EQ(pixel(img, 50, 30), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(img, 30, 50)[3], 0);
  Rgba edge = pixel(img, 50, 25);  // the stroke runs along the turned top edge
  EXPECT_GT(edge[0], 200);
  EXPECT_GT(edge[1], 200);
}

TEST(InkRaster, StrokeCoversItsWidthAlongTheOutline) {
  // A 60 x 60 square stroked 4 px wide with miter corners, no fill: the 64 x 64 square less the
  // 56 x 56 one, plus the one-pixel fringe on both sides (half a pixel of ink each): 65² - 55².
  std::vector<ShapeItem> shapes{rect(20, 20, 60, 60, {0, 0, 0, 0}, {0, 0, 0, 255}, 4)};
  shapes[0].stroke_join = StrokeJoin::Miter;
  RgbaImage img = rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true);
  double ink = 0;
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) ink += img.pixels[i] / 255.0;
  EXPECT_NEAR(ink, 65 * 65 - 55 * 55, 12);
  EXPECT_EQ(pixel(img, 50, 50)[3], 0);
  EXPECT_EQ(pixel(img, 50, 20)[3], 255);
}

// A translucent stroke is one area: where it crosses itself, and where its joins and caps lie
// over its segments, it is blended once, so no pixel over a clear background passes the stroke's
// alpha; an opaque stroke of the same line lays about as much ink, and a thin line keeps the
// partly covered pixels of its edges.
TEST(InkRaster, TranslucentStrokeIsOneCoatWhereItOverlapsItself) {
  Polyline star;  // every edge crosses most others, far apart along the line
  for (int i = 0; i < 101; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 50 / 101;
    star.push_back({100 + 80 * float(std::cos(a)), 100 + 80 * float(std::sin(a))});
  }
  const Polyline zig{{20, 20}, {180, 30}, {30, 60}, {170, 90}, {40, 170}, {160, 40}};
  const struct {
    const char* name;
    Polyline points;
    bool closed;
    float width;
    StrokeJoin join;
    StrokeCap cap;
  } cases[] = {
      {"star of 101 points, miter", star, true, 6, StrokeJoin::Miter, StrokeCap::Butt},
      {"star of 101 points, wide round", star, true, 24, StrokeJoin::Round, StrokeCap::Butt},
      {"crossing zigzag, round caps", zig, false, 14, StrokeJoin::Round, StrokeCap::Round},
      {"crossing zigzag, square caps, bevel", zig, false, 9, StrokeJoin::Bevel, StrokeCap::Square},
      {"thin star", star, true, 1, StrokeJoin::Miter, StrokeCap::Butt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage coat(200, 200), solid(200, 200);
    rasterize_stroke(coat, c.points, c.closed, c.width, {200, 40, 60, 128}, c.join, c.cap);
    rasterize_stroke(solid, c.points, c.closed, c.width, {200, 40, 60, 255}, c.join, c.cap);
    std::size_t over = 0, full = 0, partial = 0, covered = 0, differ = 0;
    double ink = 0;
    for (std::size_t i = 3; i < coat.pixels.size(); i += 4) {
      const int a = coat.pixels[i];
      over += a > 128;
      full += a == 128;
      partial += a > 0 && a < 128;
      ink += a / 128.0;
      // Pixels more than half covered by the stroke, and those whose centre its opaque twin's
      // mesh covers (its fringe lies outside).
      covered += a > 64;
      differ += (a > 64) != (solid.pixels[i] == 255);
    }
    EXPECT_EQ(over, 0u) << "pixels blended more than once";
    EXPECT_GT(ink, 500);
    EXPECT_GT(partial, std::size_t(ink / 80)) << "partly covered edge pixels";
    if (c.width >= 6) {
      EXPECT_GT(full, std::size_t(ink / 3));
      EXPECT_LT(differ, covered / 20) << "pixels the opaque stroke covers otherwise";
    }
  }
}

// A thin translucent line lying nearly along the rows lays the same ink in every pixel column it
// crosses (its width times its alpha), and its edge pixels change as gently as the line climbs
// (about 5 of 128 per pixel here), not in the steps of whole sample rows.
TEST(InkRaster, ThinTranslucentLineKeepsFineCoverageAlongTheRows) {
  for (float width : {1.0f, 1.5f, 3.0f}) {
    SCOPED_TRACE(width);
    RgbaImage img(200, 100);
    rasterize_stroke(img, {{10, 40.3f}, {190, 47.9f}}, false, width, {20, 20, 200, 128}, StrokeJoin::Miter,
                     StrokeCap::Butt);
    double least = 1e9, most = 0;
    int steepest = 0;
    for (std::uint32_t x = 20; x < 180; ++x) {
      double ink = 0;
      for (std::uint32_t y = 0; y < 100; ++y) {
        ink += pixel(img, x, y)[3] / 128.0;
        steepest = std::max(steepest, std::abs(int(pixel(img, x + 1, y)[3]) - int(pixel(img, x, y)[3])));
      }
      least = std::min(least, ink), most = std::max(most, ink);
    }
    EXPECT_NEAR(least, width, 0.1 * width);
    EXPECT_NEAR(most, width, 0.1 * width);
    EXPECT_LE(steepest, 12) << "alpha between neighbours along a row";
  }
}

TEST(InkRaster, FallbackStrokeStampsDiscs) {
  RgbaImage img(20, 20);
  // Width 0 makes the stroker give nothing; stamps of radius 0.5 still mark the line.
  rasterize_stroke(img, {{2, 10.5f}, {18, 10.5f}}, false, 0, {255, 0, 0, 255}, StrokeJoin::Round, StrokeCap::Butt);
  EXPECT_EQ(pixel(img, 10, 10)[3], 255);
  EXPECT_EQ(pixel(img, 10, 13)[3], 0);
}

TEST(InkRaster, CornerMaskClearsEverythingOutsideTheContentBox) {
  std::vector<ShapeItem> shapes{rect(-50, -50, 200, 200, {0, 200, 0, 255})};
  auto o = plain(1024, 1024);
  o.padding = {96, 96};
  o.background = {255, 255, 255, 255};
  RgbaImage img = rasterize_shapes(shapes, Box{0, 0, 100, 100}, o, true);
  EXPECT_EQ(pixel(img, 50, 500)[3], 0);    // padding, background included
  EXPECT_EQ(pixel(img, 95, 500)[3], 0);
  EXPECT_EQ(pixel(img, 97, 500)[3], 255);  // inside the 832 x 832 square
  EXPECT_EQ(pixel(img, 926, 926)[3], 255);
  EXPECT_EQ(pixel(img, 928, 500)[3], 0);
  // A corner radius rounds the square off.
  o.corner_radius = 200;
  RgbaImage round = rasterize_shapes(shapes, Box{0, 0, 100, 100}, o, true);
  EXPECT_EQ(pixel(round, 100, 100)[3], 0);
  EXPECT_EQ(pixel(round, 512, 100)[3], 255);
  // The preview (not final) keeps the padding area.
  RgbaImage preview = rasterize_shapes(shapes, Box{0, 0, 100, 100}, o, false);
  EXPECT_EQ(pixel(preview, 50, 500)[3], 255);
}

TEST(InkRaster, PicturesAreSampledWithHardEdgesAndMissingOnesLeaveNothing) {
  ScratchDir dir;
  RgbaImage pic(2, 2);
  const Rgba colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
  for (std::uint32_t i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) pic.pixels[i * 4 + std::uint32_t(c)] = colours[i][std::size_t(c)];
  write_png(dir / "quad.png", pic);
  ShapeItem img = new_image_shape("pic", (dir / "quad.png").string(), 0, 0, 100, 100);
  ShapeItem missing = new_image_shape("gone", (dir / "none.png").string(), 0, 0, 100, 100);
  std::vector<ShapeItem> shapes{missing, img};
  RasterImages cache;
  RgbaImage out = rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true, &cache);
  EXPECT_EQ(pixel(out, 10, 10), colours[0]);
  EXPECT_EQ(pixel(out, 49, 10), colours[0]);
  EXPECT_EQ(pixel(out, 50, 10), colours[1]);  // no blending across the texel edge
  EXPECT_EQ(pixel(out, 10, 90), colours[2]);
  EXPECT_EQ(pixel(out, 90, 90)[3], 0);        // transparent texel, and no stroke or placeholder
  // Only the missing file is tried again, and only once its file changes.
  const std::size_t decodes = cache.decodes();
  rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true, &cache);
  EXPECT_EQ(cache.decodes(), decodes);
  write_png(dir / "none.png", solid_image(1, 1, {9, 9, 9, 255}));
  RgbaImage later = rasterize_shapes(std::vector<ShapeItem>{missing}, Box{0, 0, 100, 100}, plain(100, 100), true, &cache);
  EXPECT_EQ(pixel(later, 50, 50), (Rgba{9, 9, 9, 255}));
}

// A path with an open ring is a line, whatever its paint: only stroked, as on the canvas and in
// the SVG written of it; and every ring of a path is stroked, its holes and its open rings too.
TEST(InkRaster, OpenPathsAreOnlyStrokedAlongEveryRing) {
  auto ring = [](std::initializer_list<Vec2> pts, bool closed) {
    PathRing r;
    r.closed = closed;
    for (Vec2 p : pts) r.nodes.push_back(corner_node(p));
    return r;
  };
  const PathRing outer = ring({{10, 10}, {90, 10}, {90, 90}, {10, 90}}, true);
  const PathRing inner = ring({{35, 35}, {65, 35}, {65, 65}, {35, 65}}, true);
  PathRing outer_open = outer, inner_open = inner;
  outer_open.closed = inner_open.closed = false;
  struct Case {
    const char* name;
    std::vector<PathRing> rings;
    FillPaint paint;
    bool filled;
  };
  const Case cases[] = {
      {"one open ring, solid", {outer_open}, FillPaint::Solid, false},
      {"one open ring, linear", {outer_open}, FillPaint::Linear, false},
      {"closed ring and open ring, solid", {outer, inner_open}, FillPaint::Solid, false},
      {"open ring and closed ring, solid", {outer_open, inner}, FillPaint::Solid, false},
      {"closed ring and open ring, angular", {outer, inner_open}, FillPaint::Angular, false},
      {"ring with a hole, solid", {outer, inner}, FillPaint::Solid, true},
      {"ring with a hole, linear", {outer, inner}, FillPaint::Linear, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeItem s = new_path_shape("p", c.rings);
    s.fill_rgba = {255, 0, 0, 255};
    if (c.paint != FillPaint::Solid) {
      s.fill_paint = c.paint;
      s.fill_stops = {{0, {255, 0, 0, 255}}, {1, {255, 0, 0, 255}}};
    }
    s.stroke_rgba = {0, 0, 255, 255};
    s.stroke_width = 4;
    RgbaImage img = rasterize_shapes(std::vector<ShapeItem>{s}, Box{0, 0, 100, 100}, plain(100, 100), true);
    EXPECT_EQ(pixel(img, 22, 50), c.filled ? (Rgba{255, 0, 0, 255}) : (Rgba{0, 0, 0, 0})) << "between the rings";
    EXPECT_EQ(pixel(img, 50, 50)[3], 0) << "inside the inner ring";
    EXPECT_EQ(pixel(img, 60, 10), (Rgba{0, 0, 255, 255})) << "on the outer ring";
    if (c.rings.size() > 1) {
      EXPECT_EQ(pixel(img, 60, 35), (Rgba{0, 0, 255, 255})) << "on the inner ring";
    }
  }
}

TEST(InkRaster, BadgeDigitsNeedAStroke) {
  ShapeItem badge = new_step_badge("b", 0, 0, 100, 7);
  badge.fill_rgba = {0, 0, 0, 0};
  std::vector<ShapeItem> shapes{badge};
  RgbaImage with = rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true);
  shapes[0].stroke_width = 0;
  RgbaImage without = rasterize_shapes(shapes, Box{0, 0, 100, 100}, plain(100, 100), true);
  EXPECT_GT(count_alpha(with, 128), 200u);
  EXPECT_EQ(count_alpha(without, 1), 0u);
}

TEST(InkRaster, IconSizesKeepTheColoursOfTheirShapes) {
  std::vector<ShapeItem> shapes{rect(0, 0, 10, 10, {255, 0, 0, 255}), rect(5, 0, 5, 10, {0, 0, 255, 255})};
  auto img = rasterize_icon_size(shapes, Box{0, 0, 10, 10}, plain(16, 16));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 16u);
  EXPECT_EQ(pixel(*img, 2, 8), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 13, 8), (Rgba{0, 0, 255, 255}));
  auto big = rasterize_icon_size(shapes, Box{0, 0, 10, 10}, plain(2000, 1500));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 2000u);
  EXPECT_EQ(big->height, 1500u);
}

// A translucent fill of a concave shape is cut into triangles, and a gradient's into bands, wedges
// or cells besides; a pixel centre on an edge two pieces share belongs to one of them, so no line
// across the fill is blended twice (or left out). At 256 pixels the shapes' inner edges run
// through pixel centres. Every stop has the fill's alpha, so a pixel well inside shows it alone.
TEST(InkRaster, ConcaveFillsShowNoSeamAlongTheirInnerEdges) {
  const Rgba fill{60, 160, 220, 200};
  auto star = [](int points, float outer, float inner) {
    std::vector<Vec2> p;
    for (int i = 0; i < 2 * points; ++i) {
      const float a = float(i) * 3.14159265f / float(points) - 1.5707963f;
      const float r = i % 2 ? inner : outer;
      p.push_back({100 + r * std::cos(a), 100 + r * std::sin(a)});
    }
    return p;
  };
  std::vector<Vec2> comb{{10, 10}, {190, 10}, {190, 190}};
  for (int k = 4; k >= 0; --k) {
    const float x = 10 + 36.0f * float(k);
    comb.insert(comb.end(), {{x + 36, 190}, {x + 36, 70}, {x + 18, 70}, {x + 18, 190}});
  }
  comb.push_back({10, 190});
  ShapeItem framed = new_polygon_shape("hole", {{10, 10}, {190, 10}, {190, 190}, {10, 190}});
  framed.holes = {{{60, 60}, {140, 60}, {140, 140}, {60, 140}}};
  const std::vector<std::pair<std::string, ShapeItem>> shapes{
      {"L", new_polygon_shape("L", {{10, 10}, {60, 10}, {60, 140}, {170, 140}, {170, 190}, {10, 190}})},
      {"U", new_polygon_shape("U", {{10, 10}, {60, 10}, {60, 140}, {140, 140}, {140, 10}, {190, 10}, {190, 190}, {10, 190}})},
      {"frame with a hole", framed},
      {"comb", new_polygon_shape("comb", comb)},
      {"star", new_polygon_shape("star", star(5, 90, 38))},
  };
  const FillPaint paints[] = {FillPaint::Solid, FillPaint::Linear, FillPaint::Radial, FillPaint::Angular};
  for (auto [name, s] : shapes)
    for (float edge : {256.0f, 512.0f})
      for (float pad : {0.0f, 3.3f}) {
        IconRenderOptions o = plain(edge, edge);
        o.padding = {pad, pad};
        const Box b = compute_shape_bounds(s);
        const FitResult fit = fit_transform({b.x, b.y}, {b.w, b.h}, FitTarget{o.offset, o.size, o.padding, o.zoom});
        // Pixels whose whole neighbourhood lies inside the shape show the fill alone.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> well_inside;
        for (std::uint32_t y = 0; y < std::uint32_t(edge); ++y)
          for (std::uint32_t x = 0; x < std::uint32_t(edge); ++x) {
            bool in = true;
            for (float dy = -1.5f; dy <= 1.5f && in; dy += 0.75f)
              for (float dx = -1.5f; dx <= 1.5f && in; dx += 0.75f)
                in = shape_hit_test(s, {(float(x) + 0.5f + dx - fit.translation.x) / fit.scale,
                                        (float(y) + 0.5f + dy - fit.translation.y) / fit.scale});
            if (in) well_inside.push_back({x, y});
          }
        EXPECT_GT(well_inside.size(), 1000u) << name;
        for (FillPaint paint : paints) {
          s.fill_rgba = fill;
          s.stroke_rgba = {0, 0, 0, 0};
          s.fill_paint = paint;
          s.fill_stops = {{0, fill}, {0.5f, {240, 90, 30, 200}}, {1, {20, 200, 80, 200}}};
          if (paint == FillPaint::Linear) s.fill_from = {0.1f, 0.2f}, s.fill_to = {0.9f, 0.7f};
          else s.fill_from = {0.45f, 0.55f}, s.fill_to = {0.95f, 0.5f};
          const bool solid = paint == FillPaint::Solid;
          auto img = rasterize_icon_size(std::vector<ShapeItem>{s}, b, o);
          ASSERT_TRUE(img);
          int off = 0;
          for (auto [x, y] : well_inside) {
            const Rgba p = pixel(*img, x, y);
            for (int c = solid ? 0 : 3; c < 4; ++c)
              if (std::abs(int(p[c]) - int(fill[c])) > 2) {
                ++off;
                break;
              }
          }
          EXPECT_EQ(off, 0) << name << ", paint " << int(paint) << ", " << edge << " px, padding " << pad
                            << ": pixels off the fill's " << (solid ? "colour" : "alpha");
        }
      }
}

// Outlines whose stroke pieces overlap by the hundred (a star of a thousand thin spikes) or cross
// each other (a figure that loops through itself) are built and painted in time and memory that
// follow their nodes: through the canvas's meshes at two zooms and through the icon sizes.
TEST(InkRaster, SpikyAndSelfCrossingOutlinesPaintWithinBudgets) {
  auto star = [](int points) {
    std::vector<Vec2> p;
    for (int i = 0; i < points; ++i) {
      const float a = 2 * 3.14159265f * float(i) / float(points), r = i % 2 ? 280.0f : 40.0f;
      p.push_back({300 + r * std::cos(a), 300 + r * std::sin(a)});
    }
    return p;
  };
  PathRing loops;
  for (int i = 0; i < 2000; ++i) {
    const float t = 2 * 3.14159265f * float(i) / 2000;
    loops.nodes.push_back(node({300 + 280 * std::sin(7 * t), 300 + 280 * std::sin(11 * t + 0.3f)}));
  }
  struct Case {
    std::string name;
    ShapeItem shape;
    float stroke;
  };
  std::vector<Case> cases{{"500 spikes stroked", new_polygon_shape("s", star(500)), 1.5f},
                          {"2000 spikes stroked", new_polygon_shape("s", star(2000)), 1.5f},
                          {"2000 spikes thin stroke", new_polygon_shape("s", star(2000)), 1.0f},
                          {"2000 spikes, fill only", new_polygon_shape("s", star(2000)), 0},
                          {"self-crossing path", new_path_shape("p", {loops}), 4.0f}};
  auto peak_kb = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return long(u.ru_maxrss);
  };
  for (auto& c : cases) {
    c.shape.fill_rgba = {200, 120, 40, 255};
    c.shape.stroke_rgba = c.stroke > 0 ? Rgba{20, 20, 20, 200} : Rgba{0, 0, 0, 0};
    c.shape.stroke_width = c.stroke;
    c.shape.stroke_join = StrokeJoin::Miter;
    const long peak_before = peak_kb();
    const double t0 = wd::testsupport::thread_seconds();
    std::size_t vertices = 0, stroke_vertices = 0;
    double stroke_pixels = 0;  // the length of the stroked line on screen, both zooms
    for (float zoom : {1.0f, 4.0f}) {
      const OutlineAndHoles oh = polygon_outline_and_holes(c.shape, canvas_tolerance(zoom));
      Polyline screen;
      for (Vec2 p : oh.outline) screen.push_back(p * zoom);
      if (auto fill = tessellate_fill(screen, {}, c.shape.fill_rgba)) vertices += fill->vertices.size();
      if (c.stroke > 0) {
        auto stroke = stroke_coverage_mesh(screen, true, c.stroke * zoom, c.shape.stroke_rgba, c.shape.stroke_join,
                                           c.shape.stroke_cap);
        ASSERT_TRUE(stroke) << c.name;
        stroke_vertices += stroke->vertices.size();
        for (std::size_t i = 0; i < screen.size(); ++i) stroke_pixels += distance(screen[i], screen[(i + 1) % screen.size()]);
      }
    }
    for (float edge : {16.0f, 64.0f, 256.0f}) {
      auto img = rasterize_icon_size(std::vector<ShapeItem>{c.shape}, compute_shape_bounds(c.shape), plain(edge, edge));
      ASSERT_TRUE(img) << c.name;
      // Spikes thinner than a pixel cover a part of it each, and so do their outlines (as thin
      // as they are, not widened to half a pixel): the picture is faint there.
      EXPECT_GT(count_alpha(*img, 24), std::size_t(edge * edge / 10)) << c.name << " at " << edge;
    }
    const double seconds = wd::testsupport::thread_seconds() - t0;  // processor seconds of this thread
    const std::size_t nodes = c.shape.points.empty() ? loops.nodes.size() : c.shape.points.size();
    EXPECT_LT(seconds, 10.0) << c.name;
    EXPECT_LT(vertices, 200 * nodes) << c.name << ": fill mesh vertices";
    // A translucent stroke's mesh is its coverage's runs along the rows: a few quads for each
    // pixel of the line's edges.
    EXPECT_LE(double(stroke_vertices), 16 * stroke_pixels) << c.name << ": stroke mesh vertices";
    EXPECT_LT(peak_kb() - peak_before, 512L * 1024) << c.name << ": peak memory grew (KB)";
  }
}

// ---- against rsvg-convert ----

double child_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A picture of smooth content, SIZE pixels a side: red across, green down, over blue.
RgbaImage smooth_picture(std::uint32_t size) {
  RgbaImage pic(size, size);
  const std::uint32_t step = 256 / size;
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      auto* p = pic.at(x, y);
      p[0] = std::uint8_t(x * step), p[1] = std::uint8_t(y * step), p[2] = 120, p[3] = 255;
    }
  return pic;
}

// A star polygon of 2,000 points whose every edge crosses most others (a million crossings):
// the tessellator turned each into a vertex and the icon painter took 75 s and a gigabyte at
// 64 px. By scanlines it paints the peer's picture within a few times the peer's CPU.
TEST(InkRaster, AStarOfAMillionCrossingsPaintsAtThePeersPace) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  Polyline points;
  for (int i = 0; i < 2000; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 999 / 2000;
    points.push_back({250 + 200 * float(std::cos(a)), 250 + 200 * float(std::sin(a))});
  }
  ShapeItem star = new_polygon_shape("star", points);
  star.fill_rgba = {40, 90, 200, 255};
  star.stroke_rgba = {0, 0, 0, 0};
  star.stroke_width = 0;
  const std::vector<ShapeItem> shapes{star};
  const Box bounds = compute_shape_bounds(star);
  ScratchDir dir;
  const IconRenderOptions o = plain(64, 64);
  write_bytes(dir / "star.svg", build_selection_svg(shapes, bounds, to_svg_framing(o)));
  const double peer0 = child_cpu_seconds();
  int rc = 0;
  const std::string log = run_output("rsvg-convert -w 64 -h 64 -o '" + (dir / "peer.png").string() + "' '" +
                                         (dir / "star.svg").string() + "'",
                                     &rc);
  ASSERT_EQ(rc, 0) << log;
  const double peer = child_cpu_seconds() - peer0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const double ours0 = own_cpu_seconds();
  auto img = rasterize_icon_size(shapes, bounds, o);
  const double ours = own_cpu_seconds() - ours0;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(img);
  RecordProperty("ours_cpu_ms", int(ours * 1000));
  RecordProperty("peer_cpu_ms", int(peer * 1000));
  RecordProperty("peak_growth_kb", int(after.ru_maxrss - before.ru_maxrss));
  EXPECT_LT(ours, 3 * std::max(peer, 0.05)) << "ours " << ours << " s, rsvg-convert " << peer << " s";
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "peak memory grew (KB)";
  const ImageDiff d = compare_images(*img, read_png(dir / "peer.png"));
  for (int c = 0; c < 4; ++c) EXPECT_LE(d.mean[c], 4.0) << "channel " << c;
  if (::testing::Test::HasFailure()) write_png(dir / "ours.png", *img);
}

std::vector<std::pair<std::string, std::vector<ShapeItem>>> peer_designs(const fs::path& dir) {
  std::vector<std::pair<std::string, std::vector<ShapeItem>>> out;
  auto add = [&](std::string name, ShapeItem s) {
    s.id = "s_" + name;
    out.push_back({std::move(name), {std::move(s)}});
  };
  add("rect", rect(40, 60, 300, 200, {220, 80, 60, 255}, {20, 20, 20, 255}, 8));
  ShapeItem turned = rect(80, 100, 240, 120, {60, 160, 220, 200}, {250, 250, 250, 255}, 6);
  turned.rotation = 0.5f;
  turned.stroke_join = StrokeJoin::Miter;
  add("rotated", turned);
  ShapeItem ell = rect(30, 50, 340, 260, {}, {10, 10, 80, 255}, 5);
  ell.kind = ShapeKind::Ellipse;
  ell.fill_paint = FillPaint::Linear;
  ell.fill_stops = {{0, {255, 200, 0, 255}}, {1, {200, 0, 120, 255}}};
  add("ellipse_linear", ell);
  ShapeItem star = new_polygon_shape("star", {{200, 20}, {245, 150}, {380, 150}, {270, 230}, {310, 370},
                                              {200, 290}, {90, 370}, {130, 230}, {20, 150}, {155, 150}});
  star.fill_paint = FillPaint::Radial;
  star.fill_from = {0.5f, 0.5f};
  star.fill_to = {1, 0.5f};
  star.fill_stops = {{0, {255, 255, 255, 255}}, {1, {30, 90, 200, 255}}};
  star.stroke_rgba = {0, 0, 0, 255};
  star.stroke_width = 3;
  star.stroke_join = StrokeJoin::Bevel;
  add("star_radial", star);
  PathRing ring;
  ring.nodes = {node({40, 200}), node({200, 40}), node({360, 200}), node({200, 360})};
  ring.nodes[1].hin = {-80, 0}, ring.nodes[1].hout = {80, 0};
  ring.nodes[3].hin = {80, 0}, ring.nodes[3].hout = {-80, 0};
  PathRing hole;
  for (Vec2 p : {Vec2{160, 160}, Vec2{240, 160}, Vec2{240, 240}, Vec2{160, 240}}) hole.nodes.push_back(corner_node(p));
  ShapeItem path = new_path_shape("path", {ring, hole});
  path.fill_rgba = {90, 200, 120, 255};
  path.stroke_rgba = {0, 60, 0, 255};
  path.stroke_width = 4;
  add("path_hole", path);
  ShapeItem ang = rect(50, 50, 300, 300, {}, {0, 0, 0, 0}, 0);
  ang.kind = ShapeKind::Ellipse;
  ang.fill_paint = FillPaint::Angular;
  ang.fill_from = {0.5f, 0.5f};
  ang.fill_to = {1, 0.5f};
  ang.fill_stops = {{0, {255, 0, 0, 255}}, {0.5f, {0, 255, 0, 255}}, {1, {0, 0, 255, 255}}};
  add("angular", ang);
  ShapeItem arrow = new_curve_arrow_shape("arrow", ArrowKind::Cubic, {30, 300}, {370, 100});
  arrow.stroke_width = 6;
  arrow.stroke_rgba = {200, 40, 40, 255};
  add("arrow", arrow);
  ShapeItem badge = new_step_badge("badge", 100, 100, 200, 42);
  badge.fill_rgba = {250, 240, 200, 255};
  add("badge", badge);
  ShapeItem open_path = new_path_shape("open", {});
  PathRing open;
  open.closed = false;
  for (Vec2 p : {Vec2{40, 40}, Vec2{360, 80}, Vec2{80, 300}, Vec2{340, 360}}) open.nodes.push_back(corner_node(p));
  open_path.path_rings = {open};
  open_path.fill_rgba = {0, 0, 0, 0};
  open_path.stroke_rgba = {40, 40, 160, 255};
  open_path.stroke_width = 10;
  open_path.stroke_cap = StrokeCap::Square;
  open_path.stroke_join = StrokeJoin::Miter;
  add("open_path", open_path);
  // Smooth content: the peer filters pictures where we take the nearest texel.
  write_png(dir / "tiles.png", smooth_picture(128));
  add("image", new_image_shape("image", (dir / "tiles.png").string(), 40, 40, 320, 320));
  ShapeItem text = new_text_box_shape("text", 40, 80, 320, 200);
  text.label_text = "Ink 42";
  text.label_size = 64;
  text.stroke_rgba = {250, 250, 250, 255};
  add("text_box", text);
  std::vector<ShapeItem> all;
  for (auto& [name, shapes] : out) all.insert(all.end(), shapes.begin(), shapes.end());
  out.push_back({"all", all});
  return out;
}

// Worst and typical premultiplied channel differences between two pictures of one size.
struct PixelSpread {
  int worst = 255;   // largest difference of any channel of any pixel
  double past = 1;   // share of pixels with a channel more than the tolerance off
};
PixelSpread spread(const RgbaImage& a, const RgbaImage& b, int tolerance) {
  PixelSpread out;
  if (a.width != b.width || a.height != b.height || a.width == 0) return out;
  out.worst = 0;
  std::size_t past = 0;
  const std::size_t n = std::size_t(a.width) * a.height;
  for (std::size_t i = 0; i < n; ++i) {
    const auto *p = &a.pixels[i * 4], *q = &b.pixels[i * 4];
    int most = std::abs(int(p[3]) - int(q[3]));
    for (int c = 0; c < 3; ++c)
      most = std::max(most, int(std::lround(std::abs(p[c] * p[3] - q[c] * q[3]) / 255.0)));
    out.worst = std::max(out.worst, most);
    past += most > tolerance;
  }
  out.past = double(past) / double(n);
  return out;
}

// Every icon size is the peer's picture of our SVG within a stated tolerance per pixel (24 levels
// of a premultiplied channel) and on average, over a table of fill and stroke kinds, small sizes
// included: an edge drawn jaggier or a stroke heavier, a gradient's colour or a stop put in the
// wrong place, a rule or an overlap composed wrongly shows as pixels far off.
TEST(InkRaster, IconSizesAreThePeersPictureForEveryFillKind) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  auto ellipse = [](float x, float y, float w, float h) {
    ShapeItem s = rect(x, y, w, h, {0, 0, 0, 0});
    s.kind = ShapeKind::Ellipse;
    return s;
  };
  auto radial = [&](ShapeItem s, Vec2 from, Vec2 to, std::vector<GradientStop> stops) {
    s.fill_paint = FillPaint::Radial;
    s.fill_from = from, s.fill_to = to, s.fill_stops = std::move(stops);
    return s;
  };
  const std::vector<GradientStop> three{{0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}};
  std::vector<std::pair<std::string, std::vector<ShapeItem>>> cases;
  ShapeItem turned = rect(60, 90, 280, 200, {220, 80, 60, 255});
  turned.rotation = 0.3f;
  cases.push_back({"solid, turned", {turned}});
  ShapeItem translucent = ellipse(20, 60, 360, 250);
  translucent.fill_rgba = {40, 120, 220, 150};
  cases.push_back({"solid translucent ellipse", {translucent}});
  ShapeItem linear = ellipse(30, 50, 340, 260);
  linear.fill_paint = FillPaint::Linear;
  linear.fill_from = {0.1f, 0.2f}, linear.fill_to = {0.9f, 0.7f};
  linear.fill_stops = {{0, {255, 200, 0, 255}}, {1, {200, 0, 120, 255}}};
  cases.push_back({"linear", {linear}});
  cases.push_back({"radial centred", {radial(ellipse(10, 40, 380, 300), {0.5f, 0.5f}, {1, 0.5f}, three)}});
  cases.push_back({"radial off-centre", {radial(ellipse(10, 40, 380, 300), {0.35f, 0.4f}, {0.95f, 0.6f}, three)}});
  // A turned shape's outline is written turned, so its bounding box is not the box its fill
  // turns with; a fill turned on its own, and one mapped to a box of its own, likewise.
  ShapeItem turned_radial = radial(ellipse(40, 90, 320, 220), {0.4f, 0.45f}, {0.9f, 0.5f}, three);
  turned_radial.rotation = 0.6f;
  cases.push_back({"radial on a turned ellipse", {turned_radial}});
  ShapeItem fill_turned = radial(ellipse(30, 60, 340, 260), {0.4f, 0.45f}, {0.9f, 0.5f}, three);
  fill_turned.fill_rotation = -0.5f;
  cases.push_back({"radial turned within its ellipse", {fill_turned}});
  ShapeItem mapped = radial(rect(30, 30, 340, 340, {0, 0, 0, 0}), {0.5f, 0.5f}, {1, 0.5f}, three);
  mapped.fill_map = Box{80, 120, 240, 160};
  mapped.fill_rotation = 0.4f;
  cases.push_back({"radial over a box of its own", {mapped}});
  ShapeItem sharp = rect(20, 20, 360, 360, {0, 0, 0, 0});
  sharp.fill_paint = FillPaint::Linear;
  sharp.fill_from = {0, 0.5f}, sharp.fill_to = {1, 0.5f};
  sharp.fill_stops = {{0, {250, 40, 40, 255}}, {0.5f, {250, 40, 40, 255}}, {0.5f, {30, 60, 230, 255}},
                      {1, {30, 60, 230, 255}}};
  cases.push_back({"stops at one offset", {sharp}});
  cases.push_back({"sharp radial rings", {radial(ellipse(20, 20, 360, 360), {0.5f, 0.5f}, {1, 0.5f},
                                                 {{0, {255, 255, 255, 255}}, {0.5f, {255, 255, 255, 255}},
                                                  {0.5f, {20, 20, 20, 255}}, {1, {20, 160, 90, 255}}})}});
  write_png(dir / "tile.png", smooth_picture(32));
  ShapeItem pattern = ellipse(40, 40, 320, 320);
  pattern.fill_paint = FillPaint::Image;
  pattern.fill_image_path = (dir / "tile.png").string();
  cases.push_back({"picture fill", {pattern}});
  std::vector<ShapeItem> overlaps;
  for (int i = 0; i < 12; ++i) {
    const float a = float(i) * 0.52f;
    overlaps.push_back(radial(ellipse(100 + 90 * std::cos(a), 110 + 80 * std::sin(a), 190, 140), {0.5f, 0.5f},
                              {1, 0.5f}, three));
    overlaps.back().id = "o" + std::to_string(i);
  }
  cases.push_back({"translucent overlaps", overlaps});
  Polyline crossing;
  for (int i = 0; i < 7; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 3 / 7 - 1.5707963;
    crossing.push_back({200 + 190 * float(std::cos(a)), 200 + 190 * float(std::sin(a))});
  }
  ShapeItem star = new_polygon_shape("star", crossing);
  star.fill_rgba = {90, 200, 120, 255};
  star.stroke_rgba = {0, 0, 0, 0};
  star.stroke_width = 0;
  cases.push_back({"self-crossing, even-odd", {star}});
  ShapeItem outlined = new_polygon_shape("outlined", {{200, 20}, {245, 150}, {380, 150}, {270, 230}, {310, 370},
                                                      {200, 290}, {90, 370}, {130, 230}, {20, 150}, {155, 150}});
  outlined.fill_rgba = {250, 200, 60, 255};
  outlined.stroke_rgba = {20, 20, 20, 255};
  outlined.stroke_width = 14;
  outlined.stroke_join = StrokeJoin::Miter;
  cases.push_back({"opaque stroke, miter joins", {outlined}});
  ShapeItem coat = star;
  coat.fill_rgba = {0, 0, 0, 0};
  coat.stroke_rgba = {20, 40, 200, 140};
  coat.stroke_width = 18;
  coat.stroke_join = StrokeJoin::Round;
  cases.push_back({"translucent stroke crossing itself", {coat}});
  ShapeItem arrow = new_curve_arrow_shape("arrow", ArrowKind::Cubic, {30, 300}, {370, 100});
  arrow.stroke_width = 14;  // at 16 px over half a pixel: the painter's thinnest stroke
  arrow.stroke_rgba = {200, 40, 40, 255};
  cases.push_back({"arrow", {arrow}});
  // A four-pointed star whose tips miter 5.8 half widths out: past a reader's default limit of 4,
  // within our painters' 8, so the SVG must carry the limit or the peer bevels every tip.
  Polyline four;
  for (int i = 0; i < 8; ++i) {
    const double a = 3.14159265358979 * double(i) / 4;
    const float r = i % 2 == 0 ? 150.0f : 40.0f;
    four.push_back({200 + r * float(std::cos(a)), 200 + r * float(std::sin(a))});
  }
  for (const auto& [name, colour] : {std::pair{"sharp star, opaque miter joins", Rgba{20, 20, 20, 255}},
                                     std::pair{"sharp star, translucent miter joins", Rgba{20, 40, 200, 140}}}) {
    ShapeItem sharp_star = new_polygon_shape("sharp", four);
    sharp_star.fill_rgba = {250, 200, 60, 255};
    sharp_star.stroke_rgba = colour;
    sharp_star.stroke_width = 16;
    sharp_star.stroke_join = StrokeJoin::Miter;
    cases.push_back({name, {sharp_star}});
  }
  // Paths with an open ring: only stroked, every ring, whatever the fill (a reader fills an open
  // subpath as if closed, and clips by it as if closed).
  auto path_of = [](std::vector<PathRing> rings, FillPaint paint) {
    ShapeItem p = new_path_shape("open", std::move(rings));
    p.fill_rgba = {90, 200, 120, 255};
    if (paint != FillPaint::Solid) {
      p.fill_paint = paint;
      p.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
    }
    p.stroke_rgba = {20, 20, 20, 255};
    p.stroke_width = 16;
    return p;
  };
  // A diamond about the middle of the bounds (edges across the rows: a line along them, thinner
  // than two pixels at the smallest sizes, is where the peer's edges and ours differ most).
  auto square_ring = [](float lo, float hi, bool closed) {
    PathRing r;
    r.closed = closed;
    const float m = (lo + hi) / 2;
    for (Vec2 p : {Vec2{m, lo}, Vec2{hi, m}, Vec2{m, hi}, Vec2{lo, m}}) r.nodes.push_back(corner_node(p));
    return r;
  };
  cases.push_back({"open path, solid fill", {path_of({square_ring(50, 350, false)}, FillPaint::Solid)}});
  cases.push_back({"closed ring and open ring, solid fill",
                   {path_of({square_ring(50, 350, true), square_ring(150, 250, false)}, FillPaint::Solid)}});
  cases.push_back({"closed ring and open ring, angular fill",
                   {path_of({square_ring(50, 350, true), square_ring(150, 250, false)}, FillPaint::Angular)}});
  cases.push_back({"ring with a stroked hole", {path_of({square_ring(50, 350, true), square_ring(150, 250, true)},
                                                        FillPaint::Solid)}});
  for (auto& [name, shapes] : cases)
    for (std::size_t i = 0; i < shapes.size(); ++i)
      if (shapes[i].id.empty() || shapes.size() == 1) shapes[i].id = "s" + std::to_string(i);
  const Box bounds{0, 0, 400, 400};
  for (const auto& [name, shapes] : cases)
    for (std::uint32_t edge : {16u, 32u, 64u, 256u}) {
      SCOPED_TRACE(name + " at " + std::to_string(edge) + " px");
      const IconRenderOptions o = plain(float(edge), float(edge));
      auto ours = rasterize_icon_size(shapes, bounds, o);
      ASSERT_TRUE(ours);
      write_bytes(dir / "case.svg", build_selection_svg(shapes, bounds, to_svg_framing(o)));
      int rc = 0;
      const std::string log = run_output("rsvg-convert -w " + std::to_string(edge) + " -h " + std::to_string(edge) +
                                             " -o '" + (dir / "peer.png").string() + "' '" +
                                             (dir / "case.svg").string() + "'",
                                         &rc);
      ASSERT_EQ(rc, 0) << log;
      const RgbaImage peer = read_png(dir / "peer.png");
      // Pictures are sampled at the nearest texel, which the peer filters: their tolerance is
      // wider, for every pixel. Elsewhere a pixel whose centre lies within a hair of a stop at one
      // offset may take the colour of the stop's other side: a few of them are allowed.
      const bool picture = shapes[0].fill_paint == FillPaint::Image;
      const int tolerance = picture ? 60 : 24;
      const PixelSpread d = spread(*ours, peer, tolerance);
      EXPECT_LE(d.past, picture ? 0.0 : 0.002) << "worst channel " << d.worst << " off";
      // On average the colours stay within a level or so of the peer's (a gradient's colours in
      // steps coarse enough to band come to about one and a half).
      const ImageDiff mean = compare_images(*ours, peer);
      for (int c = 0; c < 4; ++c) EXPECT_LE(mean.mean[c], picture ? 4.5 : 1.25) << "channel " << c;
      if (::testing::Test::HasFailure()) write_png(dir / "ours.png", *ours);
    }
}

// An SVG's outline is filled by its fill rule (nonzero unless told, on the element, in its
// style or on a group around it) although our shapes are filled even-odd: the imported shapes
// paint the peer's picture of the file within the icon sizes' tolerance.
TEST(InkRaster, ImportedOutlinesAreFilledByTheFilesRule) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  const std::string star = "points=\"50,5 79,95 2,40 98,40 21,95\"";
  const std::string same = "M10 10 H90 V90 H10 Z M30 30 H70 V70 H30 Z";   // both rings clockwise
  const std::string opposite = "M10 10 H90 V90 H10 Z M30 30 V70 H70 V30 Z";  // the inner one turns back
  const std::string curved = "M10 10 H90 V90 H10 Z M50 25 C70 25 75 40 75 50 C75 70 60 75 50 75 "
                             "C30 75 25 60 25 50 C25 30 40 25 50 25 Z";
  const std::string two_stars = "M50 5 L79 95 L2 40 L98 40 L21 95 Z M50 30 L62 66 L31 44 L69 44 L38 66 Z";
  const std::string paint = " fill=\"#d03020\" stroke=\"none\"";
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"pentagram, default rule", "<polygon " + star + paint + "/>"},
      {"pentagram, evenodd", "<polygon " + star + paint + " fill-rule=\"evenodd\"/>"},
      {"pentagram, evenodd in style", "<polygon " + star + paint + " style=\"opacity:1; fill-rule : evenodd\"/>"},
      {"pentagram, nonzero in style over evenodd", "<polygon " + star + paint +
                                                        " fill-rule=\"evenodd\" style=\"fill-rule:nonzero\"/>"},
      {"pentagram, evenodd on the group", "<g fill-rule=\"evenodd\"><g><polygon " + star + paint + "/></g></g>"},
      {"pentagram, nonzero inside an evenodd group",
       "<g style=\"fill-rule:evenodd\"><polygon " + star + paint + " fill-rule=\"nonzero\"/></g>"},
      {"pentagram after an evenodd group", "<g fill-rule=\"evenodd\"></g><polygon " + star + paint + "/>"},
      {"nested rings of one winding", "<path d=\"" + same + "\"" + paint + "/>"},
      {"nested rings of one winding, evenodd", "<path d=\"" + same + "\"" + paint + " fill-rule=\"evenodd\"/>"},
      {"a curved inner ring of the same winding", "<path d=\"" + curved + "\"" + paint + "/>"},
      {"opposite-winding hole", "<path d=\"" + opposite + "\"" + paint + "/>"},
      {"a star inside a star", "<path d=\"" + two_stars + "\"" + paint + "/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" "
                            "viewBox=\"0 0 100 100\">" + c.body + "</svg>";
    write_bytes(dir / "case.svg", svg);
    SvgShapes read = parse_svg_shapes(svg);
    ASSERT_EQ(read.shapes.size(), 1u);
    EXPECT_TRUE(read.left_out.even_odd_ids.empty());
    for (std::uint32_t edge : {32u, 64u}) {
      SCOPED_TRACE(std::to_string(edge) + " px");
      auto ours = rasterize_icon_size(read.shapes, {0, 0, 100, 100}, plain(float(edge), float(edge)));
      ASSERT_TRUE(ours);
      int rc = 0;
      const std::string log = run_output("rsvg-convert -w " + std::to_string(edge) + " -h " + std::to_string(edge) +
                                             " -o '" + (dir / "peer.png").string() + "' '" +
                                             (dir / "case.svg").string() + "'",
                                         &rc);
      ASSERT_EQ(rc, 0) << log;
      const RgbaImage peer = read_png(dir / "peer.png");
      const PixelSpread d = spread(*ours, peer, 24);
      EXPECT_LE(d.past, 0.002) << "worst channel " << d.worst << " off";
      const ImageDiff mean = compare_images(*ours, peer);
      for (int ch = 0; ch < 4; ++ch) EXPECT_LE(mean.mean[ch], 1.25) << "channel " << ch;
    }
  }
}

// Rings that cross nowhere keep their nodes when only some of them bound the filled area; an
// outline past the bounds of the work keeps its rings, filled even-odd, and is named.
TEST(InkRaster, NonzeroOutlinesKeepTheirCurvesOrAreNamed) {
  const std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
  SvgShapes curved = parse_svg_shapes(head + "<path d=\"M10 10 H90 V90 H10 Z M50 25 C70 25 75 40 75 50 C75 70 60 75 "
                                             "50 75 C30 75 25 60 25 50 C25 30 40 25 50 25 Z\"/></svg>");
  ASSERT_EQ(curved.shapes.size(), 1u);
  EXPECT_EQ(curved.shapes[0].path_rings.size(), 1u) << "the inner ring bounds nothing under nonzero";
  EXPECT_EQ(curved.shapes[0].path_rings[0].nodes.size(), 4u);
  // One allowance bounds the work of a whole document: what it cannot pay for stays as read.
  const std::vector<PathRing> pentagram{build_ring_from_points({{50, 5}, {79, 95}, {2, 40}, {98, 40}, {21, 95}}, true)};
  std::size_t little = 3, plenty = kNonzeroDocumentWork;
  EXPECT_EQ(rings_filled_nonzero(pentagram, little).fill, NonzeroFill::TooComplex);
  EXPECT_EQ(little, 0u);
  const NonzeroRings traced = rings_filled_nonzero(pentagram, plenty);
  EXPECT_EQ(traced.fill, NonzeroFill::Converted);
  ASSERT_EQ(traced.rings.size(), 1u);
  EXPECT_EQ(traced.rings[0].nodes.size(), 10u);  // the star's outline, its inner pentagon filled
  EXPECT_LT(plenty, kNonzeroDocumentWork);
  // A {101/50} star: 101 x 49 crossings, past the bound.
  std::string points;
  for (int k = 0; k < 101; ++k) {
    const double a = 2 * 3.14159265358979 * ((k * 50) % 101) / 101;
    points += std::to_string(50 + 45 * std::sin(a)) + "," + std::to_string(50 - 45 * std::cos(a)) + " ";
  }
  for (const char* rule : {"", " fill-rule=\"evenodd\""}) {
    SCOPED_TRACE(rule);
    SvgShapes spiky = parse_svg_shapes(head + "<rect width=\"5\" height=\"5\"/><polygon points=\"" + points + "\"" +
                                       rule + "/></svg>");
    ASSERT_EQ(spiky.shapes.size(), 2u);
    EXPECT_EQ(spiky.shapes[1].points.size(), 101u) << "kept as it was read";
    if (*rule) {
      EXPECT_TRUE(spiky.left_out.even_odd_ids.empty());
    } else {
      EXPECT_EQ(spiky.left_out.even_odd_ids, std::vector<std::string>{spiky.shapes[1].id});
    }
  }
}

TEST(InkRaster, MatchesRsvgConvertOnOurSvg) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  auto o = plain(512, 512);
  o.padding = {24, 24};
  o.corner_radius = 40;
  o.background = {30, 34, 40, 255};
  for (const auto& [name, shapes] : peer_designs(dir.path())) {
    SCOPED_TRACE(name);
    Box bounds{0, 0, 400, 400};
    RgbaImage ours = rasterize_shapes(shapes, bounds, o, true);
    write_bytes(dir / (name + ".svg"), build_selection_svg(shapes, bounds, to_svg_framing(o)));
    int rc = 0;
    std::string log = run_output("rsvg-convert -w 512 -h 512 -o '" + (dir / (name + "_peer.png")).string() + "' '" +
                                 (dir / (name + ".svg")).string() + "'", &rc);
    ASSERT_EQ(rc, 0) << log;
    RgbaImage peer = read_png(dir / (name + "_peer.png"));
    ImageDiff d = compare_images(ours, peer);
    for (int c = 0; c < 4; ++c) EXPECT_LE(d.mean[c], 3.0) << "channel " << c;
    EXPECT_LE(d.share_off, 0.02);
    if (::testing::Test::HasFailure()) write_png(dir / (name + "_ours.png"), ours);
  }
}

// Thick strokes as rsvg-convert paints the SVG we write of them: a mitred star within the miter
// limit, a sharp bevelled one, and an open path with a fill colour set. (A mitred tip past the
// limit is cut flat at it here, the miter-clip join, where SVG 1.1 readers bevel it: not compared.)
TEST(InkRaster, StrokesPaintAsThePeerPaintsOurSvg) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  auto star = [](float inset, StrokeJoin join) {
    ShapeItem s = new_polygon_shape("star", star_vertices({128, 128}, 100, 5, -1.5707963f, inset));
    s.fill_rgba = {40, 90, 200, 255};
    s.stroke_rgba = {200, 40, 40, 255};
    s.stroke_width = 10;
    s.stroke_join = join;
    return s;
  };
  ShapeItem open = new_path_shape("open", {build_ring_from_points({{30, 200}, {128, 40}, {226, 200}}, false)});
  open.fill_rgba = {40, 90, 200, 255};
  open.stroke_rgba = {200, 40, 40, 255};
  open.stroke_width = 12;
  open.stroke_join = StrokeJoin::Miter;
  const struct {
    const char* name;
    ShapeItem shape;
  } cases[] = {
      {"blunt star, miter", star(0.5f, StrokeJoin::Miter)},
      {"sharp star, bevel", star(0.1f, StrokeJoin::Bevel)},
      {"open path with a fill", open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ShapeItem> shapes{c.shape};
    const Box bounds{0, 0, 256, 256};
    ScratchDir dir;
    const IconRenderOptions o = plain(256, 256);
    write_bytes(dir / "s.svg", build_selection_svg(shapes, bounds, to_svg_framing(o)));
    int rc = 0;
    const std::string log = run_output("rsvg-convert -w 256 -h 256 -o '" + (dir / "peer.png").string() + "' '" +
                                           (dir / "s.svg").string() + "'",
                                       &rc);
    ASSERT_EQ(rc, 0) << log;
    const RgbaImage peer = read_png(dir / "peer.png");
    const auto ours = rasterize_icon_size(shapes, bounds, o);
    ASSERT_TRUE(ours);
    const ImageDiff d = compare_images(*ours, peer);
    EXPECT_LT(d.share_off, 0.002) << "mean alpha difference " << d.mean[3];
  }
}


// Outlines far thinner than a pixel of the picture lay the ink of their own width: the outlines
// of an 800-unit design at 64 px (an icon, a PNG export) are the peer's picture of our SVG within
// a small tolerance in all but 1 % of the pixels, with as much ink.
TEST(InkRaster, ThinOutlinesAreCoveredInProportionToTheirWidth) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  for (float width : {1.5f, 4.0f}) {
    std::vector<ShapeItem> design;
    auto outlined = [&](ShapeItem s) {
      s.fill_rgba = {0, 0, 0, 0};
      s.stroke_rgba = {20, 30, 60, 255};
      s.stroke_width = width;
      s.id = "t" + std::to_string(design.size());
      design.push_back(std::move(s));
    };
    outlined(rect(40, 40, 720, 720, {}));
    ShapeItem ell = rect(100, 130, 600, 500, {});
    ell.kind = ShapeKind::Ellipse;
    outlined(ell);
    ShapeItem turned = rect(250, 300, 300, 200, {});
    turned.rotation = 0.4f;
    outlined(turned);
    outlined(new_polygon_shape("star", star_vertices({400, 400}, 300, 5, -1.5707963f, 0.45f)));
    outlined(new_path_shape("open", {build_ring_from_points({{80, 700}, {300, 520}, {520, 690}, {720, 480}}, false)}));
    outlined(new_curve_arrow_shape("arrow", ArrowKind::Cubic, {90, 90}, {700, 260}));
    const Box bounds{0, 0, 800, 800};
    const IconRenderOptions o = plain(64, 64);
    write_bytes(dir / "thin.svg", build_selection_svg(design, bounds, to_svg_framing(o)));
    int rc = 0;
    const std::string log = run_output(
        "rsvg-convert -w 64 -h 64 -o '" + (dir / "peer.png").string() + "' '" + (dir / "thin.svg").string() + "'", &rc);
    ASSERT_EQ(rc, 0) << log;
    const RgbaImage peer = read_png(dir / "peer.png");
    auto ink = [](const RgbaImage& img) {
      double sum = 0;
      for (std::size_t i = 3; i < img.pixels.size(); i += 4) sum += img.pixels[i];
      return sum;
    };
    SCOPED_TRACE("outlines " + std::to_string(width) + " units wide");
    const auto ours = rasterize_icon_size(design, bounds, o);
    ASSERT_TRUE(ours);
    const PixelSpread d = spread(*ours, peer, 24);
    EXPECT_LE(d.past, 0.01) << "worst channel " << d.worst << " off";
    EXPECT_NEAR(ink(*ours) / ink(peer), 1.0, 0.12);
    if (::testing::Test::HasFailure()) write_png(dir / "ours.png", *ours);
  }
}

// A selection's SVG export is framed by all that its shapes draw: the peer's picture of the
// exported file, laid where the frame lies on the artboard, has the ink of InkSlate's own painting
// of the same shapes in every pixel, for thick outlines, sharp mitres, square caps, arrow heads
// and text past its box, alone and together; and the frame is no larger than that ink.
TEST(InkRaster, SelectionExportHoldsAllThatItsShapesDraw) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  auto stroked = [](ShapeItem s, float width, StrokeJoin join) {
    s.fill_rgba = {250, 200, 60, 255};
    s.stroke_rgba = {30, 40, 120, 255};
    s.stroke_width = width;
    s.stroke_join = join;
    return s;
  };
  ShapeItem ell = rect(20, 30, 120, 80, {});
  ell.kind = ShapeKind::Ellipse;
  ShapeItem turned = rect(60, 60, 120, 60, {});
  turned.rotation = 0.5f;
  ShapeItem badge = new_step_badge("badge", 200, 40, 60, 7);
  badge.stroke_width = 8;
  // Tips that mitre 4.3 half widths out (within the limit of 8) and tips past it (bevelled).
  const ShapeItem sharp = stroked(new_polygon_shape("sharp", star_vertices({100, 100}, 80, 5, -1.5707963f, 0.4f)),
                                  12, StrokeJoin::Miter);
  const ShapeItem spiky = stroked(new_polygon_shape("spiky", star_vertices({300, 120}, 80, 6, 0.2f, 0.08f)), 10,
                                  StrokeJoin::Miter);
  ShapeItem line = new_path_shape("line", {build_ring_from_points({{20, 200}, {120, 150}, {60, 260}}, false)});
  line = stroked(line, 14, StrokeJoin::Miter);
  line.stroke_cap = StrokeCap::Square;
  ShapeItem arrow = new_curve_arrow_shape("arrow", ArrowKind::Cubic, {30, 300}, {260, 220});
  arrow.stroke_rgba = {200, 40, 40, 255};
  arrow.stroke_width = 6;
  ShapeItem text = new_text_box_shape("text", 150, 250, 60, 40);
  text.label_text = "Wide";
  text.label_size = 48;
  text.stroke_rgba = {20, 20, 20, 255};
  text.stroke_width = 2;
  std::vector<std::pair<std::string, std::vector<ShapeItem>>> cases = {
      {"thick rectangle", {stroked(rect(10, 10, 100, 50, {}), 16, StrokeJoin::Miter)}},
      {"thick ellipse", {stroked(ell, 8, StrokeJoin::Round)}},
      {"turned rectangle, mitred", {stroked(turned, 10, StrokeJoin::Miter)}},
      {"badge", {badge}},
      {"sharp star, mitred", {sharp}},
      {"spiky star, past the limit", {spiky}},
      {"open line, square caps", {line}},
      {"arrow", {arrow}},
      {"text past its box", {text}},
  };
  std::vector<ShapeItem> all;
  for (const auto& [name, shapes] : cases)
    if (name != "spiky star, past the limit") all.insert(all.end(), shapes.begin(), shapes.end());
  for (std::size_t i = 0; i < all.size(); ++i) all[i].id = "a" + std::to_string(i);
  cases.push_back({"all together", all});
  for (const auto& [name, shapes] : cases) {
    SCOPED_TRACE(name);
    // Past the miter limit our painters cut a tip flat at the limit where SVG 1.1 readers bevel
    // it: that ink is framed but not compared with the peer's.
    const bool bevelled_by_peer = name == "spiky star, past the limit";
    const auto drawn = compute_drawn_bounds(shapes);
    ASSERT_TRUE(drawn);
    const std::string svg = build_artboard_svg(shapes, *drawn);
    // Our painting of the shapes at one pixel a unit on a page around the frame, and the peer's
    // picture of the file placed on the same page at the frame's corner.
    const Box page{std::floor(drawn->x) - 16, std::floor(drawn->y) - 16, std::ceil(drawn->w) + 34,
                   std::ceil(drawn->h) + 34};
    const RgbaImage ours = rasterize_shapes(shapes, page, plain(page.w, page.h), true);
    const std::size_t root = svg.find("<svg ");
    ASSERT_NE(root, std::string::npos);
    const std::string placed = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                               "width=\"" + svg_number(page.w) + "\" height=\"" + svg_number(page.h) + "\"><svg x=\"" +
                               svg_number(drawn->x - page.x) + "\" y=\"" + svg_number(drawn->y - page.y) + "\" " +
                               svg.substr(root + 5) + "</svg>\n";
    write_bytes(dir / "placed.svg", placed);
    int rc = 0;
    const std::string log =
        run_output("rsvg-convert -o '" + (dir / "peer.png").string() + "' '" + (dir / "placed.svg").string() + "'", &rc);
    ASSERT_EQ(rc, 0) << log;
    const RgbaImage peer = read_png(dir / "peer.png");
    ASSERT_EQ(peer.width, ours.width);
    ASSERT_EQ(peer.height, ours.height);
    // Our edges are feathered about a pixel past the outline, which the frame cuts: the ink
    // compared lies a pixel or more inside the frame (a frame cut at the shapes' boxes loses
    // half of every outline, far more than that).
    const float fx0 = drawn->x - page.x, fy0 = drawn->y - page.y, fx1 = fx0 + drawn->w, fy1 = fy0 + drawn->h;
    auto inside = [&](std::uint32_t x, std::uint32_t y) {
      return float(x) >= fx0 + 1 && float(y) >= fy0 + 1 && float(x + 1) <= fx1 - 1 && float(y + 1) <= fy1 - 1;
    };
    std::size_t lost = 0, ink = 0;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (std::uint32_t y = 0; y < ours.height; ++y)
      for (std::uint32_t x = 0; x < ours.width; ++x) {
        const int a = pixel(ours, x, y)[3];
        // Solid ink, away from the edges where two renderers' smoothing differs.
        if (a >= 250 && inside(x, y) && !bevelled_by_peer) {
          ++ink;
          lost += pixel(peer, x, y)[3] < 32;
        }
        if (a >= 64) {
          x0 = std::min(x0, float(x)), y0 = std::min(y0, float(y));
          x1 = std::max(x1, float(x + 1)), y1 = std::max(y1, float(y + 1));
        }
      }
    if (!bevelled_by_peer) {
      ASSERT_GT(ink, 100u);
    }
    EXPECT_EQ(lost, 0u) << "pixels of ink the exported file does not hold, of " << ink;
    // Every pixel inked lies within the frame, and the ink reaches within a pixel or two of each
    // side of it (the frame is not loose).
    EXPECT_GE(x0, fx0 - 1.01f);
    EXPECT_GE(y0, fy0 - 1.01f);
    EXPECT_LE(x1, fx1 + 1.01f);
    EXPECT_LE(y1, fy1 + 1.01f);
    EXPECT_LE(x0, fx0 + 2);
    EXPECT_LE(y0, fy0 + 2);
    EXPECT_GE(x1, fx1 - 2);
    EXPECT_GE(y1, fy1 - 2);
    if (::testing::Test::HasFailure()) {
      write_png(dir / (name + "_ours.png"), ours);
      write_png(dir / (name + "_peer.png"), peer);
    }
  }
}

// Angular and picture fills are drawn under a clip path of the outline, which must clip by the
// even-odd rule the shape is filled by: a reader ignores a fill rule on a clip path and clips by
// nonzero, which fills a pentagram's middle.
TEST(InkRaster, ClipPathsClipByTheShapesOwnRule) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  write_png(dir / "tile.png", smooth_picture(32));
  Polyline pentagram;
  for (int i = 0; i < 5; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 2 / 5 - 1.5707963;
    pentagram.push_back({200 + 190 * float(std::cos(a)), 200 + 190 * float(std::sin(a))});
  }
  ShapeItem star = new_polygon_shape("star", pentagram);
  star.stroke_rgba = {0, 0, 0, 0};
  star.stroke_width = 0;
  ShapeItem angular = star;
  angular.fill_paint = FillPaint::Angular;
  angular.fill_from = {0.5f, 0.5f}, angular.fill_to = {1, 0.5f};
  angular.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
  ShapeItem picture = star;
  picture.fill_paint = FillPaint::Image;
  picture.fill_image_path = (dir / "tile.png").string();
  const Box bounds{0, 0, 400, 400};
  const IconRenderOptions o = plain(200, 200);
  for (const auto& [name, shape] : {std::pair{"angular", angular}, std::pair{"picture", picture}}) {
    SCOPED_TRACE(name);
    const std::vector<ShapeItem> shapes{shape};
    write_bytes(dir / "clip.svg", build_selection_svg(shapes, bounds, to_svg_framing(o)));
    int rc = 0;
    const std::string log = run_output(
        "rsvg-convert -w 200 -h 200 -o '" + (dir / "peer.png").string() + "' '" + (dir / "clip.svg").string() + "'", &rc);
    ASSERT_EQ(rc, 0) << log;
    const RgbaImage peer = read_png(dir / "peer.png");
    const auto ours = rasterize_icon_size(shapes, bounds, o);
    ASSERT_TRUE(ours);
    // Mean alpha over a 5 x 5 patch: the middle (wound twice, a hole) and a tip (wound once).
    auto patch = [](const RgbaImage& img, std::uint32_t cx, std::uint32_t cy) {
      double sum = 0;
      for (std::uint32_t y = cy - 2; y <= cy + 2; ++y)
        for (std::uint32_t x = cx - 2; x <= cx + 2; ++x) sum += pixel(img, x, y)[3];
      return sum / 25;
    };
    for (const RgbaImage* img : {&peer, &*ours}) {
      EXPECT_LT(patch(*img, 100, 100), 10) << (img == &peer ? "peer" : "ours");
      EXPECT_GT(patch(*img, 100, 20), 150) << (img == &peer ? "peer" : "ours");
    }
  }
}

}  // namespace
}  // namespace wd::ink_slate

// The frame of a selection's export holds what any reader draws of the shapes, not only what
// InkSlate paints: the peer's picture of the shapes written unframed on a page around them has
// no ink outside the frame, for turned ellipses with thick outlines and arrow labels that the
// peer sets in its own font, wider than the arrow.
TEST(InkRaster, ExportFrameHoldsThePeersInkOfItsShapes) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  ScratchDir dir;
  ShapeItem turned = rect(40, 40, 200, 60, {250, 200, 60, 255}, {30, 40, 120, 255}, 14);
  turned.kind = ShapeKind::Ellipse;
  turned.rotation = 0.7f;
  ShapeItem labelled = new_curve_arrow_shape("arrow", ArrowKind::Quadratic, {60, 120}, {110, 118});
  labelled.stroke_rgba = {200, 40, 40, 255};
  labelled.stroke_width = 4;
  labelled.label_text = "Mmmm WWWW label";
  labelled.label_size = 36;
  ShapeItem upright = new_curve_arrow_shape("upright", ArrowKind::Cubic, {100, 40}, {104, 160});
  upright.stroke_rgba = {20, 90, 40, 255};
  upright.stroke_width = 3;
  upright.label_text = "WWW mmm";
  upright.label_size = 28;
  const std::vector<std::pair<std::string, std::vector<ShapeItem>>> cases = {
      {"turned ellipse, thick outline", {turned}},
      {"arrow with a label wider than it", {labelled}},
      {"upright arrow with a label", {upright}},
  };
  for (const auto& [name, shapes] : cases) {
    SCOPED_TRACE(name);
    const auto drawn = compute_drawn_bounds(shapes);
    ASSERT_TRUE(drawn);
    const Box page{std::floor(drawn->x) - 200, std::floor(drawn->y) - 200, std::ceil(drawn->w) + 400,
                   std::ceil(drawn->h) + 400};
    write_bytes(dir / "page.svg", build_artboard_svg(shapes, page));
    int rc = 0;
    const std::string log =
        run_output("rsvg-convert -o '" + (dir / "peer.png").string() + "' '" + (dir / "page.svg").string() + "'", &rc);
    ASSERT_EQ(rc, 0) << log;
    const RgbaImage peer = read_png(dir / "peer.png");
    const float fx0 = drawn->x - page.x, fy0 = drawn->y - page.y, fx1 = fx0 + drawn->w, fy1 = fy0 + drawn->h;
    std::size_t outside = 0, ink = 0;
    for (std::uint32_t y = 0; y < peer.height; ++y)
      for (std::uint32_t x = 0; x < peer.width; ++x) {
        // Over half covered: for an edge along the frame the pixel's centre lies inside it.
        if (pixel(peer, x, y)[3] < 144) continue;
        ++ink;
        outside += float(x) + 0.5f < fx0 || float(y) + 0.5f < fy0 || float(x) + 0.5f > fx1 || float(y) + 0.5f > fy1;
      }
    ASSERT_GT(ink, 100u);
    EXPECT_EQ(outside, 0u) << "pixels of the peer's ink outside the frame, of " << ink;
    if (::testing::Test::HasFailure()) write_png(dir / (name + "_peer.png"), peer);
  }
}
