// Text boxes as glyph outlines: wrapping, cut words, empty lines, the size floor, cutting at the
// box bottom, rotation, missing characters, the cache, and rsvg-convert's rendering of the same
// text in the same font beside our outlines.
#include "ink_slate/text_outline.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ink_slate/model.hpp"
#include "ink_test_files.hpp"

namespace wd::ink_slate {
namespace {

using namespace testing;

std::string narrow(const std::u32string& s) { return std::string(s.begin(), s.end()); }

TEST(InkTextLayout, WrapsAtWhiteSpaceCutsLongWordsKeepsEmptyLines) {
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> want;
  } cases[] = {
      {"aa bb cc", 5, {"aa", "bb cc"}},   // the blank that overflows breaks at the last blank
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},        // a word longer than the line is cut
      {"one\n\ntwo", 10, {"one", "", "two"}},           // two line feeds: an empty line between
      {"ab   \ncd", 10, {"ab", "cd"}},                  // trailing blanks go
      {"ab cdefgh", 4, {"ab", "cdef", "gh"}},
      {"  ", 10, {""}},
  };
  for (const auto& c : cases) {
    auto lines = wrap_label_lines(c.text, c.width, [](char32_t) { return 1.0f; });
    std::vector<std::string> got;
    for (const auto& l : lines) got.push_back(narrow(l));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

ShapeItem text_box(std::string text, float w, float h, float size = 20) {
  ShapeItem s = new_text_box_shape("T", 10, 20, w, h);
  s.label_text = std::move(text);
  s.label_size = size;
  return s;
}

struct Extent {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
};
Extent extent(const TextOutlines& t) {
  Extent e;
  for (const auto& g : t)
    for (const auto& c : g)
      for (Vec2 p : c) e.x0 = std::min(e.x0, p.x), e.y0 = std::min(e.y0, p.y), e.x1 = std::max(e.x1, p.x), e.y1 = std::max(e.y1, p.y);
  return e;
}

TEST(InkTextOutlines, LaysOutGlyphsInsideTheBox) {
  if (outline_face_count() == 0) GTEST_SKIP() << "no font files";
  ASSERT_TRUE(has_glyph(U'A'));
  EXPECT_TRUE(outline_label_text(text_box(" \n  \n", 200, 100))->empty());
  EXPECT_TRUE(outline_label_text(text_box("Hi", 3, 100))->empty());

  auto hi = outline_label_text(text_box("Hi", 300, 100));
  ASSERT_EQ(hi->size(), 2u);  // H and i, each with its own contours
  EXPECT_EQ((*hi)[1].size(), 2u);  // the i: stem and dot
  const Extent e = extent(*hi);
  EXPECT_NEAR(e.x0, 10 + 8 + 20 * 0.0f + 1.5f, 1.5f);  // the left margin (and the H's side bearing)
  EXPECT_GT(e.y0, 20 + 8);

  // A size below 8 is laid out at 8.
  auto small = outline_label_text(text_box("Hi", 300, 100, 4));
  auto eight = outline_label_text(text_box("Hi", 300, 100, 8));
  EXPECT_NEAR(extent(*small).y1 - extent(*small).y0, extent(*eight).y1 - extent(*eight).y0, 1e-3);

  // A character no face has takes half the size of room and draws nothing.
  auto gap = outline_label_text(text_box(std::string("H") + "\xF4\x8F\xBF\xBD" + "H", 300, 100));
  ASSERT_EQ(gap->size(), 2u);
  const float h_advance = glyph_advance(U'H', 20);
  EXPECT_NEAR(extent({(*gap)[1]}).x0 - extent({(*gap)[0]}).x0, h_advance + 10, 1e-3);
}

TEST(InkTextOutlines, CutsAtTheBoxBottomAndRotatesAboutTheCentre) {
  if (outline_face_count() == 0) GTEST_SKIP() << "no font files";
  // Lines 21 apart (1.05 × 20); the first baseline lies 8 + ascent below the top.
  auto lines_in = [](float h) {
    auto t = outline_label_text(text_box("I\nI\nI\nI\nI\nI", 100, h));
    return t->size();
  };
  // Baselines at 20 + 8 + 15.95 + 21 k; a line goes only when its baseline is at least 2 above the
  // bottom (20 + h - 2).
  EXPECT_EQ(lines_in(400), 6u);
  EXPECT_EQ(lines_in(68), 3u);
  EXPECT_EQ(lines_in(67.9f), 2u);

  ShapeItem flat = text_box("Turn", 200, 80);
  ShapeItem turned = flat;
  turned.id = "other";
  turned.rotation = 0.5f;
  auto a = outline_label_text(flat), b = outline_label_text(turned);
  ASSERT_EQ(a->size(), b->size());
  const Vec2 centre{10 + 100, 20 + 40};
  for (std::size_t g = 0; g < a->size(); ++g)
    for (std::size_t c = 0; c < (*a)[g].size(); ++c)
      for (std::size_t i = 0; i < (*a)[g][c].size(); ++i) {
        const Vec2 want = rotate_about((*a)[g][c][i], centre, 0.5f);
        EXPECT_NEAR((*b)[g][c][i].x, want.x, 1e-3);
        EXPECT_NEAR((*b)[g][c][i].y, want.y, 1e-3);
      }
}

TEST(InkTextOutlines, CacheSharesResultsAndForgetsTheLeastRecentlyUsed) {
  ShapeItem s = text_box("cache", 200, 80);
  s.id = "cache_first";
  auto first = outline_label_text(s);
  EXPECT_EQ(outline_label_text(s), first);  // the same shared result
  ShapeItem moved = s;
  moved.x += 1;
  auto again = outline_label_text(moved);
  EXPECT_NE(again, first);
  for (std::size_t i = 0; i < kTextOutlineCacheLimit; ++i) {
    ShapeItem other = text_box("x", 50, 50);
    other.id = "filler_" + std::to_string(i);
    outline_label_text(other);
  }
  EXPECT_EQ(text_outline_cache_size(), kTextOutlineCacheLimit);
  EXPECT_NE(outline_label_text(moved), again);  // pushed out by newer entries
  // A recently used entry survives one more insertion.
  ShapeItem recent = text_box("x", 50, 50);
  recent.id = "filler_10";
  auto kept = outline_label_text(recent);
  ShapeItem newcomer = text_box("y", 50, 50);
  newcomer.id = "newcomer";
  outline_label_text(newcomer);
  EXPECT_EQ(outline_label_text(recent), kept);
}

// The share of a's ink pixels that lie within `reach` pixels of b's ink (text engines place
// glyphs on whole or quarter pixels; ours are exact).
double ink_within(const RgbaImage& a, const RgbaImage& b, int reach, std::size_t& ink) {
  std::size_t near = 0;
  ink = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (pixel(a, x, y)[3] <= 128) continue;
      ++ink;
      bool found = false;
      for (int dy = -reach; dy <= reach && !found; ++dy)
        for (int dx = -reach; dx <= reach && !found; ++dx) {
          const int xx = int(x) + dx, yy = int(y) + dy;
          found = xx >= 0 && yy >= 0 && xx < int(b.width) && yy < int(b.height) && pixel(b, xx, yy)[3] > 128;
        }
      near += found;
    }
  return ink ? double(near) / double(ink) : 0;
}

TEST(InkTextOutlines, MatchTheSameTextRenderedByRsvgConvert) {
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert is not installed";
  if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "DejaVu Sans is missing";
  ScratchDir dir;
  ShapeItem s = text_box("Wavy 42", 400, 80, 32);
  s.x = 0, s.y = 0;
  s.fill_rgba = {0, 0, 0, 0};
  s.stroke_rgba = {0, 0, 0, 255};
  s.stroke_width = 0;
  s.points.clear();  // no bubble notch
  const std::string ours = write_svg(std::span<const ShapeItem>(&s, 1), 400, 80);
  // The same words as SVG text: our size is the face's ascender-to-descender span, CSS's the em.
  const float em = 32.0f * 2048.0f / (1901.0f + 483.0f);
  const float baseline = 8 + 32.0f * 1901.0f / (1901.0f + 483.0f);
  const std::string peer = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"80\">"
                           "<text x=\"8\" y=\"" + std::to_string(baseline) + "\" font-family=\"DejaVu Sans\" font-size=\"" +
                           std::to_string(em) + "\" fill=\"#000\">Wavy 42</text></svg>";
  write_bytes(dir / "ours.svg", ours);
  write_bytes(dir / "peer.svg", peer);
  for (const char* n : {"ours", "peer"})
    run_output("rsvg-convert -o '" + (dir / (std::string(n) + ".png")).string() + "' '" + (dir / (std::string(n) + ".svg")).string() + "'");
  RgbaImage a = read_png(dir / "ours.png"), b = read_png(dir / "peer.png");
  ASSERT_EQ(a.width, 400u);
  ASSERT_EQ(b.width, 400u);
  std::size_t ink_a = 0, ink_b = 0;
  const double ours_near = ink_within(a, b, 2, ink_a), peer_near = ink_within(b, a, 2, ink_b);
  EXPECT_GT(ink_a, 500u);
  EXPECT_NEAR(double(ink_a), double(ink_b), 0.1 * double(ink_b));
  EXPECT_GT(ours_near, 0.98) << peer;
  EXPECT_GT(peer_near, 0.98);
}

}  // namespace
}  // namespace wd::ink_slate
