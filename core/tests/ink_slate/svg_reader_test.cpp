// The path data reader and the SVG reader, including a write -> read round trip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ink_slate/geometry.hpp"
#include "ink_slate/model.hpp"
#include "ink_slate/number_range.hpp"
#include "ink_slate/svg.hpp"
#include "platform/platform.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

using namespace wd::ink_slate;
namespace fs = std::filesystem;

namespace {

std::vector<Vec2> positions(const PathRing& r) {
  std::vector<Vec2> out;
  for (const auto& n : r.nodes) out.push_back(n.pos);
  return out;
}

std::string doc(const std::string& body, const std::string& root = "<svg xmlns=\"http://www.w3.org/2000/svg\">") {
  return root + body + "</svg>";
}

}  // namespace

TEST(InkPathData, RingTable) {
  struct Case {
    const char* d;
    std::vector<std::vector<Vec2>> rings;
  } cases[] = {
      {"M0 0 L10 0 L10 10 Z", {{{0, 0}, {10, 0}, {10, 10}}}},
      {"M0 0 L10 0 L10 10 L0 0 Z", {{{0, 0}, {10, 0}, {10, 10}}}},
      {"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}},
      {"M0 0 L10 0", {}},
      {"M0 0 C0 10 10 10 10 0", {}},
      // a subpath drawn after a close, with no move, starts where the closed one started
      {"m10 10 l5 0 0 5 z l0 5 5 0 0 -5", {{{10, 10}, {15, 10}, {15, 15}}, {{10, 10}, {10, 15}, {15, 15}, {15, 10}}}},
      {"M0 0 L10 0 L10 10 Z H-10 V-10", {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {-10, 0}, {-10, -10}}}},
      {"M0 0 A5 5 0 0 1 10 0 L10 10 L0 10 Z", {{{0, 0}, {10, 10}, {0, 10}}}},
      {"M0 0 L10 0 L10 10 L5 x Z", {{{0, 0}, {10, 0}, {10, 10}}}},
      {"M1e1 0 L1e1 1e1 L0 1e1", {{{10, 0}, {10, 10}, {0, 10}}}},
      {"M10-5.5.5 1 L3,4 h2 v-1", {{{10, -5.5f}, {0.5f, 1}, {3, 4}, {5, 4}, {5, 3}}}},
      {"M0 0 H10 V10 h-10 z", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
      {"M0 0 L10 0 L10 10 Z 5 5 L1 1", {{{0, 0}, {10, 0}, {10, 10}}}},  // numbers after Z end it
      {"M0 0 L10 0 L10 10 S +5 L0 10", {{{0, 0}, {10, 0}, {10, 10}}}},  // stray token after a skipped command
      {"", {}},
      {"M0 6 H0 0 M1 1", {}},  // three nodes, the last repeating the first: two remain, no ring
      {"M0\xC2\xA0" "0\xE2\x80\x83L10 0 L10 10", {{{0, 0}, {10, 0}, {10, 10}}}},  // Unicode blanks
  };
  for (const auto& c : cases) {
    auto rings = parse_svg_path_data(c.d);
    ASSERT_EQ(rings.size(), c.rings.size()) << c.d;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      EXPECT_TRUE(rings[i].closed);
      EXPECT_EQ(positions(rings[i]), c.rings[i]) << c.d;
      for (const auto& n : rings[i].nodes) EXPECT_EQ(n.kind, PathNodeKind::Corner);
    }
  }
}

TEST(InkPathData, CurveHandles) {
  auto q = parse_svg_path_data("M0 0 Q10 0 10 10 L0 10 Z");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_NEAR(q[0].nodes[0].hout.x, 6.6667f, 1e-3);
  EXPECT_NEAR(q[0].nodes[0].hout.y, 0, 1e-5);
  EXPECT_NEAR(q[0].nodes[1].hin.x, 0, 1e-5);
  EXPECT_NEAR(q[0].nodes[1].hin.y, -6.6667f, 1e-3);
  auto c = parse_svg_path_data("m0 0 c1 2 3 4 5 6 l0 10 z");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].nodes[0].hout, (Vec2{1, 2}));
  EXPECT_EQ(c[0].nodes[1].pos, (Vec2{5, 6}));
  EXPECT_EQ(c[0].nodes[1].hin, (Vec2{-2, -2}));
  // A closing node that repeats the first hands its incoming handle to the first node.
  auto closing = parse_svg_path_data("M0 0 L10 0 L10 10 C5 10 0 5 0 0 Z");
  ASSERT_EQ(closing[0].nodes.size(), 3u);
  EXPECT_EQ(closing[0].nodes[0].hin, (Vec2{0, 5}));
}

TEST(InkSvgReader, PrimitivesAttributesAndNames) {
  auto r = parse_svg_shapes(doc(R"x(<rect width="5" height="7"/>)x"));
  ASSERT_EQ(r.shapes.size(), 1u);
  EXPECT_EQ(r.shapes[0].name, "Rect 1");
  EXPECT_EQ((Box{r.shapes[0].x, r.shapes[0].y, r.shapes[0].w, r.shapes[0].h}), (Box{0, 0, 5, 7}));
  EXPECT_EQ(r.shapes[0].fill_rgba, kDefaultFill);
  EXPECT_EQ(r.width, 800);
  EXPECT_EQ(r.height, 600);

  r = parse_svg_shapes(doc(R"x(<RECT stroke-width="2" x="3" y="4" width="20" height="10"/><rect rx="4" x="3"/>)x"));
  ASSERT_EQ(r.shapes.size(), 2u);
  EXPECT_EQ(r.shapes[0].w, 20);
  EXPECT_EQ(r.shapes[0].stroke_width, 2);
  EXPECT_EQ(r.shapes[1].x, 3);
  EXPECT_EQ(r.shapes[1].w, 10);

  // Attribute names in any letter case, each value cut from the input in its own case; a name that
  // only ends or begins another ("data-x", "dx") is not it.
  r = parse_svg_shapes(doc(R"x(<linearGradient ID="G" GradientUnits="userSpaceOnUse" X2="9"/>)x"
                           R"x(<Rect data-x="7" X="3" WIDTH="20" Fill="url(#G)"/>)x"
                           R"x(<PATH dx="5" D="M0 0 L10 0 L10 10 Z" Transform="Translate(1 2)" FILL-OPACITY="0.5"/>)x"));
  ASSERT_EQ(r.shapes.size(), 2u);
  EXPECT_EQ(r.shapes[0].x, 3);
  EXPECT_EQ(r.shapes[0].w, 20);
  EXPECT_EQ(r.shapes[0].fill_paint, FillPaint::Linear);
  ASSERT_EQ(r.shapes[1].path_rings.size(), 1u);
  EXPECT_EQ(r.shapes[1].path_rings[0].nodes[0].pos, (Vec2{1, 2}));
  EXPECT_EQ(r.shapes[1].fill_rgba[3], 128);

  r = parse_svg_shapes(doc(R"x(<path id="p" d="M0 0 L10 0 L10 10 Z"/><rect/><circle cx="5" cy="5" r="2"/><rectangle/>)x"));
  ASSERT_EQ(r.shapes.size(), 3u);
  EXPECT_EQ(r.shapes[0].name, "Path 1");
  EXPECT_EQ(r.shapes[0].stroke_width, 0);
  EXPECT_EQ(r.shapes[0].stroke_rgba, (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(r.shapes[1].name, "Rect 2");
  EXPECT_EQ(r.shapes[2].name, "Circle 3");
  EXPECT_EQ(r.shapes[2].kind, ShapeKind::Ellipse);
  EXPECT_EQ(r.shapes[2].x, 3);

  r = parse_svg_shapes(doc(R"x(<polygon points="0,0 10,0 10,10 5"/><polygon points="0,0 10,0"/>)x"));
  ASSERT_EQ(r.shapes.size(), 1u);
  EXPECT_EQ(r.shapes[0].points.size(), 3u);
}

TEST(InkSvgReader, RootSizeAndViewBox) {
  struct Case {
    const char* root;
    float w, h;
  } cases[] = {{R"x(<svg width="10px" height="20">)x", 10, 20},
               {R"x(<svg width="10mm" height="100%">)x", 800, 600},
               {R"x(<svg width="0.5" height="-3">)x", 1, 1},
               {R"x(<svg>)x", 800, 600}};
  for (const auto& c : cases) {
    auto s = parse_svg_root_size(std::string(c.root) + "</svg>");
    EXPECT_EQ(s.width, c.w) << c.root;
    EXPECT_EQ(s.height, c.h) << c.root;
  }
  auto doubled = parse_svg_shapes(doc(R"x(<rect x="1" y="2" width="3" height="4"/>)x",
                                      R"x(<svg width="100" height="100" viewbox="0 0 50 50">)x"));
  EXPECT_EQ((Box{doubled.shapes[0].x, doubled.shapes[0].y, doubled.shapes[0].w, doubled.shapes[0].h}), (Box{2, 4, 6, 8}));
  auto moved = parse_svg_shapes(doc(R"x(<rect x="20" y="30" width="3" height="4"/>)x",
                                    R"x(<svg width="100" height="100" viewBox="10,10 100 100">)x"));
  EXPECT_EQ((Box{moved.shapes[0].x, moved.shapes[0].y, moved.shapes[0].w, moved.shapes[0].h}), (Box{10, 20, 3, 4}));
}

TEST(InkSvgReader, Colours) {
  struct Case {
    const char* fill;
    Rgba expected;
  } cases[] = {{"red", kDefaultFill},
               {"#F00", {255, 0, 0, 255}},
               {" #0a0B0c ", {10, 11, 12, 255}},
               {"NONE", {0, 0, 0, 0}},
               {"#12345678", kDefaultFill},
               {"url(#nothing)", kDefaultFill},
               // The functional forms, as translucent colours are written out and as CSS writes them.
               {"rgb(255,0,0)", {255, 0, 0, 255}},
               {"RGB( 1 , 2 , 3 )", {1, 2, 3, 255}},
               {"rgba(72,186,154,0.353)", {72, 186, 154, 90}},
               {"rgba(0,0,0,0.000)", {0, 0, 0, 0}},
               {"rgb(100%, 50%, 0%)", {255, 128, 0, 255}},
               {"rgb(10 20 30 / 50%)", {10, 20, 30, 128}},
               {"rgba(300,-5,7,2)", {255, 0, 7, 255}},
               {"rgb(1,2)", kDefaultFill},
               {"rgb(1,2,3,4,5)", kDefaultFill},
               {"rgb(1,2,x)", kDefaultFill},
               {"rgb(1,2,3", kDefaultFill},
               {"rgb(1 2 / 3 4)", kDefaultFill}};
  for (const auto& c : cases) {
    auto r = parse_svg_shapes(doc(std::string("<rect fill=\"") + c.fill + "\"/>"));
    EXPECT_EQ(r.shapes.at(0).fill_rgba, c.expected) << c.fill;
  }
  auto half = parse_svg_shapes(doc(R"x(<rect fill="none" fill-opacity="0.5" stroke="#00f" stroke-width="-2" stroke-linejoin="MITER-CLIP" stroke-linecap="butt"/>)x"));
  const ShapeItem& s = half.shapes[0];
  EXPECT_EQ(s.fill_rgba, (Rgba{0, 0, 0, 0}));  // no fill stays none under an opacity
  EXPECT_EQ(s.stroke_rgba, (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(s.stroke_width, 0);
  EXPECT_EQ(s.stroke_join, StrokeJoin::Miter);
  EXPECT_EQ(s.stroke_cap, StrokeCap::Butt);
}

TEST(InkSvgReader, Gradients) {
  auto r = parse_svg_shapes(doc(
      R"x(<defs><linearGradient id="g"><stop offset="30%" stop-color="#f00" stop-opacity="0.5"/></linearGradient>)x"
      R"x(<radialGradient id="rg" cx="0.2" cy="0.4" r="0.3"></radialGradient>)x"
      R"x(<linearGradient id="u" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="100" y2="0"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#fff"/></linearGradient></defs>)x"
      R"x(<rect fill="url(#g)" width="10" height="10"/><rect fill=" url( #rg ) "/><rect fill="url(#u)" x="0" width="200" height="10" fill-opacity="0.5"/>)x"));
  ASSERT_EQ(r.shapes.size(), 3u);
  const ShapeItem& lin = r.shapes[0];
  EXPECT_EQ(lin.fill_paint, FillPaint::Linear);
  ASSERT_EQ(lin.fill_stops.size(), 2u);
  EXPECT_EQ(lin.fill_stops[0], (GradientStop{0.3f, {255, 0, 0, 128}}));
  EXPECT_EQ(lin.fill_stops[1], (GradientStop{1, {255, 0, 0, 128}}));
  EXPECT_EQ(lin.fill_rgba, (Rgba{255, 0, 0, 128}));
  EXPECT_EQ(lin.fill_to, (Vec2{1, 0}));
  const ShapeItem& rad = r.shapes[1];
  EXPECT_EQ(rad.fill_paint, FillPaint::Radial);
  EXPECT_EQ(rad.fill_from, (Vec2{0.2f, 0.4f}));
  EXPECT_NEAR(rad.fill_to.x, 0.5f, 1e-6);
  EXPECT_EQ(rad.fill_stops.size(), 2u);  // no stops: black to white
  const ShapeItem& user = r.shapes[2];
  EXPECT_NEAR(user.fill_to.x, 0.5f, 1e-6);  // 100 user units across a 200-wide shape
  EXPECT_EQ(user.fill_stops[1].rgba[3], 128);
}

TEST(InkSvgReader, PathsTranslationLargestRingAndCap) {
  auto r = parse_svg_shapes(doc(R"x(<path transform="translate(5)" fill-rule="evenodd" d="M0 0 L1 0 L1 1 Z M0 0 L10 0 L10 10 L0 10 Z"/>)x"));
  ASSERT_EQ(r.shapes.size(), 1u);
  ASSERT_EQ(r.shapes[0].path_rings.size(), 2u);
  EXPECT_EQ(r.shapes[0].path_rings[0].nodes.size(), 4u);  // the larger ring comes first
  EXPECT_EQ(r.shapes[0].x, 5);
  EXPECT_EQ(r.shapes[0].holes.size(), 1u);

  std::string many;
  for (int i = 0; i < 2600; ++i) many += "<path d=\"M0 0 L1 0 L1 1 Z\"/>";
  auto capped = parse_svg_shapes(doc("<rect/>" + many));
  EXPECT_EQ(capped.shapes.size(), kMaxSvgShapes);
  EXPECT_TRUE(capped.left_out.capped);
  // Every kind counts towards the cap, rects as much as paths.
  std::string rects;
  for (int i = 0; i < 2600; ++i) rects += "<rect/>";
  auto many_rects = parse_svg_shapes(doc(rects + "<path d=\"M0 0 L1 0 L1 1 Z\"/>"));
  EXPECT_EQ(many_rects.shapes.size(), kMaxSvgShapes);
  EXPECT_EQ(many_rects.shapes.back().name, "Rect 2500");
  EXPECT_TRUE(many_rects.left_out.capped);
  // Exactly the cap is not a cut.
  std::string exact;
  for (std::size_t i = 0; i < kMaxSvgShapes; ++i) exact += "<circle/>";
  EXPECT_FALSE(parse_svg_shapes(doc(exact)).left_out.capped);
}

TEST(InkSvgReader, PathsOverTheNodeLimitAreRefused) {
  std::string d = "M0 0";
  for (std::size_t i = 1; i <= kMaxSvgPathNodes; ++i) d += " L" + std::to_string(i % 97) + " " + std::to_string(i);
  auto r = parse_svg_shapes(doc("<path d=\"" + d + " Z\"/><path d=\"M0 0 L9 0 L9 9 Z\"/>"));
  ASSERT_EQ(r.shapes.size(), 1u);  // the small one
  EXPECT_EQ(r.shapes[0].path_rings[0].nodes.size(), 3u);
  EXPECT_EQ(r.left_out.refused_paths, 1u);
  bool over = false;
  EXPECT_TRUE(parse_svg_path_data(d, kMaxSvgPathNodes, over).empty());
  EXPECT_TRUE(over);
  EXPECT_EQ(parse_svg_path_data(d, kMaxSvgPathNodes + 1, over).front().nodes.size(), kMaxSvgPathNodes + 1);
  EXPECT_FALSE(over);
}

// Lower limits given to the reader hold the same way.
TEST(InkSvgReader, GivenLimitsCapShapesAndRefuseLongPaths) {
  const SvgLimits limits{2, 4};
  auto r = parse_svg_shapes(doc("<rect/><rect/><path d=\"M0 0 L9 0 L9 9 Z\"/>"), limits);
  EXPECT_EQ(r.shapes.size(), 2u);
  EXPECT_TRUE(r.left_out.capped);
  auto paths = parse_svg_shapes(doc("<path d=\"M0 0 L9 0 L9 9 L0 9 L0 5 Z\"/><path d=\"M0 0 L9 0 L9 9 Z\"/>"), limits);
  ASSERT_EQ(paths.shapes.size(), 1u);
  EXPECT_EQ(paths.shapes[0].path_rings[0].nodes.size(), 3u);
  EXPECT_EQ(paths.left_out.refused_paths, 1u);
}

TEST(InkSvgReader, OpenLinesAreCountedAsLeftOut) {
  auto r = parse_svg_shapes(doc(R"(<polyline points="0,0 10,0 10,10"/><line x1="0" y1="0" x2="5" y2="5"/><rect/>)"));
  EXPECT_EQ(r.shapes.size(), 1u);
  EXPECT_EQ(r.left_out.skipped_lines, 2u);
  EXPECT_TRUE(r.left_out.any());
  EXPECT_FALSE(parse_svg_shapes(doc("<rect/>")).left_out.any());
}

// A ring drawn with arcs (as drawing programs write one) gives the path reader no node but its
// start: the element is left out, and counted, as is every path or polygon without an outline.
TEST(InkSvgReader, ElementsWithoutAnOutlineAreCountedAsLeftOut) {
  const std::string ring = R"(<path fill-rule="evenodd" d="M50 10 A40 40 0 1 1 50 90 A40 40 0 1 1 50 10 Z )"
                           R"(M50 30 A20 20 0 1 0 50 70 A20 20 0 1 0 50 30 Z"/>)";
  const std::string others = R"(<rect/><ellipse/><circle/><polygon points="0,0 9,0 9,9"/>)"
                             R"(<path fill-rule="evenodd" d="M0 0 h10 v10 h-10 z m2 2 h6 v6 h-6 z"/>)";
  auto six = parse_svg_shapes(doc(others + ring));
  EXPECT_EQ(six.shapes.size(), 5u);
  EXPECT_EQ(six.left_out.unread_outlines, 1u);
  EXPECT_TRUE(six.left_out.any());
  ASSERT_EQ(six.shapes.back().path_rings.size(), 2u);  // the square ring keeps its hole
  struct Case {
    const char* element;
    std::size_t shapes, unread;
  } cases[] = {
      {R"(<path d="M0 0 L10 0"/>)", 0, 1},                    // a single line
      {R"(<path d="M0 0 C0 10 10 10 10 0"/>)", 0, 1},         // a single curve
      {R"(<path d="M0 0 S5 5 10 0 T20 0"/>)", 0, 1},          // smooth curves only
      {R"(<path d="M0 0 L9 0 L9 9 Z M20 20 L30 20"/>)", 1, 0},  // one ring kept: the shape comes in
      {R"(<polygon points="0,0 10,0"/>)", 0, 1},
      {R"(<polygon points=""/>)", 0, 1},
      {R"(<path id="no-data"/>)", 0, 0},                      // draws nothing
  };
  for (const auto& c : cases) {
    auto r = parse_svg_shapes(doc(c.element));
    EXPECT_EQ(r.shapes.size(), c.shapes) << c.element;
    EXPECT_EQ(r.left_out.unread_outlines, c.unread) << c.element;
  }
}

// Numbers at the edge of the float range: each shape comes out with every number finite and within
// the design's range, or not at all.
TEST(InkSvgReader, HostileNumbersAreClampedOrRefused) {
  struct Case {
    const char* element;
    std::size_t shapes;
    std::size_t refused;
  } cases[] = {
      {R"(<ellipse cx="5" cy="5" rx="3e38" ry="3e38"/>)", 1, 0},
      {R"(<circle r="1e30"/>)", 1, 0},
      {R"(<rect x="-3.4e38" y="3.4e38" width="3.4e38" height="1e-45"/>)", 1, 0},
      {R"(<polygon points="0,0 3e38,0 3e38,3e38"/>)", 1, 0},
      {R"(<path d="M0 0 C3e38 3e38 -3e38 -3e38 5 5 L0 9 Z"/>)", 1, 0},
      {R"(<path d="M3e38 0 l3e38 0 l0 3e38 z"/>)", 1, 0},  // relative steps stay in range too
      {R"x(<linearGradient id="g" x2="3e38" gradientUnits="userSpaceOnUse"/><rect fill="url(#g)" width="1e-30"/>)x", 1, 0},
  };
  for (const auto& c : cases) {
    for (const char* root : {R"(<svg width="100" height="100">)", R"(<svg width="3e38" height="3e38" viewBox="0 0 1e-30 1e-30">)"}) {
      auto r = parse_svg_shapes(std::string(root) + c.element + "</svg>");
      EXPECT_EQ(r.shapes.size() + r.left_out.refused_numbers, c.shapes + c.refused) << c.element << root;
      EXPECT_LE(r.width, kMaxCoordinate);
      for (const ShapeItem& s : r.shapes) {
        EXPECT_TRUE(shape_numbers_in_range(s)) << c.element << root;
        const Box b = compute_shape_bounds(s);
        EXPECT_TRUE(std::isfinite(b.w * b.h)) << c.element << root;
        EXPECT_TRUE(std::isfinite(compute_shape_area(s))) << c.element << root;
      }
    }
    auto plain = parse_svg_shapes(std::string(R"(<svg width="100" height="100">)") + c.element + "</svg>");
    EXPECT_EQ(plain.shapes.size(), c.shapes) << c.element;
    EXPECT_EQ(plain.left_out.refused_numbers, c.refused) << c.element;
  }
  auto e = parse_svg_shapes(doc(R"(<ellipse cx="5" cy="5" rx="3e38" ry="3e38"/>)")).shapes.at(0);
  EXPECT_EQ(e.w, kMaxCoordinate);
}

TEST(InkSvgReader, RootDocument) {
  auto ok = read_svg_root(R"x(<?xml?><SVG width="10" height="20" viewBox="0 0 5 5" xmlns:xlink="x"> <rect/> </svg>)x", 100, 0);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->document,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
            "height=\"1\" viewBox=\"0 0 5 5\" preserveAspectRatio=\"none\">\n<rect/>\n</svg>\n");
  EXPECT_EQ(ok->scale_x, 20);
  EXPECT_EQ(ok->scale_y, 0.2f);
  EXPECT_EQ(read_svg_root("<rect/>", 1, 1).error(), "SVG has no <svg> root");
  EXPECT_EQ(read_svg_root("<svg width=\"1\"", 1, 1).error(), "Malformed <svg> tag");
  EXPECT_EQ(read_svg_root("<svg><rect/>", 1, 1).error(), "SVG has no </svg>");
}

TEST(InkSvgReader, WriteThenReadEveryShapeKind) {
  std::vector<ShapeItem> shapes;
  ShapeItem r = new_shape("r", 10, 20, 30, 40);
  r.fill_rgba = {1, 2, 3, 255};
  r.stroke_rgba = {4, 5, 6, 255};
  r.stroke_width = 3;
  r.stroke_join = StrokeJoin::Bevel;
  r.stroke_cap = StrokeCap::Square;
  shapes.push_back(r);
  ShapeItem e = new_shape("e", 50, 20, 30, 20);
  e.kind = ShapeKind::Ellipse;
  e.fill_rgba = {200, 100, 50, 255};
  shapes.push_back(e);
  ShapeItem poly = new_polygon_shape("p", {{0, 0}, {10, 0}, {5, 9}});
  poly.path_rings.clear();  // written as a polygon element
  shapes.push_back(poly);
  ShapeItem path = new_polygon_shape("q", {{100, 100}, {140, 100}, {140, 140}, {100, 140}});
  path.path_rings[0].nodes[1].hout = {0, 10};
  path.path_rings[0].nodes[2].hin = {5, -5};
  path.fill_rgba = {9, 9, 9, 255};
  shapes.push_back(path);
  shapes.push_back(new_step_badge("b", 200, 200, 40, 4));

  auto back = parse_svg_shapes(write_svg(shapes, 300, 300));
  EXPECT_EQ(back.width, 300);
  // In the design's order: rect, ellipse, polygon, the curved path, then the badge's ring and the
  // ten digit segments of its "04".
  ASSERT_EQ(back.shapes.size(), 15u);
  const ShapeItem& rr = back.shapes[0];
  EXPECT_EQ(rr.kind, ShapeKind::Rect);
  EXPECT_EQ((Box{rr.x, rr.y, rr.w, rr.h}), (Box{10, 20, 30, 40}));
  EXPECT_EQ(rr.stroke_rgba, (Rgba{4, 5, 6, 255}));
  EXPECT_EQ(rr.fill_rgba, (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(rr.stroke_width, 3);
  EXPECT_EQ(rr.stroke_join, StrokeJoin::Bevel);
  EXPECT_EQ(rr.stroke_cap, StrokeCap::Square);
  const ShapeItem& ee = back.shapes[1];
  EXPECT_EQ(ee.kind, ShapeKind::Ellipse);
  EXPECT_EQ((Box{ee.x, ee.y, ee.w, ee.h}), (Box{50, 20, 30, 20}));
  EXPECT_EQ(ee.fill_rgba, (Rgba{200, 100, 50, 255}));
  EXPECT_EQ(back.shapes[2].name, "Polygon 3");
  EXPECT_EQ(back.shapes[2].points, poly.points);
  EXPECT_EQ(back.shapes[4].kind, ShapeKind::Ellipse);  // the badge's ring
  const ShapeItem& pp = back.shapes[3];
  EXPECT_EQ(pp.name, "Path 4");
  ASSERT_EQ(pp.path_rings.size(), 1u);
  ASSERT_EQ(pp.path_rings[0].nodes.size(), 4u);
  EXPECT_EQ(pp.path_rings[0].nodes[1].hout, (Vec2{0, 10}));
  EXPECT_EQ(pp.path_rings[0].nodes[2].hin, (Vec2{5, -5}));
  EXPECT_EQ(pp.fill_rgba, (Rgba{9, 9, 9, 255}));
}

// Translucent colours are written in the functional form; a design's own export reads them back.
TEST(InkSvgReader, TranslucentColoursComeBackFromTheirOwnExport) {
  ShapeItem r = new_shape("r", 10, 20, 30, 40);
  r.fill_rgba = {72, 186, 154, 90};
  r.stroke_rgba = {200, 10, 30, 128};
  ShapeItem g = new_shape("g", 60, 20, 30, 40);
  g.fill_paint = FillPaint::Linear;
  g.fill_stops = {{0, {255, 0, 0, 64}}, {1, {0, 0, 255, 200}}};
  const std::vector<ShapeItem> shapes{r, g};
  auto back = parse_svg_shapes(write_svg(shapes, 300, 300));
  ASSERT_GE(back.shapes.size(), 2u);
  EXPECT_EQ(back.shapes[0].fill_rgba, r.fill_rgba);
  EXPECT_EQ(back.shapes[0].stroke_rgba, r.stroke_rgba);
  ASSERT_EQ(back.shapes[1].fill_stops.size(), 2u);
  EXPECT_EQ(back.shapes[1].fill_stops[0].rgba, g.fill_stops[0].rgba);
  EXPECT_EQ(back.shapes[1].fill_stops[1].rgba, g.fill_stops[1].rgba);
}

// An opacity scales the alpha its colour already has, as other programs paint it: a translucent
// colour given a fill, stroke or stop opacity besides comes out more transparent, not replaced.
TEST(InkSvgReader, OpacitiesScaleTheColoursOwnAlpha) {
  struct Case {
    const char* attrs;
    Rgba fill, stroke;
  } cases[] = {
      {R"x(fill="rgba(255,0,0,0.5)" fill-opacity="0.5")x", {255, 0, 0, 64}, kDefaultStroke},
      {R"x(fill="#ff0000" fill-opacity="0.5")x", {255, 0, 0, 128}, kDefaultStroke},
      {R"x(fill-opacity="0.5")x", {kDefaultFill[0], kDefaultFill[1], kDefaultFill[2], 128}, kDefaultStroke},
      {R"x(stroke="rgba(0,0,255,0.5)" stroke-opacity="0.5")x", kDefaultFill, {0, 0, 255, 64}},
      {R"x(stroke="#0000ff" stroke-opacity="0.25")x", kDefaultFill, {0, 0, 255, 64}},
      {R"x(stroke="#0000ff" stroke-opacity="7")x", kDefaultFill, {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    auto r = parse_svg_shapes(doc(std::string("<rect ") + c.attrs + "/>"));
    ASSERT_EQ(r.shapes.size(), 1u) << c.attrs;
    EXPECT_EQ(r.shapes[0].fill_rgba, c.fill) << c.attrs;
    EXPECT_EQ(r.shapes[0].stroke_rgba, c.stroke) << c.attrs;
  }
  auto g = parse_svg_shapes(
      doc(R"x(<defs><linearGradient id="g"><stop offset="0" stop-color="rgba(255,0,0,0.5)" stop-opacity="0.5"/>)x"
          R"x(<stop offset="1" stop-color="#00ff00" stop-opacity="0.5"/></linearGradient></defs>)x"
          R"x(<rect fill="url(#g)" fill-opacity="0.5"/>)x"));
  ASSERT_EQ(g.shapes.size(), 1u);
  ASSERT_EQ(g.shapes[0].fill_stops.size(), 2u);
  EXPECT_EQ(g.shapes[0].fill_stops[0].rgba, (Rgba{255, 0, 0, 32}));
  EXPECT_EQ(g.shapes[0].fill_stops[1].rgba, (Rgba{0, 255, 0, 64}));
}

// Shapes come in the order the document draws them, whatever their element: what lies above
// another in the file lies above it in the design, and a design's own export keeps its order
// (a turned ellipse is written as a path, a turned rectangle as a polygon).
TEST(InkSvgReader, ShapesKeepTheDocumentsOrder) {
  auto r = parse_svg_shapes(doc(R"x(<path d="M0 0 L10 0 L10 10 Z" fill="#010000"/><rect fill="#020000"/>)x"
                                R"x(<polygon points="0,0 5,0 5,5" fill="#030000"/><circle r="3" fill="#040000"/>)x"
                                R"x(<ellipse rx="2" ry="3" fill="#050000"/><rect fill="#060000"/>)x"));
  ASSERT_EQ(r.shapes.size(), 6u);
  for (std::size_t i = 0; i < r.shapes.size(); ++i) EXPECT_EQ(r.shapes[i].fill_rgba[0], i + 1) << "shape " << i;

  ShapeItem ellipse = new_shape("e", 60, 80, 280, 240);
  ellipse.kind = ShapeKind::Ellipse;
  ellipse.rotation = 0.4f;
  ellipse.fill_rgba = {10, 0, 0, 255};
  ShapeItem turned = new_shape("t", 80, 120, 240, 160);
  turned.rotation = 0.5f;
  turned.fill_rgba = {20, 0, 0, 255};
  ShapeItem upright = new_shape("u", 10, 10, 100, 60);
  upright.fill_rgba = {30, 0, 0, 255};
  const std::vector<ShapeItem> shapes{ellipse, turned, upright};
  auto back = parse_svg_shapes(write_svg(shapes, 400, 400));
  ASSERT_EQ(back.shapes.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(back.shapes[i].fill_rgba, shapes[i].fill_rgba) << "shape " << i;
}

// Shapes inside what only defines (definitions, clip paths, masks, patterns, symbols, markers)
// are not drawn there and are not read as shapes; a design's own export, which writes a pattern
// fill's tile among its definitions, comes back with its shapes alone.
TEST(InkSvgReader, DefinitionsAreNotReadAsShapes) {
  auto r = parse_svg_shapes(doc(
      R"x(<defs><rect fill="#090000"/><clipPath id="c"><path d="M0 0 L10 0 L10 10 Z"/></clipPath></defs>)x"
      R"x(<rect fill="#010000"/><clipPath id="d"><circle r="4"/></clipPath><mask id="m"><rect/></mask>)x"
      R"x(<symbol id="s"><polygon points="0,0 5,0 5,5"/></symbol><marker id="k"><path d="M0 0 L3 0 L3 3"/></marker>)x"
      R"x(<pattern id="p" width="4" height="4"><rect width="2" height="2"/></pattern><circle r="3" fill="#020000"/>)x"
      R"x(<defs/><ellipse rx="2" ry="3" fill="#030000"/>)x"));
  ASSERT_EQ(r.shapes.size(), 3u);
  for (std::size_t i = 0; i < r.shapes.size(); ++i) EXPECT_EQ(r.shapes[i].fill_rgba[0], i + 1) << "shape " << i;

  ShapeItem dots = new_shape("dots", 10, 10, 100, 60);
  dots.fill_pattern = FillPattern::Dots;
  ShapeItem grid = new_shape("grid", 120, 10, 100, 60);
  grid.fill_pattern = FillPattern::Checker;
  ShapeItem plain = new_shape("plain", 10, 100, 100, 60);
  plain.fill_rgba = {30, 0, 0, 255};
  const std::vector<ShapeItem> shapes{dots, grid, plain};
  const std::string written = write_svg(shapes, 400, 400);
  ASSERT_NE(written.find("<pattern"), std::string::npos);  // the file does define shapes it does not draw
  auto back = parse_svg_shapes(written);
  ASSERT_EQ(back.shapes.size(), shapes.size()) << written;
  for (std::size_t i = 0; i < shapes.size(); ++i)
    EXPECT_EQ((Box{back.shapes[i].x, back.shapes[i].y, back.shapes[i].w, back.shapes[i].h}),
              (Box{shapes[i].x, shapes[i].y, shapes[i].w, shapes[i].h}))
        << "shape " << i;
}

// Attribute values in single quotes are read as those in double quotes, as XML allows: the
// root's size, a gradient's id and stops, a shape's place and colours.
TEST(InkSvgReader, SingleQuotedAttributes) {
  auto r = parse_svg_shapes(
      "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='90'><defs><linearGradient id='g'>"
      "<stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff' stop-opacity='0.5'/>"
      "</linearGradient></defs><rect x='3' y='4' width='20' height='10' fill='rgba(255,0,0,0.5)' "
      "stroke='#00f' stroke-width='2'/><rect x=\"1\" fill='url(#g)' title=\"it's\"/></svg>");
  EXPECT_EQ(r.width, 120);
  EXPECT_EQ(r.height, 90);
  ASSERT_EQ(r.shapes.size(), 2u);
  const ShapeItem& a = r.shapes[0];
  EXPECT_EQ((Box{a.x, a.y, a.w, a.h}), (Box{3, 4, 20, 10}));
  EXPECT_EQ(a.fill_rgba, (Rgba{255, 0, 0, 128}));
  EXPECT_EQ(a.stroke_rgba, (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(a.stroke_width, 2);
  EXPECT_EQ(r.shapes[1].x, 1);
  EXPECT_EQ(r.shapes[1].fill_paint, FillPaint::Linear);
  ASSERT_EQ(r.shapes[1].fill_stops.size(), 2u);
  EXPECT_EQ(r.shapes[1].fill_stops[1].rgba, (Rgba{0, 0, 255, 128}));
}

// Paint set in a style attribute, as drawing programs write it, is read as the attributes of the
// same names are, and wins over them; a stop's colour and opacity too.
TEST(InkSvgReader, PaintInTheStyleAttribute) {
  auto r = parse_svg_shapes(doc(
      R"x(<defs><linearGradient id="g"><stop offset="0" style="stop-color:#00ff00;stop-opacity:0.5"/>)x"
      R"x(<stop offset="1" stop-color="#000000" style="stop-color: rgb(0, 0, 255)"/></linearGradient></defs>)x"
      R"x(<rect fill="#000000" style="fill:#ff0000;fill-opacity:0.5; stroke : rgba(0,0,255,0.5) ;stroke-width:4px;)x"
      R"x(stroke-opacity:0.5;stroke-linejoin:bevel;stroke-linecap:square"/>)x"
      R"x(<rect style="FILL:url(#g)" stroke="#010203" stroke-width="3"/><rect style="opacity:0.5" fill="#ffffff"/>)x"));
  ASSERT_EQ(r.shapes.size(), 3u);
  const ShapeItem& a = r.shapes[0];
  EXPECT_EQ(a.fill_rgba, (Rgba{255, 0, 0, 128}));
  EXPECT_EQ(a.stroke_rgba, (Rgba{0, 0, 255, 64}));
  EXPECT_EQ(a.stroke_width, 4);
  EXPECT_EQ(a.stroke_join, StrokeJoin::Bevel);
  EXPECT_EQ(a.stroke_cap, StrokeCap::Square);
  const ShapeItem& g = r.shapes[1];
  EXPECT_EQ(g.fill_paint, FillPaint::Linear);
  ASSERT_EQ(g.fill_stops.size(), 2u);
  EXPECT_EQ(g.fill_stops[0].rgba, (Rgba{0, 255, 0, 128}));
  EXPECT_EQ(g.fill_stops[1].rgba, (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(g.stroke_rgba, (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(g.stroke_width, 3);
  EXPECT_EQ(r.shapes[2].fill_rgba, (Rgba{255, 255, 255, 255}));  // properties not read keep the attributes'
}

// A path drawn as a line only keeps its subpaths open where the data leaves them open, so an open
// path or a tick mark written out comes back without a closing edge; a filled one is read as
// closed outlines, as before.
TEST(InkSvgReader, LinePathsStayOpen) {
  struct Case {
    const char* element;
    std::vector<std::pair<std::size_t, bool>> rings;  // nodes, closed
  } cases[] = {
      {R"x(<path d="M0 0 L10 0 L10 10" fill="none" stroke="#000"/>)x", {{3, false}}},
      {R"x(<path d="M0 0 L10 0" style="fill:none" stroke="#000"/>)x", {{2, false}}},
      {R"x(<path d="M0 0 L10 0 L10 10 L0 0" fill="none"/>)x", {{4, false}}},
      {R"x(<path d="M0 0 L10 0 L10 10 Z M20 20 L30 30 L20 30" fill="none"/>)x", {{3, true}, {3, false}}},
      {R"x(<path d="M0 0 L10 0 L10 10 Z L20 20 L30 0" fill="none"/>)x", {{3, true}, {3, false}}},
      {R"x(<path d="m0 0 l10 0 0 10 z c0 5 5 5 5 0" fill="none"/>)x", {{3, true}, {2, false}}},
      {R"x(<path d="M0 0 L10 0 L10 10" fill="#ff0000"/>)x", {{3, true}}},
      {R"x(<path d="M0 0 L10 0 L10 10"/>)x", {{3, true}}},
  };
  for (const auto& c : cases) {
    auto r = parse_svg_shapes(doc(c.element));
    ASSERT_EQ(r.shapes.size(), 1u) << c.element;
    const auto& rings = r.shapes[0].path_rings;
    ASSERT_EQ(rings.size(), c.rings.size()) << c.element;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      EXPECT_EQ(rings[i].nodes.size(), c.rings[i].first) << c.element;
      EXPECT_EQ(rings[i].closed, c.rings[i].second) << c.element;
    }
  }
  ShapeItem tick = new_tick_shape("k", 50, 50, 300, 300);
  const std::vector<ShapeItem> shapes{tick};
  auto back = parse_svg_shapes(write_svg(shapes, 400, 400));
  ASSERT_EQ(back.shapes.size(), 1u);
  ASSERT_EQ(back.shapes[0].path_rings.size(), 1u);
  EXPECT_FALSE(back.shapes[0].path_rings[0].closed);
  ASSERT_EQ(back.shapes[0].path_rings[0].nodes.size(), tick.path_rings[0].nodes.size());
  for (std::size_t i = 0; i < tick.path_rings[0].nodes.size(); ++i)
    EXPECT_EQ(back.shapes[0].path_rings[0].nodes[i].pos, tick.path_rings[0].nodes[i].pos);
  EXPECT_EQ(back.shapes[0].stroke_width, tick.stroke_width);
}

TEST(InkSvgReader, HostileInputNeverHangs) {
  std::string unclosed;
  for (int i = 0; i < 20000; ++i) unclosed += "<linearGradient id=\"g";
  auto r = parse_svg_shapes(unclosed);
  EXPECT_TRUE(r.shapes.empty());
  std::string huge = doc(R"x(<rect x="3e38" width="3e38"/><path d="M3e38 3e38 L-3e38 0 L0 -3e38 Z"/><circle r="1e39"/>)x");
  auto h = parse_svg_shapes(huge);
  EXPECT_EQ(h.shapes.size(), 3u);
}

// Icon themes often declare a gradient with no stops of its own ("<linearGradient .../>") right
// before the next one: both must be registered, and the second keeps its stops.
TEST(InkSvgReader, SelfClosingGradientDoesNotSwallowTheNext) {
  auto r = parse_svg_shapes(doc(
      R"x(<defs><linearGradient id="empty" x1="0" x2="1"/>)x"
      R"x(<linearGradient id="green"><stop offset="0" stop-color="#00ff00"/><stop offset="1" stop-color="#00ff00"/></linearGradient>)x"
      R"x(<radialGradient id="r0"/><radialGradient id="blue"><stop offset="0" stop-color="#0000ff"/><stop offset="1" stop-color="#0000ff"/></radialGradient></defs>)x"
      R"x(<rect fill="url(#empty)" width="10" height="10"/><rect fill="url(#green)" x="0" y="0" width="40" height="40"/>)x"
      R"x(<rect fill="url(#r0)" width="10" height="10"/><rect fill="url(#blue)" x="0" y="0" width="40" height="40"/>)x"));
  ASSERT_EQ(r.shapes.size(), 4u);
  EXPECT_EQ(r.shapes[0].fill_paint, FillPaint::Linear);  // registered, with the default stops
  EXPECT_EQ(r.shapes[2].fill_paint, FillPaint::Radial);
  const ShapeItem& green = r.shapes[1];
  ASSERT_EQ(green.fill_paint, FillPaint::Linear);
  ASSERT_EQ(green.fill_stops.size(), 2u);
  EXPECT_EQ(green.fill_stops[0].rgba, (Rgba{0, 255, 0, 255}));
  const ShapeItem& blue = r.shapes[3];
  ASSERT_EQ(blue.fill_paint, FillPaint::Radial);
  ASSERT_EQ(blue.fill_stops.size(), 2u);
  EXPECT_EQ(blue.fill_stops[1].rgba, (Rgba{0, 0, 255, 255}));

  // Written back, the green square renders green in a real renderer.
  std::vector<ShapeItem> one{green};
  std::string svg = write_svg(one, 40, 40);
  fs::path dir = fs::temp_directory_path() / ("ink_svg_gradient_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "g.svg", std::ios::binary) << svg;
  wd::platform::ProcessSpec render_spec;
  render_spec.argv = {"rsvg-convert", "-o", (dir / "g.png").string(), (dir / "g.svg").string()};
  render_spec.timeout = std::chrono::seconds(60);
  auto render = wd::platform::run_process(render_spec);
  ASSERT_TRUE(render) << render.error();
  ASSERT_EQ(render->exit_code, 0) << render->err;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((dir / "g.png").string().c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  const unsigned char* mid = px + 4 * (static_cast<std::size_t>(h / 2) * w + w / 2);
  EXPECT_LT(mid[0], 30);
  EXPECT_GT(mid[1], 220);
  EXPECT_LT(mid[2], 30);
  stbi_image_free(px);
  fs::remove_all(dir);
}

namespace {

// A radial fill written and read back paints the same colours wherever the shape lies: turned
// with its shape, turned within it, or mapped to a box of its own (these go out in user space
// under the fill box's transform); an upright fill keeps the bounding-box form files have always
// had, and such a file is read as before.
TEST(InkSvgReader, RadialFillsComeBackAsTheyWerePainted) {
  auto radial = [](ShapeKind kind, float turn, float fill_turn, std::optional<Box> map) {
    ShapeItem s = new_shape("s", 60, 80, 300, 180);
    s.kind = kind;
    s.id = "s";
    s.rotation = turn;
    s.fill_rotation = fill_turn;
    s.fill_map = map;
    s.fill_paint = FillPaint::Radial;
    s.fill_from = {0.35f, 0.45f}, s.fill_to = {0.9f, 0.55f};
    s.fill_stops = {{0, {250, 200, 40, 255}}, {0.5f, {200, 40, 90, 255}}, {1, {20, 60, 200, 255}}};
    return s;
  };
  struct Case {
    const char* name;
    ShapeItem shape;
    bool box_units;  // written in the bounding box's units
  };
  const Case cases[] = {
      {"upright ellipse", radial(ShapeKind::Ellipse, 0, 0, std::nullopt), true},
      {"turned ellipse", radial(ShapeKind::Ellipse, 0.6f, 0, std::nullopt), false},
      {"turned rectangle", radial(ShapeKind::Rect, -0.4f, 0, std::nullopt), false},
      {"fill turned within an ellipse", radial(ShapeKind::Ellipse, 0, 0.5f, std::nullopt), false},
      {"fill over a box of its own", radial(ShapeKind::Rect, 0, 0.3f, Box{100, 100, 150, 90}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = write_svg(std::span(&c.shape, 1), 400, 400);
    EXPECT_EQ(svg.find("objectBoundingBox") != std::string::npos, c.box_units);
    const auto back = parse_svg_shapes(svg);
    ASSERT_EQ(back.shapes.size(), 1u);
    const ShapeItem& b = back.shapes[0];
    ASSERT_EQ(b.fill_paint, FillPaint::Radial);
    int worst = 0;
    for (float y = 40; y <= 360; y += 16)
      for (float x = 40; x <= 360; x += 16) {
        const Rgba want = gradient_color_at(c.shape, {x, y}), got = gradient_color_at(b, {x, y});
        for (int i = 0; i < 4; ++i) worst = std::max(worst, std::abs(int(want[i]) - int(got[i])));
      }
    EXPECT_LE(worst, 2);
  }
  // An older file's turned ellipse: its outline turned, its gradient in its bounding box's units.
  const auto older = parse_svg_shapes(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"><defs><radialGradient id=\"g\" "
      "gradientUnits=\"objectBoundingBox\" cx=\"0.3\" cy=\"0.4\" r=\"0.5\" fx=\"0.3\" fy=\"0.4\"><stop offset=\"0\" "
      "stop-color=\"#ff0000\"/><stop offset=\"1\" stop-color=\"#0000ff\"/></radialGradient></defs>"
      "<path d=\"M10 50 L50 10 L90 50 L50 90 Z\" fill=\"url(#g)\"/></svg>");
  ASSERT_EQ(older.shapes.size(), 1u);
  const ShapeItem& o = older.shapes[0];
  EXPECT_FALSE(o.fill_map);
  EXPECT_NEAR(o.fill_from.x, 0.3f, 1e-6f);
  EXPECT_NEAR(o.fill_from.y, 0.4f, 1e-6f);
  EXPECT_NEAR(o.fill_to.x, 0.8f, 1e-6f);
}

}  // namespace
