// The shape painter, headless: what reaches the draw list.
#include "panels/ink_slate/painter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cmath>

#include "fonts.hpp"
#include "i18n.hpp"
#include "ink_slate/model.hpp"
#include "common/jobs.hpp"
#include "support/gui_harness.hpp"
#include "support/thread_time.hpp"
#include "support/wait.hpp"
#include "wd/paint.hpp"

namespace wd::panels::ink {
namespace {

// The hang guard of a wait for mesh jobs. They run at a lowered priority: with every core busy
// (two cores, four test programs and their frames) they get a small share of a core, and the
// long outline's marks, about 5 s of work, took more than a minute to come.
constexpr std::chrono::minutes kMeshJobsWithin{5};

struct Drawn {
  ImVec2 min{FLT_MAX, FLT_MAX};
  ImVec2 max{-FLT_MAX, -FLT_MAX};
  std::vector<ImDrawVert> vertices;
};

// Paints inside one harness frame and returns the vertices it added.
Drawn paint_and_collect(wd::test::GuiHarness& h, const std::function<void(ImDrawList*)>& paint) {
  Drawn out;
  h.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int start = dl->VtxBuffer.Size;
    paint(dl);
    for (int i = start; i < dl->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = dl->VtxBuffer[i];
      out.vertices.push_back(v);
      out.min = ImVec2(std::min(out.min.x, v.pos.x), std::min(out.min.y, v.pos.y));
      out.max = ImVec2(std::max(out.max.x, v.pos.x), std::max(out.max.y, v.pos.y));
    }
  });
  return out;
}

ShapeItem stroked_rect(float stroke_width) {
  ShapeItem s = ink_slate::new_shape("r", 100, 100, 100, 50);
  s.fill_rgba = {0, 0, 0, 0};
  s.stroke_rgba = {255, 0, 0, 255};
  s.stroke_width = stroke_width;
  s.stroke_join = ink_slate::StrokeJoin::Miter;
  s.stroke_cap = ink_slate::StrokeCap::Butt;
  return s;
}


// A line of 20,000 points writes some 80,000 vertices: each of its runs of points comes whole
// (16-bit indices count from where a run starts), the closing segment too, in an open line and
// a closed one, thin and thick.
TEST(InkPaintPrimitives, ALineOfManyPointsIsDrawnAlongItsWholeLength) {
  wd::test::GuiHarness h;
  const ImU32 colour = IM_COL32(72, 186, 154, 255);
  std::vector<ImVec2> pts;
  for (int i = 0; i < 20000; ++i) {
    const double a = 1.8 * 3.141592653589793 * i / 20000;  // an arc: closing it adds a long chord
    pts.push_back(ImVec2(float(400 + 300 * std::cos(a)), float(400 + 300 * std::sin(a))));
  }
  for (const float width : {1.5f, 3.0f})
    for (const bool closed : {false, true}) {
      h.frame([&] { paint_polyline(ImGui::GetWindowDrawList(), pts, closed, width, colour); });
      int missing = 0;
      for (std::size_t i = 0; i + 1 < pts.size(); i += 97) {
        const ImVec2 mid((pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
        if (!h.painted_at(colour, mid)) ++missing;
      }
      EXPECT_EQ(missing, 0) << "width " << width << (closed ? " closed" : " open");
      const ImVec2 gap((pts.back().x + pts.front().x) / 2, (pts.back().y + pts.front().y) / 2);
      EXPECT_EQ(h.painted_at(colour, gap), closed) << "width " << width;
    }
}

TEST(InkPainter, StrokeWidthsGiveTheVertexExtents) {
  wd::test::GuiHarness h;
  struct Case {
    const char* name;
    float stroke_width;
    float zoom;
    bool selected;
    float screen_width;  // 0: nothing drawn
  };
  const Case cases[] = {
      {"thin stroke at least one point", 0.2f, 1, false, 1.0f},
      {"thin stroke selected", 0.2f, 1, true, 1.5f},
      {"scaled by the zoom", 4, 2, false, 8},
      {"zero width draws nothing", 0, 1, true, 0},
  };
  for (const auto& c : cases) {
    clear_mesh_cache();
    ShapeItem s = stroked_rect(c.stroke_width);
    ScreenMap map{c.zoom, ImVec2(10, 20)};
    PaintOptions o;
    o.selected = c.selected;
    Drawn d = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, map, o); });
    if (c.screen_width == 0) {
      EXPECT_TRUE(d.vertices.empty()) << c.name;
      continue;
    }
    const float fringe = 1.0f;  // one physical pixel at one pixel per point
    const float half = c.screen_width / 2 + fringe;
    EXPECT_NEAR(d.min.x, 10 + 100 * c.zoom - half, 0.02f) << c.name;
    EXPECT_NEAR(d.min.y, 20 + 100 * c.zoom - half, 0.02f) << c.name;
    EXPECT_NEAR(d.max.x, 10 + 200 * c.zoom + half, 0.02f) << c.name;
    EXPECT_NEAR(d.max.y, 20 + 150 * c.zoom + half, 0.02f) << c.name;
  }
}

TEST(InkPainter, MissingPictureShowsPlaceholderAndStillStrokes) {
  wd::test::GuiHarness h;
  wd::set_current_lang(h.context(), AppLocale::En);
  ShapeItem s = ink_slate::new_image_shape("img", "/nowhere/picture.png", 50, 50, 200, 100);
  s.stroke_rgba = {0, 0, 255, 255};
  s.stroke_width = 2;
  Drawn d = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{1, ImVec2(0, 0)}, {}); });
  auto text = h.find_text("Missing image");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->colour, IM_COL32(130, 140, 155, 255));
  EXPECT_NEAR(text->pos.x + wd::paint::text_width("Missing image", 12) / 2, 150, 2) << "centred on the box";
  EXPECT_TRUE(h.drew_colour(IM_COL32(60, 70, 90, 120), ImRect(50, 50, 250, 150)));
  EXPECT_TRUE(h.drew_colour(IM_COL32(0, 0, 255, 255), ImRect(40, 40, 260, 160)));
  // With a picture the quad is textured white and no placeholder text is drawn.
  PaintOptions with_picture;
  with_picture.picture = ImGui::GetIO().Fonts->TexID ? ImGui::GetIO().Fonts->TexID : reinterpret_cast<ImTextureID>(1);
  paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{1, ImVec2(0, 0)}, with_picture); });
  EXPECT_FALSE(h.find_text("Missing image"));
}

TEST(InkPainter, CachedMeshesFollowThePanAndTheShape) {
  wd::test::GuiHarness h;
  clear_mesh_cache();
  ShapeItem s = ink_slate::new_shape("g", 0, 0, 100, 100);
  s.id = "shape_gradient";
  s.fill_paint = ink_slate::FillPaint::Linear;
  s.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
  s.stroke_width = 0;
  Drawn a = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{1, ImVec2(0, 0)}, {}); });
  Drawn b = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{1, ImVec2(30, 40)}, {}); });
  ASSERT_FALSE(a.vertices.empty());
  ASSERT_EQ(a.vertices.size(), b.vertices.size());
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    EXPECT_NEAR(b.vertices[i].pos.x, a.vertices[i].pos.x + 30, 1e-3f);
    EXPECT_NEAR(b.vertices[i].pos.y, a.vertices[i].pos.y + 40, 1e-3f);
  }
  // The shape's painting and its fill's mesh (drawn scaled while the fill at another zoom is built).
  EXPECT_EQ(cached_mesh_count(), 2u);
  // A changed stop colour is painted at once, not taken from the kept mesh.
  s.fill_stops[0].rgba = {0, 255, 0, 255};
  Drawn c = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{1, ImVec2(30, 40)}, {}); });
  bool green = false;
  for (const auto& v : c.vertices) green = green || v.col == IM_COL32(0, 255, 0, 255);
  EXPECT_TRUE(green);
}

// A star polygon of 2,000 points whose every edge crosses most others: the tessellator, which made
// a vertex of each of its million crossings, held the frame (or a job) for minutes. Its fill is
// covered by scanlines at the zoom instead, whatever its paint: painted at once, within the star,
// in its colour, its gradient running across it, or its pattern's tint far zoomed out.
TEST(InkPainter, AnOutlineOfAMillionCrossingsIsFilledByScanlines) {
  wd::test::GuiHarness h;
  clear_mesh_cache();
  std::vector<ink_slate::Vec2> points;
  for (int i = 0; i < 2000; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 999 / 2000;
    points.push_back({250 + 200 * float(std::cos(a)), 250 + 200 * float(std::sin(a))});
  }
  using ink_slate::FillPaint;
  struct Case {
    FillPaint paint;
    ink_slate::FillPattern pattern;
    std::vector<float> zooms;
  };
  const Case cases[] = {
      {FillPaint::Solid, ink_slate::FillPattern::Solid, {1.0f, 0.5f}},
      {FillPaint::Linear, ink_slate::FillPattern::Solid, {1.0f, 0.5f}},
      {FillPaint::Radial, ink_slate::FillPattern::Solid, {1.0f}},
      {FillPaint::Angular, ink_slate::FillPattern::Solid, {1.0f}},
      {FillPaint::Solid, ink_slate::FillPattern::Hatch, {0.2f}},
  };
  for (const Case& c : cases) {
    ShapeItem s = ink_slate::new_polygon_shape("star", points);
    s.fill_rgba = {40, 90, 200, 255};
    s.fill_pattern = c.pattern;
    if (c.paint != FillPaint::Solid) {
      ink_slate::set_fill_paint(s, c.paint);
      s.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}};
    }
    s.stroke_rgba = {0, 0, 0, 0};
    s.stroke_width = 0;
    s.id.clear();  // painted into the frame's own list (not kept on the GPU), where it is read here
    for (float zoom : c.zooms) {
      SCOPED_TRACE(testing::Message() << "paint " << int(c.paint) << " pattern " << int(c.pattern) << " zoom " << zoom);
      const double t0 = testsupport::thread_seconds();
      Drawn d = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{zoom, ImVec2(10, 20)}, {}); });
      EXPECT_LT(testsupport::thread_seconds() - t0, 2.0) << "processor seconds of the frame";
      ASSERT_FALSE(d.vertices.empty());
      EXPECT_GE(d.min.x, 10 + 50 * zoom - 2);
      EXPECT_LE(d.max.x, 10 + 450 * zoom + 2);
      EXPECT_GE(d.min.y, 20 + 50 * zoom - 2);
      EXPECT_LE(d.max.y, 20 + 450 * zoom + 2);
      auto channel = [](ImU32 col, int shift) { return int((col >> shift) & 0xFF); };
      if (c.paint == FillPaint::Solid && c.pattern == ink_slate::FillPattern::Solid) {
        std::size_t blue = 0;
        for (const auto& v : d.vertices) blue += (v.col & 0x00FFFFFF) == (IM_COL32(40, 90, 200, 0) & 0x00FFFFFF);
        EXPECT_EQ(blue, d.vertices.size());
      } else if (c.paint == FillPaint::Solid) {
        // The tint a pattern too fine to draw leaves comes over the faint base colour (alpha 40
        // of 255): about as much alpha again as the base alone.
        ShapeItem base = s;
        base.fill_pattern = ink_slate::FillPattern::Solid;
        base.fill_rgba[3] = 40;
        Drawn b = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, base, ScreenMap{zoom, ImVec2(10, 20)}, {}); });
        auto alpha_sum = [&](const Drawn& x) {
          double sum = 0;
          for (const auto& v : x.vertices) sum += channel(v.col, IM_COL32_A_SHIFT);
          return sum;
        };
        ASSERT_GT(alpha_sum(b), 0);
        EXPECT_GT(alpha_sum(d), 1.8 * alpha_sum(b));
      } else {
        // The gradient's two ends both show inside the star.
        bool red = false, blue = false;
        for (const auto& v : d.vertices) {
          if (channel(v.col, IM_COL32_A_SHIFT) < 128) continue;
          const int r = channel(v.col, IM_COL32_R_SHIFT), b = channel(v.col, IM_COL32_B_SHIFT);
          red = red || (r > 200 && b < 60);
          blue = blue || (b > 200 && r < 60);
        }
        EXPECT_TRUE(red);
        EXPECT_TRUE(blue);
      }
    }
  }
}

// A pattern over a long self-crossing outline: which of its marks fall inside (or, zoomed out,
// the tint that covers it) costs seconds for 20,000 points, so with a job runner it is built by a
// job and kept: no frame that paints it takes long, and once built it shows in its colour (the
// tint's alpha, or the marks' ink).
TEST(InkPainter, APatternOverALongSelfCrossingOutlineIsBuiltByAJob) {
  wd::test::GuiHarness h;
  clear_mesh_cache();
  jobs::JobRunner runner;
  std::vector<ink_slate::Vec2> points;
  for (int i = 0; i < 20000; ++i) {
    const double a = 2 * 3.14159265358979 * double(i) * 9999 / 20000;
    points.push_back({200 + 180 * float(std::cos(a)), 200 + 180 * float(std::sin(a))});
  }
  ShapeItem s = ink_slate::new_polygon_shape("star", points);
  s.id = "star";
  s.fill_rgba = {40, 200, 120, 255};
  s.fill_pattern = ink_slate::FillPattern::Hatch;
  s.stroke_rgba = {0, 0, 0, 0};
  s.stroke_width = 0;
  struct Case {
    float zoom;
    ImU32 shown;  // the tint below 2 pixels between lines, else the lines' ink
  };
  // The colour, or (covered by scanlines) the colour with its alpha scaled by a pixel's coverage.
  auto shown = [&](ImU32 colour) {
    const auto alpha = float((colour >> IM_COL32_A_SHIFT) & 0xFF);
    for (int level = 1; level <= 32; ++level) {
      const ImU32 a = ink_slate::round_to_byte(alpha * float(level) / 32);
      if (h.drew_colour((colour & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT), ImRect(0, 0, 4000, 4000))) return true;
    }
    return false;
  };
  for (const Case& c : {Case{0.2f, IM_COL32(40, 200, 120, 42)}, Case{1.0f, IM_COL32(40, 200, 120, 110)}}) {
    SCOPED_TRACE(c.zoom);
    double longest = 0;
    auto frame = [&] {
      const double t0 = testsupport::thread_seconds();
      h.frame([&] {
        MeshJobScope scope(runner);
        paint_shape(ImGui::GetWindowDrawList(), s, ScreenMap{c.zoom, ImVec2(0, 0)}, {});
      });
      longest = std::max(longest, testsupport::thread_seconds() - t0);
    };
    // Until the pieces are all in: a frame that builds nothing and shows the pattern.
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
          const std::size_t built = mesh_builds();
          frame();
          return mesh_jobs_running() == 0 && mesh_builds() == built && shown(c.shown);
        },
        kMeshJobsWithin));
    EXPECT_LT(longest, 0.25) << "seconds of the longest frame";
  }
}

// A pattern's marks over a long self-crossing outline zoomed in: which of them fall inside is asked
// once per line of the pattern (each line crossed with the outline's edges), so the job brings
// them at once where it held a core for many seconds; and a job still running at exit stops
// between two lines, so closing does not wait for it to end.
TEST(InkPainter, APatternsMarksOverALongOutlineAreBuiltAtOnceAndStopAtExit) {
  wd::test::GuiHarness h;
  auto star = [](int n, int k) {
    std::vector<ink_slate::Vec2> points;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * 3.14159265358979 * double((std::int64_t(i) * k) % n) / n;
      points.push_back({500 + 480 * float(std::cos(a)), 500 + 480 * float(std::sin(a))});
    }
    ShapeItem s = ink_slate::new_polygon_shape("star", points);
    s.id = "star" + std::to_string(n);
    s.fill_pattern = ink_slate::FillPattern::Hatch;
    return s;
  };
  const Rgba ink{40, 200, 120, 110};
  auto runner = std::make_unique<jobs::JobRunner>();
  auto paint = [&](const ShapeItem& s, float zoom) {
    h.frame([&] {
      MeshJobScope scope(*runner);
      paint_pattern(ImGui::GetWindowDrawList(), s, ScreenMap{zoom, ImVec2(-1500, -1500)}, s.fill_pattern, ink);
    });
  };
  // Until built: the seconds it took, and the processor seconds of its jobs (which run at a
  // lowered priority, so on a busy machine they wait for a core far longer than they work).
  struct Took {
    double wall, jobs;
  };
  auto build = [&](const ShapeItem& s, float zoom) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = testsupport::other_threads_seconds();
    const bool built = testsupport::wait_until(
        [&] {
          paint(s, zoom);
          return mesh_jobs_running() == 0 && h.drew_colour(imgui_colour(ink), ImRect(0, 0, 4000, 4000));
        },
        kMeshJobsWithin);
    EXPECT_TRUE(built);
    return Took{std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                testsupport::other_threads_seconds() - cpu0};
  };
  clear_mesh_cache();
  const Took star_marks = build(star(20000, 9999), 4);
  EXPECT_LT(star_marks.jobs, 2.0) << "processor seconds of the jobs, " << star_marks.wall << " s in all";
  // A longer outline, whose marks take a while: built once whole, then again at another zoom
  // and the program closed meanwhile.
  const ShapeItem longer = star(300000, 149999);
  const double whole = build(longer, 4).wall;
  paint(longer, 4.5f);
  ASSERT_GT(mesh_jobs_running(), 0u);
  const auto t0 = std::chrono::steady_clock::now();
  runner->shutdown();
  const double exit_wait = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(exit_wait, whole / 4) << "built whole in " << whole << " s";
  clear_mesh_cache();
}

// Shapes kept between frames, painted after a pan, match the same shapes painted directly (without
// an id nothing is kept), and a pan builds nothing; a changed shape or zoom is built again.
// Turned and mitred, gradient, hatched, rounded and open paths, and an arrow without text.
std::vector<ShapeItem> mixed_shapes() {
  using namespace ink_slate;
  std::vector<ShapeItem> shapes;
  ShapeItem turned = new_shape("turned", 10, 10, 60, 40);
  turned.rotation = 0.3f;
  turned.stroke_width = 3;
  turned.stroke_join = StrokeJoin::Miter;
  shapes.push_back(turned);
  ShapeItem ellipse = new_shape("ellipse", 100, 10, 50, 30);
  ellipse.kind = ShapeKind::Ellipse;
  ellipse.fill_paint = FillPaint::Linear;
  ellipse.fill_stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 128}}};
  shapes.push_back(ellipse);
  ShapeItem star = new_polygon_shape("star", {{0, 80}, {16, 86}, {32, 80}, {24, 96}, {28, 112}, {16, 102}, {4, 112}});
  star.fill_pattern = FillPattern::Hatch;
  shapes.push_back(star);
  PathRing ring = build_ring_from_points({{60, 80}, {92, 80}, {92, 112}, {60, 112}}, true);
  ring.nodes[0].hout = {8, -8};
  ring.nodes[1].corner_radius = 6;
  PathRing open = build_ring_from_points({{100, 80}, {130, 90}, {110, 120}}, false);
  shapes.push_back(new_path_shape("closed path", {ring}));
  shapes.push_back(new_path_shape("open path", {open}));
  ShapeItem arrow = new_curve_arrow_shape("arrow", ArrowKind::Cubic, {150, 60}, {220, 140});
  arrow.label_text = "";
  shapes.push_back(arrow);
  for (std::size_t i = 0; i < shapes.size(); ++i) shapes[i].id = "kept" + std::to_string(i);
  return shapes;
}

TEST(InkPainter, PanReusesKeptShapesAndMatchesDirectPainting) {
  wd::test::GuiHarness h;
  clear_mesh_cache();
  std::vector<ShapeItem> shapes = mixed_shapes();

  auto paint_all = [&](const std::vector<ShapeItem>& list, ScreenMap map) {
    return paint_and_collect(h, [&](ImDrawList* dl) {
      for (const auto& s : list) paint_shape(dl, s, map, {});
    });
  };
  auto expect_same = [&](float zoom, ImVec2 offset, const char* what) {
    std::vector<ShapeItem> direct = shapes;
    for (auto& s : direct) s.id.clear();
    Drawn kept = paint_all(shapes, {zoom, offset});
    Drawn fresh = paint_all(direct, {zoom, offset});
    ASSERT_FALSE(fresh.vertices.empty()) << what;
    ASSERT_EQ(kept.vertices.size(), fresh.vertices.size()) << what;
    // Built at a zero offset the stroker rounds differently: a hundredth of a point at most.
    for (std::size_t i = 0; i < kept.vertices.size(); ++i) {
      ASSERT_NEAR(kept.vertices[i].pos.x, fresh.vertices[i].pos.x, 0.02f) << what << " vertex " << i;
      ASSERT_NEAR(kept.vertices[i].pos.y, fresh.vertices[i].pos.y, 0.02f) << what << " vertex " << i;
      ASSERT_EQ(kept.vertices[i].col, fresh.vertices[i].col) << what << " vertex " << i;
      ASSERT_EQ(kept.vertices[i].uv.x, fresh.vertices[i].uv.x) << what << " vertex " << i;
      ASSERT_EQ(kept.vertices[i].uv.y, fresh.vertices[i].uv.y) << what << " vertex " << i;
    }
  };
  for (float zoom : {0.5f, 1.7f}) {
    paint_all(shapes, {zoom, ImVec2(0, 0)});
    const std::size_t built = mesh_builds();
    for (ImVec2 offset : {ImVec2(13.25f, -7.5f), ImVec2(-401, 250.125f)}) expect_same(zoom, offset, "after a pan");
    EXPECT_EQ(mesh_builds(), built) << "a pan at zoom " << zoom << " builds no mesh";
  }
  const std::size_t built = mesh_builds();
  shapes[0].x += 5;
  shapes[2].fill_rgba = {10, 20, 30, 255};
  expect_same(1.7f, ImVec2(3, 4), "after an edit");
  EXPECT_GT(mesh_builds(), built);
}

// The canvas mesh keeps, at a zero offset, what painting the shapes directly writes at the pan's
// offset; a shape that must be painted each frame (a text box with its text, dimension labels)
// splits the runs and is painted between them, in order.
TEST(InkCanvasMesh, RunsHoldWhatDirectPaintingWritesAndSplitAtDirectShapes) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  wd::set_current_lang(h.context(), AppLocale::En);
  clear_mesh_cache();
  std::vector<ShapeItem> shapes = mixed_shapes();
  ShapeItem text = new_text_box_shape("text", 40, 130, 120, 40);
  text.id = "text";
  text.label_text = "Hello";
  ShapeItem dims = new_shape("dims", 180, 130, 30, 30);
  dims.id = "dims";
  dims.show_dims = true;
  shapes.insert(shapes.begin() + 3, text);
  shapes.push_back(dims);
  const std::vector<std::vector<ShapeItem>> runs = {{shapes.begin(), shapes.begin() + 3},
                                                    {shapes.begin() + 4, shapes.end() - 1}};

  const ScreenMap map{1.7f, ImVec2(37.5f, -12)};
  const Box everywhere{-1000, -1000, 4000, 4000};
  CanvasMesh mesh;
  std::vector<CanvasShape> list;
  for (const auto& s : shapes) list.push_back({&s, {}});
  std::vector<wd::mesh::DrawnMesh> callbacks;
  int written = 0;
  const std::size_t builds = canvas_mesh_builds();
  h.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    mesh.rebuild(dl, 1, everywhere, map.zoom, list);
    const int before = dl->VtxBuffer.Size;
    mesh.draw(dl, map, everywhere, [](const ShapeItem&) { return PaintOptions{}; });
    written = dl->VtxBuffer.Size - before;
    for (const ImDrawCmd& cmd : dl->CmdBuffer)
      if (auto m = wd::mesh::drawn_mesh(cmd)) callbacks.push_back(*m);
  });
  EXPECT_EQ(canvas_mesh_builds(), builds + 1);
  EXPECT_EQ(mesh.runs(), 2u);
  EXPECT_EQ(mesh.direct_shapes(), 2u);
  EXPECT_GT(written, 0) << "the text and the labels are painted into the draw list";
  ASSERT_EQ(callbacks.size(), 2u);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    EXPECT_EQ(callbacks[r].offset.x, map.offset.x);
    EXPECT_EQ(callbacks[r].offset.y, map.offset.y);
    // Without ids nothing is kept: the shapes' own painting at the offset.
    std::vector<ShapeItem> direct = runs[r];
    for (auto& s : direct) s.id.clear();
    int indices = 0;
    Drawn fresh = paint_and_collect(h, [&](ImDrawList* dl) {
      const int before = dl->IdxBuffer.Size;
      for (const auto& s : direct) paint_shape(dl, s, map, {});
      indices = dl->IdxBuffer.Size - before;
    });
    const wd::mesh::MeshData& kept = *callbacks[r].data;
    ASSERT_EQ(kept.vertices.size(), fresh.vertices.size()) << "run " << r;
    EXPECT_EQ(kept.indices.size(), static_cast<std::size_t>(indices)) << "run " << r;
    for (std::size_t i = 0; i < kept.vertices.size(); ++i) {
      const ImDrawVert& k = kept.vertices[i];
      const ImDrawVert& d = fresh.vertices[i];
      ASSERT_NEAR(k.pos.x + map.offset.x, d.pos.x, 0.02f) << "run " << r << " vertex " << i;
      ASSERT_NEAR(k.pos.y + map.offset.y, d.pos.y, 0.02f) << "run " << r << " vertex " << i;
      ASSERT_EQ(k.col, d.col) << "run " << r << " vertex " << i;
      ASSERT_EQ(k.uv.x, d.uv.x) << "run " << r << " vertex " << i;
      ASSERT_EQ(k.uv.y, d.uv.y) << "run " << r << " vertex " << i;
    }
  }
  // Shapes outside the view are not painted directly; the runs are still drawn (the clip hides them).
  h.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    mesh.draw(dl, map, Box{5000, 5000, 100, 100}, [](const ShapeItem&) { return PaintOptions{}; });
    written = dl->VtxBuffer.Size - before;
  });
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(mesh.current(1, Box{0, 0, 100, 100}));
  EXPECT_FALSE(mesh.current(2, Box{0, 0, 100, 100})) << "another key";
  EXPECT_FALSE(mesh.current(1, Box{2900, 0, 200, 100})) << "beyond the region painted";
}

// A new font atlas (glyphs or a size added) moves the white pixel and replaces the texture. Runs
// painted in flat colours hold no uvs and take those of the frame, so they stay current and are not
// painted again; runs with uvs of their own (thin strokes drawn from the atlas's line texture) are.
TEST(InkCanvasMesh, RunsInFlatColoursOutliveANewAtlas) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  clear_mesh_cache();
  auto grid = [](float stroke) {
    std::vector<ShapeItem> out;
    for (int i = 0; i < 40; ++i) {
      ShapeItem s = new_shape("r", static_cast<float>(i % 8) * 14, static_cast<float>(i / 8) * 14, 9, 9);
      s.id = "shape" + std::to_string(i) + "_" + std::to_string(stroke);
      s.stroke_width = stroke;
      out.push_back(s);
    }
    return out;
  };
  const Box everywhere{-1000, -1000, 4000, 4000};
  const auto other_atlas = reinterpret_cast<ImTextureID>(std::intptr_t(0x5eed));
  struct Case {
    float stroke;  // on screen at zoom 1: 1.5 is drawn as geometry, 1 from the line texture
    bool kept_with_new_atlas;
  };
  for (const Case& c : {Case{1.5f, true}, Case{1.0f, false}}) {
    const std::vector<ShapeItem> shapes = grid(c.stroke);
    std::vector<CanvasShape> list;
    for (const auto& s : shapes) list.push_back({&s, {}});
    CanvasMesh mesh;
    h.frame([&] { mesh.rebuild(ImGui::GetWindowDrawList(), 1, everywhere, 1, list); });
    const std::size_t built = mesh_builds();
    bool current_before = false, current_after = false;
    h.frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      current_before = mesh.current(1, Box{0, 0, 100, 100}, dl);
      dl->PushTextureID(other_atlas);
      current_after = mesh.current(1, Box{0, 0, 100, 100}, dl);
      mesh.rebuild(dl, 1, everywhere, 1, list);  // as the canvas would when not current
      dl->PopTextureID();
    });
    EXPECT_TRUE(current_before) << c.stroke;
    EXPECT_EQ(current_after, c.kept_with_new_atlas) << c.stroke;
    EXPECT_EQ(mesh_builds() == built, c.kept_with_new_atlas) << "shapes painted again, stroke " << c.stroke;
  }
}

// While a canvas mesh is drawn its shapes are painted by nobody, yet their kept meshes stay: an
// edit after a long pan paints again only the shape that changed.
TEST(InkCanvasMesh, KeptShapesStayWhileTheMeshIsDrawn) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  clear_mesh_cache();
  std::vector<ShapeItem> shapes = mixed_shapes();
  ShapeItem other = new_shape("other", 0, 0, 10, 10);
  other.id = "painted elsewhere";  // keeps the painter's clean-up running every frame
  const ScreenMap map{1, ImVec2(5, 5)};
  const Box everywhere{-1000, -1000, 4000, 4000};
  auto options = [](const ShapeItem&) { return PaintOptions{}; };
  CanvasMesh mesh;
  auto rebuild = [&] {
    std::vector<CanvasShape> list;
    for (const auto& s : shapes) list.push_back({&s, {}});
    h.frame([&] {
      mesh.rebuild(ImGui::GetWindowDrawList(), 1, everywhere, map.zoom, list);
      mesh.draw(ImGui::GetWindowDrawList(), map, everywhere, options);
    });
  };
  rebuild();
  h.frames(700, [&] {
    mesh.draw(ImGui::GetWindowDrawList(), map, everywhere, options);
    paint_shape(ImGui::GetWindowDrawList(), other, map, {});
  });
  const std::size_t built = mesh_builds();
  shapes[1].x += 3;
  rebuild();
  EXPECT_EQ(mesh_builds(), built + 1);
}

// Painting again after one shape changed gathers only the run holding it; the others are kept
// as they were (the same meshes, so nothing of theirs is uploaded again).
TEST(InkCanvasMesh, AnEditGathersOnlyTheRunOfTheChangedShape) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // the direct painting needs more than 64k
  clear_mesh_cache();
  std::vector<ShapeItem> shapes;
  for (int i = 0; i < 3000; ++i) {
    ShapeItem s = new_shape("r", static_cast<float>(i % 60) * 12, static_cast<float>(i / 60) * 12, 10, 10);
    s.id = "shape" + std::to_string(i);
    shapes.push_back(s);
  }
  const ScreenMap map{1, ImVec2(0, 0)};
  const Box everywhere{-1000, -1000, 4000, 4000};
  CanvasMesh mesh;
  auto runs_after_rebuild = [&] {
    std::vector<CanvasShape> list;
    for (const auto& s : shapes) list.push_back({&s, {}});
    h.frame([&] { mesh.rebuild(ImGui::GetWindowDrawList(), 1, everywhere, map.zoom, list); });
    std::vector<const wd::mesh::MeshData*> runs;
    for (std::size_t i = 0; i < mesh.runs(); ++i) runs.push_back(mesh.run_data(i));
    return runs;
  };
  const auto before = runs_after_rebuild();
  ASSERT_GE(before.size(), 4u) << "3000 shapes come in several runs";
  std::size_t vertices = 0;
  for (const auto* r : before) vertices += r->vertices.size();
  std::vector<ShapeItem> direct = shapes;
  for (auto& s : direct) s.id.clear();
  Drawn fresh = paint_and_collect(h, [&](ImDrawList* dl) {
    for (const auto& s : direct) paint_shape(dl, s, map, {});
  });
  EXPECT_EQ(vertices, fresh.vertices.size()) << "every shape in exactly one run";
  shapes[1500].fill_rgba = {1, 2, 3, 255};
  const auto after = runs_after_rebuild();
  ASSERT_EQ(after.size(), before.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_EQ(changed, 1u);
}

// Zoomed out until shapes are a pixel or two across, each is one quad where it stands, in its
// colour, at least a pixel each way; a little larger, it is painted in full again.
TEST(InkPainter, TinyShapesBecomeDotsWhereTheyStand) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  clear_mesh_cache();
  ShapeItem plain = new_shape("plain", 300, 300, 60, 40);
  plain.fill_rgba = {200, 10, 10, 255};
  plain.stroke_width = 0;
  std::vector<ShapeItem> shapes = mixed_shapes();
  shapes.push_back(plain);
  const ImVec2 offset(40.25f, 30.5f);
  for (const ShapeItem& shape : shapes) {
    ShapeItem s = shape;
    s.id.clear();
    const bool open = has_open_ring(s);
    if (open) s.fill_rgba = {200, 10, 10, 255};  // a line: its fill shows nowhere, not in its dot either
    const Box b = compute_shape_bounds(s);
    const float tiny = 2.0f / std::max(b.w, b.h);  // two pixels across
    Drawn d = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, {tiny, offset}, {}); });
    ASSERT_EQ(d.vertices.size(), 4u) << shape.name << ": one quad";
    EXPECT_GE(d.max.x - d.min.x, 1.0f) << shape.name;
    EXPECT_GE(d.max.y - d.min.y, 1.0f) << shape.name;
    EXPECT_LE(d.max.x - d.min.x, 6.0f) << shape.name;
    EXPECT_LE(d.max.y - d.min.y, 6.0f) << shape.name;
    const ImVec2 centre((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2);
    EXPECT_NEAR(centre.x, offset.x + (b.x + b.w / 2) * tiny, 1.5f) << shape.name;
    EXPECT_NEAR(centre.y, offset.y + (b.y + b.h / 2) * tiny, 1.5f) << shape.name;
    const ImU32 col = d.vertices[0].col;
    EXPECT_GT(col >> IM_COL32_A_SHIFT, 0u) << shape.name << ": the dot shows";
    // Its colour is the stroke's where the stroke covers most of it, the fill's without a stroke.
    const Rgba main = s.stroke_width > 0 ? s.stroke_rgba : s.fill_rgba;
    if (s.kind == ShapeKind::CurveArrow || open || s.stroke_width <= 0) {
      EXPECT_EQ((col >> IM_COL32_R_SHIFT) & 0xFF, main[0]) << shape.name;
      EXPECT_EQ((col >> IM_COL32_G_SHIFT) & 0xFF, main[1]) << shape.name;
      EXPECT_EQ((col >> IM_COL32_B_SHIFT) & 0xFF, main[2]) << shape.name;
    }
    const float larger = 8.0f / std::max(b.w, b.h);
    Drawn full = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, {larger, offset}, {}); });
    EXPECT_GE(std::max(full.max.x - full.min.x, full.max.y - full.min.y), 7.9f)
        << shape.name << " at eight pixels is painted in full";
  }
}

// A shape a few pixels across is painted as a simple polygon with its outline: a few triangles
// where the full painting takes dozens, in its fill's average colour, with a stroke thinner than
// a pixel drawn a pixel wide so that it shows. A curve arrow, a thin line, is painted so up to
// a few dozen pixels. Larger, each is painted in full again.
TEST(InkPainter, ShapesAFewPixelsAcrossArePaintedSimplyWithTheirOutline) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  clear_mesh_cache();
  const ImVec2 offset(40.25f, 30.5f);
  auto triangles = [&](const ShapeItem& s, float zoom, Drawn* drawn = nullptr) {
    std::size_t n = 0;
    Drawn d = paint_and_collect(h, [&](ImDrawList* dl) {
      const int i0 = dl->IdxBuffer.Size;
      paint_shape(dl, s, {zoom, offset}, {});
      n = std::size_t(dl->IdxBuffer.Size - i0) / 3;
    });
    if (drawn) *drawn = d;
    return n;
  };
  auto has = [](const Drawn& d, ImU32 col) {
    return std::any_of(d.vertices.begin(), d.vertices.end(), [&](const ImDrawVert& v) { return v.col == col; });
  };
  for (ShapeItem s : mixed_shapes()) {
    SCOPED_TRACE(s.name);
    s.id.clear();
    s.stroke_width = 0.3f;  // under a tenth of a pixel at the sizes below
    s.stroke_rgba = {250, 200, 20, 255};
    const Box b = compute_shape_bounds(s);
    const bool arrow = s.kind == ShapeKind::CurveArrow;
    const float across = arrow ? 24.0f : 7.0f;  // pixels
    const float zoom = across / std::max(b.w, b.h);
    Drawn d;
    const std::size_t few = triangles(s, zoom, &d);
    EXPECT_GT(few, 0u);
    EXPECT_LE(few, arrow ? 16u : 24u);
    EXPECT_TRUE(has(d, imgui_colour(s.stroke_rgba))) << "the thin outline shows";
    // Where it stands, as large as the shape (the outline's edge fringe a pixel or two beyond).
    EXPECT_NEAR(d.min.x, offset.x + b.x * zoom, arrow ? 6.0f : 2.5f);
    EXPECT_NEAR(d.max.y - d.min.y, b.h * zoom, arrow ? 8.0f : 4.0f);
    const bool open = std::any_of(s.path_rings.begin(), s.path_rings.end(), [](const PathRing& r) { return !r.closed; });
    if (!arrow && !open && s.fill_paint == FillPaint::Solid && s.fill_pattern == FillPattern::Solid && s.fill_rgba[3] != 0) {
      EXPECT_TRUE(has(d, imgui_colour(s.fill_rgba))) << "the fill shows";
    }
    const float larger = (arrow ? 120.0f : 40.0f) / std::max(b.w, b.h);
    EXPECT_GT(triangles(s, larger), few) << "painted in full when larger";
  }
}

// A canvas of many shapes zoomed out to a pixel or two each keeps a quad per shape, not the
// hundreds of vertices each one's outline, stroke and fringe take.
TEST(InkCanvasMesh, ManyTinyShapesKeepAQuadEach) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  h.io().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  clear_mesh_cache();
  const std::vector<ShapeItem> kinds = mixed_shapes();
  std::vector<ShapeItem> shapes;
  for (int i = 0; i < 1200; ++i) {
    ShapeItem s = kinds[static_cast<std::size_t>(i) % kinds.size()];
    s.id = "tiny" + std::to_string(i);
    const float dx = static_cast<float>(i % 40) * 300, dy = static_cast<float>(i / 40) * 300;
    translate_shape(s, dx, dy);
    shapes.push_back(std::move(s));
  }
  const float zoom = 0.015f;  // the largest of them (80 units) under two pixels
  std::vector<CanvasShape> list;
  for (const auto& s : shapes) list.push_back({&s, {}});
  CanvasMesh mesh;
  h.frame([&] { mesh.rebuild(ImGui::GetWindowDrawList(), 1, Box{-1000, -1000, 20000, 20000}, zoom, list); });
  std::size_t vertices = 0, indices = 0;
  for (std::size_t i = 0; i < mesh.runs(); ++i) {
    vertices += mesh.run_data(i)->vertices.size();
    indices += mesh.run_data(i)->indices.size();
  }
  EXPECT_EQ(mesh.direct_shapes(), 0u);
  EXPECT_EQ(vertices, 4 * shapes.size());
  EXPECT_EQ(indices, 6 * shapes.size());
}

// The kept painting of a shape is checked against what the shape holds now: an edit of any one of
// its fields paints it again, and no edit paints nothing.
// A kept shape's mesh is read through for glyphs the atlas lacks only when the shape has text:
// a design of many gradient shapes painted again at a new zoom read every mesh in that frame.
TEST(InkPainter, KeptShapesAreReadForMissingGlyphsOnlyWhenTheyHaveText) {
  wd::test::GuiHarness h;
  clear_mesh_cache();
  std::vector<ShapeItem> plain = mixed_shapes();
  for (auto& s : plain) s.label_text.clear();
  ShapeItem gradient = ink_slate::new_shape("g", 40, 40, 300, 200);
  gradient.fill_paint = ink_slate::FillPaint::Radial;
  gradient.fill_stops = {{0, {255, 200, 0, 200}}, {1, {40, 60, 255, 120}}};
  plain.push_back(gradient);
  ShapeItem labelled = ink_slate::new_shape("t", 10, 10, 120, 60);
  labelled.label_text = "Ab";
  struct Case {
    const char* what;
    std::vector<ShapeItem> shapes;
    bool read;
  };
  const std::vector<Case> cases = {{"shapes without text", plain, false},
                                    {"a shape with a label", {labelled}, true},
                                    {"a label of spaces", {[&] { ShapeItem s = labelled; s.label_text = "  "; return s; }()}, false}};
  for (const Case& c : cases) {
    for (float zoom : {1.0f, 2.5f}) {
      const std::size_t built = mesh_builds(), read = fonts::aside_lists_read_for_glyphs();
      paint_and_collect(h, [&](ImDrawList* dl) {
        for (const auto& s : c.shapes) paint_shape(dl, s, {zoom, ImVec2(5, 5)}, {});
      });
      ASSERT_GT(mesh_builds(), built) << c.what << ": painted anew at zoom " << zoom;
      EXPECT_EQ(fonts::aside_lists_read_for_glyphs() > read, c.read) << c.what << " at zoom " << zoom;
    }
  }
}

TEST(InkPainter, AnyEditedFieldPaintsTheShapeAgain) {
  using namespace ink_slate;
  wd::test::GuiHarness h;
  clear_mesh_cache();
  ShapeItem base = mixed_shapes()[3];  // the closed path, with a handle and a rounded corner
  base.path_rings[0].nodes[2].hin = {3, 3};
  const std::vector<std::pair<const char*, std::function<void(ShapeItem&)>>> edits = {
      {"moved", [](ShapeItem& s) { s.x += 1; }},
      {"fill", [](ShapeItem& s) { s.fill_rgba[1] ^= 1; }},
      {"stroke width", [](ShapeItem& s) { s.stroke_width += 0.5f; }},
      {"join", [](ShapeItem& s) { s.stroke_join = StrokeJoin::Bevel; }},
      {"node handle", [](ShapeItem& s) { s.path_rings[0].nodes[0].hout.y -= 1; }},
      {"node kind", [](ShapeItem& s) { s.path_rings[0].nodes[1].kind = PathNodeKind::Smooth; }},
      {"corner radius", [](ShapeItem& s) { s.path_rings[0].nodes[1].corner_radius += 1; }},
      {"ring opened", [](ShapeItem& s) { s.path_rings[0].closed = false; }},
      {"rotation", [](ShapeItem& s) { s.rotation += 0.1f; }},
      {"gradient stop", [](ShapeItem& s) { s.fill_stops.push_back({0.5f, {1, 2, 3, 4}}); }},
      {"fill map", [](ShapeItem& s) { s.fill_map = Box{0, 0, 2, 2}; }},
  };
  const ScreenMap map{1.5f, ImVec2(3, 4)};
  auto paint = [&](const ShapeItem& s) { paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, map, {}); }); };
  for (const auto& [name, edit] : edits) {
    paint(base);
    std::size_t built = mesh_builds();
    paint(base);
    EXPECT_EQ(mesh_builds(), built) << name << ": the same shape again paints nothing";
    ShapeItem edited = base;
    edit(edited);
    paint(edited);
    EXPECT_GT(mesh_builds(), built) << name;
  }
}

TEST(InkPainter, PatternTurnsIntoATintWhenTooDense) {
  wd::test::GuiHarness h;
  ShapeItem s = ink_slate::new_shape("p", 0, 0, 200, 200);
  s.fill_rgba = {40, 200, 120, 255};
  s.fill_pattern = ink_slate::FillPattern::Hatch;
  s.stroke_width = 0;
  // Zoom 0.2: spacing 1.6 points, a flat tint of alpha 42 over the base of alpha 40.
  paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{0.2f, ImVec2(0, 0)}, {}); });
  EXPECT_TRUE(h.drew_colour(IM_COL32(40, 200, 120, 42), ImRect(0, 0, 40, 40)));
  EXPECT_FALSE(h.drew_colour(IM_COL32(40, 200, 120, 110), ImRect(0, 0, 40, 40)));
  // Zoom 0.25: spacing 2 points, the lines appear in the ink colour.
  paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, s, ScreenMap{0.25f, ImVec2(0, 0)}, {}); });
  EXPECT_TRUE(h.drew_colour(IM_COL32(40, 200, 120, 110), ImRect(0, 0, 50, 50)));
  EXPECT_TRUE(h.drew_colour(IM_COL32(40, 200, 120, 40), ImRect(0, 0, 50, 50)));
}

TEST(InkPainter, PolylineClosesOnlyWithMoreThanTwoPoints) {
  wd::test::GuiHarness h;
  const ImU32 c = IM_COL32(1, 2, 3, 255);
  Drawn two = paint_and_collect(h, [&](ImDrawList* dl) { paint_polyline(dl, {{0, 0}, {10, 0}}, true, 2, c); });
  Drawn open = paint_and_collect(h, [&](ImDrawList* dl) { paint_polyline(dl, {{0, 0}, {10, 0}}, false, 2, c); });
  EXPECT_EQ(two.vertices.size(), open.vertices.size());
  Drawn none = paint_and_collect(h, [&](ImDrawList* dl) { paint_polyline(dl, {{0, 0}, {10, 0}}, false, 0, c); });
  EXPECT_TRUE(none.vertices.empty());
}

TEST(InkPainter, CurveArrowHeadIsOpaqueAndTextFollowsWithoutStroke) {
  wd::test::GuiHarness h;
  clear_mesh_cache();
  ShapeItem a = ink_slate::new_curve_arrow_shape("a", ink_slate::ArrowKind::Quadratic, {50, 200}, {400, 200});
  a.stroke_rgba = {255, 0, 0, 128};
  a.stroke_width = 3;
  a.label_text = "";
  paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, a, ScreenMap{1, ImVec2(0, 0)}, {}); });
  const ImRect all(0, 0, 1280, 800);
  EXPECT_TRUE(h.drew_colour(IM_COL32(255, 0, 0, 128), all)) << "half transparent shaft";
  EXPECT_TRUE(h.drew_colour(IM_COL32(128, 0, 0, 255), all)) << "opaque, darker head";
  // Width 0: no shaft or head, but the label is still laid along the curve in the stroke colour.
  a.stroke_width = 0;
  a.stroke_rgba = {0, 90, 200, 255};
  a.label_text = "  Label  ";
  Drawn d = paint_and_collect(h, [&](ImDrawList* dl) { paint_shape(dl, a, ScreenMap{1, ImVec2(0, 0)}, {}); });
  ASSERT_FALSE(d.vertices.empty());
  for (const auto& v : d.vertices) EXPECT_EQ(v.col, IM_COL32(0, 90, 200, 255));
  EXPECT_FALSE(h.drew_colour(IM_COL32(0, 90, 200, 255), ImRect(0, 0, 1280, 150))) << "text stays near the curve";
}

}  // namespace
}  // namespace wd::panels::ink
