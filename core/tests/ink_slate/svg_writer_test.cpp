// The SVG writer and export framing; every document is checked by xmllint and rsvg-convert.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ink_slate/model.hpp"
#include "ink_slate/svg.hpp"
#include "platform/platform.hpp"

using namespace wd::ink_slate;
namespace fs = std::filesystem;

namespace {

// Each search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The expected strings below rest on new_shape's defaults: a fill of 72,186,154 at alpha 0.353,
// and an opaque stroke of the same colour, 1.5 wide.
ShapeItem rect(float x, float y, float w, float h) { return new_shape("r", x, y, w, h); }

// The process id in the name keeps test processes running at the same time from overwriting one
// another's files. The stream is a temporary, so it is flushed and closed before the path is
// returned. Removing the file is left to the caller.
fs::path temp_file(const std::string& name, const std::string& bytes) {
  fs::path p = fs::temp_directory_path() / ("ink_svg_" + std::to_string(::getpid()) + "_" + name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A 2 x 1 24-bit BMP: a format that is re-encoded as PNG.
std::string tiny_bmp() {
  std::string b = "BM";
  // BMP fields are little-endian, so the lowest byte goes first whatever the host's byte order.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](std::uint16_t v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>(v >> 8); };
  // The file size of 62 is 54 bytes of headers plus 8 of pixels; the pixels start at offset 54.
  u32(62); u32(0); u32(54);
  u32(40); u32(2); u32(1); u16(1); u16(24); u32(0); u32(8); u32(2835); u32(2835); u32(0); u32(0);
  // Two pixels of three bytes make 6, padded to 8 because BMP rows are multiples of four bytes.
  // The explicit length is needed: the data starts with a zero byte, at which a plain C string
  // would end.
  b += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  return b;
}

// Runs a peer program on an SVG document; the peers are part of the test set-up.
void expect_valid_and_renders(const std::string& svg) {
  fs::path file = temp_file("doc.svg", svg);
  wd::platform::ProcessSpec lint_spec;
  lint_spec.argv = {"xmllint", "--noout", file.string()};
  lint_spec.timeout = std::chrono::seconds(30);
  auto lint = wd::platform::run_process(lint_spec);
  // This has to be an ASSERT, since the next line reads through the result. A program that could
  // not be run stops here, while one that ran and rejected the document shows up in its exit code.
  ASSERT_TRUE(lint) << lint.error();
  EXPECT_EQ(lint->exit_code, 0) << lint->err;
  fs::path png = file;
  png.replace_extension(".png");
  wd::platform::ProcessSpec render_spec;
  render_spec.argv = {"rsvg-convert", "-o", png.string(), file.string()};
  render_spec.timeout = std::chrono::seconds(60);
  auto render = wd::platform::run_process(render_spec);
  ASSERT_TRUE(render) << render.error();
  EXPECT_EQ(render->exit_code, 0) << render->err;
  // file_size throws on a missing file, so a missing picture is turned into size 0 and fails the
  // check like an empty one.
  EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 0u);
  fs::remove(file);
  fs::remove(png);
}

}  // namespace

TEST(InkSvgWriter, EmptyDocumentIsExact) {
  // With no shapes the body is still there as an empty line between the opening and closing tags.
  EXPECT_EQ(write_svg({}, 100, 50.5f),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" height=\"50.5\" viewBox=\"0 0 100 50.5\">\n\n</svg>\n");
}

TEST(InkSvgWriter, NumbersAndColours) {
  EXPECT_EQ(svg_number(100), "100");
  EXPECT_EQ(svg_number(0.5f), "0.5");
  EXPECT_EQ(svg_number(-2.25f), "-2.25");
  // Large values are written in full without an exponent; these digits are the exact value of the
  // float nearest 1e20. The 0.1f below goes the other way and comes out short, not as 0.100000001.
  EXPECT_EQ(svg_number(1e20f), "100000002004087734272");
  EXPECT_EQ(svg_number(0.1f), "0.1");
  EXPECT_EQ(svg_colour({72, 186, 154, 255}), "#48ba9a");
  // Alpha 250 and above counts as opaque and gives the hex form. One step lower, 249 / 255 = 0.976
  // is written as rgba with three decimals.
  EXPECT_EQ(svg_colour({72, 186, 154, 250}), "#48ba9a");
  EXPECT_EQ(svg_colour({72, 186, 154, 249}), "rgba(72,186,154,0.976)");
  EXPECT_EQ(svg_colour({72, 186, 154, 90}), "rgba(72,186,154,0.353)");
  EXPECT_EQ(svg_colour({0, 0, 0, 0}), "rgba(0,0,0,0.000)");
}

TEST(InkSvgWriter, RectElements) {
  ShapeItem r = rect(30, 5, 10, 10);
  // A negative width reaches left from x: 30 - 20 = 10, so the element must start at 10 with width
  // 20.
  r.w = -20;
  std::string svg = write_svg(std::vector<ShapeItem>{r}, 100, 100);
  EXPECT_NE(svg.find("<rect x=\"10\" y=\"5\" width=\"20\" height=\"10\" fill=\"rgba(72,186,154,0.353)\" stroke=\"#48ba9a\" "
                     "stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>"),
            std::string::npos)
      << svg;
  ShapeItem thin = rect(0, 0, 5, 5);
  // A side below 1 is widened to 1. The closing quote in the search text keeps it from matching
  // the document's own width of 10 or the stroke width of 1.5.
  thin.w = 0.2f;
  EXPECT_NE(write_svg(std::vector<ShapeItem>{thin}, 10, 10).find("width=\"1\""), std::string::npos);
  ShapeItem barely = rect(0, 0, 5, 5);
  // A rotation this small counts as none and keeps the plain rect; at 0.001 the corners are turned
  // and written as a polygon.
  barely.rotation = 5e-7f;
  EXPECT_NE(write_svg(std::vector<ShapeItem>{barely}, 10, 10).find("<rect "), std::string::npos);
  barely.rotation = 0.001f;
  EXPECT_NE(write_svg(std::vector<ShapeItem>{barely}, 10, 10).find("<polygon "), std::string::npos);
}

TEST(InkSvgWriter, PatternsAreShared) {
  ShapeItem a = rect(0, 0, 10, 10), b = rect(20, 0, 10, 10), c = rect(40, 0, 10, 10);
  for (auto* s : {&a, &b, &c}) s->fill_pattern = FillPattern::Hatch;
  // Fill alpha is no part of a pattern's identity, so b reuses a's pattern. The fill rotation is,
  // so c needs its own: three shapes, two patterns.
  b.fill_rgba[3] = 10;
  c.fill_rotation = 0.5f;
  std::string svg = write_svg(std::vector<ShapeItem>{a, b, c}, 100, 100);
  EXPECT_EQ(count(svg, "<pattern "), 2u);
  EXPECT_NE(svg.find("<pattern id=\"pat_hatch_48ba9a_0\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
                     "<path d=\"M0,8 L8,0\" stroke=\"rgba(72,186,154,0.43)\" stroke-width=\"1\" fill=\"none\"/></pattern>"),
            std::string::npos)
      << svg;
  // The id carries the rotation in thousandths of a radian, 0.5 giving 500. The transform is in
  // degrees, 0.5 rad = 28.64789, about the centre of c: 40 + 5 and 0 + 5.
  EXPECT_NE(svg.find("id=\"pat_hatch_48ba9a_500\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
                     "patternTransform=\"rotate(28.64789 45 5)\""),
            std::string::npos)
      << svg;
  EXPECT_EQ(count(svg, "fill=\"url(#pat_hatch_48ba9a_0)\""), 2u);
}

TEST(InkSvgWriter, PolygonsArrowsAndLabels) {
  ShapeItem open = new_tick_shape("t", 0, 0, 50, 50);
  // An opaque red fill is set so that the "none" below can come only from the outline being open,
  // not from a transparent fill.
  open.fill_rgba = {255, 0, 0, 255};
  std::string svg = write_svg(std::vector<ShapeItem>{open}, 100, 100);
  EXPECT_NE(svg.find("fill=\"none\" stroke="), std::string::npos);
  EXPECT_NE(svg.find("fill-rule=\"evenodd\""), std::string::npos);
  // One open ring beside a closed one makes the path a line: no fill, no underlay, no clip path.
  PathRing closed_ring = build_ring_from_points({{0, 0}, {40, 0}, {40, 40}, {0, 40}}, true);
  PathRing open_ring = build_ring_from_points({{10, 10}, {30, 10}, {30, 30}}, false);
  for (FillPaint paint : {FillPaint::Solid, FillPaint::Linear, FillPaint::Angular, FillPaint::Image}) {
    SCOPED_TRACE(int(paint));
    ShapeItem mixed = new_path_shape("m", {closed_ring, open_ring});
    mixed.fill_rgba = {255, 0, 0, 255};
    mixed.fill_paint = paint;
    svg = write_svg(std::vector<ShapeItem>{mixed}, 100, 100);
    EXPECT_NE(svg.find("<path d=\"M0 0 "), std::string::npos) << svg;
    EXPECT_NE(svg.find("fill=\"none\" stroke="), std::string::npos) << svg;
    EXPECT_EQ(svg.find("clip"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("wd_img_checker"), std::string::npos) << svg;
    mixed.path_rings[1].closed = true;  // all rings closed: filled by the element or its underlay
    const std::string filled = write_svg(std::vector<ShapeItem>{mixed}, 100, 100);
    // Solid and linear paints go on the path element itself. Angular and image paints are drawn
    // beneath it through a clip or pattern, and the path on top then carries just the stroke.
    const bool underlay = paint == FillPaint::Angular || paint == FillPaint::Image;
    if (underlay) {
      EXPECT_NE(filled.find(paint == FillPaint::Angular ? "clip-path=" : "wd_img_checker)"), std::string::npos);
    }
    // Both sides are booleans: "none" must be present with an underlay and absent without one, so
    // a fill painted twice fails as well as one left out.
    EXPECT_EQ(filled.find("fill=\"none\" stroke=") != std::string::npos, underlay) << filled;
  }
  // A miter join carries the limit our painters cut it at; other joins need none.
  ShapeItem mitred = rect(0, 0, 10, 10);
  mitred.stroke_join = StrokeJoin::Miter;
  ShapeItem rounded = rect(20, 0, 10, 10);
  svg = write_svg(std::vector<ShapeItem>{mitred, rounded}, 100, 100);
  EXPECT_EQ(count(svg, "stroke-linejoin=\"miter\" stroke-miterlimit=\"8\" stroke-linecap="), 1u) << svg;
  EXPECT_EQ(count(svg, "stroke-miterlimit"), 1u) << svg;

  ShapeItem arrow = new_curve_arrow_shape("a", ArrowKind::Quadratic, {0, 0}, {100, 0});
  // The blanks at both ends are trimmed, and &, < and > are escaped. Quotes stay as they are,
  // being harmless in element text.
  arrow.label_text = " a<b & c> \"q\" ";
  svg = write_svg(std::vector<ShapeItem>{arrow}, 100, 100);
  EXPECT_NE(svg.find(">a&lt;b &amp; c&gt; \"q\"</text>"), std::string::npos) << svg;
  // The line ends where it crosses the circle of radius 0.5 around the point 6.5 before the tip.
  auto head = arrow_curve_point_at(false, arrow.points, 1);
  Polyline line = trim_polyline_at_circle(sample_arrow_curve(false, arrow.points, 64), head->point - head->direction * 6.5f, 0.5f);
  // A point on a circle of radius 0.5 whose centre is 6.5 from the tip lies between 6 and 7 from
  // it, hence the tolerance.
  EXPECT_NEAR(distance(line.back(), head->point), 6.5f, 0.5f);
  EXPECT_NE(svg.find("stroke-linejoin=\"miter\" stroke-miterlimit=\"8\" stroke-linecap=\"butt\"/>"), std::string::npos);

  ShapeItem measured = rect(0, 0, 10, 20);
  measured.show_geometry = true;
  svg = write_svg(std::vector<ShapeItem>{measured}, 100, 100);
  EXPECT_NE(svg.find(">A=200.0</text>"), std::string::npos);
}

TEST(InkSvgWriter, ImageFillsAndDataUris) {
  ShapeItem a = rect(0, 0, 10, 10), b = rect(20, 0, 10, 10);
  // No image path is set, so both shapes fall back to the checker. Its pattern is defined once and
  // shared, but each shape needs a clip path of its own outline.
  a.fill_paint = b.fill_paint = FillPaint::Image;
  std::string svg = write_svg(std::vector<ShapeItem>{a, b}, 100, 100);
  EXPECT_EQ(count(svg, "<pattern id=\"wd_img_checker\""), 1u);
  EXPECT_EQ(count(svg, "fill=\"url(#wd_img_checker)\""), 2u);
  EXPECT_EQ(count(svg, "<clipPath "), 2u);

  // The extension, in either case, is enough for the bytes to be embedded unchanged; the content
  // is not decoded. The files named .img below have to be decoded instead, so junk yields no
  // value.
  auto png = temp_file("raw.PNG", "not really a png");
  EXPECT_EQ(build_image_data_uri(png.string()), "data:image/png;base64,bm90IHJlYWxseSBhIHBuZw==");
  auto bmp = temp_file("pic.img", tiny_bmp());
  auto uri = build_image_data_uri(bmp.string());
  ASSERT_TRUE(uri);
  // Searching backwards from position 0 makes this a prefix test. The base64 text is the PNG
  // signature.
  EXPECT_EQ(uri->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);  // re-encoded as PNG
  auto junk = temp_file("junk.img", "junk");
  EXPECT_FALSE(build_image_data_uri(junk.string()));
  EXPECT_FALSE(build_image_data_uri("/nonexistent/file.png"));

  ShapeItem img = new_image_shape("i", bmp.string(), 0, 0, 20, 10);
  img.rotation = 0.5f;
  svg = write_svg(std::vector<ShapeItem>{img}, 100, 100);
  EXPECT_NE(svg.find("<image href=\"data:image/png;base64,"), std::string::npos);
  EXPECT_NE(svg.find("transform=\"rotate(28.64789 10 5)\""), std::string::npos);
  ShapeItem missing = new_image_shape("m", "/nonexistent/x.png", 0, 0, 5, 5);
  missing.show_geometry = true;
  // An image that cannot be read writes nothing at all, not even its measurement label, so the
  // result equals the empty document.
  EXPECT_EQ(write_svg(std::vector<ShapeItem>{missing}, 10, 10), write_svg({}, 10, 10));
  fs::remove(png);
  fs::remove(bmp);
  fs::remove(junk);
}

TEST(InkSvgWriter, RingPathData) {
  PathRing r = build_ring_from_points({{0, 0}, {10, 0}, {10, 10}}, true);
  // A closed ring returns to its first point with an explicit segment before the Z.
  EXPECT_EQ(write_ring_path_d(r), "M0 0 L10 0 L10 10 L0 0 Z");
  // One outgoing handle turns the first segment into a cubic. Node 1 has no incoming handle, so
  // its own position serves as the second control point; the next segment stays a line.
  r.nodes[0].hout = {2, 3};
  r.closed = false;
  EXPECT_EQ(write_ring_path_d(r), "M0 0 C2 3 10 0 10 0 L10 10 ");
  // A single point has no segment to close, so the Z is left out although the ring is marked
  // closed.
  EXPECT_EQ(write_ring_path_d(build_ring_from_points({{4, 5}}, true)), "M4 5 ");
  // Alpha goes into stop-opacity, 128 / 255 = 0.502, and the colour stays plain hex.
  EXPECT_EQ(write_gradient_stops({{0.5f, {255, 0, 16, 128}}}),
            "<stop offset=\"0.500\" stop-color=\"#ff0010\" stop-opacity=\"0.502\"/>");
}

TEST(InkSvgWriter, EveryShapeKindIsValidXmlAndRenders) {
  auto bmp = temp_file("every.bmp", tiny_bmp());
  std::vector<ShapeItem> shapes;
  shapes.push_back(rect(10, 10, 40, 30));
  ShapeItem turned = rect(60, 10, 40, 30);
  turned.rotation = 0.4f;
  turned.fill_paint = FillPaint::Linear;
  shapes.push_back(turned);
  ShapeItem ell = new_shape("e", 110, 10, 40, 30);
  ell.kind = ShapeKind::Ellipse;
  ell.fill_paint = FillPaint::Radial;
  shapes.push_back(ell);
  ShapeItem tell = ell;
  tell.rotation = 0.3f;
  tell.fill_paint = FillPaint::Angular;
  shapes.push_back(tell);
  ShapeItem poly = new_polygon_shape("p", {{10, 60}, {50, 60}, {30, 95}});
  poly.path_rings[0].nodes[0].corner_radius = 5;
  poly.fill_pattern = FillPattern::Diamonds;
  shapes.push_back(poly);
  ShapeItem holed = new_polygon_shape("h", {{60, 60}, {100, 60}, {100, 100}, {60, 100}});
  // With the rings emptied, the writer has to build this shape without them, including the
  // triangular opening given in holes.
  holed.path_rings.clear();
  holed.holes = {{{70, 70}, {90, 70}, {90, 90}}};
  holed.fill_paint = FillPaint::Image;
  holed.fill_image_path = bmp.string();
  shapes.push_back(holed);
  shapes.push_back(new_image_shape("i", bmp.string(), 110, 60, 30, 20));
  shapes.push_back(new_curve_arrow_shape("a", ArrowKind::Cubic, {10, 120}, {90, 140}));
  // XML 1.0 allows neither the control character nor the invalid UTF-8 byte, so escaping the
  // markup characters is not enough for this label to pass xmllint.
  shapes.back().label_text = "<go & \x01 \xff>";
  shapes.push_back(new_step_badge("n", 110, 110, 40, 7));
  shapes.push_back(new_text_box_shape("t", 10, 160, 80, 30));
  shapes.push_back(new_tick_shape("k", 110, 160, 30, 30));
  ShapeItem weird = rect(150, 150, 20, 20);
  // The id holds characters that would break an attribute. The linear paint matters here because a
  // gradient is referred to by an id.
  weird.id = "a\"b<c&d";
  weird.fill_paint = FillPaint::Linear;
  weird.show_geometry = true;
  shapes.push_back(weird);
  for (auto p : {FillPattern::HatchBack, FillPattern::CrossHatch, FillPattern::Horizontal, FillPattern::Vertical,
                 FillPattern::Grid, FillPattern::Dots, FillPattern::DenseDots, FillPattern::Checker}) {
    ShapeItem s = rect(static_cast<float>(static_cast<int>(p)) * 10, 200, 10, 10);
    s.fill_pattern = p;
    shapes.push_back(s);
  }
  expect_valid_and_renders(write_svg(shapes, 200, 220));
  expect_valid_and_renders(build_artboard_svg(shapes, {5, 5, 190, 210}));
  SelectionFraming f;
  f.background = {10, 20, 30, 255};
  f.corner_radius = 8;
  expect_valid_and_renders(build_selection_svg(shapes, {0, 0, 200, 220}, f));
  fs::remove(bmp);
}

TEST(InkSvgFraming, ArtboardCut) {
  ShapeItem s = rect(110, 60, 10, 10);
  s.show_geometry = true;
  std::vector<ShapeItem> shapes{s};
  // An artboard of size zero is raised to 1 x 1. Shapes move by its origin: 110 - 100 = 10 and 60
  // - 50 = 10.
  std::string svg = build_artboard_svg(shapes, {100, 50, 0, 0});
  EXPECT_NE(svg.find("width=\"1\" height=\"1\" viewBox=\"0 0 1 1\""), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"10\" y=\"10\""), std::string::npos);
  EXPECT_EQ(svg.find("<text"), std::string::npos);
  // Measurement labels are left out of the export without switching the flag off in the caller's
  // shapes.
  EXPECT_TRUE(shapes[0].show_geometry);
}

TEST(InkSvgFraming, SelectionFitTable) {
  struct Case {
    float zoom;
    const char* matrix;
  } cases[] = {{1, "matrix(2.8 0 0 2.8 18 4)"}, {2, "matrix(5.6 0 0 5.6 4 -24)"}};
  for (const auto& c : cases) {
    SelectionFraming f;
    f.output_w = f.output_h = 64;
    f.padding_x = f.padding_y = 4;
    f.zoom = c.zoom;
    f.corner_radius = 100;
    std::string svg = build_selection_svg(std::vector<ShapeItem>{rect(0, 0, 10, 20)}, {0, 0, 10, 20}, f);
    EXPECT_NE(svg.find(c.matrix), std::string::npos) << svg;
    // The clip keeps the unzoomed frame at both zooms, so zooming crops the content. The radius of
    // 100 is capped at half the shorter side, 28 / 2 = 14.
    EXPECT_NE(svg.find("<clipPath id=\"selRound\"><rect x=\"18\" y=\"4\" width=\"28\" height=\"56\" rx=\"14\" ry=\"14\"/>"),
              std::string::npos)
        << svg;
    EXPECT_EQ(svg.find("<rect x=\"18\" y=\"4\" width=\"28\" height=\"56\" fill"), std::string::npos);
  }
  SelectionFraming f;
  f.output_w = f.output_h = 64;
  // A negative radius is raised to 0.
  f.corner_radius = -3;
  f.background = {1, 2, 3, 255};
  std::string svg = build_selection_svg({}, {0, 0, 10, 10}, f);
  EXPECT_NE(svg.find("rx=\"0\""), std::string::npos);
  // The background is written as rgba even when opaque, unlike svg_colour, which gives hex at
  // alpha 255.
  EXPECT_NE(svg.find("fill=\"rgba(1,2,3,1.000)\"/>\n  <g transform"), std::string::npos) << svg;
  EXPECT_NE(svg.find(")\">\n\n  </g>\n</g>\n</svg>\n"), std::string::npos) << svg;
}

TEST(InkTextOutlines, LabelIsLaidOutInsideTheBox) {
  ShapeItem box = new_text_box_shape("t", 100, 50, 200, 80);
  box.label_text = "Hi";
  box.label_size = 20;
  auto outlines = text_to_paths(box);
  ASSERT_TRUE(outlines);
  ASSERT_EQ(outlines->size(), 2u);        // H and i
  EXPECT_EQ((*outlines)[1].size(), 2u);   // the i's stem and dot
  for (const auto& glyph : *outlines)
    for (const auto& contour : glyph)
      for (Vec2 p : contour) {
        // The bounds are the box's left and top edges plus a margin of 8: 100 + 8 and 50 + 8.
        EXPECT_GE(p.x, 108);
        EXPECT_LE(p.x, 300);
        EXPECT_GE(p.y, 58);
        EXPECT_LE(p.y, 90);
      }
  EXPECT_EQ(text_to_paths(box), outlines);  // cached

  std::string svg = write_svg(std::vector<ShapeItem>{box}, 400, 200);
  // Each glyph is one path filled with the stroke colour. Even-odd filling lets inner contours cut
  // holes.
  EXPECT_EQ(count(svg, "fill=\"#48ba9a\" fill-rule=\"evenodd\" stroke=\"none\"/>"), 2u);

  // Long text wraps onto further lines; a turned box turns its text.
  ShapeItem wrapped = box;
  // The copies keep the id of the box, so the cache must tell them apart by more than the id or
  // they would get the outlines of "Hi".
  wrapped.label_text = "one two three four five six seven";
  float lowest = 0;
  for (const auto& g : *text_to_paths(wrapped))
    for (const auto& c : g)
      for (Vec2 p : c) lowest = std::max(lowest, p.y);
  // Box top, margin, one line of size 20 and 10 to spare; y grows downwards, so a larger value is
  // lower.
  EXPECT_GT(lowest, 50 + 8 + 20 + 10);  // below the first line
  ShapeItem turned = box;
  turned.rotation = 0.5f;
  Vec2 a = (*text_to_paths(box))[0][0][0], b = (*text_to_paths(turned))[0][0][0];
  // The turn is about the box centre, 100 + 100 and 50 + 40, not about the text's own middle.
  Vec2 expected = rotate_about(a, {200, 90}, 0.5f);
  EXPECT_NEAR(b.x, expected.x, 1e-3);
  EXPECT_NEAR(b.y, expected.y, 1e-3);

  // An installed outliner replaces the built-in one.
  set_text_outliner([](const ShapeItem&) { return std::make_shared<const TextOutlines>(); });
  // The outlines of this box were cached above, so the empty result shows that the installed
  // outliner is asked ahead of the cache.
  EXPECT_TRUE(text_to_paths(box)->empty());
  // The outliner outlives this test, so it must be reset here or later tests in the same process
  // would get empty text.
  set_text_outliner(nullptr);
  EXPECT_EQ(text_to_paths(box)->size(), 2u);
}
