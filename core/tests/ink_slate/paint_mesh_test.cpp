// Colour meshes: the triangle rasteriser, the fringe, welding, gradient meshes and the stroker.
#include "ink_slate/paint_mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "ink_mesh_checks.hpp"
#include "ink_slate/scan_fill.hpp"

namespace wd::ink_slate {
namespace {

using testing::mesh_area;

FillMesh square_mesh(float x, float y, float s, Rgba c) {
  FillMesh m;
  m.vertices = {{{x, y}, {}, c}, {{x + s, y}, {}, c}, {{x + s, y + s}, {}, c}, {{x, y + s}, {}, c}};
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

Rgba px(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = img.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// ---- colours ----

// Every channel and alpha through the linear-light premultiply and its inverse: the values the
// sRGB curve gives for them, rounded; alpha 0 clears the colour and 255 keeps it.
TEST(InkColours, LinearPremultiplyGivesTheCurvesValueForEveryChannelAndAlpha) {
  auto to_linear = [](float c) { return c <= 10.0f / 255.0f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  auto to_srgb = [](float l) {
    l = std::clamp(l, 0.0f, 1.0f);
    return l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
  };
  auto byte = [](float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); };
  int wrong = 0;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const auto ca = std::uint8_t(c), aa = std::uint8_t(a);
      const Rgba in{ca, std::uint8_t(255 - c), std::uint8_t(c / 2), aa};
      Rgba pre{0, 0, 0, 0}, un{0, 0, 0, 0};
      if (a == 255) pre = un = in;
      else if (a > 0)
        for (int i = 0; i < 3; ++i) {
          const float k = float(a) / 255.0f, lin = to_linear(float(in[i]) / 255.0f);
          pre[i] = byte(to_srgb(lin * k) * 255.0f), un[i] = byte(to_srgb(lin / k) * 255.0f);
          pre[3] = un[3] = aa;
        }
      if (premultiply_linear(in) != pre || unpremultiply_linear(in) != un) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// ---- fill_triangle ----

TEST(InkTriangleFill, BlendsHalfRedOverBackgrounds) {
  struct Case {
    Rgba background;
    Rgba expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {255, 0, 0, 128}},
      {{255, 255, 255, 255}, {255, 127, 127, 255}},
  };
  for (const auto& c : cases) {
    RgbaImage img(8, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) std::copy(c.background.begin(), c.background.end(), img.at(x, y));
    Rgba red{255, 0, 0, 128};
    fill_triangle(img, {0, 0}, {8, 0}, {0, 8}, red, red, red);
    Rgba got = px(img, 1, 1);
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(got[ch], c.expected[ch], 1) << "channel " << ch;
    EXPECT_EQ(px(img, 7, 7), c.background) << "outside the triangle";
  }
}

// Every pixel centre of the bounding box tested against the three edges, as the rasteriser did
// before it walked each row between the edges only: which pixels a triangle takes must not change.
std::vector<std::pair<long, long>> taken_by_box_walk(Vec2 p0, Vec2 p1, Vec2 p2, long w, long h) {
  auto ev = [](Vec2 a, Vec2 b, Vec2 p) {
    const bool swap = b.x < a.x || (b.x == a.x && b.y < a.y);
    const Vec2 s = swap ? b : a, t = swap ? a : b;
    const double v = (double(t.x) - s.x) * (double(p.y) - s.y) - (double(t.y) - s.y) * (double(p.x) - s.x);
    return swap ? -v : v;
  };
  std::vector<std::pair<long, long>> out;
  const double area = ev(p0, p1, p2);
  if (!(std::fabs(area) >= 0.000001)) return out;
  const Vec2 v[3] = {p0, area < 0 ? p2 : p1, area < 0 ? p1 : p2};
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      const Vec2 p{float(x) + 0.5f, float(y) + 0.5f};
      bool in = true;
      for (int e = 0; e < 3 && in; ++e) {
        const Vec2 a = v[e], b = v[(e + 1) % 3];
        const double k = ev(a, b, p);
        in = k > 0 || (k == 0 && (b.y > a.y || (b.y == a.y && b.x < a.x)));
      }
      if (in) out.push_back({x, y});
    }
  return out;
}

TEST(InkTriangleFill, RowWalkTakesThePixelsOfTheBoxWalk) {
  struct Case {
    const char* name;
    Vec2 a, b, c;
  };
  std::vector<Case> cases{
      {"thin spike", {1, 1}, {60, 31.5f}, {1.3f, 2}},
      {"level top edge on centres", {0.5f, 0.5f}, {40.5f, 0.5f}, {20.5f, 30.5f}},
      {"level bottom edge", {3, 40}, {50, 40}, {25, 2}},
      {"upright edge on centres", {10.5f, 2}, {10.5f, 50}, {40, 26}},
      {"clockwise", {5, 5}, {5, 50}, {50, 5}},
      {"sliver through centres", {0.5f, 0.5f}, {63.5f, 63.5f}, {63.5f, 63.50001f}},
      {"past the image", {-30, -10}, {100, 20}, {10, 90}},
      {"almost level", {0, 10}, {64, 10.0001f}, {32, 10.00005f}},
      {"huge", {-1e9f, -1e9f}, {1e9f, 0}, {0, 1e9f}},
  };
  std::uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24) * 80 - 8;
  };
  for (int i = 0; i < 300; ++i) cases.push_back({"random", {rnd(), rnd()}, {rnd(), rnd()}, {rnd(), rnd()}});
  for (const auto& c : cases) {
    RgbaImage img(64, 64);
    fill_triangle(img, c.a, c.b, c.c, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255});
    std::vector<std::pair<long, long>> taken;
    for (long y = 0; y < 64; ++y)
      for (long x = 0; x < 64; ++x)
        if (img.at(std::uint32_t(x), std::uint32_t(y))[3] != 0) taken.push_back({x, y});
    EXPECT_EQ(taken, taken_by_box_walk(c.a, c.b, c.c, 64, 64))
        << c.name << " (" << c.a.x << "," << c.a.y << ") (" << c.b.x << "," << c.b.y << ") (" << c.c.x << "," << c.c.y << ")";
  }
}

// Blending rounds each channel as std::round does (the rasteriser's own rounding avoids the
// library call): every source alpha over a spread of destinations and colours.
TEST(InkTriangleFill, BlendRoundsAsTheLibraryDoes) {
  auto byte = [](float v) { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); };
  int compared = 0;
  for (int sa = 0; sa <= 255; ++sa)
    for (int da = 0; da <= 255; da += 15)
      for (int c = 0; c <= 255; c += 51) {
        std::uint8_t dst[4] = {std::uint8_t(255 - c), std::uint8_t(c / 2), 7, std::uint8_t(da)};
        const Rgba src{std::uint8_t(c), std::uint8_t(255 - c / 3), 128, std::uint8_t(sa)};
        const float fs = float(sa) / 255.0f, fd = float(da) / 255.0f, out = fs + fd * (1 - fs);
        std::uint8_t want[4] = {dst[0], dst[1], dst[2], dst[3]};
        if (out >= 0.00001f) {
          for (int i = 0; i < 3; ++i) want[i] = byte((float(src[i]) * fs + float(dst[i]) * fd * (1 - fs)) / out);
          want[3] = byte(out * 255.0f);
        }
        blend_pixel(dst, src);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(dst[i], want[i]) << sa << " " << da << " " << c << " channel " << i;
        ++compared;
      }
  EXPECT_GT(compared, 20000);
}

TEST(InkTriangleFill, DegenerateOutsideAndClippedTriangles) {
  RgbaImage img(4, 4);
  Rgba c{10, 20, 30, 255};
  fill_triangle(img, {0, 0}, {2, 2}, {4, 4}, c, c, c);  // collinear
  fill_triangle(img, {10, 10}, {20, 10}, {10, 20}, c, c, c);  // wholly outside
  EXPECT_TRUE(std::all_of(img.pixels.begin(), img.pixels.end(), [](auto v) { return v == 0; }));
  fill_triangle(img, {-10, -10}, {40, -10}, {-10, 40}, c, c, c);  // reaching beyond every edge
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(px(img, x, y), c);
}

TEST(InkTriangleFill, FringeAlphaDoesNotDarkenAndNearTransparentPixelsStay) {
  RgbaImage img(20, 1);
  // Opaque red on the left edge, transparent on the right: colour stays red while alpha falls.
  fill_triangle(img, {0, -10}, {0, 10}, {20, 0}, {255, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0});
  Rgba mid = px(img, 10, 0);
  EXPECT_EQ(mid[0], 255);
  EXPECT_EQ(mid[1], 0);
  EXPECT_NEAR(mid[3], 121, 2);
  EXPECT_EQ(px(img, 19, 0)[3], 0) << "interpolated alpha below 0.5 leaves the pixel";
}

// ---- feathering ----

TEST(InkFeather, SquareGetsFringeOnOuterEdgesOnly) {
  FillMesh m = square_mesh(0, 0, 10, {255, 255, 255, 255});
  feather_mesh_edges(m, 1);
  EXPECT_EQ(m.vertices.size(), 4u + 8u);
  EXPECT_EQ(m.indices.size(), 6u + 24u);
  for (std::size_t i = 4; i < m.vertices.size(); ++i) {
    const auto& v = m.vertices[i];
    EXPECT_EQ(v.color[3], 0);
    bool outside = v.pos.x < 0 || v.pos.x > 10 || v.pos.y < 0 || v.pos.y > 10;
    EXPECT_TRUE(outside) << v.pos.x << "," << v.pos.y;
  }
}

TEST(InkFeather, TouchingPiecesGetNoFringeOnTheSeamAndNoOpOnBadInput) {
  FillMesh m = square_mesh(0, 0, 10, {255, 0, 0, 255});
  FillMesh right = square_mesh(10, 0, 10, {0, 0, 255, 255});
  auto base = std::uint32_t(m.vertices.size());
  m.vertices.insert(m.vertices.end(), right.vertices.begin(), right.vertices.end());
  for (auto i : right.indices) m.indices.push_back(i + base);
  feather_mesh_edges(m, 1);
  EXPECT_EQ(m.vertices.size(), 8u + 12u) << "six outer edges, not the shared x = 10 line";
  for (std::size_t i = 8; i < m.vertices.size(); ++i) {
    const Vec2 p = m.vertices[i].pos;
    EXPECT_FALSE(p.x > 0 && p.x < 20 && p.y > 0 && p.y < 10) << "fringe inside at " << p.x << "," << p.y;
  }
  FillMesh same = square_mesh(0, 0, 10, {1, 1, 1, 1});
  FillMesh copy = same;
  feather_mesh_edges(copy, 0);
  EXPECT_EQ(copy.vertices.size(), same.vertices.size());
}

// ---- welding ----

TEST(InkWeld, MergeRules) {
  auto v = [](float x, Rgba c) { return MeshVertex{{x, 0}, {}, c}; };
  Rgba a{100, 100, 100, 255}, b{103, 100, 100, 255}, near{102, 100, 100, 255};
  struct Case {
    const char* name;
    std::vector<MeshVertex> vertices;
    bool keep_centre;
    std::size_t expected;
  };
  const Case cases[] = {
      {"colour differs by 3", {v(5, a), v(5, b)}, false, 2},
      {"colour differs by 2", {v(5, a), v(5, near)}, false, 1},
      {"chain beyond tolerance", {v(5, a), v(5.3f, a), v(5.6f, a), v(5.9f, a)}, false, 1},
      {"apart", {v(5, a), v(6, a)}, false, 2},
      {"kept at the centre", {v(0, a), v(0.1f, a)}, true, 2},
  };
  for (const auto& c : cases) {
    FillMesh m;
    m.vertices = c.vertices;
    weld_mesh_vertices(m, 0.4f, {0, 0}, c.keep_centre);
    EXPECT_EQ(m.vertices.size(), c.expected) << c.name;
  }
}

// The weld against the plain form of its rule, every pair of vertices looked at: for each vertex
// in order, the later vertices of the 3 x 3 cells (of the tolerance's side) around it, row by row,
// cell by cell, in index order, merged when within the tolerance and of a colour within 2.
// Clusters across cell sides, far and huge coordinates, colours on either side of the limit.
TEST(InkWeld, MergesWhatThePlainRuleMerges) {
  auto plain_weld = [](FillMesh m, float tol, Vec2 centre, bool keep_centre) {
    const std::size_t n = m.vertices.size();
    const float g = std::max(tol, 0.0001f);
    auto cell = [&](Vec2 p) {
      return std::make_pair(sat_cast<std::int32_t>(std::floor(p.x / g)), sat_cast<std::int32_t>(std::floor(p.y / g)));
    };
    auto kept = [&](std::size_t i) { return keep_centre && distance(m.vertices[i].pos, centre) < std::max(2 * tol, 0.5f); };
    std::vector<std::uint32_t> parent(n);
    for (std::uint32_t i = 0; i < n; ++i) parent[i] = i;
    auto find = [&](std::uint32_t i) {
      while (parent[i] != i) i = parent[i];
      return i;
    };
    for (std::uint32_t j = 0; j < n; ++j) {
      if (kept(j)) continue;
      const auto [cx, cy] = cell(m.vertices[j].pos);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const auto want = std::make_pair(sat_cast<std::int32_t>(double(cx) + dx), sat_cast<std::int32_t>(double(cy) + dy));
          if ((dx == 1 && want.first == cx) || (dy == 1 && want.second == cy)) continue;  // saturated: seen
          for (std::uint32_t k = j + 1; k < n; ++k) {
            if (cell(m.vertices[k].pos) != want || kept(k)) continue;
            if (distance(m.vertices[j].pos, m.vertices[k].pos) > tol) continue;
            bool close = true;
            for (int ch = 0; ch < 4; ++ch)
              close = close && std::abs(int(m.vertices[j].color[ch]) - int(m.vertices[k].color[ch])) <= 2;
            if (!close) continue;
            const auto rj = find(j), rk = find(k);
            if (rj != rk) parent[rk] = rj;
          }
        }
    }
    std::vector<std::uint32_t> remap(n, UINT32_MAX);
    std::vector<MeshVertex> verts;
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto r = find(i);
      if (remap[r] == UINT32_MAX) remap[r] = std::uint32_t(verts.size()), verts.push_back(m.vertices[r]);
      remap[i] = remap[r];
    }
    std::vector<std::uint32_t> idx;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
      const auto a = remap[m.indices[t]], b = remap[m.indices[t + 1]], c = remap[m.indices[t + 2]];
      if (a != b && b != c && a != c) idx.insert(idx.end(), {a, b, c});
    }
    m.vertices = std::move(verts), m.indices = std::move(idx);
    return m;
  };
  struct Case {
    const char* name;
    Vec2 origin;
    float spread;  // of the cluster centres
    float tol;
    bool keep_centre;
  };
  const Case cases[] = {
      {"dense, across many cell sides", {0, 0}, 3, 0.4f, false},
      {"negative coordinates", {-57.3f, -12.1f}, 4, 0.25f, false},
      {"kept centre", {0, 0}, 2, 0.4f, true},
      {"far away", {3e5f, -7e5f}, 40, 0.4f, false},
      {"beyond the cell numbers", {3e9f, -3e9f}, 1e3f, 0.08f, false},
      {"tiny tolerance", {10, 10}, 0.01f, 0.0001f, false},
  };
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<float> spot(-c.spread, c.spread), jitter(-1.2f * c.tol, 1.2f * c.tol);
    std::uniform_int_distribution<int> shade(0, 4);
    FillMesh m;
    for (int cluster = 0; cluster < 60; ++cluster) {
      const Vec2 at{c.origin.x + spot(rng), c.origin.y + spot(rng)};
      for (int i = 0; i < 5; ++i) {
        const auto d = std::uint8_t(shade(rng));
        // Some on a cell's side exactly.
        Vec2 p = i == 0 ? Vec2{std::round(at.x / c.tol) * c.tol, at.y} : Vec2{at.x + jitter(rng), at.y + jitter(rng)};
        m.vertices.push_back({p, {}, {std::uint8_t(100 + d), 50, 50, 255}});
      }
    }
    for (std::uint32_t i = 0; i + 2 < m.vertices.size(); i += 2) m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
    const FillMesh want = plain_weld(m, c.tol, c.origin, c.keep_centre);
    weld_mesh_vertices(m, c.tol, c.origin, c.keep_centre);
    ASSERT_EQ(m.vertices.size(), want.vertices.size());
    EXPECT_LT(want.vertices.size(), 300u) << "the fixture merges some";
    for (std::size_t i = 0; i < want.vertices.size(); ++i) {
      EXPECT_EQ(m.vertices[i].pos, want.vertices[i].pos) << i;
      EXPECT_EQ(m.vertices[i].color, want.vertices[i].color) << i;
    }
    EXPECT_EQ(m.indices, want.indices);
  }
}

TEST(InkWeld, CollapsedTrianglesVanishAndOrderIsKept) {
  FillMesh m;
  Rgba c{1, 2, 3, 255};
  m.vertices = {{{0, 0}, {}, c}, {{0.1f, 0}, {}, c}, {{10, 0}, {}, c}, {{0, 10}, {}, c}};
  m.indices = {0, 1, 2, 0, 2, 3};
  weld_mesh_vertices(m, 0.5f, {}, false);
  ASSERT_EQ(m.vertices.size(), 3u);
  EXPECT_EQ(m.vertices[0].pos, (Vec2{0, 0})) << "the root keeps its own position";
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

// ---- gradients ----

ShapeItem gradient_rect(FillPaint paint, std::vector<GradientStop> stops) {
  ShapeItem s;
  s.kind = ShapeKind::Rect;
  s.x = 0, s.y = 0, s.w = 100, s.h = 100;
  s.fill_paint = paint;
  s.fill_stops = std::move(stops);
  return s;
}
Polyline rect_outline() { return {{0, 0}, {100, 0}, {100, 100}, {0, 100}}; }

TEST(InkGradientMesh, LinearCutsAtStopsAndCoversTheShape) {
  Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  auto s = gradient_rect(FillPaint::Linear, {{0, red}, {0.5f, green}, {1, blue}});
  auto m = render_shape_fill(rect_outline(), {}, s, 4);
  ASSERT_TRUE(m);
  EXPECT_NEAR(mesh_area(*m), 10000, 1);
  bool green_on_cut = false;
  for (const auto& v : m->vertices) {
    if (std::fabs(v.pos.x - 50) < 0.01f) {
      EXPECT_EQ(v.color, green);
      green_on_cut = true;
    }
    if (v.pos.x < 0.01f) {
      EXPECT_EQ(v.color, red);
    }
  }
  EXPECT_TRUE(green_on_cut);
  // Nothing inside the shape is a fringe-worthy boundary after welding: only the outer square.
  FillMesh f = *m;
  auto before = f.vertices.size();
  feather_mesh_edges(f, 1);
  for (std::size_t i = before; i < f.vertices.size(); ++i) {
    Vec2 p = f.vertices[i].pos;
    EXPECT_FALSE(p.x > 0.5f && p.x < 99.5f && p.y > 0.5f && p.y < 99.5f) << p.x << "," << p.y;
  }
}

// Two stops at one offset make the colour jump there (stripes, rings): every pixel away from the
// jump shows its own side's colour, whichever way the gradient runs, whatever the shape, through
// the bands, the lattice and the lines from the centre. Before, the piece inside the jump took the
// colour beyond it on its edge and faded into it.
TEST(InkGradientMesh, StopsAtOneOffsetJumpWithoutAFade) {
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    const char* name;
    FillPaint paint;
    ShapeKind kind;
    Vec2 from, to;
    float fill_turn;
    std::uint32_t wide;  // pixels the 100-unit shape spans
  };
  const Case cases[] = {
      {"bands: box, across", FillPaint::Linear, ShapeKind::Rect, {0, 0.5f}, {1, 0.5f}, 0, 64},
      {"bands: box, turned", FillPaint::Linear, ShapeKind::Rect, {0, 0.5f}, {1, 0.5f}, 0.6f, 64},
      {"bands: ellipse, down", FillPaint::Linear, ShapeKind::Ellipse, {0.5f, 0}, {0.5f, 1}, 0, 64},
      {"bands: box, short and backwards", FillPaint::Linear, ShapeKind::Rect, {0.8f, 0.5f}, {0.2f, 0.5f}, 0, 64},
      {"lattice: box", FillPaint::Radial, ShapeKind::Rect, {0.5f, 0.5f}, {1, 0.5f}, 0, 64},
      {"lattice: ellipse, off centre", FillPaint::Radial, ShapeKind::Ellipse, {0.35f, 0.6f}, {0.9f, 0.4f}, 0, 96},
      {"lattice: centre outside", FillPaint::Radial, ShapeKind::Rect, {1.2f, 0.5f}, {0.5f, 0.5f}, 0, 64},
      {"lines from the centre: ellipse", FillPaint::Radial, ShapeKind::Ellipse, {0.5f, 0.5f}, {1, 0.5f}, 0, 20},
      {"lines from the centre: box off centre", FillPaint::Radial, ShapeKind::Rect, {0.4f, 0.6f}, {0.9f, 0.4f}, 0, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeItem s = gradient_rect(c.paint, {{0, red}, {0.5f, red}, {0.5f, blue}, {1, blue}});
    s.kind = c.kind, s.fill_from = c.from, s.fill_to = c.to, s.fill_rotation = c.fill_turn;
    const float pixel = 100.0f / float(c.wide);
    const Polyline outline = shape_fill_polygons_at(s, 1, 1 / pixel)->outline;
    auto g = render_shape_fill(outline, {}, s, gradient_tolerance(c.paint, 1 / pixel), pixel);
    ASSERT_TRUE(g);
    FillMesh m = *g;
    for (auto& v : m.vertices) v.pos = v.pos * (1 / pixel), v.color = unpremultiply_linear(v.color);
    RgbaImage img(c.wide, c.wide);
    rasterize_mesh(img, m);
    const GradientSampler gradient(s);
    int faded = 0, seen = 0;
    for (std::uint32_t y = 0; y < c.wide; ++y)
      for (std::uint32_t x = 0; x < c.wide; ++x) {
        const Vec2 at{(float(x) + 0.5f) * pixel, (float(y) + 0.5f) * pixel};
        const Rgba got = px(img, x, y);
        if (got[3] != 255) continue;
        // Away from the jump by more than a pixel.
        bool near_jump = false;
        for (Vec2 d : {Vec2{1, 0}, Vec2{-1, 0}, Vec2{0, 1}, Vec2{0, -1}})
          if (gradient.at(at + d * (1.5f * pixel)) != gradient.at(at)) near_jump = true;
        if (near_jump) continue;
        ++seen;
        const Rgba want = gradient.at(at);
        for (int i = 0; i < 3; ++i)
          if (std::abs(int(got[i]) - int(want[i])) > 2) {
            ++faded;
            break;
          }
      }
    EXPECT_GT(seen, int(c.wide * c.wide / 4));
    EXPECT_EQ(faded, 0);
  }
}

TEST(InkGradientMesh, DegenerateAndOutOfRangeLinearAreOneColour) {
  Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  auto s = gradient_rect(FillPaint::Linear, {{0, red}, {1, blue}});
  s.fill_to = s.fill_from;
  auto m = render_shape_fill(rect_outline(), {}, s, 4);
  ASSERT_TRUE(m);
  for (const auto& v : m->vertices) EXPECT_EQ(v.color, red);
  // Axis over the left tenth only: the shape beyond t = 1 is one band in the last colour.
  auto far = gradient_rect(FillPaint::Linear, {{0, red}, {1, blue}});
  far.fill_from = {-2, 0.5f};
  far.fill_to = {-1, 0.5f};
  auto fm = render_shape_fill(rect_outline(), {}, far, 4);
  ASSERT_TRUE(fm);
  for (const auto& v : fm->vertices) EXPECT_EQ(v.color, blue);
}

TEST(InkGradientMesh, EmptyStopsFadeTheFillColour) {
  auto s = gradient_rect(FillPaint::Linear, {});
  s.fill_rgba = {200, 0, 0, 0};
  auto m = render_shape_fill(rect_outline(), {}, s, 4);
  ASSERT_TRUE(m);
  bool opaque = false, clear = false;
  for (const auto& v : m->vertices) {
    if (v.pos.x < 0.01f) opaque = opaque || v.color == Rgba{200, 0, 0, 255};
    if (v.pos.x > 99.99f) clear = clear || v.color[3] == 0;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(clear);
}

TEST(InkGradientMesh, AngularSeamShowsFirstAndLastColours) {
  Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  auto s = gradient_rect(FillPaint::Angular, {{0, red}, {1, blue}});
  s.fill_from = {0.5f, 0.5f};
  s.fill_to = {1, 0.5f};
  auto m = render_shape_fill(rect_outline(), {}, s, 4);
  ASSERT_TRUE(m);
  EXPECT_NEAR(mesh_area(*m), 10000, 5);
  std::set<Rgba> at_right_edge_middle;
  for (const auto& v : m->vertices)
    if (std::fabs(v.pos.x - 100) < 0.01f && std::fabs(v.pos.y - 50) < 0.01f) at_right_edge_middle.insert(v.color);
  EXPECT_TRUE(at_right_edge_middle.count(red));
  EXPECT_TRUE(at_right_edge_middle.count(blue));
}

// ---- radial grid ----

ShapeItem radial_circle() {
  ShapeItem s = gradient_rect(FillPaint::Radial, {{0, {255, 255, 255, 255}}, {1, {0, 0, 0, 255}}});
  s.fill_from = {0.5f, 0.5f};
  s.fill_to = {1, 0.5f};
  return s;
}
Polyline circle(Vec2 c, float r, int n) {
  Polyline p;
  for (int i = 0; i < n; ++i) {
    float a = 2 * 3.14159265f * i / n;
    p.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return p;
}

Polyline star(Vec2 c, float outer, float inner, int points) {
  Polyline p;
  for (int i = 0; i < 2 * points; ++i) {
    float a = 3.14159265f * i / points, r = i % 2 ? inner : outer;
    p.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return p;
}

TEST(InkRadialGrid, Cases) {
  struct Case {
    const char* name;
    Vec2 from, to;
    Polyline outline;
    std::vector<Polyline> holes;
    float expected_area;
  };
  const float ring_area = 3.14159265f * (45 * 45 - 15 * 15);
  const Case cases[] = {
      {"square beyond the circle", {0.5f, 0.5f}, {0.6f, 0.5f}, rect_outline(), {}, 10000},
      {"circle at the gradient edge", {0.5f, 0.5f}, {1, 0.5f}, circle({50, 50}, 50, 96), {}, 0},
      {"ring", {0.5f, 0.5f}, {1, 0.5f}, circle({50, 50}, 45, 96), {circle({50, 50}, 15, 64)}, ring_area},
      {"from equals to", {0.5f, 0.5f}, {0.5f, 0.5f}, rect_outline(), {}, 10000},
      // Most of the lattice lies beyond these outlines, and a long outline crosses many cells.
      {"star off the centre", {0.5f, 0.5f}, {1, 0.5f}, star({70, 30}, 20, 8, 12), {}, 0},
      {"notched ring off the centre", {0.5f, 0.5f}, {1, 0.5f}, circle({30, 70}, 25, 256),
       {star({30, 70}, 12, 6, 7)}, 3.14159265f * 25 * 25 - std::fabs(shoelace_area(star({30, 70}, 12, 6, 7)))},
      {"thin bar across", {0.5f, 0.5f}, {1, 0.5f}, Polyline{{2, 49.5f}, {98, 49.5f}, {98, 50.5f}, {2, 50.5f}}, {}, 96},
  };
  for (const auto& c : cases) {
    auto s = radial_circle();
    s.fill_from = c.from;
    s.fill_to = c.to;
    auto m = radial_gradient_mesh(c.outline, c.holes, s, 2.5f);
    ASSERT_TRUE(m) << c.name;
    float want = c.expected_area > 0 ? c.expected_area : std::fabs(shoelace_area(c.outline));
    EXPECT_NEAR(mesh_area(*m), want, want * 0.01f) << c.name;
    for (const auto& v : m->vertices) {
      float r = distance(v.pos, {50, 50});
      if (c.name == std::string_view("ring")) {
        EXPECT_GE(r, 14.9f) << c.name << ": vertex in the hole";
      }
      float reach = 100 * distance(c.from, c.to);
      if (r > reach + 0.5f) {
        EXPECT_EQ(v.color, (Rgba{0, 0, 0, 255})) << c.name << " at r " << r;
      }
    }
  }
}

TEST(InkRadialGrid, InnerCellsStayWholeInACircle) {
  auto s = radial_circle();
  auto m = radial_gradient_mesh(circle({50, 50}, 50, 128), {}, s, 2.5f);
  ASSERT_TRUE(m);
  // Whole cells reuse ring vertices; the centre vertex is shared by every innermost triangle.
  std::size_t centre_uses = 0;
  for (auto i : m->indices)
    if (distance(m->vertices[i].pos, {50, 50}) < 1e-3f) ++centre_uses;
  EXPECT_GE(centre_uses, 64u);
  for (const auto& v : m->vertices) EXPECT_LE(distance(v.pos, {50, 50}), 50.01f);
}

// A radial gradient small on its target (an icon, a far zoom, a huge design shown whole) is cut
// into fewer pieces than the full lattice, wherever it lies and however far its gradient
// reaches, and paints the same pixels (to a few levels where the fringe blends).
TEST(InkRadialGrid, SmallOnTheTargetIsCutByThePixelsItCovers) {
  struct Case {
    const char* name;
    Vec2 from, to;
    float scale;  // of the 100-unit test shape
    Vec2 at;      // where it lies
    float wide;   // pixels it spans on the target
    float tol;    // the caller's tolerance, in pixels of the target (the canvas's at its zoom)
    bool ring;    // with a hole
  };
  const Case cases[] = {
      {"circle", {0.5f, 0.5f}, {1, 0.5f}, 1, {0, 0}, 8, 8, false},
      {"a few dozen pixels across", {0.5f, 0.5f}, {1, 0.5f}, 8, {30, -20}, 24, 8, false},
      {"a few dozen pixels across, off centre", {0.3f, 0.6f}, {0.9f, 0.4f}, 3, {0, 0}, 20, 8, false},
      {"off centre, far away and huge", {0.3f, 0.6f}, {0.9f, 0.4f}, 1e4f, {1e6f, -2e6f}, 6, 8, false},
      {"ring", {0.5f, 0.5f}, {1, 0.5f}, 50, {-300, 700}, 6, 8, true},
      {"at a tenth of the size", {0.5f, 0.5f}, {1, 0.5f}, 10, {0, 0}, 100,
       gradient_tolerance(FillPaint::Radial, 0.1f) * 0.1f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeItem s = gradient_rect(FillPaint::Radial, {{0, {255, 255, 255, 255}}, {0.5f, {200, 40, 30, 255}}, {1, {0, 0, 90, 255}}});
    s.x = c.at.x, s.y = c.at.y, s.w = s.h = 100 * c.scale;
    s.fill_from = c.from, s.fill_to = c.to;
    auto place = [&](Polyline p) {
      for (Vec2& v : p) v = c.at + v * c.scale;
      return p;
    };
    const Polyline outline = place(circle({50, 50}, 45, 96));
    std::vector<Polyline> holes;
    if (c.ring) holes.push_back(place(circle({50, 50}, 20, 64)));
    const float pixel = 100 * c.scale / c.wide;
    auto full = render_shape_fill(outline, holes, s, c.tol * pixel);
    auto small = render_shape_fill(outline, holes, s, c.tol * pixel, pixel);
    ASSERT_TRUE(full && small);
    EXPECT_LE(2 * small->indices.size(), full->indices.size());
    // Both painted as the rasteriser paints them, onto the pixels the shape spans.
    const auto side = std::uint32_t(std::ceil(c.wide)) + 2;
    auto paint = [&](FillMesh m) {
      for (auto& v : m.vertices) v.pos = (v.pos - c.at) * (1 / pixel) + Vec2{1, 1}, v.color = unpremultiply_linear(v.color);
      feather_mesh_edges(m, 1.0f);
      RgbaImage img(side, side);
      rasterize_mesh(img, m);
      return img;
    };
    const RgbaImage a = paint(*full), b = paint(*small);
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    EXPECT_LE(worst, 4);
  }
}

// A radial fill of a convex shape holding its centre is painted by lines from the centre cut at
// the gradient's levels: as few pieces as the colours need, every pixel inside the shape covered
// and of the gradient's colour at its centre, nothing beyond the fringe. The default fill of an
// ellipse (its circle the outline), off-centre ones, a box whose corners reach past the
// gradient's end, a turned fill; small on the target and large, where translucent stops, which
// blend otherwise in straight colour than the pieces do in premultiplied colour, need levels
// between them.
TEST(InkRadialGrid, AConvexShapeHoldingItsCentreIsPaintedByLinesFromTheCentre) {
  struct Case {
    const char* name;
    ShapeKind kind;
    float w, h, fill_turn;
    Vec2 from, to;
    float wide;  // pixels the shape spans on the target
    bool translucent = false;
  };
  const Case cases[] = {
      {"circle, 24 px", ShapeKind::Ellipse, 100, 100, 0, {0.5f, 0.5f}, {1, 0.5f}, 24},
      {"ellipse, 40 px", ShapeKind::Ellipse, 160, 90, 0, {0.5f, 0.5f}, {1, 0.5f}, 40},
      {"turned fill, 30 px", ShapeKind::Ellipse, 120, 70, 0.6f, {0.5f, 0.5f}, {1, 0.5f}, 30},
      {"tiny", ShapeKind::Ellipse, 100, 100, 0, {0.5f, 0.5f}, {1, 0.5f}, 7},
      {"off centre", ShapeKind::Ellipse, 140, 100, 0, {0.35f, 0.4f}, {0.95f, 0.6f}, 24},
      {"far off centre, short reach", ShapeKind::Ellipse, 100, 100, 0, {0.15f, 0.5f}, {0.5f, 0.5f}, 20},
      {"box past the gradient's end", ShapeKind::Rect, 120, 80, 0.3f, {0.5f, 0.5f}, {0.9f, 0.5f}, 24},
      {"translucent ellipse, 100 px", ShapeKind::Ellipse, 760, 560, 0, {0.5f, 0.5f}, {1, 0.5f}, 100, true},
      {"translucent, off centre, 300 px", ShapeKind::Ellipse, 760, 560, 0.2f, {0.35f, 0.4f}, {0.95f, 0.6f}, 300, true},
      {"box, 260 px", ShapeKind::Rect, 300, 200, 0, {0.5f, 0.5f}, {0.9f, 0.5f}, 260}};
  const std::vector<GradientStop> opaque{{0, {255, 255, 255, 255}}, {0.4f, {200, 40, 30, 255}}, {1, {0, 0, 90, 255}}};
  const std::vector<GradientStop> translucent{
      {0, {255, 200, 40, 230}}, {0.5f, {220, 60, 90, 200}}, {1, {30, 60, 200, 160}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeItem s = gradient_rect(FillPaint::Radial, c.translucent ? translucent : opaque);
    s.kind = c.kind;
    s.w = c.w, s.h = c.h, s.fill_rotation = c.fill_turn;
    s.fill_from = c.from, s.fill_to = c.to;
    const float pixel = std::max(c.w, c.h) / c.wide;
    const Polyline outline = shape_fill_polygons_at(s, 1, 1 / pixel)->outline;
    auto rays = render_shape_fill(outline, {}, s, gradient_tolerance(FillPaint::Radial, 1 / pixel), pixel);
    auto lattice = render_shape_fill(outline, {}, s, gradient_tolerance(FillPaint::Radial, 1 / pixel));
    ASSERT_TRUE(rays && lattice);
    EXPECT_LT(rays->indices.size(), lattice->indices.size());
    FillMesh m = *rays;
    for (auto& v : m.vertices) v.pos = v.pos * (1 / pixel) + Vec2{2, 2}, v.color = unpremultiply_linear(v.color);
    feather_mesh_edges(m, 1.0f);
    const auto side = std::uint32_t(std::ceil(c.wide)) + 4;
    RgbaImage img(side, side);
    rasterize_mesh(img, m);
    const GradientSampler gradient(s);
    const Vec2 centre{c.w / 2, c.h / 2};
    int worst = 0, holes = 0, spill = 0;
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x) {
        const Vec2 at{(float(x) + 0.5f - 2) * pixel, (float(y) + 0.5f - 2) * pixel};
        // How far inside the shape, in pixels (negative outside).
        const Vec2 d = at - centre;
        float inside;
        if (c.kind == ShapeKind::Ellipse) {
          const float k = std::sqrt((d.x / (c.w / 2)) * (d.x / (c.w / 2)) + (d.y / (c.h / 2)) * (d.y / (c.h / 2)));
          inside = (1 - k) * std::min(c.w, c.h) / 2 / pixel;
        } else {
          inside = std::min(c.w / 2 - std::fabs(d.x), c.h / 2 - std::fabs(d.y)) / pixel;
        }
        const Rgba got = px(img, x, y);
        if (inside >= 1) {
          const Rgba want = gradient.at(at);
          if (got[3] + 2 < want[3]) ++holes;
          for (int i = 0; i < 4; ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        } else if (inside <= -1.5f && got[3] != 0) {
          ++spill;
        }
      }
    EXPECT_EQ(holes, 0);
    EXPECT_EQ(spill, 0);
    EXPECT_LE(worst, 4);
  }
}

// A gradient fill reaches the shape's own edge at every size and zoom, as a solid fill does: a
// point half a pixel inside any side is covered by the mesh, and a point a quarter of a pixel
// outside gets the fringe. The fill's pieces meet the outline where their vertices were joined,
// and a join wider than a pixel pulled corners of the outline inward (a big circle at a high zoom
// showed the page between its fill and its stroke; a circle 33 pixels across lost the fringe
// beside one corner).
TEST(InkGradientMesh, ReachesTheShapesEdgeAtEverySizeAndZoom) {
  auto cr = [](Vec2 u, Vec2 v) { return u.x * v.y - u.y * v.x; };
  // The largest alpha any triangle holding p gives it (0 when none holds it).
  auto alpha_at = [&](const FillMesh& m, Vec2 p) {
    float best = 0;
    for (std::size_t j = 0; j + 2 < m.indices.size(); j += 3) {
      const auto& A = m.vertices[m.indices[j]];
      const auto& B = m.vertices[m.indices[j + 1]];
      const auto& C = m.vertices[m.indices[j + 2]];
      const float area = cr(B.pos - A.pos, C.pos - A.pos);
      if (std::fabs(area) < 1e-12f) continue;
      const float wa = cr(B.pos - p, C.pos - p) / area, wb = cr(C.pos - p, A.pos - p) / area, wc = 1 - wa - wb;
      if (wa < -1e-4f || wb < -1e-4f || wc < -1e-4f) continue;
      best = std::max(best, wa * A.color[3] + wb * B.color[3] + wc * C.color[3]);
    }
    return best;
  };
  auto in_ring = [](const Polyline& P, Vec2 q) {
    bool in = false;
    for (std::size_t i = 0, j = P.size() - 1; i < P.size(); j = i++)
      if ((P[i].y > q.y) != (P[j].y > q.y) && q.x < (P[j].x - P[i].x) * (q.y - P[i].y) / (P[j].y - P[i].y) + P[i].x) in = !in;
    return in;
  };
  struct Shape {
    const char* name;
    Polyline outline;  // in a 100-unit box
    std::vector<Polyline> holes;
  };
  const Shape shapes[] = {
      {"star", star({50, 50}, 48, 22, 7), {}},
      {"frame with a hole", rect_outline(), {{{25, 25}, {75, 25}, {75, 75}, {25, 75}}}},
      {"U", {{0, 0}, {30, 0}, {30, 70}, {70, 70}, {70, 0}, {100, 0}, {100, 100}, {0, 100}}, {}},
      {"circle", {}, {}},  // the ellipse's own outline at the size it is painted
  };
  struct Fill {
    FillPaint paint;
    Vec2 from, to;
  };
  const Fill fills[] = {{FillPaint::Linear, {0, 0.5f}, {1, 0.5f}},
                        {FillPaint::Radial, {0.5f, 0.5f}, {1, 0.5f}},
                        {FillPaint::Radial, {0.3f, 0.6f}, {0.9f, 0.4f}},
                        {FillPaint::Angular, {0.5f, 0.5f}, {1, 0.5f}}};
  struct Size {
    float units, zoom;  // the shape's side in design units; screen pixels per unit
  };
  const Size sizes[] = {{100, 0.33f}, {100, 1}, {24, 64}, {1000, 1}, {1000, 8}, {1000, 64}};
  for (const auto& sh : shapes)
    for (const auto& f : fills)
      for (const auto& z : sizes) {
        SCOPED_TRACE(std::string(sh.name) + ", paint " + std::to_string(int(f.paint)) + ", from " + std::to_string(f.from.x) + " " +
                     std::to_string(f.from.y) + ", " + std::to_string(z.units) + " units at zoom " + std::to_string(z.zoom));
        ShapeItem s = gradient_rect(f.paint, {{0, {255, 255, 255, 255}}, {0.5f, {200, 40, 30, 255}}, {1, {0, 0, 90, 255}}});
        s.w = s.h = z.units;
        s.fill_from = f.from, s.fill_to = f.to;
        const float k = z.units / 100;
        Polyline outline;
        std::vector<Polyline> holes;
        if (sh.outline.empty()) {
          s.kind = ShapeKind::Ellipse;
          outline = shape_fill_polygons_at(s, canvas_tolerance(z.zoom), z.zoom)->outline;
        } else {
          for (Vec2 p : sh.outline) outline.push_back(p * k);
          for (const auto& h : sh.holes) {
            holes.emplace_back();
            for (Vec2 p : h) holes.back().push_back(p * k);
          }
        }
        auto g = render_shape_fill(outline, holes, s, gradient_tolerance(f.paint, z.zoom), 1 / z.zoom);
        ASSERT_TRUE(g);
        // In screen pixels, as the canvas paints it.
        FillMesh m = *g;
        for (auto& v : m.vertices) v.pos = v.pos * z.zoom;
        const bool fringe = f.paint != FillPaint::Angular;
        if (fringe) feather_mesh_edges(m, 1.0f);
        std::vector<Polyline> rings{outline};
        for (const auto& h : holes) rings.push_back(h);
        for (auto& r : rings)
          for (Vec2& p : r) p = p * z.zoom;
        auto filled = [&](Vec2 q) {
          if (!in_ring(rings[0], q)) return false;
          for (std::size_t i = 1; i < rings.size(); ++i)
            if (in_ring(rings[i], q)) return false;
          return true;
        };
        // Distance to the nearest side of any ring: samples meant for one side only.
        auto nearest_side = [&](Vec2 q) {
          float best = 1e30f;
          for (const auto& r : rings)
            for (std::size_t i = 0; i < r.size(); ++i) {
              const Vec2 a = r[i], d = r[(i + 1) % r.size()] - a;
              const float t = std::clamp(dot(q - a, d) / std::max(dot(d, d), 1e-12f), 0.0f, 1.0f);
              best = std::min(best, distance(q, a + d * t));
            }
          return best;
        };
        int bare_inside = 0, bare_fringe = 0;
        for (const auto& r : rings)
          for (std::size_t i = 0; i < r.size(); ++i) {
            const Vec2 a = r[i], b = r[(i + 1) % r.size()], d = b - a;
            const float len = length(d);
            if (len < 1) continue;
            const Vec2 n{-d.y / len, d.x / len};
            for (float t = 0.05f; t < 1; t += 0.1f) {
              const Vec2 on = a + d * t;
              const Vec2 side = filled(on + n * 0.5f) ? n : -n, in = on + side * 0.5f, out = on - side * 0.25f;
              if (filled(in) && nearest_side(in) > 0.49f && alpha_at(m, in) < 254) ++bare_inside;
              if (fringe && !filled(out) && nearest_side(out) > 0.24f && alpha_at(m, out) < 0.75f * 255 - 8) ++bare_fringe;
            }
          }
        EXPECT_EQ(bare_inside, 0);
        EXPECT_EQ(bare_fringe, 0);
      }
}

// ---- stroker ----

TEST(InkStroke, JoinsAndCapsByArea) {
  const float w = 10;
  const Polyline square{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const Polyline line{{0, 0}, {100, 0}};
  const float pi = 3.14159265f;
  struct Case {
    const char* name;
    Polyline pts;
    bool closed;
    StrokeJoin join;
    StrokeCap cap;
    float area;
  };
  const Case cases[] = {
      {"miter square", square, true, StrokeJoin::Miter, StrokeCap::Butt, 110 * 110 - 90 * 90},
      {"bevel square", square, true, StrokeJoin::Bevel, StrokeCap::Butt, 110 * 110 - 90 * 90 - 4 * 12.5f},
      {"round square", square, true, StrokeJoin::Round, StrokeCap::Butt,
       110 * 110 - 90 * 90 - 4 * (25 - pi * 25 / 4)},
      {"butt line", line, false, StrokeJoin::Miter, StrokeCap::Butt, 1000},
      {"square caps", line, false, StrokeJoin::Miter, StrokeCap::Square, 1100},
      {"round caps", line, false, StrokeJoin::Miter, StrokeCap::Round, 1000 + pi * 25},
      {"closed two points draw open", line, true, StrokeJoin::Miter, StrokeCap::Butt, 1000},
  };
  for (const auto& c : cases) {
    // As one area: the ink laid in an image, and the ink of the coverage mesh's quads, add up to
    // the stroke's area.
    Polyline at;
    for (Vec2 p : c.pts) at.push_back(p + Vec2{20, 20});
    RgbaImage img(150, 150);
    ASSERT_TRUE(fill_stroke_coverage(img, at, c.closed, w, {0, 0, 0, 255}, c.join, c.cap)) << c.name;
    double ink = 0;
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) ink += img.pixels[i] / 255.0;
    EXPECT_NEAR(ink, c.area, c.area * 0.01f) << c.name;
    auto m = stroke_coverage_mesh(at, c.closed, w, {0, 0, 0, 255}, c.join, c.cap);
    ASSERT_TRUE(m) << c.name;
    double mesh_ink = 0;
    for (std::size_t t = 0; t + 2 < m->indices.size(); t += 3) {
      const auto& a = m->vertices[m->indices[t]];
      const Vec2 p = a.pos, q = m->vertices[m->indices[t + 1]].pos, r = m->vertices[m->indices[t + 2]].pos;
      mesh_ink += std::fabs((q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y)) / 2 * a.color[3] / 255.0;
    }
    EXPECT_NEAR(mesh_ink, c.area, c.area * 0.015f) << c.name;
  }
}

// An opaque stroke's mesh is its pieces as they are; painted, it takes the pixels whose larger
// part the stroke's area covers.
TEST(InkStroke, OpaquePiecesCoverWhatTheStrokesAreaCovers) {
  const Polyline zig{{10, 10}, {60, 12}, {20, 40}, {70, 70}, {15, 72}};
  for (auto join : {StrokeJoin::Miter, StrokeJoin::Round, StrokeJoin::Bevel})
    for (auto cap : {StrokeCap::Butt, StrokeCap::Round, StrokeCap::Square}) {
      auto opaque = tessellate_stroke(zig, false, 9, {0, 0, 0, 255}, join, cap);
      ASSERT_TRUE(opaque);
      RgbaImage a(90, 90), b(90, 90);
      rasterize_mesh(a, *opaque);
      ASSERT_TRUE(fill_stroke_coverage(b, zig, false, 9, {0, 0, 0, 255}, join, cap));
      int differ = 0, covered = 0;
      for (std::uint32_t y = 0; y < 90; ++y)
        for (std::uint32_t x = 0; x < 90; ++x) {
          covered += px(b, x, y)[3] > 127;
          differ += (px(a, x, y)[3] != 0) != (px(b, x, y)[3] > 127);
        }
      EXPECT_GT(covered, 1000);
      EXPECT_LE(differ, covered / 30) << int(join) << " " << int(cap);
    }
}

TEST(InkStroke, SharpMiterIsClippedAtTheLimit) {
  // A spike turning back at a very sharp angle: the miter would reach far; it is cut at 8 × w/2.
  const Polyline spike{{0, 0}, {100, 0}, {0, 2}};
  auto m = tessellate_stroke(spike, false, 10, {0, 0, 0, 255}, StrokeJoin::Miter, StrokeCap::Butt);
  ASSERT_TRUE(m);
  float max_x = 0;
  for (const auto& v : m->vertices) max_x = std::max(max_x, v.pos.x);
  EXPECT_NEAR(max_x, 140, 0.5f) << "clipped flat at the limit, not bevelled and not unbounded";
}

TEST(InkStroke, NothingForInvisibleOrDegenerateInput) {
  const Polyline line{{0, 0}, {10, 0}};
  EXPECT_FALSE(tessellate_stroke(line, false, 2, {0, 0, 0, 0}, StrokeJoin::Miter, StrokeCap::Butt));
  EXPECT_FALSE(tessellate_stroke(line, false, 0, {0, 0, 0, 255}, StrokeJoin::Miter, StrokeCap::Butt));
  EXPECT_FALSE(tessellate_stroke({{1, 1}}, false, 2, {0, 0, 0, 255}, StrokeJoin::Miter, StrokeCap::Butt));
}

TEST(InkStroke, TranslucentOverlapIsCoveredOnce) {
  // Round joins and caps overlap the segment quads; as one area each point is covered once.
  const Polyline zig{{10, 10}, {60, 10}, {60, 60}};
  RgbaImage img(80, 80);
  ASSERT_TRUE(fill_stroke_coverage(img, zig, false, 10, {0, 0, 0, 128}, StrokeJoin::Round, StrokeCap::Round));
  EXPECT_EQ(px(img, 60, 10)[3], 128) << "at the join";
  EXPECT_EQ(px(img, 30, 10)[3], 128) << "on a segment";
  EXPECT_EQ(px(img, 10, 10)[3], 128) << "at the cap";
}

// ---- polygon outline, curve text, pattern clips ----

TEST(InkPolygonOutline, RingsElsePoints) {
  ShapeItem s;
  s.kind = ShapeKind::Polygon;
  s.points = {{0, 0}, {10, 0}, {0, 10}};
  s.holes = {{{1, 1}, {2, 1}, {1, 2}}};
  auto node = [](float x, float y) {
    PathNode n;
    n.pos = {x, y};
    return n;
  };
  s.path_rings = {PathRing{{node(5, 5)}, true}};  // flattens to one point: dropped
  auto r = polygon_outline_and_holes(s, 0.5f);
  EXPECT_EQ(r.outline, s.points);
  EXPECT_EQ(r.holes, s.holes);
  s.path_rings = {PathRing{{node(0, 0), node(4, 0), node(0, 4)}, true},
                  PathRing{{node(1, 1), node(2, 1), node(1, 2)}, true}};
  r = polygon_outline_and_holes(s, 0.5f);
  EXPECT_GE(r.outline.size(), 3u);
  EXPECT_EQ(r.holes.size(), 1u);
}

TEST(InkCurveText, WrapCases) {
  struct Case {
    const char* name;
    std::u32string text;
    float width;
    std::vector<LineRange> expected;
  };
  const Case cases[] = {
      {"blank lines vanish", U"A\n\nB", 100, {{0, 1}, {3, 4}}},
      {"break after space", U"ab cd", 3.5f, {{0, 3}, {3, 5}}},
      {"long word breaks before overflow", U"abcdef", 3.5f, {{0, 3}, {3, 6}}},
      {"fits", U"abc", 10, {{0, 3}}},
      {"only newlines", U"\n\n", 10, {{0, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<float> adv(c.text.size(), 1.0f);
    for (std::size_t i = 0; i < c.text.size(); ++i)
      if (c.text[i] == U'\n') adv[i] = 0;
    EXPECT_EQ(wrap_chars_to_width(c.text, adv, 0.25f, c.width), c.expected) << c.name;
  }
}

TEST(InkCurveText, DistancesOffsetsAndFontSize) {
  Polyline p{{0, 0}, {10, 0}, {10, 10}};
  auto l = polyline_cumulative_lengths(p);
  EXPECT_FLOAT_EQ(l.total, 20);
  auto at = point_at_distance(p, l.lengths, 15);
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->point.x, 10, 1e-4);
  EXPECT_NEAR(at->point.y, 5, 1e-4);
  EXPECT_NEAR(at->angle, 3.14159265f / 2, 1e-4);
  EXPECT_FALSE(point_at_distance({{0, 0}}, {0}, 0));
  auto off = offset_polyline({{0, 0}, {10, 0}}, 2);
  EXPECT_EQ(off[0], (Vec2{0, 2})) << "left normal (-dy, dx) with y down";
  EXPECT_FLOAT_EQ(curve_text_font_size(14, 0.5f), 7);
  EXPECT_FLOAT_EQ(curve_text_font_size(14, 20), 96);
  EXPECT_FLOAT_EQ(curve_text_font_size(10, 1.1f), 11);
  EXPECT_NEAR(curve_text_font_size(10, 1.13f), 11.3f, 1e-4);
}

TEST(InkPatternClip, Diagonals) {
  Box b{0, 0, 10, 10};
  auto r = clip_rising_diagonal(10, b);  // x + y = 10: the box's other diagonal
  ASSERT_TRUE(r);
  EXPECT_EQ(r->a, (Vec2{0, 10}));
  EXPECT_EQ(r->b, (Vec2{10, 0}));
  auto f = clip_falling_diagonal(5, b);  // x - y = 5
  ASSERT_TRUE(f);
  EXPECT_EQ(f->a, (Vec2{10, 5}));
  EXPECT_EQ(f->b, (Vec2{5, 0}));
  EXPECT_FALSE(clip_rising_diagonal(25, b));
  EXPECT_FALSE(clip_rising_diagonal(0, b)) << "touching one corner gives no segment";
}

}  // namespace
}  // namespace wd::ink_slate
