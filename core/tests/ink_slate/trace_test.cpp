// Raster tracing: the settings clamps and their potrace parameters, colour layers, tracing a
// real bitmap into shapes, cancelling, and the job that places the result beside the board image.
#include "ink_slate/trace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ink_slate/geometry.hpp"
#include "ink_test_files.hpp"

namespace wd::ink_slate {
namespace {

using namespace testing;

// Six flat colour bands of a poster, 60 x 60 pixels each band 10 high, on nothing transparent.
RgbaImage poster() {
  const Rgba colours[6] = {{250, 250, 250, 255}, {220, 40, 40, 255}, {40, 160, 60, 255},
                           {40, 70, 200, 255},   {240, 200, 30, 255}, {20, 20, 20, 255}};
  RgbaImage img(60, 60);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 60; ++x) {
      const Rgba& c = colours[y / 10];
      std::copy(c.begin(), c.end(), img.at(x, y));
    }
  return img;
}

RgbaImage disc(std::uint32_t size, float r) {
  RgbaImage img = solid_image(size, size, {255, 255, 255, 255});
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x)
      if (std::hypot(x + 0.5f - size / 2.0f, y + 0.5f - size / 2.0f) < r) {
        auto* p = img.at(x, y);
        p[0] = p[1] = p[2] = 0;
      }
  return img;
}

TEST(InkTraceSettings, ClampsAndPotraceParameters) {
  TraceSettings s;
  s.max_iterations = 0;
  s.corner_threshold = 200;
  s.length_threshold = 0.1f;
  s.color_precision = 12;
  s.layer_difference = -3;
  s.path_precision = 20;
  s.path_mode = 9;
  TraceSettings c = clamp_trace_settings(s);
  EXPECT_EQ(c.max_iterations, 1u);
  EXPECT_EQ(c.corner_threshold, 180);
  EXPECT_EQ(c.length_threshold, 0.5f);
  EXPECT_EQ(c.color_precision, 8);
  EXPECT_EQ(c.layer_difference, 0);
  EXPECT_EQ(c.path_precision, 8u);
  EXPECT_EQ(c.path_mode, 0);  // any other value traces as Spline
  PotraceParams p = potrace_params(c);
  EXPECT_NEAR(p.alphamax, 4.0 / 3.0, 1e-9);
  EXPECT_TRUE(p.opticurve);
  TraceSettings d = clamp_trace_settings(TraceSettings{});
  EXPECT_EQ(potrace_params(d).turdsize, 8);
  EXPECT_NEAR(potrace_params(d).opttolerance, 0.2, 1e-9);
  d.path_mode = 1;
  EXPECT_EQ(potrace_params(d).alphamax, 0);
  EXPECT_FALSE(potrace_params(d).opticurve);
}

TEST(InkTraceLayers, SixColourPosterGivesSixLayers) {
  RgbaImage img = poster();
  TraceSettings s = clamp_trace_settings(TraceSettings{});
  auto stacked = split_trace_layers(img.pixels, 60, 60, s);
  ASSERT_EQ(stacked.size(), 6u);
  // Stacked: the bottom layer covers every pixel; cutout: each layer only its band.
  EXPECT_EQ(std::count(stacked[0].mask.begin(), stacked[0].mask.end(), 1), 3600);
  s.hierarchical_stacked = false;
  auto cutout = split_trace_layers(img.pixels, 60, 60, s);
  for (const auto& l : cutout) EXPECT_EQ(std::count(l.mask.begin(), l.mask.end(), 1), 600);
  // A band within the layer difference of another merges into it (red and a near red).
  for (std::uint32_t y = 20; y < 30; ++y)
    for (std::uint32_t x = 0; x < 60; ++x) img.at(x, y)[0] = 230, img.at(x, y)[1] = 50, img.at(x, y)[2] = 45;
  EXPECT_EQ(split_trace_layers(img.pixels, 60, 60, s).size(), 5u);
  s.layer_difference = 5;
  EXPECT_EQ(split_trace_layers(img.pixels, 60, 60, s).size(), 6u);
  // Binary: one layer of the dark pixels.
  s.color_mode_color = false;
  auto binary = split_trace_layers(img.pixels, 60, 60, s);
  ASSERT_EQ(binary.size(), 1u);
  EXPECT_GT(binary[0].pixels, 600u);  // black band, and the blue and red ones are dark too
}

TEST(InkTrace, PosterTracesIntoShapesOfItsColours) {
  RgbaImage img = poster();
  auto r = trace_image(img.pixels, 60, 60, TraceSettings{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->layers, 6u);
  std::set<Rgba> fills;
  for (const auto& s : r->shapes) fills.insert(s.fill_rgba);
  EXPECT_EQ(fills.size(), 6u);
  EXPECT_EQ(r->shapes.front().name, "Trace 1");
  EXPECT_EQ(r->image_size, (Vec2{60, 60}));
}

TEST(InkTrace, BinaryDiscKeepsItsArea) {
  RgbaImage img = disc(120, 40);
  TraceSettings s;
  s.color_mode_color = false;
  auto r = trace_image(img.pixels, 120, 120, s);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->shapes.size(), 1u);
  const float area = std::fabs(compute_shape_area(r->shapes[0]));
  EXPECT_NEAR(area, 3.14159f * 40 * 40, 3.14159f * 40 * 40 * 0.02f);
  auto b = compute_shape_bounds(r->shapes[0]);
  EXPECT_NEAR(b.x, 20, 1.0);
  EXPECT_NEAR(b.y, 20, 1.0);
}

// Without curves or straightening the shapes follow the pixel edges exactly: every node on a
// pixel corner, every side along an axis, and the area of each region that of its pixels, holes
// and corner-touching pixels included.
TEST(InkTrace, PathModeNoneOutlinesPixels) {
  const char* rows[] = {
      "#####.....",
      "#...#.#...",
      "#.#.#..#..",
      "#...#.....",
      "#####..###",
      ".....#.#.#",
      "....#..###",
  };
  const std::uint32_t w = 10, h = 7;
  RgbaImage img = solid_image(w, h, {255, 255, 255, 255});
  std::size_t black = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (rows[y][x] == '#') {
        auto* p = img.at(x, y);
        p[0] = p[1] = p[2] = 0;
        ++black;
      }
  TraceSettings s;
  s.color_mode_color = false;
  s.filter_speckle = 0;
  s.path_mode = 2;
  auto r = trace_image(img.pixels, w, h, s);
  ASSERT_TRUE(r) << r.error();
  // The frame, the island in its hole, the diagonal pair, two pixels touching the frame and each
  // other only at corners, and the small ring with its one-pixel hole: 7 regions.
  EXPECT_EQ(r->shapes.size(), 7u);
  float total = 0;
  for (const auto& shape : r->shapes) {
    for (const auto& ring : shape.path_rings)
      for (std::size_t k = 0; k < ring.nodes.size(); ++k) {
        const Vec2 a = ring.nodes[k].pos, b = ring.nodes[(k + 1) % ring.nodes.size()].pos;
        EXPECT_EQ(a.x, std::round(a.x));
        EXPECT_EQ(a.y, std::round(a.y));
        EXPECT_TRUE(a.x == b.x || a.y == b.y) << shape.name;
        EXPECT_EQ(ring.nodes[k].kind, PathNodeKind::Corner);
      }
    total += std::fabs(compute_shape_area(shape));
  }
  EXPECT_FLOAT_EQ(total, float(black));
  // The frame (16 pixels) keeps its 3 x 3 hole; the ring keeps its one-pixel hole.
  std::multiset<std::size_t> rings;
  for (const auto& shape : r->shapes) rings.insert(shape.path_rings.size());
  EXPECT_EQ(rings.count(2), 2u);

  // Speckles: regions and holes of at most `filter_speckle` pixels go (the ring's hole fills).
  s.filter_speckle = 1;
  auto cleaned = trace_image(img.pixels, w, h, s);
  ASSERT_TRUE(cleaned);
  ASSERT_EQ(cleaned->shapes.size(), 2u);
  std::multiset<std::size_t> kept;
  for (const auto& shape : cleaned->shapes) kept.insert(shape.path_rings.size());
  EXPECT_EQ(kept, (std::multiset<std::size_t>{1, 2}));
}

TEST(InkTrace, RefusesEmptyInputAndStopsWhenCancelled) {
  EXPECT_EQ(trace_image({}, 0, 0, TraceSettings{}).error(), "Empty or truncated image");
  EXPECT_EQ(trace_image(std::vector<std::uint8_t>(10), 4, 4, TraceSettings{}).error(), "Empty or truncated image");
  RgbaImage img = poster();
  int calls = 0;
  auto r = trace_image(img.pixels, 60, 60, TraceSettings{}, [&](double) { return ++calls < 3; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
}

TEST(InkTraceJob, PlacesScaledPathsBesideTheBoardImage) {
  ScratchDir dir;
  write_png(dir / "disc.png", disc(100, 30));
  write_bytes(dir / "junk.png", "not a picture");
  jobs::JobRunner runner;
  TraceSettings s;
  s.color_mode_color = false;
  // A board box with a negative width: traced into |w| and placed right of x + |w|.
  auto job = start_trace_job(runner, (dir / "disc.png").string(), Box{500, 10, -200, 200}, s);
  runner.wait_idle();
  auto r = job.take();
  ASSERT_TRUE(r && *r) << (r ? r->error() : "no result");
  const auto& placed = **r;
  ASSERT_EQ(placed.shapes.size(), 1u);
  EXPECT_NEAR(placed.scale_x, 2, 1e-5);
  Box b = compute_shape_bounds(placed.shapes[0]);
  EXPECT_NEAR(b.x, 500 + 200 + 24 + 40, 2.5);  // the disc starts 20 px (40 units) in
  EXPECT_NEAR(b.w, 120, 2.5);
  EXPECT_EQ(placed.shapes[0].name, "Trace 1");
  struct Case {
    std::string path;
    std::optional<Box> box;
    const char* error;
  } cases[] = {{(dir / "none.png").string(), Box{0, 0, 1, 1}, "Could not read image"},
               {(dir / "junk.png").string(), Box{0, 0, 1, 1}, "Invalid image"},
               {(dir / "disc.png").string(), std::nullopt, "No on-board image size — select the Image shape first"}};
  for (const auto& c : cases) {
    auto j = start_trace_job(runner, c.path, c.box, s);
    runner.wait_idle();
    auto e = j.take();
    ASSERT_TRUE(e && !*e) << c.path;
    EXPECT_EQ(e->error(), c.error);
  }
  RgbaImage blank = solid_image(20, 20, {255, 255, 255, 255});
  write_png(dir / "blank.png", blank);
  auto j = start_trace_job(runner, (dir / "blank.png").string(), Box{0, 0, 20, 20}, s);
  runner.wait_idle();
  EXPECT_EQ(j.take()->error(), "No paths produced — try different settings");
}

TEST(InkTraceJob, ProgressComesFromTheTracerWithinItsBand) {
  RgbaImage img = disc(400, 150);
  std::vector<double> seen;
  TraceSettings s;
  s.color_mode_color = false;
  ASSERT_TRUE(trace_image(img.pixels, 400, 400, s, [&](double f) {
    seen.push_back(f);
    return true;
  }));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.front(), 0.0);
  EXPECT_LE(seen.back(), 1.0);
}

}  // namespace
}  // namespace wd::ink_slate
