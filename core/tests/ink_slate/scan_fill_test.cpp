// Coverage by scanlines under both winding rules, and the count of an outline's self-crossings
// that lets the tessellator refuse what it cannot fill in time.
#include "ink_slate/scan_fill.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cmath>
#include <numbers>

#include "support/thread_time.hpp"

namespace wd::ink_slate {
namespace {

struct Coverage {
  std::uint32_t w = 0, h = 0;
  std::vector<float> c;
  float at(std::uint32_t x, std::uint32_t y) const { return c[y * w + x]; }
  double total() const {
    double t = 0;
    for (float v : c) t += v;
    return t;
  }
};

Coverage cover(const Polyline& outline, const std::vector<Polyline>& holes, FillRule rule, std::uint32_t w,
               std::uint32_t h, int sub_rows = kScanSubRows) {
  Coverage out{w, h, std::vector<float>(std::size_t(w) * h, 0)};
  std::uint32_t last_row = 0;
  bool first = true;
  scan_coverage(outline, holes, rule, w, h, [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1, const float* c) {
    EXPECT_TRUE(first || y > last_row) << "rows come top to bottom, once each";
    EXPECT_LE(x1, w);
    first = false, last_row = y;
    for (std::uint32_t x = x0; x < x1; ++x) out.c[y * w + x] = c[x - x0];
  }, sub_rows);
  return out;
}

Polyline box(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polyline reversed(Polyline p) { return {p.rbegin(), p.rend()}; }

// A star polygon of n points where each point joins the one `step` further round: with step
// near n / 2 every edge is almost a diameter and crosses most of the others.
Polyline star_polygon(int n, int step, float r, Vec2 c) {
  Polyline p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * double(i) * step / n;
    p.push_back({c.x + r * float(std::cos(a)), c.y + r * float(std::sin(a))});
  }
  return p;
}

TEST(InkScanFill, CoverageFollowsTheRuleAndTheArea) {
  const Polyline pentagram = star_polygon(5, 2, 20, {25, 25});
  struct Case {
    const char* name;
    Polyline outline;
    std::vector<Polyline> holes;
    FillRule rule;
    double area;                                        // what the coverage sums to
    std::vector<std::pair<std::array<int, 2>, float>> probes;  // pixel and its coverage
  };
  const std::vector<Case> cases{
      {"square on pixel halves", box(2.5f, 2.5f, 7.5f, 7.5f), {}, FillRule::EvenOdd, 25,
       {{{5, 5}, 1}, {{2, 5}, 0.5f}, {{7, 4}, 0.5f}, {{2, 2}, 0.25f}, {{8, 5}, 0}}},
      {"hole of either winding (even-odd)", box(0, 0, 10, 10), {reversed(box(3, 3, 7, 7))}, FillRule::EvenOdd, 84,
       {{{5, 5}, 0}, {{1, 1}, 1}}},
      {"hole of the same winding (even-odd)", box(0, 0, 10, 10), {box(3, 3, 7, 7)}, FillRule::EvenOdd, 84,
       {{{5, 5}, 0}}},
      {"hole of the same winding (non-zero) fills", box(0, 0, 10, 10), {box(3, 3, 7, 7)}, FillRule::NonZero, 100,
       {{{5, 5}, 1}}},
      {"hole turned the other way (non-zero)", box(0, 0, 10, 10), {reversed(box(3, 3, 7, 7))}, FillRule::NonZero, 84,
       {{{5, 5}, 0}}},
      {"overlap counted once (non-zero)", box(0, 0, 6, 6), {box(3, 3, 9, 9)}, FillRule::NonZero, 63,
       {{{4, 4}, 1}, {{1, 1}, 1}, {{8, 8}, 1}}},
      {"overlap empty (even-odd)", box(0, 0, 6, 6), {box(3, 3, 9, 9)}, FillRule::EvenOdd, 54, {{{4, 4}, 0}}},
      {"pentagram's centre empty (even-odd)", pentagram, {}, FillRule::EvenOdd, -1, {{{25, 25}, 0}, {{38, 24}, 1}}},
      {"pentagram's centre full (non-zero)", pentagram, {}, FillRule::NonZero, -1, {{{25, 25}, 1}, {{38, 24}, 1}}},
      {"clipped at the image's sides", box(-5, -5, 4, 4), {}, FillRule::EvenOdd, 16, {{{0, 0}, 1}, {{3, 3}, 1}}},
      {"right side past the image", box(6.5f, 0, 30, 2), {}, FillRule::EvenOdd, 7, {{{6, 1}, 0.5f}, {{9, 1}, 1}}},
      {"a coordinate not finite fills nothing", {{0, 0}, {10, 0}, {NAN, 10}}, {}, FillRule::EvenOdd, 0, {}},
      {"fewer than three points fill nothing", {{0, 0}, {10, 10}}, {}, FillRule::EvenOdd, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t side = c.outline == pentagram ? 50 : 10;
    const Coverage got = cover(c.outline, c.holes, c.rule, side, side);
    if (c.area >= 0) {
      EXPECT_NEAR(got.total(), c.area, 1e-3);
    }
    for (const auto& [p, want] : c.probes) EXPECT_NEAR(got.at(p[0], p[1]), want, 1e-4) << p[0] << "," << p[1];
  }
  // The pentagram's two rules differ by its inner pentagon alone: about 0.11 of the circle's area
  // for this star (the even-odd points alone about 0.24 of it).
  const double even_odd = cover(pentagram, {}, FillRule::EvenOdd, 50, 50).total();
  const double non_zero = cover(pentagram, {}, FillRule::NonZero, 50, 50).total();
  const double circle = std::numbers::pi * 400;
  EXPECT_NEAR(non_zero / circle, 0.3507, 0.01);
  EXPECT_NEAR((non_zero - even_odd) / circle, 0.1156, 0.01);
}

TEST(InkScanFill, SlantedEdgesAreCoveredByTheirArea) {
  // A triangle across many rows: the sampled rows give its area to a small part of a pixel per row,
  // and a pixel on the slanted side is partly covered.
  const Polyline tri{{0, 0}, {40, 0}, {0, 30}};
  const Coverage got = cover(tri, {}, FillRule::EvenOdd, 40, 30);
  EXPECT_NEAR(got.total(), 600, 30 * 0.1);
  EXPECT_GT(got.at(20, 14), 0.05f);
  EXPECT_LT(got.at(20, 14), 0.95f);
  EXPECT_FLOAT_EQ(got.at(5, 5), 1);
}

// Along a nearly level edge each pixel's coverage is its area under the edge within half a
// sample row's share, for every count of sample rows, under both rules.
TEST(InkScanFill, NearlyLevelEdgesAreCoveredWithinHalfASampleRow) {
  const Polyline shallow{{0, 2}, {64, 9}, {64, 16}, {0, 16}};  // the top edge climbs 7 px in 64
  auto exact = [](std::uint32_t x, std::uint32_t y) {  // the pixel's area below the top edge, finely sampled
    int in = 0;
    for (int j = 0; j < 64; ++j)
      for (int i = 0; i < 64; ++i) {
        const double px = x + (i + 0.5) / 64, py = y + (j + 0.5) / 64;
        in += py >= 2 + 7 * px / 64;
      }
    return in / 4096.0;
  };
  for (int sub_rows : {1, 4, kScanFineSubRows})
    for (FillRule rule : {FillRule::EvenOdd, FillRule::NonZero}) {
      const Coverage got = cover(shallow, {}, rule, 64, 16, sub_rows);
      double worst = 0;
      for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) worst = std::max(worst, std::abs(got.at(x, y) - exact(x, y)));
      EXPECT_LE(worst, 0.5 / sub_rows + 0.02) << sub_rows << " sample rows, rule " << int(rule);
    }
}

TEST(InkScanFill, FillBlendsTheColourByCoverage) {
  RgbaImage img(4, 1);
  fill_coverage(img, box(0.5f, 0, 3, 1), {}, FillRule::EvenOdd, {200, 100, 50, 255});
  EXPECT_EQ(img.at(0, 0)[3], 128);
  EXPECT_EQ(img.at(1, 0)[3], 255);
  EXPECT_EQ(img.at(3, 0)[3], 0);
  EXPECT_EQ(img.at(1, 0)[0], 200);
}

TEST(InkScanFill, CrossingsAreCountedUpToTheLimit) {
  struct Case {
    const char* name;
    Polyline outline;
    std::vector<Polyline> holes;
    std::size_t within, beyond;  // a limit it keeps to, and one it passes (0: none)
  };
  Polyline spikes;  // 20,000 thin spikes: edges close together but not one crossing
  for (int i = 0; i < 20000; ++i) {
    const double a = 2 * std::numbers::pi * i / 20000;
    const float r = i % 2 ? 280.0f : 40.0f;
    spikes.push_back({300 + r * float(std::cos(a)), 300 + r * float(std::sin(a))});
  }
  // A star polygon {n/k} crosses itself n(k - 1) times. The count is a lower bound (crossings near
  // an edge's end may go unseen) that stays close on the long edges of such stars.
  const std::vector<Case> cases{
      {"square", box(0, 0, 10, 10), {}, 0, 0},
      {"figure eight", {{0, 0}, {10, 7}, {10, 0}, {0, 10}}, {}, 1, 0},
      {"pentagram as a hole", box(-30, -30, 30, 30), {star_polygon(5, 2, 20, {0, 0})}, 5, 0},
      {"spiky star", spikes, {}, 0, 0},
      {"star of 201 points", star_polygon(201, 100, 200, {250, 250}), {}, 201 * 99, 201 * 99 * 8 / 10},
      {"star of 201 points as a hole", box(0, 0, 500, 500), {star_polygon(201, 100, 200, {250, 250})}, 201 * 99,
       201 * 99 * 8 / 10},
      {"star of 2,000 points", star_polygon(2000, 999, 200, {250, 250}), {}, 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double t0 = wd::testsupport::thread_seconds();
    if (c.within > 0 || c.beyond == 0) {
      EXPECT_TRUE(fill_crossings_within(c.outline, c.holes, c.within));
    }
    if (c.beyond > 0) {
      EXPECT_FALSE(fill_crossings_within(c.outline, c.holes, c.beyond));
    }
    EXPECT_LT(wd::testsupport::thread_seconds() - t0, 2.0) << "processor seconds";
  }
}

// The tessellator turned every crossing into a vertex: the star of 2,000 points held a job (or the
// window) for minutes and took gigabytes. It is refused at once now, and small crossings still fill.
TEST(InkScanFill, TessellatorRefusesAnOutlineOfAMillionCrossingsAtOnce) {
  const double t0 = wd::testsupport::thread_seconds();
  EXPECT_FALSE(tessellate_fill(star_polygon(2000, 999, 200, {250, 250}), {}, {255, 0, 0, 255}));
  EXPECT_LT(wd::testsupport::thread_seconds() - t0, 2.0) << "processor seconds";
  EXPECT_TRUE(tessellate_fill(star_polygon(41, 20, 200, {250, 250}), {}, {255, 0, 0, 255}));
}

}  // namespace
}  // namespace wd::ink_slate

// A cover stopped by its job's cancel flag takes no row past the one where the flag was set, and
// gives no mesh (a part of the fill would be kept as the whole).
TEST(InkScanFill, AStoppedCoverEndsBetweenRowsAndGivesNoMesh) {
  using namespace wd::ink_slate;
  Polyline star;
  for (int j = 0; j < 2000; ++j) {
    const double a = 2 * 3.141592653589793 * double((j * 999) % 2000) / 2000;
    star.push_back({500 + 480 * float(std::cos(a)), 500 + 480 * float(std::sin(a))});
  }
  std::atomic<bool> stop{false};
  int rows = 0;
  scan_rings_coverage({&star}, FillRule::EvenOdd, 1000, 1000,
                      [&](std::uint32_t, std::uint32_t, std::uint32_t, const float*) {
                        if (++rows == 10) stop = true;
                      },
                      0, std::uint32_t(-1), kScanSubRows, &stop);
  EXPECT_EQ(rows, 10);
  EXPECT_FALSE(scanline_fill_mesh(star, {}, FillRule::EvenOdd, {0, 0, 255, 255}, &stop));
  stop = false;
  EXPECT_TRUE(scanline_fill_mesh(star, {}, FillRule::EvenOdd, {0, 0, 255, 255}, &stop));
}

// A fill limited to a window is covered there in cells of one pixel far past kFillMostPixels on a
// side (covered whole it takes cells of several pixels), or of the fewest asked for; what it
// covers is what the rings cover in the window, and its bands laid together are that cover, each
// point once. The work it is
// split by follows the rows of the window only.
TEST(InkScanFill, AFillWithinAWindowKeepsCellsOfOnePixel) {
  using namespace wd::ink_slate;
  Polyline star;  // 20,000 pixels across, every edge crossing most others
  for (int j = 0; j < 301; ++j) {
    const double a = 2 * 3.141592653589793 * double(j) * 150 / 301;
    star.push_back({10000 + 10000 * float(std::cos(a)), 10000 + 10000 * float(std::sin(a))});
  }
  const Box window{14000, 9500, 1200, 800};
  struct Laid {
    float tallest = 0;
    double cover = 0;  // coverage laid inside the window, in pixels
  };
  auto laid = [&](const std::optional<FillMesh>& m, Laid& out) {
    ASSERT_TRUE(m);
    ASSERT_EQ(m->vertices.size() % 4, 0u);
    for (std::size_t q = 0; q < m->vertices.size(); q += 4) {
      const Vec2 a = m->vertices[q].pos, b = m->vertices[q + 2].pos;
      out.tallest = std::max(out.tallest, b.y - a.y);
      const double w = std::min<double>(b.x, window.x + window.w) - std::max<double>(a.x, window.x);
      const double h = std::min<double>(b.y, window.y + window.h) - std::max<double>(a.y, window.y);
      if (w > 0 && h > 0) out.cover += w * h * m->vertices[q].color[3] / 255.0;
    }
  };
  const Rgba blue{0, 0, 255, 255};
  Laid whole, within, banded;
  laid(scanline_fill_mesh(star, {}, FillRule::EvenOdd, blue), whole);
  EXPECT_GT(whole.tallest, 4.0f) << "a whole fill's cells, in pixels";
  laid(scanline_fill_mesh(star, {}, FillRule::EvenOdd, blue, nullptr, {0, 1, window}), within);
  EXPECT_LE(within.tallest, 1.0f);
  for (std::uint32_t band = 0; band < 3; ++band)
    laid(scanline_fill_mesh(star, {}, FillRule::EvenOdd, blue, nullptr, {band, 3, window}), banded);
  EXPECT_LE(banded.tallest, 1.0f);
  EXPECT_NEAR(banded.cover, within.cover, 1e-6 * within.cover);
  Laid coarser;  // cells of at least three pixels asked for
  laid(scanline_fill_mesh(star, {}, FillRule::EvenOdd, blue, nullptr, {0, 1, window, 3}), coarser);
  EXPECT_EQ(coarser.tallest, 3.0f);
  EXPECT_NEAR(coarser.cover, within.cover, 0.02 * within.cover);

  Polyline moved;
  for (Vec2 p : star) moved.push_back({p.x - window.x, p.y - window.y});
  const Coverage truth = cover(moved, {}, FillRule::EvenOdd, std::uint32_t(window.w), std::uint32_t(window.h));
  ASSERT_GT(truth.total(), 0.2 * window.w * window.h);
  EXPECT_NEAR(within.cover, truth.total(), 0.005 * truth.total());

  EXPECT_LT(fill_coverage_work(star, {}, window) * 10, fill_coverage_work(star, {}));
}
